// What an interrupted save leaves beside its file, and how the next save
// clears it: temporaries named after their writer are removed once that
// writer is gone and never while it runs; the backup step never leaves the
// document a second name, whatever fails and in whatever order.

#include "platform/qn_safe_file.h"
#include "platform/qn_temporary_files.h"

#include "support/ForkedChild.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qn_safe_file::SaveStep;
using qn_safe_file::TemporaryOwner;

namespace
{
    std::string readFileText (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        return std::string (bytes.begin(), bytes.end());
    }

    std::vector<std::string> folderEntries (const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (folder))
            names.push_back (entry.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    nlink_t linksOf (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 ? st.st_nlink : 0;
    }

    // A process that waits until it is killed; reaped by the destructor.
    struct LiveProcess
    {
        pid_t pid = ::fork();
        LiveProcess()
        {
            if (pid == 0)
            {
                for (;;)
                    ::pause();
            }
        }
        ~LiveProcess()
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    };

    // The owner a process that has ended and been reaped had.
    TemporaryOwner goneOwner()
    {
        TemporaryOwner owner = qn_safe_file::currentOwner();
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit (0);
        ::waitpid (pid, nullptr, 0);
        owner.pid = pid;
        return owner;
    }

    std::string temporaryName (const std::string& target, const TemporaryOwner& owner, const char* random = "Ab12Cd")
    {
        return fs::path (qn_safe_file::temporaryPrefix (target, owner) + random).filename().string();
    }

    struct HookGuard
    {
        ~HookGuard() { qn_safe_file::setSaveStepHookForTest ({}); }
    };
}

TEST (StaleTemporaries, OnlyThoseOfWritersThatAreGoneAreRemoved)
{
    const auto dir = testfiles::makeTempDir ("stale");
    const std::string target = dir + "/slide.xml";
    const TemporaryOwner self = qn_safe_file::currentOwner();
    const TemporaryOwner gone = goneOwner();
    LiveProcess live;
    ASSERT_GT (live.pid, 0);
    TemporaryOwner running = self;
    running.pid = live.pid;
    running.startTime = qn_safe_file::processStartTime (live.pid).value_or (0);
    ASSERT_NE (running.startTime, 0u);

    TemporaryOwner reused = running;   // a later process given the pid of a writer that ended
    reused.startTime = running.startTime + 1;
    TemporaryOwner elsewhere = gone;   // a writer on another machine sharing the folder
    elsewhere.machine = self.machine == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";

    struct Case
    {
        std::string name;
        bool removed;
        enum { file, folder, link } kind = file;
    };
    const std::string deadName = temporaryName (target, gone);
    const std::vector<Case> cases = {
        { deadName, true },
        { temporaryName (target, gone, "zzzzz9"), true },
        { temporaryName (target, reused), true },
        { temporaryName (target, self), true },       // this process's own, held by no save
        { temporaryName (target, running), false },
        { temporaryName (target, elsewhere), false },
        { temporaryName (dir + "/other.xml", gone), false },
        { temporaryName (target + ".bak", gone), false },   // the backup's: cleared by the backup step
        { temporaryName (target, gone, "Ab12C"), false },
        { temporaryName (target, gone, "Ab12Cd") + "x", false },
        { temporaryName (target, gone, "Ab-2Cd"), false },
        { ".slide.xml.Ab12Cd", false },                 // whose, nobody can tell
        { "slide.xml.bak", false },
        { "slide.xml.unreadable-1", false },
        { temporaryName (target, gone, "Folder"), false, Case::folder },
        { temporaryName (target, gone, "Linked"), false, Case::link },
    };
    for (const auto& c : cases)
    {
        const std::string path = dir + "/" + c.name;
        if (c.kind == Case::folder)
            fs::create_directory (path);
        else if (c.kind == Case::link)
            fs::create_symlink (dir + "/slide.xml.bak", path);
        else
            ASSERT_TRUE (testfiles::writeFile (path, "left by " + c.name));
    }

    // A save of this process that is under way keeps its temporary.
    const std::string heldPath = dir + "/" + temporaryName (target, self, "Held99");
    ASSERT_TRUE (testfiles::writeFile (heldPath, std::string ("being written")));
    struct stat held {};
    ASSERT_EQ (::stat (heldPath.c_str(), &held), 0);
    qn_safe_file::holdTemporary (held.st_dev, held.st_ino);

    EXPECT_EQ (qn_safe_file::writerState (gone), qn_safe_file::WriterState::gone);
    EXPECT_EQ (qn_safe_file::writerState (running), qn_safe_file::WriterState::running);
    EXPECT_EQ (qn_safe_file::writerState (reused), qn_safe_file::WriterState::gone);
    EXPECT_EQ (qn_safe_file::writerState (elsewhere), qn_safe_file::WriterState::unknown);

    ASSERT_TRUE (testfiles::writeFile (target, std::string ("old")));
    ASSERT_TRUE (qn_safe_file::writeFileAtomically (target, "new", 3).ok);
    qn_safe_file::releaseTemporary (held.st_dev, held.st_ino);

    EXPECT_EQ (readFileText (target), "new");
    std::vector<std::string> expected { "slide.xml", fs::path (heldPath).filename().string() };
    for (const auto& c : cases)
    {
        EXPECT_EQ (fs::exists (fs::symlink_status (dir + "/" + c.name)), ! c.removed) << c.name;
        if (! c.removed)
            expected.push_back (c.name);
    }
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (folderEntries (dir), expected);
    EXPECT_EQ (readFileText (dir + "/slide.xml.bak"), "left by slide.xml.bak");   // the link's target is untouched
}

TEST (StaleTemporaries, NamesStayShortForLongFileNames)
{
    const auto dir = testfiles::makeTempDir ("stale-long");
    // 250 bytes: a name the file system takes, which a temporary named by
    // appending to it would not fit.
    const std::string target = dir + "/" + std::string (246, 'n') + ".xml";
    const TemporaryOwner gone = goneOwner();
    const std::string left = dir + "/" + temporaryName (target, gone);
    ASSERT_LE (fs::path (left).filename().string().size(), 255u);
    ASSERT_TRUE (testfiles::writeFile (left, std::string ("left")));

    const auto parsed = qn_safe_file::parseTemporaryName (fs::path (target).filename().string(), fs::path (left).filename().string());
    ASSERT_TRUE (parsed.has_value());
    EXPECT_TRUE (*parsed == gone);

    ASSERT_TRUE (qn_safe_file::writeFileAtomically (target, "text", 4).ok);
    EXPECT_EQ (folderEntries (dir), (std::vector<std::string> { fs::path (target).filename().string() }));
}

//==============================================================================
// One save of the document: the backup step, then the new text.
namespace
{
    bool saveWithBackup (const std::string& path, const std::string& text)
    {
        return qn_safe_file::keepBackupCopy (path, path + ".bak").ok
            && qn_safe_file::writeFileAtomically (path, text.data(), text.size()).ok;
    }
}

TEST (SaveSteps, NoSecondNameInAnyOrderOfFailures)
{
    HookGuard guard;
    struct Case
    {
        const char* name;
        std::vector<std::pair<SaveStep, int>> failures;   // each step fails with its error, once
        const char* bakAfterFailure;                       // what the backup holds after the failed save
    };
    const Case cases[] = {
        { "no link", { { SaveStep::backupLink, EIO } }, "older" },
        { "rename of the link", { { SaveStep::backupRename, EIO } }, "older" },
        // The second name cannot be removed either: the next save removes it.
        { "rename, then its removal", { { SaveStep::backupRename, EIO }, { SaveStep::backupUnlinkTemporary, EIO } }, "older" },
        { "full disk", { { SaveStep::temporaryWrite, ENOSPC } }, "old" },
        { "sync", { { SaveStep::temporarySync, EIO } }, "old" },
        { "rename of the text", { { SaveStep::temporaryRename, EIO } }, "old" },
        { "full disk twice", { { SaveStep::temporaryWrite, ENOSPC }, { SaveStep::temporaryWrite, ENOSPC } }, "old" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dir = testfiles::makeTempDir ("steps");
        const std::string path = dir + "/doc.xml";
        ASSERT_TRUE (testfiles::writeFile (path, std::string ("old")));
        ASSERT_TRUE (testfiles::writeFile (path + ".bak", std::string ("older")));

        auto pending = c.failures;
        qn_safe_file::setSaveStepHookForTest ([&] (SaveStep step) {
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->first == step)
                {
                    const int error = it->second;
                    pending.erase (it);
                    return error;
                }
            return 0;
        });

        // Saves are tried until one goes through, as a user would.
        int attempts = 0;
        while (! saveWithBackup (path, "new") && ++attempts < 5)
        {
            EXPECT_EQ (readFileText (path), "old");
            EXPECT_EQ (readFileText (path + ".bak"), c.bakAfterFailure);
        }
        EXPECT_TRUE (pending.empty());
        EXPECT_EQ (readFileText (path), "new");
        EXPECT_EQ (readFileText (path + ".bak"), "old");
        EXPECT_EQ (folderEntries (dir), (std::vector<std::string> { "doc.xml", "doc.xml.bak" }));
        // No name of the old text anywhere else either.
        EXPECT_EQ (linksOf (path + ".bak"), 1u);
        EXPECT_EQ (linksOf (path), 1u);
    }
}

TEST (SaveSteps, WhatAKilledSaveLeftGoesWithTheNextSave)
{
    HookGuard guard;
    const SaveStep killedAt[] = { SaveStep::backupRename, SaveStep::temporarySync, SaveStep::temporaryRename };
    for (const SaveStep step : killedAt)
    {
        SCOPED_TRACE (static_cast<int> (step));
        const auto dir = testfiles::makeTempDir ("killed");
        const std::string path = dir + "/doc.xml";
        ASSERT_TRUE (testfiles::writeFile (path, std::string ("old")));

        const int status = childprocess::run ([&] {
            qn_safe_file::setSaveStepHookForTest ([step] (SaveStep at) {
                if (at == step)
                    ::raise (SIGKILL);
                return 0;
            });
            saveWithBackup (path, "new text of the killed save");
            return 1;
        });
        EXPECT_EQ (status, 128 + SIGKILL);
        EXPECT_EQ (readFileText (path), "old");
        const auto left = folderEntries (dir);
        ASSERT_EQ (left.size(), step == SaveStep::backupRename ? 2u : 3u);
        EXPECT_EQ (left[0][0], '.');   // one hidden leftover, named after the killed writer

        ASSERT_TRUE (saveWithBackup (path, "new"));
        EXPECT_EQ (folderEntries (dir), (std::vector<std::string> { "doc.xml", "doc.xml.bak" }));
        EXPECT_EQ (readFileText (path + ".bak"), "old");
        EXPECT_EQ (linksOf (path + ".bak"), 1u);
    }
}

//==============================================================================
// An export's file staged beside its target is named and cleared by the
// same rule: what a killed export left goes with the next one to the same
// target; a running writer's, this process's own that is being written, and
// files of other names stay.
TEST (StaleTemporaries, AKilledExportsFileGoesWithTheNextExport)
{
    const auto dir = testfiles::makeTempDir ("staged-killed");
    const std::string target = dir + "/out.tif";
    ASSERT_TRUE (testfiles::writeFile (target, std::string ("old export")));

    const int status = childprocess::run ([&] {
        qn_safe_file::StagedFile file;
        if (! file.create (target).ok)
            return 1;
        const std::string part (100000, 'p');
        if (::write (file.descriptor(), part.data(), part.size()) != ssize_t (part.size()))
            return 2;
        ::raise (SIGKILL);
        return 3;
    });
    ASSERT_EQ (status, 128 + SIGKILL);
    auto left = folderEntries (dir);
    ASSERT_EQ (left.size(), 2u);
    const std::string killed = left[0];
    const auto killedOwner = qn_safe_file::parseTemporaryName ("out.tif", killed);
    ASSERT_TRUE (killedOwner.has_value()) << killed;
    EXPECT_EQ (qn_safe_file::writerState (*killedOwner), qn_safe_file::WriterState::gone);

    LiveProcess live;
    ASSERT_GT (live.pid, 0);
    TemporaryOwner running = qn_safe_file::currentOwner();
    running.pid = live.pid;
    running.startTime = qn_safe_file::processStartTime (live.pid).value_or (0);
    const std::vector<std::string> staying {
        temporaryName (target, running),               // an export still running
        temporaryName (dir + "/other.tif", goneOwner()),   // another target's
        "qntmpAb12Cd",                                 // whose, nobody can tell
    };
    for (const auto& name : staying)
        ASSERT_TRUE (testfiles::writeFile (dir + "/" + name, "left by " + name));

    // Two exports of this process to the same target: the second one does
    // not take the first one's file, which is being written.
    qn_safe_file::StagedFile first;
    ASSERT_TRUE (first.create (target).ok);
    const std::string firstName = fs::path (first.temporaryPath()).filename().string();
    qn_safe_file::StagedFile second;
    ASSERT_TRUE (second.create (target).ok);
    ASSERT_EQ (::write (second.descriptor(), "new", 3), 3);
    ASSERT_TRUE (second.commit().ok);
    EXPECT_EQ (readFileText (target), "new");

    std::vector<std::string> expected = staying;
    expected.push_back ("out.tif");
    expected.push_back (firstName);
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (folderEntries (dir), expected);

    first.discard();
    expected.erase (std::find (expected.begin(), expected.end(), firstName));
    EXPECT_EQ (folderEntries (dir), expected);
}
