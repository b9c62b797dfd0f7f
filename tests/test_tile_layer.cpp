#include "tiles/qn_tile_layer.h"
#include "support/AllocationWatch.h"
#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"
#include "support/TileTestUtils.h"

#include <gtest/gtest.h>

using namespace chaintest;
using tiletest::TilePtr;

namespace
{
    qn_ptr<qn_tile_layer> makeLayer (int width, int height, int tile = 256, int level = 0)
    {
        auto layer = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
        layer->addRef();
        layer->setSize (width, height);
        layer->setTileSize (tile, tile);
        layer->setLevel (level);
        layer->updateGeometry();
        return layer;
    }

    TilePtr solidTile (int x, int y, int level, int w = 256, int h = 256, int value = 100)
    {
        const int values[3] = { value, value, value };
        return tiletest::makeSolidTile (4, { x, y, level }, w, h, values);
    }

    class TileLayerTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (waitUntilAllDestroyed()); }
        TimingGuard timing;
    };
}

TEST_F (TileLayerTest, GeometryTable)
{
    struct Case { int width, height, tile; bool ok; int across, down, edgeW, edgeH; bool small; };
    const Case cases[] = {
        { 1000, 700, 256, true, 4, 3, 232, 188, true },
        { 1024, 512, 256, true, 4, 2, 0, 0, true },
        { 2048, 2048, 256, true, 8, 8, 0, 0, true },       // exactly 4,194,304 pixels
        { 2049, 2048, 256, true, 9, 8, 1, 0, false },
        { 5000, 5000, 256, true, 20, 20, 136, 136, false },
        { 200, 100, 256, true, 1, 1, 200, 100, true },
        { 0, 700, 256, false, 0, 0, 0, 0, false },
        { 1000, 700, 0, false, 0, 0, 0, 0, false },
        { -5, 700, 256, false, 0, 0, 0, 0, false },
        { 2000000000, 2000000000, 256, true, 7812500, 7812500, 0, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << "x" << c.height << " / " << c.tile);
        auto layer = makeLayer (c.width, c.height, c.tile);
        EXPECT_EQ (layer->updateGeometry(), c.ok);
        int across = 0, down = 0, ew = 0, eh = 0;
        layer->getTileGrid (across, down);
        layer->getEdgeSizes (ew, eh);
        EXPECT_EQ (across, c.across);
        EXPECT_EQ (down, c.down);
        EXPECT_EQ (ew, c.edgeW);
        EXPECT_EQ (eh, c.edgeH);
        EXPECT_EQ (layer->isSmall(), c.small);
    }
}

