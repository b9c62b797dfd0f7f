// How the levels dialog samples an image: the level it chooses from a chain,
// the requests and counting of its timer ticks with the fake loader's tile
// threads, tiles that never arrive, and the histograms of a real pyramid
// against vips.

#include "core/qn_stream.h"
#include "dialogs/LevelHistograms.h"
#include "dialogs/LevelSampler.h"
#include "formats/SVSTileLoader.h"
#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"
#include "support/ScopedChain.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"
#include "tiles/qn_tile_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace chaintest;

namespace
{
    class LevelSamplingTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (waitUntilAllDestroyed()); }
        TimingGuard timing;
    };

    // Holds the read of every tile of a file level at its gate.
    void holdLevel (FakeTileLoader& loader, int across, int down)
    {
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                loader.holdTile ({ x, y, 0 });
    }

    std::vector<TileKey> rowMajorKeys (int across, int down, int level, int count)
    {
        std::vector<TileKey> keys;
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                if (static_cast<int> (keys.size()) < count)
                    keys.push_back ({ x, y, level });
        return keys;
    }

    // Every key the thread has waiting, in flight or finished.
    std::set<TileKey> requestedKeys (qn_tile_thread& thread)
    {
        qn_tile_queue& q = thread.getQueue();
        qn_scoped_lock guard (q.getLock());
        std::set<TileKey> keys;
        for (const auto& r : q.getUrgent())
            keys.insert (r.key);
        for (const auto& [key, r] : q.getBackground())
            keys.insert (key);
        for (const auto& key : q.getInFlight())
            keys.insert (key);
        for (const auto& [key, r] : q.getResults())
            keys.insert (key);
        return keys;
    }

    std::vector<TileKey> urgentKeys (qn_tile_thread& thread)
    {
        qn_tile_queue& q = thread.getQueue();
        qn_scoped_lock guard (q.getLock());
        std::vector<TileKey> keys;
        for (const auto& r : q.getUrgent())
            keys.push_back (r.key);
        return keys;
    }

    bool hasResult (qn_tile_thread& thread, const TileKey& key)
    {
        qn_scoped_lock guard (thread.getQueue().getLock());
        return thread.getQueue().getResults().count (key) != 0;
    }

    // Ticks as the dialog's timer would, polling for the tile threads in
    // between, until sampling ends; false when it does not within ms.
    bool sampleToEnd (LevelSampler& sampler, LevelHistograms& histograms, int ms = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (! sampler.tick (histograms).finished)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        histograms.finish();
        return true;
    }

    // The histograms of a set of pictures, counted here sample by sample.
    struct Expected
    {
        std::vector<std::vector<int64_t>> bins = std::vector<std::vector<int64_t>> (4, std::vector<int64_t> (LevelHistograms::binCount, 0));

        void add (const Picture& p, bool sixteenBit)
        {
            const int shift = sixteenBit ? 1 : 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                {
                    if (p.channels == 1)
                    {
                        ++bins[0][static_cast<size_t> (p.at (x, y, 0) >> shift)];
                        continue;
                    }
                    int top = 0;
                    for (int c = 0; c < 3; ++c)
                    {
                        ++bins[static_cast<size_t> (c + 1)][static_cast<size_t> (p.at (x, y, c) >> shift)];
                        top = std::max (top, p.at (x, y, c));
                    }
                    ++bins[0][static_cast<size_t> (top >> shift)];
                }
        }
    };

    void expectHistograms (const LevelHistograms& h, const Expected& e)
    {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ (h.getBins (c), e.bins[static_cast<size_t> (c)]) << "channel " << c;
    }
}

