// The JPEG 2000 tile decoder against opj_decompress (component planes
// exactly), against vips (real tiled TIFFs written by vips and relabelled as
// compression 33003), and on hostile codestreams.

#include "codecs/qn_j2k_read.h"
#include "codecs/qn_j2k_tile_decoder.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // One JPEG 2000 component: its horizontal and vertical subsampling steps, bit precision and
    // signedness. The default is a full-size, unsigned 8-bit component.
    struct ComponentShape
    {
        int dx = 1, dy = 1, prec = 8;
        bool sgnd = false;
    };

    // An in-memory output stream for the OpenJPEG encoder.
    struct MemoryOutput
    {
        // The buffer grows to whatever position has been reached. Gaps left by a skip or seek are
        // zero-filled by resize until they are written.
        std::vector<uint8_t> bytes;
        size_t position = 0;
    };

    // Writes n bytes at the current position, growing the buffer as needed, and reports all n as
    // written.
    OPJ_SIZE_T writeOut (void* buffer, OPJ_SIZE_T n, void* user)
    {
        auto* out = static_cast<MemoryOutput*> (user);
        if (out->position + n > out->bytes.size())
            out->bytes.resize (out->position + n);
        std::memcpy (out->bytes.data() + out->position, buffer, n);
        out->position += n;
        return n;
    }
    OPJ_OFF_T skipOut (OPJ_OFF_T n, void* user)
    {
        auto* out = static_cast<MemoryOutput*> (user);
        // Moves the position forward by n and extends the buffer up to it.
        out->position += static_cast<size_t> (n);
        if (out->position > out->bytes.size())
            out->bytes.resize (out->position);
        return n;
    }
    OPJ_BOOL seekOut (OPJ_OFF_T n, void* user)
    {
        auto* out = static_cast<MemoryOutput*> (user);
        // Sets an absolute position. A seek forward extends the buffer; a seek back lets later
        // writes overwrite earlier bytes.
        out->position = static_cast<size_t> (n);
        if (out->position > out->bytes.size())
            out->bytes.resize (out->position);
        return OPJ_TRUE;
    }

    // The test's own sample of component c at (x, y): smooth ramps plus a
    // seeded noise, within the component's range.
    int32_t sampleValue (std::mt19937& rng, int x, int y, int c, const ComponentShape& shape)
    {
        const int32_t range = int32_t (1) << shape.prec;
        // The ramp is scaled by range / 256 so that higher precisions use their full span; 12-bit
        // gives a factor of 16. Adding rng() % 9 keeps the data from being purely smooth.
        int32_t v = (x * 5 + y * 3 + c * 40) * (range / 256 > 0 ? range / 256 : 1) + static_cast<int32_t> (rng() % 9);
        // The double modulo keeps v within [0, range) even when v % range is negative.
        v = ((v % range) + range) % range;
        // Signed components are shifted into [-range/2, range/2).
        return shape.sgnd ? v - range / 2 : v;
    }

    // A lossless codestream of w x h pixels with the given components,
    // written through OpenJPEG's own encoder.
    std::vector<uint8_t> encodeJ2k (int w, int h, const std::vector<ComponentShape>& comps, bool mct)
    {
        std::vector<opj_image_cmptparm_t> parms (comps.size());
        int smallest = std::min (w, h);
        for (size_t i = 0; i < comps.size(); ++i)
        {
            std::memset (&parms[i], 0, sizeof (parms[i]));
            parms[i].dx = static_cast<OPJ_UINT32> (comps[i].dx);
            parms[i].dy = static_cast<OPJ_UINT32> (comps[i].dy);
            // Component sizes round up: width 125 with dx 2 gives 63 samples.
            parms[i].w = static_cast<OPJ_UINT32> ((w + comps[i].dx - 1) / comps[i].dx);
            parms[i].h = static_cast<OPJ_UINT32> ((h + comps[i].dy - 1) / comps[i].dy);
            parms[i].prec = static_cast<OPJ_UINT32> (comps[i].prec);
            parms[i].sgnd = comps[i].sgnd ? 1 : 0;
            // smallest tracks the shortest side of any component, which limits the resolution
            // count below.
            smallest = std::min ({ smallest, static_cast<int> (parms[i].w), static_cast<int> (parms[i].h) });
        }
        // One component is labelled grey, and any other count sRGB.
        const OPJ_COLOR_SPACE space = comps.size() == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB;
        opj_image_t* image = opj_image_create (static_cast<OPJ_UINT32> (comps.size()), parms.data(), space);
        if (image == nullptr)
            return {};
        // The image grid spans exactly w x h from the origin, which the rounded-up component sizes
        // cover.
        image->x0 = 0;
        image->y0 = 0;
        image->x1 = static_cast<OPJ_UINT32> (w);
        image->y1 = static_cast<OPJ_UINT32> (h);

        // The fixed seed makes every encode of the same shape give the same codestream.
        std::mt19937 rng (1234);
        for (size_t i = 0; i < comps.size(); ++i)
            for (OPJ_UINT32 y = 0; y < parms[i].h; ++y)
                for (OPJ_UINT32 x = 0; x < parms[i].w; ++x)
                    image->comps[i].data[y * parms[i].w + x] = sampleValue (rng, static_cast<int> (x), static_cast<int> (y), static_cast<int> (i), comps[i]);

        opj_cparameters_t p;
        opj_set_default_encoder_parameters (&p);
        // One layer at rate 0 with the reversible wavelet (irreversible = 0) gives a lossless
        // stream, so decoded samples must equal these inputs exactly.
        p.tcp_numlayers = 1;
        p.tcp_rates[0] = 0;
        p.cp_disto_alloc = 1;
        p.irreversible = 0;
        p.tcp_mct = mct ? 1 : 0;
        int resolutions = 1;
        // Resolutions are added while 2^n still fits in the smallest side, up to 6. A smallest
        // side of 40 gives 6, and a side of 4 gives 3.
        while (resolutions < 6 && (1 << resolutions) <= smallest)
            ++resolutions;
        p.numresolution = resolutions;

        MemoryOutput out;
        // OPJ_CODEC_J2K writes a bare codestream with no JP2 file wrapper.
        opj_codec_t* codec = opj_create_compress (OPJ_CODEC_J2K);
        opj_stream_t* stream = opj_stream_create (1 << 16, OPJ_FALSE);
        opj_stream_set_user_data (stream, &out, nullptr);
        opj_stream_set_write_function (stream, writeOut);
        opj_stream_set_skip_function (stream, skipOut);
        opj_stream_set_seek_function (stream, seekOut);
        // The chain stops at the first step that fails. The stream, codec and image are destroyed
        // either way, and a failure returns an empty vector.
        bool ok = opj_setup_encoder (codec, &p, image) && opj_start_compress (codec, image, stream)
                  && opj_encode (codec, stream) && opj_end_compress (codec, stream);
        opj_stream_destroy (stream);
        opj_destroy_codec (codec);
        opj_image_destroy (image);
        return ok ? out.bytes : std::vector<uint8_t>();
    }

    // One component as opj_decompress writes it to PGX: raw samples at the
    // component's precision, signed when marked so.
    struct Pgx
    {
        int width = 0, height = 0, prec = 0;
        bool sgnd = false;
        std::vector<int32_t> samples;
    };

    bool readPgx (const std::string& path, Pgx& out)
    {
        const std::vector<uint8_t> bytes = testfiles::readFile (path);
        const auto eol = std::find (bytes.begin(), bytes.end(), '\n');
        if (eol == bytes.end())
            return false;
        const std::string header (bytes.begin(), eol);
        char order[3] = {}, sign = 0;
        // The header gives byte order, sign, precision, width and height, and all five must parse.
        if (std::sscanf (header.c_str(), "PG %2s %c %d %d %d", order, &sign, &out.prec, &out.width, &out.height) != 5)
            return false;
        out.sgnd = sign == '-';
        // Samples take 1, 2 or 4 bytes, chosen by precision.
        const size_t bytesPer = out.prec <= 8 ? 1 : (out.prec <= 16 ? 2 : 4);
        const uint8_t* p = &*(eol + 1);
        const size_t n = static_cast<size_t> (out.width) * static_cast<size_t> (out.height);
        // A file shorter than its header promises is rejected.
        if (static_cast<size_t> (bytes.end() - (eol + 1)) < n * bytesPer)
            return false;
        out.samples.resize (n);
        for (size_t i = 0; i < n; ++i)
        {
            uint32_t u = 0;
            // Bytes are put together with the most significant byte first.
            for (size_t b = 0; b < bytesPer; ++b)
                u = (u << 8) | p[i * bytesPer + b];
            int32_t v = static_cast<int32_t> (u);
            // Sign extension for 1- and 2-byte samples: an 8-bit 0xFF becomes 255 - 256 = -1.
            if (out.sgnd && bytesPer < 4 && (u & (1u << (8 * bytesPer - 1))) != 0)
                v = static_cast<int32_t> (u) - (int32_t (1) << (8 * bytesPer));
            out.samples[i] = v;
        }
        return true;
    }

    // opj_decompress's components of a codestream, as the codec decodes
    // them. The tool takes a three-component image with horizontally
    // subsampled chroma for sYCC and converts it to RGB; such images are
    // decoded one component at a time (-c), which skips that guess (they
    // cannot carry a component transform, which needs equal sizes).
    std::vector<Pgx> referenceComponents (const std::vector<uint8_t>& codestream, size_t count, bool oneByOne = false)
    {
        const std::string dir = testfiles::makeTempDir ("j2k");
        const std::string in = dir + "/in.j2k";
        testfiles::writeFile (in, codestream);
        std::vector<Pgx> comps (count);
        // Normally one run writes every component. One by one, there is a run per component with
        // -c.
        const size_t runs = oneByOne ? count : 1;
        for (size_t r = 0; r < runs; ++r)
        {
            const std::string base = dir + "/c" + std::to_string (r);
            // Any run that fails returns an empty list, which the callers check against the
            // expected count.
            if (testfiles::run ("opj_decompress -i " + testfiles::shellQuote (in) + " -o " + testfiles::shellQuote (base + ".pgx")
                                + (oneByOne ? " -c " + std::to_string (r) : std::string()) + " >/dev/null 2>&1") != 0)
                return {};
        }
        for (size_t i = 0; i < count; ++i)
        {
            const std::string base = dir + "/c" + std::to_string (oneByOne ? i : 0);
            const size_t index = oneByOne ? 0 : i;
            // Tries base_N.pgx first and then base.pgx, so both the several-component naming and
            // the single-file naming are accepted.
            if (! readPgx (base + "_" + std::to_string (index) + ".pgx", comps[i]) && ! readPgx (base + ".pgx", comps[i]))
                return {};
        }
        return comps;
    }

    // The reference's sample as 8 bits: offset when signed, then the low
    // bits shifted out.
    uint8_t to8 (const Pgx& c, size_t i)
    {
        // Example: a signed 12-bit -2048 becomes 0 and stays 0 after the shift; an unsigned 12-bit
        // 4095 shifted right by 4 gives 255.
        int32_t v = c.samples[i] + (c.sgnd ? (1 << (c.prec - 1)) : 0);
        return static_cast<uint8_t> (c.prec > 8 ? v >> (c.prec - 8) : v);
    }

    uint16_t to16 (const Pgx& c, size_t i)
    {
        // Only signed samples are offset; 16-bit values are otherwise kept unchanged.
        return static_cast<uint16_t> (c.samples[i] + (c.sgnd ? (1 << (c.prec - 1)) : 0));
    }

    qn_ptr<imageContainer> newContainer() { return qn_ptr<imageContainer>::adopt (createImageContainer()); }

    qn_ptr<qn_TIFFJ2KTileDecoder> newDecoder() { return qn_ptr<qn_TIFFJ2KTileDecoder>::adopt (createJ2kTileDecoder()); }

    bool decodeTile (qn_TIFFJ2KTileDecoder& d, const std::vector<uint8_t>& bytes, imageContainer* out,
                     int column = 0, int row = 0, int level = 0)
    {
        return d.decodeTile (column, row, level, bytes.data(), static_cast<int> (bytes.size()), out);
    }

    // Row y found through the step, which may be larger than width times pixel size.
    const uint8_t* rowOf (imageContainer* c, int y) { return c->peekData() + static_cast<ptrdiff_t> (c->getStep()) * y; }

    // A level 1000 x 700 in tiles of 256: 4 x 3 tiles, edges 232 x 188.
    qn_tile_geometry slideGeometry()
    {
        qn_tile_geometry g;
        g.tileWidth = 256;
        g.tileHeight = 256;
        // 232 = 1000 - 3 * 256 and 188 = 700 - 2 * 256 are the sizes of the last column and the
        // last row.
        g.edgeSizes = { { 232, 188 } };
        // There is one grid per level and only level 0 is listed, so any other level lies outside
        // the geometry.
        g.tileGrids = { { 4, 3 } };
        return g;
    }
}

