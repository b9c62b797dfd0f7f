// The coordinate maps of the pixel readout without a window: painted grid,
// readout point, stored tile pixel per rotation and zoom (edge tiles by their
// own size), and painted points to full-resolution pixels.

#include "views/ViewReadout.h"

#include <gtest/gtest.h>

TEST (ViewReadoutMaps, PointsFindTheirTileAndOffsetOnAnAxis)
{
    // 84 % of 256-pixel tiles (215) after a first column of 100 pixels (84),
    // five columns in all.
    const GridAxis axis { 84, 215, 5 };
    struct Case { int v; bool on; int index, within; };
    const Case cases[] = {
        { 0, true, 0, 0 }, { 83, true, 0, 83 }, { 84, true, 1, 0 }, { 298, true, 1, 214 }, { 299, true, 2, 0 },
        { 84 + 4 * 215 - 1, true, 4, 214 }, { 84 + 4 * 215, false, 0, 0 }, { -1, false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        int index = -7, within = -7;
        EXPECT_EQ (locateOnAxis (c.v, axis, index, within), c.on) << c.v;
        if (c.on)
        {
            EXPECT_EQ (index, c.index) << c.v;
            EXPECT_EQ (within, c.within) << c.v;
        }
    }
}

TEST (ViewReadoutMaps, ColourReadoutPointIsInLayerPixelsFromOneHundredPercentOn)
{
    EXPECT_EQ (readoutCoordinate (301, 300), 100);
    EXPECT_EQ (readoutCoordinate (301, 200), 150);
    EXPECT_EQ (readoutCoordinate (301, 100), 301);
    EXPECT_EQ (readoutCoordinate (301, 84), 301);
    EXPECT_EQ (readoutCoordinate (301, 66), 301);
}

TEST (ViewReadoutMaps, StoredPixelTurnsBackIntoTheTilesOwnOrientation)
{
    // A 5 x 3 edge tile. Turned a quarter, it is painted 3 wide and 5 high.
    struct Case { int x, y, zoom, rotation; bool inside; int tx, ty; };
    const Case cases[] = {
        { 4, 2, 100, 0, true, 4, 2 },
        { 0, 0, 100, 1, true, 0, 2 },      // painted top left = the tile's bottom-left pixel
        { 2, 4, 100, 1, true, 4, 0 },
        { 0, 0, 100, 2, true, 4, 2 },
        { 4, 2, 100, 2, true, 0, 0 },
        { 0, 0, 100, 3, true, 4, 0 },      // painted top left = the tile's top-right pixel
        { 2, 4, 100, 3, true, 0, 2 },
        { 5, 8, 200, 1, true, 4, 0 },      // halved first: (2, 4)
        { 8, 2, 300, 0, true, 2, 0 },
        { 2, 1, 66, 0, true, 3, 1 },       // times 100 / 66
        { 3, 0, 100, 1, false, 0, 0 },     // beyond the turned tile's width
        { 0, 5, 100, 1, false, 0, 0 },
        { 5, 0, 100, 0, false, 0, 0 },
        { 0, 3, 100, 2, false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        int tx = -1, ty = -1;
        ASSERT_EQ (storedTilePixel (c.x, c.y, c.zoom, c.rotation, 5, 3, tx, ty), c.inside)
            << c.x << "," << c.y << " zoom " << c.zoom << " rotation " << c.rotation;
        if (c.inside)
        {
            EXPECT_EQ (tx, c.tx) << c.x << "," << c.y << " rotation " << c.rotation;
            EXPECT_EQ (ty, c.ty) << c.x << "," << c.y << " rotation " << c.rotation;
        }
    }
}

TEST (ViewReadoutMaps, PaintedPointsBecomeFullResolutionPixels)
{
    // A layer of scale 4 at 84 %: 256-pixel tiles after a 100-pixel first column.
    EXPECT_EQ (viewToImageAxis (84, 4, 84, 100, 256), 4 * 100);            // left edge of the second column
    EXPECT_EQ (viewToImageAxis (84 + 215, 4, 84, 100, 256), 4 * 100 + 4 * 256);
    EXPECT_EQ (viewToImageAxis (84 + 215 + 10, 4, 84, 100, 256), 4 * 100 + 4 * 256 + 4 * 10 * 100 / 84);
    EXPECT_EQ (viewToImageAxis (50, 4, 84, 100, 256), 4 * 50 * 100 / 84);
    EXPECT_EQ (viewToImageAxis (0, 4, 84, 100, 256), 0);
    // Full resolution at 200 %: half the painted position.
    EXPECT_EQ (viewToImageAxis (1001, 1, 200, 256, 256), 256 + (1001 - 512) / 2);
    // At 100 % on a coarser layer: times the scale.
    EXPECT_EQ (viewToImageAxis (333, 2, 100, 256, 256), 666);
}
