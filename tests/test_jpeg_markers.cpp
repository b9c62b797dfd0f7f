// The JPEG marker-stream model: tables-only streams from libtiff's and vips'
// JPEG writers (with libjpeg's own reading of the tables as the oracle),
// joined tile streams, component identifier normalisation, the builders and
// hostile input (truncations, malformed segments, random byte flips).

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_markers.h"
#include "core/qn_raw_tile.h"
#include "core/qn_stream.h"
#include "support/JpegFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

using jpegfixtures::Picture;

namespace
{
    // Pair of byte buffers gathered from one JPEG-compressed TIFF; readTiffJpeg fills both, and it
    // reports success only when neither buffer is empty.
    struct TiffJpeg
    {
        // The JPEGTables tag's bytes: a tables-only stream that the file's tiles depend on.
        std::vector<uint8_t> tables;
        // The first tile's bytes exactly as stored, read raw so that libtiff does not decode them
        // or merge the tables into them.
        std::vector<uint8_t> firstTile;
    };

    // The JPEGTables entry and the first tile's stored bytes, read with libtiff.
    bool readTiffJpeg (const std::string& path, TiffJpeg& out)
    {
        // Stops libtiff from printing warnings while the fixture file is read.
        TIFFSetWarningHandler (nullptr);
        TIFF* tif = TIFFOpen (path.c_str(), "r");
        if (tif == nullptr)
            return false;
        uint32_t count = 0;
        void* tables = nullptr;
        // The JPEGTables tag yields a count and a pointer into memory owned by the open TIFF, so
        // the bytes are copied out before TIFFClose.
        if (TIFFGetField (tif, TIFFTAG_JPEGTABLES, &count, &tables) == 1 && tables != nullptr)
            out.tables.assign (static_cast<uint8_t*> (tables), static_cast<uint8_t*> (tables) + count);
        uint64_t* byteCounts = nullptr;
        // Only tiled files are read; for a stripped file firstTile stays empty and the function
        // returns false.
        if (TIFFIsTiled (tif) && TIFFGetField (tif, TIFFTAG_TILEBYTECOUNTS, &byteCounts) == 1)
        {
            // The buffer takes exactly the stored byte count of tile 0, so TIFFReadRawTile copies
            // the whole compressed tile and nothing more.
            out.firstTile.resize (static_cast<size_t> (byteCounts[0]));
            // A failed raw read empties the buffer, which turns the return value false.
            if (TIFFReadRawTile (tif, 0, out.firstTile.data(), static_cast<tmsize_t> (out.firstTile.size())) < 0)
                out.firstTile.clear();
        }
        TIFFClose (tif);
        return ! out.tables.empty() && ! out.firstTile.empty();
    }

    // A tiled JPEG TIFF written by "tiffcp -c jpeg" (libtiff's own writer).
    bool makeTiffcpJpeg (TiffJpeg& out)
    {
        // Each helper works in its own temporary directory, so the two fixtures never overwrite
        // each other's files.
        const std::string dir = testfiles::makeTempDir ("tiffcp");
        // A 300 x 200 three-channel picture; neither side is a multiple of 256, so the 256 x 256
        // tiling below pads the edge tiles.
        if (! testfiles::writeFile (dir + "/in.ppm", jpegfixtures::makePnm (300, 200, 3, 17)))
            return false;
        // tiffcp reads only TIFF, so vips first converts the PPM; tiffcp then rewrites it as JPEG
        // in 256 x 256 tiles. A nonzero exit from either command fails the fixture, and stderr is
        // discarded.
        if (testfiles::run ("vips copy " + testfiles::shellQuote (dir + "/in.ppm") + " "
                            + testfiles::shellQuote (dir + "/in.tif") + " 2>/dev/null") != 0
             || testfiles::run ("tiffcp -c jpeg -t -w 256 -l 256 " + testfiles::shellQuote (dir + "/in.tif") + " "
                                + testfiles::shellQuote (dir + "/out.tif") + " 2>/dev/null") != 0)
            return false;
        return readTiffJpeg (dir + "/out.tif", out);
    }

