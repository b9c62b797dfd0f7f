// The TIFF writer's flat strip images: structure as tiffdump and tiffinfo
// see it, pixels as vips reads them back, the classic/BigTIFF switch, and
// the refusals that must leave a file untouched.

#include "formats/qn_svs_saver.h"
#include "support/ShortWriteStream.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Pixels are packed rows of width × bytesPerPixel bytes, the same layout vips rawsave
    // produces, so a readback is compared by plain byte equality.
    struct Image
    {
        int type = PixelType_RGB;
        int width = 0;
        int height = 0;
        int bytesPerPixel = 3;
        std::vector<uint8_t> pixels;   // packed rows, host order
    };

    // The seed makes each image reproducible; tests pass different seeds so their images differ.
    // Byte 700, for example, becomes 100 plus 0 to 15 of noise, wrapped to eight bits.
    Image makeImage (int type, int width, int height, uint32_t seed)
    {
        Image image;
        image.type = type;
        image.width = width;
        image.height = height;
        image.bytesPerPixel = imageContainer::bytesPerPixel (type, 0);
        image.pixels.resize (size_t (width) * height * image.bytesPerPixel);
        std::mt19937 random (seed);
        // Gradients with noise: compressible, yet every byte matters.
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint8_t> (i / 7 + (random() & 15));
        return image;
    }

    // A strip container of rowsPerStrip rows holding image rows y.. (zeros
    // past the image's end).
    qn_ptr<imageContainer> stripOf (const Image& image, int y, int rowsPerStrip, int height = -1)
    {
        // The final true asks for packed rows; the refused-strips test creates a container with
        // false and checks that its step is padded.
        auto strip = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (strip->create (image.type, image.width, height < 0 ? rowsPerStrip : height, true));
        uint8_t* data = nullptr;
        int step = 0;
        // Rows are copied one at a time through the container's step, which need not equal the
        // packed row width.
        strip->lock (data, step);
        const size_t rowBytes = size_t (image.width) * image.bytesPerPixel;
        for (int r = 0; r < strip->getHeight(); ++r)
        {
            // Rows beyond the image are zeroed: a 45-row image cut into 16-row strips gets 13
            // copied and 3 zeroed rows in its strip at y = 32.
            if (y + r < image.height)
                std::memcpy (data + size_t (r) * step, image.pixels.data() + size_t (y + r) * rowBytes, rowBytes);
            else
                std::memset (data + size_t (r) * step, 0, rowBytes);
        }
        strip->unlock();
        return strip;
    }

    // Defaults: LZW, 32-row strips, resolution 0 (which leaves out the resolution tags) and the
    // classic layout.
    struct Options
    {
        int compression = TiffCompression_LZW;
        int rowsPerStrip = 32;
        double resolution = 0.0;
        bool minimal = false;
        std::function<void (qn_svs_saver&)> configure;
    };

    // Creates the stream and saver, applies the settings, runs the configure hook last so it can
    // override them, begins strips, writes them in ascending y and finishes; the first failing
    // step returns false and may leave a partial file.
    bool writeTiff (const std::string& path, const Image& image, const Options& options)
    {
        qn_ptr<qn_stream> stream;
        if (createFileStream (stream, path.c_str()) != StreamResult_Ok)
            return false;
        qn_ptr<qn_svs_saver> saver;
        if (! createSvsSaver (stream.get(), saver))
            return false;
        saver->setResolution (options.resolution, options.resolution);
        saver->setCompression (options.compression);
        saver->setMinimalLayout (options.minimal);
        if (options.configure)
            options.configure (*saver);
        if (! saver->beginStrips (image.width, image.height, image.type, options.rowsPerStrip))
            return false;
        // Every strip is passed at full rowsPerStrip height, so the last one carries zero rows
        // past the image's end.
        for (int y = 0; y < image.height; y += options.rowsPerStrip)
            if (! saver->writeStrip (y, stripOf (image, y, options.rowsPerStrip).get()))
                return false;
        return saver->finish();
    }

    // One line of tiffdump: tag, type name, count and the values as printed.
    struct DumpEntry
    {
        int tag = 0;
        std::string type;
        uint64_t count = 0;
        std::string values;
    };

    std::vector<DumpEntry> tiffdump (const std::string& path, std::string* header = nullptr)
    {
        std::string out;
        // stderr is folded into the output so that a failing run shows tiffdump's complaint;
        // parsing continues after a failure.
        EXPECT_EQ (testfiles::run ("tiffdump " + testfiles::shellQuote (path) + " 2>&1", &out), 0) << out;
        if (header != nullptr)
            *header = out;
        std::vector<DumpEntry> entries;
        // "Name (tag) TYPE (code) count<values>", or "tag (0xhex) ..." for
        // tags tiffdump has no name for.
        static const std::regex named (R"(^.*? \((\d+)\) (\w+) \((\d+)\) (\d+)<(.*)>\s*$)");
        static const std::regex unnamed (R"(^(\d+) \(0x[0-9a-fA-F]+\) (\w+) \((\d+)\) (\d+)<(.*)>\s*$)");
        std::istringstream lines (out);
        std::string text;
        while (std::getline (lines, text))
        {
            std::smatch m;
            // Header and directory lines match neither pattern and are skipped; capture 3, the
            // numeric type code, is never used.
            if (! std::regex_match (text, m, unnamed) && ! std::regex_match (text, m, named))
                continue;
            DumpEntry e;
            e.tag = std::stoi (m[1].str());
            e.type = m[2];
            // stoull, because BigTIFF counts can exceed 32 bits.
            e.count = std::stoull (m[4]);
            e.values = m[5];
            entries.push_back (e);
        }
        return entries;
    }

    const DumpEntry* findTag (const std::vector<DumpEntry>& entries, int tag)
    {
        // Returns the first entry with the tag, so a duplicate later in the listing would not be
        // seen.
        for (const auto& e : entries)
            if (e.tag == tag)
                return &e;
        return nullptr;
    }

    std::string valuesOf (const std::vector<DumpEntry>& entries, int tag)
    {
        const DumpEntry* e = findTag (entries, tag);
        // "<absent>" never equals an expected value string, so a missing tag fails the comparison
        // with a readable value.
        return e == nullptr ? "<absent>" : e->values;
    }

    uint64_t countOf (const std::vector<DumpEntry>& entries, int tag)
    {
        const DumpEntry* e = findTag (entries, tag);
        return e == nullptr ? 0 : e->count;
    }

    std::vector<int> tagsOf (const std::vector<DumpEntry>& entries)
    {
        std::vector<int> tags;
        for (const auto& e : entries)
            tags.push_back (e.tag);
        return tags;
    }

    // vips's decode of the file as raw samples.
    std::vector<uint8_t> vipsPixels (const std::string& path)
    {
        // The raw samples go to a file beside the TIFF; the threshold test deletes both
        // afterwards.
        const std::string raw = path + ".raw";
        std::string out;
        EXPECT_EQ (testfiles::run ("vips rawsave " + testfiles::shellQuote (path) + " " + testfiles::shellQuote (raw) + " 2>&1", &out), 0) << out;
        return testfiles::readFile (raw);
    }

    uint32_t le32 (const std::vector<uint8_t>& b, size_t at)
    {
        // Reads four bytes least significant first; used only on files whose header starts with
        // "II".
        return uint32_t (b[at]) | uint32_t (b[at + 1]) << 8 | uint32_t (b[at + 2]) << 16 | uint32_t (b[at + 3]) << 24;
    }
    uint16_t le16 (const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t> (b[at] | b[at + 1] << 8); }

    // The entries of a classic file's directory at 16, read by hand.
    struct RawEntry { uint16_t tag, type; uint32_t count, field; };
    // Assumes a little-endian classic file whose first directory is at 16: the entry count sits at
    // 16, twelve-byte entries start at 18, and reading stops early if the file ends. field holds
    // either the inline value or an offset.
    std::vector<RawEntry> classicDirectoryAt16 (const std::vector<uint8_t>& file)
    {
        std::vector<RawEntry> entries;
        if (file.size() < 18)
            return entries;
        const uint16_t n = le16 (file, 16);
        for (size_t i = 0; i < n && 18 + 12 * (i + 1) <= file.size(); ++i)
        {
            const size_t at = 18 + 12 * i;
            entries.push_back ({ le16 (file, at), le16 (file, at + 2), le32 (file, at + 4), le32 (file, at + 8) });
        }
        return entries;
    }

    off_t fileSize (const std::string& path)
    {
        struct stat st {};
        // Returns -1 when stat fails, so a size comparison fails instead of matching.
        return ::stat (path.c_str(), &st) == 0 ? st.st_size : -1;
    }
}

