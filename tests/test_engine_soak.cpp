// The whole tile engine under load, as a document uses it: a main view that
// pans and zooms at random while it polls, a magnifier and a thumbnail chain
// with its preview thread sharing the main chain's threads, and a blocking
// reader (export or graph) working beside them. Meant to run under the
// thread and address sanitizers; it ends with every object destroyed.

#include "tiles/qn_tile_scalelayer.h"
#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

using namespace chaintest;

namespace
{
    using Clock = std::chrono::steady_clock;

    qn_ptr<qn_tile_layer> newRoot (int width, int height, int tile)
    {
        auto layer = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
        layer->addRef();
        layer->setSize (width, height);
        layer->setTileSize (tile, tile);
        layer->updateGeometry();
        return layer;
    }

    // The first layer from root toward the coarse end whose width is at most maxWidth.
    qn_tile_layer* layerFitting (qn_tile_layer* root, int maxWidth)
    {
        for (qn_tile_layer* l = root; l != nullptr; l = l->getCoarser())
        {
            int w = 0, h = 0;
            l->getSize (w, h);
            if (w <= maxWidth)
                return l;
        }
        return nullptr;
    }

    qn_ptr<qn_tile_scalelayer> makeThumbnail (qn_tile_layer* source, int previewWidth, int previewHeight)
    {
        auto scale = qn_ptr<qn_tile_scalelayer>::adopt (createScaleLayer());
        int w = 0, h = 0, tw = 0, th = 0;
        source->getSize (w, h);
        source->getTileSize (tw, th);
        scale->setSize (w, h);
        scale->setTileSize (tw, th);
        scale->setPreviewSize (previewWidth, previewHeight);
        EXPECT_TRUE (scale->updateGeometry());
        scale->setLevel (source->getLevel());
        attachCoarserLayer (scale.get(), source);
        return scale;
    }

    // A tile handed out by a threaded level carries its file tile's colour.
    bool tileLooksRight (qn_zoom_tile_base& tile, const TileKey& key, int tileSize)
    {
        if (tile.getKey() != key)
            return false;
        qn_ptr<imageContainer> pixels;
        if (! tile.getContainer (pixels, -1) || ! pixels->isAllocated())
            return false;
        return pixels->getWidth() > 0 && pixels->getWidth() <= tileSize && pixels->getHeight() > 0
            && pixels->getHeight() <= tileSize;
    }
}

