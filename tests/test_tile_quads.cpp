/*
 * Tests qn_tileQuadBase, which gathers the four child tiles of a 2 x 2 group. The first tile fixes
 * the group's column and row ranges, and each tile sets one bit of present. Once the expected bits
 * are there, generateMergedOutput copies the children into a double-size buffer, and
 * createResultTile halves it into the parent tile one level up. Refusals and failures print a
 * message on stderr that the tests capture. The tests also cover copying and clearing, search keys
 * that order quad maps, cropped edge tiles, and buffers of differing pixel width.
 */
#include "tiles/qn_tile_quad.h"
#include "support/ReferenceHalving.h"
#include "support/StderrCapture.h"
#include "support/TileTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tiletest;

namespace
{
    const int red[] = { 200, 10, 10 };
    const int green[] = { 10, 200, 10 };
    const int blue[] = { 10, 10, 200 };
    const int white[] = { 250, 250, 250 };

    // A quad at columns 4-5, rows 6-7 of level 3.
    TilePtr solid (int x, int y, const int* colour, int w = 256, int h = 256, int type = 4, int level = 3)
    {
        // Defaults build a 256 x 256 tile of type 4 at level 3.
        return makeSolidTile (type, { x, y, level }, w, h, colour);
    }

    // Runs addTile under captureStderr, so a refusal message is swallowed instead of reaching the
    // test output.
    bool addQuiet (qn_tileQuadBase& quad, const TilePtr& tile)
    {
        bool ok = false;
        captureStderr ([&] { ok = quad.addTile (tile.get()); });
        return ok;
    }
}

//==============================================================================
TEST (TileQuad, FirstTileSetsTheRanges)
{
    struct Case { int x, y; int present; };
    // The quadrant bits run clockwise from top-left: (4, 6) is 1, (5, 6) is 2, (5, 7) is 4 and (4,
    // 7) is 8. Any of them fixes the same ranges, columns 4-5 and rows 6-7.
    for (const Case& c : { Case { 4, 6, 1 }, Case { 5, 6, 2 }, Case { 5, 7, 4 }, Case { 4, 7, 8 } })
    {
        qn_tileQuadBase quad;
        // -1 marks ranges that no tile has set yet.
        EXPECT_EQ (quad.xFirst, -1);
        ASSERT_TRUE (quad.addTile (solid (c.x, c.y, red, 4, 4).get()));
        EXPECT_EQ (quad.xFirst, 4);
        EXPECT_EQ (quad.xLast, 5);
        EXPECT_EQ (quad.yFirst, 6);
        EXPECT_EQ (quad.yLast, 7);
        EXPECT_EQ (quad.present, c.present);
        EXPECT_EQ (quad.getTileCount(), 1);
        EXPECT_EQ (quad.hasTopLeft(), c.present == 1);
    }
}

TEST (TileQuad, AddTileRefusals)
{
    qn_tileQuadBase quad;
    TilePtr tile = solid (5, 7, red, 4, 4);
    ASSERT_TRUE (quad.addTile (tile.get()));

    bool ok = true;
    // Adding the same tile again would overwrite its quadrant, so it is refused.
    EXPECT_EQ (captureStderr ([&] { ok = quad.addTile (tile.get()); }), "addTile will overwrite\n");
    EXPECT_FALSE (ok);
    EXPECT_EQ (captureStderr ([&] { ok = quad.addTile (nullptr); }), "Empty tile\n");
    EXPECT_FALSE (ok);

    // A tile of another group would be merged into the wrong parent.
    EXPECT_EQ (captureStderr ([&] { ok = quad.addTile (solid (6, 6, red, 4, 4).get()); }), "Bad tile location\n");
    EXPECT_FALSE (ok);

    // A tile without a position has no quadrant.
    TilePtr unplaced = makeTile (4);
    EXPECT_EQ (captureStderr ([&] { ok = quad.addTile (unplaced.get()); }), "Bad tile location\n");
    EXPECT_FALSE (ok);

    // A quadrant the level does not have.
    qn_tileQuadBase leftColumn;
    // 9 = 1 + 8: only the left column is expected, so the top-right tile (bit 2) is refused.
    leftColumn.expected = 9;
    EXPECT_EQ (captureStderr ([&] { ok = leftColumn.addTile (solid (5, 6, red, 4, 4).get()); }), "Bad tile location\n");
    EXPECT_FALSE (ok);
    EXPECT_EQ (leftColumn.present, 0);
    // A refused first tile leaves the ranges unset.
    EXPECT_EQ (leftColumn.xFirst, -1);

    // None of the refusals changed the first quad.
    EXPECT_EQ (quad.present, 4);
    EXPECT_EQ (quad.getTileCount(), 1);
}