    // A grey tiled JPEG TIFF written by vips.
    bool makeVipsJpeg (TiffJpeg& out)
    {
        // Same steps as makeTiffcpJpeg, but with a single-channel picture, and vips writes the
        // JPEG TIFF itself, choosing its own tile size.
        const std::string dir = testfiles::makeTempDir ("vipsjpeg");
        if (! testfiles::writeFile (dir + "/in.pgm", jpegfixtures::makePnm (300, 200, 1, 18)))
            return false;
        if (testfiles::run ("vips tiffsave " + testfiles::shellQuote (dir + "/in.pgm") + " "
                            + testfiles::shellQuote (dir + "/out.tif") + " --compression jpeg --tile 2>/dev/null") != 0)
            return false;
        return readTiffJpeg (dir + "/out.tif", out);
    }

    // A segment of a JPEG stream, found by a plain walk of the test's own.
    struct Segment { size_t marker; size_t length; };  // marker: offset of 0xFF; length: field value

    // Starts right after SOI at offset 2 and hops from marker to marker by the two-byte big-endian
    // length, advancing by 2 + length each time; for example, a DQT at offset 2 with length 67
    // puts the next marker at 71. The walk stops at SOS, at any byte that is not 0xFF, or when
    // fewer than four bytes remain. It skips no fill bytes and checks no lengths, so it only suits
    // the well-formed streams the tests build.
    std::vector<std::pair<uint8_t, Segment>> segmentsBeforeScan (const std::vector<uint8_t>& jpeg)
    {
        std::vector<std::pair<uint8_t, Segment>> found;
        size_t pos = 2;
        while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF)
        {
            const uint8_t code = jpeg[pos + 1];
            const size_t length = (size_t (jpeg[pos + 2]) << 8) | jpeg[pos + 3];
            found.push_back ({ code, { pos, length } });
            // SOS is recorded before the walk stops, so callers can find the scan header;
            // entropy-coded data follows it and is not segmented.
            if (code == 0xDA)
                break;
            pos += 2 + length;
        }
        return found;
    }

    // Removes APP14 (Adobe) so that the decoder goes by component identifiers
    // alone, as it must for the abbreviated tiles of a slide.
    std::vector<uint8_t> withoutAdobeMarker (const std::vector<uint8_t>& jpeg)
    {
        // SOI goes out first; copied counts how much of the input has already been copied to out.
        std::vector<uint8_t> out (jpeg.begin(), jpeg.begin() + 2);
        size_t copied = 2;
        for (const auto& [code, segment] : segmentsBeforeScan (jpeg))
        {
            // For APP14, everything between the last copy point and its marker is kept, then the
            // marker (2 bytes) and its length-counted body are skipped.
            if (code == 0xEE)
            {
                out.insert (out.end(), jpeg.begin() + static_cast<ptrdiff_t> (copied), jpeg.begin() + static_cast<ptrdiff_t> (segment.marker));
                copied = segment.marker + 2 + segment.length;
            }
        }
        // The rest of the input, scan header and entropy-coded data included, is copied unchanged.
        out.insert (out.end(), jpeg.begin() + static_cast<ptrdiff_t> (copied), jpeg.end());
        return out;
    }

    // Overwrites the component identifiers of the frame header and the scan
    // selectors.
    void patchIds (std::vector<uint8_t>& jpeg, const uint8_t (&ids)[3])
    {
        // The fixed offsets assume a baseline SOF0 with three components and a scan header that
        // selects all three.
        for (const auto& [code, segment] : segmentsBeforeScan (jpeg))
        {
            // In SOF0 the marker, length, precision, height, width and component count take 10
            // bytes, and each component entry is 3 bytes with the identifier first, so the
            // identifiers sit at +10, +13 and +16.
            if (code == 0xC0)
                for (int i = 0; i < 3; ++i)
                    jpeg[segment.marker + 10 + 3 * i] = ids[i];
            // In SOS the marker, length and count take 5 bytes, and each selector is followed by
            // its table byte, so the selectors sit at +5, +7 and +9.
            if (code == 0xDA)
                for (int i = 0; i < 3; ++i)
                    jpeg[segment.marker + 5 + 2 * i] = ids[i];
        }
    }

    // Reads back the three identifiers from the same offsets that patchIds writes; empty when no
    // SOF0 comes before the scan.
    std::vector<uint8_t> frameIds (const std::vector<uint8_t>& jpeg)
    {
        for (const auto& [code, segment] : segmentsBeforeScan (jpeg))
            if (code == 0xC0)
                return { jpeg[segment.marker + 10], jpeg[segment.marker + 13], jpeg[segment.marker + 16] };
        return {};
    }

    // Same for the three scan selectors; empty when the walk never reaches SOS.
    std::vector<uint8_t> scanSelectors (const std::vector<uint8_t>& jpeg)
    {
        for (const auto& [code, segment] : segmentsBeforeScan (jpeg))
            if (code == 0xDA)
                return { jpeg[segment.marker + 5], jpeg[segment.marker + 7], jpeg[segment.marker + 9] };
        return {};
    }

    // Runs every operation of the model over bytes held in a block of exactly
    // their size, so that any read past the end is caught by the sanitizer.
    void exerciseAll (const uint8_t* bytes, size_t size)
    {
        // The block is exactly size bytes, and one byte when size is 0 while the model is still
        // told 0, so any access past the given length goes outside what the model may touch.
        std::unique_ptr<uint8_t[]> block (new uint8_t[size == 0 ? 1 : size]);
        if (size != 0)
            std::memcpy (block.get(), bytes, size);

        // The model reads and rewrites this copy in place; the caller's bytes are never changed.
        JpegMarkerStream s (block.get(), static_cast<int32_t> (size));
        // First pass only reads; normalisation is tried only when the parse reached a scan header.
        parseMarkers (s, false);
        if (s.complete)
            normaliseComponentIds (s);
        // A rewrite with whatever replacements, over whatever was parsed.
        const uint8_t replacements[4] = { 1, 2, 3, 4 };
        // Fixed replacements make the rewrite pass do work even when the first parse recorded
        // nothing.
        std::memcpy (s.replacementIds, replacements, 4);
        parseMarkers (s, true);
        buildTablesStream (s);
        buildBaselineHeader (s, 256, 256);
        // Table numbers -1 and 4 lie outside 0..3, so the lookups are also called with
        // out-of-range numbers.
        for (int t = -1; t < 5; ++t)
        {
            getQuantTable (s, t);
            getAcHuffmanTable (s, t);
            getHuffmanTable (s.dcHuffmanTables, t);
        }

        // Stripping needs a non-empty raw tile to allocate, so empty input stops here.
        if (size == 0)
            return;
        qn_ptr<qn_raw_tile> source, destination;
        ASSERT_TRUE (createRawTile (source));
        ASSERT_TRUE (createRawTile (destination));
        ASSERT_TRUE (source->allocate (static_cast<int> (size), 8, 8));
        std::memcpy (source->getData(), block.get(), size);
        ASSERT_TRUE (destination->allocate (static_cast<int> (size), 8, 8));
        // The result is ignored; this call is only exercised for its memory behaviour.
        stripJpegTables (source.get(), destination.get());
    }

    // Parses the vector in place, so a rewrite, or a later normaliseComponentIds, changes the
    // caller's bytes. The returned stream points into the vector, so the vector must outlive it
    // and must not be resized meanwhile.
    JpegMarkerStream parsed (std::vector<uint8_t>& bytes, bool rewrite = false)
    {
        JpegMarkerStream s (bytes.data(), static_cast<int32_t> (bytes.size()));
        parseMarkers (s, rewrite);
        return s;
    }
}

