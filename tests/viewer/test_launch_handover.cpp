// The viewer's end of the hand-over: names of a command line, and launches
// brought to the message thread only once the application is ready.

#include "app/LaunchHandover.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    for (int i = 0; i < 200 && received.size() < 3; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    later.join();
    ASSERT_EQ (received.size(), 3u);
    EXPECT_EQ (received[2], juce::StringArray ({ "/three.tif" }));

    // Stopped serving, a launch meets nobody.
    handover.stopServing();
    EXPECT_EQ (sendLaunch (place.socketPath, { "/late.tif" }), qn_launch_send_result::noAnswer);
}
