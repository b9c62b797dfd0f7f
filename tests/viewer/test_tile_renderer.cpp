// The tile renderer on synthetic tiles whose pixels are all different, so
// that every target pixel tells which source pixel it came from.

#include "views/TileRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
    // A tile of `type` in a buffer with `border` pixels around it; sample(x,
    // y, c) paints it (the border included, x and y counted from the tile's
    // first pixel).
    struct SourceTile
    {
        int type = 4, width = 0, height = 0, border = 0, channels = 3, bytes = 1;
        std::vector<uint8_t> memory;
        int step = 0;

        template <typename Paint>
        SourceTile (int t, int w, int h, int b, Paint paint) : type (t), width (w), height (h), border (b)
        {
            channels = (type == 6 || type == 11) ? 1 : 3;
            bytes = (type == 11 || type == 12) ? 2 : 1;
            step = (width + 2 * border) * channels * bytes + 6;    // rows with some padding
            memory.assign (size_t (step) * size_t (height + 2 * border), 0xEE);
            for (int y = -border; y < height + border; ++y)
                for (int x = -border; x < width + border; ++x)
                    for (int c = 0; c < channels; ++c)
                    {
                        uint8_t* p = first() + ptrdiff_t (y) * step + ptrdiff_t (x) * channels * bytes + c * bytes;
                        const int v = paint (x, y, c);
                        if (bytes == 2)
                        {
                            const uint16_t w16 = uint16_t (v);
                            std::memcpy (p, &w16, 2);
                        }
                        else
                        {
                            *p = uint8_t (v);
                        }
                    }
        }

        uint8_t* first() { return memory.data() + ptrdiff_t (border) * step + ptrdiff_t (border) * channels * bytes; }

        TileRenderSource source()
        {
            TileRenderSource s;
            s.data = first();
            s.step = step;
            s.width = width;
            s.height = height;
            s.type = type;
            s.around = { border, border, border, border };
            return s;
        }
    };

    // A rendered picture in the target's blue, green, red bytes.
    struct Rendered
    {
        int width = 0, height = 0;
        std::vector<uint8_t> bgr;
        int blue (int x, int y) const { return bgr[size_t ((y * width + x) * 3)]; }
        int green (int x, int y) const { return bgr[size_t ((y * width + x) * 3 + 1)]; }
        int red (int x, int y) const { return bgr[size_t ((y * width + x) * 3 + 2)]; }
    };

    Rendered render (SourceTile& tile, TileRenderOptions options, bool* ok = nullptr)
    {
        Rendered out;
        const bool sized = renderedTileSize (tile.width, tile.height, options.rotation, options.zoom, out.width, out.height);
        EXPECT_TRUE (sized);
        out.bgr.assign (size_t (out.width * out.height * 3), 0x55);
        TileRenderWorkspace workspace;
        const bool done = renderTile (tile.source(), options, { out.bgr.data(), out.width * 3, out.width, out.height }, workspace);
        if (ok != nullptr)
            *ok = done;
        else
            EXPECT_TRUE (done);
        return out;
    }

    // The source position that target (X, Y) of a turned tile shows,
    // written from the turn itself: a clockwise quarter turn takes the
    // source's bottom-left pixel to the top left.
    void sourceOf (int rotation, int X, int Y, int width, int height, int& x, int& y)
    {
        switch (rotation)
        {
            case 0: x = X; y = Y; break;
            case 1: x = Y; y = height - 1 - X; break;
            case 2: x = width - 1 - X; y = height - 1 - Y; break;
            default: x = width - 1 - Y; y = X; break;
        }
    }
}

