// JPEG header facts, whole-image and planar decoding and the strip loader,
// against cjpeg fixtures, djpeg's output and TurboJPEG's planar decoder.

#include "codecs/qn_jpeg_loader.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // Neither side is a multiple of 16, so every layout ends in partial MCUs on the right and
    // bottom: 250 = 15 × 16 + 10 and 130 = 8 × 16 + 2.
    constexpr int W = 250, H = 130;

    // A colour picture with edges and noise in every block (fixed seed).
    std::vector<uint8_t> testPpm (int w, int h)
    {
        std::string header = "P6\n" + std::to_string (w) + " " + std::to_string (h) + "\n255\n";
        std::vector<uint8_t> bytes (header.begin(), header.end());
        // A fixed seed makes each call produce the same picture, so every makeJpeg call with the
        // same options yields the same JPEG.
        std::mt19937 rng (42);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // n lies in 0..23. Red is a horizontal ramp plus half the noise, green switches
                // between about 0 and 160 on a checker of 16-pixel squares, and blue is a vertical
                // ramp without noise.
                const int n = static_cast<int> (rng() % 24);
                bytes.push_back (static_cast<uint8_t> ((x * 255) / w + n / 2));
                bytes.push_back (static_cast<uint8_t> (((x / 16 + y / 16) % 2) * 160 + n));
                bytes.push_back (static_cast<uint8_t> ((y * 255) / h));
            }
        return bytes;
    }

    // cjpeg's output for the test picture with the given options.
    std::vector<uint8_t> makeJpeg (const std::string& options, int w = W, int h = H)
    {
        // Each call gets its own temporary directory, so fixtures made in one test never share
        // files.
        const std::string dir = testfiles::makeTempDir ("jpg");
        testfiles::writeFile (dir + "/in.ppm", testPpm (w, h));
        // The paths are shell-quoted but the options are pasted in as they are, so one string can
        // carry several cjpeg flags. Any nonzero exit gives an empty vector, which callers assert
        // against.
        if (testfiles::run ("cjpeg " + options + " -outfile " + testfiles::shellQuote (dir + "/out.jpg") + " "
                            + testfiles::shellQuote (dir + "/in.ppm")) != 0)
            return {};
        return testfiles::readFile (dir + "/out.jpg");
    }

    // djpeg's pixels (PPM or PGM body) of a JPEG.
    std::vector<uint8_t> djpegPixels (const std::vector<uint8_t>& jpeg, int& channels)
    {
        const std::string dir = testfiles::makeTempDir ("djpg");
        testfiles::writeFile (dir + "/in.jpg", jpeg);
        // The exit status is ignored and stderr is discarded, so a stream that makes djpeg warn,
        // such as a truncated one, still yields whatever pixels djpeg wrote.
        testfiles::run ("djpeg -pnm -outfile " + testfiles::shellQuote (dir + "/out.pnm") + " "
                        + testfiles::shellQuote (dir + "/in.jpg") + " 2>/dev/null");
        const std::vector<uint8_t> pnm = testfiles::readFile (dir + "/out.pnm");
        // With no output (fewer than two bytes), an empty body comes back and channels is left
        // unchanged.
        if (pnm.size() < 2)
            return {};
        // A "P6" header means three interleaved channels; anything else is read as one-channel P5.
        channels = pnm[1] == '6' ? 3 : 1;
        // Skip the three header lines (magic, size, maximum).
        size_t pos = 0;
        // The loop stops just past the third newline. For "P6\n250 130\n255\n" that is byte 15,
        // after which the 250 × 130 × 3 = 97500 sample bytes remain.
        for (int lines = 0; lines < 3 && pos < pnm.size(); ++pos)
            if (pnm[pos] == '\n')
                ++lines;
        return std::vector<uint8_t> (pnm.begin() + static_cast<ptrdiff_t> (pos), pnm.end());
    }

    // The raw container from createImageContainer is handed to qn_ptr through adopt.
    qn_ptr<imageContainer> newContainer() { return qn_ptr<imageContainer>::adopt (createImageContainer()); }

    // A loader over bytes the caller keeps alive.
    struct LoaderOver
    {
        // The stream is declared before the loader, so members are destroyed in reverse order: the
        // loader goes first, while its stream still exists.
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_JPEGLoader> loader;

        explicit LoaderOver (const std::vector<uint8_t>& bytes)
        {
            // The size is narrowed to uint32_t for createMemoryStream. Both steps use EXPECT, so a
            // failure is reported and the test body then continues with whatever was created.
            EXPECT_EQ (createMemoryStream (stream, bytes.data(), static_cast<uint32_t> (bytes.size())), StreamResult_Ok);
            EXPECT_TRUE (createJpegLoader (stream.get(), loader));
        }
    };

    // Rows are reached through the container's step, which may exceed width × channels, rather
    // than by assuming packed rows.
    const uint8_t* rowOf (const imageContainer* c, int y) { return c->peekData() + static_cast<ptrdiff_t> (c->getStep()) * y; }

    // The container's top-left w x h pixels equal an interleaved reference.
    void expectPixels (const imageContainer* c, const std::vector<uint8_t>& reference, int w, int h, int channels)
    {
        // The reference must be exactly w × h × channels bytes of tightly packed rows.
        ASSERT_EQ (reference.size(), static_cast<size_t> (w) * h * channels);
        // Only the first w × channels bytes of each container row are compared. Padding and any
        // columns past w are ignored, which lets larger containers be checked against the image
        // alone.
        for (int y = 0; y < h; ++y)
            ASSERT_EQ (std::memcmp (rowOf (c, y), reference.data() + static_cast<size_t> (y) * w * channels,
                                    static_cast<size_t> (w * channels)), 0) << "row " << y;
    }

    // TurboJPEG's raw planes of a JPEG.
    bool turboPlanes (const std::vector<uint8_t>& jpeg, std::vector<uint8_t> (&planes)[3], int (&widths)[3], int (&heights)[3])
    {
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, subsamp = 0, colorspace = 0;
        // The header gives the full image size and the subsampling, which the plane sizes below
        // are derived from.
        bool ok = tjDecompressHeader3 (tj, jpeg.data(), static_cast<unsigned long> (jpeg.size()), &w, &h, &subsamp, &colorspace) == 0;
        unsigned char* dst[3];
        int strides[3];
        for (int i = 0; ok && i < 3; ++i)
        {
            // tjPlaneWidth and tjPlaneHeight round chroma sizes up. For 4:2:0 at 250 × 130 the
            // chroma planes are 125 × 65; for 4:1:1 the width would be 63.
            widths[i] = tjPlaneWidth (i, w, subsamp);
            heights[i] = tjPlaneHeight (i, h, subsamp);
            planes[i].assign (static_cast<size_t> (widths[i]) * heights[i], 0);
            dst[i] = planes[i].data();
            // The stride equals the plane width, so each plane is packed with no row padding,
            // matching the layout expectPixels reads from the reference.
            strides[i] = widths[i];
        }
        // Flags 0 select TurboJPEG's default decode. Once the header has failed, ok short-circuits
        // and this call never runs.
        ok = ok && tjDecompressToYUVPlanes (tj, jpeg.data(), static_cast<unsigned long> (jpeg.size()), dst, w, strides, h, 0) == 0;
        // The handle is destroyed on every path, including a header failure.
        tjDestroy (tj);
        return ok;
    }

    // Offset of the first baseline frame header (FF C0).
    size_t frameHeaderAt (const std::vector<uint8_t>& jpeg)
    {
        // The search starts at 2, past the start-of-image marker, and requires i + 9 to be inside
        // the buffer. Callers can therefore read the frame's size bytes at +5..+8 and its
        // component count at +9. A result of 0 means not found, because no real match can be at 0.
        for (size_t i = 2; i + 9 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
                return i;
        return 0;
    }
}

