// The slide tile loader: decoded tiles of every compression compared with
// independent readers (libtiff, OpenSlide, opj_decompress), edge tiles,
// refusals, concurrency, and the open road's factories.

#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "support/JpegFixtures.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace
{
    // Pixels of a tile packed row after row.
    struct Pixels
    {
        // Width and height are those of the container as read, so an edge tile shows its cropped
        // size here.
        int width = 0;
        int height = 0;
        // Bytes per pixel as the container reports it, e.g. 3 for 8-bit RGB and 6 for 16-bit RGB.
        int bytesPerPixel = 0;
        // Exactly width * height * bytesPerPixel bytes, with no row padding, so two Pixels of
        // equal shape compare byte for byte.
        std::vector<uint8_t> bytes;
    };

    // Yields an empty pointer when the file stream cannot be opened or the slide loader refuses
    // it; callers test the pointer with ASSERT_TRUE or bool(loader).
    qn_ptr<qn_tileloader_base> openLoader (const std::string& path)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        if (openFileStream (stream, path.c_str()) != StreamResult_Ok)
            return loader;
        openSlideLoader (stream.get(), &loader);
        return loader;
    }

    // Copies only the visible width * bytesPerPixel bytes of each row and drops whatever lies
    // between that and the row step. A cropped edge tile therefore packs to just its own pixels.
    Pixels packed (imageContainer& c)
    {
        Pixels p;
        p.width = c.getWidth();
        p.height = c.getHeight();
        p.bytesPerPixel = c.getBytesPerPixel();
        uint8_t* data = nullptr;
        int step = 0;
        // The container is locked only while its rows are copied and is unlocked before returning.
        c.lock (data, step);
        for (int row = 0; row < p.height; ++row)
            p.bytes.insert (p.bytes.end(), data + int64_t (row) * step, data + int64_t (row) * step + p.width * p.bytesPerPixel);
        c.unlock();
        return p;
    }

    // Each call adopts a fresh container, so no read sees pixels left by an earlier one. The
    // fourth readTile argument is 0 throughout; the edge test shows that 1 there is refused.
    bool readTilePixels (qn_tileloader_base& loader, int x, int y, int level, int type, Pixels& out)
    {
        qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (! loader.readTile (x, y, level, 0, c.get(), type))
            return false;
        out = packed (*c);
        return true;
    }

    // libtiff's RGBA decode of a tile, as RGB rows cut to w x h.
    bool libtiffRgbTile (const std::string& path, int directory, int x, int y, int w, int h, Pixels& out)
    {
        // The file is opened anew on each call, so the comparison never shares libtiff state with
        // the loader under test.
        TIFF* t = TIFFOpen (path.c_str(), "r");
        if (t == nullptr)
            return false;
        uint32_t tw = 0, th = 0;
        // If the directory or either tile dimension cannot be read, ok is false. tw and th then
        // stay 0, the raster is empty, and the read below is skipped.
        bool ok = TIFFSetDirectory (t, uint16_t (directory)) && TIFFGetField (t, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField (t, TIFFTAG_TILELENGTH, &th);
        std::vector<uint32_t> rgba (size_t (tw) * th);
        // Tile indices become pixel coordinates, e.g. tile 2 with tw = 256 starts at column 512.
        ok = ok && TIFFReadRGBATile (t, uint32_t (x) * tw, uint32_t (y) * th, rgba.data());
        TIFFClose (t);
        if (! ok)
            return false;
        // Three bytes per pixel, because the alpha of the RGBA raster is dropped below.
        out = { w, h, 3, {} };
        // The RGBA raster's origin is the bottom left.
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
            {
                // Row 0 of the output takes raster row th - 1, the top of the tile. Only the first
                // w columns of each row are kept, so an edge tile is cut to its level's edge.
                const uint32_t v = rgba[size_t (th - 1 - row) * tw + size_t (col)];
                out.bytes.push_back (uint8_t (TIFFGetR (v)));
                out.bytes.push_back (uint8_t (TIFFGetG (v)));
                out.bytes.push_back (uint8_t (TIFFGetB (v)));
            }
        return true;
    }

    // The stored samples of a tile as libtiff decodes them (host order), cut to w x h.
    bool libtiffSampleTile (const std::string& path, int x, int y, int w, int h, int bytesPerPixel, Pixels& out,
                            int directory = 0)
    {
        // Also reopens the file per call, like libtiffRgbTile.
        TIFF* t = TIFFOpen (path.c_str(), "r");
        if (t == nullptr)
            return false;
        if (! TIFFSetDirectory (t, uint16_t (directory)))
        {
            TIFFClose (t);
            return false;
        }
        uint32_t tw = 0, th = 0;
        // The tile dimensions are not checked here. A failed read shows up as a zero-sized tile
        // buffer and a failed TIFFReadTile.
        TIFFGetField (t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField (t, TIFFTAG_TILELENGTH, &th);
        std::vector<uint8_t> tile (size_t (TIFFTileSize (t)));
        // TIFFReadTile returns the decoded bytes of a full tile, tw columns wide even at the
        // level's edge. A return of 0 or less counts as failure.
        const bool ok = TIFFReadTile (t, tile.data(), uint32_t (x) * tw, uint32_t (y) * th, 0, 0) > 0;
        TIFFClose (t);
        if (! ok)
            return false;
        out = { w, h, bytesPerPixel, {} };
        // Copies the first w pixels of each of the first h rows. Example: a 700-wide level with
        // 256 tiles has a last column 188 wide, so with 3 bytes per pixel each row starts 768
        // bytes after the last and 564 bytes are kept.
        for (int row = 0; row < h; ++row)
            out.bytes.insert (out.bytes.end(), tile.begin() + std::ptrdiff_t (size_t (row) * tw * bytesPerPixel),
                              tile.begin() + std::ptrdiff_t (size_t (row) * tw * bytesPerPixel + size_t (w) * bytesPerPixel));
        return true;
    }

    // Returns the largest absolute difference of any byte pair, 0 when the two are identical.
    int maxDifference (const Pixels& a, const Pixels& b)
    {
        if (a.width != b.width || a.height != b.height || a.bytes.size() != b.bytes.size())
            return 1 << 20;
        int worst = 0;
        for (size_t i = 0; i < a.bytes.size(); ++i)
            worst = std::max (worst, std::abs (int (a.bytes[i]) - int (b.bytes[i])));
        return worst;
    }

    // One row of the libtiff comparison table: how the fixture is written, how it may be rewritten
    // by an external tool, and the pixel type the loader must report.
    struct Generated
    {
        const char* name;
        // tile is the side of the square tiles the fixture writes.
        uint32_t width, height, tile;
        uint16_t samples, bits;
        bool bigTiff, bigEndian;
        uint16_t compression;        // of the libtiff writer (1 or 5)
        const char* recompress;      // a command turning {in} into {out}, or null
        // Expected from getPixelType for level 0, and for every level in the stored-sample branch.
        int expectedPixelType;
    };
}

// Interior and bottom-right tiles of every level against libtiff's own
// decode, for each compression the loader reads.
TEST (SlideLoader, TilesEqualLibtiffForEveryCompression)
{
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("vips");
    // Cases with a recompress command are written uncompressed (1) first, then turned into JPEG by
    // vips or tiffcp. The others keep the libtiff writer's own compression, raw or LZW.
    const Generated cases[] = {
        { "jpeg420-pyramid", 1900, 1300, 256, 3, 8, false, false, 1,
          "vips tiffsave {in} {out} --tile --pyramid --compression jpeg --tile-width 256 --tile-height 256 --Q 85", PixelType_YCbCr },
        { "jpeg-rgb-240", 880, 500, 240, 3, 8, false, false, 1, "tiffcp -c jpeg:r {in} {out}", PixelType_RGB },
        { "lzw-predictor", 700, 520, 256, 3, 8, false, false, 5, nullptr, PixelType_RGB },
        { "lzw-grey", 600, 300, 128, 1, 8, false, false, 5, nullptr, PixelType_Gray },
        { "jpeg-grey-pyramid", 1100, 700, 256, 1, 8, false, false, 1,
          "vips tiffsave {in} {out} --tile --pyramid --compression jpeg --tile-width 256 --tile-height 256 --Q 85", PixelType_Gray },
        { "raw-240", 880, 500, 240, 3, 8, false, false, 1, nullptr, PixelType_RGB },
        { "bigtiff-be-16bit", 600, 400, 256, 3, 16, true, true, 1, nullptr, PixelType_RGB16 },
        { "bigtiff-be-lzw-grey16", 520, 300, 256, 1, 16, true, true, 5, nullptr, PixelType_Gray16 },
    };
    const std::string dir = testfiles::makeTempDir ("slide");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string path = dir + "/" + c.name + ".tif";
        const std::string source = dir + "/" + c.name + "-src.tif";
        // With a recompress command the fixture goes to the -src file and the command writes path;
        // otherwise the fixture is path itself.
        ASSERT_TRUE (slidefixtures::writeTiledTiff (c.recompress ? source : path, c.width, c.height, c.tile, c.samples,
                                                    c.bits, c.bigTiff, c.bigEndian, c.compression));
        if (c.recompress != nullptr)
        {
            std::string command = c.recompress;
            // Only the first {in} and {out} are replaced. Each command in the table holds each
            // placeholder once, and a missing one would make replace throw.
            command.replace (command.find ("{in}"), 4, testfiles::shellQuote (source));
            command.replace (command.find ("{out}"), 5, testfiles::shellQuote (path));
            ASSERT_EQ (testfiles::run (command), 0) << command;
        }

        qn_ptr<qn_tileloader_base> loader = openLoader (path);
        ASSERT_TRUE (loader);
        EXPECT_EQ (loader->getPixelType (0, 0), c.expectedPixelType);
        std::vector<qn_level_size> levels;
        loader->getLevelSizes (0, levels);
        ASSERT_FALSE (levels.empty());
        // Only the vips --pyramid commands are expected to produce a multi-level file, here at
        // least three levels.
        if (c.recompress != nullptr && std::string (c.recompress).find ("pyramid") != std::string::npos)
            EXPECT_GE (levels.size(), 3u);
        const bool sixteen = c.bits == 16;
        // Bytes per stored pixel, e.g. 3 samples of 16 bits give 6.
        const int bytesPerPixel = c.samples * (sixteen ? 2 : 1);
        for (int level = 0; level < int (levels.size()); ++level)
        {
            int across = 0, down = 0, tw = 0, th = 0, ew = 0, eh = 0;
            loader->getTileGrid (level, 0, across, down);
            loader->getTileSize (0, tw, th);
            // getEdgeSize is reached through the SVSRawTileLoader class the cast takes the loader
            // to be. It gives the width of the last tile column and the height of the last tile
            // row.
            static_cast<SVSRawTileLoader*> (loader.get())->getEdgeSize (level, 0, ew, eh);
            // A middle tile and the bottom-right one. For 700 x 520 with 256 tiles the grid is 3 x
            // 3, so tiles 1,1 and 2,2.
            const int positions[][2] = { { across / 2, down / 2 }, { across - 1, down - 1 } };
            for (const auto& p : positions)
            {
                SCOPED_TRACE (::testing::Message() << "level " << level << " tile " << p[0] << "," << p[1]);
                // Only the last column and last row are cropped to the edge size; inner tiles are
                // full size.
                const int w = p[0] + 1 == across ? ew : tw;
                const int h = p[1] + 1 == down ? eh : th;
                Pixels ours, theirs;
                // 16-bit, LZW, raw and grey cases compare the stored samples exactly. Only the
                // colour JPEG cases (jpeg420-pyramid and jpeg-rgb-240) take the RGB branch.
                if (sixteen || c.compression == 5 || c.recompress == nullptr || c.expectedPixelType == PixelType_Gray)
                {
                    // Stored samples: exact, in the level's own type (the
                    // tile threads ask for that type; grey JPEG tiles too).
                    EXPECT_EQ (loader->getPixelType (level, 0), c.expectedPixelType);
                    // The level's own pixel type is requested, so no conversion stands between the
                    // loader's samples and libtiff's.
                    ASSERT_TRUE (readTilePixels (*loader, p[0], p[1], level, loader->getPixelType (level, 0), ours));
                    ASSERT_TRUE (libtiffSampleTile (path, p[0], p[1], w, h, bytesPerPixel, theirs, level));
                    EXPECT_EQ (maxDifference (ours, theirs), 0);
                }
                else
                {
                    // RGB is requested even where the level reports YCbCr, so the loader must do
                    // the colour conversion that TIFFReadRGBATile does.
                    ASSERT_TRUE (readTilePixels (*loader, p[0], p[1], level, PixelType_RGB, ours));
                    ASSERT_TRUE (libtiffRgbTile (path, level, p[0], p[1], w, h, theirs));
                    // libtiffRgbTile sets its shape from w and h, so the loader's own cropping is
                    // checked explicitly here.
                    EXPECT_EQ (ours.width, w);
                    EXPECT_EQ (ours.height, h);
                    // The same libjpeg decodes both, upsampling and colour
                    // conversion included: equal to the last bit.
                    EXPECT_EQ (maxDifference (ours, theirs), 0);
                }
            }
        }
    }
}

