/*
 * Tests qn_zoom_tile, the tile object that carries one tile's pixels, its grid key and quadrant,
 * and optionally a bordered copy of its pixels. Tiles come from the helpers makeTile,
 * makeSolidTile and makePaintedTile; the tests cover the factories' neutral state, quadrant and
 * ordering from the key, cropping and padding of edge tiles, cutting quadrant regions, copying,
 * halving by downsample against the reference halveCubic, and filling the bordered copy from the
 * four side neighbours. Target and Grid build the destinations and neighbour layouts those tests
 * need. A bordered copy must be set with setBorderContainer before addBorder accepts any
 * neighbour.
 */
#include "tiles/qn_zoom_tile.h"
#include "support/ReferenceHalving.h"
#include "support/StderrCapture.h"
#include "support/TileTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace tiletest;

namespace
{
    // Channels per pixel from the pixel-type constants: three for the two RGB types, one for the
    // rest.
    int channelsOf (int type) { return (type == PixelType_RGB || type == PixelType_RGB16) ? 3 : 1; }
    // Wide types hold 16-bit samples, which lets the tests use values above 255.
    bool wideType (int type) { return type == PixelType_RGB16 || type == PixelType_Gray16; }

    // A destination for downsample: rows of the given width plus a guard of
    // 0xA5 bytes to the right of and below it, so a write past the target shows.
    struct Target
    {
        // step is the row stride in bytes: the target row plus 16 guard bytes.
        int width, height, bytesPerPixel, step;
        std::vector<uint8_t> bytes;

        // Allocates h + 2 rows of step bytes, all guard-filled; downsample may write only the
        // first width * bytesPerPixel bytes of the first h rows.
        Target (int w, int h, int bpp) : width (w), height (h), bytesPerPixel (bpp), step (w * bpp + 16),
                                         bytes (static_cast<size_t> (step) * (h + 2), 0xA5) {}

        uint8_t* data() { return bytes.data(); }

        // When bytes per channel is 2 (6 bytes over 3 channels, or 2 over 1) the row is read as
        // 16-bit values in native order; otherwise as bytes.
        int sample (int x, int y, int c, int channels) const
        {
            const uint8_t* row = bytes.data() + static_cast<size_t> (y) * step;
            if (bytesPerPixel / channels == 2)
                return reinterpret_cast<const uint16_t*> (row)[x * channels + c];
            return row[x * channels + c];
        }

        // Checks the tail of every target row, from width * bytesPerPixel to step, and the whole
        // of the two rows below.
        bool guardIntact() const
        {
            for (int y = 0; y < height + 2; ++y)
                for (int i = (y < height ? width * bytesPerPixel : 0); i < step; ++i)
                    if (bytes[static_cast<size_t> (y) * step + i] != 0xA5)
                        return false;
            return true;
        }
    };
}

//==============================================================================
TEST (ZoomTile, FactoriesGiveTheirClassTypeAndNeutralState)
{
    struct Case { int type; int bytesPerPixel; };
    for (const Case& c : { Case { 4, 3 }, Case { 12, 6 }, Case { 6, 1 }, Case { 11, 2 } })
    {
        SCOPED_TRACE (c.type);
        TilePtr tile = makeTile (c.type);
        ASSERT_NE (tile, nullptr);
        EXPECT_EQ (tile->getReferenceCount(), 1);
        EXPECT_EQ (tile->getType(), c.type);
        EXPECT_EQ (tile->getBytesPerPixel(), c.bytesPerPixel);
        EXPECT_EQ (tile->getQuadrant(), -1);
        EXPECT_EQ (tile->getKey(), (TileKey { 0, 0, 0 }));
        EXPECT_FALSE (tile->isEmpty());
        EXPECT_EQ (tile->getBorderMask(), 0);
        EXPECT_EQ (tile->getSubsampling(), 1);
        // setSubsampling has no effect on these tiles: the value stays 1.
        tile->setSubsampling (4);
        EXPECT_EQ (tile->getSubsampling(), 1);

        int w = -1, h = -1;
        tile->getSize (w, h);
        EXPECT_EQ (w, 0);
        EXPECT_EQ (h, 0);
        tile->getFullSize (w, h);
        EXPECT_EQ (w, 0);

        // createEmpty keeps the class: a grey tile never turns into RGB.
        TilePtr empty;
        ASSERT_TRUE (tile->createEmpty (empty));
        EXPECT_EQ (empty->getType(), c.type);
        EXPECT_NE (empty.get(), tile.get());

        // The buffer is made on first use and then stays the same object.
        BufferPtr first, second;
        // The first getContainer creates a buffer of type -1 with no pixels; the call with 0
        // returns that same object.
        ASSERT_TRUE (tile->getContainer (first, -1));
        ASSERT_TRUE (tile->getContainer (second, 0));
        EXPECT_EQ (first.get(), second.get());
        EXPECT_EQ (first->getType(), -1);
        // No bordered copy has been set, so there is none to return.
        EXPECT_FALSE (tile->getBorderContainer (second));
    }
}