//==============================================================================
// Tables-only streams

// libtiff's JPEG writer (tiffcp) and vips each store a tables-only stream;
// the parse records exactly the tables libjpeg itself reads from it, and the
// tables stream built back is the input, byte for byte.
TEST (JpegMarkerStream, TablesOnlyStreamsFromTiffWriters)
{
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("vips");

    TiffJpeg fromTiffcp, fromVips;
    ASSERT_TRUE (makeTiffcpJpeg (fromTiffcp));
    ASSERT_TRUE (makeVipsJpeg (fromVips));
    EXPECT_EQ (fromTiffcp.tables.size(), 574u);
    EXPECT_EQ (fromVips.tables.size(), 289u);

    for (const TiffJpeg* source : { &fromTiffcp, &fromVips })
    {
        SCOPED_TRACE (source == &fromTiffcp ? "tiffcp" : "vips");
        // A copy is parsed, because parsing works in place; source->tables stays untouched for the
        // byte comparison.
        auto bytes = source->tables;
        JpegMarkerStream s = parsed (bytes);
        EXPECT_TRUE (s.complete);
        // A tables-only stream counts as complete even though it has no scan header.
        EXPECT_TRUE (s.scanHeader.empty());
        ASSERT_TRUE (buildTablesStream (s));
        // Rebuilding the tables from what was parsed has to give back the tag's bytes exactly.
        EXPECT_EQ (s.output, source->tables);

        // libjpeg's reading of the same tables.
        JpegDecompressor d;
        qn_ptr<qn_stream> stream;
        ASSERT_EQ (createMemoryStream (stream, source->tables.data(), static_cast<uint32_t> (source->tables.size())), StreamResult_Ok);
        setJpegStreamSource (&d.cinfo, stream.get());
        // With require_image FALSE, libjpeg accepts a stream that holds only tables, loads them
        // into cinfo and returns JPEG_HEADER_TABLES_ONLY.
        ASSERT_EQ (jpeg_read_header (&d.cinfo, FALSE), JPEG_HEADER_TABLES_ONLY);

        // Slots 0..3 are the four table slots libjpeg keeps for each kind.
        for (int t = 0; t < 4; ++t)
        {
            SCOPED_TRACE (t);
            const JQUANT_TBL* q = d.cinfo.quant_tbl_ptrs[t];
            const auto ours = getQuantTable (s, t);
            // The model must return an empty table exactly where libjpeg has none, and a table
            // wherever libjpeg has one.
            ASSERT_EQ (ours.empty(), q == nullptr);
            if (q != nullptr)
                EXPECT_TRUE (std::equal (ours.begin(), ours.end(), q->quantval));

            for (int cls = 0; cls < 2; ++cls)
            {
                const JHUFF_TBL* h = cls == 0 ? d.cinfo.dc_huff_tbl_ptrs[t] : d.cinfo.ac_huff_tbl_ptrs[t];
                const auto table = cls == 0 ? getHuffmanTable (s.dcHuffmanTables, t) : getAcHuffmanTable (s, t);
                ASSERT_EQ (table.empty(), h == nullptr);
                if (h == nullptr)
                    continue;
                // The model lays a Huffman table out as 17 count bytes, matching libjpeg's bits
                // array whose entry 0 is unused, followed by the symbols, which are compared with
                // huffval.
                ASSERT_GE (table.size(), 17u);
                EXPECT_TRUE (std::equal (table.begin(), table.begin() + 17, h->bits));
                EXPECT_TRUE (std::equal (table.begin() + 17, table.end(), h->huffval));
            }
        }
    }
}

