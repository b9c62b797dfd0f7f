// Lossless operations on JPEG tiles: pieces, halves, crops, merges, joins
// and quarter turns checked against TurboJPEG's decode of the same tiles,
// jpegtran's own transforms and djpeg's warnings; tiles whose optimised
// Huffman tables lack symbols the new arrangement needs; refusals.

#include "codecs/qn_jpeg_tile_decoder.h"
#include "fuzz/tile_decoder_harness.h"
#include "core/qn_raw_tile.h"
#include "core/qn_stream.h"
#include "formats/SVSTileLoader.h"
#include "support/JpegFixtures.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    qn_ptr<qn_raw_tile> tileOf (const Bytes& bytes, int width = 0, int height = 0)
    {
        qn_ptr<qn_raw_tile> tile;
        if (bytes.empty() || ! createRawTile (tile) || ! tile->allocate (int (bytes.size()), width, height))
            return {};
        std::memcpy (tile->getData(), bytes.data(), bytes.size());
        tile->setCompression (7);
        return tile;
    }

    Bytes bytesOf (const qn_raw_tile* tile)
    {
        return tile != nullptr ? Bytes (tile->getData(), tile->getData() + tile->getByteSize()) : Bytes();
    }

    Bytes makeJpeg (int width, int height, int channels, uint32_t seed, const std::string& options)
    {
        return jpegfixtures::cjpeg (jpegfixtures::makePnm (width, height, channels, seed), options);
    }

    // A picture of one colour with a faint ramp: optimised tables made for
    // it hold few AC symbols.
    Bytes makeFlatJpeg (int width, int height, const std::string& options)
    {
        const std::string header = "P6\n" + std::to_string (width) + " " + std::to_string (height) + "\n255\n";
        Bytes pnm (header.begin(), header.end());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    pnm.push_back (uint8_t (100 + 30 * c + x / 32));
        return jpegfixtures::cjpeg (pnm, options);
    }

    // Pixels as TurboJPEG decodes them (accurate DCT; with fast
    // upsampling, chroma never reaches across an MCU boundary).
    struct Pixels
    {
        int width = 0, height = 0, channels = 0;
        Bytes samples;

        uint8_t at (int x, int y, int c) const { return samples[(size_t (y) * size_t (width) + size_t (x)) * size_t (channels) + size_t (c)]; }

        // The rectangle (x, y, w, h) of this picture.
        Pixels region (int x0, int y0, int w, int h) const
        {
            Pixels out { w, h, channels, {} };
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < channels; ++c)
                        out.samples.push_back (at (x0 + x, y0 + y, c));
            return out;
        }

        bool operator== (const Pixels& o) const { return width == o.width && height == o.height && samples == o.samples; }
    };

    bool decode (const Bytes& jpeg, Pixels& out, bool fastUpsample = false)
    {
        tjhandle h = tjInitDecompress();
        int w = 0, hgt = 0, sub = 0, cs = 0;
        bool ok = tjDecompressHeader3 (h, jpeg.data(), jpeg.size(), &w, &hgt, &sub, &cs) == 0;
        if (ok)
        {
            out.width = w;
            out.height = hgt;
            out.channels = cs == TJCS_GRAY ? 1 : 3;
            out.samples.assign (size_t (w) * size_t (hgt) * size_t (out.channels), 0);
            const int flags = TJFLAG_ACCURATEDCT | (fastUpsample ? TJFLAG_FASTUPSAMPLE : 0);
            ok = tjDecompress2 (h, jpeg.data(), jpeg.size(), out.samples.data(), w, 0, hgt,
                                out.channels == 1 ? TJPF_GRAY : TJPF_RGB, flags) == 0;
        }
        tjDestroy (h);
        return ok;
    }

    Pixels decoded (const Bytes& jpeg, bool fastUpsample = false)
    {
        Pixels p;
        EXPECT_TRUE (decode (jpeg, p, fastUpsample));
        return p;
    }

    // The Y, Cb and Cr planes, no upsampling, cut to the component sizes.
    std::vector<Pixels> planes (const Bytes& jpeg)
    {
        tjhandle h = tjInitDecompress();
        int w = 0, hgt = 0, sub = 0, cs = 0;
        std::vector<Pixels> out;
        if (tjDecompressHeader3 (h, jpeg.data(), jpeg.size(), &w, &hgt, &sub, &cs) == 0)
        {
            const int count = sub == TJSAMP_GRAY ? 1 : 3;
            out.resize (size_t (count));
            unsigned char* pointers[3] = {};
            int strides[3] = {};
            for (int i = 0; i < count; ++i)
            {
                out[size_t (i)].width = tjPlaneWidth (i, w, sub);
                out[size_t (i)].height = tjPlaneHeight (i, hgt, sub);
                out[size_t (i)].channels = 1;
                out[size_t (i)].samples.assign (size_t (out[size_t (i)].width) * size_t (out[size_t (i)].height), 0);
                pointers[i] = out[size_t (i)].samples.data();
                strides[i] = out[size_t (i)].width;
            }
            if (tjDecompressToYUVPlanes (h, jpeg.data(), jpeg.size(), pointers, w, strides, hgt, TJFLAG_ACCURATEDCT) != 0)
                out.clear();
        }
        tjDestroy (h);
        return out;
    }

    // djpeg decodes without a warning (it ends with status 2 after one).
    bool djpegClean (const Bytes& jpeg)
    {
        const std::string dir = testfiles::makeTempDir ("djpeg");
        return testfiles::writeFile (dir + "/in.jpg", jpeg)
               && testfiles::run ("djpeg -pnm -outfile " + dir + "/out.pnm " + dir + "/in.jpg 2>/dev/null") == 0;
    }

    Bytes jpegtran (const Bytes& jpeg, const std::string& options)
    {
        const std::string dir = testfiles::makeTempDir ("jpegtran");
        if (! testfiles::writeFile (dir + "/in.jpg", jpeg)
             || testfiles::run ("jpegtran " + options + " -outfile " + dir + "/out.jpg " + dir + "/in.jpg") != 0)
            return {};
        return testfiles::readFile (dir + "/out.jpg");
    }

    void expectSize (const qn_raw_tile* tile, int width, int height)
    {
        ASSERT_NE (tile, nullptr);
        int w = 0, h = 0;
        tile->getDimensions (w, h);
        EXPECT_EQ (w, width);
        EXPECT_EQ (h, height);
        EXPECT_EQ (tile->getCompression(), 7);
    }

    // Pieces placed side by side and one above the other, as one picture.
    Pixels place (const std::vector<std::vector<Pixels>>& rows)
    {
        Pixels out;
        out.channels = rows[0][0].channels;
        for (const auto& piece : rows[0])
            out.width += piece.width;
        for (const auto& row : rows)
            out.height += row[0].height;
        out.samples.assign (size_t (out.width) * size_t (out.height) * size_t (out.channels), 0);
        int top = 0;
        for (const auto& row : rows)
        {
            int left = 0;
            for (const auto& piece : row)
            {
                for (int y = 0; y < piece.height; ++y)
                    std::memcpy (&out.samples[((size_t (top + y) * size_t (out.width)) + size_t (left)) * size_t (out.channels)],
                                 &piece.samples[size_t (y) * size_t (piece.width) * size_t (piece.channels)],
                                 size_t (piece.width) * size_t (piece.channels));
                left += piece.width;
            }
            top += row[0].height;
        }
        return out;
    }
}

