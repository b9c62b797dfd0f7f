/*
 * Reads JPEG marker streams byte by byte without a JPEG library, records frame geometry, component
 * identifiers, quantisation and Huffman tables and the raw table and scan segments, and rebuilds
 * streams from them. parseMarkers drives a MarkerWalker from the start to the first scan header or
 * end-of-image, handing each segment to a per-marker parser that fills the shared
 * JpegMarkerStream. normaliseComponentIds must follow a parse, since it reads the parsed
 * identifiers and sampling, and it parses again with rewriteIds when it picks new identifiers. The
 * builders and table getters read only what the last parse recorded, while stripJpegTables walks a
 * tile's bytes on its own and copies all but its table segments.
 */
#include "codecs/qn_jpeg_markers.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Position of the i-th zigzag coefficient in natural (row-major) order.
    const uint8_t zigzagToNatural[64] = {
         0,  1,  8, 16,  9,  2,  3, 10,
        17, 24, 32, 25, 18, 11,  4,  5,
        12, 19, 26, 33, 40, 48, 41, 34,
        27, 20, 13,  6,  7, 14, 21, 28,
        35, 42, 49, 56, 57, 50, 43, 36,
        29, 22, 15, 23, 30, 37, 44, 51,
        58, 59, 52, 45, 38, 31, 39, 46,
        53, 60, 61, 54, 47, 55, 62, 63
    };

    enum : uint8_t
    {
        markerSOF0 = 0xC0, markerSOF1 = 0xC1, markerSOF2 = 0xC2, markerSOF9 = 0xC9, markerSOF10 = 0xCA,
        markerDHT = 0xC4, markerSOI = 0xD8, markerEOI = 0xD9, markerSOS = 0xDA, markerDQT = 0xDB,
        markerDNL = 0xDC, markerDRI = 0xDD, markerAPP0 = 0xE0, markerTEM = 0x01,
    };

    // Lengths and sizes are stored big-endian, so bytes 0x01 0x2C give 300; callers check that two
    // bytes are readable at p.
    int readBigEndian16 (const uint8_t* p)
    {
        return (p[0] << 8) | p[1];
    }

    // Markers that stand alone, without a segment.
    bool isStandalone (uint8_t code)
    {
        // The range 0xD0 up to SOI covers the restart markers and SOI itself; none of them has a
        // length field, so the walk must not read one after them.
        return code == markerTEM || (code >= 0xD0 && code <= markerSOI);
    }

    bool isFrameHeader (uint8_t code)
    {
        return code == markerSOF0 || code == markerSOF1 || code == markerSOF2 || code == markerSOF9 || code == markerSOF10;
    }

    // The segment starts with its own length field, so putting the marker back in front lets the
    // stored bytes be copied into a new stream as they stand.
    void appendSegment (std::vector<uint8_t>& to, uint8_t code, const uint8_t* segment, int segmentLength)
    {
        to.push_back (0xFF);
        to.push_back (code);
        to.insert (to.end(), segment, segment + segmentLength);
    }

    // Walks a byte stream marker by marker: bytes outside markers are
    // skipped, 0xFF 0x00 is a stuffed byte, repeated 0xFF are fill bytes.
    // next() gives the following marker code and the position just after
    // it, or false when the bytes end.
    struct MarkerWalker
    {
        const uint8_t* data;
        int64_t length;
        int64_t position = 0;

        bool next (uint8_t& code)
        {
            // A marker code is the first byte other than 0x00 or 0xFF after a 0xFF, and this flag
            // carries that across bytes: 0xFF 0xFF 0xDB yields 0xDB, while 0xFF 0x00 goes back to
            // skipping. On success position points just past the code, at the segment's length
            // field.
            bool afterFF = false;
            while (position < length)
            {
                const uint8_t b = data[position++];
                if (! afterFF)
                {
                    afterFF = b == 0xFF;
                    continue;
                }
                if (b == 0x00)
                    afterFF = false;
                else if (b != 0xFF)
                {
                    code = b;
                    return true;
                }
            }
            return false;
        }

        // The segment at the current position: its length field must lie
        // within the bytes, be at least 2 and not run past the end.
        enum class Segment { ok, malformed, beyondEnd };

        Segment segment (int& segmentLength) const
        {
            // The length counts its own two bytes, so a value of 2 means an empty body; a length
            // of 16 at position 100 needs at least 116 bytes.
            if (position + 2 > length)
                return Segment::beyondEnd;
            segmentLength = readBigEndian16 (data + position);
            if (segmentLength < 2)
                return Segment::malformed;
            if (position + segmentLength > length)
                return Segment::beyondEnd;
            return Segment::ok;
        }
    };

    // The body holds a precision byte, height, width, the component count, then three bytes per
    // component (identifier, sampling nibbles, table number), so three components need a body of
    // at least 15 bytes. body is writable because rewriteIds overwrites identifiers in place.
    bool parseFrameHeader (JpegMarkerStream& s, uint8_t* body, int bodyLength, bool rewriteIds)
    {
        if (bodyLength < 6)
            return false;

        const int count = body[5];
        // The model holds four components; more is outside it.
        if (count > 4 || 6 + 3 * count > bodyLength)
            return false;

        s.height = readBigEndian16 (body + 1);
        s.width = readBigEndian16 (body + 3);
        s.componentCount = count;
        // Reset so the maxima come only from this header's components.
        s.maxHSampling = 1;
        s.maxVSampling = 1;

        for (int i = 0; i < count; ++i)
        {
            uint8_t* const entry = body + 6 + 3 * i;
            s.componentIds[i] = entry[0];
            s.hSampling[i] = static_cast<uint8_t> (entry[1] >> 4);
            s.vSampling[i] = static_cast<uint8_t> (entry[1] & 0x0F);
            s.quantTableNumbers[i] = entry[2];
            s.maxHSampling = std::max<int32_t> (s.maxHSampling, s.hSampling[i]);
            s.maxVSampling = std::max<int32_t> (s.maxVSampling, s.vSampling[i]);
            // The identifier is read before it is overwritten, so componentIds keeps the stream's
            // original values, which rewriteScanSelectors matches against.
            if (rewriteIds)
                entry[0] = s.replacementIds[i];
        }

        // colourCode is set only for three components with one of these identifier sets; otherwise
        // it keeps whatever value it had.
        if (count == 3)
        {
            const uint8_t* const id = s.componentIds;
            if (id[0] == 0 && id[1] == 1 && id[2] == 2)
                s.colourCode = (s.maxHSampling == 1 && s.maxVSampling == 1) ? 4 : 3;
            else if (id[0] == 1 && id[1] == 2 && id[2] == 3)
                s.colourCode = 3;
            else if (id[0] == 82 && id[1] == 71 && id[2] == 66)
                s.colourCode = 4;
        }

        const int h = s.maxHSampling, v = s.maxVSampling;
        // Largest factors 1x1 give 1, 2x1 give 2, 1x2 give 3, 2x2 give 4, anything else 5; luma
        // sampled 2 by 2 with chroma 1 by 1 gives 4.
        s.subsampling = (h == 1 && v == 1) ? 1 : (h == 2 && v == 1) ? 2 : (h == 1 && v == 2) ? 3 : (h == 2 && v == 2) ? 4 : 5;
        return true;
    }

    // A DQT body may hold several tables back to back, each a byte with precision in the high
    // nibble and number in the low one, then 64 values of one or two bytes: 65 bytes for an 8-bit
    // table, 129 for a 16-bit one. A later table with the same number replaces the earlier one.
    bool parseQuantTables (JpegMarkerStream& s, const uint8_t* body, int bodyLength)
    {
        int p = 0;
        while (p < bodyLength)
        {
            const int precision = body[p] >> 4;
            const int number = body[p] & 0x0F;
            ++p;
            if (number > 3 || precision > 1)
                return false;

            const int valueBytes = precision == 0 ? 1 : 2;
            if (p + 64 * valueBytes > bodyLength)
                return false;

            std::vector<uint16_t> table (64);
            // Of a 16-bit entry only the low byte is kept.
            for (int i = 0; i < 64; ++i)
                table[zigzagToNatural[i]] = body[p + i * valueBytes + (valueBytes - 1)];
            s.quantTables[static_cast<size_t> (number)] = std::move (table);
            p += 64 * valueBytes;
        }
        return true;
    }

    // Each table is a class/number byte, 16 counts of codes per length, then as many symbols as
    // the counts add up to; counts summing to 12 take 1 + 16 + 12 = 29 bytes.
    bool parseHuffmanTables (JpegMarkerStream& s, const uint8_t* body, int bodyLength)
    {
        int p = 0;
        while (p < bodyLength)
        {
            const int tableClass = body[p] >> 4;
            const int number = body[p] & 0x0F;
            ++p;
            if (number > 3 || tableClass > 1 || p + 16 > bodyLength)
                return false;

            int symbols = 0;
            for (int i = 0; i < 16; ++i)
                symbols += body[p + i];
            if (symbols > 256 || p + 16 + symbols > bodyLength)
                return false;

            std::vector<uint8_t> table;
            table.reserve (static_cast<size_t> (17 + symbols));
            // With the leading 0, the count of codes of length L sits at index L.
            table.push_back (0);
            table.insert (table.end(), body + p, body + p + 16 + symbols);
            (tableClass == 1 ? s.acHuffmanTables : s.dcHuffmanTables)[static_cast<size_t> (number)] = std::move (table);
            p += 16 + symbols;
        }
        return true;
    }

    // Each selector is replaced at most once: with replacements 1, 2, 3 for
    // identifiers 0, 1, 2, a selector must not travel 0 -> 1 -> 2 -> 3.
    void rewriteScanSelectors (const JpegMarkerStream& s, uint8_t* body, int bodyLength)
    {
        if (bodyLength < 1)
            return;
        const int count = body[0];
        for (int k = 0; k < count; ++k)
        {
            const int index = 1 + 2 * k;
            if (index >= bodyLength)
                return;
            for (int c = 0; c < s.componentCount; ++c)
            {
                if (body[index] == s.componentIds[c])
                {
                    body[index] = s.replacementIds[c];
                    break;
                }
            }
        }
    }
}

