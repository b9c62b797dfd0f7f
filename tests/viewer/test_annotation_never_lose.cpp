// No annotation is ever lost, whatever the file beside the slide holds and
// whatever happens while it is written. One table: for each kind of file
// (or failure) what opening says, what the user is told, that the file's
// bytes are untouched, and where the next save goes.

#include "annotations/AnnotationReader.h"
#include "annotations/AnnotationSet.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "XmlOracle.h"
#include "support/ForkedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace annotationtest;
namespace fs = std::filesystem;

namespace
{
    struct Outcome
    {
        bool loaded = false;
        bool saved = false;
        bool modifiedAfterSave = false;
        std::string openAlerts;   // "kind|title|message" lines
        std::string saveAlerts;
        std::string documentText; // what the save meant to write
    };

    std::string describe (const ScriptedDialogs& dialogs)
    {
        std::string text;
        for (const auto& s : dialogs.shown)
            text += s.kind + "|" + s.title + "|" + s.message + "\n";
        return text;
    }

    // A forked child shares the test process's X connection, so it must not
    // make any toolkit component (a label editor asks the X server for its
    // cursor). Regions are made before the fork; in the child the document
    // only loads (a file it may not read yields no regions), adds and saves.
    struct Attempt
    {
        ScriptedDialogs dialogs;
        AnnotationSet doc;
        qn_ptr<AnnotationPath> region { qn_ptr<AnnotationPath>::adopt (makeRectangle (10, 20, 110, 220, 0.5)) };
        Outcome outcome;

        void open (const std::string& path)
        {
            outcome.loaded = doc.loadFromFile (1000, 800, path);
            doc.setMicronsPerPixel (0.5, false);
            outcome.openAlerts = describe (dialogs);
            dialogs.shown.clear();
        }

        void drawAndSave (const std::string& path, bool fullDisk)
        {
            doc.addRegionToCurrentLayer (region.get());
            if (fullDisk)
            {
                // The file size limit stands in for a full disk; with SIGXFSZ
                // ignored, the write fails with EFBIG.
                ::signal (SIGXFSZ, SIG_IGN);
                rlimit limit { 300, 300 };
                ::setrlimit (RLIMIT_FSIZE, &limit);
            }
            const auto result = doc.saveToFile (path);
            outcome.saved = result.ok;
            outcome.modifiedAfterSave = doc.isModified();
            outcome.saveAlerts = describe (dialogs);
            outcome.documentText = doc.toXmlString().toStdString();
        }
    };

