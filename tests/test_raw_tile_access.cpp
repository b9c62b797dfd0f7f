// Raw tile access: stored bytes, LZW tiles decoded with the predictor undone
// (byte-exact against libtiff's own decode through tiffcp), JPEG tiles made
// self-contained (decoded by djpeg exactly as vips decodes the region), the
// special read codes, and hostile tile tables that must fail without large
// allocations.

#include "codecs/qn_jpeg_markers.h"
#include "support/AllocationWatch.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace slidefixtures;
using Form = TiffBuilder::Form;

namespace
{
    auto q = testfiles::shellQuote;

    // Pixels of a binary PPM (P6, maxval 255).
    bool readPpm (const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels)
    {
        // Reads whitespace-separated header tokens, skipping lines that start with '#', then takes
        // everything after the maxval as pixels. The result is true only for a P6 header with
        // maxval 255 and exactly width * height * 3 pixel bytes, e.g. 768 for 16 x 16. std::stoi
        // throws if a dimension token is not a number.
        const std::vector<uint8_t> file = testfiles::readFile (path);
        size_t at = 0;
        auto token = [&] () -> std::string
        {
            std::string t;
            for (;;)
            {
                while (at < file.size() && std::isspace (file[at]))
                    ++at;
                if (at >= file.size() || file[at] != '#')
                    break;
                while (at < file.size() && file[at] != '\n')
                    ++at;   // a comment line
            }
            while (at < file.size() && ! std::isspace (file[at]))
                t += char (file[at++]);
            return t;
        };
        if (token() != "P6")
            return false;
        width = std::stoi (token());
        height = std::stoi (token());
        if (token() != "255")
            return false;
        // Steps over the single whitespace byte that ends a PPM header; the token skipper is not
        // used here because pixel bytes may themselves have whitespace values.
        ++at;
        pixels.assign (file.begin() + std::ptrdiff_t (at), file.end());
        return pixels.size() == size_t (width) * size_t (height) * 3;
    }

