// JPEG 2000 tile encoding: our encoder (colour split, chroma halving,
// component fill, stream writes) beside bare OpenJPEG coding the same
// components with the same parameters (components prepared before the
// clock starts, the codestream into a plain vector), in the same run and
// interleaved. Tiles of 256 x 256 from a generated picture with edges and
// noise; the ratio says how much our encoder adds to the codec itself.

#include "codecs/qn_j2k_tile_encoder.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "platform/qn_chroma.h"
#include "platform/qn_convert.h"

#include <openjpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
    constexpr int tileSide = 256;
    // Each round encodes all 48 tiles, and each side's speed is reported as 48 divided by its
    // median round time.
    constexpr int tilesPerRound = 48;
    constexpr int rounds = 7;

    // A tile of gradients, edges and noise, different per seed.
    std::vector<uint8_t> makeTile (uint32_t seed)
    {
        // The seed fixes both the noise and the cell offset, so a tile comes out the same in every
        // run.
        std::mt19937 rng (seed);
        std::vector<uint8_t> rgb (size_t (tileSide) * tileSide * 3);
        for (int y = 0; y < tileSide; ++y)
            for (int x = 0; x < tileSide; ++x)
            {
                const int n = int (rng() % 28);
                // Cells of 19 by 23 pixels take one of three offsets, 0, 50 or 100, which gives
                // the tile hard edges on top of the gradients.
                const int cell = ((x / 19 + y / 23 + int (seed)) % 3) * 50;
                uint8_t* p = &rgb[(size_t (y) * tileSide + size_t (x)) * 3];
                // Red can go past 255 (for example 120 + 100 + 27 + 31 = 278) and is clamped.
                // Green reaches at most 179 and blue stays between 117 and 177, so their clamps
                // never act.
                p[0] = uint8_t (std::min (255, 120 + cell + n + x / 8));
                p[1] = uint8_t (std::min (255, 60 + cell / 2 + n + y / 6));
                p[2] = uint8_t (std::min (255, 150 + n - cell / 3));
            }
        return rgb;
    }

    // fullChroma selects lossless coding of three full planes and grey selects a single plane.
    // With both false, the tile is coded lossy as YCbCr with halved chroma.
    struct Mode
    {
        const char* name;
        bool fullChroma;
        bool grey;
    };

    // Components as the encoder makes them, ready for the bare codec.
    struct Prepared
    {
        std::vector<std::vector<int32_t>> planes;
        std::vector<int> widths;
    };

    // The planes are widened to int32_t because OpenJPEG components hold 32-bit samples. This runs
    // before any timing, so the bare side is charged only for coding.
    Prepared prepare (const std::vector<uint8_t>& rgb, const Mode& mode)
    {
        Prepared out;
        const size_t n = size_t (tileSide) * tileSide;
        // The grey plane is the green channel, the same byte main copies into the grey tile, so
        // both sides code the same samples.
        if (mode.grey)
        {
            out.planes.assign (1, std::vector<int32_t> (n));
            for (size_t i = 0; i < n; ++i)
                out.planes[0][i] = rgb[3 * i + 1];
            out.widths = { tileSide };
            return out;
        }
        if (mode.fullChroma)
        {
            out.planes.assign (3, std::vector<int32_t> (n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c)
                    out.planes[size_t (c)][i] = rgb[3 * i + size_t (c)];
            out.widths = { tileSide, tileSide, tileSide };
            return out;
        }
        // The chroma planes are first converted at full size, then halved horizontally into 128 x
        // 256 planes of n / 2 samples each.
        std::vector<uint8_t> y (n), cb (n), cr (n), hcb (n / 2), hcr (n / 2);
        qn_imaging::rgbToYCbCrPlanes_8u (rgb.data(), tileSide * 3, y.data(), tileSide, cb.data(), tileSide, cr.data(), tileSide,
                                         tileSide, tileSide);
        qn_imaging::downsampleChroma2x1_8u (cb.data(), tileSide, tileSide, tileSide, hcb.data(), tileSide / 2);
        qn_imaging::downsampleChroma2x1_8u (cr.data(), tileSide, tileSide, tileSide, hcr.data(), tileSide / 2);
        out.planes = { std::vector<int32_t> (y.begin(), y.end()), std::vector<int32_t> (hcb.begin(), hcb.end()),
                       std::vector<int32_t> (hcr.begin(), hcr.end()) };
        // These widths drive the component layout in encodeBare. A width of 128 becomes a
        // horizontal subsampling factor of 2.
        out.widths = { tileSide, tileSide / 2, tileSide / 2 };
        return out;
    }

    // Appends every byte and reports all of them written. A smaller return value would make
    // OpenJPEG treat the write as failed.
    OPJ_SIZE_T writeVector (void* bytes, OPJ_SIZE_T count, void* user)
    {
        auto* out = static_cast<std::vector<uint8_t>*> (user);
        out->insert (out->end(), static_cast<uint8_t*> (bytes), static_cast<uint8_t*> (bytes) + count);
        return count;
    }
    // A skip forward grows the vector with zero bytes rather than moving a position.
    OPJ_OFF_T skipVector (OPJ_OFF_T count, void* user)
    {
        auto* out = static_cast<std::vector<uint8_t>*> (user);
        out->resize (out->size() + size_t (count));
        return count;
    }
    // Seeking is refused every time, because the output is only ever appended to.
    OPJ_BOOL seekVector (OPJ_OFF_T, void*) { return OPJ_FALSE; }
    // Drops all codec messages so they do not break up the printed table.
    void quiet (const char*, void*) {}

    // OpenJPEG alone, with the parameters our encoder chooses.
    size_t encodeBare (const Prepared& prepared, const Mode& mode, int quality)
    {
        const int count = int (prepared.planes.size());
        // Three entries are enough because prepare returns either one plane or three.
        opj_image_cmptparm_t params[3];
        std::memset (params, 0, sizeof (params));
        for (int i = 0; i < count; ++i)
        {
            // For example, 256 / 128 gives dx = 2 for halved chroma, and 256 / 256 gives dx = 1
            // for full planes.
            params[i].dx = OPJ_UINT32 (tileSide / prepared.widths[size_t (i)]);
            params[i].dy = 1;
            params[i].w = OPJ_UINT32 (prepared.widths[size_t (i)]);
            params[i].h = tileSide;
            params[i].prec = 8;
        }
        const OPJ_COLOR_SPACE space = mode.grey ? OPJ_CLRSPC_GRAY : (mode.fullChroma ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_SYCC);
        opj_image_t* image = opj_image_create (OPJ_UINT32 (count), params, space);
        // Sets the image extent to the whole tile, so each component's size follows from its dx
        // and dy.
        image->x1 = tileSide;
        image->y1 = tileSide;
        for (int i = 0; i < count; ++i)
            std::memcpy (image->comps[i].data, prepared.planes[size_t (i)].data(), prepared.planes[size_t (i)].size() * sizeof (int32_t));

        opj_cparameters_t coding;
        opj_set_default_encoder_parameters (&coding);
        coding.tcp_numlayers = 1;
        // With distortion allocation on, tcp_rates[0] is a compression ratio, and a rate of 0
        // places no limit on the size, which the lossless mode relies on.
        coding.cp_disto_alloc = 1;
        const bool lossless = mode.fullChroma;
        coding.tcp_rates[0] = lossless ? 0.0f : float (qn_J2K_IPP_TileEncoder::compressionRatioFor (quality));
        // A value of 0 selects the reversible 5/3 wavelet and 1 the irreversible 9/7 wavelet.
        coding.irreversible = lossless ? 0 : 1;
        // The component transform is applied only to lossless RGB. The halved-chroma planes are
        // already YCbCr and differ in size, and a single grey plane has nothing to transform.
        coding.tcp_mct = (lossless && ! mode.grey) ? 1 : 0;
        // Six resolutions halve 256 five times, down to 8 pixels at the coarsest level.
        coding.numresolution = 6;

        opj_codec_t* codec = opj_create_compress (OPJ_CODEC_J2K);
        opj_set_info_handler (codec, quiet, nullptr);
        opj_set_warning_handler (codec, quiet, nullptr);
        opj_set_error_handler (codec, quiet, nullptr);
        std::vector<uint8_t> out;
        // Reserves the same 256 KiB that encodeOurs asks of its stream, so neither side pays a
        // different amount of regrowth.
        out.reserve (256 * 1024);
        opj_stream_t* stream = opj_stream_create (OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
        // No free function is passed because the vector belongs to this function.
        opj_stream_set_user_data (stream, &out, nullptr);
        opj_stream_set_write_function (stream, writeVector);
        opj_stream_set_skip_function (stream, skipVector);
        opj_stream_set_seek_function (stream, seekVector);
        // The && chain stops at the first failing step. A thread count of 0 keeps coding on the
        // calling thread.
        const bool ok = opj_setup_encoder (codec, &coding, image) && opj_codec_set_threads (codec, 0)
                        && opj_start_compress (codec, image, stream) && opj_encode (codec, stream) && opj_end_compress (codec, stream);
        opj_stream_destroy (stream);
        opj_destroy_codec (codec);
        opj_image_destroy (image);
        // The stream, codec and image are destroyed whether or not coding succeeded, and a size of
        // 0 marks failure to the caller.
        return ok ? out.size() : 0;
    }

    // A fresh encoder and memory stream are made for each tile. The J2K flag follows
    // mode.fullChroma, matching the lossless choice in encodeBare.
    size_t encodeOurs (imageContainer* tile, const Mode& mode, int quality)
    {
        qn_J2K_IPP_TileEncoder encoder;
        encoder.setJ2kFlag (mode.fullChroma ? 1 : 0);
        encoder.setQuality (quality);
        auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
        if (! out->reserve (256 * 1024) || ! encoder.encodeTile (tile, out.get()))
            return 0;
        return out->getSize();
    }

    // A job that fails is recorded as -1. That value sorts first, and main reports the mode as
    // failed when the median is not positive.
    double seconds (const std::function<bool()>& job)
    {
        const auto start = std::chrono::steady_clock::now();
        if (! job())
            return -1.0;
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
}

int main()
{
    std::vector<std::vector<uint8_t>> pixels;
    // Pixels are generated once, from seeds 1 to 48, and shared by all three modes.
    for (int i = 0; i < tilesPerRound; ++i)
        pixels.push_back (makeTile (uint32_t (i + 1)));

    const Mode modes[] = { { "full chroma, lossless", true, false },
                           { "halved chroma, quality 50", false, false },
                           { "grey, quality 50", false, true } };
    const int quality = 50;
    std::printf ("JPEG 2000 encoding of %d tiles of %d x %d, median of %d interleaved rounds\n",
                 tilesPerRound, tileSide, tileSide, rounds);

    for (const Mode& mode : modes)
    {
        std::vector<qn_ptr<imageContainer>> tiles;
        std::vector<Prepared> prepared;
        for (const auto& rgb : pixels)
        {
            auto tile = qn_ptr<imageContainer>::adopt (createImageContainer());
            // Grey tiles get one byte per pixel taken from the green channel, while RGB tiles get
            // all three bytes.
            tile->create (mode.grey ? PixelType_Gray : PixelType_RGB, tileSide, tileSide, true);
            uint8_t* data = nullptr;
            int step = 0;
            tile->lock (data, step);
            for (size_t i = 0; i < size_t (tileSide) * tileSide; ++i)
            {
                if (mode.grey)
                    data[i] = rgb[3 * i + 1];
                else
                    std::memcpy (data + 3 * i, &rgb[3 * i], 3);
            }
            tile->unlock();
            tiles.push_back (tile);
            prepared.push_back (prepare (rgb, mode));
        }

        std::vector<double> ours, bare;
        size_t ourBytes = 0, bareBytes = 0;
        // Ours and the bare codec alternate within each round, so any drift in machine speed falls
        // on both.
        for (int r = 0; r < rounds; ++r)
        {
            // The byte totals are reset here, so the printed totals come from the last round only.
            ourBytes = bareBytes = 0;
            ours.push_back (seconds ([&]
            {
                for (auto& tile : tiles)
                {
                    const size_t n = encodeOurs (tile.get(), mode, quality);
                    if (n == 0)
                        return false;
                    ourBytes += n;
                }
                return true;
            }));
            bare.push_back (seconds ([&]
            {
                for (const auto& p : prepared)
                {
                    const size_t n = encodeBare (p, mode, quality);
                    if (n == 0)
                        return false;
                    bareBytes += n;
                }
                return true;
            }));
        }
        std::sort (ours.begin(), ours.end());
        std::sort (bare.begin(), bare.end());
        // Index 3 of the seven sorted rounds is the median.
        const double o = ours[ours.size() / 2], b = bare[bare.size() / 2];
        if (o <= 0 || b <= 0)
        {
            std::printf ("%-28s failed\n", mode.name);
            continue;
        }
        // A final figure above 1.00 means our encoder took longer than bare OpenJPEG, by that
        // factor.
        std::printf ("%-28s ours %7.1f tiles/s (%8zu bytes) | bare OpenJPEG %7.1f tiles/s (%8zu bytes) | ours takes %5.2fx the bare time\n",
                     mode.name, tilesPerRound / o, ourBytes, tilesPerRound / b, bareBytes, o / b);
    }
    return 0;
}
