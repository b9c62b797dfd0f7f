#pragma once
// libtiff as the independent reference for LZW: what it writes for a strip
// (its encoder, optionally with Predictor 2) and what it decodes from code
// bytes we made, through single-strip TIFF files in a temp folder.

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

    // Wraps the code bytes as the single LZW strip of such an image and
    // reads it back decoded (predictor undone when set). False on a libtiff error.
    bool decodeStrip (const std::vector<uint8_t>& codes, int width, int height, int channels, int bits,
                      bool predictor, std::vector<uint8_t>& pixels);
}