TEST (TileRenderer, ExactAtFullSizeForEveryRotationAndType)
{
    const int w = 7, h = 5;
    for (int type : { 1, 4, 6, 11, 12 })
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " rotation " << rotation);
            // Every pixel different; 16-bit samples are multiples of 257, so
            // that they scale to whole 8-bit values.
            const bool wide = type == 11 || type == 12;
            auto value = [] (int x, int y, int c) { return 10 * y + x + 70 * c + 1; };
            SourceTile tile (type, w, h, 0, [&] (int x, int y, int c) { return wide ? value (x, y, c) * 257 : value (x, y, c); });
            TileRenderOptions options;
            options.rotation = rotation;
            const Rendered out = render (tile, options);
            ASSERT_EQ (out.width, rotation % 2 ? h : w);
            ASSERT_EQ (out.height, rotation % 2 ? w : h);
            for (int Y = 0; Y < out.height; ++Y)
                for (int X = 0; X < out.width; ++X)
                {
                    int x = 0, y = 0;
                    sourceOf (rotation, X, Y, w, h, x, y);
                    int r = 0, g = 0, b = 0;
                    switch (type)
                    {
                        case 1: b = value (x, y, 0); g = value (x, y, 1); r = value (x, y, 2); break;
                        case 6: case 11: r = g = b = value (x, y, 0); break;
                        default: r = value (x, y, 0); g = value (x, y, 1); b = value (x, y, 2); break;
                    }
                    ASSERT_EQ (out.red (X, Y), r) << X << "," << Y;
                    ASSERT_EQ (out.green (X, Y), g) << X << "," << Y;
                    ASSERT_EQ (out.blue (X, Y), b) << X << "," << Y;
                }
        }
}

TEST (TileRenderer, SixteenBitSamplesOverTheFullRange)
{
    const int samples[] = { 0, 65535, 128, 129, 32896, 257 };
    const int expected[] = { 0, 255, 0, 1, 128, 1 };    // rounded v * 255 / 65535
    SourceTile grey (11, 6, 1, 0, [&] (int x, int, int) { return samples[x]; });
    const Rendered out = render (grey, {});
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ (out.red (x, 0), expected[x]) << samples[x];

    SourceTile colour (12, 1, 1, 0, [] (int, int, int c) { return c == 0 ? 65535 : (c == 1 ? 0 : 257); });
    const Rendered rgb = render (colour, {});
    EXPECT_EQ (rgb.red (0, 0), 255);
    EXPECT_EQ (rgb.green (0, 0), 0);
    EXPECT_EQ (rgb.blue (0, 0), 1);
}

TEST (TileRenderer, ChannelViewsInTheirColourOrAsGrey)
{
    struct Case { int channel; bool grey; int r, g, b; };
    // The pixel is red 10, green 20, blue 30 (stored R, G, B, type 4).
    const Case cases[] = {
        { 0, false, 10, 0, 0 }, { 1, false, 0, 20, 0 }, { 2, false, 0, 0, 30 },
        { 0, true, 10, 10, 10 }, { 1, true, 20, 20, 20 }, { 2, true, 30, 30, 30 },
        { 3, false, 10, 20, 30 }, { 3, true, 10, 20, 30 },
    };
    for (const Case& c : cases)
    {
        SourceTile tile (4, 2, 2, 0, [] (int, int, int ch) { return 10 * (ch + 1); });
        TileRenderOptions options;
        options.channel = c.channel;
        options.grayscale = c.grey;
        const Rendered out = render (tile, options);
        EXPECT_EQ (out.red (1, 1), c.r) << c.channel << " " << c.grey;
        EXPECT_EQ (out.green (1, 1), c.g) << c.channel << " " << c.grey;
        EXPECT_EQ (out.blue (1, 1), c.b) << c.channel << " " << c.grey;
    }

    // A 16-bit colour image's channel views (7, 8, 9) colour the same way.
    SourceTile wide (12, 1, 1, 0, [] (int, int, int ch) { return 257 * 10 * (ch + 1); });
    TileRenderOptions options;
    options.channel = 8;
    Rendered out = render (wide, options);
    EXPECT_EQ (out.red (0, 0), 0);
    EXPECT_EQ (out.green (0, 0), 20);
    EXPECT_EQ (out.blue (0, 0), 0);
    options.grayscale = true;
    options.channel = 9;
    out = render (wide, options);
    EXPECT_EQ (out.red (0, 0), 30);
    EXPECT_EQ (out.green (0, 0), 30);
}