    // Every tile of an LZW file read raw equals the same tile stored
    // uncompressed in a file that tiffcp decoded with libtiff.
    void expectLzwMatchesTiffcp (const std::string& dir, const std::string& name, uint16_t samples, uint16_t bits,
                                 bool bigTiff, bool bigEndian)
    {
        // Builds three files per case: an uncompressed tiled source of 600 x 300 in 256 tiles (a 3
        // x 2 grid, hence 6 tiles), an LZW copy with the horizontal predictor (lzw:2) in the
        // requested byte order and classic or BigTIFF form, and a classic little-endian
        // uncompressed copy made from the LZW one, so libtiff does the reference decode.
        SCOPED_TRACE (name);
        const std::string source = dir + "/" + name + "-source.tif";
        const std::string lzw = dir + "/" + name + "-lzw.tif";
        const std::string none = dir + "/" + name + "-none.tif";
        ASSERT_TRUE (writeTiledTiff (source, 600, 300, 256, samples, bits, false, false));
        const std::string form = std::string (bigTiff ? " -8" : "") + (bigEndian ? " -B" : " -L");
        ASSERT_EQ (testfiles::run ("tiffcp" + form + " -c lzw:2 " + q (source) + " " + q (lzw)), 0);
        ASSERT_EQ (testfiles::run ("tiffcp -L -c none " + q (lzw) + " " + q (none)), 0);

        Opened l = openPath (lzw);
        Opened n = openPath (none);
        ASSERT_TRUE (l.accepted);
        ASSERT_TRUE (n.accepted);
        // 5 is the TIFF code for LZW; the decoded tiles below must report 1, uncompressed.
        EXPECT_EQ (l.loader->getCompression (0), 5);
        // Bytes of one full tile, e.g. 256 * 256 * 3 * 2 = 393216 for 16-bit RGB; the edge tiles
        // of both files must have this full size too.
        const size_t tileBytes = size_t (256) * 256 * samples * (bits / 8);
        int across = 0, down = 0;
        l.loader->getTileGrid (0, 0, across, down);
        ASSERT_EQ (across * down, 6);
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x)
            {
                qn_ptr<qn_raw_tile> decoded, reference;
                ASSERT_TRUE (l.loader->readRawTile (x, y, 0, 0, decoded)) << x << "," << y;
                ASSERT_TRUE (n.loader->readStoredTile (x, y, 0, 0, reference));
                EXPECT_EQ (decoded->getCompression(), 1);
                int w = 0, h = 0;
                decoded->getDimensions (w, h);
                EXPECT_EQ (w, 256);
                EXPECT_EQ (h, 256);
                ASSERT_EQ (size_t (decoded->getByteSize()), tileBytes);
                ASSERT_EQ (size_t (reference->getByteSize()), tileBytes);
                // readStoredTile returns the uncompressed copy's bytes as stored, while
                // readRawTile must decode LZW and undo the predictor to match them byte for byte.
                EXPECT_EQ (std::memcmp (decoded->getData(), reference->getData(), tileBytes), 0) << "tile " << x << "," << y;
            }
    }

    // A baseline JPEG with identifiers 0, 1, 2 (or as cjpeg writes them).
    std::vector<uint8_t> jpegWithIds (const std::string& dir, const uint8_t ids[3])
    {
        // Encodes a 16 x 16 PPM whose samples are i * 7 truncated to 8 bits with cjpeg at 1x1
        // sampling. It then parses the markers once read-only, fills replacementIds and parses
        // again with the flag set, so the returned bytes carry the requested identifiers. An empty
        // vector means cjpeg or the first parse failed.
        const std::string ppm = dir + "/tile.ppm";
        const std::string jpg = dir + "/tile.jpg";
        std::vector<uint8_t> image = { 'P', '6', '\n', '1', '6', ' ', '1', '6', '\n', '2', '5', '5', '\n' };
        for (int i = 0; i < 16 * 16 * 3; ++i)
            image.push_back (uint8_t (i * 7));
        testfiles::writeFile (ppm, image);
        if (testfiles::run ("cjpeg -sample 1x1 -outfile " + q (jpg) + " " + q (ppm)) != 0)
            return {};
        std::vector<uint8_t> bytes = testfiles::readFile (jpg);
        JpegMarkerStream s (bytes.data(), int32_t (bytes.size()));
        if (! parseMarkers (s, false))
            return {};
        std::memcpy (s.replacementIds, ids, 3);
        s.replacementIds[3] = 0;
        parseMarkers (s, true);
        return bytes;
    }

    // A one-level file whose single tile is these bytes.
    std::vector<uint8_t> oneTileFile (const std::vector<uint8_t>& tile, const std::vector<uint8_t>& tables, uint16_t compression = 7)
    {
        // Classic little-endian TIFF with one 16 x 16 level and one 16 x 16 tile; the tile bytes
        // go in as a blob whose offset and length fill the tile table, and compression defaults to
        // 7, JPEG.
        TiffBuilder b (Form::ClassicLE);
        Level l;
        l.width = l.height = 16;
        l.tileWidth = l.tileHeight = 16;
        l.compression = compression;
        l.tileOffset = b.appendBlob (tile);
        l.tileByteCount = uint32_t (tile.size());
        l.jpegTables = tables;
        addLevel (b, l);
        return b.build();
    }
}

TEST (RawTileAccess, LzwTilesMatchLibtiff)
{
    // The five calls cover 8 and 16 bits, one and three samples, and little-endian classic against
    // big-endian BigTIFF.
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("lzw");
    expectLzwMatchesTiffcp (dir, "grey8", 1, 8, false, false);
    expectLzwMatchesTiffcp (dir, "rgb8", 3, 8, false, false);
    expectLzwMatchesTiffcp (dir, "rgb16-le", 3, 16, false, false);
    expectLzwMatchesTiffcp (dir, "grey16-bigtiff-be", 1, 16, true, true);
    expectLzwMatchesTiffcp (dir, "rgb16-bigtiff-be", 3, 16, true, true);
}