TEST (JpegFileInfo, HeaderFactsOfEveryLayout)
{
    REQUIRE_TOOL ("cjpeg");

    using Sizes = std::vector<qn_size_pair>;
    // Each case pairs cjpeg options with the expected colour code, the set of accepted output
    // colour codes, the subsampling code, the per-component sizes and the printInfo text.
    struct Case
    {
        const char* name;
        const char* options;
        int colour;
        std::set<int32_t> outputs;
        int subsampling;
        Sizes components;
        const char* printed;
    };
    // Subsampling codes run 1 to 5 for 4:4:4, 4:2:2, 4:4:0, 4:2:0 and 4:1:1. Chroma sizes round
    // up: 250 / 4 = 62.5 gives 63. The 4:1:1 text has no subsampling line.
    const Case cases[] = {
        { "grey", "-grayscale", 6, { 6 }, 1, { { 250, 130 } },
          "Estimated quality 75\nGrayscale JPEG\n4:4:4 - no downsampling\n" },
        { "4:4:4", "-sample 1x1", 3, { 3, 4 }, 1, { { 250, 130 }, { 250, 130 }, { 250, 130 } },
          "Estimated quality 75\nYCbCr JPEG\n4:4:4 - no downsampling\n" },
        { "4:2:2", "-sample 2x1", 3, { 3, 4 }, 2, { { 250, 130 }, { 125, 130 }, { 125, 130 } },
          "Estimated quality 75\nYCbCr JPEG\n4:2:2 - 2:1 horizontal downsampling\n" },
        { "4:4:0", "-sample 1x2", 3, { 3, 4 }, 3, { { 250, 130 }, { 250, 65 }, { 250, 65 } },
          "Estimated quality 75\nYCbCr JPEG\nRotated 4:2:2 - 2:1 vertical downsampling\n" },
        { "4:2:0", "-sample 2x2", 3, { 3, 4 }, 4, { { 250, 130 }, { 125, 65 }, { 125, 65 } },
          "Estimated quality 75\nYCbCr JPEG\n4:2:0 - 2:1 horizontal and vertical downsampling\n" },
        { "4:1:1", "-sample 4x1", 3, { 3, 4 }, 5, { { 250, 130 }, { 63, 130 }, { 63, 130 } },
          "Estimated quality 75\nYCbCr JPEG\n" },
        { "RGB, quality 90", "-rgb -quality 90", 4, { 4 }, 1, { { 250, 130 }, { 250, 130 }, { 250, 130 } },
          "Estimated quality 90\nRGB JPEG\n4:4:4 - no downsampling\n" },
    };

    for (const Case& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const std::vector<uint8_t> jpeg = makeJpeg (tc.options);
        ASSERT_FALSE (jpeg.empty());
        LoaderOver over (jpeg);
        qn_ptr<qn_JPEGFileInfo> info;
        ASSERT_TRUE (over.loader->getFileInfo (info));
        ASSERT_TRUE (info);
        EXPECT_TRUE (info->isValid());
        EXPECT_EQ (info->getSize(), qn_size_pair (W, H));
        // getSizes holds a single entry, the full image size, for every layout here.
        EXPECT_EQ (info->getSizes(), (Sizes { { W, H } }));
        EXPECT_EQ (info->getColourCode(), tc.colour);
        EXPECT_EQ (info->getOutputColourCodes(), tc.outputs);
        EXPECT_EQ (info->getSubsampling(), tc.subsampling);
        EXPECT_EQ (info->getComponentSizes(), tc.components);
        // isYCbCr holds only for colour code 3. Grey (6) and RGB (4) are not YCbCr.
        EXPECT_EQ (over.loader->isYCbCr(), tc.colour == 3);
        std::ostringstream text;
        info->printInfo (text);
        EXPECT_EQ (text.str(), tc.printed);
    }
}

