// The intensity profile's sampling: what is read for each channel, the row
// against the pixels the loader painted, clamping, the tiles kept on one tile
// row, and the passes' lifetimes: a new row ends the running pass without a
// result, a pass blocked in a read is abandoned and ends by itself, and many
// rows stepped at random moments never hand one row's values to another.

#include "graph/GraphSampler.h"
#include "graph/GraphThread.h"
#include "views/ImageView.h"

#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

namespace
{
    // Collects the generations passes post, from any thread.
    class PostRecorder
    {
    public:
        GraphSampler<ViewTile>::Post post()
        {
            return [this] (int generation)
            {
                std::lock_guard<std::mutex> g (mutex);
                posted.push_back (generation);
                changed.notify_all();
            };
        }

        // Waits until `count` posts arrived; false after ms.
        bool waitFor (size_t count, int ms = 20000)
        {
            std::unique_lock<std::mutex> g (mutex);
            return changed.wait_for (g, std::chrono::milliseconds (ms), [&] { return posted.size() >= count; });
        }

        std::vector<int> take()
        {
            std::lock_guard<std::mutex> g (mutex);
            return std::exchange (posted, {});
        }

        std::vector<int> all()
        {
            std::lock_guard<std::mutex> g (mutex);
            return posted;
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> posted;
    };

    // The samples a painter gives one channel of pixel (x, y).
    int paint8 (int x, int y, int c)
    {
        if (x == 5 && y == 0)
            return 255;                    // a white pixel
        return (x * 3 + y * 7 + c * 50 + 1) & 255;
    }

    int paint16 (int x, int y, int c)
    {
        if (x == 5 && y == 0)
            return 65535;
        return (x * 331 + y * 977 + c * 7919 + 1) & 0xFFFF;
    }

    int painted (int type, int x, int y, int c)
    {
        return type == PixelType_Gray16 || type == PixelType_RGB16 ? paint16 (x, y, c) : paint8 (x, y, c);
    }

    bool waitForWorkers()
    {
        return chaintest::waitFor ([] { return GraphSamplerTiming::liveWorkers.load() == 0
                                            && GraphSamplerTiming::livePasses.load() == 0; }, 20000);
    }

    class GraphSamplerTest : public ::testing::Test
    {
    protected:
        void TearDown() override
        {
            GraphSamplerTiming::stopWaitMs = 5000;
            EXPECT_TRUE (waitForWorkers());
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }

        chaintest::TimingGuard timing;
    };

