// What an export writes, checked by independent readers: the output's
// pixel type for every channel display (tiffdump and vips), the flat TIFF's
// directory (tiffdump, tiffinfo), the JPEG file (vipsheader, djpeg, and
// cjpeg given the same pixels), and BigTIFF past 4 GiB.

#include "support/ChainTestUtils.h"
#include "support/ExportFixtures.h"
#include "support/FakeTileLoader.h"
#include "support/LibtiffOracle.h"
#include "support/TestFiles.h"

#include "dialogs/FilePropertyRows.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "views/DisplayChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace exporttest;

namespace
{
    class OutputFormatTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };

    OutputTaskResult exportWhole (SlideChain& chain, OutputViewSnapshot view, const std::string& path, int format,
                                  int page = 0, bool reduce = false, int quality = 70,
                                  const OutputWriterFactory& makeWriter = {})
    {
        OutputTaskInputs inputs;
        inputs.path = path;
        chain.loader->getLevelSize (page, 0, inputs.levelWidth, inputs.levelHeight);
        inputs.format = format;
        inputs.reduceTo8Bits = reduce;
        inputs.quality = quality;
        RecordingControl control;
        return runOutputTask (view, inputs, control, makeWriter);
    }

    // The export's stream, but zeros appended to the file are left as holes
    // instead of being written: the file reads exactly as written (a hole
    // reads as zeros) and takes the disk space of its blocks that hold
    // anything else.
    class HoleMakingStream : public OutputFileStream
    {
    public:
        using OutputFileStream::OutputFileStream;

        int write (const void* buffer, int length) override
        {
            const int fd = getDescriptor();
            const off_t at = buffer != nullptr && length > 0 ? ::lseek (fd, 0, SEEK_CUR) : -1;
            struct stat st {};
            if (at < 0 || ::fstat (fd, &st) != 0 || at < st.st_size)
                return OutputFileStream::write (buffer, length);

            static const uint8_t zeros[block] = {};
            const auto* bytes = static_cast<const uint8_t*> (buffer);
            for (int done = 0; done < length;)
            {
                const int piece = int (std::min<int64_t> (length - done, block - (at + done) % block));
                const bool hole = std::memcmp (bytes + done, zeros, size_t (piece)) == 0;
                const int n = hole ? (::lseek (fd, piece, SEEK_CUR) < 0 ? -1 : piece)
                                   : OutputFileStream::write (bytes + done, piece);
                if (n != piece)
                    return done + std::max (n, 0) > 0 ? done + std::max (n, 0) : -1;
                done += piece;
            }
            // A hole at the end still counts in the file's size.
            if (::fstat (fd, &st) != 0 || (st.st_size < at + length && ::ftruncate (fd, at + length) != 0))
                return -1;
            return length;
        }

    private:
        static constexpr int block = 4096;
    };

    // The samples of one band of interleaved samples.
    template <typename T>
    std::vector<T> bandOf (const std::vector<uint8_t>& raw, int bands, int band)
    {
        const T* s = reinterpret_cast<const T*> (raw.data());
        const size_t n = raw.size() / sizeof (T) / size_t (bands);
        std::vector<T> out (n);
        for (size_t i = 0; i < n; ++i)
            out[i] = s[i * size_t (bands) + size_t (band)];
        return out;
    }

    struct BandRow
    {
        const char* what;
        int sourceBands;       // the slide: 3 (RGB) or 1 (grey)
        bool sixteen;
        int32_t channel;       // DisplayChannel of the view
        bool grey;
        bool reduce;
        int format;
        const char* bits;      // BitsPerSample as tiffdump prints it
        int samples;           // SamplesPerPixel
        int photometric;
        // Expected pixels from the slide's band b (-1: all bands as they are):
        int keepBand;          // the band kept (grey, or a colour channel view)
        bool zeroOthers;       // a colour channel view: the other bands 0
    };

    std::string describeBand (const ::testing::TestParamInfo<BandRow>& info) { return info.param.what; }
    void PrintTo (const BandRow& row, std::ostream* os) { *os << row.what; }

    class BandTypeTest : public ::testing::TestWithParam<BandRow>
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };
}

