/*
 * Tests how a chain of tile layers answers lookups. Keys are routed to the layer whose level they
 * name, requests on layers without a thread fan out to the threaded level, blocking lookups
 * compose coarse tiles from finer reads, placeholders are cut from cached coarser tiles, and read
 * failures mark merged tiles unreadable. Most tests build a chain with makeChain, drive it through
 * the layer API and the chaintest helpers, and check the fake loader's read log and the thread's
 * result queue. TearDown expects waitUntilAllDestroyed to succeed, so each Chain-based test calls
 * dispose() before it returns.
 */
#include "tiles/qn_tile_layer.h"
#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"
#include "support/TileTestUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>

using namespace chaintest;
using tiletest::TilePtr;

namespace
{
    class TileLookupTest : public ::testing::Test
    {
    protected:
        // Runs after every test body, so a test that leaves its chain undisposed fails here rather
        // than in a later test.
        void TearDown() override { EXPECT_TRUE (waitUntilAllDestroyed()); }
        TimingGuard timing;
    };

    // A single-level 2048 x 2048 slide with 256 tiles: layers 2048 (level 3,
    // the only one with a thread), 1024 (2), 512 (1), 256 (0).
    Chain squareChain (int type = 4) { return makeChain ({ { 2048, 2048 } }, 256, type); }

    // Gives each pixel of a tile a distinct pair in channels 0 and 1 (its own x and y), so a wrong
    // crop offset in a placeholder changes the samples. Channel 2 mixes both: at (10, 20) it is
    // (30 + 100) & 0xFF = 130.
    int uniquePaint (int x, int y, int c)
    {
        switch (c)
        {
            case 0: return x;
            case 1: return y;
            default: return (3 * x + 5 * y) & 0xFF;
        }
    }

    // Collapses the loader's read log into a set, so both order and repeated reads are ignored;
    // totalReads is checked separately where repeats matter.
    std::set<std::tuple<int, int, int>> readKeys (FakeTileLoader& loader)
    {
        std::set<std::tuple<int, int, int>> keys;
        for (const auto& k : loader.readOrder())
            keys.insert ({ k.x, k.y, k.level });
        return keys;
    }

    // The queue lock is held for the lookup because the tile thread adds results concurrently.
    // When bits is given, it receives the stored result's bits field, which the tests compare with
    // a requester value.
    bool hasResult (qn_tile_thread& thread, const TileKey& key, int* bits = nullptr)
    {
        qn_scoped_lock guard (thread.getQueue().getLock());
        const auto& results = thread.getQueue().getResults();
        const auto it = results.find (key);
        if (it == results.end())
            return false;
        if (bits != nullptr)
            *bits = it->second.bits;
        return true;
    }
}

// The tile is stored only in the level-2 layer, then asked of a finer layer (root, level 3), the
// layer itself and a coarser one (level 0).
TEST_F (TileLookupTest, KeysAreRoutedToTheLayerOfTheirLevel)
{
    Chain chain = squareChain();
    qn_tile_layer* root = chain.root.get();
    qn_tile_layer* half = chain.layerAt (2);
    qn_tile_layer* coarsest = chain.layerAt (0);
    ASSERT_NE (half, nullptr);
    ASSERT_NE (coarsest, nullptr);

    // The key says level 2, so it belongs in the layer built for level 2 and nowhere else.
    TilePtr held = tiletest::makeSolidTile (4, { 1, 1, 2 }, 256, 256, std::array<int, 3> { 9, 9, 9 }.data());
    ASSERT_TRUE (half->putTile (held.get(), false));

    // Asked of a finer or a coarser layer, the key is answered where it lives.
    for (qn_tile_layer* asked : { root, half, coarsest })
    {
        qn_ptr<qn_zoom_tile_base> tile;
        EXPECT_TRUE (asked->getTile ({ 1, 1, 2 }, &tile, false));
        EXPECT_EQ (tile.get(), held.get());
        tile = nullptr;
        EXPECT_TRUE (getTileBlocking (asked, { 1, 1, 2 }, &tile));
        EXPECT_EQ (tile.get(), held.get());
        EXPECT_FALSE (asked->requestTile ({ 1, 1, 2 }));   // cached: nothing to request
    }
    qn_ptr<qn_zoom_tile_base> tile;
    EXPECT_FALSE (findCachedTile (root, { 1, 1, 2 }, tile));   // the cache lookup does not route
    EXPECT_TRUE (findCachedTile (half, { 1, 1, 2 }, tile));

    // Keys the chain has no place for: no answer, and nothing is read.
    const TileKey refused[] = { { 1, 1, 7 }, { 1, 1, -1 }, { -1, 0, 2 }, { 0, -2, 3 }, { 4, 0, 2 }, { 0, 8, 3 } };
    // Levels 7 and -1 are not in the chain; negative columns or rows are off every grid. Level 2
    // is 1024 wide with 256-pixel tiles, so its columns are 0 to 3 and x = 4 is past the edge;
    // level 3 is 2048 high, giving rows 0 to 7, so y = 8 is refused.
    for (const TileKey& key : refused)
    {
        SCOPED_TRACE (testing::Message() << key.x << "," << key.y << "," << key.level);
        for (qn_tile_layer* asked : { root, coarsest })
        {
            qn_ptr<qn_zoom_tile_base> out;
            EXPECT_FALSE (asked->getTile (key, &out, false));
            EXPECT_FALSE (getTileBlocking (asked, key, &out));
            EXPECT_FALSE (asked->requestTile (key));
            EXPECT_FALSE (findPlaceholderTile (asked, key, out));
            EXPECT_FALSE (findCachedTile (asked, key, out));
            EXPECT_EQ (out, nullptr);
        }
    }
    // Zero reads shows that neither the cached key nor any refused key ever reached the loader.
    EXPECT_EQ (chain.loader->totalReads(), 0);
    chain.dispose();
}

