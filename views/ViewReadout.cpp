/*
 * Maps a pointer position on the painted image to tile, stored-pixel and full-resolution
 * coordinates, and reads one stored pixel's colour. locateOnAxis splits an axis coordinate into an
 * index and an offset. storedTilePixel undoes the zoom, then the rotation, inside one tile.
 * viewToImageAxis converts per tile so it truncates the way the painted grid does.
 * storedPixelColour picks red, green and blue out of a raw row by pixel type.
 */
#include "views/ViewReadout.h"

#include "core/imageContainer.h"
#include "platform/qn_convert.h"

#include <algorithm>
#include <climits>
#include <cstdint>

bool locateOnAxis (int v, const GridAxis& axis, int& outIndex, int& outWithin)
{
    if (v < 0 || axis.count <= 0 || axis.firstSize <= 0)
        return false;
    if (v < axis.firstSize)
    {
        outIndex = 0;
        outWithin = v;
        return true;
    }
    if (axis.tileSize <= 0)
        return false;
    // With first and tile sizes of 84 and 4 columns, v = 300 gives column 3 at offset 48, and v =
    // 340 gives 4, which is off the grid.
    outIndex = (v - axis.firstSize) / axis.tileSize + 1;
    outWithin = (v - axis.firstSize) % axis.tileSize;
    return outIndex < axis.count;
}

int readoutCoordinate (int v, int inLevelZoom)
{
    const int whole = inLevelZoom / 100;
    // Only whole steps count: 250 % divides by 2, so 7 becomes 3. Below 100 % v is returned
    // unchanged.
    return inLevelZoom >= 100 && whole > 0 ? v / whole : v;
}

bool storedTilePixel (int inTileX, int inTileY, int inLevelZoom, int rotation, int tileWidth, int tileHeight,
                      int& outX, int& outY)
{
    if (inLevelZoom <= 0 || tileWidth <= 0 || tileHeight <= 0)
        return false;

    int64_t x = inTileX, y = inTileY;
    // At 50 % a painted 30 becomes 60; at 300 % it becomes 10.
    if (inLevelZoom < 100)
    {
        x = x * 100 / inLevelZoom;
        y = y * 100 / inLevelZoom;
    }
    else
    {
        x /= inLevelZoom / 100;
        y /= inLevelZoom / 100;
    }

    int64_t tx = x, ty = y;
    switch (rotation & 3)
    {
        // The inverse turn: at rotation 1, with a tile 256 high, painted (0,5) is stored (5,255).
        case 1:  tx = y;                  ty = tileHeight - 1 - x; break;
        case 2:  tx = tileWidth - 1 - x;  ty = tileHeight - 1 - y; break;
        case 3:  tx = tileWidth - 1 - y;  ty = x;                  break;
        default: break;
    }
    if (tx < 0 || ty < 0 || tx >= tileWidth || ty >= tileHeight)
        return false;
    outX = int (tx);
    outY = int (ty);
    return true;
}

int viewToImageAxis (int v, int scale, int inLevelZoom, int first, int tile)
{
    if (inLevelZoom <= 0)
        return -1;
    const int64_t s = scale, c = inLevelZoom;
    const int64_t scaledFirst = int64_t (first) * c / 100;
    const int64_t scaledTile = int64_t (tile) * c / 100;

    int64_t result = 0;
    // Without a usable scaled tile, the plain proportional formula is used.
    if (v < scaledFirst || scaledTile <= 0)
        result = s * v * 100 / c;
    else
    {
        const int64_t n = (v - scaledFirst) / scaledTile;
        const int64_t r = (v - scaledFirst) % scaledTile;
        // With first 232, tile 256 and zoom 33, scaledFirst is 76. v = 100 gives n 0, r 24 and 232
        // + 2400/33 = 304, where 100*100/33 alone gives 303.
        result = s * first + s * tile * n + s * r * 100 / c;
    }
    return int (std::clamp<int64_t> (result, INT32_MIN, INT32_MAX));
}

bool storedPixelColour (const uint8_t* pixels, int step, int pixelType, int x, int y, uint8_t outRgb[3])
{
    if (pixels == nullptr || x < 0 || y < 0)
        return false;
    const uint8_t* row = pixels + ptrdiff_t (y) * step;
    // The same row is read as 16-bit values for the 16-bit types, so step stays in bytes.
    const auto* row16 = reinterpret_cast<const uint16_t*> (row);
    const auto set = [outRgb] (uint8_t r, uint8_t g, uint8_t b) { outRgb[0] = r; outRgb[1] = g; outRgb[2] = b; };
    switch (pixelType)
    {
        case PixelType_RGB:  { const uint8_t* p = row + ptrdiff_t (x) * 3; set (p[0], p[1], p[2]); return true; }
        case PixelType_BGR:  { const uint8_t* p = row + ptrdiff_t (x) * 3; set (p[2], p[1], p[0]); return true; }
        case PixelType_RGBA: { const uint8_t* p = row + ptrdiff_t (x) * 4; set (p[0], p[1], p[2]); return true; }
        // Bytes run A, B, G, R, so red is the fourth.
        case PixelType_ABGR: { const uint8_t* p = row + ptrdiff_t (x) * 4; set (p[3], p[2], p[1]); return true; }
        case PixelType_8u_C1:
        case PixelType_Gray: set (row[x], row[x], row[x]); return true;
        case PixelType_Gray16:
        {
            const uint8_t v = qn_imaging::scale16uTo8u (row16[x]);
            set (v, v, v);
            return true;
        }
        case PixelType_RGB16:
        {
            const uint16_t* p = row16 + ptrdiff_t (x) * 3;
            set (qn_imaging::scale16uTo8u (p[0]), qn_imaging::scale16uTo8u (p[1]), qn_imaging::scale16uTo8u (p[2]));
            return true;
        }
        default: return false;
    }
}