TEST (RawTileAccess, JpegTilesAreCompletedWithTheirLevelTables)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("djpeg");
    const std::string dir = testfiles::makeTempDir ("jpeg");
    const std::string source = dir + "/source.tif";
    const std::string pyramid = dir + "/pyramid.tif";
    ASSERT_TRUE (writeTiledTiff (source, 700, 500, 256, 3, 8, false, false));
    // 700 x 500 in 256 tiles gives level 0 a 3 x 2 grid; tile (1, 0), used below, covers x 256 to
    // 511 and y 0 to 255.
    ASSERT_EQ (testfiles::run ("vips tiffsave " + q (source) + " " + q (pyramid)
                               + " --tile --pyramid --compression jpeg --Q 90 --tile-width 256 --tile-height 256"),
               0);
    Opened o = openPath (pyramid);
    ASSERT_TRUE (o.accepted);

    qn_ptr<qn_raw_tile> tables, stored, complete;
    // The tables stream is a JPEG stream of its own: SOI (FF D8) first and EOI (FF D9) last, hence
    // at least 4 bytes.
    ASSERT_TRUE (o.loader->readJpegTables (0, 0, tables));
    ASSERT_GE (tables->getByteSize(), 4);
    EXPECT_EQ (tables->getData()[0], 0xFF);
    EXPECT_EQ (tables->getData()[1], 0xD8);
    EXPECT_EQ (tables->getData()[tables->getByteSize() - 1], 0xD9);
    // Out-of-range arguments are refused.
    EXPECT_FALSE (o.loader->readJpegTables (-1, 0, tables));
    EXPECT_FALSE (o.loader->readJpegTables (0, 1, tables));

    ASSERT_TRUE (o.loader->readStoredTile (1, 0, 0, 0, stored));
    ASSERT_TRUE (o.loader->readRawTile (1, 0, 0, 0, complete));
    EXPECT_EQ (complete->getCompression(), 7);
    // The merged stream drops the tables' EOI and the tile's SOI, 2 bytes each: with 600 bytes of
    // tables and a 5000-byte tile it holds 5596.
    EXPECT_EQ (complete->getByteSize(), tables->getByteSize() + stored->getByteSize() - 4);
    const uint8_t* c = complete->getData();
    EXPECT_EQ (c[0], 0xFF);
    EXPECT_EQ (c[1], 0xD8);
    // The tables' segments follow the one SOI, then the tile after its own SOI.
    EXPECT_EQ (std::memcmp (c + 2, tables->getData() + 2, size_t (tables->getByteSize() - 4)), 0);
    // Offset tables-size - 2 is where the tile's content starts after the tables' segments; the
    // byte after that offset not being D8 shows that the tile's own SOI was left out.
    EXPECT_NE (c[2 + tables->getByteSize() - 4 + 1], 0xD8);
    EXPECT_EQ (c[complete->getByteSize() - 2], 0xFF);
    EXPECT_EQ (c[complete->getByteSize() - 1], 0xD9);
    // Within entropy-coded JPEG data every FF is followed by a stuffed 00, so any FF D8 pair is an
    // SOI marker; exactly one may remain.
    int soiCount = 0;
    for (int i = 0; i + 1 < complete->getByteSize(); ++i)
        soiCount += c[i] == 0xFF && c[i + 1] == 0xD8;
    EXPECT_EQ (soiCount, 1);

    // djpeg of the completed stream is vips's decode of the same region.
    const std::string jpg = dir + "/tile.jpg";
    testfiles::writeFile (jpg, std::vector<uint8_t> (c, c + complete->getByteSize()));
    ASSERT_EQ (testfiles::run ("djpeg -ppm -outfile " + q (dir + "/djpeg.ppm") + " " + q (jpg)), 0);
    // 256 0 256 256 is the region of tile (1, 0); the two decodes must match exactly, not within a
    // tolerance.
    ASSERT_EQ (testfiles::run ("vips crop " + q (pyramid) + " " + q (dir + "/vips.ppm") + " 256 0 256 256"), 0);
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> ours, theirs;
    ASSERT_TRUE (readPpm (dir + "/djpeg.ppm", w1, h1, ours));
    ASSERT_TRUE (readPpm (dir + "/vips.ppm", w2, h2, theirs));
    EXPECT_EQ (w1, w2);
    EXPECT_EQ (h1, h2);
    EXPECT_TRUE (ours == theirs);
}

