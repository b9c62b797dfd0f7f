// The JPEG tile decoder on tiled TIFFs written by vips and tiffcp, against
// libtiff's own RGBA decode of the same tiles; edge crops, bad tiles, and
// many threads at once.

#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The level size splits into tiles of 256 as 1000 = 3 × 256 + 232 and 700 = 2 × 256 + 188,
    // which gives the 4 × 3 grid and the 232 × 188 edge sizes that levelGeometry and the tests
    // expect.
    constexpr int LevelWidth = 1000, LevelHeight = 700, Tile = 256;

    // A 1000 x 700 picture with edges and noise (fixed seed), as PPM or PGM.
    std::vector<uint8_t> testPicture (int channels)
    {
        // A binary PPM (P6) for three channels or PGM (P5) for one, with a maxval of 255, followed
        // directly by the samples.
        const std::string header = std::string (channels == 3 ? "P6\n" : "P5\n") + std::to_string (LevelWidth) + " "
                                   + std::to_string (LevelHeight) + "\n255\n";
        std::vector<uint8_t> bytes (header.begin(), header.end());
        // The fixed seed makes every run write the same picture, so the TIFFs and their decodes
        // repeat.
        std::mt19937 rng (5);
        for (int y = 0; y < LevelHeight; ++y)
            for (int x = 0; x < LevelWidth; ++x)
            {
                const int n = static_cast<int> (rng() % 24);
                // The noise n is 0 to 23. Red is a horizontal ramp plus n/2, clamped to 255. Green
                // is a 16-pixel checkerboard of 0 or 160 plus n, so at most 183. Blue is a
                // vertical ramp. A grey picture takes only the green checkerboard value.
                const int v[3] = { std::min (255, x * 255 / LevelWidth + n / 2), ((x / 16 + y / 16) % 2) * 160 + n, y * 255 / LevelHeight };
                for (int c = 0; c < channels; ++c)
                    bytes.push_back (static_cast<uint8_t> (v[channels == 3 ? c : 1]));
            }
        return bytes;
    }

    using TiffHandle = std::unique_ptr<TIFF, void (*) (TIFF*)>;

    // A tiled JPEG TIFF of the test picture: "vips" (YCbCr 4:2:0), "tiffcp"
    // (RGB, libtiff's own encoder), "grey" (vips, one band).
    std::string makeTiff (const std::string& kind)
    {
        const std::string dir = testfiles::makeTempDir ("jtif");
        const bool grey = kind == "grey";
        const std::string pnm = dir + (grey ? "/in.pgm" : "/in.ppm");
        testfiles::writeFile (pnm, testPicture (grey ? 1 : 3));
        const std::string out = dir + "/slide.tif";
        std::string command;
        // tiffcp needs a TIFF as input, so vips first writes a flat TIFF. tiffcp then recompresses
        // it as RGB JPEG ("jpeg:r") in 256 × 256 tiles.
        if (kind == "tiffcp")
            command = "vips tiffsave " + testfiles::shellQuote (pnm) + " " + testfiles::shellQuote (dir + "/flat.tif")
                      + " && tiffcp -c jpeg:r -t -w 256 -l 256 " + testfiles::shellQuote (dir + "/flat.tif") + " "
                      + testfiles::shellQuote (out);
        else
            command = "vips tiffsave " + testfiles::shellQuote (pnm) + " " + testfiles::shellQuote (out)
                      + " --compression jpeg --tile --tile-width 256 --tile-height 256";
        // Output is discarded and any failure yields an empty path, which each caller asserts
        // against.
        return testfiles::run (command + " >/dev/null 2>&1") == 0 ? out : std::string();
    }

    // The tile's stream completed with the level's tables: the tables
    // without their end marker, then the tile without its start marker.
    std::vector<uint8_t> completeTile (TIFF* tiff, int column, int row)
    {
        uint32_t tablesSize = 0;
        void* tables = nullptr;
        std::vector<uint8_t> joined;
        // The shared tables must hold at least an SOI and an EOI marker (4 bytes). The last two
        // bytes, the EOI, are dropped so the tile's own segments can follow.
        if (TIFFGetField (tiff, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tablesSize >= 4)
        {
            const auto* t = static_cast<const uint8_t*> (tables);
            joined.assign (t, t + tablesSize - 2);
        }
        uint64_t* counts = nullptr;
        TIFFGetField (tiff, TIFFTAG_TILEBYTECOUNTS, &counts);
        // The tile index comes from the tile's top-left pixel. For example, column 3, row 2 is
        // pixel (768, 512), and on a 4-wide grid that is index 2 × 4 + 3 = 11.
        const uint32_t index = TIFFComputeTile (tiff, static_cast<uint32_t> (column * Tile), static_cast<uint32_t> (row * Tile), 0, 0);
        std::vector<uint8_t> raw (static_cast<size_t> (counts[index]));
        TIFFReadRawTile (tiff, index, raw.data(), static_cast<tmsize_t> (raw.size()));
        // With no tables tag, the raw tile is returned as is, on the assumption that it is already
        // a complete stream.
        if (joined.empty())
            return raw;
        // Skipping the tile's first two bytes drops its SOI marker, leaving one stream with a
        // single SOI and the tile's EOI.
        joined.insert (joined.end(), raw.begin() + 2, raw.end());
        return joined;
    }

    // libtiff's RGB pixels of a whole tile, top row first.
    std::vector<uint8_t> libtiffTile (TIFF* tiff, int column, int row)
    {
        std::vector<uint32_t> raster (static_cast<size_t> (Tile) * Tile);
        // Returns an empty vector on failure, which the test asserts against. Edge tiles still
        // fill the whole 256 × 256 raster, and only the cropped part is compared later.
        if (! TIFFReadRGBATile (tiff, static_cast<uint32_t> (column * Tile), static_cast<uint32_t> (row * Tile), raster.data()))
            return {};
        std::vector<uint8_t> rgb (static_cast<size_t> (Tile) * Tile * 3);
        for (int y = 0; y < Tile; ++y)
            for (int x = 0; x < Tile; ++x)
            {
                // libtiff's RGBA tile raster is stored bottom row first, so row y is read from
                // raster row Tile - 1 - y to put the top row first.
                const uint32_t p = raster[static_cast<size_t> ((Tile - 1 - y) * Tile + x)];
                uint8_t* d = &rgb[static_cast<size_t> ((y * Tile + x) * 3)];
                d[0] = static_cast<uint8_t> (TIFFGetR (p));
                d[1] = static_cast<uint8_t> (TIFFGetG (p));
                d[2] = static_cast<uint8_t> (TIFFGetB (p));
            }
        return rgb;
    }

    qn_ptr<imageContainer> newContainer() { return qn_ptr<imageContainer>::adopt (createImageContainer()); }

    qn_tile_geometry levelGeometry()
    {
        qn_tile_geometry g;
        g.tileWidth = Tile;
        g.tileHeight = Tile;
        // One level, level 0. Its last column is 232 wide, its last row is 188 high, and the grid
        // is 4 tiles across by 3 down.
        g.edgeSizes = { { 232, 188 } };
        g.tileGrids = { { 4, 3 } };
        return g;
    }

    qn_ptr<qn_TIFFJPEGTileDecoder> newDecoder (bool withGeometry)
    {
        qn_ptr<qn_TIFFJPEGTileDecoder> decoder;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed creation is recorded and the empty decoder is still returned.
        EXPECT_TRUE (createJpegTileDecoder (decoder));
        if (withGeometry)
            decoder->setGeometry (levelGeometry());
        return decoder;
    }

    bool decode (qn_TIFFJPEGTileDecoder& d, const std::vector<uint8_t>& bytes, imageContainer* out, int column, int row, int level = 0)
    {
        return d.decodeTile (column, row, level, bytes.data(), static_cast<int> (bytes.size()), out);
    }

    // Rows are addressed by getStep rather than width × 3, so any row padding in the container is
    // respected.
    const uint8_t* rowOf (const imageContainer* c, int y) { return c->peekData() + static_cast<ptrdiff_t> (c->getStep()) * y; }
}