TEST_P (BandTypeTest, TypeAndPixelsFollowTheViewsDisplay)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffdump");
    const BandRow& row = GetParam();
    const std::string dir = testfiles::makeTempDir ("bands");
    const std::string slide = dir + "/s.tif";
    ASSERT_TRUE (makePyramid (slide, 300, 200, 256, "lzw", row.sourceBands, row.sixteen));

    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));
    OutputViewSnapshot view = chain.snapshot();
    view.channel = row.channel;
    view.grayscale = row.grey;
    const std::string out = dir + (row.format == 7 ? "/out.jpg" : "/out.tif");
    const auto result = exportWhole (chain, view, out, row.format, 0, row.reduce);
    view = {};
    chain.dispose();
    ASSERT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;

    const bool outSixteen = std::string (row.bits).find ("16") != std::string::npos;
    if (row.format != 7)
    {
        const auto tags = tiffTags (out);
        EXPECT_EQ (tags.at (258).values, row.bits);
        EXPECT_EQ (tags.at (277).values, std::to_string (row.samples));
        EXPECT_EQ (tags.at (262).values, std::to_string (row.photometric));
    }
    EXPECT_EQ (vipsField (out, "bands"), std::to_string (row.samples));
    EXPECT_NE (vipsField (out, "format").find (outSixteen ? "USHORT" : "UCHAR"), std::string::npos);

    const auto source = vipsRegion (slide, 0, 0, 0, 300, 200, 0);
    const auto written = vipsRaw (out);
    const int pixels = 300 * 200;
    ASSERT_EQ (written.size(), size_t (pixels) * size_t (row.samples) * (outSixteen ? 2 : 1));

    // The expected samples of band b of the output, from the slide's samples.
    auto expectedSample = [&] (int pixel, int b) -> int
    {
        const int sourceBand = row.keepBand >= 0 && row.samples == 1 ? row.keepBand : b;
        if (row.zeroOthers && b != row.keepBand)
            return 0;
        int v = 0;
        if (row.sixteen)
            v = reinterpret_cast<const uint16_t*> (source.data())[size_t (pixel) * size_t (row.sourceBands) + size_t (sourceBand)];
        else
            v = source[size_t (pixel) * size_t (row.sourceBands) + size_t (sourceBand)];
        if (row.sixteen && ! outSixteen)
            v = int (std::lround (v / 257.0));
        return v;
    };

    if (row.format == 7)
    {
        // Lossy: the mean error of the grey channel stays small.
        double error = 0.0;
        for (int p = 0; p < pixels; ++p)
            error += std::abs (int (written[size_t (p)]) - expectedSample (p, 0));
        EXPECT_LT (error / pixels, 12.0);
        return;
    }
    int mismatches = 0;
    for (int p = 0; p < pixels && mismatches < 5; ++p)
        for (int b = 0; b < row.samples; ++b)
        {
            const int got = outSixteen ? reinterpret_cast<const uint16_t*> (written.data())[size_t (p) * size_t (row.samples) + size_t (b)]
                                       : written[size_t (p) * size_t (row.samples) + size_t (b)];
            if (got != expectedSample (p, b))
            {
                ADD_FAILURE() << "pixel " << p << " band " << b << ": " << got << " instead of " << expectedSample (p, b);
                ++mismatches;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Table, BandTypeTest, ::testing::Values (
    BandRow { "Rgb",                    3, false, DisplayChannel_RGB,     false, false, 1, "8 8 8",    3, 2, -1, false },
    BandRow { "RgbInGreyIsRed",         3, false, DisplayChannel_RGB,     true,  false, 5, "8",        1, 1,  0, false },
    BandRow { "GreenViewKeepsRgb",      3, false, DisplayChannel_Green,   false, false, 1, "8 8 8",    3, 2,  1, true },
    BandRow { "GreenViewInGreyIsGreen", 3, false, DisplayChannel_Green,   true,  false, 5, "8",        1, 1,  1, false },
    BandRow { "Grey",                   1, false, DisplayChannel_Gray,    false, false, 1, "8",        1, 1, -1, false },
    BandRow { "Grey16Kept",             1, true,  DisplayChannel_Gray16,  false, false, 1, "16",       1, 1, -1, false },
    BandRow { "Grey16ReducedByRule",    1, true,  DisplayChannel_Gray16,  false, true,  5, "8",        1, 1, -1, false },
    BandRow { "Grey16AsJpegIs8Bit",     1, true,  DisplayChannel_Gray16,  false, false, 7, "8",        1, 1, -1, false },
    BandRow { "Rgb16Kept",              3, true,  DisplayChannel_RGB16,   false, false, 5, "16 16 16", 3, 2, -1, false },
    BandRow { "Rgb16Reduced",           3, true,  DisplayChannel_RGB16,   false, true,  1, "8 8 8",    3, 2, -1, false },
    BandRow { "Red16ViewInGreyKeeps16", 3, true,  DisplayChannel_Red16,   true,  false, 1, "16",       1, 1,  0, false },
    BandRow { "Blue16ViewReduced",      3, true,  DisplayChannel_Blue16,  false, true,  1, "8 8 8",    3, 2,  2, true },
    BandRow { "Green16ViewKeeps16",     3, true,  DisplayChannel_Green16, false, false, 5, "16 16 16", 3, 2,  1, true }), describeBand);

//==============================================================================
TEST_F (OutputFormatTest, FlatTiffDirectory)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffdump");
    REQUIRE_TOOL ("tiffinfo");
    const std::string dir = testfiles::makeTempDir ("tiffdir");
    const std::string slide = dir + "/s.tif";
    ASSERT_TRUE (makePyramid (slide, 1000, 700, 240, "lzw"));
    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));
    OutputViewSnapshot view = chain.snapshot();
    view.resolutionX = view.resolutionY = 101.6;

    // 8-bit RGB with LZW: the entries and their order, the description,
    // the resolution of the level, 30 rows per strip for 240-pixel tiles.
    ASSERT_EQ (exportWhole (chain, view, dir + "/lzw.tif", 5).outcome, OutputTaskResult::Outcome::written);
    auto tags = tiffTags (dir + "/lzw.tif");
    std::vector<int> numbers;
    for (const auto& [tag, entry] : tags)
        numbers.push_back (tag);

    EXPECT_EQ (numbers, (std::vector<int> { 254, 256, 257, 258, 259, 262, 270, 273, 274, 277, 278, 279, 282, 283, 284, 296, 317, 32997 }));
    EXPECT_EQ (tags[259].values, "5");
    EXPECT_EQ (tags[317].values, "2");
    EXPECT_EQ (tags[278].values, "30");
    EXPECT_EQ (tags[273].count, (700 + 29) / 30);
    std::string info;
    ASSERT_EQ (testfiles::run ("tiffinfo " + testfiles::shellQuote (dir + "/lzw.tif") + " 2>&1", &info), 0);
    // The slide has no scale (its 4 pixels per millimetre are none), so
    // the description states no magnification.
    EXPECT_NE (info.find ("ImageDescription: Created by Quenlar Services\n"), std::string::npos) << info;
    char expected[64];
    std::snprintf (expected, sizeof (expected), "Resolution: %g, %g pixels/inch", view.resolutionX, view.resolutionY);
    EXPECT_NE (info.find (expected), std::string::npos) << info;

    // One level coarser: half the resolution; uncompressed has no predictor.
    ASSERT_EQ (exportWhole (chain, view, dir + "/half.tif", 1, 1).outcome, OutputTaskResult::Outcome::written);
    info.clear();
    testfiles::run ("tiffinfo " + testfiles::shellQuote (dir + "/half.tif") + " 2>&1", &info);
    std::snprintf (expected, sizeof (expected), "Resolution: %g, %g pixels/inch", view.resolutionX / 2, view.resolutionY / 2);
    EXPECT_NE (info.find (expected), std::string::npos) << info;
    EXPECT_EQ (tiffTags (dir + "/half.tif").count (317), 0u);

    // Without a resolution there are no resolution entries.
    view.resolutionX = view.resolutionY = 0.0;
    ASSERT_EQ (exportWhole (chain, view, dir + "/nores.tif", 1).outcome, OutputTaskResult::Outcome::written);
    tags = tiffTags (dir + "/nores.tif");
    EXPECT_EQ (tags.count (282) + tags.count (283) + tags.count (296), 0u);
    view = {};
    chain.dispose();
}

