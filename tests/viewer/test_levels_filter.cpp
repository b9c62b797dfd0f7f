// The levels filter: the tables built from black point, white point and
// gamma, applying them to 8- and 16-bit tiles, and the saved state block.

#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "dialogs/LUTFilter.h"
#include "dialogs/LevelTables.h"
#include "support/TestFiles.h"
#include "tiles/qn_tile_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Checks LUTFilter with its LevelState and LevelTables: 8-bit tables built from black point,
    // white point and gamma position, state defaults and reset, the shared boundary list through
    // which 16-bit samples find their table entry, agreement with ImageMagick's -level,
    // per-channel application to 8- and 16-bit tiles, refusal of mismatched containers, and the
    // saved state block. Helpers set one table as the dialog does or build a lone state, write and
    // read tile samples, save and load blocks through memory streams, and hand-build four-record
    // blocks so bad or out-of-range values reach loadState. The last test loads and applies 16-bit
    // states on two threads at once.
    qn_ptr<LUTFilter> makeFilter (int pixelType, int32_t channel)
    {
        auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
        filter->setPixelType (1000, 800, 256, 256, pixelType);
        filter->setChannel (channel);
        return filter;
    }

    // Sets one state of a filter as the levels dialog does, and copies it
    // into the applied tables.
    void setLevels (LUTFilter& filter, int index, int32_t code, double black, double white, double position)
    {
        LevelState& state = filter.getState (index);
        state.channelCode = code;
        // The width comes from the channel code, and reset keeps the code just set while choosing
        // that width's defaults.
        state.reset (isSixteenBitLevelCode (code));
        state.blackPoint = black;
        state.whitePoint = white;
        // The middle is derived from the position over the range, e.g. 1000, 60000 and 0.5 give
        // 1000 + 59000 × 0.5 = 30500.
        state.middle = black + (white - black) * position;
        state.gammaPosition = position;
        // Built before being handed to LevelTables, whose tables apply uses; set16 is taken for
        // 16-bit codes, set8 otherwise.
        state.buildTable();
        if (state.sixteenBit)
            filter.getTables().set16 (index, state);
        else
            filter.getTables().set8 (index, state);
    }

    // A lone state for checking table values; middle keeps its reset value and nothing is
    // installed in a filter.
    LevelState builtState (double black, double white, double position, int32_t code = 3)
    {
        LevelState state;
        state.channelCode = code;
        state.reset (isSixteenBitLevelCode (code));
        state.blackPoint = black;
        state.whitePoint = white;
        state.gammaPosition = position;
        state.buildTable();
        return state;
    }

    // A container of the given type whose samples are given row by row.
    qn_ptr<imageContainer> makeTile (int type, int width, int height, const std::vector<int>& samples)
    {
        auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (c->create (type, width, height, false));
        uint8_t* data = nullptr;
        int step = 0;
        c->lock (data, step);
        // Samples are given per channel in row order, so the vector's size must divide evenly by
        // the height.
        const int perRow = static_cast<int> (samples.size()) / height;
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < perRow; ++i)
            {
                const int v = samples[static_cast<size_t> (y * perRow + i)];
                if (c->getBitsPerChannel() == 16)
                {
                    // 16-bit samples go through memcpy in host order, two bytes each, so no
                    // aligned uint16 pointer into the buffer is assumed.
                    const auto s = static_cast<uint16_t> (v);
                    std::memcpy (data + y * step + 2 * i, &s, 2);
                }
                else
                    data[y * step + i] = static_cast<uint8_t> (v);
            }
        c->unlock();
        return c;
    }

    std::vector<int> samplesOf (imageContainer& c)
    {
        std::vector<int> out;
        uint8_t* data = nullptr;
        int step = 0;
        c.lock (data, step);
        // Reads width × channels samples per row and skips whatever lies between that and the
        // step.
        const int perRow = c.getWidth() * c.getChannels();
        for (int y = 0; y < c.getHeight(); ++y)
            for (int i = 0; i < perRow; ++i)
            {
                if (c.getBitsPerChannel() == 16)
                {
                    uint16_t s;
                    std::memcpy (&s, data + y * step + 2 * i, 2);
                    out.push_back (s);
                }
                else
                    out.push_back (data[y * step + i]);
            }
        c.unlock();
        return out;
    }

    std::vector<uint8_t> saveBlock (LUTFilter& filter)
    {
        qn_ptr<qn_memoryWriteStream> out (createMemoryWriteStream());
        out->release();   // the holder keeps the one reference
        EXPECT_TRUE (filter.saveState (out.get()));
        return out->toVector();
    }

    bool loadBlock (LUTFilter& filter, const std::vector<uint8_t>& block)
    {
        qn_ptr<qn_stream> in;
        // loadState's result is handed back so tests can see a block refused.
        createMemoryStream (in, block.data(), static_cast<uint32_t> (block.size()));
        return filter.loadState (in.get());
    }

    std::vector<uint8_t> fromHex (const std::string& hex)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back (static_cast<uint8_t> (std::stoi (hex.substr (i, 2), nullptr, 16)));
        return bytes;
    }

    std::string toHex (const std::vector<uint8_t>& bytes)
    {
        std::string hex;
        char two[3];
        for (uint8_t b : bytes)
        {
            // Two lowercase hex digits per byte, the form of the golden string.
            std::snprintf (two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }

    void putRecord (std::vector<uint8_t>& block, int index, int32_t code, double black, double white,
                    double middle, double position)
    {
        // The code is an int32 at offset 0 and black, white, middle and position are doubles at 4,
        // 12, 20 and 28, 36 bytes in all; the golden block is 144 bytes for four such records.
        uint8_t* r = block.data() + index * LUTFilter::stateRecordBytes;
        std::memcpy (r, &code, 4);   // the test machine is little-endian, as the golden dump shows
        std::memcpy (r + 4, &black, 8);
        std::memcpy (r + 12, &white, 8);
        std::memcpy (r + 20, &middle, 8);
        std::memcpy (r + 28, &position, 8);
    }

    std::vector<uint8_t> blockOf (int32_t code, double black, double white, double middle, double position)
    {
        // Record 0 carries the given values; records 1 to 3 take the default of the code's width,
        // so only record 0 can make a block bad or active.
        std::vector<uint8_t> block (LUTFilter::stateBytes);
        const double top = isSixteenBitLevelCode (code) ? 65535.0 : 255.0;
        putRecord (block, 0, code, black, white, middle, position);
        for (int i = 1; i < 4; ++i)
            putRecord (block, i, code, 0.0, top, top / 2, 0.5);
        return block;
    }

    // All 65536 16-bit samples in one grey tile.
    qn_ptr<imageContainer> everySample16()
    {
        // 256 × 256 is 65536 samples, so sample v sits at index v and the output can be checked
        // value by value.
        std::vector<int> samples (65536);
        for (int v = 0; v < 65536; ++v)
            samples[static_cast<size_t> (v)] = v;
        return makeTile (PixelType_Gray16, 256, 256, samples);
    }
}

TEST (LevelTables, EightBitTablesFromBlackWhiteAndGamma)
{
    struct Case { double black, white, position; int input, output; };
    // Worked for black 50, white 200 and gamma 1: input 125 gives (125 − 50)/150 × 255 = 127.5,
    // rounded to 128, and 199 gives 149/150 × 255 ≈ 253.3, so 253.
    const Case cases[] = {
        { 50, 200, 0.5, 0, 0 }, { 50, 200, 0.5, 50, 0 }, { 50, 200, 0.5, 125, 128 },
        { 50, 200, 0.5, 199, 253 }, { 50, 200, 0.5, 200, 255 }, { 50, 200, 0.5, 255, 255 },
        // Position 0 is gamma 10 and brightens the middle; position 1 is 0.1.
        { 0, 255, 0.0, 64, 222 }, { 0, 255, 1.0, 64, 0 }, { 0, 255, 1.0, 192, 15 },
        // White on black: no scaling at all, input less the black point.
        { 100, 100, 0.5, 99, 0 }, { 100, 100, 0.5, 100, 0 }, { 100, 100, 0.5, 101, 1 }, { 100, 100, 0.5, 200, 100 },
        // White below black counts as no range either.
        { 100, 60, 0.5, 150, 50 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.black << " " << c.white << " " << c.position << " in " << c.input);
        // For position 0, gamma 10: input 64 gives (64/255)^0.1 × 255 ≈ 0.871 × 255 ≈ 222; for
        // position 1, gamma 0.1: input 192 gives (192/255)^10 × 255 ≈ 0.0585 × 255 ≈ 15.
        const LevelState state = builtState (c.black, c.white, c.position);
        EXPECT_EQ (state.table8[static_cast<size_t> (c.input)], c.output);
        // No case reproduces the plain ramp, so identity must be off in each.
        EXPECT_FALSE (state.identity);
    }

    const LevelState plain = builtState (0, 255, 0.5);
    // Black 0, white 255 and position 0.5 reproduce the ramp, and the state marks itself identity.
    EXPECT_TRUE (plain.identity);
    EXPECT_DOUBLE_EQ (builtState (0, 255, 0.0).gamma(), 10.0);
    EXPECT_DOUBLE_EQ (builtState (0, 255, 1.0).gamma(), 0.1);
}

TEST (LevelTables, DefaultsAndReset)
{
    LevelState state;
    // A default state is the 8-bit full range with channel code 3 and identity tables.
    EXPECT_EQ (state.channelCode, 3);
    EXPECT_EQ (state.whitePoint, 255.0);
    EXPECT_EQ (state.middle, 127.5);
    EXPECT_TRUE (state.identity);
    EXPECT_EQ (state.table8[77], 77);
    // Entry 8191 of values16 is the top, and entry 4096 holds the integer quotient 4096 × 65535 /
    // 8191 = 268431360 / 8191 = 32771.
    EXPECT_EQ (state.values16[8191], 65535);
    EXPECT_EQ (state.values16[4096], 4096 * 65535 / 8191);

    state.channelCode = 8;
    state.blackPoint = 9;
    state.identity = false;
    state.reset (true);
    EXPECT_EQ (state.channelCode, 8);   // the one field a reset keeps
    EXPECT_EQ (state.blackPoint, 0.0);
    EXPECT_EQ (state.whitePoint, 65535.0);
    EXPECT_EQ (state.middle, 32767.5);
    EXPECT_TRUE (state.sixteenBit);
    EXPECT_TRUE (state.identity);
}

TEST (LevelTables, BoundariesOfTheSixteenBitIntervals)
{
    const std::vector<int32_t>& b = levelBoundaries();
    // Entries 0 to 8 are multiples of 9, up to 72, then the step is 8, so entry k from 8 on is 72
    // + 8 × (k − 8): 4096 gives 32776 and 8190 gives 65528.
    ASSERT_EQ (b.size(), 8192u);
    struct Case { int k; int32_t boundary; };
    for (const Case c : { Case { 0, 0 }, { 1, 9 }, { 7, 63 }, { 8, 72 }, { 9, 80 }, { 10, 88 },
                          { 4096, 32776 }, { 8190, 65528 }, { 8191, 65536 } })
        EXPECT_EQ (b[static_cast<size_t> (c.k)], c.boundary) << "k " << c.k;
    EXPECT_TRUE (std::is_sorted (b.begin(), b.end()));
    // A second call returns the same object, so the list is shared.
    EXPECT_EQ (&levelBoundaries(), &b);
}

TEST (LevelTables, EightBitTableAgreesWithImageMagickLevel)
{
    // Needs the convert tool; the ramp is levelled by ImageMagick and compared with the 8-bit
    // table entry by entry.
    REQUIRE_TOOL ("convert");
    const std::filesystem::path dir = testfiles::makeTempDir ("levels");
    const std::string ramp = (dir / "ramp.pgm").string();
    {
        std::ofstream out (ramp, std::ios::binary);
        // A binary PGM, 256 × 1 with maximum 255, whose pixel i holds byte i, so the output reads
        // back as the table itself.
        out << "P5\n256 1\n255\n";
        for (int i = 0; i < 256; ++i)
            out.put (static_cast<char> (i));
    }

    struct Setting { double black, white, position; };
    for (const Setting s : { Setting { 50, 200, 0.5 }, { 0, 255, 0.0 }, { 0, 255, 1.0 }, { 30, 220, 0.3 },
                             { 10, 128, 0.65 }, { 120, 250, 0.5 } })
    {
        const LevelState state = builtState (s.black, s.white, s.position);
        SCOPED_TRACE (testing::Message() << s.black << " " << s.white << " gamma " << state.gamma());

        const std::string result = (dir / "levelled.pgm").string();
        char level[128];
        // Black and white are multiplied by 257 so that 255 becomes 65535, and the gamma is passed
        // with nine decimals.
        std::snprintf (level, sizeof level, "%d,%d,%.9f", static_cast<int> (s.black * 257),
                       static_cast<int> (s.white * 257), state.gamma());
        const std::string command = "convert " + testfiles::shellQuote (ramp) + " -level " + level + " -depth 8 "
                                    + testfiles::shellQuote (result);
        ASSERT_EQ (testfiles::run (command), 0) << command;

        std::ifstream in (result, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxValue = 0;
        in >> magic >> w >> h >> maxValue;
        // Skips the single whitespace byte after the header before the 256 pixel bytes.
        in.get();
        ASSERT_EQ (magic, "P5");
        ASSERT_EQ (w, 256);
        ASSERT_EQ (maxValue, 255);
        for (int i = 0; i < 256; ++i)
        {
            const int theirs = in.get();
            // Rounding may differ between the two, so each entry may be off by one.
            EXPECT_NEAR (state.table8[static_cast<size_t> (i)], theirs, 1) << "input " << i;
        }
    }
}

TEST (LevelTables, DirectSixteenBitTableMatchesTheIntervalLookup)
{
    for (const double position : { 0.5, 0.2, 0.8 })
    {
        SCOPED_TRACE (position);
        auto filter = makeFilter (PixelType_Gray16, 5);
        // Black 1000 and white 60000 at three positions, so the direct table is checked at gamma 1
        // and away from it.
        setLevels (*filter, 0, 5, 1000, 60000, position);
        const LevelState& state = filter->getState (0);
        ASSERT_FALSE (state.identity);

        auto tile = everySample16();
        ASSERT_TRUE (filter->apply (tile.get()));
        const std::vector<int> out = samplesOf (*tile);

        const std::vector<int32_t>& b = levelBoundaries();
        for (int v = 0; v < 65536; ++v)
        {
            // upper_bound finds the first boundary above v, so one less is the interval holding v;
            // e.g. v = 72 finds 80 at entry 9 and gives interval 8.
            const auto k = (std::upper_bound (b.begin(), b.end(), v) - b.begin()) - 1;
            ASSERT_EQ (out[static_cast<size_t> (v)], state.values16[static_cast<size_t> (k)]) << "sample " << v;
        }
        // The top interval, 65528 to 65535, takes value 8190, and the first
        // interval the value of sample 0.
        EXPECT_EQ (out[65535], state.values16[8190]);
        // Sample 0 lies below the black point, so it comes out 0.
        EXPECT_EQ (out[0], 0);
    }

    // One interval worked by hand: 30500 lies in interval 3811 (30496 up),
    // mapped by 30495: (30495 - 1000) x 65535 / 59000 = 32762.4.
    auto filter = makeFilter (PixelType_Gray16, 5);
    setLevels (*filter, 0, 5, 1000, 60000, 0.5);
    auto tile = makeTile (PixelType_Gray16, 1, 1, { 30500 });
    ASSERT_TRUE (filter->apply (tile.get()));
    EXPECT_EQ (samplesOf (*tile)[0], 32762);
}

TEST (LevelsFilter, NameIdOrderAndSource)
{
    auto filter = makeFilter (PixelType_RGB, 3);
    EXPECT_STREQ (filter->getName(), "Levels");
    EXPECT_STREQ (filter->getId(), "AAF8278D-3551-40AA-BDE1-4D6BCB346BE6");
    EXPECT_EQ (filter->getOrder(), 0);
    EXPECT_EQ (filter->getPixelType(), PixelType_RGB);
    EXPECT_FALSE (filter->apply (nullptr));

    // The source layer is held counted; a new one releases the old.
    qn_ptr<qn_tile_layer> first (new qn_tile_layer());
    qn_ptr<qn_tile_layer> second (new qn_tile_layer());
    filter->setSource (first.get());
    // The test's holder and the filter each count one reference.
    EXPECT_EQ (first->getReferenceCount(), 2);
    filter->setSource (second.get());
    // Replacing the source drops the filter's reference on the first layer.
    EXPECT_EQ (first->getReferenceCount(), 1);
    EXPECT_EQ (second->getReferenceCount(), 2);
    EXPECT_EQ (filter->getSource(), second.get());
    // Releasing the filter lets go of its source, leaving the test's single reference.
    filter = nullptr;
    EXPECT_EQ (second->getReferenceCount(), 1);
}

TEST (LevelsFilter, DefaultStateChangesNothing)
{
    // Twelve bytes fill a 2 × 2 three-channel tile and a 4 × 3 grey tile alike.
    const std::vector<int> bytes = { 0, 1, 2, 50, 99, 128, 200, 254, 255, 3, 7, 11 };
    for (const int type : { PixelType_RGB, PixelType_BGR })
    {
        auto filter = makeFilter (type, 3);
        auto tile = makeTile (type, 2, 2, bytes);
        // With no table set, apply still succeeds and leaves the bytes as they were.
        EXPECT_TRUE (filter->apply (tile.get()));
        EXPECT_EQ (samplesOf (*tile), bytes);
    }

    auto grey = makeFilter (PixelType_Gray, 4);
    auto greyTile = makeTile (PixelType_Gray, 4, 3, bytes);
    EXPECT_TRUE (grey->apply (greyTile.get()));
    EXPECT_EQ (samplesOf (*greyTile), bytes);

    // 16-bit, channel 5 included: even a loaded full-range state leaves the
    // samples as they are instead of rounding them onto the intervals.
    for (const int32_t channel : { 5, 6, 7, 8, 9 })
    {
        SCOPED_TRACE (channel);
        const int type = channel == 5 ? PixelType_Gray16 : PixelType_RGB16;
        auto filter = makeFilter (type, channel);
        ASSERT_TRUE (loadBlock (*filter, blockOf (channel, 0, 65535, 32767.5, 0.5)));
        // Code 5 gets every 16-bit sample, so any rounding onto intervals would show.
        auto tile = channel == 5 ? everySample16()
                                 : makeTile (PixelType_RGB16, 2, 1, { 1, 30000, 65534, 65535, 12345, 7 });
        const std::vector<int> before = samplesOf (*tile);
        EXPECT_TRUE (filter->apply (tile.get()));
        EXPECT_EQ (samplesOf (*tile), before);
    }
}

TEST (LevelsFilter, EightBitColoursFollowTheContainersByteOrder)
{
    // A 4 x 2 tile of distinct bytes, as R, G, B (type 4) and its twin with
    // every pixel's bytes reversed (type 1, B, G, R).
    std::vector<int> rgb;
    // Bytes 5, 15 … 235 are all distinct, so a misplaced channel shows.
    for (int i = 0; i < 24; ++i)
        rgb.push_back (10 * i + 5);
    std::vector<int> bgr (rgb);
    for (size_t p = 0; p < bgr.size(); p += 3)
        std::swap (bgr[p], bgr[p + 2]);

    // Distinct tables: value halves, red inverts, green adds one, blue zeroes.
    const auto prepare = [] (LUTFilter& filter) {
        // The tables go into LevelTables directly with identity off, without buildTable, so apply
        // must use them as given.
        LevelTables& t = filter.getTables();
        LevelState value, red, green, blue;
        for (int i = 0; i < 256; ++i)
        {
            value.table8[static_cast<size_t> (i)] = static_cast<uint8_t> (i / 2);
            red.table8[static_cast<size_t> (i)] = static_cast<uint8_t> (255 - i);
            green.table8[static_cast<size_t> (i)] = static_cast<uint8_t> (std::min (255, i + 1));
            blue.table8[static_cast<size_t> (i)] = 0;
        }
        for (LevelState* s : { &value, &red, &green, &blue })
            s->identity = false;
        t.set8 (0, value);
        t.set8 (1, red);
        t.set8 (2, green);
        t.set8 (3, blue);
    };
    const auto R = [] (int v) { return 255 - v; };
    const auto G = [] (int v) { return std::min (255, v + 1); };
    const auto B = [] (int) { return 0; };
    const auto V = [] (int v) { return v / 2; };

    struct Case { int32_t channel; bool red, green, blue; };   // which colour tables the view uses
    for (const Case c : { Case { 3, true, true, true }, { 0, true, false, false }, { 1, false, true, false },
                          { 2, false, false, true } })
    {
        SCOPED_TRACE (c.channel);
        std::vector<int> expected (rgb);
        for (size_t p = 0; p < expected.size(); p += 3)
        {
            // Colour tables act first and the value table last: for channel 3, red 5 becomes 250,
            // then 125.
            expected[p] = V (c.red ? R (rgb[p]) : rgb[p]);
            expected[p + 1] = V (c.green ? G (rgb[p + 1]) : rgb[p + 1]);
            expected[p + 2] = V (c.blue ? B (rgb[p + 2]) : rgb[p + 2]);
        }

        auto asRgb = makeFilter (PixelType_RGB, c.channel);
        prepare (*asRgb);
        auto rgbTile = makeTile (PixelType_RGB, 4, 2, rgb);
        ASSERT_TRUE (asRgb->apply (rgbTile.get()));
        EXPECT_EQ (samplesOf (*rgbTile), expected);

        // The BGR tile holds the same pixels with bytes reversed; swapping its result back must
        // give the same expected bytes, so each table follows a byte's colour, not its place.
        auto asBgr = makeFilter (PixelType_BGR, c.channel);
        prepare (*asBgr);
        auto bgrTile = makeTile (PixelType_BGR, 4, 2, bgr);
        ASSERT_TRUE (asBgr->apply (bgrTile.get()));
        std::vector<int> result = samplesOf (*bgrTile);
        for (size_t p = 0; p < result.size(); p += 3)
            std::swap (result[p], result[p + 2]);
        EXPECT_EQ (result, expected);
    }

    // A red adjustment alone changes red and nothing else, in either order.
    for (const int type : { PixelType_RGB, PixelType_BGR })
    {
        auto filter = makeFilter (type, 3);
        // Red at black 50 and white 200 takes 125 to 128, as in the table test; green and blue
        // keep 125.
        setLevels (*filter, 1, 3, 50, 200, 0.5);
        auto tile = makeTile (type, 1, 1, type == PixelType_RGB ? std::vector<int> { 125, 125, 125 }
                                                                 : std::vector<int> { 125, 125, 125 });
        ASSERT_TRUE (filter->apply (tile.get()));
        const std::vector<int> out = samplesOf (*tile);
        // Red is byte 0 in RGB and byte 2 in BGR.
        const size_t redByte = type == PixelType_RGB ? 0 : 2;
        EXPECT_EQ (out[redByte], 128);
        EXPECT_EQ (out[1], 125);
        EXPECT_EQ (out[2 - redByte], 125);
    }
}

TEST (LevelsFilter, EightBitGreyMapsEveryByteOfTheRow)
{
    auto filter = makeFilter (PixelType_Gray, 4);
    setLevels (*filter, 0, 4, 50, 200, 0.5);
    // 0 and 50 lie at or below black; 51 gives 1/150 × 255 = 1.7, so 2; 125 gives 128; 199 gives
    // 253; 200 and above come out 255.
    const std::vector<int> bytes = { 0, 50, 51, 125, 199, 200, 201, 255 };
    auto tile = makeTile (PixelType_Gray, 4, 2, bytes);
    ASSERT_TRUE (filter->apply (tile.get()));
    EXPECT_EQ (samplesOf (*tile), (std::vector<int> { 0, 0, 2, 128, 253, 255, 255, 255 }));
}

TEST (LevelsFilter, SixteenBitChannels)
{
    const std::vector<int> pixels = { 1000, 30500, 60000, 65535, 65535, 100, 0, 20000, 65534 };
    // Computes the expected 16-bit output: a 16-bit state with the reset position 0.5 and the
    // given points, read at the interval holding v; every setLevels call below also uses 0.5, so
    // the two agree.
    auto sample = [] (int32_t code, double black, double white, int v) {
        LevelState s;
        s.channelCode = code;
        s.reset (true);
        s.blackPoint = black;
        s.whitePoint = white;
        s.buildTable();
        const auto& b = levelBoundaries();
        const auto k = (std::upper_bound (b.begin(), b.end(), v) - b.begin()) - 1;
        return static_cast<int> (s.values16[static_cast<size_t> (k)]);
    };

    // 16-bit RGB: the red table on red only, then the value table on all.
    {
        auto filter = makeFilter (PixelType_RGB16, 6);
        // Table 1 is red, so only samples with i % 3 == 0 change.
        setLevels (*filter, 1, 6, 1000, 60000, 0.5);
        auto tile = makeTile (PixelType_RGB16, 3, 1, pixels);
        ASSERT_TRUE (filter->apply (tile.get()));
        const std::vector<int> out = samplesOf (*tile);
        for (size_t i = 0; i < pixels.size(); ++i)
            EXPECT_EQ (out[i], i % 3 == 0 ? sample (6, 1000, 60000, pixels[i]) : pixels[i]) << i;

        // With the value table added, each output is the value mapping of the red-mapped sample,
        // so the value table runs after the colour one.
        setLevels (*filter, 0, 6, 0, 30000, 0.5);
        auto both = makeTile (PixelType_RGB16, 3, 1, pixels);
        ASSERT_TRUE (filter->apply (both.get()));
        const std::vector<int> out2 = samplesOf (*both);
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const int coloured = i % 3 == 0 ? sample (6, 1000, 60000, pixels[i]) : pixels[i];
            EXPECT_EQ (out2[i], sample (6, 0, 30000, coloured)) << i;
        }
    }

    // Green view of 16-bit RGB: with its flag on, green through its table and
    // the other two samples to 0 unless they are 65535; with it off, nothing.
    {
        // With no table set, the green view changes nothing.
        auto filter = makeFilter (PixelType_RGB16, 8);
        auto untouched = makeTile (PixelType_RGB16, 3, 1, pixels);
        ASSERT_TRUE (filter->apply (untouched.get()));
        EXPECT_EQ (samplesOf (*untouched), pixels);

        setLevels (*filter, 2, 8, 1000, 60000, 0.5);
        auto tile = makeTile (PixelType_RGB16, 3, 1, pixels);
        ASSERT_TRUE (filter->apply (tile.get()));
        const std::vector<int> out = samplesOf (*tile);
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            // Green samples, at i % 3 == 1, go through table 2; red and blue become 0 unless they
            // were 65535.
            const int expected = i % 3 == 1 ? sample (8, 1000, 60000, pixels[i]) : (pixels[i] == 65535 ? 65535 : 0);
            EXPECT_EQ (out[i], expected) << i;
        }
    }

    // Red view, flag on: red mapped, the others on two levels.
    {
        auto filter = makeFilter (PixelType_RGB16, 7);
        // Red's white point is 32767, so red 1000 maps through the table and red 65535 comes out
        // at the top.
        setLevels (*filter, 1, 7, 0, 32767, 0.5);
        auto tile = makeTile (PixelType_RGB16, 3, 1, pixels);
        ASSERT_TRUE (filter->apply (tile.get()));
        const std::vector<int> out = samplesOf (*tile);
        EXPECT_EQ (out[0], sample (7, 0, 32767, 1000));
        EXPECT_EQ (out[1], 0);
        EXPECT_EQ (out[2], 0);
        EXPECT_EQ (out[3], 65535);   // red 65535 stays 65535 through the table
        EXPECT_EQ (out[4], 65535);   // a green of 65535 stays
        EXPECT_EQ (out[5], 0);
    }
}

