// The profile of real files against vips: pyramids that vips wrote (8-bit
// RGB with LZW, JPEG, 16-bit grey and RGB) and a scanner's slide. For the
// first row, a middle one, the last and the rows on both sides of a tile-row
// boundary, the stored samples turned back (M - s) equal the row vips
// extracts, channel by channel.

#include "graph/GraphSampler.h"
#include "views/ImageView.h"

#include "support/ChainTestUtils.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <unistd.h>

namespace
{
    using testfiles::shellQuote;

    // One row of the file as vips reads it, as bytes.
    std::vector<uint8_t> vipsRow (const std::string& file, const std::string& dir, int row, int width)
    {
        // Both work files sit in dir under fixed names, so each call overwrites the previous row's
        // files.
        const std::string area = dir + "/row.v";
        const std::string raw = dir + "/row.raw";
        // extract_area takes left, top, width and height, here the full width of one row, and
        // rawsave writes its pixels with no header and the bands interleaved per pixel. If either
        // command fails, the result is empty, and the caller's size assertion then fails.
        if (testfiles::run ("vips extract_area " + shellQuote (file) + " " + shellQuote (area) + " 0 "
                            + std::to_string (row) + " " + std::to_string (width) + " 1") != 0
            || testfiles::run ("vips rawsave " + shellQuote (area) + " " + shellQuote (raw)) != 0)
            return {};
        return testfiles::readFile (raw);
    }

    // Counts the sampler's posts under the mutex, so the test thread can block until a given total
    // is reached.
    struct Waiter
    {
        std::mutex mutex;
        std::condition_variable changed;
        int posts = 0;

        // The callback ignores its argument and only bumps the count. It captures this, so the
        // Waiter must outlive every sampler that holds the callback.
        GraphSampler<ViewTile>::Post post()
        {
            return [this] (int)
            {
                std::lock_guard<std::mutex> g (mutex);
                ++posts;
                changed.notify_all();
            };
        }

        // The count is cumulative, so callers pass the total number of posts expected so far, not
        // one per call. It returns false if that total is not reached within 60 seconds.
        bool wait (int count)
        {
            std::unique_lock<std::mutex> g (mutex);
            return changed.wait_for (g, std::chrono::seconds (60), [&] { return posts >= count; });
        }
    };

    // Samples the rows of a file opened in a view and compares each with
    // vips: bands values per pixel of `bytes` bytes each in vips' raw row
    // (more bands than keys, as the alpha of an RGBA reader, are skipped).
    void compareRows (const std::string& path, const std::string& vipsPath, const std::string& dir,
                      const std::vector<int>& rows, int32_t expectedChannel, int bands, int bytes)
    {
        ImageView view;
        ASSERT_TRUE (view.load (path, 0, 1200, 900));
        ASSERT_EQ (view.getChannel(), expectedChannel);
        int width = 0, height = 0;
        view.getFullSize (width, height);

        Waiter waiter;
        // waiter is declared before sampler, so it is destroyed after it and the posted callback
        // never points at a dead Waiter.
        GraphSampler<ViewTile> sampler (view.getChainRoot(), view.getChannel(), waiter.post());
        int posts = 0;
        for (int row : rows)
        {
            SCOPED_TRACE (testing::Message() << "row " << row);
            sampler.setRow (row);
            // One post is expected per setRow, so the wait target grows with each row: the third
            // row waits until posts reaches 3.
            ASSERT_TRUE (waiter.wait (++posts));
            GraphSamples samples;
            int32_t sampledRow = -1;
            // The row that takeSamples reports must be the one just requested, so a stale sample
            // from the previous row fails here.
            ASSERT_TRUE (sampler.takeSamples (sampler.getGeneration(), samples, sampledRow));
            ASSERT_EQ (sampledRow, row);

            const auto theirs = vipsRow (vipsPath, dir, row, width);
            // For the 8-bit RGB pyramids this is 1000 x 3 x 1 = 3000 bytes, and for grey16 it is
            // 1000 x 1 x 2 = 2000.
            ASSERT_EQ (theirs.size(), size_t (width) * size_t (bands) * size_t (bytes));
            const auto keys = graphKeysFor (expectedChannel);
            ASSERT_EQ (samples.size(), keys.size());
            for (size_t k = 0; k < keys.size(); ++k)
            {
                const auto& values = samples[keys[k]];
                ASSERT_EQ (int (values.size()), width);
                const int32_t maximum = graphMaxValue (keys[k]);
                int wrong = 0, firstWrong = -1;
                for (int x = 0; x < width; ++x)
                {
                    // The key index k doubles as the band index, so graphKeysFor must list keys in
                    // the file's band order. For rgb16, x = 10 and k = 2 give (30 + 2) x 2 = 64.
                    // Bands past keys.size(), such as the slide's alpha, are never read.
                    const size_t at = (size_t (x) * size_t (bands) + k) * size_t (bytes);
                    int v = theirs[at];
                    // 16-bit samples are copied out with memcpy and read in the machine's byte
                    // order.
                    if (bytes == 2)
                    {
                        uint16_t v16;
                        std::memcpy (&v16, theirs.data() + at, 2);
                        v = v16;
                    }
                    // The sampler stores values turned over, so maximum minus the stored value
                    // gives the image value: with a maximum of 255, a stored 55 means 200. Only
                    // the first mismatching column is kept, because wrong++ == 0 holds only once.
                    if (maximum - values[size_t (x)] != v && wrong++ == 0)
                        firstWrong = x;
                }
                EXPECT_EQ (wrong, 0) << "key " << keys[k] << ", first at column " << firstWrong;
            }

            // One spot check through vips getpoint.
            std::string point;
            // As a check independent of rawsave, getpoint prints the pixel's band values as
            // space-separated numbers; for a width of 1000 that pixel is column 333.
            ASSERT_EQ (testfiles::run ("vips getpoint " + shellQuote (vipsPath) + " " + std::to_string (width / 3) + " "
                                       + std::to_string (row), &point), 0);
            std::istringstream in (point);
            for (size_t k = 0; k < keys.size(); ++k)
            {
                double v = -1;
                in >> v;
                // The printed value is truncated to int before the comparison.
                EXPECT_EQ (graphMaxValue (keys[k]) - samples[keys[k]][size_t (width / 3)], int (v));
            }
        }
        // Stops the worker before the sampler leaves scope; TearDown then requires that no worker
        // is left running.
        sampler.stop();
    }

