// Replacing a file's contents through a synced temporary file: modes kept,
// failures leaving the old file and no temporary behind.

#include "platform/qn_safe_file.h"
#include "platform/qn_temporary_files.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

//==============================================================================
// A file staged piece by piece beside its target: named after its writer,
// put in place with the replaced file's mode (or the default one),
// and removed without a trace when abandoned or when the final step fails.
TEST (StagedFile, CommitReplacesWithTheModeAndDiscardLeavesNothing)
{
    const std::string dir = testfiles::makeTempDir ("staged");
    const std::string target = dir + "/out.tif";
    auto write = [] (int fd, const std::string& text) { return ::write (fd, text.data(), text.size()) == ssize_t (text.size()); };

    {
        qn_safe_file::StagedFile file;
        const mode_t mask = ::umask (027);
        ASSERT_TRUE (file.create (target).ok);
        // Named after its writer, as a save's temporary is.
        const auto owner = qn_safe_file::parseTemporaryName (
            "out.tif", std::filesystem::path (file.temporaryPath()).filename().string());
        ASSERT_TRUE (owner.has_value()) << file.temporaryPath();
        EXPECT_TRUE (*owner == qn_safe_file::currentOwner());
        EXPECT_EQ (file.temporaryPath().rfind (dir + "/.out.tif.tmp-", 0), 0u);
        ASSERT_TRUE (write (file.descriptor(), "new"));
        EXPECT_FALSE (std::filesystem::exists (target));
        ASSERT_TRUE (file.commit().ok);
        ::umask (mask);
        EXPECT_EQ (modeOf (target), 0640u);
        EXPECT_EQ (file.descriptor(), -1);
    }
    EXPECT_EQ (testfiles::readFile (target), (std::vector<uint8_t> { 'n', 'e', 'w' }));

    // Over an existing file: its mode stays.
    ASSERT_EQ (::chmod (target.c_str(), 0604), 0);
    {
        qn_safe_file::StagedFile file;
        ASSERT_TRUE (file.create (target).ok);
        ASSERT_TRUE (write (file.descriptor(), "newer"));
        ASSERT_TRUE (file.commit().ok);
    }
    EXPECT_EQ (modeOf (target), 0604u);
    EXPECT_EQ (testfiles::readFile (target).size(), 5u);

    // Abandoned, explicitly or by going out of scope: no trace, target kept.
    for (const bool explicitly : { true, false })
    {
        qn_safe_file::StagedFile file;
        ASSERT_TRUE (file.create (target).ok);
        ASSERT_TRUE (write (file.descriptor(), "abandoned"));
        if (explicitly)
            file.discard();
    }
    EXPECT_EQ (entriesIn (dir), 1);
    EXPECT_EQ (testfiles::readFile (target).size(), 5u);
}

TEST (StagedFile, RefusalsAndAFailedRenameLeaveNoTemporary)
{
    const std::string dir = testfiles::makeTempDir ("staged");

    // A folder as the target is refused before anything is made.
    const std::string folder = dir + "/folder.tif";
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    {
        qn_safe_file::StagedFile file;
        const auto created = file.create (folder);
        EXPECT_FALSE (created.ok);
        EXPECT_EQ (created.reason, folder + " is a folder");
    }
    // A folder that does not exist cannot take the temporary file.
    {
        qn_safe_file::StagedFile file;
        const auto created = file.create (dir + "/missing/out.tif");
        EXPECT_FALSE (created.ok);
        EXPECT_NE (created.reason.find ("cannot create a file in the folder " + dir + "/missing"), std::string::npos) << created.reason;
    }
    // The target became a folder while the file was written: the rename
    // fails, is reported, and the temporary file goes.
    const std::string later = dir + "/later.tif";
    {
        qn_safe_file::StagedFile file;
        ASSERT_TRUE (file.create (later).ok);
        ASSERT_EQ (::mkdir (later.c_str(), 0755), 0);
        const auto committed = file.commit();
        EXPECT_FALSE (committed.ok);
        EXPECT_EQ (committed.reason.rfind ("cannot replace " + later, 0), 0u) << committed.reason;
    }
    EXPECT_EQ (entriesIn (dir), 2);   // the two folders
}

TEST (StagedFile, FollowsALinkToTheFileItReplaces)
{
    const std::string dir = testfiles::makeTempDir ("staged");
    const std::string real = dir + "/real.tif";
    const std::string link = dir + "/link.tif";
    ASSERT_TRUE (testfiles::writeFile (real, std::string ("old")));
    ASSERT_EQ (::symlink (real.c_str(), link.c_str()), 0);
    qn_safe_file::StagedFile file;
    ASSERT_TRUE (file.create (link).ok);
    EXPECT_EQ (file.targetPath(), real);
    ASSERT_EQ (::write (file.descriptor(), "new!", 4), 4);
    ASSERT_TRUE (file.commit().ok);
    EXPECT_EQ (testfiles::readFile (link).size(), 4u);
    struct stat st {};
    EXPECT_EQ (::lstat (link.c_str(), &st), 0);
    EXPECT_TRUE (S_ISLNK (st.st_mode));
}