TEST (ZoomTile, SetTilePositionTakesQuadrantFromParities)
{
    struct Case { TileKey key; int quadrant; };
    // The quadrant follows only the parities of x and y, never the level: even x even y gives 1,
    // odd x even y 2, both odd 4, even x odd y 8, so (5, 2) gives 2 and (0, 1) gives 8.
    const Case cases[] = {
        { { 5, 2, 3 }, 2 }, { { 4, 3, 3 }, 8 }, { { 0, 0, 0 }, 1 }, { { 7, 9, 1 }, 4 },
        { { 10, 10, 2 }, 1 }, { { 3, 0, 0 }, 2 }, { { 0, 1, 5 }, 8 },
    };
    for (const Case& c : cases)
    {
        TilePtr tile = makeTile (4);
        setTilePosition (c.key, tile.get());
        EXPECT_EQ (tile->getKey(), c.key);
        EXPECT_EQ (tile->getQuadrant(), c.quadrant) << c.key.x << "," << c.key.y;
    }
    setTilePosition ({ 1, 1, 1 }, nullptr); // ignored
}

TEST (ZoomTile, LessThanOrdersByLevelThenRowThenColumn)
{
    TilePtr a = makeTile (4), b = makeTile (4);
    // Level is compared first: (9, 0, 1) precedes (0, 5, 2) although its column is larger; on
    // equal levels row 0 precedes row 5, and on equal rows column 8 precedes 9.
    setTilePosition ({ 9, 0, 1 }, a.get());
    setTilePosition ({ 0, 5, 2 }, b.get());
    EXPECT_TRUE (a->lessThan (*b));
    setTilePosition ({ 0, 5, 1 }, b.get());
    EXPECT_TRUE (a->lessThan (*b));
    setTilePosition ({ 8, 0, 1 }, b.get());
    EXPECT_FALSE (a->lessThan (*b));
    EXPECT_TRUE (b->lessThan (*a));
}

TEST (ZoomTile, CropCutsEdgeTilesOnlyInward)
{
    struct Case { bool lastColumn, lastRow; int edgeWidth, edgeHeight; int width, height; };
    // Each case gives the two edge flags, the level's leftover width and height at that edge, and
    // the visible size expected. A side shrinks only if its flag is set and its leftover lies
    // strictly between 0 and 256; 0 means the level ends on a tile boundary.
    const Case cases[] = {
        { true, false, 100, 37, 100, 256 },
        { true, true, 0, 37, 256, 37 },
        { true, true, 100, 37, 100, 37 },
        { false, true, 100, 37, 256, 37 },
        { false, false, 100, 37, 256, 256 },    // neither flag: nothing
        { true, true, 0, 0, 256, 256 },         // level a multiple of the tile size
        { true, false, 300, 37, 256, 256 },     // larger: nothing
        { true, true, 100, 300, 256, 256 },     // larger in one direction: nothing
        { true, false, 256, 0, 256, 256 },      // equal: nothing
    };
    const int grey[] = { 9 };
    for (const Case& c : cases)
    {
        TilePtr tile = makeSolidTile (6, { 0, 0, 0 }, 256, 256, grey);
        tile->crop (c.lastColumn, c.lastRow, c.edgeWidth, c.edgeHeight, 12345);
        int w = 0, h = 0;
        tile->getSize (w, h);
        EXPECT_EQ (w, c.width);
        EXPECT_EQ (h, c.height);
        // Cropping narrows only the visible size: the buffer's full size stays 256 x 256.
        tile->getFullSize (w, h);
        EXPECT_EQ (w, 256);
        EXPECT_EQ (h, 256);
    }

    TilePtr bare = makeTile (4);
    bare->crop (true, true, 10, 10); // no buffer: nothing, no crash
}

