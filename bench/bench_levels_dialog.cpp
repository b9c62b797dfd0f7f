// The levels dialog on a view of a generated 40000 x 40000 JPEG pyramid, in
// the main window as the application makes it (content 1920 x 1080), the
// view's first screen complete before the dialog opens:
// - the sampling ticks: each call of the dialog's timer callback timed while
//   the dialog samples its level through the view's chain (the ticks 50 ms
//   apart, as its timer runs them); the longest against the 16 ms budget and
//   against one repaint of the view's screen from cached tiles (the
//   baseline, in the same run);
// - resident memory after the dialog is closed, against resident memory
//   before it opened, less the free blocks the pixel pool keeps for reuse:
//   back within the sampling layer's trim budget (4,194,304 pixels of 8-bit
//   RGB tiles), with the chain's cached pixels per layer before and after.
// Twice: the first opening reads every tile of the sampling level; the
// second finds what the trim at the first closing left cached.
// Needs an X server (run under xvfb-run).
//
// Usage: bench_levels_dialog [pyramid.tif]: a given pyramid is used as it is
// and kept.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerHooks.h"
#include "app/ViewportHolder.h"
#include "dialogs/ImageAdjustDialog.h"
#include "dialogs/LUTFilter.h"
#include "platform/qn_imaging.h"
#include "slide_pyramid.h"
#include "view_bench_support.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using viewbench::residentMiB;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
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

    bool pollUntilComplete (MyViewport& viewport)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (60);
        while (! isComplete (*viewport.getView(), viewport.getViewArea()))
        {
            if (Clock::now() > deadline)
                return false;
            viewport.pollTick();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    // Pixels cached in each layer of the view's chain, coarsest first, as
    // "width x height: pixels" text, and their sum.
    int64_t cachedPixels (ImageView& view, std::string& perLayer)
    {
        qn_ptr<qn_tile_layer> layer (view.getDisplayedLayer());
        while (auto coarser = layer->coarserRef())
            layer = std::move (coarser);
        int64_t total = 0;
        perLayer.clear();
        for (; layer != nullptr; layer = layer->finerRef())
        {
            int w = 0, h = 0, tw = 0, th = 0;
            layer->getSize (w, h);
            layer->getTileSize (tw, th);
            const int64_t pixels = int64_t (layer->getCachedCount()) * tw * th;
            total += pixels;
            if (pixels > 0)
                perLayer += " " + std::to_string (w) + "x" + std::to_string (h) + ": " + std::to_string (pixels / 1000) + "k";
        }
        return total;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    // One opening of the dialog on the view's levels filter, sampled to its
    // end and cancelled.
    void sampleOnce (const char* name, MyViewport& viewport, LUTFilter& filter, double repaintMs)
    {
        ImageView& view = *viewport.getView();
        std::string layersBefore, layersAfter;
        const int64_t pixelsBefore = cachedPixels (view, layersBefore);
        const double before = residentMiB();
        const size_t keptBefore = qn_imaging::keptFreeBlockBytes();
        double peak = before;
        std::vector<double> ticks;
        int layerWidth = 0, layerHeight = 0, tiles = 0;
        const auto start = Clock::now();
        {
            ImageAdjustDlg dlg (view, &filter, filter.getSource());
            dlg.stopTimer();
            if (auto* layer = dlg.getModel().getSampler().getLayer())
                layer->getSize (layerWidth, layerHeight);
            tiles = dlg.getModel().getSampler().getTotal();
            const auto deadline = Clock::now() + std::chrono::seconds (120);
            while (dlg.getModel().isSampling() && Clock::now() < deadline)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (ImageAdjustModel::tickMs));
                const auto tick = Clock::now();
                dlg.timerCallback();
                ticks.push_back (msSince (tick));
                // The window's own timer goes on meanwhile.
                viewport.pollTick();
                peak = std::max (peak, residentMiB());
            }
            if (dlg.getModel().isSampling())
            {
                std::printf ("  %s: the sampling did not end within 120 s\n", name);
                return;
            }
            dlg.cancel();
        }
        const double sampledMs = msSince (start);
        const double after = residentMiB();
        const int64_t pixelsAfter = cachedPixels (view, layersAfter);
        const double longest = ticks.empty() ? 0.0 : *std::max_element (ticks.begin(), ticks.end());
        const double budgetMiB = 4194304.0 * 3 / (1024 * 1024);
        const double keptMiB = double (qn_imaging::keptFreeBlockBytes() - keptBefore) / (1024 * 1024);

        std::printf ("  %s: sampling level %d x %d, %d tiles, %zu ticks, %.2f s\n", name, layerWidth, layerHeight, tiles,
                     ticks.size(), sampledMs / 1000.0);
        std::printf ("    longest tick %6.2f ms = %5.2fx the 16 ms budget (%s) = %5.2fx one repaint of the screen (%.2f ms);"
                     " median tick %.3f ms\n",
                     longest, longest / 16.0, longest <= 16.0 ? "within" : "OVER", longest / repaintMs, repaintMs, median (ticks));
        // Blocks freed by the trim stay with the pixel-block pool for the next
        // tiles (up to its own cap); the rest is what the caches hold.
        const double grown = after - before - keptMiB;
        std::printf ("    resident %.0f MiB before opening, %.0f MiB at most while sampling, %.0f MiB after closing:"
                     " %+.1f MiB, of which %.1f MiB free blocks the pixel pool keeps; the rest %+.1f MiB against the"
                     " sampling layer's trim budget of %.0f MiB: %s\n",
                     before, peak, after, after - before, keptMiB, grown, budgetMiB, grown <= budgetMiB ? "within" : "OVER");
        std::printf ("    cached pixels of the chain: %lldk before (%s ), %lldk after (%s )\n",
                     (long long) (pixelsBefore / 1000), layersBefore.c_str(), (long long) (pixelsAfter / 1000), layersAfter.c_str());
    }
}

