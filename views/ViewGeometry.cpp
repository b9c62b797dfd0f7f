/*
 * Works out an image view's tile grid from one layer. The constructor counts the file's columns
 * and rows and sizes the edge tiles. It scales each tile separately to get the displayed size and
 * swaps the axes for odd quarter turns. Position, width and range queries all build on a scaled
 * first column or row followed by uniform scaled tiles. layerKey maps painted keys back to the
 * layer, thumbnailRegionForTile finds a tile's share of the thumbnail, and planTileMapTrim marks
 * held entries to drop against the pixel budget.
 */
#include "views/ViewGeometry.h"

#include <algorithm>
#include <cmath>

ViewGeometry::ViewGeometry (const LayerGrid& layer, int rotationToUse, int zoomToUse)
    : rotation (rotationToUse & 3), zoom (zoomToUse)
{
    // On bad input valid stays false and every size stays 0, so tileRange gives an empty range.
    if (layer.width <= 0 || layer.height <= 0 || layer.tileWidth <= 0 || layer.tileHeight <= 0 || zoom <= 0)
        return;

    // Ceiling division in 64 bits: a width of 1000 with 256-pixel tiles gives 4 columns and an
    // edge of 1000 % 256 = 232.
    across = static_cast<int> ((int64_t (layer.width) + layer.tileWidth - 1) / layer.tileWidth);
    down = static_cast<int> ((int64_t (layer.height) + layer.tileHeight - 1) / layer.tileHeight);
    edgeWidth = layer.width % layer.tileWidth;
    edgeHeight = layer.height % layer.tileHeight;
    // A width of 1024 leaves remainder 0, so the last column is a whole 256-pixel tile.
    if (edgeWidth == 0)
        edgeWidth = layer.tileWidth;
    if (edgeHeight == 0)
        edgeHeight = layer.tileHeight;

    // Displayed size in the file's orientation: the tiles are scaled one by one.
    const int64_t fileWidth = int64_t (edgeWidth) * zoom / 100 + (int64_t (layer.tileWidth) * zoom / 100) * (across - 1);
    // Truncated tile by tile: at zoom 33, width 1000 and 256-pixel tiles give 232*33/100 = 76 plus
    // 3 * (256*33/100 = 84), so 328, not 1000*33/100 = 330.
    const int64_t fileHeight = int64_t (edgeHeight) * zoom / 100 + (int64_t (layer.tileHeight) * zoom / 100) * (down - 1);

    // Odd turns swap the axes, so painted columns run along the file's rows.
    const bool turned = (rotation & 1) != 0;
    columns = turned ? down : across;
    rows = turned ? across : down;
    tileWidth = turned ? layer.tileHeight : layer.tileWidth;
    tileHeight = turned ? layer.tileWidth : layer.tileHeight;
    displayedWidth = static_cast<int> (turned ? fileHeight : fileWidth);
    displayedHeight = static_cast<int> (turned ? fileWidth : fileHeight);

    // The painted grid's first column and row are whichever of the file's
    // columns and rows the turn brings to the top left.
    switch (rotation)
    {
        case 0: firstColumnWidth = layer.tileWidth; firstRowHeight = layer.tileHeight; break;
        // One clockwise quarter turn brings the file's last row to the left and its first column
        // to the top.
        case 1: firstColumnWidth = edgeHeight;      firstRowHeight = layer.tileWidth;  break;
        case 2: firstColumnWidth = edgeWidth;       firstRowHeight = edgeHeight;       break;
        // rotation is masked to 0..3, so this is three turns: the file's first row goes to the
        // left and its last column to the top.
        default: firstColumnWidth = layer.tileHeight; firstRowHeight = edgeWidth;      break;
    }
    valid = true;
}

int ViewGeometry::columnPosition (int column) const
{
    // Negative columns are placed at 0, like column 0.
    if (column <= 0)
        return 0;
    return static_cast<int> (getScaledFirstColumnWidth() + int64_t (column - 1) * getScaledTileWidth());
}

int ViewGeometry::rowPosition (int row) const
{
    if (row <= 0)
        return 0;
    return static_cast<int> (getScaledFirstRowHeight() + int64_t (row - 1) * getScaledTileHeight());
}

int ViewGeometry::columnWidth (int column) const
{
    const int start = columnPosition (column);
    // The last column is cut at the displayed edge. In the zoom 33 example, column 3 starts at 84
    // + 2*84 = 252, would end at 336, and is cut to 328, so it is 76 wide. Columns past the end
    // come out 0.
    const int end = std::min (start + (column == 0 ? getScaledFirstColumnWidth() : getScaledTileWidth()), displayedWidth);
    return std::max (0, end - start);
}

int ViewGeometry::rowHeight (int row) const
{
    const int start = rowPosition (row);
    const int end = std::min (start + (row == 0 ? getScaledFirstRowHeight() : getScaledTileHeight()), displayedHeight);
    return std::max (0, end - start);
}

namespace
{
    // One axis of the range: first index and one past the last.
    void axisRange (int position, int length, int first, int tile, int count, int& outFirst, int& outEnd)
    {
        // With first and tile both 84, position 100 gives (100-84)/84+1 = 1, and position 200
        // gives 2.
        outFirst = first < position ? (position - first) / tile + 1 : 0;
        // Position 100 with length 50 gives (50+84+100-84-1)/84+1 = 2, so columns [1,2). A
        // rectangle ending inside the first column gives an end of 1.
        const int64_t end = first < int64_t (position) + length
                                ? (int64_t (length) + tile + position - first - 1) / tile + 1
                                : 1;
        outEnd = static_cast<int> (std::min<int64_t> (end, count));
    }
}

