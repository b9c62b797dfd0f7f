// The three-channel loader: what it forwards to the red loader and what it
// answers itself, the merge of three grey strip TIFFs cut from one RGB image
// by vips (8 and 16 bits) against the RGB file itself, three grey JPEG
// pyramids against vips's decode, refusals of channels whose levels or
// tiles do not match, and many threads reading through one loader.

#include "core/imageContainer.h"
#include "codecs/qn_tileDecoder_base.h"
#include "formats/MultiChannelLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "formats/qn_svs_saver.h"
#include "support/FakeTileLoader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <thread>

namespace
{
    using Fake = qn_ptr<FakeTileLoader>;

    Fake makeFake (std::vector<qn_level_size> levels, int type, int tile = 256)
    {
        // Square tiles of side `tile`, 256 unless given. Adopting the new fake leaves the handle
        // as its only holder, which the reference counts checked below depend on: 1 while nothing
        // else holds it.
        return Fake::adopt (FakeTileLoader::create (levels, tile, tile, type));
    }

    qn_ptr<MultiChannelLoader> merge (qn_tileloader_base* r, qn_tileloader_base* g, qn_tileloader_base* b)
    {
        // Adopts whatever the factory returns, so a refusal comes back as a null handle rather
        // than an error.
        return qn_ptr<MultiChannelLoader>::adopt (createMultiChannelLoader (r, g, b));
    }

    // A tile's pixels packed row after row, with its size and type.
    struct Tile
    {
        // -1 marks a tile that was never filled, so a failed read in readAll never equals a real
        // tile.
        int type = -1;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bytes;
        // Every field must match. The bytes compare without row padding because readTile packs
        // them.
        bool operator== (const Tile& o) const { return type == o.type && width == o.width && height == o.height && bytes == o.bytes; }
    };

    // Reads one tile into a fresh container and packs it into `out`, copying only width times
    // bytes-per-pixel from each row, so any padding beyond that in the row stride is dropped and
    // tiles from loaders with different strides compare equal. On a failed read it returns false
    // and leaves `out` as it was.
    bool readTile (qn_tileloader_base& loader, int x, int y, int level, int type, Tile& out)
    {
        auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (! loader.readTile (x, y, level, 0, c.get(), type))
            return false;
        out.type = c->getType();
        out.width = c->getWidth();
        out.height = c->getHeight();
        out.bytes.clear();
        uint8_t* data = nullptr;
        int step = 0;
        // `step` is the container's row stride in bytes and may exceed the packed row length,
        // which is why each row is copied on its own.
        c->lock (data, step);
        const size_t rowBytes = size_t (c->getWidth()) * c->getBytesPerPixel();
        for (int r = 0; r < c->getHeight(); ++r)
            out.bytes.insert (out.bytes.end(), data + size_t (r) * step, data + size_t (r) * step + rowBytes);
        c->unlock();
        return true;
    }

    // Every tile of every level of a loader, in level, row, column order.
    std::vector<Tile> readAll (qn_tileloader_base& loader, int type)
    {
        // A failed read is reported and its empty Tile is still pushed, so the vector keeps one
        // entry per grid position and a later comparison fails at that position instead of
        // shifting every tile after it.
        std::vector<Tile> tiles;
        std::vector<qn_level_size> levels;
        // The level count comes from getLevelSizes and each level's grid from getTileGrid, so the
        // walk follows whatever pyramid the loader reports.
        loader.getLevelSizes (0, levels);
        for (int level = 0; level < int (levels.size()); ++level)
        {
            int across = 0, down = 0;
            loader.getTileGrid (level, 0, across, down);
            for (int y = 0; y < down; ++y)
                for (int x = 0; x < across; ++x)
                {
                    Tile t;
                    EXPECT_TRUE (readTile (loader, x, y, level, type, t)) << "tile " << x << "," << y << " level " << level;
                    tiles.push_back (t);
                }
        }
        return tiles;
    }

