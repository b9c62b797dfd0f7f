/*
 * Tests the TIFF directory reader against files built in memory. Each test builds a file with
 * TiffBuilder and wraps it in MemoryTiff, so the reader sees a stream the way loaders do. It reads
 * the header, then a directory at the offset the header gives, and checks the parsed entries and
 * the sizes, tiling, compression and pixel type taken from them. Values stored out of line are
 * read only when fetchValues is called with a critical section. A fetch leaves the stream position
 * as it found it, and a failed fetch leaves the entry empty but able to try again. Hostile counts,
 * offsets and short reads must fail for that one entry without large allocations.
 */
#include "formats/qn_svs_tiff_read.h"

#include "support/AllocationWatch.h"
#include "support/StderrCapture.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using Form = TiffBuilder::Form;

    // A built file read through a memory stream, as the loaders read files.
    struct MemoryTiff
    {
        // The vector is moved in and the stream reads from its buffer, so bytes must not be
        // resized afterwards. Because bytes is declared before stream, it is destroyed after the
        // stream that reads it.
        explicit MemoryTiff (std::vector<uint8_t> fileBytes) : bytes (std::move (fileBytes))
        {
            createMemoryStream (stream, bytes.data(), static_cast<uint32_t> (bytes.size()));
            // The reader gets only the raw pointer; the stream member keeps ownership, so the
            // reader must not outlive this object.
            reader.setStream (stream.get());
        }

        // readHeader sets the header and also the reader's byte order (checked in the first test),
        // so it must run before any readIfd.
        bool readHeader() { return readTiffHeader (header, reader); }

        // The directory record carries its own offset and BigTIFF flag into readDirectory, which
        // takes the entry width from that flag. So header.bigTiff has to be set by readHeader
        // first.
        bool readIfd (qn_svs_ifdDir_read& dir, uint64_t offset)
        {
            dir.offset = offset;
            dir.bigTiff = header.bigTiff;
            return readDirectory (reader, dir);
        }

        // The && short-circuits: if the header is refused, dir is left as the caller passed it.
        bool readFirst (qn_svs_ifdDir_read& dir) { return readHeader() && readIfd (dir, header.firstDirectoryOffset); }

        // The entry is passed as const, yet a fetch changes what it reports: count, valueData and
        // isLoaded, as later tests check. The lock is shared by every fetch through this object.
        const uint8_t* fetch (const qn_svs_ifdItem_read& entry) { return fetchValues (entry, reader, lock); }

        std::vector<uint8_t> bytes;
        qn_ptr<qn_stream> stream;
        qn_svs_stream_read reader;
        qn_svs_header_read header;
        qn_critical_section lock;
    };

    // Returns the sentinel -12345 when the read fails, so a failure does not pass silently as 0;
    // the EXPECT also names the tag and index.
    int32_t value32 (const qn_svs_ifdItem_read& e, int64_t i)
    {
        int32_t v = -12345;
        EXPECT_TRUE (entryValue32 (e, i, v)) << "tag " << e.tag << " index " << i;
        return v;
    }

    // Classic and BigTIFF, each in both byte orders; loops over this array run a test once per
    // header form.
    const Form allForms[] = { Form::ClassicLE, Form::ClassicBE, Form::BigLE, Form::BigBE };

    const char* formName (Form f)
    {
        switch (f)
        {
            case Form::ClassicLE: return "classic little-endian";
            case Form::ClassicBE: return "classic big-endian";
            case Form::BigLE: return "BigTIFF little-endian";
            case Form::BigBE: return "BigTIFF big-endian";
        }
        // Reached only for a value outside the four enumerators; it also gives the function a
        // return on every path.
        return "?";
    }
}

// ---------------------------------------------------------------------------
// Header

TEST (TiffDirectory, ReadsTheFourHeaderFormsAndTheirFirstDirectory)
{
    for (Form form : allForms)
    {
        SCOPED_TRACE (formName (form));
        TiffBuilder b (form);
        b.appendBlob (std::vector<uint8_t> (37, 0xAB));  // pushes the directory to an odd-looking place
        const size_t ifd = b.addIfd();
        // Width is stored as LONG and length as SHORT, so one directory checks that both types are
        // accepted as sizes; 0x00012345 is 74565.
        b.addLongs (ifd, TiffTag_ImageWidth, { 0x00012345 });
        b.addShorts (ifd, TiffTag_ImageLength, { 700 });
        MemoryTiff t (b.build());

        ASSERT_TRUE (t.readHeader());
        EXPECT_EQ (t.header.bigTiff != 0, b.isBigTiff());
        EXPECT_EQ (t.header.littleEndian, ! b.isBigEndian());
        EXPECT_EQ (t.reader.littleEndian, ! b.isBigEndian());
        EXPECT_EQ (t.header.firstDirectoryOffset, b.ifdOffset (0));
        // Compares 16 bytes, the length of a BigTIFF header. The 37-byte blob makes the file at
        // least that long even in the classic forms.
        EXPECT_EQ (0, std::memcmp (t.header.bytes, t.bytes.data(), 16));

        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readIfd (dir, t.header.firstDirectoryOffset));
        EXPECT_EQ (dir.entries.size(), 2u);
        EXPECT_EQ (dir.imageWidth, 0x12345);
        EXPECT_EQ (dir.imageLength, 700);
        EXPECT_EQ (dir.nextOffset, 0u);
        // Each stored entry takes 2 tag bytes and 2 type bytes, plus a count and a value field of
        // 4 bytes in classic TIFF or 8 bytes in BigTIFF: 12 or 20 in all.
        EXPECT_EQ (dir.entries[0].storedSize, b.isBigTiff() ? 20 : 12);
    }
}

