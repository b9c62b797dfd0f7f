// The JPEG 2000 tile encoder: the codestream's layout as opj_dump reads it,
// full-chroma tiles decoded exactly by our decoder and by opj_decompress and
// sized like opj_compress's lossless codestream, halved-chroma quality
// against the source through both decoders, planes, refusals, and the
// output written in pieces of at most 1024 bytes.

#include "codecs/qn_j2k_tile_decoder.h"
#include "codecs/qn_j2k_tile_encoder.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "formats/SVSTileLoader.h"
#include "support/JpegFixtures.h"
#include "support/ShortWriteStream.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Interleaved 8-bit samples, rows packed.
    struct Picture
    {
        // The samples hold exactly width × height × channels bytes in packed rows with no padding.
        // containerOf, the row copies and the whole-vector comparisons below all rely on that.
        int width = 0, height = 0, channels = 3;
        Bytes samples;
    };

    // Takes the size and component count from the parsed PNM header, not from the arguments, so
    // the Picture always describes what makePnm wrote for this seed.
    Picture generated (int width, int height, int channels, uint32_t seed)
    {
        Picture p;
        jpegfixtures::Picture parsed;
        jpegfixtures::parsePnm (jpegfixtures::makePnm (width, height, channels, seed), parsed);
        p.width = parsed.width;
        p.height = parsed.height;
        p.channels = parsed.components;
        p.samples = parsed.samples;
        return p;
    }

    // Soft colour gradients: little for halved chroma to lose.
    Picture smooth (int width, int height)
    {
        // Each channel is an integer ramp that stays inside 0..255, so the uint8_t casts never
        // wrap. For a 256-wide tile, red runs from 60 up to 60 + 120·255/256 = 179. Over 256 ×
        // 256, blue falls from 200 to 200 − 80·510/512 = 121.
        Picture p { width, height, 3, {} };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The product is taken before dividing, so the ramp keeps its steps. Since x <
                // width, the added term is always below 120.
                p.samples.push_back (uint8_t (60 + 120 * x / width));
                p.samples.push_back (uint8_t (90 + 60 * y / height));
                p.samples.push_back (uint8_t (200 - 80 * (x + y) / (width + height)));
            }
        return p;
    }

    // Tile (column, row) of the real slide's level 0, when the slides are there.
    bool realTile (int column, int row, Picture& out)
    {
        // Without the slides it returns false and records no failure, so callers fall back to
        // synthetic pictures. With the slides present, an unreadable tile records a failure and
        // also returns false.
        if (! testfiles::slidesForCheck())
            return false;
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        qn_ptr<imageContainer> tile = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (openFileStream (stream, (testfiles::slidesDir() + "/cmu-1-small-region.svs").c_str()) != StreamResult_Ok
             || ! openSlideLoader (stream.get(), &loader) || ! loader->readTile (column, row, 0, 0, tile.get(), PixelType_RGB))
        {
            ADD_FAILURE() << "tile " << column << "," << row << " of cmu-1-small-region.svs cannot be read";
            return false;
        }
        // The size comes from the decoded container, not from a fixed tile size. The buffer is
        // sized for packed RGB rows, and the last copyDataTo argument is that packed row length in
        // bytes.
        out = { tile->getWidth(), tile->getHeight(), 3, {} };
        out.samples.resize (size_t (out.width) * size_t (out.height) * 3);
        return tile->copyDataTo (out.samples.data(), 0, out.height, out.width, out.width * 3);
    }

    // A BGR source is first created as RGB from the R, G, B samples and then converted in place.
    // Its bytes end up in B, G, R order while the Picture stays R, G, B, which is what the BGR
    // test compares against.
    qn_ptr<imageContainer> containerOf (const Picture& p, int type)
    {
        qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
        const int stored = type == PixelType_BGR ? PixelType_RGB : type;
        EXPECT_TRUE (c->create (stored, p.width, p.height, false));
        uint8_t* data = nullptr;
        int step = 0;
        c->lock (data, step);
        // Copies one row at a time because the container's row step from lock can exceed the
        // packed row length. The source offset is y·width·channels and the destination offset is
        // y·step.
        for (int y = 0; y < p.height; ++y)
            std::memcpy (data + size_t (y) * size_t (step), &p.samples[size_t (y) * size_t (p.width) * size_t (p.channels)],
                         size_t (p.width) * size_t (p.channels));
        // The data is unlocked before any convertTo, so the conversion works on a container that
        // is not locked.
        c->unlock();
        if (type == PixelType_BGR)
            EXPECT_TRUE (c->convertTo (PixelType_BGR));
        return c;
    }

    // A failed encodeTile yields an empty vector. Callers treat empty as failure: the layout tests
    // assert on it, and the threaded test counts it as a mismatch.
    Bytes encode (qn_tileEncoder_base& encoder, imageContainer* source)
    {
        qn_ptr<qn_memoryWriteStream> out;
        EXPECT_EQ (openMemoryWriteStream (out, 4096), StreamResult_Ok);
        if (! encoder.encodeTile (source, out.get()))
            return {};
        return out->toVector();
    }

    // Flag 1 selects full chroma (R, G, B with the reversible transform) and 0 selects halved
    // chroma. A three-channel picture goes in as RGB and any other as Gray.
    Bytes encodePicture (const Picture& p, bool fullChroma, int quality = 50)
    {
        qn_ptr<qn_tileEncoder_base> encoder;
        EXPECT_TRUE (createJ2kTileEncoder (&encoder));
        encoder->setJ2kFlag (fullChroma ? 1 : 0);
        encoder->setQuality (quality);
        // The temporary container lives until the end of the full expression, so it outlives the
        // encodeTile call that reads it.
        return encode (*encoder, containerOf (p, p.channels == 3 ? PixelType_RGB : PixelType_Gray).get());
    }

    // Our decoder, without geometry.
    bool decodeOurs (const Bytes& codestream, Picture& out)
    {
        // The channel count comes from the decoded container, so a one-component codestream comes
        // back as a one-channel Picture, comparable byte for byte with a grey source.
        qn_TIFFJ2KTileDecoder decoder;
        qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (! decoder.decodeTile (0, 0, 0, codestream.data(), int (codestream.size()), c.get()))
            return false;
        out = { c->getWidth(), c->getHeight(), c->getChannels(), {} };
        out.samples.resize (size_t (out.width) * size_t (out.height) * size_t (out.channels));
        return c->copyDataTo (out.samples.data(), 0, out.height, out.width, out.width * out.channels);
    }

    // opj_decompress picks its output format from the file extension, so grey codestreams are
    // written out as PGM and colour ones as PPM. Either way the result is read back with the same
    // PNM parser used for the fixtures.
    bool decodeOpj (const Bytes& codestream, bool grey, Picture& out)
    {
        const std::string dir = testfiles::makeTempDir ("opj");
        const std::string image = dir + (grey ? "/out.pgm" : "/out.ppm");
        if (! testfiles::writeFile (dir + "/in.j2k", codestream)
             || testfiles::run ("opj_decompress -i " + dir + "/in.j2k -o " + image + " >/dev/null 2>&1") != 0)
            return false;
        jpegfixtures::Picture parsed;
        if (! jpegfixtures::parsePnm (testfiles::readFile (image), parsed))
            return false;
        out = { parsed.width, parsed.height, parsed.components, parsed.samples };
        return true;
    }

    // Every field is filled from opj_dump's text output. A value of -1 means the key was never
    // found.
    struct Dump
    {
        int width = 0, height = 0, components = 0;
        std::vector<std::pair<int, int>> steps;   // dx, dy per component
        int mct = -1, reversible = -1, resolutions = -1;

        // Each component's size on the reference grid.
        std::pair<int, int> componentSize (size_t i) const
        {
            // Rounds up, assuming the image origin is at 0 so that x1 and y1 are the size. For
            // example, width 255 with dx 2 gives (255 + 1) / 2 = 128, matching (width + 1) / 2 in
            // the halved-chroma test.
            return { (width + steps[i].first - 1) / steps[i].first, (height + steps[i].second - 1) / steps[i].second };
        }
    };

    // Returns the number right after the first occurrence of the key at or after `from`. An absent
    // key gives -1. A present key followed by no digits gives 0, because atoi returns 0 then.
    int valueAfter (const std::string& text, const std::string& key, size_t from = 0)
    {
        const size_t at = text.find (key, from);
        return at == std::string::npos ? -1 : std::atoi (text.c_str() + at + key.size());
    }

    // The width, height, mct, qmfbid and numresolutions values are each the first occurrence
    // anywhere in the dump. dx and dy are the first ones after each component's header.
    bool opjDump (const Bytes& codestream, Dump& out)
    {
        const std::string dir = testfiles::makeTempDir ("dump");
        std::string text;
        if (! testfiles::writeFile (dir + "/in.j2k", codestream) || testfiles::run ("opj_dump -i " + dir + "/in.j2k 2>/dev/null", &text) != 0)
            return false;
        out.width = valueAfter (text, "x1=");
        out.height = valueAfter (text, "y1=");
        out.components = valueAfter (text, "numcomps=");
        size_t at = 0;
        for (int i = 0; i < out.components; ++i)
        {
            // Each search starts where the previous component's header was found, so the headers
            // must appear in order 0, 1, 2. A missing header fails the whole dump.
            at = text.find ("component " + std::to_string (i) + " {", at);
            if (at == std::string::npos)
                return false;
            out.steps.push_back ({ valueAfter (text, "dx=", at), valueAfter (text, "dy=", at) });
        }
        out.mct = valueAfter (text, "mct=");
        out.reversible = valueAfter (text, "qmfbid=");
        out.resolutions = valueAfter (text, "numresolutions=");
        return true;
    }

    // Mismatched sizes or empty pictures give 0, which fails every "greater than" check. Identical
    // pictures give 99 instead of infinity, so the comparisons stay finite.
    double psnr (const Picture& a, const Picture& b)
    {
        if (a.samples.size() != b.samples.size() || a.samples.empty())
            return 0;
        double error = 0;
        for (size_t i = 0; i < a.samples.size(); ++i)
        {
            const double d = double (a.samples[i]) - double (b.samples[i]);
            error += d * d;
        }
        // This is 10·log10(255² / MSE), with MSE = error / sample count. For example, an MSE of 1
        // gives about 48.1 dB, and 35 dB corresponds to an MSE of about 20.6.
        return error == 0 ? 99.0 : 10.0 * std::log10 (255.0 * 255.0 * double (a.samples.size()) / error);
    }

    // Records the length of every write.
    class RecordingStream : public qn_memoryWriteStream
    {
    public:
        // Records the length before forwarding, so the stored bytes are exactly what a plain
        // memory stream would hold. The writes vector keeps one entry per call, in call order.
        int write (const void* buffer, int length) override
        {
            writes.push_back (length);
            return qn_memoryWriteStream::write (buffer, length);
        }
        std::vector<int> writes;
    };
}