    // An uncompressed RGB strip TIFF of smooth gradients and noise, written
    // by the writer the export uses.
    bool writeRgbTiff (const std::string& path, int width, int height, bool sixteenBit)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_svs_saver> saver;
        if (createFileStream (stream, path.c_str()) != StreamResult_Ok || ! createSvsSaver (stream.get(), saver))
            return false;
        const int type = sixteenBit ? PixelType_RGB16 : PixelType_RGB;
        // Strips of 32 rows. With a height of 1100 that is 34 full strips and a last one of 12
        // rows, from the std::min below.
        const int rows = 32;
        saver->setCompression (TiffCompression_None);
        if (! saver->beginStrips (width, height, type, rows))
            return false;
        // A fixed seed makes the blue noise identical on every run. Every file in one test is also
        // cut from the same image.
        std::mt19937 random (17);
        for (int y0 = 0; y0 < height; y0 += rows)
        {
            auto strip = qn_ptr<imageContainer>::adopt (createImageContainer());
            const int h = std::min (rows, height - y0);
            if (! strip->create (type, width, h, true))
                return false;
            uint8_t* data = nullptr;
            int step = 0;
            strip->lock (data, step);
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c)
                    {
                        const int y = y0 + r;
                        // Each channel its own pattern, so a swapped channel shows.
                        const int v = c == 0 ? x * 3 + y : c == 1 ? y * 2 : (x ^ y) + int (random() & 31);
                        if (sixteenBit)
                            reinterpret_cast<uint16_t*> (data + size_t (r) * step)[3 * x + c] = uint16_t (v * 97 + c * 1000);
                        else
                            data[size_t (r) * step + 3 * x + c] = uint8_t (v);
                    }
            strip->unlock();
            // The strip goes in at its first row, `y0`. A failed write stops the file there and
            // returns false.
            if (! saver->writeStrip (y0, strip.get()))
                return false;
        }
        // Success depends on finish as well, since the file is only complete once it is finished.
        return saver->finish();
    }

    qn_ptr<qn_tileloader_base> openStripLoader (const std::string& path)
    {
        // Returns a null loader if the stream cannot be opened or openChannelLoader refuses the
        // file. The helper is also used for tiled JPEG pyramids and slides, not only strip files.
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        if (openFileStream (stream, path.c_str()) == StreamResult_Ok)
            openChannelLoader (stream.get(), &loader);
        return loader;
    }

    // The three channels of an RGB TIFF as grey TIFFs, cut by vips.
    bool extractBands (const std::string& rgb, const std::string& dir, std::string (&out)[3])
    {
        // The paths are filled in before vips runs, so the caller has every name even when a later
        // band fails.
        const char* names[3] = { "r.tif", "g.tif", "b.tif" };
        for (int band = 0; band < 3; ++band)
        {
            out[band] = dir + "/" + names[band];
            std::string log;
            // Band index 0, 1, 2 picks red, green, blue. stderr goes into the log, which is
            // reported on a non-zero exit.
            if (testfiles::run ("vips extract_band " + testfiles::shellQuote (rgb) + " " + testfiles::shellQuote (out[band])
                                + " " + std::to_string (band) + " 2>&1", &log) != 0)
            {
                ADD_FAILURE() << log;
                return false;
            }
        }
        return true;
    }
}

