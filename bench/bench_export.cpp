// Export speed: a 20000 x 20000 region of a 40000 x 40000 JPEG pyramid
// written as TIFF LZW, uncompressed TIFF and JPEG at quality 70 by the
// export's run, against vips extracting the same region with the same
// options in the same run. Peak memory of each export is read from the
// process's high-water mark (reset before each run).
//
//   bench_export [pyramid.tif] [repetitions]

#include "dialogs/OutputTaskRun.h"
#include "formats/SVSRawTileLoader.h"
#include "formats/SVSTileLoader.h"
#include "slide_pyramid.h"

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    // The region's corner and side in level-0 pixels; on the 40000 x 40000 pyramid the export
    // reads, 10000 to 30000 on each axis is the central square, a quarter of the slide's area.
    constexpr int regionSide = 20000;
    constexpr int regionOffset = 10000;

    // Only differences of this value are used, so the steady clock's epoch does not matter.
    double nowSeconds()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The peak resident set since the last reset, in MiB.
    double peakMiB()
    {
        // VmHWM is given in kB after its six-character key; atof skips the spaces and stops at "
        // kB", so dividing by 1024 gives MiB. Without the line, 0 is returned.
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::atof (line.c_str() + 6) / 1024.0;
        return 0.0;
    }

    double residentMiB()
    {
        // Same reading as peakMiB but of the current resident set, the base from which each
        // export's peak is counted.
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::atof (line.c_str() + 6) / 1024.0;
        return 0.0;
    }

    // Memory freed by the run before is given back first, so that the
    // peak of the next run is measured from what the process really holds.
    void resetPeak()
    {
        ::malloc_trim (0);
        // Writing 5 here makes Linux set the high-water mark back to the current resident set, so
        // VmHWM afterwards covers only the next run.
        std::ofstream ("/proc/self/clear_refs") << "5";
    }

    // Takes a copy; for an even count the upper of the two middle values is returned, and an empty
    // list gives 0.
    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    // Never asks the run to stop and drops progress, so each export runs to its end with nothing
    // printed.
    struct Quiet : OutputTaskControl
    {
        bool shouldStop() override { return false; }
        void progress (double) override {}
    };

    struct Format
    {
        const char* name;
        int code;
        // Appended to the output path in brackets, the way vips takes save options within the file
        // name.
        std::string vipsTarget;   // the output with vips's save options
        const char* extension;
    };
}

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    // At least one repetition: a non-numeric argument reads as 0 and becomes 1.
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    bench::SlidePyramid pyramid (argc > 1 ? argv[1] : "", "bench_export");
    if (! pyramid.isReady())
    {
        std::fprintf (stderr, "no pyramid to read\n");
        return 1;
    }

    qn_ptr<qn_stream> stream;
    qn_ptr<SVSTileLoader> loader;
    // If the stream fails, the loader stays null and the check below reports it together with a
    // slide that does not inspect.
    if (openFileStream (stream, pyramid.getPath().c_str()) == StreamResult_Ok)
        loader.attach (createSlideLoader (stream.get()));
    if (loader == nullptr || ! inspectSlide (loader.get()))
    {
        std::fprintf (stderr, "the pyramid does not open\n");
        return 1;
    }
    auto root = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
    root->addRef();
    int w = 0, h = 0, tw = 0, th = 0;
    loader->getLevelSize (0, 0, w, h);
    loader->getTileSize (0, tw, th);
    root->setSize (w, h);
    root->setTileSize (tw, th);
    if (! buildLevelChain (root.get(), loader.get(), 0, Requester_MainView))
    {
        std::fprintf (stderr, "no chain\n");
        return 1;
    }

    // The process id keeps concurrent runs from writing into the same directory.
    const std::string dir = (std::filesystem::temp_directory_path() / ("bench_export_" + std::to_string (::getpid()))).string();
    std::filesystem::create_directories (dir);
    const std::string q = "'";
    // The left, top, width and height arguments of vips extract_area, each with its leading space,
    // e.g. " 10000 10000 20000 20000".
    const std::string region = " " + std::to_string (regionOffset) + " " + std::to_string (regionOffset) + " "
                             + std::to_string (regionSide) + " " + std::to_string (regionSide);

    const std::vector<Format> formats {
        { "TIFF LZW", 5, "[compression=lzw,predictor=horizontal]", "tif" },
        { "TIFF uncompressed", 1, "[compression=none]", "tif" },
        { "JPEG Q70", 7, "[Q=70,subsample-mode=off]", "jpg" },
    };

    const int rowBytes = regionSide * 3;
    // A band is one tile-height row across the region at 3 bytes per pixel: with 256-pixel tiles,
    // 60000 x 256 bytes, about 14.6 MiB.
    const double bandMiB = double (rowBytes) * tw / (1024.0 * 1024.0);
    std::printf ("bench_export: %d x %d region of a %d x %d pyramid with %d-pixel tiles; one band is %.1f MiB; "
                 "%d repetitions\n", regionSide, regionSide, w, h, tw, bandMiB, repetitions);

    // The page cache holds the pyramid for both sides: one read first.
    bench::runCommand ("cat " + q + pyramid.getPath() + q + " > /dev/null");

    bool allWritten = true;
    for (const auto& format : formats)
    {
        std::vector<double> vipsTimes, ourTimes, peaks;
        for (int r = 0; r < repetitions; ++r)
        {
            const std::string vipsOut = dir + "/vips." + format.extension;
            double start = nowSeconds();
            // The vips time includes starting its process, and its file is removed right after so
            // the directory holds one output at a time.
            bench::runCommand ("vips extract_area " + q + pyramid.getPath() + q + " " + q + vipsOut + format.vipsTarget + q + region);
            vipsTimes.push_back (nowSeconds() - start);
            std::filesystem::remove (vipsOut);

            OutputViewSnapshot view;
            view.chainRoot = root;
            loader->getResolution (0, view.resolutionX, view.resolutionY);
            OutputTaskInputs inputs;
            inputs.path = dir + "/ours." + format.extension;
            inputs.levelWidth = w;
            inputs.levelHeight = h;
            inputs.regionX = regionOffset;
            inputs.regionY = regionOffset;
            inputs.regionWidth = regionSide;
            inputs.regionHeight = regionSide;
            inputs.format = format.code;
            inputs.quality = 70;
            Quiet quiet;
            // The reset comes before the resident reading so that peak minus residentBefore counts
            // only what this export adds.
            resetPeak();
            const double residentBefore = residentMiB();
            start = nowSeconds();
            const auto result = runOutputTask (view, inputs, quiet);
            ourTimes.push_back (nowSeconds() - start);
            peaks.push_back (peakMiB() - residentBefore);
            // A failed export still keeps its time and peak; allWritten turns the failure into
            // exit status 1.
            if (result.outcome != OutputTaskResult::Outcome::written)
            {
                std::printf ("  %s FAILED: %s\n", format.name, result.cause.c_str());
                allWritten = false;
            }
            std::filesystem::remove (inputs.path);
        }
        const double vipsSeconds = median (vipsTimes);
        const double ourSeconds = median (ourTimes);
        // The worst of the repetitions; repetitions is at least 1, so peaks is never empty.
        const double peak = *std::max_element (peaks.begin(), peaks.end());
        // The bound printed is three bands plus 256 MiB; with 256-pixel tiles about 3 x 14.6 + 256
        // = 300 MiB.
        std::printf ("%-18s export / vips = %.2f (medians %.2f s / %.2f s of %d runs, the export's file synced to disk); "
                     "peak memory %.0f MiB above the start = %.1f bands (the bound: 3 bands + 256 MiB = %.0f MiB)\n",
                     format.name, ourSeconds / vipsSeconds, ourSeconds, vipsSeconds, repetitions, peak, peak / bandMiB,
                     3 * bandMiB + 256);
    }

    // The chain is shut down before the temporary directory and the loader go away.
    root->shutdown();
    std::filesystem::remove_all (dir);
    return allWritten ? 0 : 1;
}
