// The export options dialog's rules apart from any window: the sizes it
// offers, what OK hands to the export, where the window goes, and the row
// layout of its controls.

#include "dialogs/ExportOptionsRules.h"
#include "dialogs/RowLayout.h"

#include <gtest/gtest.h>

using namespace export_options;

namespace
{
    // The layer sizes of a chain over a full-size level, halved (floor)
    // until one 256-pixel tile holds a layer.
    std::vector<Size> chainSizes (int width, int height)
    {
        std::vector<Size> sizes { { width, height } };
        // Starts from the full size and halves both sides, dropping remainders, while either side
        // exceeds 256. For 100000 x 80000 the widths run 100000, 50000, 25000, 12500, 6250, 3125,
        // 1562, 781, 390, 195, giving ten layers, and the loop stops once 195 x 156 fits.
        while (sizes.back().width > 256 || sizes.back().height > 256)
            sizes.push_back ({ sizes.back().width / 2, sizes.back().height / 2 });
        return sizes;
    }

    // Turns each listed item into "id: text", the form the table rows spell out, such as "2: 50000
    // x 40000".
    std::vector<std::string> texts (const SizeList& list)
    {
        std::vector<std::string> out;
        for (const auto& item : list.items)
            out.push_back (std::to_string (item.id) + ": " + item.text());
        return out;
    }
}

TEST (ExportOptionsRules, SizeListTable)
{
    const auto big = chainSizes (100000, 80000);
    // The row counts below rest on this chain of ten layers: 10 when every layer is listed, and 9
    // when JPEG leaves out the 100000-wide first one.
    ASSERT_EQ (big.size(), 10u);
    // A value-initialized crop. The rows pass it with the crop ticked, and it lists the uncropped
    // sizes, as the empty-crop row does.
    const Rect noCrop {};
    // Half the full width and a quarter of the full height, in full-size pixels. Layer 2 shows it
    // as 25000 x 10000 and layer 3 as 12500 x 5000.
    const Rect halfCrop { 1000, 600, 50000, 20000 };

    struct Row
    {
        const char* what;
        Rect crop;
        bool cropEnabled;
        int format;
        // The id chosen before, tried first for selectedId. Ids number layers from 1 at full size,
        // so a left-out layer keeps its number and JPEG's list starts at 2.
        int remembered;
        std::vector<std::string> first;   // the first items
        // How many items the whole list holds, beyond those spelled out in first.
        size_t count;
        // The id expected in selectedId once the list is built.
        int selected;
    };
    // In the tiny-crop rows, 3 x 5 on layer 2 becomes 3 * 50000 / 100000 = 1 by 5 * 40000 / 80000
    // = 2. Layer 3 would be 0 wide, so the list stops at two items. A remembered 6 lies beyond
    // that list, so the last id, 2, is selected.
    const Row rows[] = {
        { "JPEG leaves out sides over 65500 and selects the first that fits", noCrop, true, Format_Jpeg, 0,
          { "2: 50000 x 40000", "3: 25000 x 20000" }, 9, 2 },
        { "TIFF lists every layer and keeps the id", noCrop, true, Format_TiffLzw, 2,
          { "1: 100000 x 80000", "2: 50000 x 40000" }, 10, 2 },
        { "JPEG with the first layer remembered takes the next", noCrop, true, Format_Jpeg, 1,
          { "2: 50000 x 40000" }, 9, 2 },
        { "a crop scales every layer", halfCrop, true, Format_TiffUncompressed, 0,
          { "1: 50000 x 20000", "2: 25000 x 10000", "3: 12500 x 5000" }, 10, 1 },
        { "unticking the crop lists the full sizes and keeps the id", halfCrop, false, Format_TiffUncompressed, 3,
          { "1: 100000 x 80000", "2: 50000 x 40000", "3: 25000 x 20000" }, 10, 3 },
        { "an empty crop is no crop", { 500, 500, 0, 40 }, true, Format_TiffUncompressed, 0,
          { "1: 100000 x 80000" }, 10, 1 },
        { "a tiny crop offers no zero sizes", { 10, 10, 3, 5 }, true, Format_TiffUncompressed, 0,
          { "1: 3 x 5", "2: 1 x 2" }, 2, 1 },
        { "a remembered id left out with nothing after it falls back to the last listed", { 10, 10, 3, 5 }, true,
          Format_TiffUncompressed, 6, { "1: 3 x 5", "2: 1 x 2" }, 2, 2 },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto list = buildSizeList (big, row.crop, row.cropEnabled, row.format, row.remembered);
        const auto got = texts (list);
        // Checked before slicing, so that got.begin() plus the expected count never runs past the
        // end.
        ASSERT_GE (got.size(), row.first.size());
        EXPECT_EQ (std::vector<std::string> (got.begin(), got.begin() + long (row.first.size())), row.first);
        EXPECT_EQ (got.size(), row.count);
        EXPECT_EQ (list.selectedId, row.selected);
        // Whatever the row, no listed size has a zero side, and under JPEG neither side exceeds
        // 65500.
        for (const auto& item : list.items)
        {
            EXPECT_GT (item.size.width, 0);
            EXPECT_GT (item.size.height, 0);
            if (row.format == Format_Jpeg)
                EXPECT_TRUE (item.size.width <= 65500 && item.size.height <= 65500);
        }
    }
}