// Without the flag a colour tile is Y at full size and Cb, Cr at half the
// width rounded up (sampling step 2 x 1), coded irreversibly without a
// component transform; our decoder gives it back at its size. Odd sizes and
// the smallest tiles included.
TEST (J2kTileEncoder, HalvedChromaLayout)
{
    REQUIRE_TOOL ("opj_dump");
    struct Case { int width, height, levels; };
    // The last field is the expected number of decomposition levels for that size. opj_dump
    // reports it as numresolutions, which is one more than the level count.
    const Case cases[] = { { 256, 256, 5 }, { 255, 256, 5 }, { 16, 16, 3 }, { 17, 9, 3 }, { 3, 2, 1 }, { 1, 1, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        // Seeding with width + height gives each size its own picture.
        const Picture source = generated (c.width, c.height, 3, uint32_t (c.width + c.height));
        const Bytes codestream = encodePicture (source, false);
        ASSERT_FALSE (codestream.empty());

        Dump dump;
        ASSERT_TRUE (opjDump (codestream, dump));
        ASSERT_EQ (dump.components, 3);
        EXPECT_EQ (dump.componentSize (0), std::make_pair (c.width, c.height));
        // Chroma width rounds up while its height stays full: 255 → 128, 17 → 9, 3 → 2 and 1 → 1.
        EXPECT_EQ (dump.componentSize (1), std::make_pair ((c.width + 1) / 2, c.height));
        EXPECT_EQ (dump.componentSize (2), std::make_pair ((c.width + 1) / 2, c.height));
        EXPECT_EQ (dump.steps[1], std::make_pair (2, 1));
        // mct 0 means no component transform is signalled. qmfbid 0 is OpenJPEG's code for the
        // irreversible 9/7 wavelet.
        EXPECT_EQ (dump.mct, 0);
        EXPECT_EQ (dump.reversible, 0);
        EXPECT_EQ (dump.resolutions, c.levels + 1);

        Picture back;
        // Only the dimensions are checked here. The coding is lossy, and our decoder returns
        // chroma at full width.
        ASSERT_TRUE (decodeOurs (codestream, back));
        EXPECT_EQ (back.width, c.width);
        EXPECT_EQ (back.height, c.height);
    }
}

// With the flag a colour tile is R, G and B at full size with the
// reversible component transform: both decoders give the exact source, and
// the codestream is about as large as opj_compress's lossless one. A grey
// tile is one component, exact the same way. B, G, R is coded as R, G, B.
TEST (J2kTileEncoder, FullChromaIsLossless)
{
    REQUIRE_TOOL ("opj_dump");
    REQUIRE_TOOL ("opj_decompress");
    REQUIRE_TOOL ("opj_compress");
    std::vector<std::pair<std::string, Picture>> cases = {
        { "generated 256 x 256", generated (256, 256, 3, 7) },
        { "generated 37 x 23", generated (37, 23, 3, 8) },
        { "generated 16 x 16", generated (16, 16, 3, 9) },
        { "grey 100 x 60", generated (100, 60, 1, 10) },
    };
    Picture real;
    // The real tile is added only when the slides are present. A later check takes cases[0], which
    // is always the synthetic 256 × 256 colour tile.
    if (realTile (4, 6, real))
        cases.push_back ({ "real slide tile", real });

    for (const auto& [name, source] : cases)
    {
        SCOPED_TRACE (name);
        const bool grey = source.channels == 1;
        const Bytes codestream = encodePicture (source, true);
        ASSERT_FALSE (codestream.empty());

        Dump dump;
        ASSERT_TRUE (opjDump (codestream, dump));
        ASSERT_EQ (dump.components, source.channels);
        for (int i = 0; i < dump.components; ++i)
            EXPECT_EQ (dump.componentSize (size_t (i)), std::make_pair (source.width, source.height));
        // qmfbid 1 is the reversible 5/3 wavelet. A grey tile has a single component, so its mct
        // must be 0.
        EXPECT_EQ (dump.reversible, 1);
        EXPECT_EQ (dump.mct, grey ? 0 : 1);

        Picture ours, theirs;
        ASSERT_TRUE (decodeOurs (codestream, ours));
        // Exact byte equality of the whole sample vector, which holds only if the coding is
        // lossless and the channel counts match.
        EXPECT_TRUE (ours.samples == source.samples);
        ASSERT_TRUE (decodeOpj (codestream, grey, theirs));
        EXPECT_TRUE (theirs.samples == source.samples);

        // The size comparison runs only for the 256 × 256 tile, the grey 100 × 60 tile and the
        // real tile; the two smaller synthetic tiles skip it.
        if (source.width >= 64)
        {
            const std::string dir = testfiles::makeTempDir ("opjc");
            const std::string input = dir + (grey ? "/in.pgm" : "/in.ppm");
            // A binary PNM header (P5 for grey, P6 for colour) with maxval 255, followed by the
            // packed samples. This is the same layout the Picture holds.
            const std::string header = std::string (grey ? "P5\n" : "P6\n") + std::to_string (source.width) + " "
                                       + std::to_string (source.height) + "\n255\n";
            Bytes pnm (header.begin(), header.end());
            pnm.insert (pnm.end(), source.samples.begin(), source.samples.end());
            ASSERT_TRUE (testfiles::writeFile (input, pnm));
            ASSERT_EQ (testfiles::run ("opj_compress -i " + input + " -o " + dir + "/out.j2k >/dev/null 2>&1"), 0);
            const double reference = double (testfiles::readFile (dir + "/out.j2k").size());
            // Accepts sizes within 10% of opj_compress's output. For example, a 100000-byte
            // reference admits anything from 90000 to 110000 bytes.
            EXPECT_NEAR (double (codestream.size()), reference, reference * 0.1);
        }
    }

    // B, G, R: the same codestream as the tile in R, G, B order.
    const Picture colour = cases[0].second;
    qn_ptr<qn_tileEncoder_base> encoder;
    ASSERT_TRUE (createJ2kTileEncoder (&encoder));
    // One encoder serves both flags and both channel orders, so each flag change has to take
    // effect on the next encodeTile. The int literals in the list convert to uint8_t.
    for (const uint8_t flag : { 0, 1 })
    {
        encoder->setJ2kFlag (flag);
        // The two encode calls may run in either order; the test needs equal bytes whichever runs
        // first.
        EXPECT_EQ (encode (*encoder, containerOf (colour, PixelType_BGR).get()),
                   encode (*encoder, containerOf (colour, PixelType_RGB).get()));
    }
}

// Halved chroma at quality 50 stays above 35 dB through both decoders on a
// tile with moderate colour detail; on a busy tile a higher quality is
// larger and closer.
TEST (J2kTileEncoder, HalvedChromaQuality)
{
    REQUIRE_TOOL ("opj_decompress");
    Picture calm, busy;
    // Both real tiles are used or neither is. If either cannot be read, both fall back to
    // synthetic pictures, so calm and busy always come from the same source.
    if (! realTile (0, 0, calm) || ! realTile (6, 3, busy))
    {
        calm = smooth (256, 256);
        busy = generated (256, 256, 3, 11);
    }

    const Bytes codestream = encodePicture (calm, false, 50);
    Picture ours, theirs;
    ASSERT_TRUE (decodeOurs (codestream, ours));
    ASSERT_TRUE (decodeOpj (codestream, false, theirs));
    // 35 dB means a mean squared error below about 20.6 across all three channels.
    EXPECT_GT (psnr (calm, ours), 35.0);
    // opj_decompress brings the chroma back by repeating samples; it still
    // shows the same picture.
    EXPECT_GT (psnr (calm, theirs), 35.0);

    // Starting from 0 lets the first quality pass trivially. After that, every step up must give a
    // strictly larger codestream and a strictly higher PSNR than the step before.
    size_t lastSize = 0;
    double lastPsnr = 0;
    for (const int quality : { 10, 25, 50, 75, 90 })
    {
        SCOPED_TRACE (quality);
        const Bytes coded = encodePicture (busy, false, quality);
        Picture back;
        ASSERT_TRUE (decodeOurs (coded, back));
        const double p = psnr (busy, back);
        EXPECT_GT (coded.size(), lastSize);
        EXPECT_GT (p, lastPsnr);
        lastSize = coded.size();
        lastPsnr = p;
    }
}

// Planes: chroma of any arrangement is brought to half width and full
// height; only an encoder set to half width encodes planes.
TEST (J2kTileEncoder, EncodesPlanes)
{
    REQUIRE_TOOL ("opj_dump");
    // Writes one byte per sample at the locked step, with values from value up to value + 39. So Y
    // spans 100..139, Cb 110..149 and Cr 140..179.
    auto plane = [] (int type, int width, int height, int value)
    {
        qn_ptr<imageContainer> p = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (p->create (type, width, height, false));
        uint8_t* data = nullptr;
        int step = 0;
        p->lock (data, step);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data[size_t (y) * size_t (step) + size_t (x)] = uint8_t (value + (x * 3 + y) % 40);
        p->unlock();
        return p;
    };
    const auto y = plane (PixelType_PlaneY, 256, 256, 100);
    struct Case { int code; int chromaWidth, chromaHeight; };
    // Each case pairs a code with the chroma size given for it: 4 with 128 × 128, 2 with 128 ×
    // 256, 1 with 256 × 256 and 3 with 256 × 128.
    const Case cases[] = { { 4, 128, 128 }, { 2, 128, 256 }, { 1, 256, 256 }, { 3, 256, 128 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        const auto cb = plane (PixelType_PlaneCb, c.chromaWidth, c.chromaHeight, 110);
        const auto cr = plane (PixelType_PlaneCr, c.chromaWidth, c.chromaHeight, 140);
        qn_ptr<qn_tileEncoder_base> encoder;
        ASSERT_TRUE (createJ2kTileEncoder (encoder));
        qn_ptr<qn_memoryWriteStream> out;
        ASSERT_EQ (openMemoryWriteStream (out, 4096), StreamResult_Ok);
        // A freshly created encoder accepts planes without any setSubsampling call.
        ASSERT_TRUE (encoder->encodePlanes (y.get(), cb.get(), cr.get(), c.code, out.get()));

        Dump dump;
        ASSERT_TRUE (opjDump (out->toVector(), dump));
        ASSERT_EQ (dump.components, 3);
        EXPECT_EQ (dump.componentSize (0), std::make_pair (256, 256));
        // Whatever size the chroma planes came in at, the codestream's chroma is 128 × 256: half
        // width, full height.
        EXPECT_EQ (dump.componentSize (1), std::make_pair (128, 256));
        EXPECT_EQ (dump.componentSize (2), std::make_pair (128, 256));

        // The codec's planes come back close to what went in.
        qn_TIFFJ2KTileDecoder decoder;
        qn_ptr<imageContainer> py = qn_ptr<imageContainer>::adopt (createImageContainer());
        qn_ptr<imageContainer> pcb = qn_ptr<imageContainer>::adopt (createImageContainer());
        qn_ptr<imageContainer> pcr = qn_ptr<imageContainer>::adopt (createImageContainer());
        const Bytes bytes = out->toVector();
        ASSERT_TRUE (decoder.decodeTilePlanes (0, 0, 0, bytes.data(), int (bytes.size()), py.get(), pcb.get(), pcr.get()));
        EXPECT_EQ (pcb->getWidth(), 128);
        EXPECT_EQ (pcb->getHeight(), 256);
        uint8_t* data = nullptr;
        int step = 0;
        py->lock (data, step);
        // Samples Y at row 77, column 33. The plane holds 100 + (99 + 77) % 40 = 116 there, and a
        // tolerance of 4 allows for lossy coding.
        EXPECT_NEAR (data[size_t (step) * 77 + 33], 100 + (33 * 3 + 77) % 40, 4);
        py->unlock();
    }

    const auto cb = plane (PixelType_PlaneCb, 128, 256, 110);
    const auto cr = plane (PixelType_PlaneCr, 128, 256, 140);
    const auto narrow = plane (PixelType_PlaneCr, 100, 256, 140);
    qn_ptr<qn_memoryWriteStream> out;
    ASSERT_EQ (openMemoryWriteStream (out, 4096), StreamResult_Ok);
    // Built directly rather than through createJ2kTileEncoder, so setSubsampling can be called on
    // it below.
    qn_J2K_IPP_TileEncoder encoder;
    // Code 5 is not one of the four arrangements accepted above.
    EXPECT_FALSE (encoder.encodePlanes (y.get(), cb.get(), cr.get(), 5, out.get()));
    EXPECT_FALSE (encoder.encodePlanes (nullptr, cb.get(), cr.get(), 2, out.get()));
    EXPECT_FALSE (encoder.encodePlanes (y.get(), cb.get(), cr.get(), 2, nullptr));
    // Cr is 100 wide while Cb is 128, so the two chroma planes disagree in size.
    EXPECT_FALSE (encoder.encodePlanes (y.get(), cb.get(), narrow.get(), 2, out.get()));
    qn_ptr<imageContainer> empty = qn_ptr<imageContainer>::adopt (createImageContainer());
    EXPECT_FALSE (encoder.encodePlanes (empty.get(), cb.get(), cr.get(), 2, out.get()));
    // After setSubsampling(4), even a case that the default setting encodes is refused.
    encoder.setSubsampling (4);
    EXPECT_FALSE (encoder.encodePlanes (y.get(), cb.get(), cr.get(), 2, out.get()));
    // None of the refusals wrote a byte, including those that received a valid stream.
    EXPECT_EQ (out->getSize(), 0u);
}

// The settings the encoder keeps and ignores, sources it refuses, and how
// the codestream reaches the stream.
TEST (J2kTileEncoder, SettingsRefusalsAndOutput)
{
    // A null destination for the encoder pointer is refused.
    EXPECT_FALSE (createJ2kTileEncoder (nullptr));
    qn_J2K_IPP_TileEncoder encoder;
    EXPECT_EQ (encoder.getQuality(), 50);
    encoder.setQuality (80);
    EXPECT_EQ (encoder.getQuality(), 80);
    EXPECT_TRUE (encoder.canEncodePlanes());
    EXPECT_FALSE (encoder.setTableSource (nullptr));

    const Picture colour = generated (64, 40, 3, 12);
    const auto rgb = containerOf (colour, PixelType_RGB);
    // Each of these containers is created empty at 64 × 40 and must be refused before anything
    // reaches the stream.
    for (const int type : { PixelType_YCbCr, PixelType_RGBA, PixelType_RGB16, PixelType_Gray16 })
    {
        SCOPED_TRACE (type);
        qn_ptr<imageContainer> other = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (other->create (type, 64, 40, false));
        qn_ptr<qn_memoryWriteStream> out;
        ASSERT_EQ (openMemoryWriteStream (out, 4096), StreamResult_Ok);
        bool encoded = true;
        // The refusal prints exactly this one line to stderr.
        EXPECT_EQ (captureStderr ([&] { encoded = encoder.encodeTile (other.get(), out.get()); }), "Unhandled format\n");
        EXPECT_FALSE (encoded);
        EXPECT_EQ (out->getSize(), 0u);
    }
    EXPECT_FALSE (encoder.encodeTile (nullptr, nullptr));

    // In writes of at most 1024 bytes; a stream that fills up fails the encode.
    RecordingStream recording;
    // Encodes at quality 80, which still holds from the setQuality call above.
    ASSERT_TRUE (encoder.encodeTile (rgb.get(), &recording));
    // The output must exceed 1024 bytes, so it needs at least two writes and the per-write limit
    // is actually tested.
    ASSERT_GT (recording.getSize(), 1024u);
    for (const int length : recording.writes)
        EXPECT_LE (length, 1024);
    ShortWriteStream full (100);
    EXPECT_FALSE (encoder.encodeTile (rgb.get(), &full));
}

// Encoders on several threads at once (one each, as the writer's encoder
// threads use them) give the codestreams one thread gives.
TEST (J2kTileEncoder, OneEncoderPerThread)
{
    std::vector<Picture> tiles;
    std::vector<Bytes> alone;
    // Builds four tiles from seeds 50..53. The even-numbered ones are encoded with full chroma and
    // the odd ones with halved chroma, all at quality 60 on this thread, before any worker starts.
    for (uint32_t i = 0; i < 4; ++i)
    {
        tiles.push_back (generated (96, 80, 3, 50 + i));
        alone.push_back (encodePicture (tiles.back(), i % 2 == 0, 60));
    }
    // Atomic because several workers may increment it at the same time.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    // Six threads with four rounds each. Thread t in round r takes tile (t + r) % 4, so thread 5
    // in round 2 takes tile 3 with halved chroma, and several threads encode the same tile at
    // once.
    for (size_t t = 0; t < 6; ++t)
        threads.emplace_back ([&, t]
        {
            qn_J2K_IPP_TileEncoder encoder;
            encoder.setQuality (60);
            for (int round = 0; round < 4; ++round)
            {
                const size_t k = (t + size_t (round)) % tiles.size();
                // The flag follows the tile index's parity, exactly as in the single-thread
                // encodes above.
                encoder.setJ2kFlag (k % 2 == 0 ? 1 : 0);
                const auto source = containerOf (tiles[k], PixelType_RGB);
                // An empty reference counts as a mismatch, so a failed single-thread encode cannot
                // make this test pass.
                if (alone[k].empty() || encode (encoder, source.get()) != alone[k])
                    ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);
}