TEST (TileRenderer, ScaledSizesAreTruncatedPerTile)
{
    int w = 0, h = 0;
    ASSERT_TRUE (renderedTileSize (232, 188, 0, 66, w, h));
    EXPECT_EQ (w, 153);
    EXPECT_EQ (h, 124);
    ASSERT_TRUE (renderedTileSize (232, 188, 1, 84, w, h));
    EXPECT_EQ (w, 157);
    EXPECT_EQ (h, 194);
    EXPECT_FALSE (renderedTileSize (1, 5, 0, 66, w, h));    // 0 pixels wide: nothing to render

    SourceTile edge (4, 232, 10, 0, [] (int x, int, int) { return x; });
    TileRenderOptions options;
    options.zoom = 66;
    const Rendered out = render (edge, options);
    EXPECT_EQ (out.width, 153);
    EXPECT_EQ (out.height, 6);

    // A target of another size, or a type no tile holds, is refused.
    TileRenderWorkspace workspace;
    std::vector<uint8_t> small (9);
    EXPECT_FALSE (renderTile (edge.source(), options, { small.data(), 3, 1, 1 }, workspace));
    SourceTile odd (4, 2, 2, 0, [] (int, int, int) { return 1; });
    TileRenderSource source = odd.source();
    source.type = 3;
    EXPECT_FALSE (renderTile (source, {}, { small.data(), 6, 2, 2 }, workspace));
}

TEST (TileRenderer, UnsmoothedMagnificationKeepsHardEdges)
{
    // A 2 x 2 checker at 300 %: every source pixel becomes a 3 x 3 block,
    // nothing in between, for every rotation.
    for (int rotation = 0; rotation < 4; ++rotation)
    {
        SourceTile checker (4, 2, 2, 0, [] (int x, int y, int) { return (x + y) % 2 ? 255 : 0; });
        TileRenderOptions options;
        options.zoom = 300;
        options.smooth = false;
        options.rotation = rotation;
        const Rendered out = render (checker, options);
        ASSERT_EQ (out.width, 6);
        for (int Y = 0; Y < 6; ++Y)
            for (int X = 0; X < 6; ++X)
            {
                int x = 0, y = 0;
                sourceOf (rotation, X / 3, Y / 3, 2, 2, x, y);
                ASSERT_EQ (out.red (X, Y), (x + y) % 2 ? 255 : 0) << rotation << ": " << X << "," << Y;
            }

        // Smoothed, the same checker has values in between.
        options.smooth = true;
        const Rendered smooth = render (checker, options);
        EXPECT_GT (smooth.red (2, 1), 0);
        EXPECT_LT (smooth.red (2, 1), 255);
    }
}

TEST (TileRenderer, MagnificationReadsTheNeighboursBorder)
{
    // A horizontal ramp of 16 pixels cut into two tiles of 8. With the
    // border taken from the neighbour the two halves, magnified and put side
    // by side, rise evenly across the seam; with the tile's own edge repeated
    // they stall before it and jump.
    auto ramp = [] (int x) { return 40 + 10 * x; };
    auto stitched = [&] (bool fromNeighbour) {
        std::vector<int> row;
        for (int half = 0; half < 2; ++half)
        {
            SourceTile tile (4, 8, 8, 4, [&] (int x, int, int) {
                const int clamped = fromNeighbour ? x : std::clamp (x, 0, 7);
                return ramp (std::clamp (half * 8 + clamped, 0, 15));
            });
            TileRenderOptions options;
            options.zoom = 300;
            const Rendered out = render (tile, options);
            for (int X = 0; X < out.width; ++X)
                row.push_back (out.red (X, 12));
        }
        return row;
    };

    const std::vector<int> joined = stitched (true);
    const std::vector<int> separate = stitched (false);
    ASSERT_EQ (joined.size(), 48u);
    // Away from the outer ends every step is the ramp's 10 / 3.
    for (size_t i = 3; i + 3 < joined.size(); ++i)
        EXPECT_NEAR (joined[i] - joined[i - 1], 10.0 / 3.0, 1.0) << i;
    // Without the neighbour: flat before the seam, then a jump over it.
    EXPECT_EQ (separate[23], separate[22]);
    EXPECT_GE (separate[24] - separate[23], 9);
}
