#include "tiles/qn_tile_scalelayer.h"
#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"
#include "support/TileTestUtils.h"

#include <gtest/gtest.h>

using namespace chaintest;

namespace
{
    class ScaleLayerTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (waitUntilAllDestroyed()); }
        TimingGuard timing;
    };

    // A scale layer set up as the filmstrip does, under source.
    qn_ptr<qn_tile_scalelayer> attachScaleLayer (qn_tile_layer* source, int previewWidth, int previewHeight)
    {
        auto scale = qn_ptr<qn_tile_scalelayer>::adopt (createScaleLayer());
        int w = 0, h = 0, tw = 0, th = 0;
        source->getSize (w, h);
        source->getTileSize (tw, th);
        scale->setSize (w, h);
        scale->updateGeometry();
        scale->setTileSize (tw, th);
        EXPECT_TRUE (scale->updateGeometry());
        scale->setPreviewSize (previewWidth, previewHeight);
        EXPECT_TRUE (scale->updateGeometry());
        scale->setLevel (source->getLevel());
        attachCoarserLayer (scale.get(), source);
        return scale;
    }

    // Reads every tile of the layer with the blocking lookup.
    void readWholeLevel (qn_tile_layer* layer)
    {
        int across = 0, down = 0;
        layer->getTileGrid (across, down);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                ASSERT_TRUE (getTileBlocking (layer, { x, y, layer->getLevel() }, nullptr));
    }
}

TEST (PreviewPace, ClampedShareOfFiveSeconds)
{
    struct Case { int across, down, pace; };
    const Case cases[] = { { 10, 8, 62 }, { 1000, 1, 10 }, { 20, 1, 100 }, { 1, 1, 100 }, { 100, 1, 50 },
                           { 0, 5, 100 }, { 0, 0, 100 }, { 70000, 70000, 10 } };
    for (const Case& c : cases)
        EXPECT_EQ (previewPaceMs (c.across, c.down), c.pace) << c.across << " x " << c.down;
}

TEST_F (ScaleLayerTest, PreviewIsThereOnlyWhenTheWholeLevelHasArrived)
{
    // 600 x 400 with 256 tiles: a 3 x 2 level under its own coarser layer.
    Chain chain = makeChain ({ { 600, 400 } }, 256);
    qn_tile_layer* source = chain.root.get();
    auto scale = attachScaleLayer (source, 60, 40);
    const int level = source->getLevel();

    int a = 0, b = 0;
    scale->getTileGrid (a, b);
    EXPECT_EQ (a, 1);
    EXPECT_EQ (b, 1);
    scale->getTileSize (a, b);
    EXPECT_EQ (a, 60);
    EXPECT_EQ (b, 40);
    scale->getSize (a, b);
    EXPECT_EQ (a, 60);
    EXPECT_DOUBLE_EQ (scale->getPreviewScale(), 0.1);
    EXPECT_TRUE (scale->isSmall());

    // Five of six tiles: nothing yet.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (getTileBlocking (source, { i % 3, i / 3, level }, nullptr));
    qn_ptr<qn_zoom_tile_base> preview;
    EXPECT_FALSE (scale->getTile ({ 0, 0, level }, &preview, false));
    EXPECT_FALSE (scale->isComplete());

    ASSERT_TRUE (getTileBlocking (source, { 2, 1, level }, nullptr));
    EXPECT_TRUE (scale->isComplete());
    EXPECT_FALSE (scale->requestTile ({ 0, 0, level }));   // nothing left to ask for

    // The whole-level buffer holds every tile at its place.
    auto whole = scale->getWholeLevelBuffer();
    ASSERT_EQ (whole->getType(), 4);
    const Picture picture = fromBuffer (*whole);
    for (int y : { 0, 255, 256, 399 })
        for (int x : { 0, 255, 256, 511, 512, 599 })
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ (picture.at (x, y, c), FakeTileLoader::pixelValue (4, x / 256, y / 256, 0, c)) << x << "," << y;

    // Wrong keys give nothing; the right one the preview, again and again.
    for (const TileKey& wrong : { TileKey { 1, 0, level }, TileKey { 0, 1, level }, TileKey { 0, 0, level - 1 } })
        EXPECT_FALSE (scale->getTile (wrong, &preview, false));
    ASSERT_TRUE (scale->getTile ({ 0, 0, level }, &preview, false));
    qn_ptr<imageContainer> pixels;
    ASSERT_TRUE (preview->getContainer (pixels, -1));
    EXPECT_EQ (pixels->getWidth(), 60);
    EXPECT_EQ (pixels->getHeight(), 40);
    EXPECT_EQ (pixels->getType(), 4);
    EXPECT_EQ (preview->getKey(), (TileKey { 0, 0, level }));

    qn_ptr<qn_zoom_tile_base> second;
    ASSERT_TRUE (scale->getTile ({ 0, 0, level }, &second, false));
    qn_ptr<imageContainer> secondPixels;
    second->getContainer (secondPixels, -1);
    EXPECT_EQ (fromBuffer (*secondPixels).samples, fromBuffer (*pixels).samples);

    // A tile delivered again after the preview was handed out keeps it available.
    qn_ptr<qn_zoom_tile_base> again;
    ASSERT_TRUE (findCachedTile (source, { 1, 1, level }, again));
    EXPECT_TRUE (scale->putTile (again.get(), false));
    EXPECT_TRUE (scale->getTile ({ 0, 0, level }, nullptr, false));

    chain.dispose();
}