// Pixels and planes of codestreams of every layout we meet, against the
// components opj_decompress writes.
TEST (J2kTileDecoder, MatchesOpjDecompressForEveryLayout)
{
    REQUIRE_TOOL ("opj_decompress");

    struct Case
    {
        const char* name;
        int width, height;
        std::vector<ComponentShape> comps;
        bool mct;
        int expectedType;  // -1: decodeTile refuses
    };
    const ComponentShape c8, c12 { 1, 1, 12, false }, c16 { 1, 1, 16, false }, s8 { 1, 1, 8, true }, s16 { 1, 1, 16, true };
    // h2, hv2 and v2 subsample chroma horizontally, in both directions, and vertically.
    const ComponentShape h2 { 2, 1, 8, false }, hv2 { 2, 2, 8, false }, v2 { 1, 2, 8, false };
    // 12-bit grey decodes to 8-bit grey, while 16-bit stays 16-bit. Two or four components are
    // refused.
    const Case cases[] = {
        { "grey 8-bit, odd size", 131, 77, { c8 }, false, PixelType_Gray },
        { "RGB with component transform", 120, 90, { c8, c8, c8 }, true, PixelType_RGB },
        { "4:2:2, odd width", 125, 64, { c8, h2, h2 }, false, PixelType_RGB },
        { "4:2:0, odd size", 101, 67, { c8, hv2, hv2 }, false, PixelType_RGB },
        { "4:4:0", 64, 50, { c8, v2, v2 }, false, PixelType_RGB },
        { "grey 12-bit", 70, 40, { c12 }, false, PixelType_Gray },
        { "grey 16-bit", 70, 40, { c16 }, false, PixelType_Gray16 },
        { "grey 8-bit signed", 64, 64, { s8 }, false, PixelType_Gray },
        { "grey 16-bit signed", 33, 17, { s16 }, false, PixelType_Gray16 },
        { "RGB 16-bit", 48, 30, { c16, c16, c16 }, true, PixelType_RGB16 },
        { "four components", 40, 40, { c8, c8, c8, c8 }, false, -1 },
        { "two components", 40, 40, { c8, c8 }, false, -1 },
    };

    for (const Case& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const std::vector<uint8_t> codestream = encodeJ2k (tc.width, tc.height, tc.comps, tc.mct);
        ASSERT_FALSE (codestream.empty());
        // Only the first chroma component's steps are looked at; in these cases both chroma
        // components have the same steps.
        const bool subsampled = tc.comps.size() == 3 && tc.comps[1].dx * tc.comps[1].dy > 1;
        const std::vector<Pgx> ref = referenceComponents (codestream, tc.comps.size(), subsampled);
        ASSERT_EQ (ref.size(), tc.comps.size());

        auto decoder = newDecoder();
        auto out = newContainer();
        const bool decoded = decodeTile (*decoder, codestream, out.get());
        if (tc.expectedType < 0)
        {
            EXPECT_FALSE (decoded);
            EXPECT_FALSE (out->isAllocated());
        }
        else
        {
            ASSERT_TRUE (decoded);
            EXPECT_EQ (out->getType(), tc.expectedType);
            EXPECT_EQ (out->getWidth(), tc.width);
            EXPECT_EQ (out->getHeight(), tc.height);
        }

        // Grey and unsubsampled colour: pixels straight from the components.
        if (decoded && ! subsampled)
        {
            // Pixels are compared only for unsubsampled layouts. Subsampled ones are checked here
            // through their planes and by the conversion test below.
            const int channels = static_cast<int> (tc.comps.size());
            for (int y = 0; y < tc.height; ++y)
                for (int x = 0; x < tc.width; ++x)
                    for (int c = 0; c < channels; ++c)
                    {
                        const size_t i = static_cast<size_t> (y) * static_cast<size_t> (tc.width) + static_cast<size_t> (x);
                        // at counts samples, not bytes. For 16-bit containers the row is indexed
                        // as uint16_t.
                        const size_t at = static_cast<size_t> (x * channels + c);
                        if (out->getBitsPerChannel() == 16)
                            ASSERT_EQ (reinterpret_cast<const uint16_t*> (rowOf (out.get(), y))[at], to16 (ref[static_cast<size_t> (c)], i))
                                << x << "," << y << " c" << c;
                        else
                            ASSERT_EQ (rowOf (out.get(), y)[at], to8 (ref[static_cast<size_t> (c)], i)) << x << "," << y << " c" << c;
                    }
        }

        // Planes: the first three components before any colour conversion.
        auto yp = newContainer(), cb = newContainer(), cr = newContainer();
        const bool planes = decoder->decodeTilePlanes (0, 0, 0, codestream.data(), static_cast<int> (codestream.size()),
                                                       yp.get(), cb.get(), cr.get());
        // Planes are expected exactly when there are at least three components, and each plane is
        // compared at its own subsampled size.
        EXPECT_EQ (planes, tc.comps.size() >= 3);
        if (planes)
        {
            imageContainer* ps[3] = { yp.get(), cb.get(), cr.get() };
            const int types[3] = { PixelType_PlaneY, PixelType_PlaneCb, PixelType_PlaneCr };
            for (int c = 0; c < 3; ++c)
            {
                const Pgx& r = ref[static_cast<size_t> (c)];
                ASSERT_EQ (ps[c]->getType(), types[c]);
                ASSERT_EQ (ps[c]->getWidth(), r.width);
                ASSERT_EQ (ps[c]->getHeight(), r.height);
                for (int y = 0; y < r.height; ++y)
                    for (int x = 0; x < r.width; ++x)
                        ASSERT_EQ (rowOf (ps[c], y)[x], to8 (r, static_cast<size_t> (y * r.width + x))) << "plane " << c;
            }
        }
    }
}

