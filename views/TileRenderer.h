#pragma once
// Renders one tile's pixels at a view's zoom and rotation into a caller's
// 8-bit RGB image, apart from any window: resampling (linear, or nearest
// neighbour for unsmoothed magnification), exact quarter turns and the
// half-turn mirror, 16-bit samples scaled onto 8 bits, grey written into the
// three channels, the channels put into the target's blue, green, red byte
// order, and the colouring of a channel view.
//
// The target holds three bytes per pixel in blue, green, red order (the
// toolkit's RGB image on this platform, and PixelType 1).

#include "platform/qn_resize.h"

#include <cstdint>
#include <vector>

struct TileRenderSource
{
    const uint8_t* data = nullptr;   // the tile's first pixel
    int step = 0;                    // bytes between rows
    int width = 0;                   // the tile's own size (edge tiles are smaller)
    int height = 0;
    int type = 0;                    // PixelType: 1, 4, 6, 11 or 12

    // Pixels of the buffer around the tile that magnification may read (a
    // bordered copy whose border came from the neighbouring tiles).
    qn_imaging::ResampleSurround around;
};

struct TileRenderOptions
{
    int rotation = 0;        // quarter turns clockwise
    int zoom = 100;          // percent
    bool smooth = true;      // interpolate when magnifying beyond 100 %
    int channel = 3;         // DisplayChannel
    bool grayscale = false;  // a channel view shows its channel as grey
};

struct TileRenderTarget
{
    uint8_t* data = nullptr;
    int step = 0;
    int width = 0;
    int height = 0;
};

// Scratch memory kept between renders so that rendering does not allocate
// for every tile. One per thread.
struct TileRenderWorkspace
{
    std::vector<uint8_t> eightBit;
    std::vector<uint8_t> scaled;
};

// The rendered size of a width x height tile: each side times zoom / 100,
// truncated, swapped for quarter turns. False when either comes out 0.
bool renderedTileSize (int width, int height, int rotation, int zoom, int& outWidth, int& outHeight);

// Renders the source into the target, whose size must be the rendered size.
// False for an unsupported pixel type or mismatched sizes (the target is
// then left as it was).
bool renderTile (const TileRenderSource& source, const TileRenderOptions& options, const TileRenderTarget& target,
                 TileRenderWorkspace& workspace);
