// Slide tile reading throughput: every tile of level 0 of a generated
// 40000 x 40000 JPEG pyramid read through SVSTileLoader::readTile at 1, 2, 4
// and 8 threads, in two ways: into one reused buffer per thread, and into a
// fresh buffer per tile as the tile threads read. The floor, measured in the
// same run on the same tiles, is raw libtiff (TIFFReadRawTile, one handle per
// thread) with TurboJPEG decompression to RGB. The three are interleaved and
// repeated, and the ratios of every repetition are printed.
//
// OpenSlide's openslide_read_region of the same tile rectangles is measured
// in a process of its own, against the floor measured there: nothing of this
// library runs in that process, so nothing it does to the process (its
// allocations, its threads) can colour the figure. A third process reads the
// whole level with fresh buffers at 8 threads and reports its peak resident
// memory.
//
// The pyramid is made by vips in a temporary folder and deleted afterwards.
// Usage: bench_slide_loader [tile limit] [pyramid.tif] [repetitions]: the
// limit (0 for all) cuts the list of tiles; a given pyramid is used as it is
// and kept; 3 repetitions unless said.

#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "slide_pyramid.h"

#include <openslide.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // kSide clips the edge tiles in the OpenSlide worker, and kTile is the tile side used
    // throughout.
    constexpr int kSide = bench::pyramidSide;
    constexpr int kTile = bench::pyramidTile;
    const int threadCounts[] = { 1, 2, 4, 8 };
    // maxThreads must be at least the largest entry of threadCounts, since readers, regions and
    // containers hold maxThreads slots indexed by thread number.
    constexpr int maxThreads = 8;

    struct Tile
    {
        // Tile coordinates are in tile-grid units, not pixels.
        int x, y;
    };

    using Worker = std::function<bool (const Tile&, int thread)>;

    // Seconds to read every tile once with the given number of threads.
    double timeTiles (const std::vector<Tile>& tiles, int threads, const Worker& work, std::atomic<int>& failures)
    {
        // Each thread takes the next index with an atomic increment, so every tile is read exactly
        // once whatever the thread count; a thread stops once the index passes the end.
        std::atomic<size_t> next { 0 };
        // The measured time includes creating and joining the threads.
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back ([&, t]
            {
                // A failed read is counted, and the thread goes on with the next tile.
                for (size_t i = next++; i < tiles.size(); i = next++)
                    if (! work (tiles[i], t))
                        ++failures;
            });
        for (auto& p : pool)
            p.join();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // The floor: one libtiff handle and one TurboJPEG decompressor per
    // thread, the level's tables spliced before each stored tile.
    struct FloorReader
    {
        TIFF* tiff = nullptr;
        tjhandle decompressor = nullptr;
        // tables holds the level's JPEG tables without their leading SOI and trailing EOI markers,
        // spliced into every stream.
        std::vector<uint8_t> tables;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> pixels;
        // across is the number of tiles per row, used to turn x and y into a TIFF tile index.
        uint32_t across = 0;

        explicit FloorReader (const std::string& path)
        {
            // The m flag asks libtiff not to memory-map the file.
            tiff = TIFFOpen (path.c_str(), "rm");
            decompressor = tjInitDecompress();
            uint32_t width = 0, count = 0;
            void* data = nullptr;
            TIFFGetField (tiff, TIFFTAG_IMAGEWIDTH, &width);
            // Rounded-up division; for example, a width of 40000 with 256-pixel tiles gives (40000
            // + 255) / 256 = 157.
            across = (width + kTile - 1) / kTile;
            // count >= 4 ensures both two-byte markers are there to strip. Without tables, the
            // stream is just SOI followed by the tile's data.
            if (TIFFGetField (tiff, TIFFTAG_JPEGTABLES, &count, &data) && count >= 4)
                tables.assign (static_cast<uint8_t*> (data) + 2, static_cast<uint8_t*> (data) + count - 2);
            // One full kTile x kTile RGB buffer, reused and overwritten by every read of this
            // reader.
            pixels.resize (size_t (kTile) * kTile * 3);
        }
        ~FloorReader()
        {
            TIFFClose (tiff);
            tjDestroy (decompressor);
        }

        bool read (const Tile& t)
        {
            // Row-major tile index; for example, tile (3, 2) with across = 157 is 2 * 157 + 3 =
            // 317.
            const uint32_t index = uint32_t (t.y) * across + uint32_t (t.x);
            uint64_t* counts = nullptr;
            TIFFGetField (tiff, TIFFTAG_TILEBYTECOUNTS, &counts);
            // stored is the compressed size of this tile as libtiff records it.
            const size_t stored = size_t (counts[index]);
            // The layout is SOI (2 bytes), then the tables, then the stored tile, which itself
            // begins with its own SOI.
            stream.resize (2 + tables.size() + stored);
            stream[0] = 0xFF;
            stream[1] = 0xD8;
            std::memcpy (stream.data() + 2, tables.data(), tables.size());
            uint8_t* tile = stream.data() + 2 + tables.size();
            // The raw read returns the tile's compressed bytes undecoded; a short read counts as a
            // failure.
            if (TIFFReadRawTile (tiff, index, tile, tmsize_t (stored)) != tmsize_t (stored))
                return false;
            // Drop the tile's own SOI.
            std::memmove (tile, tile + 2, stored - 2);
            // After the shift, the stream is 2 + tables + stored - 2 bytes, with one SOI at its
            // head.
            stream.resize (stream.size() - 2);
            // Pitch 0 lets TurboJPEG use width * 3. The decoded pixels are only produced, never
            // read.
            return tjDecompress2 (decompressor, stream.data(), (unsigned long) stream.size(), pixels.data(), kTile, 0, kTile,
                                  TJPF_RGB, 0) == 0;
        }
    };

    struct Floors
    {
        // One reader per possible thread, so threads never share a TIFF handle or a decompressor.
        std::vector<std::unique_ptr<FloorReader>> readers;
        explicit Floors (const std::string& path)
        {
            for (int t = 0; t < maxThreads; ++t)
                readers.push_back (std::make_unique<FloorReader> (path));
        }
        Worker worker()
        {
            // The Worker captures this, so the Floors object must outlive every use of it.
            return [this] (const Tile& t, int thread) { return readers[size_t (thread)]->read (t); };
        }
    };

    // Tiles are listed row by row, so a limit keeps the first rows of the level; a limit of 0
    // keeps every tile.
    std::vector<Tile> levelTiles (int across, int down, unsigned long limit)
    {
        std::vector<Tile> tiles;
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                tiles.push_back ({ x, y });
        if (limit > 0)
            tiles.resize (std::min (tiles.size(), size_t (limit)));
        return tiles;
    }

    void printRow (const char* name, size_t tiles, double seconds, double floorSeconds)
    {
        // Every tile counts as a full kTile x kTile in megapixels, edge tiles included.
        const double megapixels = double (tiles) * kTile * kTile / 1e6;
        // Ratio floorSeconds / seconds: 2.0 s for the floor against 2.5 s prints x0.80, slower
        // than the floor.
        std::printf ("    %-30s %9.0f tiles/s %8.1f MP/s   x%.2f of floor\n", name, double (tiles) / seconds, megapixels / seconds,
                     floorSeconds / seconds);
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        // For an even count this takes the upper middle; for example, {3, 1, 2, 4} sorts to [1, 2,
        // 3, 4] and gives 3. An empty list gives 0.
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    std::string spread (const std::vector<double>& values)
    {
        char text[96];
        // Prints the median with the lowest and highest, for example "x1.02 (x0.98-x1.05)".
        std::snprintf (text, sizeof text, "x%.2f (x%.2f-x%.2f)", median (values), *std::min_element (values.begin(), values.end()),
                       *std::max_element (values.begin(), values.end()));
        return text;
    }

    double loadAverage()
    {
        double one = 0;
        // The first field of /proc/loadavg is the one-minute load average; it stays 0 if the file
        // cannot be read.
        std::ifstream ("/proc/loadavg") >> one;
        return one;
    }

    // Finds the line that starts with field and parses the number after it; for example, "VmHWM:
    // 123456 kB" gives 123456. It returns -1 when the field is absent.
    int64_t statusKiB (const char* field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        const size_t length = std::strlen (field);
        while (std::getline (status, line))
            if (line.compare (0, length, field) == 0)
                return std::atoll (line.c_str() + length);
        return -1;
    }

    bool openLoader (const std::string& path, qn_ptr<qn_stream>& stream, qn_ptr<qn_tileloader_base>& loader)
    {
        // The loader is opened only if the stream opened, by short-circuit.
        return openFileStream (stream, path.c_str()) == StreamResult_Ok && openSlideLoader (stream.get(), &loader);
    }

    // ---- the OpenSlide process ------------------------------------------

    // Prints "= threads floorSeconds slideSeconds" per measurement for the
    // parent, which relays the rest.
    int openSlideProcess (const std::string& path, unsigned long limit, int repetitions)
    {
        openslide_t* slide = openslide_open (path.c_str());
        if (slide == nullptr || openslide_get_error (slide) != nullptr)
        {
            std::printf ("OpenSlide does not open the pyramid\n");
            return 1;
        }
        int64_t w = 0, h = 0;
        openslide_get_level0_dimensions (slide, &w, &h);
        // The grid comes from OpenSlide's own level-0 size, rounded up to whole tiles.
        const std::vector<Tile> tiles = levelTiles (int ((w + kTile - 1) / kTile), int ((h + kTile - 1) / kTile), limit);

        // The floor in this process is measured here, so the OpenSlide ratio compares figures from
        // the same process.
        Floors floors (path);
        // One region per thread, kTile * kTile 32-bit pixels, as openslide_read_region writes one
        // uint32_t per pixel.
        std::vector<std::vector<uint32_t>> regions (maxThreads, std::vector<uint32_t> (size_t (kTile) * kTile));
        const Worker openSlide = [&] (const Tile& t, int thread)
        {
            // Edge tiles are clipped to the picture; for example, with a side of 40000 and tiles
            // of 256, tile x = 156 is 40000 - 39936 = 64 pixels wide.
            const int tw = std::min (kTile, kSide - t.x * kTile);
            const int th = std::min (kTile, kSide - t.y * kTile);
            openslide_read_region (slide, regions[size_t (thread)].data(), int64_t (t.x) * kTile, int64_t (t.y) * kTile, 0, tw, th);
            return openslide_get_error (slide) == nullptr;
        };

        std::atomic<int> failures { 0 };
        const Worker floor = floors.worker();
        // An untimed pass that warms the page cache before any measurement.
        timeTiles (tiles, maxThreads, floor, failures);
        for (int r = 0; r < repetitions; ++r)
            for (const int threads : threadCounts)
            {
                const double floorSeconds = timeTiles (tiles, threads, floor, failures);
                const double slideSeconds = timeTiles (tiles, threads, openSlide, failures);
                // One "= threads floor slide" line per measurement; the parent parses it and
                // relays every other line.
                std::printf ("= %d %.6f %.6f\n", threads, floorSeconds, slideSeconds);
            }
        openslide_close (slide);
        return failures.load() == 0 ? 0 : 1;
    }

    // ---- the peak-memory process ----------------------------------------

    int peakProcess (const std::string& path, unsigned long limit)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        if (! openLoader (path, stream, loader))
            return 1;
        int across = 0, down = 0;
        loader->getTileGrid (0, 0, across, down);
        const std::vector<Tile> tiles = levelTiles (across, down, limit);
        // VmHWM is the process's peak resident memory so far, so before covers opening the loader
        // and after covers the whole read.
        const int64_t before = statusKiB ("VmHWM:");

        std::atomic<int> failures { 0 };
        const double seconds = timeTiles (tiles, maxThreads, [&] (const Tile& t, int)
        {
            // A fresh container per tile, released when the lambda returns.
            auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
            return loader->readTile (t.x, t.y, 0, 0, buffer.get(), PixelType_RGB);
        }, failures);
        std::printf ("= %lld %lld %.3f %zu\n", static_cast<long long> (before), static_cast<long long> (statusKiB ("VmHWM:")),
                     seconds, tiles.size());
        return failures.load() == 0 ? 0 : 1;
    }

    // Runs this program again with the arguments and hands back the lines
    // that start with "= " (the rest is relayed).
    std::vector<std::string> runChild (const std::string& arguments, bool& ok)
    {
        char self[PATH_MAX] = {};
        // readlink writes no terminating NUL, so only the returned length of self is used.
        const ssize_t length = ::readlink ("/proc/self/exe", self, sizeof self - 1);
        std::vector<std::string> results;
        ok = false;
        if (length <= 0)
            return results;
        // The executable path is single-quoted for the shell that popen runs.
        const std::string command = "'" + std::string (self, size_t (length)) + "' " + arguments;
        FILE* pipe = ::popen (command.c_str(), "r");
        if (pipe == nullptr)
            return results;
        char line[512];
        // A line longer than 511 characters arrives in pieces, and only the first piece can be
        // recognised as a "= " line.
        while (std::fgets (line, sizeof line, pipe) != nullptr)
        {
            if (std::strncmp (line, "= ", 2) == 0)
                results.emplace_back (line + 2);
            else
                std::fputs (line, stdout);
        }
        // ok is true only if the child ran and exited with status 0.
        ok = ::pclose (pipe) == 0;
        return results;
    }
}

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    // The child modes are checked first: argv[2] is the path, then the tile limit and, for
    // OpenSlide, the repetitions.
    if (argc >= 5 && std::strcmp (argv[1], "--openslide") == 0)
        return openSlideProcess (argv[2], std::strtoul (argv[3], nullptr, 10), std::atoi (argv[4]));
    if (argc >= 4 && std::strcmp (argv[1], "--peak") == 0)
        return peakProcess (argv[2], std::strtoul (argv[3], nullptr, 10));

    // Arguments are the limit, the pyramid and the repetitions, in that order; the repetitions are
    // raised to at least 1.
    const unsigned long limit = argc > 1 ? std::strtoul (argv[1], nullptr, 10) : 0;
    const int repetitions = argc > 3 ? std::max (1, std::atoi (argv[3])) : 3;
    // An empty path is passed when no pyramid is given.
    bench::SlidePyramid pyramid (argc > 2 ? argv[2] : "", "bench_slide_loader");
    if (! pyramid.isReady())
    {
        std::fprintf (stderr, "no pyramid to read\n");
        return 1;
    }
    const std::string& path = pyramid.getPath();
    std::printf ("Pyramid: %.1f MB, load average %.2f at the start\n", double (std::filesystem::file_size (path)) / 1e6, loadAverage());

    qn_ptr<qn_stream> stream;
    qn_ptr<qn_tileloader_base> loader;
    if (! openLoader (path, stream, loader))
    {
        std::fprintf (stderr, "the pyramid does not open\n");
        return 1;
    }

    int across = 0, down = 0;
    loader->getTileGrid (0, 0, across, down);
    const std::vector<Tile> tiles = levelTiles (across, down, limit);
    std::printf ("Level 0: %d x %d tiles, reading %zu of them, %d repetitions\n\n", across, down, tiles.size(), repetitions);

    Floors floors (path);
    // One container per thread, reused for every tile that thread reads.
    std::vector<qn_ptr<imageContainer>> containers;
    for (int t = 0; t < maxThreads; ++t)
        containers.push_back (qn_ptr<imageContainer>::adopt (createImageContainer()));

    const Worker reused = [&] (const Tile& t, int thread)
    {
        return loader->readTile (t.x, t.y, 0, 0, containers[size_t (thread)].get(), PixelType_RGB);
    };
    const Worker fresh = [&] (const Tile& t, int)
    {
        auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
        return loader->readTile (t.x, t.y, 0, 0, buffer.get(), PixelType_RGB);
    };
    const Worker floor = floors.worker();

    // Warm the page cache so that every method reads from memory.
    std::atomic<int> failures { 0 };
    // Untimed warm-up: every tile is read once through libtiff, and any failures still count
    // toward the exit status.
    timeTiles (tiles, maxThreads, floor, failures);

    std::map<int, std::vector<double>> reusedRatios, freshRatios;
    std::printf ("readTile vs. libtiff + TurboJPEG (floor), every tile read once per row\n");
    // For each repetition and thread count, the floor, reused and fresh runs follow each other, so
    // all three see similar machine conditions.
    for (int r = 0; r < repetitions; ++r)
        for (const int threads : threadCounts)
        {
            const double floorSeconds = timeTiles (tiles, threads, floor, failures);
            const double reusedSeconds = timeTiles (tiles, threads, reused, failures);
            const double freshSeconds = timeTiles (tiles, threads, fresh, failures);
            std::printf ("  repetition %d, %d thread%s (load %.2f)\n", r + 1, threads, threads == 1 ? "" : "s", loadAverage());
            printRow ("libtiff + TurboJPEG", tiles.size(), floorSeconds, floorSeconds);
            printRow ("SVSTileLoader, reused buffer", tiles.size(), reusedSeconds, floorSeconds);
            printRow ("SVSTileLoader, fresh buffer", tiles.size(), freshSeconds, floorSeconds);
            // Stored as floor over method, so above 1 means faster than the floor.
            reusedRatios[threads].push_back (floorSeconds / reusedSeconds);
            freshRatios[threads].push_back (floorSeconds / freshSeconds);
        }

    std::printf ("\nOpenSlide, in a process of its own against the floor measured there\n");
    bool childOk = false;
    std::map<int, std::vector<double>> slideRatios;
    for (const std::string& line : runChild ("--openslide '" + path + "' " + std::to_string (limit) + " " + std::to_string (repetitions), childOk))
    {
        int threads = 0;
        double floorSeconds = 0, slideSeconds = 0;
        // slideSeconds > 0 keeps the division finite, and lines that do not parse into three
        // fields are skipped.
        if (std::sscanf (line.c_str(), "%d %lf %lf", &threads, &floorSeconds, &slideSeconds) == 3 && slideSeconds > 0)
        {
            slideRatios[threads].push_back (floorSeconds / slideSeconds);
            std::printf ("    %d thread%s: floor %9.0f tiles/s, OpenSlide %9.0f tiles/s   x%.2f of floor\n", threads,
                         threads == 1 ? "" : "s", double (tiles.size()) / floorSeconds, double (tiles.size()) / slideSeconds,
                         floorSeconds / slideSeconds);
        }
    }
    if (! childOk)
        std::printf ("    the OpenSlide process failed\n");

    std::printf ("\nSummary, median (lowest-highest) of %d repetitions, ratios of the floor in the same process\n", repetitions);
    for (const int threads : threadCounts)
    {
        std::printf ("  %d thread%s: reused buffer %s, fresh buffer %s", threads, threads == 1 ? " " : "s",
                     spread (reusedRatios[threads]).c_str(), spread (freshRatios[threads]).c_str());
        // Empty when the OpenSlide child printed nothing usable, and then its columns are left
        // out.
        if (! slideRatios[threads].empty())
            std::printf (", OpenSlide %s; fresh-buffer readTile / OpenSlide x%.2f", spread (slideRatios[threads]).c_str(),
                         median (freshRatios[threads]) / median (slideRatios[threads]));
        std::printf ("\n");
    }
    std::printf ("  targets: fresh buffer at least x0.80 at 1 and 8 threads (x%.2f, x%.2f), reused at least x0.90 (x%.2f, x%.2f)\n",
                 median (freshRatios[1]), median (freshRatios[8]), median (reusedRatios[1]), median (reusedRatios[8]));

    bool peakOk = false;
    for (const std::string& line : runChild ("--peak '" + path + "' " + std::to_string (limit), peakOk))
    {
        long long before = 0, after = 0;
        double seconds = 0;
        size_t count = 0;
        if (std::sscanf (line.c_str(), "%lld %lld %lf %zu", &before, &after, &seconds, &count) == 4)
            std::printf ("\nWhole-level read in a process of its own (%zu tiles, fresh buffers, 8 threads, %.1f s): peak resident"
                         " %.1f MB, %.1f MB before the read\n", count, seconds, double (after) / 1024.0, double (before) / 1024.0);
    }
    if (! peakOk)
        std::printf ("\n  the peak-memory process failed\n");

    if (failures.load() != 0)
        std::printf ("%d reads failed\n", failures.load());

    // The loader is released before the stream it reads from.
    loader = nullptr;
    stream = nullptr;
    // The exit status is 0 only when no read failed and both child processes succeeded.
    return failures.load() == 0 && childOk && peakOk ? 0 : 1;
}
