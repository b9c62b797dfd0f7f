#pragma once
// What a window test needs to know about the desktop, told through the
// event lines (platform/qn_test_events.h): which windows, dialogs and popup
// menus are on screen, with their titles, and where their controls are, so
// that a test finds a button by its text, a menu item by its text and a
// toolbar item by its command instead of counting pixels.
//
// One watcher looks at the desktop's list of windows every 50 ms, which
// sees every window the viewer gets and loses whichever road made it (the
// toolkit's alerts, choosers and menus among them). It exists only when the
// event lines are on.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class WindowEventWatcher : private juce::Timer
{
public:
    // Starts looking when the event lines are on; otherwise it does nothing.
    WindowEventWatcher();
    ~WindowEventWatcher() override;

    // One look at the desktop: "window-closed" for each window that went,
    // then for each new one "layout", "window-shown" and, for a popup menu,
    // "menu-shown"; "layout" again for a window whose layout changed.
    void look();

    // The detail of a window's "layout" line: its title, then its entries.
    static juce::String describeLayout (juce::Component& window);

    // The detail of a popup menu window's "menu-shown" line; empty for any
    // other window.
    static juce::String describeMenu (juce::Component& window);

    // Whether a desktop window is a popup menu.
    static bool isPopupMenu (juce::Component& window);

private:
    void timerCallback() override { look(); }

    struct Seen
    {
        juce::Component::SafePointer<juce::Component> window;
        juce::String title;
        juce::String layout;
    };
    std::vector<Seen> seen;

    JUCE_DECLARE_NON_COPYABLE (WindowEventWatcher)
};
