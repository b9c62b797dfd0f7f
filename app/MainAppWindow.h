#pragma once
// The one top-level window of the viewer.

#include <juce_gui_basics/juce_gui_basics.h>

class MainAppWindow : public juce::DocumentWindow
{
public:
    // Not on the desktop yet: set the window flags, then call addToDesktop().
    MainAppWindow();
    ~MainAppWindow() override;

    // The title bar's close button is the user's way to quit.
    void closeButtonPressed() override;

    static constexpr const char* title = "Kestrin Viewer - Version 1.31";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainAppWindow)
};
