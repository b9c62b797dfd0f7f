/*
 * Builds TIFF and BigTIFF byte images from directories whose entries already hold their value
 * bytes, encoded by put in the byte order fixed by the constructor. Blobs get their offsets when
 * appended. build writes header, blobs, then each directory with its out-of-line values, patches
 * the next-directory links in a second pass once every directory is placed, and records the
 * placements that ifdOffset and valuesOffset report.
 */
#include "support/TiffBuilder.h"

#include <stdexcept>

TiffBuilder::TiffBuilder (Form form)
    : bigTiff (form == Form::BigLE || form == Form::BigBE),
      bigEndian (form == Form::ClassicBE || form == Form::BigBE)
{
}

int TiffBuilder::elementSize (uint16_t type)
{
    // Sizes follow the TIFF and BigTIFF type codes: BYTE, ASCII, SBYTE, UNDEFINED take 1; SHORT,
    // SSHORT 2; LONG, SLONG, FLOAT, IFD 4; RATIONAL, SRATIONAL, DOUBLE, LONG8, SLONG8, IFD8 8.
    switch (type)
    {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
    }
}

size_t TiffBuilder::addIfd()
{
    ifds.emplace_back();
    return ifds.size() - 1;
}

void TiffBuilder::put (std::vector<uint8_t>& out, uint64_t value, int width) const
{
    for (int i = 0; i < width; ++i)
    {
        // Big-endian writes the most significant byte first: 0x0102 with width 2 gives 01 02,
        // little-endian 02 01; bits above the width are dropped.
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        out.push_back (static_cast<uint8_t> (value >> shift));
    }
}