    // Samples one row and waits for its result.
    bool sampleOnce (GraphSampler<ViewTile>& sampler, PostRecorder& posts, int row, GraphSamples& out, int32_t& outRow)
    {
        const size_t before = posts.all().size();
        sampler.setRow (row);
        if (! posts.waitFor (before + 1))
            return false;
        return sampler.takeSamples (sampler.getGeneration(), out, outRow);
    }
}

TEST (GraphKeys, KeysLayoutsAndMaximumPerChannel)
{
    struct Case
    {
        int32_t channel;
        int containerType;
        std::vector<int32_t> keys;
        bool readable;
        int bytes, perPixel;
        std::vector<int> offsets;
        int32_t maximum;
    };
    const Case cases[] = {
        { 0, PixelType_RGB,    { 0 },       true, 1, 3, { 0 }, 255 },
        { 1, PixelType_RGB,    { 1 },       true, 1, 3, { 1 }, 255 },
        { 2, PixelType_BGR,    { 2 },       true, 1, 3, { 0 }, 255 },
        { 3, PixelType_RGB,    { 0, 1, 2 }, true, 1, 3, { 0, 1, 2 }, 255 },
        { 3, PixelType_BGR,    { 0, 1, 2 }, true, 1, 3, { 2, 1, 0 }, 255 },
        { 4, PixelType_Gray,   { 4 },       true, 1, 1, { 0 }, 255 },
        { 5, PixelType_Gray16, { 5 },       true, 2, 1, { 0 }, 65535 },
        { 6, PixelType_RGB16,  { 7, 8, 9 }, true, 2, 3, { 0, 1, 2 }, 65535 },
        { 7, PixelType_RGB16,  { 7 },       true, 2, 3, { 0 }, 65535 },
        { 8, PixelType_RGB16,  { 8 },       true, 2, 3, { 1 }, 65535 },
        { 9, PixelType_RGB16,  { 9 },       true, 2, 3, { 2 }, 65535 },
        // Pixels of another meaning are refused, not misread.
        { 3, PixelType_RGB16,  { 0, 1, 2 }, false, 0, 0, {}, 255 },
        { 5, PixelType_Gray,   { 5 },       false, 0, 0, {}, 65535 },
        { 4, PixelType_RGB,    { 4 },       false, 0, 0, {}, 255 },
        { 8, PixelType_RGB,    { 8 },       false, 0, 0, {}, 65535 },
        // Nothing is read for codes beyond the views' own.
        { 10, PixelType_RGB,   {},          true, 1, 1, {}, 255 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "channel " << c.channel << " type " << c.containerType);
        EXPECT_EQ (graphKeysFor (c.channel), c.keys);
        EXPECT_EQ (graphMaxValue (c.channel), c.maximum);
        GraphPixelLayout layout;
        ASSERT_EQ (graphPixelLayout (c.channel, c.containerType, layout), c.readable);
        if (! c.readable)
            continue;
        EXPECT_EQ (layout.count, int (c.offsets.size()));
        for (int i = 0; i < layout.count; ++i)
        {
            EXPECT_EQ (layout.bytesPerValue, c.bytes);
            EXPECT_EQ (layout.valuesPerPixel, c.perPixel);
            EXPECT_EQ (layout.offsets[i], c.offsets[size_t (i)]);
            EXPECT_EQ (layout.keys[i], c.keys[size_t (i)]);
        }
    }
}

// Rows on both sides of a tile-row boundary, the first and the last, in
// every pixel layout and channel view, against the loader's own painting.
// The last tile column is 60 pixels wide.
TEST_F (GraphSamplerTest, RowsAreThePaintedPixelsInverted)
{
    struct Case { int type; int32_t channel; };
    const Case cases[] = {
        { PixelType_RGB, 3 }, { PixelType_RGB, 0 }, { PixelType_RGB, 1 }, { PixelType_RGB, 2 },
        { PixelType_Gray, 4 }, { PixelType_Gray16, 5 },
        { PixelType_RGB16, 6 }, { PixelType_RGB16, 7 }, { PixelType_RGB16, 8 }, { PixelType_RGB16, 9 },
    };
    const int width = 700, height = 300;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " channel " << c.channel);
        auto chain = chaintest::makeChain ({ { width, height } }, 128, c.type);
        chain.loader->setPixelPainter ([] (int type, int x, int y, int, int ch) { return painted (type, x, y, ch); });
        {
            PostRecorder posts;
            GraphSampler<ViewTile> sampler (chain.root.get(), c.channel, posts.post());
            for (int row : { 0, 127, 128, height - 1 })
            {
                SCOPED_TRACE (testing::Message() << "row " << row);
                GraphSamples samples;
                int32_t sampledRow = -1;
                ASSERT_TRUE (sampleOnce (sampler, posts, row, samples, sampledRow));
                EXPECT_EQ (sampledRow, row);

                std::vector<int32_t> keys;
                for (const auto& [key, values] : samples)
                    keys.push_back (key);
                ASSERT_EQ (keys, graphKeysFor (c.channel));

                const int32_t maximum = graphMaxValue (c.channel);
                for (const auto& [key, values] : samples)
                {
                    ASSERT_EQ (int (values.size()), width);
                    const int component = key == 4 || key == 5 ? 0 : (key >= 7 ? key - 7 : key);
                    int wrong = 0;
                    for (int x = 0; x < width; ++x)
                        wrong += values[size_t (x)] != maximum - painted (c.type, x, row, component) ? 1 : 0;
                    EXPECT_EQ (wrong, 0) << "key " << key;
                    if (row == 0)
                        EXPECT_EQ (values[5], 0) << "a white pixel is stored as 0";
                }
            }
        }
        chain.dispose();
    }
}

TEST_F (GraphSamplerTest, RowsAreClampedIntoTheImage)
{
    struct Case { int height; int asked; int expected; };
    const Case cases[] = { { 300, -5, 0 }, { 50000, 1000000, 49999 }, { 300, 299, 299 }, { 300, 300, 299 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.asked << " on " << c.height << " rows");
        auto chain = chaintest::makeChain ({ { 64, c.height } }, 512, PixelType_RGB);
        {
            PostRecorder posts;
            GraphSampler<ViewTile> sampler (chain.root.get(), 3, posts.post());
            GraphSamples samples;
            int32_t row = -1;
            ASSERT_TRUE (sampleOnce (sampler, posts, c.asked, samples, row));
            EXPECT_EQ (row, c.expected);
            EXPECT_EQ (sampler.getRow(), c.expected);
            EXPECT_EQ (sampler.getLastRow(), c.height - 1);
            EXPECT_EQ (sampler.canMoveDown(), c.expected < c.height - 1);
        }
        chain.dispose();
    }

    // Without a chain nothing starts and the row stays where it was.
    PostRecorder posts;
    GraphSampler<ViewTile> none (nullptr, 3, posts.post());
    none.setRow (10);
    EXPECT_EQ (none.getRow(), -1);
    EXPECT_EQ (none.getLastRow(), 0);
    EXPECT_TRUE (none.canMoveDown());
    EXPECT_FALSE (none.isRunning());
}

