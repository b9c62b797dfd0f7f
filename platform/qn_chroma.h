#pragma once
// JPEG-style chroma downsampling: halving a chroma plane exactly as the IJG
// JPEG compressor's own downsamplers do (box average with the library's
// alternating rounding bias), so that planes we reduce ourselves before a raw
// compression give the same samples the library would have produced from
// full-resolution chroma. The library keeps its downsamplers private, so
// they live here.
//
// Like the other primitives these work on rectangles given by a first byte,
// a row step in bytes and a size in pixels and never allocate. Odd sizes
// replicate the last column (and row), as the library's edge expansion does;
// nothing beyond srcWidth samples of a row or srcHeight rows is ever read.

#include <cstdint>

namespace qn_imaging
{
    // Halves the width: dst is ((srcWidth + 1) / 2) x srcHeight. Each output
    // sample is (a + b + bias) >> 1 with bias 0, 1, 0, 1, ... along the row.
    void downsampleChroma2x1_8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                                 uint8_t* dst, int dstStep);

    // Halves width and height: dst is ((srcWidth + 1) / 2) x ((srcHeight + 1) / 2).
    // Each output sample is the sum of a 2 x 2 block plus bias 1, 2, 1, 2, ...
    // along the row, shifted right by 2.
    void downsampleChroma2x2_8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                                 uint8_t* dst, int dstStep);
}
