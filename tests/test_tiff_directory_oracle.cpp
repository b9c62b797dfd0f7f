// Every directory of files written by libtiff's tools, by vips and by slide
// scanners, read by our reader and compared tag by tag (type, count, values,
// directory and next offsets) with what tiffdump prints for the same file.

#include "formats/qn_svs_tiff_read.h"

#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // One tag line as tiffdump prints it; `values` keeps the text between the angle brackets
    // verbatim, so it is compared as a string with what `formatValues` produces.
    struct DumpEntry
    {
        uint16_t tag = 0;
        // Numeric type code that tiffdump prints in parentheses after the type name, compared
        // directly with the reader's entry type.
        int type = 0;
        uint64_t count = 0;
        std::string values;
    };

    // One directory from the dump, holding its own offset, its next offset and its entries in
    // printed order; directories are matched to our chain by position.
    struct DumpDirectory
    {
        uint64_t offset = 0;
        uint64_t next = 0;
        std::vector<DumpEntry> entries;
    };

    // Parses "tiffdump -m <large>" output: one "Directory" line per
    // directory, then one line per entry: "Name (tag) TYPE (code) count<values>",
    // or "tag (0xtag) TYPE (code) count<values>" for tags without a name.
    std::vector<DumpDirectory> parseTiffdump (const std::string& text)
    {
        std::vector<DumpDirectory> dirs;
        // Must match the whole line; captures the decimal offset and next offset, and allows the
        // hex form of next to be a bare 0 when no directory follows.
        const std::regex dirLine (R"(^Directory \d+: offset (\d+) \(0x[0-9a-f]+\) next (\d+) \((?:0x[0-9a-f]+|0)\)$)");
        // Searched, not matched, against the text before '<', so a leading tag name of any length
        // is skipped; captures the tag (decimal or 0x hex), the type code and the count, which
        // must end the head.
        const std::regex entryHead (R"(\((\d+|0x[0-9a-f]+)\) \S+ \((\d+)\) (\d+)$)");
        std::istringstream in (text);
        std::string line;
        while (std::getline (in, line))
        {
            std::smatch m;
            if (std::regex_match (line, m, dirLine))
            {
                dirs.emplace_back();
                dirs.back().offset = std::stoull (m[1]);
                dirs.back().next = std::stoull (m[2]);
                continue;
            }
            const size_t open = line.find ('<');
            // Lines before the first directory header, and lines that do not both contain '<' and
            // end with '>', are not entries and are ignored.
            if (dirs.empty() || open == std::string::npos || line.back() != '>')
                continue;
            const std::string head = line.substr (0, open);
            // Bracketed lines whose head does not fit the pattern are dropped silently rather than
            // failing the parse.
            if (! std::regex_search (head, m, entryHead))
                continue;
            DumpEntry e;
            // Base 0 lets stoul read both "256" and "0x12c", so named and unnamed tags give the
            // same number.
            e.tag = static_cast<uint16_t> (std::stoul (m[1], nullptr, 0));  // unnamed tags show in hex
            e.type = std::stoi (m[2]);
            e.count = std::stoull (m[3]);
            // Strips the '<' and the final '>': for "... 3<1 2 3>" this leaves "1 2 3".
            e.values = line.substr (open + 1, line.size() - open - 2);
            dirs.back().entries.push_back (e);
        }
        return dirs;
    }

    // The format attribute lets the compiler check each call's arguments against its format
    // string.
    std::string printf1 (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
    std::string printf1 (const char* format, ...)
    {
        // Each call formats one value and its separator; vsnprintf truncates anything beyond 64
        // bytes.
        char buffer[64];
        va_list args;
        va_start (args, format);
        std::vsnprintf (buffer, sizeof (buffer), format, args);
        va_end (args);
        return buffer;
    }

    // Our loaded values written the way tiffdump writes them.
    std::string formatValues (const qn_svs_ifdItem_read& e)
    {
        const uint8_t* p = e.valueData();
        std::string out;
        // With no value bytes the result is the empty string.
        if (p == nullptr)
            return out;
        const char* sep = "";
        // `sep` is empty for the first value and a single space after it, so numbers come out
        // space-separated; ASCII ignores it and runs characters together.
        for (int32_t i = 0; i < e.count; ++i, sep = " ")
        {
            switch (e.type)
            {
                case TiffType_ASCII:
                {
                    const unsigned char c = p[i];
                    // Pairs of a control character and its escape letter; the loop steps by two,
                    // testing the first of each pair and keeping the letter, so a tab becomes
                    // "\t".
                    static const char escapes[] = "\tt\bb\rr\nn\vv";
                    const char* hit = nullptr;
                    for (const char* q = escapes; *q != 0; q += 2)
                        if (static_cast<unsigned char> (*q) == c)
                            hit = q + 1;
                    // Printable characters go first, then named escapes, then three-digit octal,
                    // with NUL as "\0": 0x7F is not printable and has no letter, so it becomes
                    // "\177", while a backslash is printable and stays a single backslash.
                    if (std::isprint (c))
                        out += static_cast<char> (c);
                    else if (hit != nullptr)
                        out += std::string ("\\") + *hit;
                    else if (c != 0)
                        out += printf1 ("\\%03o", c);
                    else
                        out += "\\0";
                    sep = "";
                    continue;
                }
                case TiffType_BYTE:
                // The # flag adds a 0x prefix counted in the width, so 0xff prints as "0xff"; zero
                // gets no prefix and prints as "0".
                case TiffType_UNDEFINED: out += printf1 ("%s%#02x", sep, p[i]); break;
                case TiffType_SBYTE: out += printf1 ("%s%d", sep, int (int8_t (p[i]))); break;
                // memcpy copies each element out of the byte buffer into a native integer,
                // avoiding misaligned reads; the bytes are interpreted in host order.
                case TiffType_SHORT: { uint16_t v; std::memcpy (&v, p + 2 * i, 2); out += printf1 ("%s%u", sep, v); break; }
                case TiffType_SSHORT: { int16_t v; std::memcpy (&v, p + 2 * i, 2); out += printf1 ("%s%d", sep, v); break; }
                case TiffType_LONG: { uint32_t v; std::memcpy (&v, p + 4 * i, 4); out += printf1 ("%s%" PRIu32, sep, v); break; }
                case TiffType_SLONG: { int32_t v; std::memcpy (&v, p + 4 * i, 4); out += printf1 ("%s%" PRId32, sep, v); break; }
                case TiffType_LONG8: { uint64_t v; std::memcpy (&v, p + 8 * i, 8); out += printf1 ("%s%" PRIu64, sep, v); break; }
                case TiffType_SLONG8: { int64_t v; std::memcpy (&v, p + 8 * i, 8); out += printf1 ("%s%" PRId64, sep, v); break; }
                case TiffType_RATIONAL:
                {
                    uint32_t n, d;
                    std::memcpy (&n, p + 8 * i, 4);
                    std::memcpy (&d, p + 8 * i + 4, 4);
                    // A zero denominator is shown as "Nan (n/d)" instead of dividing: {1,0} gives
                    // "Nan (1/0)" and {3,2} gives "1.5".
                    out += d == 0 ? printf1 ("%sNan (%" PRIu32 "/%" PRIu32 ")", sep, n, d) : printf1 ("%s%g", sep, double (n) / double (d));
                    break;
                }
                case TiffType_SRATIONAL:
                {
                    int32_t n, d;
                    std::memcpy (&n, p + 8 * i, 4);
                    std::memcpy (&d, p + 8 * i + 4, 4);
                    // Signed pairs are handled the same way: -1/3 gives "-0.333333" and 7/0 gives
                    // "Nan (7/0)".
                    out += d == 0 ? printf1 ("%sNan (%" PRId32 "/%" PRId32 ")", sep, n, d) : printf1 ("%s%g", sep, double (n) / double (d));
                    break;
                }
                case TiffType_FLOAT: { float v; std::memcpy (&v, p + 4 * i, 4); out += printf1 ("%s%g", sep, double (v)); break; }
                case TiffType_DOUBLE: { double v; std::memcpy (&v, p + 8 * i, 8); out += printf1 ("%s%g", sep, v); break; }
                // Zero-padded hex of width 4 with prefix: 8 gives "0x08", and 0, which gets no
                // prefix, gives "0000"; the IFD8 case at width 8 turns 8 into "0x000008".
                case TiffType_IFD: { uint32_t v; std::memcpy (&v, p + 4 * i, 4); out += printf1 ("%s%#04" PRIx32, sep, v); break; }
                case TiffType_IFD8: { uint64_t v; std::memcpy (&v, p + 8 * i, 8); out += printf1 ("%s%#08" PRIx64, sep, v); break; }
                // An unhandled type yields a marker string in place of partial values, so that
                // entry's comparison does not quietly pass on half the data.
                default: return "<not compared>";
            }
        }
        return out;
    }

    // Reads every directory of the chain and compares it with tiffdump's view.
    // Returns the number of directories compared.
    size_t compareWithTiffdump (const std::string& path)
    {
        std::string dump;
        // The large -m value raises tiffdump's limit on printed values, so long arrays such as
        // tile offsets are printed in full and can be counted.
        EXPECT_EQ (testfiles::run ("tiffdump -m 100000000 " + testfiles::shellQuote (path), &dump), 0);
        const auto expected = parseTiffdump (dump);
        EXPECT_FALSE (expected.empty()) << dump;

        qn_ptr<qn_stream> stream;
        EXPECT_EQ (openFileStream (stream, path.c_str()), StreamResult_Ok);
        // Only a missing stream stops the comparison early; a failed header read is reported and
        // the walk still proceeds.
        if (stream == nullptr)
            return 0;
        qn_svs_stream_read reader (stream.get());
        qn_svs_header_read header;
        qn_critical_section lock;
        EXPECT_TRUE (readTiffHeader (header, reader));

        uint64_t offset = header.firstDirectoryOffset;
        size_t index = 0;
        std::set<uint64_t> seen;
        // The chain ends at offset 0, or when insert reports an offset already visited, so a next
        // pointer that loops back cannot cycle forever.
        for (; offset != 0 && seen.insert (offset).second; ++index)
        {
            SCOPED_TRACE ("directory " + std::to_string (index));
            qn_svs_ifdDir_read dir;
            dir.offset = offset;
            dir.bigTiff = header.bigTiff;
            dir.directoryIndex = static_cast<int32_t> (index);
            EXPECT_TRUE (readDirectory (reader, dir));
            // Our chain is longer than tiffdump's, so there is nothing left to compare against.
            if (index >= expected.size())
            {
                ADD_FAILURE() << "tiffdump shows fewer directories";
                break;
            }
            const auto& want = expected[index];
            EXPECT_EQ (dir.offset, want.offset);
            EXPECT_EQ (dir.nextOffset, want.next);
            // A count mismatch is reported, then only the common prefix of entries is compared
            // pairwise.
            EXPECT_EQ (dir.entries.size(), want.entries.size());
            for (size_t k = 0; k < std::min (dir.entries.size(), want.entries.size()); ++k)
            {
                const auto& e = dir.entries[k];
                const auto& w = want.entries[k];
                SCOPED_TRACE ("tag " + std::to_string (w.tag));
                EXPECT_EQ (e.tag, w.tag);
                EXPECT_EQ (e.type, w.type);
                // Values are fetched here, before `formatValues` reads `valueData()` for this
                // entry.
                const uint8_t* got = fetchValues (e, reader, lock);
                // Only entries with a nonzero count must yield a value pointer.
                if (w.count > 0)
                    EXPECT_NE (got, nullptr);
                EXPECT_EQ (uint64_t (e.count), w.count);
                EXPECT_EQ (formatValues (e), w.values);
            }

            // The derived facts agree with the tags tiffdump shows.
            auto shown = [&] (uint16_t tag) -> std::string {
                for (const auto& w : want.entries)
                    if (w.tag == tag)
                        return w.values;
                return "";
            };
            const bool tiled = ! shown (TiffTag_TileWidth).empty();
            EXPECT_EQ (dir.tiled != 0, tiled);
            // A size needs both size tags and a number that is no negative.
            const std::string width = shown (TiffTag_ImageWidth);
            // A width printed with a leading '-' came from a signed type; our reader must then
            // report 0, and so it must when either size tag is missing. For example, SSHORT 0xFF00
            // is printed as "-256".
            const bool sized = ! width.empty() && ! shown (TiffTag_ImageLength).empty() && width[0] != '-';
            EXPECT_EQ (std::to_string (dir.imageWidth), sized ? width : "0");
            if (tiled)
            {
                const int64_t tiles = dir.tileCount();
                int64_t listed = 0;
                std::istringstream in (shown (TiffTag_TileOffsets));
                for (std::string word; in >> word;)
                    ++listed;
                // The tile count derived from the geometry must equal the number of offsets
                // tiffdump lists.
                EXPECT_EQ (tiles, listed);
            }
            offset = dir.nextOffset;
        }
        // Every directory tiffdump shows must also have been reached by our walk.
        EXPECT_EQ (index, expected.size());
        return index;
    }
}

