// The arithmetic of a view's tile grid, checked against a model built from
// the tiles themselves: each file column and row scaled on its own, turned
// with the image, and laid side by side.

#include "views/ViewGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace
{
    // The painted grid of a level as a list of column widths and row heights
    // (scaled) and, for every painted position, the file tile it shows.
    struct Model
    {
        std::vector<int> columns, rows;          // scaled sizes, in painted order
        std::vector<int> unscaledColumns, unscaledRows;

        int position (const std::vector<int>& sizes, int i) const
        {
            return std::accumulate (sizes.begin(), sizes.begin() + i, 0);
        }
        int width() const { return position (columns, int (columns.size())); }
        int height() const { return position (rows, int (rows.size())); }
    };

    std::vector<int> tileSizes (int length, int tile)
    {
        std::vector<int> sizes;
        for (int at = 0; at < length; at += tile)
            sizes.push_back (std::min (tile, length - at));
        return sizes;
    }

    Model makeModel (const LayerGrid& layer, int rotation, int zoom)
    {
        const std::vector<int> fileColumns = tileSizes (layer.width, layer.tileWidth);
        const std::vector<int> fileRows = tileSizes (layer.height, layer.tileHeight);
        auto reversed = [] (std::vector<int> v) { std::reverse (v.begin(), v.end()); return v; };

        Model m;
        switch (rotation)
        {
            case 0: m.unscaledColumns = fileColumns; m.unscaledRows = fileRows; break;
            case 1: m.unscaledColumns = reversed (fileRows); m.unscaledRows = fileColumns; break;
            case 2: m.unscaledColumns = reversed (fileColumns); m.unscaledRows = reversed (fileRows); break;
            default: m.unscaledColumns = fileRows; m.unscaledRows = reversed (fileColumns); break;
        }
        for (int s : m.unscaledColumns)
            m.columns.push_back (s * zoom / 100);
        for (int s : m.unscaledRows)
            m.rows.push_back (s * zoom / 100);
        return m;
    }

    // Index of the painted column holding pixel x (the last one past the end).
    int indexAt (const Model& m, const std::vector<int>& sizes, int x)
    {
        int i = 0;
        while (i + 1 < int (sizes.size()) && m.position (sizes, i + 1) <= x)
            ++i;
        return i;
    }

    const LayerGrid ragged { 1000, 700, 256, 256 };     // edges 232 x 188
    const LayerGrid whole { 1024, 768, 256, 256 };      // remainder 0
    const LayerGrid oblong { 1000, 700, 256, 128 };     // tiles that are not square
}

TEST (ViewGeometry, SizesPositionsAndFirstTilesAtEveryZoomAndRotation)
{
    for (const LayerGrid& layer : { ragged, whole, oblong })
        for (int rotation = 0; rotation < 4; ++rotation)
            for (int zoom : { 66, 84, 100, 200, 300 })
            {
                SCOPED_TRACE (testing::Message() << layer.width << "x" << layer.height << " rotation " << rotation << " zoom " << zoom);
                const ViewGeometry g (layer, rotation, zoom);
                const Model m = makeModel (layer, rotation, zoom);
                ASSERT_TRUE (g.isValid());
                EXPECT_EQ (g.getColumns(), int (m.columns.size()));
                EXPECT_EQ (g.getRows(), int (m.rows.size()));
                EXPECT_EQ (g.getDisplayedWidth(), m.width());
                EXPECT_EQ (g.getDisplayedHeight(), m.height());
                EXPECT_EQ (g.getFirstColumnWidth(), m.unscaledColumns[0]);
                EXPECT_EQ (g.getFirstRowHeight(), m.unscaledRows[0]);
                for (int i = 0; i < g.getColumns(); ++i)
                {
                    EXPECT_EQ (g.columnPosition (i), m.position (m.columns, i)) << "column " << i;
                    EXPECT_EQ (g.columnWidth (i), m.columns[size_t (i)]) << "column " << i;
                }
                for (int j = 0; j < g.getRows(); ++j)
                {
                    EXPECT_EQ (g.rowPosition (j), m.position (m.rows, j)) << "row " << j;
                    EXPECT_EQ (g.rowHeight (j), m.rows[size_t (j)]) << "row " << j;
                }
            }

    // The values the view shows for the ragged level, written out.
    const ViewGeometry at66 (ragged, 0, 66);
    EXPECT_EQ (at66.getDisplayedWidth(), 153 + 168 * 3);
    EXPECT_EQ (at66.getDisplayedHeight(), 124 + 168 * 2);
    const ViewGeometry turned (ragged, 1, 100);
    EXPECT_EQ (turned.getDisplayedWidth(), 700);
    EXPECT_EQ (turned.getDisplayedHeight(), 1000);
    EXPECT_EQ (turned.getFirstColumnWidth(), 188);
    EXPECT_EQ (turned.columnPosition (2), 188 + 256);
}

