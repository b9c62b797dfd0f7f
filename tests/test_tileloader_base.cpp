/*
 * Tests the tile loader base class and the FakeTileLoader that the engine tests use. A bare
 * subclass stubs every required method, so whatever else it answers comes from the base; the same
 * checks then run on the fake. The remaining tests drive the fake through its level geometry,
 * edge-cut tiles with per-tile colours, refused reads, injected failures and delays, read
 * counters, gates that block reads on other threads until released or timed out, and its
 * live-instance count. Each test builds its own loader with makeLoader, so counters and gates
 * start fresh.
 */
#include "formats/qn_tileloader_base.h"
#include "core/imageContainer.h"
#include "support/FakeTileLoader.h"
#include "support/TileTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Key = FakeTileLoader::Key;

namespace
{
    using LoaderPtr = qn_ptr<FakeTileLoader>;

    // 1000 x 700 with 256 x 256 tiles: a 4 x 3 grid with edges of 232 x 188.
    LoaderPtr makeLoader (int type = 4)
    {
        // Levels of 1000 x 700, 500 x 350 and 250 x 175 give grids of 4 x 3, 2 x 2 (edges 244 x
        // 94) and 1 x 1, 17 tiles in all. The pointer adopts what create returns, and
        // InstancesAreCounted relies on the count falling back once the last pointer goes.
        return LoaderPtr::adopt (FakeTileLoader::create ({ { 1000, 700 }, { 500, 350 }, { 250, 175 } }, 256, 256, type));
    }

    // A loader that implements only what every loader must: the base's
    // constant answers are what is left.
    class MinimalLoader : public qn_tileloader_base
    {
    public:
        // Each override gives a zero, empty or failing answer, so the methods checked below answer
        // from qn_tileloader_base alone.
        int getImageCount() override { return 1; }
        void getResolution (int, double& h, double& v) override { h = v = 0; }
        void getTileSize (int, int& w, int& h) override { w = h = 0; }
        void getLevelSizes (int, std::vector<qn_level_size>& out) override { out.clear(); }
        void getTileGrid (int, int, int& a, int& d) override { a = d = 0; }
        void getLevelSize (int, int, int& w, int& h) override { w = h = 0; }
        int getPixelType (int, int) override { return -1; }
        int64_t getTotalTileCount (int) override { return 0; }
        bool readTile (int, int, int, int, imageContainer*, int) override { return false; }
        bool hasTileDecoder (int) override { return false; }
        bool createTileDecoder (qn_ptr<qn_tileDecoder_base>&, int) override { return false; }
        int getCompression (int) override { return 0; }
        // 5 is also what the fake reports for an out-of-range image in
        // GeometryAndOutOfRangeAnswers.
        int getSubsampling (int) override { return 5; }
        bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
        std::string getDescription() override { return {}; }
        int64_t getFileSize() override { return 0; }
        bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        int getMagnification (int) override { return 0; }
        bool tileExists (int, int, int, int) override { return false; }
        int getFormatCode() override { return 0; }
    };
}

TEST (TileLoaderBase, ConstantAnswersOfEveryLoader)
{
    auto minimal = qn_ptr<MinimalLoader> (new MinimalLoader());
    LoaderPtr fake = makeLoader();
    // Both loaders are called through the base pointer, so the fake must give the minimal class's
    // answers; abort and threadStarted, which the fake counts, only have to return here.
    for (qn_tileloader_base* loader : { static_cast<qn_tileloader_base*> (minimal.get()), static_cast<qn_tileloader_base*> (fake.get()) })
    {
        EXPECT_FALSE (loader->reservedQueryA (1));
        EXPECT_FALSE (loader->isYCbCr (0));
        EXPECT_FALSE (loader->reservedReadB (0, 0, 0, 0, nullptr, 0));
        EXPECT_FALSE (loader->reservedQueryC (7));
        EXPECT_EQ (loader->reservedValueD(), 100);
        loader->abort();
        loader->threadStarted();
    }
    // Associated images are addressed by these negative values in the level argument: tileExists
    // at -2 and readTile at -3 below reach the label and the macro picture.
    EXPECT_EQ (AssociatedImage_Thumbnail, -1);
    EXPECT_EQ (AssociatedImage_Label, -2);
    EXPECT_EQ (AssociatedImage_Macro, -3);
    EXPECT_EQ (RawReadCode_Directories, -512);
    EXPECT_EQ (RawReadCode_TagValue, -1024);
    EXPECT_EQ (RawReadCode_DirectoryTile, -2048);
    EXPECT_EQ (RawReadCode_Nothing, -4096);
}

