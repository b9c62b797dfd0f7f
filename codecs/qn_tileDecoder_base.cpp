/*
 * Computes the size of one tile clipped to its level, using the geometry's per-level tables.
 */
#include "codecs/qn_tileDecoder_base.h"

#include <cstddef>

bool qn_tile_geometry::targetSize (int column, int row, int level, int& outWidth, int& outHeight) const
{
    if (! hasGeometry() || level < 0
         || static_cast<size_t> (level) >= edgeSizes.size()
         || static_cast<size_t> (level) >= tileGrids.size())
        return false;

    const qn_tile_extent& edge = edgeSizes[static_cast<size_t> (level)];
    const qn_tile_extent& grid = tileGrids[static_cast<size_t> (level)];
    // Only the last column takes the edge width: with 256-wide tiles, 4 across and an edge of 100,
    // column 3 gets width 100 and the others 256.
    outWidth = (column + 1 == grid.width) ? edge.width : tileWidth;
    outHeight = (row + 1 == grid.height) ? edge.height : tileHeight;
    return true;
}