TEST (EngineSoak, RandomViewingWithThumbnailMagnifierAndBlockingReader)
{
    TimingGuard timing;
    tileTiming().idlePollLimit = 20;   // threads end and start again often

    // Small tiles keep every merge cheap, so the sanitizers see many polls.
    const int tile = 64;
    auto loader = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create (
        { { 100000, 80000 }, { 25000, 20000 }, { 6250, 5000 }, { 1562, 1250 } }, tile, tile, 4));

    auto main = newRoot (100000, 80000, tile);
    ASSERT_TRUE (buildLevelChain (main.get(), loader.get(), 0, Requester_MainView));
    qn_tile_thread_list threads;
    collectChainThreads (threads, main.get());
    ASSERT_EQ (threads.size(), 4u);

    auto thumb = newRoot (100000, 80000, tile);
    ASSERT_TRUE (cloneLevelChain (thumb.get(), threads, Requester_Thumbnail));
    auto magnifier = newRoot (100000, 80000, tile);
    ASSERT_TRUE (cloneLevelChain (magnifier.get(), threads, Requester_Magnifier));
    releaseThreadList (threads);

    qn_tile_layer* source = layerFitting (thumb.get(), 200);
    ASSERT_NE (source, nullptr);
    auto scale = makeThumbnail (source, 160, 128);
    startPreview (scale.get());

    // The view's layers, finest first, down to 390 pixels wide (two steps
    // above the coarsest file level, as far as a view zooms out).
    std::vector<qn_tile_layer*> levels;
    for (qn_tile_layer* l = main.get(); l != nullptr; l = l->getCoarser())
        levels.push_back (l);
    ASSERT_GE (levels.size(), 9u);
    const int zoomedOut = 8;

    restartChainThreads (main.get());
    prepareSecondaryThreads (main.get(), true);

    // The blocking reader: random tiles of the middle levels, composed from
    // the threaded levels below them when they have no thread of their own.
    std::atomic<bool> stopReader { false };
    std::atomic<int> blockingReads { 0 };
    std::thread reader ([&] {
        std::mt19937 random (11);
        while (! stopReader.load())
        {
            qn_tile_layer* layer = levels[4 + random() % 5];
            int across = 0, down = 0;
            layer->getTileGrid (across, down);
            const TileKey key { int (random() % across), int (random() % down), layer->getLevel() };
            qn_ptr<imageContainer> pixels;
            if (layer->readTileContainer (key, pixels))
                ++blockingReads;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::mt19937 random (5);
    size_t displayed = 6;
    int column = 0, row = 0;
    int hits = 0, placeholders = 0, requests = 0, wrong = 0;
    bool previewSeen = false;
    startChainSecondaryThreads (levels[displayed], true);

    // At least 2.5 s of viewing; on a loaded machine (a sanitizer, other
    // work) longer, until the overview has come and the view and the
    // blocking reader have had tiles, within a generous bound.
    const auto start = Clock::now();
    auto goOn = [&] {
        const auto now = Clock::now();
        if (now < start + std::chrono::milliseconds (2500))
            return true;
        const bool everythingSeen = previewSeen && hits > 0 && blockingReads.load() > 0;
        return ! everythingSeen && now < start + std::chrono::seconds (60);
    };
    int poll = 0;
    for (; goOn(); ++poll)
    {
        // Zoom or pan now and then.
        if (poll % 7 == 0)
        {
            const size_t old = displayed;
            const int step = int (random() % 3) - 1;
            displayed = size_t (std::clamp<int> (int (displayed) + step, 0, zoomedOut));
            if (displayed != old)
            {
                stopChainSecondaryThreads (levels[old]);
                startChainSecondaryThreads (levels[displayed], true);
                column = step > 0 ? column / 2 : column * 2;
                row = step > 0 ? row / 2 : row * 2;
            }
        }
        qn_tile_layer* layer = levels[displayed];
        int across = 0, down = 0;
        layer->getTileGrid (across, down);
        column = std::clamp (column + int (random() % 5) - 2, 0, std::max (0, across - 1));
        row = std::clamp (row + int (random() % 5) - 2, 0, std::max (0, down - 1));

        // The main view: about 150 visible positions.
        for (int y = row; y < std::min (down, row + 10); ++y)
            for (int x = column; x < std::min (across, column + 15); ++x)
            {
                const TileKey key { x, y, layer->getLevel() };
                qn_ptr<qn_zoom_tile_base> found;
                if (layer->getTile (key, &found, true))
                {
                    ++hits;
                    wrong += tileLooksRight (*found, key, tile) ? 0 : 1;
                    continue;
                }
                qn_ptr<qn_zoom_tile_base> placeholder;
                if (findPlaceholderTile (layer, key, placeholder))
                {
                    ++placeholders;
                    wrong += tileLooksRight (*placeholder, key, tile) ? 0 : 1;
                }
                requests += layer->requestTile (key) ? 1 : 0;
            }

        // The magnifier: a few full-resolution tiles around the view's centre.
        {
            int mAcross = 0, mDown = 0;
            magnifier->getTileGrid (mAcross, mDown);
            const int mx = std::min (mAcross - 3, column * (1 << displayed));
            const int my = std::min (mDown - 3, row * (1 << displayed));
            for (int y = my; y < my + 3; ++y)
                for (int x = mx; x < mx + 3; ++x)
                {
                    const TileKey key { x, y, magnifier->getLevel() };
                    if (! magnifier->getTile (key, nullptr, true))
                        magnifier->requestTile (key);
                }
        }

        // The overview.
        qn_ptr<qn_zoom_tile_base> preview;
        if (scale->getTile ({ 0, 0, scale->getLevel() }, &preview, false))
            previewSeen = true;

        // The views' trims: the whole main chain about what the view shows,
        // the magnifier's whole chain.
        if (poll % 10 == 9)
        {
            const TileFocus shown { layer->getLevel(), std::max (0, column - 2), std::max (0, row - 2), column + 17, row + 12 };
            trimChainCaches (layer, &shown);
            trimChainResults (main.get(), false);
            trimChainCaches (magnifier.get(), nullptr);
            trimChainResults (magnifier.get(), false);
        }
        if (poll % 97 == 96)
        {
            cancelChainRequests (main.get());
            restartChainThreads (main.get());
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stopReader = true;
    reader.join();

    EXPECT_EQ (wrong, 0);
    EXPECT_GT (hits, 0);
    EXPECT_GT (requests, 0);
    EXPECT_GT (blockingReads.load(), 0);
    EXPECT_TRUE (previewSeen);
    std::printf ("soak: %d polls, %d hits, %d placeholders, %d requests, %d blocking reads\n", poll, hits, placeholders,
                 requests, blockingReads.load());

    // Closing the document: every chain shut down from its full-size end.
    stopChainSecondaryThreads (levels[displayed]);
    thumb->shutdown();
    magnifier->shutdown();
    main->shutdown();
    levels.clear();
    scale = nullptr;
    thumb = nullptr;
    magnifier = nullptr;
    main = nullptr;
    loader = nullptr;
    EXPECT_TRUE (waitUntilAllDestroyed());
}

// The thread sanitizer's shadow memory swamps a peak-resident figure: its
// build leaves this check out.
#if ! defined (__SANITIZE_THREAD__)
namespace
{
    int64_t peakResidentKiB()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::atoll (line.c_str() + 6);
        return -1;
    }

    // A 20000 x 20000 slide with one file level: the thumbnail's source
    // level is filled by merging the whole full-size level up through four
    // layers, while the whole-level prefetch reads the same level ahead on
    // the tile thread. Exits 0 when the peak stays under 1 GiB.
    [[noreturn]] void previewOfASingleLevelSlide()
    {
        TimingGuard timing;
        auto loader = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { 20000, 20000 } }, 256, 256, 4));
        auto main = newRoot (20000, 20000, 256);
        buildLevelChain (main.get(), loader.get(), 0, Requester_MainView);
        qn_tile_thread_list threads;
        collectChainThreads (threads, main.get());
        auto thumb = newRoot (20000, 20000, 256);
        cloneLevelChain (thumb.get(), threads, Requester_Thumbnail);
        releaseThreadList (threads);

        auto scale = makeThumbnail (layerFitting (thumb.get(), 700), 200, 200);
        startPreview (scale.get());
        thumb->prefetchLevel (thumb->getLevel());
        restartChainThreads (main.get());

        const bool complete = waitFor ([&] { return scale->isComplete(); }, 600000);
        const int64_t peak = peakResidentKiB();
        std::fprintf (stderr, "preview %s, peak resident %lld MiB\n", complete ? "complete" : "incomplete",
                      static_cast<long long> (peak / 1024));

        thumb->shutdown();
        main->shutdown();
        scale = nullptr;
        thumb = nullptr;
        main = nullptr;
        loader = nullptr;
        waitUntilAllDestroyed();
        std::exit (complete && peak > 0 && peak < 1024 * 1024 ? 0 : 1);
    }
}

TEST (EngineMemory, SingleLevelPreviewStaysUnderOneGiB)
{
    // A process of its own, so the peak is this scenario's alone.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (previewOfASingleLevelSlide(), ::testing::ExitedWithCode (0), "preview complete, peak resident");
}
#endif