// 16 x 16 pieces are filed under their place in the image's 16-pixel grid
// and decode to their part of the tile; sides that are not whole pieces
// are refused (and a side under 16 pixels does not divide by zero).
TEST (JpegLossless, SplitsInto16x16Pieces)
{
    REQUIRE_TOOL ("cjpeg");
    struct Case { const char* name; Bytes jpeg; int column, row; bool fast; };
    std::vector<Case> cases = {
        { "4:2:0 256 x 256", makeJpeg (256, 256, 3, 1, "-quality 85 -sample 2x2"), 2, 3, true },
        { "4:4:4 240 x 240", makeJpeg (240, 240, 3, 2, "-quality 85 -sample 1x1 -optimize"), 0, 1, false },
        { "grey 64 x 48", makeJpeg (64, 48, 1, 3, "-quality 85"), 5, 0, false },
    };
    if (testfiles::slidesForCheck())
    {
        // A stored 240 x 240 RGB tile of a real slide, completed with its tables.
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        qn_ptr<qn_raw_tile> raw;
        ASSERT_EQ (openFileStream (stream, (testfiles::slidesDir() + "/cmu-1-small-region.svs").c_str()), StreamResult_Ok);
        ASSERT_TRUE (openSlideLoader (stream.get(), &loader));
        ASSERT_TRUE (loader->readRawTile (3, 4, 0, 0, raw));
        cases.push_back ({ "real slide tile", bytesOf (raw.get()), 3, 4, false });
    }

    qn_TIFFJPEGTileDecoder decoder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const qn_ptr<qn_raw_tile> tile = tileOf (c.jpeg);
        ASSERT_TRUE (tile);
        const Pixels source = decoded (c.jpeg, c.fast);
        ASSERT_TRUE (decoder.canSplitInto16x16 (tile.get()));

        qn_raw_tile_map pieces;
        ASSERT_TRUE (decoder.splitInto16x16 (c.column, c.row, pieces, tile.get()));
        const int cols = source.width / 16, rows = source.height / 16;
        ASSERT_EQ (pieces.size(), size_t (cols * rows));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
            {
                const auto found = pieces.find ({ c.column * cols + j, c.row * rows + i });
                ASSERT_NE (found, pieces.end());
                expectSize (found->second.get(), 16, 16);
                ASSERT_TRUE (decoded (bytesOf (found->second.get()), c.fast) == source.region (j * 16, i * 16, 16, 16))
                    << "piece " << j << ", " << i;
            }
    }

    // Piece (5, 7) of tile (2, 3) of a 256-pixel grid.
    qn_raw_tile_map pieces;
    ASSERT_TRUE (decoder.splitInto16x16 (2, 3, pieces, tileOf (cases[0].jpeg).get()));
    EXPECT_TRUE (pieces.count ({ 37, 55 }) == 1);

    struct Refused { const char* name; Bytes jpeg; };
    const Refused refused[] = {
        { "250 x 240", makeJpeg (250, 240, 3, 4, "-sample 1x1") },
        { "8 x 8", makeJpeg (8, 8, 3, 5, "-sample 1x1") },
        { "24 x 16", makeJpeg (24, 16, 1, 6, "") },
        { "not a JPEG", Bytes (300, 0x41) },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.name);
        qn_raw_tile_map none;
        EXPECT_FALSE (decoder.canSplitInto16x16 (tileOf (r.jpeg).get()));
        EXPECT_FALSE (decoder.splitInto16x16 (0, 0, none, tileOf (r.jpeg).get()));
        EXPECT_TRUE (none.empty());
    }
    EXPECT_FALSE (decoder.canSplitInto16x16 (nullptr));
}

