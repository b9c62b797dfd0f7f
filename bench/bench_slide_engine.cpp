// The tile engine reading a real JPEG pyramid the way a view uses it: a
// tile thread (alone, and with its two secondary workers) reads level 0 of a
// generated 40000 x 40000 pyramid through SVSTileLoader into a fresh buffer
// per tile, and the bench, in the place of the view, files requests and
// takes the finished tiles. Two patterns:
// - a screen: the 40 tiles of a 1920 x 1080 view at level 0, requested at
//   once while the workers are idle (the user has looked a while);
// - a pan sweep: the same screen moved across the whole width of the level,
//   one column of 5 tiles at a time, each step requested as soon as the
//   previous screen is complete (785 tiles).
// The baseline, measured in the same run on the same tiles, is a plain loop
// on as many threads as the engine has workers, each reading with
// SVSTileLoader::readTile into a fresh buffer. Engine and loop are
// interleaved and repeated; every repetition is printed.
//
// A batch's time runs from its first request to the end of its last read (the
// loader notes the time every read ends), for the engine and the loop alike,
// so that how often the bench looks for finished tiles does not count; the
// bench looks every 0.2 ms, as one lock of the queue, like a view's poll.
//
// Usage: bench_slide_engine [pyramid.tif] [repetitions]: a given pyramid is
// used as it is and kept; 3 repetitions unless said.