TEST (RawTileAccess, ComponentIdsAreNormalisedWithAndWithoutTables)
{
    REQUIRE_TOOL ("cjpeg");
    const std::string dir = testfiles::makeTempDir ("ids");
    struct Case
    {
        uint8_t ids[3];
        uint8_t expected[3];
    };
    // Identifiers 0, 1, 2 must come back as 82, 71, 66, while 1, 2, 3 and 82, 71, 66 pass through
    // unchanged. Each case is checked on a self-contained tile and again on the same tile split
    // into tables and an abbreviated body.
    const Case cases[] = {
        { { 0, 1, 2 }, { 82, 71, 66 } },
        { { 1, 2, 3 }, { 1, 2, 3 } },
        { { 82, 71, 66 }, { 82, 71, 66 } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (int (k.ids[0]));
        const std::vector<uint8_t> tile = jpegWithIds (dir, k.ids);
        ASSERT_FALSE (tile.empty());
        Opened o = openBytes (oneTileFile (tile, {}));
        ASSERT_TRUE (o.accepted);
        qn_ptr<qn_raw_tile> raw;
        ASSERT_TRUE (o.loader->readRawTile (0, 0, 0, 0, raw));
        // Without tables the stream is the stored tile, identifiers aside.
        ASSERT_EQ (size_t (raw->getByteSize()), tile.size());
        JpegMarkerStream s (raw->getData(), raw->getByteSize());
        ASSERT_TRUE (parseMarkers (s, false));
        EXPECT_EQ (std::memcmp (s.componentIds, k.expected, 3), 0);

        // The same tile stored abbreviated, its tables in JPEGTables.
        std::vector<uint8_t> whole = tile;
        // full keeps the parsed markers of the whole stream; buildTablesStream collects its tables
        // into full.output, and stripJpegTables writes the tile without them into stripped.
        JpegMarkerStream full (whole.data(), int32_t (whole.size()));
        ASSERT_TRUE (parseMarkers (full, false));
        ASSERT_TRUE (buildTablesStream (full));
        qn_ptr<qn_raw_tile> source, stripped;
        ASSERT_TRUE (createRawTile (source) && source->allocate (int (tile.size()), 16, 16));
        std::memcpy (source->getData(), tile.data(), tile.size());
        ASSERT_TRUE (createRawTile (stripped) && stripped->allocate (int (tile.size()), 16, 16));
        ASSERT_TRUE (stripJpegTables (source.get(), stripped.get()));
        const std::vector<uint8_t> abbreviated (stripped->getData(), stripped->getData() + stripped->getByteSize());
        Opened withTables = openBytes (oneTileFile (abbreviated, full.output));
        ASSERT_TRUE (withTables.accepted);
        ASSERT_TRUE (withTables.loader->readRawTile (0, 0, 0, 0, raw));
        // The same length rule as for the vips pyramid: tables plus abbreviated tile, minus the
        // dropped EOI and SOI.
        EXPECT_EQ (size_t (raw->getByteSize()), full.output.size() + abbreviated.size() - 4);
        JpegMarkerStream merged (raw->getData(), raw->getByteSize());
        ASSERT_TRUE (parseMarkers (merged, false));
        EXPECT_EQ (std::memcmp (merged.componentIds, k.expected, 3), 0);
    }
}

TEST (RawTileAccess, HostileTileTablesFailWithoutLargeAllocations)
{
    struct Case
    {
        const char* what;
        uint32_t byteCount;
        int64_t offsetDelta;   // added to a real tile offset
        int x, y;
    };
    // Each case damages one thing about a 2 x 2 level whose real tile is the 4-byte stream FF D8
    // FF D9: byte counts of zero, near 2 GiB or 4 GiB - 1, an offset 1 MiB past the blob, or a
    // column or row outside the grid.
    const Case cases[] = {
        { "byte count 0", 0, 0, 0, 0 },
        { "byte count past the end", 0x7FFFFFF0u, 0, 0, 0 },
        { "byte count of 4 GiB - 1", 0xFFFFFFFFu, 0, 0, 0 },
        { "offset past the end", 4, 1 << 20, 0, 0 },
        { "column = across", 4, 0, 2, 0 },
        { "row = down", 4, 0, 0, 2 },
        { "negative column", 4, 0, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TiffBuilder b (Form::ClassicLE);
        Level l;   // 512 x 512 in 256 tiles: 2 x 2
        l.tileOffset = b.appendBlob ({ 0xFF, 0xD8, 0xFF, 0xD9 }) + uint64_t (c.offsetDelta);
        l.tileByteCount = c.byteCount;
        addLevel (b, l);
        Opened o = openBytes (b.build());
        ASSERT_TRUE (o.accepted);
        // AllocationWatch tracks the largest allocation made while it lives. Both reads must fail
        // without ever allocating 1 MiB, so a damaged byte count must not size a buffer; where
        // available() is false, only the failures are checked.
        AllocationWatch watch;
        qn_ptr<qn_raw_tile> tile;
        EXPECT_FALSE (o.loader->readStoredTile (c.x, c.y, 0, 0, tile));
        EXPECT_FALSE (o.loader->readRawTile (c.x, c.y, 0, 0, tile));
        // Neither failed read leaves a tile in the holder.
        EXPECT_TRUE (tile == nullptr);
        if (AllocationWatch::available())
            EXPECT_LT (watch.largest(), size_t (1) << 20);
    }
}

TEST (RawTileAccess, ShortTablesAndBrokenLzwFail)
{
    // Tables of 3 bytes cannot hold their own SOI and EOI.
    Opened shortTables = openBytes (oneTileFile ({ 0xFF, 0xD8, 0xFF, 0xD9 }, { 0xFF, 0xD8, 0xFF }));
    // readRawTile must merge these tables and fails on them, while readStoredTile still returns
    // the 4 stored bytes.
    ASSERT_TRUE (shortTables.accepted);
    qn_ptr<qn_raw_tile> tile;
    EXPECT_FALSE (shortTables.loader->readRawTile (0, 0, 0, 0, tile));
    EXPECT_TRUE (shortTables.loader->readStoredTile (0, 0, 0, 0, tile));

    // An LZW tile without Clear, and one that stops short of its pixels.
    for (const std::vector<uint8_t>& stream : { std::vector<uint8_t> { 0x12, 0x34, 0x56 }, std::vector<uint8_t> { 0x80, 0x10, 0x20, 0x30 } })
    {
        // Compression 5 makes readRawTile LZW-decode these bytes; both streams must be refused.
        Opened lzw = openBytes (oneTileFile (stream, {}, 5));
        ASSERT_TRUE (lzw.accepted);
        EXPECT_FALSE (lzw.loader->readRawTile (0, 0, 0, 0, tile));
    }
}

TEST (RawTileAccess, SpecialReadCodes)
{
    // Two directories share one 5-byte blob as their only tile: a 512 x 512 first one with
    // description, software and JPEGTables, and a 256 x 256 second one.
    TiffBuilder b (Form::ClassicLE);
    const uint64_t blob = b.appendBlob ({ 1, 2, 3, 4, 5 });
    Level first;
    first.compression = 1;
    first.width = first.height = 512;
    first.tileOffset = blob;
    first.tileByteCount = 5;
    first.description = "fifteen entries";
    first.software = "x";
    first.jpegTables = tinyTables();
    const size_t a = addLevel (b, first);   // 10 + 3 = 13 entries
    // Two more tags bring the first directory to 15 entries and the second to 12.
    b.addShorts (a, 284, { 1 });
    b.addShorts (a, 254, { 0 });
    Level second;
    second.compression = 1;
    second.width = second.height = 256;
    second.tileOffset = blob;
    second.tileByteCount = 5;
    const size_t s = addLevel (b, second);   // 10 entries
    b.addShorts (s, 284, { 1 });
    b.addShorts (s, 254, { 1 });
    const std::vector<uint8_t> file = b.build();
    Opened o = openBytes (file);
    ASSERT_TRUE (o.accepted);

    qn_ptr<qn_raw_tile> dump;
    ASSERT_TRUE (o.loader->readRawTile (0, 0, RawReadCode_Directories, 0, dump));
    // A classic directory is a 2-byte count, 12 bytes per entry and a 4-byte next offset: 2 + 15 *
    // 12 + 4 = 186 and 2 + 12 * 12 + 4 = 150, after the 8-byte header, 344 bytes in all.
    EXPECT_EQ (dump->getByteSize(), 8 + (2 + 180 + 4) + (2 + 144 + 4));
    EXPECT_EQ (dump->getCompression(), 1);
    // The header and each directory block as they stand in the file.
    EXPECT_EQ (std::memcmp (dump->getData(), file.data(), 8), 0);
    // Offsets 8 and 8 + 186 = 194 in the dump start the two directory blocks.
    EXPECT_EQ (std::memcmp (dump->getData() + 8, file.data() + b.ifdOffset (0), 186), 0);
    EXPECT_EQ (std::memcmp (dump->getData() + 194, file.data() + b.ifdOffset (1), 150), 0);

    qn_ptr<qn_raw_tile> value;
    // With RawReadCode_TagValue the first argument picks the directory and the second the tag; tag
    // 270, ImageDescription, keeps its terminating NUL, giving 16 bytes.
    ASSERT_TRUE (o.loader->readRawTile (0, 270, RawReadCode_TagValue, 0, value));
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (value->getData()), size_t (value->getByteSize())),
               std::string ("fifteen entries") + '\0');
    // An absent tag, and directory 2 of a two-directory file, are both refused.
    EXPECT_FALSE (o.loader->readRawTile (0, 999, RawReadCode_TagValue, 0, value));
    EXPECT_FALSE (o.loader->readRawTile (2, 270, RawReadCode_TagValue, 0, value));

    qn_ptr<qn_raw_tile> any;
    // RawReadCode_DirectoryTile goes in the fourth argument, with the directory index in the
    // third; directory 1, 256 x 256 in one tile, gives its 5 stored bytes.
    ASSERT_TRUE (o.loader->readRawTile (0, 0, 1, RawReadCode_DirectoryTile, any));
    EXPECT_EQ (any->getByteSize(), 5);
    EXPECT_EQ (any->getCompression(), 1);
    EXPECT_FALSE (o.loader->readRawTile (1, 0, 1, RawReadCode_DirectoryTile, any));   // outside a 1 x 1 grid
    EXPECT_FALSE (o.loader->readRawTile (0, 0, 5, RawReadCode_DirectoryTile, any));

    qn_ptr<qn_raw_tile> nothing;
    // RawReadCode_Nothing, a negative code and an associated-image code are all refused, and the
    // holder stays empty.
    EXPECT_FALSE (o.loader->readRawTile (0, 0, RawReadCode_Nothing, 0, nothing));
    EXPECT_FALSE (o.loader->readRawTile (0, 0, -7, 0, nothing));
    EXPECT_FALSE (o.loader->readRawTile (0, 0, AssociatedImage_Label, 0, nothing));
    EXPECT_TRUE (nothing == nullptr);
}