TEST (TiffWriter, LzwRgbExportStructure)
{
    REQUIRE_TOOL ("tiffdump");
    REQUIRE_TOOL ("tiffinfo");
    const std::string path = testfiles::makeTempDir ("writer") + "/rgb.tif";
    // 70 × 50 RGB in 32-row strips gives two strips (32 + 18 rows), hence a count of 2 for tag
    // 273.
    const Image image = makeImage (PixelType_RGB, 70, 50, 1);
    Options options;
    options.resolution = 96.5;
    ASSERT_TRUE (writeTiff (path, image, options));

    std::string header;
    const auto entries = tiffdump (path, &header);
    EXPECT_NE (header.find ("<ClassicTIFF>"), std::string::npos) << header;
    EXPECT_NE (header.find ("Directory 0: offset 16 "), std::string::npos) << header;
    EXPECT_EQ (tagsOf (entries), (std::vector<int> { 254, 256, 257, 258, 259, 262, 270, 273, 274, 277, 278, 279,
                                                     282, 283, 284, 296, 317, 32997 }));
    ASSERT_NE (findTag (entries, 273), nullptr);
    // With 18 entries, the 16-byte header plus directory space reserved at BigTIFF size, 20 × 18 +
    // 16 = 376 bytes, puts the first strip at 392.
    EXPECT_EQ (valuesOf (entries, 273).substr (0, 4), "392 ") << "the first strip follows 20 x 18 + 32 bytes";
    EXPECT_EQ (countOf (entries, 273), 2u);
    EXPECT_EQ (valuesOf (entries, 258), "8 8 8");
    EXPECT_EQ (valuesOf (entries, 259), "5");
    EXPECT_EQ (valuesOf (entries, 262), "2");
    EXPECT_EQ (valuesOf (entries, 277), "3");
    EXPECT_EQ (valuesOf (entries, 278), "32");
    EXPECT_EQ (valuesOf (entries, 317), "2");
    EXPECT_EQ (valuesOf (entries, 296), "2");
    EXPECT_EQ (valuesOf (entries, 32997), "1");

    // The rational's own numbers, read from the file.
    const std::vector<uint8_t> file = testfiles::readFile (path);
    // 96.5 is stored as 96.5 × 2^24 = 1619001344 over 2^24 = 16777216; both resolution tags carry
    // the same fraction.
    for (const RawEntry& e : classicDirectoryAt16 (file))
    {
        if (e.tag != 282 && e.tag != 283)
            continue;
        ASSERT_EQ (e.type, 5);
        // The offset is bounds-checked before the two numbers are read from it.
        ASSERT_LE (size_t (e.field) + 8, file.size());
        EXPECT_EQ (le32 (file, e.field), 1619001344u);
        EXPECT_EQ (le32 (file, e.field + 4), 16777216u);
    }

    std::string info;
    EXPECT_EQ (testfiles::run ("tiffinfo " + testfiles::shellQuote (path) + " 2>&1", &info), 0);
    // No magnification was set, yet the default description still ends in "|AppMag = 20".
    EXPECT_NE (info.find ("ImageDescription: Created by Quenlar Services|AppMag = 20\n"), std::string::npos) << info;
    EXPECT_NE (info.find ("Compression Scheme: LZW"), std::string::npos) << info;
    EXPECT_NE (info.find ("Predictor: horizontal differencing"), std::string::npos) << info;
    EXPECT_EQ (info.find ("Warning"), std::string::npos) << info;
}

