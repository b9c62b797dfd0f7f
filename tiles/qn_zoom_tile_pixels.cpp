// The pixel work of zoom tiles: halving into a caller's buffer, and filling
// the bordered copy from neighbouring tiles.

#include "tiles/qn_zoom_tile.h"

#include "core/qn_report.h"
#include "platform/qn_halve.h"
#include "platform/qn_imaging.h"
#include "platform/qn_resize.h"

#include <algorithm>

namespace
{
    using qn_imaging::ResampleFilter;
    using qn_imaging::ResampleKernel;

    // The resampling one filter code selects. exactHalf: the filter is
    // defined at scale exactly 0.5 (target pixel i centred between source
    // pixels 2i and 2i + 1), so the resampler is given the even part of the
    // source, whose ratio to the target is exactly 2. Without it the filter
    // is a resize of the whole source to half its size.
    struct Choice
    {
        ResampleFilter filter;
        bool exactHalf;
        bool bspline;   // the dedicated halving pass
    };

    Choice chooseFilter (int code, bool is16Bit)
    {
        switch (code)
        {
            case DownsampleFilter_Linear:         return { { ResampleKernel::Linear, 1.0, 0.0 }, false, false };
            case DownsampleFilter_Cubic:
            case DownsampleFilter_CubicAlias:     return { { ResampleKernel::Cubic, 1.0, 0.0 }, false, false };
            case DownsampleFilter_LanczosHalf:    return { { ResampleKernel::Lanczos3, 1.0, 0.0 }, true, false };
            case DownsampleFilter_BSplineHalf:    return { { ResampleKernel::Cubic, 1.0, 0.0 }, true, true };
            case DownsampleFilter_CatmullRomHalf: return { { ResampleKernel::Cubic, 0.0, 0.5 }, true, false };
            case DownsampleFilter_MitchellHalf:   return { { ResampleKernel::Cubic, 0.5, 0.3 }, true, false };
            case DownsampleFilter_Super:
                // Area averaging exists for 8-bit samples only; 16-bit tiles
                // get the plain cubic, for which we take Catmull-Rom, the
                // usual meaning of an unparameterised cubic.
                if (is16Bit)
                    return { { ResampleKernel::Cubic, 0.0, 0.5 }, true, false };
                return { { ResampleKernel::Super, 1.0, 0.0 }, false, false };
            default:                              return { { ResampleKernel::Linear, 1.0, 0.0 }, true, false };
        }
    }
}

bool qn_zoom_tile::downsample (uint8_t* dst, int dstStep, int, int filter)
{
    if (container == nullptr)
    {
        qn_report ("container is NULL\n");
        return false;
    }
    if (! container->isAllocated())
    {
        qn_report ("container is not allocated\n");
        return false;
    }
    if (dst == nullptr)
        return false;

    int channels = 0;
    bool is16Bit = false;
    switch (container->getType())
    {
        case PixelType_8u_C1: case PixelType_Gray: case PixelType_PlaneY: case PixelType_PlaneCb: case PixelType_PlaneCr:
            channels = 1; break;
        case PixelType_BGR: case PixelType_YCbCr: case PixelType_RGB:
            channels = 3; break;
        case PixelType_Gray16:
            channels = 1; is16Bit = true; break;
        case PixelType_RGB16:
            channels = 3; is16Bit = true; break;
        default:
            return false;
    }

    // The whole allocated area is halved, not just the part in use: a merged
    // tile's uncovered area takes part as it is.
    int srcWidth = 0;
    int srcHeight = 0;
    container->getOriginalSize (srcWidth, srcHeight);
    if (srcWidth <= 0 || srcHeight <= 0)
        return false;

    const int dstWidth = std::max (1, srcWidth / 2);
    const int dstHeight = std::max (1, srcHeight / 2);

    Choice choice = chooseFilter (filter, is16Bit);

    // A strip one pixel thin has no room for a cubic's taps: linear, as a
    // resize of the whole source, whatever was asked.
    if (dstWidth == 1 || dstHeight == 1)
        choice = { { ResampleKernel::Linear, 1.0, 0.0 }, false, false };

    uint8_t* src = nullptr;
    int srcStep = 0;
    container->lock (src, srcStep);

    bool ok = false;
    if (choice.bspline)
    {
        ok = is16Bit ? qn_imaging::halveBSpline16u (reinterpret_cast<const uint16_t*> (src), srcStep, srcWidth, srcHeight,
                                                    reinterpret_cast<uint16_t*> (dst), dstStep, channels)
                     : qn_imaging::halveBSpline8u (src, srcStep, srcWidth, srcHeight, dst, dstStep, channels);
    }
    else
    {
        const int useWidth = choice.exactHalf ? 2 * dstWidth : srcWidth;
        const int useHeight = choice.exactHalf ? 2 * dstHeight : srcHeight;
        ok = is16Bit ? qn_imaging::resample16u (reinterpret_cast<const uint16_t*> (src), srcStep, useWidth, useHeight,
                                                reinterpret_cast<uint16_t*> (dst), dstStep, dstWidth, dstHeight,
                                                channels, choice.filter)
                     : qn_imaging::resample8u (src, srcStep, useWidth, useHeight, dst, dstStep, dstWidth, dstHeight,
                                               channels, choice.filter);
    }

    container->unlock();
    return ok;
}

