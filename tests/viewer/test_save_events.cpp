// Every save posts one test event, "save-done" or "save-failed", whoever
// asked for it and whoever tells the user: an image view's annotation
// document, the user's settings and an image's own. A window test that
// counts the events counts saves.

#include "annotations/AnnotationSet.h"
#include "app/SettingsStore.h"
#include "platform/qn_safe_file.h"
#include "views/ImageView.h"

#include "AnnotationTestUtils.h"
#include "ChildEntry.h"
#include "ScriptedDialogs.h"

#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr const char* folderVariable = "KESTRIN_SAVE_EVENTS_FOLDER";

    // The child: the event flag is read once per process, so the saves run
    // in a fresh one that has KESTRIN_TEST_EVENTS from its start.
    int postSaveEvents()
    {
        const char* folder = std::getenv (folderVariable);
        if (folder == nullptr)
            return 2;
        const std::string dir = folder;
        ScriptedDialogs dialogs;

        // An annotation save that works, then one that fails.
        {
            const std::string slide = dir + "/slide.tif";
            if (! slidefixtures::writeTiledTiff (slide, 600, 400, 128, 3, 8, false, false, 1))
                return 3;
            ImageView view;
            if (! view.load (slide, 0, 800, 600))
                return 4;
            auto region = qn_ptr<AnnotationPath>::adopt (annotationtest::makeRectangle (10, 20, 110, 70, 0.5));
            view.addRegion (region.get());
            if (! view.saveAnnotations().ok)
                return 5;
            qn_safe_file::setSaveStepHookForTest ([] (qn_safe_file::SaveStep step) {
                return step == qn_safe_file::SaveStep::temporaryWrite ? ENOSPC : 0;
            });
            const bool failed = ! view.saveAnnotations().ok;
            qn_safe_file::setSaveStepHookForTest ({});
            if (! failed)
                return 6;
        }

        // The user's settings where no folder can be made: the failure is
        // told, and the store's closing does not try the same write again.
        testfiles::writeFile (dir + "/plain", std::string ("not a folder"));
        {
            SettingsStore store (juce::File (dir + "/plain/Quenlar/Mirabex.xml"));
            store.getUserSettings().setValue ("JPEGQuality", 80);
            if (store.save())
                return 7;
            SettingsStore::reportSaveFailure (store.getUserSettings());
        }
        // And where they can be written: one save, nothing left for the
        // closing to write.
        {
            SettingsStore store (juce::File (dir + "/config/Quenlar/Mirabex.xml"));
            store.getUserSettings().setValue ("JPEGQuality", 80);
            if (! store.save())
                return 8;
        }
        return dialogs.count ("warning") == 2 ? 0 : 9;
    }

    const childentry::Registration saveEvents { "PostSaveEvents", postSaveEvents };

    std::vector<std::string> eventLines (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        std::istringstream in (std::string (bytes.begin(), bytes.end()));
        std::vector<std::string> lines;
        for (std::string line; std::getline (in, line);)
        {
            // "<ms> <kind> <detail>": the time goes, and the reason after
            // the path of a failure.
            line.erase (0, line.find (' ') + 1);
            if (line.rfind ("save-", 0) != 0)
                continue;
            const auto reason = line.find (": ");
            lines.push_back (reason == std::string::npos ? line : line.substr (0, reason + 1));
        }
        return lines;
    }
}

TEST (SaveEvents, OnePerSaveWhoeverTellsTheUser)
{
    const std::string dir = testfiles::makeTempDir ("save-events");
    const std::string events = dir + "/events.log";

    setenv (folderVariable, dir.c_str(), 1);
    setenv ("KESTRIN_TEST_EVENTS", events.c_str(), 1);
    setenv (childentry::variable(), "PostSaveEvents", 1);
    const pid_t child = fork();
    ASSERT_NE (child, -1);
    if (child == 0)
    {
        execl ("/proc/self/exe", "kestrin_viewer_tests", static_cast<char*> (nullptr));
        _exit (127);
    }
    unsetenv (childentry::variable());
    unsetenv ("KESTRIN_TEST_EVENTS");
    unsetenv (folderVariable);
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    ASSERT_EQ (WEXITSTATUS (status), 0);

    const std::vector<std::string> expected {
        "save-done " + dir + "/slide.xml",
        "save-failed " + dir + "/slide.xml:",
        "save-failed " + dir + "/plain/Quenlar/Mirabex.xml:",
        "save-done " + dir + "/config/Quenlar/Mirabex.xml",
    };
    EXPECT_EQ (eventLines (events), expected);
}