TileRange ViewGeometry::tileRange (int x, int y, int width, int height) const
{
    TileRange range;
    if (! valid || getScaledTileWidth() <= 0 || getScaledTileHeight() <= 0)
        return range;

    x = std::max (0, x);
    y = std::max (0, y);
    width = std::min (std::max (0, width), displayedWidth);
    height = std::min (std::max (0, height), displayedHeight);

    // The first column or row may differ in size from the rest, so each axis is measured from the
    // end of the first one.
    axisRange (x, width, getScaledFirstColumnWidth(), getScaledTileWidth(), columns, range.firstColumn, range.endColumn);
    axisRange (y, height, getScaledFirstRowHeight(), getScaledTileHeight(), rows, range.firstRow, range.endRow);
    return range;
}

void ViewGeometry::layerKey (int column, int row, int& outX, int& outY) const
{
    switch (rotation)
    {
        case 0: outX = column;               outY = row;                break;
        // With 4 across and 3 down, painted (0,0) maps to layer (0,2), the file's bottom-left
        // tile.
        case 1: outX = row;                  outY = down - 1 - column;  break;
        case 2: outX = across - 1 - column;  outY = down - 1 - row;     break;
        default: outX = across - 1 - row;    outY = column;             break;
    }
}

int ViewGeometry::orderIndex (int column, int row) const
{
    // With 4 across and 3 down, bottom row 2 counts 1..4 left to right, row 1 counts 8 down to 5,
    // and row 0 counts 9..12. The direction follows the row's parity, not its distance from the
    // bottom.
    const int base = (down - 1 - row) * across;
    return (row % 2 == 0) ? base + column + 1 : base + across - column;
}

//==============================================================================
bool thumbnailRegionForTile (const LayerGrid& layer, int x, int y, int thumbnailWidth, int thumbnailHeight,
                             ThumbnailRegion& out)
{
    // An unrotated grid at 100 % is used only for the counts and the edge sizes.
    const ViewGeometry grid (layer, 0, 100);
    if (! grid.isValid() || thumbnailWidth <= 0 || thumbnailHeight <= 0)
        return false;
    if (x < 0 || y < 0 || x >= grid.getAcross() || y >= grid.getDown())
        return false;

    ThumbnailRegion region;
    region.tileWidth = x == grid.getAcross() - 1 ? grid.getEdgeWidth() : layer.tileWidth;
    region.tileHeight = y == grid.getDown() - 1 ? grid.getEdgeHeight() : layer.tileHeight;

    // How many level pixels one thumbnail pixel covers, in single precision
    // as the placeholders have always been cut.
    const float sx = float (layer.width) / float (thumbnailWidth);
    const float sy = float (layer.height) / float (thumbnailHeight);
    // The start is rounded and the size is floored. With a 1000-pixel layer and a 100-pixel
    // thumbnail, sx is 10: tile 2 starts at 512/10+0.5 → 51 and is 25 wide.
    region.x = static_cast<int> (std::floor (float (int64_t (x) * layer.tileWidth) / sx + 0.5f));
    region.y = static_cast<int> (std::floor (float (int64_t (y) * layer.tileHeight) / sy + 0.5f));
    region.width = static_cast<int> (std::floor (float (region.tileWidth) / sx));
    region.height = static_cast<int> (std::floor (float (region.tileHeight) / sy));
    // The size is cut so the region ends at the thumbnail's edge.
    if (int64_t (region.x) + region.width > thumbnailWidth)
        region.width = thumbnailWidth - region.x;
    if (int64_t (region.y) + region.height > thumbnailHeight)
        region.height = thumbnailHeight - region.y;

    // The last tiles can start at the thumbnail's edge, and a thumbnail much
    // smaller than the level gives a tile less than one pixel.
    if (region.x < 0 || region.y < 0 || region.width <= 0 || region.height <= 0)
        return false;
    out = region;
    return true;
}

//==============================================================================
void planTileMapTrim (std::vector<TrimEntry>& entries, const TileRange& visible)
{
    // The widened range is clamped at 0 only at the start; keys past the grid's end are never
    // present.
    const int firstColumn = std::max (0, visible.firstColumn - 2);
    const int firstRow = std::max (0, visible.firstRow - 2);
    const int endColumn = visible.endColumn + 2;
    const int endRow = visible.endRow + 2;

    int64_t held = 0;
    for (TrimEntry& entry : entries)
    {
        // drop is reset for every entry, so marks from an earlier trim do not carry over.
        entry.drop = false;
        if (! entry.hasImage && ! entry.hasTile)
            continue;
        // Only entries holding pixels are counted. visible is only ever cleared here, so inside
        // the widened range each entry keeps the flag its caller gave it.
        held += entry.imagePixels + entry.tilePixels;
        if (entry.column < firstColumn || entry.column >= endColumn || entry.row < firstRow || entry.row >= endRow)
            entry.visible = false;
    }

    for (TrimEntry& entry : entries)
    {
        // The loop stops as soon as the held pixels fall below the budget. Visible entries are
        // never dropped, so the total can stay above the budget.
        if (held < viewPixelBudget)
            break;
        if ((entry.hasImage || entry.hasTile) && ! entry.visible)
        {
            entry.drop = true;
            held -= entry.imagePixels + entry.tilePixels;
        }
    }
}
