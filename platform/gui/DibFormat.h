#pragma once
// The device-independent bitmap the clipboard carries, and what is made from
// it for other programs: a 40-byte header (size 40, width, positive height,
// one plane, 24 bits per pixel, no compression, the remaining 20 bytes 0),
// then the rows bottom-up, 3 bytes per pixel in the order B, G, R, each row
// padded to a multiple of 4 bytes. All fields little-endian.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace DibFormat
{
    constexpr size_t headerBytes = 40;
    constexpr size_t fileHeaderBytes = 14;

    // Bytes of one stored row: 3 x width rounded up to a multiple of 4;
    // 0 for a width below 1.
    int64_t rowStep (int64_t width);

    // 40 + height x rowStep (width); 0 when either side is below 1 or the
    // total passes INT32_MAX (the file header's size fields are 32 bits).
    uint64_t totalBytes (int64_t width, int64_t height);

    // Writes the 40-byte header for a width x height picture.
    void writeHeader (uint8_t* destination, int32_t width, int32_t height);

    // The size of the picture a bitmap describes, checked against its bytes:
    // false unless the header is the one writeHeader writes (any width and
    // height of at least 1) and the rows fit in size bytes.
    bool readHeader (const uint8_t* dib, size_t size, int& outWidth, int& outHeight);

    // The BMP file header that goes in front of a bitmap of dibBytes bytes:
    // "BM", the file's size, two reserved 0 words, and the pixel offset 54.
    std::array<uint8_t, fileHeaderBytes> fileHeader (uint64_t dibBytes);

    // The bitmap as a BMP file (its file header, then the bitmap unchanged);
    // empty when its header does not describe it.
    std::vector<uint8_t> toBmpFile (const std::vector<uint8_t>& dib);

    // The bitmap's pixels as a picture (top row first); invalid when its
    // header does not describe it.
    juce::Image toImage (const std::vector<uint8_t>& dib);

    // The bitmap's pixels as a PNG file (the toolkit's writer); empty when its
    // header does not describe it or the writer fails.
    std::vector<uint8_t> toPngFile (const std::vector<uint8_t>& dib);
}