TEST (ZoomTile, PadToFullTileGrowsStorageAndFillsWith255)
{
    const int rgb[] = { 10, 20, 30 };
    TilePtr tile = makeSolidTile (4, { 0, 0, 0 }, 256, 256, rgb);
    tile->crop (true, false, 100, 0);

    // With keepVisible the visible width stays 100 while the storage grows to 256 x 256 and every
    // new pixel is 255 in each channel.
    ASSERT_TRUE (tile->padToFullTile (256, 256, true));
    BufferPtr buffer;
    tile->getContainer (buffer, -1);
    EXPECT_EQ (buffer->getWidth(), 100);
    EXPECT_EQ (buffer->getHeight(), 256);
    int fw = 0, fh = 0;
    buffer->getOriginalSize (fw, fh);
    EXPECT_EQ (fw, 256);
    EXPECT_EQ (fh, 256);
    // Columns 99 and 100 sit on either side of the old visible edge; 255 is the last padded
    // column.
    for (int x : { 0, 99, 100, 255 })
        for (int y : { 0, 255 })
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ (sampleAt (*buffer, x, y, c), x < 100 ? rgb[c] : 255) << x << "," << y;

    // Without keepVisible the whole tile is in use.
    TilePtr other = makeSolidTile (11, { 0, 0, 0 }, 30, 20, rgb);
    // The 30 x 20 tile grows to 64 x 32; (29, 19) is its last old pixel, while (30, 19) and (0,
    // 31) are new.
    ASSERT_TRUE (other->padToFullTile (64, 32, false));
    int w = 0, h = 0;
    other->getSize (w, h);
    EXPECT_EQ (w, 64);
    EXPECT_EQ (h, 32);
    BufferPtr grey;
    other->getContainer (grey, -1);
    EXPECT_EQ (sampleAt (*grey, 29, 19, 0), 10);
    EXPECT_EQ (sampleAt (*grey, 30, 19, 0), 255);
    EXPECT_EQ (sampleAt (*grey, 0, 31, 0), 255);

    // Equal sizes keep the very same buffer.
    BufferPtr before, after;
    other->getContainer (before, -1);
    ASSERT_TRUE (other->padToFullTile (64, 32, true));
    other->getContainer (after, -1);
    EXPECT_EQ (before.get(), after.get());

    TilePtr bare = makeTile (4);
    bool result = true;
    // A tile with no buffer is refused, with a message on stderr.
    EXPECT_EQ (captureStderr ([&] { result = bare->padToFullTile (256, 256, true); }), "Trying to pad empty tile!\n");
    EXPECT_FALSE (result);
}

TEST (ZoomTile, ExtractRegionCutsEveryMask)
{
    // Each pixel of the 256 x 200 source tells its own position.
    auto paint = [] (int x, int y, int c) { return c == 0 ? x : (c == 1 ? y : 77); };
    // Key (3, 5, 2) and a half size of 128 give quadrants of 128 columns and 128 rows, with 200 -
    // 128 = 72 rows in the lower half.
    TilePtr source = makePaintedTile (4, { 3, 5, 2 }, 256, 200, paint);

    struct Case { int mask; int rx, ry, rw, rh; int nx, ny; };
    // Mask bits are the quadrants: 1 top-left, 2 top-right, 4 bottom-right, 8 bottom-left, and two
    // side-by-side quadrants make one rectangle. The part's key moves one column right when its
    // region starts in the right half and one row down when it starts in the lower half, so mask 6
    // gives (4, 5) and mask 12 gives (3, 6); the level stays 2.
    const Case cases[] = {
        { 1, 0, 0, 128, 128, 3, 5 },      { 2, 128, 0, 128, 128, 4, 5 },
        { 4, 128, 128, 128, 72, 4, 6 },   { 8, 0, 128, 128, 72, 3, 6 },
        { 3, 0, 0, 256, 128, 3, 5 },      { 6, 128, 0, 128, 200, 4, 5 },
        { 9, 0, 0, 128, 200, 3, 5 },      { 12, 0, 128, 256, 72, 3, 6 },
        { 15, 0, 0, 256, 200, 3, 5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.mask);
        TilePtr part;
        ASSERT_TRUE (source->extractRegion (part, c.mask, 128));
        EXPECT_EQ (part->getKey(), (TileKey { c.nx, c.ny, 2 }));
        EXPECT_EQ (part->getQuadrant(), quadrantFromPosition (c.nx, c.ny));
        EXPECT_EQ (part->getType(), 4);

        BufferPtr pixels;
        part->getContainer (pixels, -1);
        ASSERT_TRUE (pixels->isAllocated());
        EXPECT_EQ (pixels->getWidth(), c.rw);
        EXPECT_EQ (pixels->getHeight(), c.rh);
        // The first and last pixels show where the region started, since R holds the source column
        // and G the source row.
        for (auto [x, y] : { std::pair { 0, 0 }, std::pair { c.rw - 1, c.rh - 1 } })
        {
            EXPECT_EQ (sampleAt (*pixels, x, y, 0), c.rx + x);
            EXPECT_EQ (sampleAt (*pixels, x, y, 1), c.ry + y);
        }
    }

    // 5 (two diagonal quadrants) and 7 (three quadrants) form no rectangle, and 0, 16 and -1 are
    // no valid combination; the out part stays null.
    for (int bad : { 0, 5, 7, 16, -1 })
    {
        TilePtr part;
        EXPECT_FALSE (source->extractRegion (part, bad, 128)) << bad;
        EXPECT_EQ (part, nullptr);
    }

    TilePtr bare = makeTile (4), part;
    // A tile without pixels has nothing to cut from.
    EXPECT_FALSE (bare->extractRegion (part, 15, 128));
}

