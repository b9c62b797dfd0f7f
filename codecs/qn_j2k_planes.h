#pragma once
// Sample work between a JPEG 2000 codec's component buffers (one int32 per
// sample, any precision, signed or unsigned) and our 8- and 16-bit planes,
// plus the chroma upsampling that subsampled codestreams need before their
// YCbCr can become RGB. Shared by the JPEG 2000 tile decoder and encoder.
//
// Like the imaging primitives, these work on rectangles given by a first
// sample, a row step and a size, never allocate and check nothing but what
// they are told.

#include <cstdint>

namespace qn_j2k
{
    // Converts width x height samples of a component (srcStride samples per
    // row) to 8 bits. Signed components are first offset by 2^(precision-1);
    // values are clamped to the component's range. Precisions above 8 are
    // scaled down by shifting out the low bits (a 12-bit 4095 becomes 255,
    // not a saturated 255 for anything above 255); precisions below 8 are
    // stretched onto 0..255. precision must be 1..16.
    void componentTo8u (const int32_t* src, int srcStride, int precision, bool isSigned,
                        uint8_t* dst, int dstStep, int width, int height);

    // The same onto 16 bits: precision 16 as it is (after the signed offset),
    // lower precisions stretched onto 0..65535.
    void componentTo16u (const int32_t* src, int srcStride, int precision, bool isSigned,
                         uint16_t* dst, int dstStep, int width, int height);

    // Doubles a chroma plane's width with the triangle filter: every sample
    // gives two, 3/4 of itself plus 1/4 of its left (+1 bias) or right (+2
    // bias) neighbour. The plane is treated as having one extra column on
    // each side repeating the edge sample, so the outermost outputs equal
    // their input. dstWidth (at most 2 x srcWidth) samples of height rows
    // are written.
    void upsampleTriangleH2_8u (const uint8_t* src, int srcStep, int srcWidth,
                                uint8_t* dst, int dstStep, int dstWidth, int height);

    // The same along columns: doubles the height (dstHeight at most
    // 2 x srcHeight), width samples per row.
    void upsampleTriangleV2_8u (const uint8_t* src, int srcStep, int srcHeight,
                                uint8_t* dst, int dstStep, int width, int dstHeight);
}
