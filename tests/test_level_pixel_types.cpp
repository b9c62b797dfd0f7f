// The pixel type a level reports is one its tiles can be read as. A
// directory whose tags promise what its compression cannot give (a JPEG
// level of 16-bit grey, stored YCbCr rows, samples of mixed depths) is
// refused when it is the first level, and left out, the rest of the pyramid
// kept, when it is a later one: reported, every read of its tiles would fail
// at every retry and the view would stay blank.

#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "support/JpegFixtures.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    // The values of a SHORT tag of a directory of a classic little-endian
    // TIFF, every one set to value (inline or out of line). False when the
    // directory or the tag is not there.
    bool patchShorts (Bytes& file, int directory, uint16_t tag, uint16_t value)
    {
        if (file.size() < 8 || file[0] != 'I' || file[2] != 42)
            return false;
        auto u16 = [&] (size_t at) { return uint32_t (file[at] | (file[at + 1] << 8)); };
        auto u32 = [&] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };
        size_t ifd = u32 (4);
        for (int d = 0; d < directory && ifd != 0; ++d)
        {
            if (ifd + 2 > file.size())
                return false;
            ifd = u32 (ifd + 2 + 12 * u16 (ifd));
        }
        if (ifd == 0 || ifd + 2 > file.size())
            return false;
        for (size_t i = 0, n = u16 (ifd); i < n && ifd + 2 + 12 * (i + 1) <= file.size(); ++i)
        {
            const size_t entry = ifd + 2 + 12 * i;
            if (u16 (entry) != tag || u16 (entry + 2) != 3)
                continue;
            const uint32_t count = u32 (entry + 4);
            const size_t at = count <= 2 ? entry + 8 : size_t (u32 (entry + 8));
            if (at + 2 * size_t (count) > file.size())
                return false;
            for (uint32_t k = 0; k < count; ++k)
            {
                file[at + 2 * k] = uint8_t (value & 0xFF);
                file[at + 2 * k + 1] = uint8_t (value >> 8);
            }
            return true;
        }
        return false;
    }

    // Sets the second of three values of a SHORT tag (BitsPerSample 8, 16, 8).
    bool patchSecondShort (Bytes& file, uint16_t tag, uint16_t value)
    {
        auto u16 = [&] (size_t at) { return uint32_t (file[at] | (file[at + 1] << 8)); };
        auto u32 = [&] (size_t at) { return u16 (at) | (u16 (at + 2) << 16); };
        const size_t ifd = u32 (4);
        for (size_t i = 0, n = u16 (ifd); i < n; ++i)
        {
            const size_t entry = ifd + 2 + 12 * i;
            if (u16 (entry) == tag && u32 (entry + 4) == 3)
            {
                const size_t at = u32 (entry + 8) + 2;
                file[at] = uint8_t (value & 0xFF);
                file[at + 1] = uint8_t (value >> 8);
                return true;
            }
        }
        return false;
    }

    // A slide loader over a file, else the strip loader (null when neither
    // takes it).
    qn_ptr<qn_tileloader_base> openAny (const std::string& path)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        if (openFileStream (stream, path.c_str()) != StreamResult_Ok)
            return loader;
        if (! openSlideLoader (stream.get(), &loader))
            openVirtualTiffLoader (stream.get(), &loader);
        return loader;
    }

    // The type the tile engine asks a level for: YCbCr JPEG levels decode
    // to RGB.
    int engineType (int reported)
    {
        return reported == PixelType_YCbCr ? PixelType_RGB : reported;
    }

    // A few tiles of every level: the first, the middle and the last.
    void forSampleTiles (qn_tileloader_base& loader, int level, const std::function<void (int, int)>& visit)
    {
        int across = 0, down = 0;
        loader.getTileGrid (level, 0, across, down);
        std::vector<std::pair<int, int>> tiles { { 0, 0 }, { across / 2, down / 2 }, { across - 1, down - 1 } };
        std::sort (tiles.begin(), tiles.end());
        tiles.erase (std::unique (tiles.begin(), tiles.end()), tiles.end());
        for (const auto& [x, y] : tiles)
            visit (x, y);
    }

    // Reads the sample tiles of every level as the level's reported type.
    // A tile whose bytes are damaged fails as any type; one that reads as
    // RGB but not as its reported type is the fault looked for. With
    // intact, every sample tile must read.
    void expectEveryLevelReadsAsReported (qn_tileloader_base& loader, bool intact)
    {
        std::vector<qn_level_size> levels;
        loader.getLevelSizes (0, levels);
        ASSERT_FALSE (levels.empty());
        for (int level = 0; level < int (levels.size()); ++level)
        {
            const int reported = loader.getPixelType (level, 0);
            ASSERT_NE (reported, PixelType_None) << "level " << level;
            forSampleTiles (loader, level, [&] (int x, int y) {
                auto asReported = qn_ptr<imageContainer>::adopt (createImageContainer());
                const bool read = loader.readTile (x, y, level, 0, asReported.get(), engineType (reported));
                if (read)
                {
                    EXPECT_EQ (asReported->getType(), engineType (reported)) << "level " << level << " tile " << x << "," << y;
                    return;
                }
                auto asRgb = qn_ptr<imageContainer>::adopt (createImageContainer());
                EXPECT_FALSE (loader.readTile (x, y, level, 0, asRgb.get(), PixelType_RGB))
                    << "level " << level << " (type " << reported << ") tile " << x << "," << y
                    << " reads as RGB but not as the type its loader reports";
                EXPECT_FALSE (intact) << "level " << level << " tile " << x << "," << y << " of an intact file did not read";
            });
        }
    }

    // A file made wrong on purpose: refused by both loaders when levelsLeft
    // is 0, else open with that many levels, none of them widthLeftOut
    // wide, each reading as the type it reports. The loader, null when
    // refused or failed.
    qn_ptr<qn_tileloader_base> expectLevelsLeft (const std::string& path, int levelsLeft, int widthLeftOut, bool intact)
    {
        qn_ptr<qn_tileloader_base> loader = openAny (path);
        if (levelsLeft == 0)
        {
            EXPECT_FALSE (loader) << "refused by neither loader";
            return {};
        }
        EXPECT_TRUE (loader);
        if (! loader)
            return {};
        std::vector<qn_level_size> levels;
        loader->getLevelSizes (0, levels);
        EXPECT_EQ (int (levels.size()), levelsLeft);
        if (int (levels.size()) != levelsLeft)
            return {};
        for (const qn_level_size& l : levels)
            EXPECT_NE (l.width, widthLeftOut);
        expectEveryLevelReadsAsReported (*loader, intact);
        return loader;
    }

    std::vector<std::string> filesIn (const std::string& dir)
    {
        std::vector<std::string> out;
        if (DIR* d = opendir (dir.c_str()))
        {
            while (const dirent* e = readdir (d))
                if (e->d_name[0] != '.')
                    out.push_back (dir + "/" + e->d_name);
            closedir (d);
        }
        std::sort (out.begin(), out.end());
        return out;
    }
}

