// The strip TIFF loader: the invented pyramid's geometry, level-0 tiles
// against the source pixels and vips, reduced tiles against the plain
// "whole region, white beyond, cubic shrink" computation, refusals and
// concurrent reads.

#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"
#include "formats/SVSRawTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "formats/qn_slide_scale.h"
#include "support/JpegFixtures.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace
{
    // Source picture held in memory: rows of width × bytesPerPixel bytes with no padding, the same
    // packing packedRows and region produce, so the vectors compare directly.
    struct Image
    {
        uint32_t width = 0, height = 0;
        uint16_t samples = 3, bits = 8;
        std::vector<uint8_t> pixels;   // host order

        // 3 samples of 8 bits give 3 bytes; 3 samples of 16 bits give 6.
        int bytesPerPixel() const { return samples * bits / 8; }
    };

    // The same seed always yields the same pixels.
    Image makeImage (uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint32_t seed)
    {
        Image image { w, h, samples, bits, {} };
        image.pixels.resize (size_t (w) * h * image.bytesPerPixel());
        std::mt19937 random (seed);
        for (size_t i = 0; i < image.pixels.size(); ++i)
        {
            // i counts bytes, so the pixel and its coordinates come from dividing by bytes per
            // pixel. Each byte of a 16-bit sample gets its own value, and uint8_t keeps only the
            // low 8 bits of the sum.
            const size_t pixel = i / size_t (image.bytesPerPixel());
            const size_t x = pixel % w, y = pixel / w;
            // Gradients with a little noise: shrinking has something to average.
            image.pixels[i] = uint8_t ((x * 3 + y * 5 + i % 7 * 30) / 4 + random() % 8);
        }
        return image;
    }

    // Defaults describe a faithful file, so a test changes only the one property it exercises.
    struct Layout
    {
        TiffBuilder::Form form = TiffBuilder::Form::ClassicLE;
        int64_t rowsPerStrip = 16;     // < 0: no tag
        uint16_t compression = 1;      // 0: no tag
        std::optional<uint16_t> photometric;   // none: from the samples
        uint16_t planar = 1;
        int64_t dropStrips = 0;        // fewer StripOffsets than strips
        // Adds tags 282 and 283 as 40000/1 and tag 296 as 3.
        bool resolution = false;
        // What the directory claims, where it differs from the strips written.
        uint32_t claimedWidth = 0, claimedHeight = 0;
        uint16_t claimedBits = 0;
        int64_t countChangedStrip = -1;   // this strip's byte count changes by countChange
        int64_t countChange = 0;
        int64_t offsetChangedStrip = -1;  // this strip's offset becomes newOffset
        uint64_t newOffset = 0;
    };

    // Appends each strip's bytes as a blob first, then writes one directory with the TIFF tags for
    // width (256), height (257), bits (258), compression (259), photometric (262), description
    // (270), strip offsets (273), samples (277), rows per strip (278), byte counts (279) and
    // planar configuration (284). The Layout's changes are applied to the offsets, counts and
    // claimed values.
    std::vector<uint8_t> buildStripTiff (const Image& image, const Layout& layout)
    {
        TiffBuilder b (layout.form);
        // For big-endian forms each two-byte sample is swapped before writing; 8-bit samples are
        // written as they are.
        const bool swap = b.isBigEndian() && image.bits == 16;
        // A RowsPerStrip of 0, an absent one (< 0) or one larger than the image gives a single
        // strip of all rows, e.g. 0xFFFFFFFF with 290 rows. The tag still stores what the Layout
        // says.
        const int64_t rps = layout.rowsPerStrip <= 0 || layout.rowsPerStrip > image.height ? image.height : layout.rowsPerStrip;
        const size_t rowBytes = size_t (image.width) * image.bytesPerPixel();
        std::vector<uint64_t> offsets;
        std::vector<uint32_t> counts;
        for (int64_t first = 0; first < image.height; first += rps)
        {
            // The last strip holds what remains: 60 rows in strips of 16 give 16, 16, 16 and 12.
            const int64_t rows = std::min<int64_t> (rps, image.height - first);
            std::vector<uint8_t> strip (image.pixels.begin() + std::ptrdiff_t (size_t (first) * rowBytes),
                                        image.pixels.begin() + std::ptrdiff_t (size_t (first + rows) * rowBytes));
            if (swap)
                for (size_t i = 0; i + 1 < strip.size(); i += 2)
                    std::swap (strip[i], strip[i + 1]);
            offsets.push_back (b.appendBlob (strip));
            counts.push_back (uint32_t (strip.size()));
        }
        // Dropping removes entries from the end of both arrays; the strips' bytes stay in the
        // file.
        offsets.resize (offsets.size() - size_t (layout.dropStrips));
        counts.resize (counts.size() - size_t (layout.dropStrips));
        if (layout.countChangedStrip >= 0)
            counts[size_t (layout.countChangedStrip)] = uint32_t (int64_t (counts[size_t (layout.countChangedStrip)]) + layout.countChange);
        if (layout.offsetChangedStrip >= 0)
            offsets[size_t (layout.offsetChangedStrip)] = layout.newOffset;

        const size_t ifd = b.addIfd();
        b.addLongs (ifd, 256, { layout.claimedWidth != 0 ? layout.claimedWidth : image.width });
        b.addLongs (ifd, 257, { layout.claimedHeight != 0 ? layout.claimedHeight : image.height });
        b.addShorts (ifd, 258, std::vector<uint16_t> (image.samples, layout.claimedBits != 0 ? layout.claimedBits : image.bits));
        if (layout.compression != 0)
            b.addShorts (ifd, 259, { layout.compression });
        // Without an override, 3 samples are written with photometric 2 and 1 sample with
        // photometric 1.
        b.addShorts (ifd, 262, { layout.photometric ? *layout.photometric : uint16_t (image.samples == 3 ? 2 : 1) });
        b.addAscii (ifd, 270, "a strip image");
        // BigTIFF stores the offsets as 64-bit values; the classic forms narrow them to 32 bits.
        if (b.isBigTiff())
            b.addLong8s (ifd, 273, offsets);
        else
            b.addLongs (ifd, 273, std::vector<uint32_t> (offsets.begin(), offsets.end()));
        b.addShorts (ifd, 277, { image.samples });
        if (layout.rowsPerStrip >= 0)
            b.addLongs (ifd, 278, { uint32_t (layout.rowsPerStrip) });
        b.addLongs (ifd, 279, counts);
        if (layout.resolution)
        {
            b.addRational (ifd, 282, 40000, 1);
            b.addRational (ifd, 283, 40000, 1);
            b.addShorts (ifd, 296, { 3 });
        }
        b.addShorts (ifd, 284, { layout.planar });
        return b.build();
    }

    struct Opened
    {
        // Keeps the buffer the memory stream was created over alive for as long as this Opened and
        // its loader.
        std::shared_ptr<std::vector<uint8_t>> bytes;
        qn_ptr<qn_tileloader_base> loader;
    };

    // If the stream or the loader cannot be created, loader stays empty; callers check it before
    // use.
    Opened openBytes (std::vector<uint8_t> bytes)
    {
        Opened o;
        o.bytes = std::make_shared<std::vector<uint8_t>> (std::move (bytes));
        qn_ptr<qn_stream> stream;
        if (createMemoryStream (stream, o.bytes->data(), uint32_t (o.bytes->size())) == StreamResult_Ok)
            openVirtualTiffLoader (stream.get(), &o.loader);
        return o;
    }

    Opened openPath (const std::string& path)
    {
        Opened o;
        qn_ptr<qn_stream> stream;
        if (openFileStream (stream, path.c_str()) == StreamResult_Ok)
            openVirtualTiffLoader (stream.get(), &o.loader);
        return o;
    }

    // Drops any padding that makes step longer than width × bytesPerPixel, giving Image's packing;
    // lock and unlock bracket the access.
    std::vector<uint8_t> packedRows (imageContainer& c)
    {
        std::vector<uint8_t> out;
        uint8_t* data = nullptr;
        int step = 0;
        c.lock (data, step);
        const int rowBytes = c.getWidth() * c.getBytesPerPixel();
        for (int row = 0; row < c.getHeight(); ++row)
            out.insert (out.end(), data + int64_t (row) * step, data + int64_t (row) * step + rowBytes);
        c.unlock();
        return out;
    }

    // Copies the w × h window at (x0, y0); callers keep it inside the image.
    std::vector<uint8_t> region (const Image& image, int x0, int y0, int w, int h)
    {
        std::vector<uint8_t> out;
        const size_t bpp = size_t (image.bytesPerPixel());
        for (int row = 0; row < h; ++row)
        {
            const auto begin = image.pixels.begin() + std::ptrdiff_t ((size_t (y0 + row) * image.width + size_t (x0)) * bpp);
            out.insert (out.end(), begin, begin + std::ptrdiff_t (size_t (w) * bpp));
        }
        return out;
    }

    int pixelTypeOf (const Image& image)
    {
        if (image.samples == 3)
            return image.bits == 8 ? PixelType_RGB : PixelType_RGB16;
        return image.bits == 8 ? PixelType_Gray : PixelType_Gray16;
    }

    // Every level-0 tile equals the image region it covers.
    void expectLevelZeroEquals (qn_tileloader_base& loader, const Image& image)
    {
        // Tiles are 256 square and edge tiles are cut to what remains: in a 300-wide image, tile 1
        // is 300 - 256 = 44 wide.
        int across = 0, down = 0;
        loader.getTileGrid (0, 0, across, down);
        qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
            {
                // Reading in the image's own pixel type lets the bytes compare without conversion.
                ASSERT_TRUE (loader.readTile (x, y, 0, 0, c.get(), pixelTypeOf (image))) << x << "," << y;
                const int w = std::min<int> (256, int (image.width) - x * 256);
                const int h = std::min<int> (256, int (image.height) - y * 256);
                ASSERT_EQ (c->getWidth(), w);
                ASSERT_EQ (c->getHeight(), h);
                ASSERT_TRUE (packedRows (*c) == region (image, x * 256, y * 256, w, h)) << x << "," << y;
            }
    }

    // A reduced tile as written out plainly: the whole 256·s square of the
    // image, white beyond it, shrunk to 256 with the cubic resampler, then
    // cut to the tile's size.
    std::vector<uint8_t> plainReducedTile (const Image& image, int x, int y, int scale, int w, int h)
    {
        // side is the level-0 span of one tile at this level: scale 4 (level 1) covers 1024
        // pixels.
        const int side = 256 * scale;
        qn_ptr<imageContainer> whole = qn_ptr<imageContainer>::adopt (createImageContainer());
        whole->create (pixelTypeOf (image), side, side, true);
        uint8_t* data = nullptr;
        int step = 0;
        whole->lock (data, step);
        const int bpp = image.bytesPerPixel();
        const int x0 = x * side, y0 = y * side;
        for (int row = 0; row < side; ++row)
        {
            // Each row starts white, then gets the image's pixels up to the image's right edge;
            // rows below the image stay white. In a 5000-wide image at level 1, tile 4 starts at
            // 4096 and copies 904 columns, leaving 120 white.
            std::memset (data + int64_t (row) * step, 0xFF, size_t (side) * size_t (bpp));
            if (y0 + row < int (image.height))
            {
                const int columns = std::min (side, int (image.width) - x0);
                std::memcpy (data + int64_t (row) * step, &image.pixels[(size_t (y0 + row) * image.width + size_t (x0)) * size_t (bpp)],
                             size_t (columns) * size_t (bpp));
            }
        }
        whole->unlock();
        qn_ptr<imageContainer> shrunk = qn_ptr<imageContainer>::adopt (createImageContainer());
        // The square shrinks to 256 and is then cropped: the 904 image columns above become 226,
        // the edge width edgeSizeFor gives for 1250.
        shrunk->resizeFrom (whole.get(), 0, 0, side, side, 256, 256, ResizeMethod_Cubic);
        shrunk->crop (w, h);
        return packedRows (*shrunk);
    }
}