TEST (ZoomTile, ExtractRegionKeepsTheSourceClassAndType)
{
    // A grey or 16-bit tile's parts are tiles of its own class, so the
    // tile's type always describes the buffer it holds.
    for (int type : { 6, 11, 12 })
    {
        const int values[] = { 40, 50, 60 };
        TilePtr source = makeSolidTile (type, { 0, 0, 0 }, 64, 64, values);
        TilePtr part;
        // Mask 4 with half 32 takes the bottom-right 32 x 32 of the 64 x 64 tile.
        ASSERT_TRUE (source->extractRegion (part, 4, 32));
        EXPECT_EQ (part->getType(), type);
        BufferPtr pixels;
        part->getContainer (pixels, -1);
        EXPECT_EQ (pixels->getType(), type);
        EXPECT_EQ (sampleAt (*pixels, 31, 31, 0), 40);
    }
}

TEST (ZoomTile, ExtractRegionOutsideTheTileGivesATileWithoutPixels)
{
    const int rgb[] = { 1, 2, 3 };
    TilePtr source = makeSolidTile (4, { 0, 0, 0 }, 64, 64, rgb);
    TilePtr part;
    bool ok = false;
    // Half size 64 puts mask 2's region at column 64, past the tile's width: the call reports the
    // bad crop, yet still returns true with a part whose buffer holds no pixels.
    EXPECT_EQ (captureStderr ([&] { ok = source->extractRegion (part, 2, 64); }),
               "Invalid parameters to createCroppedContainer\n");
    ASSERT_TRUE (ok);
    BufferPtr pixels;
    part->getContainer (pixels, -1);
    EXPECT_FALSE (pixels->isAllocated());
}

TEST (ZoomTile, CopiesAreIndependentOfTheTile)
{
    auto paint = [] (int x, int y, int c) { return (x * 7 + y * 3 + c) & 0xFF; };
    TilePtr tile = makePaintedTile (4, { 1, 2, 0 }, 20, 10, paint);
    // The 20 x 10 tile is cropped to 13 x 9 visible pixels.
    tile->crop (true, true, 13, 9);

    BufferPtr copy;
    // copyContainer makes a new buffer of just the visible 13 x 9 pixels.
    ASSERT_TRUE (tile->copyContainer (copy));
    BufferPtr own;
    tile->getContainer (own, -1);
    EXPECT_NE (copy.get(), own.get());
    EXPECT_EQ (copy->getWidth(), 13);
    EXPECT_EQ (copy->getHeight(), 9);
    EXPECT_EQ (sampleAt (*copy, 12, 8, 2), paint (12, 8, 2));

    // copyPixelsTo writes only the visible 13 x 9 pixels.
    std::vector<uint8_t> out (13 * 3 * 9 + 1, 0xEE);
    // Stride 39 is 13 pixels of 3 bytes; byte 8 * 39 + 12 * 3 + 1 is channel 1 of pixel (12, 8),
    // and the untouched last byte shows nothing lands past 13 x 9.
    ASSERT_TRUE (tile->copyPixelsTo (out.data(), 13 * 3, -1));
    EXPECT_EQ (out[0], paint (0, 0, 0));
    EXPECT_EQ (out[8 * 39 + 12 * 3 + 1], paint (12, 8, 1));
    EXPECT_EQ (out.back(), 0xEE);

    TilePtr bare = makeTile (4);
    // Both copies refuse a tile that has no buffer.
    EXPECT_FALSE (bare->copyPixelsTo (out.data(), 39, -1));
    EXPECT_FALSE (bare->copyContainer (copy));
}

//==============================================================================
// Halving

TEST (ZoomTileDownsample, ConstantTilesStayConstantForEveryFilterAndType)
{
    // Filters 0 and 99 are included, so an unlisted filter value must also halve a flat colour
    // without changing it.
    for (int type : { 4, 6, 11, 12 })
        for (int filter : { 1, 2, 3, 4, 5, 6, 7, 8, 0, 99 })
            for (auto [w, h] : { std::pair { 64, 48 }, std::pair { 33, 17 } })
            {
                SCOPED_TRACE (testing::Message() << "type " << type << " filter " << filter << " " << w << "x" << h);
                const int values[] = { wideType (type) ? 40000 : 200, wideType (type) ? 123 : 13, 77 };
                TilePtr tile = makeSolidTile (type, { 0, 0, 0 }, w, h, values);
                const int channels = channelsOf (type);
                // Odd sizes round down: 33 x 17 becomes 16 x 8.
                Target target (w / 2, h / 2, tile->getBytesPerPixel());
                ASSERT_TRUE (tile->downsample (target.data(), target.step, -1, filter));
                for (int y = 0; y < h / 2; ++y)
                    for (int x = 0; x < w / 2; ++x)
                        for (int c = 0; c < channels; ++c)
                            ASSERT_EQ (target.sample (x, y, c, channels), values[c]) << x << "," << y;
                EXPECT_TRUE (target.guardIntact());
            }
}

