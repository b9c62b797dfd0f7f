// The levels dialog's histograms: counting tiles of every pixel layout,
// the black and white points of Auto, and the histogram picture.

#include "core/imageContainer.h"
#include "dialogs/LevelHistograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // A container of type, two rows of width pixels padded as the engine
    // allocates them; samples are given row after row, channels interleaved.
    qn_ptr<imageContainer> makeTile (int type, const std::vector<int>& samples, int width = 2)
    {
        auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (c->create (type, width, 2, false));
        uint8_t* data = nullptr;
        int step = 0;
        c->lock (data, step);
        // Padding that a careless count would take for pixels.
        std::memset (data, 0x5A, static_cast<size_t> (step) * 2);
        const int perRow = static_cast<int> (samples.size()) / 2;
        for (int y = 0; y < 2; ++y)
            for (int i = 0; i < perRow; ++i)
            {
                const int v = samples[static_cast<size_t> (y * perRow + i)];
                if (c->getBitsPerChannel() == 16)
                {
                    const auto s = static_cast<uint16_t> (v);
                    std::memcpy (data + y * step + 2 * i, &s, 2);
                }
                else
                    data[y * step + i] = static_cast<uint8_t> (v);
            }
        c->unlock();
        return c;
    }

    using Counts = std::map<int, int64_t>;   // bin -> count

    void expectBins (const LevelHistograms& h, int channel, const Counts& expected)
    {
        for (int bin = 0; bin < LevelHistograms::binCount; ++bin)
        {
            const auto it = expected.find (bin);
            const int64_t want = it == expected.end() ? 0 : it->second;
            if (h.bin (channel, bin) != want)
            {
                ADD_FAILURE() << "channel " << channel << " bin " << bin << ": " << h.bin (channel, bin) << " != " << want;
                return;
            }
        }
    }

    std::string rgbAt (const HistogramPicture& p, int x, int y)
    {
        const uint8_t* px = p.pixel (x, y);
        return std::to_string (px[0]) + "," + std::to_string (px[1]) + "," + std::to_string (px[2]);
    }

    const std::string grey = "160,160,160";
    const std::string white = "255,255,255";
    const std::string black = "0,0,0";
}

TEST (LevelHistograms, CountsEveryLayoutIntoItsChannels)
{
    struct Case
    {
        const char* name;
        int type;
        std::vector<int> samples;
        Counts value, red, green, blue;
    };
    const Case cases[] = {
        { "RGB", 4, { 0, 0, 0, 255, 255, 255, 10, 20, 30, 200, 100, 50 },
          { { 0, 1 }, { 255, 1 }, { 30, 1 }, { 200, 1 } },
          { { 0, 1 }, { 255, 1 }, { 10, 1 }, { 200, 1 } },
          { { 0, 1 }, { 255, 1 }, { 20, 1 }, { 100, 1 } },
          { { 0, 1 }, { 255, 1 }, { 30, 1 }, { 50, 1 } } },
        // Blue, green, red in memory: the same pixels as the RGB case.
        { "BGR", 1, { 0, 0, 0, 255, 255, 255, 30, 20, 10, 50, 100, 200 },
          { { 0, 1 }, { 255, 1 }, { 30, 1 }, { 200, 1 } },
          { { 0, 1 }, { 255, 1 }, { 10, 1 }, { 200, 1 } },
          { { 0, 1 }, { 255, 1 }, { 20, 1 }, { 100, 1 } },
          { { 0, 1 }, { 255, 1 }, { 30, 1 }, { 50, 1 } } },
        { "grey", 6, { 0, 255, 7, 7 }, { { 0, 1 }, { 255, 1 }, { 7, 2 } }, {}, {}, {} },
        // Two sample values a bin: 0 and 1 share bin 0, 65535 is in 32767.
        { "grey 16", 11, { 0, 65535, 1, 3 }, { { 0, 2 }, { 32767, 1 }, { 1, 1 } }, {}, {}, {} },
        { "RGB 16", 12, { 0, 65535, 2, 65535, 65535, 65535, 100, 7, 9, 40000, 40001, 39999 },
          { { 32767, 2 }, { 50, 1 }, { 20000, 1 } },
          { { 0, 1 }, { 32767, 1 }, { 50, 1 }, { 20000, 1 } },
          { { 32767, 2 }, { 3, 1 }, { 20000, 1 } },
          { { 1, 1 }, { 32767, 1 }, { 4, 1 }, { 19999, 1 } } },
        { "RGBA counts nothing", 5, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }, {}, {}, {}, {} },
        { "one channel counts nothing", 0, { 1, 2, 3, 4 }, {}, {}, {}, {} },
        { "YCbCr counts nothing", 3, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, {}, {}, {}, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        LevelHistograms h;
        auto tile = makeTile (c.type, c.samples);
        h.countTile (*tile);
        expectBins (h, 0, c.value);
        expectBins (h, 1, c.red);
        expectBins (h, 2, c.green);
        expectBins (h, 3, c.blue);

        // Counting adds up; finish totals every channel.
        h.countTile (*tile);
        h.finish();
        int64_t valuePixels = 0;
        for (const auto& [bin, count] : c.value)
            valuePixels += count * 2;
        EXPECT_EQ (h.getPixelCount (0), valuePixels);
        h.clear();
        EXPECT_EQ (h.getPixelCount (0), 0);
        expectBins (h, 0, {});
    }
}

