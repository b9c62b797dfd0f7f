// Levels and associated pictures of the slide loader: level geometry, which
// strip directories become thumbnail, label and macro, the bounded directory
// chain, and resolution tags. Geometry is checked against OpenSlide on files
// made by vips and libtiff's tools and on a real Aperio slide.

#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include "formats/qn_slide_scale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

using namespace slidefixtures;
using Form = TiffBuilder::Form;

namespace
{
    // Whether the first directory of a file made in memory gives a
    // resolution, and its pixels per inch across and down.
    bool resolutionOfFirstDirectory (const std::vector<uint8_t>& file, double& h, double& v)
    {
        // The file's bytes are wrapped in an in-memory stream; if the stream cannot be made, the
        // function answers false before any header is read, and h and v keep the caller's values.
        qn_ptr<qn_stream> stream;
        if (createMemoryStream (stream, file.data(), uint32_t (file.size())) != StreamResult_Ok)
            return false;
        // The header gives the offset of the first directory. Only that one directory is read,
        // with no loader and no levels, so the resolution tags are tested on their own.
        qn_svs_stream_read reader (stream.get());
        qn_svs_header_read header;
        if (! readTiffHeader (header, reader))
            return false;
        qn_svs_ifdDir_read d;
        d.offset = header.firstDirectoryOffset;
        if (! readDirectory (reader, d))
            return false;
        // resolutionFromTags takes a lock beside the reader; a local critical section serves
        // because nothing else shares this stream. Its answer is this function's answer, and the
        // cases expect h and v to be left untouched when it is false.
        qn_critical_section lock;
        return resolutionFromTags (d, reader, lock, h, v);
    }

    // One level as the loader should report it: its size in pixels, its grid in tiles across and
    // down, and its edge, the size of the tiles in the last column and row. For 46000 pixels in
    // 240-pixel tiles, the grid is 192 across and the edge is 46000 - 191 x 240 = 160.
    struct Geometry
    {
        qn_level_size size, grid, edge;
    };

    // Runs OpenSlide's property tool on the file and returns its properties by name. A non-zero
    // exit gives an empty map, which the caller reports as OpenSlide not opening the file.
    std::map<std::string, std::string> openslideProperties (const std::string& path)
    {
        std::map<std::string, std::string> properties;
        std::string out;
        if (testfiles::run ("openslide-show-properties " + testfiles::shellQuote (path), &out) != 0)
            return properties;
        std::istringstream lines (out);
        std::string line;
        while (std::getline (lines, line))
        {
            // Each line reads key: 'value'. The key is the text before the first ": '", and the
            // value lies between that and the closing quote, so openslide.level-count: '3' maps
            // openslide.level-count to 3. Lines without both parts are skipped.
            const size_t colon = line.find (": '");
            if (colon != std::string::npos && line.size() > colon + 3 && line.back() == '\'')
                properties[line.substr (0, colon)] = line.substr (colon + 3, line.size() - colon - 4);
        }
        return properties;
    }

    // Level count, sizes, tile size, microns per pixel and objective power
    // of the loader equal OpenSlide's for the same file.
    void expectSameAsOpenSlide (const std::string& path, bool expectResolution)
    {
        const auto props = openslideProperties (path);
        ASSERT_FALSE (props.empty()) << "OpenSlide cannot open " << path;
        Opened o = openPath (path);
        ASSERT_TRUE (o.accepted);

        std::vector<qn_level_size> levels;
        o.loader->getLevelSizes (0, levels);
        // Both sides are compared as text because the properties are strings, so counts and sizes
        // must print exactly as OpenSlide prints them.
        ASSERT_EQ (std::to_string (levels.size()), props.at ("openslide.level-count"));
        // The loader gives one tile size, read once here, so every level OpenSlide lists must
        // report that same size.
        int tw = 0, th = 0;
        o.loader->getTileSize (0, tw, th);
        for (size_t i = 0; i < levels.size(); ++i)
        {
            const std::string key = "openslide.level[" + std::to_string (i) + "].";
            EXPECT_EQ (std::to_string (levels[i].width), props.at (key + "width"));
            EXPECT_EQ (std::to_string (levels[i].height), props.at (key + "height"));
            EXPECT_EQ (std::to_string (tw), props.at (key + "tile-width"));
            EXPECT_EQ (std::to_string (th), props.at (key + "tile-height"));
        }
        // A resolution in pixels per inch becomes microns per pixel as 25400 / ppi. For example,
        // about 50901.8 ppi gives 0.499, which must match openslide.mpp-x to within 1e-6.
        double h = 0, v = 0;
        o.loader->getResolution (0, h, v);
        if (expectResolution)
        {
            ASSERT_GT (h, 0.0);
            EXPECT_NEAR (25400.0 / h, std::stod (props.at ("openslide.mpp-x")), 1e-6);
            EXPECT_NEAR (25400.0 / v, std::stod (props.at ("openslide.mpp-y")), 1e-6);
            // The magnification is compared as text, so an objective power of 20 must come back
            // from getMagnification as the whole number 20.
            EXPECT_EQ (std::to_string (o.loader->getMagnification (0)), props.at ("openslide.objective-power"));
        }
    }
}

