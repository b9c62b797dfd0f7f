// Resident memory of the viewer while a document is panned screen after
// screen, in the main window as the application makes it (content
// 1920 x 1080, filmstrip, overview and lens), over a generated
// 40000 x 40000 JPEG pyramid (1.6 Gpx, 256-pixel tiles):
// - one document panned 120 screens at 200 %, 100 %, 66 % and 50 %, a row
//   of screens left to right, the next back, then on down;
// - nine documents of the file open (hard links) and one of them panned
//   120 screens at 100 %.
// Every step moves the view by one screen, ticks the window's 100 ms timer
// (without its pause) until every visible position shows its real tile,
// paints the lens over the middle of the view, and ticks on to the view's
// next memory trim (every tenth tick, a second in the viewer). Reported: the
// resident size before the first document, after the first screen, at pan
// 40, at pan 120 and at the last pan of a longer run, the growth from pan 40
// to pan 120 (bound 40 MiB) and to the last; and at those pans, what the
// view and the lens hold themselves (the tiles their chains cache, the
// view's rendered tiles), the free pixel blocks kept for reuse and the heap
// in use, to tell the caches from the allocators.
// Needs an X server (run under xvfb-run); settings go to a temporary folder.
//
// Usage: bench_view_memory [pyramid.tif] [pans]: a given pyramid is used as
// it is and kept; 120 pans unless said (at least 120).