// A JPEG tile of the last column whose level edge is 160 of 240 pixels
// comes back as a 160-wide container of the requested type.
TEST (SlideLoader, EdgeTileOfPartialColumnIsCropped)
{
    // A 880 x 500 image with 240 tiles gives a 4 x 3 grid. The last column is 880 - 720 = 160 wide
    // and the last row 500 - 480 = 20 tall.
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("edge");
    ASSERT_TRUE (slidefixtures::writeTiledTiff (dir + "/src.tif", 880, 500, 240, 3, 8, false, false, 1));
    ASSERT_EQ (testfiles::run ("tiffcp -c jpeg " + testfiles::shellQuote (dir + "/src.tif") + " " + testfiles::shellQuote (dir + "/j.tif")), 0);
    qn_ptr<qn_tileloader_base> loader = openLoader (dir + "/j.tif");
    ASSERT_TRUE (loader);
    qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Tile 3,2 is the bottom-right corner, so both its width and height are cut. BGR is requested
    // to show the container takes the requested type.
    ASSERT_TRUE (loader->readTile (3, 2, 0, 0, c.get(), PixelType_BGR));
    EXPECT_EQ (c->getWidth(), 160);
    EXPECT_EQ (c->getHeight(), 20);
    EXPECT_EQ (c->getType(), PixelType_BGR);

    // Outside the grid: never a tile of the next row.
    for (const auto& p : std::vector<std::pair<int, int>> { { 4, 0 }, { 0, 3 }, { -1, 0 }, { 0, -1 } })
        EXPECT_FALSE (loader->readTile (p.first, p.second, 0, 0, c.get(), PixelType_RGB));
    // A level of 1, a 1 in the fourth argument and a negative level are all refused like
    // out-of-grid tiles.
    EXPECT_FALSE (loader->readTile (0, 0, 1, 0, c.get(), PixelType_RGB));
    EXPECT_FALSE (loader->readTile (0, 0, 0, 1, c.get(), PixelType_RGB));
    EXPECT_FALSE (loader->readTile (0, 0, -4, 0, c.get(), PixelType_RGB));
}