TEST (JpegFileInfo, DensityByUnit)
{
    REQUIRE_TOOL ("cjpeg");
    const std::vector<uint8_t> jpeg = makeJpeg ("-grayscale");
    ASSERT_GE (jpeg.size(), 20u);
    // cjpeg writes a JFIF APP0 segment right after SOI. Its identifier is at bytes 6..9, so the
    // unit sits at byte 13 and the big-endian X and Y densities at 14..15 and 16..17.
    ASSERT_EQ (std::string (jpeg.begin() + 6, jpeg.begin() + 10), "JFIF");

    struct Case { uint8_t unit; int x, y; qn_size_pair expected; };
    // With unit 2 (per centimetre), values are multiplied by 2.54 and rounded: 127 × 2.54 = 322.58
    // gives 323. Units 0 and 3 both report 0 × 0.
    const Case cases[] = {
        { 1, 300, 150, { 300, 150 } },  // dots per inch as stored
        { 2, 100, 127, { 254, 323 } },  // dots per cm x 2.54, rounded
        { 2, 1, 2, { 3, 5 } },          // 2.54 -> 3, 5.08 -> 5
        { 0, 72, 72, { 0, 0 } },        // an aspect ratio only
        { 3, 72, 72, { 0, 0 } },
    };
    for (const Case& tc : cases)
    {
        // Each case patches a fresh copy, so cases cannot leak into one another.
        std::vector<uint8_t> patched = jpeg;
        patched[13] = tc.unit;
        patched[14] = static_cast<uint8_t> (tc.x >> 8);
        patched[15] = static_cast<uint8_t> (tc.x);
        patched[16] = static_cast<uint8_t> (tc.y >> 8);
        patched[17] = static_cast<uint8_t> (tc.y);
        LoaderOver over (patched);
        qn_ptr<qn_JPEGFileInfo> info;
        ASSERT_TRUE (over.loader->getFileInfo (info));
        EXPECT_EQ (info->getDensity(), tc.expected) << "unit " << int (tc.unit);
    }
}