TEST (ZoomTileDownsample, BSplineWeightsMatchTheKernel)
{
    // One bright pixel in the middle, at an odd and at an even position, and
    // in a corner (where the taps beyond the edge repeat it).
    for (auto [px, py] : { std::pair { 7, 9 }, std::pair { 8, 6 }, std::pair { 0, 0 }, std::pair { 15, 15 } })
        for (int type : { 6, 11 })
        {
            SCOPED_TRACE (testing::Message() << px << "," << py << " type " << type);
            // The peak stays within each type's range: 240 for 8-bit, 60000 for 16-bit.
            const int peak = type == 11 ? 60000 : 240;
            TilePtr tile = makePaintedTile (type, { 0, 0, 0 }, 16, 16,
                                            [&] (int x, int y, int) { return (x == px && y == py) ? peak : 0; });
            Target target (8, 8, tile->getBytesPerPixel());
            ASSERT_TRUE (tile->downsample (target.data(), target.step, -1, DownsampleFilter_BSplineHalf));

            reference::Picture source = reference::makePicture (16, 16, 1);
            source.at (px, py, 0) = peak;
            // halveCubic is the reference; a difference of at most 0.5 allows only for rounding to
            // integers.
            const reference::Picture expected = reference::halveCubic (source);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_LE (std::fabs (target.sample (x, y, 0, 1) - expected.at (x, y, 0)), 0.5 + 1e-9) << x << "," << y;
            EXPECT_TRUE (target.guardIntact());
        }
}

TEST (ZoomTileDownsample, BSplineMatchesReferenceOnNoiseOfOddSize)
{
    // A fixed seed makes the noise, and so any failure, repeatable.
    std::mt19937 random (20240611);
    for (int type : { 4, 12, 6 })
        for (auto [w, h] : { std::pair { 37, 29 }, std::pair { 64, 64 }, std::pair { 4, 5 } })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " " << w << "x" << h);
            const int maxValue = wideType (type) ? 65535 : 255;
            std::uniform_int_distribution<int> dist (0, maxValue);
            TilePtr tile = makePaintedTile (type, { 0, 0, 0 }, w, h, [&] (int, int, int) { return dist (random); });
            BufferPtr pixels;
            tile->getContainer (pixels, -1);
            const int channels = channelsOf (type);
            // The reference reads the tile's own buffer through its step, so it sees exactly the
            // pixels downsample halves.
            const reference::Picture source = reference::fromBuffer (pixels->peekData(), pixels->getStep(), w, h,
                                                                     channels, wideType (type));
            const reference::Picture expected = reference::halveCubic (source);

            Target target (w / 2, h / 2, tile->getBytesPerPixel());
            ASSERT_TRUE (tile->downsample (target.data(), target.step, -1, DownsampleFilter_BSplineHalf));
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x)
                    for (int c = 0; c < channels; ++c)
                        ASSERT_LE (std::fabs (target.sample (x, y, c, channels) - expected.at (x, y, c)), 0.5 + 1e-9)
                            << x << "," << y << "," << c;
            EXPECT_TRUE (target.guardIntact());
        }
}

TEST (ZoomTileDownsample, HalvesTheWholeAllocatedAreaNotJustThePartInUse)
{
    // Left half 0, right half 200; the tile is cropped to its left quarter.
    TilePtr tile = makePaintedTile (6, { 0, 0, 0 }, 16, 8, [] (int x, int, int) { return x < 8 ? 0 : 200; });
    // The crop leaves 4 visible columns, yet the target is 8 x 4: downsample reads all 16
    // allocated columns, so (7, 3) comes from the right half at 200.
    tile->crop (true, false, 4, 0);
    Target target (8, 4, 1);
    ASSERT_TRUE (tile->downsample (target.data(), target.step, -1, DownsampleFilter_BSplineHalf));
    EXPECT_EQ (target.sample (0, 0, 0, 1), 0);
    EXPECT_EQ (target.sample (7, 3, 0, 1), 200);
    EXPECT_TRUE (target.guardIntact());
}