// A joined stream (tables, then the tile) parses complete with the frame's
// facts and decodes; the tile alone reaches its scan header too, so the
// complete flag says nothing about tables.
TEST (JpegMarkerStream, JoinedTileAndTileWithoutTables)
{
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("vips");
    TiffJpeg tiff;
    ASSERT_TRUE (makeTiffcpJpeg (tiff));

    auto joined = jpegfixtures::joinTablesAndTile (tiff.tables, tiff.firstTile);
    // Kept so the test can show that normalisation leaves already-standard identifiers untouched.
    const auto original = joined;
    JpegMarkerStream s = parsed (joined);
    EXPECT_TRUE (s.complete);
    // 256 x 256 comes from tiffcp's -w and -l; the tile's frame covers the full tile even where it
    // extends past the 300 x 200 picture.
    EXPECT_EQ (s.width, 256);
    EXPECT_EQ (s.height, 256);
    EXPECT_EQ (s.componentCount, 3);
    EXPECT_EQ (s.subsampling, 4);   // libtiff's default YCbCr 2 x 2
    EXPECT_EQ (s.colourCode, 3);
    // scanHeader holds the SOS marker plus its 12-byte length-counted segment for three
    // components.
    EXPECT_EQ (s.scanHeader.size(), 2u + 12u);
    normaliseComponentIds (s);      // identifiers 1, 2, 3: nothing to do
    EXPECT_EQ (joined, original);

    Picture picture;
    EXPECT_TRUE (jpegfixtures::decodeWithStreamSource (joined, picture));
    EXPECT_EQ (picture.width, 256);

    auto tile = tiff.firstTile;
    // The tables live only in the tag, so the bare tile has no DQT or DHT, yet it still reaches
    // its scan header.
    JpegMarkerStream alone = parsed (tile);
    EXPECT_TRUE (alone.complete);
    EXPECT_TRUE (alone.dqtSegments.empty());
    EXPECT_TRUE (alone.dhtSegments.empty());
    // quantTables always has four slots; slots for tables that were never seen stay empty.
    ASSERT_EQ (alone.quantTables.size(), 4u);
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_TRUE (getQuantTable (alone, t).empty());
        EXPECT_TRUE (getAcHuffmanTable (alone, t).empty());
    }
    // With no tables recorded, building a tables stream fails.
    EXPECT_FALSE (buildTablesStream (alone));
}

