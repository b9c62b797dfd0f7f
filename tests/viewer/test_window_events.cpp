// What window tests are told through the event lines: where a window's
// controls are on the screen, what an open popup menu holds and which item
// the keyboard highlights, and when a view's poll tells it complete.

#include "platform/gui/WindowEvents.h"
#include "support/TestFiles.h"
#include "views/ViewCompletion.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    // A top-level window with one of each kind of control a test looks for.
    struct ControlsWindow : public juce::Component
    {
        // The window's bounds are set last, so each child's place is relative to its corner: OK at
        // (10, 150) inside a window at (100, 120) reads as screen (110, 270) in the layout line.
        ControlsWindow()
        {
            setName ("Adjust Image Levels");
            // The helper sets bounds and makes the control visible together, so every control
            // placed this way shows up in the layout line.
            auto place = [this] (juce::Component& c, int x, int y, int w, int h) {
                c.setBounds (x, y, w, h);
                addAndMakeVisible (c);
            };
            place (ok, 10, 150, 60, 24);
            place (autoButton, 80, 150, 60, 24);
            // Being disabled is what turns this entry's state flag from "e" to "d".
            autoButton.setEnabled (false);
            place (checkAll, 10, 10, 120, 24);
            // The toggle is set without notifying anyone, and its on state adds "t" to the flags,
            // giving "et".
            checkAll.setToggleState (true, juce::dontSendNotification);
            place (layerName, 10, 40, 100, 20);
            // The "|" in this text would split the layout line, so it is expected back as "Layer
            // 1/a".
            layerName.setText ("Layer 1|a");
            place (formats, 120, 40, 100, 20);
            formats.addItem ("JPEG", 1);
            formats.setSelectedId (1, juce::dontSendNotification);
            place (progress, 10, 70, 100, 16);
            // The view sits at (150, 70), so its child inner at (5, 5) reads as screen (255, 195)
            // and is listed straight after the view's entry.
            place (view, 150, 70, 140, 70);
            view.setComponentID ("view");
            view.setName ("a.tif");
            inner.setBounds (5, 5, 40, 20);
            view.addAndMakeVisible (inner);
            place (fileLabel, 10, 100, 130, 16);
            // The component ID becomes the entry's kind, and for this label the text is written
            // rather than the name.
            fileLabel.setComponentID ("file-label");
            fileLabel.setName ("FileLabel");
            fileLabel.setText ("/d/a.tif - 40 x 30", juce::dontSendNotification);
            hidden.setBounds (0, 0, 10, 10);
            // Added as a child but never made visible, so it is left out of the layout line.
            addChildComponent (hidden);
            menuBar.setModel (&menus);
            // The menu bar's titles come after the other entries, at y 120 + 180 = 300.
            place (menuBar, 0, 180, 300, 20);
            setBounds (100, 120, 300, 200);
        }

        juce::TextButton ok { "OK" }, autoButton { "Auto" }, inner { "Inner" }, hidden { "Hidden" };
        juce::ToggleButton checkAll { "Check All" };
        juce::TextEditor layerName;
        juce::ComboBox formats;
        // This is declared before progress because the ProgressBar holds a reference to it.
        double progressValue = 0.5;
        juce::ProgressBar progress { progressValue };
        juce::Component view;
        juce::Label fileLabel;

        // Only the two title names matter here: each menu is empty and choosing an item does
        // nothing.
        struct Menus : public juce::MenuBarModel
        {
            juce::StringArray getMenuBarNames() override { return { "File", "Edit" }; }
            juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
            void menuItemSelected (int, int) override {}
        } menus;
        // This is declared after menus, so it is destroyed first and the model outlives the bar
        // that points at it.
        juce::MenuBarComponent menuBar;
    };

    // This returns the first top-level desktop component the watcher counts as a popup menu, or
    // null if no menu is open.
    juce::Component* findPopupMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && WindowEventWatcher::isPopupMenu (*c))
                return c;
        return nullptr;
    }

    // The entries of a layout line after the title, one string each.
    std::vector<std::string> entriesOf (const juce::String& layout)
    {
        // Token 0 is the window's title and is skipped. "Adjust Image Levels|window …|button …"
        // yields the window and button entries.
        auto parts = juce::StringArray::fromTokens (layout, "|", "");
        std::vector<std::string> out;
        for (int i = 1; i < parts.size(); ++i)
            out.push_back (parts[i].toStdString());
        return out;
    }
}

