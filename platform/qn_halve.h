#pragma once
// The halving kernel of the tile pyramid: every merged 2 x 2 group of tiles
// is halved with it into its parent tile, under the finer layer's lock and
// often on the message thread, so it is a dedicated separable pass rather
// than a call into the general resampler.
//
// The kernel is the cubic B-spline (Mitchell-Netravali B = 1, C = 0)
// evaluated at scale exactly 0.5 without widening its support: target pixel
// i is centred between source pixels 2i and 2i + 1 and takes, per axis,
// 1/48, 23/48, 23/48, 1/48 of source pixels 2i - 1, 2i, 2i + 1, 2i + 2.
// Taps beyond the source repeat its edge pixel. The sum is accumulated in
// integers over the exact denominator 48 x 48 and rounded to nearest (halves
// up), so the result is the correctly rounded value of the exact filter.

#include <cstdint>

namespace qn_imaging
{
    // Halves the srcWidth x srcHeight source into the (srcWidth / 2) x
    // (srcHeight / 2) target (integer division). Needs both source sizes at
    // least 2 and channels 1 or 3; false otherwise or when no working row can
    // be had. An odd last source column or row is read only as a tap.
    bool halveBSpline8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                         uint8_t* dst, int dstStep, int channels);
    bool halveBSpline16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight,
                          uint16_t* dst, int dstStep, int channels);
}
