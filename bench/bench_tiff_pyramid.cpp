// The TIFF writer's tiled mode writing a JPEG pyramid of a generated
// 20000 x 20000 RGB image with 0, 1, 2, 4 and 8 encoder threads, beside
// `vips tiffsave --tile --pyramid --compression jpeg` of the same pixels in
// the same run (512 x 512 tiles, quality 75, 2 x 2 chroma for both).
//
// Both sides read the image from a file in the page cache (ours a raw file
// band by band, vips its own .v copy), build the reduced levels by 2 x 2
// averaging and write every level; each is timed from start to a finished
// file. Figures are tiles per second against vips's, and the processor time
// a tile took (all threads), which a busy machine changes less than the
// wall time.
//
// Usage: bench_tiff_pyramid [side]   (side defaults to 20000)

#include "formats/qn_global.h"
#include "formats/qn_svs_saver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int tile = 512;
    constexpr int quality = 75;
    constexpr int channels = 3;

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // Processor seconds (user and system, every thread) of this process or
    // of its finished children.
    double cpuSeconds (int who)
    {
        rusage usage {};
        ::getrusage (who, &usage);
        return double (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    // The median wall time of `rounds` runs of job (-1 when one fails), and
    // the median processor time they took, which a busy machine changes less.
    template <typename Job>
    double medianSeconds (int rounds, Job&& job, double* cpu = nullptr, int who = RUSAGE_SELF)
    {
        std::vector<double> times, cpus;
        for (int r = 0; r < rounds; ++r)
        {
            const double cpuBefore = cpuSeconds (who);
            const auto start = std::chrono::steady_clock::now();
            if (! job())
                return -1.0;
            times.push_back (secondsSince (start));
            cpus.push_back (cpuSeconds (who) - cpuBefore);
        }
        std::sort (times.begin(), times.end());
        std::sort (cpus.begin(), cpus.end());
        if (cpu != nullptr)
            *cpu = cpus[cpus.size() / 2];
        return times[times.size() / 2];
    }

    int run (const std::string& command, std::string* output = nullptr)
    {
        FILE* pipe = ::popen (command.c_str(), "r");
        if (pipe == nullptr)
            return -1;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
            if (output != nullptr)
                output->append (buffer, n);
        const int status = ::pclose (pipe);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    // Smooth colour fields with fine noise: something like stained tissue
    // for the coder, the same bytes on every run.
    bool writeRawImage (const std::string& path, int side)
    {
        FILE* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr)
            return false;
        std::vector<uint8_t> row (size_t (side) * channels);
        std::mt19937 random (7);
        // a = sin (x u + 3 cos (y v)) and b = cos (y w + 2 sin (x z)), by the
        // angle-sum rule from per-column and per-row tables.
        std::vector<double> sinXu (side), cosXu (side), sin2Xz (side), cos2Xz (side);
        for (int x = 0; x < side; ++x)
        {
            sinXu[size_t (x)] = std::sin (x * 0.0031);
            cosXu[size_t (x)] = std::cos (x * 0.0031);
            sin2Xz[size_t (x)] = std::sin (2.0 * std::sin (x * 0.0011));
            cos2Xz[size_t (x)] = std::cos (2.0 * std::sin (x * 0.0011));
        }
        bool ok = true;
        for (int y = 0; y < side && ok; ++y)
        {
            const double sinY = std::sin (3.0 * std::cos (y * 0.0017)), cosY = std::cos (3.0 * std::cos (y * 0.0017));
            const double sinYw = std::sin (y * 0.0023), cosYw = std::cos (y * 0.0023);
            for (int x = 0; x < side; ++x)
            {
                const size_t i = size_t (x);
                const double a = sinXu[i] * cosY + cosXu[i] * sinY;
                const double b = cosYw * cos2Xz[i] - sinYw * sin2Xz[i];
                const int noise = int (random() & 15) - 8;
                row[i * 3] = uint8_t (std::clamp (int (190 + 50 * a) + noise, 0, 255));
                row[i * 3 + 1] = uint8_t (std::clamp (int (140 + 60 * a * b) + noise, 0, 255));
                row[i * 3 + 2] = uint8_t (std::clamp (int (200 + 40 * b) + noise, 0, 255));
            }
            ok = std::fwrite (row.data(), 1, row.size(), file) == row.size();
        }
        return std::fclose (file) == 0 && ok;
    }

    struct LevelSize { int width, height; };

    std::vector<LevelSize> levelSizes (int side)
    {
        std::vector<LevelSize> sizes { { side, side } };
        while (sizes.back().width > tile || sizes.back().height > tile)
            sizes.push_back ({ sizes.back().width / 2, sizes.back().height / 2 });
        return sizes;
    }

    int64_t tileCount (const std::vector<LevelSize>& sizes)
    {
        int64_t n = 0;
        for (const auto& s : sizes)
            n += int64_t ((s.width + tile - 1) / tile) * ((s.height + tile - 1) / tile);
        return n;
    }

    // rows x width RGB pixels halved 2 x 2 into dst (rows / 2 rows).
    void halveBand (const uint8_t* src, int width, int rows, uint8_t* dst)
    {
        const int w = width / 2;
        const size_t srcRow = size_t (width) * channels;
        const size_t dstRow = size_t (w) * channels;
        for (int y = 0; y < rows / 2; ++y)
        {
            const uint8_t* a = src + size_t (2 * y) * srcRow;
            const uint8_t* b = a + srcRow;
            uint8_t* d = dst + size_t (y) * dstRow;
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    const size_t i = size_t (2 * x) * channels + c;
                    d[size_t (x) * channels + c] = uint8_t ((a[i] + a[i + channels] + b[i] + b[i + channels] + 2) >> 2);
                }
        }
    }

    // Sets the codec settings' encoder threads for the scope.
    struct EncoderThreads
    {
        explicit EncoderThreads (int count)
        {
            getGlobalSettings (&settings);
            settings->setEncoderThreadsEnabled (count > 0);
            settings->setEncoderThreadCount (count);
        }
        ~EncoderThreads()
        {
            settings->setEncoderThreadsEnabled (false);
            settings->setEncoderThreadCount (0);
        }
        qn_ptr<qn_global> settings;
    };

    qn_ptr<qn_svs_saver> beginPyramid (const std::string& outPath, const std::vector<LevelSize>& sizes)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_svs_saver> saver;
        if (createFileStream (stream, outPath.c_str()) != StreamResult_Ok || ! createSvsSaver (stream.get(), saver))
            return nullptr;
        saver->setTileSize (tile, tile);
        saver->setCompression (TiffCompression_JPEG);
        saver->setColourCode (PixelType_YCbCr);
        bool ok = saver->beginTiledLevel (sizes[0].width, sizes[0].height, 0, quality, nullptr);
        for (size_t l = 1; l < sizes.size() && ok; ++l)
            ok = saver->addDirectory (int (l), sizes[l].width, sizes[l].height, quality, nullptr);
        return ok ? saver : nullptr;
    }

    // Queues every tile of one band of a level: each tile copied into a
    // container of its own, as a producer handing tiles over would.
    bool queueBand (qn_svs_saver& saver, int level, const LevelSize& size, int y0, const uint8_t* band)
    {
        const int rows = std::min (tile, size.height - y0);
        const size_t rowBytes = size_t (size.width) * channels;
        for (int x0 = 0; x0 < size.width; x0 += tile)
        {
            const int w = std::min (tile, size.width - x0);
            auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
            if (! pixels->create (PixelType_RGB, w, rows, false))
                return false;
            uint8_t* data = nullptr;
            int step = 0;
            pixels->lock (data, step);
            for (int r = 0; r < rows; ++r)
                std::memcpy (data + size_t (r) * step, band + size_t (r) * rowBytes + size_t (x0) * channels, size_t (w) * channels);
            pixels->unlock();
            auto source = qn_ptr<qn_tile_source>::adopt (createTileSource (pixels.get()));
            if (! saver.queueTile (level, x0 / tile, y0 / tile, source.get()))
                return false;
        }
        return true;
    }

    // Every level in memory: level 0 read from the raw file, each further
    // one halved from the one before.
    bool prepareLevels (const std::string& rawPath, const std::vector<LevelSize>& sizes, std::vector<std::vector<uint8_t>>& levels)
    {
        levels.assign (sizes.size(), {});
        levels[0].resize (size_t (sizes[0].width) * sizes[0].height * channels);
        FILE* file = std::fopen (rawPath.c_str(), "rb");
        const bool read = file != nullptr && std::fread (levels[0].data(), 1, levels[0].size(), file) == levels[0].size();
        if (file != nullptr)
            std::fclose (file);
        for (size_t l = 1; l < sizes.size() && read; ++l)
        {
            levels[l].resize (size_t (sizes[l].width) * sizes[l].height * channels);
            halveBand (levels[l - 1].data(), sizes[l - 1].width, sizes[l - 1].height, levels[l].data());
        }
        return read;
    }

    // The writer alone: the levels are ready, the producer only hands tiles over.
    bool writeFromLevels (const std::vector<std::vector<uint8_t>>& levels, const std::vector<LevelSize>& sizes,
                          const std::string& outPath, int threads)
    {
        EncoderThreads setting (threads);
        qn_ptr<qn_svs_saver> saver = beginPyramid (outPath, sizes);
        if (saver == nullptr)
            return false;
        for (size_t l = 0; l < sizes.size(); ++l)
            for (int y0 = 0; y0 < sizes[l].height; y0 += tile)
                if (! queueBand (*saver, int (l), sizes[l], y0, levels[l].data() + size_t (y0) * sizes[l].width * channels))
                    return false;
        return saver->finish();
    }

    // End to end, as vips does it: level 0 read band by band from the raw
    // file, each band's tiles queued and the band halved into the next
    // level, which is then written the same way.
    bool writeEndToEnd (const std::string& rawPath, const std::string& outPath, int side, int threads)
    {
        EncoderThreads setting (threads);
        const std::vector<LevelSize> sizes = levelSizes (side);
        qn_ptr<qn_svs_saver> saver = beginPyramid (outPath, sizes);
        const int raw = ::open (rawPath.c_str(), O_RDONLY);
        bool ok = saver != nullptr && raw >= 0;
        std::vector<uint8_t> band (size_t (side) * channels * tile);
        std::vector<std::vector<uint8_t>> reduced (sizes.size());
        for (size_t l = 1; l < sizes.size(); ++l)
            reduced[l].resize (size_t (sizes[l].width) * sizes[l].height * channels);

        for (size_t l = 0; l < sizes.size() && ok; ++l)
        {
            const size_t rowBytes = size_t (sizes[l].width) * channels;
            for (int y0 = 0; y0 < sizes[l].height && ok; y0 += tile)
            {
                const int rows = std::min (tile, sizes[l].height - y0);
                const uint8_t* bandData = reduced[l].data() + size_t (y0) * rowBytes;
                if (l == 0)
                {
                    const size_t bytes = rowBytes * rows;
                    ok = ::pread (raw, band.data(), bytes, off_t (y0) * off_t (rowBytes)) == ssize_t (bytes);
                    bandData = band.data();
                }
                ok = ok && queueBand (*saver, int (l), sizes[l], y0, bandData);
                if (l + 1 < sizes.size())
                    halveBand (bandData, sizes[l].width, rows, reduced[l + 1].data() + size_t (y0 / 2) * sizes[l + 1].width * channels);
            }
            if (l > 0)
                std::vector<uint8_t>().swap (reduced[l]);
        }
        if (raw >= 0)
            ::close (raw);
        return saver != nullptr && saver->finish() && ok;
    }

    // Tiles of every directory of a tiled TIFF, from tiffinfo's sizes.
    int64_t tilesInFile (const std::string& path)
    {
        std::string info;
        if (run ("tiffinfo '" + path + "' 2>/dev/null", &info) != 0)
            return -1;
        int64_t n = 0;
        size_t at = 0;
        while ((at = info.find ("Image Width: ", at)) != std::string::npos)
        {
            long w = 0, h = 0, tw = 0, th = 0;
            if (std::sscanf (info.c_str() + at, "Image Width: %ld Image Length: %ld", &w, &h) == 2)
            {
                const size_t t = info.find ("Tile Width: ", at);
                if (t != std::string::npos && std::sscanf (info.c_str() + t, "Tile Width: %ld Tile Length: %ld", &tw, &th) == 2 && tw > 0 && th > 0)
                    n += ((w + tw - 1) / tw) * ((h + th - 1) / th);
            }
            ++at;
        }
        return n;
    }

    int64_t fileBytes (const std::string& path)
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size (path, ec);
        return ec ? -1 : int64_t (size);
    }
}