TEST (WindowEvents, LayoutGivesEachControlsScreenPlaceStateAndText)
{
    REQUIRE_DISPLAY();
    ControlsWindow window;
    // Being put on the desktop gives the window a peer, so its own bounds become screen
    // coordinates.
    window.addToDesktop (0);
    window.setVisible (true);

    const auto layout = WindowEventWatcher::describeLayout (window);
    ASSERT_TRUE (layout.startsWith ("Adjust Image Levels|")) << layout;
    // Screen coordinates: the window's corner plus each child's place; the
    // hidden button is left out; a part's children follow it; a label of
    // ours is told by its text; a "|" in a text would split the line and is
    // written "/".
    const std::vector<std::string> expected = {
        "window 100 120 300 200 e Adjust Image Levels",
        "button 110 270 60 24 e OK",
        "button 180 270 60 24 d Auto",
        "button 110 130 120 24 et Check All",
        "text 110 160 100 20 e Layer 1/a",
        "combo 220 160 100 20 e JPEG",
        "progress 110 190 100 16 e ",
        "view 250 190 140 70 e a.tif",
        "button 255 195 40 20 e Inner",
        "file-label 110 220 130 16 e /d/a.tif - 40 x 30",
    };
    auto entries = entriesOf (layout);
    // The menu bar's titles by their names, each as wide as its text needs.
    ASSERT_EQ (entries.size(), expected.size() + 2) << layout;
    for (int i : { 0, 1 })
    {
        // Fields are kind, x, y, width, height, flags, then the name. Width depends on the font,
        // so only y is checked.
        const auto f = juce::StringArray::fromTokens (juce::String (entries[expected.size() + size_t (i)]), " ", "");
        EXPECT_EQ (f[0], "menu-title");
        EXPECT_EQ (f[6], i == 0 ? "File" : "Edit");
        EXPECT_EQ (f[2], "300");
    }
    // The menu titles have already been checked, so they are dropped before comparing the rest in
    // order.
    entries.resize (expected.size());
    EXPECT_EQ (entries, expected) << layout;
    // A window that is not a popup menu describes as an empty string.
    EXPECT_EQ (WindowEventWatcher::describeMenu (window), "");
    window.removeFromDesktop();
}