// The tiles of a tile row stay between passes: 510 to 511 reads nothing,
// 511 to 512 reads the next tile row once, and the holders follow the row.
TEST_F (GraphSamplerTest, HoldersAreKeptOnOneTileRowOnly)
{
    auto chain = chaintest::makeChain ({ { 1100, 1500 } }, 512, PixelType_RGB);
    {
        PostRecorder posts;
        GraphSampler<ViewTile> sampler (chain.root.get(), 3, posts.post());
        GraphSamples samples;
        int32_t row = 0;
        ASSERT_TRUE (sampleOnce (sampler, posts, 510, samples, row));
        sampler.stop();
        ASSERT_EQ (sampler.getHolders().size(), 3u);
        chain.loader->resetCounters();

        ASSERT_TRUE (sampleOnce (sampler, posts, 511, samples, row));
        EXPECT_EQ (chain.loader->totalReads(), 0);
        sampler.stop();
        ASSERT_EQ (sampler.getHolders().size(), 3u);
        EXPECT_EQ (sampler.getHolders().front().row, 0);

        ASSERT_TRUE (sampleOnce (sampler, posts, 512, samples, row));
        EXPECT_EQ (chain.loader->totalReads(), 3);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ (chain.loader->readCount ({ x, 1, 0 }), 1);
        sampler.stop();
        ASSERT_EQ (sampler.getHolders().size(), 3u);
        EXPECT_EQ (sampler.getHolders().front().row, 1);
    }
    chain.dispose();
}

TEST_F (GraphSamplerTest, AFailedReadEndsThePassWithoutAMessage)
{
    auto chain = chaintest::makeChain ({ { 600, 300 } }, 128, PixelType_RGB);
    chain.loader->failTile ({ 2, 0, 0 });
    {
        PostRecorder posts;
        GraphSampler<ViewTile> sampler (chain.root.get(), 3, posts.post());
        sampler.setRow (3);
        ASSERT_TRUE (chaintest::waitFor ([&] { return ! sampler.isRunning(); }));
        EXPECT_EQ (sampler.getCurrentPass()->end, GraphPassEnd::failed);
        EXPECT_TRUE (sampler.getHolders().empty());
        EXPECT_TRUE (posts.all().empty());

        // The next row on another tile row still works.
        GraphSamples samples;
        int32_t row = 0;
        EXPECT_TRUE (sampleOnce (sampler, posts, 200, samples, row));
    }
    chain.dispose();
}

// A new row while a pass reads its tiles ends that pass at its next tile:
// only the new pass posts.
TEST_F (GraphSamplerTest, NewRowDuringAPassEndsItWithoutAMessage)
{
    auto chain = chaintest::makeChain ({ { 2048, 600 } }, 128, PixelType_RGB);
    chain.loader->setReadDelay (20);
    {
        PostRecorder posts;
        GraphSampler<ViewTile> sampler (chain.root.get(), 3, posts.post());
        sampler.setRow (0);
        ASSERT_TRUE (chain.loader->waitForReads (1));
        const auto first = sampler.getCurrentPass();
        sampler.setRow (300);
        EXPECT_EQ (first->end, GraphPassEnd::cancelled);
        ASSERT_TRUE (posts.waitFor (1));
        sampler.stop();
        EXPECT_EQ (posts.all(), std::vector<int> { 2 });
        GraphSamples samples;
        int32_t row = 0;
        EXPECT_FALSE (sampler.takeSamples (1, samples, row));
        EXPECT_TRUE (sampler.takeSamples (2, samples, row));
        EXPECT_EQ (row, 300);
        EXPECT_FALSE (sampler.takeSamples (2, samples, row)) << "samples are taken once";
    }
    chain.dispose();
}

// A pass blocked in a read past the wait is left to end by itself: the
// next pass runs on a new worker, the blocked one never posts, and once its
// read is released it frees its tiles and its layer (ASan watches).
TEST_F (GraphSamplerTest, APassBlockedPastTheWaitIsAbandoned)
{
    GraphSamplerTiming::stopWaitMs = 30;
    auto chain = chaintest::makeChain ({ { 600, 600 } }, 128, PixelType_RGB);
    chain.loader->holdTile ({ 1, 0, 0 });
    PostRecorder posts;
    {
        GraphSampler<ViewTile> sampler (chain.root.get(), 3, posts.post());
        sampler.setRow (2);
        ASSERT_TRUE (chain.loader->waitUntilHeld ({ 1, 0, 0 }));
        EXPECT_FALSE (sampler.stop());
        EXPECT_EQ (sampler.getCurrentPass(), nullptr);
        EXPECT_EQ (GraphSamplerTiming::liveWorkers.load(), 1);

        sampler.setRow (300);
        ASSERT_TRUE (posts.waitFor (1));
        EXPECT_EQ (posts.all(), std::vector<int> { 2 });
        EXPECT_EQ (GraphSamplerTiming::livePasses.load(), 2);
    }
    // The owner is gone and so is the chain; the read is still blocked.
    qn_ptr<FakeTileLoader> loader = chain.loader;
    chain.dispose();
    EXPECT_EQ (GraphSamplerTiming::livePasses.load(), 1);
    EXPECT_EQ (GraphSamplerTiming::liveWorkers.load(), 1);

    loader->releaseTile ({ 1, 0, 0 });
    EXPECT_TRUE (waitForWorkers());
    EXPECT_EQ (posts.all(), std::vector<int> { 2 });
    EXPECT_FALSE (loader->gateTimedOut());
}