TEST (JpegMarkerStream, RestartIntervalAsLibjpegReadsIt)
{
    REQUIRE_TOOL ("cjpeg");
    // -restart 2 asks for a restart every two MCU rows; libjpeg reports the interval in MCUs, as
    // DRI stores it, and the model's value is checked against that.
    auto jpeg = jpegfixtures::cjpeg (jpegfixtures::makePnm (100, 64, 3, 5), "-restart 2");

    JpegDecompressor d;
    qn_ptr<qn_stream> stream;
    ASSERT_EQ (createMemoryStream (stream, jpeg.data(), static_cast<uint32_t> (jpeg.size())), StreamResult_Ok);
    setJpegStreamSource (&d.cinfo, stream.get());
    ASSERT_EQ (jpeg_read_header (&d.cinfo, TRUE), JPEG_HEADER_OK);
    ASSERT_GT (d.cinfo.restart_interval, 0u);

    JpegMarkerStream s = parsed (jpeg);
    EXPECT_EQ (s.restartInterval, static_cast<int32_t> (d.cinfo.restart_interval));
    // cjpeg writes a JFIF APP0 by default, which the parse records.
    EXPECT_TRUE (s.jfif);
}

//==============================================================================
// Identifier normalisation

// RGB tiles whose identifiers were 0, 1, 2 (as some scanners write them):
// unsubsampled they become "R", "G", "B" again and decode as RGB; subsampled
// they become 1, 2, 3, each scan selector replaced once.
TEST (JpegMarkerStream, NormalisesIdentifiersZeroOneTwo)
{
    REQUIRE_TOOL ("cjpeg");
    const auto pnm = jpegfixtures::makePnm (64, 48, 3, 12);
    const uint8_t zeroBased[3] = { 0, 1, 2 };

    // 1 x 1: back to the unpatched bytes.
    const auto rgb = withoutAdobeMarker (jpegfixtures::cjpeg (pnm, "-rgb -quality 90"));
    // 82, 71, 66 are the letters R, G, B that cjpeg -rgb writes as identifiers.
    ASSERT_EQ (frameIds (rgb), (std::vector<uint8_t> { 82, 71, 66 }));
    auto patched = rgb;
    // With identifiers 0, 1, 2 and no Adobe marker, libjpeg treats the components as YCbCr, so the
    // decoded pixels no longer match.
    patchIds (patched, zeroBased);

    Picture expected, unnormalised, normalised;
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (rgb, expected));
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (patched, unnormalised));
    EXPECT_NE (unnormalised.samples, expected.samples);  // taken as YCbCr

    JpegMarkerStream s = parsed (patched);
    ASSERT_TRUE (s.complete);
    // The parse reports colour code 4 for these unsubsampled 0, 1, 2 identifiers; the subsampled
    // stream below reports 3 and is rewritten differently.
    EXPECT_EQ (s.colourCode, 4);
    normaliseComponentIds (s);
    // The rewrite puts R, G, B back, restoring the exact bytes cjpeg wrote.
    EXPECT_EQ (patched, rgb);
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (patched, normalised));
    EXPECT_EQ (normalised.samples, expected.samples);

    // 2 x 2: identifiers and selectors exactly 1, 2, 3.
    auto subsampled = withoutAdobeMarker (jpegfixtures::cjpeg (pnm, "-rgb -sample 2x2,1x1,1x1 -quality 90"));
    patchIds (subsampled, zeroBased);
    JpegMarkerStream t = parsed (subsampled);
    ASSERT_TRUE (t.complete);
    EXPECT_EQ (t.colourCode, 3);
    EXPECT_EQ (t.subsampling, 4);
    normaliseComponentIds (t);
    EXPECT_EQ (frameIds (subsampled), (std::vector<uint8_t> { 1, 2, 3 }));
    EXPECT_EQ (scanSelectors (subsampled), (std::vector<uint8_t> { 1, 2, 3 }));
    Picture decoded;
    EXPECT_TRUE (jpegfixtures::decodeWithStreamSource (subsampled, decoded));
}

