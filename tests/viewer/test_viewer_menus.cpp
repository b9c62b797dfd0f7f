// The six menus walked item by item: ids, texts, separators, the sub-menu,
// and enabled and ticked states with nothing open and with a slide open.

#include "CommandTestTarget.h"

#include "app/ViewerMenus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // One line per item: "-" for a separator, "> text" for a sub-menu (its
    // items follow, indented), else "id text" with [off] when disabled and
    // [x] when ticked.
    void describe (const juce::PopupMenu& menu, std::vector<std::string>& out, const std::string& indent)
    {
        // Passing false keeps the iterator on this menu's own items, so sub-menus are reached only
        // through the recursive call below, which is what lets their lines carry the extra indent.
        for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
            {
                out.push_back (indent + "-");
                continue;
            }
            // A sub-menu item writes no id or flags line of its own, only its text after "> ", so
            // its enabled and ticked states are never checked.
            if (item.subMenu != nullptr)
            {
                out.push_back (indent + "> " + item.text.toStdString());
                describe (*item.subMenu, out, indent + "  ");
                continue;
            }
            // The item text is copied as is, so a tab in a recent-file entry stays inside the
            // expected string.
            std::string line = indent + std::to_string (item.itemID) + " " + item.text.toStdString();
            if (! item.isEnabled)
                line += " [off]";
            if (item.isTicked)
                line += " [x]";
            out.push_back (line);
        }
    }

    // Builds menu number index with a fixed recent-files list and flattens it with describe, so
    // each test compares plain string vectors instead of walking PopupMenu objects.
    std::vector<std::string> describeMenu (int index, CommandTestManager& commands)
    {
        // The callback adds two command items with ids 4097 and 4098; in the File menu they appear
        // after the separator and before Exit.
        auto recentFiles = [&commands] (juce::PopupMenu& menu)
        {
            menu.addCommandItem (&commands.manager, 4097, "1\t /slides/a.tif");
            menu.addCommandItem (&commands.manager, 4098, "2\t /slides/b.tif");
        };
        std::vector<std::string> out;
        describe (buildViewerMenu (index, commands.manager, recentFiles), out, "");
        return out;
    }

    using Lines = std::vector<std::string>;
}

TEST (ViewerMenus, BarNames)
{
    EXPECT_EQ (viewerMenuBarNames(), juce::StringArray ({ "File", "Edit", "View", "Image", "Windows", "Help" }));
}

// With the default target state, most items are off and only Tabbed view is ticked.
TEST (ViewerMenus, NothingOpen)
{
    CommandTestManager commands;

    // One entry per bar menu, in the order of viewerMenuBarNames, so expected[0] is File and
    // expected[5] is Help.
    const std::vector<Lines> expected = {
        { "4096 Open File", "4104 Close File [off]", "4113 Open from separate RGB",
          "24577 Export to file... [off]", "4128 File Properties [off]", "-",
          "4097 1\t /slides/a.tif", "4098 2\t /slides/b.tif", "4112 Exit" },
        { "12289 Copy to Clipboard [off]" },
        { "8192 Zoom In [off]", "8193 Zoom Out [off]", "-", "8194 View Image Thumbnail [off]",
          "8195 View Filmstrip", "8196 View Magnifier [off]", "20485 Edit Annotations... [off]",
          "24582 Smooth magnified pixels [off]", "24583 View Preferences..." },
        { "> Split into channels", "  4129 Split into RGB channels [off]", "  4133 Split into grayscale channels [off]",
          "4134 Close image channels [off]", "24580 Advanced graphing [off]", "28672 Adjust Image Levels [off]" },
        { "20480 Windowed view [off]", "20481 Tabbed view [off] [x]", "-", "20482 Tile Horizontally [off]",
          "20483 Tile Vertically [off]", "-", "20484 Scroll lock [off]" },
        { "24837 About" },
    };
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ (describeMenu (index, commands), expected[(size_t) index]) << "menu " << index;

    // Indexes just outside 0 to 5 must give an empty menu rather than fail or repeat another menu.
    EXPECT_TRUE (describeMenu (6, commands).empty());
    EXPECT_TRUE (describeMenu (-1, commands).empty());
}

TEST (ViewerMenus, SlideOpen)
{
    CommandTestManager commands;
    // The slide-open state is taken as a base and then changed, so two documents are open and the
    // layout is windowed.
    commands.target.state = slideOpenState();
    commands.target.state.documentCount = 2;
    // With tabbedLayout false, the tick moves from Tabbed view to Windowed view, and the two tile
    // commands become enabled.
    commands.target.state.tabbedLayout = false;

    // Staged commands stay disabled; their ticks still show the table's state.
    const std::vector<Lines> expected = {
        { "4096 Open File", "4104 Close File", "4113 Open from separate RGB",
          "24577 Export to file...", "4128 File Properties", "-",
          "4097 1\t /slides/a.tif", "4098 2\t /slides/b.tif", "4112 Exit" },
        { "12289 Copy to Clipboard" },
        { "8192 Zoom In", "8193 Zoom Out", "-", "8194 View Image Thumbnail [x]",
          "8195 View Filmstrip [x]", "8196 View Magnifier [x]", "20485 Edit Annotations...",
          "24582 Smooth magnified pixels [x]", "24583 View Preferences..." },
        { "> Split into channels", "  4129 Split into RGB channels [off]", "  4133 Split into grayscale channels [off]",
          "4134 Close image channels [off]", "24580 Advanced graphing", "28672 Adjust Image Levels" },
        { "20480 Windowed view [x]", "20481 Tabbed view", "-", "20482 Tile Horizontally",
          "20483 Tile Vertically", "-", "20484 Scroll lock [off]" },
        { "24837 About" },
    };
    // Indexes 6 and -1 are not checked again here; only the six real menus are compared in this
    // state.
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ (describeMenu (index, commands), expected[(size_t) index]) << "menu " << index;
}