void TiffBuilder::putAt (std::vector<uint8_t>& out, uint64_t at, uint64_t value, int width) const
{
    std::vector<uint8_t> bytes;
    put (bytes, value, width);
    if (out.size() < at + bytes.size())
        out.resize (at + bytes.size(), 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        out[at + i] = bytes[i];
}

TiffBuilder::Entry& TiffBuilder::add (size_t ifd, uint16_t tag, uint16_t type, uint64_t count, std::vector<uint8_t> data)
{
    // Entries live in a deque, so the returned reference survives later emplace_back calls;
    // ifds.at throws std::out_of_range for an unknown directory index.
    Entry& e = ifds.at (ifd).entries.emplace_back();
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.data = std::move (data);
    return e;
}

TiffBuilder::Entry& TiffBuilder::addShorts (size_t ifd, uint16_t tag, const std::vector<uint16_t>& values)
{
    return addValues (ifd, tag, 3, std::vector<uint64_t> (values.begin(), values.end()));
}

TiffBuilder::Entry& TiffBuilder::addLongs (size_t ifd, uint16_t tag, const std::vector<uint32_t>& values)
{
    return addValues (ifd, tag, 4, std::vector<uint64_t> (values.begin(), values.end()));
}

TiffBuilder::Entry& TiffBuilder::addLong8s (size_t ifd, uint16_t tag, const std::vector<uint64_t>& values)
{
    return addValues (ifd, tag, 16, values);
}

TiffBuilder::Entry& TiffBuilder::addAscii (size_t ifd, uint16_t tag, const std::string& text)
{
    std::vector<uint8_t> bytes (text.begin(), text.end());
    bytes.push_back (0);
    return addBytes (ifd, tag, 2, bytes);
}

TiffBuilder::Entry& TiffBuilder::addRational (size_t ifd, uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    return addValues (ifd, tag, 5, { numerator, denominator });
}

TiffBuilder::Entry& TiffBuilder::addValues (size_t ifd, uint16_t tag, uint16_t type, const std::vector<uint64_t>& numbers)
{
    const int size = elementSize (type);
    const bool rational = (type == 5 || type == 10);
    // A rational's two numbers are the 4-byte halves of one 8-byte component; an unknown type
    // writes each number as one byte.
    const int width = rational ? 4 : (size == 0 ? 1 : size);
    std::vector<uint8_t> data;
    for (uint64_t n : numbers)
        put (data, n, width);
    // The count is in components: two numbers of type 5 make 8 bytes and a count of 1; an unknown
    // type counts bytes.
    const uint64_t count = size == 0 ? data.size() : data.size() / uint64_t (size);
    return add (ifd, tag, type, count, std::move (data));
}

TiffBuilder::Entry& TiffBuilder::addBytes (size_t ifd, uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes)
{
    const int size = elementSize (type);
    // Bytes that are not a whole number of components are still stored, but the count rounds down:
    // 5 bytes of type 3 give a count of 2.
    const uint64_t count = size <= 1 ? bytes.size() : bytes.size() / uint64_t (size);
    return add (ifd, tag, type, count, bytes);
}

uint64_t TiffBuilder::appendBlob (const std::vector<uint8_t>& bytes)
{
    // The header has even length, so padding here keeps every blob at an even offset: a 3-byte
    // blob at 8 puts the next one at 12.
    if (blobs.size() % 2 != 0)
        blobs.push_back (0);
    const uint64_t offset = (bigTiff ? 16 : 8) + blobs.size();
    blobs.insert (blobs.end(), bytes.begin(), bytes.end());
    return offset;
}

void TiffBuilder::setEntryCount (size_t ifd, uint64_t storedCount) { ifds.at (ifd).countOverride = storedCount; }
void TiffBuilder::setNextOffset (size_t ifd, uint64_t offset) { ifds.at (ifd).nextOverride = offset; }
void TiffBuilder::linkTo (size_t ifd, size_t target) { ifds.at (ifd).nextIfd = target; }
void TiffBuilder::setFirstIfdOffset (uint64_t offset) { firstOverride = offset; }
void TiffBuilder::setHeaderBytes (const std::vector<uint8_t>& bytes) { headerOverride = bytes; }

std::vector<uint8_t> TiffBuilder::build()
{
    std::vector<uint8_t> out;
    // Header; the first-directory offset is filled in below.
    if (bigEndian)
        out = { 0x4D, 0x4D };
    else
        out = { 0x49, 0x49 };
    if (bigTiff)
    {
        put (out, 43, 2);
        put (out, 8, 2);
        put (out, 0, 2);
        put (out, 0, 8);
    }
    else
    {
        put (out, 42, 2);
        put (out, 0, 4);
    }
    out.insert (out.end(), blobs.begin(), blobs.end());

    const uint64_t entrySize = bigTiff ? 20 : 12;
    const int countWidth = bigTiff ? 8 : 2;
    const int offsetWidth = bigTiff ? 8 : 4;
    const uint64_t fieldSize = bigTiff ? 8 : 4;

    // Directories and their values, each at an even offset. The next
    // offsets are written once every directory has its place.
    placedIfds.assign (ifds.size(), 0);
    placedValues.assign (ifds.size(), {});
    std::vector<uint64_t> nextFieldAt (ifds.size(), 0);
    for (size_t i = 0; i < ifds.size(); ++i)
    {
        Ifd& ifd = ifds[i];
        if (out.size() % 2 != 0)
            out.push_back (0);
        const uint64_t start = out.size();
        placedIfds[i] = start;
        placedValues[i].assign (ifd.entries.size(), 0);

        // The stored count may be a deliberate lie; the entry slots that follow always match the
        // real entries.
        put (out, ifd.countOverride.value_or (ifd.entries.size()), countWidth);
        const uint64_t entriesAt = out.size();
        out.resize (entriesAt + ifd.entries.size() * entrySize, 0);
        nextFieldAt[i] = out.size();
        put (out, 0, offsetWidth);

        for (size_t k = 0; k < ifd.entries.size(); ++k)
        {
            const Entry& e = ifd.entries[k];
            const uint64_t at = entriesAt + k * entrySize;
            putAt (out, at, e.tag, 2);
            putAt (out, at + 2, e.type, 2);
            putAt (out, at + 4, e.countOverride.value_or (e.count), countWidth == 8 ? 8 : 4);
            const uint64_t field = at + (bigTiff ? 12 : 8);

            if (e.offsetOverride)
            {
                putAt (out, field, *e.offsetOverride, offsetWidth);
            }
            else if (e.data.size() <= fieldSize)
            {
                // Values that fit the 4- or 8-byte field are stored inline, left-justified, with
                // the rest of the field left zero.
                for (size_t b = 0; b < e.data.size(); ++b)
                    out[field + b] = e.data[b];
            }
            else
            {
                // Out-of-line values go after the directory and the values of earlier entries, at
                // an even offset, and the field receives that offset.
                if (out.size() % 2 != 0)
                    out.push_back (0);
                const uint64_t valuesAt = out.size();
                out.insert (out.end(), e.data.begin(), e.data.end());
                putAt (out, field, valuesAt, offsetWidth);
                placedValues[i][k] = valuesAt;
            }
        }
    }

    for (size_t i = 0; i < ifds.size(); ++i)
    {
        uint64_t next = 0;
        // An explicit offset wins, then a link to another directory, then the next directory
        // added; the last one gets 0, which ends the chain.
        if (ifds[i].nextOverride)
            next = *ifds[i].nextOverride;
        else if (ifds[i].nextIfd)
            next = placedIfds.at (*ifds[i].nextIfd);
        else if (i + 1 < ifds.size())
            next = placedIfds[i + 1];
        putAt (out, nextFieldAt[i], next, offsetWidth);
    }

    const uint64_t first = firstOverride.value_or (ifds.empty() ? 0 : placedIfds[0]);
    putAt (out, bigTiff ? 8 : 4, first, bigTiff ? 8 : 4);

    // Applied last, so it can overwrite the byte-order mark, version or first offset; bytes past
    // the file's end are appended.
    for (size_t b = 0; b < headerOverride.size(); ++b)
    {
        if (b < out.size())
            out[b] = headerOverride[b];
        else
            out.push_back (headerOverride[b]);
    }
    return out;
}