TEST (ViewGeometry, EveryPaintedPositionShowsTheLayerTileThatTurnsOntoIt)
{
    // At 100 % the painted rectangle of entry (column, row) must be where the
    // layer tile its layer key names lands when the whole level is turned.
    for (const LayerGrid& layer : { ragged, whole, oblong })
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            const ViewGeometry g (layer, rotation, 100);
            const int W = layer.width, H = layer.height;
            for (int row = 0; row < g.getRows(); ++row)
                for (int column = 0; column < g.getColumns(); ++column)
                {
                    int x = -1, y = -1;
                    g.layerKey (column, row, x, y);
                    ASSERT_TRUE (x >= 0 && x < g.getAcross() && y >= 0 && y < g.getDown());
                    const int x0 = x * layer.tileWidth, x1 = std::min (W, x0 + layer.tileWidth);
                    const int y0 = y * layer.tileHeight, y1 = std::min (H, y0 + layer.tileHeight);
                    int left = 0, top = 0, right = 0, bottom = 0;
                    switch (rotation)
                    {
                        case 0: left = x0; right = x1; top = y0; bottom = y1; break;
                        case 1: left = H - y1; right = H - y0; top = x0; bottom = x1; break;
                        case 2: left = W - x1; right = W - x0; top = H - y1; bottom = H - y0; break;
                        default: left = y0; right = y1; top = W - x1; bottom = W - x0; break;
                    }
                    EXPECT_EQ (g.columnPosition (column), left) << rotation << ": " << column << "," << row;
                    EXPECT_EQ (g.columnPosition (column) + g.columnWidth (column), right) << rotation << ": " << column << "," << row;
                    EXPECT_EQ (g.rowPosition (row), top) << rotation << ": " << column << "," << row;
                    EXPECT_EQ (g.rowPosition (row) + g.rowHeight (row), bottom) << rotation << ": " << column << "," << row;
                }
        }

    // A quarter turn brings column 0 of the bottom row to the top left.
    int x = -1, y = -1;
    ViewGeometry (ragged, 1, 100).layerKey (0, 0, x, y);
    EXPECT_EQ (x, 0);
    EXPECT_EQ (y, 2);
}

TEST (ViewGeometry, TileRangeAroundTheFirstColumnAndAtTheEnd)
{
    for (const LayerGrid& layer : { ragged, whole })
        for (int rotation = 0; rotation < 4; ++rotation)
            for (int zoom : { 66, 84, 100, 200, 300 })
            {
                SCOPED_TRACE (testing::Message() << layer.width << " rotation " << rotation << " zoom " << zoom);
                const ViewGeometry g (layer, rotation, zoom);
                const Model m = makeModel (layer, rotation, zoom);
                const int F = g.getScaledFirstColumnWidth();
                const int FH = g.getScaledFirstRowHeight();
                const int W = g.getDisplayedWidth();
                const int H = g.getDisplayedHeight();

                // A 40 x 30 window at F - 1, F and F + 1: it starts in the
                // first column up to and including F, in the second after.
                for (int dx : { -1, 0, 1 })
                {
                    const TileRange r = g.tileRange (F + dx, FH + dx, 40, 30);
                    EXPECT_EQ (r.firstColumn, dx <= 0 ? 0 : 1) << dx;
                    EXPECT_EQ (r.firstRow, dx <= 0 ? 0 : 1) << dx;
                    EXPECT_EQ (r.endColumn, indexAt (m, m.columns, F + dx + 39) + 1) << dx;
                    EXPECT_EQ (r.endRow, indexAt (m, m.rows, FH + dx + 29) + 1) << dx;
                }

                // The whole image, and a window hanging over the end.
                EXPECT_EQ (g.tileRange (0, 0, W, H), (TileRange { 0, 0, g.getColumns(), g.getRows() }));
                const TileRange end = g.tileRange (W - 5, H - 5, 100000, 100000);
                EXPECT_EQ (end.endColumn, g.getColumns());
                EXPECT_EQ (end.endRow, g.getRows());
                EXPECT_EQ (end.firstColumn, g.getColumns() - 1);
                // Negative positions count from 0.
                EXPECT_EQ (g.tileRange (-50, -50, 10, 10), (TileRange { 0, 0, 1, 1 }));
            }
}

TEST (ViewGeometry, OrderIndexIsASerpentineFromTheBottomRow)
{
    const ViewGeometry g ({ 1000, 700, 256, 256 }, 0, 100);   // 4 x 3
    const int expected[3][4] = { { 9, 10, 11, 12 }, { 8, 7, 6, 5 }, { 1, 2, 3, 4 } };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ (g.orderIndex (column, row), expected[row][column]) << column << "," << row;
}

