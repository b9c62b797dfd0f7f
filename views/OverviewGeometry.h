#pragma once
// The arithmetic of a document's overview: where the outline of the visible
// area goes on the small picture, where the viewport must scroll when the
// outline is moved, where the overview sits, and where a press puts the
// outline. The picture shows a preview of one layer of a thumbnail chain:
// a is the scale of that layer (its finer neighbour of the preview), p the
// preview's size over that layer's size, m the scale of the layer the main
// view shows.

#include <juce_graphics/juce_graphics.h>

namespace OverviewGeometry
{
    struct Scales
    {
        int mainScale = 0;        // m
        int sourceScale = 0;      // a
        double previewScale = 0;  // p
    };

    struct Outline
    {
        juce::Rectangle<int> bounds;   // in overview pixels
        juce::Point<int> offset;       // in overview pixels, each at least 0
    };

    // The outline of a visible area (pixels of the main view's layer) and its
    // offset: each value taken to full resolution and down to the preview
    // (x m / a, integer; then x p, rounded), then widened to at least 4 x 4
    // (a thin sliver becomes 6 x 4 or 4 x 6 along its longer side). Nothing
    // (an empty outline at the origin) without scales or without an area.
    Outline outline (juce::Point<int> offset, const Scales& scales, juce::Rectangle<int> area);

    // The smallest outline that still shows: as outline() applies it.
    void applyMinimumSize (int& width, int& height);

    // The position in pixels of the main view's layer that the outline's
    // top-left corner stands for; (0, 0) without scales.
    juce::Point<int> scrollTarget (juce::Point<int> outlinePosition, const Scales& scales);

    // The overview's bounds: its size at the top, its right edge on rightEdge.
    juce::Rectangle<int> placement (int rightEdge, int width, int height);

    // Where a press puts the outline: centred on the press, kept inside the
    // overview (at the left and top edge when the outline is larger).
    juce::Point<int> pressPosition (juce::Point<int> press, juce::Point<int> outlineSize, juce::Point<int> overviewSize);
}