TEST (LevelsFilter, ContainerOfTheWrongTypeIsLeftAlone)
{
    struct Case { int filterType; int32_t channel; int tileType; };
    for (const Case c : { Case { PixelType_RGB, 3, PixelType_Gray }, { PixelType_RGB, 0, PixelType_RGBA },
                          { PixelType_Gray, 4, PixelType_RGB }, { PixelType_Gray16, 5, PixelType_RGB16 },
                          { PixelType_RGB16, 6, PixelType_Gray16 }, { PixelType_RGB16, 7, PixelType_RGB },
                          { PixelType_RGB, 3, PixelType_YCbCr } })
    {
        SCOPED_TRACE (testing::Message() << "channel " << c.channel << " tile type " << c.tileType);
        auto filter = makeFilter (c.filterType, c.channel);
        // A table is active, so a refused apply shows that the container's type stopped it.
        setLevels (*filter, 0, c.channel, 10, 20, 0.5);
        auto probe = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (probe->create (c.tileType, 2, 2, false));
        // The probe is filled with 77 so any write would show in the samples.
        probe->fill (77);
        const std::vector<int> before = samplesOf (*probe);
        EXPECT_FALSE (filter->apply (probe.get()));
        EXPECT_EQ (samplesOf (*probe), before);
        // apply leaves no lock behind on a container it refuses.
        EXPECT_EQ (probe->getLockCount(), 0);
    }
}

