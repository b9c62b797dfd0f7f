// Decoding 256 x 256 JPEG tiles through our stream source manager (a memory
// qn_stream, refilled 4096 bytes at a time) against libjpeg's own jpeg_mem_src,
// which hands the decoder the whole tile at once. Both decode the same tiles
// to RGB in the same run; the ratio is ours over the baseline (the target is
// at most 1.05).

#include "codecs/qn_jpeg_glue.h"
#include "core/qn_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace
{
    constexpr int tileSize = 256;

    // A tile that compresses like slide tissue: smooth colour, edges, noise.
    std::vector<uint8_t> makeTile (uint32_t seed, int quality, int lumaFactor)
    {
        std::vector<uint8_t> rgb (static_cast<size_t> (tileSize) * tileSize * 3);
        std::mt19937 random (seed);
        std::uniform_int_distribution<int> noise (-10, 10);
        for (int y = 0; y < tileSize; ++y)
            for (int x = 0; x < tileSize; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    double v = 170.0 + 60.0 * std::sin ((x + 31 * c + seed) / 19.0) * std::cos ((y + 11 * c) / 27.0);
                    if (((x / 40) ^ (y / 40)) & 1)
                        v -= 70.0;
                    v += noise (random);
                    rgb[(static_cast<size_t> (y) * tileSize + x) * 3 + c] = static_cast<uint8_t> (std::clamp (v, 0.0, 255.0));
                }

        JpegCompressor compressor;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        compressor.cinfo.image_width = tileSize;
        compressor.cinfo.image_height = tileSize;
        compressor.cinfo.input_components = 3;
        compressor.cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults (&compressor.cinfo);
        jpeg_set_quality (&compressor.cinfo, quality, TRUE);
        setChromaSubsampling (&compressor.cinfo, lumaFactor == 2 ? 3 : 0);
        jpeg_mem_dest (&compressor.cinfo, &buffer, &size);
        startJpegCompress (&compressor.cinfo, true, true);
        while (compressor.cinfo.next_scanline < compressor.cinfo.image_height)
        {
            JSAMPROW row = rgb.data() + static_cast<size_t> (compressor.cinfo.next_scanline) * tileSize * 3;
            jpeg_write_scanlines (&compressor.cinfo, &row, 1);
        }
        jpeg_finish_compress (&compressor.cinfo);
        std::vector<uint8_t> jpeg (buffer, buffer + size);
        std::free (buffer);
        return jpeg;
    }

    std::vector<uint8_t> pixels (static_cast<size_t> (tileSize) * tileSize * 3);

    void decodeRows (jpeg_decompress_struct& cinfo)
    {
        jpeg_read_header (&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress (&cinfo);
        while (cinfo.output_scanline < cinfo.output_height)
        {
            JSAMPROW row = pixels.data() + static_cast<size_t> (cinfo.output_scanline) * tileSize * 3;
            jpeg_read_scanlines (&cinfo, &row, 1);
        }
        jpeg_finish_decompress (&cinfo);
    }

    // As a tile read does it: a memory stream and a codec object per tile.
    void decodeThroughStream (const std::vector<uint8_t>& jpeg)
    {
        qn_ptr<qn_stream> stream;
        createMemoryStream (stream, jpeg.data(), static_cast<uint32_t> (jpeg.size()));
        JpegDecompressor decompressor;
        try
        {
            setJpegStreamSource (&decompressor.cinfo, stream.get());
            decodeRows (decompressor.cinfo);
        }
        catch (...)
        {
            std::abort();
        }
    }

    void decodeThroughMemSrc (const std::vector<uint8_t>& jpeg)
    {
        JpegDecompressor decompressor;
        try
        {
            jpeg_mem_src (&decompressor.cinfo, jpeg.data(), static_cast<unsigned long> (jpeg.size()));
            decodeRows (decompressor.cinfo);
        }
        catch (...)
        {
            std::abort();
        }
    }

    // Tiles per second: the median of several rounds over all tiles.
    double tilesPerSecond (const std::vector<std::vector<uint8_t>>& tiles, void (*decode) (const std::vector<uint8_t>&))
    {
        for (const auto& t : tiles)
            decode (t);  // warm up
        std::vector<double> rounds;
        for (int r = 0; r < 9; ++r)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int repeat = 0; repeat < 4; ++repeat)
                for (const auto& t : tiles)
                    decode (t);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            rounds.push_back (4.0 * static_cast<double> (tiles.size()) / took.count());
        }
        std::sort (rounds.begin(), rounds.end());
        return rounds[rounds.size() / 2];
    }
}

int main()
{
    std::printf ("%-34s %12s %12s %8s\n", "256 x 256 RGB tiles", "ours t/s", "mem_src t/s", "ratio");
    struct Set { const char* name; int quality; int lumaFactor; };
    for (const Set& set : { Set { "4:2:0 quality 75", 75, 2 }, Set { "4:4:4 quality 90", 90, 1 } })
    {
        std::vector<std::vector<uint8_t>> tiles;
        size_t bytes = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            tiles.push_back (makeTile (i, set.quality, set.lumaFactor));
            bytes += tiles.back().size();
        }

        // Alternate the two so that neither profits from running second.
        const double base1 = tilesPerSecond (tiles, decodeThroughMemSrc);
        const double ours1 = tilesPerSecond (tiles, decodeThroughStream);
        const double base2 = tilesPerSecond (tiles, decodeThroughMemSrc);
        const double ours2 = tilesPerSecond (tiles, decodeThroughStream);
        const double base = std::max (base1, base2), ours = std::max (ours1, ours2);

        char label[64];
        std::snprintf (label, sizeof (label), "%s (%zu KB/tile)", set.name, bytes / tiles.size() / 1024);
        // Time per tile, ours over the baseline: 1.00 is as fast.
        std::printf ("%-34s %12.0f %12.0f %8.3f\n", label, ours, base, base / ours);
    }
    return 0;
}