// The description's AppMag is the slide's magnification at the exported
// level, in the form slide readers take as an objective's power, and agrees
// with the magnification the file's resolution gives when it is opened
// again; a slide without a scale, or a level below 1X, states none.
TEST_F (OutputFormatTest, AppMagIsTheMagnificationOfTheExportedLevel)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("tiffset");
    REQUIRE_TOOL ("openslide-show-properties");
    const std::string dir = testfiles::makeTempDir ("appmag");
    const std::string slide = dir + "/s.tif";
    ASSERT_TRUE (makePyramid (slide, 1000, 700, 240, "lzw"));   // levels 1000, 500, 250, 125 wide
    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));

    // The properties OpenSlide gives a small tiled file whose description
    // is "Aperio " and then the one written (it reads AppMag only from
    // such a description, and no strip image at all).
    const std::string probe = dir + "/probe.tif";
    ASSERT_EQ (testfiles::run ("vips black " + testfiles::shellQuote (dir + "/b.v") + " 64 64 --bands 3 && vips tiffsave "
                               + testfiles::shellQuote (dir + "/b.v") + " " + testfiles::shellQuote (probe) + " --tile"),
               0);
    auto objectivePowerOpenSlideReads = [&] (const std::string& description)
    {
        std::string out;
        testfiles::run ("tiffset -s 270 " + testfiles::shellQuote ("Aperio " + description) + " " + testfiles::shellQuote (probe)
                        + " && openslide-show-properties " + testfiles::shellQuote (probe) + " 2>&1", &out);
        const std::string key = "openslide.objective-power: '";
        const size_t at = out.find (key);
        return at == std::string::npos ? std::string ("none") : out.substr (at + key.size(), out.find ('\'', at + key.size()) - at - key.size());
    };

    struct Case
    {
        double magnification;     // the slide's at full resolution, 0 for no scale
        int level;
        const char* appMag;       // the number written, "" for no AppMag part
        const char* openSlide;    // the objective power OpenSlide reads from it
    };
    const Case cases[] = {
        { 40.0, 0, "40", "40" },
        { 40.0, 1, "20", "20" },
        { 20.0401, 0, "20", "20" },       // a 20X scan of 20,040 pixels a centimetre
        { 20.0401, 2, "5", "5" },
        { 20.0, 3, "2.5", "none" },       // no whole power: left unread, never another one
        { 10.0, 3, "1.25", "none" },
        { 1.5, 1, "", "none" },           // 0.75X
        { 0.0, 0, "", "none" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.magnification) + " at level " + std::to_string (c.level));
        OutputViewSnapshot view = chain.snapshot();
        view.magnification = c.magnification;
        // The resolution of such a scan: 10 / magnification microns a pixel.
        view.resolutionX = view.resolutionY = 2540.0 * c.magnification;
        const std::string out = dir + "/out.tif";
        // Uncompressed: the strip images the viewer opens again.
        ASSERT_EQ (exportWhole (chain, view, out, 1, c.level).outcome, OutputTaskResult::Outcome::written);

        std::string info;
        ASSERT_EQ (testfiles::run ("tiffinfo " + testfiles::shellQuote (out) + " 2>&1", &info), 0);
        const std::string description = std::string ("Created by Quenlar Services") + (*c.appMag != 0 ? "|AppMag = " : "") + c.appMag;
        EXPECT_NE (info.find ("ImageDescription: " + description + "\n"), std::string::npos) << info;
        EXPECT_EQ (objectivePowerOpenSlideReads (description), c.openSlide);

        // Opened again as the viewer opens it: its magnification, from the
        // resolution, is the one AppMag states.
        qn_ptr<qn_stream> stream;
        ASSERT_EQ (openFileStream (stream, out.c_str()), StreamResult_Ok);
        qn_ptr<qn_tileloader_base> reopened;
        if (! openSlideLoader (stream.get(), &reopened))
        {
            reopened = nullptr;
            ASSERT_TRUE (openVirtualTiffLoader (stream.get(), &reopened));
        }
        const ImageFacts facts = gatherImageFacts (*reopened, 0);
        EXPECT_EQ (facts.description, description);
        if (*c.appMag == 0)
            EXPECT_EQ (facts.magnification, 0.0);
        else
            EXPECT_NEAR (facts.magnification, std::stod (c.appMag), 0.02 * facts.magnification);
    }
    chain.dispose();
}

