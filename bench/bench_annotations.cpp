// The annotation document at a size a busy slide can reach: 10,000 regions
// holding 1,000,000 vertices. Printed against baselines measured in the same
// run:
// - loading (read, raw-text check, parse, regions with their label editors)
//   against the toolkit's bare parse of the same text;
// - saving (document tree, text, temporary file, fsync, rename) against the
//   toolkit rendering the parsed tree plus one write and fsync of the text;
// - peak memory while loading, against the file's size (in a process of its
//   own, so that nothing else counts);
// - a 1920 x 1080 repaint with 1,000 visible regions over it, against the
//   same repaint without them.

#include "annotations/AnnotationSet.h"
#include "platform/gui/UserDialogs.h"
#include "silent_dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int regionCount = 10000;
    constexpr int verticesPerRegion = 100;
    constexpr int layerCount = 10;

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    // CPU time of this thread, in ms: painting runs on one thread, and other
    // processes on the machine do not count.
    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1.0e6;
    }

    double measureCpu (const std::function<void()>& job, int rounds)
    {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r)
        {
            const double start = threadCpuMs();
            job();
            times.push_back (threadCpuMs() - start);
        }
        return median (times);
    }

    // Median over rounds of one call, in ms; `after` runs untimed after each.
    double measure (const std::function<void()>& job, int rounds, const std::function<void()>& after = {})
    {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r)
        {
            const auto start = Clock::now();
            job();
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
            if (after)
                after();
        }
        return median (times);
    }

    // The document as this system writes it: freehand outlines of 100
    // vertices with fractional coordinates, spread over ten layers.
    juce::String makeDocumentText()
    {
        std::mt19937 random (101);
        std::uniform_real_distribution<double> position (0.0, 80000.0);
        juce::XmlElement root ("Annotations");
        root.setAttribute ("MicronsPerPixel", "0.2527");
        for (int l = 0; l < layerCount; ++l)
        {
            auto* layer = root.createNewChildElement ("Annotation");
            layer->setAttribute ("LineColor", "65280");
            layer->setAttribute ("Id", juce::String (l + 1));
            layer->setAttribute ("Name", "layer " + juce::String (l + 1));
            layer->setAttribute ("Visible", "1");
            layer->setAttribute ("Selected", "0");
            layer->createNewChildElement ("Attributes");
            auto* regions = layer->createNewChildElement ("Regions");
            regions->createNewChildElement ("RegionAttributeHeaders");
            for (int r = 0; r < regionCount / layerCount; ++r)
            {
                auto* region = regions->createNewChildElement ("Region");
                region->setAttribute ("Id", juce::String (r + 1));
                region->setAttribute ("Type", "0");
                region->setAttribute ("Selected", "0");
                region->setAttribute ("Zoom", "0.25");
                region->setAttribute ("Length", "1234.5678");
                region->setAttribute ("Text", r % 10 == 0 ? "mitosis" : "");
                auto* vertices = region->createNewChildElement ("Vertices");
                const double x0 = position (random), y0 = position (random);
                for (int v = 0; v < verticesPerRegion; ++v)
                {
                    auto* vertex = vertices->createNewChildElement ("Vertex");
                    vertex->setAttribute ("X", juce::String (x0 + v * 1.37, 3));
                    vertex->setAttribute ("Y", juce::String (y0 + (v % 7) * 2.11, 3));
                }
                region->createNewChildElement ("Attributes");
            }
        }
        juce::XmlElement::TextFormat format;
        format.addDefaultHeader = false;
        return root.toString (format);
    }

    long readStatusKb (const char* key)
    {
        long value = -1;
        if (FILE* f = std::fopen ("/proc/self/status", "r"))
        {
            char line[256];
            const size_t keyLength = std::strlen (key);
            while (std::fgets (line, sizeof (line), f) != nullptr)
                if (std::strncmp (line, key, keyLength) == 0)
                    value = std::atol (line + keyLength);
            std::fclose (f);
        }
        return value;
    }

    // Peak resident memory of a load, in a child process of its own that has
    // not touched the toolkit before.
    void measurePeakMemory (const std::string& path, size_t fileSize)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            long before = 0, peak = 0;
            {
                juce::ScopedJuceInitialiser_GUI toolkit;
                bench::SilentDialogs dialogs (true);
                setUserDialogs (&dialogs);
                before = readStatusKb ("VmRSS:");
                {
                    AnnotationSet doc;
                    doc.loadFromFile (100000, 100000, path);
                    peak = readStatusKb ("VmHWM:");
                }
                setUserDialogs (nullptr);
            }
            const long numbers[2] = { before, peak };
            (void) ::write (fds[1], numbers, sizeof (numbers));
            ::_exit (0);
        }
        ::close (fds[1]);
        long numbers[2] = { 0, 0 };
        (void) ::read (fds[0], numbers, sizeof (numbers));
        ::close (fds[0]);
        int status = 0;
        ::waitpid (pid, &status, 0);
        if (numbers[1] <= 0)
        {
            std::printf ("peak memory of a load:    not measured: the measuring process ended with status %d\n", status);
            return;
        }

        const double grownBytes = static_cast<double> (numbers[1] - numbers[0]) * 1024.0;
        std::printf ("peak memory of a load:    %8.1f MiB over the process before it, %.1f x the file's %.1f MiB (budget 16 x)\n",
                     grownBytes / 1048576.0, grownBytes / static_cast<double> (fileSize),
                     static_cast<double> (fileSize) / 1048576.0);
    }

    struct ImageBackground : juce::Component, ParamListenerHandler
    {
        juce::Image tiles;
        void paint (juce::Graphics& g) override { g.drawImageAt (tiles, 0, 0); }
    };
    // A full-HD repaint with 1,000 visible regions.
    void benchRepaint()
    {
        ImageBackground view;
        view.setBounds (0, 0, 1920, 1080);
        view.tiles = juce::Image (juce::Image::RGB, 1920, 1080, true);
        juce::Image target (juce::Image::ARGB, 1920, 1080, true);
        auto repaint = [&] {
            juce::Graphics g (target);
            view.paintEntireComponent (g, false);
        };
        const double bareRepaintMs = measureCpu (repaint, 21);

        // A screen of annotations as a pathologist leaves them: regions of 20
        // to 80 pixels on screen spread over the whole view (together about
        // one screen of area), most of them freehand outlines, one in ten
        // with a label.
        AnnotationSet visible;
        std::mt19937 random (7);
        std::uniform_real_distribution<double> x (0.0, 3700.0), y (0.0, 2000.0), size (40.0, 160.0), unit (0.0, 1.0);
        std::vector<qn_ptr<AnnotationPath>> regions;
        for (int i = 0; i < 1000; ++i)
        {
            auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
            const double x0 = x (random), y0 = y (random), w = size (random), h = size (random);
            const int kind = i % 10;
            const int type = kind < 4 ? RegionType_Freehand
                           : kind < 7 ? RegionType_Rectangle
                           : kind == 7 ? RegionType_Ellipse
                           : kind == 8 ? RegionType_Ruler
                                       : RegionType_Arrow;
            const auto fx = [] (double v) { return static_cast<float> (v); };
            juce::Path outline;
            std::vector<AnnotationPath::Vertex> points { { x0, y0 }, { x0 + w, y0 + h } };
            if (type == RegionType_Freehand)
            {
                points.clear();
                for (int k = 0; k <= 60; ++k)
                {
                    const double angle = k * juce::MathConstants<double>::twoPi / 60.0;
                    const double r = 0.5 * (0.8 + 0.2 * unit (random));
                    points.push_back ({ x0 + w * (0.5 + r * std::cos (angle)), y0 + h * (0.5 + r * std::sin (angle)) });
                }
                outline.startNewSubPath (fx (points[0].x), fx (points[0].y));
                for (const auto& p : points)
                    outline.lineTo (fx (p.x), fx (p.y));
            }
            else if (type == RegionType_Ellipse)
                outline.addEllipse (fx (x0), fx (y0), fx (w), fx (h));
            else if (type == RegionType_Ruler)
                outline.addLineSegment ({ fx (x0), fx (y0), fx (x0 + w), fx (y0 + h) }, 1.5f);
            else if (type == RegionType_Arrow)
                outline.addArrow ({ fx (x0 + w), fx (y0 + h), fx (x0), fx (y0) }, 2.0f, fx (0.15 * std::hypot (w, h)), fx (0.2 * std::hypot (w, h)));
            else
                outline.addRectangle (fx (x0), fx (y0), fx (w), fx (h));
            region->measureRegion (points, outline, type, 0.25);
            if (i % 10 == 3)
                region->setText ("mitosis " + juce::String (i));
            visible.addRegionToCurrentLayer (region.get());
            regions.push_back (region);
        }
        visible.attachRegions (view, view);
        view.notifyZoomChanged (50.0, 50.0);
        view.notifyRotationChanged (0);
        const double fullRepaintMs = measureCpu (repaint, 21);
        std::printf ("repaint 1920 x 1080:      %8.2f ms with 1,000 regions, %.2f ms without: %.2f ms more (budget 8 ms)\n",
                     fullRepaintMs, bareRepaintMs, fullRepaintMs - bareRepaintMs);

        // For comparison: the toolkit stroking the same 1,000 outlines 3
        // pixels wide into the same image on every repaint, without
        // components, labels or handles (what each repaint cost before the
        // regions kept their lines as pixel runs).
        std::vector<juce::Path> outlines;
        for (auto& region : regions)
        {
            auto path = region->getDisplayOutline();
            path.applyTransform (juce::AffineTransform::translation (region->getPosition().toFloat()));
            outlines.push_back (path);
        }
        const double strokesMs = measureCpu ([&] {
            juce::Graphics g (target);
            g.setColour (juce::Colours::green);
            for (const auto& path : outlines)
                g.strokePath (path, juce::PathStrokeType (3.0f));
        }, 21);
        std::printf ("  the toolkit stroking the same outlines alone takes %.2f ms: the regions cost %.0f %% of that\n", strokesMs,
                     100.0 * (fullRepaintMs - bareRepaintMs) / strokesMs);
        visible.detachRegions (view, view);
    }
}