TEST (ZoomTileDownsample, ThinTilesFallBackToLinear)
{
    // 1 x 1: one pixel, unchanged.
    const int one[] = { 91, 92, 93 };
    TilePtr single = makeSolidTile (4, { 0, 0, 0 }, 1, 1, one);
    // A side of 1 does not round down to 0: the target stays 1 x 1.
    Target t1 (1, 1, 3);
    ASSERT_TRUE (single->downsample (t1.data(), t1.step, -1, DownsampleFilter_BSplineHalf));
    EXPECT_EQ (t1.sample (0, 0, 0, 3), 91);
    EXPECT_EQ (t1.sample (0, 0, 2, 3), 93);
    EXPECT_TRUE (t1.guardIntact());

    // 3 x 1 to 1 x 1: the target pixel is centred on the middle source pixel.
    for (int filter : { 4, 3, 8 })
    {
        TilePtr strip = makePaintedTile (6, { 0, 0, 0 }, 3, 1, [] (int x, int, int) { return 10 + 100 * x; });
        Target t3 (1, 1, 1);
        ASSERT_TRUE (strip->downsample (t3.data(), t3.step, -1, filter));
        // The strip holds 10, 110 and 210; each of these filters gives the middle pixel's 110.
        EXPECT_EQ (t3.sample (0, 0, 0, 1), 110) << filter;
        EXPECT_TRUE (t3.guardIntact());
    }

    // 8 x 2 (half height 1), 16-bit: linear averages neighbouring pairs.
    TilePtr wide = makePaintedTile (11, { 0, 0, 0 }, 8, 2, [] (int x, int y, int) { return 1000 * x + 10 * y; });
    Target t8 (4, 1, 2);
    ASSERT_TRUE (wide->downsample (t8.data(), t8.step, -1, DownsampleFilter_BSplineHalf));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (t8.sample (i, 0, 0, 1), 1000 * (2 * i) + 500 + 5, 1) << i;
    EXPECT_TRUE (t8.guardIntact());
}

TEST (ZoomTileDownsample, LargeTileWritesExactlyHalfSize)
{
    const int rgb[] = { 1, 2, 3 };
    TilePtr tile = makeSolidTile (4, { 0, 0, 0 }, 512, 512, rgb);
    Target target (256, 256, 3);
    // 512 x 512 halves to exactly 256 x 256; the guard would catch any write beyond.
    ASSERT_TRUE (tile->downsample (target.data(), target.step, -1, DownsampleFilter_BSplineHalf));
    EXPECT_EQ (target.sample (255, 255, 2, 3), 3);
    EXPECT_TRUE (target.guardIntact());
}

TEST (ZoomTileDownsample, RefusesWithoutPixels)
{
    TilePtr tile = makeTile (4);
    uint8_t out[16] = {};
    bool ok = true;
    // With no buffer at all the call fails with the first message.
    EXPECT_EQ (captureStderr ([&] { ok = tile->downsample (out, 16, -1, 4); }), "container is NULL\n");
    EXPECT_FALSE (ok);

    BufferPtr empty;
    // getContainer creates a buffer without pixels, which leads to the second message.
    tile->getContainer (empty, -1);
    EXPECT_EQ (captureStderr ([&] { ok = tile->downsample (out, 16, -1, 4); }), "container is not allocated\n");
    EXPECT_FALSE (ok);
}

//==============================================================================
// Borders from neighbours

namespace
{
    // A 3 x 3 grid of distinct 8 x 8 tiles around (5, 5) on level 2. Pixel
    // (x, y) of the tile at grid cell (gx, gy) holds R = 16 * cell + x, G = y,
    // B = 200 + cell, so a border pixel tells which tile and which column or
    // row it came from.
    struct Grid
    {
        // tiles[gy][gx] has key (4 + gx, 4 + gy), so the centre tile is (5, 5).
        TilePtr tiles[3][3];

        static int paint (int cell, int x, int y, int c) { return c == 0 ? 16 * cell + x : (c == 1 ? y : 200 + cell); }

        explicit Grid (int level = 2)
        {
            for (int gy = 0; gy < 3; ++gy)
                for (int gx = 0; gx < 3; ++gx)
                {
                    // Cells are numbered row by row: 3 is left of the centre, 5 right, 1 above, 7
                    // below.
                    const int cell = gy * 3 + gx;
                    tiles[gy][gx] = makePaintedTile (4, { 4 + gx, 4 + gy, level }, 8, 8,
                                                     [cell] (int x, int y, int c) { return paint (cell, x, y, c); });
                }
        }

        TilePtr& centre() { return tiles[1][1]; }

        // Gives the centre tile its bordered copy (replicated edges).
        BufferPtr addBorderedCopy()
        {
            BufferPtr pixels;
            centre()->getContainer (pixels, -1);
            auto bordered = BufferPtr::adopt (createImageContainer());
            // cloneWithBorder copies the tile into a buffer zoomTileBorder wider on each side with
            // its edge pixels repeated outward; the tests take that border as 4, since 8 + 2 * 4 =
            // 16.
            EXPECT_TRUE (bordered->cloneWithBorder (pixels.get(), zoomTileBorder));
            // Setting the bordered buffer also clears the border mask, as
            // SettingABorderedBufferClearsTheMask checks.
            centre()->setBorderContainer (bordered.get());
            return bordered;
        }
    };
}