// Half the band, halved again while above 32 and even; never 0.
TEST (OutputStrips, RowsPerStripTable)
{
    const std::pair<int, int> rows[] = { { 256, 32 }, { 240, 30 }, { 200, 25 }, { 64, 32 }, { 512, 32 }, { 1024, 32 },
                                         { 96, 24 }, { 2, 1 }, { 1, 1 }, { 3, 1 } };
    for (const auto& [band, strip] : rows)
        EXPECT_EQ (rowsPerStripFor (band), strip) << band;
}

TEST_F (OutputFormatTest, StripsOf32RowsFor256PixelTiles)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("strips");
    const std::string slide = dir + "/s.tif";
    ASSERT_TRUE (makePyramid (slide, 300, 1000, 256, "none"));
    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));
    OutputViewSnapshot view = chain.snapshot();
    for (const int format : { 1, 5 })
    {
        const std::string out = dir + "/out" + std::to_string (format) + ".tif";
        ASSERT_EQ (exportWhole (chain, view, out, format).outcome, OutputTaskResult::Outcome::written);
        const auto tags = tiffTags (out);
        EXPECT_EQ (tags.at (278).values, "32");
        EXPECT_EQ (tags.at (273).count, 32);
        EXPECT_EQ (tags.at (279).count, 32);
        EXPECT_TRUE (vipsRaw (out) == vipsRegion (slide, 0, 0, 0, 300, 1000, 0)) << "format " << format;
    }
    view = {};
    chain.dispose();
}