TEST_F (ScaleLayerTest, GreyLevelArrivesAsRgbWithoutTouchingTheSharedBuffers)
{
    Chain chain = makeChain ({ { 600, 400 } }, 256, PixelType_Gray);
    qn_tile_layer* source = chain.root.get();
    auto scale = attachScaleLayer (source, 30, 20);
    readWholeLevel (source);
    ASSERT_TRUE (scale->isComplete());

    const Picture picture = fromBuffer (*scale->getWholeLevelBuffer());
    EXPECT_EQ (picture.channels, 3);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ (picture.at (300, 300, c), FakeTileLoader::pixelValue (6, 1, 1, 0, 0));
        EXPECT_EQ (picture.at (10, 10, c), FakeTileLoader::pixelValue (6, 0, 0, 0, 0));
    }

    // The source layer's own tiles are still grey.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
        {
            qn_ptr<qn_zoom_tile_base> tile;
            ASSERT_TRUE (findCachedTile (source, { x, y, source->getLevel() }, tile));
            qn_ptr<imageContainer> pixels;
            tile->getContainer (pixels, -1);
            EXPECT_EQ (pixels->getType(), PixelType_Gray);
        }
    chain.dispose();
}

// The preview thread reads the level below a thread-less source layer and
// merges it up: the preview appears and the thread stops after handing it out.
TEST_F (ScaleLayerTest, PreviewThreadFillsTheLevel)
{
    // 500 x 375 with 64 tiles, one file level: the source 125 x 93 (2 x 2
    // tiles) is filled from the full-size level's 8 x 6 tiles.
    Chain chain = makeChain ({ { 500, 375 } }, 64);
    qn_tile_layer* source = chain.root->getCoarser()->getCoarser();
    ASSERT_FALSE (source->hasThread());
    auto scale = attachScaleLayer (source, 50, 37);
    startPreview (scale.get());

    ASSERT_TRUE (waitFor ([&] { return scale->isComplete(); }, 20000));
    qn_ptr<qn_zoom_tile_base> preview;
    EXPECT_TRUE (scale->getTile ({ 0, 0, source->getLevel() }, &preview, false));
    EXPECT_TRUE (scale->getPreviewThread().waitForEnd (5000));
    EXPECT_FALSE (scale->getPreviewThread().isRunning());

    // Every full-size tile was read, and the source level is what merging gives.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_GE (chain.loader->readCount ({ x, y, 0 }), 1);
    const auto pyramid = referencePyramid (4, 0, 500, 375, 64, 64, 2);
    const Picture whole = fromBuffer (*scale->getWholeLevelBuffer());
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx)
        {
            const Picture& tile = pyramid[2][static_cast<size_t> (ty)][static_cast<size_t> (tx)];
            for (int y = 0; y < tile.height; ++y)
                for (int x = 0; x < tile.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ (whole.at (tx * 64 + x, ty * 64 + y, c), tile.at (x, y, c)) << x << "," << y;
        }

    scale = nullptr;
    chain.dispose();
}

