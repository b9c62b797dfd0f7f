// The main window's 100 ms tick with ten documents open, against one poll of
// the active view, both measured in the same run: the tick applies nothing
// (no change of document is pending), polls every document's view, lens and
// overview and then the filmstrip's ten rows. Measured while the previews
// are still arriving and once every row and overview holds its preview.
// Budget from the project's window rules: one poll of the active view under
// 1 ms.
// Needs an X server (run under xvfb-run).
//
// Usage: bench_view_filmstrip [ticks]: 300 ticks per phase unless said.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerHooks.h"
#include "app/ViewportHolder.h"
#include "slide_pyramid.h"
#include "views/ImagePreview.h"
#include "views/ImageViewList.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr int documents = 10;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // An 8000 x 8000 JPEG pyramid of tissue-like noise in 256-pixel tiles.
    bool makePyramid (const std::string& dir, const std::string& path)
    {
        const std::string q = "'";
        return bench::runCommand ("vips gaussnoise " + q + dir + "/n.v" + q + " 2000 2000 --mean 150 --sigma 40")
            && bench::runCommand ("vips gaussblur " + q + dir + "/n.v" + q + " " + q + dir + "/b.v" + q + " 1.2")
            && bench::runCommand ("vips linear " + q + dir + "/b.v" + q + " " + q + dir + "/c.v" + q + " '1 0.7 0.9' '40 -10 30' --uchar")
            && bench::runCommand ("vips replicate " + q + dir + "/c.v" + q + " " + q + path
                                  + "[tile,pyramid,compression=jpeg,tile-width=256,tile-height=256,Q=80]" + q + " 4 4");
    }

    struct Figures
    {
        std::vector<double> ticks, polls;

        static double median (std::vector<double> v)
        {
            std::sort (v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        }
        static double worst (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); }
    };

    bool previewsDone (MainAppWindow& window)
    {
        // The rows on screen: the others are never painted and ask for nothing.
        ImageViewList& strip = window.getMainContent()->getFilmstrip();
        juce::ListBox& list = strip.getListBox();
        const int first = list.getViewport()->getViewPositionY() / list.getRowHeight();
        const int last = std::min (strip.getNumThumbnails() - 1,
                                   (list.getViewport()->getViewPositionY() + list.getViewport()->getViewHeight() - 1) / list.getRowHeight());
        for (int row = first; row <= last; ++row)
        {
            const auto& map = strip.getThumbnail (row)->getTileMap();
            if (map.empty() || ! map.begin()->second.hasImage())
                return false;
        }
        return true;
    }

    // Alternates one tick of the window's timer 2 and one poll of the active
    // viewport, each timed, 100 ms apart in wall time as the timer runs them
    // (shortened to 10 ms: the workers fill what they fill meanwhile).
    Figures measure (MainAppWindow& window, MyViewport& active, int count)
    {
        Figures figures;
        for (int i = 0; i < count; ++i)
        {
            // The rows are painted as the list box paints them, so that they
            // ask for their tiles as on screen.
            window.getMainContent()->getFilmstrip().createComponentSnapshot (window.getMainContent()->getFilmstrip().getLocalBounds());
            auto start = Clock::now();
            window.timerCallback (2);
            figures.ticks.push_back (msSince (start));
            start = Clock::now();
            active.pollTick();
            figures.polls.push_back (msSince (start));
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return figures;
    }

    void report (const char* phase, const Figures& f)
    {
        const double tick = Figures::median (f.ticks), poll = Figures::median (f.polls);
        std::printf ("  %s: timer-2 tick median %.3f ms (worst %.3f) | active view's poll median %.3f ms (worst %.3f):"
                     " ratio %.2fx; budget 1 ms for the poll: %s\n",
                     phase, tick, Figures::worst (f.ticks), poll, Figures::worst (f.polls), poll > 0 ? tick / poll : 0.0,
                     poll < 1.0 ? "within" : "OVER");
    }
}

int main (int argc, char** argv)
{
    const int ticks = argc > 1 ? std::max (10, std::atoi (argv[1])) : 300;
    const std::string dir = (std::filesystem::temp_directory_path() / ("bench_view_filmstrip_" + std::to_string (::getpid()))).string();
    std::filesystem::create_directories (dir);
    const std::string pyramid = dir + "/pyramid.tif";
    if (! makePyramid (dir, pyramid))
    {
        std::fprintf (stderr, "no pyramid to read\n");
        std::filesystem::remove_all (dir);
        return 1;
    }

    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        installViewerHooks();
        MainAppWindow window;
        window.onQuit = [] {};
        window.getMainContent()->setSize (1920, 1080);
        MainComponent& panel = *window.getPanel();

        // Ten documents of one file under ten names (hard links).
        for (int d = 0; d < documents; ++d)
        {
            const std::string name = dir + "/document-" + std::to_string (d) + ".tif";
            if (::link (pyramid.c_str(), name.c_str()) != 0 || ! panel.openFile (name))
            {
                std::printf ("document %d did not open\n", d);
                return 1;
            }
        }
        window.timerCallback (2);
        window.timerCallback (2);
        auto* active = dynamic_cast<MyViewport*> (panel.getActiveViewport());
        if (active == nullptr || panel.getNumDocuments() != documents)
        {
            std::printf ("%d documents, no active one\n", panel.getNumDocuments());
            return 1;
        }
        std::printf ("%d documents of an 8000 x 8000 pyramid, content 1920 x 1080, %d ticks per phase; the active view"
                     " shows %d x %d pixels at %.0f %%:\n", documents, ticks, active->getViewWidth(), active->getViewHeight(),
                     active->getView()->getZoomPercent());

        report ("while the previews arrive", measure (window, *active, std::min (ticks, 50)));
        const auto start = Clock::now();
        while (! previewsDone (window) && msSince (start) < 60000)
            measure (window, *active, 1);
        std::printf ("  every row on screen has its preview %.1f s later\n", msSince (start) / 1000.0);
        report ("every preview made", measure (window, *active, ticks));

        // The active view at full resolution: a screen of 256-pixel tiles.
        active->showLevel (8000, 8000);
        active->setViewPositionProportionately (0.5, 0.5);
        std::printf ("  the active view at %.0f %%:\n", active->getView()->getZoomPercent());
        report ("while its tiles arrive", measure (window, *active, std::min (ticks, 50)));
        report ("its screen complete", measure (window, *active, ticks));

        panel.closeAllDocuments (false);
    }
    std::filesystem::remove_all (dir);
    return 0;
}
