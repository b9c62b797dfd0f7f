#pragma once
// The coordinate maps behind the pixel readout under the pointer, apart from
// any window: a point of the painted image to its tile and the position in
// it, that position to a pixel of the tile as stored (the tile's own
// orientation and size), and a point of the painted image to full-resolution
// image pixels; and the colour of one stored pixel.

#include <cstdint>

// One axis of the painted grid, scaled by the in-level zoom: the first
// column's (or row's) width, every other's width, and how many there are.
struct GridAxis
{
    int firstSize = 0;
    int tileSize = 0;
    int count = 0;
};

// The column (or row) holding v and v's offset in it; false off the grid.
bool locateOnAxis (int v, const GridAxis& axis, int& outIndex, int& outWithin);

// The point a colour readout hands back: at 100 % and above divided by
// (zoom / 100), in whole steps, giving pixels of the displayed layer; below
// 100 % it stays in painted pixels.
int readoutCoordinate (int v, int inLevelZoom);

// A position in a painted tile to the pixel of the stored tile, for the
// readouts: back to tile pixels (times 100 / zoom below 100 %, divided
// by zoom / 100 from 100 % on), then turned back into the tile's own
// orientation. tileWidth x tileHeight is the tile's actual size (edge tiles
// are smaller). False when the pixel lies outside the tile.
bool storedTilePixel (int inTileX, int inTileY, int inLevelZoom, int rotation, int tileWidth, int tileHeight,
                      int& outX, int& outY);

// One axis of a painted point to full-resolution pixels of the view's
// orientation, in integer steps: within the first column s x v x 100 / c;
// beyond it s x F + s x T x n + s x r x 100 / c, n whole tiles and r pixels
// past the first column. scale is the displayed layer's scale, c the in-level
// zoom, first and tile the unscaled first-column and tile widths.
int viewToImageAxis (int v, int scale, int inLevelZoom, int first, int tile);

// The 8-bit colour of the stored pixel (x, y) of a tile's pixels of the
// given PixelType, as red, green and blue: grey in all three, 16-bit values
// brought to 8 bits as the rendering does. False for a layout without such
// a colour (planes, n channels).
bool storedPixelColour (const uint8_t* pixels, int step, int pixelType, int x, int y, uint8_t outRgb[3]);