TEST (ZoomTileBorder, EachSideComesFromItsNeighbour)
{
    Grid grid;
    BufferPtr bordered = grid.addBorderedCopy();
    ASSERT_EQ (bordered->getWidth(), 16);

    struct Side { int gx, gy, bit; };
    // Border mask bits: 1 left, 2 right, 4 top, 8 bottom.
    const Side sides[] = { { 0, 1, 1 }, { 2, 1, 2 }, { 1, 0, 4 }, { 1, 2, 8 } };
    int mask = 0;
    for (const Side& s : sides)
    {
        ASSERT_TRUE (grid.centre()->addBorder (grid.tiles[s.gy][s.gx].get())) << s.bit;
        mask |= s.bit;
        EXPECT_EQ (grid.centre()->getBorderMask(), mask);
        // A second call with the same neighbour is refused.
        EXPECT_FALSE (grid.centre()->addBorder (grid.tiles[s.gy][s.gx].get()));
    }

    const int left = 3, right = 5, top = 1, bottom = 7, centre = 4;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool inX = x >= 4 && x < 12, inY = y >= 4 && y < 12;
            // Example: bordered (0, 5) lies left of the tile's row 1, so it comes from the left
            // cell 3 at column 4, row 1: R = 16 * 3 + 4 = 52.
            int cell = centre, sx = std::clamp (x - 4, 0, 7), sy = std::clamp (y - 4, 0, 7);
            if (x < 4 && inY)        { cell = left;   sx = x + 4; }           // rightmost 4 columns of the left tile
            else if (x >= 12 && inY) { cell = right;  sx = x - 12; }          // leftmost 4 columns of the right tile
            else if (y < 4 && inX)   { cell = top;    sy = y + 4; }           // bottom 4 rows of the tile above
            else if (y >= 12 && inX) { cell = bottom; sy = y - 12; }          // top 4 rows of the tile below
            // Corners are never filled from neighbours: they keep the
            // replicated corner pixel of the tile itself.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ (sampleAt (*bordered, x, y, c), Grid::paint (cell, sx, sy, c)) << x << "," << y << "," << c;
        }

    // The mask is full: every further neighbour is refused.
    EXPECT_FALSE (grid.centre()->addBorder (grid.tiles[0][1].get()));

    // A clone copies the bordered pixels but not the mask.
    TilePtr clone;
    // clone copies both buffers into new objects and keeps key and quadrant, (5, 5) giving 4, but
    // starts with mask 0.
    ASSERT_TRUE (grid.centre()->clone (clone));
    EXPECT_EQ (clone->getBorderMask(), 0);
    EXPECT_EQ (clone->getKey(), grid.centre()->getKey());
    EXPECT_EQ (clone->getQuadrant(), 4);
    BufferPtr cloneBordered;
    ASSERT_TRUE (clone->getBorderContainer (cloneBordered));
    EXPECT_NE (cloneBordered.get(), bordered.get());
    EXPECT_EQ (sampleAt (*cloneBordered, 0, 5, 0), sampleAt (*bordered, 0, 5, 0));
    BufferPtr clonePixels, ownPixels;
    clone->getContainer (clonePixels, -1);
    grid.centre()->getContainer (ownPixels, -1);
    EXPECT_NE (clonePixels.get(), ownPixels.get());
    EXPECT_EQ (sampleAt (*clonePixels, 7, 7, 0), sampleAt (*ownPixels, 7, 7, 0));
}

TEST (ZoomTileBorder, RefusesWhatIsNotAnAdjacentNeighbour)
{
    Grid grid;
    // No bordered buffer yet.
    EXPECT_FALSE (grid.centre()->addBorder (grid.tiles[1][0].get()));

    grid.addBorderedCopy();
    Grid otherLevel (3);
    EXPECT_FALSE (grid.centre()->addBorder (nullptr));
    EXPECT_FALSE (grid.centre()->addBorder (otherLevel.tiles[1][0].get()));   // another level
    EXPECT_FALSE (grid.centre()->addBorder (grid.centre().get()));            // itself
    EXPECT_FALSE (grid.centre()->addBorder (grid.tiles[0][0].get()));         // diagonal
    EXPECT_FALSE (grid.centre()->addBorder (grid.tiles[2][2].get()));

    // Two columns away is no neighbour either.
    const int rgb[] = { 1, 2, 3 };
    TilePtr far = makeSolidTile (4, { 7, 5, 2 }, 8, 8, rgb);
    EXPECT_FALSE (grid.centre()->addBorder (far.get()));

    // A neighbour without pixels, or with pixels of another width.
    TilePtr bare = makeTile (4);
    // bare sits where the left neighbour would be, so only its lack of pixels can refuse it.
    setTilePosition ({ 4, 5, 2 }, bare.get());
    EXPECT_FALSE (grid.centre()->addBorder (bare.get()));
    const int grey[] = { 9 };
    // greyNeighbour sits where the right neighbour would be; only its type differs.
    TilePtr greyNeighbour = makeSolidTile (6, { 6, 5, 2 }, 8, 8, grey);
    EXPECT_FALSE (grid.centre()->addBorder (greyNeighbour.get()));

    // No refusal set a bit.
    EXPECT_EQ (grid.centre()->getBorderMask(), 0);
}

