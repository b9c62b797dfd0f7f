#pragma once
// libtiff as the independent reference for LZW: what it writes for a strip
// (its encoder, optionally with Predictor 2) and what it decodes from code
// bytes we made, through single-strip TIFF files in a temp folder; and as a
// reader of single pixels of files of any size.

#include <cstdint>
#include <string>
#include <vector>

namespace libtifforacle
{
    // libtiff's LZW bytes for one strip of width x height samples
    // (channels x bits), with or without the horizontal predictor. Empty on failure.
    std::vector<uint8_t> encodeStrip (const std::vector<uint8_t>& pixels, int width, int height,
                                      int channels, int bits, bool predictor);

    // Writes an uncompressed single-strip TIFF; reads strip 0's stored bytes.
    bool writeUncompressed (const std::string& path, const std::vector<uint8_t>& pixels, int width, int height,
                            int channels, int bits);
    std::vector<uint8_t> readRawStrip (const std::string& path, int strip = 0);

    // The samples of pixel (x, y) of the file's first image (8 bits a sample,
    // channels interleaved), decoded from the one strip or tile that holds
    // it: a corner of a file of gigabytes is read without the rest. Empty
    // on failure.
    std::vector<uint8_t> readPixel (const std::string& path, uint32_t x, uint32_t y);

    // Wraps the code bytes as the single LZW strip of such an image and
    // reads it back decoded (predictor undone when set). False on a libtiff error.
    bool decodeStrip (const std::vector<uint8_t>& codes, int width, int height, int channels, int bits,
                      bool predictor, std::vector<uint8_t>& pixels);
}