// Every tile of the real slide against OpenSlide's rendering of the region.
TEST (SlideLoader, RealSlideEqualsOpenSlideEverywhere)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-write-png");
    REQUIRE_TOOL ("convert");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    const std::string dir = testfiles::makeTempDir ("cmu");
    // Renders a 2220 x 2967 region at level 0 from 0,0. The convert step then strips alpha and
    // writes raw 8-bit RGB rows as the reference.
    ASSERT_EQ (testfiles::run ("openslide-write-png " + testfiles::shellQuote (slide) + " 0 0 0 2220 2967 " + testfiles::shellQuote (dir + "/all.png")), 0);
    ASSERT_EQ (testfiles::run ("convert " + testfiles::shellQuote (dir + "/all.png") + " -alpha off -depth 8 " + testfiles::shellQuote ("rgb:" + dir + "/all.rgb")), 0);
    const std::vector<uint8_t> reference = testfiles::readFile (dir + "/all.rgb");
    // The raw reference holds width * height * 3 bytes with no header or padding.
    ASSERT_EQ (reference.size(), size_t (2220) * 2967 * 3);

    qn_ptr<qn_tileloader_base> loader = openLoader (slide);
    ASSERT_TRUE (loader);
    int across = 0, down = 0;
    loader->getTileGrid (0, 0, across, down);
    // 2220 / 240 gives 9 full columns plus one of 60, and 2967 / 240 gives 12 full rows plus one
    // of 87, hence 10 x 13.
    ASSERT_EQ (across, 10);
    ASSERT_EQ (down, 13);
    int worst = 0;
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
        {
            Pixels ours;
            ASSERT_TRUE (readTilePixels (*loader, x, y, 0, PixelType_RGB, ours)) << x << "," << y;
            // Edge tiles are cropped to 2220 - 2160 = 60 columns and 2967 - 2880 = 87 rows.
            ASSERT_EQ (ours.width, x + 1 == across ? 2220 - 9 * 240 : 240);
            ASSERT_EQ (ours.height, y + 1 == down ? 2967 - 12 * 240 : 240);
            for (int row = 0; row < ours.height; ++row)
                for (int i = 0; i < ours.width * 3; ++i)
                {
                    // Byte index into the reference of the tile's row at pixel column x * 240.
                    // E.g. x = 1, y = 0, row = 0, i = 0 gives 720.
                    const size_t at = (size_t (y * 240 + row) * 2220 + size_t (x) * 240) * 3 + size_t (i);
                    worst = std::max (worst, std::abs (int (ours.bytes[size_t (row) * ours.width * 3 + size_t (i)]) - int (reference[at])));
                }
        }
    EXPECT_EQ (worst, 0);
}