// The crop's share is taken exactly, not through a rounded ratio: 15 / 22
// as a double times 22 truncates to 14.
TEST (ExportOptionsRules, CropShareIsExact)
{
    // Layer 2 is 22 x 23 halved and rounded down. The crop 15 x 13 on it is 15 * 11 / 22 = 7 (7.5
    // truncated) by 13 * 11 / 23 = 6 (6.2 truncated).
    const std::vector<Size> sizes { { 22, 23 }, { 11, 11 } };
    const auto list = buildSizeList (sizes, { 2, 3, 15, 13 }, true, Format_TiffLzw, 0);
    ASSERT_EQ (list.items.size(), 2u);
    EXPECT_EQ (list.items[0].size, (Size { 15, 13 }));
    EXPECT_EQ (list.items[1].size, (Size { 7, 6 }));
    // On id 1, the full-size layer, the region handed to the export is the crop itself, unscaled.
    EXPECT_EQ (computeOutput (sizes, { 2, 3, 15, 13 }, true, 1).region, (Rect { 2, 3, 15, 13 }));
}

TEST (ExportOptionsRules, OkOutputTable)
{
    // The same ten-layer chain as above, so ids 1 to 10 are valid and 11 is not.
    const auto big = chainSizes (100000, 80000);
    struct Row
    {
        const char* what;
        Rect crop;
        bool cropEnabled;
        int selected;
        bool valid;
        Size level;
        Rect region;
    };
    // Regions are the crop scaled to the chosen layer and truncated. Layer 4 is an eighth of full
    // size (12500 of 100000), so the corner 1001, 601 becomes 125, 75 and the size 50000 x 20000
    // becomes 6250 x 2500. Ids 0 and 11 name no layer and make the output invalid.
    const Row rows[] = {
        { "no crop, third layer", {}, true, 3, true, { 25000, 20000 }, { 0, 0, 25000, 20000 } },
        { "crop on the second layer", { 1000, 600, 50000, 20000 }, true, 2, true, { 50000, 40000 }, { 500, 300, 25000, 10000 } },
        { "crop on the finest layer", { 1001, 601, 50000, 20000 }, true, 1, true, { 100000, 80000 }, { 1001, 601, 50000, 20000 } },
        { "odd crop corner four layers down", { 1001, 601, 50000, 20000 }, true, 4, true, { 12500, 10000 }, { 125, 75, 6250, 2500 } },
        { "crop unticked", { 1000, 600, 50000, 20000 }, false, 2, true, { 50000, 40000 }, { 0, 0, 50000, 40000 } },
        { "an empty crop exports the whole layer, not a shifted one", { 70000, 50000, 0, 0 }, true, 2, true,
          { 50000, 40000 }, { 0, 0, 50000, 40000 } },
        { "no layer of that id", {}, true, 11, false, {}, {} },
        { "nothing selected", {}, true, 0, false, {}, {} },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto out = computeOutput (big, row.crop, row.cropEnabled, row.selected);
        EXPECT_EQ (out.valid, row.valid);
        // An invalid output's level and region are not compared, since the rows give none.
        if (! row.valid)
            continue;
        EXPECT_EQ (out.levelSize, row.level);
        EXPECT_EQ (out.region, row.region);
    }
}

TEST (ExportOptionsRules, FormatsAndCrops)
{
    // Of the saved values tried, 5 and 7 come back unchanged, and every other value, negative and
    // very large ones included, becomes 1.
    EXPECT_EQ (initialFormat (5), 5);
    EXPECT_EQ (initialFormat (7), 7);
    for (const int saved : { 1, 0, 2, 6, -1, 33003 })
        EXPECT_EQ (initialFormat (saved), 1) << saved;

    // A crop region dragged partly outside the image is clipped to it.
    EXPECT_EQ (clipToImage ({ -50, 900, 300, 300 }, 1000, 1000), (Rect { 0, 900, 250, 100 }));
    // The clip above keeps x 0 to 250 of -50 to 250, and y 900 to 1000 of 900 to 1200. A region
    // lying wholly right of the 1000-wide image clips to the empty Rect.
    EXPECT_EQ (clipToImage ({ 1200, 10, 30, 30 }, 1000, 1000), Rect {});
}