TEST (RawTileAccess, DirectoryTileWithoutALocationIsTheBadTile)
{
    // One directory of 512 x 256 in 256 tiles, a 2 x 1 grid, whose tile offsets (324) and byte
    // counts (325) are all zero.
    TiffBuilder b (Form::ClassicLE);
    const size_t ifd = b.addIfd();
    b.addLongs (ifd, 256, { 512 });
    b.addLongs (ifd, 257, { 256 });
    b.addShorts (ifd, 258, { 8 });
    b.addShorts (ifd, 262, { 1 });
    b.addShorts (ifd, 277, { 1 });
    b.addLongs (ifd, 322, { 256 });
    b.addLongs (ifd, 323, { 256 });
    b.addLongs (ifd, 324, { 0, 0 });
    b.addLongs (ifd, 325, { 0, 0 });
    Opened o = openBytes (b.build());
    qn_ptr<qn_raw_tile> tile;
    // A tile with no location comes back as a placeholder, not a failure: the 4 bytes of "BAD"
    // with its NUL, compression 0 and the directory's tile size.
    ASSERT_TRUE (o.loader->readRawTile (1, 0, 0, RawReadCode_DirectoryTile, tile));
    ASSERT_EQ (tile->getByteSize(), 4);
    EXPECT_EQ (std::memcmp (tile->getData(), "BAD", 4), 0);
    EXPECT_EQ (tile->getCompression(), 0);
    int w = 0, h = 0;
    tile->getDimensions (w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (h, 256);
    // Column 2 is outside the 2 x 1 grid and still fails.
    EXPECT_FALSE (o.loader->readRawTile (2, 0, 0, RawReadCode_DirectoryTile, tile));
}

TEST (RawTileAccess, ThreadsReadTilesOfOneLoaderAtOnce)
{
    REQUIRE_TOOL ("tiffcp");
    const std::string dir = testfiles::makeTempDir ("threads");
    const std::string source = dir + "/source.tif";
    const std::string lzw = dir + "/lzw.tif";
    // 1024 x 512 in 256 tiles gives 4 x 2 = 8 tiles, the count getTotalTileCount must report.
    ASSERT_TRUE (writeTiledTiff (source, 1024, 512, 256, 3, 8, false, false));
    ASSERT_EQ (testfiles::run ("tiffcp -c lzw:2 " + q (source) + " " + q (lzw)), 0);
    Opened o = openPath (lzw);
    ASSERT_TRUE (o.accepted);

    // The reference, read on this thread.
    std::vector<std::vector<uint8_t>> expected;
    // Tiles are kept in row order, index y * 4 + x, which is how k maps back to (k % 4, k / 4)
    // below.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
        {
            qn_ptr<qn_raw_tile> t;
            ASSERT_TRUE (o.loader->readRawTile (x, y, 0, 0, t));
            expected.emplace_back (t->getData(), t->getData() + t->getByteSize());
        }

    // A fresh loader shared by four threads from the start: the first
    // operations race to read the chain.
    Opened shared = openPath (lzw);
    // Failures are counted in an atomic and checked once, after all threads have joined.
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < 8; ++i)
                {
                    // Each thread starts at a different tile, k = (i + 3t) % 8: thread 1 begins at
                    // tile 3, (3, 0), and thread 2 at tile 6, (2, 1), so different tiles are read
                    // at the same moment as well as the same ones.
                    const int k = (i + t * 3) % 8;
                    qn_ptr<qn_raw_tile> tile;
                    std::vector<qn_level_size> sizes;
                    // The level queries run between tile reads, so metadata reads and tile reads
                    // overlap across threads.
                    shared.loader->getLevelSizes (0, sizes);
                    if (shared.loader->getTotalTileCount (0) != 8 || sizes.empty()
                        || ! shared.loader->readRawTile (k % 4, k / 4, 0, 0, tile)
                        || std::vector<uint8_t> (tile->getData(), tile->getData() + tile->getByteSize()) != expected[size_t (k)])
                        ++failures;
                }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failures.load(), 0);
}

