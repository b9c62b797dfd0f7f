// Tile decoding throughput: JPEG tiles through qn_TIFFJPEGTileDecoder at 1,
// 4 and 8 threads beside TurboJPEG decoding the same tiles straight to RGB,
// and JPEG 2000 tiles through qn_TIFFJ2KTileDecoder at 1 and 8 threads
// beside the bare OpenJPEG decode. Every figure is measured in this run; the
// ratios are what to compare between machines.

#include "codecs/qn_j2k_read.h"
#include "codecs/qn_j2k_tile_decoder.h"
#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/imageContainer.h"

#include <openjpeg.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace
{
    // Tiles are square and 256 pixels on a side, so each one holds 256 x 256 x 3 = 196608 bytes of
    // RGB.
    constexpr int TileSize = 256;
    // Sixteen different tiles are encoded once before any timing. The decode loops take the tile
    // index modulo this count, so every thread keeps reusing the same compressed bytes.
    constexpr int TileCount = 16;

    // Synthetic slide-like tiles: smooth tissue-coloured ramps with noise.
    std::vector<uint8_t> tilePixels (int index)
    {
        // The seed comes from the index, so each tile gets its own noise but the same noise on
        // every run. For example, index 2 seeds 2 x 7919 + 1 = 15839.
        std::mt19937 rng (static_cast<unsigned> (index) * 7919u + 1u);
        std::vector<uint8_t> rgb (static_cast<size_t> (TileSize) * TileSize * 3);
        for (int y = 0; y < TileSize; ++y)
            for (int x = 0; x < TileSize; ++x)
            {
                const int n = static_cast<int> (rng() % 32);
                uint8_t* p = &rgb[static_cast<size_t> ((y * TileSize + x) * 3)];
                // No channel needs clamping, because the largest values all stay below 256: red
                // 180 + 31 + 7 = 218, green 90 + 95 + 15 = 200 and blue 150 + 47 + 7 = 204.
                p[0] = static_cast<uint8_t> (180 + ((x + index * 13) % 64) / 2 + n / 4);
                p[1] = static_cast<uint8_t> (90 + ((y + x / 3) % 96) + n / 2);
                p[2] = static_cast<uint8_t> (150 + ((x ^ y) % 48) + n / 4);
            }
        return rgb;
    }

    std::vector<uint8_t> jpegTile (int index)
    {
        const std::vector<uint8_t> rgb = tilePixels (index);
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // A pitch of 0 tells TurboJPEG the rows are packed at width x 3 bytes. The output buffer
        // is allocated by the library, so it is copied into the vector and then freed with tjFree.
        tjCompress2 (tj, rgb.data(), TileSize, 0, TileSize, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0);
        std::vector<uint8_t> bytes (out, out + size);
        tjFree (out);
        tjDestroy (tj);
        return bytes;
    }

    // Holds the codestream in memory as OpenJPEG writes it. position is the cursor that the write,
    // skip and seek callbacks all share.
    struct MemoryOutput
    {
        std::vector<uint8_t> bytes;
        size_t position = 0;
    };

    std::vector<uint8_t> j2kTile (int index)
    {
        const std::vector<uint8_t> rgb = tilePixels (index);
        opj_image_cmptparm_t parms[3];
        std::memset (parms, 0, sizeof (parms));
        for (auto& p : parms)
        {
            p.dx = p.dy = 1;
            p.w = p.h = TileSize;
            p.prec = 8;
        }
        // The image area is set from 0 to TileSize in both directions, so the encoder codes the
        // whole tile.
        opj_image_t* image = opj_image_create (3, parms, OPJ_CLRSPC_SRGB);
        image->x1 = image->y1 = TileSize;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < TileSize * TileSize; ++i)
                image->comps[c].data[i] = rgb[static_cast<size_t> (i * 3 + c)];

        // Lossy 9/7 at a slide scanner's usual compression.
        opj_cparameters_t p;
        opj_set_default_encoder_parameters (&p);
        p.tcp_numlayers = 1;
        // With distortion allocation on, this rate is taken as a 20:1 compression ratio for the
        // single quality layer. irreversible selects the 9/7 wavelet, and tcp_mct applies the
        // colour transform across the three components.
        p.tcp_rates[0] = 20;
        p.cp_disto_alloc = 1;
        p.irreversible = 1;
        p.tcp_mct = 1;

        MemoryOutput out;
        opj_codec_t* codec = opj_create_compress (OPJ_CODEC_J2K);
        // OPJ_FALSE makes this an output stream, with a 64 KiB internal buffer.
        opj_stream_t* stream = opj_stream_create (1 << 16, OPJ_FALSE);
        opj_stream_set_user_data (stream, &out, nullptr);
        opj_stream_set_write_function (stream, [] (void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
            auto* o = static_cast<MemoryOutput*> (u);
            // The vector only grows. A write after a seek back overwrites bytes already in place,
            // so the final size is the furthest point ever written or skipped.
            if (o->position + n > o->bytes.size())
                o->bytes.resize (o->position + n);
            std::memcpy (o->bytes.data() + o->position, b, n);
            o->position += n;
            return n;
        });
        // A skip moves the cursor forward and zero-fills any new space, so a later seek back can
        // patch those bytes.
        opj_stream_set_skip_function (stream, [] (OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
            auto* o = static_cast<MemoryOutput*> (u);
            o->position += static_cast<size_t> (n);
            if (o->position > o->bytes.size())
                o->bytes.resize (o->position);
            return n;
        });
        opj_stream_set_seek_function (stream, [] (OPJ_OFF_T n, void* u) -> OPJ_BOOL {
            static_cast<MemoryOutput*> (u)->position = static_cast<size_t> (n);
            return OPJ_TRUE;
        });
        opj_setup_encoder (codec, &p, image);
        opj_start_compress (codec, image, stream);
        opj_encode (codec, stream);
        opj_end_compress (codec, stream);
        opj_stream_destroy (stream);
        opj_destroy_codec (codec);
        opj_image_destroy (image);
        return out.bytes;
    }

    // Tiles per second of decodeOne (thread index, tile index) on the given
    // number of threads, each decoding the tiles round-robin for about
    // the given time.
    double tilesPerSecond (int threads, double seconds, const std::function<bool (int, int)>& decodeOne)
    {
        // Each thread keeps its own count and adds it to the total once at the end, so the threads
        // don't contend on every tile.
        std::atomic<long> decoded { 0 };
        std::atomic<bool> failed { false };
        const auto start = std::chrono::steady_clock::now();
        // The deadline is only checked between tiles, so the last tile on each thread ends after
        // it. elapsed is measured after the joins, which keeps that overrun in the rate.
        const auto until = start + std::chrono::duration<double> (seconds);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t] {
                long mine = 0;
                // Thread t starts at tile t and then moves to the next tile, so the threads begin
                // on different tiles. For example, thread 3's 14th decode has i = 16, which wraps
                // to tile 0.
                for (int i = t; std::chrono::steady_clock::now() < until; ++i, ++mine)
                    if (! decodeOne (t, i % TileCount))
                        failed = true;
                // Failed decodes are still counted in the total. A failure is only reported
                // through the message below.
                decoded += mine;
            });
        for (auto& w : workers)
            w.join();
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (failed)
            std::printf ("  (decode failures!)\n");
        return static_cast<double> (decoded.load()) / elapsed;
    }
}

