// The TIFF writer's tiled mode: pyramids written through queueTile on the
// calling thread and on encoder threads, read back by tiffinfo, tiffdump,
// vips, OpenSlide and our own slide loader; thumbnails; tiles written once;
// the pause rule; abort and release while threads run.

#include "codecs/qn_tile_encoders.h"
#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "formats/qn_global.h"
#include "formats/qn_svs_saver.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace
{
    // Samples packed row after row, 16-bit ones in host order.
    struct Image
    {
        int type = PixelType_RGB;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bytes;

        // Only the two grey types count as one channel; every other type, BGR and the Y, Cb and Cr
        // plane labels included, counts as three.
        int channels() const { return (type == PixelType_Gray || type == PixelType_Gray16) ? 1 : 3; }
        // Two bytes per sample only for Gray16 and RGB16, one for every other type, so a 16-bit
        // sample reaches 65535 and an 8-bit one 255.
        int sampleBytes() const { return (type == PixelType_Gray16 || type == PixelType_RGB16) ? 2 : 1; }
        // Rows are packed with no padding, e.g. a 1100-wide RGB16 row is 1100 * 3 * 2 = 6600
        // bytes.
        size_t rowBytes() const { return size_t (width) * channels() * sampleBytes(); }
        // Samples are interleaved, so sample (2, 1, 1) of a 4-wide RGB image sits at index (1 * 4
        // + 2) * 3 + 1 = 19; for 16-bit images that index counts uint16_t elements, not bytes.
        int sample (int x, int y, int c) const
        {
            const size_t i = (size_t (y) * width + x) * channels() + c;
            return sampleBytes() == 2 ? reinterpret_cast<const uint16_t*> (bytes.data())[i] : bytes[i];
        }
        // The value is cast to 8 or 16 bits without clamping, so callers clamp it to the sample
        // range first.
        void setSample (int x, int y, int c, int v)
        {
            const size_t i = (size_t (y) * width + x) * channels() + c;
            if (sampleBytes() == 2)
                reinterpret_cast<uint16_t*> (bytes.data())[i] = uint16_t (v);
            else
                bytes[i] = uint8_t (v);
        }
    };

    // A zero-filled image of rowBytes * h bytes, the same packed layout sample and setSample index
    // into.
    Image blank (int type, int w, int h)
    {
        Image image;
        image.type = type;
        image.width = w;
        image.height = h;
        image.bytes.assign (image.rowBytes() * size_t (h), 0);
        return image;
    }

    // Smooth waves with a little noise: JPEG codes it well, LZW still has
    // work to do, and every channel differs.
    Image makeImage (int type, int w, int h, uint32_t seed)
    {
        // Each seed gives the same image on every run, so files written from it can be compared
        // byte for byte across writers.
        Image image = blank (type, w, h);
        std::mt19937 random (seed);
        // Full scale of the sample type; noise is scaled by top / 255, which is 1 for 8-bit and
        // 257 for 16-bit, so the noise covers about the same share of the range at both depths.
        const int top = image.sampleBytes() == 2 ? 65535 : 255;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < image.channels(); ++c)
                {
                    // The wave stays within 0.1 to 0.9 of full scale, and the x and y periods
                    // change with the channel (23, 30, 37 across and 31, 26, 21 down), so the
                    // three channels never coincide.
                    const double wave = 0.5 + 0.4 * std::sin (x / (23.0 + 7 * c) + c) * std::cos (y / (31.0 - 5 * c));
                    // Noise in -3..3; with the wave at 0.5 of 255 an 8-bit sample lands in
                    // 124..130, and the clamp keeps 16-bit values inside 0..65535.
                    const int noise = int (random() % 7) - 3;
                    image.setSample (x, y, c, std::clamp (int (wave * top) + noise * (top / 255), 0, top));
                }
        return image;
    }

    Image halve (const Image& in)
    {
        // Integer halving drops an odd last row or column: 275 x 175 becomes 137 x 87.
        Image out = blank (in.type, in.width / 2, in.height / 2);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < in.channels(); ++c)
                    out.setSample (x, y, c, (in.sample (2 * x, 2 * y, c) + in.sample (2 * x + 1, 2 * y, c)
                                             + in.sample (2 * x, 2 * y + 1, c) + in.sample (2 * x + 1, 2 * y + 1, c) + 2) / 4);
        return out;
    }

    // The image and its halvings until a level fits one tile.
    std::vector<Image> pyramidOf (const Image& base, int tile)
    {
        // Level 0 is a copy of the base; halving stops once both sides fit one tile, so 1100 x 700
        // with tile 256 gives 1100 x 700, 550 x 350, 275 x 175 and 137 x 87, four levels.
        std::vector<Image> levels { base };
        while (levels.back().width > tile || levels.back().height > tile)
            levels.push_back (halve (levels.back()));
        return levels;
    }

    // Copies a w x h window whose top-left is (x0, y0) one row at a time; the window must lie
    // inside the image, as nothing here checks it.
    Image region (const Image& in, int x0, int y0, int w, int h)
    {
        Image out = blank (in.type, w, h);
        // Bytes per pixel, the unit in which both the start offset and each row's copy length are
        // measured.
        const size_t px = size_t (in.channels()) * in.sampleBytes();
        for (int y = 0; y < h; ++y)
            std::memcpy (out.bytes.data() + size_t (y) * out.rowBytes(), in.bytes.data() + (size_t (y0 + y) * in.width + x0) * px, size_t (w) * px);
        return out;
    }

    // A container of the image's samples; asType relabels one-byte samples
    // (grey as a Y, Cb or Cr plane).
    qn_ptr<imageContainer> containerOf (const Image& image, int asType = PixelType_None)
    {
        // The container may pad its rows to step bytes, so samples go over row by row rather than
        // in one copy.
        auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
        // Relabelling keeps the byte layout: a one-byte grey image becomes a PlaneY, PlaneCb or
        // PlaneCr container with the same bytes.
        EXPECT_TRUE (c->create (asType == PixelType_None ? image.type : asType, image.width, image.height, false));
        uint8_t* data = nullptr;
        int step = 0;
        // Writing is bracketed by lock and unlock; data and step are only used in between.
        c->lock (data, step);
        for (int y = 0; y < image.height; ++y)
            std::memcpy (data + size_t (y) * step, image.bytes.data() + size_t (y) * image.rowBytes(), image.rowBytes());
        c->unlock();
        return c;
    }

    Image imageOf (imageContainer& c)
    {
        // The image takes the container's own type and size, so comparing it with a source also
        // checks that the reader kept them.
        Image image = blank (c.getType(), c.getWidth(), c.getHeight());
        uint8_t* data = nullptr;
        int step = 0;
        c.lock (data, step);
        for (int y = 0; y < image.height; ++y)
            std::memcpy (image.bytes.data() + size_t (y) * image.rowBytes(), data + size_t (y) * step, image.rowBytes());
        c.unlock();
        return image;
    }

    // Peak signal-to-noise ratio of two images of one size and type, in dB.
    double psnr (const Image& a, const Image& b)
    {
        // Mismatched images score 0, which fails every psnr threshold in these tests.
        if (a.width != b.width || a.height != b.height || a.type != b.type)
            return 0.0;
        double sum = 0.0;
        size_t n = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                for (int c = 0; c < a.channels(); ++c, ++n)
                {
                    const double d = a.sample (x, y, c) - b.sample (x, y, c);
                    sum += d * d;
                }
        const double top = a.sampleBytes() == 2 ? 65535.0 : 255.0;
        // Identical images would divide by zero, so they score a fixed 99. Otherwise 10 * log10
        // (top^2 / mean squared error): an 8-bit mean squared error of 65.025 gives 10 * log10
        // (65025 / 65.025) = 30 dB, the threshold most checks use.
        return sum == 0.0 ? 99.0 : 10.0 * std::log10 (top * top * double (n) / sum);
    }

    ::testing::AssertionResult sameImage (const Image& a, const Image& b)
    {
        // Returns an assertion result so a failure message names either the size mismatch or the
        // first differing sample in row-major order.
        if (a.width != b.width || a.height != b.height || a.type != b.type)
            return ::testing::AssertionFailure() << "size or type differs: " << a.width << "x" << a.height << " type " << a.type
                                                 << " against " << b.width << "x" << b.height << " type " << b.type;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                for (int c = 0; c < a.channels(); ++c)
                    if (a.sample (x, y, c) != b.sample (x, y, c))
                        return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << ") channel " << c << ": "
                                                             << a.sample (x, y, c) << " against " << b.sample (x, y, c);
        return ::testing::AssertionSuccess();
    }

    // Sets the codec settings' encoder threads for the scope, as a process
    // that wants them would, and puts the defaults back.
    class EncoderThreads
    {
    public:
        // A count of 0 also switches the threads off, which is how the tests ask for writing on
        // the calling thread.
        explicit EncoderThreads (int count)
        {
            getGlobalSettings (&settings);
            settings->setEncoderThreadsEnabled (count > 0);
            settings->setEncoderThreadCount (count);
        }
        // On leaving the scope the threads are switched off and the count set to 0, whatever the
        // settings held before.
        ~EncoderThreads()
        {
            settings->setEncoderThreadsEnabled (false);
            settings->setEncoderThreadCount (0);
        }

    private:
        // Holds the global settings object for the whole scope so the destructor can reset the
        // same object.
        qn_ptr<qn_global> settings;
    };

    // Pixels hands the writer one container per tile; Planes hands it separate Y, Cb and Cr
    // planes.
    enum class SourceKind { Pixels, Planes };

    // Brace-initialised by position in the tests, so the field order below is part of every case
    // table.
    struct Case
    {
        const char* name;
        // Compression of the directories being written, a TiffCompression_ code.
        int compression = TiffCompression_JPEG;
        // Colour code the writer stores; YCbCr cases are generated as RGB images.
        int colourCode = PixelType_YCbCr;
        // Pixel type tiles are handed in as; a level of another type is converted to it before
        // queueing.
        int sourceType = PixelType_RGB;
        // Encoder thread count set for the write; -1 leaves the global settings untouched.
        int threads = 0;
        // The minimal layout: the checks expect a BigTIFF header, no thumbnail and levels
        // OpenSlide does not see.
        bool minimal = false;
        int subsampling = Subsampling_Other;
        uint8_t jpegFlag = 0;
        SourceKind source = SourceKind::Pixels;
        bool fullEdgeTiles = false;    // edge tiles given padded by the caller
    };

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only return from void
    // functions; a failed open still reaches the test's checks.
    qn_ptr<qn_svs_saver> openWriter (const std::string& path, const Case& c, int tile)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_svs_saver> saver;
        EXPECT_EQ (createFileStream (stream, path.c_str()), StreamResult_Ok);
        EXPECT_TRUE (createSvsSaver (stream.get(), saver));
        saver->setTileSize (tile, tile);
        saver->setCompression (c.compression);
        saver->setColourCode (c.colourCode);
        saver->setMinimalLayout (c.minimal);
        saver->setSubsampling (c.subsampling);
        saver->setJpegEncoderFlag (c.jpegFlag);
        return saver;
    }

    // JFIF Y, Cb, Cr planes of an 8-bit RGB image, chroma averaged 2 x 2.
    qn_tile_source* planesSourceOf (const Image& rgb)
    {
        // Converts with the JFIF full-range equations; white (255, 255, 255) gives Y 255, Cb 128
        // and Cr 128.
        Image y = blank (PixelType_Gray, rgb.width, rgb.height);
        Image cb = blank (PixelType_Gray, rgb.width, rgb.height);
        Image cr = blank (PixelType_Gray, rgb.width, rgb.height);
        for (int j = 0; j < rgb.height; ++j)
            for (int i = 0; i < rgb.width; ++i)
            {
                const double r = rgb.sample (i, j, 0), g = rgb.sample (i, j, 1), b = rgb.sample (i, j, 2);
                y.setSample (i, j, 0, std::clamp (int (std::lround (0.299 * r + 0.587 * g + 0.114 * b)), 0, 255));
                cb.setSample (i, j, 0, std::clamp (int (std::lround (128 - 0.168736 * r - 0.331264 * g + 0.5 * b)), 0, 255));
                cr.setSample (i, j, 0, std::clamp (int (std::lround (128 + 0.5 * r - 0.418688 * g - 0.081312 * b)), 0, 255));
            }
        // Halves the chroma rounding the size up, repeating the last row and column: an 88-wide
        // plane gives 44 columns, and an 87-wide one gives 44 with the last column averaging
        // column 86 with itself.
        auto halveOdd = [] (const Image& in)
        {
            Image out = blank (PixelType_Gray, (in.width + 1) / 2, (in.height + 1) / 2);
            for (int j = 0; j < out.height; ++j)
                for (int i = 0; i < out.width; ++i)
                {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += in.sample (std::min (2 * i + dx, in.width - 1), std::min (2 * j + dy, in.height - 1), 0);
                    out.setSample (i, j, 0, (sum + 2) / 4);
                }
            return out;
        };
        // Each plane is a grey image relabelled, so the planes source receives one-byte samples
        // per plane.
        auto plane = [] (const Image& image, int type) { return containerOf (image, type); };
        auto yc = plane (y, PixelType_PlaneY);
        auto cbc = plane (halveOdd (cb), PixelType_PlaneCb);
        auto crc = plane (halveOdd (cr), PixelType_PlaneCr);
        // Returns an unowned pointer; sourceFor adopts it into a qn_ptr.
        return createTileSourceFromPlanes (yc.get(), cbc.get(), crc.get());
    }

    // Builds the source for one tile of a level; w and h are the tile's real extent, smaller than
    // tile only on the right and bottom edges.
    qn_ptr<qn_tile_source> sourceFor (const Image& level, int x0, int y0, int w, int h, const Case& c, int tile)
    {
        Image part = region (level, x0, y0, w, h);
        // For cases that give edge tiles whole, the part is padded to a full tile by repeating its
        // last column and row: with w = 88, x = 100 reads column min (100, 87) = 87.
        if (c.fullEdgeTiles && (w < tile || h < tile))
        {
            Image full = blank (part.type, tile, tile);
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    for (int ch = 0; ch < part.channels(); ++ch)
                        full.setSample (x, y, ch, part.sample (std::min (x, w - 1), std::min (y, h - 1), ch));
            part = full;
        }
        // The planes path always converts from the part's 8-bit RGB and ignores sourceType.
        if (c.source == SourceKind::Planes)
            return qn_ptr<qn_tile_source>::adopt (planesSourceOf (part));
        // Only a differing type is converted, e.g. RGB levels go in as BGR for the BGR-source
        // case.
        if (part.type != c.sourceType)
        {
            auto converted = containerOf (part);
            EXPECT_TRUE (converted->convertTo (c.sourceType));
            return qn_ptr<qn_tile_source>::adopt (createTileSource (converted.get()));
        }
        return qn_ptr<qn_tile_source>::adopt (createTileSource (containerOf (part).get()));
    }

    // Writes the levels as a pyramid: the main image and one directory per
    // further level, every tile through queueTile, levels in order.
    // A case's thread count of -1 leaves the codec settings as they are.
    bool writePyramid (const std::string& path, const std::vector<Image>& levels, const Case& c, int tile, int quality = 85)
    {
        // Set only when the case asks for a count, so writers on several threads can share one
        // setting made outside them.
        std::optional<EncoderThreads> threads;
        if (c.threads >= 0)
            threads.emplace (c.threads);
        qn_ptr<qn_svs_saver> saver = openWriter (path, c, tile);
        // Level code 0 is the main image. Every further directory is declared before any tile is
        // queued, since the minimal layout refuses addDirectory after the first tile.
        if (! saver->beginTiledLevel (levels[0].width, levels[0].height, 0, quality, nullptr))
            return false;
        for (size_t l = 1; l < levels.size(); ++l)
            if (! saver->addDirectory (int (l), levels[l].width, levels[l].height, quality, nullptr))
                return false;
        for (size_t l = 0; l < levels.size(); ++l)
        {
            const Image& level = levels[l];
            // Tiles are queued row by row; a 1100-wide level gets columns 0..4, since 4 * 256 =
            // 1024 is still inside it.
            for (int y = 0; y * tile < level.height; ++y)
                for (int x = 0; x * tile < level.width; ++x)
                {
                    // Edge tiles are cut to what is left: column 4 of a 1100-wide level is 1100 -
                    // 1024 = 76 wide.
                    const int w = std::min (tile, level.width - x * tile), h = std::min (tile, level.height - y * tile);
                    auto source = sourceFor (level, x * tile, y * tile, w, h, c, tile);
                    // A refused tile ends the write without finish; the saver is then released
                    // with the file unfinished.
                    if (source == nullptr || ! saver->queueTile (int (l), x, y, source.get()))
                    {
                        ADD_FAILURE() << "tile " << x << "," << y << " of level " << l << " refused";
                        return false;
                    }
                }
        }
        // The result of finish is the write's result, so a writer that accepts every tile but
        // fails to close still fails the test.
        return saver->finish();
    }

    // One directory as tiffdump prints it.
    struct DumpDirectory
    {
        // Offset of the directory itself, as tiffdump reports it.
        uint64_t offset = 0;
        // Offset of the next directory in the chain, 0 for the last.
        uint64_t next = 0;
        // Integer values of each tag in the order tiffdump prints them; ASCII and UNDEFINED tags
        // get no entry here.
        std::map<int, std::vector<uint64_t>> numbers;   // numeric values by tag
        // Type name of every tag seen, including those with no numbers.
        std::map<int, std::string> types;
    };

    std::vector<DumpDirectory> dumpDirectories (const std::string& path, std::string* header = nullptr)
    {
        std::string out;
        // The -m option raises how many values tiffdump prints per tag, so long tile offset lists
        // come out whole.
        EXPECT_EQ (testfiles::run ("tiffdump -m 1000000 " + testfiles::shellQuote (path) + " 2>&1", &out), 0) << out;
        if (header != nullptr)
            *header = out.substr (0, out.find ("Directory"));
        // Parsed by hand: offset lists of thousands of values are too long
        // for std::regex's recursive matcher.
        std::vector<DumpDirectory> dirs;
        std::istringstream lines (out);
        std::string text;
        while (std::getline (lines, text))
        {
            unsigned long long offset = 0, next = 0;
            // Only directory header lines match both numbers; %*[^)] skips the parenthesised
            // second form of the offset.
            if (std::sscanf (text.c_str(), "Directory %*d: offset %llu (%*[^)]) next %llu", &offset, &next) == 2)
            {
                dirs.push_back ({ offset, next, {}, {} });
                continue;
            }
            const size_t open = text.find ('<'), close = text.rfind ('>');
            // Tag lines are those with a <...> value list that follow a directory header; other
            // output is ignored.
            if (dirs.empty() || open == std::string::npos || close == std::string::npos || close < open)
                continue;
            // "Name (tag) TYPE (code) count" or "tag (0xhex) TYPE (code) count".
            std::istringstream head (text.substr (0, open));
            std::vector<std::string> tokens;
            for (std::string t; head >> t;)
                tokens.push_back (t);
            // Tag lines have exactly five tokens before the values; any other shape is skipped.
            if (tokens.size() != 5)
                continue;
            // A tag tiffdump has no name for starts with its number; a named one carries the
            // number in parentheses, so "(324)" gives 324.
            const bool unnamed = std::isdigit (static_cast<unsigned char> (tokens[0][0])) != 0;
            const int tag = std::stoi (unnamed ? tokens[0] : tokens[1].substr (1, tokens[1].size() - 2));
            const std::string type = tokens[2];
            dirs.back().types[tag] = type;
            // Text and opaque tags keep their type but no numbers, so numbers.at on such a tag
            // throws.
            if (type == "ASCII" || type == "UNDEFINED")
                continue;
            std::istringstream values (text.substr (open + 1, close - open - 1));
            std::vector<uint64_t> numbers;
            for (std::string v; values >> v;)
                numbers.push_back (v.find ('.') == std::string::npos ? std::stoull (v) : 0);
            dirs.back().numbers[tag] = numbers;
        }
        return dirs;
    }

    // Every tile of every tiled directory at its own even offset, none
    // overlapping another, and the chain linked in order.
    void expectTilesOnceAtEvenOffsets (const std::string& path, size_t expectedDirectories)
    {
        // ASSERT is usable here because the function returns void; a wrong directory count stops
        // the remaining checks.
        const auto dirs = dumpDirectories (path);
        ASSERT_EQ (dirs.size(), expectedDirectories);
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (size_t i = 0; i < dirs.size(); ++i)
        {
            // The chain must run in file order: each next offset names the directory tiffdump
            // prints after it, and the last one's next is 0.
            EXPECT_EQ (dirs[i].next, i + 1 < dirs.size() ? dirs[i + 1].offset : 0) << "directory " << i;
            // Tag 324, TileOffsets in the TIFF standard, marks a tiled directory; strip
            // directories such as a thumbnail use StripOffsets (273) and StripByteCounts (279)
            // instead, with TileByteCounts (325) for tiles.
            const bool tiled = dirs[i].numbers.count (324) > 0;
            const auto& offsets = dirs[i].numbers.at (tiled ? 324 : 273);
            const auto& counts = dirs[i].numbers.at (tiled ? 325 : 279);
            ASSERT_EQ (offsets.size(), counts.size());
            for (size_t t = 0; t < offsets.size(); ++t)
            {
                // Zero offsets or byte counts mean a tile or strip never written.
                EXPECT_NE (offsets[t], 0u) << "directory " << i << " tile " << t;
                EXPECT_NE (counts[t], 0u) << "directory " << i << " tile " << t;
                // Every tile and strip must start on an even byte.
                EXPECT_EQ (offsets[t] % 2, 0u) << "directory " << i << " tile " << t;
                spans.emplace_back (offsets[t], offsets[t] + counts[t]);
            }
        }
        // After sorting by start, any overlap shows as one span ending past the next one's start:
        // [100, 200) and [150, 300) fail, while [100, 200) and [200, 300) touch and pass.
        std::sort (spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_LE (spans[i - 1].second, spans[i].first) << "two tiles share bytes";
    }

    // A level as vips reads it: page N of the file, cropped to its size and
    // saved as raw samples (by the name's suffix) in one run of vips.
    Image vipsPage (const std::string& path, int page, int w, int h, int type)
    {
        // Each call gets its own temporary directory, so pages read one after another do not
        // overwrite each other's output.
        const std::string dir = testfiles::makeTempDir ("vips");
        std::string log;
        EXPECT_EQ (testfiles::run ("vips crop " + testfiles::shellQuote (path + "[page=" + std::to_string (page) + "]") + " "
                                   + testfiles::shellQuote (dir + "/crop.raw") + " 0 0 " + std::to_string (w) + " " + std::to_string (h)
                                   + " 2>&1", &log), 0) << log;
        Image image = blank (type, w, h);
        const std::vector<uint8_t> raw = testfiles::readFile (dir + "/crop.raw");
        // A raw file of the wrong size leaves the image zeroed, so the comparisons that follow
        // fail as well.
        EXPECT_EQ (raw.size(), image.bytes.size()) << "page " << page;
        if (raw.size() == image.bytes.size())
            image.bytes = raw;
        return image;
    }

    // A level as OpenSlide reads it (8-bit RGB, alpha dropped).
    Image openslideLevel (const std::string& path, int level, int w, int h)
    {
        // OpenSlide writes a PNG; vips then saves it as raw RGBA at 4 bytes per pixel, of which
        // the first 3 are kept.
        const std::string dir = testfiles::makeTempDir ("openslide");
        std::string log;
        // Coordinates are level-0 pixels; (0, 0) starts every level.
        EXPECT_EQ (testfiles::run ("openslide-write-png " + testfiles::shellQuote (path) + " 0 0 " + std::to_string (level) + " "
                                   + std::to_string (w) + " " + std::to_string (h) + " " + testfiles::shellQuote (dir + "/l.png")
                                   + " 2>&1 && vips rawsave " + testfiles::shellQuote (dir + "/l.png") + " "
                                   + testfiles::shellQuote (dir + "/l.raw") + " 2>&1", &log), 0) << log;
        const std::vector<uint8_t> rgba = testfiles::readFile (dir + "/l.raw");
        Image image = blank (PixelType_RGB, w, h);
        EXPECT_EQ (rgba.size(), size_t (w) * h * 4) << "level " << level;
        if (rgba.size() == size_t (w) * h * 4)
            for (size_t i = 0; i < size_t (w) * h; ++i)
                std::memcpy (image.bytes.data() + 3 * i, rgba.data() + 4 * i, 3);
        return image;
    }

    // Returns a null loader when the file does not open or the loader refuses it; callers assert
    // on that.
    qn_ptr<qn_tileloader_base> openOurs (const std::string& path)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        if (openFileStream (stream, path.c_str()) == StreamResult_Ok)
            openSlideLoader (stream.get(), &loader);
        return loader;
    }

    // A level read tile by tile through our loader and put together.
    Image ourLevel (qn_tileloader_base& loader, int level, int type)
    {
        // Size, tile size and tile grid all come from our loader, so a wrong grid shows up as a
        // wrong size or missing pixels.
        int w = 0, h = 0, tw = 0, th = 0, across = 0, down = 0;
        loader.getLevelSize (level, 0, w, h);
        loader.getTileSize (0, tw, th);
        loader.getTileGrid (level, 0, across, down);
        Image image = blank (type, w, h);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
            {
                auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
                if (! loader.readTile (x, y, level, 0, c.get(), type))
                {
                    ADD_FAILURE() << "our loader refused tile " << x << "," << y << " of level " << level;
                    continue;
                }
                const Image tile = imageOf (*c);
                // Edge tiles must come back cut to the level, not padded: column 4 of a 1100-wide
                // level at tile width 256 is 76 wide.
                EXPECT_EQ (tile.width, std::min (tw, w - x * tw));
                EXPECT_EQ (tile.height, std::min (th, h - y * th));
                for (int j = 0; j < tile.height && y * th + j < h; ++j)
                    std::memcpy (image.bytes.data() + size_t (y * th + j) * image.rowBytes() + size_t (x) * tw * tile.channels() * tile.sampleBytes(),
                                 tile.bytes.data() + size_t (j) * tile.rowBytes(), tile.rowBytes());
            }
        return image;
    }

    // Repeats the grey sample in all three channels, for comparing grey levels with readers that
    // hand out RGB.
    Image greyToRgb (const Image& grey)
    {
        Image rgb = blank (PixelType_RGB, grey.width, grey.height);
        for (int y = 0; y < grey.height; ++y)
            for (int x = 0; x < grey.width; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb.setSample (x, y, c, grey.sample (x, y, 0));
        return rgb;
    }

    // Everything a pyramid must show to the independent readers and to ours.
    void checkPyramid (const std::string& path, const std::vector<Image>& levels, const Case& c)
    {
        std::string info;
        // tiffinfo -D also reads the image data, so problems in the tiles as well as in the tags
        // show in its output.
        EXPECT_EQ (testfiles::run ("tiffinfo -D " + testfiles::shellQuote (path) + " 2>&1", &info), 0);
        // Searching for "rror" and "arning" catches both capitalised and lower-case messages.
        EXPECT_EQ (info.find ("rror"), std::string::npos) << info.substr (0, 2000);
        EXPECT_EQ (info.find ("arning"), std::string::npos) << info.substr (0, 2000);

        std::string header;
        dumpDirectories (path, &header);
        // The minimal layout must come out as BigTIFF, the normal one as classic TIFF.
        EXPECT_NE (header.find (c.minimal ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << header;
        // One directory per level and nothing more, since these pyramids have no thumbnail.
        expectTilesOnceAtEvenOffsets (path, levels.size());

        const bool lossless = c.compression != TiffCompression_JPEG;
        auto ours = openOurs (path);
        ASSERT_NE (ours, nullptr) << "our slide loader refused the file";
        std::vector<qn_level_size> sizes;
        ours->getLevelSizes (0, sizes);
        ASSERT_EQ (sizes.size(), levels.size());
        if (c.minimal && c.compression == TiffCompression_JPEG)
            EXPECT_EQ (ours->getFormatCode(), 4) << "the packed chain of self-contained JPEG tiles";

        const bool eightBit = levels[0].sampleBytes() == 1;
        for (size_t l = 0; l < levels.size(); ++l)
        {
            SCOPED_TRACE ("level " + std::to_string (l));
            const Image& source = levels[l];
            // vips is asked for the source's own type, which for YCbCr cases is RGB.
            const Image vips = vipsPage (path, int (l), source.width, source.height, source.type);
            // Our loader hands JPEG levels out in RGB, grey ones as they are.
            const int ourType = c.compression == TiffCompression_JPEG ? PixelType_RGB : source.type;
            const Image mine = ourLevel (*ours, int (l), ourType);
            if (lossless)
            {
                EXPECT_TRUE (sameImage (vips, source)) << "vips";
                EXPECT_TRUE (sameImage (mine, source)) << "our loader";
            }
            else
            {
                // Lossy: both readers decode the same bytes to the same
                // pixels, and those are close to the source.
                const Image vipsRgb = vips.channels() == 1 ? greyToRgb (vips) : vips;
                EXPECT_TRUE (sameImage (mine, vipsRgb)) << "our loader against vips";
                // Closeness to the source is judged on vips's decode; our loader is tied to it
                // exactly by the check above.
                EXPECT_GT (psnr (vips, source), 30.0);
            }
            // OpenSlide's generic reader takes only directories marked as
            // reduced images for levels, which the minimal layout's are not.
            // It decodes colour JPEG itself and everything else through
            // libtiff's RGBA reader, which in libtiff 4.5.0 refuses a tile
            // larger than its level (vips's own pyramids alike).
            const bool colourJpeg = c.compression == TiffCompression_JPEG && source.channels() == 3;
            // For the 1100 x 700 test pyramid, levels 0 (1100 x 700) and 1 (550 x 350) pass the
            // 256 size test, while 275 x 175 and 137 x 87 are checked by OpenSlide only for colour
            // JPEG.
            const bool rgbaReaderCan = colourJpeg || (source.width >= 256 && source.height >= 256);
            // OpenSlide runs only on 8-bit files, only where the tool is installed, and on the
            // minimal layout only for level 0.
            if (eightBit && testfiles::toolForCheck ("openslide-write-png") && (l == 0 || ! c.minimal) && rgbaReaderCan)
            {
                const Image slide = openslideLevel (path, int (l), source.width, source.height);
                const Image expected = source.channels() == 1 ? greyToRgb (source) : source;
                if (lossless)
                    EXPECT_TRUE (sameImage (slide, expected)) << "OpenSlide";
                else
                    EXPECT_GT (psnr (slide, expected), 30.0) << "OpenSlide";
            }
        }

        if (eightBit && testfiles::toolForCheck ("openslide-show-properties"))
        {
            std::string props;
            EXPECT_EQ (testfiles::run ("openslide-show-properties " + testfiles::shellQuote (path) + " 2>&1", &props), 0) << props;
            // OpenSlide sees just the main image of a minimal-layout file, so it must report one
            // level there.
            const size_t openslideLevels = c.minimal ? 1 : levels.size();
            EXPECT_NE (props.find ("openslide.level-count: '" + std::to_string (openslideLevels) + "'"), std::string::npos) << props;
            EXPECT_NE (props.find ("openslide.level[0].width: '" + std::to_string (levels[0].width) + "'"), std::string::npos) << props;
        }
    }

    // Returns -1 when the file cannot be examined, a value no size check expects.
    off_t fileSize (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0 ? st.st_size : -1;
    }
}

// Thumbnails fit in 1024 x 768 keeping the aspect, rounding down: 800 x 2000 is limited by height
// to 800 * 768 / 2000 = 307.2, so 307 x 768; 5000 x 100 by width to 1024 x 20; 10 x 100000 to a
// width of 0.
TEST (TiledWriter, ThumbnailFitting)
{
    struct Fit { int w, h, fw, fh; };
    const Fit cases[] = {
        { 4000, 3000, 1024, 768 }, { 800, 2000, 307, 768 }, { 2000, 500, 1024, 256 },
        { 1024, 768, 1024, 768 }, { 1000, 800, 960, 768 }, { 5000, 100, 1024, 20 }, { 10, 100000, 0, 768 },
    };
    for (const Fit& f : cases)
    {
        int w = -1, h = -1;
        fitThumbnailSize (f.w, f.h, w, h);
        EXPECT_EQ (w, f.fw) << f.w << " x " << f.h;
        EXPECT_EQ (h, f.fh) << f.w << " x " << f.h;
    }

    // A size that fits to nothing gets no thumbnail directory.
    qn_ptr<qn_memoryWriteStream> stream;
    ASSERT_EQ (openMemoryWriteStream (stream, 4096), StreamResult_Ok);
    qn_ptr<qn_svs_saver> saver;
    ASSERT_TRUE (createSvsSaver (stream.get(), saver));
    // 10 x 100000 fits to a width of 0, so no thumbnail is accepted for it.
    EXPECT_FALSE (saver->setThumbnail (0, 10, 100000, 1, 1, 70));
    EXPECT_TRUE (saver->setThumbnail (0, 4000, 3000, 8, 6, 70));
    // The second call is refused even with the same arguments.
    EXPECT_FALSE (saver->setThumbnail (0, 4000, 3000, 8, 6, 70)) << "one thumbnail per file";
}

TEST (TiledWriter, PauseRuleCountsTheItemsLeftAfterATake)
{
    // One step of the rule: items left after a take, whether the producer was paused before, and
    // whether it should be paused after.
    struct Step { size_t left; bool before; bool after; };
    const Step steps[] = {
        { 51, false, true }, { 50, false, false }, { 50, true, true }, { 10, true, true },
        { 9, true, false }, { 9, false, false }, { 0, true, false }, { 200, false, true },
    };
    // The table fixes a band: more than 50 items left always pauses, a paused producer stays
    // paused while 10 or more are left, and below 10 it resumes. From 50 the result depends on the
    // state before.
    for (const Step& s : steps)
        EXPECT_EQ (producerPausedAfterTake (s.left, s.before), s.after) << s.left << " left, paused " << s.before;
}

TEST (TiledWriter, PyramidsReadBackEverywhere)
{
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("tiffdump");
    REQUIRE_TOOL ("vips");

    // Covers JPEG, LZW and uncompressed directories in colour and grey, 8 and 16 bits, with and
    // without threads and the minimal layout, plus the planes source and padded edge tiles.
    const Case cases[] = {
        { "JPEG YCbCr, no threads", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 0, false },
        { "JPEG YCbCr, 4 threads, minimal", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 4, true },
        { "JPEG YCbCr 4:2:2 optimised, 4 threads, BGR source", TiffCompression_JPEG, PixelType_YCbCr, PixelType_BGR, 4, false,
          Subsampling_HalfWidth, 1 },
        { "JPEG YCbCr from planes, minimal", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 0, true, Subsampling_HalfBoth, 0,
          SourceKind::Planes },
        { "JPEG RGB, minimal, padded edges", TiffCompression_JPEG, PixelType_RGB, PixelType_RGB, 0, true, Subsampling_Other, 0,
          SourceKind::Pixels, true },
        { "JPEG grey, 4 threads", TiffCompression_JPEG, PixelType_Gray, PixelType_Gray, 4, false },
        { "LZW RGB, 4 threads", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, 4, false },
        { "LZW RGB 16, minimal", TiffCompression_LZW, PixelType_RGB16, PixelType_RGB16, 0, true },
        { "LZW grey, 4 threads, minimal", TiffCompression_LZW, PixelType_Gray, PixelType_Gray, 4, true },
        { "LZW grey 16, 4 threads", TiffCompression_LZW, PixelType_Gray16, PixelType_Gray16, 4, false },
        { "uncompressed RGB, minimal, padded edges", TiffCompression_None, PixelType_RGB, PixelType_RGB, 0, true,
          Subsampling_Other, 0, SourceKind::Pixels, true },
        { "uncompressed RGB 16, 4 threads", TiffCompression_None, PixelType_RGB16, PixelType_RGB16, 4, false },
        { "uncompressed grey 16", TiffCompression_None, PixelType_Gray16, PixelType_Gray16, 0, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // YCbCr directories are fed from RGB images, so RGB is what the readers must give back.
        const int imageType = c.colourCode == PixelType_YCbCr ? PixelType_RGB : c.colourCode;
        // Edge tiles in both directions, four levels of 256 x 256 tiles.
        const auto levels = pyramidOf (makeImage (imageType, 1100, 700, 5), 256);
        ASSERT_EQ (levels.size(), 4u);
        // Each case writes into a new temporary directory, so no case reads another's file.
        const std::string path = testfiles::makeTempDir ("tiled") + "/pyramid.tif";
        ASSERT_TRUE (writePyramid (path, levels, c, 256));
        checkPyramid (path, levels, c);
    }
}

TEST (TiledWriter, PyramidOfARealSlide)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("tiffdump");
    REQUIRE_TOOL ("vips");
    // The region of a real slide is read with our loader and written as a new pyramid of 512-pixel
    // tiles.
    auto slide = openOurs (testfiles::slidesDir() + "/cmu-1-small-region.svs");
    ASSERT_NE (slide, nullptr);
    const Image base = ourLevel (*slide, 0, PixelType_RGB);
    // Only the width is pinned; the level count follows from pyramidOf and the slide's height.
    ASSERT_EQ (base.width, 2220);
    const auto levels = pyramidOf (base, 512);

    const Case cases[] = {
        { "JPEG YCbCr, 4 threads", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 4, false },
        { "JPEG YCbCr, minimal", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 0, true },
        { "LZW, minimal, 4 threads", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, 4, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = testfiles::makeTempDir ("tiled") + "/cmu.tif";
        ASSERT_TRUE (writePyramid (path, levels, c, 512));
        checkPyramid (path, levels, c);
    }
}

TEST (TiledWriter, EncodedBytesAreWrittenAsTheyAre)
{
    // 600 x 300 with tile 256 gives three levels: 600 x 300, 300 x 150 and 150 x 75.
    const auto levels = pyramidOf (makeImage (PixelType_RGB, 600, 300, 9), 256);
    const std::string dir = testfiles::makeTempDir ("tiled");
    Case c { "JPEG, minimal", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 0, true };
    ASSERT_TRUE (writePyramid (dir + "/a.tif", levels, c, 256));

    // The stored tiles of one file queued as they are into another.
    auto a = openOurs (dir + "/a.tif");
    ASSERT_NE (a, nullptr);
    {
        qn_ptr<qn_svs_saver> saver = openWriter (dir + "/b.tif", c, 256);
        ASSERT_TRUE (saver->beginTiledLevel (levels[0].width, levels[0].height, 0, 85, nullptr));
        for (size_t l = 1; l < levels.size(); ++l)
            ASSERT_TRUE (saver->addDirectory (int (l), levels[l].width, levels[l].height, 85, nullptr));
        for (size_t l = 0; l < levels.size(); ++l)
        {
            int across = 0, down = 0;
            a->getTileGrid (int (l), 0, across, down);
            for (int y = 0; y < down; ++y)
                for (int x = 0; x < across; ++x)
                {
                    qn_ptr<qn_raw_tile> stored;
                    // ASSERT inside the loops stops the test at the first tile our loader cannot
                    // hand back.
                    ASSERT_TRUE (a->readStoredTile (x, y, int (l), 0, stored));
                    auto source = qn_ptr<qn_tile_source>::adopt (createTileSourceFromBytes (stored.get()));
                    ASSERT_TRUE (saver->queueTile (int (l), x, y, source.get()));
                }
        }
        ASSERT_TRUE (saver->finish());
    }
    EXPECT_EQ (testfiles::readFile (dir + "/a.tif"), testfiles::readFile (dir + "/b.tif"));
}

TEST (TiledWriter, Thumbnails)
{
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("djpeg");
    const Image image = makeImage (PixelType_RGB, 600, 400, 3);
    const std::string dir = testfiles::makeTempDir ("thumb");
    // The pyramid is LZW; only the thumbnail is JPEG, so the two compressions sit in one file.
    Case c { "LZW", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, 0, false };

    // A thumbnail of 16-row strips queued with the tiles: JPEG in an LZW
    // pyramid, with 2 x 2 chroma as its tables say.
    for (const int threads : { 0, 4 })
    {
        SCOPED_TRACE (threads);
        EncoderThreads setting (threads);
        const std::string path = dir + "/strips" + std::to_string (threads) + ".tif";
        // A 300 x 200 thumbnail in 16-row strips: 200 / 16 = 12.5, so 13 strips, the last holding
        // 200 - 192 = 8 rows.
        const Image thumb = halve (image);   // 300 x 200: 13 strips, the last of 8 rows
        {
            qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
            ASSERT_TRUE (saver->beginTiledLevel (600, 400, 0, 80, nullptr));
            // The thumbnail is declared before its strips are queued, alongside the level 0 tiles.
            ASSERT_TRUE (saver->setThumbnail (0, 300, 200, 3, 2, 80));
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                {
                    auto source = sourceFor (image, x * 256, y * 256, std::min (256, 600 - x * 256), std::min (256, 400 - y * 256), c, 256);
                    ASSERT_TRUE (saver->queueTile (0, x, y, source.get()));
                }
            for (int strip = 0; strip < 13; ++strip)
            {
                auto source = qn_ptr<qn_tile_source>::adopt (createTileSource (containerOf (region (thumb, 0, strip * 16, 300, std::min (16, 200 - strip * 16))).get()));
                // Level code -1 addresses the thumbnail, and the strip index goes in the y
                // position.
                ASSERT_TRUE (saver->queueTile (-1, 0, strip, source.get())) << strip;
            }
            // Strip 13 would start at row 208, past the thumbnail's 200 rows, so it is refused.
            EXPECT_FALSE (saver->queueTile (-1, 0, 13, qn_ptr<qn_tile_source>::adopt (createTileSource (containerOf (region (thumb, 0, 0, 300, 8)).get())).get()));
            ASSERT_TRUE (saver->finish());
        }
        std::string info;
        EXPECT_EQ (testfiles::run ("tiffinfo -D " + testfiles::shellQuote (path) + " 2>&1", &info), 0);
        EXPECT_EQ (info.find ("rror"), std::string::npos) << info.substr (0, 2000);
        EXPECT_EQ (info.find ("arning"), std::string::npos) << info.substr (0, 2000);
        const auto dirs = dumpDirectories (path);
        ASSERT_EQ (dirs.size(), 2u);
        // Per the TIFF standard tag 254 of 1 marks a reduced image, tag 259 of 7 is JPEG
        // compression, and tag 530 of 2, 2 is chroma halved in both directions.
        EXPECT_EQ (dirs[1].numbers.at (254), std::vector<uint64_t> { 1 });
        EXPECT_EQ (dirs[1].numbers.at (259), std::vector<uint64_t> { 7 });
        EXPECT_EQ (dirs[1].numbers.at (530), (std::vector<uint64_t> { 2, 2 }));
        expectTilesOnceAtEvenOffsets (path, 2);
        // The LZW main image must be exact; the JPEG thumbnail only close.
        EXPECT_TRUE (sameImage (vipsPage (path, 0, 600, 400, PixelType_RGB), image));
        EXPECT_GT (psnr (vipsPage (path, 1, 300, 200, PixelType_RGB), thumb), 30.0);
    }

    // A thumbnail given as a JPEG: its tables go to JPEGTables, the rest
    // is one strip, and the two together decode as the JPEG itself does.
    qn_ptr<qn_memoryWriteStream> jpegStream;
    // The thumbnail JPEG is made with the JPEG tile encoder at quality 70 with chroma halved both
    // ways, and also saved as a file for djpeg.
    ASSERT_EQ (openMemoryWriteStream (jpegStream, 4096), StreamResult_Ok);
    {
        auto encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
        encoder->setQuality (70);
        encoder->setSubsampling (Subsampling_HalfBoth);
        ASSERT_TRUE (encoder->encodeTile (containerOf (halve (image)).get(), jpegStream.get()));
    }
    const std::vector<uint8_t> jpegBytes = jpegStream->toVector();
    ASSERT_TRUE (testfiles::writeFile (dir + "/thumb.jpg", jpegBytes));
    qn_ptr<qn_raw_tile> jpeg;
    ASSERT_TRUE (createRawTile (jpeg));
    // The raw tile carries the JPEG's bytes along with its width and height of 300 x 200.
    ASSERT_TRUE (jpeg->allocate (int (jpegBytes.size()), 300, 200));
    std::memcpy (jpeg->getData(), jpegBytes.data(), jpegBytes.size());
    jpeg->setCompression (TiffCompression_JPEG);

    const std::string path = dir + "/jpeg-thumb.tif";
    {
        qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
        ASSERT_TRUE (saver->beginTiledLevel (600, 400, 0, 80, nullptr));
        // Ten bytes marked as JPEG stand for a JPEG without tables, which must be refused.
        qn_ptr<qn_raw_tile> junk;
        ASSERT_TRUE (createRawTile (junk));
        ASSERT_TRUE (junk->allocate (10, 1, 1));
        junk->setCompression (TiffCompression_JPEG);
        EXPECT_FALSE (saver->setThumbnailFromJpeg (junk.get())) << "no tables, no picture";
        ASSERT_TRUE (saver->setThumbnailFromJpeg (jpeg.get()));
        // The call succeeds but adds nothing, since the file already has its thumbnail from the
        // JPEG.
        EXPECT_TRUE (saver->setThumbnail (0, 600, 400, 3, 2, 80)) << "a JPEG thumbnail is there already";
        EXPECT_FALSE (saver->queueTile (-1, 0, 0, qn_ptr<qn_tile_source>::adopt (createTileSource (containerOf (region (image, 0, 0, 300, 16)).get())).get()))
            << "its bytes come with finish";
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_TRUE (saver->queueTile (0, x, y, sourceFor (image, x * 256, y * 256, std::min (256, 600 - x * 256), std::min (256, 400 - y * 256), c, 256).get()));
        ASSERT_TRUE (saver->finish());
    }
    std::string info;
    EXPECT_EQ (testfiles::run ("tiffinfo -D " + testfiles::shellQuote (path) + " 2>&1", &info), 0);
    EXPECT_EQ (info.find ("rror"), std::string::npos) << info.substr (0, 2000);
    const auto dirs = dumpDirectories (path);
    ASSERT_EQ (dirs.size(), 2u);
    // RowsPerStrip (278) of 200 means the thumbnail's 200 rows are one strip.
    EXPECT_EQ (dirs[1].numbers.at (278), std::vector<uint64_t> { 200 }) << "one strip";
    // The strip is smaller than the JPEG because its tables were moved to the directory's
    // JPEGTables.
    EXPECT_LT (dirs[1].numbers.at (279)[0], jpegBytes.size()) << "the strip has no tables";
    std::string log;
    // djpeg's decode of the thumbnail JPEG file is the reference the TIFF's thumbnail must match
    // exactly.
    ASSERT_EQ (testfiles::run ("djpeg -pnm -outfile " + testfiles::shellQuote (dir + "/thumb.ppm") + " " + testfiles::shellQuote (dir + "/thumb.jpg")
                               + " && vips rawsave " + testfiles::shellQuote (dir + "/thumb.ppm") + " " + testfiles::shellQuote (dir + "/thumb.raw") + " 2>&1", &log), 0) << log;
    Image expected = blank (PixelType_RGB, 300, 200);
    expected.bytes = testfiles::readFile (dir + "/thumb.raw");
    EXPECT_TRUE (sameImage (vipsPage (path, 1, 300, 200, PixelType_RGB), expected));

    // The minimal layout has no thumbnail; both calls agree and add nothing.
    {
        // The same LZW case with the minimal layout, where thumbnail calls succeed but change
        // nothing.
        Case minimal = c;
        minimal.minimal = true;
        qn_ptr<qn_svs_saver> saver = openWriter (dir + "/minimal.tif", minimal, 256);
        ASSERT_TRUE (saver->beginTiledLevel (600, 400, 0, 80, nullptr));
        EXPECT_TRUE (saver->setThumbnail (0, 600, 400, 3, 2, 80));
        EXPECT_TRUE (saver->setThumbnailFromJpeg (jpeg.get()));
        // With no thumbnail in the minimal layout, a thumbnail strip has nowhere to go.
        EXPECT_FALSE (saver->queueTile (-1, 0, 0, qn_ptr<qn_tile_source>::adopt (createTileSource (containerOf (region (image, 0, 0, 300, 16)).get())).get()));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_TRUE (saver->queueTile (0, x, y, sourceFor (image, x * 256, y * 256, std::min (256, 600 - x * 256), std::min (256, 400 - y * 256), minimal, 256).get()));
        ASSERT_TRUE (saver->finish());
    }
    // Only the main image's directory is written.
    EXPECT_EQ (dumpDirectories (dir + "/minimal.tif").size(), 1u);
}

TEST (TiledWriter, TilesAreCodedWithTheirDirectorysTables)
{
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("vips");
    // Tables of quality 30 given as the level's table source, the level's
    // own quality 90: the tiles must be quantised with the tables their
    // JPEGTables carry, or they decode to noise.
    std::vector<uint8_t> tables;
    // Tables for quality 30 are built and wrapped in a raw tile with a size of 0 x 0 that holds
    // only the table bytes.
    ASSERT_TRUE (buildJpegTablesStream (30, PixelType_YCbCr, tables));
    qn_ptr<qn_raw_tile> source;
    ASSERT_TRUE (createRawTile (source));
    ASSERT_TRUE (source->allocate (int (tables.size()), 0, 0));
    std::memcpy (source->getData(), tables.data(), tables.size());
    source->setCompression (TiffCompression_JPEG);

    const auto levels = pyramidOf (makeImage (PixelType_RGB, 600, 400, 13), 256);
    const std::string dir = testfiles::makeTempDir ("tables");
    // Run once on the calling thread and once on four encoder threads, so both paths must use the
    // directory's tables.
    for (const int threads : { 0, 4 })
    {
        SCOPED_TRACE (threads);
        const std::string path = dir + "/tables" + std::to_string (threads) + ".tif";
        {
            EncoderThreads setting (threads);
            // c.threads only labels the case here; the EncoderThreads above sets the threads,
            // since openWriter does not read that field.
            const Case c { "JPEG", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, threads, false };
            qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
            ASSERT_TRUE (saver->beginTiledLevel (levels[0].width, levels[0].height, 0, 90, source.get()));
            for (size_t l = 1; l < levels.size(); ++l)
                ASSERT_TRUE (saver->addDirectory (int (l), levels[l].width, levels[l].height, 90, source.get()));
            for (size_t l = 0; l < levels.size(); ++l)
                for (int y = 0; y * 256 < levels[l].height; ++y)
                    for (int x = 0; x * 256 < levels[l].width; ++x)
                        ASSERT_TRUE (saver->queueTile (int (l), x, y, sourceFor (levels[l], x * 256, y * 256, std::min (256, levels[l].width - x * 256),
                                                                                  std::min (256, levels[l].height - y * 256), c, 256).get()));
            ASSERT_TRUE (saver->finish());
        }
        std::string info;
        EXPECT_EQ (testfiles::run ("tiffinfo -D " + testfiles::shellQuote (path) + " 2>&1", &info), 0);
        EXPECT_EQ (info.find ("rror"), std::string::npos) << info.substr (0, 2000);
        // The test expects tiffinfo to show this text, which the writer records for directories
        // given a table source.
        EXPECT_NE (info.find ("JPEG quality from source tiles"), std::string::npos) << info.substr (0, 2000);
        for (size_t l = 0; l < levels.size(); ++l)
        {
            const double quality = psnr (vipsPage (path, int (l), levels[l].width, levels[l].height, PixelType_RGB), levels[l]);
            EXPECT_GT (quality, 28.0) << "level " << l;
            // Quality 90 would give a higher PSNR than 45; below 28 would mean tiles coded with
            // other tables than the ones stored.
            EXPECT_LT (quality, 45.0) << "level " << l << ": coded at 30, not 90";
        }
    }
}

TEST (TiledWriter, ATileIsWrittenOnce)
{
    REQUIRE_TOOL ("tiffdump");
    // 700 x 500 gives three levels: 700 x 500, 350 x 250 and 175 x 125.
    const auto levels = pyramidOf (makeImage (PixelType_RGB, 700, 500, 2), 256);
    const std::string dir = testfiles::makeTempDir ("once");
    const Case c { "LZW", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, 0, false };
    ASSERT_TRUE (writePyramid (dir + "/plain.tif", levels, c, 256));

    // Without threads: a second item for a written tile is refused and the
    // file stays byte for byte what it would have been.
    {
        qn_ptr<qn_svs_saver> saver = openWriter (dir + "/again.tif", c, 256);
        ASSERT_TRUE (saver->beginTiledLevel (levels[0].width, levels[0].height, 0, 85, nullptr));
        for (size_t l = 1; l < levels.size(); ++l)
            ASSERT_TRUE (saver->addDirectory (int (l), levels[l].width, levels[l].height, 85, nullptr));
        for (size_t l = 0; l < levels.size(); ++l)
            for (int y = 0; y * 256 < levels[l].height; ++y)
                for (int x = 0; x * 256 < levels[l].width; ++x)
                {
                    auto source = sourceFor (levels[l], x * 256, y * 256, std::min (256, levels[l].width - x * 256),
                                             std::min (256, levels[l].height - y * 256), c, 256);
                    ASSERT_TRUE (saver->queueTile (int (l), x, y, source.get()));
                    // The same source for tile (1, 1) of level 0 is queued a second time right
                    // after the first.
                    if (l == 0 && x == 1 && y == 1)
                        EXPECT_FALSE (saver->queueTile (int (l), x, y, source.get()));
                }
        ASSERT_TRUE (saver->finish());
    }
    // The refused duplicate wrote nothing, so the file equals the one written once per tile.
    EXPECT_EQ (testfiles::readFile (dir + "/plain.tif"), testfiles::readFile (dir + "/again.tif"));

    // With threads every item queued twice: each tile lands once, and the
    // pixels are the same.
    {
        EncoderThreads threads (4);
        qn_ptr<qn_svs_saver> saver = openWriter (dir + "/twice.tif", c, 256);
        ASSERT_TRUE (saver->beginTiledLevel (levels[0].width, levels[0].height, 0, 85, nullptr));
        for (size_t l = 1; l < levels.size(); ++l)
            ASSERT_TRUE (saver->addDirectory (int (l), levels[l].width, levels[l].height, 85, nullptr));
        // Two full rounds, each tile queued twice per round: four items per tile.
        for (int round = 0; round < 2; ++round)
            for (size_t l = 0; l < levels.size(); ++l)
                for (int y = 0; y * 256 < levels[l].height; ++y)
                    for (int x = 0; x * 256 < levels[l].width; ++x)
                    {
                        auto source = sourceFor (levels[l], x * 256, y * 256, std::min (256, levels[l].width - x * 256),
                                                 std::min (256, levels[l].height - y * 256), c, 256);
                        // The results are not checked, since which of the copies is taken and
                        // which refused is left to the threads.
                        saver->queueTile (int (l), x, y, source.get());
                        saver->queueTile (int (l), x, y, source.get());
                    }
        ASSERT_TRUE (saver->finish());
    }
    // Tile order under threads can differ from the plain file, so only the layout, the size and
    // the pixels are compared, not the bytes.
    expectTilesOnceAtEvenOffsets (dir + "/twice.tif", levels.size());
    EXPECT_EQ (fileSize (dir + "/twice.tif"), fileSize (dir + "/plain.tif"));
    auto ours = openOurs (dir + "/twice.tif");
    ASSERT_NE (ours, nullptr);
    for (size_t l = 0; l < levels.size(); ++l)
        EXPECT_TRUE (sameImage (ourLevel (*ours, int (l), PixelType_RGB), levels[l])) << "level " << l;
}

namespace
{
    // A source that notes which encoder threads asked for its pixels.
    class RecordingSource : public qn_tile_source
    {
    public:
        // The source shares the container it is given; every getContainer call hands out the same
        // pixels.
        explicit RecordingSource (imageContainer* c) : pixels (c) {}
        int getKind() const override { return pixels->getType(); }
        // No encoded bytes are offered, so the writer has to ask for the container and encode it.
        bool getEncodedBytes (qn_ptr<qn_raw_tile>&) override { return false; }
        // Records each thread other than the one that built the source, under the mutex since
        // encoder threads can call at once.
        bool getContainer (int, qn_ptr<imageContainer>& out) override
        {
            out = pixels;
            std::lock_guard<std::mutex> lock (mutex);
            if (std::this_thread::get_id() != producer)
                threads.insert (std::this_thread::get_id());
            return true;
        }
        size_t threadCount()
        {
            std::lock_guard<std::mutex> lock (mutex);
            return threads.size();
        }

    private:
        qn_ptr<imageContainer> pixels;
        // The thread that constructs the source, here the test's own, which the count leaves out.
        const std::thread::id producer = std::this_thread::get_id();
        std::mutex mutex;
        // Distinct thread ids; a thread calling more than once counts once.
        std::set<std::thread::id> threads;
    };
}

TEST (TiledWriter, TwoItemsForOneTileOnTwoThreads)
{
    REQUIRE_TOOL ("tiffdump");
    // One big uncompressed tile: its write takes long enough for the other
    // thread's copy of the same tile to arrive in the middle of it.
    const Image image = makeImage (PixelType_RGB, 2048, 2048, 12);
    const std::string path = testfiles::makeTempDir ("race") + "/race.tif";
    const Case c { "uncompressed", TiffCompression_None, PixelType_RGB, PixelType_RGB, 2, false };
    auto source = qn_ptr<RecordingSource> (new RecordingSource (containerOf (image).get()));
    {
        EncoderThreads threads (2);
        qn_ptr<qn_svs_saver> saver = openWriter (path, c, 2048);
        ASSERT_TRUE (saver->beginTiledLevel (2048, 2048, 0, 85, nullptr));
        // The same source is queued twice for the same tile, and both items are accepted.
        ASSERT_TRUE (saver->queueTile (0, 0, 0, source.get()));
        ASSERT_TRUE (saver->queueTile (0, 0, 0, source.get()));
        ASSERT_TRUE (saver->finish());
    }
    // Two different encoder threads must have asked for the pixels, one per item.
    EXPECT_EQ (source->threadCount(), 2u) << "each thread took one of the two items";
    expectTilesOnceAtEvenOffsets (path, 1);
    // Two copies of the tile would take 25,165,824 bytes, so a smaller file holds it at most once.
    EXPECT_LT (fileSize (path), 2 * 2048 * 2048 * 3) << "the tile is in the file once";
}

TEST (TiledWriter, ManyThreadsManyTilesEachWrittenOnce)
{
    REQUIRE_TOOL ("tiffdump");
    // 2,000 small tiles on 8 threads.
    const Image image = makeImage (PixelType_RGB, 50 * 16, 40 * 16, 8);
    const std::string path = testfiles::makeTempDir ("many") + "/many.tif";
    std::string messages;
    {
        EncoderThreads threads (8);
        const Case c { "LZW", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, 8, false };
        // ASSERT failures inside the lambda return only from the lambda; stderr is captured either
        // way.
        messages = captureStderr ([&]
        {
            qn_ptr<qn_svs_saver> saver = openWriter (path, c, 16);
            ASSERT_TRUE (saver->beginTiledLevel (image.width, image.height, 0, 85, nullptr));
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 50; ++x)
                    ASSERT_TRUE (saver->queueTile (0, x, y, sourceFor (image, x * 16, y * 16, 16, 16, c, 16).get()));
            // All eight threads must have started, and none may still run after finish.
            EXPECT_EQ (saver->getStartedEncoderThreads(), 8);
            ASSERT_TRUE (saver->finish());
            EXPECT_EQ (saver->getRunningEncoderThreads(), 0);
        });
    }
    // Each thread announced, numbered from 1. Without the privilege to
    // raise their priority each also says so.
    std::string announced;
    // The expected output: one line per thread, numbered 1 to 8 in order.
    for (int i = 1; i <= 8; ++i)
        announced += "Creating SVS encoder thread " + std::to_string (i) + "\n";
    std::string withoutPriority;
    std::istringstream lines (messages);
    std::string line;
    // Priority messages are dropped before comparing, so the check holds with or without the
    // privilege.
    while (std::getline (lines, line))
        if (line != "Failed to increase thread priority")
            withoutPriority += line + "\n";
    EXPECT_EQ (withoutPriority, announced);

    expectTilesOnceAtEvenOffsets (path, 1);
    auto ours = openOurs (path);
    ASSERT_NE (ours, nullptr);
    EXPECT_TRUE (sameImage (ourLevel (*ours, 0, PixelType_RGB), image));
}

TEST (TiledWriter, TwoWritersWorkAtOnce)
{
    // Each writer has its own queue, locks and threads: two producers on two
    // threads write two good files side by side.
    const auto levels = pyramidOf (makeImage (PixelType_RGB, 700, 500, 21), 256);
    const std::string dir = testfiles::makeTempDir ("two");
    // Threads -1 keeps writePyramid from setting the global thread count from two threads at once;
    // it is set once, to 3, around both.
    const Case c { "LZW", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, -1, false };
    bool written[2] = { false, false };
    {
        EncoderThreads threads (3);
        std::thread producers[2];
        for (int w = 0; w < 2; ++w)
            producers[w] = std::thread ([&, w] { written[w] = writePyramid (dir + "/w" + std::to_string (w) + ".tif", levels, c, 256); });
        for (auto& producer : producers)
            producer.join();
    }
    for (int w = 0; w < 2; ++w)
    {
        // Each writer's file must read back exactly, level by level.
        ASSERT_TRUE (written[w]) << w;
        auto ours = openOurs (dir + "/w" + std::to_string (w) + ".tif");
        ASSERT_NE (ours, nullptr);
        for (size_t l = 0; l < levels.size(); ++l)
            EXPECT_TRUE (sameImage (ourLevel (*ours, int (l), PixelType_RGB), levels[l])) << "writer " << w << " level " << l;
    }
}

TEST (TiledWriter, WithoutThreadsTilesAreWrittenAtOnceAndFinishDoesNotWait)
{
    const Image image = makeImage (PixelType_RGB, 300, 300, 1);
    const std::string path = testfiles::makeTempDir ("sync") + "/sync.tif";
    const Case c { "uncompressed", TiffCompression_None, PixelType_RGB, PixelType_RGB, 0, false };
    std::string messages = captureStderr ([&]
    {
        qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
        ASSERT_TRUE (saver->beginTiledLevel (300, 300, 0, 85, nullptr));
        const off_t before = fileSize (path);
        ASSERT_TRUE (saver->queueTile (0, 0, 0, sourceFor (image, 0, 0, 256, 256, c, 256).get()));
        // With no threads the uncompressed tile, 256 * 256 * 3 = 196,608 bytes, is in the file
        // when queueTile returns.
        EXPECT_GE (fileSize (path), before + 256 * 256 * 3) << "written before queueTile returned";
        // The edge tiles are 300 - 256 = 44 pixels wide or high, given cut to the image.
        ASSERT_TRUE (saver->queueTile (0, 1, 0, sourceFor (image, 256, 0, 44, 256, c, 256).get()));
        ASSERT_TRUE (saver->queueTile (0, 0, 1, sourceFor (image, 0, 256, 256, 44, c, 256).get()));
        ASSERT_TRUE (saver->queueTile (0, 1, 1, sourceFor (image, 256, 256, 44, 44, c, 256).get()));
        // No encoder thread runs, so finish has no thread to wait for (its
        // wait polls only while one runs).
        EXPECT_EQ (saver->getRunningEncoderThreads(), 0);
        EXPECT_TRUE (saver->finish());
        EXPECT_EQ (saver->getStartedEncoderThreads(), 0);
    });
    // No thread started, so no thread announcements or priority messages appear.
    EXPECT_EQ (messages, "");
}

TEST (TiledWriter, AbortStopsTheThreadsAndTheWriting)
{
    const Image image = makeImage (PixelType_RGB, 2048, 2048, 4);
    const std::string path = testfiles::makeTempDir ("abort") + "/abort.tif";
    // Declared before the saver, so it is destroyed after it and the settings are reset only once
    // the writer is gone.
    EncoderThreads threads (4);
    const Case c { "JPEG", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 4, false };
    qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
    ASSERT_TRUE (saver->beginTiledLevel (2048, 2048, 0, 85, nullptr));
    // Sixty-four JPEG tiles are queued for four threads, so abort can find them still working.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_TRUE (saver->queueTile (0, x, y, sourceFor (image, x * 256, y * 256, 256, 256, c, 256).get()));

    saver->abort();
    // Once abort returns, no encoder thread runs and the producer is not paused.
    EXPECT_EQ (saver->getRunningEncoderThreads(), 0);
    EXPECT_FALSE (saver->getPaused());
    const off_t size = fileSize (path);
    EXPECT_FALSE (saver->queueTile (0, 0, 0, sourceFor (image, 0, 0, 256, 256, c, 256).get()));
    EXPECT_FALSE (saver->finish());
    // Releasing the writer must not write anything more either.
    saver = nullptr;
    EXPECT_EQ (fileSize (path), size) << "nothing written after abort";
    const std::vector<uint8_t> file = testfiles::readFile (path);
    ASSERT_GE (file.size(), 8u);
    // Bytes 4 to 7 of a classic TIFF header hold the first directory's offset; zeros there mean no
    // directory was linked.
    EXPECT_EQ (std::vector<uint8_t> (file.begin() + 4, file.begin() + 8), std::vector<uint8_t> (4, 0)) << "no first directory";
}

TEST (TiledWriter, ReleasingAWriterWithRunningThreadsAbortsIt)
{
    const Image image = makeImage (PixelType_RGB, 1024, 1024, 4);
    const std::string path = testfiles::makeTempDir ("release") + "/release.tif";
    EncoderThreads threads (3);
    const Case c { "LZW", TiffCompression_LZW, PixelType_RGB, PixelType_RGB, 3, false };
    {
        qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
        ASSERT_TRUE (saver->beginTiledLevel (1024, 1024, 0, 85, nullptr));
        // The scope ends right after queueing, releasing the writer while its three threads may
        // still be encoding.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_TRUE (saver->queueTile (0, x, y, sourceFor (image, x * 256, y * 256, 256, 256, c, 256).get()));
    }
    // The sanitizers see any thread left behind or any use of the freed writer.
    const off_t size = fileSize (path);
    // Some bytes reached the file before the release.
    EXPECT_GT (size, 0);
}

TEST (TiledWriter, FinishFailsWhenATileIsMissing)
{
    const Image image = makeImage (PixelType_Gray, 300, 300, 6);
    for (const int threads : { 0, 2 })
    {
        SCOPED_TRACE (threads);
        EncoderThreads setting (threads);
        const std::string path = testfiles::makeTempDir ("missing") + "/missing.tif";
        const Case c { "LZW", TiffCompression_LZW, PixelType_Gray, PixelType_Gray, threads, false };
        {
            qn_ptr<qn_svs_saver> saver = openWriter (path, c, 256);
            ASSERT_TRUE (saver->beginTiledLevel (300, 300, 0, 85, nullptr));
            ASSERT_TRUE (saver->addDirectory (1, 150, 150, 85, nullptr));
            // Level 0's four tiles are queued with (1, 1) before (0, 1), and the writer accepts
            // that order.
            ASSERT_TRUE (saver->queueTile (0, 0, 0, sourceFor (image, 0, 0, 256, 256, c, 256).get()));
            ASSERT_TRUE (saver->queueTile (0, 1, 0, sourceFor (image, 256, 0, 44, 256, c, 256).get()));
            ASSERT_TRUE (saver->queueTile (0, 1, 1, sourceFor (image, 256, 256, 44, 44, c, 256).get()));
            ASSERT_TRUE (saver->queueTile (0, 0, 1, sourceFor (image, 0, 256, 256, 44, c, 256).get()));
            // Level 1 was declared but got no tile, so finish fails.
            EXPECT_FALSE (saver->finish()) << "level 1 has no tile";
        }
        const std::vector<uint8_t> file = testfiles::readFile (path);
        ASSERT_GE (file.size(), 8u);
        // The first directory offset stays zero in both runs, so an unfinished file links no
        // directory.
        EXPECT_EQ (std::vector<uint8_t> (file.begin() + 4, file.begin() + 8), std::vector<uint8_t> (4, 0));
    }
}

TEST (TiledWriter, Refusals)
{
    const Image rgb = makeImage (PixelType_RGB, 600, 300, 6);
    const Image rgb16 = makeImage (PixelType_RGB16, 600, 300, 6);
    const std::string dir = testfiles::makeTempDir ("refusals");
    // A minimal-layout JPEG writer, used to test which calls are refused before and after its
    // first tile.
    const Case c { "JPEG", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 0, true };
    qn_ptr<qn_svs_saver> saver = openWriter (dir + "/r.tif", c, 256);

    auto tile = [&] (const Image& image, int x, int y, int w, int h)
    {
        return qn_ptr<qn_tile_source>::adopt (createTileSource (containerOf (region (image, x, y, w, h)).get()));
    };
    EXPECT_FALSE (saver->queueTile (0, 0, 0, tile (rgb, 0, 0, 256, 256).get())) << "no tiled image begun";
    // Level code -1 belongs to the thumbnail and cannot start the tiled image.
    EXPECT_FALSE (saver->beginTiledLevel (600, 300, -1, 85, nullptr)) << "-1 is the thumbnail's code";
    saver->setTileSize (250, 250);
    // 250 is not a multiple of 16, so beginning the level is refused; 256 is accepted.
    EXPECT_FALSE (saver->beginTiledLevel (600, 300, 0, 85, nullptr)) << "tiles are whole multiples of 16";
    saver->setTileSize (256, 256);
    ASSERT_TRUE (saver->beginTiledLevel (600, 300, 0, 85, nullptr));
    EXPECT_FALSE (saver->beginStrips (600, 300, PixelType_RGB, 32)) << "a tiled image is begun";
    // Code 0 is the main image's, so no extra directory can take it.
    EXPECT_FALSE (saver->addDirectory (0, 300, 150, 85, nullptr)) << "the main image's code";
    ASSERT_TRUE (saver->addDirectory (1, 300, 150, 85, nullptr));
    EXPECT_FALSE (saver->addDirectory (1, 150, 75, 85, nullptr)) << "a code names one directory";

    struct Refused { const char* why; int level, x, y; qn_ptr<qn_tile_source> source; };
    // Each case is one refused queueTile: 600 wide at 256 gives columns 0..2 with the last 600 -
    // 512 = 88 wide, so column 3 is past the grid and a 90-wide source fits neither that edge nor
    // a whole tile.
    const Refused cases[] = {
        { "no source", 0, 0, 0, nullptr },
        { "no such directory", 7, 0, 0, tile (rgb, 0, 0, 256, 256) },
        { "past the grid", 0, 3, 0, tile (rgb, 0, 0, 88, 256) },
        { "negative position", 0, -1, 0, tile (rgb, 0, 0, 256, 256) },
        { "an inner tile given short", 0, 0, 0, tile (rgb, 0, 0, 200, 256) },
        { "an edge tile neither its part nor whole", 0, 2, 0, tile (rgb, 0, 0, 90, 256) },
        { "a source bigger than a tile", 0, 0, 0, tile (rgb, 0, 0, 300, 256) },
    };
    for (const Refused& r : cases)
        EXPECT_FALSE (saver->queueTile (r.level, r.x, r.y, r.source.get())) << r.why;

    // The minimal layout placed every directory with the first tile.
    ASSERT_TRUE (saver->queueTile (0, 2, 0, tile (rgb, 512, 0, 88, 256).get()));
    EXPECT_FALSE (saver->addDirectory (2, 150, 75, 85, nullptr)) << "after the first tile";
    EXPECT_FALSE (saver->queueTile (0, 2, 0, tile (rgb, 512, 0, 88, 256).get())) << "written already";
    saver->abort();
    EXPECT_FALSE (saver->queueTile (0, 0, 0, tile (rgb, 0, 0, 256, 256).get())) << "after abort";

    // JPEG has no 16-bit samples, and an unknown compression no encoder.
    Case sixteen = c;
    sixteen.colourCode = PixelType_RGB16;
    Case unknown = c;
    // The test treats compression code 8 as one the writer has no encoder for.
    unknown.compression = 8;
    for (const Case& other : { sixteen, unknown })
    {
        saver = openWriter (dir + "/other.tif", other, 256);
        ASSERT_TRUE (saver->beginTiledLevel (256, 256, 0, 85, nullptr));
        // A 16-bit source is refused both for a JPEG directory declared 16-bit and for the unknown
        // compression, and finish then fails as well.
        EXPECT_FALSE (saver->queueTile (0, 0, 0, tile (rgb16, 0, 0, 256, 256).get()));
        EXPECT_FALSE (saver->finish());
    }
    // A 16-bit source for an 8-bit directory is converted, not refused.
    saver = openWriter (dir + "/converted.tif", c, 256);
    ASSERT_TRUE (saver->beginTiledLevel (256, 256, 0, 85, nullptr));
    // The same 16-bit source into the 8-bit JPEG directory is accepted.
    EXPECT_TRUE (saver->queueTile (0, 0, 0, tile (rgb16, 0, 0, 256, 256).get()));
    EXPECT_TRUE (saver->finish());
}

namespace
{
    // A source whose pixels are there when the writer looks at it and gone
    // when it comes to encode them.
    class VanishingSource : public qn_tile_source
    {
    public:
        explicit VanishingSource (imageContainer* c) : pixels (c) {}
        int getKind() const override { return pixels->getType(); }
        bool getEncodedBytes (qn_ptr<qn_raw_tile>&) override { return false; }
        bool getContainer (int, qn_ptr<imageContainer>& out) override
        {
            // The first call gets the pixels and every later one none, so a writer that asks again
            // before encoding finds nothing. The counter has no lock; the test that uses it runs
            // without encoder threads.
            out = calls++ == 0 ? pixels : nullptr;
            return out != nullptr;
        }

    private:
        qn_ptr<imageContainer> pixels;
        int calls = 0;
    };
}

TEST (TiledWriter, AFailedEncodingIsReportedAndLeavesTheTileMissing)
{
    const Image image = makeImage (PixelType_RGB, 300, 256, 2);
    const Case c { "JPEG", TiffCompression_JPEG, PixelType_YCbCr, PixelType_RGB, 0, false };
    qn_ptr<qn_svs_saver> saver = openWriter (testfiles::makeTempDir ("failed") + "/failed.tif", c, 256);
    ASSERT_TRUE (saver->beginTiledLevel (300, 256, 0, 85, nullptr));
    ASSERT_TRUE (saver->queueTile (0, 0, 0, sourceFor (image, 0, 0, 256, 256, c, 256).get()));
    auto vanishing = qn_ptr<VanishingSource> (new VanishingSource (containerOf (region (image, 256, 0, 44, 256)).get()));
    // Without threads the failure happens inside queueTile, which returns false.
    std::string messages = captureStderr ([&] { EXPECT_FALSE (saver->queueTile (0, 1, 0, vanishing.get())); });
    // The message names the tile as column,row.
    EXPECT_EQ (messages, "Tile encoding of 1,0 failed\n");
    // The tile that failed to encode is missing, so finish fails too.
    EXPECT_FALSE (saver->finish());
}

TEST (TiledWriter, Jpeg2000Pyramids)
{
    const Image image = makeImage (PixelType_RGB, 600, 300, 6);
    const std::string dir = testfiles::makeTempDir ("j2k");
    const Case c { "JPEG 2000", TiffCompression_JPEG2000, PixelType_RGB, PixelType_RGB, 0, false };

    REQUIRE_TOOL ("opj_decompress");
    REQUIRE_TOOL ("tiffdump");
    // 600 x 300 with tile 256 gives three levels: 600 x 300, 300 x 150 and 150 x 75.
    const auto levels = pyramidOf (image, 256);
    // Four runs: halved and full chroma, each on the calling thread and on four threads. They
    // share one path, each run reading back the file it just wrote.
    for (const bool fullChroma : { false, true })
        for (const int threads : { 0, 4 })
        {
            // The minimal layout with the threads, the normal one without.
            Case layout = c;
            layout.minimal = threads > 0;
            SCOPED_TRACE (std::string (fullChroma ? "full chroma" : "halved chroma") + ", threads " + std::to_string (threads));
            const std::string path = dir + "/j2k.tif";
            {
                EncoderThreads setting (threads);
                qn_ptr<qn_svs_saver> saver = openWriter (path, layout, 256);
                saver->setJ2kEncoderFlag (fullChroma ? 1 : 0);
                ASSERT_TRUE (saver->beginTiledLevel (levels[0].width, levels[0].height, 0, 60, nullptr));
                for (size_t l = 1; l < levels.size(); ++l)
                    ASSERT_TRUE (saver->addDirectory (int (l), levels[l].width, levels[l].height, 60, nullptr));
                for (size_t l = 0; l < levels.size(); ++l)
                    for (int y = 0; y * 256 < levels[l].height; ++y)
                        for (int x = 0; x * 256 < levels[l].width; ++x)
                            ASSERT_TRUE (saver->queueTile (int (l), x, y, sourceFor (levels[l], x * 256, y * 256, std::min (256, levels[l].width - x * 256),
                                                                                      std::min (256, levels[l].height - y * 256), c, 256).get()));
                ASSERT_TRUE (saver->finish());
            }
            std::string header;
            dumpDirectories (path, &header);
            EXPECT_NE (header.find (layout.minimal ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << header;
            expectTilesOnceAtEvenOffsets (path, levels.size());

            // Every stored tile decoded by opj_decompress equals our reading of it.
            auto ours = openOurs (path);
            ASSERT_NE (ours, nullptr);
            for (size_t l = 0; l < levels.size(); ++l)
            {
                int across = 0, down = 0;
                ours->getTileGrid (int (l), 0, across, down);
                for (int y = 0; y < down; ++y)
                    for (int x = 0; x < across; ++x)
                    {
                        qn_ptr<qn_raw_tile> stored;
                        ASSERT_TRUE (ours->readStoredTile (x, y, int (l), 0, stored));
                        const std::string j2c = dir + "/tile.j2c", raw = dir + "/tile.raw";
                        // The stored tile's bytes are written out and decoded by opj_decompress,
                        // then converted to raw RGB by vips.
                        ASSERT_TRUE (testfiles::writeFile (j2c, std::vector<uint8_t> (stored->getData(), stored->getData() + stored->getByteSize())));
                        std::string log;
                        ASSERT_EQ (testfiles::run ("opj_decompress -i " + testfiles::shellQuote (j2c) + " -o " + testfiles::shellQuote (dir + "/tile.tif")
                                                   + " >/dev/null 2>&1 && vips rawsave " + testfiles::shellQuote (dir + "/tile.tif") + " "
                                                   + testfiles::shellQuote (raw) + " 2>&1", &log), 0) << log;
                        Image decoded = blank (PixelType_RGB, 256, 256);
                        decoded.bytes = testfiles::readFile (raw);
                        // Every stored tile decodes to a full 256 x 256, edge tiles included, so
                        // both sides are cut to the tile's real w x h before comparing.
                        ASSERT_EQ (decoded.bytes.size(), size_t (256) * 256 * 3);
                        const int w = std::min (256, levels[l].width - x * 256), h = std::min (256, levels[l].height - y * 256);
                        auto c2 = qn_ptr<imageContainer>::adopt (createImageContainer());
                        // Our loader's decode of the same tile is cut to the level, unlike
                        // opj_decompress's.
                        ASSERT_TRUE (ours->readTile (x, y, int (l), 0, c2.get(), PixelType_RGB));
                        const Image mine = imageOf (*c2);
                        if (fullChroma)
                        {
                            // Reversible, with the component transform: exact.
                            EXPECT_TRUE (sameImage (mine, region (decoded, 0, 0, w, h))) << "tile " << x << "," << y << " level " << l;
                            EXPECT_TRUE (sameImage (mine, region (levels[l], x * 256, y * 256, w, h))) << "reversible";
                        }
                        else
                        {
                            // Y, Cb, Cr with halved chroma: the two decoders
                            // differ only in how they widen the chroma and
                            // round the colour conversion.
                            EXPECT_GT (psnr (mine, region (decoded, 0, 0, w, h)), 35.0) << "tile " << x << "," << y << " level " << l;
                            EXPECT_GT (psnr (mine, region (levels[l], x * 256, y * 256, w, h)), 30.0);
                        }
                    }
            }
        }
}