// Each case is an otherwise valid file whose leading bytes are replaced. readHeader alone must
// refuse every one of them.
TEST (TiffDirectory, RefusesHeadersThatAreNotOneOfTheFourForms)
{
    // Builds a one-entry file of the given form, then overwrites its header with head before
    // building.
    auto withHeader = [] (Form form, std::vector<uint8_t> head) {
        TiffBuilder b (form);
        b.addShorts (b.addIfd(), TiffTag_ImageWidth, { 1 });
        b.setHeaderBytes (head);
        return b.build();
    };

    struct Case { const char* name; std::vector<uint8_t> file; };
    // The file is cut to 15 bytes after it is built, so readHeader must refuse it whatever those
    // first bytes hold.
    std::vector<uint8_t> fifteen = withHeader (Form::ClassicLE, {});
    fifteen.resize (15);
    const Case cases[] = {
        { "BigTIFF LE, offset size 4", withHeader (Form::BigLE, { 0x49, 0x49, 0x2B, 0x00, 0x04, 0x00, 0x00, 0x00 }) },
        { "BigTIFF LE, reserved word not 0", withHeader (Form::BigLE, { 0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x01, 0x00 }) },
        { "BigTIFF BE, offset size in the wrong order", withHeader (Form::BigBE, { 0x4D, 0x4D, 0x00, 0x2B, 0x08, 0x00, 0x00, 0x00 }) },
        { "classic LE magic with BE version", withHeader (Form::ClassicLE, { 0x49, 0x49, 0x00, 0x2A }) },
        { "mixed byte-order marks", withHeader (Form::ClassicLE, { 0x49, 0x4D, 0x2A, 0x00 }) },
        { "version 44", withHeader (Form::ClassicLE, { 0x49, 0x49, 0x2C, 0x00 }) },
        { "a 15-byte file", fifteen },
        { "an empty file", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MemoryTiff t (c.file);
        EXPECT_FALSE (t.readHeader());
    }
}

// ---------------------------------------------------------------------------
// Directories

TEST (TiffDirectory, AcceptsOneToTenThousandEntries)
{
    // entries is how many entries are written; storedCount, if set, replaces only the count field;
    // ok and expected give the result and the number of entries kept.
    struct Case { const char* name; Form form; int entries; std::optional<uint64_t> storedCount; bool ok; size_t expected; };
    // Classic counts of 32768 and 65535 are refused even though only three entries follow. The
    // BigTIFF cases pin that only the low 16 bits of the count are used: 65537 reads as one entry,
    // and 2^32 as zero entries, which is refused like an empty directory.
    const Case cases[] = {
        { "0 entries", Form::ClassicLE, 0, {}, false, 0 },
        { "1 entry", Form::ClassicLE, 1, {}, true, 1 },
        { "10000 entries", Form::ClassicLE, 10000, {}, true, 10000 },
        { "10001 entries", Form::ClassicLE, 10001, {}, false, 0 },
        { "count 32768", Form::ClassicLE, 3, 32768, false, 0 },
        { "count 65535", Form::ClassicBE, 3, 65535, false, 0 },
        { "BigTIFF 10000 entries", Form::BigBE, 10000, {}, true, 10000 },
        { "BigTIFF count 65537 is one entry", Form::BigLE, 1, 65537, true, 1 },
        { "BigTIFF count 2^32 is no entry", Form::BigLE, 1, uint64_t (1) << 32, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TiffBuilder b (c.form);
        const size_t ifd = b.addIfd();
        // Tags 1000, 1001, ... each hold their own index as value. So with 10000 entries the last
        // entry must be tag 10999 with value 9999, as checked below.
        for (int i = 0; i < c.entries; ++i)
            b.addShorts (ifd, static_cast<uint16_t> (1000 + i), { static_cast<uint16_t> (i) });
        // Set after the entries are added, so only the count field changes and the entry bytes
        // stay as written.
        if (c.storedCount)
            b.setEntryCount (ifd, *c.storedCount);
        MemoryTiff t (b.build());

        qn_svs_ifdDir_read dir;
        EXPECT_EQ (t.readFirst (dir), c.ok);
        // A refused directory keeps no entries at all, not the ones parsed before the failure.
        EXPECT_EQ (dir.entries.size(), c.expected);
        if (c.expected > 0)
        {
            EXPECT_EQ (dir.entries.back().tag, 1000 + c.expected - 1);
            EXPECT_EQ (value32 (dir.entries.back(), 0), int32_t (c.expected - 1));
        }
    }
}

// One duplicate tag, even with a different type (SHORT, then LONG), refuses the whole directory.
// The message goes to stderr and the entries stay empty.
TEST (TiffDirectory, RefusesDuplicateTagsAndInvalidTypesWithTheirMessages)
{
    {
        TiffBuilder b;
        const size_t ifd = b.addIfd();
        b.addShorts (ifd, TiffTag_ImageWidth, { 10 });
        b.addShorts (ifd, TiffTag_ImageLength, { 10 });
        b.addLongs (ifd, TiffTag_ImageWidth, { 20 });
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        bool ok = true;
        const std::string err = captureStderr ([&] { ok = t.readFirst (dir); });
        EXPECT_FALSE (ok);
        EXPECT_EQ (err, "Trying to add duplicate item to directory\n");
        EXPECT_TRUE (dir.entries.empty());
    }
    // 0 and 14, 15 and 19 fall outside the TIFF types 1 to 13 and the BigTIFF types 16 to 18.
    // 0xFFFF is the largest value a type field can hold.
    for (uint16_t badType : { 0, 14, 15, 19, 0xFFFF })
    {
        SCOPED_TRACE (badType);
        TiffBuilder b (Form::BigBE);
        const size_t ifd = b.addIfd();
        b.addShorts (ifd, TiffTag_ImageWidth, { 10 });
        b.addBytes (ifd, 700, badType, { 1, 2, 3, 4 });
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        bool ok = true;
        const std::string err = captureStderr ([&] { ok = t.readFirst (dir); });
        EXPECT_FALSE (ok);
        EXPECT_EQ (err, "Trying to add invalid item to directory\n");
        EXPECT_TRUE (dir.entries.empty());
    }
}

// Offset 0 lands on the header, offset file.size() on the end of the file, and 2^40 far past it;
// after a good header each one is refused.
TEST (TiffDirectory, RefusesDirectoriesOutsideTheFile)
{
    TiffBuilder b;
    const size_t ifd = b.addIfd();
    for (int i = 0; i < 5; ++i)
        b.addShorts (ifd, static_cast<uint16_t> (300 + i), { 1 });
    std::vector<uint8_t> file = b.build();

    MemoryTiff whole (file);
    ASSERT_TRUE (whole.readHeader());
    qn_svs_ifdDir_read dir;
    EXPECT_FALSE (whole.readIfd (dir, 0));
    EXPECT_FALSE (whole.readIfd (dir, file.size()));
    EXPECT_FALSE (whole.readIfd (dir, uint64_t (1) << 40));

    // The entries are there but the next-directory field is cut off.
    file.resize (file.size() - 1);
    // The whole directory is refused, not just its link. dir is reused from the refused reads
    // above.
    MemoryTiff cut (file);
    EXPECT_FALSE (cut.readFirst (dir));
    EXPECT_TRUE (dir.entries.empty());
}

// ---------------------------------------------------------------------------
// Values

TEST (TiffDirectory, ReadsInlineValuesInEveryForm)
{
    for (Form form : allForms)
    {
        SCOPED_TRACE (formName (form));
        TiffBuilder b (form);
        const size_t ifd = b.addIfd();
        // Two SHORTs take 4 bytes, which fit the value field in every form. The check below shows
        // that valueOffset 0 marks an inline value.
        b.addShorts (ifd, TiffTag_YCbCrSubSampling, { 2, 1 });
        b.addValues (ifd, 600, TiffType_SSHORT, { 0xFFFE });              // -2
        b.addValues (ifd, 601, TiffType_SLONG, { 0xFFFFFFF0u });          // -16
        b.addLongs (ifd, 602, { 0xFFFFFFFFu });
        b.addBytes (ifd, 603, TiffType_UNDEFINED, { 9, 8, 7 });
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readFirst (dir));

        const auto& sub = findEntry (dir, TiffTag_YCbCrSubSampling);
        ASSERT_TRUE (sub.isPresent());
        EXPECT_EQ (sub.valueOffset, 0u);
        EXPECT_EQ (value32 (sub, 0), 2);
        EXPECT_EQ (value32 (sub, 1), 1);
        int32_t v = 0;
        // Index 2 is one past the count and -1 is negative; both the 32-bit and 64-bit readers
        // refuse them and report failure.
        EXPECT_FALSE (entryValue32 (sub, 2, v));
        EXPECT_FALSE (entryValue32 (sub, -1, v));
        int64_t w = 0;
        EXPECT_FALSE (entryValue64 (sub, 2, w));
        EXPECT_FALSE (entryValue64 (sub, -1, w));
        EXPECT_TRUE (entryFirstValue32 (sub, v));
        EXPECT_EQ (v, 2);

        // SSHORT 0xFFFE is sign-extended: -2 in 32 bits and in 64 bits. SLONG 0xFFFFFFF0 gives -16
        // the same way.
        EXPECT_EQ (value32 (findEntry (dir, 600), 0), -2);
        ASSERT_TRUE (entryValue64 (findEntry (dir, 600), 0, w));
        EXPECT_EQ (w, -2);
        ASSERT_TRUE (entryValue64 (findEntry (dir, 601), 0, w));
        EXPECT_EQ (w, -16);
        ASSERT_TRUE (entryValue64 (findEntry (dir, 602), 0, w));
        EXPECT_EQ (w, 4294967295LL);  // LONG is zero-extended

        // UNDEFINED bytes are kept raw and in order; count is the byte count, 3, and
        // valueData()[2] is the third byte.
        const auto& undefinedBytes = findEntry (dir, 603);
        ASSERT_NE (undefinedBytes.valueData(), nullptr);
        EXPECT_EQ (undefinedBytes.count, 3);
        EXPECT_EQ (undefinedBytes.valueData()[2], 7);
        EXPECT_FALSE (entryValue32 (undefinedBytes, 0, v));  // not a number type
    }
}

// In a big-endian file the bytes 00 01 23 45 of a LONG read as 0x12345, which is 74565. So the
// byte order is applied to the stored value, not to each byte.
TEST (TiffDirectory, BigEndianLongBytesReadAsOneNumber)
{
    TiffBuilder b (Form::ClassicBE);
    const size_t ifd = b.addIfd();
    b.addBytes (ifd, 700, TiffType_LONG, { 0x00, 0x01, 0x23, 0x45 });
    MemoryTiff t (b.build());
    qn_svs_ifdDir_read dir;
    ASSERT_TRUE (t.readFirst (dir));
    EXPECT_EQ (value32 (findEntry (dir, 700), 0), 74565);
}

TEST (TiffDirectory, ConvertsOutOfLineValuesByTheWidthOfTheirType)
{
    for (Form form : allForms)
    {
        SCOPED_TRACE (formName (form));
        TiffBuilder b (form);
        const size_t ifd = b.addIfd();
        // Three SHORTs are 6 bytes: out of line in the classic forms, whose value field is 4
        // bytes, but inline in BigTIFF. isLoaded must hold in both cases.
        b.addShorts (ifd, TiffTag_BitsPerSample, { 8, 16, 0xFFFF });
        b.addLongs (ifd, TiffTag_TileByteCounts, { 1, 0x01020304, 0xFFFFFFFF });
        b.addLong8s (ifd, TiffTag_TileOffsets, { 5, 0x0102030405060708ull });
        b.addRational (ifd, TiffTag_XResolution, 40000, 3);
        b.addValues (ifd, 610, TiffType_DOUBLE, { 0x400921FB54442D18ull });  // pi
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readFirst (dir));

        // BitsPerSample is fetched with the directory.
        const auto& bits = findEntry (dir, TiffTag_BitsPerSample);
        EXPECT_TRUE (bits.isLoaded());
        EXPECT_EQ (value32 (bits, 2), 0xFFFF);

        const auto& counts = findEntry (dir, TiffTag_TileByteCounts);
        // Three LONGs take 12 bytes, more than either value field, so the values stay unread until
        // fetch is called.
        EXPECT_FALSE (counts.isLoaded());
        ASSERT_NE (t.fetch (counts), nullptr);
        int64_t w = 0;
        ASSERT_TRUE (entryValue64 (counts, 1, w));
        EXPECT_EQ (w, 0x01020304);
        ASSERT_TRUE (entryValue64 (counts, 2, w));
        EXPECT_EQ (w, 0xFFFFFFFFLL);

        const auto& offsets = findEntry (dir, TiffTag_TileOffsets);
        ASSERT_NE (t.fetch (offsets), nullptr);
        ASSERT_TRUE (entryValue64 (offsets, 1, w));
        EXPECT_EQ (w, 0x0102030405060708LL);
        int32_t v = 0;
        EXPECT_FALSE (entryValue32 (offsets, 0, v));  // LONG8 is no 32-bit type

        const auto& res = findEntry (dir, TiffTag_XResolution);
        uint32_t n = 0, d = 0;
        // A RATIONAL takes 8 bytes: inline in BigTIFF but out of line in classic TIFF, so only
        // classic files can be checked as unreadable before a fetch.
        if (! b.isBigTiff())
            EXPECT_FALSE (entryRational (res, n, d));  // out of line: not fetched yet
        // Called in every form with its result unchecked; entryRational below decides whether the
        // values are there.
        t.fetch (res);
        ASSERT_TRUE (entryRational (res, n, d));
        EXPECT_EQ (n, 40000u);
        EXPECT_EQ (d, 3u);

        const auto& pi = findEntry (dir, 610);
        // A plain memcpy gives pi in the big-endian forms too. So fetched values come back in the
        // host's byte order, not the file's.
        const uint8_t* data = t.fetch (pi);
        ASSERT_NE (data, nullptr);
        double x = 0;
        std::memcpy (&x, data, 8);
        EXPECT_DOUBLE_EQ (x, 3.141592653589793);
    }
}