TEST_F (TileLookupTest, GetTileTakesOnlyTheChainsOwnResults)
{
    Chain chain = squareChain();
    qn_tile_layer* root = chain.root.get();
    // Only the root layer (level 3) has a thread in this chain.
    auto thread = root->threadRef();
    const int level = root->getLevel();

    // Cached: answered without the thread.
    TilePtr cached = tiletest::makeSolidTile (4, { 0, 0, level }, 256, 256, std::array<int, 3> { 1, 2, 3 }.data());
    ASSERT_TRUE (root->putTile (cached.get(), false));
    qn_ptr<qn_zoom_tile_base> tile;
    EXPECT_TRUE (root->getTile ({ 0, 0, level }, &tile, false));
    EXPECT_EQ (tile.get(), cached.get());
    // A cached answer must not start the thread.
    EXPECT_FALSE (thread->isRunning());

    // Finished for the magnifier only: the main chain gets nothing, and the
    // result waits for its requester.
    ASSERT_TRUE (enqueueTileRequest ({ 2, 2, level }, thread.get(), Requester_Magnifier));
    ASSERT_TRUE (waitFor ([&] { return hasResult (*thread, { 2, 2, level }); }));
    tile = nullptr;
    // getTile on the chain takes only results requested for the chain, so the magnifier's finished
    // tile is left alone.
    EXPECT_FALSE (root->getTile ({ 2, 2, level }, &tile, false));
    int bits = 0;
    // The result is still queued and still tagged with the magnifier's requester bits.
    EXPECT_TRUE (hasResult (*thread, { 2, 2, level }, &bits));
    EXPECT_EQ (bits, Requester_Magnifier);

    // Its own result is taken, wrapped, cached and handed out.
    ASSERT_TRUE (root->requestTile ({ 3, 2, level }));
    ASSERT_TRUE (waitFor ([&] { return hasResult (*thread, { 3, 2, level }); }));
    EXPECT_TRUE (root->getTile ({ 3, 2, level }, &tile, false));
    ASSERT_NE (tile, nullptr);
    EXPECT_EQ (tile->getKey(), (TileKey { 3, 2, level }));
    EXPECT_EQ (tile->getType(), 4);
    // Taking the result removes it from the queue, and the tile goes into the layer's cache.
    EXPECT_FALSE (hasResult (*thread, { 3, 2, level }));
    EXPECT_TRUE (findCachedTile (root, { 3, 2, level }, tile));

    // A result of a type no tile holds is let go and gives nothing.
    ASSERT_TRUE (root->requestTile ({ 4, 2, level }));
    ASSERT_TRUE (waitFor ([&] { return hasResult (*thread, { 4, 2, level }); }));
    // Switching the thread's pixel type after the result is queued makes the stored result a type
    // the layer does not wrap.
    thread->setPixelType (PixelType_RGBA);
    tile = nullptr;
    EXPECT_FALSE (root->getTile ({ 4, 2, level }, &tile, false));
    EXPECT_EQ (tile, nullptr);
    // The unusable result is dropped from the queue rather than left for a later call.
    EXPECT_FALSE (hasResult (*thread, { 4, 2, level }));
    // Restored so later lookups and dispose see the thread's usual type.
    thread->setPixelType (PixelType_RGB);

    chain.dispose();
}