TEST (StripTiffLoader, GeometryOfTheInventedPyramid)
{
    struct Case
    {
        uint32_t width, height;
        std::vector<qn_level_size> sizes, grids, edges;
    };
    // Each level is the previous one divided by 4 and rounded down (5000, 1250, 312). Grids are
    // sizes over 256 rounded up (20, 5, 2). Edges are what the last tile holds, e.g. 5000 - 19 ×
    // 256 = 136 and 1250 - 4 × 256 = 226. The other four cases keep one level.
    const Case cases[] = {
        { 300, 200, { { 300, 200 } }, { { 2, 1 } }, { { 44, 200 } } },
        { 5000, 5000, { { 5000, 5000 }, { 1250, 1250 }, { 312, 312 } }, { { 20, 20 }, { 5, 5 }, { 2, 2 } },
          { { 136, 136 }, { 226, 226 }, { 56, 56 } } },
        { 1024, 1024, { { 1024, 1024 } }, { { 4, 4 } }, { { 256, 256 } } },
        { 512, 300, { { 512, 300 } }, { { 2, 2 } }, { { 256, 44 } } },
        { 2000, 900, { { 2000, 900 } }, { { 8, 4 } }, { { 208, 132 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.width << "x" << c.height);
        // Every grey strip of 16 rows points at the same bytes: the opening
        // reads no pixels, it only checks that the strips hold the image.
        const uint32_t rows = 16;
        TiffBuilder b;
        // One zeroed blob the size of one strip; every offset points at it.
        const uint64_t strip = b.appendBlob (std::vector<uint8_t> (size_t (c.width) * rows, 0));
        // Rounded up, so 200 rows give 13 strips; every count claims a full 16 rows, which also
        // covers the shorter last strip.
        const size_t strips = (c.height + rows - 1) / rows;
        const size_t ifd = b.addIfd();
        b.addLongs (ifd, 256, { c.width });
        b.addLongs (ifd, 257, { c.height });
        b.addShorts (ifd, 258, { 8 });
        b.addShorts (ifd, 259, { 1 });
        b.addShorts (ifd, 262, { 1 });
        b.addLongs (ifd, 273, std::vector<uint32_t> (strips, uint32_t (strip)));
        b.addShorts (ifd, 277, { 1 });
        b.addLongs (ifd, 278, { rows });
        b.addLongs (ifd, 279, std::vector<uint32_t> (strips, c.width * rows));
        auto opened = openBytes (b.build());
        ASSERT_TRUE (opened.loader);
        auto& loader = *opened.loader;
        std::vector<qn_level_size> sizes;
        loader.getLevelSizes (0, sizes);
        EXPECT_EQ (sizes, c.sizes);
        int64_t total = 0;
        for (size_t level = 0; level < c.sizes.size(); ++level)
        {
            int a = 0, d = 0;
            loader.getTileGrid (int (level), 0, a, d);
            EXPECT_EQ ((qn_level_size { a, d }), c.grids[level]);
            EXPECT_EQ (TIFFVirtualTileLoader::edgeSizeFor (c.sizes[level]), c.edges[level]);
            total += int64_t (a) * d;
        }
        // The total is the sum over levels, e.g. 400 + 25 + 4 = 429 for 5000.
        EXPECT_EQ (loader.getTotalTileCount (0), total);
        int a = 7, d = 7;
        // The test only requires a + d to move from the initial 7 + 7 to 0, for the level past the
        // last and for level -1.
        loader.getTileGrid (int (c.sizes.size()), 0, a, d);
        EXPECT_EQ (a + d, 0);
        loader.getLevelSize (-1, 0, a, d);
        EXPECT_EQ (a + d, 0);
        // Fixed answers of this loader follow: grey pixels, 256-wide tiles, the empty description
        // of a file without tag 270, compression 1, and no raw tiles, tile decoder or thumbnail.
        EXPECT_EQ (loader.getPixelType (0, 0), PixelType_Gray);
        int tw = 0, th = 0;
        loader.getTileSize (0, tw, th);
        EXPECT_EQ (tw, 256);
        EXPECT_EQ (loader.getDescription(), "");
        EXPECT_EQ (loader.getCompression (0), 1);
        EXPECT_EQ (loader.getFormatCode(), 0);
        EXPECT_EQ (loader.reservedValueD(), 100);
        EXPECT_FALSE (loader.hasTileDecoder (0));
        qn_ptr<qn_raw_tile> raw;
        EXPECT_FALSE (loader.readRawTile (0, 0, 0, 0, raw));
        EXPECT_FALSE (loader.readThumbnailJpeg (raw, 0));
    }
}

TEST (StripTiffLoader, TileExistsOnlyInsideTheGrid)
{
    const Image image = makeImage (300, 200, 3, 8, 1);
    auto opened = openBytes (buildStripTiff (image, Layout {}));
    ASSERT_TRUE (opened.loader);
    auto& loader = *opened.loader;
    struct Case { int x, y, level, image; bool exists; };
    // 300 × 200 gives a 2 × 1 grid at level 0 only. Other levels, image 1, negative levels and
    // coordinates outside the grid do not exist, and readTile agrees for image 0.
    const Case cases[] = {
        { 0, 0, 0, 0, true }, { 1, 0, 0, 0, true }, { 2, 0, 0, 0, false }, { 0, 1, 0, 0, false },
        { -1, 0, 0, 0, false }, { 0, -1, 0, 0, false }, { 0, 0, 1, 0, false }, { 0, 0, 0, 1, false },
        { 0, 0, -1, 0, false }, { 0, 0, -2, 0, false }, { 0, 0, -3, 0, false },
    };
    qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
    for (const auto& k : cases)
    {
        SCOPED_TRACE (::testing::Message() << k.x << "," << k.y << " level " << k.level << " image " << k.image);
        EXPECT_EQ (loader.tileExists (k.x, k.y, k.level, k.image), k.exists);
        if (k.image == 0)
            EXPECT_EQ (loader.readTile (k.x, k.y, k.level, 0, c.get(), PixelType_RGB), k.exists);
    }
    // Asking for BGR gives a BGR container with the edge tile's 44 × 200 size.
    ASSERT_TRUE (loader.readTile (1, 0, 0, 0, c.get(), PixelType_BGR));
    EXPECT_EQ (c->getWidth(), 44);
    EXPECT_EQ (c->getHeight(), 200);
    EXPECT_EQ (c->getType(), PixelType_BGR);
}

// Level-0 tiles are the file's pixels whatever the strip layout and byte order.
TEST (StripTiffLoader, LevelZeroTilesEqualTheSourcePixels)
{
    struct Case { const char* name; uint16_t samples, bits; Layout layout; };
    Layout bigEndian;
    bigEndian.form = TiffBuilder::Form::ClassicBE;
    Layout big;
    big.form = TiffBuilder::Form::BigBE;
    big.rowsPerStrip = 7;
    Layout oneStrip;
    // Stored as 0xFFFFFFFF, more than any height, so one strip holds all the rows.
    oneStrip.rowsPerStrip = 0xFFFFFFFF;
    Layout zero;
    zero.rowsPerStrip = 0;   // read as one row per strip
    const Case cases[] = {
        { "rgb, 16 rows per strip", 3, 8, Layout {} },
        { "grey, one strip (2^32-1)", 1, 8, oneStrip },
        { "16-bit rgb, big-endian", 3, 16, bigEndian },
        { "16-bit grey, big-endian BigTIFF, 7 rows", 1, 16, big },
        { "grey, RowsPerStrip 0", 1, 8, zero },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 600 × 290 gives a 3 × 2 grid with edge tiles 88 wide and 34 tall. With 7 rows per strip,
        // tile rows start inside a strip, since 256 = 36 × 7 + 4.
        const Image image = makeImage (600, 290, c.samples, c.bits, 9);
        Layout layout = c.layout;
        if (layout.rowsPerStrip == 0)
        {
            // Strips of one row each, stored with RowsPerStrip 0.
            layout.rowsPerStrip = 1;
            // The strips are built one row each so they match what a stored 0 must mean; only the
            // tag is changed afterwards.
            auto bytes = buildStripTiff (image, layout);
            // Patch the stored RowsPerStrip value (a LONG inline) to 0.
            const uint8_t pattern[] = { 0x16, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 };
            // The search must find the entry, or the test stops instead of running on an unpatched
            // file.
            auto at = std::search (bytes.begin(), bytes.end(), std::begin (pattern), std::end (pattern));
            ASSERT_NE (at, bytes.end());
            at[8] = 0;
            auto opened = openBytes (bytes);
            ASSERT_TRUE (opened.loader);
            expectLevelZeroEquals (*opened.loader, image);
            continue;
        }
        auto opened = openBytes (buildStripTiff (image, layout));
        ASSERT_TRUE (opened.loader);
        EXPECT_EQ (opened.loader->getPixelType (0, 0), pixelTypeOf (image));
        expectLevelZeroEquals (*opened.loader, image);
    }
}

// Files rewritten by tiffcp (other strip heights, BigTIFF, big-endian) and
// the real strip image read as vips reads them.
TEST (StripTiffLoader, LevelZeroTilesEqualIndependentReaders)
{
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("strip");
    const Image image = makeImage (700, 333, 3, 8, 4);
    ASSERT_TRUE (testfiles::writeFile (dir + "/src.tif", buildStripTiff (image, Layout {})));
    const Image image16 = makeImage (300, 270, 3, 16, 5);
    ASSERT_TRUE (testfiles::writeFile (dir + "/src16.tif", buildStripTiff (image16, Layout {})));
    struct Case { const char* options; const Image* image; const char* source; };
    const Case cases[] = {
        { "-r 5", &image, "src.tif" }, { "-r 1000", &image, "src.tif" }, { "-8", &image, "src.tif" },
        { "-B", &image, "src.tif" }, { "-B -8 -r 3", &image16, "src16.tif" }, { "-r 64", &image16, "src16.tif" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        const std::string out = dir + "/out" + std::to_string (n++) + ".tif";
        // tiffcp -c none writes uncompressed copies; -r sets rows per strip, -8 BigTIFF and -B
        // big-endian, so the loader reads layouts written by another program.
        ASSERT_EQ (testfiles::run (std::string ("tiffcp -c none ") + c.options + " " + dir + "/" + c.source + " " + out), 0);
        auto opened = openPath (out);
        ASSERT_TRUE (opened.loader);
        expectLevelZeroEquals (*opened.loader, *c.image);
    }

    REQUIRE_SLIDES();
    REQUIRE_TOOL ("vips");
    const std::string kidney = testfiles::slidesDir() + "/kidney-48-5.tif";
    ASSERT_EQ (testfiles::run ("vips copy " + testfiles::shellQuote (kidney) + " " + dir + "/kidney.ppm"), 0);
    jpegfixtures::Picture whole;
    ASSERT_TRUE (jpegfixtures::parsePnm (testfiles::readFile (dir + "/kidney.ppm"), whole));
    // The PPM's samples become the reference pixels, 3 samples of 8 bits.
    Image reference { uint32_t (whole.width), uint32_t (whole.height), 3, 8, whole.samples };
    auto opened = openPath (kidney);
    ASSERT_TRUE (opened.loader);
    expectLevelZeroEquals (*opened.loader, reference);
    // One tile through vips' own crop as well.
    ASSERT_EQ (testfiles::run ("vips extract_area " + testfiles::shellQuote (kidney) + " " + dir + "/crop.ppm 1280 768 213 133"), 0);
    jpegfixtures::Picture crop;
    ASSERT_TRUE (jpegfixtures::parsePnm (testfiles::readFile (dir + "/crop.ppm"), crop));
    qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (opened.loader->readTile (5, 3, 0, 0, c.get(), PixelType_RGB));
    EXPECT_TRUE (packedRows (*c) == crop.samples);
}

// Reduced tiles equal the whole-region computation, edge tiles included;
// 4099 x 4099 reads its last column and row within bounds.
TEST (StripTiffLoader, ReducedTilesEqualTheWholeRegionShrink)
{
    struct Case { uint32_t side; uint16_t samples, bits; TiffBuilder::Form form; };
    // 4099 gives level 0 an edge tile 4099 - 16 × 256 = 3 pixels wide. 4200 with 16-bit RGB in
    // big-endian BigTIFF runs the reduced path over swapped samples.
    const Case cases[] = {
        { 4099, 1, 8, TiffBuilder::Form::ClassicLE },
        { 5000, 1, 8, TiffBuilder::Form::ClassicLE },
        { 4200, 3, 16, TiffBuilder::Form::BigBE },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.side);
        const Image image = makeImage (c.side, c.side, c.samples, c.bits, 3);
        Layout layout;
        layout.form = c.form;
        layout.rowsPerStrip = 64;
        auto opened = openBytes (buildStripTiff (image, layout));
        ASSERT_TRUE (opened.loader);
        auto& loader = *opened.loader;
        std::vector<qn_level_size> sizes;
        loader.getLevelSizes (0, sizes);
        ASSERT_GE (sizes.size(), 2u);
        qn_ptr<imageContainer> tile = qn_ptr<imageContainer>::adopt (createImageContainer());
        int scale = 1;
        // scale follows the level as 1, 4, 16, matching the sizes that shrink by 4 at each level.
        for (int level = 0; level < int (sizes.size()); ++level, scale *= 4)
        {
            int across = 0, down = 0;
            loader.getTileGrid (level, 0, across, down);
            const auto edge = TIFFVirtualTileLoader::edgeSizeFor (sizes[size_t (level)]);
            // The first tile, the bottom-right tile and the top-right tile cover full tiles and
            // both edge dimensions.
            for (const auto& p : std::vector<std::pair<int, int>> { { 0, 0 }, { across - 1, down - 1 }, { across - 1, 0 } })
            {
                SCOPED_TRACE (::testing::Message() << "level " << level << " tile " << p.first << "," << p.second);
                const int w = p.first + 1 == across ? edge.width : 256;
                const int h = p.second + 1 == down ? edge.height : 256;
                ASSERT_TRUE (loader.readTile (p.first, p.second, level, 0, tile.get(), pixelTypeOf (image)));
                ASSERT_EQ (tile->getWidth(), w);
                ASSERT_EQ (tile->getHeight(), h);
                const auto ours = packedRows (*tile);
                // Level 0 is compared with the source pixels directly, the other levels with
                // plainReducedTile.
                if (level == 0)
                    EXPECT_TRUE (ours == region (image, p.first * 256, p.second * 256, w, h));
                else
                    EXPECT_TRUE (ours == plainReducedTile (image, p.first, p.second, scale, w, h));
            }
        }
    }
}

TEST (StripTiffLoader, RefusesWhatItCannotServe)
{
    const Image rgb = makeImage (100, 60, 3, 8, 2);
    const Image grey = makeImage (100, 60, 1, 8, 2);
    struct Case { const char* name; const Image* image; Layout layout; };
    std::vector<Case> cases;
    Layout l;
    // l is reused and reset to Layout {} before each new kind, so every case differs from a good
    // file in one property only.
    l.compression = 5;
    cases.push_back ({ "LZW", &rgb, l });
    l.compression = 7;
    cases.push_back ({ "JPEG", &rgb, l });
    l = Layout {};
    l.compression = 0;
    cases.push_back ({ "no Compression tag", &rgb, l });
    l = Layout {};
    l.planar = 2;
    cases.push_back ({ "separate planes", &rgb, l });
    // Photometric 0 is paired with the grey image, the other values with RGB.
    for (const uint16_t photometric : { 0, 3, 6, 5 })
    {
        l = Layout {};
        l.photometric = photometric;
        cases.push_back ({ "photometric not RGB or grey", photometric == 0 ? &grey : &rgb, l });
    }
    l = Layout {};
    // -1 leaves out the RowsPerStrip tag.
    l.rowsPerStrip = -1;
    cases.push_back ({ "no RowsPerStrip", &rgb, l });
    l = Layout {};
    l.dropStrips = 1;
    cases.push_back ({ "fewer strip offsets than strips", &rgb, l });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytesCopy = std::make_shared<std::vector<uint8_t>> (buildStripTiff (*c.image, c.layout));
        qn_ptr<qn_stream> stream;
        ASSERT_EQ (createMemoryStream (stream, bytesCopy->data(), uint32_t (bytesCopy->size())), StreamResult_Ok);
        qn_ptr<qn_tileloader_base> loader;
        EXPECT_FALSE (openVirtualTiffLoader (stream.get(), &loader));
        EXPECT_FALSE (loader);
        // After the refusal the test's reference is the only one counted, so no loader keeps the
        // stream.
        EXPECT_EQ (stream->getReferenceCount(), 1);   // the refused loader is gone
    }

    // Tiled files, as tiffcp writes them.
    if (testfiles::toolForCheck ("tiffcp"))
    {
        const std::string dir = testfiles::makeTempDir ("tiled");
        ASSERT_TRUE (testfiles::writeFile (dir + "/s.tif", buildStripTiff (rgb, Layout {})));
        // -t with 64 × 64 writes a tiled file and -p separate writes separate planes; both are
        // refused.
        ASSERT_EQ (testfiles::run ("tiffcp -t -w 64 -l 64 " + dir + "/s.tif " + dir + "/t.tif"), 0);
        EXPECT_FALSE (openPath (dir + "/t.tif").loader);
        ASSERT_EQ (testfiles::run ("tiffcp -p separate " + dir + "/s.tif " + dir + "/p.tif"), 0);
        EXPECT_FALSE (openPath (dir + "/p.tif").loader);
    }

    qn_ptr<qn_tileloader_base> loader;
    // A null stream is refused as well.
    EXPECT_FALSE (openVirtualTiffLoader (nullptr, &loader));
}

// The strips must hold the image the directory claims: every strip its rows
// of the claimed width, the last one the rows that remain, inside the file.
// A claimed size the strips cannot back would give a grid of tiles that all
// fail (a width of 2^31 - 1 over real strips is 33.5 million of them).
TEST (StripTiffLoader, StripsMustHoldTheClaimedImage)
{
    // 100 x 60 in strips of 16 rows: three of 1600 bytes (grey), the last of 12 rows.
    const Image grey = makeImage (100, 60, 1, 8, 6);
    // RGB strips are 4800 bytes and the last is 3600; grey strips are 1600 and the last is 1200.
    const Image rgb = makeImage (100, 60, 3, 8, 6);
    struct Case { const char* name; const Image* image; Layout layout; bool opens; };
    std::vector<Case> cases;
    // Each case starts from a faithful Layout and applies one change.
    auto add = [&] (const char* name, const Image& image, auto change, bool opens)
    {
        Layout l;
        change (l);
        cases.push_back ({ name, &image, l, opens });
    };
    add ("as written", grey, [] (Layout&) {}, true);
    // Counts larger than the rows need are accepted.
    add ("strips longer than their rows", grey, [] (Layout& l) { l.countChangedStrip = 1; l.countChange = 500; }, true);
    add ("last strip longer than its rows", rgb, [] (Layout& l) { l.countChangedStrip = 3; l.countChange = 1; }, true);
    add ("width 2^31 - 1", rgb, [] (Layout& l) { l.claimedWidth = 0x7FFFFFFF; }, false);
    // 101 columns would need 101 × 16 = 1616 bytes from strips of 1600. One more row makes the
    // last strip need 13 rows, 1300 of its 1200 bytes, and 16 claimed bits double every need.
    add ("one column wider", grey, [] (Layout& l) { l.claimedWidth = 101; }, false);
    add ("one row taller", grey, [] (Layout& l) { l.claimedHeight = 61; }, false);
    add ("16-bit samples claimed over 8-bit strips", grey, [] (Layout& l) { l.claimedBits = 16; }, false);
    add ("a middle strip one byte short", grey, [] (Layout& l) { l.countChangedStrip = 1; l.countChange = -1; }, false);
    add ("last strip one byte short", rgb, [] (Layout& l) { l.countChangedStrip = 3; l.countChange = -1; }, false);
    add ("a strip at offset 0", grey, [] (Layout& l) { l.offsetChangedStrip = 2; l.newOffset = 0; }, false);
    // 1 << 30 lies far past the end of this file.
    add ("a strip past the end of the file", grey, [] (Layout& l) { l.offsetChangedStrip = 2; l.newOffset = 1u << 30; }, false);
    // A byte count past the end is wrong, but the rows it must hold are there.
    add ("a byte count running past the end of the file", grey, [] (Layout& l) { l.countChangedStrip = 3; l.countChange = 1 << 20; }, true);
    add ("rows running past the end of the file", grey, [] (Layout& l) { l.offsetChangedStrip = 3; }, false);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The first build still has newOffset 0; because the offset does not change the size,
        // measuring that build gives the final file's size.
        if (c.layout.offsetChangedStrip == 3)
        {
            // The last strip's 1200 bytes start 100 bytes before the end; the
            // file's size does not depend on the offset written.
            c.layout.newOffset = buildStripTiff (*c.image, c.layout).size() - 100;
        }
        auto opened = openBytes (buildStripTiff (*c.image, c.layout));
        // Files that open must also give correct level-0 tiles.
        ASSERT_EQ (bool (opened.loader), c.opens);
        if (c.opens)
            expectLevelZeroEquals (*opened.loader, *c.image);
    }
}