//==============================================================================
// The fake loader that the engine tests rely on.

TEST (FakeTileLoader, GeometryAndOutOfRangeAnswers)
{
    LoaderPtr loader = makeLoader();
    loader->setMagnification (40);
    loader->setResolution (50000.0, 40000.0);

    int a = 0, b = 0;
    loader->getTileGrid (0, 0, a, b);
    EXPECT_EQ (a, 4);
    EXPECT_EQ (b, 3);
    loader->getLevelSize (2, 0, a, b);
    EXPECT_EQ (a, 250);
    EXPECT_EQ (b, 175);
    loader->getTileSize (0, a, b);
    EXPECT_EQ (a, 256);
    // 12 tiles of level 0, 4 of level 1 (500 / 256 and 350 / 256 both round up to 2) and 1 of
    // level 2.
    EXPECT_EQ (loader->getTotalTileCount (0), 12 + 4 + 1);
    std::vector<qn_level_size> sizes;
    loader->getLevelSizes (0, sizes);
    ASSERT_EQ (sizes.size(), 3u);
    EXPECT_EQ (sizes[1], (qn_level_size { 500, 350 }));
    EXPECT_EQ (loader->getMagnification (0), 40);
    double h = 0, v = 0;
    loader->getResolution (0, h, v);
    EXPECT_EQ (h, 50000.0);

    // Every index below 0 or at its count is out of range.
    for (int image : { -1, 1, 2 })
    {
        loader->getTileSize (image, a, b);
        EXPECT_EQ (a, 0);
        loader->getLevelSizes (image, sizes);
        EXPECT_TRUE (sizes.empty());
        EXPECT_EQ (loader->getTotalTileCount (image), 0);
        EXPECT_EQ (loader->getCompression (image), 0);
        EXPECT_EQ (loader->getSubsampling (image), 5);
        EXPECT_EQ (loader->getMagnification (image), 0);
        EXPECT_FALSE (loader->tileExists (0, 0, 0, image));
    }
    // Level is the first argument of getTileGrid and getPixelType and the third of tileExists;
    // with three levels, 3 is the first invalid one.
    for (int level : { -4, 3, 100 })
    {
        loader->getTileGrid (level, 0, a, b);
        EXPECT_EQ (a, 0);
        EXPECT_EQ (loader->getPixelType (level, 0), -1);
        EXPECT_FALSE (loader->tileExists (0, 0, level, 0));
    }
    // (3, 2) is the bottom-right tile of the 4 x 3 grid; column 4 is one past it.
    EXPECT_TRUE (loader->tileExists (3, 2, 0, 0));
    EXPECT_FALSE (loader->tileExists (4, 2, 0, 0));
    EXPECT_FALSE (loader->tileExists (-1, 0, 0, 0));
    EXPECT_FALSE (loader->tileExists (0, -1, 0, 0));
    EXPECT_FALSE (loader->tileExists (0, 0, -1, 0)); // no thumbnail configured
    loader->setAssociatedImage (AssociatedImage_Label, 40, 30);
    // Once a label is set, tileExists accepts level -2 for any x and y, here 99, 99.
    EXPECT_TRUE (loader->tileExists (99, 99, -2, 0));
}