// Subsampled chroma is brought to full size with the triangle filter and
// converted as JFIF YCbCr; the test's own float conversion agrees within 1.
TEST (J2kTileDecoder, SubsampledChromaBecomesRgb)
{
    const ComponentShape c8, h2 { 2, 1, 8, false };
    // An odd width of 37 gives (37 + 1) / 2 = 19 chroma samples, the last covering a single luma
    // column.
    const int w = 37, h = 9;
    const std::vector<uint8_t> codestream = encodeJ2k (w, h, { c8, h2, h2 }, false);
    auto decoder = newDecoder();
    auto yp = newContainer(), cb = newContainer(), cr = newContainer(), rgb = newContainer();
    ASSERT_TRUE (decoder->decodeTilePlanes (0, 0, 0, codestream.data(), static_cast<int> (codestream.size()), yp.get(), cb.get(), cr.get()));
    ASSERT_TRUE (decodeTile (*decoder, codestream, rgb.get()));
    ASSERT_EQ (cb->getWidth(), (w + 1) / 2);

    const int cw = cb->getWidth();
    // Luma column x takes chroma sample x / 2 weighted 3, plus a neighbour weighted 1: the left
    // one for even x and the right one for odd x, clamped at the ends. Adding 1 or 2 before
    // dividing by 4 sets the rounding; for x 4 that is (3 * r[2] + r[1] + 1) / 4.
    auto triangle = [&] (imageContainer* plane, int x, int y) {
        const uint8_t* r = rowOf (plane, y);
        const int i = x / 2;
        const int n = (x % 2 == 0) ? std::max (i - 1, 0) : std::min (i + 1, cw - 1);
        return (3 * r[i] + r[n] + ((x % 2 == 0) ? 1 : 2)) / 4;
    };
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const double Y = rowOf (yp.get(), y)[x];
            const double Cb = triangle (cb.get(), x, y) - 128.0;
            const double Cr = triangle (cr.get(), x, y) - 128.0;
            // Example: Y 100, Cb 0, Cr 10 give R 114.02, G 92.86 and B 100.
            const double expected[3] = { Y + 1.402 * Cr, Y - 0.344136 * Cb - 0.714136 * Cr, Y + 1.772 * Cb };
            for (int c = 0; c < 3; ++c)
            {
                // Values are clamped to 0..255 before rounding, because the decoded bytes cannot
                // go beyond that range.
                const int e = static_cast<int> (std::lround (std::clamp (expected[c], 0.0, 255.0)));
                worst = std::max (worst, std::abs (e - rowOf (rgb.get(), y)[3 * x + c]));
            }
        }
    EXPECT_LE (worst, 1);
}

