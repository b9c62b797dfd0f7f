#pragma once
// The arithmetic of an image view's tile grid, apart from any window: the
// displayed layer's tiles scaled by the in-level zoom and turned by the
// view's rotation. Keys of the view's tile map count columns and rows of the
// painted grid from the top left of the turned image; only the calls into the
// layer turn them back into the layer's own orientation (layerKey).
//
// All sizes are truncated to whole pixels tile by tile, as the tiles are
// rendered: the displayed width is the last column's scaled width plus the
// other columns' scaled tile width, not the level's width scaled.

#include <cstdint>
#include <vector>

// The displayed layer as the view sees it, in the file's orientation.
struct LayerGrid
{
    int width = 0;         // the level's size in pixels
    int height = 0;
    int tileWidth = 0;
    int tileHeight = 0;
};

// Columns first..end-1 and rows first..end-1 of the painted grid.
struct TileRange
{
    int firstColumn = 0;
    int firstRow = 0;
    int endColumn = 0;
    int endRow = 0;

    bool operator== (const TileRange& o) const
    {
        return firstColumn == o.firstColumn && firstRow == o.firstRow && endColumn == o.endColumn && endRow == o.endRow;
    }
};

class ViewGeometry
{
public:
    ViewGeometry() = default;

    // rotation: quarter turns clockwise (0..3); zoom: the in-level zoom in percent.
    ViewGeometry (const LayerGrid& layer, int rotation, int zoom);

    // A level and tile size to work with (every size above 0).
    bool isValid() const { return valid; }

    int getRotation() const { return rotation; }
    int getZoom() const { return zoom; }

    // The layer's grid in the file's orientation, and the width of its last
    // column and height of its last row (a whole tile when the level is a
    // multiple of the tile size).
    int getAcross() const { return across; }
    int getDown() const { return down; }
    int getEdgeWidth() const { return edgeWidth; }
    int getEdgeHeight() const { return edgeHeight; }

    // The painted grid: columns and rows in the view's orientation.
    int getColumns() const { return columns; }
    int getRows() const { return rows; }

    // Tile size in the view's orientation, unscaled and scaled.
    int getTileWidth() const { return tileWidth; }
    int getTileHeight() const { return tileHeight; }
    int getScaledTileWidth() const { return scale (tileWidth); }
    int getScaledTileHeight() const { return scale (tileHeight); }

    // The leftmost column's width and the top row's height, unscaled (the
    // view keeps these) and scaled.
    int getFirstColumnWidth() const { return firstColumnWidth; }
    int getFirstRowHeight() const { return firstRowHeight; }
    int getScaledFirstColumnWidth() const { return scale (firstColumnWidth); }
    int getScaledFirstRowHeight() const { return scale (firstRowHeight); }

    // The size of the painted image.
    int getDisplayedWidth() const { return displayedWidth; }
    int getDisplayedHeight() const { return displayedHeight; }

    // Where column i and row j are painted, relative to the image's top left.
    int columnPosition (int column) const;
    int rowPosition (int row) const;
    // Their painted width and height (the last ones end at the image's edge).
    int columnWidth (int column) const;
    int rowHeight (int row) const;

    // The columns and rows a rectangle of the painted image touches (its
    // position already relative to the image, margins removed): negative x
    // and y count as 0, width and height are limited to the displayed size.
    TileRange tileRange (int x, int y, int width, int height) const;

    // The layer's own column and row of the painted grid's (column, row).
    void layerKey (int column, int row, int& outX, int& outY) const;

    // The informative number tile labels show: the layer's tiles numbered
    // from 1 in a serpentine from the bottom row.
    int orderIndex (int column, int row) const;

private:
    int scale (int size) const { return static_cast<int> (int64_t (size) * zoom / 100); }

    bool valid = false;
    int rotation = 0;
    int zoom = 100;
    int across = 0, down = 0;
    int edgeWidth = 0, edgeHeight = 0;
    int columns = 0, rows = 0;
    int tileWidth = 0, tileHeight = 0;
    int firstColumnWidth = 0, firstRowHeight = 0;
    int displayedWidth = 0, displayedHeight = 0;
};

// The region of the file's thumbnail that stands for one tile of the
// displayed layer, and the size of that tile.
struct ThumbnailRegion
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int tileWidth = 0;     // the tile's own size (edge tiles are smaller)
    int tileHeight = 0;
};

// The thumbnail region for the layer's tile (x, y); false when there is none
// to cut: a key off the grid, an empty thumbnail, or a region that is empty
// once it is cut to the thumbnail.
bool thumbnailRegionForTile (const LayerGrid& layer, int x, int y, int thumbnailWidth, int thumbnailHeight,
                             ThumbnailRegion& out);

// Tiles a view holds beyond what it shows are dropped while the tile map
// holds this many pixels (rendered images and tiles counted).
constexpr int64_t viewPixelBudget = 16777216;

// One tile-map entry as the trim sees it, in key order.
struct TrimEntry
{
    int column = 0;
    int row = 0;
    bool hasImage = false;       // holds a rendered image
    bool hasTile = false;        // holds a tile (with or without its image)
    int64_t imagePixels = 0;     // of the rendered image
    int64_t tilePixels = 0;      // of the tile it holds
    bool visible = false;        // in/out: cleared for entries off the kept range
    bool drop = false;           // out: loses its image and its tile
};

// The periodic trim of a view's tile map: the visible range is widened by
// two tiles on every side; entries holding pixels outside it stop being
// visible; then, in key order and while the held pixels reach the budget,
// invisible entries holding pixels are dropped. An entry whose image was
// dropped (a zoom, channel or filter change, a border exchange) still holds
// its tile and counts like any other: it would otherwise keep that tile for
// as long as the view shows the layer.
void planTileMapTrim (std::vector<TrimEntry>& entries, const TileRange& visible);
