// The overview's arithmetic and the thumbnail's source layer: plain rules,
// no components.

#include "views/OverviewGeometry.h"
#include "views/ThumbnailSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace OG = OverviewGeometry;

TEST (ThumbnailSource, SourceLayerAndPreviewSize)
{
    using L = std::vector<ThumbnailLayerSize>;
    const struct
    {
        const char* what;
        L layers;
        int source, dropped, width, height;
    } cases[] = {
        // The chain ends at a layer still wider than the box: the coarsest is taken.
        { "100,000 x 50,000, 256-pixel tiles",
          { { 100000, 50000 }, { 50000, 25000 }, { 25000, 12500 }, { 12500, 6250 }, { 6250, 3125 },
            { 3125, 1562 }, { 1562, 781 }, { 781, 390 }, { 390, 195 }, { 195, 97 } },
          9, -1, 160, 79 },
        // 150 is the first below 160 on both sides: its finer neighbour is read.
        { "1,200 x 1,200, 128-pixel tiles", { { 1200, 1200 }, { 600, 600 }, { 300, 300 }, { 150, 150 }, { 75, 75 } },
          2, 3, 160, 160 },
        // A side equal to the box is not below it.
        { "640 x 640, 64-pixel tiles", { { 640, 640 }, { 320, 320 }, { 160, 160 }, { 80, 80 }, { 40, 40 } },
          2, 3, 160, 160 },
        // The coarsest layer is taken without a test, even below the box.
        { "640 x 640, 128-pixel tiles", { { 640, 640 }, { 320, 320 }, { 160, 160 }, { 80, 80 } }, 3, -1, 160, 160 },
        // Enlarged to the box.
        { "single level 120 x 80", { { 120, 80 } }, 0, -1, 160, 106 },
        // The full-resolution layer fits already: it is the source.
        { "150 x 100, 64-pixel tiles", { { 150, 100 }, { 75, 50 }, { 37, 25 } }, 0, -1, 160, 106 },
        // Below the box on one side only: not yet fitting.
        { "wide strip", { { 4000, 300 }, { 2000, 150 }, { 1000, 75 }, { 500, 37 } }, 3, -1, 160, 11 },
        { "cmu-1-small-region", { { 2220, 2967 }, { 1110, 1483 }, { 555, 741 }, { 277, 370 }, { 138, 185 } },
          4, -1, 119, 160 },
    };

    for (const auto& c : cases)
    {
        const ThumbnailSourceChoice choice = chooseThumbnailSource (c.layers, 160);
        EXPECT_EQ (choice.source, c.source) << c.what;
        EXPECT_EQ (choice.firstDropped, c.dropped) << c.what;
        EXPECT_EQ (choice.previewWidth, c.width) << c.what;
        EXPECT_EQ (choice.previewHeight, c.height) << c.what;
    }

    EXPECT_EQ (chooseThumbnailSource ({}, 160).source, -1);
    int w = -1, h = -1;
    thumbnailPreviewSize (0, 10, 160, w, h);
    EXPECT_EQ (w, 0);
    EXPECT_EQ (h, 0);
}

TEST (OverviewGeometry, OutlineOfTheVisibleArea)
{
    // m = 4, a = 2, p = 0.1: a pixel of the main layer is 4 full-resolution
    // pixels, 2 of the source, 0.2 of the preview.
    const OG::Scales scales { 4, 2, 0.1 };

    auto outline = OG::outline ({ 0, 0 }, scales, { 1000, 500, 800, 600 });
    EXPECT_EQ (outline.bounds, juce::Rectangle<int> (200, 100, 160, 120));

    // Rounded to the nearest preview pixel.
    outline = OG::outline ({ 13, 0 }, scales, { 1002, 503, 802, 597 });
    EXPECT_EQ (outline.bounds, juce::Rectangle<int> (200, 101, 160, 119));
    EXPECT_EQ (outline.offset, juce::Point<int> (3, 0));

    // The smallest outlines: widened along the longer side.
    const struct { int w, h, ew, eh; } small[] = {
        { 2, 1, 6, 4 }, { 1, 3, 4, 6 }, { 2, 2, 4, 4 }, { 5, 2, 5, 4 }, { 0, 0, 4, 4 },
        { 3, 9, 4, 9 }, { 4, 4, 4, 4 }, { 3, 3, 4, 4 }, { 1, 2, 4, 6 },
    };
    for (const auto& s : small)
    {
        int w = s.w, h = s.h;
        OG::applyMinimumSize (w, h);
        EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (s.ew, s.eh)) << s.w << " x " << s.h;
    }
    // In preview pixels: an area of 2 x 1 preview pixels (10 x 5 main pixels).
    EXPECT_EQ (OG::outline ({}, scales, { 0, 0, 10, 5 }).bounds, juce::Rectangle<int> (0, 0, 6, 4));

    // Nothing without a main scale or without an area.
    EXPECT_TRUE (OG::outline ({}, { 0, 2, 0.1 }, { 0, 0, 100, 100 }).bounds.isEmpty());
    EXPECT_TRUE (OG::outline ({}, scales, { 10, 10, 0, 100 }).bounds.isEmpty());
    EXPECT_TRUE (OG::outline ({}, { 4, 0, 0.1 }, { 0, 0, 100, 100 }).bounds.isEmpty());
}

TEST (OverviewGeometry, ScrollTargetReturnsToTheArea)
{
    // Through the outline and back: within one preview pixel (a / p full
    // resolution pixels, a / (p m) of the main layer).
    const OG::Scales chains[] = { { 4, 2, 0.1 }, { 1, 1, 0.0123 }, { 16, 64, 0.83 }, { 2, 8, 0.5 } };
    for (const auto& s : chains)
    {
        const double onePreviewPixel = s.sourceScale / (s.previewScale * s.mainScale);
        for (int x : { 0, 1, 7, 500, 12345, 99999 })
        {
            const auto outline = OG::outline ({}, s, { x, x / 2 + 3, 400, 300 });
            const auto back = OG::scrollTarget (outline.bounds.getPosition(), s);
            EXPECT_LE (std::abs (back.x - x), onePreviewPixel) << x;
            EXPECT_LE (std::abs (back.y - (x / 2 + 3)), onePreviewPixel) << x;
        }
    }
    EXPECT_EQ (OG::scrollTarget ({ 200, 100 }, { 4, 2, 0.1 }), juce::Point<int> (1000, 500));
    EXPECT_EQ (OG::scrollTarget ({ 200, 100 }, { 0, 2, 0.1 }), juce::Point<int>());
}

TEST (OverviewGeometry, PlacementAndPress)
{
    EXPECT_EQ (OG::placement (700, 160, 120), juce::Rectangle<int> (540, 0, 160, 120));

    const juce::Point<int> overview (160, 120), outline (40, 30);
    // Centred on the press.
    EXPECT_EQ (OG::pressPosition ({ 80, 60 }, outline, overview), juce::Point<int> (60, 45));
    // Near the right and bottom edges: flush with them.
    EXPECT_EQ (OG::pressPosition ({ 158, 119 }, outline, overview), juce::Point<int> (120, 90));
    // Near the left and top edges: at 0.
    EXPECT_EQ (OG::pressPosition ({ 3, 1 }, outline, overview), juce::Point<int> (0, 0));
    // An outline larger than the overview stays at the origin.
    EXPECT_EQ (OG::pressPosition ({ 100, 100 }, { 200, 150 }, overview), juce::Point<int> (0, 0));
}