// Tiles of a tiled TIFF that vips wrote with JPEG 2000 tiles, relabelled as
// compression 33003 as slide scanners store them; every tile of the level
// equals what vips itself decodes, edge tiles cropped to the level.
TEST (J2kTileDecoder, VipsTiledTiffTilesEqualVips)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffset");

    struct Case { const char* name; const char* bands; const char* format; int expectedType; int bytesPerSample; };
    const Case cases[] = {
        { "RGB", "3", "uchar", PixelType_RGB, 1 },
        { "grey", "1", "uchar", PixelType_Gray, 1 },
        { "grey 16-bit", "1", "ushort", PixelType_Gray16, 2 },
    };
    // 600 x 400 in 256-pixel tiles makes 3 x 2 tiles, with the last column 88 wide and the last
    // row 144 high.
    const int W = 600, H = 400;
    for (const Case& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const std::string dir = testfiles::makeTempDir ("vj2k");
        const std::string source = dir + "/source.v", tif = dir + "/slide.tif", raw = dir + "/pixels.raw";
        // A picture with detail in every tile: noise over a ramp.
        const std::string make = "vips gaussnoise " + testfiles::shellQuote (dir + "/n.v") + " " + std::to_string (W) + " "
                                 + std::to_string (H) + " --mean 128 --sigma 40 --seed 7 && vips bandjoin_const "
                                 + testfiles::shellQuote (dir + "/n.v") + " " + testfiles::shellQuote (dir + "/n3.v") + " '0 0'"
                                 + " && vips extract_band " + testfiles::shellQuote (dir + "/n3.v") + " "
                                 + testfiles::shellQuote (dir + "/e.v") + " 0 --n " + tc.bands
                                 + " && vips cast " + testfiles::shellQuote (dir + "/e.v") + " "
                                 + testfiles::shellQuote (source) + " " + tc.format
                                 + (std::string (tc.format) == "ushort" ? " --shift" : "");
        ASSERT_EQ (testfiles::run (make + " >/dev/null 2>&1"), 0);
        ASSERT_EQ (testfiles::run ("vips tiffsave " + testfiles::shellQuote (source) + " " + testfiles::shellQuote (tif)
                                   + " --compression jp2k --lossless --tile --tile-width 256 --tile-height 256 >/dev/null 2>&1"), 0);
        // The raw dump is taken from the file as vips wrote it, before the relabelling below.
        ASSERT_EQ (testfiles::run ("vips rawsave " + testfiles::shellQuote (tif) + " " + testfiles::shellQuote (raw) + " >/dev/null 2>&1"), 0);
        // Tag 259 is the TIFF Compression tag.
        ASSERT_EQ (testfiles::run ("tiffset -s 259 33003 " + testfiles::shellQuote (tif) + " >/dev/null 2>&1"), 0);
        const std::vector<uint8_t> pixels = testfiles::readFile (raw);
        const int channels = std::string (tc.bands) == "3" ? 3 : 1;
        const size_t pixelBytes = static_cast<size_t> (channels * tc.bytesPerSample);
        ASSERT_EQ (pixels.size(), static_cast<size_t> (W) * H * pixelBytes);

        std::unique_ptr<TIFF, void (*) (TIFF*)> tiff (TIFFOpen (tif.c_str(), "r"), TIFFClose);
        TIFF* t = tiff.get();
        ASSERT_NE (t, nullptr);
        uint16_t compression = 0;
        TIFFGetField (t, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ (compression, 33003);

        auto decoder = newDecoder();
        qn_tile_geometry g;
        g.tileWidth = 256;
        g.tileHeight = 256;
        // The edge sizes and grid are level 0's: 88 x 144 in a 3 x 2 grid.
        g.edgeSizes = { { W - 512, H - 256 } };
        g.tileGrids = { { 3, 2 } };
        decoder->setGeometry (g);

        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column)
            {
                SCOPED_TRACE ("tile " + std::to_string (column) + "," + std::to_string (row));
                // TIFFComputeTile turns the tile's pixel origin into its index in the tile arrays.
                const uint32_t index = TIFFComputeTile (t, static_cast<uint32_t> (column * 256), static_cast<uint32_t> (row * 256), 0, 0);
                uint64_t* counts = nullptr;
                ASSERT_TRUE (TIFFGetField (t, TIFFTAG_TILEBYTECOUNTS, &counts));
                // The size of the compressed tile comes from TileByteCounts. TIFFReadRawTile
                // returns those bytes without decoding them.
                std::vector<uint8_t> bytes (static_cast<size_t> (counts[index]));
                ASSERT_EQ (TIFFReadRawTile (t, index, bytes.data(), static_cast<tmsize_t> (bytes.size())), static_cast<tmsize_t> (bytes.size()));

                auto out = newContainer();
                ASSERT_TRUE (decodeTile (*decoder, bytes, out.get(), column, row, 0));
                EXPECT_EQ (out->getType(), tc.expectedType);
                // Edge tiles are cropped to the level: column 2 is 88 wide and row 1 is 144 high.
                const int tw = column == 2 ? W - 512 : 256, th = row == 1 ? H - 256 : 256;
                ASSERT_EQ (out->getWidth(), tw);
                ASSERT_EQ (out->getHeight(), th);
                int ow = 0, oh = 0;
                out->getOriginalSize (ow, oh);
                // The original size stays at the full 256 x 256 tile that the codestream covers.
                EXPECT_EQ (ow, 256);
                EXPECT_EQ (oh, 256);
                if (channels == 1)
                {
                    for (int y = 0; y < th; ++y)
                    {
                        // Byte offset of pixel (column * 256, row * 256 + y) in the row-major raw
                        // dump.
                        const uint8_t* expected = pixels.data() + (static_cast<size_t> (row * 256 + y) * W + static_cast<size_t> (column * 256)) * pixelBytes;
                        // vips writes native-endian 16-bit samples, as we hold them.
                        ASSERT_EQ (std::memcmp (rowOf (out.get(), y), expected, static_cast<size_t> (tw) * pixelBytes), 0) << "row " << y;
                    }
                }
                else
                {
                    // vips stores its own YCbCr in three full-size components
                    // (under a reversible component transform): those are
                    // interleaved as the codec gives them.
                    const std::vector<Pgx> ref = referenceComponents (bytes, 3);
                    ASSERT_EQ (ref.size(), 3u);
                    for (int y = 0; y < th; ++y)
                        for (int x = 0; x < tw; ++x)
                            for (int c = 0; c < 3; ++c)
                                ASSERT_EQ (rowOf (out.get(), y)[3 * x + c], to8 (ref[static_cast<size_t> (c)], static_cast<size_t> (y * 256 + x)));
                }
            }
    }
}