TEST (LevelsFilterState, GoldenBlockAndRoundTrip)
{
    auto filter = makeFilter (PixelType_RGB, 3);
    // Tables 0, 2 and 3 are set and table 1 stays at its default.
    setLevels (*filter, 0, 3, 10, 245, 0.25);
    setLevels (*filter, 2, 3, 0, 200, 0.5);
    setLevels (*filter, 3, 3, 5.5, 250, 0.75);
    // The middles are overwritten after building, so the block must carry the middle as stored,
    // not one recomputed from the position.
    filter->getState (0).middle = 127.5;
    filter->getState (3).middle = 127.75;

    const std::vector<uint8_t> block = saveBlock (*filter);
    ASSERT_EQ (block.size(), 144u);
    EXPECT_EQ (toHex (block),
               "0300000000000000000024400000000000a06e400000000000e05f40000000000000d03f"
               "0300000000000000000000000000000000e06f400000000000e05f40000000000000e03f"
               "03000000000000000000000000000000000069400000000000005940000000000000e03f"
               "0300000000000000000016400000000000406f400000000000f05f40000000000000e83f");

    auto restored = makeFilter (PixelType_RGB, 3);
    // Loading gives back the same active flags, 8-bit tables and middles from the records alone.
    ASSERT_TRUE (loadBlock (*restored, block));
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (restored->getTables().isActive (i), filter->getTables().isActive (i));
        EXPECT_TRUE (std::equal (restored->getTables().table8 (i), restored->getTables().table8 (i) + 256,
                                 filter->getTables().table8 (i)));
        EXPECT_EQ (restored->getState (i).middle, filter->getState (i).middle);
    }
    // Saving the restored filter gives the same bytes again.
    EXPECT_EQ (saveBlock (*restored), block);

    // 16-bit: the direct tables come back equal.
    auto deep = makeFilter (PixelType_RGB16, 6);
    // Two 16-bit tables are set; table 1 is left default and must load inactive.
    setLevels (*deep, 0, 6, 1000, 60000, 0.3);
    setLevels (*deep, 3, 6, 0, 40000, 0.5);
    auto deepRestored = makeFilter (PixelType_RGB16, 6);
    ASSERT_TRUE (loadBlock (*deepRestored, saveBlock (*deep)));
    for (int i : { 0, 3 })
    {
        // Each restored table reports uses16, and its 65536-entry direct table matches entry for
        // entry.
        ASSERT_TRUE (deepRestored->getTables().uses16 (i));
        EXPECT_TRUE (std::equal (deep->getTables().direct16 (i), deep->getTables().direct16 (i) + 65536,
                                 deepRestored->getTables().direct16 (i)));
    }
    EXPECT_FALSE (deepRestored->getTables().isActive (1));
}