// The virtual grid of level 0 has no more tiles than a tiled level may have.
// A sparse file of 2^31 bytes backs a grey image 2^31 - 1 pixels wide whose
// strips of one row all share the same bytes; 2048 rows make exactly the
// largest grid (8388608 x 8 tiles), one more row makes too many.
TEST (StripTiffLoader, VirtualGridIsCapped)
{
    const std::string dir = testfiles::makeTempDir ("grid");
    const uint32_t width = 0x7FFFFFFF;
    for (const uint32_t height : { 2048u, 2049u })
    {
        SCOPED_TRACE (height);
        TiffBuilder b;
        const size_t ifd = b.addIfd();
        const uint32_t rowAt = 1u << 20;   // past the directory, inside the sparse file
        b.addLongs (ifd, 256, { width });
        b.addLongs (ifd, 257, { height });
        b.addShorts (ifd, 258, { 8 });
        b.addShorts (ifd, 259, { 1 });
        b.addShorts (ifd, 262, { 1 });
        // height strips all start at rowAt, one row each, and each count is the full width.
        b.addLongs (ifd, 273, std::vector<uint32_t> (height, rowAt));
        b.addShorts (ifd, 277, { 1 });
        b.addLongs (ifd, 278, { 1 });
        b.addLongs (ifd, 279, std::vector<uint32_t> (height, width));
        const auto head = b.build();
        ASSERT_LT (head.size(), size_t (rowAt));
        const std::string path = dir + "/wide.tif";
        ASSERT_TRUE (testfiles::writeFile (path, head));
        // The file ends exactly where the shared row does, at rowAt + width, so every strip lies
        // inside it.
        std::filesystem::resize_file (path, uint64_t (rowAt) + width);

        auto opened = openPath (path);
        // 8388608 is (2^31 - 1) / 256 rounded up. Rows over 256 rounded up give 8 or 9 tile rows,
        // so 67108864 or 75497472 tiles.
        const int64_t tiles = int64_t (8388608) * ((height + 255) / 256);
        // Opening must succeed exactly when the grid stays within kMaxLevelTiles.
        ASSERT_EQ (bool (opened.loader), tiles <= SVSRawTileLoader::kMaxLevelTiles);
        if (opened.loader)
        {
            int across = 0, down = 0;
            opened.loader->getTileGrid (0, 0, across, down);
            EXPECT_EQ (int64_t (across) * down, tiles);
        }
    }
}