//==============================================================================
namespace
{
    // A PNM file's width, height and pixel bytes.
    bool readPnm (const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels)
    {
        const auto bytes = testfiles::readFile (path);
        int fields[3] = {};
        size_t pos = 2;
        for (int& field : fields)
        {
            while (pos < bytes.size() && std::isspace (bytes[pos]))
                ++pos;
            while (pos < bytes.size() && std::isdigit (bytes[pos]))
                field = field * 10 + (bytes[pos++] - '0');
        }
        ++pos;
        width = fields[0];
        height = fields[1];
        if (bytes.size() < 2 || bytes[0] != 'P' || pos > bytes.size())
            return false;
        pixels.assign (bytes.begin() + long (pos), bytes.end());
        return true;
    }
}

TEST_F (OutputFormatTest, JpegIsWhatCjpegMakesOfTheSamePixels)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("djpeg");
    REQUIRE_TOOL ("cjpeg");
    const std::string dir = testfiles::makeTempDir ("jpeg");
    const std::string slide = dir + "/s.tif";
    // 512 rows: a whole number of tiles, so every scanline of the last row
    // of tiles must be written.
    ASSERT_TRUE (makePyramid (slide, 700, 512, 256, "lzw"));
    SlideChain chain;
    ASSERT_TRUE (chain.open (slide));

    struct Case { const char* name; bool grey; int quality; int rotation; };
    for (const Case c : { Case { "colour", false, 70, 0 }, Case { "grey", true, 85, 1 }, Case { "low", false, 20, 2 } })
    {
        SCOPED_TRACE (c.name);
        OutputViewSnapshot view = chain.snapshot();
        view.grayscale = c.grey;
        view.rotation = c.rotation;
        const std::string out = dir + "/" + c.name + ".jpg";
        const auto result = exportWhole (chain, view, out, 7, 0, false, c.quality);
        ASSERT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;

        std::string header;
        testfiles::run ("vipsheader -a " + testfiles::shellQuote (out), &header);
        if (! c.grey)
            EXPECT_NE (header.find ("4:4:4"), std::string::npos) << header;

        // djpeg: exactly the output's rows.
        int w = 0, h = 0;
        std::vector<uint8_t> ours;
        ASSERT_EQ (testfiles::run ("djpeg -pnm -outfile " + testfiles::shellQuote (out + ".pnm") + " " + testfiles::shellQuote (out)), 0);
        ASSERT_TRUE (readPnm (out + ".pnm", w, h, ours));
        EXPECT_EQ (w, (c.rotation & 1) ? 512 : 700);
        EXPECT_EQ (h, (c.rotation & 1) ? 700 : 512);

        // The same pixels through cjpeg, as vips turns (and for grey
        // extracts red from) the slide.
        const std::string angle[] = { "d0", "d90", "d180", "d270" };
        const std::string pnm = dir + "/" + c.name + (c.grey ? ".pgm" : ".ppm");
        std::string cmd = "vips rot " + testfiles::shellQuote (slide) + " " + testfiles::shellQuote (dir + "/t.v") + " " + angle[c.rotation];
        if (c.grey)
            cmd += " && vips extract_band " + testfiles::shellQuote (dir + "/t.v") + " " + testfiles::shellQuote (dir + "/g.v") + " 0"
                 + " && mv " + testfiles::shellQuote (dir + "/g.v") + " " + testfiles::shellQuote (dir + "/t.v");
        cmd += " && vips ppmsave " + testfiles::shellQuote (dir + "/t.v") + " " + testfiles::shellQuote (pnm);
        ASSERT_EQ (testfiles::run (cmd), 0);
        const std::string reference = dir + "/" + c.name + ".cjpeg.jpg";
        ASSERT_EQ (testfiles::run ("cjpeg -quality " + std::to_string (c.quality) + " -baseline -sample 1x1"
                                   + (c.grey ? std::string (" -grayscale") : std::string())
                                   + " -outfile " + testfiles::shellQuote (reference) + " " + testfiles::shellQuote (pnm)), 0);
        if (testfiles::readFile (out) != testfiles::readFile (reference))
        {
            int rw = 0, rh = 0;
            std::vector<uint8_t> theirs;
            ASSERT_EQ (testfiles::run ("djpeg -pnm -outfile " + testfiles::shellQuote (reference + ".pnm") + " " + testfiles::shellQuote (reference)), 0);
            ASSERT_TRUE (readPnm (reference + ".pnm", rw, rh, theirs));
            EXPECT_TRUE (ours == theirs) << "the JPEG bytes and their decoded pixels differ from cjpeg's";
        }
    }
    chain.dispose();
}