// Red has two levels and 128-pixel tiles while green and blue have one level of 256. Every
// geometric answer matches red's, which shows the merged loader takes geometry from red alone.
TEST (MultiChannelLoader, ForwardsToTheRedLoader)
{
    Fake red = makeFake ({ { 1000, 800 }, { 500, 400 } }, PixelType_Gray, 128);
    Fake green = makeFake ({ { 1000, 800 } }, PixelType_Gray);
    Fake blue = makeFake ({ { 1000, 800 } }, PixelType_Gray);
    red->setResolution (1200.0, 2400.0);
    red->setMagnification (40);
    red->setDescription ("red file");
    red->setFileSize (1000);
    green->setFileSize (200);
    blue->setFileSize (30);
    green->setMagnification (10);

    auto merged = merge (red.get(), green.get(), blue.get());
    ASSERT_NE (merged, nullptr);
    qn_tileloader_base& m = *merged;

    double rx = 0, ry = 0;
    // The resolution comes from red, and each axis keeps its own value.
    m.getResolution (0, rx, ry);
    EXPECT_EQ (rx, 1200.0);
    EXPECT_EQ (ry, 2400.0);
    int w = 0, h = 0;
    m.getTileSize (0, w, h);
    EXPECT_EQ (w, 128);
    std::vector<qn_level_size> levels;
    m.getLevelSizes (0, levels);
    EXPECT_EQ (levels, (std::vector<qn_level_size> { { 1000, 800 }, { 500, 400 } }));
    // Level 1 is 500 x 400 in 128-pixel tiles: ceil(500 / 128) = 4 across and ceil(400 / 128) = 4
    // down.
    m.getTileGrid (1, 0, w, h);
    EXPECT_EQ (w, 4);
    EXPECT_EQ (h, 4);
    m.getLevelSize (1, 0, w, h);
    EXPECT_EQ (w, 500);
    EXPECT_EQ (red->getTotalTileCount (0), m.getTotalTileCount (0));
    // The merged loader answers these itself: one image, and RGB at every level whatever red's
    // grey type.
    EXPECT_EQ (m.getImageCount(), 1);
    EXPECT_EQ (m.getPixelType (0, 0), PixelType_RGB);
    EXPECT_EQ (m.getPixelType (1, 0), PixelType_RGB);
    EXPECT_EQ (m.getCompression (0), red->getCompression (0));
    EXPECT_EQ (m.getSubsampling (0), red->getSubsampling (0));
    EXPECT_EQ (m.getDescription(), "red file");
    // The file size is the sum of all three, 1000 + 200 + 30 = 1230. The magnification stays red's
    // 40, and green's 10 is ignored.
    EXPECT_EQ (m.getFileSize(), 1230);
    EXPECT_EQ (m.getMagnification (0), 40);
    // Level 0 is 1000 x 800 in 128-pixel tiles, giving an 8 x 7 grid. So (7, 6) is the last tile,
    // and column 8 is past the edge.
    EXPECT_TRUE (m.tileExists (7, 6, 0, 0));
    EXPECT_FALSE (m.tileExists (8, 0, 0, 0));
    EXPECT_EQ (m.getFormatCode(), 0);
    EXPECT_EQ (m.reservedValueD(), 100);

    qn_ptr<qn_raw_tile> raw;
    qn_ptr<qn_tileDecoder_base> decoder;
    // Every path to stored, raw or JPEG data is refused, so merged tiles come only from readTile.
    // `raw` is never set.
    EXPECT_FALSE (m.hasTileDecoder (0));
    EXPECT_FALSE (m.createTileDecoder (decoder, 0));
    EXPECT_FALSE (m.isYCbCr (0));
    EXPECT_FALSE (m.readThumbnailJpeg (raw, 0));
    EXPECT_FALSE (m.readRawTile (0, 0, 0, 0, raw));
    EXPECT_FALSE (m.readStoredTile (0, 0, 0, 0, raw));
    EXPECT_FALSE (m.readJpegTables (0, 0, raw));
    EXPECT_EQ (raw, nullptr);

    // Nothing of the three is asked to stop: the hooks do nothing.
    m.abort();
    m.threadStarted();
    EXPECT_EQ (red->abortCount(), 0);
}

// The constructor is used directly because the factory refuses a null red (see the next test).
// With no red every query answers its zero default instead of failing.
TEST (MultiChannelLoader, DefaultsWithoutARedLoader)
{
    Fake green = makeFake ({ { 1000, 800 } }, PixelType_Gray);
    Fake blue = makeFake ({ { 1000, 800 } }, PixelType_Gray);
    green->setFileSize (200);
    auto merged = qn_ptr<MultiChannelLoader> (new MultiChannelLoader (PixelType_RGB, nullptr, green.get(), blue.get()));
    qn_tileloader_base& m = *merged;

    // Starting from -1 proves the loader wrote the zeros rather than leaving the values alone.
    double rx = -1, ry = -1;
    m.getResolution (0, rx, ry);
    int w = -1, h = -1, across = -1, down = -1, lw = -1, lh = -1;
    m.getTileSize (0, w, h);
    m.getTileGrid (0, 0, across, down);
    m.getLevelSize (0, 0, lw, lh);
    // Prefilled so the empty result shows getLevelSizes clears the vector rather than only
    // appending.
    std::vector<qn_level_size> levels { { 1, 1 } };
    m.getLevelSizes (0, levels);
    EXPECT_EQ (std::vector<double> ({ rx, ry }), std::vector<double> ({ 0.0, 0.0 }));
    EXPECT_EQ (std::vector<int> ({ w, h, across, down, lw, lh }), std::vector<int> (6, 0));
    EXPECT_TRUE (levels.empty());
    EXPECT_EQ (m.getTotalTileCount (0), 0);
    EXPECT_EQ (m.getCompression (0), 0);
    EXPECT_EQ (m.getSubsampling (0), Subsampling_Other);
    EXPECT_EQ (m.getDescription(), "");
    EXPECT_EQ (m.getFileSize(), 0);
    EXPECT_EQ (m.getMagnification (0), 1);
    EXPECT_FALSE (m.tileExists (0, 0, 0, 0));
    EXPECT_EQ (m.getPixelType (0, 0), PixelType_RGB);
    qn_ptr<qn_tileDecoder_base> decoder;
    EXPECT_FALSE (m.createTileDecoder (decoder, 0));

    auto tile = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Without red the read fails before any channel is asked for pixels, so green records no
    // reads.
    EXPECT_FALSE (m.readTile (0, 0, 0, 0, tile.get(), PixelType_RGB));
    EXPECT_EQ (green->totalReads(), 0);
}

