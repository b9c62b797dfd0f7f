#pragma once
// Pixel conversions of the imaging primitives: channel order, bit depth,
// grey to colour, alpha on and off, row order, and the JPEG chroma
// upsampling and YCbCr to RGB conversion that decoded planes go through.
//
// Like the rest of the primitives they work on rectangles given by a first
// byte, a row step in bytes and a size in pixels, never allocate pixel memory
// and check nothing but what they are told.

#include <cstdint>

namespace qn_imaging
{
    // Copies three-channel pixels with the first and third channel exchanged
    // (B, G, R <-> R, G, B). src may equal dst (in place), but the rectangles
    // must not otherwise overlap.
    void swapChannels13_8u_C3 (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);

    // 16-bit samples scaled onto 8 bits: the full range 0..65535 maps
    // linearly onto 0..255, rounded to nearest, i.e. round (v * 255 / 65535)
    // = round (v / 257). samplesPerRow counts samples, not pixels.
    uint8_t scale16uTo8u (uint16_t v);
    void scale16uTo8u (const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, int samplesPerRow, int height);

    // One grey sample copied into the three channels of a pixel.
    void greyToC3_8u (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);

    // Three separate one-channel planes, each with its own row step, copied
    // into interleaved three-channel pixels: dst pixel i = (p0[i], p1[i], p2[i]).
    void interleaveP3C3_8u (const uint8_t* const planes[3], const int planeSteps[3],
                            uint8_t* dst, int dstStep, int width, int height);
    void interleaveP3C3_16u (const uint16_t* const planes[3], const int planeSteps[3],
                             uint16_t* dst, int dstStep, int width, int height);

    // Four-channel pixels to three: bytes 0-2 of every pixel kept, byte 3 dropped.
    void copyC4ToC3_8u (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);

    // Three-channel pixels to four: the three bytes go to bytes
    // firstChannel .. firstChannel + 2 (0 or 1) of each target pixel, and the
    // remaining byte becomes 255 (opaque alpha).
    void copyC3ToC4_8u (const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int firstChannel);

    // Reverses the order of height rows of rowBytes bytes in place.
    void mirrorRows (uint8_t* data, int step, int rowBytes, int height);

    // Chroma upsampling by two as the IJG JPEG library's "fancy" upsampling
    // does it, so that planes decoded raw and converted here match the
    // library's own colour output byte for byte. The source is srcWidth x
    // srcHeight samples; the target, dstWidth x dstHeight, is filled
    // completely: where it is larger than twice the source the last sample
    // (row) repeats, where it is smaller the rest is not written.
    // Like the library, a source of at most two samples per row is simply
    // duplicated (the library keeps its triangle filter for wider rows).
    void upsampleH2V1Fancy (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                            uint8_t* dst, int dstStep, int dstWidth, int dstHeight);
    void upsampleH2V2Fancy (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                            uint8_t* dst, int dstStep, int dstWidth, int dstHeight);

    // R, G, B pixels split into separate Y, Cb and Cr planes with the JFIF
    // (full-range BT.601) equations
    //   Y  =  0.299 R + 0.587 G + 0.114 B
    //   Cb = -0.168736 R - 0.331264 G + 0.5 B + 128
    //   Cr =  0.5 R - 0.418688 G - 0.081312 B + 128
    // in 15-bit fixed point, rounded to nearest and clamped to 0..255. Each
    // row of coefficients sums to exactly 1 (Y) or 0 (Cb, Cr), so grey stays
    // grey: R = G = B = v gives Y = v, Cb = Cr = 128.
    void rgbToYCbCrPlanes_8u (const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep,
                              uint8_t* cr, int crStep, int width, int height);

    // JFIF (full-range BT.601) YCbCr to R, G, B with the JPEG library's
    // fixed-point tables (16 fraction bits, rounded), so the result equals
    // the library's own conversion exactly.
    void ycbcrToRgb_8u (const uint8_t* y, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep,
                        uint8_t* dst, int dstStep, int width, int height);
}