// All recorded segments and tables are cleared first, so a second parse does not append segments
// twice. Frame fields, restartInterval, jfif and colourCode are not reset, so they keep values
// from an earlier parse until a segment overwrites them.
bool parseMarkers (JpegMarkerStream& s, bool rewriteIds)
{
    s.complete = false;
    s.scanHeader.clear();
    s.dqtSegments.clear();
    s.dhtSegments.clear();
    s.quantTables.assign (4, {});
    s.dcHuffmanTables.assign (4, {});
    s.acHuffmanTables.assign (4, {});

    if (s.data == nullptr || s.length <= 0)
        return false;

    MarkerWalker walker { s.data, s.length };
    uint8_t code = 0;

    while (walker.next (code))
    {
        if (isStandalone (code))
            continue;

        if (code == markerEOI)
        {
            s.complete = true;
            return true;
        }

        int segmentLength = 0;
        const auto state = walker.segment (segmentLength);
        if (state != MarkerWalker::Segment::ok)
        {
            // A scan header cut off by the end still counts when tables
            // were seen: the stream was complete up to its entropy data.
            if (code == markerSOS && state == MarkerWalker::Segment::beyondEnd)
                s.complete = ! s.dhtSegments.empty();
            // complete was cleared at the start, so every other malformed or truncated segment
            // ends the parse with false.
            return s.complete;
        }

        // segment points at the length field; the bytes are written through it when identifiers
        // are rewritten.
        uint8_t* const segment = s.data + walker.position;
        uint8_t* const body = segment + 2;
        const int bodyLength = segmentLength - 2;

        if (isFrameHeader (code))
        {
            if (! parseFrameHeader (s, body, bodyLength, rewriteIds))
                return false;
        }
        else if (code == markerDHT)
        {
            // The segment is stored before it is parsed, so one that fails to parse is still in
            // dhtSegments although the parse returns false.
            appendSegment (s.dhtSegments, code, segment, segmentLength);
            if (! parseHuffmanTables (s, body, bodyLength))
                return false;
        }
        else if (code == markerDQT)
        {
            appendSegment (s.dqtSegments, code, segment, segmentLength);
            if (! parseQuantTables (s, body, bodyLength))
                return false;
        }
        else if (code == markerDRI)
        {
            // Only a two-byte body is read; any other length leaves restartInterval as it was.
            if (segmentLength == 4)
                s.restartInterval = readBigEndian16 (body);
        }
        else if (code == markerAPP0)
        {
            s.jfif = true;
        }
        else if (code == markerSOS)
        {
            if (rewriteIds)
                rewriteScanSelectors (s, body, bodyLength);
            // The selectors are rewritten before the copy, so scanHeader holds the new ones.
            appendSegment (s.scanHeader, code, segment, segmentLength);
            s.complete = true;
            return true;
        }
        // Every other marker's segment is skipped by its length.

        walker.position += segmentLength;
    }

    return s.complete;
}