// Geometry: edge crops, levels outside the geometry, codestreams smaller
// and larger than the tile they are stored as.
TEST (J2kTileDecoder, GeometryCropsAndSizeChecks)
{
    const ComponentShape c8;
    const std::vector<uint8_t> full = encodeJ2k (256, 256, { c8, c8, c8 }, true);
    auto decoder = newDecoder();
    decoder->setGeometry (slideGeometry());

    struct Case { int column, row, width, height; };
    // Tile (3,2) is cropped in both directions, (3,0) only in width, (0,2) only in height, and
    // (1,1) not at all.
    for (const Case& tc : { Case { 3, 2, 232, 188 }, Case { 3, 0, 232, 256 }, Case { 0, 2, 256, 188 }, Case { 1, 1, 256, 256 } })
    {
        auto out = newContainer();
        ASSERT_TRUE (decodeTile (*decoder, full, out.get(), tc.column, tc.row));
        EXPECT_EQ (out->getWidth(), tc.width);
        EXPECT_EQ (out->getHeight(), tc.height);
        EXPECT_EQ (out->getType(), PixelType_RGB);
    }

    // A level the geometry does not hold.
    auto out = newContainer();
    // Only level 0 is described, so levels 1 and -1 are refused and the container stays
    // unallocated.
    EXPECT_FALSE (decodeTile (*decoder, full, out.get(), 0, 0, 1));
    EXPECT_FALSE (decodeTile (*decoder, full, out.get(), 0, 0, -1));
    EXPECT_FALSE (out->isAllocated());

    // A codestream larger than the tile is refused before anything is made.
    const std::vector<uint8_t> large = encodeJ2k (300, 256, { c8 }, false);
    // A width of 300 is larger than the 256-pixel tile.
    EXPECT_FALSE (decodeTile (*decoder, large, out.get()));
    EXPECT_FALSE (out->isAllocated());

    // A smaller one fills its part; the rest of the tile is black.
    const std::vector<uint8_t> small = encodeJ2k (200, 150, { c8 }, false);
    // Tile (1,1) is an inner tile, so the result is the full 256 x 256 even though the codestream
    // is only 200 x 150.
    ASSERT_TRUE (decodeTile (*decoder, small, out.get(), 1, 1));
    ASSERT_EQ (out->getWidth(), 256);
    ASSERT_EQ (out->getHeight(), 256);
    EXPECT_EQ (out->getType(), PixelType_Gray);
    auto alone = newContainer();
    auto plain = newDecoder();
    // This decoder has no geometry set, and its decode gives the reference for the filled part.
    ASSERT_TRUE (decodeTile (*plain, small, alone.get()));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const uint8_t expected = (x < 200 && y < 150) ? rowOf (alone.get(), y)[x] : 0;
            ASSERT_EQ (rowOf (out.get(), y)[x], expected) << x << "," << y;
        }

    // Planes of an edge tile are cropped to the level, chroma by its steps.
    const ComponentShape h2 { 2, 1, 8, false };
    const std::vector<uint8_t> sub = encodeJ2k (256, 256, { c8, h2, h2 }, false);
    auto yp = newContainer(), cb = newContainer(), cr = newContainer();
    ASSERT_TRUE (decoder->decodeTilePlanes (3, 2, 0, sub.data(), static_cast<int> (sub.size()), yp.get(), cb.get(), cr.get()));
    EXPECT_EQ (yp->getWidth(), 232);
    EXPECT_EQ (yp->getHeight(), 188);
    // Chroma width 116 is half of the cropped 232. Its height is not halved, because h2 steps only
    // horizontally.
    EXPECT_EQ (cb->getWidth(), 116);
    EXPECT_EQ (cb->getHeight(), 188);
    EXPECT_EQ (cr->getWidth(), 116);
}