TEST (StripTiffLoader, ResolutionAndMagnification)
{
    const Image image = makeImage (64, 64, 1, 8, 2);
    Layout layout;
    layout.resolution = true;
    auto opened = openBytes (buildStripTiff (image, layout));
    ASSERT_TRUE (opened.loader);
    double h = 0, v = 0;
    opened.loader->getResolution (0, h, v);
    // The loader reports the 40000 stored with unit 3 multiplied by 2.54.
    EXPECT_DOUBLE_EQ (h, 40000 * 2.54);
    EXPECT_DOUBLE_EQ (v, 40000 * 2.54);
    // No objective is named; the resolution is the scale, 40X.
    EXPECT_EQ (opened.loader->getMagnification (0), 0);
    EXPECT_EQ (slideScaleOf (*opened.loader).magnification, 40.0);
    EXPECT_EQ (opened.loader->getDescription(), "a strip image");

    auto plain = openBytes (buildStripTiff (image, Layout {}));
    plain.loader->getResolution (0, h, v);
    // Without resolution tags both values are 0 and slideScaleOf knows no scale.
    EXPECT_EQ (h + v, 0.0);
    EXPECT_EQ (plain.loader->getMagnification (0), 0);
    EXPECT_FALSE (slideScaleOf (*plain.loader).known());
}

