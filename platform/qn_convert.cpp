#include "platform/qn_convert.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace qn_imaging
{
namespace
{
    inline const uint8_t* rowAt (const uint8_t* base, int step, int y) { return base + static_cast<ptrdiff_t> (y) * step; }
    inline uint8_t* rowAt (uint8_t* base, int step, int y) { return base + static_cast<ptrdiff_t> (y) * step; }
}

void swapChannels13_8u_C3 (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* s = rowAt (src, srcStep, y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < width; ++x)
        {
            // Read all three before writing: s and d may be the same pixel.
            const uint8_t a = s[3 * x], b = s[3 * x + 1], c = s[3 * x + 2];
            d[3 * x] = c;
            d[3 * x + 1] = b;
            d[3 * x + 2] = a;
        }
    }
}

uint8_t scale16uTo8u (uint16_t v)
{
    // round (v / 257) without a division: v / 257 = v / 256 - v / 65792, and
    // the +128 makes the shift round to nearest. Equal to (v * 255 + 32767)
    // / 65535 for every 16-bit value (the tests check all of them).
    const uint32_t t = uint32_t (v) + 128u;
    return static_cast<uint8_t> ((t - (t >> 8)) >> 8);
}

void scale16uTo8u (const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int samplesPerRow, int height)
{
    for (int y = 0; y < height; ++y)
    {
        const auto* s = reinterpret_cast<const uint16_t*> (rowAt (reinterpret_cast<const uint8_t*> (src), srcStep, y));
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int i = 0; i < samplesPerRow; ++i)
        {
            const uint32_t t = uint32_t (s[i]) + 128u;
            d[i] = static_cast<uint8_t> ((t - (t >> 8)) >> 8);
        }
    }
}

void interleaveP3C3_8u (const uint8_t* const planes[3], const int planeSteps[3],
                        uint8_t* dst, int dstStep, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* a = rowAt (planes[0], planeSteps[0], y);
        const uint8_t* b = rowAt (planes[1], planeSteps[1], y);
        const uint8_t* c = rowAt (planes[2], planeSteps[2], y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < width; ++x)
        {
            d[3 * x] = a[x];
            d[3 * x + 1] = b[x];
            d[3 * x + 2] = c[x];
        }
    }
}

void interleaveP3C3_16u (const uint16_t* const planes[3], const int planeSteps[3],
                         uint16_t* dst, int dstStep, int width, int height)
{
    auto row16 = [] (const uint16_t* base, int step, int y)
    {
        return reinterpret_cast<const uint16_t*> (rowAt (reinterpret_cast<const uint8_t*> (base), step, y));
    };
    for (int y = 0; y < height; ++y)
    {
        const uint16_t* a = row16 (planes[0], planeSteps[0], y);
        const uint16_t* b = row16 (planes[1], planeSteps[1], y);
        const uint16_t* c = row16 (planes[2], planeSteps[2], y);
        auto* d = reinterpret_cast<uint16_t*> (rowAt (reinterpret_cast<uint8_t*> (dst), dstStep, y));
        for (int x = 0; x < width; ++x)
        {
            d[3 * x] = a[x];
            d[3 * x + 1] = b[x];
            d[3 * x + 2] = c[x];
        }
    }
}

void greyToC3_8u (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* s = rowAt (src, srcStep, y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < width; ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    }
}

void copyC4ToC3_8u (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* s = rowAt (src, srcStep, y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < width; ++x)
        {
            d[3 * x] = s[4 * x];
            d[3 * x + 1] = s[4 * x + 1];
            d[3 * x + 2] = s[4 * x + 2];
        }
    }
}

void copyC3ToC4_8u (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int firstChannel)
{
    const int alphaAt = firstChannel == 0 ? 3 : 0;
    const int o = firstChannel == 0 ? 0 : 1;
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* s = rowAt (src, srcStep, y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < width; ++x)
        {
            d[4 * x + alphaAt] = 255;
            d[4 * x + o] = s[3 * x];
            d[4 * x + o + 1] = s[3 * x + 1];
            d[4 * x + o + 2] = s[3 * x + 2];
        }
    }
}

void mirrorRows (uint8_t* data, int step, int rowBytes, int height)
{
    if (rowBytes <= 0 || height < 2)
        return;

    std::vector<uint8_t> spare (static_cast<size_t> (rowBytes));
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
    {
        uint8_t* a = rowAt (data, step, top);
        uint8_t* b = rowAt (data, step, bottom);
        std::memcpy (spare.data(), a, static_cast<size_t> (rowBytes));
        std::memcpy (a, b, static_cast<size_t> (rowBytes));
        std::memcpy (b, spare.data(), static_cast<size_t> (rowBytes));
    }
}

namespace
{
    // Repeats the last written sample over the rest of a target row that is
    // wider than twice the source.
    inline void padRow (uint8_t* out, int written, int dstWidth)
    {
        if (written > 0)
            for (int x = written; x < dstWidth; ++x)
                out[x] = out[written - 1];
    }