    // Opens in this process or in the child, then draws and saves in a child
    // (as "nobody", or with a full disk); the outcome comes back through a pipe.
    Outcome openDrawAndSaveInChild (const std::string& path, bool openInChild, bool asNobody, bool fullDisk, int& status)
    {
        Attempt attempt;
        if (! openInChild)
            attempt.open (path);

        int fds[2];
        if (::pipe (fds) != 0)
            return {};
        status = childprocess::run ([&]
        {
            ::close (fds[0]);
            if (openInChild)
                attempt.open (path);
            attempt.drawAndSave (path, fullDisk);
            const auto& o = attempt.outcome;
            std::string message;
            message += o.loaded ? '1' : '0';
            message += o.saved ? '1' : '0';
            message += o.modifiedAfterSave ? '1' : '0';
            message += std::to_string (o.openAlerts.size()) + ":" + o.openAlerts;
            message += std::to_string (o.saveAlerts.size()) + ":" + o.saveAlerts;
            message += o.documentText;
            size_t done = 0;
            while (done < message.size())
            {
                const ssize_t n = ::write (fds[1], message.data() + done, message.size() - done);
                if (n <= 0)
                    return 3;
                done += static_cast<size_t> (n);
            }
            return 0;
        }, asNobody);
        ::close (fds[1]);

        std::string message;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read (fds[0], buffer, sizeof (buffer))) > 0)
            message.append (buffer, static_cast<size_t> (n));
        ::close (fds[0]);

        Outcome o;
        if (message.size() < 3)
            return o;
        o.loaded = message[0] == '1';
        o.saved = message[1] == '1';
        o.modifiedAfterSave = message[2] == '1';
        size_t at = 3;
        auto takeCounted = [&] {
            const auto colon = message.find (':', at);
            const auto length = std::stoul (message.substr (at, colon - at));
            auto text = message.substr (colon + 1, length);
            at = colon + 1 + length;
            return text;
        };
        o.openAlerts = takeCounted();
        o.saveAlerts = takeCounted();
        o.documentText = message.substr (at);
        return o;
    }

    Outcome openDrawAndSave (const std::string& path)
    {
        Attempt attempt;
        attempt.open (path);
        attempt.drawAndSave (path, false);
        return attempt.outcome;
    }

    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (folder))
            names.push_back (entry.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    // A folder that an ordinary user can reach (the tests' private home is
    // closed to others), removed at the end.
    struct SharedFolder
    {
        std::string path;
        SharedFolder()
        {
            std::string pattern = "/tmp/kestrin-never-lose-XXXXXX";
            if (::mkdtemp (pattern.data()) != nullptr)
                path = pattern;
            ::chmod (path.c_str(), 0777);
        }
        ~SharedFolder()
        {
            std::error_code ignored;
            fs::permissions (path, fs::perms::all, ignored);
            fs::remove_all (path, ignored);
        }
    };

    std::string billionLaughs()
    {
        std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE Annotations [\n <!ENTITY lol \"lol\">\n";
        for (int i = 1; i <= 9; ++i)
        {
            text += " <!ENTITY lol" + std::to_string (i) + " \"";
            for (int k = 0; k < 10; ++k)
                text += i == 1 ? "&lol;" : "&lol" + std::to_string (i - 1) + ";";
            text += "\">\n";
        }
        return text + "]>\n<Annotations MicronsPerPixel=\"&lol9;\"/>\n";
    }

    const char* const secret = "SECRET-TEXT-FROM-ANOTHER-FILE";
}

TEST (AnnotationNeverLose, EveryKindOfFileBesideTheSlide)
{
    const SharedFolder shared;
    ASSERT_FALSE (shared.path.empty());
    const std::string valid = readText (goldenPath ("first-region.xml"));

    enum class Old
    {
        none,        // nothing there before
        replaced,    // a readable document, kept as ".bak"
        movedAside,  // kept as ".unreadable-1", the new document beside it
        stays        // the save failed: the old bytes are still at the path
    };

    struct Row
    {
        const char* name;
        std::function<void (const std::string& dir, const std::string& path)> prepare;
        bool loads;
        const char* openAlert;   // a fragment of the warning at opening, or null for none
        bool saves;
        const char* saveAlert;   // a fragment of the alert at saving, or null for none
        Old old;
        bool asNobody = false;
        bool fullDisk = false;
        bool backupMade = false;   // a failed save may leave its ".bak", the old file itself
    };

    auto writeText = [] (std::string text) {
        return [text] (const std::string&, const std::string& path) { testfiles::writeFile (path, text); };
    };

    const Row rows[] = {
        { "missing", [] (const std::string&, const std::string&) {}, false, nullptr, true, nullptr, Old::none },
        { "empty", writeText (""), false, nullptr, true, nullptr, Old::replaced },
        { "readable", writeText (valid), true, nullptr, true, nullptr, Old::replaced },
        { "truncated", writeText (valid.substr (0, valid.find ("<Regions>"))), false, "ends before its elements are closed",
          true, ".unreadable-1", Old::movedAside },
        { "foreign root", writeText ("<svg width=\"4\"><rect/></svg>"), false, "not <Annotations>", true, ".unreadable-1",
          Old::movedAside },
        { "billion laughs", writeText (billionLaughs()), false, "document type declaration", true, ".unreadable-1",
          Old::movedAside },
        { "SYSTEM entity",
          [] (const std::string& dir, const std::string& path) {
              testfiles::writeFile (dir + "/secret.txt", std::string (secret));
              testfiles::writeFile (path, "<!DOCTYPE Annotations SYSTEM \"secret.txt\" [<!ENTITY s SYSTEM \"secret.txt\">]>"
                                          "<Annotations MicronsPerPixel=\"&s;\"/>");
          },
          false, "document type declaration", true, ".unreadable-1", Old::movedAside },
        { "100,000 nested elements",
          [] (const std::string&, const std::string& path) {
              std::string text = "<Annotations>";
              for (int i = 0; i < 100000; ++i)
                  text += "<Annotation Id=\"1\">";
              testfiles::writeFile (path, text);
          },
          false, "nested deeper than 4096 levels", true, ".unreadable-1", Old::movedAside },
        { "larger than this computer's memory allows",
          [] (const std::string&, const std::string& path) {
              testfiles::writeFile (path, std::string ("<Annotations>"));
              // Twice too large: what is left of memory changes a little
              // between here and the read.
              const auto largest = annotation_reader::largestFile (annotation_reader::memoryBudget().bytes);
              ASSERT_EQ (::truncate (path.c_str(), static_cast<off_t> (2 * largest + 1)), 0);
          },
          false, "not enough memory: reading it would take more than", true, ".unreadable-1", Old::movedAside },
        { "FIFO", [] (const std::string&, const std::string& path) { ::mkfifo (path.c_str(), 0666); }, false,
          "not a regular file", true, ".unreadable-1", Old::movedAside },
        { "folder", [] (const std::string&, const std::string& path) { fs::create_directory (path); }, false,
          "it is a folder", true, ".unreadable-1", Old::movedAside },
        { "mode 000",
          [=] (const std::string&, const std::string& path) {
              testfiles::writeFile (path, valid);
              ::chmod (path.c_str(), 0);
          },
          false, "may not be read", true, ".unreadable-1", Old::movedAside, true },
        { "read-only folder",
          [=] (const std::string& dir, const std::string& path) {
              testfiles::writeFile (path, valid);
              ::chmod (path.c_str(), 0644);
              ::chmod (dir.c_str(), 0555);
          },
          true, nullptr, false, "Permission denied", Old::stays, true },
        { "full disk", writeText (valid), true, nullptr, false, "too large", Old::stays, false, true, true },
        // An unreadable file that cannot be moved aside: nothing is written
        // over it.
        { "unreadable in a read-only folder",
          [=] (const std::string& dir, const std::string& path) {
              testfiles::writeFile (path, valid.substr (0, valid.size() / 2));
              ::chmod (path.c_str(), 0644);
              ::chmod (dir.c_str(), 0555);
          },
          false, "cannot be read", false, "could not be moved aside", Old::stays, true },
    };

    int index = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const std::string dir = shared.path + "/row" + std::to_string (index++);
        fs::create_directory (dir);
        ::chmod (dir.c_str(), 0777);
        const std::string path = dir + "/slide.xml";
        row.prepare (dir, path);

        struct stat before {};
        const bool existed = ::lstat (path.c_str(), &before) == 0;
        const bool regular = existed && S_ISREG (before.st_mode) && before.st_size < 1024 * 1024;
        std::string oldBytes;
        if (regular)
        {
            ::chmod (path.c_str(), 0600);
            oldBytes = readText (path);
            ::chmod (path.c_str(), before.st_mode & 07777);
        }

        // A blocking open would end the run here; what was refused says
        // why (a FIFO is not read, a document type is not expanded).
        ::alarm (60);
        int status = 0;
        // Only a file the test process could read anyway is opened in it; a
        // file that "nobody" may not read is opened in the child.
        const bool openInChild = row.asNobody && row.old == Old::movedAside;
        const Outcome o = (row.asNobody || row.fullDisk)
                              ? openDrawAndSaveInChild (path, openInChild, row.asNobody, row.fullDisk, status)
                              : openDrawAndSave (path);
        ::alarm (0);
        ::chmod (dir.c_str(), 0777);
        EXPECT_EQ (status, 0);

        // Opening.
        EXPECT_EQ (o.loaded, row.loads);
        if (row.openAlert == nullptr)
            EXPECT_EQ (o.openAlerts, "");
        else
        {
            EXPECT_EQ (std::count (o.openAlerts.begin(), o.openAlerts.end(), '\n'), 1) << o.openAlerts;
            EXPECT_EQ (o.openAlerts.rfind ("warning|", 0), 0u) << o.openAlerts;
            EXPECT_NE (o.openAlerts.find (path), std::string::npos) << o.openAlerts;
            EXPECT_NE (o.openAlerts.find (row.openAlert), std::string::npos) << o.openAlerts;
        }

        // Saving.
        EXPECT_EQ (o.saved, row.saves);
        EXPECT_TRUE (o.modifiedAfterSave);
        if (row.saveAlert == nullptr)
            EXPECT_EQ (o.saveAlerts, "");
        else
        {
            EXPECT_EQ (std::count (o.saveAlerts.begin(), o.saveAlerts.end(), '\n'), 1) << o.saveAlerts;
            EXPECT_EQ (o.saveAlerts.rfind (row.saves ? "info|" : "warning|", 0), 0u) << o.saveAlerts;
            EXPECT_NE (o.saveAlerts.find (path), std::string::npos) << o.saveAlerts;
            EXPECT_NE (o.saveAlerts.find (row.saveAlert), std::string::npos) << o.saveAlerts;
        }

        // Where everything went.
        std::vector<std::string> expectedNames { "slide.xml" };
        if (row.old == Old::replaced || row.backupMade)
            expectedNames.push_back ("slide.xml.bak");
        if (row.old == Old::movedAside)
            expectedNames.push_back ("slide.xml.unreadable-1");
        if (fs::exists (dir + "/secret.txt"))
            expectedNames.insert (expectedNames.begin(), "secret.txt");
        EXPECT_EQ (namesIn (dir), expectedNames);

        ::chmod (path.c_str(), 0644);
        if (row.saves)
        {
            EXPECT_EQ (readText (path), o.documentText);
            EXPECT_NE (o.documentText.find ("<Region Id=\"1\" Type=\"1\""), std::string::npos);
        }
        if (row.old == Old::stays)
            EXPECT_EQ (readText (path), oldBytes);
        if (row.old == Old::replaced || row.backupMade)
            EXPECT_EQ (readText (path + ".bak"), oldBytes);
        if (row.old == Old::movedAside)
        {
            const std::string kept = path + ".unreadable-1";
            struct stat after {};
            ASSERT_EQ (::lstat (kept.c_str(), &after), 0);
            EXPECT_EQ (after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            EXPECT_EQ (after.st_ino, before.st_ino);
            if (regular)
            {
                ::chmod (kept.c_str(), 0644);
                EXPECT_EQ (readText (kept), oldBytes);
            }
        }

        // Nothing read from another file reached the document.
        EXPECT_EQ (o.documentText.find (secret), std::string::npos);
        if (row.saves && xmloracle::forCheck())
        {
            std::string complaint;
            EXPECT_TRUE (xmloracle::wellFormed (path, &complaint)) << complaint;
        }
    }
}

TEST (AnnotationNeverLose, PermissionBitsAndBackupOfTheFirstSaveOnly)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("never-lose-bits");
    const std::string path = dir + "/slide.xml";
    const std::string original = readText (goldenPath ("first-region.xml"));
    testfiles::writeFile (path, original);
    ::chmod (path.c_str(), 0640);

    AnnotationSet doc;
    ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
    auto first = qn_ptr<AnnotationPath>::adopt (makeRectangle (1, 1, 9, 9, 0.5));
    doc.addRegionToCurrentLayer (first.get());
    ASSERT_TRUE (doc.saveToFile (path).ok);
    const std::string firstSave = readText (path);

    auto second = qn_ptr<AnnotationPath>::adopt (makeRectangle (2, 2, 9, 9, 0.5));
    doc.addRegionToCurrentLayer (second.get());
    ASSERT_TRUE (doc.saveToFile (path).ok);

    // The backup is the file as it was before this document's first save.
    EXPECT_EQ (readText (path + ".bak"), original);
    EXPECT_NE (readText (path), firstSave);
    struct stat st {};
    ::stat (path.c_str(), &st);
    EXPECT_EQ (st.st_mode & 07777, 0640u);
    EXPECT_TRUE (dialogs.shown.empty());

    // A new file: 0666 less the umask.
    const mode_t oldMask = ::umask (022);
    AnnotationSet fresh;
    fresh.loadFromFile (10, 10, dir + "/new.xml");
    ASSERT_TRUE (fresh.saveToFile (dir + "/new.xml").ok);
    ::umask (oldMask);
    ::stat ((dir + "/new.xml").c_str(), &st);
    EXPECT_EQ (st.st_mode & 07777, 0644u);
}