// Halves decode to the halves of the tile: pixel for pixel without chroma
// subsampling, plane for plane with it (upsampling a half cannot see the
// other half's chroma). The side not halved may end in a partial MCU.
TEST (JpegLossless, SplitsInHalves)
{
    REQUIRE_TOOL ("cjpeg");
    struct Case { const char* name; Bytes jpeg; bool planesOnly; };
    const Case cases[] = {
        { "4:4:4", makeJpeg (256, 256, 3, 7, "-quality 80 -sample 1x1 -optimize"), false },
        { "grey", makeJpeg (256, 256, 1, 8, "-quality 80"), false },
        { "4:2:0", makeJpeg (256, 256, 3, 9, "-quality 80 -sample 2x2"), true },
        { "4:4:4, 250 high and 250 wide", makeJpeg (256, 250, 3, 10, "-quality 80 -sample 1x1"), false },
    };
    qn_TIFFJPEGTileDecoder decoder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const qn_ptr<qn_raw_tile> tile = tileOf (c.jpeg);
        const Pixels source = decoded (c.jpeg);
        for (const bool leftRight : { false, true })
        {
            SCOPED_TRACE (leftRight ? "left and right" : "top and bottom");
            const bool possible = leftRight || source.height % 16 == 0;
            EXPECT_EQ (leftRight ? decoder.canSplitLeftRight (tile.get()) : decoder.canSplitTopBottom (tile.get()), possible);
            qn_ptr<qn_raw_tile> first, second;
            const bool split = leftRight ? decoder.splitLeftRight (tile.get(), first, second)
                                         : decoder.splitTopBottom (tile.get(), first, second);
            ASSERT_EQ (split, possible);
            if (! split)
                continue;

            const int w = leftRight ? source.width / 2 : source.width;
            const int h = leftRight ? source.height : source.height / 2;
            expectSize (first.get(), w, h);
            expectSize (second.get(), w, h);
            const int dx = leftRight ? w : 0, dy = leftRight ? 0 : h;
            if (! c.planesOnly)
            {
                EXPECT_TRUE (decoded (bytesOf (first.get())) == source.region (0, 0, w, h));
                EXPECT_TRUE (decoded (bytesOf (second.get())) == source.region (dx, dy, w, h));
                continue;
            }
            const auto whole = planes (c.jpeg);
            const auto a = planes (bytesOf (first.get()));
            const auto b = planes (bytesOf (second.get()));
            ASSERT_EQ (whole.size(), 3u);
            ASSERT_EQ (a.size(), 3u);
            ASSERT_EQ (b.size(), 3u);
            for (size_t p = 0; p < 3; ++p)
            {
                const int sx = whole[0].width / whole[p].width, sy = whole[0].height / whole[p].height;
                EXPECT_TRUE (a[p] == whole[p].region (0, 0, a[p].width, a[p].height));
                EXPECT_TRUE (b[p] == whole[p].region (dx / sx, dy / sy, b[p].width, b[p].height));
            }
        }
    }

    // An even block count is not enough: 250 pixels of 4:4:4 are 32 blocks,
    // but their half would end at pixel 128, not 125.
    for (const Bytes& jpeg : { makeJpeg (250, 240, 3, 11, "-sample 1x1"), makeJpeg (8, 8, 3, 12, "-sample 1x1"),
                               makeJpeg (48, 48, 3, 13, "-sample 2x2") })
    {
        qn_ptr<qn_raw_tile> left, right;
        const qn_ptr<qn_raw_tile> tile = tileOf (jpeg);
        EXPECT_FALSE (decoder.canSplitLeftRight (tile.get()));
        EXPECT_FALSE (decoder.splitLeftRight (tile.get(), left, right));
        EXPECT_FALSE (left);
        EXPECT_FALSE (right);
    }
}