TEST_F (TileLayerTest, ChainForThreeFileLevels)
{
    auto loader = qn_ptr<FakeTileLoader>::adopt (
        FakeTileLoader::create ({ { 100000, 80000 }, { 25000, 20000 }, { 6250, 5000 } }, 240, 240, 4));
    loader->setLevelPixelType (1, 3);   // YCbCr levels are read as RGB
    loader->setLevelPixelType (2, 6);
    auto root = makeLayer (100000, 80000, 240);
    ASSERT_TRUE (buildLevelChain (root.get(), loader.get(), 0, 1));

    struct Expected { int width, height, fileLevel, pixelType; };
    const Expected expected[] = {
        { 100000, 80000, 0, 4 }, { 50000, 40000, -1, 0 }, { 25000, 20000, 1, 4 }, { 12500, 10000, -1, 0 },
        { 6250, 5000, 2, 6 }, { 3125, 2500, -1, 0 }, { 1562, 1250, -1, 0 }, { 781, 625, -1, 0 },
        { 390, 312, -1, 0 }, { 195, 156, -1, 0 },
    };
    const int count = static_cast<int> (std::size (expected));

    qn_tile_layer* layer = root.get();
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_NE (layer, nullptr);
        int w = 0, h = 0;
        layer->getSize (w, h);
        EXPECT_EQ (w, expected[i].width);
        EXPECT_EQ (h, expected[i].height);
        EXPECT_EQ (layer->getLevel(), count - 1 - i);
        EXPECT_EQ (layer->getScale(), 1 << i);
        EXPECT_EQ (layer->getRequesterBit(), 1);
        auto thread = layer->threadRef();
        EXPECT_EQ (thread != nullptr, expected[i].fileLevel >= 0);
        if (thread != nullptr)
        {
            EXPECT_EQ (thread->getFileLevel(), expected[i].fileLevel);
            EXPECT_EQ (thread->getPixelType(), expected[i].pixelType);
            EXPECT_EQ (thread->getLoader(), loader.get());
        }
        if (i > 0)
            EXPECT_EQ (layer->getFiner()->getCoarser(), layer);
        layer = layer->getCoarser();
    }
    EXPECT_EQ (layer, nullptr);   // 195 x 156 fits one tile: the chain ends there

    // The threads of the chain, finest first, collected only from the full-size end.
    qn_tile_thread_list threads;
    collectChainThreads (threads, root->getCoarser());
    EXPECT_TRUE (threads.empty());
    collectChainThreads (threads, root.get());
    ASSERT_EQ (threads.size(), 3u);
    EXPECT_EQ (threads[2]->getFileLevel(), 2);

    // A thumbnail chain on the same file shares them.
    auto thumb = makeLayer (100000, 80000, 240);
    ASSERT_TRUE (cloneLevelChain (thumb.get(), threads, 2));
    int shared = 0;
    for (qn_tile_layer* l = thumb.get(); l != nullptr; l = l->getCoarser())
    {
        EXPECT_EQ (l->getRequesterBit(), 2);
        if (auto t = l->threadRef())
        {
            EXPECT_EQ (t.get(), threads[static_cast<size_t> (shared)].get());
            ++shared;
        }
    }
    EXPECT_EQ (shared, 3);
    releaseThreadList (threads);
    EXPECT_EQ (threads[0], nullptr);

    // Shutdown leaves every layer without links; the threads stay referenced.
    std::vector<qn_tile_layer*> layers;
    for (qn_tile_layer* l = root.get(); l != nullptr; l = l->getCoarser())
        layers.push_back (l);
    std::vector<qn_ptr<qn_tile_layer>> held (layers.begin(), layers.end());
    root->shutdown();
    thumb->shutdown();
    for (auto& l : held)
    {
        EXPECT_EQ (l->getCoarser(), nullptr);
        EXPECT_EQ (l->getFiner(), nullptr);
    }
    EXPECT_TRUE (held[2]->hasThread());
}

TEST_F (TileLayerTest, FileLevelsAreAdoptedWithinOnePixel)
{
    struct Case { int width, height; bool adopted; };
    const Case cases[] = { { 25001, 19999, true }, { 24999, 20001, true }, { 25002, 20000, false }, { 25000, 19998, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << "x" << c.height);
        auto loader = qn_ptr<FakeTileLoader>::adopt (
            FakeTileLoader::create ({ { 100000, 80000 }, { c.width, c.height } }, 240, 240, 4));
        auto root = makeLayer (100000, 80000, 240);
        ASSERT_TRUE (buildLevelChain (root.get(), loader.get(), 0, 1));
        qn_tile_layer* quarter = root->getCoarser()->getCoarser();
        int w = 0, h = 0;
        quarter->getSize (w, h);
        EXPECT_EQ (quarter->hasThread(), c.adopted);
        EXPECT_EQ (w, c.adopted ? c.width : 25000);
        EXPECT_EQ (h, c.adopted ? c.height : 20000);
        // The next layer halves the adopted size.
        quarter->getCoarser()->getSize (w, h);
        EXPECT_EQ (w, (c.adopted ? c.width : 25000) / 2);
        EXPECT_EQ (h, (c.adopted ? c.height : 20000) / 2);
        root->shutdown();
    }
}

