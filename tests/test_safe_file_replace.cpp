// Replacing a file's contents through a synced temporary file: modes kept,
// failures leaving the old file and no temporary behind.

#include "platform/qn_safe_file.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{
    bool replace (const std::string& path, const void* data, size_t size, std::string* error = nullptr)
    {
        const auto result = qn_safe_file::writeFileAtomically (path, data, size);
        if (error != nullptr)
            *error = result.reason;
        return result.ok;
    }

    mode_t modeOf (const std::string& path)
    {
        struct stat s {};
        EXPECT_EQ (::stat (path.c_str(), &s), 0);
        return s.st_mode & 07777;
    }

    int entriesIn (const std::string& dir)
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator (dir))
            ++n;
        return n;
    }
}

TEST (FileReplace, NewAndReplacedFilesWithTheirModes)
{
    const std::string dir = testfiles::makeTempDir ("replace");
    const std::string path = dir + "/settings.xml";

    const mode_t mask = ::umask (027);
    ASSERT_TRUE (replace (path, "first", 5));
    ::umask (mask);
    EXPECT_EQ (testfiles::readFile (path), (std::vector<uint8_t> { 'f', 'i', 'r', 's', 't' }));
    EXPECT_EQ (modeOf (path), 0640u);

    ASSERT_EQ (::chmod (path.c_str(), 0604), 0);
    ASSERT_TRUE (replace (path, "", 0));
    EXPECT_TRUE (testfiles::readFile (path).empty());
    EXPECT_EQ (modeOf (path), 0604u);
    EXPECT_EQ (entriesIn (dir), 1);
}

TEST (FileReplace, FailuresLeaveTheOldFileAndNoTemporary)
{
    const std::string dir = testfiles::makeTempDir ("replace");
    std::string error;
    EXPECT_FALSE (replace (dir + "/missing/settings.xml", "x", 1, &error));
    EXPECT_FALSE (error.empty());
    EXPECT_FALSE (replace ("", "x", 1));

    // The target is a folder: the rename fails and the temporary goes.
    const std::string folder = dir + "/taken";
    std::filesystem::create_directory (folder);
    testfiles::writeFile (folder + "/inside", std::string ("keep"));
    EXPECT_FALSE (replace (folder, "x", 1, &error));
    EXPECT_TRUE (std::filesystem::is_directory (folder));
    EXPECT_EQ (entriesIn (dir), 1);
}