TEST (TiffDirectory, FetchesOutOfLineTextOnFirstUseWithoutMovingTheStream)
{
    const std::string text = "Aperio Image Library v10.0.51\r\n46920x33014 [0,100 46000x32914] (256x256) JPEG/RGB Q=30|AppMag = 20";
    TiffBuilder b (Form::BigBE);
    const size_t ifd = b.addIfd();
    b.addShorts (ifd, TiffTag_ImageWidth, { 16 });
    b.addAscii (ifd, TiffTag_ImageDescription, text);
    b.addBytes (ifd, 305, TiffType_ASCII, { 'a', 'b', 'c', 0, 'd', 'e', 'f', 'g', 'h', 0 });
    MemoryTiff t (b.build());
    qn_svs_ifdDir_read dir;
    ASSERT_TRUE (t.readFirst (dir));

    const auto& description = findEntry (dir, TiffTag_ImageDescription);
    ASSERT_TRUE (description.isPresent());
    // Before a fetch the stored count (text plus its NUL) is kept in pendingCount. count stays 0
    // and entryText gives "" until the bytes are read.
    EXPECT_EQ (description.pendingCount, int32_t (text.size() + 1));
    EXPECT_EQ (description.count, 0);
    EXPECT_EQ (description.valueOffset, b.valuesOffset (0, 1));
    EXPECT_EQ (entryText (description), "");

    // The stream is moved to 5 before the fetch. The fetch must put it back, so a caller in the
    // middle of its own reads is not moved.
    ASSERT_EQ (t.stream->seek64 (5, Stream_FromStart), 0);
    ASSERT_NE (t.fetch (description), nullptr);
    EXPECT_EQ (t.stream->tell(), 5);
    EXPECT_EQ (entryText (description), text);  // the stored NUL is not part of the text
    EXPECT_EQ (description.count, int32_t (text.size() + 1));

    // A second fetch reads nothing and changes nothing.
    const uint8_t* first = description.valueData();
    // The same pointer comes back, so an entry that is already loaded is neither read again nor
    // given a new buffer.
    EXPECT_EQ (t.fetch (description), first);

    // The value holds two NUL-terminated strings; entryText stops at the first NUL and gives
    // "abc".
    const auto& software = findEntry (dir, 305);
    t.fetch (software);
    EXPECT_EQ (entryText (software), "abc");
}

