// Our LZW code stream and horizontal predictor, checked against known
// streams and against libtiff's encoder and decoder.

#include "codecs/qn_lzw_encode.h"
#include "codecs/qn_tile_encoders.h"
#include "support/LibtiffOracle.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
    std::vector<uint8_t> encode (const std::vector<uint8_t>& input)
    {
        std::vector<uint8_t> out;
        EXPECT_TRUE (lzwEncode (input.data(), input.size(), out));
        return out;
    }

    std::vector<uint8_t> randomBytes (size_t n, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::vector<uint8_t> bytes (n);
        for (auto& b : bytes)
            b = static_cast<uint8_t> (random());
        return bytes;
    }

    // Reads a code stream back as codes, widening as a TIFF decoder does:
    // the width follows the number of codes read since the last Clear.
    std::vector<std::pair<uint32_t, int>> readCodes (const std::vector<uint8_t>& stream)
    {
        std::vector<std::pair<uint32_t, int>> codes;
        uint64_t bitPos = 0;
        int width = 9;
        uint32_t counter = 258;
        const uint64_t totalBits = uint64_t (stream.size()) * 8;
        while (bitPos + uint64_t (width) <= totalBits)
        {
            uint32_t code = 0;
            for (int i = 0; i < width; ++i, ++bitPos)
                code = (code << 1) | ((stream[bitPos / 8] >> (7 - bitPos % 8)) & 1u);
            codes.emplace_back (code, width);
            if (code == 257)
                break;
            if (code == 256)
            {
                width = 9;
                counter = 258;
                continue;
            }
            ++counter;
            width = counter >= 2048 ? 12 : counter >= 1024 ? 11 : counter >= 512 ? 10 : 9;
        }
        return codes;
    }
}

TEST (LzwEncode, KnownStreams)
{
    EXPECT_EQ (encode ({}), (std::vector<uint8_t> { 0x80, 0x40, 0x40 }));
    EXPECT_EQ (encode ({ 'a', 'b', 'c' }), (std::vector<uint8_t> { 0x80, 0x18, 0x4c, 0x46, 0x38, 0x08 }));
}