TEST (LevelHistograms, OddWidthsCountTheirLastPixel)
{
    LevelHistograms h;
    h.countTile (*makeTile (4, { 1, 2, 3, 1, 2, 3, 9, 8, 7, 1, 2, 3, 1, 2, 3, 9, 8, 7 }, 3));
    expectBins (h, 0, { { 3, 4 }, { 9, 2 } });
    expectBins (h, 1, { { 1, 4 }, { 9, 2 } });
    expectBins (h, 3, { { 3, 4 }, { 7, 2 } });
}

TEST (LevelHistograms, AutoLevelsSkipTwoPerThousandAtEachEnd)
{
    struct Case
    {
        const char* name;
        Counts bins;
        bool sixteenBit;
        double black, white;
    };
    const Case cases[] = {
        { "one at 0, one at 5, 998 at 120", { { 0, 1 }, { 5, 1 }, { 120, 998 } }, false, 5, 120 },
        { "the same in 16-bit bins", { { 0, 1 }, { 5, 1 }, { 120, 998 } }, true, 10, 240 },
        // Fewer than 500 pixels: one pixel is enough at either end.
        { "small image", { { 3, 1 }, { 40, 98 }, { 250, 1 } }, false, 3, 250 },
        // No bin above the low one: the white point stays at the top.
        { "one colour", { { 50, 1000 } }, false, 50, 255 },
        { "one colour 16", { { 30000, 1000 } }, true, 60000, 65535 },
        { "empty", {}, false, 0, 255 },
        { "empty 16", {}, true, 0, 65535 },
        { "top bins", { { 0, 500 }, { 32767, 500 } }, true, 0, 65534 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int64_t> bins (LevelHistograms::binCount, 0);
        int64_t n = 0;
        for (const auto& [bin, count] : c.bins)
        {
            bins[static_cast<size_t> (bin)] = count;
            n += count;
        }
        const AutoLevels levels = findAutoLevels (bins, n, c.sixteenBit);
        EXPECT_EQ (levels.blackPoint, c.black);
        EXPECT_EQ (levels.whitePoint, c.white);
    }
}

TEST (LevelHistograms, PictureHasItsGridWhateverTheCounts)
{
    struct Case
    {
        bool sixteenBit;
        int width;
        std::vector<int> lines;
    };
    for (const Case& c : { Case { false, 256, { 0, 51, 102, 153, 204, 255 } },
                           Case { true, 512, { 0, 102, 204, 306, 408, 511 } } })
    {
        SCOPED_TRACE (c.width);
        // An empty histogram and one of 66 pixels (too few for a scale) show
        // the grid only.
        LevelHistograms empty;
        LevelHistograms few;
        few.getBins (0)[10] = 66;
        few.finish();
        for (const LevelHistograms* h : { &empty, &few })
        {
            HistogramPicture picture;
            drawHistogramPicture (picture, *h, 0, c.sixteenBit);
            ASSERT_EQ (picture.width, c.width);
            for (int y = 0; y <= 100; ++y)
                for (int x = 0; x < c.width; ++x)
                {
                    const bool line = y == 0 || y == 100 || std::find (c.lines.begin(), c.lines.end(), x) != c.lines.end();
                    ASSERT_EQ (rgbAt (picture, x, y), line ? grey : white) << x << "," << y;
                }
        }
    }
}

TEST (LevelHistograms, BarsStandOnRow99AndAreCutAtOnePointFivePercent)
{
    // 10000 pixels: 1.5 % is 150, the scale, as the highest bin holds more.
    LevelHistograms h;
    auto& bins = h.getBins (1);
    bins[10] = 5000;   // far above 150: cut at 100 rows
    bins[20] = 75;     // half the scale: 50 rows
    bins[30] = 1;      // 200 / 150 = 1: (1 + 1) / 2 = 1 row
    bins[40] = 4924;
    h.finish();
    ASSERT_EQ (h.getPixelCount (1), 10000);

    HistogramPicture picture;
    drawHistogramPicture (picture, h, 1, false);
    const auto barRows = [&] (int x) {
        int rows = 0;
        for (int y = 0; y <= 100; ++y)
            rows += rgbAt (picture, x, y) == black ? 1 : 0;
        return rows;
    };
    EXPECT_EQ (barRows (10), 100);
    EXPECT_EQ (rgbAt (picture, 10, 0), black);     // over the top line
    EXPECT_EQ (rgbAt (picture, 10, 100), grey);    // the bottom line stays
    EXPECT_EQ (barRows (20), 50);
    EXPECT_EQ (rgbAt (picture, 20, 50), black);
    EXPECT_EQ (rgbAt (picture, 20, 49), white);
    EXPECT_EQ (barRows (30), 1);
    EXPECT_EQ (rgbAt (picture, 30, 99), black);
    EXPECT_EQ (barRows (11), 0);
    EXPECT_EQ (rgbAt (picture, 51, 50), grey);     // a grid line without a bar
}

TEST (LevelHistograms, BarsOfHugeCountsKeepTheirHeight)
{
    // Over 2.7 billion pixels: the scale is the 40 M bin, a 20 M bin is half
    // as high. "bin x 200" of 20 M does not fit 32 bits.
    LevelHistograms h;
    auto& bins = h.getBins (0);
    for (int i = 0; i < 256; ++i)
        bins[static_cast<size_t> (i)] = 10400000;
    bins[7] = 40000000;
    bins[5] = 20000000;
    h.finish();
    EXPECT_EQ (h.getPixelCount (0), 254LL * 10400000 + 60000000);
    EXPECT_EQ (h.getHighestBin (0), 40000000);

    HistogramPicture picture;
    drawHistogramPicture (picture, h, 0, false);
    const auto top = [&] (int x) {
        int y = 0;
        while (y < 100 && rgbAt (picture, x, y) != black)
            ++y;
        return y;
    };
    EXPECT_EQ (top (7), 0);     // 200 -> 100 rows
    EXPECT_EQ (top (5), 50);    // 100 -> 50 rows
    EXPECT_EQ (top (100), 74);  // 10.4 M x 200 / 40 M = 52 -> 26 rows
}

TEST (LevelHistograms, SixteenBitColumnsSumTheirSixtyFourBins)
{
    LevelHistograms h;
    auto& bins = h.getBins (0);
    bins[192] = 30;       // column 3: 30 x 200 / 150 = 40
    bins[255] = 30;       // column 3 again: + 40
    bins[1000] = 150;     // column 15: 200
    bins[32767] = 9790;   // column 511, cut
    h.finish();

    HistogramPicture picture;
    drawHistogramPicture (picture, h, 0, true);
    ASSERT_EQ (picture.width, 512);
    EXPECT_EQ (rgbAt (picture, 3, 60), black);
    EXPECT_EQ (rgbAt (picture, 3, 59), white);
    EXPECT_EQ (rgbAt (picture, 15, 0), black);
    EXPECT_EQ (rgbAt (picture, 511, 0), black);
    EXPECT_EQ (rgbAt (picture, 4, 99), white);
}
