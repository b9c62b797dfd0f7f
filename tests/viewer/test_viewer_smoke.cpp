// The viewer's test executable itself: the toolkit runs in process and a
// component paints into a snapshot without a window.

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// XDG_CONFIG_HOME must name a private folder: "/kestrin-tests-" has to start at index 4, just
// after a four-character prefix the length of "/tmp". A path that holds the name further in, or
// not at all, fails.
TEST (ViewerTestSetup, PrivateSettingsFolderAndComponentSnapshot)
{
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    ASSERT_NE (config, nullptr);
    EXPECT_EQ (std::string (config).find ("/kestrin-tests-"), 0u + std::string ("/tmp").size());

    struct Filled : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (10, 20, 30)); }
    } component;
    component.setBounds (0, 0, 8, 6);
    // The snapshot is painted off screen, so this part needs no display. Pixel (3, 2) lies inside
    // the 8 x 6 bounds that paint() fills.
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    ASSERT_EQ (image.getWidth(), 8);
    EXPECT_EQ (image.getPixelAt (3, 2).getRed(), 10);
    EXPECT_EQ (image.getPixelAt (3, 2).getGreen(), 20);
    EXPECT_EQ (image.getPixelAt (3, 2).getBlue(), 30);
}

TEST (ViewerTestSetup, WindowOnTheDisplay)
{
    REQUIRE_DISPLAY();

    juce::DocumentWindow window ("probe", juce::Colours::white, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setBounds (10, 10, 120, 80);
    window.setVisible (true);
    // Fifty milliseconds of message dispatch let the toolkit finish putting the window on the
    // desktop before isOnDesktop() is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (window.isOnDesktop());
}

#include "ScriptedDialogs.h"

TEST (ViewerTestSetup, ScriptedDialogsStandInForTheUser)
{
    // Only one answer is queued. The second askYesNoCancel finds the queue empty and is expected
    // to get cancel.
    ScriptedDialogs dialogs;
    dialogs.answers.push_back (UserDialogs::Answer::no);
    userDialogs().showWarning ("Error opening file", "Unable to open file x.tif");
    EXPECT_EQ (userDialogs().askYesNoCancel ("Save", "Save changes?"), UserDialogs::Answer::no);
    EXPECT_EQ (userDialogs().askYesNoCancel ("Save", "Save changes?"), UserDialogs::Answer::cancel);
    ASSERT_EQ (dialogs.count ("warning"), 1);
    EXPECT_EQ (dialogs.shown[0].message, "Unable to open file x.tif");
}