TEST (MultiChannelLoader, CreationFollowsTheRedLoadersType)
{
    // Counting live fakes before and after the scope proves every loader the merged loaders held
    // is released once they go.
    const int before = FakeTileLoader::liveInstances();
    {
        struct Case { int red, green; int output; };
        // Grey red gives RGB and Gray16 red gives RGB16. Any other red type is refused, while
        // green's type passes unchecked.
        const Case cases[] = {
            { PixelType_Gray, PixelType_Gray, PixelType_RGB },
            { PixelType_Gray16, PixelType_Gray16, PixelType_RGB16 },
            { PixelType_RGB, PixelType_Gray, PixelType_None },
            { PixelType_RGB16, PixelType_Gray, PixelType_None },
            { PixelType_8u_C1, PixelType_Gray, PixelType_None },
            // Green and blue are the command's to check, not the factory's.
            { PixelType_Gray, PixelType_RGB, PixelType_RGB },
        };
        for (const Case& c : cases)
        {
            Fake r = makeFake ({ { 300, 300 } }, c.red);
            Fake g = makeFake ({ { 300, 300 } }, c.green);
            Fake b = makeFake ({ { 300, 300 } }, PixelType_Gray);
            auto merged = merge (r.get(), g.get(), b.get());
            if (c.output == PixelType_None)
            {
                EXPECT_EQ (merged, nullptr) << "red type " << c.red;
                // On success each input gains one reference held by the merged loader, making 2. A
                // refusal adds none.
                EXPECT_EQ (r->getReferenceCount(), 1) << "a refusal keeps no reference";
            }
            else
            {
                ASSERT_NE (merged, nullptr) << "red type " << c.red;
                EXPECT_EQ (merged->getPixelType (0, 0), c.output);
                EXPECT_EQ (r->getReferenceCount(), 2);
                EXPECT_EQ (b->getReferenceCount(), 2);
            }
        }

        Fake r = makeFake ({ { 300, 300 } }, PixelType_Gray);
        // A null in any position is refused. The same fake passed twice is never left holding a
        // reference.
        EXPECT_EQ (merge (nullptr, r.get(), r.get()), nullptr);
        EXPECT_EQ (merge (r.get(), nullptr, r.get()), nullptr);
        EXPECT_EQ (merge (r.get(), r.get(), nullptr), nullptr);
        EXPECT_EQ (r->getReferenceCount(), 1);
    }
    EXPECT_EQ (FakeTileLoader::liveInstances(), before) << "the merged loader released its three loaders";
}

TEST (MultiChannelLoader, ReadsAndRefusesTilesOfFakeChannels)
{
    // A 600 x 300 level in 256-pixel tiles is a 3 x 2 grid, with an edge column 600 - 512 = 88
    // wide and a bottom row 300 - 256 = 44 high.
    Fake red = makeFake ({ { 600, 300 } }, PixelType_Gray);
    Fake green = makeFake ({ { 600, 300 } }, PixelType_Gray);
    Fake blue = makeFake ({ { 600, 300 } }, PixelType_Gray);
    auto merged = merge (red.get(), green.get(), blue.get());
    ASSERT_NE (merged, nullptr);

    // The edge tile: 88 x 44, every channel the grey value of its tile.
    Tile t;
    ASSERT_TRUE (readTile (*merged, 2, 1, 0, PixelType_RGB, t));
    EXPECT_EQ (t.type, PixelType_RGB);
    EXPECT_EQ (t.width, 88);
    EXPECT_EQ (t.height, 44);
    // All three fakes share a type and position, so each returns the same grey value, and every
    // byte of the 88 * 44 * 3 = 11616 is that value.
    const uint8_t v = uint8_t (FakeTileLoader::pixelValue (PixelType_Gray, 2, 1, 0, 0));
    EXPECT_EQ (t.bytes, std::vector<uint8_t> (size_t (88) * 44 * 3, v));

    // Converted to the type asked for.
    ASSERT_TRUE (readTile (*merged, 0, 0, 0, PixelType_BGR, t));
    EXPECT_EQ (t.type, PixelType_BGR);

    // A conversion that cannot be done fails the read.
    auto dest = qn_ptr<imageContainer>::adopt (createImageContainer());
    EXPECT_FALSE (merged->readTile (0, 0, 0, 0, dest.get(), PixelType_NoLayout));

    // A channel that fails its read fails the tile and leaves the
    // destination as it was.
    blue->failTile ({ 1, 0, 0 }, 1);
    // A fresh container, so a type of None afterwards proves the failed read wrote nothing into
    // it.
    dest = qn_ptr<imageContainer>::adopt (createImageContainer());
    EXPECT_FALSE (merged->readTile (1, 0, 0, 0, dest.get(), PixelType_RGB));
    EXPECT_EQ (dest->getType(), PixelType_None);
    EXPECT_TRUE (merged->readTile (1, 0, 0, 0, dest.get(), PixelType_RGB)) << "the retry reads it";

    // A smaller green image: its level is not red's size, so no tile of it
    // is read, the edge tile (narrower than red's) nor a full one.
    Fake smallGreen = makeFake ({ { 580, 300 } }, PixelType_Gray);
    auto mismatched = merge (red.get(), smallGreen.get(), blue.get());
    ASSERT_NE (mismatched, nullptr);
    EXPECT_FALSE (readTile (*mismatched, 2, 0, 0, PixelType_RGB, t));
    EXPECT_FALSE (readTile (*mismatched, 1, 0, 0, PixelType_RGB, t));
}