// JPEG 2000 tiles (33003) against opj_decompress of the same codestreams.
TEST (SlideLoader, Jpeg2000TilesEqualOpenJpegTool)
{
    REQUIRE_TOOL ("opj_compress");
    REQUIRE_TOOL ("opj_decompress");
    const std::string dir = testfiles::makeTempDir ("j2k");
    // Two tiles across, one down: 256 and an edge of 100 columns.
    std::vector<std::vector<uint8_t>> streams;
    for (int i = 0; i < 2; ++i)
    {
        const std::string pnm = dir + "/t" + std::to_string (i) + ".ppm";
        ASSERT_TRUE (testfiles::writeFile (pnm, jpegfixtures::makePnm (256, 256, 3, 77u + uint32_t (i))));
        // -r 8 sets a compression rate, so the code is lossy. The reference is therefore
        // opj_decompress's output for the same codestream, not the source PPM.
        ASSERT_EQ (testfiles::run ("opj_compress -i " + pnm + " -o " + dir + "/t" + std::to_string (i) + ".j2k -r 8 >/dev/null"), 0);
        streams.push_back (testfiles::readFile (dir + "/t" + std::to_string (i) + ".j2k"));
        ASSERT_EQ (testfiles::run ("opj_decompress -i " + dir + "/t" + std::to_string (i) + ".j2k -o " + dir + "/d" + std::to_string (i) + ".ppm >/dev/null"), 0);
    }
    TiffBuilder b;
    // appendBlob returns each codestream's offset in the file; these offsets become the
    // TileOffsets entries below.
    const uint64_t a = b.appendBlob (streams[0]);
    const uint64_t c = b.appendBlob (streams[1]);
    const size_t ifd = b.addIfd();
    // ImageWidth 356 = one 256 tile plus a 100-column edge; ImageLength is one tile row of 256.
    b.addLongs (ifd, 256, { 356 });
    b.addLongs (ifd, 257, { 256 });
    b.addShorts (ifd, 258, { 8, 8, 8 });
    // Compression 33003 with Photometric 2 (RGB) and three 8-bit samples.
    b.addShorts (ifd, 259, { 33003 });
    b.addShorts (ifd, 262, { 2 });
    b.addAscii (ifd, 270, "Aperio Image Library\n356x256 -> 356x256 - |AppMag = 20|MPP = 0.5");
    b.addShorts (ifd, 277, { 3 });
    b.addLongs (ifd, 322, { 256 });
    b.addLongs (ifd, 323, { 256 });
    // TileOffsets and TileByteCounts list the two codestreams in tile order, left then right,
    // written as 32-bit LONGs.
    b.addLongs (ifd, 324, { uint32_t (a), uint32_t (c) });
    b.addLongs (ifd, 325, { uint32_t (streams[0].size()), uint32_t (streams[1].size()) });
    ASSERT_TRUE (testfiles::writeFile (dir + "/slide.svs", b.build()));

    qn_ptr<qn_tileloader_base> loader = openLoader (dir + "/slide.svs");
    ASSERT_TRUE (loader);
    // Both the level-0 decoder check and decoder creation must succeed for a JPEG 2000 level.
    EXPECT_TRUE (loader->hasTileDecoder (0));
    qn_ptr<qn_tileDecoder_base> decoder;
    EXPECT_TRUE (loader->createTileDecoder (decoder, 0));
    EXPECT_TRUE (decoder);
    for (int x = 0; x < 2; ++x)
    {
        Pixels ours;
        ASSERT_TRUE (readTilePixels (*loader, x, 0, 0, PixelType_RGB, ours));
        jpegfixtures::Picture theirs;
        ASSERT_TRUE (jpegfixtures::parsePnm (testfiles::readFile (dir + "/d" + std::to_string (x) + ".ppm"), theirs));
        // The second tile is cropped to the 100 columns inside the 356-wide level.
        const int w = x == 0 ? 256 : 100;
        ASSERT_EQ (ours.width, w);
        ASSERT_EQ (ours.height, 256);
        int worst = 0;
        for (int row = 0; row < 256; ++row)
            for (int i = 0; i < w * 3; ++i)
                worst = std::max (worst, std::abs (int (ours.bytes[size_t (row * w * 3 + i)]) - int (theirs.samples[size_t (row * 256 * 3 + i)])));
        EXPECT_EQ (worst, 0);
    }
}

