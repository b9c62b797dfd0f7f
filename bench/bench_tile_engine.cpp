// The tile engine end to end, with loaders whose cost is known: one that
// costs nothing but the buffer, and one that spends a fixed 0.3 ms per tile
// (about a small JPEG tile's decode). Printed:
// - request-to-result latency: a view's requestTile until its getTile finds
//   the tile, against the loader's own read time;
// - tiles per second through the queues (tile thread and two secondary
//   workers on a whole-level prefetch), against one thread calling the
//   loader in a loop;
// - one poll of 150 visible positions (all cached, and all missing with a
//   thread to ask), against a plain std::map lookup of the same keys.

#include "formats/qn_tileloader_base.h"
#include "tiles/qn_tile_layer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // One image, one level, tiles of 256 x 256, RGB.
    class BenchLoader : public qn_tileloader_base
    {
    public:
        BenchLoader (int levelWidth, int levelHeight, double costMs) : width (levelWidth), height (levelHeight), cost (costMs) {}

        int getImageCount() override { return 1; }
        void getResolution (int, double& h, double& v) override { h = v = 0.0; }
        void getTileSize (int, int& w, int& h) override { w = h = 256; }
        void getLevelSizes (int, std::vector<qn_level_size>& out) override { out = { { width, height } }; }
        void getTileGrid (int, int, int& a, int& d) override { a = (width + 255) / 256; d = (height + 255) / 256; }
        void getLevelSize (int level, int, int& w, int& h) override
        {
            w = level == 0 ? width : 0;
            h = level == 0 ? height : 0;
        }
        int getPixelType (int, int) override { return PixelType_RGB; }
        int64_t getTotalTileCount (int) override { return int64_t ((width + 255) / 256) * ((height + 255) / 256); }
        bool readTile (int x, int y, int, int, imageContainer* destination, int type) override
        {
            const auto start = Clock::now();
            const int w = std::min (256, width - x * 256);
            const int h = std::min (256, height - y * 256);
            if (destination == nullptr || ! destination->create (type, w, h, false))
                return false;
            while (cost > 0.0 && msSince (start) < cost)
            {
            }
            return true;
        }
        bool hasTileDecoder (int) override { return false; }
        bool createTileDecoder (qn_ptr<qn_tileDecoder_base>&, int) override { return false; }
        int getCompression (int) override { return 7; }
        int getSubsampling (int) override { return 1; }
        bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
        std::string getDescription() override { return {}; }
        int64_t getFileSize() override { return 0; }
        bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        int getMagnification (int) override { return 20; }
        bool tileExists (int, int, int, int) override { return true; }
        int getFormatCode() override { return 0; }

    private:
        int width, height;
        double cost;
    };

    struct Engine
    {
        qn_ptr<BenchLoader> loader;
        qn_ptr<qn_tile_layer> root;

        Engine (int width, int height, double costMs, int bit = Requester_MainView)
        {
            loader.attach (new BenchLoader (width, height, costMs));
            loader->addRef();
            root.attach (new qn_tile_layer());
            root->addRef();
            root->setSize (width, height);
            root->setTileSize (256, 256);
            root->updateGeometry();
            buildLevelChain (root.get(), loader.get(), 0, bit);
        }
        ~Engine() { root->shutdown(); }
    };

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    void latency (double costMs)
    {
        Engine engine (25600, 25600, costMs);
        qn_tile_layer* root = engine.root.get();
        const int level = root->getLevel();

        // The loader alone.
        std::vector<double> direct;
        for (int i = 0; i < 50; ++i)
        {
            auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
            const auto start = Clock::now();
            engine.loader->readTile (i, 0, 0, 0, buffer.get(), PixelType_RGB);
            direct.push_back (msSince (start));
        }

        // One request at a time, the view polling as fast as it can; the
        // worker may be asleep after an empty poll (idle pause 25 ms).
        restartChainThreads (root);
        std::vector<double> single;
        for (int i = 0; i < 60; ++i)
        {
            const TileKey key { i % 100, 1 + i / 100, level };
            const auto start = Clock::now();
            root->requestTile (key);
            while (! root->getTile (key, nullptr, true))
                std::this_thread::yield();
            single.push_back (msSince (start));
        }

        const double base = median (direct);
        std::printf ("  latency, %.1f ms loader: read alone %.3f ms; request to result %.3f ms (%.0fx)\n", costMs, base,
                     median (single), median (single) / std::max (base, 1e-6));
    }

    void throughput (double costMs)
    {
        const int across = 40, down = 40, tiles = across * down;

        // One thread calling the loader in a loop.
        BenchLoader plain (across * 256, down * 256, costMs);
        auto start = Clock::now();
        for (int i = 0; i < 600; ++i)
        {
            auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
            plain.readTile (i % across, i / across, 0, 0, buffer.get(), PixelType_RGB);
        }
        const double loopPerSecond = 600 / (msSince (start) / 1000.0);

        for (bool secondaries : { false, true })
        {
            Engine engine (across * 256, down * 256, costMs, Requester_Thumbnail);
            qn_tile_layer* root = engine.root.get();
            auto thread = root->threadRef();
            if (secondaries)
                startChainSecondaryThreads (root, true);
            root->prefetchLevel (root->getLevel());
            start = Clock::now();
            restartChainThreads (root);
            // The consumer takes every finished tile as it comes, so buffers
            // are freed and reused as in the loop above.
            int taken = 0;
            std::vector<TileKey> finished;
            while (taken < tiles)
            {
                finished.clear();
                {
                    qn_scoped_lock guard (thread->getQueue().getLock());
                    for (const auto& entry : thread->getQueue().getResults())
                        finished.push_back (entry.first);
                }
                for (const TileKey& key : finished)
                {
                    TileResult result;
                    taken += takeFinishedTile (key, thread.get(), Requester_Thumbnail, result) ? 1 : 0;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            const double perSecond = tiles / (msSince (start) / 1000.0);
            std::printf ("  throughput, %.1f ms loader, %s: %.0f tiles/s (%.2fx one thread calling the loader, %.0f tiles/s)\n",
                         costMs, secondaries ? "tile thread + 2 secondaries" : "tile thread alone", perSecond,
                         perSecond / loopPerSecond, loopPerSecond);
            stopChainSecondaryThreads (root);
        }
    }

    void pollCost()
    {
        Engine engine (25600, 25600, 0.0);
        qn_tile_layer* root = engine.root.get();
        const int level = root->getLevel();

        // 15 x 10 visible positions, every one cached (and a map of the same keys).
        std::vector<TileKey> visible;
        std::map<TileKey, qn_ptr<qn_zoom_tile_base>> plainMap;
        for (int y = 20; y < 30; ++y)
            for (int x = 40; x < 55; ++x)
            {
                visible.push_back ({ x, y, level });
                qn_ptr<qn_zoom_tile_base> tile;
                getTileBlocking (root, { x, y, level }, &tile);
                plainMap[{ x, y, level }] = tile;
            }

        const int rounds = 2000;
        volatile int sink = 0;
        auto start = Clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const TileKey& key : visible)
                sink = sink + (plainMap.find (key) != plainMap.end() ? 1 : 0);
        const double mapMs = msSince (start) / rounds;

        start = Clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const TileKey& key : visible)
            {
                qn_ptr<qn_zoom_tile_base> tile;
                sink = sink + (root->getTile (key, &tile, false) ? 1 : 0);
            }
        const double hitMs = msSince (start) / rounds;

        // Positions not cached: each asks the thread's results too.
        start = Clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const TileKey& key : visible)
                sink = sink + (root->getTile ({ key.x + 40, key.y + 40, level }, nullptr, true) ? 1 : 0);
        const double missMs = msSince (start) / rounds;

        std::printf ("  poll of %zu positions: std::map %.4f ms; cached %.4f ms (%.1fx); missing, thread asked %.4f ms (%.1fx)\n",
                     visible.size(), mapMs, hitMs, hitMs / mapMs, missMs, missMs / mapMs);
    }
}

int main()
{
    std::printf ("bench_tile_engine\n");
    for (double cost : { 0.0, 0.3 })
        latency (cost);
    for (double cost : { 0.0, 0.3 })
        throughput (cost);
    pollCost();
    return 0;
}