#include "app/ViewerHooks.h"
#include "main_window_bench.h"
#include "platform/qn_imaging.h"
#include "slide_pyramid.h"
#include "view_bench_support.h"
#include "views/MagnifyZoom.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using viewbench::isComplete;
    using viewbench::residentMiB;

    int pans = 120;
    constexpr double growthBoundMiB = 40.0;

    using Window = viewbench::MainWindow;

    // Ticks until pred holds; false after a minute.
    template <typename Pred>
    bool tickUntil (Window& w, Pred&& pred)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (60);
        while (! pred())
        {
            if (Clock::now() > deadline)
                return false;
            w.tick();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    // The tiles every layer of a chain caches, in millions of pixels.
    double cachedMpx (qn_tile_layer* anyLayer)
    {
        if (anyLayer == nullptr)
            return 0;
        qn_ptr<qn_tile_layer> layer (anyLayer);
        while (auto finer = layer->finerRef())
            layer = std::move (finer);
        int64_t pixels = 0;
        for (; layer != nullptr; layer = layer->coarserRef())
        {
            int tileWidth = 0, tileHeight = 0;
            layer->getTileSize (tileWidth, tileHeight);
            pixels += int64_t (layer->getCachedCount()) * tileWidth * tileHeight;
        }
        return double (pixels) / 1e6;
    }

    // The resident size, and what the view and the lens hold themselves:
    // the tiles their chains cache and the view's rendered tiles.
    struct Sample
    {
        double residentMiB = 0, heapMiB = 0, keptFreeMiB = 0, cachedMpx = 0, renderedMpx = 0;
    };

    Sample sample (ImageView& view, MagnifyZoom* lens)
    {
        Sample s;
        s.residentMiB = residentMiB();
        const struct mallinfo2 heap = ::mallinfo2();
        s.heapMiB = double (heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
        s.keptFreeMiB = double (qn_imaging::keptFreeBlockBytes()) / (1024.0 * 1024.0);
        s.cachedMpx = cachedMpx (view.getDisplayedLayer());
        if (lens != nullptr && lens->getLensView() != nullptr)
            s.cachedMpx += cachedMpx (lens->getLensView()->getDisplayedLayer());
        int64_t rendered = 0;
        for (const auto& [key, entry] : view.getTileMap())
            rendered += entry.imagePixels();
        s.renderedMpx = double (rendered) / 1e6;
        return s;
    }

    // Samples after pan 40, pan 120 and the last.
    struct Samples
    {
        Sample at40, at120, atEnd;
    };

    // Moves the viewport by one screen at a time, sampling as it goes.
    bool panScreens (Window& w, MyViewport& viewport, Samples& samples)
    {
        ImageView& view = *viewport.getView();
        auto* lens = dynamic_cast<MagnifyZoom*> (&viewport.getLens());
        int width = 0, height = 0;
        view.getDisplayedSize (width, height);
        const int screenWidth = viewport.getViewWidth(), screenHeight = viewport.getViewHeight();
        const int perRow = std::max (1, width / screenWidth);
        const int rows = std::max (1, height / screenHeight);
        juce::Image lensPicture (juce::Image::RGB, 160, 128, true);

        for (int pan = 0; pan < pans; ++pan)
        {
            const int row = (pan / perRow) % rows;
            const int step = row % 2 == 0 ? pan % perRow : perRow - 1 - pan % perRow;
            const int x = step * screenWidth, y = row * screenHeight;
            viewport.setViewPosition (view.getMarginX() + x, view.getMarginY() + y);
            if (! tickUntil (w, [&] { return isComplete (view, viewport.getViewArea()); }))
            {
                std::printf ("  the screen at %d, %d did not fill\n", x, y);
                return false;
            }
            if (lens != nullptr)
            {
                lens->setTarget (x + screenWidth / 2, y + screenHeight / 2);
                tickUntil (w, [&] {
                    juce::Graphics g (lensPicture);
                    lens->paint (g);
                    return ! lens->isRepaintPending();
                });
            }
            // On to the view's next memory trim.
            do
                w.tick();
            while (view.getPollCounter() != 0);

            if (pan + 1 == 40)
                samples.at40 = sample (view, lens);
            if (pan + 1 == 120)
                samples.at120 = sample (view, lens);
            if (pan + 1 == pans)
                samples.atEnd = sample (view, lens);
        }
        return true;
    }

    void report (const char* what, double before, double first, const Samples& samples)
    {
        const double growth = samples.at120.residentMiB - samples.at40.residentMiB;
        std::printf ("  %-34s resident %4.0f MiB before, %4.0f after the first screen, %4.0f at pan 40, %4.0f at pan 120:"
                     " growth 40-120 %+6.1f MiB (%.3fx), bound %.0f MiB: %s\n",
                     what, before, first, samples.at40.residentMiB, samples.at120.residentMiB, growth,
                     samples.at120.residentMiB / samples.at40.residentMiB, growthBoundMiB,
                     growth < growthBoundMiB ? "within" : "OVER");
        std::vector<std::pair<int, const Sample*>> rows { { 40, &samples.at40 }, { 120, &samples.at120 } };
        if (pans > 120)
        {
            std::printf ("  %-34s resident %4.0f MiB at pan %d: growth 40-%d %+6.1f MiB (%.3fx)\n", "",
                         samples.atEnd.residentMiB, pans, pans, samples.atEnd.residentMiB - samples.at40.residentMiB,
                         samples.atEnd.residentMiB / samples.at40.residentMiB);
            rows.emplace_back (pans, &samples.atEnd);
        }
        for (const auto& [pan, s] : rows)
            std::printf ("  %-34s at pan %4d: tiles cached in the chains %5.1f Mpx, the view's rendered tiles %4.1f Mpx,"
                         " free pixel blocks kept %3.0f MiB, heap in use %4.0f MiB\n",
                         "", pan, s->cachedMpx, s->renderedMpx, s->keptFreeMiB, s->heapMiB);
    }

    void oneDocument (const std::string& path)
    {
        std::printf ("One document, %d one-screen pans at each zoom:\n", pans);
        struct Zoom { const char* name; double percent; };
        for (const Zoom zoom : { Zoom { "200 %", 200.0 }, Zoom { "100 %", 100.0 }, Zoom { "66 %", 66.0 }, Zoom { "50 %", 50.0 } })
        {
            const double before = residentMiB();
            Window w;
            if (! w.panel().openFile (path) || w.viewport (0) == nullptr)
            {
                std::printf ("  the pyramid did not open\n");
                return;
            }
            MyViewport& viewport = *w.viewport (0);
            viewport.zoomTo (false, zoom.percent);
            ImageView& view = *viewport.getView();
            viewport.setViewPosition (view.getMarginX(), view.getMarginY());
            if (! tickUntil (w, [&] { return isComplete (view, viewport.getViewArea()); }))
                return;
            const double first = residentMiB();
            Samples samples;
            if (! panScreens (w, viewport, samples))
                return;
            char what[64];
            std::snprintf (what, sizeof (what), "%s (layer %d, in-level %d %%):", zoom.name, view.getDisplayedLayer()->getLevel(),
                           view.getInLevelZoom());
            report (what, before, first, samples);
            w.panel().closeAllDocuments (false);
        }
    }

    void nineDocuments (const std::string& path)
    {
        std::printf ("Nine documents of the file open, one panned %d screens at 100 %%:\n", pans);
        std::vector<std::string> names;
        if (! bench::linkCopies (path, "memory", 9, names))
            return;

        const double before = residentMiB();
        {
            Window w;
            for (const auto& name : names)
                if (! w.panel().openFile (name))
                {
                    std::printf ("  %s did not open\n", name.c_str());
                    return;
                }
            // Every document's first screen, then the first one in front.
            for (int d = 0; d < 9; ++d)
            {
                w.panel().setActiveDocument (w.panel().getDocument (d));
                MyViewport& viewport = *w.viewport (d);
                if (! tickUntil (w, [&] { return isComplete (*viewport.getView(), viewport.getViewArea()); }))
                    return;
            }
            w.panel().setActiveDocument (w.panel().getDocument (0));
            MyViewport& viewport = *w.viewport (0);
            viewport.zoomTo (false, 100.0);
            const double first = residentMiB();
            Samples samples;
            if (panScreens (w, viewport, samples))
                report ("nine open, one panned at 100 %:", before, first, samples);
            w.panel().closeAllDocuments (false);
        }
        for (const auto& name : names)
            std::remove (name.c_str());
    }
}

int main (int argc, char** argv)
{
    // The viewer's settings and per-image files go to a folder of the run.
    const std::string home = (std::filesystem::temp_directory_path() / ("bench_view_memory_home_" + std::to_string (::getpid()))).string();
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    if (argc > 2)
        pans = std::max (120, std::atoi (argv[2]));

    int status = 0;
    {
        bench::SlidePyramid pyramid (argc > 1 ? argv[1] : "", "bench_view_memory");
        if (! pyramid.isReady())
        {
            std::fprintf (stderr, "no pyramid to read\n");
            status = 1;
        }
        else
        {
            juce::ScopedJuceInitialiser_GUI toolkit;
            installViewerHooks();
            oneDocument (pyramid.getPath());
            nineDocuments (pyramid.getPath());
        }
    }
    std::filesystem::remove_all (home);
    return status;
}