TEST_F (TileLookupTest, RequestsOnLayersWithoutThreadFanOutToTheThreadedLevel)
{
    // Each case names a key on a layer without a thread and the reads it must cause. The loader
    // logs reads at level 0 while the threaded layer is level 3.
    struct Case { int level, x, y; std::set<std::tuple<int, int, int>> expected; };
    std::set<std::tuple<int, int, int>> sixteen;
    for (int y = 4; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            sixteen.insert ({ x, y, 0 });
    // Level 2 is half the size of level 3, so its tile (1, 1) covers level-3 columns 2-3, rows
    // 2-3: four reads. Level 1 is a quarter, so its tile (0, 1) covers columns 0-3, rows 4-7: the
    // sixteen built above.
    const Case cases[] = {
        { 2, 1, 1, { { 2, 2, 0 }, { 3, 2, 0 }, { 3, 3, 0 }, { 2, 3, 0 } } },
        { 1, 0, 1, sixteen },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.level);
        Chain chain = squareChain();
        EXPECT_TRUE (chain.root->requestTile ({ c.x, c.y, c.level }));
        const int n = static_cast<int> (c.expected.size());
        // Waits for the loader's reads and then for the same number of queued results, so the
        // checks run only after the thread has handed every tile on.
        ASSERT_TRUE (chain.loader->waitForReads (n));
        auto thread = chain.root->threadRef();
        ASSERT_TRUE (waitFor ([&] {
            qn_scoped_lock guard (thread->getQueue().getLock());
            return static_cast<int> (thread->getQueue().getResults().size()) == n;
        }));
        EXPECT_EQ (readKeys (*chain.loader), c.expected);
        // The total equals the set size, so no tile was read twice.
        EXPECT_EQ (chain.loader->totalReads(), n);
        chain.dispose();
    }
}

TEST_F (TileLookupTest, BlockingLookupComposesFromSixteenTilesTwoLevelsDown)
{
    for (int type : { 4, 6 })
    {
        SCOPED_TRACE (type);
        // 256 x 256 with 64 tiles: layers 256 (level 2, threaded), 128 (1), 64 (0).
        Chain chain = makeChain ({ { 256, 256 } }, 64, type);
        qn_ptr<qn_zoom_tile_base> tile;
        // The blocking lookup builds level 0 by reading all 16 level-2 tiles and halving twice.
        ASSERT_TRUE (getTileBlocking (chain.root.get(), { 0, 0, 0 }, &tile));
        EXPECT_EQ (chain.loader->totalReads(), 16);
        // The thread never ran, so the 16 reads were done on the calling thread.
        EXPECT_FALSE (chain.root->threadRef()->isRunning());   // read on this thread

        const auto pyramid = referencePyramid (type, 0, 256, 256, 64, 64, 2);
        qn_ptr<imageContainer> pixels;
        ASSERT_TRUE (tile->getContainer (pixels, -1));
        // The composed tile must match the reference pyramid's level 0 sample for sample.
        EXPECT_EQ (fromBuffer (*pixels).samples, pyramid[2][0][0].samples);

        // Asked again, it is cached: nothing more is read.
        qn_ptr<imageContainer> again;
        EXPECT_TRUE (chain.root->readTileContainer ({ 0, 0, 0 }, again));
        // The same container object comes back, showing the composed tile was cached rather than
        // rebuilt.
        EXPECT_EQ (again.get(), pixels.get());
        EXPECT_EQ (chain.loader->totalReads(), 16);
        chain.dispose();
    }
}

TEST_F (TileLookupTest, PrefetchReachesTheThreadOfTheLevel)
{
    Chain chain = squareChain();
    // Level 2 has no thread: its prefetch becomes the threaded level's below it.
    chain.layerAt (0)->prefetchLevel (2);
    restartChainThreads (chain.root.get());
    // The wait for reads comes after restartChainThreads; readKeys then shows 64 distinct keys, so
    // each level-3 tile was read.
    ASSERT_TRUE (chain.loader->waitForReads (64));
    EXPECT_EQ (readKeys (*chain.loader).size(), 64u);
    chain.dispose();
}

namespace
{
    // Three manual layers with 256 tiles: 4096 (level 2), 2048 (1), 1024 (0).
    struct PlaceholderChain
    {
        // Each layer is half the size of the one finer than it, and all use 256 x 256 tiles.
        qn_ptr<qn_tile_layer> fine, middle, coarse;