TEST (MultiChannelLoader, MergesGreyFilesCutFromOneRgbImage)
{
    REQUIRE_TOOL ("vips");
    // The same check runs at 8 and 16 bits. The grey cut of each band must merge back to exactly
    // the RGB file's pixels.
    for (const bool sixteen : { false, true })
    {
        SCOPED_TRACE (sixteen ? "16 bits" : "8 bits");
        const std::string dir = testfiles::makeTempDir ("merge");
        const std::string rgbPath = dir + "/rgb.tif";
        // More than four tiles both ways, so the strip loader makes a reduced level too.
        ASSERT_TRUE (writeRgbTiff (rgbPath, 1300, 1100, sixteen));
        std::string bands[3];
        ASSERT_TRUE (extractBands (rgbPath, dir, bands));

        auto rgb = openStripLoader (rgbPath);
        qn_ptr<qn_tileloader_base> channel[3];
        for (int i = 0; i < 3; ++i)
            channel[i] = openStripLoader (bands[i]);
        ASSERT_NE (rgb, nullptr);
        ASSERT_TRUE (channel[0] && channel[1] && channel[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (checkChannelLoader (*channel[i], i == 0 ? nullptr : channel[0].get()), "");

        auto merged = merge (channel[0].get(), channel[1].get(), channel[2].get());
        ASSERT_NE (merged, nullptr);
        const int type = sixteen ? PixelType_RGB16 : PixelType_RGB;
        EXPECT_EQ (merged->getPixelType (0, 0), type);
        std::vector<qn_level_size> levels;
        merged->getLevelSizes (0, levels);
        ASSERT_EQ (levels.size(), 2u);

        // Both are read as the same type, so the packed bytes of matching tiles can be compared
        // directly.
        const std::vector<Tile> expected = readAll (*rgb, type);
        const std::vector<Tile> got = readAll (*merged, type);
        ASSERT_EQ (got.size(), expected.size());
        // ASSERT stops at the first differing tile so a broken merge does not flood the log.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE (got[i] == expected[i]) << "tile " << i;

        EXPECT_EQ (merged->getFileSize(), channel[0]->getFileSize() + channel[1]->getFileSize() + channel[2]->getFileSize());
    }
}

namespace
{
    // A grey JPEG pyramid of a grey file, written by vips.
    bool writeGreyJpegPyramid (const std::string& grey, const std::string& out)
    {
        std::string log;
        // Tiled 256 x 256 pyramid with JPEG at quality 90. The tile size is what the tile widths
        // later in the test assume.
        const int status = testfiles::run ("vips tiffsave " + testfiles::shellQuote (grey) + " " + testfiles::shellQuote (out)
                                           + " --tile --pyramid --compression jpeg --tile-width 256 --tile-height 256 --Q 90 2>&1", &log);
        EXPECT_EQ (status, 0) << log;
        return status == 0;
    }

    // A page of a pyramid as vips decodes it: width x height grey bytes.
    std::vector<uint8_t> vipsPage (const std::string& pyramid, int page, const std::string& dir)
    {
        // Every page goes through the same page.raw, which the next call overwrites. On failure it
        // returns empty, and the size check after the call then fails.
        const std::string raw = dir + "/page.raw";
        std::string log;
        if (testfiles::run ("vips rawsave " + testfiles::shellQuote (pyramid + "[page=" + std::to_string (page) + "]") + " "
                            + testfiles::shellQuote (raw) + " 2>&1", &log) != 0)
        {
            ADD_FAILURE() << log;
            return {};
        }
        return testfiles::readFile (raw);
    }
}

// Three grey JPEG pyramids (the grey bands of one image) merge into colour
// tiles whose channels are the pages vips decodes, at every level.
TEST (MultiChannelLoader, MergesGreyJpegPyramidsAsVipsDecodesThem)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("merge");
    ASSERT_TRUE (writeRgbTiff (dir + "/rgb.tif", 1300, 1100, false));
    std::string bands[3], pyramids[3];
    ASSERT_TRUE (extractBands (dir + "/rgb.tif", dir, bands));
    qn_ptr<qn_tileloader_base> channel[3];
    for (int i = 0; i < 3; ++i)
    {
        pyramids[i] = dir + "/jpeg" + std::to_string (i) + ".tif";
        ASSERT_TRUE (writeGreyJpegPyramid (bands[i], pyramids[i]));
        channel[i] = openStripLoader (pyramids[i]);
        ASSERT_NE (channel[i], nullptr);
        ASSERT_EQ (channel[i]->getCompression (0), TiffCompression_JPEG);
        EXPECT_EQ (channel[i]->getPixelType (0, 0), PixelType_Gray);
        EXPECT_EQ (checkChannelLoader (*channel[i], i == 0 ? nullptr : channel[0].get()), "");
    }
    auto merged = merge (channel[0].get(), channel[1].get(), channel[2].get());
    ASSERT_NE (merged, nullptr);

    std::vector<qn_level_size> levels;
    merged->getLevelSizes (0, levels);
    // At least three levels, so levels after the first are compared too.
    ASSERT_GE (levels.size(), 3u);
    for (int level = 0; level < int (levels.size()); ++level)
    {
        SCOPED_TRACE (::testing::Message() << "level " << level);
        const int width = levels[size_t (level)].width, height = levels[size_t (level)].height;
        std::vector<uint8_t> pages[3];
        for (int i = 0; i < 3; ++i)
        {
            pages[i] = vipsPage (pyramids[i], level, dir);
            ASSERT_EQ (pages[i].size(), size_t (width) * size_t (height));
        }
        int across = 0, down = 0;
        merged->getTileGrid (level, 0, across, down);
        // Three tiles per level: the first, the middle and the last. The last one tests the
        // partial edge; at level 0, 1300 x 1100 gives a 20 x 76 corner tile (1300 - 1280, 1100 -
        // 1024).
        for (const auto& p : { std::array<int, 2> { 0, 0 }, std::array<int, 2> { across / 2, down / 2 }, std::array<int, 2> { across - 1, down - 1 } })
        {
            Tile t;
            ASSERT_TRUE (readTile (*merged, p[0], p[1], level, PixelType_RGB, t)) << "tile " << p[0] << "," << p[1];
            ASSERT_EQ (t.type, PixelType_RGB);
            ASSERT_EQ (t.width, std::min (256, width - 256 * p[0]));
            ASSERT_EQ (t.height, std::min (256, height - 256 * p[1]));
            int differing = 0;
            // Tile pixel (x, y) channel c sits at (y * tile width + x) * 3 + c. It is compared
            // with the page pixel at row 256 * tile row + y, column 256 * tile column + x.
            // Equality must be exact: the merged decode must match vips byte for byte.
            for (int y = 0; y < t.height; ++y)
                for (int x = 0; x < t.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        differing += t.bytes[(size_t (y) * size_t (t.width) + size_t (x)) * 3 + size_t (c)]
                                  != pages[c][size_t (256 * p[1] + y) * size_t (width) + size_t (256 * p[0] + x)];
            EXPECT_EQ (differing, 0) << "tile " << p[0] << "," << p[1];
        }
    }
}

// A strip file's reduced level is a quarter of its size where a pyramid's
// next level is a half: at open the channels are refused, and a merged
// loader made over them anyway never returns a tile of mixed scales.
TEST (MultiChannelLoader, ChannelsWithOtherLevelSizesAreRefused)
{
    // Level 0 matches in size across all three, but level 1 differs between the strip file and the
    // pyramid. The check refuses the pair in either order, while two pyramids pass.
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("merge");
    ASSERT_TRUE (writeRgbTiff (dir + "/rgb.tif", 1300, 1100, false));
    std::string bands[3];
    ASSERT_TRUE (extractBands (dir + "/rgb.tif", dir, bands));
    ASSERT_TRUE (writeGreyJpegPyramid (bands[1], dir + "/g-jpeg.tif"));
    ASSERT_TRUE (writeGreyJpegPyramid (bands[2], dir + "/b-jpeg.tif"));
    auto strip = openStripLoader (bands[0]);
    auto green = openStripLoader (dir + "/g-jpeg.tif");
    auto blue = openStripLoader (dir + "/b-jpeg.tif");
    ASSERT_TRUE (strip && green && blue);

    std::vector<qn_level_size> stripLevels, pyramidLevels;
    strip->getLevelSizes (0, stripLevels);
    green->getLevelSizes (0, pyramidLevels);
    ASSERT_GE (stripLevels.size(), 2u);
    ASSERT_GE (pyramidLevels.size(), 2u);
    ASSERT_EQ (stripLevels[0], pyramidLevels[0]);
    ASSERT_NE (stripLevels[1], pyramidLevels[1]);

    EXPECT_EQ (checkChannelLoader (*green, strip.get()), "File does not have the same levels as previous file.");
    EXPECT_EQ (checkChannelLoader (*strip, green.get()), "File does not have the same levels as previous file.");
    EXPECT_EQ (checkChannelLoader (*blue, green.get()), "");

    // Merged despite the refusal, level 0 still reads, and every tile of red's level 1 grid must
    // fail rather than mix scales.
    auto merged = merge (strip.get(), green.get(), blue.get());
    ASSERT_NE (merged, nullptr);
    Tile t;
    EXPECT_TRUE (readTile (*merged, 0, 0, 0, PixelType_RGB, t)) << "level 0 is one size in all three";
    int across = 0, down = 0;
    merged->getTileGrid (1, 0, across, down);
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            EXPECT_FALSE (readTile (*merged, x, y, 1, PixelType_RGB, t)) << "level 1 tile " << x << "," << y;
}

TEST (MultiChannelLoader, SmallerGreenFileIsRefused)
{
    // Green is cropped to 560 x 280 from 600 x 300, so its level no longer matches red's.
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("merge");
    const std::string rgbPath = dir + "/rgb.tif";
    ASSERT_TRUE (writeRgbTiff (rgbPath, 600, 300, false));
    std::string bands[3];
    ASSERT_TRUE (extractBands (rgbPath, dir, bands));
    const std::string smallGreen = dir + "/g-small.tif";
    std::string log;
    ASSERT_EQ (testfiles::run ("vips crop " + testfiles::shellQuote (bands[1]) + " " + testfiles::shellQuote (smallGreen)
                               + " 0 0 560 280 2>&1", &log), 0) << log;

    auto r = openStripLoader (bands[0]);
    auto g = openStripLoader (smallGreen);
    auto b = openStripLoader (bands[2]);
    ASSERT_TRUE (r && g && b);
    EXPECT_EQ (checkChannelLoader (*g, r.get()), "File is not the same size as previous file.");

    auto merged = merge (r.get(), g.get(), b.get());
    ASSERT_NE (merged, nullptr);
    Tile t;
    // Tile (0, 0) is a full 256 x 256 in both, yet the read fails, because the level sizes differ.
    EXPECT_FALSE (readTile (*merged, 0, 0, 0, PixelType_RGB, t)) << "green's level is 560 x 280, red's 600 x 300";
    EXPECT_FALSE (readTile (*merged, 2, 0, 0, PixelType_RGB, t)) << "green's edge tile is 48 wide, red's 88";
    EXPECT_FALSE (readTile (*merged, 0, 1, 0, PixelType_RGB, t)) << "green's last row is 24 high, red's 44";
}

TEST (MultiChannelLoader, ManyThreadsReadWhatOneReads)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("merge");
    const std::string rgbPath = dir + "/rgb.tif";
    ASSERT_TRUE (writeRgbTiff (rgbPath, 1300, 1100, false));
    std::string bands[3];
    ASSERT_TRUE (extractBands (rgbPath, dir, bands));
    // The loaders opened here are temporaries. The merged loader holds its own reference to each,
    // as the reference counts in CreationFollowsTheRedLoadersType show, so they stay alive after
    // the statement.
    auto merged = merge (openStripLoader (bands[0]).get(), openStripLoader (bands[1]).get(), openStripLoader (bands[2]).get());
    ASSERT_NE (merged, nullptr);

    // A single-threaded read is the reference every thread must match.
    const std::vector<Tile> single = readAll (*merged, PixelType_RGB);

    // Positions are built in the same level, row, column order as readAll, so index i here is tile
    // i of `single`.
    std::vector<std::array<int, 3>> positions;
    std::vector<qn_level_size> levels;
    merged->getLevelSizes (0, levels);
    for (int level = 0; level < int (levels.size()); ++level)
    {
        int across = 0, down = 0;
        merged->getTileGrid (level, 0, across, down);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
                positions.push_back ({ x, y, level });
    }
    ASSERT_EQ (positions.size(), single.size());

    constexpr int threadCount = 8;
    // Each thread writes only its own row of results and its own failure slot, sized up front, so
    // only the merged loader is shared between threads.
    std::vector<std::vector<Tile>> results (threadCount, std::vector<Tile> (positions.size()));
    std::vector<int> failures (threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&, t]
        {
            // Each thread walks the tiles from another starting point.
            for (size_t k = 0; k < positions.size(); ++k)
            {
                // The offset spreads the starting tiles: thread 0 starts at tile 0, thread 3 at
                // 21, wrapping modulo the tile count.
                const size_t i = (k + size_t (t) * 7) % positions.size();
                const auto& p = positions[i];
                if (! readTile (*merged, p[0], p[1], p[2], PixelType_RGB, results[size_t (t)][i]))
                    ++failures[size_t (t)];
            }
        });
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t)
    {
        EXPECT_EQ (failures[size_t (t)], 0);
        for (size_t i = 0; i < single.size(); ++i)
            ASSERT_TRUE (results[size_t (t)][i] == single[i]) << "thread " << t << " tile " << i;
    }
}