TEST (LevelPixelTypes, TagsThatNoReadCanDeliverRefuseTheFileOrLeaveTheLevelOut)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("types");
    const auto q = testfiles::shellQuote;
    // 1024 x 768 in 256-pixel tiles: levels 1024, 512 and 256 wide.
    ASSERT_EQ (testfiles::run ("vips gaussnoise " + q (dir + "/n.v") + " 1024 768 --mean 128 --sigma 30 --seed 3 >/dev/null"), 0);
    ASSERT_EQ (testfiles::run ("vips cast " + q (dir + "/n.v") + " " + q (dir + "/grey.v") + " uchar >/dev/null"), 0);
    ASSERT_EQ (testfiles::run ("vips bandjoin " + q (dir + "/grey.v " + dir + "/grey.v " + dir + "/grey.v") + " " + q (dir + "/rgb.v")
                               + " >/dev/null"),
               0);
    struct Source { const char* name; const char* input; const char* compression; };
    const Source sources[] = { { "grey-jpeg", "grey.v", "jpeg" }, { "rgb-jpeg", "rgb.v", "jpeg" }, { "rgb-lzw", "rgb.v", "lzw" } };
    std::map<std::string, Bytes> made;
    for (const Source& s : sources)
    {
        const std::string path = dir + "/" + s.name + ".tif";
        ASSERT_EQ (testfiles::run ("vips tiffsave " + q (dir + "/" + s.input) + " " + q (path) + " --tile --pyramid --compression "
                                   + s.compression + " --tile-width 256 --tile-height 256 >/dev/null"),
                   0);
        made[s.name] = testfiles::readFile (path);

        // As written, every level opens and reads as the type it reports.
        SCOPED_TRACE (s.name);
        qn_ptr<qn_tileloader_base> loader = openAny (path);
        ASSERT_TRUE (loader);
        std::vector<qn_level_size> levels;
        loader->getLevelSizes (0, levels);
        ASSERT_EQ (levels.size(), 3u);
        expectEveryLevelReadsAsReported (*loader, true);
    }

    struct Case
    {
        const char* what;
        const char* source;
        std::function<bool (Bytes&)> patch;
        int levelsLeft;               // 0: the file is refused
        int widthLeftOut;             // the level no longer listed
    };
    const Case cases[] = {
        { "grey JPEG level 0 of 16 bits", "grey-jpeg", [] (Bytes& b) { return patchShorts (b, 0, 258, 16); }, 0, 0 },
        { "grey JPEG level 1 of 16 bits", "grey-jpeg", [] (Bytes& b) { return patchShorts (b, 1, 258, 16); }, 2, 512 },
        { "grey JPEG last level of 12 bits", "grey-jpeg", [] (Bytes& b) { return patchShorts (b, 2, 258, 12); }, 2, 256 },
        { "RGB JPEG level 0 of 16 bits", "rgb-jpeg", [] (Bytes& b) { return patchShorts (b, 0, 258, 16); }, 0, 0 },
        { "YCbCr JPEG level 0 of one sample", "rgb-jpeg",
          [] (Bytes& b) { return patchShorts (b, 0, 262, 6) && patchShorts (b, 0, 277, 1); }, 0, 0 },
        { "grey JPEG level 0 labelled JPEG 2000, 16 bits", "grey-jpeg",
          [] (Bytes& b) { return patchShorts (b, 0, 259, 33003) && patchShorts (b, 0, 258, 16); }, 0, 0 },
        { "LZW level 0 of stored YCbCr", "rgb-lzw", [] (Bytes& b) { return patchShorts (b, 0, 262, 6); }, 0, 0 },
        { "LZW level 1 of stored YCbCr", "rgb-lzw", [] (Bytes& b) { return patchShorts (b, 1, 262, 6); }, 2, 512 },
        { "LZW level 0 of 8, 16 and 8 bits", "rgb-lzw", [] (Bytes& b) { return patchSecondShort (b, 258, 16); }, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        Bytes bytes = made.at (c.source);
        ASSERT_TRUE (c.patch (bytes));
        const std::string path = dir + "/patched.tif";
        ASSERT_TRUE (testfiles::writeFile (path, bytes));

        expectLevelsLeft (path, c.levelsLeft, c.widthLeftOut, true);
    }
}

