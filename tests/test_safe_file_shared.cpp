// Saving in a folder shared by several users (mode 1777, like /tmp), where
// only a file's owner, the folder's owner or a process with CAP_FOWNER over
// the file may take a name away from it. A save that cannot replace or move
// the file there fails before it makes anything, so nothing is left that
// its user could not remove: no second name of the other user's file, one
// more at every attempt, as a backup step that links first would leave.
//
// Really done as other users: the saves run in a child that becomes
// "nobody", or root in a user namespace that knows no other user. Both need
// the tests to run as root (CI does).

#include "platform/qn_safe_file.h"

#include "support/ForkedChild.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sharedfolder
{
    constexpr uid_t otherUser = 1234;
    constexpr uid_t otherFolderOwner = 4321;

    uid_t nobodyUid()
    {
        const passwd* nobody = ::getpwnam ("nobody");
        return nobody != nullptr ? nobody->pw_uid : 65534;
    }

    std::string textOf (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        return std::string (bytes.begin(), bytes.end());
    }

    // Every name in the folder, hidden ones too, with its link count.
    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (folder))
        {
            struct stat st {};
            ::lstat (entry.path().c_str(), &st);
            names.push_back (entry.path().filename().string() + " x" + std::to_string (st.st_nlink));
        }
        std::sort (names.begin(), names.end());
        return names;
    }

    bool writeFile (const std::string& path, const std::string& text, uid_t owner, mode_t mode)
    {
        return testfiles::writeFile (path, text) && ::chown (path.c_str(), owner, owner) == 0
            && ::chmod (path.c_str(), mode) == 0;
    }

    // A folder of its own under /tmp, which every user may pass through.
    struct SharedFolder
    {
        std::string path;
        explicit SharedFolder (uid_t owner)
        {
            std::string pattern = "/tmp/kestrin-shared-XXXXXX";
            if (::mkdtemp (pattern.data()) != nullptr && ::chown (pattern.c_str(), owner, owner) == 0
                && ::chmod (pattern.c_str(), 01777) == 0)
                path = pattern;
        }
        ~SharedFolder()
        {
            std::error_code ignored;
            fs::remove_all (path, ignored);
        }
    };

    enum class Saver
    {
        nobody,          // an ordinary user
        namespaceRoot,   // every capability, in a user namespace that maps root alone
        root             // every capability over every file
    };

    // Becomes the saver; false when it cannot. Only system calls: the test
    // process may have threads, and this runs in a child of it.
    bool become (Saver saver, bool& noNamespaces)
    {
        if (saver == Saver::nobody)
        {
            const uid_t uid = nobodyUid();
            return ::setgroups (0, nullptr) == 0 && ::setgid (uid) == 0 && ::setuid (uid) == 0;
        }
        if (saver == Saver::namespaceRoot)
        {
            if (::unshare (CLONE_NEWUSER) != 0)
            {
                noNamespaces = errno == EPERM || errno == EINVAL || errno == ENOSPC || errno == ENOSYS;
                return false;
            }
            const auto writeTo = [] (const char* file, const char* text) {
                const int fd = ::open (file, O_WRONLY | O_CLOEXEC);
                if (fd < 0)
                    return false;
                const ssize_t size = static_cast<ssize_t> (std::char_traits<char>::length (text));
                const bool written = ::write (fd, text, static_cast<size_t> (size)) == size;
                ::close (fd);
                return written;
            };
            return writeTo ("/proc/self/setgroups", "deny") && writeTo ("/proc/self/uid_map", "0 0 1")
                && writeTo ("/proc/self/gid_map", "0 0 1");
        }
        return true;
    }