// A crop to the tile's own size is the tile's bytes; a smaller one decodes
// like jpegtran's crop at the origin; sizes beyond the tile are refused.
TEST (JpegLossless, CropsFromTheTopLeft)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("jpegtran");
    const Bytes jpeg = makeJpeg (256, 240, 3, 14, "-quality 85 -sample 2x2 -restart 2");
    const qn_ptr<qn_raw_tile> tile = tileOf (jpeg, 256, 240);
    qn_TIFFJPEGTileDecoder decoder;

    qn_ptr<qn_raw_tile> same;
    ASSERT_TRUE (decoder.cropTile (tile.get(), same, 256, 240));
    EXPECT_EQ (bytesOf (same.get()), jpeg);
    expectSize (same.get(), 256, 240);

    for (const auto& size : { std::pair<int, int> { 128, 100 }, { 200, 37 }, { 1, 1 } })
    {
        SCOPED_TRACE (std::to_string (size.first) + " x " + std::to_string (size.second));
        qn_ptr<qn_raw_tile> cut;
        ASSERT_TRUE (decoder.cropTile (tile.get(), cut, size.first, size.second));
        expectSize (cut.get(), size.first, size.second);
        const Bytes reference = jpegtran (jpeg, "-crop " + std::to_string (size.first) + "x" + std::to_string (size.second) + "+0+0");
        ASSERT_FALSE (reference.empty());
        EXPECT_TRUE (decoded (bytesOf (cut.get())) == decoded (reference));
        EXPECT_TRUE (djpegClean (bytesOf (cut.get())));
    }

    for (const auto& size : { std::pair<int, int> { 257, 240 }, { 256, 241 }, { 0, 10 }, { 10, -1 } })
    {
        qn_ptr<qn_raw_tile> none;
        EXPECT_FALSE (decoder.cropTile (tile.get(), none, size.first, size.second));
        EXPECT_FALSE (none);
    }
    qn_ptr<qn_raw_tile> none;
    EXPECT_FALSE (decoder.cropTile (nullptr, none, 10, 10));
}

