// The zoom rules of a view without a window: start level, zoom steps, the
// slider's steps and the magnification cap.

#include "views/ViewZoom.h"

#include <gtest/gtest.h>

namespace
{
    // The chain's layer sizes from full resolution down to one tile.
    std::vector<LayerSize> halvings (int width, int height, int tile)
    {
        std::vector<LayerSize> layers { { width, height } };
        while (layers.back().width > tile || layers.back().height > tile)
            layers.push_back ({ layers.back().width / 2, layers.back().height / 2 });
        return layers;
    }
}

TEST (StartLevel, CoarsestViewThatStillFillsTheArea)
{
    const auto big = halvings (60000, 40000, 256);   // ... 3750 x 2500, 1875 x 1250, 937 x 625 ...
    ASSERT_EQ (big[5].width, 1875);
    ASSERT_EQ (big[6].width, 937);

    struct Case { int areaWidth, areaHeight; bool several, flat; StartLevel expected; };
    const Case cases[] = {
        { 1000, 700, true, false, { 6, 100 } },      // 937 x 625 fits whole
        { 1700, 1200, true, false, { 5, 84 } },      // 1575 x 1050
        { 1300, 900, true, false, { 5, 66 } },       // 1237 x 825
        { 1000, 700, false, false, { 0, 100 } },     // one file level: no search
        { 1000, 700, true, true, { 2, 100 } },       // a flat image goes two layers down at most
        { 937, 625, true, false, { 6, 100 } },       // equal fits whole
        { 1575, 1051, true, false, { 5, 66 } },      // 1575 is not below 1575: 66 instead of 84
        { 1576, 1051, true, false, { 5, 84 } },
        { 1238, 826, true, false, { 5, 66 } },
        { 1237, 826, true, false, { 6, 100 } },
        { 10, 10, true, false, { int (big.size()) - 1, 100 } },  // the coarsest layer, as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ (chooseStartLevel (big, c.several, c.flat, c.areaWidth, c.areaHeight), c.expected)
            << c.areaWidth << " x " << c.areaHeight << (c.flat ? " flat" : "");

    // Products of large sizes do not overflow.
    const std::vector<LayerSize> huge { { 2000000000, 2000000000 }, { 1000000000, 1000000000 } };
    EXPECT_EQ (chooseStartLevel (huge, true, false, 1000, 1000), (StartLevel { 1, 100 }));
}

TEST (ZoomSteps, InAndOutAcrossLayersAndAtBothEnds)
{
    struct Case { int c; bool neighbour; ZoomStep expected; };
    const int tile = 256;
    const Case in[] = {
        { 66, true, { ZoomMove::InLevel, 84 } },  { 84, true, { ZoomMove::InLevel, 100 } },
        { 100, true, { ZoomMove::ToFiner, 66 } },
        { 66, false, { ZoomMove::InLevel, 84 } }, { 100, false, { ZoomMove::InLevel, 200 } },
        { 200, false, { ZoomMove::InLevel, 300 } }, { 300, false, { ZoomMove::None, 300 } },
    };
    for (const Case& c : in)
        EXPECT_EQ (zoomInStep (c.c, c.neighbour, tile, tile), c.expected) << "in from " << c.c << " " << c.neighbour;

    const Case out[] = {
        { 300, false, { ZoomMove::InLevel, 200 } }, { 200, false, { ZoomMove::InLevel, 100 } },
        { 100, true, { ZoomMove::InLevel, 84 } },   { 84, true, { ZoomMove::InLevel, 66 } },
        { 66, true, { ZoomMove::ToCoarser, 100 } },
        // The coarsest layer steps on to 66 and stops there.
        { 100, false, { ZoomMove::InLevel, 84 } },  { 84, false, { ZoomMove::InLevel, 66 } },
        { 66, false, { ZoomMove::None, 66 } },
    };
    for (const Case& c : out)
        EXPECT_EQ (zoomOutStep (c.c, c.neighbour), c.expected) << "out from " << c.c << " " << c.neighbour;

    EXPECT_TRUE (canZoomInFrom (100, true, tile, tile));
    EXPECT_TRUE (canZoomInFrom (200, false, tile, tile));
    EXPECT_FALSE (canZoomInFrom (300, false, tile, tile));
    EXPECT_TRUE (canZoomOutFrom (200, false));
    EXPECT_TRUE (canZoomOutFrom (66, true));
    EXPECT_FALSE (canZoomOutFrom (100, false));   // not offered from the coarsest layer
    EXPECT_FALSE (canZoomOutFrom (66, false));
}

TEST (ZoomSteps, MagnificationIsBoundedByTheRenderedTileSize)
{
    // 1365 x 3 = 4095 pixels a side fits 16,777,216; 1366 x 3 does not;
    // 2048 x 2 = 4096 fits exactly.
    EXPECT_TRUE (magnificationFits (1365, 1365, 300));
    EXPECT_FALSE (magnificationFits (1366, 1366, 300));
    EXPECT_TRUE (magnificationFits (2048, 2048, 200));
    EXPECT_FALSE (magnificationFits (2048, 2048, 300));
    EXPECT_FALSE (magnificationFits (8192, 8192, 200));

    EXPECT_EQ (zoomInStep (100, false, 2048, 2048), (ZoomStep { ZoomMove::InLevel, 200 }));
    EXPECT_EQ (zoomInStep (200, false, 2048, 2048), (ZoomStep { ZoomMove::None, 200 }));
    EXPECT_TRUE (canZoomInFrom (100, false, 2048, 2048));
    EXPECT_FALSE (canZoomInFrom (200, false, 2048, 2048));
    EXPECT_FALSE (canZoomInFrom (100, false, 8192, 8192));
    EXPECT_TRUE (canZoomInFrom (66, false, 8192, 8192));
    EXPECT_TRUE (canZoomInFrom (100, true, 8192, 8192));   // a finer layer is always there to go to
}

TEST (ZoomSteps, WhatTheSliderOffers)
{
    EXPECT_EQ (zoomStepsForChain (1, 256, 256), (std::vector<double> { 100, 200, 300 }));
    EXPECT_EQ (zoomStepsForChain (3, 256, 256), (std::vector<double> { 25, 33, 42, 50, 66, 84, 100, 200, 300 }));
    EXPECT_EQ (zoomStepsForChain (2, 2048, 2048), (std::vector<double> { 50, 66, 84, 100, 200 }));
}