    class GraphSlideTest : public ::testing::Test
    {
    protected:
        void TearDown() override
        {
            // Both conditions must hold after every test in this fixture, so a leaked sampler or
            // chain fails the test that left it.
            EXPECT_TRUE (chaintest::waitFor ([] { return GraphSamplerTiming::liveWorkers.load() == 0; }));
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }
    };
}

TEST_F (GraphSlideTest, PyramidsWrittenByVips)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("graphvips");
    const int width = 1000, height = 700;
    std::vector<uint8_t> noise (size_t (width) * height * 3);
    // A fixed seed makes the noise, and any failing column, the same on every run; each byte keeps
    // only the low 8 bits of the generator's output.
    std::mt19937 random (7);
    for (auto& b : noise)
        b = uint8_t (random());
    ASSERT_TRUE (testfiles::writeFile (dir + "/src.raw", noise));

    auto vips = [&] (const std::string& arguments) { return testfiles::run ("cd " + shellQuote (dir) + " && vips " + arguments); };
    const std::string pyramid = " --tile --pyramid --tile-width 256 --tile-height 256";
    // Reads the headerless noise as a 1000 x 700 image with 3 bands.
    ASSERT_EQ (vips ("rawload src.raw src.v 1000 700 3"), 0);
    ASSERT_EQ (vips ("tiffsave src.v lzw.tif --compression lzw" + pyramid), 0);
    ASSERT_EQ (vips ("tiffsave src.v jpeg.tif --compression jpeg --Q 90" + pyramid), 0);
    // Multiplying by 257 maps 255 to 65535, so the 8-bit values spread over the full 16-bit range
    // and stay exact after the cast to ushort.
    ASSERT_EQ (vips ("linear src.v wide.v 257 0"), 0);
    ASSERT_EQ (vips ("cast wide.v rgb16.v ushort"), 0);
    ASSERT_EQ (vips ("tiffsave rgb16.v rgb16.tif --compression lzw" + pyramid), 0);
    // Band 1 of the 16-bit image becomes the grey source.
    ASSERT_EQ (vips ("extract_band rgb16.v grey16.v 1"), 0);
    ASSERT_EQ (vips ("tiffsave grey16.v grey16.tif --compression lzw" + pyramid), 0);

    // Rows 255/256 and 511/512 sit on either side of the 256-pixel tile-row boundaries, and 0 and
    // height - 1 are the edges.
    const std::vector<int> rows { 0, 255, 256, height / 2, 511, 512, height - 1 };
    struct Case { const char* file; int32_t channel; int bands; int bytes; };
    const Case cases[] = {
        { "lzw.tif", DisplayChannel_RGB, 3, 1 },
        { "jpeg.tif", DisplayChannel_RGB, 3, 1 },
        { "rgb16.tif", DisplayChannel_RGB16, 3, 2 },
        { "grey16.tif", DisplayChannel_Gray16, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const std::string path = dir + "/" + c.file;
        // The view and vips read the same file here, unlike the slide case.
        compareRows (path, path, dir, rows, c.channel, c.bands, c.bytes);
    }
}

TEST_F (GraphSlideTest, ScannerSlide)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("graphsvs");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    const std::string link = dir + "/cmu-1-small-region.tif";
    // The link gives the viewer a .tif name for the slide's bytes, while vips still reads the
    // original .svs.
    ASSERT_EQ (symlink (slide.c_str(), link.c_str()), 0);
    // 240-pixel tiles; vips reads the slide through OpenSlide as RGBA.
    compareRows (link, slide, dir, { 0, 239, 240, 1483, 2966 }, DisplayChannel_RGB, 4, 1);
}