TEST (WindowEvents, PopupMenuItemsAndTheItemTheKeysHighlight)
{
    REQUIRE_DISPLAY();
    juce::PopupMenu sub;
    sub.addItem (10, "Split into RGB channels");
    juce::PopupMenu menu;
    menu.addItem (1, "Open File");
    menu.addItem (2, "Close File", false);
    menu.addSeparator();
    menu.addSubMenu ("Split into channels", sub);
    menu.addItem (3, "Tabbed view", true, true);
    // In the menu line this tab turns into a space and the "|" into "/", giving "1  /a/b.tif".
    menu.addItem (4, "1\t /a|b.tif");

    // The menu window exists right after this call, so it can be searched for without running the
    // message loop.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 200, 200, 1, 1 }));
    auto* window = findPopupMenuWindow();
    ASSERT_NE (window, nullptr);

    // Items that cannot be chosen are marked, separators are "-".
    EXPECT_EQ (WindowEventWatcher::describeMenu (*window),
               "Open File|~Close File|-|Split into channels|Tabbed view|1  /a/b.tif");

    // Fields from 6 on are joined again because item text holds spaces. More than one highlighted
    // item would show up comma-separated.
    auto highlighted = [window] {
        std::string found;
        for (const auto& entry : entriesOf (WindowEventWatcher::describeLayout (*window)))
            if (entry.rfind ("menu-item ", 0) == 0)
            {
                const auto fields = juce::StringArray::fromTokens (juce::String (entry), " ", "");
                if (fields[5].containsChar ('h'))
                    found += (found.empty() ? "" : ",") + fields.joinIntoString (" ", 6).toStdString();
            }
        return found;
    };
    EXPECT_EQ (highlighted(), "");

    // The first Down highlights the first item that can be chosen; the next
    // passes over the unavailable item and the separator.
    const auto down = juce::KeyPress (juce::KeyPress::downKey);
    // Keys go straight to the menu window's handler, with no message loop involved.
    window->keyPressed (down);
    EXPECT_EQ (highlighted(), "Open File");
    window->keyPressed (down);
    EXPECT_EQ (highlighted(), "Split into channels");
    window->keyPressed (down);
    EXPECT_EQ (highlighted(), "Tabbed view");

    // Each item's entry lies inside the menu's window.
    const auto windowBounds = window->getScreenBounds();
    // Five items are counted: the separator is not a menu-item entry, and the submenu's own item
    // does not appear while the submenu is closed.
    int items = 0;
    for (const auto& entry : entriesOf (WindowEventWatcher::describeLayout (*window)))
        if (entry.rfind ("menu-item ", 0) == 0)
        {
            const auto f = juce::StringArray::fromTokens (juce::String (entry), " ", "");
            const juce::Rectangle<int> r (f[1].getIntValue(), f[2].getIntValue(), f[3].getIntValue(), f[4].getIntValue());
            EXPECT_TRUE (windowBounds.contains (r)) << entry;
            ++items;
        }
    EXPECT_EQ (items, 5);

    juce::PopupMenu::dismissAllActiveMenus();
    // Running the loop lets the dismissed menu window go away before the test ends.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

TEST (WindowEvents, ViewToldCompleteOncePerStateAndAfterEveryRedraw)
{
    ViewCompletionState a;
    a.width = 800;
    a.height = 600;
    // The copies differ from a only in scroll and middle, or only in rotation, so each is a new
    // state to be told.
    ViewCompletionState scrolled = a;
    scrolled.scrollX = 240;
    scrolled.middleX = -160;
    scrolled.middleY = 1500;
    ViewCompletionState turned = a;
    turned.rotation = 1;

    struct Poll
    {
        bool everyTileRendered;
        bool renderedSinceLastPoll;
        const ViewCompletionState* state;
        bool told;
        const char* why;
    };
    const std::vector<Poll> polls = {
        { false, false, &a, false, "tiles still missing" },
        { true, true, &a, false, "the last tiles were rendered in this poll: not yet on screen" },
        { true, false, &a, true, "complete, nothing new since the last poll" },
        { true, false, &a, false, "the same state is told once" },
        { true, false, &scrolled, true, "scrolled over rendered tiles: a new state" },
        { true, true, &scrolled, false, "rendered again (a filter changed)" },
        { true, false, &scrolled, true, "told again once drawn anew" },
        { false, false, &turned, false, "turned: the tile map starts empty" },
        { true, false, &turned, true, "turned and complete" },
    };
    // One completion object sees every poll in order, because whether a poll is told depends on
    // the polls before it.
    ViewCompletion completion;
    for (const auto& poll : polls)
        EXPECT_EQ (completion.poll (poll.everyTileRendered, poll.renderedSinceLastPoll, *poll.state), poll.told)
            << poll.why;

    // The scroll shows as "at=240,0", and the screen rectangle comes from the 800 x 600 size.
    EXPECT_EQ (scrolled.describe(), "level=0 zoom=100 rotation=0 channel=0 at=240,0 screen=0,0,800,600 middle=-160,1500");
    EXPECT_EQ (levelOfScale (1), 0);
    EXPECT_EQ (levelOfScale (8), 3);
}
