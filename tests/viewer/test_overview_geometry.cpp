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

    EXPECT_EQ (OG::outline (scales, { 1000, 500, 800, 600 }), juce::Rectangle<int> (200, 100, 160, 120));

    // Rounded to the nearest preview pixel.
    EXPECT_EQ (OG::outline (scales, { 1002, 503, 802, 597 }), juce::Rectangle<int> (200, 101, 160, 119));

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
    EXPECT_EQ (OG::outline (scales, { 0, 0, 10, 5 }), juce::Rectangle<int> (0, 0, 6, 4));

    // Nothing without a main scale or without an area.
    EXPECT_TRUE (OG::outline ({ 0, 2, 0.1 }, { 0, 0, 100, 100 }).isEmpty());
    EXPECT_TRUE (OG::outline (scales, { 10, 10, 0, 100 }).isEmpty());
    EXPECT_TRUE (OG::outline ({ 4, 0, 0.1 }, { 0, 0, 100, 100 }).isEmpty());
}

TEST (OverviewGeometry, APressOnTheOutlinesMiddleNamesTheAreasMiddle)
{
    // Through the outline and back: the point under the outline's middle is
    // the area's middle within one preview pixel (a / p full-resolution
    // pixels, a / (p m) of the main layer) and the half pixel of the
    // outline's own middle.
    const OG::Scales chains[] = { { 4, 2, 0.1 }, { 1, 1, 0.0123 }, { 16, 64, 0.83 }, { 2, 8, 0.5 } };
    for (const auto& s : chains)
    {
        const double onePreviewPixel = s.sourceScale / (s.previewScale * s.mainScale);
        for (int x : { 0, 1, 7, 500, 12345, 99999 })
        {
            const juce::Rectangle<int> area (x, x / 2 + 3, 400, 300);
            const auto outline = OG::outline (s, area);
            const auto point = OG::layerPoint (outline.getCentre(), { 100000, 100000 }, s);
            EXPECT_LE (std::abs (point.x - area.getCentreX()), 1.5 * onePreviewPixel + 1) << x;
            EXPECT_LE (std::abs (point.y - area.getCentreY()), 1.5 * onePreviewPixel + 1) << x;
        }
    }
    // The middle of the pressed overview pixel: (200.5, 100.5) preview pixels.
    const auto pressed = OG::layerPoint ({ 200, 100 }, { 400, 300 }, { 4, 2, 0.1 });
    EXPECT_NEAR (pressed.x, 1002.5, 1e-9);
    EXPECT_NEAR (pressed.y, 502.5, 1e-9);
    EXPECT_EQ (OG::layerPoint ({ 200, 100 }, { 400, 300 }, { 0, 2, 0.1 }), juce::Point<double>());
}

TEST (OverviewGeometry, PlacementAndPressesOnThePicture)
{
    EXPECT_EQ (OG::placement (700, 160, 120), juce::Rectangle<int> (540, 0, 160, 120));

    // m = 4, a = 2, p = 0.1 over a 160 x 120 picture: one overview pixel is
    // 5 pixels of the main layer. Presses and drags past the picture's edges
    // name the edge pixels' middles.
    const OG::Scales scales { 4, 2, 0.1 };
    const juce::Point<int> overview (160, 120);
    const struct { juce::Point<int> press; juce::Point<double> point; } cases[] = {
        { { 80, 60 }, { 402.5, 302.5 } },
        { { 0, 0 }, { 2.5, 2.5 } },
        { { 159, 119 }, { 797.5, 597.5 } },
        { { 158, 250 }, { 792.5, 597.5 } },
        { { -40, 3 }, { 2.5, 17.5 } },
    };
    for (const auto& c : cases)
    {
        const auto point = OG::layerPoint (c.press, overview, scales);
        EXPECT_NEAR (point.x, c.point.x, 1e-9) << c.press.toString();
        EXPECT_NEAR (point.y, c.point.y, 1e-9) << c.press.toString();
    }
}