//==============================================================================
bool qn_zoom_tile::addBorder (qn_zoom_tile_base* neighbour)
{
    if (neighbour == nullptr || borderContainer == nullptr || ! borderContainer->isAllocated())
        return false;
    if (neighbour->getLevel() != level || (neighbour->getX() == x && neighbour->getY() == y))
        return false;
    if (borderMask == BorderSide_All)
        return false;

    const int dx = neighbour->getX() - x;
    const int dy = neighbour->getY() - y;
    int side = 0;
    if (dy == 0 && dx == -1)       side = BorderSide_Left;
    else if (dy == 0 && dx == 1)   side = BorderSide_Right;
    else if (dx == 0 && dy == -1)  side = BorderSide_Top;
    else if (dx == 0 && dy == 1)   side = BorderSide_Bottom;
    if (side == 0 || (borderMask & side) != 0)
        return false;

    qn_ptr<imageContainer> other;
    if (! neighbour->getContainer (other, -1) || ! other->isAllocated())
        return false;

    // The bytes of one pixel come from this tile's type; both buffers must
    // store pixels of that width, or the strip would be torn apart.
    const int bpp = getBytesPerPixel();
    if (other->getBytesPerPixel() != bpp || borderContainer->getBytesPerPixel() != bpp)
        return false;

    const int nw = other->getWidth();
    const int nh = other->getHeight();
    const int bw = borderContainer->getWidth();
    const int bh = borderContainer->getHeight();
    if (nw <= 0 || nh <= 0 || bw < 2 * zoomTileBorder || bh < 2 * zoomTileBorder)
        return false;

    // An edge neighbour can be narrower (or lower) than the border: only the
    // pixels it has are copied, placed against this tile's own pixels. A
    // strip never runs past the bordered buffer either.
    const int columns = std::min (zoomTileBorder, nw);
    const int rows = std::min (zoomTileBorder, nh);

    int srcX = 0, srcY = 0, dstX = 0, dstY = 0, copyW = 0, copyH = 0;
    switch (side)
    {
        case BorderSide_Left:
            srcX = nw - columns; srcY = 0; copyW = columns; copyH = std::min (nh, bh - zoomTileBorder);
            dstX = zoomTileBorder - columns; dstY = zoomTileBorder;
            break;
        case BorderSide_Right:
            srcX = 0; srcY = 0; copyW = columns; copyH = std::min (nh, bh - zoomTileBorder);
            dstX = bw - zoomTileBorder; dstY = zoomTileBorder;
            break;
        case BorderSide_Top:
            srcX = 0; srcY = nh - rows; copyW = std::min (nw, bw - zoomTileBorder); copyH = rows;
            dstX = zoomTileBorder; dstY = zoomTileBorder - rows;
            break;
        default: // bottom
            srcX = 0; srcY = 0; copyW = std::min (nw, bw - zoomTileBorder); copyH = rows;
            dstX = zoomTileBorder; dstY = bh - zoomTileBorder;
            break;
    }

    uint8_t* srcData = nullptr;
    int srcStep = 0;
    uint8_t* dstData = nullptr;
    int dstStep = 0;
    other->lock (srcData, srcStep);
    borderContainer->lock (dstData, dstStep);

    qn_imaging::copyRows (srcData + static_cast<ptrdiff_t> (srcY) * srcStep + static_cast<ptrdiff_t> (srcX) * bpp, srcStep,
                          dstData + static_cast<ptrdiff_t> (dstY) * dstStep + static_cast<ptrdiff_t> (dstX) * bpp, dstStep,
                          static_cast<size_t> (copyW) * static_cast<size_t> (bpp), copyH);

    borderContainer->unlock();
    other->unlock();

    borderMask |= side;
    return true;
}