TEST (TiffDirectory, SizesAndTilingOfADirectory)
{
    struct Case
    {
        const char* name;
        uint16_t sizeType;
        uint64_t width, length, tileWidth, tileLength;
        bool withTileTags;
        int32_t expectWidth, expectLength, expectTileWidth, expectTileLength, across, down;
        bool tiled;
    };
    // Tiles are counted rounding up: 1000/256 gives 4 across and 700/256 gives 3 down. Negative
    // signed values read as 0 (SSHORT 0xFC18 is -1000, 0xFF00 is -256, SLONG 0xFFFFFFC0 is -64),
    // and so does a LONG above 2^31-1. A zero size gives zero tiles on its axis. Having tile tags
    // makes a directory tiled even when their values read as 0.
    const Case cases[] = {
        { "SHORT sizes", TiffType_SHORT, 1000, 700, 256, 256, true, 1000, 700, 256, 256, 4, 3, true },
        { "exact multiples", TiffType_LONG, 512, 256, 256, 256, true, 512, 256, 256, 256, 2, 1, true },
        { "strips", TiffType_LONG, 512, 256, 0, 0, false, 512, 256, 0, 0, 0, 0, false },
        { "LONG8 sizes read as 0 but tiled", TiffType_LONG8, 1000, 700, 256, 256, true, 0, 0, 0, 0, 0, 0, true },
        { "negative SSHORT sizes are 0", TiffType_SSHORT, 0xFC18, 0xFFFF, 0xFF00, 256, true, 0, 0, 0, 256, 0, 0, true },
        { "negative SLONG sizes are 0", TiffType_SLONG, 0x80000000u, 100, 64, 0xFFFFFFC0u, true, 0, 100, 64, 0, 0, 0, true },
        { "LONG above 2^31 is no size", TiffType_LONG, 0xFFFFFFFFu, 100, 64, 64, true, 0, 100, 64, 64, 0, 2, true },
        { "zero tile size: tiled, no grid", TiffType_LONG, 1000, 700, 0, 0, true, 1000, 700, 0, 0, 0, 0, true },
        { "largest width", TiffType_LONG, 0x7FFFFFFF, 1, 0x7FFFFFFF, 1, true, 0x7FFFFFFF, 1, 0x7FFFFFFF, 1, 1, 1, true },
        { "1-pixel tiles of the largest width", TiffType_LONG, 0x7FFFFFFF, 3, 1, 2, true, 0x7FFFFFFF, 3, 1, 2, 0x7FFFFFFF, 2, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TiffBuilder b (Form::BigLE);  // LONG8 fits inline in BigTIFF, as the size tags must
        const size_t ifd = b.addIfd();
        b.addValues (ifd, TiffTag_ImageWidth, c.sizeType, { c.width });
        b.addValues (ifd, TiffTag_ImageLength, c.sizeType, { c.length });
        if (c.withTileTags)
        {
            b.addValues (ifd, TiffTag_TileWidth, c.sizeType, { c.tileWidth });
            b.addValues (ifd, TiffTag_TileLength, c.sizeType, { c.tileLength });
        }
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readFirst (dir));
        EXPECT_EQ (dir.imageWidth, c.expectWidth);
        EXPECT_EQ (dir.imageLength, c.expectLength);
        EXPECT_EQ (dir.tileWidth, c.expectTileWidth);
        EXPECT_EQ (dir.tileLength, c.expectTileLength);
        EXPECT_EQ (dir.tilesAcross, c.across);
        EXPECT_EQ (dir.tilesDown, c.down);
        EXPECT_EQ (dir.tiled != 0, c.tiled);
        // tileCount is 64-bit: in the last case 0x7FFFFFFF tiles across times 2 down is
        // 4294967294, more than an int32 can hold, so the expected value is multiplied in int64.
        EXPECT_EQ (dir.tileCount(), int64_t (c.across) * c.down);
    }
}