// Bad input: messages, truncation, garbage, the decoder kind, and a
// destination left as it was by every refusal.
TEST (J2kTileDecoder, RefusesBadInput)
{
    const ComponentShape c8;
    const std::vector<uint8_t> good = encodeJ2k (64, 64, { c8 }, false);
    auto decoder = newDecoder();
    auto out = newContainer();

    bool result = true;
    // Null data is refused even when the length is positive.
    EXPECT_EQ (captureStderr ([&] { result = decoder->decodeTile (0, 0, 0, nullptr, 100, out.get()); }),
               "Bad tile data to J2K decoder\n");
    EXPECT_FALSE (result);
    EXPECT_EQ (captureStderr ([&] { result = decoder->decodeTile (0, 0, 0, good.data(), 0, out.get()); }),
               "Data length 0 to J2K decoder\n");
    EXPECT_FALSE (result);
    // A negative length gets the same message as zero.
    EXPECT_EQ (captureStderr ([&] { result = decoder->decodeTile (0, 0, 0, good.data(), -5, out.get()); }),
               "Data length 0 to J2K decoder\n");
    EXPECT_FALSE (result);
    auto yp = newContainer(), cb = newContainer(), cr = newContainer();
    EXPECT_EQ (captureStderr ([&] { result = decoder->decodeTilePlanes (0, 0, 0, nullptr, 10, yp.get(), cb.get(), cr.get()); }),
               "Bad tile data to J2K decoder\n");
    EXPECT_FALSE (result);

    // Every cut of a codestream fails quietly (the codec's messages are
    // dropped) and leaves no container; under ASan no read leaves the bytes.
    for (size_t cut : { size_t (1), size_t (4), size_t (20), size_t (50), good.size() / 2, good.size() - 2 })
    {
        std::vector<uint8_t> truncated (good.begin(), good.begin() + static_cast<ptrdiff_t> (cut));
        // shrink_to_fit asks the vector to end its allocation at the cut, so that ASan can catch
        // any read past it.
        truncated.shrink_to_fit();
        const std::string said = captureStderr ([&] { result = decodeTile (*decoder, truncated, out.get()); });
        EXPECT_FALSE (result) << "cut at " << cut;
        EXPECT_EQ (said, "");
        EXPECT_FALSE (out->isAllocated());
    }

    // 500 random bytes from a fixed seed, so every run gets the same garbage.
    std::vector<uint8_t> garbage (500);
    std::mt19937 rng (99);
    for (auto& b : garbage)
        b = static_cast<uint8_t> (rng());
    EXPECT_FALSE (decodeTile (*decoder, garbage, out.get()));
    // A JPEG is not a codestream.
    const std::vector<uint8_t> jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0 };
    EXPECT_FALSE (decodeTile (*decoder, jpeg, out.get()));

    // A SIZ claiming a huge picture is refused before the codec allocates.
    std::vector<uint8_t> huge = good;
    // Each pass writes one big-endian 32-bit value at offset 8 + 4 * i of the good codestream.
    for (int i = 0; i < 2; ++i)
    {
        huge[static_cast<size_t> (8 + 4 * i)] = 0;
        huge[static_cast<size_t> (9 + 4 * i)] = 0;
        huge[static_cast<size_t> (10 + 4 * i)] = 0xFD;
        huge[static_cast<size_t> (11 + 4 * i)] = 0xE8; // 65000
    }
    EXPECT_FALSE (decodeTile (*decoder, huge, out.get()));
    EXPECT_FALSE (out->isAllocated());

    // So is one claiming a codestream tile per pixel (the codec would keep
    // a record for each of the 16384).
    std::vector<uint8_t> tiny = encodeJ2k (128, 128, { c8 }, false);
    // Writes the big-endian 32-bit value 1 at offsets 24 and 28.
    for (size_t i : { size_t (24), size_t (28) })
    {
        tiny[i] = tiny[i + 1] = tiny[i + 2] = 0;
        tiny[i + 3] = 1;
    }
    EXPECT_FALSE (decodeTile (*decoder, tiny, out.get()));
    EXPECT_FALSE (out->isAllocated());

    // Only the built-in codec decodes.
    decoder->setDecoderKind (1);
    EXPECT_EQ (captureStderr ([&] { result = decodeTile (*decoder, good, out.get()); }), "");
    EXPECT_FALSE (result);
    decoder->setDecoderKind (0);
    EXPECT_TRUE (decodeTile (*decoder, good, out.get()));
    // Taken from the settings in the test environment, the kind is 0.
    decoder->takeDecoderKindFromSettings();
    EXPECT_EQ (decoder->getDecoderKind(), 0);

    // The other operations of the interface are JPEG-only.
    EXPECT_TRUE (decoder->getDecoderFlag());
    EXPECT_FALSE (decoder->canSplitInto16x16 (nullptr));
}