TEST_F (TileLayerTest, QuadsExpectWhatTheGridHas)
{
    // 1200 x 700 with 256 tiles: a 5 x 3 grid.
    struct Case { int x, y, expected; bool completeAtOnce; };
    const Case cases[] = { { 4, 2, 1, true }, { 4, 0, 9, false }, { 2, 2, 3, false }, { 3, 2, 3, false }, { 1, 1, 15, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.x << "," << c.y);
        auto layer = makeLayer (1200, 700);
        ASSERT_TRUE (layer->putTile (solidTile (c.x, c.y, 0).get(), false));
        qn_tileQuadBase quad;
        ASSERT_TRUE (layer->getQuadAt (c.x, c.y, quad));
        EXPECT_EQ (quad.expected, c.expected);
        EXPECT_EQ (quad.isComplete(), c.completeAtOnce);
        EXPECT_EQ (layer->getCachedCount(), 1);
    }
}

TEST_F (TileLayerTest, PutTileRefusesWhatDoesNotBelongAndIgnoresDuplicates)
{
    auto layer = makeLayer (1200, 700);   // 5 x 3, edges 176 x 188
    EXPECT_FALSE (layer->putTile (nullptr, false));
    EXPECT_FALSE (layer->putTile (solidTile (5, 0, 0).get(), false));
    EXPECT_FALSE (layer->putTile (solidTile (0, 3, 0).get(), false));
    EXPECT_FALSE (layer->putTile (solidTile (-2, 0, 0).get(), false));
    EXPECT_FALSE (layer->putTile (solidTile (0, 0, 1).get(), false));   // another level's tile
    EXPECT_EQ (layer->getQuadCount(), 0);

    TilePtr first = solidTile (1, 0, 0, 256, 256, 10);
    ASSERT_TRUE (layer->putTile (first.get(), false));
    EXPECT_TRUE (layer->putTile (solidTile (1, 0, 0, 256, 256, 99).get(), false));
    EXPECT_EQ (layer->getCachedCount(), 1);
    qn_ptr<qn_zoom_tile_base> cached;
    ASSERT_TRUE (findCachedTile (layer.get(), { 1, 0, 0 }, cached));
    EXPECT_EQ (cached.get(), first.get());

    // An edge tile is cut to the level's edge without touching the buffer it
    // came with, which a thread's results may share with other chains.
    TilePtr edge = solidTile (4, 2, 0);
    qn_ptr<imageContainer> original;
    edge->getContainer (original, -1);
    ASSERT_TRUE (layer->putTile (edge.get(), false));
    int w = 0, h = 0;
    edge->getSize (w, h);
    EXPECT_EQ (w, 176);
    EXPECT_EQ (h, 188);
    EXPECT_EQ (original->getWidth(), 256);
    EXPECT_EQ (original->getHeight(), 256);
}

TEST_F (TileLayerTest, TrimEvictsCompleteQuadsInRowOrder)
{
    // 70 tiles of 256 x 256 (4,587,520 pixels) on a 20 x 20 grid: in each of
    // the two quad rows an incomplete group first, then complete ones.
    auto build = [] {
        auto layer = makeLayer (5120, 5120);
        auto put = [&] (int x, int y) { EXPECT_TRUE (layer->putTile (solidTile (x, y, 0).get(), false)); };
        for (int quadRow : { 0, 2 })
        {
            put (0, quadRow);
            put (1, quadRow);
            put (0, quadRow + 1);
            const int complete = quadRow == 0 ? 9 : 7;
            for (int q = 1; q <= complete; ++q)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        put (2 * q + dx, quadRow + dy);
        }
        EXPECT_EQ (layer->getCachedCount(), 70);
        return layer;
    };

    auto layer = build();
    trimTileCache (layer.get(), false);
    // Two groups go (66 tiles still held 4,325,376 pixels), then 62 remain.
    EXPECT_EQ (layer->getCachedCount(), 62);
    qn_tileQuadBase quad;
    ASSERT_TRUE (layer->getQuadAt (2, 0, quad));
    EXPECT_EQ (quad.getTileCount(), 0);
    EXPECT_EQ (quad.expected, 15);    // the emptied group stays in the map
    ASSERT_TRUE (layer->getQuadAt (4, 0, quad));
    EXPECT_EQ (quad.getTileCount(), 0);
    ASSERT_TRUE (layer->getQuadAt (6, 0, quad));
    EXPECT_EQ (quad.getTileCount(), 4);
    ASSERT_TRUE (layer->getQuadAt (0, 0, quad));
    EXPECT_EQ (quad.getTileCount(), 3);   // incomplete groups are never evicted
    EXPECT_EQ (layer->getQuadCount(), 18);

    // Below the budget nothing more goes.
    trimTileCache (layer.get(), false);
    EXPECT_EQ (layer->getCachedCount(), 62);

    trimTileCache (layer.get(), true);
    EXPECT_EQ (layer->getCachedCount(), 0);
    EXPECT_EQ (layer->getQuadCount(), 0);
}