// Quarter turns are jpegtran's, byte for byte (partial MCUs left in place,
// every marker copied); a turn by 90 or 270 swaps the tile's size; two half
// turns give the tile's pixels back.
TEST (JpegLossless, RotatesLikeJpegtran)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("jpegtran");
    REQUIRE_TOOL ("wrjpgcom");
    const Bytes plain = makeJpeg (240, 160, 3, 15, "-quality 80 -sample 2x2");
    const Bytes commented = jpegfixtures::filterJpeg (plain, "wrjpgcom -comment 'kept through the turn'");
    const Bytes partial = makeJpeg (250, 170, 3, 16, "-quality 80 -sample 2x2 -optimize");
    const Bytes grey = makeJpeg (100, 60, 1, 17, "-quality 80");
    ASSERT_GT (commented.size(), plain.size());

    qn_TIFFJPEGTileDecoder decoder;
    const char* const options[3] = { "-rotate 90", "-rotate 180", "-rotate 270" };
    for (const Bytes* jpeg : { &commented, &partial, &grey })
    {
        const Pixels source = decoded (*jpeg);
        for (int code = 0; code < 3; ++code)
        {
            SCOPED_TRACE (std::string (options[code]) + " of " + std::to_string (source.width) + " x " + std::to_string (source.height));
            qn_ptr<qn_raw_tile> turned;
            ASSERT_TRUE (decoder.rotateTile (tileOf (*jpeg, source.width, source.height).get(), code, turned));
            EXPECT_EQ (bytesOf (turned.get()), jpegtran (*jpeg, std::string (options[code]) + " -copy all"));
            if (code == 1)
                expectSize (turned.get(), source.width, source.height);
            else
                expectSize (turned.get(), source.height, source.width);
        }
    }

    const std::string comment = "kept through the turn";
    qn_ptr<qn_raw_tile> turned, back;
    ASSERT_TRUE (decoder.rotateTile (tileOf (commented).get(), 0, turned));
    const Bytes bytes = bytesOf (turned.get());
    EXPECT_NE (std::search (bytes.begin(), bytes.end(), comment.begin(), comment.end()), bytes.end());

    ASSERT_TRUE (decoder.rotateTile (tileOf (plain).get(), 1, turned));
    ASSERT_TRUE (decoder.rotateTile (turned.get(), 1, back));
    EXPECT_TRUE (decoded (bytesOf (back.get())) == decoded (plain));

    for (const int code : { -1, 3, 90 })
        EXPECT_FALSE (decoder.rotateTile (tileOf (plain).get(), code, back)) << code;
    EXPECT_FALSE (decoder.rotateTile (tileOf (Bytes (100, 0x33)).get(), 0, back));
    EXPECT_FALSE (decoder.rotateTile (nullptr, 0, back));
}