TEST (SharedFolder, WhatCannotBeTakenAwayIsRefusedBeforeAnythingIsMade)
{
    if (! childprocess::runningAsRoot())
        SKIP_OR_FAIL_IN_CI ("needs root to save as another user (nobody) in a folder shared with a third");

    const uid_t nobody = nobodyUid();
    enum class Op
    {
        replace,     // the new text over the file
        backup,      // the file kept as its backup
        moveAside,   // the file kept under a new name (it changed on disk)
        stage        // an export's file staged beside it, then put in its place
    };
    struct Case
    {
        const char* what;
        Saver saver;
        Op op;
        uid_t folderOwner;
        uid_t fileOwner;
        uid_t backupOwner;     // the backup there, and whose; 0: none
        bool done;             // else refused, every time
        bool linked = false;   // a backup made is a second name of the file (else a copy)
    };
    const Case cases[] = {
        { "another user's file replaced", Saver::nobody, Op::replace, 0, otherUser, 0, false },
        { "another user's file kept aside", Saver::nobody, Op::moveAside, 0, otherUser, 0, false },
        { "another user's export replaced", Saver::nobody, Op::stage, 0, otherUser, 0, false },
        { "another user's backup replaced", Saver::nobody, Op::backup, 0, nobody, otherUser, false },
        // A second name this user could never remove again is not made.
        { "another user's file backed up", Saver::nobody, Op::backup, 0, otherUser, 0, true, false },
        { "capabilities over no other user: replace", Saver::namespaceRoot, Op::replace, otherFolderOwner, otherUser, 0, false },
        { "capabilities over no other user: backup", Saver::namespaceRoot, Op::backup, otherFolderOwner, otherUser, 0, true, false },
        // What the shared folder allows goes through.
        { "one's own file", Saver::nobody, Op::replace, 0, nobody, 0, true },
        { "one's own file backed up", Saver::nobody, Op::backup, 0, nobody, 0, true, true },
        { "another user's file in one's own folder", Saver::nobody, Op::replace, nobody, otherUser, 0, true },
        { "another user's file kept aside in one's own folder", Saver::nobody, Op::moveAside, nobody, otherUser, 0, true },
        { "root replaces", Saver::root, Op::replace, otherFolderOwner, otherUser, 0, true },
        { "root backs up", Saver::root, Op::backup, otherFolderOwner, otherUser, otherUser, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const SharedFolder folder (c.folderOwner);
        ASSERT_FALSE (folder.path.empty());
        const std::string path = folder.path + (c.op == Op::stage ? "/out.tif" : "/slide.xml");
        const std::string backup = path + ".bak";
        // Readable and writable by all, so that even a kernel guarding hard
        // links lets another user link it.
        ASSERT_TRUE (writeFile (path, "old text", c.fileOwner, 0666));
        if (c.backupOwner != 0)
            ASSERT_TRUE (writeFile (backup, "older text", c.backupOwner, 0666));
        const auto before = namesIn (folder.path);

        // Three attempts, as a user trying again would make.
        const int status = childprocess::run ([&] {
            bool noNamespaces = false;
            if (! become (c.saver, noNamespaces))
                return noNamespaces ? 20 : 21;
            int done = 0, refused = 0;
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                qn_safe_file::Result result;
                if (c.op == Op::replace)
                    result = qn_safe_file::writeFileAtomically (path, "new text", 8);
                else if (c.op == Op::backup)
                    result = qn_safe_file::keepBackupCopy (path, backup);
                else if (c.op == Op::moveAside)
                {
                    const auto moved = qn_safe_file::moveAsideNoReplace (path, ".changed-");
                    result = { moved.ok, moved.reason };
                    if (moved.ok)
                        testfiles::writeFile (path, std::string ("new text"));
                }
                else
                {
                    qn_safe_file::StagedFile file;
                    result = file.create (path);
                    if (result.ok && ::write (file.descriptor(), "new text", 8) == 8)
                        result = file.commit();
                }
                if (result.ok)
                    ++done;
                else if (result.reason.find ("belongs to another user") != std::string::npos
                         && result.reason.find ("shared folder " + folder.path) != std::string::npos)
                    ++refused;
            }
            return done == 3 ? 0 : refused == 3 ? 1 : 2;
        });
        if (status == 20)
        {
            // The kernel or the container refuses user namespaces: that
            // case cannot be made here; the others stand.
            std::cout << "[   NOTE   ] no user namespaces here: \"" << c.what << "\" not tried\n";
            continue;
        }
        ASSERT_NE (status, 21) << "the child could not become the saver";
        ASSERT_EQ (status, c.done ? 0 : 1) << "0: done every time, 1: refused every time as another user's, 2: other";

        struct stat file {};
        ASSERT_EQ (::lstat (path.c_str(), &file), 0);
        if (! c.done)
        {
            // Not a name more, not a link more, not a byte changed.
            EXPECT_EQ (namesIn (folder.path), before);
            EXPECT_EQ (textOf (path), "old text");
            if (c.backupOwner != 0)
                EXPECT_EQ (textOf (backup), "older text");
        }
        else if (c.op == Op::backup)
        {
            EXPECT_EQ (textOf (backup), "old text");
            EXPECT_EQ (file.st_nlink, c.linked ? 2u : 1u);
        }
        else if (c.op == Op::moveAside)
        {
            EXPECT_EQ (textOf (path + ".changed-1"), "old text");
            EXPECT_EQ (textOf (path + ".changed-3"), "new text");
        }
        else
            EXPECT_EQ (textOf (path), "new text");
    }
}
}