// Thousands of rows requested at random moments while passes run and the
// message thread polls the same layer: the handler only ever takes the
// current generation, and the values it gets are those of the row it shows.
TEST_F (GraphSamplerTest, RowsSteppedAtRandomNeverMixUp)
{
    const int width = 300, height = 1000;
    auto chain = chaintest::makeChain ({ { width, height } }, 64, PixelType_RGB);
    // Red and green tell the row, blue the column.
    chain.loader->setPixelPainter ([] (int, int x, int y, int, int c)
    {
        return c == 0 ? y & 255 : c == 1 ? (y >> 8) & 255 : x & 255;
    });
    {
        PostRecorder posts;
        GraphSampler<ViewTile> sampler (chain.root.get(), 3, posts.post());
        std::mt19937 random (20240613);
        int delivered = 0, stale = 0;

        auto handle = [&]
        {
            for (int generation : posts.take())
            {
                GraphSamples samples;
                int32_t row = -1;
                if (! sampler.takeSamples (generation, samples, row))
                {
                    ++stale;
                    continue;
                }
                ++delivered;
                ASSERT_EQ (generation, sampler.getGeneration());
                ASSERT_EQ (row, sampler.getRow());
                ASSERT_EQ (samples.size(), 3u);
                for (int x = 0; x < width; x += 37)
                {
                    const int shownRow = (255 - samples[0][size_t (x)]) | ((255 - samples[1][size_t (x)]) << 8);
                    ASSERT_EQ (shownRow, row) << "column " << x;
                    ASSERT_EQ (255 - samples[2][size_t (x)], x & 255);
                }
            }
        };

        for (int i = 0; i < 2000; ++i)
        {
            sampler.setRow (int (random() % height));
            const int pause = int (random() % 300);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (pause);
            while (std::chrono::steady_clock::now() < until)
            {
                // The view's own polling of the same layer meanwhile.
                const TileKey key { int (random() % 5), int (random() % 16), chain.root->getLevel() };
                qn_ptr<qn_zoom_tile_base> tile;
                if (! chain.root->getTile (key, &tile, false))
                    chain.root->requestTile (key);
                handle();
                if (HasFatalFailure())
                    return;
            }
            handle();
            if (HasFatalFailure())
                return;
        }
        sampler.stop();
        handle();
        std::printf ("2000 rows: %d results taken, %d stale messages ignored\n", delivered, stale);
        EXPECT_GT (delivered, 0);
    }
    chain.dispose();
}

// The thread of a panel: the result reaches the receiver on the message
// thread with its generation; a receiver gone before the message arrives
// gets nothing.
TEST_F (GraphSamplerTest, ResultsReachThePanelOnTheMessageThread)
{
    struct Receiver : GraphDataReceiver
    {
        void graphDataReady (int generation) override
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            generations.push_back (generation);
        }
        std::vector<int> generations;
    };

    auto loader = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { 900, 400 }, { 450, 200 } }, 128, 128, PixelType_RGB));
    {
        ImageView view;
        ASSERT_TRUE (view.loadFromLoader (loader.get(), "/fake/graph.tif", 800, 600));
        Receiver receiver;
        {
            GraphThread thread (&view, &receiver);
            thread.setRow (150);
            EXPECT_TRUE (chaintest::waitFor ([&]
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                return ! receiver.generations.empty();
            }));
            ASSERT_EQ (receiver.generations, std::vector<int> { 1 });
            GraphSamples samples;
            int32_t row = 0;
            EXPECT_TRUE (thread.takeSamples (1, samples, row));
            EXPECT_EQ (row, 150);
            EXPECT_EQ (samples.size(), 3u);

            thread.setRow (151);
            ASSERT_TRUE (chaintest::waitFor ([&] { return ! thread.isRunning(); }));
        }
        // The thread, and with it the panel's mailbox, is gone: the queued
        // message finds nobody.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (receiver.generations, std::vector<int> { 1 });
        view.releaseImage();
    }
    loader = nullptr;
}