// A thumbnail read from a large level: once the picture is made, the level's
// thread holds and waits for nothing more for the thumbnail (the walk read
// ahead of the whole-level prefetch, whose remaining requests would be read
// for nobody) and the chain's layers that are not small hold no tile.
TEST_F (ScaleLayerTest, AFinishedPictureLetsGoOfTheLevelsTiles)
{
    // One 320 x 320 file level in 32-pixel tiles (10 x 10) under a 160 x 160
    // source; with a budget of sixteen tiles neither is small.
    tileTiming().layerPixelBudget = 16 * 32 * 32;
    Chain chain = makeChain ({ { 320, 320 } }, 32, 4, Requester_Thumbnail);
    qn_tile_layer* source = chain.root->getCoarser();
    ASSERT_FALSE (chain.root->isSmall());
    ASSERT_FALSE (source->isSmall());
    auto scale = attachScaleLayer (source, 100, 100);

    // The prefetch's requests wait before the walk starts; the thread reads
    // them slowly, so that it is still at it when the picture is made.
    chain.loader->setReadDelay (1);
    qn_ptr<qn_tile_thread> thread = chain.root->threadRef();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_TRUE (enqueueTileRequest ({ x, y, chain.root->getLevel() }, thread.get(), Requester_Thumbnail));
    startPreview (scale.get());
    ASSERT_TRUE (waitFor ([&] { return scale->isComplete(); }, 20000));
    ASSERT_TRUE (scale->getPreviewThread().waitForEnd (5000));

    {
        qn_tile_queue& queue = thread->getQueue();
        qn_scoped_lock guard (queue.getLock());
        EXPECT_TRUE (queue.getBackground().empty());
        EXPECT_TRUE (queue.getUrgent().empty());
        for (const auto& [key, result] : queue.getResults())
            EXPECT_EQ (result.bits & Requester_Thumbnail, 0) << key.x << "," << key.y;
    }
    // What was still being read is filed for nobody.
    ASSERT_TRUE (waitFor ([&] {
        qn_scoped_lock guard (thread->getQueue().getLock());
        return thread->getQueue().getInFlight().empty();
    }));
    {
        qn_scoped_lock guard (thread->getQueue().getLock());
        EXPECT_TRUE (thread->getQueue().getResults().empty());
    }
    EXPECT_EQ (chain.root->getCachedCount(), 0);
    EXPECT_EQ (source->getCachedCount(), 0);
    EXPECT_TRUE (scale->getTile ({ 0, 0, source->getLevel() }, nullptr, false));

    thread = nullptr;
    scale = nullptr;
    chain.dispose();
}

// A read that blocks past the preview's 500 ms stop wait: shutdown returns,
// and when the read ends the preview thread lets go of everything, the last
// reference to its own scale layer included, without waiting for itself.
TEST_F (ScaleLayerTest, ShutdownDuringABlockedReadNeitherHangsNorCrashes)
{
    Chain chain = makeChain ({ { 2000, 1500 } }, 256);
    qn_tile_layer* source = chain.root->getCoarser()->getCoarser();
    auto scale = attachScaleLayer (source, 100, 75);
    chain.loader->holdAll (true);
    startPreview (scale.get());
    ASSERT_TRUE (chain.loader->waitForReads (1));

    // Shutdown returns while the read is still held at its gate (which
    // would have let it go on by itself had the shutdown waited for it).
    chain.root->shutdown();
    EXPECT_EQ (preview_tile_thread::liveWorkers(), 1);   // still inside the read
    EXPECT_FALSE (chain.loader->gateTimedOut());

    qn_ptr<FakeTileLoader> loader = chain.loader;
    scale = nullptr;
    chain.root = nullptr;
    chain.loader = nullptr;

    // Everything let go of while the read is still held.
    EXPECT_EQ (preview_tile_thread::liveWorkers(), 1);
    loader->releaseAll();
    loader = nullptr;
    EXPECT_TRUE (waitUntilAllDestroyed());
}