TEST (JpegMarkerStream, OtherIdentifiersStayByteIdentical)
{
    REQUIRE_TOOL ("cjpeg");
    const auto pnm = jpegfixtures::makePnm (40, 24, 3, 13);
    // Standard YCbCr identifiers, RGB identifiers already spelled R, G, B, and a single grey
    // component: normalisation must change none of them.
    for (const char* options : { "-quality 80", "-rgb -quality 80", "-grayscale" })
    {
        SCOPED_TRACE (options);
        auto jpeg = jpegfixtures::cjpeg (pnm, options);
        const auto before = jpeg;
        JpegMarkerStream s = parsed (jpeg);
        ASSERT_TRUE (s.complete);
        normaliseComponentIds (s);
        EXPECT_EQ (jpeg, before);
    }
}

//==============================================================================
// Builders

// A baseline header rebuilt for the same size, followed by the original
// entropy-coded data, decodes to the original pixels.
TEST (JpegMarkerStream, BaselineHeaderAndTableStripping)
{
    REQUIRE_TOOL ("cjpeg");
    auto jpeg = jpegfixtures::cjpeg (jpegfixtures::makePnm (64, 48, 3, 14), "-quality 85 -sample 2x2");
    Picture expected;
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (jpeg, expected));

    auto bytes = jpeg;
    JpegMarkerStream s = parsed (bytes);
    ASSERT_TRUE (s.complete);
    // The header is rebuilt from the parsed tables and frame facts for the same 64 x 48 size.
    ASSERT_TRUE (buildBaselineHeader (s, 64, 48));
    std::vector<uint8_t> rebuilt = s.output;
    const auto scan = segmentsBeforeScan (jpeg).back().second;
    // Everything after the original SOS segment, meaning the entropy-coded data through EOI,
    // follows the rebuilt header.
    rebuilt.insert (rebuilt.end(), jpeg.begin() + static_cast<ptrdiff_t> (scan.marker + 2 + scan.length), jpeg.end());
    Picture picture;
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (rebuilt, picture));
    EXPECT_EQ (picture.samples, expected.samples);

    // A zero width is refused, and so is a height of 70000, which does not fit the frame header's
    // 16-bit field.
    EXPECT_FALSE (buildBaselineHeader (s, 0, 48));
    EXPECT_FALSE (buildBaselineHeader (s, 64, 70000));

    // Stripped of its tables, then joined with the tables stream again.
    ASSERT_TRUE (buildTablesStream (s));
    const auto tables = s.output;
    qn_ptr<qn_raw_tile> source, destination;
    ASSERT_TRUE (createRawTile (source));
    ASSERT_TRUE (createRawTile (destination));
    ASSERT_TRUE (source->allocate (static_cast<int> (jpeg.size()), 64, 48));
    std::memcpy (source->getData(), jpeg.data(), jpeg.size());
    ASSERT_TRUE (destination->allocate (static_cast<int> (jpeg.size()), 64, 48));
    ASSERT_TRUE (stripJpegTables (source.get(), destination.get()));

    std::vector<uint8_t> stripped (destination->getData(), destination->getData() + destination->getByteSize());
    // The built tables stream carries its own SOI and EOI, 4 bytes that the stripped tile keeps,
    // so the tile shrinks by the tables stream's size minus 4.
    EXPECT_EQ (stripped.size(), jpeg.size() - (tables.size() - 4));
    JpegMarkerStream strippedMarkers = parsed (stripped);
    EXPECT_TRUE (strippedMarkers.complete);
    EXPECT_TRUE (strippedMarkers.dqtSegments.empty());
    EXPECT_TRUE (strippedMarkers.dhtSegments.empty());
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (jpegfixtures::joinTablesAndTile (tables, stripped), picture));
    EXPECT_EQ (picture.samples, expected.samples);

    // In place, and into storage one byte too small.
    ASSERT_TRUE (stripJpegTables (source.get(), source.get()));
    EXPECT_EQ (std::vector<uint8_t> (source->getData(), source->getData() + source->getByteSize()), stripped);
    // The destination is made one byte smaller than the stripped result, and the source is
    // refilled and resized because the in-place strip shrank it.
    ASSERT_TRUE (destination->allocate (static_cast<int> (stripped.size()) - 1, 64, 48));
    std::memcpy (source->getData(), jpeg.data(), jpeg.size());
    source->setByteSize (static_cast<int> (jpeg.size()));
    // Into storage that is too small, the strip must report failure.
    EXPECT_FALSE (stripJpegTables (source.get(), destination.get()));
}

