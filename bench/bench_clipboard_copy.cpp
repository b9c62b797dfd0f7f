// "Copy to Clipboard" on a full-HD view of cached tiles: the command as the
// document panel performs it (the visible area rendered by the view, mirrored,
// made a bitmap, the CLIPBOARD selection taken with a server time stamp),
// until the selection is ours; beside the view's renderToContainer of the
// same area alone, measured in the same run. The view shows the generated
// 40000 x 40000 JPEG pyramid at full resolution, 100 %, its visible tiles
// cached and rendered. Needs an X display (DISPLAY); without one it says so.
//
// Usage: bench_clipboard_copy [pyramid.tif]: a given pyramid is used as it
// is and kept.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerHooks.h"
#include "app/ViewportHolder.h"
#include "core/imageContainer.h"
#include "platform/gui/X11ImageClipboard.h"
#include "slide_pyramid.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Median of several rounds, each the mean over `repeats` calls, in ms per call.
    double measure (const std::function<void()>& job, int repeats)
    {
        job();
        std::vector<double> rounds;
        for (int r = 0; r < 9; ++r)
        {
            const auto start = Clock::now();
            for (int i = 0; i < repeats; ++i)
                job();
            const std::chrono::duration<double, std::milli> took = Clock::now() - start;
            rounds.push_back (took.count() / repeats);
        }
        std::sort (rounds.begin(), rounds.end());
        return rounds[rounds.size() / 2];
    }

    bool isComplete (ImageView& view, juce::Rectangle<int> area)
    {
        const TileRange range = view.getTileRange (area, true);
        const int level = view.getDisplayedLayer()->getLevel();
        for (int row = range.firstRow; row < range.endRow; ++row)
            for (int column = range.firstColumn; column < range.endColumn; ++column)
            {
                const auto it = view.getTileMap().find ({ level, row, column });
                if (it == view.getTileMap().end() || ! it->second.hasImage() || it->second.placeholder)
                    return false;
            }
        return true;
    }
}

int main (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::printf ("bench_clipboard_copy: no X display, nothing measured (run under xvfb-run)\n");
        return 0;
    }
    bench::SlidePyramid pyramid (argc > 1 ? argv[1] : "", "bench_clipboard_copy");
    if (! pyramid.isReady())
    {
        std::fprintf (stderr, "no pyramid to read\n");
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();

    // A content whose document area shows 1920 x 1080 of the image.
    MainAppWindow window;
    window.onQuit = [] {};
    window.getMainContent()->setSize (1920 + 179, 1080 + 143);
    MainComponent& panel = *window.getPanel();
    if (! panel.openFile (pyramid.getPath()))
    {
        std::printf ("the pyramid did not open\n");
        return 1;
    }
    window.timerCallback (2);
    window.timerCallback (2);
    MyViewport* viewport = ViewportHolder::viewportOf (panel.getDocument (0));
    if (viewport == nullptr)
        return 1;
    viewport->showLevel (bench::pyramidSide, bench::pyramidSide);
    viewport->setViewPositionProportionately (0.5, 0.5);
    ImageView& view = *viewport->getView();

    const auto deadline = Clock::now() + std::chrono::seconds (60);
    while (! isComplete (view, viewport->getViewArea()) && Clock::now() < deadline)
    {
        viewport->pollTick();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (! isComplete (view, viewport->getViewArea()))
    {
        std::printf ("the view's tiles did not arrive\n");
        return 1;
    }

    int scale = 0;
    juce::Point<int> offset;
    const juce::Rectangle<int> area = viewport->getVisibleImageRect (false, scale, offset);
    if (area.getWidth() < 1920 || area.getHeight() < 1080)
    {
        std::printf ("the visible area is only %d x %d\n", area.getWidth(), area.getHeight());
        return 1;
    }

    auto rendered = qn_ptr<imageContainer>::adopt (createImageContainer());
    bool renderedOk = true;
    const double render = measure ([&] { renderedOk = view.renderToContainer (area, rendered.get()) && renderedOk; }, 10);
    const double copy = measure ([&] { panel.copyViewToClipboard(); }, 10);

    if (! renderedOk || panel.getClipboard() == nullptr || ! panel.getClipboard()->ownsSelection())
    {
        std::printf ("bench_clipboard_copy: the view was not rendered or the selection was not taken\n");
        return 1;
    }
    std::printf ("Copy to Clipboard of a %d x %d view at 100 %% (tiles cached), until the selection is ours:\n",
                 area.getWidth(), area.getHeight());
    std::printf ("  renderToContainer of the area (baseline) %8.3f ms  1.00x\n", render);
    std::printf ("  the whole command                        %8.3f ms  %.2fx\n", copy, copy / render);
    std::printf ("  the command less the rendering           %8.3f ms  %.2fx\n", copy - render, (copy - render) / render);
    panel.shutdownPanel();
    return 0;
}