TEST (JpegFileInfo, FailedHeader)
{
    // Eight bytes with no SOI marker, so header parsing fails at once.
    const std::vector<uint8_t> garbage = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 };
    LoaderOver over (garbage);
    qn_ptr<qn_JPEGFileInfo> info;
    EXPECT_FALSE (over.loader->getFileInfo (info));
    // Even on failure, getFileInfo returns an info object. It holds defaults: colour code -1,
    // subsampling 1, and empty printed text.
    ASSERT_TRUE (info); // handed out all the same
    EXPECT_FALSE (info->isValid());
    EXPECT_EQ (info->getColourCode(), -1);
    EXPECT_EQ (info->getSubsampling(), 1);
    std::ostringstream text;
    info->printInfo (text);
    EXPECT_EQ (text.str(), "");
    EXPECT_FALSE (over.loader->isYCbCr());

    qn_ptr<qn_JPEGLoader> none;
    // A null stream is refused and no loader is produced.
    EXPECT_FALSE (createJpegLoader (nullptr, none));
    // A default-constructed loader has no stream, so getFileInfo and decode on it both return
    // false.
    qn_JPEGLoader empty;
    EXPECT_FALSE (empty.getFileInfo (info));
    EXPECT_FALSE (empty.decode (newContainer().get(), 4));
}

// decode equals djpeg for every layout, into empty, larger and other-typed
// containers.
TEST (JpegLoader, DecodeEqualsDjpeg)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");

    // These are the seven layouts of the header test, each decoded and compared with djpeg's
    // output for the same bytes.
    for (const char* options : { "-grayscale", "-sample 1x1", "-sample 2x1", "-sample 1x2", "-sample 2x2", "-sample 4x1", "-rgb" })
    {
        SCOPED_TRACE (options);
        const std::vector<uint8_t> jpeg = makeJpeg (options);
        int channels = 0;
        const std::vector<uint8_t> reference = djpegPixels (jpeg, channels);
        LoaderOver over (jpeg);

        // Native type into an empty container.
        const int type = channels == 1 ? PixelType_Gray : PixelType_RGB;
        auto out = newContainer();
        ASSERT_TRUE (over.loader->decode (out.get(), type));
        EXPECT_EQ (out->getType(), type);
        EXPECT_EQ (out->getWidth(), W);
        EXPECT_EQ (out->getHeight(), H);
        expectPixels (out.get(), reference, W, H, channels);

        // A larger container of the type keeps its size; the image lands in
        // its top-left corner and the rest is cleared.
        auto larger = newContainer();
        // The canvas is filled with 0x55 first so that any area decode fails to clear would show
        // up as non-zero.
        ASSERT_TRUE (larger->create (type, 300, 200, false));
        larger->fill (0x55);
        ASSERT_TRUE (over.loader->decode (larger.get(), type));
        EXPECT_EQ (larger->getWidth(), 300);
        EXPECT_EQ (larger->getHeight(), 200);
        expectPixels (larger.get(), reference, W, H, channels);
        // Rows above H are checked only from column W on; rows from H down are checked across the
        // full width. Together these cover everything outside the 250 × 130 image.
        for (int y = 0; y < 200; ++y)
            for (int x = y < H ? W : 0; x < 300; ++x)
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ (rowOf (larger.get(), y)[x * channels + c], 0) << x << "," << y;

        // A container of the type holding old pixels, cropped below the
        // image's size, gets its memory back at the image's size with no
        // old pixel left.
        auto used = newContainer();
        ASSERT_TRUE (used->create (type, W, H, false));
        used->fill (0x55);
        // The crop leaves a 125 × 129 view, smaller than the image in both directions. The decode
        // must still come back at 250 × 130 with every pixel from the JPEG.
        used->crop (W / 2, H - 1);
        ASSERT_TRUE (over.loader->decode (used.get(), type));
        EXPECT_EQ (used->getWidth(), W);
        EXPECT_EQ (used->getHeight(), H);
        expectPixels (used.get(), reference, W, H, channels);

        // A container of another type (one byte per pixel where the decode
        // writes three) is made anew, never overrun, even when it is as
        // large as the image in pixels.
        auto grey = newContainer();
        // This grey container has W × H bytes, while an RGB decode needs three times that. Asking
        // for RGB must replace the buffer rather than write into the old one.
        ASSERT_TRUE (grey->create (PixelType_Gray, W, H, false));
        ASSERT_TRUE (over.loader->decode (grey.get(), PixelType_RGB));
        EXPECT_EQ (grey->getType(), PixelType_RGB);
        EXPECT_EQ (grey->getWidth(), W);
        EXPECT_EQ (grey->getHeight(), H);
        if (channels == 3)
            expectPixels (grey.get(), reference, W, H, 3);
        else
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ (rowOf (grey.get(), y)[3 * x + c], reference[static_cast<size_t> (y * W + x)]);
        // After decode returns, no lock on the destination is left held.
        EXPECT_EQ (grey->getLockCount(), 0);
    }
}