TEST (TiffWriter, GreyUncompressedStructureAndNoResolution)
{
    REQUIRE_TOOL ("tiffdump");
    const std::string path = testfiles::makeTempDir ("writer") + "/grey16.tif";
    Options options;
    options.compression = TiffCompression_None;
    options.resolution = 0.0;
    ASSERT_TRUE (writeTiff (path, makeImage (PixelType_Gray16, 33, 40, 2), options));

    const auto entries = tiffdump (path);
    // Against the RGB LZW list, tags 282, 283, 296 and 317 are gone: no resolution was given and
    // no compression is used.
    EXPECT_EQ (tagsOf (entries), (std::vector<int> { 254, 256, 257, 258, 259, 262, 270, 273, 274, 277, 278, 279, 284, 32997 }));
    EXPECT_EQ (valuesOf (entries, 258), "16");
    EXPECT_EQ (valuesOf (entries, 259), "1");
    EXPECT_EQ (valuesOf (entries, 262), "1");
    EXPECT_EQ (valuesOf (entries, 277), "1");
}

TEST (TiffWriter, ResolutionsNoRationalCanCarryAreLeftOut)
{
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("writer");
    // 2^32 and 1e300 do not fit a 32-bit numerator, and infinity and NaN have no fraction at all;
    // each must still give a written file, just without the three resolution tags.
    const double bad[] = { std::numeric_limits<double>::infinity(), std::nan (""), 4294967296.0, 1e300 };
    for (const double resolution : bad)
    {
        SCOPED_TRACE (resolution);
        Options options;
        options.resolution = resolution;
        ASSERT_TRUE (writeTiff (dir + "/r.tif", makeImage (PixelType_Gray, 8, 8, 3), options));
        const auto entries = tiffdump (dir + "/r.tif");
        EXPECT_EQ (findTag (entries, 282), nullptr);
        EXPECT_EQ (findTag (entries, 283), nullptr);
        EXPECT_EQ (findTag (entries, 296), nullptr);
    }
}

