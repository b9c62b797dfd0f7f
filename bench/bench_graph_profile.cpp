// The intensity profile on a 100,000-pixel-wide JPEG pyramid made by vips.
// Printed, each against a baseline measured in the same run:
// - a cold row (a new chain, nothing cached): the sampling pass against
//   reading and decoding the same tiles with the loader's readTile; budget:
//   at most 10 % more;
// - a warm row (the next row, the tiles held from the last pass): budget
//   under 5 ms;
// - the curves of 200,000 samples x 3 keys at 16 pixels per sample, and one
//   repaint of the hover line's column: budget under 16 ms together;
// - what the holders keep in memory.

#include "app/ViewerHooks.h"
#include "graph/GraphPath.h"
#include "graph/GraphSampler.h"
#include "views/ImageView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    bool run (const std::string& command)
    {
        std::printf ("  $ %s\n", command.c_str());
        std::fflush (stdout);
        return std::system (command.c_str()) == 0;
    }

    struct Posts
    {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;

        GraphSampler<ViewTile>::Post post()
        {
            return [this] (int)
            {
                std::lock_guard<std::mutex> g (mutex);
                ++count;
                changed.notify_all();
            };
        }

        bool wait (int n)
        {
            std::unique_lock<std::mutex> g (mutex);
            return changed.wait_for (g, std::chrono::seconds (120), [&] { return count >= n; });
        }
    };

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();

    const int width = 100000, height = 512;
    const std::string dir = (std::filesystem::temp_directory_path() / ("bench_graph_" + std::to_string (::getpid()))).string();
    std::filesystem::create_directories (dir);
    const std::string path = dir + "/wide.tif";
    std::printf ("Generating a %d x %d JPEG pyramid in %s\n", width, height, dir.c_str());
    if (! run ("cd " + dir + " && vips sines s.v " + std::to_string (width) + " " + std::to_string (height)
               + " --hfreq 0.013 --vfreq 0.021 && vips linear s.v r.v 100 128 --uchar"
               + " && vips rot r.v g.v d180 && vips flip r.v b.v vertical && vips bandjoin 'r.v g.v b.v' rgb.v"
               + " && vips tiffsave rgb.v wide.tif --tile --pyramid --compression jpeg --Q 85 --tile-width 256 --tile-height 256"))
    {
        std::printf ("vips failed\n");
        return 1;
    }

    // Cold rows: a new view each time, so nothing is cached; the baseline
    // reads the same tiles through the view's loader.
    std::vector<double> sampled, baseline;
    size_t holderBytes = 0, holderCount = 0;
    std::vector<double> warm;
    for (int round = 0; round < 7; ++round)
    {
        {
            ImageView view;
            if (! view.load (path, 0, 1920, 1080))
            {
                std::printf ("the view did not open %s\n", path.c_str());
                return 1;
            }
            qn_tile_layer* root = view.getChainRoot();
            int across = 0, down = 0;
            root->getTileGrid (across, down);
            const int type = root->threadRef()->getPixelType();
            // The tiles of a whole row are kept, as the pass keeps them.
            std::vector<qn_ptr<imageContainer>> row;
            const auto start = Clock::now();
            for (int x = 0; x < across; ++x)
            {
                auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
                view.getLoader()->readTile (x, 0, 0, 0, buffer.get(), type);
                row.push_back (std::move (buffer));
            }
            baseline.push_back (msSince (start));
            view.releaseImage();
        }
        {
            ImageView view;
            view.load (path, 0, 1920, 1080);
            Posts posts;
            GraphSampler<ViewTile> sampler (view.getChainRoot(), view.getChannel(), posts.post());
            auto start = Clock::now();
            sampler.setRow (0);
            posts.wait (1);
            sampled.push_back (msSince (start));

            // The next row on the same tile row: the tiles are held.
            start = Clock::now();
            sampler.setRow (1);
            posts.wait (2);
            warm.push_back (msSince (start));
            sampler.stop();

            holderCount = sampler.getHolders().size();
            holderBytes = 0;
            for (const auto& holder : sampler.getHolders())
            {
                qn_ptr<imageContainer> pixels;
                if (holder.getTileContainer (pixels))
                    holderBytes += size_t (pixels->getStep()) * size_t (pixels->getHeight());
            }
            sampler.stop();
            view.releaseImage();
        }
    }
    const double pass = median (sampled), read = median (baseline);
    std::printf ("cold row of %d pixels (%zu tiles): pass %.1f ms, readTile of the same tiles %.1f ms, overhead %.1f %% (budget 10 %%)\n",
                 width, holderCount, pass, read, (pass / read - 1.0) * 100.0);
    std::printf ("warm row, tiles held: median %.2f ms, worst %.2f ms of %zu (budget 5 ms)\n", median (warm),
                 *std::max_element (warm.begin(), warm.end()), warm.size());
    std::printf ("holders: %zu tiles, %.1f MiB of pixels (the layer's cached tiles, shared, not copied)\n",
                 holderCount, double (holderBytes) / (1024.0 * 1024.0));

    // Curves of 200,000 samples x 3 keys at 16 pixels per sample.
    GraphSamples samples;
    std::mt19937 random (11);
    for (int32_t key : { 0, 1, 2 })
    {
        auto& values = samples[key];
        int v = 128;
        for (int i = 0; i < 200000; ++i)
        {
            v = std::clamp (v + int (random() % 9) - 4, 0, 255);
            values.push_back (v);
        }
    }
    std::vector<double> builds, hovers, wholeViews;
    for (int round = 0; round < 5; ++round)
    {
        GraphPath plot;
        juce::Label label;
        plot.setHoverLabel (&label);
        plot.setSamples (samples, false, 0);
        auto start = Clock::now();
        plot.setHorizontalScale (16.0f);
        builds.push_back (msSince (start));

        juce::Image target (juce::Image::ARGB, 1920, 274, true);
        const int x0 = 1600000;
        start = Clock::now();
        plot.hoverAt (x0 + 700);
        {
            juce::Graphics g (target);
            g.setOrigin ({ -x0, 0 });
            g.reduceClipRegion (x0 + 700, 0, 1, 256);
            plot.paint (g);
        }
        hovers.push_back (msSince (start));
        start = Clock::now();
        {
            juce::Graphics g (target);
            g.setOrigin ({ -x0, 0 });
            g.reduceClipRegion (x0, 0, 1920, 274);
            plot.paint (g);
        }
        wholeViews.push_back (msSince (start));
    }
    const double build = median (builds), hover = median (hovers), whole = median (wholeViews);
    std::printf ("curves of 200,000 samples x 3 keys at 16 px per sample: %.2f ms; one hover repaint: %.3f ms; "
                 "together %.2f ms (budget 16 ms); for comparison a whole 1920-pixel repaint: %.2f ms\n",
                 build, hover, build + hover, whole);

    std::filesystem::remove_all (dir);
    return 0;
}