// Every tile of a 1000 x 700 level in tiles of 256, for each writer: the
// reported size is cropped to the level, the stored pixels are the whole
// tile, and they equal libtiff's decode.
TEST (JpegTileDecoder, TiffTilesEqualLibtiff)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffcp");

    for (const char* kind : { "vips", "tiffcp", "grey" })
    {
        SCOPED_TRACE (kind);
        const std::string path = makeTiff (kind);
        ASSERT_FALSE (path.empty());
        TiffHandle tiff (TIFFOpen (path.c_str(), "r"), TIFFClose);
        ASSERT_NE (tiff.get(), nullptr);

        auto decoder = newDecoder (true);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
            {
                SCOPED_TRACE ("tile " + std::to_string (column) + "," + std::to_string (row));
                const std::vector<uint8_t> bytes = completeTile (tiff.get(), column, row);
                const std::vector<uint8_t> reference = libtiffTile (tiff.get(), column, row);
                ASSERT_FALSE (reference.empty());

                auto out = newContainer();
                ASSERT_TRUE (decode (*decoder, bytes, out.get(), column, row));
                // Grey TIFFs decode to RGB here, and libtiff's RGBA decode also expands grey, so
                // both sides compare three bytes per pixel.
                EXPECT_EQ (out->getType(), PixelType_RGB); // grey tiles too
                EXPECT_EQ (out->getWidth(), column == 3 ? 232 : 256);
                EXPECT_EQ (out->getHeight(), row == 2 ? 188 : 256);
                // Only the last column (232 wide) or the last row (188 high) is cropped. The
                // stored size stays the full 256 × 256 tile.
                EXPECT_EQ (out->isCropped(), column == 3 || row == 2);
                int storedWidth = 0, storedHeight = 0;
                out->getOriginalSize (storedWidth, storedHeight);
                EXPECT_EQ (storedWidth, 256);
                EXPECT_EQ (storedHeight, 256);
                // Only the visible width of each row is compared, while the reference row stride
                // stays Tile × 3.
                for (int y = 0; y < out->getHeight(); ++y)
                    ASSERT_EQ (std::memcmp (rowOf (out.get(), y), &reference[static_cast<size_t> (y * Tile * 3)],
                                            static_cast<size_t> (out->getWidth() * 3)), 0) << "row " << y;
            }
    }
}

