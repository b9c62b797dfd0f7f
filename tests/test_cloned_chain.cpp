// Tearing down a further chain (filmstrip thumbnail, magnifier lens) that
// shares the threads of a view's main chain: the shared threads keep running
// and serving the main chain, and nothing of the clone's requester bit is
// left waiting, finished, or filed later by a read that was in flight.

#include "tiles/qn_tile_scalelayer.h"
#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"

#include <gtest/gtest.h>

using namespace chaintest;

namespace
{
    class ClonedChainTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (waitUntilAllDestroyed()); }
        TimingGuard timing;
    };

    qn_ptr<qn_tile_layer> cloneChain (qn_tile_layer* root, int bit)
    {
        qn_tile_thread_list threads;
        collectChainThreads (threads, root);
        int w = 0, h = 0, tw = 0, th = 0;
        root->getSize (w, h);
        root->getTileSize (tw, th);
        auto clone = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
        clone->addRef();
        clone->setSize (w, h);
        clone->setTileSize (tw, th);
        clone->updateGeometry();
        EXPECT_TRUE (cloneLevelChain (clone.get(), threads, bit));
        releaseThreadList (threads);
        return clone;
    }

    // Every bit set anywhere in a queue: waiting, in flight is not visible
    // (its bits live with the worker), finished.
    int bitsInQueue (qn_tile_thread* thread, bool results)
    {
        qn_tile_queue& queue = thread->getQueue();
        qn_scoped_lock guard (queue.getLock());
        int bits = 0;
        if (results)
        {
            for (const auto& [key, result] : queue.getResults())
                bits |= result.bits;
            return bits;
        }
        for (const auto& entry : queue.getUrgent())
            bits |= entry.bits;
        for (const auto& [key, entry] : queue.getBackground())
            bits |= entry.bits;
        return bits;
    }

    int resultBits (qn_tile_thread* thread, const TileKey& key)
    {
        TileResult result;
        return thread->getQueue().peekResult (key, result) ? result.bits : 0;
    }
}

TEST_F (ClonedChainTest, TearingDownAThumbnailCloneLeavesTheSourceChainServing)
{
    Chain chain = makeChain ({ { 2048, 2048 }, { 512, 512 } }, 256);
    FakeTileLoader& loader = *chain.loader;
    qn_tile_layer* root = chain.root.get();
    const int top = root->getLevel();
    qn_ptr<qn_tile_thread> thread = root->threadRef();
    ASSERT_NE (thread, nullptr);

    qn_ptr<qn_tile_layer> clone = cloneChain (root, Requester_Thumbnail);
    ASSERT_EQ (clone->threadRef(), thread);

    // Reads of (0,0), (1,0) and (4,0) are held at the loader's gate, so
    // three workers are caught in the middle of a read.
    for (int x : { 0, 1, 4 })
        loader.holdTile ({ x, 0, 0 });
    startSecondaryThreads (thread.get(), true, true);

    ASSERT_TRUE (clone->requestTile ({ 0, 0, top }));             // the clone's only
    ASSERT_TRUE (loader.waitUntilHeld ({ 0, 0, 0 }));
    ASSERT_TRUE (root->requestTile ({ 1, 0, top }));              // the main view's only
    ASSERT_TRUE (loader.waitUntilHeld ({ 1, 0, 0 }));

    // Finished before the teardown: one result for both chains, one for the
    // clone. The clone asks for (2,0) once the main view's read has filed its
    // result (a request for a tile in flight is refused and asked again at
    // the next poll; the free worker may or may not have taken it yet).
    ASSERT_TRUE (root->requestTile ({ 2, 0, top }));
    ASSERT_TRUE (waitFor ([&] { return resultBits (thread.get(), { 2, 0, top }) != 0; }));
    ASSERT_TRUE (clone->requestTile ({ 2, 0, top }));
    ASSERT_TRUE (clone->requestTile ({ 3, 0, top }));
    ASSERT_TRUE (waitFor ([&] { return resultBits (thread.get(), { 3, 0, top }) == Requester_Thumbnail
                                    && resultBits (thread.get(), { 2, 0, top }) != 0; }));
    EXPECT_EQ (resultBits (thread.get(), { 2, 0, top }), Requester_MainView | Requester_Thumbnail);

    ASSERT_TRUE (clone->requestTile ({ 4, 0, top }));             // the last worker, held
    ASSERT_TRUE (loader.waitUntilHeld ({ 4, 0, 0 }));
    // Waiting behind three busy workers.
    ASSERT_TRUE (clone->requestTile ({ 5, 0, top }));
    ASSERT_TRUE (root->requestTile ({ 6, 0, top }));
    ASSERT_TRUE (clone->requestTile ({ 6, 0, top }));
    ASSERT_EQ (bitsInQueue (thread.get(), false), Requester_MainView | Requester_Thumbnail);

    shutdownClonedChain (clone.get());

    EXPECT_EQ (clone->getCoarser(), nullptr);
    EXPECT_FALSE (clone->hasThread());
    EXPECT_EQ (clone->getCachedCount(), 0);
    EXPECT_EQ (bitsInQueue (thread.get(), false), Requester_MainView);
    EXPECT_EQ (bitsInQueue (thread.get(), true), Requester_MainView);
    EXPECT_EQ (resultBits (thread.get(), { 2, 0, top }), Requester_MainView);
    EXPECT_EQ (resultBits (thread.get(), { 3, 0, top }), 0);
    EXPECT_TRUE (thread->isRunning());

    // The reads in flight end: the clone's file nothing, the main view's do.
    loader.releaseAll();
    // A worker files its result and leaves the loader before it takes its
    // tile off the in-flight list, so that list is waited for too.
    const auto inFlightEmpty = [&]
    {
        qn_tile_queue& queue = thread->getQueue();
        qn_scoped_lock guard (queue.getLock());
        return queue.getInFlight().empty();
    };
    ASSERT_TRUE (waitFor ([&] { return resultBits (thread.get(), { 1, 0, top }) == Requester_MainView
                                    && resultBits (thread.get(), { 6, 0, top }) == Requester_MainView
                                    && loader.activeReads() == 0
                                    && inFlightEmpty(); }));
    EXPECT_EQ (resultBits (thread.get(), { 0, 0, top }), 0);
    EXPECT_EQ (resultBits (thread.get(), { 4, 0, top }), 0);
    EXPECT_EQ (bitsInQueue (thread.get(), true), Requester_MainView);
    EXPECT_EQ (loader.readCount ({ 5, 0, 0 }), 0);

    // The main chain goes on: its finished tile is there, a new request is read.
    EXPECT_TRUE (thread->isRunning());
    EXPECT_TRUE (root->getTile ({ 1, 0, top }, nullptr, false));
    ASSERT_TRUE (root->requestTile ({ 7, 7, top }));
    EXPECT_TRUE (waitFor ([&] { return root->getTile ({ 7, 7, top }, nullptr, false); }));

    // A later clone for the same bit is served as before.
    qn_ptr<qn_tile_layer> again = cloneChain (root, Requester_Thumbnail);
    ASSERT_TRUE (again->requestTile ({ 0, 0, top }));
    EXPECT_TRUE (waitFor ([&] { return again->getTile ({ 0, 0, top }, nullptr, false); }));
    shutdownClonedChain (again.get());

    clone = nullptr;
    again = nullptr;
    thread = nullptr;
    chain.dispose();
}

