/*
 * Lays out a list of rows in two passes. The first pass stacks ordinary rows downward from area.y.
 * The second stacks bottom-anchored rows upward from area.height. Flexible rows in both passes get
 * one share, computed in advance from the height the fixed rows leave. rowsHeight gives the height
 * all visible rows need when each flexible row is at its cap.
 */
#include "dialogs/RowLayout.h"

#include <algorithm>
#include <climits>

std::vector<RowPlacement> layoutRows (const std::vector<RowLayoutRow>& rows, int spacing, const RowLayoutArea& area)
{
    std::vector<RowPlacement> placements (rows.size());

    int64_t fixedHeight = 0;
    int flexibleRows = 0;
    // Each visible row adds one spacing, bottom-anchored rows included, so n visible rows reserve
    // n spacings, one more than fall between them.
    for (const auto& row : rows)
    {
        if (! row.visible)
            continue;
        fixedHeight += spacing;
        if (row.flexible)
            ++flexibleRows;
        else
            fixedHeight += row.height;
    }

    // A list without flexible rows has no share to divide.
    const int64_t share = flexibleRows > 0 ? (int64_t (area.height) - fixedHeight) / flexibleRows : 0;

    // A flexible row takes the share clamped to between 0 and its cap. With area 300, fixed part
    // 200 and two flexible rows, the share is 50; a cap of 40 gives 40. A negative share, when the
    // fixed part exceeds the area, gives 0.
    auto heightOf = [&] (const RowLayoutRow& row) -> int32_t
    {
        if (! row.flexible)
            return row.height;
        return static_cast<int32_t> (std::max<int64_t> (0, std::min<int64_t> (share, row.cap)));
    };
    auto widthOf = [&] (const RowLayoutRow& row) { return row.fullWidth ? area.width : row.width; };

    int64_t y = area.y;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        if (! row.visible || row.bottomAnchored)
            continue;
        const int32_t h = heightOf (row);
        // Hidden rows keep a default placement with placed false.
        placements[i] = { true, area.x, static_cast<int32_t> (y), widthOf (row), h };
        y += h + spacing;
    }

    int64_t bottom = area.height;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        if (! row.visible || ! row.bottomAnchored)
            continue;
        const int32_t h = heightOf (row);
        placements[i] = { true, area.x, static_cast<int32_t> (bottom - h), widthOf (row), h };
        // Each anchored row moves the bottom up by its height and one spacing, so the first
        // anchored row in the list sits lowest.
        bottom -= h + spacing;
    }
    return placements;
}

int32_t rowsHeight (const std::vector<RowLayoutRow>& rows, int spacing)
{
    int64_t height = 0;
    int visible = 0;
    for (const auto& row : rows)
    {
        if (! row.visible)
            continue;
        height += row.flexible ? row.cap : row.height;
        ++visible;
    }
    // Spacing is counted only between visible rows, and the total is clamped to INT32_MAX.
    if (visible > 1)
        height += int64_t (spacing) * (visible - 1);
    return static_cast<int32_t> (std::min<int64_t> (height, INT32_MAX));
}