TEST (TiffDirectory, CompressionOfADirectory)
{
    struct Case { std::optional<uint16_t> stored; int32_t expected; };
    // With no Compression tag the result is 1. 33005 is reported as 33003, and the other listed
    // values are reported as stored.
    const Case cases[] = { { {}, 1 }, { 1, 1 }, { 5, 5 }, { 7, 7 }, { 33003, 33003 }, { 33005, 33003 }, { 8, 8 } };
    for (const auto& c : cases)
    {
        TiffBuilder b;
        const size_t ifd = b.addIfd();
        b.addShorts (ifd, TiffTag_ImageWidth, { 1 });
        if (c.stored)
            b.addShorts (ifd, TiffTag_Compression, { *c.stored });
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readFirst (dir));
        EXPECT_EQ (compressionOfDirectory (dir), c.expected);
    }
}

TEST (TiffDirectory, PixelTypeOfADirectory)
{
    struct Case { const char* name; std::optional<uint16_t> photometric, samples; std::vector<uint16_t> bits; int32_t expected; };
    // In these cases photometric 2 with three 8-bit or three 16-bit samples gives RGB or RGB16.
    // With no photometric tag, three samples still give RGB but one sample gives None. Photometric
    // 6 gives YCbCr whatever the samples and bits. Any other bit depth, sample count or
    // photometric value, or missing bits, gives None.
    const Case cases[] = {
        { "RGB 8", 2, 3, { 8, 8, 8 }, PixelType_RGB },
        { "RGB 16", 2, 3, { 16, 16, 16 }, PixelType_RGB16 },
        { "RGB without photometric", {}, 3, { 8, 8, 8 }, PixelType_RGB },
        { "grey 8", 1, 1, { 8 }, PixelType_Gray },
        { "grey 16", 1, 1, { 16 }, PixelType_Gray16 },
        { "one sample without photometric", {}, 1, { 8 }, PixelType_None },
        { "YCbCr whatever its samples", 6, 1, { 12 }, PixelType_YCbCr },
        { "YCbCr without samples", 6, {}, {}, PixelType_YCbCr },
        { "RGB 12 bits", 2, 3, { 12, 12, 12 }, PixelType_None },
        { "RGBA", 2, 4, { 8, 8, 8, 8 }, PixelType_None },
        { "white is zero", 0, 1, { 8 }, PixelType_None },
        { "palette", 3, 1, { 8 }, PixelType_None },
        { "no bits", 2, 3, {}, PixelType_None },
    };
    // BitsPerSample with three SHORTs is out of line in ClassicLE but inline in BigBE, so both
    // storage paths are covered.
    for (Form form : { Form::ClassicLE, Form::BigBE })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + formName (form));
            TiffBuilder b (form);
            const size_t ifd = b.addIfd();
            b.addShorts (ifd, TiffTag_ImageWidth, { 4 });
            if (! c.bits.empty())
                b.addShorts (ifd, TiffTag_BitsPerSample, c.bits);
            if (c.photometric)
                b.addShorts (ifd, TiffTag_Photometric, { *c.photometric });
            if (c.samples)
                b.addShorts (ifd, TiffTag_SamplesPerPixel, { *c.samples });
            MemoryTiff t (b.build());
            qn_svs_ifdDir_read dir;
            ASSERT_TRUE (t.readFirst (dir));
            // The function takes the reader and the lock, so it can read values from the file
            // itself.
            EXPECT_EQ (pixelTypeOfDirectory (dir, t.reader, t.lock), c.expected);
        }
}