TEST_F (OutputFormatTest, JpegSideOver65500IsRefusedBeforeAnyFile)
{
    const std::string dir = testfiles::makeTempDir ("jpeglimit");
    auto fake = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { 65501, 300 }, { 32750, 150 } }, 256, 256));
    SlideChain chain;
    ASSERT_TRUE (chain.openLoader (fake.get()));
    fake = nullptr;

    OutputViewSnapshot view = chain.snapshot();
    const auto refused = exportWhole (chain, view, dir + "/wide.jpg", 7);
    EXPECT_EQ (refused.outcome, OutputTaskResult::Outcome::failed);
    EXPECT_NE (refused.cause.find ("65500"), std::string::npos) << refused.cause;
    EXPECT_EQ (chain.loader->totalReads(), 0);
    EXPECT_TRUE (folderEntries (dir).empty());

    // Turned, the long side becomes the height: refused all the same; the
    // next level fits.
    view.rotation = 1;
    EXPECT_EQ (exportWhole (chain, view, dir + "/tall.jpg", 7).outcome, OutputTaskResult::Outcome::failed);
    EXPECT_EQ (exportWhole (chain, view, dir + "/half.jpg", 7, 1).outcome, OutputTaskResult::Outcome::written);
    view = {};
    chain.dispose();
}

