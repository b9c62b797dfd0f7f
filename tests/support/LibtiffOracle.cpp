#include "support/LibtiffOracle.h"

#include "support/TestFiles.h"

#include <tiffio.h>

namespace libtifforacle
{
    namespace
    {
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
        if (TIFFGetField (tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts != nullptr
             && strip < static_cast<int> (TIFFNumberOfStrips (tif)))
        {
            raw.resize (static_cast<size_t> (counts[strip]));
            if (TIFFReadRawStrip (tif, static_cast<uint32_t> (strip), raw.data(), static_cast<tmsize_t> (raw.size()))
                 != static_cast<tmsize_t> (raw.size()))
                raw.clear();
        }
        TIFFClose (tif);
        return raw;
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
        const bool written = TIFFWriteRawStrip (tif, 0, copy.data(), static_cast<tmsize_t> (copy.size())) >= 0;
        TIFFClose (tif);
        if (! written)
            return false;

        tif = TIFFOpen (path.c_str(), "r");
        if (tif == nullptr)
            return false;
        const size_t size = size_t (width) * height * channels * (bits / 8);
        pixels.assign (size, 0);
        const bool ok = TIFFReadEncodedStrip (tif, 0, pixels.data(), static_cast<tmsize_t> (size)) == static_cast<tmsize_t> (size);
        TIFFClose (tif);
        return ok;
    }
}
