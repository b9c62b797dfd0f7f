// Cell sets: annotation files of 1,000, 10,000, 100,000 and 300,000 small
// regions (10 to 50 vertices, a cell's size) spread over a 40000 x 40000 JPEG
// pyramid, without labels and labelled "cell N" as tools export them, in one
// layer and each in a layer of its own, each opened in the main window as
// the application makes it (content 1920 x 1080). For each file, as a ratio
// of the 1,000-region figure of its kind measured in the same run:
// - the time to a complete view: from MainComponent::openFile until every
//   visible tile is drawn, the annotation file is read (on its own thread)
//   and the view has been painted once with its regions;
// - the longest the message loop went unanswered meanwhile;
// - the resident memory the document added, per region (the file's own
//   bytes a region, which the document keeps to write it back, beside it);
// (the regions the document draws come in tiles drawn on other threads: a
// view is complete once those of its visible area are drawn too)
// - the repaint of the visible area at the zoom the slide opens at (all of
//   the slide in view), at 100 % and at 33 % in the middle of the slide:
//   the first paint after the zoom or a pan of one screen (regions laid out
//   for it), and a paint again from what was kept;
// - how many regions each of those views holds.
// Needs an X server (run under xvfb-run).
//
// Usage: bench_annotation_scale [pyramid.tif] [--only=N[,labelled][,layers]]...:
// a given pyramid is used as it is and kept; --only measures the cases named
// (each with the 1,000-region case of its kind, for the ratios).

