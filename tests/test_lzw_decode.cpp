// The TIFF LZW decoder and the horizontal predictor: streams written by
// libtiff decode to exactly what libtiff decodes, and hostile streams fail
// cleanly without writing past the output.

#include "codecs/qn_lzw_decode.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>
#include <string>
#include <vector>

namespace
{
    // Packs codes most-significant bit first, as TIFF LZW stores them.
    class CodeWriter
    {
    public:
        void put (int code, int width)
        {
            for (int bit = width - 1; bit >= 0; --bit)
            {
                current = static_cast<uint8_t> ((current << 1) | ((code >> bit) & 1));
                if (++used == 8)
                {
                    bytes.push_back (current);
                    current = 0;
                    used = 0;
                }
            }
        }
        std::vector<uint8_t> finish()
        {
            if (used > 0)
                bytes.push_back (static_cast<uint8_t> (current << (8 - used)));
            used = 0;
            return bytes;
        }

    private:
        std::vector<uint8_t> bytes;
        uint8_t current = 0;
        int used = 0;
    };

    // Strip data that fills the code table several times over.
    std::vector<uint8_t> mixedData (size_t size)
    {
        std::mt19937 random (99);
        std::vector<uint8_t> data (size);
        for (size_t i = 0; i < size; ++i)
            data[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t> (random() % 7) : static_cast<uint8_t> (random());
        return data;
    }

    // One LZW strip written by libtiff, as stored and as libtiff decodes it.
    bool libtiffStrip (const std::string& path, const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& stored, std::vector<uint8_t>& decoded)
    {
        TIFF* t = TIFFOpen (path.c_str(), "w");
        if (t == nullptr)
            return false;
        TIFFSetField (t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField (t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField (t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, height);
        const bool written = TIFFWriteEncodedStrip (t, 0, const_cast<uint8_t*> (pixels.data()), tmsize_t (pixels.size())) >= 0;
        TIFFClose (t);
        if (! written)
            return false;

        t = TIFFOpen (path.c_str(), "r");
        if (t == nullptr)
            return false;
        uint64_t* counts = nullptr;
        TIFFGetField (t, TIFFTAG_STRIPBYTECOUNTS, &counts);
        stored.resize (size_t (counts[0]));
        decoded.resize (pixels.size());
        const bool ok = TIFFReadRawStrip (t, 0, stored.data(), tmsize_t (stored.size())) == tmsize_t (stored.size())
                        && TIFFReadEncodedStrip (t, 0, decoded.data(), tmsize_t (decoded.size())) == tmsize_t (decoded.size());
        TIFFClose (t);
        return ok;
    }
}

TEST (LzwDecode, MatchesLibtiffOnStreamsThatClearTheTableManyTimes)
{
    const std::string dir = testfiles::makeTempDir ("lzw");
    const uint32_t width = 1000, height = 300;
    const std::vector<uint8_t> pixels = mixedData (size_t (width) * height);
    std::vector<uint8_t> stored, expected;
    ASSERT_TRUE (libtiffStrip (dir + "/strip.tif", pixels, width, height, stored, expected));
    ASSERT_EQ (expected, pixels);

    std::vector<uint8_t> out (pixels.size());
    size_t written = 0;
    ASSERT_TRUE (lzwDecode (stored.data(), stored.size(), out.data(), out.size(), written));
    EXPECT_EQ (written, pixels.size());
    EXPECT_EQ (out, expected);

    // A smaller bound cuts the output there and writes nothing beyond it.
    std::vector<uint8_t> small (1001, 0xEE);
    ASSERT_TRUE (lzwDecode (stored.data(), stored.size(), small.data(), 1000, written));
    EXPECT_EQ (written, 1000u);
    EXPECT_TRUE (std::equal (small.begin(), small.begin() + 1000, expected.begin()));
    EXPECT_EQ (small[1000], 0xEE);
}

TEST (LzwDecode, HostileStreamsFail)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> stream;
    };
    std::vector<Case> cases;

    {
        CodeWriter w;   // a literal where Clear must come first
        w.put ('A', 9);
        w.put (257, 9);
        cases.push_back ({ "no Clear", w.finish() });
    }
    {
        CodeWriter w;   // next free is 258 after two codes: 300 is beyond it
        w.put (256, 9);
        w.put ('A', 9);
        w.put (300, 9);
        w.put (257, 9);
        cases.push_back ({ "code above next free", w.finish() });
    }
    {
        CodeWriter w;   // a string code right after Clear extends nothing
        w.put (256, 9);
        w.put (258, 9);
        cases.push_back ({ "extension without a previous string", w.finish() });
    }
    {
        // 5000 codes after one Clear: the table fills at 4096 entries.
        CodeWriter w;
        w.put (256, 9);
        int nextFree = 258;
        w.put ('A', 9);
        for (int i = 0; i < 5000; ++i)
        {
            const int width = nextFree < 511 ? 9 : nextFree < 1023 ? 10 : nextFree < 2047 ? 11 : 12;
            w.put ('A', width);
            ++nextFree;
        }
        cases.push_back ({ "5000 codes without Clear", w.finish() });
    }
    cases.push_back ({ "one byte", { 0x80 } });
    cases.push_back ({ "nothing", {} });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<uint8_t> out (64 * 1024);
        size_t written = 0;
        const uint8_t dummy = 0;
        EXPECT_FALSE (lzwDecode (c.stream.empty() ? &dummy : c.stream.data(), c.stream.size(), out.data(), out.size(), written));
    }
}

TEST (LzwDecode, CodesWidenOneEntryEarly)
{
    // Clear, then 254 literals at 9 bits fill entries 258..510; the next
    // code already takes 10 bits, as TIFF writers emit it.
    CodeWriter w;
    w.put (256, 9);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 254; ++i)
    {
        w.put (i, 9);
        expected.push_back (static_cast<uint8_t> (i));
    }
    w.put ('Z', 10);
    expected.push_back ('Z');
    w.put (257, 10);
    const std::vector<uint8_t> stream = w.finish();

    std::vector<uint8_t> out (1000);
    size_t written = 0;
    ASSERT_TRUE (lzwDecode (stream.data(), stream.size(), out.data(), out.size(), written));
    out.resize (written);
    EXPECT_EQ (out, expected);
}

TEST (LzwDecode, HorizontalPredictorIsUndoneModuloTheSampleWidth)
{
    // Two rows of three-sample pixels, differenced.
    std::vector<uint8_t> rgb = { 10, 20, 30, 1, 2, 255, 0, 0, 1,    5, 5, 5, 250, 0, 0, 10, 10, 10 };
    undoHorizontalPredictor8 (rgb.data(), 9, 2, 3);
    EXPECT_EQ (rgb, (std::vector<uint8_t> { 10, 20, 30, 11, 22, 29, 11, 22, 30,    5, 5, 5, 255, 5, 5, 9, 15, 15 }));

    std::vector<uint16_t> grey = { 1000, 65535, 2, 7 };
    undoHorizontalPredictor16 (reinterpret_cast<uint8_t*> (grey.data()), 8, 1, 1);
    EXPECT_EQ (grey, (std::vector<uint16_t> { 1000, 999, 1001, 1008 }));
}