TEST (TiffDirectoryOracle, FilesWrittenByLibtiffAndVips)
{
    REQUIRE_TOOL ("tiffdump");
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("convert");
    const std::string dir = testfiles::makeTempDir ("tiff-oracle");
    auto at = [&] (const char* name) { return testfiles::shellQuote (dir + "/" + name); };

    // An 8-bit RGB source that every other file is derived from.
    ASSERT_EQ (testfiles::run ("convert -size 700x500 gradient:red-blue -depth 8 -type TrueColor " + at ("src.tif")), 0);
    ASSERT_EQ (testfiles::run ("vips tiffsave " + at ("src.tif") + " " + at ("pyramid.tif")
                               + " --tile --pyramid --tile-width 128 --tile-height 128 --compression jpeg"), 0);
    ASSERT_EQ (testfiles::run ("convert -size 300x200 gradient:white-black -depth 16 -type Grayscale " + at ("grey16.tif")), 0);
    ASSERT_EQ (testfiles::run ("vips tiffsave " + at ("grey16.tif") + " " + at ("grey-pyramid.tif") + " --tile --pyramid --tile-width 64 --tile-height 64"), 0);

    struct Made { const char* name; std::string command; };
    // tiffcp's -8 writes BigTIFF and -B writes big-endian, so these cover all four header forms,
    // plus strip, LZW-with-predictor and JPEG layouts.
    const Made made[] = {
        { "big.tif", "tiffcp -8 " + at ("pyramid.tif") + " " + at ("big.tif") },
        { "be.tif", "tiffcp -B " + at ("pyramid.tif") + " " + at ("be.tif") },
        { "bigbe.tif", "tiffcp -8 -B " + at ("pyramid.tif") + " " + at ("bigbe.tif") },
        { "bigbe-strips.tif", "tiffcp -8 -B " + at ("src.tif") + " " + at ("bigbe-strips.tif") },
        { "lzw.tif", "tiffcp -c lzw:2 " + at ("src.tif") + " " + at ("lzw.tif") },
        { "jpeg.tif", "tiffcp -c jpeg " + at ("src.tif") + " " + at ("jpeg.tif") },
        { "grey-big-be.tif", "tiffcp -8 -B " + at ("grey-pyramid.tif") + " " + at ("grey-big-be.tif") },
    };
    for (const auto& m : made)
        ASSERT_EQ (testfiles::run (m.command), 0) << m.command;

    for (const char* name : { "src.tif", "pyramid.tif", "grey-pyramid.tif", "big.tif", "be.tif", "bigbe.tif",
                              "bigbe-strips.tif", "lzw.tif", "jpeg.tif", "grey-big-be.tif" })
    {
        SCOPED_TRACE (name);
        const size_t directories = compareWithTiffdump (dir + "/" + name);
        EXPECT_GE (directories, 1u);
        if (std::string (name) == "pyramid.tif")
            EXPECT_EQ (directories, 4u);  // 700x500 down to a level inside one 128 tile
    }
}