TEST (JpegLoader, TruncatedTileDecodesToTheEnd)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    const std::vector<uint8_t> whole = makeJpeg ("-sample 2x2");
    // Keeping 60% of the bytes cuts the entropy-coded data in mid-scan. djpeg's output for these
    // same bytes serves as the reference for the rows it fills in.
    const std::vector<uint8_t> truncated (whole.begin(), whole.begin() + static_cast<ptrdiff_t> (whole.size() * 6 / 10));
    int channels = 0;
    const std::vector<uint8_t> reference = djpegPixels (truncated, channels);

    LoaderOver over (truncated);
    auto out = newContainer();
    bool ok = false;
    // The loader must still report success. The library's warning is captured from stderr and
    // checked, not left to print.
    const std::string said = captureStderr ([&] { ok = over.loader->decode (out.get(), PixelType_RGB); });
    EXPECT_TRUE (ok);
    EXPECT_NE (said.find ("Premature end of JPEG file"), std::string::npos) << said;
    expectPixels (out.get(), reference, W, H, 3);
}

TEST (JpegLoader, RefusesHostileHeaders)
{
    REQUIRE_TOOL ("cjpeg");
    const std::vector<uint8_t> jpeg = makeJpeg ("-sample 2x2");
    const size_t sof = frameHeaderAt (jpeg);
    ASSERT_NE (sof, 0u);

    // A frame claiming 65000 x 65000: refused from the header, no buffer made.
    std::vector<uint8_t> huge = jpeg;
    // Height (+5, +6) and width (+7, +8) are both set to 0xFDE8, which is 65000.
    huge[sof + 5] = 0xFD;
    huge[sof + 6] = 0xE8;
    huge[sof + 7] = 0xFD;
    huge[sof + 8] = 0xE8;
    LoaderOver over (huge);
    auto out = newContainer();
    EXPECT_FALSE (over.loader->decode (out.get(), PixelType_RGB));
    // Refusing from the header means the destination is never allocated, for both whole and planar
    // decoding.
    EXPECT_FALSE (out->isAllocated());
    auto y = newContainer(), cb = newContainer(), cr = newContainer();
    EXPECT_FALSE (over.loader->decodePlanes (y.get(), cb.get(), cr.get()));
    EXPECT_FALSE (y->isAllocated());

    // A fatal library error (no components) is a false result, not an exit.
    std::vector<uint8_t> bogus = jpeg;
    // A component count of 0 makes the library raise a fatal error. decode must come back false
    // and leave the container unallocated.
    bogus[sof + 9] = 0;
    LoaderOver broken (bogus);
    EXPECT_FALSE (broken.loader->decode (out.get(), PixelType_RGB));
    EXPECT_FALSE (out->isAllocated());

    // Types the library cannot write directly are refused.
    LoaderOver good (jpeg);
    // RGBA and a single plane type are not direct output types for decode, so both are refused
    // before any allocation.
    EXPECT_FALSE (good.loader->decode (out.get(), PixelType_RGBA));
    EXPECT_FALSE (good.loader->decode (out.get(), PixelType_PlaneY));
    EXPECT_FALSE (out->isAllocated());

    // A locked destination cannot be recreated.
    ASSERT_TRUE (out->create (PixelType_Gray, 10, 10, false));
    uint8_t* data = nullptr;
    int step = 0;
    out->lock (data, step);
    // The refusal prints a message, so stderr is captured to keep test output quiet. The container
    // stays locked until unlock on the next line.
    captureStderr ([&] { EXPECT_FALSE (good.loader->decode (out.get(), PixelType_RGB)); });
    out->unlock();
}

