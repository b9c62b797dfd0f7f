/*
 * Two box-filter downsamplers for 8-bit chroma planes. One halves the width only; the other halves
 * width and height. Each output row is built from its own row pointers, so padding in the steps is
 * never touched.
 */
#include "platform/qn_chroma.h"

#include <cstddef>

namespace qn_imaging
{
    void downsampleChroma2x1_8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                                 uint8_t* dst, int dstStep)
    {
        // A null pointer or an empty size leaves dst as it was and reports nothing.
        if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0)
            return;

        const int pairs = srcWidth / 2;
        const bool oddWidth = (srcWidth & 1) != 0;

        for (int y = 0; y < srcHeight; ++y)
        {
            const uint8_t* in = src + static_cast<ptrdiff_t> (y) * srcStep;
            uint8_t* out = dst + static_cast<ptrdiff_t> (y) * dstStep;
            // The bias restarts at 0 on every row. Example: pairs (3,4),(3,4) give (7+0)>>1 = 3,
            // then (7+1)>>1 = 4.
            int bias = 0;

            for (int x = 0; x < pairs; ++x)
            {
                out[x] = static_cast<uint8_t> ((in[2 * x] + in[2 * x + 1] + bias) >> 1);
                bias ^= 1;
            }

            // The library pads a row by repeating its last sample, so the
            // final pair of an odd row is that sample with itself.
            if (oddWidth)
            {
                const int last = in[srcWidth - 1];
                out[pairs] = static_cast<uint8_t> ((last + last + bias) >> 1);
            }
        }
    }

    void downsampleChroma2x2_8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                                 uint8_t* dst, int dstStep)
    {
        if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0)
            return;

        const int pairs = srcWidth / 2;
        const bool oddWidth = (srcWidth & 1) != 0;
        // Rounded up: 5 rows give 3 output rows, and the third reads row 4 twice.
        const int outHeight = (srcHeight + 1) / 2;

        for (int y = 0; y < outHeight; ++y)
        {
            // An odd last row is paired with itself, as the library repeats
            // the bottom row to fill the last row group.
            const int row0 = 2 * y;
            const int row1 = row0 + 1 < srcHeight ? row0 + 1 : row0;
            const uint8_t* in0 = src + static_cast<ptrdiff_t> (row0) * srcStep;
            const uint8_t* in1 = src + static_cast<ptrdiff_t> (row1) * srcStep;
            uint8_t* out = dst + static_cast<ptrdiff_t> (y) * dstStep;
            // XOR with 3 flips the bias between 1 and 2. Example: two blocks each summing 6 give
            // (6+1)>>2 = 1, then (6+2)>>2 = 2.
            int bias = 1;

            for (int x = 0; x < pairs; ++x)
            {
                out[x] = static_cast<uint8_t> ((in0[2 * x] + in0[2 * x + 1] + in1[2 * x] + in1[2 * x + 1] + bias) >> 2);
                bias ^= 3;
            }

            if (oddWidth)
            {
                const int a = in0[srcWidth - 1];
                const int b = in1[srcWidth - 1];
                // The last column of each row counts twice, and the bias continues the row's
                // sequence.
                out[pairs] = static_cast<uint8_t> ((a + a + b + b + bias) >> 2);
            }
        }
    }
}