TEST (MultiChannelLoader, ChannelCheckMessages)
{
    // The reference red is 1000 x 800 grey with 256-pixel tiles. Each case changes one property
    // and expects the matching message.
    Fake red = makeFake ({ { 1000, 800 } }, PixelType_Gray, 256);
    struct Case { std::vector<qn_level_size> levels; int type; int tile; bool isRed; const char* message; };
    // RGB is refused whether or not there is a red. Gray16 passes as red but is a format mismatch
    // against a grey red. Height 801, tile 512 and an extra level each produce their own message,
    // and an identical channel passes.
    const Case cases[] = {
        { { { 1000, 800 } }, PixelType_RGB, 256, true, "Only grayscale images are supported for this operation." },
        { { { 1000, 800 } }, PixelType_Gray16, 256, true, "" },
        { { { 1000, 800 } }, PixelType_RGB, 256, false, "Only grayscale images are supported for this operation." },
        { { { 1000, 800 } }, PixelType_Gray16, 256, false, "File contains different image format from previous file." },
        { { { 1000, 801 } }, PixelType_Gray, 256, false, "File is not the same size as previous file." },
        { { { 1000, 800 } }, PixelType_Gray, 512, false, "File does not have the same tile size as previous file." },
        { { { 1000, 800 }, { 250, 200 } }, PixelType_Gray, 256, false, "File does not have the same levels as previous file." },
        { { { 1000, 800 } }, PixelType_Gray, 256, false, "" },
    };
    for (const Case& c : cases)
    {
        Fake loader = makeFake (c.levels, c.type, c.tile);
        EXPECT_EQ (checkChannelLoader (*loader, c.isRed ? nullptr : red.get()), c.message);
    }
}

TEST (MultiChannelLoader, ChannelFilesOpenThroughEitherLoader)
{
    const std::string slides = testfiles::slidesDir();
    const std::string dir = testfiles::makeTempDir ("merge");
    const std::string strip = dir + "/strip.tif";
    ASSERT_TRUE (writeRgbTiff (strip, 300, 200, false));
    EXPECT_NE (openStripLoader (strip), nullptr);

    const std::string junk = dir + "/junk.tif";
    // Starts with the little-endian TIFF signature and then garbage. The explicit length of 11
    // keeps the embedded NUL, so the file looks like a TIFF but must still be refused.
    ASSERT_TRUE (testfiles::writeFile (junk, std::string ("II*\0garbage", 11)));
    EXPECT_EQ (openStripLoader (junk), nullptr);

    // The slide directory is optional, so this part is skipped when there is none. A tiled JPEG
    // slide must come back with JPEG compression.
    if (! slides.empty())
    {
        auto tiled = openStripLoader (slides + "/cmu-1-small-region.svs");
        ASSERT_NE (tiled, nullptr);
        EXPECT_EQ (tiled->getCompression (0), TiffCompression_JPEG) << "the slide loader took it";
    }
}
