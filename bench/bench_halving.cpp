// Halving a merged 512 x 512 group into its 256 x 256 parent: the step every
// merge runs under a layer lock, often on the message thread. Printed beside
// two baselines measured in the same run: a plain copy of the merged tile
// (the least any merge costs) and the general resampler doing the same job
// with the same kernel.

#include "platform/qn_halve.h"
#include "platform/qn_resize.h"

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
    constexpr int half = size / 2;

    // Median of several rounds, each the mean over `repeats` calls, in ms per call.
    double measure (const std::function<void()>& job, int repeats)
    {
        job(); // warm caches and the allocator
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

    template <typename Sample>
    void run (const char* name, int channels, int repeats)
    {
        const int srcStep = size * channels * static_cast<int> (sizeof (Sample));
        const int dstStep = half * channels * static_cast<int> (sizeof (Sample));
        std::vector<Sample> src (static_cast<size_t> (size) * size * channels);
        std::vector<Sample> dst (static_cast<size_t> (half) * half * channels);
        std::vector<Sample> copy (src.size());

        std::mt19937 random (7);
        for (auto& s : src)
            s = static_cast<Sample> (random());

        const auto* srcBytes = reinterpret_cast<const uint8_t*> (src.data());
        const qn_imaging::ResampleFilter bspline { qn_imaging::ResampleKernel::Cubic, 1.0, 0.0 };

        const double copyMs = measure ([&] { std::memcpy (copy.data(), src.data(), src.size() * sizeof (Sample)); }, repeats);

        double halveMs = 0.0, resampleMs = 0.0;
        if constexpr (sizeof (Sample) == 1)
        {
            halveMs = measure ([&] { qn_imaging::halveBSpline8u (srcBytes, srcStep, size, size, dst.data(), dstStep, channels); }, repeats);
            resampleMs = measure ([&] { qn_imaging::resample8u (srcBytes, srcStep, size, size, dst.data(), dstStep,
                                                                half, half, channels, bspline); }, repeats);
        }
        else
        {
            halveMs = measure ([&] { qn_imaging::halveBSpline16u (src.data(), srcStep, size, size, dst.data(), dstStep, channels); }, repeats);
            resampleMs = measure ([&] { qn_imaging::resample16u (src.data(), srcStep, size, size, dst.data(), dstStep,
                                                                 half, half, channels, bspline); }, repeats);
        }

        std::printf ("%-22s halve %7.3f ms/tile | memcpy of the 512x512 tile %7.3f ms (halve = %5.2fx copy) | "
                     "general resampler %7.3f ms (halve is %5.2fx faster)\n",
                     name, halveMs, copyMs, halveMs / copyMs, resampleMs, resampleMs / halveMs);
    }
}

int main()
{
    std::printf ("Halving 512x512 -> 256x256 with the cubic B-spline at scale 0.5\n");
    run<uint8_t> ("8-bit RGB", 3, 40);
    run<uint8_t> ("8-bit grey", 1, 80);
    run<uint16_t> ("16-bit RGB", 3, 20);
    run<uint16_t> ("16-bit grey", 1, 60);
    return 0;
}
