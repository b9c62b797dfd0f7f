#pragma once
// Exact quarter turns of a picture, as walks over its bytes: row Y of the
// picture turned `rotation` quarter turns clockwise starts `start` bytes
// into the unturned picture and moves `across` bytes per column. The view's
// tile renderer and the export turn pixels with it.
//
// width and height are the unturned picture's; the turned picture is
// height x width for odd rotations. A half turn is the mirror in both axes.

#include <cstddef>

struct QuarterTurnWalk
{
    ptrdiff_t start = 0;
    ptrdiff_t across = 0;
};

inline QuarterTurnWalk quarterTurnRow (int rotation, ptrdiff_t step, int width, int height, int pixelBytes, int Y)
{
    switch (rotation & 3)
    {
        case 0:  return { ptrdiff_t (Y) * step, pixelBytes };
        case 1:  return { ptrdiff_t (height - 1) * step + ptrdiff_t (Y) * pixelBytes, -step };
        case 2:  return { ptrdiff_t (height - 1 - Y) * step + ptrdiff_t (width - 1) * pixelBytes, -ptrdiff_t (pixelBytes) };
        default: return { ptrdiff_t (width - 1 - Y) * pixelBytes, step };
    }
}
