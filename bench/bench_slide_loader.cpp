// Slide tile reading throughput: every tile of level 0 of a generated
// 40000 x 40000 JPEG pyramid read through SVSTileLoader::readTile at 1, 2, 4
// and 8 threads, beside two baselines measured in the same run on the same
// tiles: raw libtiff (TIFFReadRawTile, one handle per thread) with TurboJPEG
// decompression to RGB, which is the floor, and OpenSlide's
// openslide_read_region of the same tile rectangles.
//
// The pyramid is made by vips in a temporary folder and deleted afterwards.
// Usage: bench_slide_loader [tile limit] [pyramid.tif]: the limit (0 for
// all) cuts the list of tiles; a given pyramid is used as it is and kept.

#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"

#include <openslide.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int kSide = 40000;
    constexpr int kTile = 256;

    struct Tile
    {
        int x, y;
    };

    bool run (const std::string& command)
    {
        std::printf ("  $ %s\n", command.c_str());
        std::fflush (stdout);
        return std::system (command.c_str()) == 0;
    }

    // Tissue-like content: smoothed noise in three bands, replicated to the
    // full size, so JPEG tiles cost what real ones cost to decode.
    bool makePyramid (const std::string& dir, const std::string& path)
    {
        const std::string q = "'";
        return run ("vips gaussnoise " + q + dir + "/n.v" + q + " 2000 2000 --mean 150 --sigma 40")
            && run ("vips gaussblur " + q + dir + "/n.v" + q + " " + q + dir + "/b.v" + q + " 1.2")
            && run ("vips linear " + q + dir + "/b.v" + q + " " + q + dir + "/c.v" + q + " '1 0.7 0.9' '40 -10 30' --uchar")
            && run ("vips replicate " + q + dir + "/c.v" + q + " " + q + path
                    + "[tile,pyramid,compression=jpeg,tile-width=256,tile-height=256,Q=80]" + q + " 20 20");
    }

    using Worker = std::function<bool (const Tile&, int thread)>;

    // Seconds to read every tile once with the given number of threads.
    double timeTiles (const std::vector<Tile>& tiles, int threads, const Worker& work, std::atomic<int>& failures)
    {
        std::atomic<size_t> next { 0 };
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back ([&, t]
            {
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
        std::vector<uint8_t> tables;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> pixels;
        uint32_t across = 0;

        explicit FloorReader (const std::string& path)
        {
            tiff = TIFFOpen (path.c_str(), "rm");
            decompressor = tjInitDecompress();
            uint32_t width = 0, count = 0;
            void* data = nullptr;
            TIFFGetField (tiff, TIFFTAG_IMAGEWIDTH, &width);
            across = (width + kTile - 1) / kTile;
            if (TIFFGetField (tiff, TIFFTAG_JPEGTABLES, &count, &data) && count >= 4)
                tables.assign (static_cast<uint8_t*> (data) + 2, static_cast<uint8_t*> (data) + count - 2);
            pixels.resize (size_t (kTile) * kTile * 3);
        }
        ~FloorReader()
        {
            TIFFClose (tiff);
            tjDestroy (decompressor);
        }

        bool read (const Tile& t)
        {
            const uint32_t index = uint32_t (t.y) * across + uint32_t (t.x);
            uint64_t* counts = nullptr;
            TIFFGetField (tiff, TIFFTAG_TILEBYTECOUNTS, &counts);
            const size_t stored = size_t (counts[index]);
            stream.resize (2 + tables.size() + stored);
            stream[0] = 0xFF;
            stream[1] = 0xD8;
            std::memcpy (stream.data() + 2, tables.data(), tables.size());
            uint8_t* tile = stream.data() + 2 + tables.size();
            if (TIFFReadRawTile (tiff, index, tile, tmsize_t (stored)) != tmsize_t (stored))
                return false;
            // Drop the tile's own SOI.
            std::memmove (tile, tile + 2, stored - 2);
            stream.resize (stream.size() - 2);
            return tjDecompress2 (decompressor, stream.data(), (unsigned long) stream.size(), pixels.data(), kTile, 0, kTile,
                                  TJPF_RGB, 0) == 0;
        }
    };

    void printRow (const char* name, size_t tiles, double seconds, double floorSeconds)
    {
        const double megapixels = double (tiles) * kTile * kTile / 1e6;
        std::printf ("    %-22s %9.0f tiles/s %8.1f MP/s   x%.2f of floor\n", name, double (tiles) / seconds, megapixels / seconds,
                     floorSeconds / seconds);
    }
}

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const bool generate = argc < 3;
    const std::string dir = generate ? (std::filesystem::temp_directory_path() / ("bench_slide_loader_" + std::to_string (::getpid()))).string()
                                     : std::string();
    std::string path = generate ? dir + "/pyramid.tif" : std::string (argv[2]);
    if (generate)
    {
        std::filesystem::create_directories (dir);
        std::printf ("Generating a %d x %d JPEG pyramid in %s\n", kSide, kSide, dir.c_str());
        if (! makePyramid (dir, path))
        {
            std::fprintf (stderr, "vips could not make the pyramid\n");
            std::filesystem::remove_all (dir);
            return 1;
        }
        for (const char* name : { "n.v", "b.v", "c.v" })
            std::filesystem::remove (dir + "/" + name);
    }
    std::printf ("Pyramid: %.1f MB\n", double (std::filesystem::file_size (path)) / 1e6);

    qn_ptr<qn_stream> stream;
    qn_ptr<qn_tileloader_base> loader;
    openslide_t* slide = openslide_open (path.c_str());
    if (openFileStream (stream, path.c_str()) != StreamResult_Ok || ! openSlideLoader (stream.get(), &loader) || slide == nullptr)
    {
        std::fprintf (stderr, "the pyramid does not open\n");
        if (generate)
            std::filesystem::remove_all (dir);
        return 1;
    }

    int across = 0, down = 0;
    loader->getTileGrid (0, 0, across, down);
    std::vector<Tile> tiles;
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            tiles.push_back ({ x, y });
    if (argc > 1 && std::strtoul (argv[1], nullptr, 10) > 0)
        tiles.resize (std::min (tiles.size(), size_t (std::strtoul (argv[1], nullptr, 10))));
    std::printf ("Level 0: %d x %d tiles, reading %zu of them\n\n", across, down, tiles.size());

    const int maxThreads = 8;
    std::vector<std::unique_ptr<FloorReader>> floors;
    std::vector<qn_ptr<imageContainer>> containers;
    std::vector<std::vector<uint32_t>> regions;
    for (int t = 0; t < maxThreads; ++t)
    {
        floors.push_back (std::make_unique<FloorReader> (path));
        containers.push_back (qn_ptr<imageContainer>::adopt (createImageContainer()));
        regions.emplace_back (size_t (kTile) * kTile);
    }

    const Worker ours = [&] (const Tile& t, int thread)
    {
        return loader->readTile (t.x, t.y, 0, 0, containers[size_t (thread)].get(), PixelType_RGB);
    };
    const Worker floor = [&] (const Tile& t, int thread) { return floors[size_t (thread)]->read (t); };
    const Worker openSlide = [&] (const Tile& t, int thread)
    {
        const int w = std::min (kTile, kSide - t.x * kTile);
        const int h = std::min (kTile, kSide - t.y * kTile);
        openslide_read_region (slide, regions[size_t (thread)].data(), int64_t (t.x) * kTile, int64_t (t.y) * kTile, 0, w, h);
        return openslide_get_error (slide) == nullptr;
    };

    // Warm the page cache so that every method reads from memory.
    std::atomic<int> failures { 0 };
    timeTiles (tiles, maxThreads, floor, failures);

    std::printf ("readTile vs. libtiff + TurboJPEG (floor) vs. OpenSlide, every tile of level 0\n");
    double ratioAtEight = 0;
    for (const int threads : { 1, 2, 4, 8 })
    {
        const double floorSeconds = timeTiles (tiles, threads, floor, failures);
        const double ourSeconds = timeTiles (tiles, threads, ours, failures);
        const double slideSeconds = timeTiles (tiles, threads, openSlide, failures);
        std::printf ("  %d thread%s\n", threads, threads == 1 ? "" : "s");
        printRow ("libtiff + TurboJPEG", tiles.size(), floorSeconds, floorSeconds);
        printRow ("SVSTileLoader", tiles.size(), ourSeconds, floorSeconds);
        printRow ("OpenSlide", tiles.size(), slideSeconds, floorSeconds);
        std::printf ("    SVSTileLoader / OpenSlide: x%.2f\n", slideSeconds / ourSeconds);
        if (threads == 8)
            ratioAtEight = floorSeconds / ourSeconds;
    }
    std::printf ("\nAt 8 threads SVSTileLoader reaches x%.2f of the floor (target: at least x0.80)\n", ratioAtEight);
    if (failures.load() != 0)
        std::printf ("%d reads failed\n", failures.load());

    openslide_close (slide);
    loader = nullptr;
    stream = nullptr;
    floors.clear();
    if (generate)
        std::filesystem::remove_all (dir);
    return failures.load() == 0 ? 0 : 1;
}