TEST (AnnotationNeverLose, KilledWhileSavingLeavesTheOldOrTheNewText)
{
    const auto dir = testfiles::makeTempDir ("never-lose-kill");
    const std::string path = dir + "/slide.xml";

    // The document after k drawings; deterministic, so the test can rebuild
    // any text the child may have written.
    auto documentWith = [] (int k) {
        AnnotationSet doc;
        doc.setMicronsPerPixel (0.5, false);
        for (int i = 0; i < k; ++i)
        {
            auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (i, 2 * i, i + 40, 2 * i + 30, 0.5));
            doc.addRegionToCurrentLayer (region.get());
        }
        return doc.toXmlString().toStdString();
    };

    // The drawings exist before the fork: a forked child makes no toolkit
    // component (it shares the test process's X connection).
    std::vector<qn_ptr<AnnotationPath>> drawings;
    for (int i = 0; i < 200; ++i)
        drawings.push_back (qn_ptr<AnnotationPath>::adopt (makeRectangle (i, 2 * i, i + 40, 2 * i + 30, 0.5)));

    auto savingChild = [&] {
        ScriptedDialogs dialogs;
        AnnotationSet doc;
        doc.loadFromFile (1000, 800, path);
        doc.setMicronsPerPixel (0.5, false);
        for (auto& region : drawings)
        {
            doc.addRegionToCurrentLayer (region.get());
            if (! doc.saveToFile (path).ok)
                return 1;
        }
        return 0;
    };

    // How long 200 saves take here, so that the kills fall among them.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ (childprocess::run (savingChild), 0);
    const auto total = std::chrono::steady_clock::now() - started;
    ASSERT_EQ (readText (path), documentWith (200));

    std::mt19937 random (25);
    int killedMidway = 0;
    for (int round = 0; round < 8; ++round)
    {
        fs::remove_all (dir);
        fs::create_directories (dir);
        const std::string initial = documentWith (0);
        testfiles::writeFile (path, initial);

        const pid_t pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
            ::_exit (savingChild());
        std::uniform_int_distribution<long long> delay (0, std::chrono::duration_cast<std::chrono::microseconds> (total).count());
        ::usleep (static_cast<useconds_t> (delay (random)));
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);

        // The file holds a whole document: the one before some save, or the
        // one that save wrote.
        const std::string text = readText (path);
        ScriptedDialogs dialogs;
        AnnotationSet reread;
        ASSERT_TRUE (reread.loadFromFile (1000, 800, path)) << "round " << round;
        const int k = reread.getLayers().empty() ? 0 : static_cast<int> (reread.getLayers()[0].getRegions().size());
        EXPECT_EQ (text, documentWith (k)) << "round " << round << ", " << k << " regions";
        EXPECT_TRUE (dialogs.shown.empty());
        if (k > 0 && k < 200)
            ++killedMidway;
    }
    // The experiment means something only when kills fell among the saves.
    EXPECT_GT (killedMidway, 0);
}