// Uncompressed tiles: rows copied unchanged; a stored tile too short for
// its rows is a failed read, never a partly blank tile.
TEST (SlideLoader, UncompressedTileRowsAndShortTiles)
{
    std::vector<uint8_t> tile (256 * 256 * 3);
    std::mt19937 random (5);
    for (auto& v : tile)
        v = uint8_t (random());
    // Three stored sizes: the full tile, one byte short, and a mere 1000 bytes. Only the first
    // holds every row.
    for (const uint32_t storedBytes : { uint32_t (tile.size()), uint32_t (tile.size() - 1), uint32_t (1000) })
    {
        SCOPED_TRACE (storedBytes);
        TiffBuilder b;
        slidefixtures::Level level;
        level.width = 256;
        level.height = 256;
        level.compression = 1;
        level.tileOffset = b.appendBlob (std::vector<uint8_t> (tile.begin(), tile.begin() + storedBytes));
        level.tileByteCount = storedBytes;
        slidefixtures::addLevel (b, level);
        auto opened = slidefixtures::openBytes (b.build());
        ASSERT_TRUE (opened.accepted);
        qn_ptr<qn_tileloader_base> loader;
        ASSERT_TRUE (openSlideLoader (opened.stream.get(), &loader));
        Pixels ours;
        const bool read = readTilePixels (*loader, 0, 0, 0, PixelType_RGB, ours);
        // A short stored tile must fail the whole read rather than return a tile with missing
        // rows.
        EXPECT_EQ (read, storedBytes == tile.size());
        if (read)
            EXPECT_EQ (ours.bytes, tile);
    }
}