// What a codestream decodes to is known from the first bytes of its SIZ
// segment, as a slide's levels are checked when it opens: for every layout
// the type judged from those bytes is the type the decode gives, and a
// layout judged to give none fails to decode. The decode reads the
// components as OpenJPEG parses them, so this checks our reading of SIZ too.
TEST (J2kTileDecoder, TheTypeJudgedFromSizIsTheTypeDecoded)
{
    const ComponentShape c8, c12 { 1, 1, 12, false }, c16 { 1, 1, 16, false }, s8 { 1, 1, 8, true };
    const ComponentShape h2 { 2, 1, 8, false }, q2 { 2, 2, 8, false }, v2 { 1, 2, 8, false }, h4 { 4, 1, 8, false };
    const ComponentShape h2x16 { 2, 1, 16, false };
    struct Case
    {
        const char* what;
        std::vector<ComponentShape> components;
        int type;
    };
    const Case cases[] = {
        { "grey", { c8 }, PixelType_Gray },
        { "signed grey", { s8 }, PixelType_Gray },
        { "12-bit grey", { c12 }, PixelType_Gray },
        { "16-bit grey", { c16 }, PixelType_Gray16 },
        { "RGB", { c8, c8, c8 }, PixelType_RGB },
        { "16-bit RGB", { c16, c16, c16 }, PixelType_RGB16 },
        { "4:2:2", { c8, h2, h2 }, PixelType_RGB },
        { "4:2:0", { c8, q2, q2 }, PixelType_RGB },
        { "4:4:0", { c8, v2, v2 }, PixelType_RGB },
        { "4:1:1", { c8, h4, h4 }, PixelType_None },
        { "16-bit 4:2:2", { c16, h2x16, h2x16 }, PixelType_None },
        { "chroma steps that differ", { c8, h2, q2 }, PixelType_None },
        { "the first component subsampled", { h2, c8, c8 }, PixelType_None },
        { "two components", { c8, c8 }, PixelType_None },
        { "four components", { c8, c8, c8, c8 }, PixelType_None },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::vector<uint8_t> codestream = encodeJ2k (48, 40, c.components, false);
        ASSERT_FALSE (codestream.empty());

        // -2 matches no type value, so a result left untouched can be told apart.
        int judged = -2;
        ASSERT_TRUE (qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (codestream.data(), kJ2kSizHeadBytes, judged));
        EXPECT_EQ (judged, c.type);
        auto out = newContainer();
        auto decoder = newDecoder();
        const bool decoded = decodeTile (*decoder, codestream, out.get());
        EXPECT_EQ (decoded, c.type != PixelType_None);
        if (decoded)
            EXPECT_EQ (out->getType(), c.type);

        // Bytes that end inside the components' part of SIZ, or before it,
        // say nothing.
        const size_t fixedPart = kJ2kSizHeadBytes - 3 * J2kSizFacts::maxDescribed;
        // Only one- or three-component layouts need their component bytes read; other layouts are
        // judged from the fixed part alone. Three components need fixedPart + 9 bytes.
        const size_t needed = c.components.size() == 1 || c.components.size() == 3 ? fixedPart + 3 * c.components.size() : fixedPart;
        judged = -2;
        // One byte short of what is needed must return false.
        EXPECT_FALSE (qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (codestream.data(), fixedPart - 1, judged));
        if (needed > fixedPart)
            EXPECT_FALSE (qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (codestream.data(), needed - 1, judged));
        EXPECT_TRUE (qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (codestream.data(), needed, judged));
        EXPECT_EQ (judged, c.type);
    }
    int judged = -2;
    const std::vector<uint8_t> jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0 };
    // Bytes that do not start a codestream, and a null pointer, are refused, and judged keeps its
    // -2.
    EXPECT_FALSE (qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (jpeg.data(), jpeg.size(), judged));
    EXPECT_FALSE (qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (nullptr, 100, judged));
    EXPECT_EQ (judged, -2);
}