//==============================================================================
// Hostile input

TEST (JpegMarkerStream, MalformedSegmentsStopTheParse)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool complete;
    };
    // A well-formed DHT segment, appended to the truncated case below so that tables are seen
    // before the scan.
    const std::vector<uint8_t> dht = { 0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05 };
    std::vector<uint8_t> truncatedScan = { 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 16, 0, 16, 3, 0, 0x11, 0, 1, 0x11, 0, 2, 0x11, 0 };
    truncatedScan.insert (truncatedScan.end(), dht.begin(), dht.end());
    // The SOS length field promises 12 bytes, but the data stops partway through the selectors.
    truncatedScan.insert (truncatedScan.end(), { 0xFF, 0xDA, 0x00, 0x0C, 3, 0, 0x00, 1 });

    // A DQT whose table number in the low nibble is 4, outside 0..3, followed by a 64-byte body
    // and EOI.
    std::vector<uint8_t> dqtNumberFour = { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x04 };
    dqtNumberFour.resize (dqtNumberFour.size() + 64, 1);
    dqtNumberFour.insert (dqtNumberFour.end(), { 0xFF, 0xD9 });

    const Case cases[] = {
        { "length field one byte short", { 0xFF, 0xD8, 0xFF, 0xDB, 0x00 }, false },
        { "segment length 0", { 0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9 }, false },
        { "segment length 1", { 0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9 }, false },
        { "segment past the end", { 0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x10, 0x41 }, false },
        { "short frame header", { 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 8, 0, 16, 0xFF, 0xD9 }, false },
        { "frame components past the segment", { 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0, 16, 0, 16, 3, 1, 0x11, 0, 0xFF, 0xD9 }, false },
        { "five components", { 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x17, 8, 0, 8, 0, 8, 5, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0, 5, 0x11, 0, 0xFF, 0xD9 }, false },
        { "DQT body past its segment", { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x10, 0xFF, 0xD9, 0, 0, 0, 0, 0, 0, 0, 0 }, false },
        { "DQT table number 4", dqtNumberFour, false },
        { "DQT precision 2", { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x20, 0xFF, 0xD9 }, false },
        { "DHT symbols past its segment", { 0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0xFF, 0xD9 }, false },
        { "DHT counts past its segment", { 0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x06, 0x00, 1, 0, 0, 0xFF, 0xD9 }, false },
        { "DHT table number 4", { 0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x04, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0xFF, 0xD9 }, false },
        { "DHT class 2", { 0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0xFF, 0xD9 }, false },
        { "scan header past the end, tables seen", truncatedScan, true },
        { "scan selectors past the segment", { 0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x04, 9, 0, 0, 0, 0 }, true },
        { "stuffed and fill bytes", { 0x12, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xD9 }, true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An exact-size heap copy, so that any read past the case's last byte lands outside the
        // allocation.
        std::unique_ptr<uint8_t[]> block (new uint8_t[c.bytes.size()]);
        std::memcpy (block.get(), c.bytes.data(), c.bytes.size());
        JpegMarkerStream s (block.get(), static_cast<int32_t> (c.bytes.size()));
        EXPECT_EQ (parseMarkers (s, false), c.complete);
        EXPECT_EQ (s.complete, c.complete);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ (s.quantTables[static_cast<size_t> (t)].size() % 64, 0u);
        exerciseAll (c.bytes.data(), c.bytes.size());
    }

    // The five-component frame leaves the model's initial colour code and
    // subsampling.
    std::vector<uint8_t> five = cases[6].bytes;
    JpegMarkerStream s = parsed (five);
    // -1 and 5 are the values a fresh stream starts with; the rejected frame sets neither.
    EXPECT_EQ (s.colourCode, -1);
    EXPECT_EQ (s.subsampling, 5);

    // The cut-off scan header with identifiers 0, 1, 2 is rewritten in the
    // frame header only; nothing past the end is touched.
    std::unique_ptr<uint8_t[]> block (new uint8_t[truncatedScan.size()]);
    std::memcpy (block.get(), truncatedScan.data(), truncatedScan.size());
    JpegMarkerStream t (block.get(), static_cast<int32_t> (truncatedScan.size()));
    parseMarkers (t, false);
    normaliseComponentIds (t);
    // Offset 12 is the first frame identifier (SOF0 at offset 2, plus 10); its 0 became 82, R,
    // because all three components are sampled 1 x 1.
    EXPECT_EQ (block[9 + 3], 82);
    // The last byte is the second scan selector, still 1: the cut-off scan header is not
    // rewritten.
    EXPECT_EQ (block[truncatedScan.size() - 1], 1);
}