int main (int argc, char** argv)
{
    bench::SlidePyramid pyramid (argc > 1 ? argv[1] : "", "bench_levels_dialog");
    if (! pyramid.isReady())
    {
        std::fprintf (stderr, "no pyramid to read\n");
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();

    MainAppWindow window;
    window.onQuit = [] {};
    window.getMainContent()->setSize (1920, 1080);
    MainComponent& panel = *window.getPanel();
    if (! panel.openFile (pyramid.getPath()))
    {
        std::printf ("the pyramid did not open\n");
        return 1;
    }
    window.timerCallback (2);
    window.timerCallback (2);
    MyViewport* viewport = ViewportHolder::viewportOf (panel.getDocument (0));
    if (viewport == nullptr || ! pollUntilComplete (*viewport))
    {
        std::printf ("the first screen did not fill\n");
        return 1;
    }

    // The baseline: one repaint of the whole screen of the view from its
    // cached tiles.
    std::vector<double> repaints;
    for (int i = 0; i < 20; ++i)
    {
        const auto start = Clock::now();
        viewport->getView()->createComponentSnapshot (viewport->getViewArea());
        repaints.push_back (msSince (start));
    }
    const double repaintMs = median (repaints);

    ImageView& view = *viewport->getView();
    auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
    if (! view.prepareFilter (filter.get()))
    {
        std::printf ("the view refused the levels filter\n");
        return 1;
    }
    view.addFilter (filter.get());

    std::printf ("Levels dialog on a view of the %d x %d pyramid (content 1920 x 1080):\n", bench::pyramidSide, bench::pyramidSide);
    sampleOnce ("first opening", *viewport, *filter, repaintMs);
    sampleOnce ("second opening", *viewport, *filter, repaintMs);
    panel.closeAllDocuments (false);
    return 0;
}