// A buffer that held another tile is reused without a clear before the
// rows are copied: an edge tile must still leave nothing of the old pixels,
// inside the level or in the part of the buffer beyond its edge.
TEST (SlideLoader, EdgeTileInAUsedBufferKeepsNothingOfItsOldPixels)
{
    std::vector<uint8_t> tile (256 * 256 * 3);
    std::mt19937 random (9);
    // Bytes run from 1 to 255, never 0, so any tile byte left beyond the edge shows up in the zero
    // check below.
    for (auto& v : tile)
        v = uint8_t (1 + random() % 255);
    TiffBuilder b;
    slidefixtures::Level level;
    // With 256 tiles a 300-wide level has a second column of 300 - 256 = 44 columns.
    level.width = 300;             // tiles of the second column hold 44 columns
    level.height = 200;            // and 200 rows
    level.compression = 1;
    level.tileOffset = b.appendBlob (tile);
    level.tileByteCount = uint32_t (tile.size());
    slidefixtures::addLevel (b, level);
    auto opened = slidefixtures::openBytes (b.build());
    ASSERT_TRUE (opened.accepted);
    qn_ptr<qn_tileloader_base> loader;
    ASSERT_TRUE (openSlideLoader (opened.stream.get(), &loader));

    auto used = qn_ptr<imageContainer>::adopt (createImageContainer());
    // A full 256 x 256 container filled with 0xEE stands for a buffer that held another tile.
    ASSERT_TRUE (used->create (PixelType_RGB, 256, 256, true));
    used->fill (0xEE);
    // Tile 1,0 is the edge tile: the container comes back cropped to 44 x 200.
    ASSERT_TRUE (loader->readTile (1, 0, 0, 0, used.get(), PixelType_RGB));
    ASSERT_EQ (used->getWidth(), 44);
    ASSERT_EQ (used->getHeight(), 200);
    const Pixels inside = packed (*used);
    // Each of the 200 rows must equal the first 44 pixels of the corresponding stored 256-wide
    // row.
    for (int row = 0; row < 200; ++row)
        ASSERT_TRUE (std::equal (inside.bytes.begin() + row * 44 * 3, inside.bytes.begin() + (row + 1) * 44 * 3,
                                 tile.begin() + row * 256 * 3)) << "row " << row;

    // uncrop shows the whole buffer again, including the part beyond the tile's edge.
    used->uncrop();
    const Pixels whole = packed (*used);
    ASSERT_EQ (whole.width, 256);
    ASSERT_EQ (whole.height, 256);
    for (int row = 0; row < 256; ++row)
        for (int column = row < 200 ? 44 : 0; column < 256; ++column)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ (whole.bytes[size_t ((row * 256 + column) * 3 + c)], 0) << column << "," << row;
}

namespace
{
    // Rewrites the n-th Predictor entry of a little-endian classic file as
    // libtiff writes it (SHORT, one value 2, inline) to another type and value.
    bool patchPredictor (std::vector<uint8_t>& bytes, int occurrence, uint16_t type, uint16_t value)
    {
        // The exact bytes of the Predictor entry as libtiff writes it in a little-endian classic
        // file; the search matches them whole.
        const uint8_t entry[] = { 0x3D, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00 };
        auto at = bytes.begin();
        // After each match, at is advanced one byte, so the next search finds the following entry;
        // occurrence 0 is the first. Fewer matches than occurrence + 1 return false.
        for (int n = 0; ; ++n, ++at)
        {
            at = std::search (at, bytes.end(), std::begin (entry), std::end (entry));
            if (at == bytes.end())
                return false;
            if (n == occurrence)
                break;
        }
        // The type field follows the two-byte tag, and the inline value follows the four-byte
        // count. Both are written low byte first, as the file is little-endian.
        at[2] = uint8_t (type);
        at[3] = uint8_t (type >> 8);
        at[8] = uint8_t (value);
        at[9] = uint8_t (value >> 8);
        return true;
    }
}