TEST (JpegLoader, PlanesEqualTurboJpeg)
{
    REQUIRE_TOOL ("cjpeg");
    for (const char* options : { "-sample 2x2", "-sample 2x1", "-sample 1x2", "-sample 1x1" })
    {
        SCOPED_TRACE (options);
        const std::vector<uint8_t> jpeg = makeJpeg (options);
        std::vector<uint8_t> reference[3];
        int widths[3], heights[3];
        ASSERT_TRUE (turboPlanes (jpeg, reference, widths, heights));

        LoaderOver over (jpeg);
        auto y = newContainer(), cb = newContainer(), cr = newContainer();
        ASSERT_TRUE (over.loader->decodePlanes (y.get(), cb.get(), cr.get()));
        imageContainer* planes[3] = { y.get(), cb.get(), cr.get() };
        for (int i = 0; i < 3; ++i)
        {
            // The plane types are consecutive: PlaneY, then Cb at PlaneY + 1 and Cr at PlaneY + 2.
            EXPECT_EQ (planes[i]->getType(), PixelType_PlaneY + i);
            ASSERT_EQ (planes[i]->getWidth(), widths[i]);
            ASSERT_EQ (planes[i]->getHeight(), heights[i]);
            EXPECT_EQ (planes[i]->getLockCount(), 0);
            expectPixels (planes[i], reference[i], widths[i], heights[i], 1);
        }
        // This spot check ties the TurboJPEG reference to the expected 4:2:0 sizes: luma 250 ×
        // 130, chroma rounded up to 125 × 65.
        if (std::string (options) == "-sample 2x2")
        {
            EXPECT_EQ (widths[0], 250);
            EXPECT_EQ (heights[0], 130);
            EXPECT_EQ (widths[1], 125);
            EXPECT_EQ (heights[1], 65);
        }
    }

    // Grey has no chroma planes.
    const std::vector<uint8_t> grey = makeJpeg ("-grayscale");
    LoaderOver over (grey);
    auto y = newContainer(), cb = newContainer(), cr = newContainer();
    EXPECT_FALSE (over.loader->decodePlanes (y.get(), cb.get(), cr.get()));
}

