// Reading and replacing the files users care about: regular files only and
// never blocking; replacements that leave the old or the new text whatever
// happens; moves aside that never replace anything.

#include "platform/qn_safe_file.h"

#include "support/ForkedChild.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qn_safe_file::ReadStatus;

namespace
{
    // Rebuilds a string from the bytes testfiles::readFile returns, so file contents compare
    // directly with literals such as "hello".
    std::string readText (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        return std::string (bytes.begin(), bytes.end());
    }

    mode_t modeOf (const std::string& path)
    {
        struct stat st {};
        ::stat (path.c_str(), &st);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits, so a regular file with mode 0100640 reads as 0640.
        return st.st_mode & 07777;
    }

    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (folder))
            names.push_back (entry.path().filename().string());
        // directory_iterator gives entries in no set order and skips "." and "..", so sorting lets
        // the tests compare whole listings against fixed sorted vectors.
        std::sort (names.begin(), names.end());
        return names;
    }
}

TEST (SafeFile, ReadsOnlyRegularFilesWithoutBlocking)
{
    const auto dir = testfiles::makeTempDir ("safe-read");
    ASSERT_TRUE (testfiles::writeFile (dir + "/text", std::string ("hello")));
    ASSERT_TRUE (testfiles::writeFile (dir + "/empty", std::string()));
    ASSERT_TRUE (testfiles::writeFile (dir + "/big", std::string (1001, 'x')));
    fs::create_directory (dir + "/folder");
    ASSERT_EQ (::mkfifo ((dir + "/fifo").c_str(), 0600), 0);
    // The link names "text", so a read through it must follow the link and give the same "hello".
    fs::create_symlink (dir + "/text", dir + "/link");

    // Each case pairs an entry name with the status and bytes a read of it must give.
    struct Case
    {
        const char* name;
        ReadStatus status;
        const char* bytes;
    };
    const Case cases[] = {
        { "text", ReadStatus::ok, "hello" },
        { "link", ReadStatus::ok, "hello" },
        { "empty", ReadStatus::ok, "" },
        { "missing", ReadStatus::missing, "" },
        { "folder", ReadStatus::notRegular, "" },
        // A FIFO without a writer would block an ordinary open forever.
        { "fifo", ReadStatus::notRegular, "" },
        { "big", ReadStatus::tooLarge, "" },
    };

    ::alarm (20);   // a blocking read would end the test run here
    for (const auto& c : cases)
    {
        const auto result = qn_safe_file::readRegularFile (dir + "/" + c.name, 1000);
        EXPECT_EQ (result.status, c.status) << c.name;
        // Every failing case expects empty bytes, so nothing partial may be returned alongside a
        // bad status.
        EXPECT_EQ (result.bytes, c.bytes) << c.name;
        // Any status other than ok must carry a non-empty reason.
        if (c.status != ReadStatus::ok)
            EXPECT_FALSE (result.reason.empty()) << c.name;
    }
    ::alarm (0);
}

TEST (SafeFile, ReplacementKeepsModeFollowsLinksAndLeavesNoTemporaryFile)
{
    const auto dir = testfiles::makeTempDir ("safe-write");

    // A new file: 0666 less the umask, never mkstemp's 0600.
    const mode_t oldMask = ::umask (027);
    // With umask 027 the default is 0666 & ~027 = 0640, the mode a newly created file must get.
    EXPECT_EQ (qn_safe_file::defaultFileMode(), 0640u);
    ASSERT_TRUE (qn_safe_file::writeFileAtomically (dir + "/new.xml", "abc", 3).ok);
    ::umask (oldMask);
    // The mode is checked after the old umask is restored, so it reflects only what the file got
    // when it was created.
    EXPECT_EQ (modeOf (dir + "/new.xml"), 0640u);
    EXPECT_EQ (readText (dir + "/new.xml"), "abc");

    // A replaced file keeps its bits.
    ASSERT_EQ (::chmod ((dir + "/new.xml").c_str(), 0604), 0);
    // The file was just set to 0604, so after this replacement it must still read 0604 rather than
    // the default 0640.
    ASSERT_TRUE (qn_safe_file::writeFileAtomically (dir + "/new.xml", "defg", 4).ok);
    EXPECT_EQ (modeOf (dir + "/new.xml"), 0604u);
    EXPECT_EQ (readText (dir + "/new.xml"), "defg");

    // A link stays a link; the file it names is replaced.
    fs::create_directory (dir + "/real");
    ASSERT_TRUE (testfiles::writeFile (dir + "/real/doc.xml", std::string ("old")));
    fs::create_symlink (dir + "/real/doc.xml", dir + "/doc.xml");
    ASSERT_TRUE (qn_safe_file::writeFileAtomically (dir + "/doc.xml", "new", 3).ok);
    // A replacement that renamed onto the link itself would turn doc.xml into a regular file,
    // which this check rejects.
    EXPECT_TRUE (fs::is_symlink (dir + "/doc.xml"));
    EXPECT_EQ (readText (dir + "/real/doc.xml"), "new");

    // An exact listing of both folders shows that no temporary survived any of the three
    // replacements.
    EXPECT_EQ (namesIn (dir), (std::vector<std::string> { "doc.xml", "new.xml", "real" }));
    EXPECT_EQ (namesIn (dir + "/real"), (std::vector<std::string> { "doc.xml" }));

    // Into a folder that does not exist: a reason, nothing made.
    const auto failed = qn_safe_file::writeFileAtomically (dir + "/none/x.xml", "a", 1);
    EXPECT_FALSE (failed.ok);
    // The reason must name the missing folder, not just the file path.
    EXPECT_NE (failed.reason.find (dir + "/none"), std::string::npos) << failed.reason;
}