TEST (TiffDirectory, SubDirectoryLinksNeedACountOfOne)
{
    for (Form form : allForms)
    {
        SCOPED_TRACE (formName (form));
        TiffBuilder b (form);
        const size_t ifd = b.addIfd();
        b.addShorts (ifd, TiffTag_ImageWidth, { 33 });
        b.addShorts (ifd, TiffTag_ImageLength, { 34 });
        // An IFD entry with two links is kept as present but can never be fetched; its count stays
        // 0. The same holds for an entry with no link.
        b.addValues (ifd, 330, TiffType_IFD, { 1234, 5678 });  // two links: unusable
        b.addValues (ifd, 400, TiffType_IFD, { 4321 });
        b.addValues (ifd, 401, TiffType_IFD8, { 8765 });
        b.addValues (ifd, 402, TiffType_IFD, {});              // no link at all
        MemoryTiff t (b.build());
        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readFirst (dir));
        ASSERT_EQ (dir.entries.size(), 6u);
        EXPECT_EQ (dir.imageWidth, 33);

        const auto& two = findEntry (dir, 330);
        EXPECT_TRUE (two.isPresent());
        EXPECT_EQ (t.fetch (two), nullptr);
        EXPECT_EQ (two.count, 0);
        EXPECT_EQ (t.fetch (findEntry (dir, 402)), nullptr);

        const auto& one = findEntry (dir, 400);
        ASSERT_NE (t.fetch (one), nullptr);
        uint32_t link = 0;
        // Fetched link values are in host order, so a raw 4-byte copy (8 bytes for IFD8) reads the
        // stored number directly.
        std::memcpy (&link, one.valueData(), 4);
        EXPECT_EQ (link, 4321u);
        const auto& eight = findEntry (dir, 401);
        ASSERT_NE (t.fetch (eight), nullptr);
        uint64_t link8 = 0;
        std::memcpy (&link8, eight.valueData(), 8);
        EXPECT_EQ (link8, 8765u);
    }
}