TEST (TiffDirectoryOracle, RealSlides)
{
    REQUIRE_TOOL ("tiffdump");
    REQUIRE_SLIDES();
    size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator (testfiles::slidesDir()))
    {
        const std::string path = item.path().string();
        // Only .svs slides are compared; each must have at least two directories.
        if (item.path().extension() != ".svs")
            continue;
        SCOPED_TRACE (path);
        EXPECT_GE (compareWithTiffdump (path), 2u);
        ++files;
    }
    EXPECT_GE (files, 1u);
}

TEST (TiffDirectoryOracle, SlideDescriptionEndsAtItsNul)
{
    REQUIRE_SLIDES();
    const std::string path = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    qn_ptr<qn_stream> stream;
    ASSERT_EQ (openFileStream (stream, path.c_str()), StreamResult_Ok);
    qn_svs_stream_read reader (stream.get());
    qn_svs_header_read header;
    qn_critical_section lock;
    ASSERT_TRUE (readTiffHeader (header, reader));
    qn_svs_ifdDir_read dir;
    dir.offset = header.firstDirectoryOffset;
    ASSERT_TRUE (readDirectory (reader, dir));
    EXPECT_TRUE (dir.tiled);
    EXPECT_EQ (dir.imageWidth, 2220);
    EXPECT_EQ (dir.imageLength, 2967);
    EXPECT_EQ (dir.tilesAcross, 10);
    EXPECT_EQ (dir.tilesDown, 13);
    EXPECT_EQ (compressionOfDirectory (dir), TiffCompression_JPEG);
    EXPECT_EQ (pixelTypeOfDirectory (dir, reader, lock), PixelType_RGB);

    const auto& description = findEntry (dir, TiffTag_ImageDescription);
    ASSERT_NE (fetchValues (description, reader, lock), nullptr);
    const std::string text = entryText (description);
    EXPECT_EQ (text.rfind ("Aperio Image Library", 0), 0u);
    EXPECT_NE (text.find ("|AppMag = 20|"), std::string::npos);
    // The count includes the terminating NUL, so the text is exactly one byte shorter than the
    // count and holds no NUL of its own.
    EXPECT_EQ (text.size() + 1, size_t (description.count));
    EXPECT_EQ (text.find ('\0'), std::string::npos);
}