TEST (TileQuad, CompletenessFollowsTheExpectedMask)
{
    struct Case { int expected; std::vector<std::pair<int, int>> tiles; };
    // 15 needs all four quadrants, 9 the left column, 3 the top row and 1 only the top-left.
    const Case cases[] = {
        { 15, { { 4, 6 }, { 5, 6 }, { 5, 7 }, { 4, 7 } } },
        { 9, { { 4, 6 }, { 4, 7 } } },
        { 3, { { 4, 6 }, { 5, 6 } } },
        { 1, { { 4, 6 } } },
    };
    for (const Case& c : cases)
    {
        qn_tileQuadBase quad;
        quad.expected = c.expected;
        EXPECT_FALSE (quad.isComplete());
        for (size_t i = 0; i < c.tiles.size(); ++i)
        {
            // Complete only once every expected bit is present, never before the last tile.
            EXPECT_FALSE (quad.isComplete()) << c.expected;
            ASSERT_TRUE (quad.addTile (solid (c.tiles[i].first, c.tiles[i].second, red, 2, 2).get()));
        }
        EXPECT_TRUE (quad.isComplete()) << c.expected;
        EXPECT_EQ (quad.getTileCount(), static_cast<int> (c.tiles.size()));
    }
}

TEST (TileQuad, AcceptsClearAndLookup)
{
    qn_tileQuadBase quad;
    TilePtr topLeft = solid (4, 6, red, 4, 4);
    TilePtr bottomRight = solid (5, 7, blue, 4, 4);
    ASSERT_TRUE (quad.addTile (topLeft.get()));

    EXPECT_TRUE (quad.accepts (bottomRight.get()));
    // The tile itself is refused because its quadrant is already taken, even though it is the same
    // tile.
    EXPECT_FALSE (quad.accepts (topLeft.get()));                     // quadrant taken
    EXPECT_FALSE (quad.accepts (solid (7, 7, red, 4, 4).get()));      // outside the columns
    EXPECT_FALSE (quad.accepts (nullptr));
    ASSERT_TRUE (quad.addTile (bottomRight.get()));

    qn_ptr<qn_zoom_tile_base> found;
    EXPECT_TRUE (getTileFromQuad (&found, { 5, 7, 3 }, quad));
    EXPECT_EQ (found.get(), bottomRight.get());
    // A null output pointer still lets the lookup report whether the quadrant is filled.
    EXPECT_TRUE (getTileFromQuad (nullptr, { 4, 6, 3 }, quad));
    // The top-right quadrant was never filled.
    EXPECT_FALSE (getTileFromQuad (&found, { 5, 6, 3 }, quad));

    // A copy holds its own references; clearing one leaves the other whole.
    const int before = topLeft->getReferenceCount();
    {
        // Copying adds a reference to each held tile, and the copy's clear releases only its own.
        qn_tileQuadBase copy = quad;
        EXPECT_EQ (topLeft->getReferenceCount(), before + 1);
        copy.clear();
        EXPECT_EQ (topLeft->getReferenceCount(), before);
        EXPECT_EQ (quad.getTileCount(), 2);
    }

    quad.expected = 15;
    // clear empties present and the tiles but keeps the ranges and expected mask, so the quad
    // still accepts tiles of the same group.
    quad.clear();
    EXPECT_EQ (quad.getTileCount(), 0);
    EXPECT_EQ (quad.present, 0);
    EXPECT_EQ (quad.xFirst, 4);
    EXPECT_EQ (quad.yLast, 7);
    EXPECT_EQ (quad.expected, 15);
    // After the clear, the only reference left is the test's own TilePtr.
    EXPECT_EQ (topLeft->getReferenceCount(), 1);
    EXPECT_TRUE (quad.accepts (topLeft.get()));
}