    // Plain duplication, the library's choice for rows of one or two samples.
    void duplicateRow (const uint8_t* s, int n, uint8_t* out, int dstWidth)
    {
        const int written = dstWidth < 2 * n ? dstWidth : 2 * n;
        for (int x = 0; x < written; ++x)
            out[x] = s[x >> 1];
        padRow (out, written, dstWidth);
    }

    // The h2v1 triangle filter: 3/4 of the nearer sample plus 1/4 of the
    // further one, the bias alternating +1 (even outputs) and +2 (odd) so that
    // no direction is favoured. Edges repeat the edge sample, which makes the
    // first and last outputs equal their input as in the library.
    void triangleRow (const uint8_t* s, int n, int* padded, uint8_t* out, int dstWidth)
    {
        // padded[i + 1] = s[i], with the edge samples repeated at both ends,
        // keeps the loop free of edge tests.
        padded[0] = s[0];
        for (int i = 0; i < n; ++i)
            padded[i + 1] = s[i];
        padded[n + 1] = s[n - 1];

        const int pairs = dstWidth / 2 < n ? dstWidth / 2 : n;
        const int* p = padded + 1;
        for (int i = 0; i < pairs; ++i)
        {
            const int here = 3 * p[i];
            out[2 * i] = static_cast<uint8_t> ((here + p[i - 1] + 1) >> 2);
            out[2 * i + 1] = static_cast<uint8_t> ((here + p[i + 1] + 2) >> 2);
        }
        int written = 2 * pairs;
        if (written < dstWidth && pairs < n)
        {
            // An odd target width ends on the first half of a pair.
            out[written] = static_cast<uint8_t> ((3 * p[pairs] + p[pairs - 1] + 1) >> 2);
            ++written;
        }
        padRow (out, written, dstWidth);
    }

    // One output row of the h2v2 filter: column sums 3 * this row + the
    // neighbour row, then the triangle filter across the sums with biases 8
    // and 7 and a single rounding shift by 4.
    void triangleRowOfSums (const uint8_t* s, const uint8_t* nb, int n, int* padded, uint8_t* out, int dstWidth)
    {
        int* sums = padded + 1;
        for (int i = 0; i < n; ++i)
            sums[i] = 3 * s[i] + nb[i];
        sums[-1] = sums[0];
        sums[n] = sums[n - 1];

        const int pairs = dstWidth / 2 < n ? dstWidth / 2 : n;
        for (int i = 0; i < pairs; ++i)
        {
            const int here = 3 * sums[i];
            out[2 * i] = static_cast<uint8_t> ((here + sums[i - 1] + 8) >> 4);
            out[2 * i + 1] = static_cast<uint8_t> ((here + sums[i + 1] + 7) >> 4);
        }
        int written = 2 * pairs;
        if (written < dstWidth && pairs < n)
        {
            out[written] = static_cast<uint8_t> ((3 * sums[pairs] + sums[pairs - 1] + 8) >> 4);
            ++written;
        }
        padRow (out, written, dstWidth);
    }

    void copyLastRow (uint8_t* dst, int dstStep, int dstWidth, int firstMissing, int dstHeight)
    {
        if (firstMissing <= 0)
            return;
        const uint8_t* last = rowAt (dst, dstStep, firstMissing - 1);
        for (int y = firstMissing; y < dstHeight; ++y)
            std::memcpy (rowAt (dst, dstStep, y), last, static_cast<size_t> (dstWidth));
    }
}

void upsampleH2V1Fancy (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                        uint8_t* dst, int dstStep, int dstWidth, int dstHeight)
{
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;

    const int rows = dstHeight < srcHeight ? dstHeight : srcHeight;
    std::vector<int> padded (static_cast<size_t> (srcWidth) + 2);
    for (int y = 0; y < rows; ++y)
    {
        if (srcWidth > 2)
            triangleRow (rowAt (src, srcStep, y), srcWidth, padded.data(), rowAt (dst, dstStep, y), dstWidth);
        else
            duplicateRow (rowAt (src, srcStep, y), srcWidth, rowAt (dst, dstStep, y), dstWidth);
    }
    copyLastRow (dst, dstStep, dstWidth, rows, dstHeight);
}