        explicit PlaceholderChain (int fineWidth = 4096, int fineHeight = 4096)
        {
            fine = make (fineWidth, fineHeight, 2);
            // Integer halving: for 805 x 600 the middle layer is 402 x 300 and the coarse layer
            // 201 x 150.
            middle = make (fineWidth / 2, fineHeight / 2, 1);
            coarse = make (fineWidth / 4, fineHeight / 4, 0);
            // Links middle as the coarser layer of fine, and coarse as the coarser layer of
            // middle, so placeholder searches from fine can climb two levels.
            attachCoarserLayer (middle.get(), fine.get());
            attachCoarserLayer (coarse.get(), middle.get());
        }
        ~PlaceholderChain() { fine->shutdown(); }

        static qn_ptr<qn_tile_layer> make (int w, int h, int level)
        {
            auto layer = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
            layer->addRef();
            layer->setSize (w, h);
            layer->setTileSize (256, 256);
            layer->setLevel (level);
            // Called after size, tile size and level are all set, so the grid is computed from
            // their final values.
            layer->updateGeometry();
            return layer;
        }
    };

    // What the placeholder must be: the square cut from the painted tile and
    // enlarged linearly to the whole tile.
    Picture expectedPlaceholder (int x, int y, int side)
    {
        // The same uniquePaint picture the test puts into the coarser layer, so crop offsets can
        // be checked pixel by pixel.
        auto painted = tiletest::makeBuffer (4, 256, 256, uniquePaint);
        qn_ptr<imageContainer> square;
        EXPECT_TRUE (painted->createCroppedContainer (x, y, side, side, square));
        auto enlarged = qn_ptr<imageContainer>::adopt (createImageContainer());
        // Linear enlargement from side x side up to the full 256 x 256 tile.
        EXPECT_TRUE (enlarged->resizeFrom (square.get(), 0, 0, side, side, 256, 256, ResizeMethod_Linear));
        return fromBuffer (*enlarged);
    }
}

TEST_F (TileLookupTest, PlaceholdersAreCutFromTheNearestCachedCoarserTile)
{
    struct Case { int holderLevel, hx, hy, squareX, squareY, side; };
    // Fine tile (5, 3) at level 2 lies in middle tile (5/2, 3/2) = (2, 1), at offset ((5 % 2) *
    // 128, (3 % 2) * 128) = (128, 128) with side 128. In the coarse layer it lies in tile (5/4,
    // 3/4) = (1, 0), at offset (64, 192) with side 64.
    const Case cases[] = { { 1, 2, 1, 128, 128, 128 }, { 0, 1, 0, 64, 192, 64 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.holderLevel);
        PlaceholderChain chain;
        // Only one coarser tile is cached per case, so the placeholder must come from that level.
        qn_tile_layer* holder = c.holderLevel == 1 ? chain.middle.get() : chain.coarse.get();
        ASSERT_TRUE (holder->putTile (tiletest::makePaintedTile (4, { c.hx, c.hy, c.holderLevel }, 256, 256, uniquePaint).get(), false));

        qn_ptr<qn_zoom_tile_base> placeholder;
        ASSERT_TRUE (findPlaceholderTile (chain.fine.get(), { 5, 3, 2 }, placeholder));
        EXPECT_EQ (placeholder->getKey(), (TileKey { 5, 3, 2 }));
        EXPECT_EQ (placeholder->getType(), 4);
        qn_ptr<imageContainer> pixels;
        ASSERT_TRUE (placeholder->getContainer (pixels, -1));
        EXPECT_EQ (fromBuffer (*pixels).samples, expectedPlaceholder (c.squareX, c.squareY, c.side).samples);

        // Never cached.
        qn_ptr<qn_zoom_tile_base> cached;
        EXPECT_FALSE (findCachedTile (chain.fine.get(), { 5, 3, 2 }, cached));
        // A placeholder leaves the fine layer's cache empty.
        EXPECT_EQ (chain.fine->getCachedCount(), 0);
    }

    // Nothing cached above, or no coarser layer: no placeholder.
    PlaceholderChain empty;
    qn_ptr<qn_zoom_tile_base> none;
    // No coarser tile is cached, so there is nothing to cut from.
    EXPECT_FALSE (findPlaceholderTile (empty.fine.get(), { 5, 3, 2 }, none));
    // The coarse layer has no coarser layer above it.
    EXPECT_FALSE (findPlaceholderTile (empty.coarse.get(), { 0, 0, 0 }, none));
}