//==============================================================================
// Two viewers on one slide: the one that read first saves last. A file that
// is not the one this document read or last wrote is kept under a new name
// beside it before the save writes, and the save says so.
TEST (AnnotationNeverLose, AFileChangedOnDiskIsKeptBeforeTheSave)
{
    ScriptedDialogs dialogs;
    const std::string original = readText (goldenPath ("first-region.xml"));

    // What another viewer does with the file while ours has it open.
    const auto otherViewerSaves = [] (const std::string& path) {
        AnnotationSet other;
        other.loadFromFile (1000, 800, path);
        auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (300, 300, 320, 330, 0.5));
        other.addRegionToCurrentLayer (region.get());
        ASSERT_TRUE (other.saveToFile (path).ok);
    };

    struct Row
    {
        const char* name;
        bool existsAtOpen;
        std::function<void (const std::string& path)> meanwhile;
        const char* keptAs;        // the name the file there gets, or null
        bool backup;               // a ".bak" of the original is beside it
        bool fullDiskOnce = false; // the first write fails after the file was kept
    };
    const Row rows[] = {
        { "another viewer saved", true, otherViewerSaves, "slide.xml.changed-1", true },
        { "another viewer made it", false, otherViewerSaves, "slide.xml.changed-1", false },
        { "edited in place, same size",
          true,
          [] (const std::string& path) {
              const std::string text = readText (path);
              const int fd = ::open (path.c_str(), O_WRONLY);
              ASSERT_GE (fd, 0);
              ASSERT_EQ (::pwrite (fd, "<", 1, 0), 1);
              // A time the coarse file-system clock could not have given it.
              const timespec times[2] = { { 0, UTIME_OMIT }, { 1234567890, 123456789 } };
              ::futimens (fd, times);
              ::close (fd);
              EXPECT_EQ (readText (path), text);
          },
          "slide.xml.changed-1", false },
        { "removed", true, [] (const std::string& path) { ::unlink (path.c_str()); }, nullptr, false },
        { "the first name taken",
          true,
          [&] (const std::string& path) {
              testfiles::writeFile (path + ".changed-1", std::string ("kept by an earlier save"));
              otherViewerSaves (path);
          },
          "slide.xml.changed-2", true },
        { "unchanged", true, [] (const std::string&) {}, nullptr, true },
        { "full disk after keeping it", true, otherViewerSaves, "slide.xml.changed-1", true, true },
    };

    int index = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto dir = testfiles::makeTempDir ("changed-" + std::to_string (index++));
        const std::string path = dir + "/slide.xml";
        if (row.existsAtOpen)
            testfiles::writeFile (path, original);
        dialogs.shown.clear();

        AnnotationSet doc;
        doc.loadFromFile (1000, 800, path);
        auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (10, 20, 110, 220, 0.5));
        doc.addRegionToCurrentLayer (region.get());

        row.meanwhile (path);
        const bool existedBefore = fs::exists (path);
        const std::string there = existedBefore ? readText (path) : std::string();
        dialogs.shown.clear();

        if (row.fullDiskOnce)
        {
            int failures = 1;
            qn_safe_file::setSaveStepHookForTest ([&] (qn_safe_file::SaveStep step) {
                return step == qn_safe_file::SaveStep::temporaryWrite && failures-- > 0 ? ENOSPC : 0;
            });
            const auto failed = doc.saveToFile (path);
            qn_safe_file::setSaveStepHookForTest ({});
            EXPECT_FALSE (failed.ok);
            ASSERT_EQ (dialogs.shown.size(), 1u);
            EXPECT_EQ (dialogs.shown[0].kind, "warning");
            EXPECT_NE (dialogs.shown[0].message.find ("No space left on device"), std::string::npos);
            EXPECT_NE (dialogs.shown[0].message.find ("is kept as " + dir + "/" + row.keptAs + "."), std::string::npos)
                << dialogs.shown[0].message;
            dialogs.shown.clear();
        }

        const auto saved = doc.saveToFile (path);
        ASSERT_TRUE (saved.ok) << saved.reason;
        EXPECT_EQ (readText (path), doc.toXmlString().toStdString());

        std::vector<std::string> names { "slide.xml" };
        if (row.backup)
            names.push_back ("slide.xml.bak");
        if (row.keptAs != nullptr)
        {
            // Kept whole, and the user told where; a retried save keeps
            // nothing twice.
            names.push_back (row.keptAs);
            EXPECT_EQ (saved.keptAs.toStdString(), row.fullDiskOnce ? "" : dir + "/" + row.keptAs);
            EXPECT_EQ (readText (dir + "/" + row.keptAs), there);
            if (! row.fullDiskOnce)
            {
                ASSERT_EQ (dialogs.shown.size(), 1u);
                EXPECT_EQ (dialogs.shown[0].kind, "info");
                EXPECT_EQ (dialogs.shown[0].title, "Annotation File Kept");
                EXPECT_NE (dialogs.shown[0].message.find ("It is kept as " + dir + "/" + row.keptAs), std::string::npos)
                    << dialogs.shown[0].message;
            }
            else
                EXPECT_TRUE (dialogs.shown.empty());
        }
        else
        {
            EXPECT_TRUE (saved.keptAs.isEmpty());
            EXPECT_TRUE (dialogs.shown.empty());
        }
        if (std::string (row.name) == "the first name taken")
        {
            names.push_back ("slide.xml.changed-1");
            EXPECT_EQ (readText (path + ".changed-1"), "kept by an earlier save");
        }
        std::sort (names.begin(), names.end());
        EXPECT_EQ (namesIn (dir), names);
        if (row.backup)
            EXPECT_EQ (readText (path + ".bak"), original);

        // The document's own file is the one it knows now: saving again
        // keeps nothing more.
        dialogs.shown.clear();
        ASSERT_TRUE (doc.saveToFile (path).ok);
        EXPECT_TRUE (dialogs.shown.empty());
        EXPECT_EQ (namesIn (dir), names);
    }
}