// replacementIds starts as a copy of the current identifiers, so for any other stream a rewrite
// would leave them as they are. After the second parse componentIds still holds 0, 1, 2, read
// before the bytes were overwritten, while the stream bytes hold the replacements.
void normaliseComponentIds (JpegMarkerStream& s)
{
    std::memcpy (s.replacementIds, s.componentIds, sizeof (s.replacementIds));

    if (s.componentCount != 3 || s.componentIds[0] != 0 || s.componentIds[1] != 1 || s.componentIds[2] != 2)
        return;

    // The library takes identifiers "R", "G", "B" as RGB and 1, 2, 3 as
    // YCbCr; 0, 1, 2 it would guess from the sampling alone.
    static const uint8_t rgb[3] = { 82, 71, 66 };
    static const uint8_t ycc[3] = { 1, 2, 3 };
    const uint8_t* const chosen = (s.maxHSampling == 1 && s.maxVSampling == 1) ? rgb : ycc;
    std::memcpy (s.replacementIds, chosen, 3);

    if (std::memcmp (s.replacementIds, s.componentIds, 3) != 0)
        parseMarkers (s, true);
}

// Out-of-range numbers give an empty vector, the same as a number the stream defined no table for;
// before any parse every number gives one.
std::vector<uint8_t> getHuffmanTable (const std::vector<std::vector<uint8_t>>& tables, int tableNumber)
{
    if (tableNumber < 0 || static_cast<size_t> (tableNumber) >= tables.size())
        return {};
    return tables[static_cast<size_t> (tableNumber)];
}

