// Counting tiles into the levels dialog's histograms, as its sampling timer
// does for every tile that arrives: one 256 x 256 tile in ns per pixel, 8-bit
// and 16-bit RGB, beside a plain pass that adds up the same bytes (the least
// any look at every sample costs), measured in the same run. Then the longest
// tick when every tile of the sampling level is cached when the dialog opens:
// a tick counts its pixel budget and leaves the rest to the next ticks; shown
// beside one tick counting all 256 tiles of the largest level the dialog
// samples through that level's own thread.

#include "core/imageContainer.h"
#include "dialogs/LevelHistograms.h"
#include "dialogs/LevelSampler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace
{
    constexpr int side = 256;

    // Median of nine rounds, each the mean over `repeats` calls, in ms per call.
    double measure (const std::function<void()>& job, int repeats)
    {
        job();
        std::vector<double> rounds;
        for (int r = 0; r < 9; ++r)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < repeats; ++i)
                job();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            rounds.push_back (took.count() / repeats);
        }
        std::sort (rounds.begin(), rounds.end());
        return rounds[rounds.size() / 2];
    }

    // A tile of tissue-like content: smooth colour with noise, so the counts
    // spread over many bins as on a real slide.
    qn_ptr<imageContainer> makeTile (int type, uint32_t seed)
    {
        auto tile = qn_ptr<imageContainer>::adopt (createImageContainer());
        tile->create (type, side, side, false);
        uint8_t* data = nullptr;
        int step = 0;
        tile->lock (data, step);
        std::mt19937 random (seed);
        const bool deep = type == PixelType_RGB16;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side * 3; ++x)
            {
                const int base = (x / 3 * 3 + y * 2 + (x % 3) * 50) & 0xFF;
                const int noisy = std::clamp (base + static_cast<int> (random() % 31) - 15, 0, 255);
                if (deep)
                {
                    const auto v = static_cast<uint16_t> (noisy * 257 + random() % 257);
                    reinterpret_cast<uint16_t*> (data + static_cast<ptrdiff_t> (y) * step)[x] = v;
                }
                else
                    data[static_cast<ptrdiff_t> (y) * step + x] = static_cast<uint8_t> (noisy);
            }
        tile->unlock();
        return tile;
    }

    volatile uint64_t sink = 0;

    void run (const char* name, int type, int repeats)
    {
        const auto tile = makeTile (type, 7);
        const bool deep = type == PixelType_RGB16;
        LevelHistograms histograms;
        const double countMs = measure ([&] { histograms.countTile (*tile); }, repeats);

        const double passMs = measure ([&] {
            const uint8_t* data = tile->peekData();
            const int step = tile->getStep();
            uint64_t sum = 0;
            for (int y = 0; y < side; ++y)
            {
                if (deep)
                {
                    const auto* p = reinterpret_cast<const uint16_t*> (data + static_cast<ptrdiff_t> (y) * step);
                    for (int i = 0; i < side * 3; ++i)
                        sum += p[i];
                }
                else
                {
                    const uint8_t* p = data + static_cast<ptrdiff_t> (y) * step;
                    for (int i = 0; i < side * 3; ++i)
                        sum += p[i];
                }
            }
            sink = sink + sum;
        }, repeats);

        const double pixels = double (side) * side;
        std::printf ("%-11s count %6.3f ns/pixel | plain pass %6.3f ns/pixel: count = %5.1fx the pass\n",
                     name, countMs * 1e6 / pixels, passMs * 1e6 / pixels, countMs / passMs);

        // Every tile of a level already cached at the first tick: a tick
        // counts the pixel budget's worth (32 tiles) and leaves the rest to
        // the next ones; without the budget one tick would count them all.
        // Distinct tiles, so the caches see what a real tick sees.
        const int perTick = static_cast<int> (LevelSampler::tickPixelBudget / (side * side));
        for (int tiles : { perTick, 256 })
        {
            std::vector<qn_ptr<imageContainer>> many;
            for (int i = 0; i < tiles; ++i)
                many.push_back (makeTile (type, static_cast<uint32_t> (i)));
            LevelHistograms h;
            const double tickMs = measure ([&] {
                for (const auto& t : many)
                    h.countTile (*t);
            }, 3);
            std::printf ("%-11s %s %3d tiles: %6.2f ms = %4.2fx the 16 ms budget\n", name,
                         tiles == perTick ? "longest tick, counting its budget of" : "one tick without a budget,     ",
                         tiles, tickMs, tickMs / 16.0);
        }
    }
}

int main()
{
    std::printf ("Levels histograms: counting 256x256 tiles\n");
    run ("8-bit RGB", PixelType_RGB, 400);
    run ("16-bit RGB", PixelType_RGB16, 200);
    return 0;
}
