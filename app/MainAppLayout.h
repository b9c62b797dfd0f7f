#pragma once
// Where the children of the main window's content go, for a content of
// width W and height H: the toolbar along the top, the file label line under
// it, the filmstrip down the left (F wide) when it is shown, the document
// panel beside or instead of it, and the status bar along the bottom.

#include <juce_graphics/juce_graphics.h>

namespace juce { class LookAndFeel; }

struct MainAppLayout
{
    // The file label's height, which also sets the status bar's.
    static constexpr int labelHeight = 16;
    // The filmstrip list's own width, before its scroll bar.
    static constexpr int filmstripListWidth = 160;

    juce::Rectangle<int> toolbar, fileLabel, filmstrip, panel, statusBar;

    static MainAppLayout compute (int width, int height, int filmstripWidth, bool filmstripShown);

    // F: the filmstrip list's width plus the look's scroll-bar width.
    static int filmstripWidthFor (juce::LookAndFeel& look);
};