TEST (RawTileAccess, RealSlideTileDecodesAsOpenSlideReadsIt)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-write-png");
    REQUIRE_TOOL ("djpeg");
    REQUIRE_TOOL ("convert");
    // An RGB JPEG slide: its tiles name their components 0, 1, 2 and must be
    // decoded as RGB, not YCbCr.
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    const std::string dir = testfiles::makeTempDir ("cmu");
    Opened o = openPath (slide);
    ASSERT_TRUE (o.accepted);
    qn_ptr<qn_raw_tile> complete;
    // The decoded tile is 240 x 240, so tile (2, 3) covers x 480 and y 720, the region asked of
    // openslide-write-png below.
    ASSERT_TRUE (o.loader->readRawTile (2, 3, 0, 0, complete));
    testfiles::writeFile (dir + "/tile.jpg", std::vector<uint8_t> (complete->getData(), complete->getData() + complete->getByteSize()));
    ASSERT_EQ (testfiles::run ("djpeg -ppm -outfile " + q (dir + "/ours.ppm") + " " + q (dir + "/tile.jpg")), 0);
    ASSERT_EQ (testfiles::run ("openslide-write-png " + q (slide) + " 480 720 0 240 240 " + q (dir + "/openslide.png")), 0);
    // convert drops the alpha channel, so both decodes compare as 3-sample PPMs.
    ASSERT_EQ (testfiles::run ("convert " + q (dir + "/openslide.png") + " -alpha off " + q (dir + "/openslide.ppm")), 0);
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> ours, theirs;
    ASSERT_TRUE (readPpm (dir + "/ours.ppm", w1, h1, ours));
    ASSERT_TRUE (readPpm (dir + "/openslide.ppm", w2, h2, theirs));
    EXPECT_EQ (w1, 240);
    EXPECT_EQ (h1, 240);
    EXPECT_TRUE (ours == theirs);
}