TEST (FakeTileLoader, TilesAreCutAtTheEdgeAndTellWhereTheyCameFrom)
{
    // width and height are the size the read tile must come back with; a tile on the last column
    // or row is cut to what is left of its level.
    struct Case { int type; int x, y, level; int width, height; };
    // Example: level 1 is 500 x 350, so tile (1, 1) keeps 500 - 256 = 244 by 350 - 256 = 94; level
    // 2 fits in one tile of 250 x 175.
    const Case cases[] = {
        { 4, 0, 0, 0, 256, 256 }, { 4, 3, 2, 0, 232, 188 }, { 12, 1, 1, 1, 244, 94 },
        { 6, 0, 0, 2, 250, 175 }, { 11, 3, 0, 0, 232, 256 }, { 1, 2, 1, 0, 256, 256 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.type << " " << c.x << "," << c.y << "," << c.level);
        LoaderPtr loader = makeLoader (c.type);
        auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
        // The same number is the loader's type and readTile's requested type, and the buffer must
        // come back with it.
        ASSERT_TRUE (loader->readTile (c.x, c.y, c.level, 0, buffer.get(), c.type));
        EXPECT_EQ (buffer->getType(), c.type);
        EXPECT_EQ (buffer->getWidth(), c.width);
        EXPECT_EQ (buffer->getHeight(), c.height);
        // A tile holds one value per channel, so matching the first and the last pixel shows the
        // whole tile was filled with that tile's own colour, which is never 0.
        for (int ch = 0; ch < buffer->getChannels(); ++ch)
        {
            const int expected = FakeTileLoader::pixelValue (c.type, c.x, c.y, c.level, ch);
            EXPECT_NE (expected, 0);
            EXPECT_EQ (tiletest::sampleAt (*buffer, 0, 0, ch), expected);
            EXPECT_EQ (tiletest::sampleAt (*buffer, c.width - 1, c.height - 1, ch), expected);
        }
    }

    // Distinct tiles of one level have distinct colours.
    EXPECT_NE (FakeTileLoader::pixelValue (4, 1, 0, 0, 0), FakeTileLoader::pixelValue (4, 2, 0, 0, 0));
    EXPECT_EQ (FakeTileLoader::pixelValue (1, 1, 2, 3, 0), FakeTileLoader::pixelValue (4, 1, 2, 3, 2));
}

TEST (FakeTileLoader, RefusedReadsAndAssociatedPictures)
{
    LoaderPtr loader = makeLoader();
    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Refused: columns 4 and -1 are off the grid, level 3 and image 1 do not exist, the buffer is
    // null, type 10 is refused, and level -3 has no macro picture yet.
    EXPECT_FALSE (loader->readTile (4, 0, 0, 0, buffer.get(), 4));
    EXPECT_FALSE (loader->readTile (-1, 0, 0, 0, buffer.get(), 4));
    EXPECT_FALSE (loader->readTile (0, 0, 3, 0, buffer.get(), 4));
    EXPECT_FALSE (loader->readTile (0, 0, 0, 1, buffer.get(), 4));
    EXPECT_FALSE (loader->readTile (0, 0, 0, 0, nullptr, 4));
    EXPECT_FALSE (loader->readTile (0, 0, 0, 0, buffer.get(), 10));
    EXPECT_FALSE (loader->readTile (0, 0, -3, 0, buffer.get(), 4));

    loader->setAssociatedImage (AssociatedImage_Macro, 60, 20);
    ASSERT_TRUE (loader->readTile (5, 5, -3, 0, buffer.get(), 4));
    EXPECT_EQ (buffer->getWidth(), 60);
    EXPECT_EQ (tiletest::sampleAt (*buffer, 59, 19, 1), FakeTileLoader::associatedValue (-3));
    // Every call is counted, refused ones included: the seven refusals above plus the one macro
    // read.
    EXPECT_EQ (loader->totalReads(), 8);
    EXPECT_EQ (loader->successfulReads(), 1);
}