TEST (SlideStructure, LevelGeometryGridsAndEdges)
{
    struct Case
    {
        const char* what;
        Form form;
        std::vector<qn_level_size> levels;
        qn_level_size tile;
        std::vector<Geometry> expected;
    };
    // Grids round up, and edges are what the last tile covers. 11500 / 240 gives 48 tiles across,
    // the last covering 11500 - 47 x 240 = 220 pixels; 8228 / 240 gives 35 down, with 68 left
    // over. Where the size is a multiple of the tile, as 1024 is of 256, the edge is a full tile.
    const std::vector<Case> cases = {
        { "three-level pyramid, 240 tiles", Form::ClassicLE, { { 46000, 32914 }, { 11500, 8228 }, { 2875, 2057 } }, { 240, 240 },
          { { { 46000, 32914 }, { 192, 138 }, { 160, 34 } },
            { { 11500, 8228 }, { 48, 35 }, { 220, 68 } },
            { { 2875, 2057 }, { 12, 9 }, { 235, 137 } } } },
        { "exact multiple of the tile size", Form::BigBE, { { 1024, 768 }, { 512, 256 } }, { 256, 256 },
          { { { 1024, 768 }, { 4, 3 }, { 256, 256 } }, { { 512, 256 }, { 2, 1 }, { 256, 256 } } } },
        { "one tile larger than the level", Form::ClassicBE, { { 100, 30 } }, { 256, 128 }, { { { 100, 30 }, { 1, 1 }, { 100, 30 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every level gets the same tile size and the JPEG tables from tinyTables, so the levels
        // differ only in their size.
        TiffBuilder b (c.form);
        for (const auto& l : c.levels)
        {
            Level level;
            level.width = uint32_t (l.width);
            level.height = uint32_t (l.height);
            level.tileWidth = uint32_t (c.tile.width);
            level.tileHeight = uint32_t (c.tile.height);
            level.jpegTables = tinyTables();
            addLevel (b, level);
        }
        Opened o = openBytes (b.build());
        ASSERT_TRUE (o.accepted);

        std::vector<qn_level_size> sizes;
        o.loader->getLevelSizes (0, sizes);
        ASSERT_EQ (sizes.size(), c.expected.size());
        int64_t total = 0;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const auto& e = c.expected[i];
            EXPECT_EQ (sizes[i], e.size);
            int across = 0, down = 0, w = 0, h = 0;
            o.loader->getTileGrid (int (i), 0, across, down);
            o.loader->getLevelSize (int (i), 0, w, h);
            EXPECT_EQ ((qn_level_size { across, down }), e.grid);
            EXPECT_EQ ((qn_level_size { w, h }), e.size);
            int ew = 0, eh = 0;
            o.loader->getEdgeSize (int (i), 0, ew, eh);
            EXPECT_EQ ((qn_level_size { ew, eh }), e.edge);
            // findLevelDirectory answers with a reference to a stored directory. Two calls for the
            // same level give the same object, and its imageWidth is the level's width.
            EXPECT_EQ (&o.loader->findLevelDirectory (0, int (i)), &o.loader->findLevelDirectory (0, int (i)));
            EXPECT_EQ (o.loader->findLevelDirectory (0, int (i)).imageWidth, e.size.width);
            // The last tile of the grid exists, while one column or one row beyond it does not, so
            // tileExists checks against the grid of that level.
            EXPECT_TRUE (o.loader->tileExists (across - 1, down - 1, int (i), 0));
            EXPECT_FALSE (o.loader->tileExists (across, 0, int (i), 0));
            EXPECT_FALSE (o.loader->tileExists (0, down, int (i), 0));
            // The sum of every level's grid is what getTotalTileCount must give. The three-level
            // case adds 192 x 138 + 48 x 35 + 12 x 9 = 28284.
            total += int64_t (across) * down;
        }
        EXPECT_EQ (o.loader->getTotalTileCount (0), total);
        int tw = 0, th = 0;
        o.loader->getTileSize (0, tw, th);
        EXPECT_EQ ((qn_level_size { tw, th }), c.tile);

        // Out of range: neutral answers.
        int a = -1, d = -1;
        // A level one past the last, level -1, and a second index of 1 (these files have only
        // index 0) must each give a grid or size adding to 0, not an error.
        o.loader->getTileGrid (int (c.expected.size()), 0, a, d);
        EXPECT_EQ (a + d, 0);
        o.loader->getTileGrid (-1, 0, a, d);
        EXPECT_EQ (a + d, 0);
        o.loader->getLevelSize (0, 1, a, d);
        EXPECT_EQ (a + d, 0);
        EXPECT_EQ (o.loader->getTotalTileCount (1), 0);
        EXPECT_FALSE (o.loader->findLevelDirectory (0, int (c.expected.size())).hasEntries());
        EXPECT_FALSE (o.loader->findLevelDirectory (1, 0).hasEntries());
        EXPECT_FALSE (o.loader->tileExists (-1, 0, 0, 0));
        EXPECT_EQ (o.loader->getCompression (1), 0);
        EXPECT_EQ (o.loader->getSubsampling (1), 5);
        EXPECT_EQ (o.loader->getMagnification (1), 0);
    }
}

TEST (SlideStructure, TiledDirectoriesThatCannotServeAsLevelsAreSkipped)
{
    struct Case
    {
        const char* what;
        Level second;
    };
    std::vector<Case> cases;
    {
        Level l;
        l.tileWidth = l.tileHeight = 512;
        cases.push_back ({ "another tile size", l });
    }
    {
        Level l;
        l.offsetCount = 3;
        cases.push_back ({ "fewer tile offsets than tiles", l });
    }
    {
        Level l;
        l.height = 0;
        cases.push_back ({ "no area", l });
    }
    {
        Level l;
        l.compression = 5;
        cases.push_back ({ "another compression", l });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case puts one unusable tiled directory between a 1024-square level and a 256-square
        // one. The expected sizes show that the loader skips it and still takes the directory
        // after it as the next level.
        TiffBuilder b (Form::ClassicLE);
        Level first;
        first.width = first.height = 1024;
        addLevel (b, first);
        addLevel (b, c.second);
        Level third;
        third.width = third.height = 256;
        addLevel (b, third);
        Opened o = openBytes (b.build());
        ASSERT_TRUE (o.accepted);
        std::vector<qn_level_size> sizes;
        o.loader->getLevelSizes (0, sizes);
        EXPECT_EQ (sizes, (std::vector<qn_level_size> { { 1024, 1024 }, { 256, 256 } }));
    }
}

TEST (SlideStructure, StripDirectoriesBecomeThumbnailLabelAndMacro)
{
    struct Case
    {
        const char* what;
        std::vector<Picture> pictures;
        int thumbnail, label, macro;   // directory positions, -1 for none
    };
    // From the cases, a Picture holds a description, a NewSubfileType and whether it carries
    // tables. This one has neither of the first two and does carry tables, which makes it a
    // thumbnail only when it is the first strip directory.
    const Picture thumbnail { std::nullopt, std::nullopt, true };
    const std::vector<Case> cases = {
        { "thumbnail: first strip, no description, with tables", { thumbnail }, 1, -1, -1 },
        { "first strip without tables is no thumbnail", { Picture { std::nullopt, std::nullopt, false } }, -1, -1, -1 },
        { "first strip with a description is no thumbnail", { Picture { std::string ("thumb"), std::nullopt, true } }, -1, -1, -1 },
        { "first strip named label is not the label", { Picture { std::string ("label"), std::nullopt, false } }, -1, -1, -1 },
        { "first strip named macro is the macro", { Picture { std::string ("macro 1x1"), std::nullopt, false } }, -1, -1, 1 },
        { "label by description", { thumbnail, Picture { std::string ("Label 387x463"), std::nullopt, false } }, 1, 2, -1 },
        { "label by NewSubfileType 1", { thumbnail, Picture { std::nullopt, 1u, false } }, 1, 2, -1 },
        { "macro by description", { thumbnail, Picture { std::string ("Macro"), std::nullopt, false } }, 1, -1, 2 },
        { "macro by NewSubfileType 9", { thumbnail, Picture { std::nullopt, 9u, false } }, 1, -1, 2 },
        { "LABEL names nothing", { thumbnail, Picture { std::string ("LABEL"), std::nullopt, false } }, 1, -1, -1 },
        { "a later assignment replaces an earlier one",
          { thumbnail, Picture { std::string ("label a"), std::nullopt, false }, Picture { std::string ("label b"), std::nullopt, false } },
          1, 3, -1 },
        { "a later thumbnail candidate is no thumbnail", { Picture { std::string ("x"), std::nullopt, false }, thumbnail }, -1, -1, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TiffBuilder b (Form::ClassicLE);
        // Every case starts with one default level, so the first picture is directory 1, and the
        // positions in the cases count from there. The size check below shows that none of the
        // pictures becomes a level.
        addLevel (b, Level {});
        for (const auto& p : c.pictures)
            addPicture (b, p);
        Opened o = openBytes (b.build());
        ASSERT_TRUE (o.accepted);

        const int expected[3] = { c.thumbnail, c.label, c.macro };
        for (int k = 0; k < 3; ++k)
        {
            // Associated images are asked for by negative level, in the order of expected: -1 is
            // the thumbnail, -2 the label and -3 the macro.
            const int level = -1 - k;
            const auto& d = o.loader->associatedDirectory (level);
            EXPECT_EQ (o.loader->tileExists (0, 0, level, 0), expected[k] >= 0) << "level " << level;
            // An absent image gives a directory without entries. A present one must carry the
            // directory position the case names, which for two labels is the later one.
            EXPECT_EQ (d.hasEntries() ? d.directoryIndex : -1, expected[k]) << "level " << level;
        }
        std::vector<qn_level_size> sizes;
        o.loader->getLevelSizes (0, sizes);
        EXPECT_EQ (sizes.size(), 1u);
    }
}

TEST (SlideStructure, DirectoryLoopsEndTheChain)
{
    for (const bool selfLoop : { false, true })
    {
        SCOPED_TRACE (selfLoop ? "a directory naming itself" : "back to the first directory");
        TiffBuilder b (Form::ClassicLE);
        Level first;
        first.width = first.height = 1024;
        // addLevel returns the directory's index, which linkTo then uses to point the second
        // directory's next offset back at itself or at the first.
        const size_t a = addLevel (b, first);
        const size_t c = addLevel (b, Level {});
        b.linkTo (c, selfLoop ? c : a);
        Opened o = openBytes (b.build());
        ASSERT_TRUE (o.accepted);

        std::vector<qn_level_size> sizes;
        o.loader->getLevelSizes (0, sizes);
        // Each directory is counted once, and the loop ends the chain, leaving the 1024 level and
        // the default level's 512.
        EXPECT_EQ (sizes, (std::vector<qn_level_size> { { 1024, 1024 }, { 512, 512 } }));
        // A loop is not a failure: readDirectoryChain still answers true here, unlike the
        // unreadable directory in the next test.
        EXPECT_TRUE (o.loader->readDirectoryChain());
        // Still usable: a tile of each level reads.
        qn_ptr<qn_raw_tile> tile;
        // Tiles away from the origin of both levels still read after the loop was cut, so the
        // directories that were kept still serve tiles.
        EXPECT_TRUE (o.loader->readStoredTile (3, 3, 0, 0, tile));
        EXPECT_TRUE (o.loader->readStoredTile (1, 1, 1, 0, tile));
    }
}

TEST (SlideStructure, ABrokenDirectoryKeepsTheLevelsBeforeItAndIsNotRetried)
{
    TiffBuilder b (Form::ClassicLE);
    // The blob sits at a known offset ahead of the levels. Pointing the second level's next offset
    // at it sends the chain into a directory that cannot be read.
    const uint64_t garbage = b.appendBlob ({ 0, 0, 0, 0 });   // an entry count of 0
    Level first;
    first.width = first.height = 1024;
    addLevel (b, first);
    const size_t second = addLevel (b, Level {});
    b.setNextOffset (second, garbage);
    addPicture (b, Picture { std::string ("macro"), std::nullopt, false });   // unreachable now
    Opened o = openBytes (b.build());
    ASSERT_TRUE (o.accepted);

    // The failed read answers false, yet the two levels read before the broken directory stay, and
    // the macro behind it is never found.
    EXPECT_FALSE (o.loader->readDirectoryChain());
    std::vector<qn_level_size> sizes;
    o.loader->getLevelSizes (0, sizes);
    EXPECT_EQ (sizes.size(), 2u);
    EXPECT_FALSE (o.loader->tileExists (0, 0, AssociatedImage_Macro, 0));
    // Read once: a later call answers at once and changes nothing.
    EXPECT_TRUE (o.loader->readDirectoryChain());
    o.loader->getLevelSizes (0, sizes);
    EXPECT_EQ (sizes.size(), 2u);
}

TEST (SlideStructure, ManyDirectoriesAreBounded)
{
    // Far more directories than a slide has: the chain stops at its cap.
    TiffBuilder b (Form::ClassicLE);
    addLevel (b, Level {});
    // One level plus kMaxDirectories + 50 pictures exceeds the cap by 51 directories. Reaching the
    // cap still lets readDirectoryChain answer true, so the cap itself is not a failure.
    for (size_t i = 0; i < SVSRawTileLoader::kMaxDirectories + 50; ++i)
        addPicture (b, Picture { std::string ("x"), std::nullopt, false });
    Opened o = openBytes (b.build());
    ASSERT_TRUE (o.accepted);
    EXPECT_TRUE (o.loader->readDirectoryChain());
    qn_ptr<qn_raw_tile> dump;
    // The directory dump is a raw read with RawReadCode_Directories; its byte size counts only the
    // directories the chain kept.
    ASSERT_TRUE (o.loader->readRawTile (0, 0, RawReadCode_Directories, 0, dump));
    // The header and exactly the capped number of directories, each of ten
    // entries (2 + 12 x 10 + 4 bytes).
    EXPECT_EQ (dump->getByteSize(), int (8 + SVSRawTileLoader::kMaxDirectories * 126));
}

TEST (SlideStructure, ResolutionFromTags)
{
    struct Case
    {
        const char* what;
        uint16_t type;        // RATIONAL or SRATIONAL
        uint32_t numerator, denominator;
        std::optional<uint16_t> unit;
        double ppi;           // 0: left untouched
    };
    // Results are in pixels per inch. A per-centimetre value (unit 3) is multiplied by 2.54, so
    // 40000 per cm gives 101600, and so does 80000/2 per cm; a per-inch value (unit 2) is taken as
    // it is. A zero numerator or denominator, a negative signed value, INT_MIN over -1, unit 1 or
    // no unit gives no resolution. Type 5 reads 0x80000000 as the unsigned 2147483648.
    const std::vector<Case> cases = {
        { "40000 per cm", 5, 40000, 1, 3, 101600.0 },
        { "40000 per inch", 5, 40000, 1, 2, 40000.0 },
        { "250000 per cm", 5, 250000, 1, 3, 635000.0 },
        { "fractional", 5, 80000, 2, 3, 101600.0 },
        { "denominator 0 per inch", 5, 40000, 0, 2, 0.0 },
        { "denominator 0 per cm", 5, 40000, 0, 3, 0.0 },
        { "numerator 0", 5, 0, 1, 2, 0.0 },
        { "INT_MIN / -1 signed", 10, uint32_t (INT_MIN), uint32_t (-1), 2, 0.0 },
        { "negative signed", 10, uint32_t (-5000), 1, 3, 0.0 },
        { "large unsigned", 5, 0x80000000u, 1, 2, 2147483648.0 },
        { "unit 1", 5, 40000, 1, 1, 0.0 },
        { "no unit", 5, 40000, 1, std::nullopt, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TiffBuilder b (Form::ClassicBE);
        // A bare directory with only the resolution tags is read through
        // resolutionOfFirstDirectory without the loader, so it needs no level fields.
        const size_t ifd = b.addIfd();
        // The same rational is written across and down, so both h and v can be checked against one
        // ppi.
        b.addValues (ifd, 282, c.type, { c.numerator, c.denominator });
        b.addValues (ifd, 283, c.type, { c.numerator, c.denominator });
        if (c.unit)
            b.addShorts (ifd, 296, { *c.unit });
        const std::vector<uint8_t> file = b.build();

        double h = 0, v = 0;
        EXPECT_EQ (resolutionOfFirstDirectory (file, h, v), c.ppi != 0.0);
        EXPECT_DOUBLE_EQ (h, c.ppi);
        EXPECT_DOUBLE_EQ (v, c.ppi);
    }
}

// Image tools write a default resolution into every file (72 or 96 pixels
// per inch, 28.34 or 37.8 per centimetre): only a pixel of 0.01 to 10
// microns, as a scanner or microscope camera makes, is a slide's scale, and
// only such a resolution gives a magnification, the same in either unit.
TEST (SlideStructure, OnlyAResolutionASlideCanHaveIsAScale)
{
    struct Case
    {
        const char* what;
        uint32_t numerator, denominator;
        uint16_t unit;           // 1 none, 2 inch, 3 centimetre
        double micronsPerPixel;  // 0: no scale
        double magnification;
    };
    // Microns per pixel are 25400 / ppi, and the magnification is 10 / microns: 40000 per cm is
    // 101600 ppi, 0.25 microns and 40X. 1000 per cm is 10 microns and 1X, while 999 per cm is just
    // over 10 microns and gives nothing. 2540000 per inch is 0.01 microns and 1000X; one more is
    // just under 0.01 and gives nothing.
    const Case cases[] = {
        { "72 dpi per cm", 2834, 100, 3, 0, 0 },
        { "96 dpi per cm", 378, 10, 3, 0, 0 },
        { "72 dpi", 72, 1, 2, 0, 0 },
        { "96 dpi", 96, 1, 2, 0, 0 },
        { "300 dpi", 300, 1, 2, 0, 0 },
        { "20040 per cm", 20040, 1, 3, 10000.0 / 20040.0, 20.04 },
        { "50901.8 per inch", 509018, 10, 2, 25400.0 / 50901.8, 50901.8 / 2540 },
        { "40000 per cm", 40000, 1, 3, 0.25, 40 },
        { "101600 per inch", 101600, 1, 2, 0.25, 40 },
        { "1e9 per cm", 1000000000, 1, 3, 0, 0 },
        { "no unit", 20040, 1, 1, 0, 0 },
        { "no unit, 72", 72, 1, 1, 0, 0 },
        // The ends of the range: 10 and 0.01 microns count, a hair past them not.
        { "1000 per cm", 1000, 1, 3, 10.0, 1 },
        { "999 per cm", 999, 1, 3, 0, 0 },
        { "2540000 per inch", 2540000, 1, 2, 0.01, 1000 },
        { "2540001 per inch", 2540001, 1, 2, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        TiffBuilder b (Form::ClassicLE);
        const size_t ifd = b.addIfd();
        b.addValues (ifd, 282, 5, { c.numerator, c.denominator });
        b.addValues (ifd, 283, 5, { c.numerator, c.denominator });
        b.addShorts (ifd, 296, { c.unit });
        const std::vector<uint8_t> file = b.build();

        double h = 0, v = 0;
        // The tags give a resolution for units 2 and 3 even at 72 dpi. Deciding whether it is a
        // slide's scale is left to slideScale and micronsPerPixelFromResolution.
        EXPECT_EQ (resolutionOfFirstDirectory (file, h, v), c.unit != 1);
        // With no description and no objective, only the horizontal resolution decides the scale.
        const SlideScale slide = slideScale ("", 0, h);
        EXPECT_NEAR (slide.micronsPerPixel, c.micronsPerPixel, 1e-9);
        EXPECT_NEAR (slide.magnification, c.magnification, 1e-9);

        // microns starts at -1, so a refused resolution can be seen to leave it untouched.
        double microns = -1.0;
        const bool scale = micronsPerPixelFromResolution (h, microns);
        EXPECT_EQ (scale, c.micronsPerPixel > 0.0) << h << " ppi, " << microns << " um";
        if (c.micronsPerPixel > 0.0)
            EXPECT_NEAR (microns, c.micronsPerPixel, 1e-9);
        else
            EXPECT_EQ (microns, -1.0);
    }
    // Both the centimetre case and the inch case stand for the 0.499-micron pixel of the Aperio
    // description, to within 5e-6.
    EXPECT_NEAR (10000.0 / 20040.0, 0.499, 5e-6);
    EXPECT_NEAR (25400.0 / 50901.8, 0.499, 5e-6);

    double untouched = -1.0;
    // Zero, negative, infinite and NaN resolutions are each refused, and none of them writes the
    // output.
    for (const double ppi : { 0.0, -2540.0, std::numeric_limits<double>::infinity(), std::nan ("") })
        EXPECT_FALSE (micronsPerPixelFromResolution (ppi, untouched)) << ppi;
    EXPECT_EQ (untouched, -1.0);
}

TEST (SlideStructure, VipsPyramidMatchesOpenSlide)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("openslide-show-properties");
    const std::string dir = testfiles::makeTempDir ("vips");
    const std::string source = dir + "/source.tif";
    const std::string pyramid = dir + "/pyramid.tif";
    ASSERT_TRUE (writeTiledTiff (source, 2000, 1500, 256, 3, 8, false, false));
    // vips cuts the source into a JPEG pyramid of 256-pixel tiles, each level half the size of the
    // one before.
    ASSERT_EQ (testfiles::run ("vips tiffsave " + testfiles::shellQuote (source) + " " + testfiles::shellQuote (pyramid)
                               + " --tile --pyramid --compression jpeg --tile-width 256 --tile-height 256"),
               0);

    // vips writes no slide scale, only its default resolution, so only the geometry is compared
    // with OpenSlide.
    expectSameAsOpenSlide (pyramid, false);
    Opened o = openPath (pyramid);
    ASSERT_TRUE (o.accepted);
    std::vector<qn_level_size> sizes;
    o.loader->getLevelSizes (0, sizes);
    // Halving from 2000 x 1500 gives at least four levels. 2000 / 256 and 1500 / 256 round up to a
    // grid of 8 by 6.
    ASSERT_GE (sizes.size(), 4u);
    EXPECT_EQ (sizes[0], (qn_level_size { 2000, 1500 }));
    EXPECT_EQ (sizes[1], (qn_level_size { 1000, 750 }));
    int across = 0, down = 0;
    o.loader->getTileGrid (0, 0, across, down);
    EXPECT_EQ ((qn_level_size { across, down }), (qn_level_size { 8, 6 }));
}

TEST (SlideStructure, AperioRecipeMatchesOpenSlide)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("tiffset");
    REQUIRE_TOOL ("openslide-show-properties");
    const std::string dir = testfiles::makeTempDir ("aperio");
    const std::string source = dir + "/source.tif";
    const std::string pyramid = dir + "/pyramid.tif";
    const std::string aperio = dir + "/aperio.tif";
    ASSERT_TRUE (writeTiledTiff (source, 2000, 1500, 256, 3, 8, false, false));
    ASSERT_EQ (testfiles::run ("vips tiffsave " + testfiles::shellQuote (source) + " " + testfiles::shellQuote (pyramid)
                               + " --tile --pyramid --compression lzw --tile-width 256 --tile-height 256"),
               0);
    // tiffcp rewrites the pyramid with LZW, and tiffset then writes an Aperio description with
    // AppMag and MPP into the first directory, so both readers must agree on its microns per pixel
    // and objective power.
    ASSERT_EQ (testfiles::run ("tiffcp -c lzw " + testfiles::shellQuote (pyramid) + " " + testfiles::shellQuote (aperio)), 0);
    const std::string description = "Aperio Image Library v10.0.51\r\n2000x1500 [0,0 2000x1500] (256x256) LZW|AppMag = 20|MPP = 0.4990|Filename = x";
    ASSERT_EQ (testfiles::run ("tiffset -s 270 " + testfiles::shellQuote (description) + " " + testfiles::shellQuote (aperio)), 0);
    expectSameAsOpenSlide (aperio, true);
}

TEST (SlideStructure, RealAperioSlideMatchesOpenSlide)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-show-properties");
    // A real Aperio slide, for which OpenSlide reports MPP and objective power, must give the same
    // levels, tiles and scale.
    expectSameAsOpenSlide (testfiles::slidesDir() + "/cmu-1-small-region.svs", true);
}