TEST (J2kTileDecoder, EncodedSizeFromSiz)
{
    const ComponentShape c8;
    const std::vector<uint8_t> good = encodeJ2k (131, 77, { c8 }, false);
    auto decoder = newDecoder();

    // Reads the size through a memory stream and can also report where the stream's position
    // ended.
    auto sizeOf = [&] (const std::vector<uint8_t>& bytes, int64_t* position = nullptr) {
        qn_ptr<qn_stream> stream;
        EXPECT_EQ (createMemoryStream (stream, bytes.data(), static_cast<uint32_t> (bytes.size())), StreamResult_Ok);
        int w = -1, h = -1;
        decoder->getEncodedSize (stream.get(), w, h);
        if (position != nullptr)
            *position = stream->tell();
        return std::make_pair (w, h);
    };

    int64_t position = 0;
    EXPECT_EQ (sizeOf (good, &position), std::make_pair (131, 77));
    EXPECT_EQ (position, 40); // behind the tile size and offset

    std::vector<uint8_t> offset = good; // XOsiz 31, YOsiz 7 on the same grid
    offset[19] = 31;
    offset[23] = 7;
    // The size is the extent minus the offset: 131 - 31 = 100 and 77 - 7 = 70.
    EXPECT_EQ (sizeOf (offset), std::make_pair (100, 70));

    std::vector<uint8_t> beyond = good; // XOsiz 200 > Xsiz 131
    beyond[19] = 200;
    // An offset beyond the extent gives 0 x 0 instead of a negative size.
    EXPECT_EQ (sizeOf (beyond), std::make_pair (0, 0));

    // A stream cut at 30 bytes and one that does not start a codestream both give 0 x 0.
    EXPECT_EQ (sizeOf (std::vector<uint8_t> (good.begin(), good.begin() + 30)), std::make_pair (0, 0));
    EXPECT_EQ (sizeOf ({ 0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0 }), std::make_pair (0, 0));
    // An empty write stream and a null stream also give 0 x 0.
    qn_ptr<qn_memoryWriteStream> empty;
    ASSERT_EQ (openMemoryWriteStream (empty, 16), StreamResult_Ok);
    int ew = -1, eh = -1;
    decoder->getEncodedSize (empty.get(), ew, eh);
    EXPECT_EQ (std::make_pair (ew, eh), std::make_pair (0, 0));

    int w = -1, h = -1;
    decoder->getEncodedSize (nullptr, w, h);
    EXPECT_EQ (std::make_pair (w, h), std::make_pair (0, 0));
}

// Decoders on many threads at once, each with its own codec.
TEST (J2kTileDecoder, DecodesOnManyThreads)
{
    const ComponentShape c8;
    const std::vector<uint8_t> codestream = encodeJ2k (128, 128, { c8, c8, c8 }, true);
    auto reference = newContainer();
    auto decoder = newDecoder();
    // A single-threaded decode gives the reference that every thread compares against.
    ASSERT_TRUE (decodeTile (*decoder, codestream, reference.get()));

    // The counter is atomic because all eight threads increment it.
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&] {
            // Each iteration makes its own decoder and container. Only the codestream and the
            // reference are shared, and both are only read.
            for (int i = 0; i < 25; ++i)
            {
                auto mine = newDecoder();
                auto out = newContainer();
                if (! decodeTile (*mine, codestream, out.get()))
                    ++failures;
                else
                    for (int y = 0; y < 128; ++y)
                        if (std::memcmp (rowOf (out.get(), y), rowOf (reference.get(), y), 128 * 3) != 0)
                        {
                            ++failures;
                            break;
                        }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failures.load(), 0);
}
