/*
 * Uses libtiff as an independent LZW reference, always through real single-strip TIFF files.
 * encodeStrip writes pixels with libtiff's encoder and reads the stored code bytes back through
 * readRawStrip. decodeStrip does the reverse: it stores given code bytes raw, then lets libtiff
 * decode them. setFields gives both the same tag set, so the two directions describe identical
 * images. readPixel decodes only the strip or tile that holds one pixel of an existing file.
 */
#include "support/LibtiffOracle.h"

#include "support/TestFiles.h"

#include <tiffio.h>

namespace libtifforacle
{
    namespace
    {
        // One strip covers the full height (ROWSPERSTRIP = height), so strip 0 holds the whole
        // image. The predictor tag is written only for LZW files.
        void setFields (TIFF* tif, int width, int height, int channels, int bits, bool predictor, bool lzw = true)
        {
            TIFFSetField (tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t> (width));
            TIFFSetField (tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t> (height));
            TIFFSetField (tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t> (channels));
            TIFFSetField (tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t> (bits));
            TIFFSetField (tif, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField (tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField (tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t> (height));
            TIFFSetField (tif, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
            if (lzw)
                TIFFSetField (tif, TIFFTAG_PREDICTOR, predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
        }
    }

    bool writeUncompressed (const std::string& path, const std::vector<uint8_t>& pixels, int width, int height,
                            int channels, int bits)
    {
        TIFF* tif = TIFFOpen (path.c_str(), "w");
        if (tif == nullptr)
            return false;
        setFields (tif, width, height, channels, bits, false, false);
        // The pixels are copied because libtiff's write call takes a non-const buffer.
        std::vector<uint8_t> copy = pixels;
        const bool written = TIFFWriteEncodedStrip (tif, 0, copy.data(), static_cast<tmsize_t> (copy.size())) >= 0;
        TIFFClose (tif);
        return written;
    }

    std::vector<uint8_t> readRawStrip (const std::string& path, int strip)
    {
        TIFF* tif = TIFFOpen (path.c_str(), "r");
        if (tif == nullptr)
            return {};
        std::vector<uint8_t> raw;
        uint64_t* counts = nullptr;
        // The byte-count array belongs to libtiff and stays valid only until TIFFClose. A strip
        // index past the last strip leaves the result empty.
        if (TIFFGetField (tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts != nullptr
             && strip < static_cast<int> (TIFFNumberOfStrips (tif)))
        {
            raw.resize (static_cast<size_t> (counts[strip]));
            // If the read is short, the result is cleared, so a partial read looks the same as a
            // failure.
            if (TIFFReadRawStrip (tif, static_cast<uint32_t> (strip), raw.data(), static_cast<tmsize_t> (raw.size()))
                 != static_cast<tmsize_t> (raw.size()))
                raw.clear();
        }
        TIFFClose (tif);
        return raw;
    }

    std::vector<uint8_t> readPixel (const std::string& path, uint32_t x, uint32_t y)
    {
        TIFF* tif = TIFFOpen (path.c_str(), "r");
        if (tif == nullptr)
            return {};
        std::vector<uint8_t> pixel;
        uint32_t width = 0, height = 0;
        // These are the values used when a tag is absent and the defaulted query supplies nothing.
        uint16_t samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
        TIFFGetField (tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField (tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted (tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted (tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted (tif, TIFFTAG_PLANARCONFIG, &planar);
        // Only 8-bit contiguous images are read, so a pixel's bytes lie next to each other in the
        // decoded chunk.
        if (x < width && y < height && bits == 8 && planar == PLANARCONFIG_CONTIG)
        {
            std::vector<uint8_t> chunk;
            size_t at = 0;
            if (TIFFIsTiled (tif))
            {
                uint32_t tileWidth = 0, tileHeight = 0;
                TIFFGetField (tif, TIFFTAG_TILEWIDTH, &tileWidth);
                TIFFGetField (tif, TIFFTAG_TILELENGTH, &tileHeight);
                chunk.resize (static_cast<size_t> (TIFFTileSize (tif)));
                if (tileWidth > 0 && tileHeight > 0
                     && TIFFReadEncodedTile (tif, TIFFComputeTile (tif, x, y, 0, 0), chunk.data(),
                                             static_cast<tmsize_t> (chunk.size())) > 0)
                    at = (size_t (y % tileHeight) * tileWidth + x % tileWidth) * samples;
                else
                    chunk.clear();
            }
            else
            {
                uint32_t rowsPerStrip = height;
                TIFFGetFieldDefaulted (tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
                chunk.resize (static_cast<size_t> (TIFFStripSize (tif)));
                if (rowsPerStrip > 0
                     && TIFFReadEncodedStrip (tif, TIFFComputeStrip (tif, y, 0), chunk.data(),
                                              static_cast<tmsize_t> (chunk.size())) > 0)
                    at = (size_t (y % rowsPerStrip) * width + x) * samples;
                else
                    chunk.clear();
            }
            // This guard leaves the pixel empty when the read failed (chunk cleared) or the offset
            // falls past the decoded data.
            if (at + samples <= chunk.size())
                pixel.assign (chunk.begin() + static_cast<std::ptrdiff_t> (at),
                              chunk.begin() + static_cast<std::ptrdiff_t> (at + samples));
        }
        TIFFClose (tif);
        return pixel;
    }

    std::vector<uint8_t> encodeStrip (const std::vector<uint8_t>& pixels, int width, int height,
                                      int channels, int bits, bool predictor)
    {
        const std::string path = testfiles::makeTempDir ("lzw") + "/ref.tif";
        TIFF* tif = TIFFOpen (path.c_str(), "w");
        if (tif == nullptr)
            return {};
        setFields (tif, width, height, channels, bits, predictor);
        std::vector<uint8_t> copy = pixels; // libtiff predicts in its own buffer, but takes non-const
        const bool written = TIFFWriteEncodedStrip (tif, 0, copy.data(), static_cast<tmsize_t> (copy.size())) >= 0;
        TIFFClose (tif);
        if (! written)
            return {};

        // The file is reopened to read the stored code bytes, because only the raw strip shows
        // libtiff's LZW output.
        return readRawStrip (path, 0);
    }

    bool decodeStrip (const std::vector<uint8_t>& codes, int width, int height, int channels, int bits,
                      bool predictor, std::vector<uint8_t>& pixels)
    {
        const std::string path = testfiles::makeTempDir ("lzw") + "/ours.tif";
        TIFF* tif = TIFFOpen (path.c_str(), "w");
        if (tif == nullptr)
            return false;
        setFields (tif, width, height, channels, bits, predictor);
        std::vector<uint8_t> copy = codes;
        // A raw strip write stores the bytes as they are, so the read below is the first time
        // libtiff's LZW decoder sees them.
        const bool written = TIFFWriteRawStrip (tif, 0, copy.data(), static_cast<tmsize_t> (copy.size())) >= 0;
        TIFFClose (tif);
        if (! written)
            return false;

        tif = TIFFOpen (path.c_str(), "r");
        if (tif == nullptr)
            return false;
        // The expected decoded size is width × height × channels × bytes per sample, for example 4
        // × 2 × 3 × 1 = 24.
        const size_t size = size_t (width) * height * channels * (bits / 8);
        pixels.assign (size, 0);
        // Success requires libtiff to return exactly the full size; a short decode counts as
        // failure.
        const bool ok = TIFFReadEncodedStrip (tif, 0, pixels.data(), static_cast<tmsize_t> (size)) == static_cast<tmsize_t> (size);
        TIFFClose (tif);
        return ok;
    }
}