// LZW pixels are read with no predictor or horizontal differencing only. A
// level with any other Predictor would read every tile with wrong pixels:
// level 0 refuses the slide, a later level is skipped, as a level of another
// compression is. libtiff and OpenSlide refuse these levels too.
TEST (SlideLoader, LzwLevelsWithAPredictorNoReaderUndoesAreRefused)
{
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("predictor");
    ASSERT_TRUE (slidefixtures::writeTiledTiff (dir + "/0.tif", 600, 400, 256, 3, 8, false, false, 5));
    ASSERT_TRUE (slidefixtures::writeTiledTiff (dir + "/1.tif", 300, 200, 256, 3, 8, false, false, 5));
    // tiffcp writes both files as the two directories of one LZW file with horizontal
    // differencing, so each directory has its own Predictor entry.
    ASSERT_EQ (testfiles::run ("tiffcp -c lzw:2 " + dir + "/0.tif " + dir + "/1.tif " + dir + "/two.tif"), 0);
    const std::vector<uint8_t> pyramid = testfiles::readFile (dir + "/two.tif");

    struct Case { const char* name; uint16_t type, value; };
    // Type 3 is SHORT; type 2 is ASCII, which makes the entry a non-numeric value.
    const Case cases[] = {
        { "horizontal differencing", 3, 2 },
        { "none", 3, 1 },
        { "floating point", 3, 3 },
        { "0", 3, 0 },
        { "an unknown value", 3, 7 },
        { "not a number", 2, 0x33 },
    };
    for (const auto& c : cases)
        for (const int level : { 0, 1 })
        {
            SCOPED_TRACE (::testing::Message() << c.name << " on level " << level);
            std::vector<uint8_t> bytes = pyramid;
            ASSERT_TRUE (patchPredictor (bytes, level, c.type, c.value));
            const std::string path = dir + "/patched.tif";
            ASSERT_TRUE (testfiles::writeFile (path, bytes));
            // Only SHORT predictors of 1 or 2 can be read. Every other case makes the patched
            // level unreadable.
            const bool readable = c.type == 3 && (c.value == 1 || c.value == 2);

            qn_ptr<qn_tileloader_base> loader = openLoader (path);
            // An unreadable level 0 refuses the slide outright, while an unreadable level 1 still
            // leaves a loader.
            ASSERT_EQ (bool (loader), readable || level > 0);
            if (! loader)
                continue;
            std::vector<qn_level_size> levels;
            loader->getLevelSizes (0, levels);
            // A refused level 1 is dropped, so only level 0 remains.
            ASSERT_EQ (levels.size(), readable ? 2u : 1u);
            if (c.value == 1)
                continue;   // the stored differences, read as they are
            for (int l = 0; l < int (levels.size()); ++l)
            {
                Pixels ours, theirs;
                // Tile 1,0 exists on both levels: 600 / 256 gives three columns and 300 / 256
                // gives two.
                ASSERT_TRUE (readTilePixels (*loader, 1, 0, l, PixelType_RGB, ours));
                // The libtiff crop takes ours' shape, and maxDifference still checks that shape
                // against nothing stale.
                ASSERT_TRUE (libtiffSampleTile (path, 1, 0, ours.width, ours.height, 3, theirs, l));
                EXPECT_EQ (maxDifference (ours, theirs), 0);
            }
        }

    // Uncompressed tiles have no predictor step: libtiff ignores the tag on
    // them and reads the stored samples, and so does the loader.
    std::vector<uint8_t> tile (256 * 256 * 3);
    std::mt19937 random (7);
    for (auto& v : tile)
        v = uint8_t (random());
    TiffBuilder b;
    slidefixtures::Level raw;
    raw.width = raw.height = 256;
    raw.compression = 1;
    raw.tileOffset = b.appendBlob (tile);
    raw.tileByteCount = uint32_t (tile.size());
    const size_t ifd = slidefixtures::addLevel (b, raw);
    // Tag 317 is Predictor; the value 3 is put on a level whose tiles are stored uncompressed.
    b.addShorts (ifd, 317, { 3 });
    const std::string path = dir + "/raw.tif";
    ASSERT_TRUE (testfiles::writeFile (path, b.build()));
    qn_ptr<qn_tileloader_base> loader = openLoader (path);
    ASSERT_TRUE (loader);
    Pixels ours, theirs;
    ASSERT_TRUE (readTilePixels (*loader, 0, 0, 0, PixelType_RGB, ours));
    EXPECT_EQ (ours.bytes, tile);
    ASSERT_TRUE (libtiffSampleTile (path, 0, 0, 256, 256, 3, theirs));
    EXPECT_EQ (ours.bytes, theirs.bytes);
}