TEST (ZoomTileBorder, NarrowEdgeNeighboursCopyOnlyWhatTheyHave)
{
    // The tiles of the last column and row are cut to the level's edge: here
    // 3 pixels. Their buffers are packed, so any read outside them leaves
    // the allocation (the sanitizer build catches it).
    Grid grid;
    BufferPtr bordered = grid.addBorderedCopy();
    auto thin = [] (int value) { return [value] (int x, int y, int c) { return c == 0 ? value + x : (c == 1 ? value + y : 9); }; };

    TilePtr right = makePaintedTile (4, { 6, 5, 2 }, 3, 8, thin (100), true);
    TilePtr left = makePaintedTile (4, { 4, 5, 2 }, 3, 8, thin (150), true);
    TilePtr above = makePaintedTile (4, { 5, 4, 2 }, 8, 3, thin (50), true);
    TilePtr below = makePaintedTile (4, { 5, 6, 2 }, 8, 3, thin (200), true);
    for (TilePtr* t : { &right, &left, &above, &below })
        ASSERT_TRUE (grid.centre()->addBorder (t->get()));
    EXPECT_EQ (grid.centre()->getBorderMask(), 15);

    const int centre = 4;
    for (int y = 4; y < 12; ++y)
    {
        // Right: columns 12-14 from the neighbour's columns 0-2; column 15 keeps the replicated edge.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (sampleAt (*bordered, 12 + k, y, 0), 100 + k);
        EXPECT_EQ (sampleAt (*bordered, 15, y, 0), Grid::paint (centre, 7, y - 4, 0));
        // Left: columns 1-3 from the neighbour's columns 0-2, against the tile; column 0 keeps the edge.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (sampleAt (*bordered, 1 + k, y, 0), 150 + k);
        EXPECT_EQ (sampleAt (*bordered, 0, y, 0), Grid::paint (centre, 0, y - 4, 0));
    }
    for (int x = 4; x < 12; ++x)
    {
        for (int k = 0; k < 3; ++k)
        {
            // Above, rows 1 to 3 take the neighbour's rows 0 to 2 and end against the tile; below,
            // rows 12 to 14 take rows 0 to 2.
            EXPECT_EQ (sampleAt (*bordered, x, 1 + k, 1), 50 + k);
            EXPECT_EQ (sampleAt (*bordered, x, 12 + k, 1), 200 + k);
        }
        // Rows 0 and 15 keep the replicated rows, so G is the centre's row 0 and row 7.
        EXPECT_EQ (sampleAt (*bordered, x, 0, 1), 0);
        EXPECT_EQ (sampleAt (*bordered, x, 15, 1), 7);
    }
}

TEST (ZoomTileBorder, SettingABorderedBufferClearsTheMask)
{
    Grid grid;
    grid.addBorderedCopy();
    ASSERT_TRUE (grid.centre()->addBorder (grid.tiles[1][0].get()));
    EXPECT_EQ (grid.centre()->getBorderMask(), 1);
    // A fresh bordered buffer drops the old mask, so the same left neighbour is accepted again.
    grid.addBorderedCopy();
    EXPECT_EQ (grid.centre()->getBorderMask(), 0);
    EXPECT_TRUE (grid.centre()->addBorder (grid.tiles[1][0].get()));
}

TEST (ZoomTile, CloneCopiesFlagsPositionAndPixels)
{
    const int values[] = { 500 };
    TilePtr tile = makeSolidTile (11, { 7, 2, 4 }, 10, 10, values);
    // The empty flag is carried into the clone.
    tile->setEmpty (true);
    tile->crop (true, true, 6, 5);

    TilePtr clone;
    ASSERT_TRUE (tile->clone (clone));
    EXPECT_EQ (clone->getType(), 11);
    EXPECT_TRUE (clone->isEmpty());
    EXPECT_EQ (clone->getKey(), (TileKey { 7, 2, 4 }));
    // (7, 2) has odd x and even y, hence quadrant 2.
    EXPECT_EQ (clone->getQuadrant(), 2);
    int w = 0, h = 0;
    clone->getSize (w, h);
    EXPECT_EQ (w, 6);
    EXPECT_EQ (h, 5);
    BufferPtr pixels;
    clone->getContainer (pixels, -1);
    EXPECT_EQ (sampleAt (*pixels, 5, 4, 0), 500);
    // The source had no bordered buffer, so neither does the clone.
    EXPECT_FALSE (clone->getBorderContainer (pixels));
}
