// The viewer's end of the hand-over: names of a command line, and launches
// brought to the message thread only once the application is ready and no
// modal run is in progress.

#include "app/LaunchHandover.h"
#include "platform/gui/UserDialogs.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

TEST (LaunchHandover, NamesFromTheToolkitsCommandLine)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory().getFullPathName();
    const auto names = LaunchHandover::namesFromCommandLine (
        juce::CharPointer_UTF8 ("a.tif \"b c.tif\" /abs/\xc3\xa9\xe6\x97\xa5.tif no-such-folder/../d.tif ./e.tif //f//./g.tif"));
    ASSERT_EQ (names.size(), 6);
    EXPECT_EQ (names[0], cwd + "/a.tif");
    EXPECT_EQ (names[1], cwd + "/b c.tif");
    EXPECT_EQ (names[2].toStdString(), "/abs/\xc3\xa9\xe6\x97\xa5.tif");
    EXPECT_EQ (names[3], cwd + "/d.tif");
    EXPECT_EQ (names[4], cwd + "/e.tif");
    EXPECT_EQ (names[5], "/f/g.tif");
    EXPECT_TRUE (LaunchHandover::namesFromCommandLine ("   ").isEmpty());
}

TEST (LaunchHandover, LaunchesWaitUntilTheApplicationIsReady)
{
    const std::string folder = testfiles::makeTempDir ("run");
    chmod (folder.c_str(), 0700);
    const auto place = launchPlaceIn (folder);

    LaunchHandover handover;
    std::vector<juce::StringArray> received;
    handover.setReceiver ([&] (const juce::StringArray& names) { received.push_back (names); });

    juce::String message;
    ASSERT_EQ (handover.claimAt (place, { "/own.tif" }, message), qn_single_instance::Role::first) << message;

    // Two launches while the application still starts: answered, not delivered.
    std::thread sender ([&] {
        // A sender of another make may send names of another spelling.
        EXPECT_EQ (sendLaunch (place.socketPath, { "/x/../one.tif", "//two.tif" }), qn_launch_send_result::delivered);
        EXPECT_EQ (sendLaunch (place.socketPath, {}), qn_launch_send_result::delivered);
    });
    sender.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (received.empty());

    handover.setReady();
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[0], juce::StringArray ({ "/one.tif", "/two.tif" }));
    EXPECT_TRUE (received[1].isEmpty());

    // Once ready, a launch arrives through the message loop.
    std::thread later ([&] { sendLaunch (place.socketPath, { "/three.tif" }); });
    for (int i = 0; i < 6000 && received.size() < 3; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    later.join();
    ASSERT_EQ (received.size(), 3u);
    EXPECT_EQ (received[2], juce::StringArray ({ "/three.tif" }));

    // Stopped serving, a launch meets nobody.
    handover.stopServing();
    EXPECT_EQ (sendLaunch (place.socketPath, { "/late.tif" }), qn_launch_send_result::noAnswer);
}

namespace
{
    // Every run of the user's dialogs calls whileUp while it is "on screen".
    class RunsThatWait : public UserDialogs
    {
    public:
        std::function<void()> whileUp;

        void showWarning (const juce::String&, const juce::String&) override { whileUp(); }
        void showInfo (const juce::String&, const juce::String&) override { whileUp(); }
        Answer askYesNoCancel (const juce::String&, const juce::String&) override { whileUp(); return Answer::cancel; }
        juce::Array<juce::File> chooseFilesToOpen (const juce::String&, const juce::File&, const juce::String&, bool) override
        {
            whileUp();
            return {};
        }
        juce::File chooseFileToSave (const juce::String&, const juce::File&, const juce::String&) override
        {
            whileUp();
            return {};
        }
        int showPopupMenu (const juce::PopupMenu&, juce::Component*) override { whileUp(); return 0; }
        int runModal (juce::DialogWindow&) override { whileUp(); return 1; }
        bool runProgressTask (juce::ThreadWithProgressWindow&) override { whileUp(); return true; }
    };

    class NoJob : public juce::ThreadWithProgressWindow
    {
    public:
        NoJob() : juce::ThreadWithProgressWindow ("job", true, true) {}
        void run() override {}
    };