// A tile whose reads fail every time is given up after the workers' number
// of tries: the preview comes all the same, the tile's part of it is named
// for the views to hatch, and the other tiles of its 2 x 2 group, which can
// never complete, are in the picture. Read at the source's own level, and
// read one level finer and merged up (one failed tile there gives up the
// source tile it is part of).
TEST_F (ScaleLayerTest, AFailedTileIsGivenUpAndThePreviewComesWithoutIt)
{
    struct Case
    {
        const char* name;
        int steps;             // the source lies this many layers above the file level
        TileKey failing;       // at the file level
        TileKey givenUp;       // at the source level
        qn_tile_scalelayer::PreviewArea area;
    };
    // 600 x 400 with 256 tiles read at the source: tile (1, 0) covers
    // 256..511 x 0..255, a tenth of it in the preview.
    // 1200 x 800 with 256 tiles, the source one layer up (600 x 400): the
    // file's (3, 1) is part of the source's (1, 0).
    const Case cases[] = { { "at the source", 0, { 1, 0, 0 }, { 1, 0, 0 }, { 25, 0, 27, 26 } },
                           { "merged up", 1, { 3, 1, 0 }, { 1, 0, 0 }, { 25, 0, 27, 26 } } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        Chain chain = makeChain ({ { 600 << c.steps, 400 << c.steps } }, 256);
        chain.loader->failTile ({ c.failing.x, c.failing.y, 0 });
        qn_tile_layer* source = chain.root.get();
        for (int step = 0; step < c.steps; ++step)
            source = source->getCoarser();
        auto scale = attachScaleLayer (source, 60, 40);
        startPreview (scale.get());

        ASSERT_TRUE (waitFor ([&] { return scale->isComplete(); }, 20000));
        // Tried as often as a worker tries it (the whole-level prefetch may
        // have a worker try it too), then left.
        EXPECT_GE (chain.loader->readCount ({ c.failing.x, c.failing.y, 0 }), 1 + tileTiming().failedReadRetries.load());
        const TileKey givenUp { c.givenUp.x, c.givenUp.y, source->getLevel() };
        EXPECT_TRUE (scale->isGivenUp (givenUp));
        ASSERT_EQ (scale->getGivenUpAreas().size(), 1u);
        EXPECT_EQ (scale->getGivenUpAreas().front(), c.area);

        // The picture comes; the given-up part of the level is white, the
        // group's other tiles (0, 0), (0, 1), (1, 1) and the rest are there.
        qn_ptr<qn_zoom_tile_base> preview;
        EXPECT_TRUE (scale->getTile ({ 0, 0, source->getLevel() }, &preview, false));
        const Picture whole = fromBuffer (*scale->getWholeLevelBuffer());
        for (int c3 = 0; c3 < 3; ++c3)
            EXPECT_EQ (whole.at (300, 100, c3), 255);
        if (c.steps == 0)
            for (const auto& [x, y] : { std::pair { 0, 0 }, { 0, 1 }, { 1, 1 }, { 2, 0 }, { 2, 1 } })
                for (int c3 = 0; c3 < 3; ++c3)
                    EXPECT_EQ (whole.at (x * 256 + 10, y * 256 + 10, c3), FakeTileLoader::pixelValue (4, x, y, 0, c3))
                        << x << "," << y;
        else
        {
            const auto pyramid = referencePyramid (4, 0, 1200, 800, 256, 256, 1);
            for (const auto& [x, y] : { std::pair { 0, 0 }, { 0, 1 }, { 1, 1 }, { 2, 0 }, { 2, 1 } })
                for (int c3 = 0; c3 < 3; ++c3)
                    EXPECT_EQ (whole.at (x * 256 + 10, y * 256 + 10, c3),
                               pyramid[1][size_t (y)][size_t (x)].at (10, 10, c3)) << x << "," << y;
        }

        EXPECT_TRUE (scale->getPreviewThread().waitForEnd (5000));
        scale = nullptr;
        chain.dispose();
    }
}
