#pragma once
// The arithmetic of a document's overview: where the outline of the visible
// area goes on the small picture, which image point a press or a drag on the
// picture asks the viewport to bring to the middle of its visible area, and
// where the overview sits. The picture shows a preview of one layer of a
// thumbnail chain: a is the scale of that layer (its finer neighbour of the
// preview), p the preview's size over that layer's size, m the scale of the
// layer the main view shows.

#include <juce_graphics/juce_graphics.h>

namespace OverviewGeometry
{
    struct Scales
    {
        int mainScale = 0;        // m
        int sourceScale = 0;      // a
        double previewScale = 0;  // p
    };

    // The outline of a visible area (the part of the image the viewport
    // shows, in pixels of the main view's layer), in overview pixels: each
    // value taken to full resolution and down to the preview (x m / a,
    // integer; then x p, rounded), then widened to at least 4 x 4 (a thin
    // sliver becomes 6 x 4 or 4 x 6 along its longer side). Nothing (an
    // empty outline at the origin) without scales or without an area.
    juce::Rectangle<int> outline (const Scales& scales, juce::Rectangle<int> area);

    // The smallest outline that still shows: as outline() applies it.
    void applyMinimumSize (int& width, int& height);

    // The image point under the pointer at overview pixel `pointer`, in
    // pixels of the main view's layer: the middle of that overview pixel,
    // the pointer kept on the picture (overviewSize) first, so that a drag
    // past its edge holds the point at the image's edge. (0, 0) without
    // scales.
    juce::Point<double> layerPoint (juce::Point<int> pointer, juce::Point<int> overviewSize, const Scales& scales);

    // The overview's bounds: its size at the top, its right edge on rightEdge.
    juce::Rectangle<int> placement (int rightEdge, int width, int height);
}