// Four tiles merge into one that decodes to them placed; the pieces of a
// split merge back into the tile. Tiles with optimised tables of their own
// merge into a stream djpeg reads without a warning.
TEST (JpegLossless, MergesFourTiles)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    qn_TIFFJPEGTileDecoder decoder;

    // The quarters of a split tile.
    const Bytes whole = makeJpeg (256, 256, 3, 18, "-quality 85 -sample 2x2 -optimize");
    qn_ptr<qn_raw_tile> top, bottom, quarters[4];
    ASSERT_TRUE (decoder.splitTopBottom (tileOf (whole).get(), top, bottom));
    ASSERT_TRUE (decoder.splitLeftRight (top.get(), quarters[0], quarters[1]));
    ASSERT_TRUE (decoder.splitLeftRight (bottom.get(), quarters[2], quarters[3]));
    qn_ptr<qn_raw_tile> merged;
    ASSERT_TRUE (decoder.mergeTiles (quarters[0].get(), quarters[1].get(), quarters[2].get(), quarters[3].get(), merged));
    expectSize (merged.get(), 256, 256);
    EXPECT_TRUE (planes (bytesOf (merged.get())) == planes (whole));
    EXPECT_TRUE (decoded (bytesOf (merged.get())) == decoded (whole));

    // Edge tiles of their own, each with optimised tables: a flat one first,
    // whose tables lack most symbols of the others.
    const std::string options = "-quality 75 -sample 1x1 -optimize";
    const Bytes tl = makeFlatJpeg (128, 128, options);
    const Bytes tr = makeJpeg (40, 128, 3, 19, options);
    const Bytes bl = makeJpeg (128, 24, 3, 20, options);
    const Bytes br = makeJpeg (40, 24, 3, 21, options);
    ASSERT_TRUE (decoder.mergeTiles (tileOf (tl).get(), tileOf (tr).get(), tileOf (bl).get(), tileOf (br).get(), merged));
    expectSize (merged.get(), 168, 152);
    EXPECT_TRUE (djpegClean (bytesOf (merged.get())));
    EXPECT_TRUE (decoded (bytesOf (merged.get()))
                 == place ({ { decoded (tl), decoded (tr) }, { decoded (bl), decoded (br) } }));

    // Only the right column: the top-right's width.
    ASSERT_TRUE (decoder.mergeTiles (tileOf (tl).get(), tileOf (tr).get(), nullptr, nullptr, merged));
    expectSize (merged.get(), 168, 128);
    EXPECT_TRUE (decoded (bytesOf (merged.get())) == place ({ { decoded (tl), decoded (tr) } }));
    // Only the bottom-right: it keeps its place, the gaps stay blank.
    ASSERT_TRUE (decoder.mergeTiles (tileOf (tl).get(), nullptr, nullptr, tileOf (br).get(), merged));
    expectSize (merged.get(), 168, 152);
    EXPECT_TRUE (decoded (bytesOf (merged.get())).region (128, 128, 40, 24) == decoded (br));

    std::string message = captureStderr ([&] { EXPECT_FALSE (decoder.mergeTiles (tileOf (tl).get(), nullptr, nullptr, nullptr, merged)); });
    EXPECT_EQ (message, "Trying to merge single tile\n");

    struct Refused { const char* name; Bytes topLeft, topRight, bottomLeft; };
    const Refused refused[] = {
        { "top row of two heights", tl, makeJpeg (40, 120, 3, 22, options), {} },
        { "left column of two widths", tl, {}, makeJpeg (120, 24, 3, 23, options) },
        { "top-left not whole MCUs", makeJpeg (124, 128, 3, 24, options), makeJpeg (40, 128, 3, 25, options), {} },
        { "other quantisation", tl, makeJpeg (40, 128, 3, 26, "-quality 30 -sample 1x1"), {} },
        { "other sampling", tl, makeJpeg (40, 128, 3, 27, "-quality 75 -sample 2x2"), {} },
        { "grey beside colour", tl, makeJpeg (40, 128, 1, 28, "-quality 75"), {} },
        { "not a JPEG", tl, Bytes (500, 0x11), {} },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.name);
        qn_ptr<qn_raw_tile> none;
        EXPECT_FALSE (decoder.mergeTiles (tileOf (r.topLeft).get(), tileOf (r.topRight).get(), tileOf (r.bottomLeft).get(), nullptr, none));
        EXPECT_FALSE (none);
    }
    EXPECT_FALSE (decoder.mergeTiles (nullptr, tileOf (tr).get(), nullptr, nullptr, merged));
}