//==============================================================================
// A slide whose name the file system just takes: the names a save adds to
// its annotation file's (the unreadable file kept aside, the backup) may
// not fit, and each that does not is shortened instead of failing every
// save.
TEST (AnnotationNeverLose, LongNamesKeepTheirFilesAndSave)
{
    ScriptedDialogs dialogs;
    std::string letters;
    for (int i = 0; i < 81; ++i)
        letters += "\xE6\x97\xA5";   // a three-byte letter
    for (const std::string& name : { std::string (241, 'n') + ".xml", letters + ".xml", std::string (249, 'b') + ".xml" })
    {
        SCOPED_TRACE (name.size());
        const auto dir = testfiles::makeTempDir ("never-lose-long");
        const std::string path = dir + "/" + name;
        const std::string unreadable = "<svg width=\"4\"><rect/></svg>";
        testfiles::writeFile (path, unreadable);
        dialogs.shown.clear();

        // The unreadable file is kept aside under a shortened name.
        AnnotationSet doc;
        EXPECT_FALSE (doc.loadFromFile (1000, 800, path));
        auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (10, 20, 110, 220, 0.5));
        doc.addRegionToCurrentLayer (region.get());
        const auto saved = doc.saveToFile (path);
        ASSERT_TRUE (saved.ok) << saved.reason;
        const std::string kept = saved.keptAs.toStdString();
        EXPECT_EQ (readText (kept), unreadable);
        EXPECT_EQ (kept.rfind (path.substr (0, path.size() - 80), 0), 0u) << kept;
        EXPECT_EQ (kept.substr (kept.size() - 17), ".xml.unreadable-1") << kept;
        EXPECT_LE (fs::path (kept).filename().string().size(), 255u);
        ASSERT_FALSE (dialogs.shown.empty());
        EXPECT_NE (dialogs.shown.back().message.find ("It is kept as " + kept), std::string::npos);

        // Another document's first save keeps a backup beside it.
        AnnotationSet next;
        ASSERT_TRUE (next.loadFromFile (1000, 800, path));
        auto another = qn_ptr<AnnotationPath>::adopt (makeRectangle (30, 40, 90, 120, 0.5));
        next.addRegionToCurrentLayer (another.get());
        ASSERT_TRUE (next.saveToFile (path).ok);
        const auto names = namesIn (dir);
        ASSERT_EQ (names.size(), 3u);
        std::string backup;
        for (const auto& n : names)
            if (n.size() > 4 && n.compare (n.size() - 4, 4, ".bak") == 0)
                backup = dir + "/" + n;
        ASSERT_FALSE (backup.empty());
        EXPECT_EQ (readText (backup), doc.toXmlString().toStdString());
        EXPECT_EQ (readText (path), next.toXmlString().toStdString());
    }
}