int main (int argc, char** argv)
{
    // "repaint" runs the repaint part alone (for profiling).
    if (argc > 1 && std::string (argv[1]) == "repaint")
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        bench::SilentDialogs dialogs (true);
        setUserDialogs (&dialogs);
        benchRepaint();
        setUserDialogs (nullptr);
        return 0;
    }

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrin-bench-annotations-" + juce::String (::getpid()));
    dir.createDirectory();
    const std::string path = dir.getChildFile ("slide.xml").getFullPathName().toStdString();

    const auto text = makeDocumentText();
    juce::File (path).replaceWithText (text);
    const size_t fileSize = static_cast<size_t> (juce::File (path).getSize());
    std::printf ("document: %d regions, %d vertices, %.1f MiB\n", regionCount, regionCount * verticesPerRegion,
                 static_cast<double> (fileSize) / 1048576.0);

    measurePeakMemory (path, fileSize);

    juce::ScopedJuceInitialiser_GUI toolkit;
    bench::SilentDialogs dialogs (true);
    setUserDialogs (&dialogs);

    // Loading against the bare parse.
    const double parseMs = measure ([&] { juce::XmlDocument (text).getDocumentElement(); }, 5);
    std::unique_ptr<AnnotationSet> loaded;
    const double loadMs = measure ([&] {
        loaded = std::make_unique<AnnotationSet>();
        loaded->loadFromFile (100000, 100000, path);
    }, 5, [&] { loaded.reset(); });
    std::printf ("load:                     %8.1f ms, %.2f x the bare parse (%.1f ms; budget 3 x)\n", loadMs,
                 loadMs / parseMs, parseMs);

    // Saving against rendering the parsed tree plus one write and fsync.
    const auto tree = juce::XmlDocument (text).getDocumentElement();
    const std::string bareCopy = dir.getChildFile ("bare.xml").getFullPathName().toStdString();
    juce::XmlElement::TextFormat format;
    format.addDefaultHeader = false;
    const double renderMs = measure ([&] {
        juce::MemoryOutputStream out;
        tree->writeTo (out, format);
        const int fd = ::open (bareCopy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        (void) ::write (fd, out.getData(), out.getDataSize());
        ::fsync (fd);
        ::close (fd);
    }, 5);

    AnnotationSet doc;
    doc.loadFromFile (100000, 100000, path);
    const std::string savePath = dir.getChildFile ("saved.xml").getFullPathName().toStdString();
    const double saveMs = measure ([&] { doc.saveToFile (savePath); }, 5);
    std::printf ("save:                     %8.1f ms, %.2f x rendering the tree + write + fsync (%.1f ms; budget 2 x)\n",
                 saveMs, saveMs / renderMs, renderMs);

    benchRepaint();

    setUserDialogs (nullptr);
    dir.deleteRecursively();
    return 0;
}