#include "core/imageContainer.h"
#include "formats/SVSRawTileLoader.h"
#include "formats/SVSTileLoader.h"
#include "slide_pyramid.h"
#include "tiles/qn_tile_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int screenAcross = 8;   // 1920 / 256, rounded up
    constexpr int screenDown = 5;     // 1080 / 256, rounded up

    int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
    }

    // The slide loader, noting when its last read ended.
    class TimedLoader : public SVSTileLoader
    {
    public:
        using SVSTileLoader::SVSTileLoader;

        bool readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType) override
        {
            const bool read = SVSTileLoader::readTile (x, y, level, image, destination, requestedType);
            int64_t end = nowNs();
            int64_t seen = lastEnd.load();
            while (seen < end && ! lastEnd.compare_exchange_weak (seen, end))
            {
            }
            return read;
        }

        // Milliseconds from start to the end of the last read since.
        double msUntilLastRead (int64_t startNs) const { return double (lastEnd.load() - startNs) / 1e6; }

    private:
        std::atomic<int64_t> lastEnd { 0 };
    };

    // The plain loop: threads that wait for a batch of tiles, share it out
    // through one counter and report when the batch is done. The batch's
    // tiles are kept until the next one, as the engine's are until they are
    // taken.
    class LoopPool
    {
    public:
        LoopPool (int threads, qn_tileloader_base* tileLoader, int type) : loader (tileLoader), pixelType (type)
        {
            for (int t = 0; t < threads; ++t)
                workers.emplace_back ([this] { work(); });
        }

        ~LoopPool()
        {
            {
                std::lock_guard<std::mutex> guard (mutex);
                quit = true;
            }
            wake.notify_all();
            for (auto& w : workers)
                w.join();
        }

        // Reads every tile of the batch; returns when all are read.
        void read (const std::vector<TileKey>& keys)
        {
            tiles.clear();
            tiles.resize (keys.size());
            std::unique_lock<std::mutex> guard (mutex);
            batch = &keys;
            next = 0;
            busy = int (workers.size());
            ++generation;
            wake.notify_all();
            done.wait (guard, [this] { return busy == 0; });
            batch = nullptr;
        }

        int failures() const { return failed.load(); }

    private:
        void work()
        {
            uint64_t seen = 0;
            for (;;)
            {
                const std::vector<TileKey>* keys = nullptr;
                {
                    std::unique_lock<std::mutex> guard (mutex);
                    wake.wait (guard, [&] { return quit || generation != seen; });
                    if (quit)
                        return;
                    seen = generation;
                    keys = batch;
                }
                for (size_t i = next++; i < keys->size(); i = next++)
                {
                    auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
                    const TileKey& key = (*keys)[i];
                    if (! loader->readTile (key.x, key.y, 0, 0, buffer.get(), pixelType))
                        ++failed;
                    tiles[i] = std::move (buffer);
                }
                std::lock_guard<std::mutex> guard (mutex);
                if (--busy == 0)
                    done.notify_one();
            }
        }

        qn_tileloader_base* loader;
        int pixelType;
        std::mutex mutex;
        std::condition_variable wake, done;
        const std::vector<TileKey>* batch = nullptr;
        std::vector<qn_ptr<imageContainer>> tiles;
        std::atomic<size_t> next { 0 };
        uint64_t generation = 0;
        int busy = 0;
        bool quit = false;
        std::atomic<int> failed { 0 };
        std::vector<std::thread> workers;
    };

    // The engine: a tile thread on the loader's level 0, with or without its
    // two secondary workers.
    class Engine
    {
    public:
        Engine (qn_tileloader_base* loader, int pixelType, bool secondaries) : thread (new qn_tile_thread())
        {
            bindTileThread (loader, thread.get(), 0, 0);
            thread->setPixelType (pixelType);
            if (secondaries)
                startSecondaryThreads (thread.get(), true, true);
            thread->start();
        }

        ~Engine()
        {
            stopTileThread (thread.get());
        }

        // Files the requests as a view's poll does and takes every tile as
        // it is finished; returns when all have been taken.
        bool read (const std::vector<TileKey>& keys)
        {
            for (const TileKey& key : keys)
                if (! enqueueTileRequest (key, thread.get(), Requester_MainView))
                    return false;
            const auto deadline = Clock::now() + std::chrono::seconds (60);
            for (;;)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                qn_tile_queue& queue = thread->getQueue();
                {
                    qn_scoped_lock guard (queue.getLock());
                    const auto& results = queue.getResults();
                    if (std::all_of (keys.begin(), keys.end(), [&] (const TileKey& key) { return results.count (key) != 0; }))
                        break;
                }
                if (Clock::now() > deadline)
                    return false;
            }
            for (const TileKey& key : keys)
            {
                TileResult result;
                if (! takeFinishedTile (key, thread.get(), Requester_MainView, result))
                    return false;
            }
            return true;
        }

    private:
        qn_ptr<qn_tile_thread> thread;
    };

    std::vector<TileKey> screenAt (int left, int top)
    {
        std::vector<TileKey> keys;
        for (int y = top; y < top + screenDown; ++y)
            for (int x = left; x < left + screenAcross; ++x)
                keys.push_back ({ x, y, 0 });
        return keys;
    }

    // The first screen of the sweep, then one new column per step.
    std::vector<std::vector<TileKey>> sweepSteps (int across, int top)
    {
        std::vector<std::vector<TileKey>> steps { screenAt (0, top) };
        for (int x = screenAcross; x < across; ++x)
        {
            std::vector<TileKey> column;
            for (int y = top; y < top + screenDown; ++y)
                column.push_back ({ x, y, 0 });
            steps.push_back (column);
        }
        return steps;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    std::string spread (const std::vector<double>& values)
    {
        char text[96];
        std::snprintf (text, sizeof text, "x%.2f (x%.2f-x%.2f)", median (values), *std::min_element (values.begin(), values.end()),
                       *std::max_element (values.begin(), values.end()));
        return text;
    }

    double loadAverage()
    {
        double one = 0;
        std::ifstream ("/proc/loadavg") >> one;
        return one;
    }
}

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    bench::SlidePyramid pyramid (argc > 1 ? argv[1] : "", "bench_slide_engine");
    if (! pyramid.isReady())
    {
        std::fprintf (stderr, "no pyramid to read\n");
        return 1;
    }

    qn_ptr<qn_stream> stream;
    qn_ptr<TimedLoader> loader;
    if (openFileStream (stream, pyramid.getPath().c_str()) == StreamResult_Ok)
        loader = qn_ptr<TimedLoader> (new TimedLoader (stream.get()));
    if (loader == nullptr || ! inspectSlide (loader.get()))
    {
        std::fprintf (stderr, "the pyramid does not open\n");
        return 1;
    }
    int across = 0, down = 0;
    loader->getTileGrid (0, 0, across, down);
    const int levelType = loader->getPixelType (0, 0);
    const int pixelType = levelType == PixelType_YCbCr ? PixelType_RGB : levelType;

    // Twelve screens spread over the level, and a sweep across it.
    std::vector<std::vector<TileKey>> screens;
    for (int i = 0; i < 12; ++i)
        screens.push_back (screenAt ((i * 37) % (across - screenAcross), (i * 53 + 11) % (down - screenDown)));
    const auto steps = sweepSteps (across, down / 2);
    size_t sweepTiles = 0;
    for (const auto& step : steps)
        sweepTiles += step.size();

    std::printf ("bench_slide_engine: level 0 of %d x %d tiles; a screen is %d tiles, the sweep %zu tiles in %zu steps; "
                 "%d repetitions, load average %.2f at the start\n",
                 across, down, screenAcross * screenDown, sweepTiles, steps.size(), repetitions, loadAverage());

    // Warm the page cache with every tile the runs read.
    {
        LoopPool warm (8, loader.get(), pixelType);
        for (const auto& screen : screens)
            warm.read (screen);
        for (const auto& step : steps)
            warm.read (step);
    }

    bool ok = true;
    std::map<int, std::vector<double>> screenRatios, sweepRatios;
    for (int r = 0; r < repetitions; ++r)
        for (const int workers : { 1, 3 })
        {
            LoopPool loop (workers, loader.get(), pixelType);
            Engine engine (loader.get(), pixelType, workers == 3);

            // Screens: the workers of both have gone idle before each request
            // (the user has looked a while). Which goes first alternates, so
            // that neither finds the other's tile bytes in the caches.
            std::vector<double> engineMs, loopMs;
            for (size_t i = 0; i < screens.size(); ++i)
                for (int turn = 0; turn < 2; ++turn)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (100));
                    const int64_t start = nowNs();
                    if ((turn + int (i)) % 2 == 0)
                    {
                        ok = engine.read (screens[i]) && ok;
                        engineMs.push_back (loader->msUntilLastRead (start));
                    }
                    else
                    {
                        loop.read (screens[i]);
                        loopMs.push_back (loader->msUntilLastRead (start));
                    }
                }

            // Sweeps: the sum of the steps' times.
            double engineSweep = 0, loopSweep = 0;
            for (int turn = 0; turn < 2; ++turn)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                const bool engineTurn = (turn + r) % 2 == 0;
                for (const auto& step : steps)
                {
                    const int64_t start = nowNs();
                    if (engineTurn)
                    {
                        ok = engine.read (step) && ok;
                        engineSweep += loader->msUntilLastRead (start);
                    }
                    else
                    {
                        loop.read (step);
                        loopSweep += loader->msUntilLastRead (start);
                    }
                }
            }
            ok = ok && loop.failures() == 0;

            const double screenRatio = median (engineMs) / median (loopMs);
            screenRatios[workers].push_back (screenRatio);
            sweepRatios[workers].push_back (engineSweep / loopSweep);
            std::printf ("  repetition %d, %s (load %.2f)\n", r + 1,
                         workers == 3 ? "tile thread + 2 secondaries vs. a loop on 3 threads" : "tile thread alone vs. a loop on 1 thread",
                         loadAverage());
            std::printf ("    screen, median of %zu: engine %6.1f ms, loop %6.1f ms   x%.2f of the loop's time\n", screens.size(),
                         median (engineMs), median (loopMs), screenRatio);
            std::printf ("    sweep:                engine %6.0f ms, loop %6.0f ms   x%.2f of the loop's time\n", engineSweep, loopSweep,
                         engineSweep / loopSweep);
        }

    std::printf ("\nSummary, engine time over loop time, median (lowest-highest) of %d repetitions\n", repetitions);
    for (const int workers : { 1, 3 })
        std::printf ("  %d worker%s: screen %s, sweep %s\n", workers, workers == 1 ? " " : "s", spread (screenRatios[workers]).c_str(),
                     spread (sweepRatios[workers]).c_str());
    std::printf ("  targets with the secondaries: screen at most x1.30 (x%.2f), sweep at most x1.50 (x%.2f)\n",
                 median (screenRatios[3]), median (sweepRatios[3]));
    if (! ok)
        std::printf ("some reads failed or timed out\n");

    loader = nullptr;
    stream = nullptr;
    return ok ? 0 : 1;
}