    void runMessagesFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }
}

// A launch that comes while a dialog, chooser, alert, question, menu or
// progress window is up opens only after it: never on the stack of the run,
// whose caller still works on the document that was in front.
TEST (LaunchHandover, LaunchesWaitForModalRunsToEnd)
{
    REQUIRE_DISPLAY();
    const std::string folder = testfiles::makeTempDir ("run");
    chmod (folder.c_str(), 0700);
    const auto place = launchPlaceIn (folder);

    LaunchHandover handover;
    std::vector<juce::StringArray> received;
    handover.setReceiver ([&] (const juce::StringArray& names) { received.push_back (names); });
    juce::String message;
    ASSERT_EQ (handover.claimAt (place, {}, message), qn_single_instance::Role::first) << message;
    handover.setReady();

    RunsThatWait stand;
    setUserDialogs (&stand);

    juce::DialogWindow dialog ("dialog", juce::Colours::white, true);
    NoJob job;
    struct Run { const char* what; std::function<void()> run; };
    const Run runs[] = {
        { "a dialog", [&] { userDialogs().runModal (dialog); } },
        { "an open chooser", [] { userDialogs().chooseFilesToOpen ("Choose file to load", {}, "*.tif", false); } },
        { "a save chooser", [] { userDialogs().chooseFileToSave ("Choose file to save", {}, "*.tif"); } },
        { "an alert", [] { userDialogs().showWarning ("Error", "text"); } },
        { "a question", [] { userDialogs().askYesNoCancel ("Question", "text"); } },
        { "a menu", [] { userDialogs().showPopupMenu (juce::PopupMenu(), nullptr); } },
        { "a progress window", [&] { userDialogs().runProgressTask (job); } },
    };

    for (const auto& r : runs)
    {
        received.clear();
        const juce::String name = juce::String ("/") + r.what + ".tif";
        bool answered = false;
        stand.whileUp = [&] {
            // A dialog opened from another, up at the same time.
            if (! answered)
            {
                answered = true;
                userDialogs().showInfo ("Inner", "text");
            }
            std::thread sender ([&] { EXPECT_EQ (sendLaunch (place.socketPath, { name.toStdString() }), qn_launch_send_result::delivered); });
            sender.join();
            // The launch reaches the message thread, which keeps it waiting.
            runMessagesFor (60);
            EXPECT_TRUE (received.empty()) << r.what;
        };
        r.run();
        stand.whileUp = [] {};
        // The caller takes its answer before the launch opens.
        EXPECT_TRUE (received.empty()) << r.what;
        for (int i = 0; i < 100 && received.empty(); ++i)
            runMessagesFor (10);
        ASSERT_EQ (received.size(), 2u) << r.what;
        EXPECT_EQ (received[0], juce::StringArray (name)) << r.what;
        EXPECT_EQ (received[1], juce::StringArray (name)) << r.what;
    }
    setUserDialogs (nullptr);

    // A modal component of the toolkit's own (a menu of the menu bar): the
    // launch waits for it to leave its modal state, and for the command its
    // end posts (the chosen item's), which here runs a dialog of its own.
    received.clear();
    RunsThatWait commandsDialogs;
    bool openedUnderTheCommandsDialog = false;
    commandsDialogs.whileUp = [&] {
        runMessagesFor (60);
        openedUnderTheCommandsDialog = ! received.empty();
    };
    juce::Component menu;
    menu.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int) {
        juce::MessageManager::callAsync ([&] {
            setUserDialogs (&commandsDialogs);
            userDialogs().runModal (dialog);
            setUserDialogs (nullptr);
        });
    }));
    EXPECT_TRUE (isModalRunInProgress());
    std::thread sender ([&] { sendLaunch (place.socketPath, { "/menu-bar.tif" }); });
    sender.join();
    runMessagesFor (60);
    EXPECT_TRUE (received.empty());
    menu.exitModalState (0);
    for (int i = 0; i < 100 && received.empty(); ++i)
        runMessagesFor (10);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0], juce::StringArray ("/menu-bar.tif"));
    EXPECT_FALSE (openedUnderTheCommandsDialog);
    EXPECT_FALSE (isModalRunInProgress());
}
