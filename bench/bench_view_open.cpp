// The open road on a generated 40000 x 40000 JPEG pyramid, in the main
// window as the application makes it (content 1920 x 1080), each figure
// beside a baseline measured in the same run:
// - the first full screen: from MainComponent::openFile until every visible
//   position of the new document holds a real tile (the document polled
//   every millisecond, not only every 100 ms as the window's timer does, so
//   that the figure is the engine's and not the timer's), against decoding
//   the same tiles, read beforehand, with TurboJPEG on one thread; budget
//   300 ms;
// - resident memory after a full pan over four documents of the file open at
//   once (hard links, so they are four documents): each shown at full
//   resolution, 100 %, and moved across the whole width, 256 pixels a step,
//   each step polled until complete; against the resident memory before the
//   first open; budget 1.5 GiB.
// Needs an X server (run under xvfb-run).
//
// Usage: bench_view_open [pyramid.tif] [repetitions]: a given pyramid is used
// as it is and kept; 5 repetitions of the first screen unless said.

#include "app/ViewerHooks.h"
#include "core/qn_raw_tile.h"
#include "main_window_bench.h"
#include "slide_pyramid.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // Resident and peak resident memory of the process, in MiB.
    void residentMemory (double& rss, double& peak)
    {
        rss = peak = 0;
        std::ifstream status ("/proc/self/status");
        std::string key;
        double kib = 0;
        std::string unit;
        while (status >> key)
        {
            if (key == "VmRSS:" && status >> kib >> unit)
                rss = kib / 1024.0;
            else if (key == "VmHWM:" && status >> kib >> unit)
                peak = kib / 1024.0;
        }
    }

    // Whether every visible position of the view's displayed level holds a
    // real, rendered tile.
    bool isComplete (ImageView& view, juce::Rectangle<int> area)
    {
        if (view.getDisplayedLayer() == nullptr)
            return false;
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

    bool pollUntilComplete (MyViewport& viewport, int seconds = 60)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (seconds);
        while (! isComplete (*viewport.getView(), viewport.getViewArea()))
        {
            if (Clock::now() > deadline)
                return false;
            viewport.pollTick();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    using Window = viewbench::MainWindow;

    // The file level shown, and the tiles of it the viewport shows.
    struct Screen
    {
        int fileLevel = -1;
        std::vector<std::pair<int, int>> tiles;
    };

    Screen visibleTiles (MyViewport& viewport)
    {
        Screen screen;
        ImageView& view = *viewport.getView();
        int w = 0, h = 0;
        view.getDisplayedLayer()->getSize (w, h);
        for (const auto& level : view.getFileLevels())
            if (level.width == w && level.height == h)
                screen.fileLevel = level.index;
        const TileRange range = view.getTileRange (viewport.getViewArea(), true);
        for (int row = range.firstRow; row < range.endRow; ++row)
            for (int column = range.firstColumn; column < range.endColumn; ++column)
                screen.tiles.emplace_back (column, row);
        return screen;
    }

    // TurboJPEG on one thread over the tiles' self-contained streams.
    double decodeWithTurboJpeg (const std::vector<std::vector<unsigned char>>& streams)
    {
        tjhandle decoder = tjInitDecompress();
        std::vector<unsigned char> rgb;
        const auto start = Clock::now();
        for (const auto& stream : streams)
        {
            int width = 0, height = 0, subsampling = 0, colourspace = 0;
            auto* bytes = const_cast<unsigned char*> (stream.data());
            if (tjDecompressHeader3 (decoder, bytes, static_cast<unsigned long> (stream.size()), &width, &height, &subsampling,
                                     &colourspace) != 0)
                continue;
            rgb.resize (size_t (width) * size_t (height) * 3);
            tjDecompress2 (decoder, bytes, static_cast<unsigned long> (stream.size()), rgb.data(), width, 0, height, TJPF_RGB, 0);
        }
        const double ms = msSince (start);
        tjDestroy (decoder);
        return ms;
    }

    void firstScreen (const std::string& path, int repetitions)
    {
        std::printf ("First full screen after openFile (content 1920 x 1080):\n");
        std::vector<double> opens, decodes;
        for (int r = 0; r < repetitions; ++r)
        {
            Window w;
            const auto start = Clock::now();
            if (! w.panel().openFile (path))
            {
                std::printf ("  the pyramid did not open\n");
                return;
            }
            MyViewport* viewport = w.viewport (0);
            if (viewport == nullptr || ! pollUntilComplete (*viewport))
            {
                std::printf ("  the first screen did not fill\n");
                return;
            }
            const double openMs = msSince (start);

            // The same tiles, read beforehand, decoded by TurboJPEG.
            const Screen screen = visibleTiles (*viewport);
            std::vector<std::vector<unsigned char>> streams;
            auto* loader = viewport->getView()->getLoader();
            for (const auto& [column, row] : screen.tiles)
            {
                qn_ptr<qn_raw_tile> raw;
                if (loader->readRawTile (column, row, screen.fileLevel, 0, raw) && raw != nullptr && raw->isValid())
                    streams.emplace_back (raw->getData(), raw->getData() + raw->getByteSize());
            }
            const double decodeMs = decodeWithTurboJpeg (streams);
            std::printf ("  run %d: level %d, %zu tiles (%zu read back): open to full screen %7.1f ms | TurboJPEG decode of"
                         " the same tiles %6.1f ms: ratio %5.2fx\n",
                         r + 1, screen.fileLevel, screen.tiles.size(), streams.size(), openMs, decodeMs, openMs / decodeMs);
            opens.push_back (openMs);
            decodes.push_back (decodeMs);
            w.panel().closeAllDocuments (false);
        }
        std::sort (opens.begin(), opens.end());
        std::sort (decodes.begin(), decodes.end());
        const double open = opens[opens.size() / 2], decode = decodes[decodes.size() / 2];
        std::printf ("  median: %.1f ms against TurboJPEG %.1f ms (%.2fx); budget 300 ms: %s\n", open, decode, open / decode,
                     open <= 300.0 ? "within" : "OVER");
    }

    void panFourDocuments (const std::string& path)
    {
        std::printf ("Resident memory, four documents of the pyramid panned across at full resolution:\n");
        std::vector<std::string> names;
        if (! bench::linkCopies (path, "document", 4, names))
            return;

        double before = 0, peakBefore = 0;
        residentMemory (before, peakBefore);
        {
            Window w;
            for (const auto& name : names)
                if (! w.panel().openFile (name))
                {
                    std::printf ("  %s did not open\n", name.c_str());
                    return;
                }
            if (w.panel().getNumDocuments() != 4)
            {
                std::printf ("  %d documents, not 4\n", w.panel().getNumDocuments());
                return;
            }

            int tiles = 0;
            const auto start = Clock::now();
            for (int d = 0; d < 4; ++d)
            {
                w.panel().setActiveDocument (w.panel().getDocument (d));
                MyViewport& viewport = *w.viewport (d);
                ImageView& view = *viewport.getView();
                viewport.showLevel (bench::pyramidSide, bench::pyramidSide);
                if (view.getZoomPercent() != 100.0)
                {
                    std::printf ("  document %d shows %.1f %%, not 100 %%\n", d, view.getZoomPercent());
                    return;
                }
                const int y = view.getMarginY() + bench::pyramidSide / 2;
                for (int x = 0; x + viewport.getViewWidth() <= bench::pyramidSide; x += 256)
                {
                    viewport.setViewPosition (view.getMarginX() + x, y);
                    if (! pollUntilComplete (viewport))
                    {
                        std::printf ("  document %d did not fill at x %d\n", d, x);
                        return;
                    }
                    ++tiles;
                }
                // The window's tick on top: the activation, trimming every tenth poll.
                for (int t = 0; t < 20; ++t)
                    w.window.timerCallback (2);
            }
            const double panMs = msSince (start);
            double rss = 0, peak = 0;
            residentMemory (rss, peak);
            std::printf ("  %d pan steps in %.1f s; resident %.0f MiB (before the first open %.0f MiB: %.2fx), peak %.0f MiB;"
                         " budget 1536 MiB: %s\n",
                         tiles, panMs / 1000.0, rss, before, rss / before, peak, rss <= 1536.0 && peak <= 1536.0 ? "within" : "OVER");
            w.panel().closeAllDocuments (false);
        }
        for (const auto& name : names)
            std::remove (name.c_str());
    }
}

int main (int argc, char** argv)
{
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;
    bench::SlidePyramid pyramid (argc > 1 ? argv[1] : "", "bench_view_open");
    if (! pyramid.isReady())
    {
        std::fprintf (stderr, "no pyramid to read\n");
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();
    firstScreen (pyramid.getPath(), repetitions);
    panFourDocuments (pyramid.getPath());
    return 0;
}