TEST (LevelsFilterState, HostileBlocksFailCleanly)
{
    const std::vector<uint8_t> good = blockOf (3, 50, 200, 125, 0.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Refused blocks change nothing.
    std::vector<std::vector<uint8_t>> refused = {
        {}, std::vector<uint8_t> (good.begin(), good.begin() + 143), std::vector<uint8_t> (good.begin(), good.begin() + 36),
        blockOf (3, nan, 200, 125, 0.5), blockOf (3, 50, inf, 125, 0.5), blockOf (3, 50, 200, -inf, 0.5),
        blockOf (3, 50, 200, 125, nan),
    };
    // Only the last record is bad here, and the whole block must still be refused.
    std::vector<uint8_t> lateNan (good);
    putRecord (lateNan, 3, 3, 0, 255, 127.5, nan);
    refused.push_back (lateNan);
    // The refused blocks are the empty one, one byte short, a single record, NaN or infinity in
    // each of record 0's doubles, and the late NaN; record 0 of a good block has black 50, so
    // state 0's black of 0 shows nothing of a refused block was kept.
    for (size_t i = 0; i < refused.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto filter = makeFilter (PixelType_RGB, 3);
        EXPECT_FALSE (loadBlock (*filter, refused[i]));
        EXPECT_FALSE (filter->getTables().isActive (0));
        EXPECT_EQ (filter->getState (0).blackPoint, 0.0);
    }

    // Out of range values are clamped: black -5 reads 0, white 1e9 reads 255,
    // position 7 reads 1.
    auto clamped = makeFilter (PixelType_RGB, 3);
    // Middle 1e12 is clamped to 255 as well, and position 7 to 1, whose table matches a state
    // built at position 1.
    ASSERT_TRUE (loadBlock (*clamped, blockOf (3, -5, 1e9, 1e12, 7)));
    EXPECT_EQ (clamped->getState (0).blackPoint, 0.0);
    EXPECT_EQ (clamped->getState (0).whitePoint, 255.0);
    EXPECT_EQ (clamped->getState (0).middle, 255.0);
    EXPECT_EQ (clamped->getState (0).gammaPosition, 1.0);
    EXPECT_EQ (clamped->getState (0).table8[192], builtState (0, 255, 1.0).table8[192]);

    auto deepClamped = makeFilter (PixelType_Gray16, 5);
    // White 70000 clamps to 65535 and position −1 to 0.
    ASSERT_TRUE (loadBlock (*deepClamped, blockOf (5, 1000, 70000, 0, -1)));
    EXPECT_EQ (deepClamped->getState (0).whitePoint, 65535.0);
    EXPECT_EQ (deepClamped->getState (0).gammaPosition, 0.0);

    // Records of the other width keep the default: an 8-bit record on a
    // 16-bit image turns nothing on, and a 16-bit one on an 8-bit image
    // neither.
    auto deep = makeFilter (PixelType_RGB16, 6);
    // An 8-bit code on a 16-bit filter: no table turns on, white stays 65535 and apply changes no
    // sample.
    ASSERT_TRUE (loadBlock (*deep, blockOf (3, 50, 200, 125, 0.5)));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (deep->getTables().isActive (i)) << i;
    EXPECT_EQ (deep->getState (0).whitePoint, 65535.0);
    auto tile = makeTile (PixelType_RGB16, 2, 1, { 5, 6000, 65535, 100, 200, 300 });
    EXPECT_TRUE (deep->apply (tile.get()));
    EXPECT_EQ (samplesOf (*tile), (std::vector<int> { 5, 6000, 65535, 100, 200, 300 }));

    auto shallow = makeFilter (PixelType_RGB, 3);
    // A 16-bit code on an 8-bit filter: all tables stay off at white 255.
    ASSERT_TRUE (loadBlock (*shallow, blockOf (6, 1000, 60000, 30000, 0.5)));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (shallow->getTables().isActive (i)) << i;
    EXPECT_EQ (shallow->getState (0).whitePoint, 255.0);

    // A 16-bit full-range state is not rebuilt and stays inactive.
    auto full = makeFilter (PixelType_Gray16, 5);
    // Even with middle 1000, a block at black 0, white 65535 and position 0.5 leaves the table off
    // and identity set.
    ASSERT_TRUE (loadBlock (*full, blockOf (5, 0, 65535, 1000, 0.5)));
    EXPECT_FALSE (full->getTables().isActive (0));
    EXPECT_TRUE (full->getState (0).identity);
}

TEST (LevelsFilterThreads, BoundariesMadeOnceWhileTwoThreadsApply)
{
    // Each thread loads a 16-bit state (which makes the shared boundaries on
    // first use) and applies it to its own tile, both at the same moment.
    const std::vector<uint8_t> block = blockOf (5, 1000, 60000, 30500, 0.4);
    // Each thread counts itself ready then spins until both are, so their loadBlock calls start
    // together.
    std::atomic<int> ready { 0 };
    std::vector<int> results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread ([&, t] {
            auto filter = makeFilter (PixelType_Gray16, 5);
            // A 64 × 64 tile of one sample, 1000 or 1007, so its first and last outputs must both
            // equal the reference's single-sample result.
            auto tile = makeTile (PixelType_Gray16, 64, 64, std::vector<int> (4096, 1000 + 7 * t));
            ++ready;
            while (ready.load() < 2) {}
            loadBlock (*filter, block);
            filter->apply (tile.get());
            results[t] = samplesOf (*tile);
        });
    for (auto& thread : threads)
        thread.join();

    // A third filter, loaded after the threads have joined, gives the expected values.
    auto reference = makeFilter (PixelType_Gray16, 5);
    ASSERT_TRUE (loadBlock (*reference, block));
    for (int t = 0; t < 2; ++t)
    {
        auto tile = makeTile (PixelType_Gray16, 1, 1, { 1000 + 7 * t });
        reference->apply (tile.get());
        ASSERT_EQ (results[t].size(), 4096u);
        EXPECT_EQ (results[t].front(), samplesOf (*tile)[0]);
        EXPECT_EQ (results[t].back(), samplesOf (*tile)[0]);
    }
}