TEST (JpegMarkerStream, SixteenBitQuantTableKeepsTheLowByte)
{
    // Length 0x83 is 2 + 1 + 64 x 2, and 0x11 marks a 16-bit table in slot 1.
    std::vector<uint8_t> bytes = { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x83, 0x11 };
    for (int i = 0; i < 64; ++i)
    {
        // Each entry is big-endian with low byte i + 1; only entry 1 has high byte 1, giving
        // 0x0102, from which the model keeps the low byte 2.
        bytes.push_back (static_cast<uint8_t> (i == 1 ? 0x01 : 0x00));  // zigzag 1 = natural 1: 0x0105 -> 5
        bytes.push_back (static_cast<uint8_t> (i + 1));
    }
    bytes.insert (bytes.end(), { 0xFF, 0xD9 });
    JpegMarkerStream s = parsed (bytes);
    EXPECT_TRUE (s.complete);
    const auto table = getQuantTable (s, 1);
    ASSERT_EQ (table.size(), 64u);
    EXPECT_EQ (table[0], 1);
    EXPECT_EQ (table[1], 2);
    EXPECT_EQ (table[8], 3);   // zigzag 2 is natural 8
    EXPECT_EQ (table[63], 64);
    EXPECT_TRUE (getQuantTable (s, 0).empty());
}

// Every prefix of a joined stream, and random byte flips, under the
// sanitizers: nothing is read or written outside the bytes.
TEST (JpegMarkerStream, SurvivesEveryPrefixAndRandomFlips)
{
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("vips");
    TiffJpeg tiff;
    ASSERT_TRUE (makeTiffcpJpeg (tiff));
    const auto joined = jpegfixtures::joinTablesAndTile (tiff.tables, tiff.firstTile);

    auto copy = joined;
    const JpegMarkerStream whole = parsed (copy);
    ASSERT_TRUE (whole.complete);
    // The SOS marker's offset plus the scanHeader size is the first byte after the scan header,
    // since the 2 added and the 2 subtracted cancel.
    const size_t scanEnd = segmentsBeforeScan (joined).back().second.marker + 2 + whole.scanHeader.size() - 2;

    // Every prefix from empty up to 64 bytes into the entropy-coded data, capped at the stream's
    // length.
    for (size_t length = 0; length <= std::min (joined.size(), scanEnd + 64); ++length)
    {
        std::unique_ptr<uint8_t[]> block (new uint8_t[length == 0 ? 1 : length]);
        std::memcpy (block.get(), joined.data(), length);
        JpegMarkerStream s (block.get(), static_cast<int32_t> (length));
        parseMarkers (s, false);
        // Complete once the scan header is whole; before it, only a cut-off
        // scan header after the tables counts.
        if (length >= scanEnd)
            EXPECT_TRUE (s.complete) << length;
        else if (length + 14 <= scanEnd)
            EXPECT_FALSE (s.complete) << length;
        exerciseAll (joined.data(), length);
    }

    // A fixed seed makes every run flip the same bytes, so a failure can be repeated.
    std::mt19937 random (20261213);
    for (int round = 0; round < 10000; ++round)
    {
        auto bytes = joined;
        // Flips stay within the headers and the first 32 bytes of entropy-coded data, where the
        // model actually parses.
        const size_t limit = std::min (bytes.size(), scanEnd + 32);
        const int flips = 1 + static_cast<int> (random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % limit] = static_cast<uint8_t> (random());
        // Roughly one round in eight also cuts the flipped stream at a random length, below the
        // full size.
        exerciseAll (bytes.data(), random() % 8 == 0 ? random() % bytes.size() : bytes.size());
    }
}