TEST_F (TileLookupTest, PlaceholderInTheLastColumnIsCutToTheEdge)
{
    // 805 pixels wide: the last column keeps 37 pixels.
    PlaceholderChain chain (805, 600);
    const int grey[3] = { 90, 90, 90 };
    int w = 0, h = 0;
    // The middle layer is 402 wide, so its tile (1, 0) keeps 402 - 256 = 146 columns.
    chain.middle->getSize (w, h);   // 402 x 300: tile (1, 0) is 146 x 256
    ASSERT_TRUE (chain.middle->putTile (tiletest::makeSolidTile (4, { 1, 0, 1 }, 146, 256, grey).get(), false));

    qn_ptr<qn_zoom_tile_base> placeholder;
    // Fine column 3 starts at 768 of 805, leaving 37 pixels; it lies in the right half of middle
    // tile (1, 0).
    ASSERT_TRUE (findPlaceholderTile (chain.fine.get(), { 3, 0, 2 }, placeholder));
    placeholder->getSize (w, h);
    EXPECT_EQ (w, 37);
    EXPECT_EQ (h, 256);

    // The bottom row (600 = 2 x 256 + 88) is cut likewise.
    ASSERT_TRUE (chain.middle->putTile (tiletest::makeSolidTile (4, { 1, 1, 1 }, 146, 44, grey).get(), false));
    ASSERT_TRUE (findPlaceholderTile (chain.fine.get(), { 2, 2, 2 }, placeholder));
    placeholder->getSize (w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (h, 88);
}

// A tile given up after its retries makes the tiles merged from it
// unreadable on every coarser layer without a file level, and nothing else.
TEST_F (TileLookupTest, AGivenUpTileIsUnreadableOnEveryLayerMergedFromIt)
{
    Chain chain = squareChain();
    qn_tile_layer* root = chain.root.get();
    // The loader fails reads of this tile; the threaded level 3 tile (5, 2) is read as loader
    // level 0.
    chain.loader->failTile ({ 5, 2, 0 });
    // Before any request, nothing on any layer is marked unreadable.
    for (qn_tile_layer* layer = root; layer != nullptr; layer = layer->getCoarser())
        EXPECT_FALSE (layer->isTileUnreadable ({ 0, 0, layer->getLevel() }));

    ASSERT_TRUE (root->requestTile ({ 5, 2, 3 }));
    // A longer timeout, since the tile is retried before it is given up.
    ASSERT_TRUE (waitFor ([&] { return root->isTileUnreadable ({ 5, 2, 3 }); }, 60000));
    // Three reads: the tile was tried three times before it was given up.
    EXPECT_EQ (chain.loader->readCount ({ 5, 2, 0 }), 3);

    struct Case { int level, x, y; bool unreadable; };
    // The failed tile (5, 2) at level 3 is merged into (5/2, 2/2) = (2, 1) at level 2, (1, 0) at
    // level 1 and (0, 0) at level 0. Each neighbour listed shares a row or column but was not
    // merged from it.
    const Case cases[] = {
        { 3, 5, 2, true }, { 3, 4, 2, false }, { 3, 5, 3, false },
        { 2, 2, 1, true }, { 2, 3, 1, false }, { 2, 2, 0, false },
        { 1, 1, 0, true }, { 1, 0, 0, false }, { 1, 1, 1, false },
        { 0, 0, 0, true },
        { 3, 99, 0, false }, { 3, -1, 0, false }, { 7, 0, 0, false },   // off the grid, no such level
    };
    for (const Case& c : cases)
    {
        // Asked of the layer itself and routed from the finest one.
        if (qn_tile_layer* layer = chain.layerAt (c.level))
            EXPECT_EQ (layer->isTileUnreadable ({ c.x, c.y, c.level }), c.unreadable) << c.level << ": " << c.x << "," << c.y;
        EXPECT_EQ (root->isTileUnreadable ({ c.x, c.y, c.level }), c.unreadable) << c.level << ": " << c.x << "," << c.y;
    }

    // Cancelling the requester forgets it: the tile is tried again.
    cancelChainRequests (root);
    // Both the failed tile and the tiles merged from it lose their mark once the chain's requests
    // are cancelled.
    EXPECT_FALSE (root->isTileUnreadable ({ 5, 2, 3 }));
    EXPECT_FALSE (chain.layerAt (0)->isTileUnreadable ({ 0, 0, 0 }));
    chain.dispose();
}
