// Applying the levels filter to a 512 x 512 tile, as the view does for every
// tile it renders with the filter attached (the export for every tile it
// writes). Printed beside the copy the view makes of the tile into its
// scratch container first (cloneFrom of the same tile), measured in the same
// run, and beside the least any lookup costs: one table over every byte (or
// 16-bit sample) of the tile.

#include "core/imageContainer.h"
#include "dialogs/LUTFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
    constexpr int size = 512;

    // Median of several rounds, each the mean over `repeats` calls, in ms per call.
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

    void setLevels (LUTFilter& filter, int index, int32_t code, double black, double white, double position)
    {
        LevelState& state = filter.getState (index);
        state.channelCode = code;
        state.reset (isSixteenBitLevelCode (code));
        state.blackPoint = black;
        state.whitePoint = white;
        state.gammaPosition = position;
        state.buildTable();
        if (state.sixteenBit)
            filter.getTables().set16 (index, state);
        else
            filter.getTables().set8 (index, state);
    }

    void run (const char* name, int pixelType, int32_t channel, int repeats)
    {
        qn_ptr<imageContainer> tile = qn_ptr<imageContainer>::adopt (createImageContainer());
        qn_ptr<imageContainer> scratch = qn_ptr<imageContainer>::adopt (createImageContainer());
        tile->create (pixelType, size, size, false);
        uint8_t* data = nullptr;
        int step = 0;
        tile->lock (data, step);
        std::mt19937 random (7);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < step; ++x)
                data[y * step + x] = static_cast<uint8_t> (random());
        tile->unlock();

        auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
        filter->setPixelType (size, size, size, size, pixelType);
        filter->setChannel (channel);
        const double top = channel >= 5 ? 65535.0 : 255.0;
        // Every table on: value and all three colours.
        setLevels (*filter, 0, channel, top * 0.05, top * 0.9, 0.4);
        setLevels (*filter, 1, channel, top * 0.1, top * 0.95, 0.5);
        setLevels (*filter, 2, channel, 0, top * 0.8, 0.6);
        setLevels (*filter, 3, channel, top * 0.02, top, 0.5);

        const double cloneMs = measure ([&] { scratch->cloneFrom (tile.get(), false); }, repeats);
        const double applyMs = measure ([&] { filter->apply (scratch.get()); }, repeats);

        // The floor: a single table over the samples, without the filter.
        scratch->cloneFrom (tile.get(), false);
        const bool deep = channel >= 5;
        std::vector<uint16_t> table16 (65536);
        uint8_t table8[256];
        for (size_t i = 0; i < table16.size(); ++i)
            table16[i] = static_cast<uint16_t> (65535 - i);
        for (int i = 0; i < 256; ++i)
            table8[i] = static_cast<uint8_t> (255 - i);
        const double lookupMs = measure ([&] {
            uint8_t* d = nullptr;
            int s = 0;
            scratch->lock (d, s);
            const int samples = size * 3;
            for (int y = 0; y < size; ++y)
            {
                if (deep)
                {
                    auto* p = reinterpret_cast<uint16_t*> (d + static_cast<ptrdiff_t> (y) * s);
                    const uint16_t* t = table16.data();
                    for (int i = 0; i < samples; ++i)
                        p[i] = t[p[i]];
                }
                else
                {
                    uint8_t* p = d + static_cast<ptrdiff_t> (y) * s;
                    for (int i = 0; i < samples; ++i)
                        p[i] = table8[p[i]];
                }
            }
            scratch->unlock();
        }, repeats);

        std::printf ("%-12s apply %6.3f ms/tile | cloneFrom %6.3f ms: apply = %5.2fx cloneFrom"
                     " | one table over every sample %6.3f ms: apply = %4.2fx that\n",
                     name, applyMs, cloneMs, applyMs / cloneMs, lookupMs, applyMs / lookupMs);
    }
}

int main()
{
    std::printf ("Levels filter on 512x512 tiles, every table active\n");
    run ("8-bit RGB", PixelType_RGB, 3, 200);
    run ("16-bit RGB", PixelType_RGB16, 6, 50);
    return 0;
}