TEST_F (TileLayerTest, TrimSkipsSmallLayersAndWalksTowardTheFullSizeEnd)
{
    auto loader = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { 5120, 5120 } }, 256, 256, 4));
    auto root = makeLayer (5120, 5120);
    ASSERT_TRUE (buildLevelChain (root.get(), loader.get(), 0, 1));
    qn_tile_layer* coarser = root->getCoarser();     // 2560 x 2560: not small
    qn_tile_layer* small = coarser->getCoarser();     // 1280 x 1280: small
    ASSERT_TRUE (small->isSmall());
    ASSERT_FALSE (coarser->isSmall());

    ASSERT_TRUE (small->putTile (solidTile (0, 0, small->getLevel()).get(), false));
    ASSERT_TRUE (coarser->putTile (solidTile (0, 0, coarser->getLevel()).get(), false));
    ASSERT_TRUE (root->putTile (solidTile (3, 3, root->getLevel()).get(), false));

    trimTileCache (small, true);
    EXPECT_EQ (small->getCachedCount(), 1);
    EXPECT_EQ (coarser->getCachedCount(), 0);
    EXPECT_EQ (root->getCachedCount(), 0);
    root->shutdown();
}

// The trim a view runs over its whole chain, with the part it shows as the
// focus (columns and rows 10 to 14 of the level-1 layer).
TEST_F (TileLayerTest, ChainTrimDropsTheFarthestGroupsFirstAndKeepsWhatTheFocusNeeds)
{
    const TileFocus focus { 1, 10, 10, 15, 15 };
    auto put = [] (qn_tile_layer* layer, int x, int y) {
        EXPECT_TRUE (layer->putTile (solidTile (x, y, layer->getLevel()).get(), false));
    };
    // Columns and rows [first, end) of a layer, less one tile.
    auto putSquare = [&put] (qn_tile_layer* layer, int first, int end, std::pair<int, int> missing) {
        for (int y = first; y < end; ++y)
            for (int x = first; x < end; ++x)
                if (std::pair (x, y) != missing)
                    put (layer, x, y);
    };
    auto tilesAt = [] (qn_tile_layer* layer, int x, int y) {
        qn_tileQuadBase quad;
        return layer->getQuadAt (x, y, quad) ? quad.getTileCount() : 0;
    };

    // A coarser layer (the focus is columns and rows 5 to 7 there) holding
    // columns and rows 0 to 9 but (4, 4): 99 tiles. Only the nine groups
    // four tiles away go, the group waiting for (4, 4) next to the focus
    // stays; without a focus only complete groups go, in key order.
    for (const bool focused : { true, false })
    {
        SCOPED_TRACE (focused);
        auto coarse = makeLayer (4096, 4096, 256, 0);
        auto shown = makeLayer (8192, 8192, 256, 1);
        attachCoarserLayer (coarse.get(), shown.get());
        putSquare (coarse.get(), 0, 10, { 4, 4 });

        trimChainCaches (shown.get(), focused ? &focus : nullptr);
        EXPECT_EQ (coarse->getCachedCount(), 63);
        EXPECT_EQ (tilesAt (coarse.get(), 4, 4), 3);
        for (int y = 0; y < 10; y += 2)
            for (int x = 0; x < 10; x += 2)
            {
                const bool far = x == 0 || y == 0;
                const bool early = y < 2 || (y == 2 && x < 8);     // the first nine complete groups
                if (x != 4 || y != 4)
                    EXPECT_EQ (tilesAt (coarse.get(), x, y), (focused ? far : early) ? 0 : 4) << x << "," << y;
            }
        shown->shutdown();
    }

    // The focus's own layer keeps everything that touches the focus, over
    // the budget as it may be; a far group goes.
    {
        const TileFocus wide { 1, 0, 0, 10, 10 };
        auto shown = makeLayer (8192, 8192, 256, 1);
        putSquare (shown.get(), 0, 10, { -1, -1 });
        putSquare (shown.get(), 30, 32, { -1, -1 });
        trimChainCaches (shown.get(), &wide);
        EXPECT_EQ (shown->getCachedCount(), 100);
        EXPECT_EQ (tilesAt (shown.get(), 30, 30), 0);
    }

    // A finer layer (the focus is columns and rows 20 to 29 there): a far
    // group waiting for tiles goes first, then complete groups in the focus,
    // already merged into the focus's level, in key order; the group in the
    // focus that still waits for a tile stays.
    {
        auto shown = makeLayer (8192, 8192, 256, 1);
        auto fine = makeLayer (16384, 16384, 256, 2);
        attachCoarserLayer (shown.get(), fine.get());
        putSquare (fine.get(), 20, 30, { 28, 28 });
        for (const auto& [x, y] : { std::pair { 60, 60 }, { 61, 60 }, { 60, 61 } })
            put (fine.get(), x, y);
        ASSERT_EQ (fine->getCachedCount(), 102);
        ASSERT_EQ (shown->getCachedCount(), 24);     // the complete groups, merged

        trimChainCaches (shown.get(), &focus);
        EXPECT_EQ (fine->getCachedCount(), 63);
        EXPECT_EQ (tilesAt (fine.get(), 60, 60), 0);
        EXPECT_EQ (tilesAt (fine.get(), 28, 28), 3);
        EXPECT_EQ (tilesAt (fine.get(), 26, 22), 0);     // the ninth group in key order
        EXPECT_EQ (tilesAt (fine.get(), 28, 22), 4);
        EXPECT_EQ (shown->getCachedCount(), 24);
        fine->shutdown();
    }
}