// The corrupt tile of a real file fails cleanly every time; its intact twin reads.
TEST (SlideLoader, CorruptRealTileFailsCleanly)
{
    REQUIRE_SLIDES();
    qn_ptr<qn_tileloader_base> good = openLoader (testfiles::slidesDir() + "/small.svs");
    ASSERT_TRUE (good);
    Pixels pixels;
    // A tile of the intact file must read and be 16 pixels wide.
    EXPECT_TRUE (readTilePixels (*good, 0, 0, 0, PixelType_RGB, pixels));
    EXPECT_EQ (pixels.width, 16);

    qn_ptr<qn_tileloader_base> bad = openLoader (testfiles::slidesDir() + "/unreadable.svs");
    ASSERT_TRUE (bad);
    // Repeated reads of the corrupt tile must each fail, so a failure leaves no state that makes a
    // later read succeed or crash.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (readTilePixels (*bad, 0, 0, 0, PixelType_RGB, pixels));
}

TEST (SlideLoader, FactoriesAndRefusedFilesLeaveNoLoader)
{
    qn_ptr<qn_tileloader_base> loader;
    // Both factories take a null stream without crashing and produce no loader.
    EXPECT_FALSE (openSlideLoader (nullptr, &loader));
    EXPECT_EQ (createSlideLoader (nullptr), nullptr);

    // A file the inspection refuses: the loader (which holds the stream) is gone.
    TiffBuilder b;
    slidefixtures::Level level;
    level.compression = 8;   // Deflate: no decoder
    slidefixtures::addLevel (b, level);
    // The shared_ptr keeps the bytes alive for as long as the memory stream reads from them.
    auto bytes = std::make_shared<std::vector<uint8_t>> (b.build());
    qn_ptr<qn_stream> stream;
    ASSERT_EQ (createMemoryStream (stream, bytes->data(), uint32_t (bytes->size())), StreamResult_Ok);
    // The stream's reference count before opening is the baseline for the refusal checks below.
    const int before = stream->getReferenceCount();
    EXPECT_FALSE (openSlideLoader (stream.get(), &loader));
    EXPECT_FALSE (loader);
    // A refused open must release any reference the loader took on the stream.
    EXPECT_EQ (stream->getReferenceCount(), before);
    // A null output pointer is refused as well and takes no lasting reference.
    EXPECT_FALSE (openSlideLoader (stream.get(), nullptr));
    EXPECT_EQ (stream->getReferenceCount(), before);

    REQUIRE_SLIDES();
    qn_ptr<qn_stream> boxes;
    ASSERT_EQ (openFileStream (boxes, (testfiles::slidesDir() + "/boxes.tiff").c_str()), StreamResult_Ok);
    EXPECT_FALSE (openSlideLoader (boxes.get(), &loader));
    // After the refusal only the local pointer holds the stream, so its count is back to 1.
    EXPECT_EQ (boxes->getReferenceCount(), 1);
}

// Eight threads reading random tiles of one loader get the bytes one thread gets.
TEST (SlideLoader, ThreadsReadTheSameTiles)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("threads");
    ASSERT_TRUE (slidefixtures::writeTiledTiff (dir + "/src.tif", 1500, 1100, 256, 3, 8, false, false, 1));
    // A JPEG pyramid gives several levels whose tiles all go into the random pool.
    ASSERT_EQ (testfiles::run ("vips tiffsave " + dir + "/src.tif " + dir + "/p.tif --tile --pyramid --compression jpeg --tile-width 256 --tile-height 256"), 0);
    qn_ptr<qn_tileloader_base> loader = openLoader (dir + "/p.tif");
    ASSERT_TRUE (loader);

    struct Key { int x, y, level; };
    std::vector<Key> keys;
    std::vector<qn_level_size> levels;
    loader->getLevelSizes (0, levels);
    for (int level = 0; level < int (levels.size()); ++level)
    {
        int across = 0, down = 0;
        loader->getTileGrid (level, 0, across, down);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                keys.push_back ({ x, y, level });
    }
    // Expected bytes come from one thread reading each tile in turn, before any thread starts.
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& k : keys)
    {
        Pixels p;
        ASSERT_TRUE (readTilePixels (*loader, k.x, k.y, k.level, PixelType_RGB, p));
        expected.push_back (p.bytes);
    }

    // Atomic, because every thread increments it concurrently.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            // Each thread gets its own seed, so the threads request different tile sequences.
            std::mt19937 random (uint32_t (t) + 1);
            for (int i = 0; i < 60; ++i)
            {
                const size_t k = random() % keys.size();
                Pixels p;
                // A failed read counts as a mismatch, just like bytes that differ from the
                // single-thread result.
                if (! readTilePixels (*loader, keys[k].x, keys[k].y, keys[k].level, PixelType_RGB, p) || p.bytes != expected[k])
                    ++mismatches;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (mismatches.load(), 0);
}