TEST (TiffWriter, RationalsFromDoubles)
{
    struct Case { double x; uint32_t numerator, denominator; };
    // Whole values of 120 or more become n/1, and 300000000.25 rounds to 300000000/1; the others
    // use power-of-two denominators, e.g. 800.5 × 2^21 = 1678770176 and 0.001 × 2^30 ≈ 1073741.8,
    // rounded to 1073742.
    const Case cases[] = {
        { 40000.0, 40000, 1 },
        { 96.5, 1619001344, 16777216 },
        { 119.0, 1996488704, 16777216 },   // below 120: a fraction all the same
        { 120.0, 120, 1 },
        { 800.5, 1678770176, 2097152 },
        { 25400.0 / 0.25, 101600, 1 },
        { 0.001, 1073742, 1073741824 },
        { 300000000.25, 300000000, 1 },
    };
    for (const Case& c : cases)
    {
        uint32_t n = 0, d = 0;
        ASSERT_TRUE (rationalFromDouble (c.x, n, d)) << c.x;
        EXPECT_EQ (n, c.numerator) << c.x;
        EXPECT_EQ (d, c.denominator) << c.x;
    }
    uint32_t n = 0, d = 0;
    // Zero, negatives, 2^32 and above, infinity and NaN are refused.
    for (const double x : { 0.0, -5.0, 4294967296.0, std::numeric_limits<double>::infinity(), std::nan ("") })
        EXPECT_FALSE (rationalFromDouble (x, n, d)) << x;
}