// A run of pieces joins into one tile that decodes to them side by side;
// the run stops at its first missing piece.
TEST (JpegLossless, JoinsPiecesHorizontally)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    const std::string options = "-quality 80 -sample 2x2 -optimize";
    const Bytes a = makeFlatJpeg (64, 48, options);
    const Bytes b = makeJpeg (96, 48, 3, 29, options);
    const Bytes c = makeJpeg (40, 48, 3, 30, options);
    const auto pa = tileOf (a), pb = tileOf (b), pc = tileOf (c);

    qn_ptr<qn_raw_tile> joined;
    ASSERT_TRUE (joinTilesHorizontally ({ pa.get(), pb.get(), pc.get() }, joined));
    expectSize (joined.get(), 200, 48);
    EXPECT_TRUE (djpegClean (bytesOf (joined.get())));
    EXPECT_TRUE (decoded (bytesOf (joined.get()), true) == place ({ { decoded (a, true), decoded (b, true), decoded (c, true) } }));

    ASSERT_TRUE (joinTilesHorizontally ({ pb.get(), pa.get(), nullptr, pc.get() }, joined));
    expectSize (joined.get(), 160, 48);
    EXPECT_TRUE (decoded (bytesOf (joined.get()), true) == place ({ { decoded (b, true), decoded (a, true) } }));

    ASSERT_TRUE (joinTilesHorizontally ({ pc.get() }, joined));
    EXPECT_TRUE (decoded (bytesOf (joined.get())) == decoded (c));

    const auto taller = tileOf (makeJpeg (64, 64, 3, 31, options));
    const auto greyPiece = tileOf (makeJpeg (64, 48, 1, 32, "-quality 80"));
    const std::vector<std::vector<qn_raw_tile*>> refused = {
        {},
        { nullptr, pa.get() },
        { pa.get(), taller.get() },
        { pc.get(), pa.get() },          // 40 wide is not whole MCUs of 16
        { pa.get(), greyPiece.get() },
    };
    for (const auto& run : refused)
    {
        qn_ptr<qn_raw_tile> none;
        EXPECT_FALSE (joinTilesHorizontally (run, none)) << run.size();
        EXPECT_FALSE (none);
    }
}

namespace
{
    // The frame header's size rewritten in place.
    Bytes withFrameSize (Bytes jpeg, int width, int height)
    {
        for (size_t i = 0; i + 9 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            {
                jpeg[i + 5] = uint8_t (height >> 8);
                jpeg[i + 6] = uint8_t (height);
                jpeg[i + 7] = uint8_t (width >> 8);
                jpeg[i + 8] = uint8_t (width);
                break;
            }
        return jpeg;
    }

    // A progressive stream whose last scan is repeated until it has more
    // scans than any tile needs: each costs a pass over all coefficients.
    Bytes withRepeatedScans (const Bytes& jpeg, int copies)
    {
        size_t lastScan = 0;
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
                lastScan = i;
        Bytes out (jpeg.begin(), jpeg.end() - 2);
        const Bytes scan (jpeg.begin() + std::ptrdiff_t (lastScan), jpeg.end() - 2);
        for (int i = 0; i < copies; ++i)
            out.insert (out.end(), scan.begin(), scan.end());
        out.push_back (0xFF);
        out.push_back (0xD9);
        return out;
    }
}

// Headers are checked against the decoders' picture limit (16384 a side,
// 2^26 pixels) before any coefficient memory is asked for, and a stream of
// endless progressive scans is refused; the same stream with a few scans is
// read.
TEST (JpegLossless, HostileStreamsAreRefused)
{
    REQUIRE_TOOL ("cjpeg");
    const Bytes small = makeJpeg (64, 32, 3, 70, "-sample 2x2");
    const Bytes progressive = makeJpeg (64, 32, 3, 71, "-sample 2x2 -progressive");
    struct Case { const char* name; Bytes jpeg; bool readable, headerAccepted; };
    const Case cases[] = {
        { "16385 wide", withFrameSize (small, 16385, 32), false, false },
        { "16384 x 4097: more than 2^26 pixels", withFrameSize (small, 16384, 4097), false, false },
        { "600 scans", withRepeatedScans (progressive, 600), false, true },
        { "some 20 scans", withRepeatedScans (progressive, 10), true, true },
    };
    qn_TIFFJPEGTileDecoder decoder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tile = tileOf (c.jpeg);
        qn_ptr<qn_raw_tile> a, b;
        EXPECT_EQ (decoder.cropTile (tile.get(), a, 16, 16), c.readable);
        EXPECT_EQ (decoder.splitLeftRight (tile.get(), a, b), c.readable);
        EXPECT_EQ (joinTilesHorizontally ({ tile.get() }, a), c.readable);
        EXPECT_EQ (decoder.rotateTile (tile.get(), 0, a), c.readable);
        EXPECT_EQ (decoder.canSplitTopBottom (tile.get()), c.headerAccepted);
    }
}

