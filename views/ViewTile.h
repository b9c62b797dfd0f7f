#pragma once
// One position of an image view's tile map: the tile shown there (the real
// tile, or a placeholder while it is awaited) and that tile rendered once at
// the view's zoom, rotation, channel and filters into a toolkit image that
// painting only draws.
//
// init, setTile and getTileContainer make no assumption about the thread:
// the profile thread keeps records of its own, outside any view, through them.

#include "core/imageContainer.h"
#include "tiles/qn_zoom_tile.h"
#include "views/ImageFilter.h"
#include "views/TileRenderer.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The key of a tile-map entry, in the view's orientation; ordered by level,
// then row, then column.
struct ViewTileKey
{
    int32_t level = 0;
    int32_t row = 0;
    int32_t column = 0;

    bool operator< (const ViewTileKey& o) const
    {
        if (level != o.level)
            return level < o.level;
        if (row != o.row)
            return row < o.row;
        return column < o.column;
    }
    bool operator== (const ViewTileKey& o) const { return level == o.level && row == o.row && column == o.column; }
};

class ViewTile
{
public:
    ViewTile() = default;
    ViewTile (int column, int row, int level, int orderIndex) { init (column, row, level, orderIndex); }

    // Copies share the tile and the scratch container (a reference more) and
    // the rendered image's pixels (a new image object over them).
    ViewTile (const ViewTile&) = default;
    ViewTile& operator= (const ViewTile&) = default;

    // Back to a record for (column, row, level) without tile or image.
    void init (int column, int row, int level, int orderIndex = -1);

    // Holds the tile. With fullResolution, a tile of type 4, 6, 11 or 12
    // without a bordered copy gets one with a 4-pixel border, which the view
    // then fills from the neighbouring tiles.
    void setTile (qn_zoom_tile_base* newTile, bool fullResolution);

    // The tile's pixels in its own pixel type; false without them.
    bool getTileContainer (qn_ptr<imageContainer>& out) const;

    // Renders the tile at zoom percent and rotation with the entry's channel
    // and grayscale flag; filters are applied, in list order, to a copy in
    // the scratch container, never to the tile's own pixels (other views and
    // threads read them). True when a rendered image came out.
    bool render (int rotation, const std::vector<qn_ptr<ImageFilter>>& filters, int zoom, bool smooth);

    // Draws the entry's key (or, without an order index, its size) and the
    // tile's outline on the rendered image.
    void drawLabel();

    bool hasImage() const { return renderedImage.isValid(); }
    void dropImage() { renderedImage = {}; }
    ViewTileKey getKey() const { return { level, row, column }; }

    // Pixels held, for the view's memory bound.
    int64_t imagePixels() const;
    int64_t tilePixels() const;

    qn_ptr<qn_zoom_tile_base> tile;
    qn_ptr<imageContainer> scratch;
    juce::Image renderedImage;
    int32_t column = 0;
    int32_t row = 0;
    int32_t level = 0;
    int32_t orderIndex = -1;
    bool visible = false;
    bool placeholder = false;
    // The tile will not come: its reads (or those of a tile it is merged
    // from) were given up. Drawn as the unreadable hatch until it comes.
    bool unreadable = false;
    bool smooth = true;
    int32_t channel = 3;
    bool grayscale = false;
    int32_t zoom = 100;
};