TEST (TiffWriter, PixelsReadBackThroughVips)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("writer");
    struct Case
    {
        const char* name;
        int type;
        int compression;
        int width, height, rowsPerStrip;
        bool minimal;
    };
    // Compression 5 and 1 are the codes tiffdump printed for LZW and no compression in the tests
    // above; minimal set to true makes the file BigTIFF.
    const Case cases[] = {
        { "8-bit RGB LZW", PixelType_RGB, 5, 67, 45, 16, false },
        { "8-bit RGB none", PixelType_RGB, 1, 67, 45, 16, false },
        { "16-bit grey LZW", PixelType_Gray16, 5, 50, 33, 32, false },
        { "16-bit grey none", PixelType_Gray16, 1, 50, 33, 32, false },
        { "16-bit RGB LZW", PixelType_RGB16, 5, 31, 40, 8, false },
        { "8-bit grey, one strip", PixelType_Gray, 5, 64, 64, 64, false },
        { "BigTIFF", PixelType_RGB, 5, 40, 70, 32, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case's index names the file and seeds the image, so every case writes its own file
        // with its own pixels.
        const std::string path = dir + "/" + std::to_string (&c - cases) + ".tif";
        const Image image = makeImage (c.type, c.width, c.height, static_cast<uint32_t> (&c - cases));
        Options options;
        options.compression = c.compression;
        options.rowsPerStrip = c.rowsPerStrip;
        options.minimal = c.minimal;
        options.resolution = 10.0;
        ASSERT_TRUE (writeTiff (path, image, options));

        std::string header;
        const auto entries = tiffdump (path, &header);
        EXPECT_NE (header.find (c.minimal ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << header;
        // Byte equality also covers the 16-bit cases, because both sides hold samples in host
        // order.
        EXPECT_EQ (vipsPixels (path), image.pixels);
    }
}

TEST (TiffWriter, ClassicLayoutAndValuePlacement)
{
    const std::string path = testfiles::makeTempDir ("writer") + "/layout.tif";
    const Image image = makeImage (PixelType_RGB, 20, 10, 4);
    Options options;
    options.compression = TiffCompression_None;
    options.rowsPerStrip = 10; // one strip
    options.resolution = 72.25;
    // An odd description: the value after it starts after a pad byte.
    options.configure = [] (qn_svs_saver& s) { s.setDescription ("odd"); s.setAsciiTag (305, "kestrin test"); };
    ASSERT_TRUE (writeTiff (path, image, options));

    const std::vector<uint8_t> file = testfiles::readFile (path);
    ASSERT_GE (file.size(), 16u);
    // "II", 42, the first directory offset 16 as a 32-bit number, then eight zero bytes that pad
    // the header to the BigTIFF size of 16.
    EXPECT_EQ (std::vector<uint8_t> (file.begin(), file.begin() + 16),
               (std::vector<uint8_t> { 'I', 'I', 0x2A, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

    const auto entries = classicDirectoryAt16 (file);
    const size_t n = entries.size();
    // 18 = the 14 tags of an uncompressed file, plus 282, 283 and 296 for the resolution and 305.
    ASSERT_EQ (n, 18u);
    // n x 12 + 6 bytes of directory, then 8 n + 10 zeros: the BigTIFF size.
    const size_t directoryEnd = 16 + 12 * n + 6;
    EXPECT_EQ (le32 (file, directoryEnd - 4), 0u) << "no next directory";
    for (size_t i = directoryEnd; i < directoryEnd + 8 * n + 10; ++i)
        ASSERT_EQ (file[i], 0) << "byte " << i;

    for (const RawEntry& e : entries)
    {
        if (e.tag == 273)
        {
            EXPECT_EQ (e.type, 4) << "one LONG8 goes inline as LONG";
            EXPECT_EQ (e.count, 1u);
            // 16 + 20 × 18 + 16 = 392: the single strip begins right after the reserved directory
            // space.
            EXPECT_EQ (e.field, 16 + 20 * n + 16);
        }
        if (e.tag == 270)
            EXPECT_EQ (e.count, 4u);
        if (e.tag == 305)
            EXPECT_EQ (e.count, 13u);
        // Out-of-line values start at even offsets.
        const int size = e.type == 3 ? 2 : e.type == 4 ? 4 : e.type == 5 ? 8 : 1;
        if (e.count * size > 4)
            EXPECT_EQ (e.field % 2, 0u) << "tag " << e.tag;
    }
}

TEST (TiffWriter, TagsAndDescriptionSettings)
{
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("writer");
    Options options;
    options.configure = [] (qn_svs_saver& s)
    {
        s.setAsciiTag (270, "not a description");
        s.setAsciiTag (271, "first");
        s.setAsciiTag (271, "Quenlar");
        s.setAsciiTag (999, "ignored");
        s.setMagnification (0.5, 0.0);
    };
    options.rowsPerStrip = 32;
    ASSERT_TRUE (writeTiff (dir + "/tags.tif", makeImage (PixelType_Gray, 5, 1000, 5), options));

    std::string info;
    ASSERT_EQ (testfiles::run ("tiffinfo " + testfiles::shellQuote (dir + "/tags.tif") + " 2>&1", &info), 0);
    EXPECT_NE (info.find ("ImageDescription: Created by Quenlar Services\n"), std::string::npos) << info;
    EXPECT_NE (info.find ("Make: Quenlar\n"), std::string::npos) << info;
    const auto entries = tiffdump (dir + "/tags.tif");
    // 1000 rows in 32-row strips: 31.25, rounded up to 32 strips.
    EXPECT_EQ (countOf (entries, 273), 32u);
    EXPECT_EQ (findTag (entries, 999), nullptr);
}

// AppMag's number: whole within 2 % of a whole number (slide readers take
// only whole numbers as the objective's power), else at most two decimals;
// nothing below 1X.
TEST (TiffWriter, AppMagText)
{
    // 20.0401 and 39.68 lie within 2 % of 20 and 40; 2.505 shows the decimals trimmed to "2.5";
    // 1e12 is clamped to 2147483647; anything below 1, NaN or infinite gives "".
    const std::pair<double, const char*> cases[] = {
        { 20.0, "20" }, { 40.0, "40" }, { 20.0401, "20" }, { 5.010025, "5" }, { 39.68, "40" }, { 1.0, "1" },
        { 2.5, "2.5" }, { 1.25, "1.25" }, { 2.505, "2.5" }, { 13.333, "13.33" },
        { 0.999, "" }, { 0.5, "" }, { 0.0, "" }, { -40.0, "" }, { std::nan (""), "" }, { HUGE_VAL, "" },
        { 1e12, "2147483647" },
    };
    for (const auto& [magnification, text] : cases)
        EXPECT_EQ (appMagText (magnification), text) << magnification;
}

TEST (TiffWriter, BigTiffDecision)
{
    struct Case { uint64_t end, pending; bool minimal, big; };
    // The cases place the switch where end + pending reaches 4294967000: 4294966999 stays classic
    // and 4294967000 switches, as do 4294966000 + 999 versus + 1000. A sum that overflows
    // switches, and minimal always does.
    const Case cases[] = {
        { 4294966999u, 0, false, false },
        { 4294967000u, 0, false, true },
        { 4294966000u, 999, false, false },
        { 4294966000u, 1000, false, true },
        { 16, 0, true, true },
        { 0, UINT64_MAX, false, true },
        { UINT64_MAX, 0, false, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ (chooseBigTiff (c.end, c.pending, c.minimal), c.big) << c.end << " + " << c.pending;
}

// The switch without writing 4 GiB: strip 0 is written, the file is grown
// sparsely to X, strip 1 lands at X, and the end E = X + strip 1 plus the
// values still to be placed decides. The values of a two-strip RGB image
// without resolution: BitsPerSample 6 bytes, StripOffsets 16, StripByteCounts
// 8 and the description with its NUL; one byte more of description tips it.
TEST (TiffWriter, BigTiffSwitchAtTheThreshold)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("writer");
    const Image image = makeImage (PixelType_RGB, 16, 8, 6);
    // 16 pixels × 4 rows × 3 bytes = 192 bytes per uncompressed strip.
    const uint64_t stripBytes = 16 * 4 * 3;
    const std::string shortText = "threshold";
    // 6 + 16 + 8 + 9 + 1 = 40, so x = 4294966999 − 40 − 192 = 4294966767 puts E + pending exactly
    // on the last classic value; the added "+" makes it 4294967000.
    const uint64_t pendingShort = 6 + 16 + 8 + shortText.size() + 1;
    const uint64_t x = 4294966999u - pendingShort - stripBytes;

    for (const bool big : { false, true })
    {
        SCOPED_TRACE (big ? "BigTIFF" : "classic");
        const std::string path = dir + (big ? "/big.tif" : "/classic.tif");
        {
            qn_ptr<qn_stream> stream;
            ASSERT_EQ (createFileStream (stream, path.c_str()), StreamResult_Ok);
            qn_ptr<qn_svs_saver> saver;
            ASSERT_TRUE (createSvsSaver (stream.get(), saver));
            saver->setCompression (TiffCompression_None);
            saver->setDescription (big ? shortText + "+" : shortText);
            ASSERT_TRUE (saver->beginStrips (16, 8, PixelType_RGB, 4));
            ASSERT_TRUE (saver->writeStrip (0, stripOf (image, 0, 4).get()));
            // Fourteen entries: 16 + 20 × 14 + 16 = 312 bytes of header and reserved directory,
            // then 192 bytes of strip, 504 in all.
            ASSERT_EQ (fileSize (path), 16 + 20 * 14 + 16 + off_t (stripBytes));
            // truncate grows the file sparsely to x, so strip 1 is appended at x without 4 GiB
            // being written.
            ASSERT_EQ (::truncate (path.c_str(), static_cast<off_t> (x)), 0);
            ASSERT_TRUE (saver->writeStrip (4, stripOf (image, 4, 4).get()));
            ASSERT_EQ (uint64_t (fileSize (path)), x + stripBytes);
            ASSERT_TRUE (saver->finish());
            EXPECT_EQ (saver->isBigTiff(), big);
        }
        std::string header;
        const auto entries = tiffdump (path, &header);
        EXPECT_NE (header.find (big ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << header;
        // Strip 1's offset equals x, showing that it went to the end of the grown file.
        EXPECT_EQ (valuesOf (entries, 273), std::to_string (16 + 20 * 14 + 16) + " " + std::to_string (x));
        EXPECT_EQ (vipsPixels (path), image.pixels);
        ::unlink ((path + ".raw").c_str());
        ::unlink (path.c_str());
    }
}

TEST (TiffWriter, RefusedStripsLeaveTheFileUnchanged)
{
    const std::string dir = testfiles::makeTempDir ("writer");
    const std::string path = dir + "/refused.tif";
    const Image image = makeImage (PixelType_RGB, 40, 70, 7);

    qn_ptr<qn_stream> stream;
    ASSERT_EQ (createFileStream (stream, path.c_str()), StreamResult_Ok);
    qn_ptr<qn_svs_saver> saver;
    ASSERT_TRUE (createSvsSaver (stream.get(), saver));
    saver->setCompression (TiffCompression_LZW);
    // Writing a strip before beginStrips, BGR, YCbCr and zero rows per strip are all refused, and
    // none of them stops the later valid beginStrips from succeeding.
    EXPECT_FALSE (saver->writeStrip (0, stripOf (image, 0, 32).get())) << "before beginStrips";
    EXPECT_FALSE (saver->beginStrips (40, 70, PixelType_BGR, 32));
    // YCbCr samples would be written unconverted under an RGB photometric.
    EXPECT_FALSE (saver->beginStrips (40, 70, PixelType_YCbCr, 32));
    EXPECT_FALSE (saver->beginStrips (40, 70, PixelType_RGB, 0));
    ASSERT_TRUE (saver->beginStrips (40, 70, PixelType_RGB, 32));

    auto unpacked = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (unpacked->create (PixelType_RGB, 40, 32, false));
    // Checks that the unpacked container really pads its rows, otherwise its case would test
    // nothing.
    ASSERT_NE (unpacked->getStep(), 40 * 3);
    auto grey = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (grey->create (PixelType_Gray, 40, 32, true));
    auto wide = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (wide->create (PixelType_RGB, 41, 32, true));
    auto narrow = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (narrow->create (PixelType_RGB, 39, 32, true));

    struct Case { const char* name; int y; imageContainer* strip; };
    // The 70-row image in 32-row strips starts strips at 0, 32 and 64, with 6 rows in the last;
    // tall, short and lastTooShort hold 33, 31 and 5 rows.
    auto tall = stripOf (image, 0, 32, 33);
    auto shortStrip = stripOf (image, 0, 32, 31);
    auto lastTooShort = stripOf (image, 64, 32, 5);
    const Case cases[] = {
        { "null", 0, nullptr },
        { "too tall", 0, tall.get() },
        { "too short", 0, shortStrip.get() },
        { "too wide", 0, wide.get() },
        { "too narrow", 0, narrow.get() },
        { "unpacked rows with LZW", 0, unpacked.get() },
        { "other pixel type", 0, grey.get() },
        { "not a strip start", 16, stripOf (image, 16, 32).get() },
        { "negative row", -32, stripOf (image, 0, 32).get() },
        { "past the image", 96, stripOf (image, 64, 32).get() },
        { "last strip missing rows", 64, lastTooShort.get() },
    };

    // The refusals run once before any strip and once after strip 0, and each must leave the
    // file's size unchanged.
    for (const bool afterFirstStrip : { false, true })
    {
        if (afterFirstStrip)
            ASSERT_TRUE (saver->writeStrip (0, stripOf (image, 0, 32).get()));
        const off_t before = fileSize (path);
        for (const Case& c : cases)
        {
            EXPECT_FALSE (saver->writeStrip (c.y, c.strip)) << c.name;
            EXPECT_EQ (fileSize (path), before) << c.name;
        }
    }

    // The last strip may come as its remaining rows or at full height.
    EXPECT_TRUE (saver->writeStrip (32, stripOf (image, 32, 32).get()));
    // 70 − 64 = 6 remaining rows for the last strip.
    EXPECT_TRUE (saver->writeStrip (64, stripOf (image, 64, 32, 6).get()));
    EXPECT_TRUE (saver->finish());
}

TEST (TiffWriter, FullDiskFailsTheStripAndTheUncompressedEncoder)
{
    // One 64 × 32 RGB strip is 6144 bytes, well past the stream's 1000-byte room.
    const Image image = makeImage (PixelType_RGB, 64, 32, 8);
    for (const int compression : { TiffCompression_None, TiffCompression_LZW })
    {
        SCOPED_TRACE (compression);
        // Room for the header, directory and values, not for the strip.
        auto stream = qn_ptr<ShortWriteStream> (new ShortWriteStream (1000));
        qn_ptr<qn_svs_saver> saver;
        ASSERT_TRUE (createSvsSaver (stream.get(), saver));
        saver->setCompression (compression);
        ASSERT_TRUE (saver->beginStrips (64, 32, PixelType_RGB, 32));
        EXPECT_FALSE (saver->writeStrip (0, stripOf (image, 0, 32).get()));
        // finish must fail because strip 0 never got written.
        EXPECT_FALSE (saver->finish()) << "a strip is missing";
    }
}

TEST (TiffWriter, FailedFinishNamesNoDirectory)
{
    REQUIRE_TOOL ("tiffinfo");
    const Image image = makeImage (PixelType_Gray, 10, 30, 3);
    // No strip at all, or the middle one of three missing: finish fails and
    // the header names no first directory, so no reader takes the file for
    // an image (the directory itself is still in place at 16).
    for (const int missing : { -1, 1 })
    {
        SCOPED_TRACE (missing);
        const std::string path = testfiles::makeTempDir ("writer") + "/incomplete.tif";
        {
            qn_ptr<qn_stream> stream;
            ASSERT_EQ (createFileStream (stream, path.c_str()), StreamResult_Ok);
            qn_ptr<qn_svs_saver> saver;
            ASSERT_TRUE (createSvsSaver (stream.get(), saver));
            saver->setCompression (TiffCompression_None);
            ASSERT_TRUE (saver->beginStrips (10, 30, PixelType_Gray, 10));
            if (missing >= 0)
                for (int strip = 0; strip < 3; ++strip)
                    if (strip != missing)
                        ASSERT_TRUE (saver->writeStrip (strip * 10, stripOf (image, strip * 10, 10).get()));
            EXPECT_FALSE (saver->finish());
        }
        const std::vector<uint8_t> file = testfiles::readFile (path);
        ASSERT_GE (file.size(), 20u);
        // Bytes 4 to 7 are the first-directory offset and must stay zero.
        EXPECT_EQ (std::vector<uint8_t> (file.begin(), file.begin() + 8), (std::vector<uint8_t> { 'I', 'I', 0x2A, 0, 0, 0, 0, 0 }));
        EXPECT_GT (le16 (file, 16), 10) << "the directory is still written at 16";
        // tiffinfo finds no image in it; vips refuses it.
        std::string info;
        testfiles::run ("tiffinfo " + testfiles::shellQuote (path) + " 2>&1", &info);
        EXPECT_EQ (info.find ("Image Width"), std::string::npos) << info;
        // The vipsheader check runs only where that tool is available.
        if (testfiles::toolForCheck ("vipsheader"))
            EXPECT_NE (testfiles::run ("vipsheader " + testfiles::shellQuote (path) + " >/dev/null 2>&1"), 0);
    }
}

TEST (TiffWriter, AWholeExportPrintsNothing)
{
    const std::string path = testfiles::makeTempDir ("writer") + "/quiet.tif";
    const Image image = makeImage (PixelType_RGB, 30, 100, 9);
    Options options;
    options.resolution = 50.0;
    bool written = false;
    // captureStderr returns what the lambda printed to stderr; a complete export must print
    // nothing.
    const std::string messages = captureStderr ([&] { written = writeTiff (path, image, options); });
    EXPECT_TRUE (written);
    EXPECT_EQ (messages, "");
}

TEST (TiffWriter, EntryMessages)
{
    qn_svs_ifdDir directory;
    // A LONG item for tag 256 holding the single value 5.
    qn_svs_ifdItem item (256, TiffType_LONG);
    item.appendLong (5);
    EXPECT_EQ (captureStderr ([&] { EXPECT_TRUE (directory.addItem (item)); }), "");
    // Adding the same tag a second time is refused with a message; tag 0 counts as invalid.
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (directory.addItem (item)); }), "Trying to add duplicate item to directory\n");
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (directory.addItem (qn_svs_ifdItem (0, TiffType_LONG))); }),
               "Trying to add invalid item to directory\n");
    // The item is LONG, so a SHORT value is refused; it holds one value, so reserve (0) would
    // shrink it and setLong at index 3 is past its bounds.
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (item.appendShort (1)); }), "Adding incorrect data type to IFD item\n");
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (item.reserve (0)); }), "Do not support shrinking item count\n");
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (item.setLong (3, 1)); }), "Trying to set IFD item 3 past bounds 1\n");
    // Type 99 is not one the item knows a size for.
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (qn_svs_ifdItem (300, 99).reserve (2)); }),
               "Trying to reserve space for unknown type\n");
    // Changing the type of an existing item only prints a warning; no result is checked.
    EXPECT_EQ (captureStderr ([&] { item.setType (TiffType_SHORT); }), "Warning:resetting ifdItem type\n");
    // Looking up a tag the directory lacks yields an item whose tag is 0.
    EXPECT_EQ (directory.getItem (999).tag, 0);
}