std::vector<uint8_t> getAcHuffmanTable (const JpegMarkerStream& s, int tableNumber)
{
    return getHuffmanTable (s.acHuffmanTables, tableNumber);
}

std::vector<uint16_t> getQuantTable (const JpegMarkerStream& s, int tableNumber)
{
    if (tableNumber < 0 || static_cast<size_t> (tableNumber) >= s.quantTables.size())
        return {};
    return s.quantTables[static_cast<size_t> (tableNumber)];
}

// The stream is rebuilt from the recorded segments, not from data; with no DQT segment output is
// left holding only SOI.
bool buildTablesStream (JpegMarkerStream& s)
{
    if (s.data == nullptr || s.length <= 0 || ! s.complete)
        return false;

    s.output.clear();
    s.output.push_back (0xFF);
    s.output.push_back (markerSOI);
    if (s.dqtSegments.empty())
        return false;

    s.output.insert (s.output.end(), s.dqtSegments.begin(), s.dqtSegments.end());
    s.output.insert (s.output.end(), s.dhtSegments.begin(), s.dhtSegments.end());
    s.output.push_back (0xFF);
    s.output.push_back (markerEOI);
    return true;
}

// Components are renumbered 1, 2, 3... by position, and scan selector k becomes k + 1. Three
// components give a frame length of 8 + 9 = 17, written as 0x00 0x11; precision is fixed at 8
// bits.
bool buildBaselineHeader (JpegMarkerStream& s, int width, int height)
{
    if (s.data == nullptr || s.length <= 0 || ! s.complete)
        return false;
    // A frame needs components, a size a frame header can hold and a scan
    // header to follow it (marker, length, component count).
    if (s.componentCount < 1 || s.componentCount > 4 || s.scanHeader.size() < 5
         || width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF)
        return false;

    std::vector<uint8_t>& out = s.output;
    out.clear();
    out.push_back (0xFF);
    out.push_back (markerSOI);
    out.insert (out.end(), s.dqtSegments.begin(), s.dqtSegments.end());
    out.insert (out.end(), s.dhtSegments.begin(), s.dhtSegments.end());

    const int frameLength = 8 + 3 * s.componentCount;
    const uint8_t frame[] = { 0xFF, markerSOF0,
                              static_cast<uint8_t> (frameLength >> 8), static_cast<uint8_t> (frameLength),
                              8,
                              static_cast<uint8_t> (height >> 8), static_cast<uint8_t> (height),
                              static_cast<uint8_t> (width >> 8), static_cast<uint8_t> (width),
                              static_cast<uint8_t> (s.componentCount) };
    out.insert (out.end(), std::begin (frame), std::end (frame));
    for (int i = 0; i < s.componentCount; ++i)
    {
        out.push_back (static_cast<uint8_t> (i + 1));
        // The sampling factors are packed back into nibbles as they were read.
        out.push_back (static_cast<uint8_t> ((s.hSampling[i] << 4) | (s.vSampling[i] & 0x0F)));
        out.push_back (s.quantTableNumbers[i]);
    }

    const size_t scanStart = out.size();
    out.insert (out.end(), s.scanHeader.begin(), s.scanHeader.end());
    // After 0xFF 0xDA and two length bytes, byte 4 is the selector count, which the size check of
    // 5 guarantees; selectors sit at 5, 7, 9... since each is followed by its table byte.
    const int selectors = out[scanStart + 4];
    for (int k = 0; k < selectors; ++k)
    {
        const size_t index = scanStart + 5 + 2 * static_cast<size_t> (k);
        if (index >= out.size())
            break;
        out[index] = static_cast<uint8_t> (k + 1);
    }
    return true;
}