TEST (TileQuad, QuadMapsOrderByTopRowThenLeftColumn)
{
    // searchKey rounds the column down to even: 9 becomes 8. Row 2 is already even.
    const qn_tileQuadBase a = qn_tileQuadBase::searchKey (9, 2);
    EXPECT_EQ (a.xFirst, 8);
    EXPECT_EQ (a.yFirst, 2);
    // Quads order by top row first: row 2 comes before row 4 whatever the columns.
    EXPECT_TRUE (a < qn_tileQuadBase::searchKey (0, 4));
    // Row 3 rounds to 2, so the tie is broken by column: 0 comes before 8.
    EXPECT_TRUE (qn_tileQuadBase::searchKey (0, 3) < a);
    // (8, 3) rounds to the same quad, so neither is less than the other.
    EXPECT_FALSE (a < qn_tileQuadBase::searchKey (8, 3));
}

//==============================================================================
// Merging

TEST (TileQuadMerge, FourSolidChildrenFillTheirQuadrants)
{
    for (bool clearAfter : { false, true })
    {
        qn_tileQuadBase quad;
        for (const TilePtr& t : { solid (4, 6, red), solid (5, 6, green), solid (5, 7, blue), solid (4, 7, white) })
            ASSERT_TRUE (quad.addTile (t.get()));

        qn_ptr<qn_zoom_tile_base> merged;
        ASSERT_TRUE (quad.generateMergedOutput (merged, clearAfter));
        ASSERT_NE (merged, nullptr);
        // The group at columns 4-5, rows 6-7 of level 3 becomes tile (2, 3) of level 2.
        EXPECT_EQ (merged->getKey(), (TileKey { 2, 3, 2 }));
        EXPECT_EQ (merged->getType(), 4);
        BufferPtr pixels;
        merged->getContainer (pixels, -1);
        ASSERT_EQ (pixels->getWidth(), 512);
        ASSERT_EQ (pixels->getHeight(), 512);
        for (int y : { 0, 255, 256, 511 })
            for (int x : { 0, 255, 256, 511 })
            {
                // Checks both sides of each seam at 255/256 and the outer edges.
                const int* expected = y < 256 ? (x < 256 ? red : green) : (x < 256 ? white : blue);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ (sampleAt (*pixels, x, y, c), expected[c]) << x << "," << y;
            }
        EXPECT_EQ (quad.getTileCount(), clearAfter ? 0 : 4);
    }
}

TEST (TileQuadMerge, UncoveredAreaIsZero)
{
    qn_tileQuadBase quad;
    // Left column only; the bottom-left tile keeps 100 rows, so it covers rows 256 to 355 of the
    // merged buffer.
    quad.expected = 9;
    TilePtr bottomLeft = solid (4, 7, green);
    bottomLeft->crop (false, true, 0, 100);
    ASSERT_TRUE (quad.addTile (solid (4, 6, red).get()));
    ASSERT_TRUE (quad.addTile (bottomLeft.get()));

    qn_ptr<qn_zoom_tile_base> merged;
    ASSERT_TRUE (quad.generateMergedOutput (merged, false));
    BufferPtr pixels;
    merged->getContainer (pixels, -1);
    ASSERT_EQ (pixels->getWidth(), 512);
    ASSERT_EQ (pixels->getHeight(), 512);
    EXPECT_EQ (sampleAt (*pixels, 0, 355, 1), 200);
    // Points in the missing right column and below the cut bottom-left tile are zero in every
    // channel.
    for (auto [x, y] : { std::pair { 256, 0 }, std::pair { 511, 511 }, std::pair { 0, 356 }, std::pair { 255, 511 } })
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ (sampleAt (*pixels, x, y, c), 0) << x << "," << y;
}

