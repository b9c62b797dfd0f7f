#include "tiles/qn_tile_thread.h"
#include "support/FakeTileLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Shortens the engine's pauses for the duration of a test.
    class TileThreadTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            saved.idleSleep = tileTiming().idleSleepMs.load();
            saved.idleLimit = tileTiming().idlePollLimit.load();
            saved.wait = tileTiming().threadWaitMs.load();
            saved.release = tileTiming().secondaryReleaseWaitMs.load();
            tileTiming().idleSleepMs = 1;
        }

        void TearDown() override
        {
            tileTiming().idleSleepMs = saved.idleSleep;
            tileTiming().idlePollLimit = saved.idleLimit;
            tileTiming().threadWaitMs = saved.wait;
            tileTiming().secondaryReleaseWaitMs = saved.release;
            // Every worker has ended and dropped what it held.
            const auto deadline = Clock::now() + std::chrono::seconds (20);
            while ((FakeTileLoader::liveInstances() > 0 || qn_tile_thread::liveInstances() > 0
                    || qn_tile_secondary_thread::liveInstances() > 0)
                   && Clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            EXPECT_EQ (FakeTileLoader::liveInstances(), 0);
            EXPECT_EQ (qn_tile_thread::liveInstances(), 0);
            EXPECT_EQ (qn_tile_secondary_thread::liveInstances(), 0);
        }

        static qn_ptr<FakeTileLoader> makeLoader (int width = 2560, int height = 2560)
        {
            return qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { width, height } }, 256, 256, 4));
        }

        static qn_ptr<qn_tile_thread> makeThread (FakeTileLoader* loader)
        {
            qn_ptr<qn_tile_thread> t (new qn_tile_thread());
            bindTileThread (loader, t.get(), 0, 0);
            t->setPixelType (4);
            return t;
        }

        template <typename Pred>
        static bool waitFor (Pred pred, int ms = 10000)
        {
            const auto deadline = Clock::now() + std::chrono::milliseconds (ms);
            while (! pred())
            {
                if (Clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return true;
        }

        struct { int idleSleep, idleLimit, wait, release; } saved {};
    };
}

TEST_F (TileThreadTest, ReadsARequestAndHandsItToItsRequester)
{
    auto loader = makeLoader();
    auto thread = makeThread (loader.get());
    EXPECT_FALSE (thread->isRunning());

    const TileKey key { 3, 2, 7 };
    ASSERT_TRUE (enqueueTileRequest (key, thread.get(), Requester_MainView));
    EXPECT_TRUE (thread->isRunning());

    TileResult out;
    ASSERT_TRUE (waitFor ([&] { return takeFinishedTile (key, thread.get(), Requester_MainView, out); }));
    ASSERT_TRUE (out.buffer);
    EXPECT_EQ (out.buffer->getType(), 4);
    EXPECT_EQ (out.buffer->getWidth(), 256);
    uint8_t* data = nullptr;
    int step = 0;
    out.buffer->lock (data, step);
    EXPECT_EQ (data[0], FakeTileLoader::pixelValue (4, 3, 2, 0, 0)); // file level 0, whatever the chain level
    out.buffer->unlock();
    EXPECT_EQ (loader->threadStartedCount(), 1);

    stopTileThread (thread.get());
    EXPECT_TRUE (thread->waitForEnd (0));
}