// One container reused across tiles, as a worker does: an edge tile's crop
// does not shrink the next interior tile.
TEST (JpegTileDecoder, ContainerReusedAcrossTiles)
{
    REQUIRE_TOOL ("vips");
    const std::string path = makeTiff ("vips");
    TiffHandle tiff (TIFFOpen (path.c_str(), "r"), TIFFClose);
    ASSERT_NE (tiff.get(), nullptr);
    auto decoder = newDecoder (true);
    auto out = newContainer();

    struct Step { int column, row, width, height; };
    // An edge tile comes first, then an interior one, then a bottom edge, then a right edge. Each
    // reported size must follow the current tile alone, not the previous crop.
    for (const Step& s : { Step { 3, 2, 232, 188 }, Step { 1, 1, 256, 256 }, Step { 0, 2, 256, 188 }, Step { 3, 0, 232, 256 } })
    {
        ASSERT_TRUE (decode (*decoder, completeTile (tiff.get(), s.column, s.row), out.get(), s.column, s.row));
        EXPECT_EQ (out->getWidth(), s.width);
        EXPECT_EQ (out->getHeight(), s.height);
    }
}

TEST (JpegTileDecoder, PlanesAndEncodedSize)
{
    REQUIRE_TOOL ("vips");
    const std::string path = makeTiff ("vips");
    TiffHandle tiff (TIFFOpen (path.c_str(), "r"), TIFFClose);
    ASSERT_NE (tiff.get(), nullptr);
    const std::vector<uint8_t> bytes = completeTile (tiff.get(), 3, 2);
    auto decoder = newDecoder (true);

    // Planes keep the stored size: no crop.
    auto y = newContainer(), cb = newContainer(), cr = newContainer();
    // The planes come from the 4:2:0 vips file: full-size Y and half-size Cb and Cr. The 232 × 188
    // edge crop is not applied to them.
    ASSERT_TRUE (decoder->decodeTilePlanes (3, 2, 0, bytes.data(), static_cast<int> (bytes.size()), y.get(), cb.get(), cr.get()));
    EXPECT_EQ (y->getWidth(), 256);
    EXPECT_EQ (y->getHeight(), 256);
    EXPECT_EQ (cb->getWidth(), 128);
    EXPECT_EQ (cr->getHeight(), 128);

    qn_ptr<qn_stream> stream;
    ASSERT_EQ (createMemoryStream (stream, bytes.data(), static_cast<uint32_t> (bytes.size())), StreamResult_Ok);
    int w = 0, h = 0;
    // getEncodedSize reads the size from the stream's header and must leave the stream at position
    // 0 for the decode that follows.
    decoder->getEncodedSize (stream.get(), w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (h, 256);
    EXPECT_EQ (stream->tell(), 0);
    decoder->getEncodedSize (nullptr, w, h);
    EXPECT_EQ (w, 0);
    qn_ptr<qn_memoryWriteStream> empty;
    ASSERT_EQ (openMemoryWriteStream (empty, 16), StreamResult_Ok);
    // Presetting -1 shows that an empty stream writes 0 × 0 rather than leaving the outputs
    // untouched.
    w = h = -1;
    decoder->getEncodedSize (empty.get(), w, h);
    EXPECT_EQ (w, 0);
    EXPECT_EQ (h, 0);

    // A grey tile has no planes.
    const std::string greyPath = makeTiff ("grey");
    TiffHandle greyTiff (TIFFOpen (greyPath.c_str(), "r"), TIFFClose);
    ASSERT_NE (greyTiff.get(), nullptr);
    const std::vector<uint8_t> grey = completeTile (greyTiff.get(), 0, 0);
    // One-band JPEG has no chroma planes, so decodeTilePlanes refuses it even with valid
    // containers.
    EXPECT_FALSE (decoder->decodeTilePlanes (0, 0, 0, grey.data(), static_cast<int> (grey.size()), y.get(), cb.get(), cr.get()));
}

// Bad tiles and bad calls give false and leave no container behind.
TEST (JpegTileDecoder, RefusesBadTiles)
{
    REQUIRE_TOOL ("vips");
    const std::string path = makeTiff ("vips");
    TiffHandle tiff (TIFFOpen (path.c_str(), "r"), TIFFClose);
    ASSERT_NE (tiff.get(), nullptr);
    const std::vector<uint8_t> good = completeTile (tiff.get(), 1, 1);
    auto decoder = newDecoder (true);
    auto out = newContainer();

    // 4000 random bytes from a fixed seed, which are not a JPEG stream.
    std::vector<uint8_t> garbage (4000);
    std::mt19937 rng (3);
    for (auto& b : garbage)
        b = static_cast<uint8_t> (rng());
    EXPECT_FALSE (decode (*decoder, garbage, out.get(), 0, 0));
    EXPECT_FALSE (out->isAllocated());

    // The stored tile without the level's tables cannot decode.
    uint64_t* counts = nullptr;
    TIFFGetField (tiff.get(), TIFFTAG_TILEBYTECOUNTS, &counts);
    // Tile 0 exactly as stored, without the JPEGTABLES prefix that completeTile adds.
    std::vector<uint8_t> bare (static_cast<size_t> (counts[0]));
    TIFFReadRawTile (tiff.get(), 0, bare.data(), static_cast<tmsize_t> (bare.size()));
    EXPECT_FALSE (decode (*decoder, bare, out.get(), 0, 0));
    EXPECT_FALSE (out->isAllocated());

    // Levels outside the geometry, empty and missing bytes.
    EXPECT_FALSE (decode (*decoder, good, out.get(), 0, 0, 1));
    EXPECT_FALSE (decode (*decoder, good, out.get(), 0, 0, -1));
    EXPECT_FALSE (decoder->decodeTile (0, 0, 0, good.data(), 0, out.get()));
    EXPECT_FALSE (decoder->decodeTile (0, 0, 0, good.data(), -1, out.get()));
    bool result = true;
    // Null bytes with a nonzero size fail when the memory stream is opened, and that failure
    // writes this exact line to stderr.
    EXPECT_EQ (captureStderr ([&] { result = decoder->decodeTile (0, 0, 0, nullptr, 100, out.get()); }),
               "Unable to open JPEG memory stream\n");
    EXPECT_FALSE (result);
    EXPECT_FALSE (decoder->decodeTile (0, 0, 0, good.data(), static_cast<int> (good.size()), nullptr));
    EXPECT_FALSE (out->isAllocated());

    // A frame larger than the nominal tile: refused from its header.
    auto small = newDecoder (false);
    // With 128-pixel tiles, the 256 × 256 frame in the header is larger than the nominal tile and
    // is rejected before decoding.
    qn_tile_geometry g = levelGeometry();
    g.tileWidth = g.tileHeight = 128;
    g.edgeSizes = { { 104, 60 } };
    g.tileGrids = { { 8, 6 } };
    small->setGeometry (g);
    EXPECT_FALSE (decode (*small, good, out.get(), 0, 0));
    EXPECT_FALSE (out->isAllocated());

    // Without geometry the whole picture decodes and nothing is cropped.
    auto plain = newDecoder (false);
    // Column 3, row 2 would be an edge tile under geometry. Without geometry it keeps its full 256
    // width.
    ASSERT_TRUE (decode (*plain, good, out.get(), 3, 2));
    EXPECT_EQ (out->getWidth(), 256);
    EXPECT_FALSE (out->isCropped());
    EXPECT_FALSE (plain->getDecoderFlag());
}

// Many tile threads decode at once, each with its own decoder, on shared
// read-only tile bytes (run under TSan in the thread-sanitizer build).
TEST (JpegTileDecoder, EightThreadsDecodeAtOnce)
{
    REQUIRE_TOOL ("vips");
    const std::string path = makeTiff ("vips");
    TiffHandle tiff (TIFFOpen (path.c_str(), "r"), TIFFClose);
    ASSERT_NE (tiff.get(), nullptr);

    struct Entry { int column, row; std::vector<uint8_t> bytes; std::vector<uint8_t> pixels; int width, height; };
    std::vector<Entry> entries;
    for (int i = 0; i < 4; ++i)
    {
        // The four entries are tiles (0,0), (3,1), (2,2) and (1,0): two interior tiles, one right
        // edge (232 wide) and one bottom edge (188 high).
        Entry e { (i * 3) % 4, i % 3, {}, {}, 0, 0 };
        e.bytes = completeTile (tiff.get(), e.column, e.row);
        auto d = newDecoder (true);
        auto out = newContainer();
        ASSERT_TRUE (decode (*d, e.bytes, out.get(), e.column, e.row));
        e.width = out->getWidth();
        e.height = out->getHeight();
        // The reference keeps only the visible rows, packed at width × 3 with no step padding.
        for (int y = 0; y < e.height; ++y)
            e.pixels.insert (e.pixels.end(), rowOf (out.get(), y), rowOf (out.get(), y) + e.width * 3);
        entries.push_back (std::move (e));
    }

    // Atomic because all eight threads increment it at once.
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t] {
            // Each thread reuses one container across tiles of different sizes but creates a new
            // decoder for every decode.
            auto out = newContainer();
            for (int i = 0; i < 2000; ++i)
            {
                // The offset t staggers which tile each thread starts on, so different tiles are
                // decoded at the same moment.
                const Entry& e = entries[static_cast<size_t> ((i + t) % 4)];
                auto d = newDecoder (true);
                // A decode counts as a failure if it returns false, reports the wrong size, or
                // differs from the reference in its last visible row.
                if (! decode (*d, e.bytes, out.get(), e.column, e.row) || out->getWidth() != e.width || out->getHeight() != e.height
                     || std::memcmp (rowOf (out.get(), e.height - 1), &e.pixels[static_cast<size_t> ((e.height - 1) * e.width * 3)],
                                     static_cast<size_t> (e.width * 3)) != 0)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failures.load(), 0);
}