int main()
{
    std::vector<std::vector<uint8_t>> jpegs, j2ks;
    for (int i = 0; i < TileCount; ++i)
    {
        jpegs.push_back (jpegTile (i));
        j2ks.push_back (j2kTile (i));
    }

    qn_tile_geometry geometry;
    geometry.tileWidth = geometry.tileHeight = TileSize;
    geometry.edgeSizes = { { 100, 100 } };
    geometry.tileGrids = { { 64, 64 } };

    std::printf ("JPEG tiles 256 x 256, 4:2:0, quality 80 (tiles per second)\n");
    std::printf ("%8s %14s %14s %8s\n", "threads", "TurboJPEG", "decodeTile", "ratio");
    for (int threads : { 1, 4, 8 })
    {
        // Each thread uses only the handle and output buffer at its own index t, so no TurboJPEG
        // state is shared between threads.
        std::vector<tjhandle> handles (static_cast<size_t> (threads));
        std::vector<std::vector<uint8_t>> buffers (static_cast<size_t> (threads), std::vector<uint8_t> (TileSize * TileSize * 3));
        for (auto& h : handles)
            h = tjInitDecompress();
        const double turbo = tilesPerSecond (threads, 1.0, [&] (int t, int i) {
            const auto& bytes = jpegs[static_cast<size_t> (i)];
            // Decodes straight to packed RGB. The result is overwritten on every call, since only
            // the speed is measured.
            return tjDecompress2 (handles[static_cast<size_t> (t)], bytes.data(), static_cast<unsigned long> (bytes.size()),
                                  buffers[static_cast<size_t> (t)].data(), TileSize, 0, TileSize, TJPF_RGB, 0) == 0;
        });
        for (auto& h : handles)
            tjDestroy (h);

        // One output container per thread, reused for every decode on that thread.
        std::vector<qn_ptr<imageContainer>> outs;
        for (int t = 0; t < threads; ++t)
            outs.push_back (qn_ptr<imageContainer>::adopt (createImageContainer()));
        // The decoder is created and given its geometry inside the timed call, so that setup cost
        // is part of decodeTile's rate.
        const double ours = tilesPerSecond (threads, 1.0, [&] (int t, int i) {
            // A decoder per read, as the slide loader builds them.
            qn_ptr<qn_TIFFJPEGTileDecoder> decoder;
            createJpegTileDecoder (decoder);
            decoder->setGeometry (geometry);
            const auto& bytes = jpegs[static_cast<size_t> (i)];
            return decoder->decodeTile (i, 0, 0, bytes.data(), static_cast<int> (bytes.size()), outs[static_cast<size_t> (t)].get());
        });
        // A ratio above 1 means decodeTile decoded more tiles per second than bare TurboJPEG.
        std::printf ("%8d %14.0f %14.0f %8.2f\n", threads, turbo, ours, ours / turbo);
    }

    std::printf ("\nJPEG 2000 tiles 256 x 256, RGB, 9/7 at 20:1 (tiles per second)\n");
    std::printf ("%8s %14s %14s %8s\n", "threads", "OpenJPEG", "decodeTile", "ratio");
    J2kLimits limits;
    // The limits allow exactly one tile's width, height and pixel count, which every generated
    // codestream matches.
    limits.maxWidth = limits.maxHeight = TileSize;
    limits.maxPixels = TileSize * TileSize;
    limits.maxTiles = 4096;
    double single = 0;
    for (int threads : { 1, 8 })
    {
        // Each call decodes into a fresh J2kDecodedImage, so nothing is carried over from one tile
        // to the next.
        const double bare = tilesPerSecond (threads, 1.5, [&] (int, int i) {
            J2kDecodedImage image;
            const auto& bytes = j2ks[static_cast<size_t> (i)];
            return image.decode (bytes.data(), bytes.size(), limits);
        });
        std::vector<qn_ptr<imageContainer>> outs;
        for (int t = 0; t < threads; ++t)
            outs.push_back (qn_ptr<imageContainer>::adopt (createImageContainer()));
        const double ours = tilesPerSecond (threads, 1.5, [&] (int t, int i) {
            qn_ptr<qn_TIFFJ2KTileDecoder> decoder = qn_ptr<qn_TIFFJ2KTileDecoder>::adopt (createJ2kTileDecoder());
            decoder->setGeometry (geometry);
            const auto& bytes = j2ks[static_cast<size_t> (i)];
            return decoder->decodeTile (i, 0, 0, bytes.data(), static_cast<int> (bytes.size()), outs[static_cast<size_t> (t)].get());
        });
        // The 1-thread pass runs first, so single is always set before the 8-thread pass reads it.
        if (threads == 1)
            single = ours;
        std::printf ("%8d %14.0f %14.0f %8.2f\n", threads, bare, ours, ours / bare);
        // Shows how decodeTile scales with threads. For example, 1000 tiles/s on 1 thread and 6000
        // tiles/s on 8 threads prints 6.00.
        if (threads == 8 && single > 0)
            std::printf ("decodeTile, 8 threads against 1: %.2f\n", ours / single);
    }
    return 0;
}