TEST (TileQuadMerge, ParentEqualsReferenceHalvingOfTheMergedImage)
{
    for (bool consume : { false, true })
    {
        SCOPED_TRACE (consume);
        qn_tileQuadBase quad;
        for (const TilePtr& t : { solid (4, 6, red), solid (5, 6, green), solid (5, 7, blue), solid (4, 7, white) })
            ASSERT_TRUE (quad.addTile (t.get()));

        qn_ptr<qn_zoom_tile_base> parent;
        ASSERT_TRUE (createResultTile (quad, parent, consume));
        ASSERT_NE (parent, nullptr);
        EXPECT_FALSE (parent->isEmpty());
        EXPECT_EQ (parent->getKey(), (TileKey { 2, 3, 2 }));
        // Parent (2, 3) has an even column and an odd row, so it is the bottom-left quadrant, bit
        // 8, of its own group.
        EXPECT_EQ (parent->getQuadrant(), 8);
        EXPECT_EQ (quad.getTileCount(), consume ? 0 : 4);
        // A consume empties the tiles but keeps the ranges.
        EXPECT_EQ (quad.xFirst, 4); // the ranges outlive a consume

        // Our own picture of the merged image, halved in double precision.
        reference::Picture merged = reference::makePicture (512, 512, 3);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
            {
                const int* colour = y < 256 ? (x < 256 ? red : green) : (x < 256 ? white : blue);
                for (int c = 0; c < 3; ++c)
                    merged.at (x, y, c) = colour[c];
            }
        const reference::Picture expected = reference::halveCubic (merged);

        BufferPtr pixels;
        parent->getContainer (pixels, -1);
        ASSERT_EQ (pixels->getWidth(), 256);
        ASSERT_EQ (pixels->getHeight(), 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE (std::fabs (sampleAt (*pixels, x, y, c) - expected.at (x, y, c)), 0.5 + 1e-9)
                        << x << "," << y << "," << c;
        // Far from the seams each quadrant keeps its colour.
        EXPECT_EQ (sampleAt (*pixels, 10, 10, 0), 200);
        EXPECT_EQ (sampleAt (*pixels, 200, 200, 2), 200);
    }
}

TEST (TileQuadMerge, EdgeQuadGivesCroppedParentWithZeroBlendedEdge)
{
    // Expected 9: the level has no right column here; the bottom-left tile
    // is cut to 100 rows.
    for (int type : { 4, 11 })
    {
        SCOPED_TRACE (type);
        qn_tileQuadBase quad;
        quad.expected = 9;
        const int value[] = { 160, 160, 160 };
        TilePtr bottomLeft = solid (4, 7, value, 256, 256, type);
        bottomLeft->crop (false, true, 0, 100);
        ASSERT_TRUE (quad.addTile (solid (4, 6, value, 256, 256, type).get()));
        ASSERT_TRUE (quad.addTile (bottomLeft.get()));
        ASSERT_TRUE (quad.isComplete());

        qn_ptr<qn_zoom_tile_base> parent;
        ASSERT_TRUE (createResultTile (quad, parent, true));
        EXPECT_EQ (parent->getType(), type);
        int w = 0, h = 0;
        parent->getSize (w, h);
        // Width 256 / 2 = 128 from the left column alone; height (256 + 100) / 2 = 178 from the
        // top-left plus the 100 kept rows.
        EXPECT_EQ (w, 128);
        EXPECT_EQ (h, 178);
        // The full size stays that of a whole tile: 256 x 256.
        parent->getFullSize (w, h);
        EXPECT_EQ (w, 256);
        EXPECT_EQ (h, 256);

        // The uncovered zeros take part in the halving: the last covered
        // column and row are darker by the outer tap (1/48), the rest intact.
        BufferPtr pixels;
        parent->getContainer (pixels, -1);
        EXPECT_EQ (sampleAt (*pixels, 0, 0, 0), 160);
        EXPECT_EQ (sampleAt (*pixels, 126, 176, 0), 160);
        EXPECT_EQ (sampleAt (*pixels, 127, 100, 0), std::lround (160.0 * 47 / 48));
        // At (127, 177) the last covered column and the last covered row meet, so the outer-tap
        // factor applies twice.
        EXPECT_EQ (sampleAt (*pixels, 127, 177, 0), std::lround (160.0 * 47 / 48 * 47 / 48));
    }
}

TEST (TileQuadMerge, TinyTopLeftGivesEmptyParent)
{
    qn_tileQuadBase quad;
    quad.expected = 1;
    TilePtr only = solid (4, 6, red, 4, 4);
    // A 1 x 1 crop halves to nothing, so the parent has zero width.
    only->crop (true, true, 1, 1);
    ASSERT_TRUE (quad.addTile (only.get()));

    qn_ptr<qn_zoom_tile_base> parent;
    ASSERT_TRUE (createResultTile (quad, parent, true));
    ASSERT_NE (parent, nullptr);
    EXPECT_TRUE (parent->isEmpty());
    EXPECT_EQ (parent->getKey(), (TileKey { 2, 3, 2 }));
    int w = -1, h = -1;
    parent->getSize (w, h);
    EXPECT_EQ (w, 0);
    // An empty parent leaves the child in place even with consume set.
    EXPECT_EQ (quad.getTileCount(), 1); // nothing was halved, nothing consumed
}

TEST (TileQuadMerge, WithoutTopLeftThereIsNoResult)
{
    qn_tileQuadBase quad;
    ASSERT_TRUE (quad.addTile (solid (5, 7, red, 4, 4).get()));
    qn_ptr<qn_zoom_tile_base> out;
    bool ok = true;
    // Without the top-left tile there is no result; the tile count shows that the bottom-right
    // tile is kept.
    EXPECT_EQ (captureStderr ([&] { ok = createResultTile (quad, out, true); }), "Can't create result without top-left tile\n");
    EXPECT_FALSE (ok);
    EXPECT_EQ (out, nullptr);
    EXPECT_FALSE (quad.generateMergedOutput (out, true));
    EXPECT_EQ (out, nullptr);
    EXPECT_EQ (quad.getTileCount(), 1);
}

TEST (TileQuadMerge, LevelZeroStaysAtLevelZero)
{
    qn_tileQuadBase quad;
    quad.expected = 1;
    ASSERT_TRUE (quad.addTile (solid (2, 2, red, 8, 8, 4, 0).get()));
    qn_ptr<qn_zoom_tile_base> parent;
    ASSERT_TRUE (createResultTile (quad, parent, false));
    // Level 0 has no coarser level, so the parent keeps level 0 and only its position halves: (2,
    // 2) becomes (1, 1).
    EXPECT_EQ (parent->getKey(), (TileKey { 1, 1, 0 }));
}

TEST (TileQuadMerge, OversizedChildrenAreClippedToTheMergedBuffer)
{
    // The top-left fixes the tile size at 64; children claiming more must not
    // write past the 128 x 128 merged buffer (the sanitizer build watches).
    qn_tileQuadBase quad;
    ASSERT_TRUE (quad.addTile (solid (4, 6, red, 64, 64).get()));
    ASSERT_TRUE (quad.addTile (solid (5, 6, green, 100, 64).get()));
    ASSERT_TRUE (quad.addTile (solid (5, 7, blue, 300, 300).get()));
    ASSERT_TRUE (quad.addTile (solid (4, 7, white, 64, 90).get()));

    qn_ptr<qn_zoom_tile_base> merged;
    ASSERT_TRUE (quad.generateMergedOutput (merged, false));
    BufferPtr pixels;
    merged->getContainer (pixels, -1);
    EXPECT_EQ (pixels->getWidth(), 128);
    EXPECT_EQ (pixels->getHeight(), 128);
    // A point in the far corner of each of the other three quadrants shows that child's colour,
    // while the buffer stays 128 x 128.
    EXPECT_EQ (sampleAt (*pixels, 127, 0, 1), 200);
    EXPECT_EQ (sampleAt (*pixels, 127, 127, 2), 200);
    EXPECT_EQ (sampleAt (*pixels, 0, 127, 0), 250);

    qn_ptr<qn_zoom_tile_base> parent;
    ASSERT_TRUE (createResultTile (quad, parent, false));
    int w = 0, h = 0;
    parent->getSize (w, h);
    // The parent is half of the 128 x 128 merged buffer.
    EXPECT_EQ (w, 64);
    EXPECT_EQ (h, 64);
}

TEST (TileQuadMerge, ChildOfAnotherPixelWidthEndsTheMerge)
{
    // A grey 16-bit buffer inside an RGB quad cannot be copied pixel for pixel.
    qn_tileQuadBase quad;
    ASSERT_TRUE (quad.addTile (solid (4, 6, red, 16, 16).get()));
    TilePtr odd = solid (5, 6, red, 16, 16);
    const int grey[] = { 7 };
    // Only its buffer is used: it is placed into a type-4 tile at (5, 6).
    TilePtr greyTile = makeSolidTile (11, { 0, 0, 0 }, 16, 16, grey);
    BufferPtr greyPixels;
    greyTile->getContainer (greyPixels, -1);
    odd->setContainer (greyPixels.get());
    ASSERT_TRUE (quad.addTile (odd.get()));

    qn_ptr<qn_zoom_tile_base> out;
    // The merge fails with no output, and nothing is consumed: both tiles stay.
    EXPECT_FALSE (quad.generateMergedOutput (out, true));
    EXPECT_EQ (out, nullptr);
    EXPECT_FALSE (createResultTile (quad, out, true));
    EXPECT_EQ (out, nullptr);
    EXPECT_EQ (quad.getTileCount(), 2);
}

TEST (TileQuadMerge, GreyClassesMergeIntoTheirOwnClass)
{
    for (int type : { 6, 11 })
    {
        qn_tileQuadBase quad;
        const int a[] = { 40 }, b[] = { 80 }, c[] = { 120 }, d[] = { 160 };
        // Level-1 tiles (0, 0) to (1, 1) form a quad whose parent is (0, 0) at level 0.
        ASSERT_TRUE (quad.addTile (solid (0, 0, a, 32, 32, type, 1).get()));
        ASSERT_TRUE (quad.addTile (solid (1, 0, b, 32, 32, type, 1).get()));
        ASSERT_TRUE (quad.addTile (solid (1, 1, c, 32, 32, type, 1).get()));
        ASSERT_TRUE (quad.addTile (solid (0, 1, d, 32, 32, type, 1).get()));
        qn_ptr<qn_zoom_tile_base> parent;
        ASSERT_TRUE (createResultTile (quad, parent, true));
        EXPECT_EQ (parent->getType(), type);
        EXPECT_EQ (parent->getKey(), (TileKey { 0, 0, 0 }));
        BufferPtr pixels;
        parent->getContainer (pixels, -1);
        EXPECT_EQ (pixels->getType(), type);
        // The samples sit a few pixels from the 16-pixel seams, so each keeps its source value
        // after halving.
        EXPECT_EQ (sampleAt (*pixels, 2, 2, 0), 40);
        EXPECT_EQ (sampleAt (*pixels, 29, 2, 0), 80);
        EXPECT_EQ (sampleAt (*pixels, 29, 29, 0), 120);
        EXPECT_EQ (sampleAt (*pixels, 2, 29, 0), 160);
    }
}