TEST (LzwEncode, HorizontalPredictorRows)
{
    struct Case
    {
        const char* name;
        int bits;
        int channels;
        std::vector<uint16_t> row;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        { "8-bit RGB", 8, 3, { 10, 20, 30, 11, 22, 33 }, { 10, 20, 30, 1, 2, 3 } },
        { "8-bit grey wraps", 8, 1, { 200, 10, 255, 0 }, { 200, 66, 245, 1 } },
        { "16-bit grey", 16, 1, { 1000, 1003 }, { 1000, 3 } },
        { "16-bit grey wraps", 16, 1, { 65535, 2, 1 }, { 65535, 3, 65535 } },
        { "16-bit RGB", 16, 3, { 100, 200, 300, 90, 260, 65535 }, { 100, 200, 300, 65526, 60, 65235 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int width = static_cast<int> (c.row.size()) / c.channels;
        std::vector<uint8_t> bytes (c.row.size() * size_t (c.bits / 8));
        for (size_t i = 0; i < c.row.size(); ++i)
        {
            if (c.bits == 8)
                bytes[i] = static_cast<uint8_t> (c.row[i]);
            else
                std::memcpy (&bytes[i * 2], &c.row[i], 2);
        }
        ASSERT_TRUE (applyHorizontalPredictor (bytes.data(), width, c.channels, c.bits));
        for (size_t i = 0; i < c.row.size(); ++i)
        {
            uint16_t v = 0;
            if (c.bits == 8)
                v = bytes[i];
            else
                std::memcpy (&v, &bytes[i * 2], 2);
            EXPECT_EQ (v, c.expected[i]) << "sample " << i;
        }
    }
    uint8_t row[4] = {};
    EXPECT_FALSE (applyHorizontalPredictor (row, 1, 1, 12));
}

// Below 4093 entries, and below libtiff's first ratio check at 10000 input
// bytes, both encoders must produce the same bytes. The lengths run across
// the 9->10, 10->11 and 11->12 bit switches, where the last code and End of
// Information change width.
TEST (LzwEncode, SameBytesAsLibtiffBelowTheReset)
{
    // Distinct byte pairs throughout, so that every byte makes one code and
    // the switches land at known lengths (254, 766, 1790 bytes).
    std::vector<uint8_t> pairs;
    for (int step = 1; pairs.size() < 2000; step += 2)
        for (int i = 0; i < 256 && pairs.size() < 2000; ++i)
            pairs.push_back (static_cast<uint8_t> (i * step));

    for (const size_t length : { 1, 2, 252, 253, 254, 255, 256, 764, 765, 766, 767, 768, 1788, 1789, 1790, 1791, 1792 })
    {
        SCOPED_TRACE (length);
        const std::vector<uint8_t> input (pairs.begin(), pairs.begin() + static_cast<long> (length));
        const auto reference = libtifforacle::encodeStrip (input, static_cast<int> (length), 1, 1, 8, false);
        ASSERT_FALSE (reference.empty());
        EXPECT_EQ (encode (input), reference);
    }

    // The lengths do reach the switches: End of Information widens there.
    for (const auto& [length, width] : std::vector<std::pair<long, int>> { { 253, 9 }, { 254, 10 }, { 765, 10 }, { 766, 11 }, { 1789, 11 }, { 1790, 12 } })
        EXPECT_EQ (readCodes (encode (std::vector<uint8_t> (pairs.begin(), pairs.begin() + length))).back().second, width) << length;

    // Repetitive and random data, strips of images with the predictor.
    std::mt19937 random (5);
    std::vector<uint8_t> smooth (64 * 40 * 3);
    for (size_t i = 0; i < smooth.size(); ++i)
        smooth[i] = static_cast<uint8_t> ((i / 3) % 64 + (i % 3) * 20 + (random() % 3));

    struct Image { const char* name; std::vector<uint8_t> pixels; int width, height, channels, bits; };
    const Image images[] = {
        { "smooth RGB", smooth, 64, 40, 3, 8 },
        { "random grey", randomBytes (3000, 11), 100, 30, 1, 8 },
        { "random 16-bit RGB", randomBytes (16 * 20 * 6, 12), 16, 20, 3, 16 },
        { "constant", std::vector<uint8_t> (9000, 77), 90, 100, 1, 8 },
    };
    for (const Image& image : images)
    {
        SCOPED_TRACE (image.name);
        const auto reference = libtifforacle::encodeStrip (image.pixels, image.width, image.height, image.channels, image.bits, true);
        ASSERT_FALSE (reference.empty());

        std::vector<uint8_t> rows = image.pixels;
        auto stream = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
        ASSERT_TRUE (encodeLzwRows (rows.data(), image.height, image.width, image.channels, image.bits, stream.get()));
        EXPECT_EQ (stream->toVector(), reference);
    }
}

TEST (LzwEncode, SameBytesAsTiffcp)
{
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("tiffcp");
    const int width = 48, height = 30;
    std::vector<uint8_t> pixels (size_t (width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t> ((i * 7) % 251 + (i / 144));

    ASSERT_TRUE (libtifforacle::writeUncompressed (dir + "/in.tif", pixels, width, height, 3, 8));
    ASSERT_EQ (testfiles::run ("tiffcp -c lzw:2 -r " + std::to_string (height) + " "
                               + testfiles::shellQuote (dir + "/in.tif") + " " + testfiles::shellQuote (dir + "/out.tif")), 0);
    const std::vector<uint8_t> reference = libtifforacle::readRawStrip (dir + "/out.tif");
    ASSERT_FALSE (reference.empty());

    std::vector<uint8_t> rows = pixels;
    auto stream = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    ASSERT_TRUE (encodeLzwRows (rows.data(), height, width, 3, 8, stream.get()));
    EXPECT_EQ (stream->toVector(), reference);
}

// Random data fills the dictionary: the stream resets (the pending byte as
// a 12-bit code, then Clear at 12 bits, then 9-bit codes) and libtiff still
// decodes it exactly.
TEST (LzwEncode, ResetAt4093DecodesThroughLibtiff)
{
    const std::vector<uint8_t> input = randomBytes (8192, 3);
    const std::vector<uint8_t> codes = encode (input);

    const auto read = readCodes (codes);
    int resets = 0;
    for (size_t i = 1; i + 1 < read.size(); ++i)
    {
        if (read[i].first != 256)
            continue;
        ++resets;
        EXPECT_EQ (read[i].second, 12);
        EXPECT_LT (read[i - 1].first, 256u) << "the pending byte precedes Clear";
        EXPECT_EQ (read[i - 1].second, 12);
        EXPECT_EQ (read[i + 1].second, 9);
    }
    EXPECT_GE (resets, 1);
    EXPECT_EQ (read.back().first, 257u);

    std::vector<uint8_t> decoded;
    ASSERT_TRUE (libtifforacle::decodeStrip (codes, 8192, 1, 1, 8, false, decoded));
    EXPECT_EQ (decoded, input);

    // A larger block, through the predictor as a strip of 16-bit samples.
    std::vector<uint8_t> pixels = randomBytes (64 * 200 * 2, 9);
    std::vector<uint8_t> rows = pixels;
    auto stream = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    ASSERT_TRUE (encodeLzwRows (rows.data(), 200, 64, 1, 16, stream.get()));
    ASSERT_TRUE (libtifforacle::decodeStrip (stream->toVector(), 64, 200, 1, 16, true, decoded));
    EXPECT_EQ (decoded, pixels);
}
