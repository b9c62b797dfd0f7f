#include "platform/qn_halve.h"

#include <memory>
#include <new>

namespace qn_imaging
{
namespace
{
    // Per-axis weights in 48ths: 1, 23, 23, 1 at offsets -1, 0, +1, +2 from 2i.
    constexpr uint32_t outerWeight = 1;
    constexpr uint32_t innerWeight = 23;
    constexpr uint32_t denominator = 48 * 48;

    inline int clampIndex (int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

    // Vertical pass first: it runs over whole contiguous rows, which the
    // compiler vectorises, and leaves one row of column sums (in 48ths) for
    // the short horizontal pass.
    template <typename Sample, typename Wide>
    void verticalPass (const Sample* r0, const Sample* r1, const Sample* r2, const Sample* r3, Wide* out, int samples)
    {
        for (int i = 0; i < samples; ++i)
            out[i] = static_cast<Wide> (r0[i] + r3[i]) * outerWeight
                     + static_cast<Wide> (static_cast<Wide> (r1[i]) + r2[i]) * innerWeight;
    }

    template <typename Sample, typename Wide>
    inline Sample finish (Wide a, Wide b, Wide c, Wide d)
    {
        const uint32_t sum = static_cast<uint32_t> (a + d) * outerWeight + static_cast<uint32_t> (b + c) * innerWeight;
        return static_cast<Sample> ((sum + denominator / 2) / denominator);
    }

    // One target row from a row of column sums, srcWidth pixels of `channels`
    // samples each.
    template <typename Sample, typename Wide, int channels>
    void horizontalPass (const Wide* sums, int srcWidth, Sample* out, int dstWidth)
    {
        const int lastColumn = srcWidth - 1;

        auto edgePixel = [&] (int i)
        {
            const int c0 = clampIndex (2 * i - 1, lastColumn);
            const int c1 = clampIndex (2 * i, lastColumn);
            const int c2 = clampIndex (2 * i + 1, lastColumn);
            const int c3 = clampIndex (2 * i + 2, lastColumn);
            for (int ch = 0; ch < channels; ++ch)
                out[i * channels + ch] = finish<Sample, Wide> (sums[c0 * channels + ch], sums[c1 * channels + ch],
                                                               sums[c2 * channels + ch], sums[c3 * channels + ch]);
        };

        // The first target pixel reads column -1 and the last may read one
        // column past the source; every pixel between has all four taps inside.
        edgePixel (0);
        const int interiorEnd = (lastColumn - 2) / 2 + 1; // first i with 2i + 2 > lastColumn
        for (int i = 1; i < interiorEnd && i < dstWidth; ++i)
        {
            const Wide* s = sums + (2 * i - 1) * channels;
            Sample* o = out + i * channels;
            for (int ch = 0; ch < channels; ++ch)
                o[ch] = finish<Sample, Wide> (s[ch], s[channels + ch], s[2 * channels + ch], s[3 * channels + ch]);
        }
        for (int i = interiorEnd < 1 ? 1 : interiorEnd; i < dstWidth; ++i)
            edgePixel (i);
    }

    template <typename Sample, typename Wide>
    bool halve (const Sample* src, int srcStep, int srcWidth, int srcHeight, Sample* dst, int dstStep, int channels)
    {
        if (src == nullptr || dst == nullptr || srcWidth < 2 || srcHeight < 2 || (channels != 1 && channels != 3))
            return false;

        const int dstWidth = srcWidth / 2;
        const int dstHeight = srcHeight / 2;
        const int samples = srcWidth * channels;
        std::unique_ptr<Wide[]> sums (new (std::nothrow) Wide[static_cast<size_t> (samples)]);
        if (sums == nullptr)
            return false;

        auto sourceRow = [&] (int y) { return reinterpret_cast<const Sample*> (reinterpret_cast<const uint8_t*> (src) + static_cast<ptrdiff_t> (y) * srcStep); };
        const int lastRow = srcHeight - 1;

        for (int j = 0; j < dstHeight; ++j)
        {
            verticalPass (sourceRow (clampIndex (2 * j - 1, lastRow)), sourceRow (clampIndex (2 * j, lastRow)),
                          sourceRow (clampIndex (2 * j + 1, lastRow)), sourceRow (clampIndex (2 * j + 2, lastRow)),
                          sums.get(), samples);

            Sample* out = reinterpret_cast<Sample*> (reinterpret_cast<uint8_t*> (dst) + static_cast<ptrdiff_t> (j) * dstStep);
            if (channels == 1)
                horizontalPass<Sample, Wide, 1> (sums.get(), srcWidth, out, dstWidth);
            else
                horizontalPass<Sample, Wide, 3> (sums.get(), srcWidth, out, dstWidth);
        }
        return true;
    }
}

// 8-bit column sums fit 16 bits (48 x 255); 16-bit ones need 32 (48 x 65535),
// and the final 48 x 48 x 65535 still fits an unsigned 32-bit accumulator.
bool halveBSpline8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                     uint8_t* dst, int dstStep, int channels)
{
    return halve<uint8_t, uint16_t> (src, srcStep, srcWidth, srcHeight, dst, dstStep, channels);
}

bool halveBSpline16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight,
                      uint16_t* dst, int dstStep, int channels)
{
    return halve<uint16_t, uint32_t> (src, srcStep, srcWidth, srcHeight, dst, dstStep, channels);
}
}