TEST_F (LevelSamplingTest, ChoosesTheFirstLevelAboveFourMegapixelsWithinSixSteps)
{
    struct Case
    {
        const char* name;
        std::vector<qn_level_size> fileLevels;
        int tile;
        qn_level_size chosen;
        bool threaded;
    };
    const Case cases[] = {
        // 2048 x 2048 is 4,194,304 pixels: far enough.
        { "2048 x 2048 stops", { { 4096, 4096 }, { 2048, 2048 } }, 256, { 2048, 2048 }, true },
        // 2047 x 2049 is 4,194,303: one step finer.
        { "2047 x 2049 goes on", { { 4094, 4098 }, { 2047, 2049 } }, 256, { 4094, 4098 }, true },
        // Small images are sampled whole.
        { "the full-size end", { { 1000, 700 } }, 256, { 1000, 700 }, true },
        // From a 16 x 16 coarsest layer six steps reach 1024 x 1024.
        { "six steps at most", { { 2048, 2048 }, { 1024, 1024 } }, 16, { 1024, 1024 }, true },
        // 2048 x 2048 is merged only; its finer neighbour reads its tiles.
        { "the finer neighbour with a thread", { { 4096, 4096 } }, 256, { 4096, 4096 }, true },
        // Neither has a thread: the chosen layer stays.
        { "no thread near", { { 8192, 8192 } }, 256, { 2048, 2048 }, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedChain chain = scopedChain (c.fileLevels, c.tile);
        // Any layer of the chain leads to the same choice.
        for (qn_tile_layer* source : { chain.root.get(), chain.layerAt (1) })
        {
            auto chosen = chooseSamplingLayer (source);
            ASSERT_NE (chosen, nullptr);
            int w = 0, h = 0;
            chosen->getSize (w, h);
            EXPECT_EQ ((qn_level_size { w, h }), c.chosen);
            EXPECT_EQ (chosen->hasThread(), c.threaded);
        }
        EXPECT_EQ (chain.loader->totalReads(), 0);
        chain.dispose();
    }
    EXPECT_EQ (chooseSamplingLayer (nullptr), nullptr);
}

TEST_F (LevelSamplingTest, TicksCountArrivalsAndRequestOneTileForEach)
{
    // 2048 x 2048 RGB with 256 tiles: 64 tiles on the threaded full-size layer.
    ScopedChain chain = scopedChain ({ { 2048, 2048 } }, 256);
    auto layer = chooseSamplingLayer (chain.root.get());
    ASSERT_EQ (layer.get(), chain.root.get());
    auto thread = layer->threadRef();
    const int level = layer->getLevel();
    const std::vector<TileKey> order = rowMajorKeys (8, 8, level, 64);

    holdLevel (*chain.loader, 8, 8);
    LevelSampler sampler;
    LevelHistograms histograms;
    sampler.start (layer.get());
    EXPECT_EQ (sampler.getTotal(), 64);
    EXPECT_EQ (sampler.getPendingCount(), 64);
    EXPECT_EQ (sampler.getUnrequestedCount(), 48);
    const std::set<TileKey> first16 (order.begin(), order.begin() + 16);
    EXPECT_EQ (requestedKeys (*thread), first16);

    // Nothing has arrived: nothing counted, nothing asked again while tiles
    // remain unrequested. (The worker waits at the gate of the first tile it
    // took.)
    ASSERT_TRUE (chain.loader->waitForReads (1));
    const FakeTileLoader::Key held = chain.loader->readOrder().front();
    const TileKey heldKey { held.x, held.y, level };
    ASSERT_TRUE (chain.loader->waitUntilHeld (held));
    const auto urgentBefore = urgentKeys (*thread);
    auto step = sampler.tick (histograms);
    EXPECT_FALSE (step.counted);
    EXPECT_FALSE (step.finished);
    EXPECT_EQ (urgentKeys (*thread), urgentBefore);
    EXPECT_DOUBLE_EQ (sampler.getProgress(), 16.0 / 64);
    // Even lost requests are not repeated before every tile was requested.
    cancelRequester (thread.get(), layer->getRequesterBit());
    sampler.tick (histograms);
    EXPECT_TRUE (urgentKeys (*thread).empty());

    // One tile arrives: it is counted and the next unrequested tile asked for.
    chain.loader->releaseTile (held);
    ASSERT_TRUE (waitFor ([&] { return hasResult (*thread, heldKey); }));
    step = sampler.tick (histograms);
    EXPECT_TRUE (step.counted);
    EXPECT_EQ (sampler.getCountedTiles(), 1);
    EXPECT_EQ (sampler.getPendingCount(), 63);
    EXPECT_EQ (sampler.getUnrequestedCount(), 47);
    EXPECT_TRUE (requestedKeys (*thread).count (order[16]) != 0);
    EXPECT_FALSE (requestedKeys (*thread).count (order[17]) != 0);
    EXPECT_DOUBLE_EQ (sampler.getProgress(), 17.0 / 64);
    const int value = FakeTileLoader::pixelValue (4, held.x, held.y, 0, 0);
    EXPECT_EQ (histograms.bin (1, value), 256 * 256);
    EXPECT_EQ (histograms.getBins (1)[static_cast<size_t> (value == 1 ? 2 : 1)], 0);

    // The rest arrives; the histograms are those of the 64 tiles.
    chain.loader->releaseAll();
    ASSERT_TRUE (sampleToEnd (sampler, histograms));
    EXPECT_EQ (sampler.getCountedTiles(), 64);
    EXPECT_DOUBLE_EQ (sampler.getProgress(), 1.0);
    EXPECT_EQ (chain.loader->totalReads(), 64);
    Expected expected;
    for (const TileKey& k : order)
        expected.add (fakeTile (4, k.x, k.y, 0, 2048, 2048, 256, 256), false);
    expectHistograms (histograms, expected);
    chain.dispose();
}

TEST_F (LevelSamplingTest, CachedTilesAreCountedAFewAtATickInTheirOrder)
{
    // Sampled once, the 64 tiles stay cached: sampling again finds them all
    // at the first tick, and counts them over two ticks, row after row.
    ScopedChain chain = scopedChain ({ { 2048, 2048 } }, 256);
    LevelHistograms first;
    {
        LevelSampler sampler;
        sampler.start (chain.root.get());
        ASSERT_TRUE (sampleToEnd (sampler, first));
    }
    const int reads = chain.loader->totalReads();

    LevelSampler sampler;
    LevelHistograms again;
    sampler.start (chain.root.get());
    const int perTick = static_cast<int> (LevelSampler::tickPixelBudget / (256 * 256));
    ASSERT_EQ (perTick, 32);
    auto step = sampler.tick (again);
    EXPECT_TRUE (step.counted);
    EXPECT_FALSE (step.finished);
    EXPECT_EQ (sampler.getCountedTiles(), perTick);
    const int level = chain.root->getLevel();
    EXPECT_EQ (sampler.getPending().front(), (TileKey { 0, 4, level }));
    step = sampler.tick (again);
    EXPECT_TRUE (step.finished);
    EXPECT_EQ (sampler.getCountedTiles(), 64);
    again.finish();
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (again.getBins (c), first.getBins (c));
    EXPECT_EQ (chain.loader->totalReads(), reads);
    chain.dispose();
}

TEST_F (LevelSamplingTest, MissingTilesAreAskedForAgainOnePerTickOnceAllWereRequested)
{
    // 512 x 512 with 256 tiles: four tiles, all requested at once.
    ScopedChain chain = scopedChain ({ { 512, 512 } }, 256);
    auto thread = chain.root->threadRef();
    const int level = chain.root->getLevel();
    holdLevel (*chain.loader, 2, 2);
    LevelSampler sampler;
    LevelHistograms histograms;
    sampler.start (chain.root.get());
    EXPECT_EQ (sampler.getUnrequestedCount(), 0);
    EXPECT_DOUBLE_EQ (sampler.getProgress(), 1.0);
    ASSERT_TRUE (chain.loader->waitForReads (1));
    const FakeTileLoader::Key held = chain.loader->readOrder().front();
    ASSERT_TRUE (chain.loader->waitUntilHeld (held));

    // The waiting requests are lost (the view's level changed, say); the
    // tile being read arrives and is counted.
    cancelRequester (thread.get(), chain.root->getRequesterBit());
    ASSERT_TRUE (urgentKeys (*thread).empty());
    chain.loader->releaseTile (held);
    ASSERT_TRUE (waitFor ([&] { return hasResult (*thread, { held.x, held.y, level }); }));

    // Each tick asks again for the first missing tile only.
    const TileKey firstMissing = held.x == 0 && held.y == 0 ? TileKey { 1, 0, level } : TileKey { 0, 0, level };
    EXPECT_TRUE (sampler.tick (histograms).counted);
    EXPECT_EQ (requestedKeys (*thread), std::set<TileKey> { firstMissing });
    EXPECT_FALSE (sampler.tick (histograms).counted);
    EXPECT_EQ (requestedKeys (*thread), std::set<TileKey> { firstMissing });

    // Once read, the repeats move on to the next missing tile.
    chain.loader->releaseAll();
    ASSERT_TRUE (sampleToEnd (sampler, histograms));
    EXPECT_EQ (sampler.getCountedTiles(), 4);
    chain.dispose();
}

TEST_F (LevelSamplingTest, ATileThatFailsForEverStillLetsSamplingEnd)
{
    ScopedChain chain = scopedChain ({ { 512, 512 } }, 256);
    chain.loader->failTile ({ 1, 0, 0 }, -1);
    LevelSampler sampler;
    LevelHistograms histograms;
    sampler.start (chain.root.get());
    ASSERT_TRUE (sampleToEnd (sampler, histograms));
    EXPECT_EQ (sampler.getCountedTiles(), 3);
    EXPECT_EQ (sampler.getGivenUpTiles(), 1);
    EXPECT_EQ (histograms.getPixelCount (0), 3 * 256 * 256);
    // The first read and the retries the threads allow, no more.
    EXPECT_EQ (chain.loader->readCount ({ 1, 0, 0 }), 1 + tileTiming().failedReadRetries.load());
    chain.dispose();
}

TEST_F (LevelSamplingTest, AMergedTileIsGivenUpWithAnyOfItsFinerTiles)
{
    // 2048 x 2048 with 256 tiles: 1024 x 1024 (level 2) and 512 x 512
    // (level 1) are merged from the threaded full-size layer.
    ScopedChain chain = scopedChain ({ { 2048, 2048 } }, 256);
    chain.loader->failTile ({ 3, 0, 0 }, -1);
    qn_tile_layer* half = chain.layerAt (2);
    qn_tile_layer* quarter = chain.layerAt (1);
    auto thread = chain.root->threadRef();
    EXPECT_TRUE (half->requestTile ({ 1, 0, 2 }));
    ASSERT_TRUE (waitFor ([&] {
        qn_scoped_lock guard (thread->getQueue().getLock());
        return thread->getQueue().isGivenUp ({ 3, 0, 3 });
    }));

    EXPECT_TRUE (isSampleTileGivenUp (chain.root.get(), { 3, 0, 3 }));
    EXPECT_FALSE (isSampleTileGivenUp (chain.root.get(), { 2, 0, 3 }));
    EXPECT_TRUE (isSampleTileGivenUp (half, { 1, 0, 2 }));
    EXPECT_FALSE (isSampleTileGivenUp (half, { 0, 0, 2 }));
    EXPECT_TRUE (isSampleTileGivenUp (quarter, { 0, 0, 1 }));
    EXPECT_FALSE (isSampleTileGivenUp (quarter, { 1, 0, 1 }));
    chain.dispose();
}

TEST_F (LevelSamplingTest, MergedTilesAreCountedAsTheyCompose)
{
    // Sampling a layer without a thread: its tiles come from merging four
    // tiles each of the threaded level below.
    ScopedChain chain = scopedChain ({ { 2048, 2048 } }, 256);
    qn_tile_layer* half = chain.layerAt (2);
    ASSERT_FALSE (half->hasThread());
    LevelSampler sampler;
    LevelHistograms histograms;
    sampler.start (half);
    EXPECT_EQ (sampler.getTotal(), 16);
    ASSERT_TRUE (sampleToEnd (sampler, histograms));
    EXPECT_EQ (sampler.getCountedTiles(), 16);

    const auto pyramid = referencePyramid (4, 0, 2048, 2048, 256, 256, 1);
    Expected expected;
    for (const auto& row : pyramid[1])
        for (const Picture& p : row)
            expected.add (p, false);
    expectHistograms (histograms, expected);
    chain.dispose();
}

TEST_F (LevelSamplingTest, SamplesWhileSeveralWorkersReadTheLevel)
{
    // The dialog's thread ticks while the level's tile thread and both its
    // secondary workers read, with uneven read times.
    for (int type : { 4, 12, 6, 11 })
    {
        SCOPED_TRACE (type);
        ScopedChain chain = scopedChain ({ { 2048, 2048 } }, 256, type);
        chain.loader->setReadDelay (1);
        chain.loader->setTileDelay ({ 3, 3, 0 }, 20);
        auto thread = chain.root->threadRef();
        startSecondaryThreads (thread.get(), true, true);

        LevelSampler sampler;
        LevelHistograms histograms;
        sampler.start (chooseSamplingLayer (chain.root.get()).get());
        ASSERT_TRUE (sampleToEnd (sampler, histograms));
        EXPECT_EQ (sampler.getCountedTiles(), 64);

        const bool wide = type == 11 || type == 12;
        Expected expected;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                expected.add (fakeTile (type, x, y, 0, 2048, 2048, 256, 256), wide);
        expectHistograms (histograms, expected);
        stopSecondaryThreads (thread.get());
        chain.dispose();
    }
}

namespace
{
    // A chain on a slide file, as a view starts one.
    struct FileChain
    {
        qn_ptr<qn_tileloader_base> loader;
        qn_ptr<qn_tile_layer> root;

        explicit FileChain (const std::string& path)
        {
            qn_ptr<qn_stream> stream;
            if (openFileStream (stream, path.c_str()) != StreamResult_Ok || ! openSlideLoader (stream.get(), &loader))
                return;
            root.attach (new qn_tile_layer());
            root->addRef();
            int w = 0, h = 0, tw = 0, th = 0;
            loader->getLevelSize (0, 0, w, h);
            loader->getTileSize (0, tw, th);
            root->setSize (w, h);
            root->setTileSize (tw, th);
            root->updateGeometry();
            buildLevelChain (root.get(), loader.get(), 0, Requester_MainView);
        }

        ~FileChain()
        {
            if (root != nullptr)
                root->shutdown();
        }
    };

    std::vector<uint8_t> runVips (const std::string& dir, const std::string& args, const std::string& outName)
    {
        const std::string out = dir + "/" + outName;
        EXPECT_EQ (testfiles::run ("vips " + args + " " + testfiles::shellQuote (out)), 0) << args;
        return testfiles::readFile (out);
    }

    uint32_t readU32 (const std::vector<uint8_t>& bytes, size_t index)
    {
        uint32_t v;
        std::memcpy (&v, bytes.data() + index * 4, 4);
        return v;
    }
}

TEST_F (LevelSamplingTest, HistogramsOfARealPyramidMatchVips)
{
    REQUIRE_TOOL ("vips");
    struct Case
    {
        const char* name;
        int width, height;
        uint16_t samples, bits;
        int page;   // the file level the sampling lands on
    };
    // 4100 x 4100: the 2050 x 2050 second page is the first above 4 M
    // pixels. 1800 x 1200 is sampled at full size.
    const Case cases[] = {
        { "8-bit RGB", 4100, 4100, 3, 8, 1 },
        { "16-bit grey", 1800, 1200, 1, 16, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string dir = testfiles::makeTempDir ("levels");
        const std::string source = dir + "/source.tif";
        const std::string pyramid = dir + "/pyramid.tif";
        ASSERT_TRUE (slidefixtures::writeTiledTiff (source, uint32_t (c.width), uint32_t (c.height), 256, c.samples, c.bits, false, false));
        ASSERT_EQ (testfiles::run ("vips tiffsave " + testfiles::shellQuote (source) + " " + testfiles::shellQuote (pyramid)
                                   + " --tile --pyramid --compression lzw --tile-width 256 --tile-height 256"),
                   0);

        LevelHistograms histograms;
        {
            FileChain chain (pyramid);
            ASSERT_NE (chain.root, nullptr);
            auto layer = chooseSamplingLayer (chain.root.get());
            ASSERT_TRUE (layer->hasThread());
            ASSERT_EQ (layer->threadRef()->getFileLevel(), c.page);
            LevelSampler sampler;
            sampler.start (layer.get());
            ASSERT_TRUE (sampleToEnd (sampler, histograms, 120000));
            EXPECT_EQ (sampler.getGivenUpTiles(), 0);
        }

        const std::string page = testfiles::shellQuote (pyramid + "[page=" + std::to_string (c.page) + "]");
        const std::vector<uint8_t> hist = runVips (dir, "hist_find " + page + " " + testfiles::shellQuote (dir + "/hist.v")
                                                   + " && vips rawsave " + testfiles::shellQuote (dir + "/hist.v"), "hist.raw");
        const std::vector<uint8_t> raw = runVips (dir, "rawsave " + page, "page.raw");
        const size_t pixels = size_t (c.width >> c.page) * size_t (c.height >> c.page);
        const int bands = c.samples;

        Expected expected;
        if (c.bits == 8)
        {
            ASSERT_EQ (hist.size(), size_t (256) * bands * 4);
            for (int b = 0; b < bands; ++b)
                for (int i = 0; i < 256; ++i)
                    expected.bins[static_cast<size_t> (b + 1)][static_cast<size_t> (i)] = readU32 (hist, size_t (i) * bands + b);
            ASSERT_EQ (raw.size(), pixels * 3);
            for (size_t p = 0; p < pixels; ++p)
                ++expected.bins[0][std::max ({ raw[3 * p], raw[3 * p + 1], raw[3 * p + 2] })];
        }
        else
        {
            // vips counts every 16-bit value; the dialog's bins hold two.
            ASSERT_EQ (hist.size(), size_t (65536) * 4);
            for (int i = 0; i < 65536; ++i)
                expected.bins[0][static_cast<size_t> (i / 2)] += readU32 (hist, size_t (i));
            ASSERT_EQ (raw.size(), pixels * 2);
            std::vector<int64_t> fromRaw (LevelHistograms::binCount, 0);
            for (size_t p = 0; p < pixels; ++p)
                ++fromRaw[static_cast<size_t> ((raw[2 * p] | (raw[2 * p + 1] << 8)) >> 1)];
            EXPECT_EQ (fromRaw, expected.bins[0]);
        }
        expectHistograms (histograms, expected);
        EXPECT_EQ (histograms.getPixelCount (0), int64_t (pixels));
    }
}