void upsampleH2V2Fancy (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                        uint8_t* dst, int dstStep, int dstWidth, int dstHeight)
{
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;

    const int64_t twice = 2 * int64_t (srcHeight);
    const int rows = dstHeight < twice ? dstHeight : static_cast<int> (twice);

    if (srcWidth <= 2)
    {
        // The library duplicates narrow planes in both directions, with no
        // vertical smoothing either.
        for (int y = 0; y < rows; ++y)
            duplicateRow (rowAt (src, srcStep, y >> 1), srcWidth, rowAt (dst, dstStep, y), dstWidth);
        copyLastRow (dst, dstStep, dstWidth, rows, dstHeight);
        return;
    }

    std::vector<int> padded (static_cast<size_t> (srcWidth) + 2);
    for (int y = 0; y < rows; ++y)
    {
        const int r = y >> 1;
        // The first row of a pair leans on the row above, the second on the
        // row below; at the top and bottom the row stands in for itself.
        const int neighbour = (y & 1) == 0 ? (r > 0 ? r - 1 : 0) : (r + 1 < srcHeight ? r + 1 : srcHeight - 1);
        triangleRowOfSums (rowAt (src, srcStep, r), rowAt (src, srcStep, neighbour), srcWidth,
                           padded.data(), rowAt (dst, dstStep, y), dstWidth);
    }
    copyLastRow (dst, dstStep, dstWidth, rows, dstHeight);
}

namespace
{
    // The JPEG library's colour conversion: the chroma terms in 16-bit fixed
    // point, FIX (v) = v * 65536 rounded; R and B terms rounded on their own,
    // G's two terms added before one rounding shift. The library keeps the
    // terms in tables per sample value; computing them inline gives the same
    // integers and lets the loop vectorise.
    constexpr int32_t fix (double v) { return static_cast<int32_t> (v * 65536.0 + 0.5); }
    constexpr int32_t oneHalf = int32_t (1) << 15;
    constexpr int32_t fixCrR = fix (1.40200);
    constexpr int32_t fixCbB = fix (1.77200);
    constexpr int32_t fixCrG = fix (0.71414);
    constexpr int32_t fixCbG = fix (0.34414);

    inline uint8_t clamp255 (int32_t v) { return static_cast<uint8_t> (v < 0 ? 0 : (v > 255 ? 255 : v)); }
}

void ycbcrToRgb_8u (const uint8_t* yPlane, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep,
                    uint8_t* dst, int dstStep, int width, int height)
{
    // Each row in blocks: the arithmetic into three planar scratch rows (a
    // loop the compiler vectorises), then one interleaving pass.
    constexpr int block = 256;
    uint8_t red[block], green[block], blue[block];

    for (int y = 0; y < height; ++y)
    {
        const uint8_t* ys = rowAt (yPlane, yStep, y);
        const uint8_t* bs = rowAt (cb, cbStep, y);
        const uint8_t* rs = rowAt (cr, crStep, y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x0 = 0; x0 < width; x0 += block)
        {
            const int n = width - x0 < block ? width - x0 : block;
            for (int i = 0; i < n; ++i)
            {
                const int32_t luma = ys[x0 + i];
                const int32_t b = int32_t (bs[x0 + i]) - 128;
                const int32_t r = int32_t (rs[x0 + i]) - 128;
                // Arithmetic shifts of negative sums, as the library's RIGHT_SHIFT.
                red[i] = clamp255 (luma + ((fixCrR * r + oneHalf) >> 16));
                green[i] = clamp255 (luma + ((-fixCbG * b + oneHalf - fixCrG * r) >> 16));
                blue[i] = clamp255 (luma + ((fixCbB * b + oneHalf) >> 16));
            }
            uint8_t* o = d + 3 * x0;
            for (int i = 0; i < n; ++i)
            {
                o[3 * i] = red[i];
                o[3 * i + 1] = green[i];
                o[3 * i + 2] = blue[i];
            }
        }
    }
}

void rgbToYCbCrPlanes_8u (const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep,
                          uint8_t* cr, int crStep, int width, int height)
{
    // round (c x 2^15), adjusted by one unit where needed so that the Y
    // weights sum to 2^15 and the chroma weights to 0.
    constexpr int32_t yR = 9798, yG = 19235, yB = 3735;
    constexpr int32_t cbR = -5529, cbG = -10855, cbB = 16384;
    constexpr int32_t crR = 16384, crG = -13720, crB = -2664;
    constexpr int32_t half = 1 << 14;
    constexpr int32_t offset = (128 << 15) + half;
    auto clamp = [] (int32_t v) { return static_cast<uint8_t> (v < 0 ? 0 : (v > 255 ? 255 : v)); };

    for (int row = 0; row < height; ++row)
    {
        const uint8_t* s = rowAt (src, srcStep, row);
        uint8_t* yo = rowAt (y, yStep, row);
        uint8_t* bo = rowAt (cb, cbStep, row);
        uint8_t* ro = rowAt (cr, crStep, row);
        for (int x = 0; x < width; ++x)
        {
            const int32_t r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
            yo[x] = clamp ((yR * r + yG * g + yB * b + half) >> 15);
            bo[x] = clamp ((cbR * r + cbG * g + cbB * b + offset) >> 15);
            ro[x] = clamp ((crR * r + crG * g + crB * b + offset) >> 15);
        }
    }
}
}