TEST (TiffDirectory, LookupsThatFindNothingGiveTheSharedEmptyRecords)
{
    TiffBuilder b;
    b.addShorts (b.addIfd(), TiffTag_ImageWidth, { 5 });
    MemoryTiff t (b.build());
    qn_svs_ifdDir_read dir;
    ASSERT_TRUE (t.readFirst (dir));

    // A missing tag gives a reference to one shared empty entry, checked by address. That entry
    // reports not present, fetches nothing and yields no value.
    const auto& none = findEntry (dir, TiffTag_JPEGTables);
    EXPECT_EQ (&none, &emptyTiffEntry());
    EXPECT_FALSE (none.isPresent());
    EXPECT_EQ (t.fetch (none), nullptr);
    int32_t v = 0;
    EXPECT_FALSE (entryFirstValue32 (none, v));
    EXPECT_EQ (&findEntry (emptyTiffDirectory(), 256), &emptyTiffEntry());
    EXPECT_FALSE (emptyTiffDirectory().hasEntries());
    // The shared empty directory reports no entries and the no-compression value.
    EXPECT_EQ (emptyTiffDirectory().compression, TiffCompression_None);
}

TEST (TiffDirectory, CopiesKeepEntriesAndTheirOwnValues)
{
    TiffBuilder b (Form::ClassicBE);
    const size_t ifd = b.addIfd();
    b.addShorts (ifd, TiffTag_ImageWidth, { 300 });
    b.addShorts (ifd, TiffTag_ImageLength, { 200 });
    b.addAscii (ifd, TiffTag_ImageDescription, "label 387x463");
    MemoryTiff t (b.build());
    qn_svs_ifdDir_read dir;
    ASSERT_TRUE (t.readFirst (dir));
    // Set after the read so the copy below can show that this field is carried over as well.
    dir.directoryIndex = 3;

    qn_svs_ifdDir_read copy (dir);
    // Fetching through the copy fills only the copy's entry, because each directory owns its own
    // value buffers.
    t.fetch (findEntry (copy, TiffTag_ImageDescription));
    EXPECT_EQ (entryText (findEntry (copy, TiffTag_ImageDescription)), "label 387x463");
    EXPECT_FALSE (findEntry (dir, TiffTag_ImageDescription).isLoaded());  // the original is untouched
    EXPECT_EQ (copy.directoryIndex, 3);
    EXPECT_EQ (copy.imageWidth, 300);

    qn_svs_ifdDir_read assigned;
    assigned = copy;
    // Assignment carries over the copy's fetched text, not the original's unfetched state.
    EXPECT_EQ (entryText (findEntry (assigned, TiffTag_ImageDescription)), "label 387x463");
}

// ---------------------------------------------------------------------------
// Hostile values