// A complete group composes into the coarser layer exactly like our own
// merge-and-halve pyramid, edges included, two levels up.
TEST_F (TileLayerTest, ComposedLevelsEqualTheReferencePyramid)
{
    struct Case { int width, height, tile, type; };
    const Case cases[] = { { 1000, 700, 256, 4 }, { 251, 177, 64, 4 }, { 225, 130, 64, 6 }, { 256, 192, 64, 4 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << "x" << c.height << " / " << c.tile << " type " << c.type);
        Chain chain = makeChain ({ { c.width, c.height } }, c.tile, c.type);
        qn_tile_layer* full = chain.root.get();
        int across = 0, down = 0;
        full->getTileGrid (across, down);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                ASSERT_TRUE (getTileBlocking (full, { x, y, full->getLevel() }, nullptr));

        const auto pyramid = referencePyramid (c.type, 0, c.width, c.height, c.tile, c.tile, 2);
        qn_tile_layer* layer = full;
        for (int step = 1; step <= 2; ++step)
        {
            layer = layer->getCoarser();
            ASSERT_NE (layer, nullptr);
            const auto& grid = pyramid[static_cast<size_t> (step)];
            for (size_t y = 0; y < grid.size(); ++y)
                for (size_t x = 0; x < grid[y].size(); ++x)
                {
                    SCOPED_TRACE (testing::Message() << "step " << step << " tile " << x << "," << y);
                    qn_ptr<qn_zoom_tile_base> tile;
                    ASSERT_TRUE (findCachedTile (layer, { int (x), int (y), layer->getLevel() }, tile));
                    qn_ptr<imageContainer> pixels;
                    ASSERT_TRUE (tile->getContainer (pixels, -1));
                    EXPECT_EQ (pixels->getType(), c.type);
                    const Picture actual = fromBuffer (*pixels);
                    ASSERT_EQ (actual.width, grid[y][x].width);
                    ASSERT_EQ (actual.height, grid[y][x].height);
                    EXPECT_EQ (actual.samples, grid[y][x].samples);
                }
        }
        EXPECT_EQ (chain.loader->totalReads(), across * down);
        chain.dispose();
    }
}