// Calls on different tiles run at once without locks: each thread's
// results equal the ones made alone.
TEST (JpegLossless, ManyThreadsAtOnce)
{
    REQUIRE_TOOL ("cjpeg");
    std::vector<Bytes> tiles;
    for (uint32_t i = 0; i < 4; ++i)
        tiles.push_back (makeJpeg (128, 96, 3, 40 + i, "-quality 80 -sample 2x2 -optimize"));

    auto work = [] (const Bytes& jpeg)
    {
        qn_TIFFJPEGTileDecoder decoder;
        const auto tile = tileOf (jpeg);
        qn_ptr<qn_raw_tile> turned, left, right, merged, cut;
        std::vector<Bytes> out;
        if (decoder.rotateTile (tile.get(), 0, turned) && decoder.splitLeftRight (tile.get(), left, right)
             && decoder.mergeTiles (left.get(), right.get(), nullptr, nullptr, merged) && decoder.cropTile (tile.get(), cut, 100, 50))
            out = { bytesOf (turned.get()), bytesOf (left.get()), bytesOf (merged.get()), bytesOf (cut.get()) };
        return out;
    };
    std::vector<std::vector<Bytes>> alone;
    for (const auto& t : tiles)
        alone.push_back (work (t));

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            for (int round = 0; round < 4; ++round)
            {
                const size_t k = (t + size_t (round)) % tiles.size();
                if (work (tiles[k]) != alone[k] || alone[k].empty())
                    ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);
}

// Every file of the tile decoders' fuzz corpus, and tiles made here whose
// lossless operations all succeed, go through the fuzz harness in the
// normal run (under the sanitizers in their builds).
TEST (TileDecoderFuzzCorpus, EveryCorpusFileReplaysCleanly)
{
    const std::string dir = std::string (KESTRIN_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_tile_decoders";
    if (std::filesystem::is_directory (dir))
        for (const auto& item : std::filesystem::directory_iterator (dir))
        {
            SCOPED_TRACE (item.path().string());
            const Bytes bytes = testfiles::readFile (item.path().string());
            runTileDecoderHarness (bytes.data(), bytes.size());
        }

    if (! testfiles::toolForCheck ("cjpeg"))
        return;
    for (const Bytes& jpeg : { makeJpeg (64, 64, 3, 60, "-sample 2x2"), makeJpeg (50, 34, 3, 61, "-sample 1x1 -optimize"),
                               makeJpeg (48, 32, 1, 62, "") })
        for (const uint8_t choice : { 0, 0x5A, 0xF2 })
        {
            Bytes input { choice };
            input.insert (input.end(), jpeg.begin(), jpeg.end());
            runTileDecoderHarness (input.data(), input.size());
        }
}