TEST (ExportOptionsRules, PlacementOnEitherSide)
{
    // Each row's y is 150 above the work area's centre: 1200 / 2 - 150 = 450, and 30 + 1170 / 2 -
    // 150 = 465. The dialog goes on the side with more room, either at the region's right edge or
    // 340 left of its left edge. It is then clamped to 0 and to 340 from the screen's right edge.
    // In the third row each side has 100 and the dialog goes right, where 1500 is clamped to 1260.
    struct Row { const char* what; Rect screen; Rect region; Point at; };
    const Row rows[] = {
        { "more room right: at the region's right edge", { 0, 0, 1600, 1200 }, { 100, 100, 200, 200 }, { 300, 450 } },
        { "more room left: 340 left of the region", { 0, 0, 1600, 1200 }, { 1300, 100, 250, 100 }, { 960, 450 } },
        { "right, kept 340 from the screen's right edge", { 0, 0, 1600, 1200 }, { 100, 100, 1400, 100 }, { 1260, 450 } },
        { "left, kept at 0", { 0, 0, 1600, 1200 }, { 200, 100, 1395, 100 }, { 0, 450 } },
        { "no crop region", { 0, 0, 1600, 1200 }, {}, { 0, 450 } },
        { "150 above the centre of a work area below a panel", { 0, 30, 1600, 1170 }, { 100, 100, 200, 200 }, { 300, 465 } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The two-argument form; only the returned point is checked.
        const auto at = placeBeside (row.screen, row.region);
        EXPECT_EQ (at.x, row.at.x);
        EXPECT_EQ (at.y, row.at.y);
    }
}

TEST (ExportOptionsRules, TheDialogDoesNotCoverTheCropRegion)
{
    // A dialog of 338 x 300 on a 1600 x 1200 screen; the usual place is 150
    // above the middle (y 450 to 750).
    const Size dialog { 338, 300 };
    const Rect screen { 0, 0, 1600, 1200 };
    struct Row { const char* what; Rect region; Point at; };
    // In the first row the region ends at x 1261, so 1260 would overlap it by one pixel; the
    // dialog moves to 1261, and its right edge at 1599 still fits. The second region spans x 200
    // to 1400, leaving 200 on either side for a 338-wide dialog, so it goes below at y 800 (800 +
    // 300 = 1100). The third region reaches y 1150, leaving 50 below, so the dialog goes above at
    // 500 - 300 = 200.
    const Row rows[] = {
        { "kept 340 from the screen's edge it would cover the region's right edge: wholly right of it",
          { 50, 400, 1211, 400 }, { 1261, 450 } },
        { "no room beside a wide region: below it", { 200, 300, 1200, 500 }, { 1260, 800 } },
        { "no room beside or below: above it", { 200, 500, 1200, 650 }, { 1260, 200 } },
        { "a region covering the screen: where the dialog covers least of it, inside the screen",
          { 10, 10, 1580, 1180 }, { 1260, 900 } },
        { "no overlap at the usual place: the usual place", { 100, 100, 1400, 100 }, { 1260, 450 } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto at = placeBeside (screen, row.region, dialog);
        EXPECT_EQ (at, row.at) << at.x << ", " << at.y;
        // Half-open rectangle intersection, so sharing only an edge, as at x 1261, is no overlap.
        const bool covers = at.x < row.region.x + row.region.width && row.region.x < at.x + dialog.width
                         && at.y < row.region.y + row.region.height && row.region.y < at.y + dialog.height;
        // Only the covering row may overlap, since no place on the screen misses that region.
        // Every row must still keep the dialog within 1600 x 1200.
        if (std::string (row.what).find ("covering") == std::string::npos)
            EXPECT_FALSE (covers);
        EXPECT_GE (at.x, 0);
        EXPECT_LE (at.x + dialog.width, 1600);
        EXPECT_GE (at.y, 0);
        EXPECT_LE (at.y + dialog.height, 1200);
    }
}

//==============================================================================
TEST (RowLayout, Table)
{
    using Rows = std::vector<RowLayoutRow>;
    // Builders for the row kinds. Each sets only its own fields and leaves the rest at
    // RowLayoutRow's defaults.
    auto fixed = [] (int w, int h) { RowLayoutRow r; r.width = w; r.height = h; return r; };
    auto bottom = [] (int w, int h) { RowLayoutRow r; r.width = w; r.height = h; r.bottomAnchored = true; return r; };
    auto flexible = [] (int w, int cap) { RowLayoutRow r; r.width = w; r.flexible = true; r.cap = cap; return r; };
    auto hidden = [] (int w, int h) { RowLayoutRow r; r.width = w; r.height = h; r.visible = false; return r; };
    auto full = [] (int h) { RowLayoutRow r; r.height = h; r.fullWidth = true; return r; };

    struct Row
    {
        const char* what;
        Rows rows;
        RowLayoutArea area;
        std::vector<std::array<int, 4>> expected;   // x, y, w, h per row; w -1: not placed
    };
    // With spacing 8, rows stack at 8, then 8 + 24 + 8 = 40, then 40 + 15 + 8 = 63; a hidden row
    // adds neither its height nor a gap. Bottom rows are measured from the area's height value,
    // 308, not from its y plus height: 308 - 24 = 284, then 284 - 8 - 30 = 246.
    const Row table[] = {
        { "rows stacked from the area's top with the spacing between",
          { fixed (240, 24), fixed (256, 15), fixed (300, 20) }, { 16, 8, 330, 308 },
          { { 16, 8, 240, 24 }, { 16, 40, 256, 15 }, { 16, 63, 300, 20 } } },
        { "a hidden row takes no room",
          { fixed (240, 24), hidden (256, 15), fixed (300, 20) }, { 16, 8, 330, 308 },
          { { 16, 8, 240, 24 }, { 0, 0, -1, 0 }, { 16, 40, 300, 20 } } },
        { "bottom rows go up from the area's height, in list order",
          { fixed (240, 24), bottom (60, 24), bottom (70, 30) }, { 16, 8, 330, 308 },
          { { 16, 8, 240, 24 }, { 16, 284, 60, 24 }, { 16, 246, 70, 30 } } },
        { "flexible rows share the free height up to their caps",
          { fixed (100, 50), flexible (100, 100), flexible (100, 30) }, { 0, 0, 400, 200 },
          { { 0, 0, 100, 50 }, { 0, 58, 100, 63 }, { 0, 129, 100, 30 } } },
        { "a full-width row is as wide as the area", { full (24) }, { 96, 8, 250, 300 }, { { 96, 8, 250, 24 } } },
        { "no rows", {}, { 0, 0, 100, 100 }, {} },
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE (row.what);
        // Spacing is 8 for every table row. The result holds one entry per input row, placed or
        // not.
        const auto placed = layoutRows (row.rows, 8, row.area);
        ASSERT_EQ (placed.size(), row.expected.size());
        for (size_t i = 0; i < placed.size(); ++i)
        {
            const auto& e = row.expected[i];
            // A width of -1 in the expectations marks a row that must come back unplaced; its
            // other numbers are ignored.
            if (e[2] < 0)
            {
                EXPECT_FALSE (placed[i].placed) << i;
                continue;
            }
            EXPECT_TRUE (placed[i].placed) << i;
            EXPECT_EQ ((std::array<int, 4> { placed[i].x, placed[i].y, placed[i].width, placed[i].height }), e) << i;
        }
    }
}

TEST (RowLayout, AnAreaOfTheRowsHeightLeavesNoBandAboveTheBottomRows)
{
    auto fixed = [] (int h) { RowLayoutRow r; r.width = 100; r.height = h; return r; };
    auto bottom = [] (int h) { RowLayoutRow r; r.width = 60; r.height = h; r.bottomAnchored = true; return r; };
    auto hidden = [] (int h) { RowLayoutRow r; r.width = 100; r.height = h; r.visible = false; return r; };
    const std::vector<std::vector<RowLayoutRow>> lists = {
        { fixed (24), fixed (15), fixed (20), bottom (24) },
        { fixed (24), hidden (15), hidden (20), fixed (24), bottom (24) },
        { fixed (24), bottom (24), bottom (30) },
    };
    for (const auto& rows : lists)
    {
        // For the first list the top rows end at 8 + 24 + 8 + 15 + 8 + 20 = 83. An area height of
        // 115 puts the bottom row at 115 - 24 = 91, exactly one spacing below, so rowsHeight must
        // return 107 for the check to hold.
        const int height = rowsHeight (rows, 8);
        // The area starts at 8: its height is what the rows need plus 8.
        const auto placed = layoutRows (rows, 8, { 16, 8, 300, 8 + height });
        // INT32_MAX and 0 seed the minimum and the maximum, so that any placed row replaces them.
        int lastTop = 0, firstBottom = INT32_MAX;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            if (! placed[i].placed)
                continue;
            // Unplaced rows are skipped above. Each list has at least one placed row of each kind,
            // so both bounds get set.
            if (rows[i].bottomAnchored)
                firstBottom = std::min (firstBottom, placed[i].y);
            else
                lastTop = std::max (lastTop, placed[i].y + placed[i].height);
        }
        EXPECT_EQ (firstBottom - lastTop, 8) << "rows height " << height;
    }
    // With no rows there is nothing to stack and no gap to count.
    EXPECT_EQ (rowsHeight ({}, 8), 0);
}
