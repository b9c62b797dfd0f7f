// Replacing a file's contents through a synced temporary file.

#include "platform/qn_file_replace.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{
    // Keeps only the permission and special bits (st_mode & 07777), so the checks ignore the
    // file-type bits; a failing stat is recorded as a test failure and gives 0.
    mode_t modeOf (const std::string& path)
    {
        struct stat s {};
        EXPECT_EQ (::stat (path.c_str(), &s), 0);
        return s.st_mode & 07777;
    }

    // Counts every entry in the folder; the tests use it to show that no temporary file was left
    // beside the target.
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

    // Umask 027 clears group write and every bit for others, so the new file is expected at 0640;
    // the old mask is put back right after so later tests see their usual umask.
    const mode_t mask = ::umask (027);
    ASSERT_TRUE (qn_replaceFileContents (path, "first", 5));
    ::umask (mask);
    EXPECT_EQ (testfiles::readFile (path), (std::vector<uint8_t> { 'f', 'i', 'r', 's', 't' }));
    EXPECT_EQ (modeOf (path), 0640u);

    // A mode the umask would never give shows that replacing an existing file keeps that file's
    // own permissions.
    ASSERT_EQ (::chmod (path.c_str(), 0604), 0);
    ASSERT_TRUE (qn_replaceFileContents (path, "", 0));
    EXPECT_TRUE (testfiles::readFile (path).empty());
    EXPECT_EQ (modeOf (path), 0604u);
    // Only settings.xml is left, so the temporary file went over it by rename and nothing else
    // remains.
    EXPECT_EQ (entriesIn (dir), 1);
}

TEST (FileReplace, FailuresLeaveTheOldFileAndNoTemporary)
{
    const std::string dir = testfiles::makeTempDir ("replace");
    std::string error;
    // The parent folder does not exist, so the temporary file cannot be made and the error text
    // says so.
    EXPECT_FALSE (qn_replaceFileContents (dir + "/missing/settings.xml", "x", 1, &error));
    EXPECT_NE (error.find ("temporary"), std::string::npos) << error;
    // An empty path is refused too.
    EXPECT_FALSE (qn_replaceFileContents ("", "x", 1));

    // The target is a folder: the rename fails and the temporary goes.
    const std::string folder = dir + "/taken";
    std::filesystem::create_directory (folder);
    testfiles::writeFile (folder + "/inside", std::string ("keep"));
    EXPECT_FALSE (qn_replaceFileContents (folder, "x", 1, &error));
    EXPECT_TRUE (std::filesystem::is_directory (folder));
    EXPECT_EQ (entriesIn (dir), 1);
}