// Eight threads reading random tiles of every level get one thread's bytes.
TEST (StripTiffLoader, ThreadsReadTheSameTiles)
{
    // 2600 × 1500 gives two levels; level 0 alone has an 11 × 6 grid.
    const Image image = makeImage (2600, 1500, 3, 8, 8);
    auto opened = openBytes (buildStripTiff (image, Layout {}));
    ASSERT_TRUE (opened.loader);
    auto& loader = *opened.loader;
    struct Key { int x, y, level; };
    std::vector<Key> keys;
    std::vector<std::vector<uint8_t>> expected;
    std::vector<qn_level_size> sizes;
    loader.getLevelSizes (0, sizes);
    ASSERT_EQ (sizes.size(), 2u);
    qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Expected bytes come from single-threaded reads first, so the threads are checked against one
    // thread's answer.
    for (int level = 0; level < int (sizes.size()); ++level)
    {
        int across = 0, down = 0;
        loader.getTileGrid (level, 0, across, down);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
            {
                keys.push_back ({ x, y, level });
                ASSERT_TRUE (loader.readTile (x, y, level, 0, c.get(), PixelType_RGB));
                expected.push_back (packedRows (*c));
            }
    }
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            // Each thread has its own generator and container; only the loader is shared.
            std::mt19937 random (uint32_t (t) + 3);
            qn_ptr<imageContainer> mine = qn_ptr<imageContainer>::adopt (createImageContainer());
            for (int i = 0; i < 40; ++i)
            {
                const size_t k = random() % keys.size();
                // A failed read also counts as a mismatch.
                if (! loader.readTile (keys[k].x, keys[k].y, keys[k].level, 0, mine.get(), PixelType_RGB) || packedRows (*mine) != expected[k])
                    ++mismatches;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (mismatches.load(), 0);
}
