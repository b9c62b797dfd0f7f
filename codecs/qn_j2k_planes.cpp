/*
 * Turns JPEG 2000 component samples into 8- or 16-bit planes, and doubles chroma planes along rows
 * or columns with a triangle filter. Both converters run one template. It offsets signed samples
 * and clamps them to their range, then shifts them down or stretches them up to the output depth.
 * Source rows advance by a stride counted in samples, destination rows by a step counted in bytes,
 * and rowAt turns both into pointers.
 */
#include "codecs/qn_j2k_planes.h"

#include <cstddef>
#include <type_traits>

namespace
{
    // Steps are in bytes, so the pointer moves through a byte type of matching constness: a
    // uint16_t plane with a 100-byte step reaches row 2 at 200 bytes on.
    template <typename T>
    inline T* rowAt (T* base, int step, int row)
    {
        using Byte = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
        return reinterpret_cast<T*> (reinterpret_cast<Byte*> (base) + static_cast<ptrdiff_t> (step) * row);
    }

    // The component's sample as an unsigned value within 0 .. 2^precision - 1.
    inline int32_t unsignedSample (int32_t v, int32_t offset, int32_t maximum)
    {
        // Summed in 64 bits so the offset cannot overflow: a signed 12-bit -2048 becomes 0, 2047
        // becomes 4095, and anything outside that range is clamped.
        const int64_t u = int64_t (v) + offset;
        return u < 0 ? 0 : (u > maximum ? maximum : static_cast<int32_t> (u));
    }

    // Stretches 0..fromMax onto 0..toMax, rounded to nearest.
    inline int32_t stretch (int32_t v, int32_t fromMax, int32_t toMax)
    {
        // Half of fromMax is added before dividing, which rounds to nearest: a 4-bit 7 onto 0..255
        // gives (1785 + 7) / 15 = 119.
        return static_cast<int32_t> ((int64_t (v) * toMax + fromMax / 2) / fromMax);
    }

    template <typename Out, int OutBits>
    void convertComponent (const int32_t* src, int srcStride, int precision, bool isSigned,
                           Out* dst, int dstStep, int width, int height)
    {
        // An out-of-range precision or an empty size writes nothing and reports nothing.
        if (precision < 1 || precision > 16 || width <= 0 || height <= 0)
            return;

        const int32_t maximum = (int32_t (1) << precision) - 1;
        const int32_t offset = isSigned ? (int32_t (1) << (precision - 1)) : 0;
        constexpr int32_t outMax = (int32_t (1) << OutBits) - 1;

        for (int y = 0; y < height; ++y)
        {
            const int32_t* s = src + static_cast<ptrdiff_t> (srcStride) * y;
            Out* d = rowAt (dst, dstStep, y);
            if (precision >= OutBits)
            {
                // For example, 12 bits to 8 shifts by 4, so 4095 gives 255 and 2048 gives 128;
                // equal depths shift by 0 and only offset and clamp.
                const int shift = precision - OutBits;
                for (int x = 0; x < width; ++x)
                    d[x] = static_cast<Out> (unsignedSample (s[x], offset, maximum) >> shift);
            }
            else
            {
                for (int x = 0; x < width; ++x)
                    d[x] = static_cast<Out> (stretch (unsignedSample (s[x], offset, maximum), maximum, outMax));
            }
        }
    }
}

namespace qn_j2k
{
void componentTo8u (const int32_t* src, int srcStride, int precision, bool isSigned,
                    uint8_t* dst, int dstStep, int width, int height)
{
    convertComponent<uint8_t, 8> (src, srcStride, precision, isSigned, dst, dstStep, width, height);
}

void componentTo16u (const int32_t* src, int srcStride, int precision, bool isSigned,
                     uint16_t* dst, int dstStep, int width, int height)
{
    convertComponent<uint16_t, 16> (src, srcStride, precision, isSigned, dst, dstStep, width, height);
}

// Output x takes source sample x / 2; even outputs lean on the left neighbour, odd ones on the
// right. For a row of 100, 200 and dstWidth 4, the outputs are 100, 125, 175 and 200.
void upsampleTriangleH2_8u (const uint8_t* src, int srcStep, int srcWidth,
                            uint8_t* dst, int dstStep, int dstWidth, int height)
{
    // A dstWidth above twice srcWidth is refused and nothing is written.
    if (srcWidth <= 0 || dstWidth <= 0 || dstWidth > 2 * srcWidth)
        return;

    for (int y = 0; y < height; ++y)
    {
        const uint8_t* s = rowAt (src, srcStep, y);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < dstWidth; ++x)
        {
            const int i = x >> 1;
            const int here = 3 * s[i];
            if ((x & 1) == 0)
                d[x] = static_cast<uint8_t> ((here + s[i > 0 ? i - 1 : 0] + 1) >> 2);
            else
                d[x] = static_cast<uint8_t> ((here + s[i + 1 < srcWidth ? i + 1 : i] + 2) >> 2);
        }
    }
}

void upsampleTriangleV2_8u (const uint8_t* src, int srcStep, int srcHeight,
                            uint8_t* dst, int dstStep, int width, int dstHeight)
{
    if (srcHeight <= 0 || dstHeight <= 0 || dstHeight > 2 * srcHeight)
        return;

    for (int y = 0; y < dstHeight; ++y)
    {
        const int r = y >> 1;
        const bool upper = (y & 1) == 0;
        // The neighbour row is picked once per output row, and the edge rows repeat themselves as
        // the horizontal filter's edge columns do.
        const int neighbour = upper ? (r > 0 ? r - 1 : 0) : (r + 1 < srcHeight ? r + 1 : r);
        const int bias = upper ? 1 : 2;
        const uint8_t* s = rowAt (src, srcStep, r);
        const uint8_t* n = rowAt (src, srcStep, neighbour);
        uint8_t* d = rowAt (dst, dstStep, y);
        for (int x = 0; x < width; ++x)
            d[x] = static_cast<uint8_t> ((3 * s[x] + n[x] + bias) >> 2);
    }
}
}
