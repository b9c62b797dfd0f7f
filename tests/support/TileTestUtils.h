#pragma once
// Small helpers for tests of zoom tiles and quads: tiles of any class with a
// painted buffer, and sample reads through a container's lock.

#include "tiles/qn_zoom_tile.h"

#include <functional>

namespace tiletest
{
    using TilePtr = qn_ptr<qn_zoom_tile_base>;
    using BufferPtr = qn_ptr<imageContainer>;

    // A new tile of the class that holds `type` (4, 6, 11 or 12), no buffer.
    TilePtr makeTile (int type);

    // Sample (x, y, channel) of a buffer, from its memory (the allocated
    // area may be read past the size in use).
    int sampleAt (imageContainer& buffer, int x, int y, int channel);
    void setSample (imageContainer& buffer, int x, int y, int channel, int value);

    // A buffer of type at w x h (padded rows unless packed) whose samples are
    // paint (x, y, channel).
    BufferPtr makeBuffer (int type, int w, int h, const std::function<int (int, int, int)>& paint, bool packed = false);

    // A tile of type at key with a buffer painted by paint.
    TilePtr makePaintedTile (int type, const TileKey& key, int w, int h,
                             const std::function<int (int, int, int)>& paint, bool packed = false);

    // A tile of one colour: every channel c holds values[c].
    TilePtr makeSolidTile (int type, const TileKey& key, int w, int h, const int* values);
}