// Bytes outside markers and fill bytes before the scan are not copied, and standalone markers go
// across as their two bytes. On a false return the destination may already hold part of the
// output.
bool stripJpegTables (qn_raw_tile* source, qn_raw_tile* destination)
{
    if (source == nullptr || destination == nullptr || source->getData() == nullptr || source->getByteSize() <= 0
         || destination->getData() == nullptr)
        return false;

    const uint8_t* const in = source->getData();
    const int64_t length = source->getByteSize();
    uint8_t* const out = destination->getData();
    const int64_t capacity = destination->getByteSize();
    int64_t written = 0;

    // memmove: the destination may be the source itself (the output never
    // overtakes the input).
    auto put = [&] (const uint8_t* bytes, int64_t count)
    {
        if (written + count > capacity)
            return false;
        std::memmove (out + written, bytes, static_cast<size_t> (count));
        written += count;
        return true;
    };
    auto putMarker = [&] (uint8_t code)
    {
        const uint8_t marker[2] = { 0xFF, code };
        return put (marker, 2);
    };

    MarkerWalker walker { in, length };
    uint8_t code = 0;

    while (walker.next (code))
    {
        if (isStandalone (code))
        {
            if (! putMarker (code))
                return false;
            continue;
        }

        if (code == markerEOI || code == markerSOS)
        {
            // The marker and everything after it (scan header, entropy data,
            // any further scans) go across unchanged.
            if (! putMarker (code) || ! put (in + walker.position, length - walker.position))
                return false;
            // With in-place use the destination's size shrinks to the written count, cutting off
            // the leftover source bytes.
            destination->setByteSize (static_cast<int> (written));
            return true;
        }

        int segmentLength = 0;
        if (walker.segment (segmentLength) != MarkerWalker::Segment::ok)
            return false;

        // Only these three are dropped; frame headers, APPn and every other segment keep their
        // marker and bytes.
        if (code != markerDHT && code != markerDQT && code != markerDNL)
            if (! putMarker (code) || ! put (in + walker.position, segmentLength))
                return false;

        walker.position += segmentLength;
    }
    return false;
}
