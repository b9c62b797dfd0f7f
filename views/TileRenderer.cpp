#include "views/TileRenderer.h"

#include "platform/qn_convert.h"
#include "views/QuarterTurn.h"

#include <cstddef>
#include <cstring>

namespace
{
    enum class Order { Grey, BlueFirst, RedFirst };

    struct TypeFacts
    {
        int channels = 0;      // 1 or 3
        bool wide = false;     // 16-bit samples
        Order order = Order::Grey;
    };

    bool factsFor (int type, TypeFacts& out)
    {
        switch (type)
        {
            case 1:  out = { 3, false, Order::BlueFirst }; return true;
            case 4:  out = { 3, false, Order::RedFirst }; return true;
            case 6:  out = { 1, false, Order::Grey }; return true;
            case 11: out = { 1, true, Order::Grey }; return true;
            case 12: out = { 3, true, Order::RedFirst }; return true;
            default: return false;
        }
    }

    // Writes the target from an 8-bit picture in the file's orientation,
    // turning it: target (X, Y) reads the picture at a position that moves by
    // `across` bytes per target column, starting row Y at `rowStart (Y)`.
    template <Order order>
    void writeTurned (const uint8_t* picture, ptrdiff_t pictureStep, int pictureWidth, int pictureHeight,
                      int rotation, const TileRenderTarget& target)
    {
        constexpr int C = order == Order::Grey ? 1 : 3;
        for (int Y = 0; Y < target.height; ++Y)
        {
            const QuarterTurnWalk walk = quarterTurnRow (rotation, pictureStep, pictureWidth, pictureHeight, C, Y);
            const uint8_t* p = picture + walk.start;
            const ptrdiff_t across = walk.across;
            uint8_t* d = target.data + ptrdiff_t (Y) * target.step;
            for (int X = 0; X < target.width; ++X, p += across, d += 3)
            {
                if constexpr (order == Order::Grey)
                {
                    d[0] = d[1] = d[2] = p[0];
                }
                else if constexpr (order == Order::BlueFirst)
                {
                    d[0] = p[0]; d[1] = p[1]; d[2] = p[2];
                }
                else
                {
                    d[0] = p[2]; d[1] = p[1]; d[2] = p[0];
                }
            }
        }
    }

    // A channel view shows one channel: in its own colour, or as grey.
    void colourChannel (int channel, bool grayscale, const TileRenderTarget& target)
    {
        int keep = -1;   // byte of the channel in blue, green, red order
        switch (channel)
        {
            case 0: case 7: keep = 2; break;
            case 1: case 8: keep = 1; break;
            case 2: case 9: keep = 0; break;
            default: return;
        }
        for (int y = 0; y < target.height; ++y)
        {
            uint8_t* d = target.data + ptrdiff_t (y) * target.step;
            for (int x = 0; x < target.width; ++x, d += 3)
            {
                const uint8_t v = d[keep];
                for (int c = 0; c < 3; ++c)
                    d[c] = c == keep || grayscale ? v : 0;
            }
        }
    }
}

bool renderedTileSize (int width, int height, int rotation, int zoom, int& outWidth, int& outHeight)
{
    const int64_t w = int64_t (width) * zoom / 100;
    const int64_t h = int64_t (height) * zoom / 100;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    const bool turned = (rotation & 1) != 0;
    outWidth = static_cast<int> (turned ? h : w);
    outHeight = static_cast<int> (turned ? w : h);
    return true;
}

bool renderTile (const TileRenderSource& source, const TileRenderOptions& options, const TileRenderTarget& target,
                 TileRenderWorkspace& workspace)
{
    TypeFacts facts;
    if (source.data == nullptr || target.data == nullptr || ! factsFor (source.type, facts))
        return false;

    const int rotation = options.rotation & 3;
    int width = 0, height = 0;
    if (! renderedTileSize (source.width, source.height, rotation, options.zoom, width, height)
         || width != target.width || height != target.height)
        return false;

    const int C = facts.channels;
    qn_imaging::ResampleSurround around = source.around;

    // 8-bit samples, the readable surround included: 16-bit samples are
    // scaled over their full range (rounded) first.
    const uint8_t* eight = source.data;
    ptrdiff_t eightStep = source.step;
    if (facts.wide)
    {
        const int fullWidth = around.left + source.width + around.right;
        const int fullHeight = around.top + source.height + around.bottom;
        const size_t rowBytes = size_t (fullWidth) * size_t (C);
        workspace.eightBit.resize (rowBytes * size_t (fullHeight));
        const uint8_t* first = source.data - ptrdiff_t (around.top) * source.step - ptrdiff_t (around.left) * C * 2;
        qn_imaging::scale16uTo8u (reinterpret_cast<const uint16_t*> (first), source.step, workspace.eightBit.data(),
                                  static_cast<int> (rowBytes), fullWidth * C, fullHeight);
        eightStep = ptrdiff_t (rowBytes);
        eight = workspace.eightBit.data() + ptrdiff_t (around.top) * eightStep + ptrdiff_t (around.left) * C;
    }

    // Scaled in the file's orientation, then turned while it is written.
    const uint8_t* picture = eight;
    ptrdiff_t pictureStep = eightStep;
    const int pictureWidth = (rotation & 1) != 0 ? height : width;
    const int pictureHeight = (rotation & 1) != 0 ? width : height;
    if (options.zoom != 100)
    {
        const bool nearest = options.zoom > 100 && ! options.smooth;
        const qn_imaging::ResampleFilter filter { nearest ? qn_imaging::ResampleKernel::Nearest
                                                          : qn_imaging::ResampleKernel::Linear };
        const size_t rowBytes = size_t (pictureWidth) * size_t (C);
        workspace.scaled.resize (rowBytes * size_t (pictureHeight));
        if (! qn_imaging::resampleWithSurround8u (eight, static_cast<int> (eightStep), source.width, source.height, around,
                                                  workspace.scaled.data(), static_cast<int> (rowBytes),
                                                  pictureWidth, pictureHeight, C, filter))
            return false;
        picture = workspace.scaled.data();
        pictureStep = ptrdiff_t (rowBytes);
    }

    if (rotation == 0 && facts.order == Order::BlueFirst)
    {
        for (int y = 0; y < height; ++y)
            std::memcpy (target.data + ptrdiff_t (y) * target.step, picture + y * pictureStep, size_t (width) * 3);
    }
    else
    {
        switch (facts.order)
        {
            case Order::Grey:      writeTurned<Order::Grey> (picture, pictureStep, pictureWidth, pictureHeight, rotation, target); break;
            case Order::BlueFirst: writeTurned<Order::BlueFirst> (picture, pictureStep, pictureWidth, pictureHeight, rotation, target); break;
            case Order::RedFirst:  writeTurned<Order::RedFirst> (picture, pictureStep, pictureWidth, pictureHeight, rotation, target); break;
        }
    }

    colourChannel (options.channel, options.grayscale, target);
    return true;
}
