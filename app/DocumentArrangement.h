#pragma once
// Where the document panel puts its floating document windows: the tiling
// commands' shares of the panel, the strip of minimised windows along the
// panel's bottom, and which document becomes active when one is minimised.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace DocumentArrangement
{
    // The lengths of n windows that fill total exactly: every one total / n
    // (integer division) and the first also what that leaves over. Empty for
    // no windows.
    std::vector<int> tileShares (int total, int n);

    // The bounds of the n windows tiled across a panel of width x height:
    // stacked from the top (horizontally) or side by side from the left.
    std::vector<juce::Rectangle<int>> tileBounds (int width, int height, int n, bool stacked);

    // A floating window kept inside a panel of width x height: moved no
    // further left or up than the panel's edge and no further right or down
    // than leaves minimumSize of it (all of a smaller one) inside, then shrunk to end at the
    // panel's right and bottom edges, so its title bar and buttons stay in
    // reach and a cascade keeps its offsets.
    juce::Rectangle<int> keptInside (juce::Rectangle<int> window, int width, int height, int minimumSize);

    // The place of the index-th window of a cascade in a panel of width x
    // height: each window step pixels further right and down than the one
    // before, from the panel's top-left corner, so that with step the
    // height of a window's title bar and the frame above it every title
    // stays whole above the next window. A window keeps its size, shrunk to
    // end at the panel's right and bottom edges; when the next place would
    // leave less than minimumSize of it inside, the cascade starts again at
    // the corner.
    juce::Rectangle<int> cascadeBounds (int index, juce::Rectangle<int> window, int width, int height, int step,
                                        int minimumSize);

    // A minimised window is shrunk to its title bar, 128 wide and the title
    // bar's bottom plus 2 high, at the bottom of the panel, right of every
    // other minimised window (at 0 when none is).
    constexpr int minimisedWidth = 128;
    juce::Rectangle<int> minimisedBounds (const std::vector<juce::Rectangle<int>>& otherMinimised,
                                          int titleBarBottom, int panelHeight);

    // The document after the one at index, the first after the last; -1
    // when there are none.
    int nextDocument (int index, int count);

    // What a document window keeps while it is minimised.
    struct MinimisedState
    {
        bool minimised = false;
        juce::Rectangle<int> savedBounds;
        juce::Point<int> savedViewPosition;

        // Keeps the window's bounds and its view position, and answers the
        // bounds it takes.
        juce::Rectangle<int> minimise (juce::Rectangle<int> bounds, juce::Point<int> viewPosition,
                                       const std::vector<juce::Rectangle<int>>& otherMinimised,
                                       int titleBarBottom, int panelHeight);

        // Clears the flag; the window goes back to savedBounds and its view
        // to savedViewPosition.
        void restore() { minimised = false; }
    };
}