TEST (TiffDirectory, HostileCountsAndOffsetsFailCleanlyWithoutLargeAllocations)
{
    struct Case { const char* name; Form form; uint16_t type; uint64_t count; std::optional<uint64_t> offset; };
    const Case cases[] = {
        { "offset past the end", Form::ClassicLE, TiffType_LONG, 4, 1u << 20 },
        { "offset at 2^32-1", Form::ClassicBE, TiffType_LONG, 4, 0xFFFFFFFFu },
        { "extent runs past the end", Form::ClassicLE, TiffType_LONG, 1000, {} },
        { "count 2^32-1", Form::ClassicLE, TiffType_LONG, 0xFFFFFFFFu, {} },
        { "count 2^32-1 of doubles", Form::ClassicBE, TiffType_DOUBLE, 0xFFFFFFFFu, {} },
        { "LONG8 count 2^40", Form::BigLE, TiffType_LONG8, uint64_t (1) << 40, {} },
        { "LONG8 count that wraps to 0 bytes", Form::BigBE, TiffType_LONG8, uint64_t (1) << 61, {} },
        { "count 2^64-1", Form::BigLE, TiffType_SHORT, ~uint64_t (0), {} },
        { "BigTIFF offset 2^63", Form::BigBE, TiffType_LONG, 8, uint64_t (1) << 63 },
        { "value at offset 0", Form::ClassicLE, TiffType_LONG, 4, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TiffBuilder b (c.form);
        const size_t ifd = b.addIfd();
        b.addShorts (ifd, TiffTag_ImageWidth, { 64 });
        // Four values of 7 are written, then the stored count is replaced, so the count no longer
        // matches the data. atOffset also moves where the value is said to start. 2^61 LONG8
        // values are 2^64 bytes, which wraps to 0 in 64 bits; a SHORT count of 2^64-1 wraps the
        // same way.
        auto& e = b.addValues (ifd, TiffTag_TileOffsets, c.type, std::vector<uint64_t> (4, 7)).withCount (c.count);
        if (c.offset)
            e.atOffset (*c.offset);
        b.addShorts (ifd, TiffTag_ImageLength, { 48 });
        MemoryTiff t (b.build());

        // Records allocations from here on. The 64 KiB bound on the largest one is checked only
        // where the watch can work.
        AllocationWatch watch;
        qn_svs_ifdDir_read dir;
        ASSERT_TRUE (t.readFirst (dir));  // one bad entry costs only itself
        EXPECT_EQ (dir.imageLength, 48);
        const auto& bad = findEntry (dir, TiffTag_TileOffsets);
        ASSERT_TRUE (bad.isPresent());
        EXPECT_EQ (t.fetch (bad), nullptr);
        // A second fetch fails again, so a failure is never stored as a loaded state.
        EXPECT_EQ (t.fetch (bad), nullptr);
        EXPECT_EQ (bad.count, 0);
        EXPECT_EQ (bad.valueData(), nullptr);
        int64_t w = 0;
        EXPECT_FALSE (entryValue64 (bad, 0, w));
        int32_t v = 0;
        EXPECT_FALSE (entryValue32 (bad, 0, v));
        if (AllocationWatch::available())
            EXPECT_LT (watch.largest(), size_t (64) << 10);
    }
}

namespace
{
    // A memory stream whose reads stop short at a given offset, as a file on
    // a failing disk or a vanishing network share would; reads that start
    // past it are whole. 0 cuts nothing.
    class ShortReadStream : public qn_stream
    {
    public:
        // Keeps its own copy of the bytes; position starts at 0.
        ShortReadStream (const std::vector<uint8_t>& b, uint64_t cut) : bytes (b), cutAt (cut) {}

        int read (void* buffer, int length) override
        {
            // The read is first clipped at the end of the file. If it starts before cutAt and
            // would end past it, it stops at cutAt. For example, position 80, length 32 and cutAt
            // 90 return 10 bytes.
            uint64_t end = std::min<uint64_t> (position + uint64_t (length), bytes.size());
            if (position < cutAt && cutAt < end)
                end = cutAt;
            // A read that starts at or past the end returns 0 and copies nothing.
            const int n = end > position ? int (end - position) : 0;
            std::memcpy (buffer, bytes.data() + position, size_t (n));
            position += uint64_t (n);
            return n;
        }
        int write (const void*, int) override { return -1; }
        int seek (uint32_t low, int32_t high, int whence) override
        {
            // The 64-bit offset is put together from its high and low halves. The resulting
            // position is clamped to the file, and the seek always reports success.
            const int64_t offset = int64_t ((uint64_t (uint32_t (high)) << 32) | low);
            const int64_t base = whence == Stream_FromStart ? 0 : whence == Stream_FromEnd ? int64_t (bytes.size()) : int64_t (position);
            position = uint64_t (std::clamp<int64_t> (base + offset, 0, int64_t (bytes.size())));
            return 0;
        }
        int64_t tell() override { return int64_t (position); }
        bool atEnd() override { return position >= bytes.size(); }
        StreamResult flush() override { return StreamResult_Ok; }
        StreamResult close() override { return StreamResult_Ok; }
        StreamResult copyTo (qn_stream*) override { return StreamResult_Failed; }

        std::vector<uint8_t> bytes;
        uint64_t cutAt;
        uint64_t position = 0;
    };
}

TEST (TiffDirectory, AShortReadLeavesTheEntryUnloaded)
{
    TiffBuilder b;
    // appendBlob returns the offset of the 64 bytes of 0x11, so the entry's values can be placed
    // on top of them.
    const uint64_t data = b.appendBlob (std::vector<uint8_t> (64, 0x11));
    const size_t ifd = b.addIfd();
    // Eight LONGs are 32 bytes starting at data; with the cut at data + 10, only 10 of them can be
    // read.
    b.addLongs (ifd, TiffTag_TileOffsets, { 1, 2, 3, 4, 5, 6, 7, 8 }).atOffset (data);
    const std::vector<uint8_t> file = b.build();

    // raw stays reachable so the cut can be lifted later; the qn_ptr owns the stream.
    auto* raw = new ShortReadStream (file, data + 10);
    qn_ptr<qn_stream> stream (raw);
    // Built by hand rather than with MemoryTiff so that the reader uses the short-reading stream.
    qn_svs_stream_read reader (stream.get());
    qn_svs_header_read header;
    qn_critical_section lock;
    ASSERT_TRUE (readTiffHeader (header, reader));
    qn_svs_ifdDir_read dir;
    dir.offset = header.firstDirectoryOffset;
    ASSERT_TRUE (readDirectory (reader, dir));

    const auto& entry = findEntry (dir, TiffTag_TileOffsets);
    ASSERT_EQ (stream->seek64 (3, Stream_FromStart), 0);
    EXPECT_EQ (fetchValues (entry, reader, lock), nullptr);
    // The position is put back even when the fetch fails.
    EXPECT_EQ (stream->tell(), 3);
    EXPECT_EQ (entry.count, 0);
    // pendingCount still holds 8 after the failure, which is what lets the fetch below try again.
    EXPECT_EQ (entry.pendingCount, 8);
    int64_t w = 0;
    EXPECT_FALSE (entryValue64 (entry, 0, w));

    // The bytes are there once the reads are whole again.
    raw->cutAt = 0;
    ASSERT_NE (fetchValues (entry, reader, lock), nullptr);
    ASSERT_TRUE (entryValue64 (entry, 7, w));
    // Each LONG is four bytes of 0x11, so every value reads as 0x11111111 in either byte order.
    EXPECT_EQ (w, 0x11111111);
}