TEST (TiffDirectoryOracle, EveryTypeInEveryForm)
{
    REQUIRE_TOOL ("tiffdump");
    const std::string dir = testfiles::makeTempDir ("tiff-types");
    using Form = TiffBuilder::Form;
    for (Form form : { Form::ClassicLE, Form::ClassicBE, Form::BigLE, Form::BigBE })
    {
        TiffBuilder b (form);
        const size_t ifd = b.addIfd();
        // Tag 256 is ImageWidth, stored here as a signed -256, which exercises the rule that a
        // negative width gives imageWidth 0.
        b.addValues (ifd, 256, TiffType_SSHORT, { 0xFF00 });
        b.addValues (ifd, 257, TiffType_SLONG, { 0xFFFFFF00u });
        // Our formatter renders these bytes as a\t\\177x\0b\0, covering a named escape, a
        // printable backslash, octal and interior NULs.
        b.addBytes (ifd, 270, TiffType_ASCII, { 'a', '\t', '\\', 0x7F, 'x', 0, 'b', 0 });
        b.addValues (ifd, 300, TiffType_SBYTE, { 0x80, 0x7F, 1 });
        // The pairs are -1/3 and a zero denominator, 7/0.
        b.addValues (ifd, 301, TiffType_SRATIONAL, { 0xFFFFFFFFu, 3, 7, 0 });
        b.addValues (ifd, 302, TiffType_FLOAT, { 0x40490FDBu });
        b.addValues (ifd, 303, TiffType_DOUBLE, { 0x400921FB54442D18ull, 0 });
        b.addValues (ifd, 304, TiffType_SLONG8, { 0x8000000000000000ull, 5 });
        b.addValues (ifd, 305, TiffType_LONG8, { 0xFFFFFFFFFFFFFFFFull });
        b.addValues (ifd, 306, TiffType_BYTE, { 0, 1, 0xFF, 0x10, 0x20 });
        // 1/0 checks the Nan form for unsigned rationals, and 3/2 checks a plain quotient.
        b.addValues (ifd, 307, TiffType_RATIONAL, { 1, 0, 3, 2 });
        b.addValues (ifd, 308, TiffType_SHORT, { 1, 2, 3, 65535 });
        b.addValues (ifd, 330, TiffType_IFD, { 0 });
        b.addValues (ifd, 331, TiffType_IFD8, { 8 });
        // A second directory gives the first a nonzero next offset, so both are walked and
        // compared.
        const size_t second = b.addIfd();
        b.addShorts (second, 256, { 1 });
        const std::string path = dir + "/types-" + std::to_string (int (form)) + ".tif";
        ASSERT_TRUE (testfiles::writeFile (path, b.build()));
        SCOPED_TRACE (path);
        // Each of the four forms must yield exactly the two directories built above.
        EXPECT_EQ (compareWithTiffdump (path), 2u);
    }
}