// With consume, a completed group leaves the finer cache once: the count
// drops by its four tiles, and a parent already held is not merged again.
TEST_F (TileLayerTest, ConsumingComposeCountsTheGroupOutOnce)
{
    auto coarser = makeLayer (512, 512, 256, 0);
    auto finer = makeLayer (1024, 1024, 256, 1);
    attachCoarserLayer (coarser.get(), finer.get());

    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (finer->putTile (solidTile (i & 1, i >> 1, 1).get(), true));
    EXPECT_EQ (finer->getCachedCount(), 0);
    EXPECT_EQ (finer->getQuadCount(), 0);
    qn_ptr<qn_zoom_tile_base> parent;
    ASSERT_TRUE (findCachedTile (coarser.get(), { 0, 0, 0 }, parent));

    // The same group again: counted in, counted out, the parent kept as it was.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (finer->putTile (solidTile (i & 1, i >> 1, 1, 256, 256, 7).get(), true));
    EXPECT_EQ (finer->getCachedCount(), 0);
    qn_ptr<qn_zoom_tile_base> again;
    ASSERT_TRUE (findCachedTile (coarser.get(), { 0, 0, 0 }, again));
    EXPECT_EQ (again.get(), parent.get());
    EXPECT_EQ (coarser->getCachedCount(), 1);

    // Without consume the group stays cached after composing.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (finer->putTile (solidTile (2 + (i & 1), i >> 1, 1).get(), false));
    EXPECT_EQ (finer->getCachedCount(), 4);
    EXPECT_TRUE (findCachedTile (coarser.get(), { 1, 0, 0 }, parent));
    finer->shutdown();
}

// Lookups compose a complete group whenever they meet it; once the coarser
// layer holds the parent, no 512 x 512 merge buffer is made again (seen
// through the allocation hooks of the address sanitizer's build).
#ifdef KESTRIN_ALLOCATION_HOOKS
TEST_F (TileLayerTest, HeldParentIsNotMergedAgain)
{
    ASSERT_TRUE (AllocationWatch::available());

    auto coarser = makeLayer (512, 512, 256, 0);
    auto finer = makeLayer (1024, 1024, 256, 1);
    attachCoarserLayer (coarser.get(), finer.get());
    const size_t mergeBytes = 512 * 512 * 3;

    {
        AllocationWatch first;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE (finer->putTile (solidTile (i & 1, i >> 1, 1).get(), false));
        EXPECT_GE (first.largest(), mergeBytes);
    }
    {
        AllocationWatch again;
        for (int i = 0; i < 10; ++i)
        {
            qn_ptr<qn_zoom_tile_base> tile;
            EXPECT_TRUE (getTileBlocking (finer.get(), { 1, 1, 1 }, &tile));
            EXPECT_FALSE (finer->requestTile ({ 0, 1, 1 }));
        }
        EXPECT_LT (again.largest(), mergeBytes);
    }
    EXPECT_EQ (coarser->getCachedCount(), 1);
    finer->shutdown();
}
#endif