#include "annotations/AnnotationSet.h"
#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerHooks.h"
#include "app/ViewportHolder.h"
#include "platform/gui/UserDialogs.h"
#include "silent_dialogs.h"
#include "slide_pyramid.h"
#include "view_bench_support.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    using viewbench::residentMiB;

    // One file of the table.
    struct Case
    {
        int regions = 0;
        bool labelled = false;
        bool layerEach = false;
    };

    // A file in the viewer's own layout: freehand outlines of 10 to 50
    // vertices, 8 to 30 pixels about their middles, spread over the slide
    // (or over a part of it), labelled "cell N" or not, in one layer or each
    // in a layer of its own (as tools that write every object as a layer of
    // its own make them).
    void writeRegions (const std::string& path, const Case& c,
                       juce::Rectangle<double> area = { 100.0, 100.0, bench::pyramidSide - 200.0, bench::pyramidSide - 200.0 })
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<double> placeX (area.getX(), area.getRight()), placeY (area.getY(), area.getBottom());
        std::uniform_real_distribution<double> radius (8.0, 30.0), wobble (0.8, 1.2);
        std::uniform_int_distribution<int> corners (10, 50);
        std::ofstream out (path, std::ios::binary);
        const auto startLayer = [&] (int id) {
            out << "  <Annotation LineColor=\"65280\" Id=\"" << id << "\" Name=\"\" Visible=\"1\" Selected=\"" << (id == 1 ? 1 : 0)
                << "\">\r\n"
                   "    <Attributes>\r\n      <Attribute Name=\"Description\" Value=\"\"/>\r\n    </Attributes>\r\n"
                   "    <Regions>\r\n      <RegionAttributeHeaders>\r\n"
                   "        <AttributeHeader Id=\"9999\" Name=\"Region\" ColumnWidth=\"45\"/>\r\n"
                   "        <AttributeHeader Id=\"9997\" Name=\"Length\" ColumnWidth=\"70\"/>\r\n"
                   "        <AttributeHeader Id=\"9996\" Name=\"Area\" ColumnWidth=\"70\"/>\r\n"
                   "        <AttributeHeader Id=\"9998\" Name=\"Text\" ColumnWidth=\"296\"/>\r\n"
                   "        <AttributeHeader Id=\"1\" Name=\"Description\" ColumnWidth=\"83\"/>\r\n"
                   "      </RegionAttributeHeaders>\r\n";
        };
        const auto endLayer = [&] { out << "    </Regions>\r\n  </Annotation>\r\n"; };
        out << "<Annotations MicronsPerPixel=\"0.25\">\r\n";
        char number[64];
        for (int id = 1; id <= c.regions; ++id)
        {
            if (id == 1 || c.layerEach)
                startLayer (id);
            const double x = placeX (random), y = placeY (random), r = radius (random);
            const int n = corners (random);
            out << "      <Region Id=\"" << id << "\" Type=\"0\" Selected=\"0\" Zoom=\"0.25\" ImageLocation=\"\" ImageFocus=\"0\"\r\n"
                << "              Length=\"0\" Area=\"0\" LengthMicrons=\"0\" AreaMicrons=\"0\"\r\n"
                << "              Text=\"" << (c.labelled ? "cell " + std::to_string (id) : std::string()) << "\" NegativeROA=\"0\" Analyze=\"0\">\r\n        <Vertices>\r\n";
            for (int k = 0; k < n; ++k)
            {
                const double a = 2.0 * M_PI * k / n, rr = r * wobble (random);
                std::snprintf (number, sizeof (number), "X=\"%.9g\" Y=\"%.9g\"", std::round ((x + rr * std::cos (a)) * 1000.0) / 1000.0,
                               std::round ((y + rr * std::sin (a)) * 1000.0) / 1000.0);
                out << "          <Vertex " << number << "/>\r\n";
            }
            out << "        </Vertices>\r\n        <Attributes/>\r\n      </Region>\r\n";
            if (id == c.regions || c.layerEach)
                endLayer();
        }
        out << "</Annotations>\r\n";
    }

    struct Window
    {
        Window()
        {
            window.onQuit = [] {};
            window.getMainContent()->setSize (1920, 1080);
        }
        MainComponent& panel() { return *window.getPanel(); }
        MyViewport* viewport() { return ViewportHolder::viewportOf (panel().getDocument (0)); }

        MainAppWindow window;
    };

    // The regions whose outlines lie in the part of the image the viewport
    // shows.
    int regionsInView (MyViewport& viewport)
    {
        auto* document = viewport.getView()->getAnnotationSet();
        int scale = 1;
        juce::Point<int> offset;
        const auto shown = viewport.getVisibleImageRect (false, scale, offset).toFloat();
        const float s = float (viewport.getView()->getExactZoomPercent() / 100.0);
        const auto image = juce::Rectangle<float> (shown.getX() / s, shown.getY() / s, shown.getWidth() / s, shown.getHeight() / s);
        int count = 0;
        for (const auto& layer : document->getLayers())
            for (const auto& region : layer.getRegions())
                if (image.intersects (region->getOutlineBounds()))
                    ++count;
        return count;
    }

    double paintVisible (MyViewport& viewport)
    {
        const auto start = Clock::now();
        viewport.getView()->createComponentSnapshot (viewport.getViewArea());
        return msSince (start);
    }

    double keptPaint (MyViewport& viewport)
    {
        return viewbench::measure ([&] { viewport.getView()->createComponentSnapshot (viewport.getViewArea()); }, 1);
    }

    using bench::SilentDialogs;

    struct Figures
    {
        Case kind;
        std::string refused;   // why the reader refused the file
        double openMs = 0, bytesPerRegion = 0, fileBytesPerRegion = 0, longestPauseMs = 0;
        int atStart = 0, at100 = 0, at33 = 0;
        double startFirst = 0, startKept = 0;
        double panFirst = 0, panKept = 0;
        double zoomFirst = 0, zoomKept = 0;
    };

    bool complete (MyViewport& viewport)
    {
        viewport.pollTick();
        return ! viewport.getView()->getAnnotationSet()->isLoading()
               && viewbench::isComplete (*viewport.getView(), viewport.getViewArea())
               && viewport.getView()->getAnnotationDocument().regionsComplete (viewport.getViewArea());
    }

    // Runs the message loop until the view is complete; the longest pass of
    // the loop (one wait of at most a millisecond and whatever it dispatched,
    // with the view's poll that the look at completeness makes, as its timer
    // would) is how long the window went unanswered.
    bool waitUntilComplete (MyViewport& viewport, double* longestPauseMs = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (300);
        for (;;)
        {
            const auto pass = Clock::now();
            const bool done = complete (viewport);
            if (! done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (longestPauseMs != nullptr)
                *longestPauseMs = std::max (*longestPauseMs, msSince (pass));
            if (done)
                return true;
            if (Clock::now() > deadline)
                return false;
        }
    }

    bool measure (const std::string& slide, const SilentDialogs& dialogs, Figures& f)
    {
        const int regions = f.kind.regions;
        Window w;
        const double before = residentMiB();
        const auto start = Clock::now();
        if (! w.panel().openFile (slide))
            return false;
        MyViewport* viewport = w.viewport();
        if (viewport == nullptr || ! waitUntilComplete (*viewport, &f.longestPauseMs))
            return false;
        if (! dialogs.warning.empty())
        {
            f.refused = dialogs.warning;
            w.panel().closeAllDocuments (false);
            return true;
        }
        paintVisible (*viewport);
        f.openMs = msSince (start);
        f.bytesPerRegion = (residentMiB() - before) * 1048576.0 / regions;

        f.atStart = regionsInView (*viewport);
        f.startKept = keptPaint (*viewport);

        // 100 % in the middle, then one screen to the right.
        viewport->zoomTo (false, 100.0);
        if (! waitUntilComplete (*viewport))
            return false;
        paintVisible (*viewport);
        viewport->setViewPosition (viewport->getViewPosition() + juce::Point<int> (viewport->getViewWidth(), 0));
        if (! waitUntilComplete (*viewport))
            return false;
        f.at100 = regionsInView (*viewport);
        f.panFirst = paintVisible (*viewport);
        f.panKept = keptPaint (*viewport);

        // A zoom step to about a third: the regions in view laid out anew.
        viewport->zoomTo (false, 34.0);
        if (! waitUntilComplete (*viewport))
            return false;
        f.at33 = regionsInView (*viewport);
        f.zoomFirst = paintVisible (*viewport);
        f.zoomKept = keptPaint (*viewport);

        w.panel().closeAllDocuments (false);
        return true;
    }
}

