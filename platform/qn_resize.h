#pragma once
// The resampler of the imaging primitives: one separable filter engine that
// scales a rectangle of a pixel buffer onto a whole target. It serves the
// pixel buffer's resizeFrom, the zoom tiles' halving and the placeholders
// cut from coarser tiles, so it sits on the hot path of every merge.
//
// Geometry is the pixel-area model: target pixel i is centred on source
// coordinate (i + 0.5) * srcW / dstW - 0.5 in each direction. Tap kernels
// (nearest, linear, cubic, Lanczos) keep their own support when shrinking,
// like a resampler without an antialiasing mode; Super is exact area
// averaging. Taps that fall outside the rectangle repeat its edge pixels;
// nothing outside the rectangle is ever read, even when the buffer around it
// holds more pixels (the surround variant below reads them). Results are
// rounded to nearest and clamped.

#include <cstdint>

namespace qn_imaging
{
    enum class ResampleKernel { Nearest, Linear, Cubic, Lanczos3, Super };

    // b, c: the two parameters of the (Mitchell-Netravali) cubic; (1, 0) is the
    // cubic B-spline, (0, 0.5) Catmull-Rom. Ignored by the other kernels.
    struct ResampleFilter { ResampleKernel kernel = ResampleKernel::Linear; double b = 1.0; double c = 0.0; };

    // Resamples the srcWidth x srcHeight rectangle whose first pixel is src
    // (rows srcStep bytes apart) onto the whole dstWidth x dstHeight target.
    // channels 1, 3 or 4. False for bad arguments.
    bool resample8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                     uint8_t* dst, int dstStep, int dstWidth, int dstHeight,
                     int channels, ResampleFilter filter);
    bool resample16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight,
                      uint16_t* dst, int dstStep, int dstWidth, int dstHeight,
                      int channels, ResampleFilter filter);

    // How many pixels of the buffer lie around a rectangle: columns to its
    // left and right, rows above and below.
    struct ResampleSurround { int left = 0; int top = 0; int right = 0; int bottom = 0; };

    // The same geometry as resample8u / resample16u, but the taps that fall
    // outside the rectangle read the pixels around it, as far as the
    // surround reaches (the buffer's edge); beyond that the outermost pixel
    // read repeats. A tile with a border filled from its neighbours is
    // magnified this way, so the seams between tiles interpolate across.
    // With an empty surround the result equals resample8u's.
    bool resampleWithSurround8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight, ResampleSurround around,
                                 uint8_t* dst, int dstStep, int dstWidth, int dstHeight,
                                 int channels, ResampleFilter filter);
    bool resampleWithSurround16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight, ResampleSurround around,
                                  uint16_t* dst, int dstStep, int dstWidth, int dstHeight,
                                  int channels, ResampleFilter filter);
}
