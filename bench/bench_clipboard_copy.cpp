// "Copy to Clipboard" on a full-HD view: from the rendered picture to owning
// the CLIPBOARD selection (mirror, bitmap, server time stamp, ownership).
// Printed beside making the rendered picture itself, measured in the same
// run: until the view's area renderer exists here, a copy of the same
// 1920 x 1080 pixels (cloneFrom) stands in for it as the least any render
// costs. Needs an X display (DISPLAY); without one it says so.

#include "app/ClipboardCopy.h"
#include "core/imageContainer.h"
#include "platform/gui/X11ImageClipboard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
    constexpr int width = 1920;
    constexpr int height = 1080;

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
}

int main()
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::printf ("bench_clipboard_copy: no X display, nothing measured (run under xvfb-run)\n");
        return 0;
    }

    auto source = qn_ptr<imageContainer>::adopt (createImageContainer());
    source->create (PixelType_BGR, width, height, false);
    uint8_t* data = nullptr;
    int step = 0;
    source->lock (data, step);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            data[size_t (y) * size_t (step) + size_t (x)] = uint8_t (x * 7 + y * 13);
    source->unlock();

    auto rendered = qn_ptr<imageContainer>::adopt (createImageContainer());
    X11ImageClipboard clipboard;
    bool owned = true;

    const double render = measure ([&] { rendered->cloneFrom (source.get(), false); }, 20);
    const double copy = measure ([&]
    {
        rendered->cloneFrom (source.get(), false);
        owned = copyRenderedPictureToClipboard (rendered.get(), clipboard) && owned;
    }, 20);

    if (! owned)
    {
        std::printf ("bench_clipboard_copy: the selection was not taken\n");
        return 1;
    }
    std::printf ("clipboard copy of a %d x %d view until the selection is ours:\n", width, height);
    std::printf ("  rendered picture (baseline)          %8.3f ms  1.00x\n", render);
    std::printf ("  rendered picture + copy to clipboard %8.3f ms  %.2fx\n", copy, copy / render);
    std::printf ("  the copy alone                       %8.3f ms  %.2fx\n", copy - render, (copy - render) / render);
    return 0;
}