TEST (ViewGeometry, NothingWithoutASize)
{
    EXPECT_FALSE (ViewGeometry ({ 0, 700, 256, 256 }, 0, 100).isValid());
    EXPECT_FALSE (ViewGeometry ({ 1000, 700, 0, 256 }, 0, 100).isValid());
    EXPECT_EQ (ViewGeometry().tileRange (0, 0, 100, 100), TileRange());
}

TEST (ThumbnailRegion, CutFromTheThumbnailAndClippedToIt)
{
    // A 1000 x 700 level with a 100 x 70 thumbnail: ten level pixels per
    // thumbnail pixel.
    ThumbnailRegion r;
    ASSERT_TRUE (thumbnailRegionForTile (ragged, 1, 1, 100, 70, r));
    EXPECT_EQ (r.x, 26);          // floor (256 / 10 + 0.5)
    EXPECT_EQ (r.y, 26);
    EXPECT_EQ (r.width, 25);      // floor (256 / 10)
    EXPECT_EQ (r.height, 25);
    EXPECT_EQ (r.tileWidth, 256);

    // The edge tile has the edge's size; its region ends at the thumbnail's edge.
    ASSERT_TRUE (thumbnailRegionForTile (ragged, 3, 2, 100, 70, r));
    EXPECT_EQ (r.tileWidth, 232);
    EXPECT_EQ (r.tileHeight, 188);
    EXPECT_EQ (r.x, 77);
    EXPECT_EQ (r.width, 23);
    EXPECT_EQ (r.y, 51);
    EXPECT_EQ (r.height, 18);

    // A level that is a multiple of the tile: the last tile is whole.
    ASSERT_TRUE (thumbnailRegionForTile (whole, 3, 2, 128, 96, r));
    EXPECT_EQ (r.tileWidth, 256);
    EXPECT_EQ (r.tileHeight, 256);

    // Nothing to cut: an empty thumbnail, a key off the grid, less than a
    // pixel per tile, a region that starts at the thumbnail's edge.
    EXPECT_FALSE (thumbnailRegionForTile (ragged, 0, 0, 0, 70, r));
    EXPECT_FALSE (thumbnailRegionForTile (ragged, 0, 0, 100, 0, r));
    EXPECT_FALSE (thumbnailRegionForTile (ragged, 4, 0, 100, 70, r));
    EXPECT_FALSE (thumbnailRegionForTile (ragged, -1, 0, 100, 70, r));
    EXPECT_FALSE (thumbnailRegionForTile ({ 100000, 100000, 256, 256 }, 0, 0, 300, 300, r));
    EXPECT_FALSE (thumbnailRegionForTile ({ 1000, 700, 256, 256 }, 3, 0, 2, 2, r));    // x0 = 2 = width
}

TEST (TileMapTrim, InvisibleEntriesGoInKeyOrderUntilBelowTheBudget)
{
    // A 20 x 1 strip of entries, each holding 2^20 pixels of image and tile:
    // 20 x 2^20 pixels, over the budget of 16 x 2^20.
    const int64_t half = int64_t (1) << 19;
    auto strip = [&] {
        std::vector<TrimEntry> entries;
        for (int column = 0; column < 20; ++column)
            entries.push_back ({ column, 0, true, true, half, half, true, false });
        return entries;
    };

    // Visible: columns 10..12; kept: 8..14. The trim drops entries 0 to 4
    // (in key order) and stops once 15 x 2^20 remain.
    std::vector<TrimEntry> entries = strip();
    planTileMapTrim (entries, { 10, 0, 13, 1 });
    for (const TrimEntry& e : entries)
    {
        EXPECT_EQ (e.visible, e.column >= 8 && e.column < 15) << e.column;
        EXPECT_EQ (e.drop, e.column < 5) << e.column;
    }

    // Below the budget nothing is dropped, though entries leave the range.
    entries = strip();
    entries.resize (15);
    planTileMapTrim (entries, { 0, 0, 1, 1 });
    for (const TrimEntry& e : entries)
    {
        EXPECT_FALSE (e.drop);
        EXPECT_EQ (e.visible, e.column < 3);
    }

    // An entry whose image went still holds its tile: it counts and goes.
    // One that holds nothing neither counts nor goes.
    entries = strip();
    entries[0] = { 0, 0, false, false, 0, 0, true, false };
    for (int column = 1; column < 4; ++column)
    {
        entries[size_t (column)].hasImage = false;
        entries[size_t (column)].imagePixels = 0;
    }
    planTileMapTrim (entries, { 17, 0, 18, 1 });
    for (const TrimEntry& e : entries)
        EXPECT_EQ (e.drop, e.column >= 1 && e.column < 5) << e.column;
    EXPECT_TRUE (entries[0].visible);
}