namespace
{
    // A pan and a zoom with every region of a file in view, at about 5 %
    // (the slide a little taller than the window): the regions lie in a band
    // across the middle of the slide that the view holds whole before and
    // after a pan of 100 pixels up or down, and after a zoom step in and
    // back out. For each, the message thread's part (the viewport's move,
    // the repaint of the visible area, one poll) and the time until the
    // outline tiles of the visible area are all drawn, the message loop
    // running meanwhile, and the longest pass of the loop then.
    const juce::Rectangle<double> bandInView { 2000.0, 14000.0, 36000.0, 12000.0 };

    struct Navigation
    {
        int regions = 0, inView = 0;
        double panMs = 0, panCompleteMs = 0, panPauseMs = 0;
        double zoomMs = 0, zoomCompleteMs = 0, zoomPauseMs = 0;
        double paintMs = 0;
    };

    bool outlinesComplete (MyViewport& viewport)
    {
        viewport.pollTick();
        return viewport.getView()->getAnnotationDocument().regionsComplete (viewport.getViewArea());
    }

    // The message thread's part of a move, then the wait for its outlines.
    bool timeMove (MyViewport& viewport, const std::function<void()>& move, double& ms, double& completeMs, double& pauseMs)
    {
        const auto start = Clock::now();
        move();
        paintVisible (viewport);
        viewport.pollTick();
        ms = msSince (start);
        const auto deadline = Clock::now() + std::chrono::seconds (300);
        pauseMs = 0.0;
        for (;;)
        {
            // A pass: the poll the look makes, as the view's timer would,
            // and one run of the loop.
            const auto pass = Clock::now();
            const bool done = outlinesComplete (viewport);
            if (! done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            pauseMs = std::max (pauseMs, msSince (pass));
            if (done)
                break;
            if (Clock::now() > deadline)
                return false;
        }
        completeMs = msSince (start);
        return true;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    bool measureNavigation (const std::string& slide, int regions, Navigation& f)
    {
        f.regions = regions;
        Window w;
        if (! w.panel().openFile (slide))
            return false;
        MyViewport* viewport = w.viewport();
        if (viewport == nullptr || ! waitUntilComplete (*viewport))
            return false;
        viewport->zoomTo (false, 5.0);
        if (! waitUntilComplete (*viewport))
            return false;
        f.inView = regionsInView (*viewport);
        f.paintMs = keptPaint (*viewport);

        std::vector<double> pans, panCompletes, panPauses, zooms, zoomCompletes, zoomPauses;
        for (int round = 0; round < 5; ++round)
        {
            for (const int dy : { 100, -100 })
            {
                double ms = 0, complete = 0, pause = 0;
                if (! timeMove (*viewport, [&] { viewport->setViewPosition (viewport->getViewPosition() + juce::Point<int> (0, dy)); },
                                ms, complete, pause))
                    return false;
                pans.push_back (ms);
                panCompletes.push_back (complete);
                panPauses.push_back (pause);
            }
            for (const bool in : { true, false })
            {
                double ms = 0, complete = 0, pause = 0;
                if (! timeMove (*viewport, [&] { in ? viewport->zoomIn (false) : viewport->zoomOut (false); }, ms, complete, pause))
                    return false;
                zooms.push_back (ms);
                zoomCompletes.push_back (complete);
                zoomPauses.push_back (pause);
            }
        }
        f.panMs = median (pans);
        f.panCompleteMs = median (panCompletes);
        f.panPauseMs = *std::max_element (panPauses.begin(), panPauses.end());
        f.zoomMs = median (zooms);
        f.zoomCompleteMs = median (zoomCompletes);
        f.zoomPauseMs = *std::max_element (zoomPauses.begin(), zoomPauses.end());
        w.panel().closeAllDocuments (false);
        return true;
    }

    bool navigationTable (const std::string& pyramid, const std::filesystem::path& dir)
    {
        std::vector<Navigation> all;
        for (const int regions : { 1000, 100000, 300000 })
        {
            const std::string slide = (dir / ("band-" + std::to_string (regions) + ".tif")).string();
            std::filesystem::create_symlink (std::filesystem::absolute (pyramid), slide);
            writeRegions (slide.substr (0, slide.size() - 4) + ".xml", Case { regions, false, false }, bandInView);
            Navigation f;
            if (! measureNavigation (slide, regions, f))
            {
                std::printf ("%d regions in view: the slide did not open or fill\n", regions);
                return false;
            }
            all.push_back (f);
        }
        const auto& base = all.front();
        const auto ratio = [] (double v, double b) { return b > 0 ? v / b : 0.0; };
        std::printf ("\nRegions in view (about 5 %%)   repaint     pan: message thread, outlines drawn, longest pass"
                     "       zoom step: message thread, outlines drawn, longest pass\n");
        for (const auto& f : all)
            std::printf ("%7d of %7d   %6.2f ms   %6.2f ms (%5.2fx)  %7.1f ms (%6.2fx)  %5.1f ms"
                         "   %6.2f ms (%5.2fx)  %7.1f ms (%6.2fx)  %5.1f ms\n",
                         f.inView, f.regions, f.paintMs, f.panMs, ratio (f.panMs, base.panMs), f.panCompleteMs,
                         ratio (f.panCompleteMs, base.panCompleteMs), f.panPauseMs, f.zoomMs, ratio (f.zoomMs, base.zoomMs),
                         f.zoomCompleteMs, ratio (f.zoomCompleteMs, base.zoomCompleteMs), f.zoomPauseMs);
        std::printf ("(medians of ten pans of 100 pixels and ten zoom steps; the message thread: the move, the repaint of"
                     " the visible area and one poll; ratios of the 1,000-region figures)\n");
        return true;
    }

    // "300000,labelled,layers": the case named, or nothing.
    std::optional<Case> caseNamed (const std::string& text)
    {
        Case c;
        std::stringstream parts (text);
        std::string part;
        if (! std::getline (parts, part, ',') || (c.regions = std::atoi (part.c_str())) <= 0)
            return std::nullopt;
        while (std::getline (parts, part, ','))
        {
            if (part == "labelled")
                c.labelled = true;
            else if (part == "layers")
                c.layerEach = true;
            else
                return std::nullopt;
        }
        return c;
    }

    std::string caseName (const Case& c)
    {
        return std::to_string (c.regions) + (c.labelled ? "-labelled" : "") + (c.layerEach ? "-layers" : "");
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    installViewerHooks();

    std::string given;
    std::vector<Case> only;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind ("--only=", 0) == 0)
        {
            const auto named = caseNamed (arg.substr (7));
            if (! named)
            {
                std::printf ("Unknown case %s\n", arg.c_str());
                return 1;
            }
            only.push_back (*named);
        }
        else
            given = arg;
    }

    SilentDialogs dialogs;
    setUserDialogs (&dialogs);
    struct Uninstall { ~Uninstall() { setUserDialogs (nullptr); } } uninstall;
    bench::SlidePyramid pyramid (given, "bench_annotation_scale");
    if (! pyramid.isReady())
    {
        std::printf ("No pyramid to open\n");
        return 1;
    }

    // Every size of every kind, the 1,000-region file of a kind first: the
    // figures of its kind are ratios of it.
    std::vector<Case> cases;
    for (const bool layerEach : { false, true })
        for (const bool labelled : { false, true })
            for (const int regions : { 1000, 10000, 100000, 300000 })
                if (only.empty() || std::any_of (only.begin(), only.end(), [&] (const Case& c) {
                        return c.labelled == labelled && c.layerEach == layerEach && (regions == 1000 || regions == c.regions);
                    }))
                    cases.push_back ({ regions, labelled, layerEach });

    const auto dir = std::filesystem::temp_directory_path() / ("bench_annotation_scale_files_" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    std::vector<Figures> all;
    for (const auto& kind : cases)
    {
        const std::string slide = (dir / ("slide-" + caseName (kind) + ".tif")).string();
        const std::string annotations = slide.substr (0, slide.size() - 4) + ".xml";
        std::filesystem::create_symlink (std::filesystem::absolute (pyramid.getPath()), slide);
        writeRegions (annotations, kind);
        Figures f;
        f.kind = kind;
        dialogs.warning.clear();
        f.fileBytesPerRegion = double (std::filesystem::file_size (annotations)) / kind.regions;
        const bool measured = measure (slide, dialogs, f);
        // A file of 300,000 regions is some 400 MB.
        std::filesystem::remove (annotations);
        if (! measured)
        {
            std::printf ("%s: the slide did not open or fill\n", caseName (kind).c_str());
            std::filesystem::remove_all (dir);
            return 1;
        }
        if (! f.refused.empty())
        {
            std::printf ("%s: refused: %s\n", caseName (kind).c_str(), f.refused.c_str());
            continue;
        }
        std::printf ("%s: %.0f ms to a complete view, longest pause %.0f ms\n", caseName (kind).c_str(), f.openMs,
                     f.longestPauseMs);
        std::fflush (stdout);
        all.push_back (f);
    }
    std::filesystem::remove_all (dir);

    const auto ratio = [] (double v, double b) { return b > 0 ? v / b : 0.0; };
    std::printf ("\nRegions             open to complete view   longest pause        memory/region (file)   at open (all in view)"
                 "       100 %%, one screen panned       34 %% after a zoom step\n");
    for (const auto& f : all)
    {
        const Figures* base = &f;
        for (const auto& other : all)
            if (other.kind.regions == 1000 && other.kind.labelled == f.kind.labelled && other.kind.layerEach == f.kind.layerEach)
                base = &other;
        std::printf ("%7d %s%s   %9.1f ms (%6.2fx)   %7.1f ms (%6.2fx)   %6.0f (%5.0f) bytes (%5.2fx)"
                     "   %6d: %6.1f ms (%5.2fx)   %5d: %5.2f / %5.2f ms (%5.2fx)   %6d: %6.2f / %5.2f ms (%5.2fx)\n",
                     f.kind.regions, f.kind.labelled ? "L" : " ", f.kind.layerEach ? "*" : " ", f.openMs,
                     ratio (f.openMs, base->openMs), f.longestPauseMs, ratio (f.longestPauseMs, base->longestPauseMs),
                     f.bytesPerRegion, f.fileBytesPerRegion, ratio (f.bytesPerRegion, base->bytesPerRegion), f.atStart,
                     f.startKept, ratio (f.startKept, base->startKept), f.at100, f.panFirst, f.panKept,
                     ratio (f.panKept, base->panKept), f.at33, f.zoomFirst, f.zoomKept, ratio (f.zoomKept, base->zoomKept));
    }
    std::printf ("(L: labelled \"cell N\"; *: each region in a layer of its own; a ratio is of the 1,000-region figure of the"
                 " same kind; pan and zoom columns: the first paint / a paint again from what was kept, ratio of the latter)\n");

    const auto bandDir = std::filesystem::temp_directory_path() / ("bench_annotation_scale_band_" + std::to_string (::getpid()));
    std::filesystem::create_directories (bandDir);
    const bool navigated = navigationTable (pyramid.getPath(), bandDir);
    std::filesystem::remove_all (bandDir);
    return navigated ? 0 : 1;
}
