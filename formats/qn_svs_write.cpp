/*
 * Writes the TIFF side of a slide, always little-endian ("II") in classic or BigTIFF form. The
 * stream helpers write in bounded pieces and pad with zeros. Each entry keeps its values in host
 * order, inline while they fit 4 bytes and in a vector beyond that. A directory holds its entries
 * and writes them in a fixed order: sort by tag, save the stream position, reserve the directory
 * block, append any values not yet placed at the end of the stream, write the block, then restore
 * the position. The directory block and the value offsets written into it stay where they are, so
 * a later write rewrites them in place.
 */
#include "formats/qn_svs_write.h"

#include "core/qn_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
    // Stores the low bytes first whatever the host order; for example, value 0x1234 with 2 bytes
    // gives 0x34 then 0x12.
    void putLE (uint8_t* p, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            p[i] = static_cast<uint8_t> (value >> (8 * i));
    }

    // Classic entries have no 64-bit types, so these two types are narrowed to 32 bits when
    // written there.
    bool isEightByteInteger (uint16_t type) { return type == TiffType_LONG8 || type == TiffType_SLONG8; }

    // Entries beyond this make no sense in a directory we write, and keep
    // every size computation far from overflow.
    constexpr int32_t maxElements = 1 << 28;
}

//==============================================================================
// Stream

bool qn_svs_stream::writeBytes (const void* data, uint64_t length)
{
    // A null buffer is accepted only when there is nothing to write.
    if (stream == nullptr || (data == nullptr && length != 0))
        return false;
    const auto* p = static_cast<const uint8_t*> (data);
    while (length > 0)
    {
        // Each piece is capped at 2^30 bytes so its length fits the int that stream->write takes;
        // for example, 3 GiB goes out as three 1 GiB writes.
        const int piece = static_cast<int> (std::min<uint64_t> (length, uint64_t (1) << 30));
        if (stream->write (p, piece) != piece)
            return false;
        p += piece;
        length -= static_cast<uint64_t> (piece);
    }
    return true;
}

bool qn_svs_stream::writeZeros (uint64_t length)
{
    // Zeros go out from one static 4 KiB block; for example, 10000 bytes are written as 4096, 4096
    // and 1808.
    static const uint8_t zeros[4096] = {};
    while (length > 0)
    {
        const uint64_t piece = std::min<uint64_t> (length, sizeof (zeros));
        if (! writeBytes (zeros, piece))
            return false;
        length -= piece;
    }
    return true;
}

int64_t qn_svs_stream::seekToEnd()
{
    // The stream is left at its end, which is where placeValues and write append new data.
    if (stream == nullptr || stream->seek64 (0, Stream_FromEnd) != 0)
        return -1;
    return stream->tell();
}

// BigTIFF stores version 0x2B, an offset size of 8, a reserved 0 and the 8-byte offset at 8.
// Classic stores version 0x2A and the 4-byte offset at 4, leaving bytes 8 to 15 zero.
void buildTiffHeader (bool bigTiff, uint8_t (&bytes)[16], uint64_t firstDirectoryOffset)
{
    std::memset (bytes, 0, sizeof (bytes));
    bytes[0] = 'I';
    bytes[1] = 'I';
    if (bigTiff)
    {
        bytes[2] = 0x2B;
        putLE (bytes + 4, 8, 2);
        putLE (bytes + 6, 0, 2);
        putLE (bytes + 8, firstDirectoryOffset, 8);
    }
    else
    {
        bytes[2] = 0x2A;
        putLE (bytes + 4, firstDirectoryOffset, 4);
    }
}

//==============================================================================
// Entries

qn_svs_ifdItem::qn_svs_ifdItem (uint16_t newTag, uint16_t newType)
{
    tag = newTag;
    // type starts out invalid here, so setType gives no warning and only sets the type and element
    // size.
    setType (newType);
}