//==============================================================================
// A folder shared by several users (mode 1777): the annotation file is
// another user's, so this user may neither move it aside nor replace it.
// Every save fails at once and says why, and makes nothing: no backup, no
// temporary, no second name of the other user's file, which this user could
// never remove (one more at every attempt, before).
TEST (AnnotationNeverLose, AnotherUsersFileInASharedFolderIsLeftAsItIs)
{
    if (! childprocess::runningAsRoot())
        SKIP_OR_FAIL_IN_CI ("needs root to save as another user (nobody) over a third one's file");

    const std::string valid = readText (goldenPath ("first-region.xml"));
    struct Row
    {
        const char* name;
        std::string text;      // what the other user's file holds
        bool withBackup;       // the other user's backup is there too
        const char* told;      // a part of the alert
    };
    const Row rows[] = {
        { "readable, with its backup", valid, true, "belongs to another user" },
        { "readable, no backup yet", valid, false, "belongs to another user" },
        { "unreadable", "<svg/>", false, "could not be moved aside" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        char pattern[] = "/tmp/kestrin-shared-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        const std::string dir = pattern;
        ASSERT_EQ (::chmod (dir.c_str(), 01777), 0);
        const std::string path = dir + "/slide.xml";
        // Readable and writable by all: a kernel guarding hard links lets
        // anyone link it.
        for (const auto& [file, text] : { std::pair { path, row.text }, std::pair { path + ".bak", valid } })
        {
            if (file != path && ! row.withBackup)
                continue;
            ASSERT_TRUE (testfiles::writeFile (file, text));
            ASSERT_EQ (::chown (file.c_str(), 1234, 1234), 0);
            ASSERT_EQ (::chmod (file.c_str(), 0666), 0);
        }
        const auto before = namesIn (dir);

        // Opened here: the regions it reads are components, which a forked
        // child must not make.
        Attempt attempt;
        attempt.open (path);
        const int status = childprocess::run ([&] {
            attempt.doc.addRegionToCurrentLayer (attempt.region.get());
            for (int i = 0; i < 3; ++i)
            {
                attempt.dialogs.shown.clear();
                if (attempt.doc.saveToFile (path).ok || attempt.dialogs.shown.size() != 1)
                    return 1;
                const std::string& told = attempt.dialogs.shown[0].message;
                if (told.find (path) == std::string::npos || told.find (row.told) == std::string::npos)
                    return 2;
            }
            return 0;
        }, true);
        EXPECT_EQ (status, 0) << "1: a save went through or said nothing, 2: it did not say why";

        EXPECT_EQ (namesIn (dir), before);
        struct stat st {};
        ASSERT_EQ (::stat (path.c_str(), &st), 0);
        EXPECT_EQ (st.st_nlink, 1u);
        EXPECT_EQ (readText (path), row.text);
        fs::remove_all (dir);
    }
}