int main (int argc, char** argv)
{
    const int side = argc > 1 ? std::max (tile, std::atoi (argv[1])) : 20000;
    const char* tmp = std::getenv ("TMPDIR");
    const std::filesystem::path dir = std::filesystem::path (tmp != nullptr && *tmp != 0 ? tmp : "/tmp")
                                      / ("bench-tiff-pyramid-" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    // BENCH_RAW names a raw image to keep between runs (for profiling).
    const char* keptRaw = std::getenv ("BENCH_RAW");
    const std::string rawPath = keptRaw != nullptr ? std::string (keptRaw) : (dir / "image.raw").string();
    const std::string vipsInput = (dir / "image.v").string();

    const char* roundsText = std::getenv ("BENCH_ROUNDS");
    const int rounds = roundsText != nullptr ? std::max (1, std::atoi (roundsText)) : 3;
    std::printf ("TIFF pyramid writer: %d x %d RGB, JPEG Q%d, %d x %d tiles, median of %d runs\n", side, side, quality, tile, tile, rounds);
    auto start = std::chrono::steady_clock::now();
    const bool reuse = keptRaw != nullptr && fileBytes (rawPath) == int64_t (side) * side * channels;
    if (! reuse && ! writeRawImage (rawPath, side))
    {
        std::printf ("cannot write %s\n", rawPath.c_str());
        return 1;
    }
    const bool haveVips = std::getenv ("BENCH_NO_VIPS") == nullptr && run ("vips rawload '" + rawPath + "' '" + vipsInput + "' " + std::to_string (side) + " "
                               + std::to_string (side) + " 3 2>&1") == 0;
    std::printf ("  generated the image in %.1f s\n", secondsSince (start));

    double vipsSeconds = -1.0;
    double vipsCpu = 0.0;
    int64_t vipsTiles = 0;
    if (haveVips)
    {
        const std::string out = (dir / "vips.tif").string();
        vipsSeconds = medianSeconds (rounds, [&]
        {
            return run ("vips tiffsave '" + vipsInput + "' '" + out + "' --tile --pyramid --compression jpeg --Q "
                        + std::to_string (quality) + " --tile-width " + std::to_string (tile) + " --tile-height "
                        + std::to_string (tile) + " 2>&1") == 0;
        }, &vipsCpu, RUSAGE_CHILDREN);
        vipsTiles = tilesInFile (out);
        if (vipsTiles <= 0)
            vipsSeconds = -1.0;
        if (vipsSeconds > 0.0)
            std::printf ("  vips tiffsave           %6lld tiles %7.2f s %8.0f tiles/s  %6.1f MB  %5.2f ms CPU a tile  (baseline)\n",
                         (long long) vipsTiles, vipsSeconds, double (vipsTiles) / vipsSeconds, double (fileBytes (out)) / 1e6,
                         1000.0 * vipsCpu / double (vipsTiles));
        std::filesystem::remove (out);
    }
    else
    {
        std::printf ("  vips is not installed: no baseline\n");
    }
    std::filesystem::remove (vipsInput);

    const std::vector<LevelSize> sizes = levelSizes (side);
    const int64_t ourTiles = tileCount (sizes);
    auto report = [&] (const char* what, int threads, double seconds, double cpu, const std::string& out)
    {
        std::printf ("  %s %d thread%s %6lld tiles %7.2f s %8.0f tiles/s  %6.1f MB  %5.2f ms CPU a tile", what, threads, threads == 1 ? " " : "s",
                     (long long) ourTiles, seconds, double (ourTiles) / seconds, double (fileBytes (out)) / 1e6, 1000.0 * cpu / double (ourTiles));
        if (vipsSeconds > 0.0)
            std::printf ("  %.2fx vips's tiles/s", (double (ourTiles) / seconds) / (double (vipsTiles) / vipsSeconds));
        std::printf ("\n");
    };
    const char* only = std::getenv ("BENCH_THREADS");   // one thread count, for profiling
    auto wanted = [&] (int threads) { return only == nullptr || std::atoi (only) == threads; };

    // End to end: reading, halving and writing, all on the producer's
    // thread but the encoding.
    for (const int threads : { 0, 8 })
    {
        if (! wanted (threads))
            continue;
        const std::string out = (dir / "ours-end-to-end.tif").string();
        double cpu = 0.0;
        const double seconds = medianSeconds (rounds, [&] { return writeEndToEnd (rawPath, out, side, threads); }, &cpu);
        if (seconds < 0.0)
            std::printf ("  end to end, %d threads: FAILED\n", threads);
        else
            report ("end to end,  ", threads, seconds, cpu, out);
        std::filesystem::remove (out);
    }

    // The writer alone, the levels ready in memory.
    std::vector<std::vector<uint8_t>> levels;
    start = std::chrono::steady_clock::now();
    if (! prepareLevels (rawPath, sizes, levels))
    {
        std::printf ("cannot read %s\n", rawPath.c_str());
        return 1;
    }
    std::printf ("  levels prepared in memory in %.2f s (not counted below)\n", secondsSince (start));
    for (const int threads : { 0, 1, 2, 4, 8 })
    {
        if (! wanted (threads))
            continue;
        const std::string out = (dir / ("ours-" + std::to_string (threads) + ".tif")).string();
        double cpu = 0.0;
        const double seconds = medianSeconds (rounds, [&] { return writeFromLevels (levels, sizes, out, threads); }, &cpu);
        if (seconds < 0.0)
            std::printf ("  writer, %d threads: FAILED\n", threads);
        else
            report ("writer alone,", threads, seconds, cpu, out);
        std::filesystem::remove (out);
    }

    std::filesystem::remove_all (dir);
    if (keptRaw == nullptr)
        std::filesystem::remove (rawPath);
    return 0;
}