TEST (SafeFile, FullDiskLeavesTheOldFileWhole)
{
    const auto dir = testfiles::makeTempDir ("safe-full");
    const std::string path = dir + "/doc.xml";
    ASSERT_TRUE (testfiles::writeFile (path, std::string ("the old text")));

    // The file size limit stands in for a full disk; SIGXFSZ is ignored so
    // that the write reports EFBIG instead of killing the process.
    const int status = childprocess::run ([&]
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // Soft and hard file-size limits of 4096 bytes make the 100000-byte write fail partway
        // through.
        rlimit limit { 4096, 4096 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        const std::string big (100000, 'n');
        const auto result = qn_safe_file::writeFileAtomically (path, big.data(), big.size());
        if (result.ok)
            return 1;
        // The child returns 0 only for a failure whose reason mentions "too large"; 1 means the
        // write wrongly succeeded and 2 means it failed for another reason.
        return result.reason.find ("too large") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ (status, 0);
    // Despite the failed write, the old text is whole and the listing shows no temporary left
    // beside it.
    EXPECT_EQ (readText (path), "the old text");
    EXPECT_EQ (namesIn (dir), (std::vector<std::string> { "doc.xml" }));
}

TEST (SafeFile, BackupCopyIsTheOldTextAfterTheReplacement)
{
    const auto dir = testfiles::makeTempDir ("safe-bak");
    const std::string path = dir + "/doc.xml";
    ASSERT_TRUE (testfiles::writeFile (path, std::string ("first")));
    ASSERT_TRUE (testfiles::writeFile (path + ".bak", std::string ("older backup")));
    ASSERT_EQ (::chmod (path.c_str(), 0640), 0);

    // Backup first, replacement second: "older backup" is overwritten by "first", and "second"
    // goes only into doc.xml.
    ASSERT_TRUE (qn_safe_file::keepBackupCopy (path, path + ".bak").ok);
    ASSERT_TRUE (qn_safe_file::writeFileAtomically (path, "second", 6).ok);
    EXPECT_EQ (readText (path + ".bak"), "first");
    EXPECT_EQ (modeOf (path + ".bak"), 0640u);
    EXPECT_EQ (readText (path), "second");
    EXPECT_EQ (namesIn (dir), (std::vector<std::string> { "doc.xml", "doc.xml.bak" }));

    // Nothing to keep: success, nothing made.
    EXPECT_TRUE (qn_safe_file::keepBackupCopy (dir + "/none.xml", dir + "/none.xml.bak").ok);
    EXPECT_FALSE (fs::exists (dir + "/none.xml.bak"));
}

TEST (SafeFile, MoveAsideTakesTheFirstFreeNameAndReplacesNothing)
{
    const auto dir = testfiles::makeTempDir ("safe-move");
    const std::string path = dir + "/slide.xml";
    ASSERT_TRUE (testfiles::writeFile (path, std::string ("foreign")));
    // Suffix 1 is already taken, so the move must skip it and leave its contents alone.
    ASSERT_TRUE (testfiles::writeFile (path + ".unreadable-1", std::string ("kept earlier")));

    auto moved = qn_safe_file::moveAsideNoReplace (path, ".unreadable-");
    ASSERT_TRUE (moved.ok) << moved.reason;
    EXPECT_EQ (moved.newPath, path + ".unreadable-2");
    EXPECT_EQ (readText (path + ".unreadable-1"), "kept earlier");
    EXPECT_EQ (readText (path + ".unreadable-2"), "foreign");
    EXPECT_FALSE (fs::exists (path));

    // A folder under the name moves as well.
    fs::create_directory (path);
    ASSERT_TRUE (testfiles::writeFile (path + "/inside", std::string ("x")));
    // A folder moves just like a file; suffixes 1 and 2 are taken, so it gets suffix 3.
    moved = qn_safe_file::moveAsideNoReplace (path, ".unreadable-");
    ASSERT_TRUE (moved.ok) << moved.reason;
    EXPECT_EQ (moved.newPath, path + ".unreadable-3");
    EXPECT_EQ (readText (path + ".unreadable-3/inside"), "x");

    // Nothing there: nothing to move.
    moved = qn_safe_file::moveAsideNoReplace (path, ".unreadable-");
    EXPECT_TRUE (moved.ok);
    // With nothing at the path the call still reports ok, and an empty newPath means nothing
    // moved.
    EXPECT_TRUE (moved.newPath.empty());
}