// A JPEG 2000 level whose codestreams decode to other pixels than its tags
// promise (a grey level over three-component codestreams, four components,
// a codestream larger than its tile) is judged by its first tile's SIZ
// segment when the file opens: as the first level it makes the file
// refused, a later one is left out. Grey codestreams in a colour level come
// out as RGB and are kept. A first tile cut inside its SIZ is a damaged
// tile: the level stays and its other tiles read.
TEST (LevelPixelTypes, Jpeg2000LevelsAreJudgedByTheirFirstCodestream)
{
    REQUIRE_TOOL ("opj_compress");
    REQUIRE_TOOL ("opj_dump");
    const std::string dir = testfiles::makeTempDir ("j2k-types");
    const auto q = testfiles::shellQuote;

    // Codestreams of 256 x 256 (level 0 and 1 tiles) and 128 x 128 (the
    // last level): grey, colour and four components; and a colour one too
    // wide for its 256-pixel tile.
    std::map<std::string, Bytes> streams;
    const auto encode = [&] (const std::string& name, int width, int height, int channels) {
        const std::string source = dir + "/" + name + (channels == 4 ? ".raw" : channels == 1 ? ".pgm" : ".ppm");
        Bytes pixels = jpegfixtures::makePnm (width, height, channels == 4 ? 1 : channels, 11u + uint32_t (channels));
        if (channels == 4)
        {
            // Four planes of the grey picture's samples, as opj_compress reads raw input.
            const Bytes plane (pixels.end() - width * height, pixels.end());
            pixels.clear();
            for (int c = 0; c < 4; ++c)
                pixels.insert (pixels.end(), plane.begin(), plane.end());
        }
        ASSERT_TRUE (testfiles::writeFile (source, pixels));
        const std::string raw = channels == 4 ? " -F " + std::to_string (width) + "," + std::to_string (height) + ",4,8,u" : "";
        ASSERT_EQ (testfiles::run ("opj_compress -i " + q (source) + " -o " + q (dir + "/" + name + ".j2k") + raw + " >/dev/null 2>&1"), 0);
        streams[name] = testfiles::readFile (dir + "/" + name + ".j2k");

        // Their components as the tool reads them back.
        std::string dump;
        ASSERT_EQ (testfiles::run ("opj_dump -i " + q (dir + "/" + name + ".j2k") + " 2>/dev/null", &dump), 0);
        EXPECT_NE (dump.find ("numcomps=" + std::to_string (channels)), std::string::npos) << name << ": " << dump;
    };
    for (const int side : { 256, 128 })
    {
        const std::string size = std::to_string (side);
        encode ("grey" + size, side, side, 1);
        encode ("colour" + size, side, side, 3);
        encode ("four" + size, side, side, 4);
    }
    encode ("wide", 300, 256, 3);

    struct LevelSpec
    {
        bool grey;
        std::string stream;       // every tile's codestream
        uint32_t firstTileBytes;  // 0: all of it; else tile 0 holds only so many bytes of it
    };
    struct Case
    {
        const char* what;
        std::vector<LevelSpec> levels;   // 512, 256 and 128 pixels wide
        int levelsLeft;                  // 0: refused
        int widthLeftOut;
        bool intact;
    };
    const Case cases[] = {
        { "grey levels, grey codestreams", { { true, "grey256", 0 }, { true, "grey256", 0 }, { true, "grey128", 0 } }, 3, 0, true },
        { "colour levels, colour codestreams", { { false, "colour256", 0 }, { false, "colour256", 0 }, { false, "colour128", 0 } }, 3, 0, true },
        { "colour levels, grey codestreams", { { false, "grey256", 0 }, { false, "grey256", 0 }, { false, "grey128", 0 } }, 3, 0, true },
        { "grey level 0 over colour codestreams", { { true, "colour256", 0 }, { true, "grey256", 0 }, { true, "grey128", 0 } }, 0, 0, true },
        { "grey level 1 over colour codestreams", { { true, "grey256", 0 }, { true, "colour256", 0 }, { true, "grey128", 0 } }, 2, 256, true },
        { "colour last level of four components", { { false, "colour256", 0 }, { false, "colour256", 0 }, { false, "four128", 0 } }, 2, 128, true },
        { "colour level 0 of four components", { { false, "four256", 0 }, { false, "colour256", 0 }, { false, "colour128", 0 } }, 0, 0, true },
        { "codestreams wider than the tile", { { false, "wide", 0 }, { false, "colour256", 0 }, { false, "colour128", 0 } }, 0, 0, true },
        { "a first tile cut inside its SIZ's components", { { true, "colour256", 45 }, { true, "grey256", 0 }, { true, "grey128", 0 } }, 3, 0, false },
        { "a first tile of 4 bytes", { { true, "colour256", 4 }, { true, "grey256", 0 }, { true, "grey128", 0 } }, 3, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        TiffBuilder b;
        uint32_t width = 512;
        for (const LevelSpec& spec : c.levels)
        {
            // A cut first tile holds the first bytes of the level's
            // codestream (a colour one under grey tags, which only its
            // whole SIZ would show); every other tile then holds a whole
            // grey codestream of the level's size.
            const Bytes& stream = streams.at (spec.stream);
            const uint64_t offset = b.appendBlob (stream);
            const uint32_t tiles = (width + 255) / 256 * ((width + 255) / 256);
            std::vector<uint32_t> offsets (tiles, uint32_t (offset)), counts (tiles, uint32_t (stream.size()));
            if (spec.firstTileBytes != 0)
            {
                const Bytes& good = streams.at (width == 128 ? "grey128" : "grey256");
                offsets.assign (tiles, uint32_t (b.appendBlob (good)));
                counts.assign (tiles, uint32_t (good.size()));
                counts[0] = spec.firstTileBytes;
                offsets[0] = uint32_t (offset);
            }
            const size_t ifd = b.addIfd();
            b.addLongs (ifd, 256, { width });
            b.addLongs (ifd, 257, { width });
            b.addShorts (ifd, 258, std::vector<uint16_t> (spec.grey ? 1 : 3, 8));
            b.addShorts (ifd, 259, { 33003 });
            b.addShorts (ifd, 262, { uint16_t (spec.grey ? 1 : 2) });
            b.addShorts (ifd, 277, { uint16_t (spec.grey ? 1 : 3) });
            b.addLongs (ifd, 322, { 256 });
            b.addLongs (ifd, 323, { 256 });
            b.addLongs (ifd, 324, offsets);
            b.addLongs (ifd, 325, counts);
            width /= 2;
        }
        const std::string path = dir + "/pyramid.tif";
        ASSERT_TRUE (testfiles::writeFile (path, b.build()));

        const qn_ptr<qn_tileloader_base> loader = expectLevelsLeft (path, c.levelsLeft, c.widthLeftOut, c.intact);
        if (loader && ! c.intact)
        {
            // Only the cut tile fails.
            auto tile = qn_ptr<imageContainer>::adopt (createImageContainer());
            EXPECT_FALSE (loader->readTile (0, 0, 0, 0, tile.get(), PixelType_Gray));
            EXPECT_TRUE (loader->readTile (1, 0, 0, 0, tile.get(), PixelType_Gray));
            EXPECT_TRUE (loader->readTile (1, 1, 0, 0, tile.get(), PixelType_Gray));
        }
    }
}

// Every slide the suite makes or has: the files its tests write with
// libtiff's tools and vips (every layout and compression the loaders read),
// the seeds of the slide loader's fuzz corpus, and the real slides. For
// every level of every file that opens, its tiles read as the type its
// loader reports.
TEST (LevelPixelTypes, EveryLevelOfEveryFixtureReadsAsTheTypeItsLoaderReports)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("fixtures");
    const auto q = testfiles::shellQuote;
    struct Fixture { std::string path; bool intact; };
    std::vector<Fixture> fixtures;

    // libtiff's tiled images: grey and RGB, 8 and 16 bits, both byte
    // orders, classic and BigTIFF, uncompressed and LZW.
    for (const uint16_t samples : { 1, 3 })
        for (const uint16_t bits : { 8, 16 })
            for (const bool big : { false, true })
                for (const uint16_t compression : { 1, 5 })
                {
                    const std::string path = dir + "/tiled-" + std::to_string (samples) + "-" + std::to_string (bits) + "-"
                                             + (big ? "big" : "classic") + "-" + std::to_string (compression) + ".tif";
                    ASSERT_TRUE (slidefixtures::writeTiledTiff (path, 700, 500, 256, samples, bits, big, big, compression));
                    fixtures.push_back ({ path, true });
                }

    // Pyramids as vips writes them, and libtiff's JPEG (YCbCr) recompression.
    const std::string rgb = dir + "/tiled-3-8-classic-1.tif";
    const std::string grey = dir + "/tiled-1-8-classic-1.tif";
    for (const char* compression : { "jpeg", "lzw", "none" })
        for (const auto& [name, source] : { std::pair<std::string, std::string> { "rgb", rgb }, { "grey", grey } })
        {
            const std::string path = dir + "/vips-" + name + "-" + compression + ".tif";
            ASSERT_EQ (testfiles::run ("vips tiffsave " + q (source) + " " + q (path) + " --tile --pyramid --compression " + compression
                                       + " --tile-width 256 --tile-height 256 >/dev/null"),
                       0);
            fixtures.push_back ({ path, true });
        }
    const std::string ycbcr = dir + "/tiffcp-ycbcr-jpeg.tif";
    ASSERT_EQ (testfiles::run ("tiffcp -c jpeg " + q (rgb) + " " + q (ycbcr)), 0);
    fixtures.push_back ({ ycbcr, true });
    const std::string strips = dir + "/strips.tif";
    ASSERT_EQ (testfiles::run ("tiffcp -s -r 16 " + q (rgb) + " " + q (strips)), 0);
    fixtures.push_back ({ strips, true });

    for (const std::string& path : filesIn (std::string (KESTRIN_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_slide_loader"))
        fixtures.push_back ({ path, false });
    if (testfiles::slidesForCheck())
        for (const std::string& path : filesIn (testfiles::slidesDir()))
        {
            const bool slide = path.size() > 4 && (path.compare (path.size() - 4, 4, ".tif") == 0 || path.compare (path.size() - 4, 4, ".svs") == 0
                                                   || path.compare (path.size() - 5, 5, ".tiff") == 0);
            // The one slide whose tile is damaged on purpose reads as nothing.
            if (slide)
                fixtures.push_back ({ path, path.find ("unreadable") == std::string::npos });
        }

    int opened = 0;
    for (const Fixture& f : fixtures)
    {
        SCOPED_TRACE (f.path);
        qn_ptr<qn_tileloader_base> loader = openAny (f.path);
        if (! loader)
            continue;
        ++opened;
        expectEveryLevelReadsAsReported (*loader, f.intact);
    }
    // Each generated file opens (the real ones that the viewer refuses,
    // such as Deflate, do not count).
    EXPECT_GE (opened, 16 + 6 + 2);
}