// Every layer, thread and loader goes when the chains are shut down and let
// go; until shutdown the chain keeps itself alive.
TEST_F (TileLayerTest, ShutdownBreaksTheCyclesAndEverythingIsDestroyed)
{
    Chain chain = makeChain ({ { 4000, 3000 }, { 1000, 750 } }, 256);
    qn_tile_thread_list threads;
    collectChainThreads (threads, chain.root.get());
    ASSERT_EQ (threads.size(), 2u);

    auto thumb = makeLayer (4000, 3000);
    ASSERT_TRUE (cloneLevelChain (thumb.get(), threads, 2));
    releaseThreadList (threads);

    // Work in flight on both chains, secondaries running.
    restartChainThreads (chain.root.get());
    startChainSecondaryThreads (chain.root.get(), true);
    EXPECT_TRUE (chain.root->requestTile ({ 3, 2, chain.root->getLevel() }));
    EXPECT_TRUE (thumb->requestTile ({ 1, 1, thumb->getLevel() - 2 }));
    ASSERT_TRUE (chain.loader->waitForReads (2));

    const int layersBefore = qn_tile_layer::liveInstances();
    EXPECT_GT (layersBefore, 6);

    // Let go of the thumbnail chain's root without shutting it down: its
    // layers hold each other.
    qn_tile_layer* raw = thumb.get();
    raw->addRef();
    thumb = nullptr;
    EXPECT_EQ (raw->getReferenceCount(), 2);   // ours and its coarser layer's finer link
    EXPECT_EQ (qn_tile_layer::liveInstances(), layersBefore);
    raw->shutdown();
    EXPECT_EQ (raw->getReferenceCount(), 1);
    raw->release();

    stopChainSecondaryThreads (chain.root.get());
    chain.dispose();
    EXPECT_TRUE (waitUntilAllDestroyed());
    EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
    EXPECT_EQ (qn_tile_thread::liveInstances(), 0);
    EXPECT_EQ (FakeTileLoader::liveInstances(), 0);
}

TEST_F (TileLayerTest, ChainThreadOperations)
{
    Chain chain = makeChain ({ { 4000, 3000 }, { 1000, 750 } }, 256);
    qn_tile_layer* root = chain.root.get();
    qn_tile_layer* quarter = root->getCoarser()->getCoarser();
    auto fullThread = root->threadRef();
    auto quarterThread = quarter->threadRef();
    ASSERT_NE (quarterThread, nullptr);

    chain.loader->holdAll (true);
    restartChainThreads (root);
    EXPECT_TRUE (fullThread->isRunning());
    EXPECT_TRUE (quarterThread->isRunning());

    // Requests wait behind the held reads; cancelling the chain's bit drops them.
    for (int x = 0; x < 4; ++x)
        root->requestTile ({ x, 0, root->getLevel() });
    quarter->requestTile ({ 0, 0, quarter->getLevel() });
    quarter->requestTile ({ 1, 0, quarter->getLevel() });
    cancelChainRequests (root);
    {
        qn_scoped_lock guard (fullThread->getQueue().getLock());
        EXPECT_TRUE (fullThread->getQueue().getUrgent().empty());
    }
    {
        qn_scoped_lock guard (quarterThread->getQueue().getLock());
        EXPECT_TRUE (quarterThread->getQueue().getUrgent().empty());
    }
    chain.loader->releaseAll();

    // Secondaries serve the first threaded layer from the given one toward
    // the full-size end.
    const int before = qn_tile_secondary_thread::liveInstances();
    prepareSecondaryThreads (root->getCoarser(), false);
    EXPECT_EQ (qn_tile_secondary_thread::liveInstances(), before + 1);
    startChainSecondaryThreads (root->getCoarser(), true);
    EXPECT_EQ (qn_tile_secondary_thread::liveInstances(), before + 2);
    stopChainSecondaryThreads (root->getCoarser());

    chain.dispose();
}