TEST (FakeTileLoader, FailuresDelaysAndCounters)
{
    LoaderPtr loader = makeLoader();
    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The count 2 makes the first two reads of tile (1, 1, 0) fail and the third succeed; a Key is
    // column, row, level.
    loader->failTile ({ 1, 1, 0 }, 2);
    EXPECT_FALSE (loader->readTile (1, 1, 0, 0, buffer.get(), 4));
    EXPECT_FALSE (loader->readTile (1, 1, 0, 0, buffer.get(), 4));
    EXPECT_TRUE (loader->readTile (1, 1, 0, 0, buffer.get(), 4));
    EXPECT_EQ (loader->readCount ({ 1, 1, 0 }), 3);

    // Without a count the tile fails on every read.
    loader->failTile ({ 2, 1, 0 });
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (loader->readTile (2, 1, 0, 0, buffer.get(), 4));
    loader->failAll (true);
    EXPECT_FALSE (loader->readTile (0, 0, 0, 0, buffer.get(), 4));
    loader->failAll (false);
    EXPECT_TRUE (loader->readTile (0, 0, 0, 0, buffer.get(), 4));

    // Only reads of tile (0, 0, 1) are slowed, by at least 30 ms.
    loader->setTileDelay ({ 0, 0, 1 }, 30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (loader->readTile (0, 0, 1, 0, buffer.get(), 4));
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (30));

    // The order log keeps failed reads too: 3 + 3 + 1 + 1 + 1 = 9 calls since the loader was made.
    const std::vector<Key> order = loader->readOrder();
    ASSERT_EQ (order.size(), 9u);
    EXPECT_EQ (order.front(), (Key { 1, 1, 0 }));
    EXPECT_EQ (order.back(), (Key { 0, 0, 1 }));

    loader->abort();
    loader->threadStarted();
    loader->threadStarted();
    EXPECT_EQ (loader->abortCount(), 1);
    EXPECT_EQ (loader->threadStartedCount(), 2);
    // resetCounters clears the totals and the per-tile counts alike.
    loader->resetCounters();
    EXPECT_EQ (loader->totalReads(), 0);
    EXPECT_EQ (loader->readCount ({ 1, 1, 0 }), 0);
}

TEST (FakeTileLoader, GatesHoldReadsUntilReleased)
{
    LoaderPtr loader = makeLoader();
    // holdTile closes a gate: a read of that tile blocks inside readTile until releaseTile opens
    // it.
    loader->holdTile ({ 2, 2, 0 });

    std::atomic<bool> finished { false };
    std::thread reader ([&] {
        auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (loader->readTile (2, 2, 0, 0, buffer.get(), 4));
        finished = true;
    });

    // waitUntilHeld returns once the reader sits at the gate, so the checks below see it mid-read
    // instead of racing it.
    ASSERT_TRUE (loader->waitUntilHeld ({ 2, 2, 0 }));
    EXPECT_FALSE (finished.load());
    EXPECT_EQ (loader->activeReads(), 1);

    // Other tiles pass while one is held.
    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    EXPECT_TRUE (loader->readTile (0, 0, 0, 0, buffer.get(), 4));
    // The held read and this one overlapped, so the peak is 2 although activeReads showed only the
    // held one before.
    EXPECT_EQ (loader->peakConcurrentReads(), 2);

    loader->releaseTile ({ 2, 2, 0 });
    reader.join();
    EXPECT_TRUE (finished.load());
    EXPECT_EQ (loader->activeReads(), 0);
    // The gate was opened by releaseTile, not by its timeout.
    EXPECT_FALSE (loader->gateTimedOut());
}

TEST (FakeTileLoader, HoldAllAndGateTimeout)
{
    LoaderPtr loader = makeLoader();
    // holdAll gates every tile, so all four reader threads block at once and the peak reaches 4.
    loader->holdAll (true);
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back ([&loader, i] {
            auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
            EXPECT_TRUE (loader->readTile (i, 0, 0, 0, buffer.get(), 4));
        });
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (loader->waitUntilHeld ({ i, 0, 0 }));
    EXPECT_EQ (loader->peakConcurrentReads(), 4);
    // releaseAll has to come before the joins, or the readers stay blocked.
    loader->releaseAll();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ (loader->successfulReads(), 4);

    // A gate nobody opens lets the read go on after the timeout.
    loader->setGateTimeout (20);
    loader->holdTile ({ 0, 0, 1 });
    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Nothing releases this gate, so the read returns only because the timeout ends the wait, and
    // it still succeeds.
    EXPECT_TRUE (loader->readTile (0, 0, 1, 0, buffer.get(), 4));
    EXPECT_TRUE (loader->gateTimedOut());
}

TEST (FakeTileLoader, InstancesAreCounted)
{
    const int before = FakeTileLoader::liveInstances();
    {
        LoaderPtr a = makeLoader();
        // Copying the pointer shares the loader: the count grows per loader made, not per pointer.
        LoaderPtr b = a;
        EXPECT_EQ (FakeTileLoader::liveInstances(), before + 1);
        LoaderPtr c = makeLoader();
        EXPECT_EQ (FakeTileLoader::liveInstances(), before + 2);
    }
    // All three pointers have left scope, so both loaders are gone.
    EXPECT_EQ (FakeTileLoader::liveInstances(), before);
}