TEST_F (TileThreadTest, EndsWhenIdleAndStartsAgainOnTheNextRequest)
{
    tileTiming().idlePollLimit = 400;
    auto loader = makeLoader();
    auto thread = makeThread (loader.get());

    ASSERT_TRUE (enqueueTileRequest ({ 0, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (loader->waitForReads (1));
    // 401 empty polls 1 ms apart and the worker is gone.
    ASSERT_TRUE (waitFor ([&] { return ! thread->isRunning() && thread->waitForEnd (0); }));
    EXPECT_EQ (loader->threadStartedCount(), 1);

    ASSERT_TRUE (enqueueTileRequest ({ 1, 0, 0 }, thread.get(), Requester_MainView));
    EXPECT_TRUE (thread->isRunning());
    ASSERT_TRUE (loader->waitForReads (2));
    EXPECT_EQ (loader->threadStartedCount(), 2);
}

// A worker pauses after an empty poll, but a request filed in the pause is
// read at once and a stop is seen at once. The pause is made a minute long
// here, so a worker that slept through the request would miss every deadline.
TEST_F (TileThreadTest, ARequestOrAStopWakesAnIdleWorker)
{
    tileTiming().idleSleepMs = 60000;
    auto loader = makeLoader();
    auto thread = makeThread (loader.get());

    TileResult out;
    ASSERT_TRUE (enqueueTileRequest ({ 0, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (waitFor ([&] { return takeFinishedTile ({ 0, 0, 0 }, thread.get(), Requester_MainView, out); }));
    // The worker has found the queue empty: it pauses now.
    ASSERT_TRUE (waitFor ([&] { return thread->getQueue().getEmptyPollCount() > 0; }));

    for (int x = 1; x <= 3; ++x)
    {
        SCOPED_TRACE (x);
        ASSERT_TRUE (enqueueTileRequest ({ x, 0, 0 }, thread.get(), Requester_MainView));
        EXPECT_TRUE (waitFor ([&] { return takeFinishedTile ({ x, 0, 0 }, thread.get(), Requester_MainView, out); }, 10000));
    }

    stopTileThread (thread.get());
    EXPECT_TRUE (thread->waitForEnd (0));
}

// Secondary workers wait the same way: while one worker is held in a read,
// the idle ones are woken by new requests and read them.
TEST_F (TileThreadTest, IdleSecondaryWorkersAreWokenByNewRequests)
{
    tileTiming().idleSleepMs = 60000;
    auto loader = makeLoader();
    loader->setGateTimeout (20000);
    loader->holdTile ({ 0, 0, 0 });
    auto thread = makeThread (loader.get());
    startSecondaryThreads (thread.get(), true, true);
    // Both secondaries have found nothing to do and pause.
    ASSERT_TRUE (waitFor ([&] { return thread->getQueue().getEmptyPollCount() >= 2; }));

    ASSERT_TRUE (enqueueTileRequest ({ 0, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (loader->waitUntilHeld ({ 0, 0, 0 }));
    ASSERT_TRUE (enqueueTileRequest ({ 1, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (enqueueTileRequest ({ 2, 0, 0 }, thread.get(), Requester_MainView));

    std::set<int> taken;
    EXPECT_TRUE (waitFor ([&] {
        for (int x : { 1, 2 })
        {
            TileResult out;
            if (takeFinishedTile ({ x, 0, 0 }, thread.get(), Requester_MainView, out))
                taken.insert (x);
        }
        return taken.size() == 2;
    }, 10000));
    EXPECT_EQ (loader->activeReads(), 1);   // the held read is still going

    loader->releaseAll();
    TileResult out;
    EXPECT_TRUE (waitFor ([&] { return takeFinishedTile ({ 0, 0, 0 }, thread.get(), Requester_MainView, out); }));
    stopTileThread (thread.get());
    EXPECT_TRUE (thread->waitForEnd (0));
    EXPECT_FALSE (loader->gateTimedOut());
}

// A read that never ends must not hold up a stop, and releasing everything
// while it is still reading must be safe.
TEST_F (TileThreadTest, StopReturnsWhileAReadIsBlocked)
{
    tileTiming().threadWaitMs = 200;
    tileTiming().secondaryReleaseWaitMs = 200;
    auto loader = makeLoader();
    loader->holdAll (true);
    auto thread = makeThread (loader.get());
    startSecondaryThreads (thread.get(), true, true);

    ASSERT_TRUE (enqueueTileRequest ({ 0, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (enqueueTileRequest ({ 1, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (enqueueTileRequest ({ 2, 0, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (loader->waitUntilHeld ({ 0, 0, 0 }) || loader->waitUntilHeld ({ 2, 0, 0 }));

    // The stop returns while the read is still held at its gate (which
    // would have let it go on by itself had the stop waited for it).
    stopTileThread (thread.get());
    EXPECT_GE (loader->activeReads(), 1);
    EXPECT_FALSE (loader->gateTimedOut());
    EXPECT_GE (loader->abortCount(), 1);

    thread = nullptr;          // released while reads still hang
    loader->releaseAll();      // the reads end; the workers see their stop flags
    loader = nullptr;
}

TEST_F (TileThreadTest, MainAndSecondaryWorkersReadEveryKeyOnce)
{
    auto loader = makeLoader (256 * 40, 256 * 25);
    loader->setReadDelay (0);
    auto thread = makeThread (loader.get());
    startSecondaryThreads (thread.get(), true, true);

    std::vector<TileKey> keys;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x)
            keys.push_back ({ x, y, 4 });
    for (const auto& k : keys)
        ASSERT_TRUE (enqueueTileRequest (k, thread.get(), Requester_Thumbnail));

    std::set<std::pair<int, int>> taken;
    ASSERT_TRUE (waitFor ([&] {
        for (const auto& k : keys)
        {
            TileResult out;
            if (takeFinishedTile (k, thread.get(), Requester_Thumbnail, out))
                taken.insert ({ k.x, k.y });
        }
        return taken.size() == keys.size();
    }, 30000));

    for (const auto& k : keys)
        EXPECT_EQ (loader->readCount ({ k.x, k.y, 0 }), 1) << k.x << "," << k.y;
    EXPECT_GE (loader->threadStartedCount(), 2);

    stopTileThread (thread.get());
    stopSecondaryThreads (thread.get());
}

// A reader walking its keys while the workers read them ahead: a key whose
// waiting request it took back is never read by a worker, and every other key
// is read exactly once, by a worker, and reaches the reader.
TEST_F (TileThreadTest, ARequestTakenBackIsNeverReadByAWorker)
{
    auto loader = makeLoader (256 * 12, 256 * 8);     // fewer keys than the urgent list holds
    loader->setReadDelay (1);
    auto thread = makeThread (loader.get());
    startSecondaryThreads (thread.get(), true, true);

    std::vector<TileKey> keys;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            keys.push_back ({ x, y, 4 });
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        ASSERT_TRUE (enqueueTileRequest (*k, thread.get(), Requester_Export));

    std::set<std::pair<int, int>> takenBack, left;
    for (const auto& k : keys)
    {
        TileResult out;
        if (takeFinishedTile (k, thread.get(), Requester_Export, out))
            continue;
        if (thread->getQueue().cancelWaiting (k, Requester_Export))
            takenBack.insert ({ k.x, k.y });
        else
            left.insert ({ k.x, k.y });      // being read, or finished just now
    }
    ASSERT_TRUE (waitFor ([&] {
        for (auto it = left.begin(); it != left.end();)
        {
            TileResult out;
            it = takeFinishedTile ({ it->first, it->second, 4 }, thread.get(), Requester_Export, out)
                   ? left.erase (it) : std::next (it);
        }
        return left.empty();
    }, 30000));
    auto idle = [&] {
        qn_scoped_lock guard (thread->getQueue().getLock());
        return ! thread->getQueue().hasWaitingRequests() && thread->getQueue().getInFlight().empty();
    };
    ASSERT_TRUE (waitFor (idle, 20000));

    for (const auto& k : keys)
        EXPECT_EQ (loader->readCount ({ k.x, k.y, 0 }), takenBack.count ({ k.x, k.y }) != 0 ? 0 : 1)
            << k.x << "," << k.y;

    stopSecondaryThreads (thread.get());
    stopTileThread (thread.get());
}

TEST_F (TileThreadTest, ReadTileNowUsesAResultOrReadsOnTheCallingThread)
{
    auto loader = makeLoader();
    auto thread = makeThread (loader.get());

    TileResult out;
    ASSERT_TRUE (readTileNow (thread.get(), { 2, 1, 0 }, out));
    EXPECT_EQ (out.bits, Requester_MainView);
    EXPECT_EQ (loader->readCount ({ 2, 1, 0 }), 1);
    EXPECT_FALSE (thread->isRunning());
    EXPECT_FALSE (readTileNow (thread.get(), { -1, 0, 0 }, out));
    EXPECT_FALSE (readTileNow (thread.get(), { 99, 0, 0 }, out)); // outside the level

    ASSERT_TRUE (enqueueTileRequest ({ 0, 0, 0 }, thread.get(), Requester_Magnifier));
    TileResult peeked;
    ASSERT_TRUE (waitFor ([&] { return thread->getQueue().peekResult ({ 0, 0, 0 }, peeked); }));
    ASSERT_TRUE (readTileNow (thread.get(), { 0, 0, 0 }, out));
    EXPECT_EQ (out.buffer.get(), peeked.buffer.get());
    EXPECT_EQ (loader->readCount ({ 0, 0, 0 }), 1);
    stopTileThread (thread.get());
}

TEST_F (TileThreadTest, AFailingTileIsGivenUpWithoutSpinning)
{
    auto loader = makeLoader();
    loader->failTile ({ 1, 1, 0 });
    auto thread = makeThread (loader.get());
    ASSERT_TRUE (enqueueTileRequest ({ 1, 1, 0 }, thread.get(), Requester_MainView));
    ASSERT_TRUE (waitFor ([&] {
        qn_scoped_lock guard (thread->getQueue().getLock());
        return thread->getQueue().isGivenUp ({ 1, 1, 0 });
    }));
    // Nothing is left waiting or being read that could read it again.
    ASSERT_TRUE (waitFor ([&] {
        qn_scoped_lock guard (thread->getQueue().getLock());
        return ! thread->getQueue().hasWaitingRequests() && thread->getQueue().getInFlight().empty();
    }));
    EXPECT_EQ (loader->readCount ({ 1, 1, 0 }), 3);
    EXPECT_FALSE (enqueueTileRequest ({ 1, 1, 0 }, thread.get(), Requester_MainView));
    stopTileThread (thread.get());
}

// The message thread enqueues, takes, cancels and trims at random while a
// worker and two secondaries run; once it stops asking, every request still
// waiting is read: no request is ever left without a worker.
TEST_F (TileThreadTest, RandomTrafficNeverStrandsARequest)
{
    tileTiming().idlePollLimit = 5; // workers end and restart often
    auto loader = makeLoader (256 * 30, 256 * 30);
    auto thread = makeThread (loader.get());
    startSecondaryThreads (thread.get(), true, true);

    std::mt19937 random (12345);
    const auto until = Clock::now() + std::chrono::milliseconds (1500);
    int ops = 0;
    while (Clock::now() < until)
    {
        const TileKey key { int (random() % 30), int (random() % 30), 2 };
        const int bits = 1 << (random() % 3);
        switch (random() % 10)
        {
            case 0: cancelRequester (thread.get(), bits); break;
            case 1: trimResults (thread.get(), bits, random() % 2 == 0); break;
            case 2: case 3: { TileResult out; takeFinishedTile (key, thread.get(), bits, out); break; }
            case 4: thread->getQueue().cancelWaiting (key, bits); break;
            default: enqueueTileRequest (key, thread.get(), bits); break;
        }
        if (++ops % 50 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    auto drained = [&] {
        qn_scoped_lock guard (thread->getQueue().getLock());
        return ! thread->getQueue().hasWaitingRequests() && thread->getQueue().getInFlight().empty();
    };
    EXPECT_TRUE (waitFor (drained, 20000));

    stopSecondaryThreads (thread.get());
    stopTileThread (thread.get());
}
