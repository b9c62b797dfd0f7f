/*
 * Cuts the content into fixed strips: with L=16, W=1000, H=700 and F=170, the filmstrip and panel
 * start at y=64 and are 596 high, the shown-filmstrip panel sits at x=171 and is 829 wide, and the
 * status bar is at y=660.
 */
#include "app/MainAppLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

MainAppLayout MainAppLayout::compute (int W, int H, int F, bool filmstripShown)
{
    constexpr int L = labelHeight;
    MainAppLayout layout;
    layout.toolbar = { 1, 8, W - 24, 40 };
    layout.fileLabel = { 1, 48, W - 2, L };
    layout.filmstrip = { 1, L + 48, F, H - 2 * L - 72 };
    layout.panel = filmstripShown ? juce::Rectangle<int> { F + 1, L + 48, W - F - 1, H - 2 * L - 72 }
                                  : juce::Rectangle<int> { 1, L + 48, W - 1, H - 2 * L - 72 };
    layout.statusBar = { 1, H - L - 24, W - 6, L };
    return layout;
}

int MainAppLayout::filmstripWidthFor (juce::LookAndFeel& look)
{
    return filmstripListWidth + look.getDefaultScrollbarWidth();
}