//==============================================================================
// An uncompressed export past 4 GiB is a BigTIFF; its corners hold the
// tiles they came from, the bottom ones past 4 GiB into the file. The slide
// is black but for its corner tiles and the file's blocks of zeros are left
// as holes: its 4.3 GB take a few megabytes of disk. (libtiff reads each
// corner from its own strip: vips would read the gigabytes above the bottom
// ones first.)
TEST_F (OutputFormatTest, LargeUncompressedExportIsBigTiff)
{
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("bigtiff");

    constexpr int side = 38000;
    constexpr int last = (side - 1) / 512;
    auto fake = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { side, side } }, 512, 512));
    fake->setBlankTiles ([] (int x, int y, int) { return (x != 0 && x != last) || (y != 0 && y != last); });
    SlideChain chain;
    ASSERT_TRUE (chain.openLoader (fake.get()));
    fake = nullptr;
    OutputViewSnapshot view = chain.snapshot();
    const std::string out = dir + "/big.tif";
    qn_ptr<HoleMakingStream> sparse;
    const OutputWriterFactory holes = [&sparse] (int format, OutputFileStream* stream, int quality, const OutputScale& scale)
    {
        sparse = qn_ptr<HoleMakingStream> (new HoleMakingStream (stream->getDescriptor()));
        return createOutputWriter (format, sparse.get(), quality, scale);
    };
    const auto result = exportWhole (chain, view, out, 1, 0, false, 70, holes);
    view = {};
    chain.dispose();
    ASSERT_EQ (result.outcome, OutputTaskResult::Outcome::written) << result.cause;

    struct stat st {};
    ASSERT_EQ (::stat (out.c_str(), &st), 0);
    EXPECT_GT (uint64_t (st.st_size), uint64_t (side) * side * 3);

    std::string info;
    ASSERT_EQ (testfiles::run ("tiffdump " + testfiles::shellQuote (out) + " 2>&1 | head -2", &info), 0);
    EXPECT_NE (info.find ("BigTIFF"), std::string::npos) << info;

    struct Corner { int x, y; };
    for (const Corner c : { Corner { 0, 0 }, Corner { side - 1, 0 }, Corner { 0, side - 1 }, Corner { side - 1, side - 1 } })
    {
        const auto pixel = libtifforacle::readPixel (out, uint32_t (c.x), uint32_t (c.y));
        ASSERT_EQ (pixel.size(), 3u);
        const int tx = c.x == 0 ? 0 : last, ty = c.y == 0 ? 0 : last;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ (pixel[size_t (ch)], FakeTileLoader::pixelValue (4, tx, ty, 0, ch)) << c.x << "," << c.y;
    }
    std::remove (out.c_str());
}