TEST_F (ClonedChainTest, TearingDownStopsThePreviewAndDropsItsPrefetch)
{
    Chain chain = makeChain ({ { 2048, 2048 }, { 512, 512 } }, 256);
    FakeTileLoader& loader = *chain.loader;
    qn_ptr<qn_tile_layer> clone = cloneChain (chain.root.get(), Requester_Thumbnail);

    // The thumbnail's source is the clone's layer of file level 1.
    qn_tile_layer* source = clone.get();
    while (source != nullptr && source->getLevel() != 1)
        source = source->getCoarser();
    ASSERT_NE (source, nullptr);
    qn_ptr<qn_tile_thread> levelThread = source->threadRef();
    ASSERT_NE (levelThread, nullptr);

    auto scale = qn_ptr<qn_tile_scalelayer>::adopt (createScaleLayer());
    int w = 0, h = 0;
    source->getSize (w, h);
    scale->setSize (w, h);
    scale->setTileSize (256, 256);
    scale->setPreviewSize (64, 64);
    ASSERT_TRUE (scale->updateGeometry());
    scale->setLevel (source->getLevel());
    attachCoarserLayer (scale.get(), source);

    // The preview asks for the whole-level prefetch, then blocks in its first read.
    loader.holdAll (true);
    startPreview (scale.get());
    ASSERT_TRUE (waitFor ([&] { return loader.activeReads() > 0; }));

    previewTiming().stopWaitMs = 20;
    shutdownClonedChain (clone.get());
    EXPECT_EQ (scale->getFiner(), nullptr);

    loader.releaseAll();
    EXPECT_TRUE (waitFor ([] { return preview_tile_thread::liveWorkers() == 0; }));

    // The prefetch the preview left for the level's next start is gone.
    levelThread->getQueue().queuePrefetch();
    EXPECT_EQ (bitsInQueue (levelThread.get(), false), 0);
    EXPECT_EQ (bitsInQueue (levelThread.get(), true), 0);

    scale = nullptr;
    clone = nullptr;
    levelThread = nullptr;
    chain.dispose();
}