void qn_svs_ifdItem::setType (uint16_t newType)
{
    if (type != TiffType_Invalid)
        qn_report ("Warning:resetting ifdItem type\n");

    // A new element size makes the old bytes meaningless.
    count = 0;
    valueBytes.clear();
    std::memset (inlineValue, 0, sizeof (inlineValue));
    valueOffset = 0;

    const int size = tiffElementSize (newType);
    // An unknown code leaves elementSize 0 and the type invalid, so appendElement and reserve
    // refuse it and addItem rejects the entry.
    type = size == 0 ? static_cast<uint16_t> (TiffType_Invalid) : newType;
    elementSize = size;
}

const uint8_t* qn_svs_ifdItem::bytes() const
{
    // Values up to 4 bytes live in inlineValue; once byteSize passes 4 they are held in
    // valueBytes.
    return byteSize() <= 4 ? inlineValue : valueBytes.data();
}

// count is raised only after the bytes are stored, so a failed allocation leaves the entry as it
// was. For example, a third SHORT makes 6 bytes: the 4 inline bytes move into valueBytes, followed
// by the new 2.
bool qn_svs_ifdItem::appendElement (const uint8_t* element)
{
    if (elementSize <= 0 || count >= maxElements)
        return false;

    const uint64_t oldSize = byteSize();
    const uint64_t newSize = oldSize + uint64_t (elementSize);
    try
    {
        if (newSize <= 4)
        {
            std::memcpy (inlineValue + oldSize, element, static_cast<size_t> (elementSize));
        }
        else
        {
            if (oldSize <= 4)
                valueBytes.assign (inlineValue, inlineValue + oldSize);
            valueBytes.insert (valueBytes.end(), element, element + elementSize);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    ++count;
    return true;
}

bool qn_svs_ifdItem::appendShort (uint16_t value)
{
    if (type != TiffType_SHORT)
    {
        qn_report ("Adding incorrect data type to IFD item\n");
        return false;
    }
    uint8_t element[2];
    putLE (element, value, 2);
    return appendElement (element);
}

bool qn_svs_ifdItem::appendLong (uint32_t value)
{
    if (type != TiffType_LONG)
    {
        qn_report ("Adding incorrect data type to IFD item\n");
        return false;
    }
    uint8_t element[4];
    putLE (element, value, 4);
    return appendElement (element);
}

bool qn_svs_ifdItem::appendBytes (const uint8_t* data, int length)
{
    if (type != TiffType_BYTE && type != TiffType_ASCII && type != TiffType_SBYTE && type != TiffType_UNDEFINED)
    {
        qn_report ("Adding incorrect data type to IFD item\n");
        return false;
    }
    // The total is checked before any byte is added, so an over-long append is refused as a whole.
    if (length < 0 || (data == nullptr && length != 0) || int64_t (count) + length > maxElements)
        return false;
    for (int i = 0; i < length; ++i)
        if (! appendElement (data + i))
            return false;
    return true;
}

bool qn_svs_ifdItem::setAscii (const std::string& text, bool replace)
{
    if (type != TiffType_ASCII || text.size() >= size_t (maxElements))
        return false;
    if (replace)
    {
        count = 0;
        valueBytes.clear();
        std::memset (inlineValue, 0, sizeof (inlineValue));
    }
    // The value of a placed entry moves only when it changes size; a longer
    // text gets a new place at the end of the file.
    const uint64_t before = byteSize();
    // c_str supplies the terminating NUL, which is stored as part of the value (length plus 1). A
    // change in byteSize clears valueOffset, and placeValues then gives the value a new place at
    // the end of the stream.
    if (! appendBytes (reinterpret_cast<const uint8_t*> (text.c_str()), static_cast<int> (text.size()) + 1))
        return false;
    if (byteSize() != before)
        valueOffset = 0;
    return true;
}

bool qn_svs_ifdItem::setRational (double x)
{
    uint32_t numerator = 0, denominator = 0;
    if (type != TiffType_RATIONAL || ! rationalFromDouble (x, numerator, denominator))
        return false;
    uint8_t element[8];
    putLE (element, numerator, 4);
    putLE (element + 4, denominator, 4);
    // Any earlier values are dropped; the 8-byte pair always goes into valueBytes.
    count = 0;
    valueBytes.clear();
    return appendElement (element);
}

// Growth only: new bytes are zero-filled once the size passes 4 bytes, and they are meant to be
// filled in later with setLong or setLong8.
bool qn_svs_ifdItem::reserve (int32_t elements)
{
    if (elementSize <= 0 || type == TiffType_Invalid)
    {
        qn_report ("Trying to reserve space for unknown type\n");
        return false;
    }
    if (elements < count)
    {
        qn_report ("Do not support shrinking item count\n");
        return false;
    }
    if (elements > maxElements)
        return false;

    const uint64_t oldSize = byteSize();
    const uint64_t newSize = uint64_t (elements) * uint64_t (elementSize);
    try
    {
        if (newSize > 4)
        {
            if (oldSize <= 4)
                valueBytes.assign (inlineValue, inlineValue + oldSize);
            valueBytes.resize (static_cast<size_t> (newSize), 0);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    count = elements;
    return true;
}

bool qn_svs_ifdItem::setLong8 (int32_t index, uint64_t value)
{
    if (type != TiffType_LONG8)
        return false;
    if (index < 0 || index >= count)
    {
        qn_reportf ("Trying to set IFD item %d past bounds %d\n", index, count);
        return false;
    }
    // A LONG8 element is 8 bytes, so its values are always held in valueBytes.
    putLE (valueBytes.data() + size_t (index) * 8, value, 8);
    return true;
}

bool qn_svs_ifdItem::setLong (int32_t index, uint32_t value)
{
    if (type != TiffType_LONG)
        return false;
    if (index < 0 || index >= count)
    {
        qn_reportf ("Trying to set IFD item %d past bounds %d\n", index, count);
        return false;
    }
    // A single LONG fits the inline slot, so only index 0 can reach it there.
    uint8_t* p = byteSize() <= 4 ? inlineValue : valueBytes.data() + size_t (index) * 4;
    putLE (p, value, 4);
    return true;
}

// A BigTIFF entry holds 8 value bytes and a classic entry holds 4. For example, three SHORTs (6
// bytes) are out of line in classic but inline in BigTIFF.
bool qn_svs_ifdItem::isOutOfLine (bool big) const
{
    const uint64_t size = byteSize();
    if (big)
        return size > 8;
    // One 64-bit integer goes into a classic entry as its low half.
    if (count == 1 && isEightByteInteger (type))
        return false;
    return size > 4;
}

// Refuses non-finite, non-positive and too-large values, leaving 0/1 behind.
bool rationalFromDouble (double x, uint32_t& numerator, uint32_t& denominator)
{
    numerator = 0;
    denominator = 1;
    // Beyond this the rounded numerator no longer fits 32 bits.
    if (! std::isfinite (x) || x <= 0.0 || x >= 4294967295.5)
        return false;

    const double whole = std::floor (x);
    const double fraction = x - whole;
    // Values close enough to a whole number are stored over 1; for example, 1000.0005 becomes
    // 1000/1.
    if ((whole > 800.0 && fraction <= 0.001) || (whole >= 120.0 && fraction <= 0.00000001))
    {
        numerator = static_cast<uint32_t> (whole);
        return true;
    }

    constexpr double limit = 268435456.0; // 2^28
    // Numerator and denominator are scaled by 8 until either reaches 2^28. For example, 2.5 stops
    // at scale 2^27 with product 335544320, giving 335544320/134217728.
    if (x < limit)
    {
        double product = x;
        double scale = 1.0;
        do
        {
            product *= 8.0;
            scale *= 8.0;
        }
        while (scale < limit && product < limit);
        numerator = static_cast<uint32_t> (std::floor (product + 0.5));
        denominator = static_cast<uint32_t> (scale);
        return true;
    }

    numerator = static_cast<uint32_t> (std::floor (x + 0.5));
    return true;
}

//==============================================================================
// Directories

bool qn_svs_ifdDir::addItem (const qn_svs_ifdItem& item)
{
    // Rejects tag 0, an invalid type and a tag already present, so each tag appears at most once
    // in a directory.
    if (item.tag == 0 || item.type == TiffType_Invalid)
    {
        qn_report ("Trying to add invalid item to directory\n");
        return false;
    }
    if (hasItem (item.tag))
    {
        qn_report ("Trying to add duplicate item to directory\n");
        return false;
    }
    try
    {
        items.push_back (item);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // The copy takes the directory's form, whatever form the item had.
    items.back().bigTiff = bigTiff;
    return true;
}

bool qn_svs_ifdDir::addItemIfAbsent (const qn_svs_ifdItem& item)
{
    // An existing entry with that tag is kept unchanged and counts as success.
    return hasItem (item.tag) || addItem (item);
}

qn_svs_ifdItem* qn_svs_ifdDir::findItem (uint16_t tag)
{
    for (auto& item : items)
        if (item.tag == tag)
            return &item;
    return nullptr;
}

const qn_svs_ifdItem* qn_svs_ifdDir::findItem (uint16_t tag) const
{
    for (const auto& item : items)
        if (item.tag == tag)
            return &item;
    return nullptr;
}

const qn_svs_ifdItem& qn_svs_ifdDir::getItem (uint16_t tag) const
{
    static const qn_svs_ifdItem empty;
    const qn_svs_ifdItem* item = findItem (tag);
    return item != nullptr ? *item : empty;
}

void qn_svs_ifdDir::setBigTiff (bool big)
{
    bigTiff = big ? 1 : 0;
    for (auto& item : items)
        item.bigTiff = bigTiff;
}

uint64_t qn_svs_ifdDir::pendingBytes() const
{
    // Assumes the BigTIFF block size for a directory not yet placed (10 entries need 216 bytes)
    // and uses the classic rule for values, which moves the most values out of line.
    uint64_t pending = offset == 0 ? 20 * uint64_t (items.size()) + 16 : 0;
    for (const auto& item : items)
        if (item.valueOffset == 0 && item.isOutOfLine (false))
            pending += item.fileValueSize();
    return pending;
}

// New values are appended at the end of the stream; values already placed are rewritten at their
// own offsets, so their size must not have changed.
bool qn_svs_ifdDir::placeValues (qn_svs_stream& out)
{
    const bool big = bigTiff != 0;
    for (auto& item : items)
    {
        if (! item.isOutOfLine (big))
            continue;

        if (item.valueOffset == 0)
        {
            int64_t position = out.seekToEnd();
            if (position < 0)
                return false;
            // Values start at even offsets, as TIFF asks of them.
            if ((position & 1) != 0)
            {
                if (! out.writeZeros (1))
                    return false;
                ++position;
            }
            item.valueOffset = static_cast<uint64_t> (position);
        }
        else if (! out.seekTo (item.valueOffset))
        {
            return false;
        }

        // A classic entry can only point within the first 4 GiB.
        if (! big && item.valueOffset > 0xFFFFFFFFu)
            return false;

        if (! big && isEightByteInteger (item.type))
        {
            // The low halves, then zeros: the same 8 n bytes as in BigTIFF.
            std::vector<uint8_t> halves (static_cast<size_t> (item.byteSize()), 0);
            for (int32_t i = 0; i < item.count; ++i)
                std::memcpy (halves.data() + size_t (i) * 4, item.bytes() + size_t (i) * 8, 4);
            if (! out.writeBytes (halves.data(), halves.size()))
                return false;
        }
        else if (! out.writeBytes (item.bytes(), item.byteSize()))
        {
            return false;
        }
    }
    return true;
}

bool qn_svs_ifdDir::writeDirectoryBytes (qn_svs_stream& out)
{
    const bool big = bigTiff != 0;
    const uint64_t n = items.size();
    // More entries than were reserved would run past the block into whatever follows it.
    if (int64_t (n) > reservedEntries || (! big && (offset > 0xFFFFFFFFu || nextOffset > 0xFFFFFFFFu)))
        return false;

    // The block always has the BigTIFF size; a classic directory of 3 entries fills 42 of its 76
    // bytes and the rest stay zero.
    std::vector<uint8_t> block (static_cast<size_t> (20 * n + 16), 0);
    uint8_t* p = block.data();

    if (big)
    {
        putLE (p, n, 8);
        p += 8;
    }
    else
    {
        putLE (p, n, 2);
        p += 2;
    }

    for (const auto& item : items)
    {
        putLE (p, item.tag, 2);
        uint16_t storedType = item.type;
        // Narrowed to the 32-bit type codes; an inline single value then keeps its low 4 bytes,
        // which come first in little-endian order.
        if (! big && storedType == TiffType_LONG8)
            storedType = TiffType_LONG;
        if (! big && storedType == TiffType_SLONG8)
            storedType = TiffType_SLONG;
        putLE (p + 2, storedType, 2);

        const int fieldBytes = big ? 8 : 4;
        uint8_t* field = p + (big ? 12 : 8);
        putLE (p + 4, static_cast<uint64_t> (item.count), big ? 8 : 4);

        if (item.isOutOfLine (big))
        {
            // A value not placed yet has the placeholder 0 until finish.
            if (! big && item.valueOffset > 0xFFFFFFFFu)
                return false;
            putLE (field, item.valueOffset, fieldBytes);
        }
        else
        {
            const uint64_t size = std::min<uint64_t> (item.byteSize(), static_cast<uint64_t> (fieldBytes));
            if (size > 0)
                std::memcpy (field, item.bytes(), static_cast<size_t> (size));
        }
        p += big ? 20 : 12;
    }

    putLE (p, nextOffset, big ? 8 : 4);

    return out.seekTo (offset) && out.writeBytes (block.data(), block.size());
}

bool qn_svs_ifdDir::write (qn_svs_stream& out, bool withValues, bool directoryFirst)
{
    // TIFF needs entries in ascending tag order; a stable sort keeps the insertion order of any
    // equal tags.
    std::stable_sort (items.begin(), items.end(),
                      [] (const qn_svs_ifdItem& a, const qn_svs_ifdItem& b) { return a.tag < b.tag; });

    // push and the closing pop leave the stream where the caller had it, even when a step fails.
    if (! out.push())
        return false;

    bool ok = true;
    auto placeDirectory = [&]
    {
        const int64_t position = out.seekToEnd();
        const uint64_t size = 20 * uint64_t (items.size()) + 16;
        if (position < 0 || ! out.writeZeros (size))
            return false;
        offset = static_cast<uint64_t> (position);
        reservedEntries = static_cast<int32_t> (items.size());
        return true;
    };

    // With directoryFirst the block is reserved before the values are appended, so it comes ahead
    // of them in the file.
    if (offset == 0 && directoryFirst)
        ok = placeDirectory();
    else if (offset != 0 && reservedEntries == 0)
    {
        // A place given from outside (the first directory at 16): reserve it.
        reservedEntries = static_cast<int32_t> (items.size());
        ok = out.seekTo (offset) && out.writeZeros (20 * uint64_t (items.size()) + 16);
    }

    if (ok && withValues)
        ok = placeValues (out);
    // Otherwise the block goes after the values. From then on reservedEntries caps the entries:
    // adding any later makes writeDirectoryBytes fail.
    if (ok && offset == 0)
        ok = placeDirectory();
    if (ok)
        ok = writeDirectoryBytes (out);

    return out.pop() && ok;
}

bool qn_svs_ifdDir::setTableSource (qn_raw_tile* source)
{
    // The source must have data; its clone is copied into sourceBytes, and the parsed tables are
    // built from those bytes.
    if (source == nullptr || source->getData() == nullptr || source->getByteSize() <= 0)
        return false;

    qn_ptr<qn_raw_tile> clone;
    if (! source->clone (clone) || clone == nullptr)
        return false;

    try
    {
        sourceBytes.assign (clone->getData(), clone->getData() + clone->getByteSize());
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    parsedTables = JpegMarkerStream (sourceBytes.data(), static_cast<int32_t> (sourceBytes.size()));
    if (! parseMarkers (parsedTables, false) || ! buildTablesStream (parsedTables) || parsedTables.output.empty())
    {
        // On failure the parsed state is reset, while jpegTableSource and tablesStream keep their
        // previous contents.
        parsedTables = JpegMarkerStream();
        sourceBytes.clear();
        tablesParsed = false;
        return false;
    }

    jpegTableSource = clone;
    tablesStream = parsedTables.output;
    tablesParsed = true;
    return true;
}