TEST (JpegStripLoader, BandsEqualWholeDecode)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    const std::vector<uint8_t> jpeg = makeJpeg ("-sample 2x2");
    int channels = 0;
    const std::vector<uint8_t> reference = djpegPixels (jpeg, channels);
    LoaderOver over (jpeg);

    qn_ptr<qn_JPEGStripLoader> strip;
    ASSERT_TRUE (over.loader->createStripLoader (strip));
    EXPECT_EQ (strip->getSize(), qn_size_pair (W, H));
    EXPECT_TRUE (strip->hasRows());
    EXPECT_TRUE (strip->isYCbCr());
    // The strip loader reports the same subsampling code, 4 for 4:2:0, as the file info.
    EXPECT_EQ (strip->getSubsampling(), 4);
    // Starting at row 1 is refused, while row 0 is accepted below.
    EXPECT_FALSE (strip->startRows (1, 50, PixelType_RGB));

    // Two passes: each start rereads from the top.
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_TRUE (strip->startRows (0, 50, PixelType_RGB));
        std::vector<uint8_t> joined;
        int total = 0;
        for (int band = 0; band < 3; ++band)
        {
            auto out = newContainer();
            // readRows advances total by the rows it delivered. Bands of 50 give 50, 50 and then
            // the remaining 30 of 130.
            ASSERT_TRUE (strip->readRows (total, out.get()));
            EXPECT_EQ (out->getHeight(), band < 2 ? 50 : 30);
            for (int y = 0; y < out->getHeight(); ++y)
                joined.insert (joined.end(), rowOf (out.get(), y), rowOf (out.get(), y) + W * 3);
        }
        EXPECT_EQ (total, H);
        EXPECT_EQ (joined, reference);

        // Past the last row: an empty band, the container left alone.
        auto after = newContainer();
        ASSERT_TRUE (after->create (PixelType_Gray, 5, 5, false));
        // Once all rows are read, readRows still returns true. It adds nothing to total and leaves
        // the 5 × 5 grey container unchanged.
        ASSERT_TRUE (strip->readRows (total, after.get()));
        EXPECT_EQ (total, H);
        EXPECT_EQ (after->getType(), PixelType_Gray);
        EXPECT_EQ (after->getWidth(), 5);
    }

    // Planar bands join to TurboJPEG's planes.
    std::vector<uint8_t> planes[3];
    int widths[3], heights[3];
    ASSERT_TRUE (turboPlanes (jpeg, planes, widths, heights));
    // Bands of 32 luma rows give 32, 32, 32, 32 and 2, which makes five reads for 130 rows. The
    // 4:2:0 chroma bands are 16 rows each, and the last is 1 row, since 65 = 4 × 16 + 1.
    ASSERT_TRUE (strip->startPlanes (0, 32));
    std::vector<uint8_t> joined[3];
    int total = 0;
    for (int band = 0; band < 5; ++band)
    {
        auto y = newContainer(), cb = newContainer(), cr = newContainer();
        ASSERT_TRUE (strip->readPlanes (total, y.get(), cb.get(), cr.get()));
        imageContainer* ps[3] = { y.get(), cb.get(), cr.get() };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (ps[i]->getLockCount(), 0);
            for (int r = 0; r < ps[i]->getHeight(); ++r)
                joined[i].insert (joined[i].end(), rowOf (ps[i], r), rowOf (ps[i], r) + ps[i]->getWidth());
        }
    }
    // total counts luma rows, so it reaches H even though the chroma planes are only 65 rows high.
    EXPECT_EQ (total, H);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (joined[i], planes[i]) << "plane " << i;
}

TEST (JpegStripLoader, FailuresEndInFalse)
{
    REQUIRE_TOOL ("cjpeg");
    // A null stream is accepted at construction. The failure only shows when a start method runs,
    // which prints the message checked below.
    qn_JPEGStripLoader unopened (nullptr, qn_jpeg_size_limit());
    bool ok = true;
    EXPECT_EQ (captureStderr ([&] { ok = unopened.startRows (0, 10, PixelType_RGB); }), "JPEGStripLoader stream is not open\n");
    EXPECT_FALSE (ok);
    EXPECT_EQ (captureStderr ([&] { ok = unopened.startPlanes (0, 10); }), "JPEGStripLoader stream is not open\n");
    EXPECT_FALSE (ok);
    // With no stream, the reported size is 0 × 0.
    EXPECT_EQ (unopened.getSize(), qn_size_pair (0, 0));

    // The stream's bytes turn bad after the header facts were taken: the
    // library's fatal error must come back as false, not end the process.
    std::vector<uint8_t> jpeg = makeJpeg ("-sample 2x2");
    const size_t sof = frameHeaderAt (jpeg);
    LoaderOver over (jpeg);
    qn_ptr<qn_JPEGStripLoader> strip;
    ASSERT_TRUE (over.loader->createStripLoader (strip));
    // The memory stream reads the vector's bytes in place, so patching the component count after
    // createStripLoader changes what the next start reads.
    const uint8_t components = jpeg[sof + 9];
    jpeg[sof + 9] = 0;
    EXPECT_FALSE (strip->startRows (0, 16, PixelType_RGB));
    int rows = 0;
    // After a failed start, readRows has nothing to read and also returns false.
    EXPECT_FALSE (strip->readRows (rows, newContainer().get()));
    EXPECT_FALSE (strip->startPlanes (0, 16));
    jpeg[sof + 9] = components;
    // Restoring the byte lets a fresh start succeed, because each start reads the stream again
    // from the top. The first band then holds the requested 16 rows.
    EXPECT_TRUE (strip->startRows (0, 16, PixelType_RGB));
    auto out = newContainer();
    EXPECT_TRUE (strip->readRows (rows, out.get()));
    EXPECT_EQ (rows, 16);
}
