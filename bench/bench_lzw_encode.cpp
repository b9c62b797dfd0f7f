// LZW with the horizontal predictor, as the export writes its strips: our
// coder in memory and our writer end to end, beside libtiff's `tiffcp -c
// lzw:2` recompressing the same pixels, timed in the same run. tiffcp's time
// includes reading the uncompressed file and writing its own; the image is
// large enough that starting the process does not matter.

#include "codecs/qn_tile_encoders.h"
#include "formats/qn_svs_saver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Each image is 4096 x 2048 x 3 = 25,165,824 bytes (24 MiB), cut into 64 strips of 32 rows.
    // Height must stay a multiple of rowsPerStrip, because every strip copies a full stripBytes.
    constexpr int width = 4096;
    constexpr int height = 2048;
    constexpr int rowsPerStrip = 32;
    constexpr int channels = 3;

    // Runs the job `rounds` times and returns the median in seconds, or -1 as soon as one run
    // fails. With 5 rounds that is the third-fastest time.
    double medianSeconds (const std::function<bool()>& job, int rounds)
    {
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r)
        {
            const auto start = std::chrono::steady_clock::now();
            if (! job())
                return -1.0;
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            times.push_back (took.count());
        }
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    // Pushes the pixels through the SVS saver one strip at a time. Any failing step returns false,
    // which medianSeconds turns into -1.
    bool writeImage (const std::string& path, const std::vector<uint8_t>& pixels, int compression)
    {
        qn_ptr<qn_stream> stream;
        if (createFileStream (stream, path.c_str()) != StreamResult_Ok)
            return false;
        qn_ptr<qn_svs_saver> saver;
        if (! createSvsSaver (stream.get(), saver))
            return false;
        saver->setCompression (compression);
        if (! saver->beginStrips (width, height, PixelType_RGB, rowsPerStrip))
            return false;
        auto strip = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (! strip->create (PixelType_RGB, width, rowsPerStrip, true))
            return false;
        const size_t stripBytes = size_t (width) * channels * rowsPerStrip;
        for (int y = 0; y < height; y += rowsPerStrip)
        {
            uint8_t* data = nullptr;
            int step = 0;
            strip->lock (data, step);
            // Rows are packed without padding, so strip y begins y * 4096 * 3 bytes into the
            // source.
            std::memcpy (data, pixels.data() + size_t (y) * width * channels, stripBytes);
            strip->unlock();
            if (! saver->writeStrip (y, strip.get()))
                return false;
        }
        return saver->finish();
    }

    void run (const char* name, const std::vector<uint8_t>& pixels, const std::string& dir)
    {
        const double megabytes = double (pixels.size()) / (1024.0 * 1024.0);
        const size_t stripBytes = size_t (width) * channels * rowsPerStrip;
        std::vector<uint8_t> rows (stripBytes);

        size_t compressed = 0;
        // Times the coder alone: every strip is encoded into one memory stream reserved at twice
        // the input size. `compressed` keeps the output size of the last round.
        const double memorySeconds = medianSeconds ([&]
        {
            auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
            if (! out->reserve (pixels.size() * 2))
                return false;
            for (size_t at = 0; at < pixels.size(); at += stripBytes)
            {
                // Each strip gets a fresh copy in `rows`, so whatever the coder does to its
                // buffer, the source pixels stay the same for later strips and rounds.
                std::memcpy (rows.data(), pixels.data() + at, stripBytes);
                if (! encodeLzwRows (rows.data(), rowsPerStrip, width, channels, 8, out.get()))
                    return false;
            }
            compressed = out->getSize();
            return true;
        }, 5);

        // The uncompressed input is written once, outside any timing, for tiffcp to read.
        const std::string input = dir + "/in.tif", ours = dir + "/ours.tif", theirs = dir + "/tiffcp.tif";
        if (! writeImage (input, pixels, TiffCompression_None))
        {
            std::printf ("%s: could not write the input\n", name);
            return;
        }
        const double writerSeconds = medianSeconds ([&] { return writeImage (ours, pixels, TiffCompression_LZW); }, 5);
        // `lzw:2` asks libtiff for LZW with the horizontal predictor, and `-r` gives the same 32
        // rows per strip, so both writers produce the same layout.
        const std::string command = "tiffcp -c lzw:2 -r " + std::to_string (rowsPerStrip) + " '" + input + "' '" + theirs + "'";
        // A nonzero exit status makes the median -1, and the print below then shows 0 for tiffcp.
        const double tiffcpSeconds = medianSeconds ([&] { return std::system (command.c_str()) == 0; }, 5);

        // Speeds are MiB of raw pixels over the median seconds. The last figure is tiffcp's time
        // over the writer's, so above 1 means the writer is faster.
        std::printf ("%-14s %6.1f MB -> %6.1f MB | coder in memory %7.1f MB/s | our writer to file %7.1f MB/s | "
                     "tiffcp -c lzw:2 %7.1f MB/s | writer is %5.2fx tiffcp's speed\n",
                     name, megabytes, double (compressed) / (1024.0 * 1024.0),
                     megabytes / memorySeconds, megabytes / writerSeconds,
                     tiffcpSeconds > 0 ? megabytes / tiffcpSeconds : 0.0,
                     tiffcpSeconds > 0 ? tiffcpSeconds / writerSeconds : 0.0);
        ::unlink (input.c_str());
        ::unlink (ours.c_str());
        ::unlink (theirs.c_str());
    }
}

int main()
{
    // mkdtemp rewrites the X's in place, which is why the pattern is a writable array.
    char pattern[] = "/tmp/bench_lzw_XXXXXX";
    const char* dir = ::mkdtemp (pattern);
    if (dir == nullptr)
        return 1;

    // Each byte is the low byte of one draw, which leaves LZW little to repeat.
    std::vector<uint8_t> noise (size_t (width) * height * channels);
    std::mt19937 random (1);
    for (auto& b : noise)
        b = static_cast<uint8_t> (random());

    // A smooth picture: gradients with slight noise, as a stained slide.
    std::vector<uint8_t> smooth (noise.size());
    // Values stay within 128 ± 60 plus 0 to 3. For example, x = 0, y = 0, c = 0 gives 128 +
    // (random & 3).
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                smooth[(size_t (y) * width + x) * channels + c]
                    = static_cast<uint8_t> (128 + 60 * std::sin ((x + 2 * c) * 0.01) * std::cos (y * 0.013) + (random() & 3));

    std::printf ("LZW with Predictor 2, %dx%d 8-bit RGB, %d rows per strip\n", width, height, rowsPerStrip);
    // Both runs share the one directory, and run removes its three files each time.
    run ("noise", noise, dir);
    run ("smooth", smooth, dir);
    ::rmdir (dir);
    return 0;
}
