/*
 * Reads TIFF and BigTIFF structure from a stream: the header that fixes byte order and entry
 * width, each directory's block of entries, and typed access to entry values. A byte reader wraps
 * the stream, turns multi-byte numbers from the file's byte order into host order, and saves and
 * restores positions on a stack. readTiffHeader must run first, because it sets the reader's byte
 * order and supplies the first directory offset. readDirectory then parses entries, keeping small
 * values in the entry and deferring larger ones by offset and count until fetchValues loads them
 * under the caller's lock.
 */
#include "formats/qn_svs_tiff_read.h"

#include "core/qn_report.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>

// Gives the bytes per element of a field type. Any type not listed gives 0, and parseEntry treats
// that as an invalid entry.
int tiffElementSize (uint16_t fieldType)
{
    switch (fieldType)
    {
        case TiffType_BYTE:
        case TiffType_ASCII:
        case TiffType_SBYTE:
        case TiffType_UNDEFINED:
            return 1;
        case TiffType_SHORT:
        case TiffType_SSHORT:
            return 2;
        case TiffType_LONG:
        case TiffType_SLONG:
        case TiffType_FLOAT:
        case TiffType_IFD:
            return 4;
        case TiffType_RATIONAL:
        case TiffType_SRATIONAL:
        case TiffType_DOUBLE:
        case TiffType_LONG8:
        case TiffType_SLONG8:
        case TiffType_IFD8:
            return 8;
        default:
            return 0;
    }
}

namespace
{
    // A rational is two 4-byte numbers; every other numeric type is swapped
    // by the width of its element.
    int componentWidth (uint16_t fieldType)
    {
        // A RATIONAL is 8 bytes per element but is swapped as two 4-byte halves, so the numerator
        // and the denominator each end up in host order.
        if (fieldType == TiffType_RATIONAL || fieldType == TiffType_SRATIONAL)
            return 4;
        return tiffElementSize (fieldType);
    }

    bool isIfdType (uint16_t fieldType)
    {
        return fieldType == TiffType_IFD || fieldType == TiffType_IFD8;
    }

    // Converts size bytes of values from the file's byte order to host order, in place.
    void valuesToHost (uint8_t* bytes, uint64_t size, uint16_t fieldType, const qn_svs_stream_read& reader)
    {
        const int width = componentWidth (fieldType);
        // Width 1 (BYTE, ASCII and the like) needs no swap, so the loop body never runs. A
        // trailing fragment shorter than one width is left as is; for example, size 6 at width 4
        // swaps only bytes 0 to 3.
        for (uint64_t at = 0; width > 1 && at + uint64_t (width) <= size; at += uint64_t (width))
        {
            uint8_t* p = bytes + at;
            if (width == 2)
            {
                const uint16_t v = reader.toHost16 (p);
                std::memcpy (p, &v, 2);
            }
            else if (width == 4)
            {
                const uint32_t v = reader.toHost32 (p);
                std::memcpy (p, &v, 4);
            }
            else
            {
                const uint64_t v = reader.toHost64 (p);
                std::memcpy (p, &v, 8);
            }
        }
    }

    // Stores c values, already in host order, in the entry: up to 4 bytes in
    // the inline slot, more in the value vector.
    void storeValues (const qn_svs_ifdItem_read& entry, std::vector<uint8_t>&& hostBytes, int32_t c)
    {
        // Zeroing the slot first means any bytes past the values read as zero; for example, one
        // SHORT leaves bytes 2 and 3 zero.
        std::memset (entry.inlineValue, 0, sizeof (entry.inlineValue));
        // The choice is made by byte count against the slot size, the same test valueData uses to
        // decide where to read.
        if (hostBytes.size() <= sizeof (entry.inlineValue))
        {
            if (! hostBytes.empty())
                std::memcpy (entry.inlineValue, hostBytes.data(), hostBytes.size());
            entry.valueBytes.clear();
        }
        else
        {
            entry.valueBytes = std::move (hostBytes);
        }
        entry.count = c;
        // Clearing pendingCount marks the entry as loaded, and valueData returns nothing until it
        // is.
        entry.pendingCount = 0;
    }

    // Loads the pending out-of-line values. The caller holds the loader lock.
    // The entry is changed only once every byte has been read and checked.
    const uint8_t* loadPending (const qn_svs_ifdItem_read& entry, qn_svs_stream_read& reader)
    {
        // Absent or unusable entries give null. Entries with nothing pending return what is
        // already stored, which may itself be null.
        if (! entry.isPresent() || entry.valuesUnusable)
            return nullptr;
        if (entry.pendingCount == 0)
            return entry.valueData();
        // These cases give null but leave the entry unchanged, so a later call can try again.
        if (entry.valueOffset == 0 || reader.getStream() == nullptr || entry.elementSize <= 0)
            return nullptr;

        // The count was bounded by the cap when the entry was parsed; the
        // extent is checked against the file before a byte is allocated.
        const uint64_t size = uint64_t (entry.pendingCount) * uint64_t (entry.elementSize);
        const int64_t fileSize = reader.streamSize();
        if (fileSize < 0)
            return nullptr;
        // The subtraction form avoids overflowing offset + size. Example: in a 1000-byte file,
        // offset 990 with four 4-byte values needs 16 bytes, which exceeds the 10 left, so the
        // entry is marked unusable.
        if (entry.valueOffset > uint64_t (fileSize) || size > uint64_t (fileSize) - entry.valueOffset)
        {
            // The values lie past the end of the file: they will never be had.
            entry.valuesUnusable = true;
            entry.pendingCount = 0;
            return nullptr;
        }

        std::vector<uint8_t> bytes (static_cast<size_t> (size));
        // The current stream position is saved and pop restores it after the read, whether the
        // read succeeds or not, so a caller walking the file keeps its place.
        if (! reader.push())
            return nullptr;
        const bool ok = reader.seekTo (entry.valueOffset) && reader.readBytes (bytes.data(), size);
        reader.pop();
        if (! ok)
            return nullptr;  // a short read leaves the entry unloaded

        // Swapping before storing keeps all stored values in host order, which is what the
        // accessors below copy out directly.
        valuesToHost (bytes.data(), size, entry.type, reader);
        storeValues (entry, std::move (bytes), entry.pendingCount);
        return entry.valueData();
    }

    // Parses one stored entry (12 or 20 bytes at p). False when its type is invalid.
    bool parseEntry (const uint8_t* p, bool bigTiff, qn_svs_stream_read& reader, qn_svs_ifdItem_read& entry)
    {
        // Resetting the entry stops fields from an earlier use surviving into this one.
        entry = qn_svs_ifdItem_read();
        entry.storedSize = bigTiff ? 20 : 12;
        std::memcpy (entry.storedBytes, p, entry.storedSize);
        entry.bigTiff = bigTiff ? 1 : 0;
        entry.tag = reader.toHost16 (p);
        entry.type = reader.toHost16 (p + 2);
        entry.elementSize = tiffElementSize (entry.type);
        // Returning false makes readDirectory reject the whole directory.
        if (entry.elementSize == 0)
        {
            entry.type = TiffType_Invalid;
            return false;
        }

        const uint64_t storedCount = bigTiff ? reader.toHost64 (p + 4) : reader.toHost32 (p + 4);
        // The value-or-offset field follows tag (2 bytes), type (2) and count (4 or 8): it starts
        // at byte 8 in classic TIFF and byte 12 in BigTIFF.
        const uint8_t* field = p + (bigTiff ? 12 : 8);
        const uint64_t fieldSize = bigTiff ? 8 : 4;
        const uint64_t elementSize = uint64_t (entry.elementSize);

        // Counts are checked before they are multiplied: a count of 2^40 must
        // not wrap into something small, nor be allowed to ask for memory.
        const uint64_t maxCount = std::min<uint64_t> (kMaxTiffValueBytes / elementSize,
                                                      uint64_t (std::numeric_limits<int32_t>::max()));
        // An oversized count marks the entry unusable but keeps its offset, and still returns true
        // so the directory is read. The cap also keeps the count within int32_t, the type of count
        // and pendingCount.
        if (storedCount > maxCount)
        {
            entry.valuesUnusable = true;
            entry.valueOffset = bigTiff ? reader.toHost64 (field) : reader.toHost32 (field);
            return true;
        }

        // A sub-directory link holds exactly one offset; any other count makes
        // this entry unusable without costing the directory.
        if (isIfdType (entry.type) && storedCount != 1)
        {
            entry.valuesUnusable = true;
            return true;
        }

        // Cannot overflow: the cap ensures storedCount times elementSize is at most
        // kMaxTiffValueBytes.
        const uint64_t size = storedCount * elementSize;
        // Values wider than the field sit elsewhere in the file. Example: in classic TIFF, 3
        // SHORTs take 6 bytes, more than 4, so they are deferred; 2 SHORTs take 4 bytes and are
        // read from the field now.
        if (size > fieldSize)
        {
            entry.valueOffset = bigTiff ? reader.toHost64 (field) : reader.toHost32 (field);
            entry.pendingCount = static_cast<int32_t> (storedCount);
            if (entry.valueOffset == 0)
            {
                // Offset 0 is the header, never a value.
                entry.valuesUnusable = true;
                entry.pendingCount = 0;
            }
            return true;
        }

        std::vector<uint8_t> bytes (field, field + size);
        valuesToHost (bytes.data(), size, entry.type, reader);
        storeValues (entry, std::move (bytes), static_cast<int32_t> (storedCount));
        return true;
    }

    // The first value of one of the four size tags, only when it is stored in
    // the entry itself as a 16- or 32-bit integer; a negative number is no size.
    int32_t sizeFromEntry (const qn_svs_ifdItem_read& entry)
    {
        int32_t value = 0;
        // A nonzero valueOffset means the values were out of line, so they are refused even if
        // loaded later. entryFirstValue32 also fails for types other than SHORT, SSHORT, LONG and
        // SLONG.
        if (entry.valueOffset != 0 || ! entryFirstValue32 (entry, value) || value < 0)
            return 0;
        return value;
    }

    int32_t tilesFor (int32_t size, int32_t tileSize)
    {
        // Ceiling division done in 64 bits, so size + tileSize - 1 cannot overflow int32. Example:
        // width 1000 with tile width 256 gives (1000 + 255) / 256 = 4 tiles. The caller guarantees
        // tileSize is greater than 0.
        return static_cast<int32_t> ((int64_t (size) + int64_t (tileSize) - 1) / int64_t (tileSize));
    }
}

// ---------------------------------------------------------------------------
// The byte reader

bool qn_svs_stream_read::push()
{
    if (stream == nullptr)
        return false;
    // Each successful push must be matched by one pop, which restores the most recently saved
    // position.
    const int64_t position = stream->tell();
    if (position < 0)
        return false;
    savedPositions.push_back (position);
    return true;
}

bool qn_svs_stream_read::pop()
{
    if (savedPositions.empty() || stream == nullptr)
        return false;
    const int64_t position = savedPositions.back();
    savedPositions.pop_back();
    // The saved position is removed from the stack before seeking, so a failed seek still consumes
    // it.
    return stream->seek64 (position, Stream_FromStart) == 0;
}

bool qn_svs_stream_read::seekTo (uint64_t offset)
{
    // seek64 takes a signed offset, so larger offsets are refused rather than wrapped.
    if (stream == nullptr || offset > uint64_t (std::numeric_limits<int64_t>::max()))
        return false;
    return stream->seek64 (static_cast<int64_t> (offset), Stream_FromStart) == 0;
}

bool qn_svs_stream_read::readBytes (void* buffer, uint64_t length)
{
    if (stream == nullptr)
        return false;
    auto* out = static_cast<uint8_t*> (buffer);
    while (length > 0)
    {
        // Reads in pieces of at most 2^30 bytes so that each length fits the int that stream->read
        // takes. Any short piece fails the whole call and can leave the buffer partly filled.
        const int piece = static_cast<int> (std::min<uint64_t> (length, uint64_t (1) << 30));
        if (stream->read (out, piece) != piece)
            return false;
        out += piece;
        length -= uint64_t (piece);
    }
    return true;
}

bool qn_svs_stream_read::readU16 (uint16_t& value)
{
    uint8_t b[2];
    if (! readBytes (b, 2))
        return false;
    value = toHost16 (b);
    return true;
}

bool qn_svs_stream_read::readU32 (uint32_t& value)
{
    uint8_t b[4];
    if (! readBytes (b, 4))
        return false;
    value = toHost32 (b);
    return true;
}

bool qn_svs_stream_read::readU64 (uint64_t& value)
{
    uint8_t b[8];
    if (! readBytes (b, 8))
        return false;
    value = toHost64 (b);
    return true;
}

int64_t qn_svs_stream_read::streamSize()
{
    if (stream == nullptr)
        return -1;
    // Finds the size by seeking to the end and reading tell, then seeks back to the saved
    // position. Any step that fails gives -1.
    const int64_t position = stream->tell();
    if (position < 0 || stream->seek64 (0, Stream_FromEnd) != 0)
        return -1;
    const int64_t size = stream->tell();
    if (stream->seek64 (position, Stream_FromStart) != 0)
        return -1;
    return size;
}

uint16_t qn_svs_stream_read::toHost16 (const uint8_t* p) const
{
    // Builds the value from individual bytes, whatever the host's own byte order. Example: bytes
    // 0x01 0x02 give 0x0201 in a little-endian file and 0x0102 in a big-endian one.
    return littleEndian ? static_cast<uint16_t> (p[0] | (p[1] << 8))
                        : static_cast<uint16_t> ((p[0] << 8) | p[1]);
}

uint32_t qn_svs_stream_read::toHost32 (const uint8_t* p) const
{
    uint32_t v = 0;
    // Bit group i comes from p[i] in little-endian files and from p[3 - i] in big-endian ones, so
    // the least significant byte is placed first either way.
    for (int i = 0; i < 4; ++i)
        v |= uint32_t (p[littleEndian ? i : 3 - i]) << (8 * i);
    return v;
}

uint64_t qn_svs_stream_read::toHost64 (const uint8_t* p) const
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t (p[littleEndian ? i : 7 - i]) << (8 * i);
    return v;
}

// ---------------------------------------------------------------------------
// Records

const uint8_t* qn_svs_ifdItem_read::valueData() const
{
    // Null while values are pending or unusable, or when the count is zero or below.
    if (count <= 0 || pendingCount != 0 || valuesUnusable)
        return nullptr;
    if (valueByteSize() <= sizeof (inlineValue))
        return inlineValue;
    // The vector must hold the full value size; a shorter vector gives null rather than a partial
    // buffer.
    return valueBytes.size() >= valueByteSize() ? valueBytes.data() : nullptr;
}

const qn_svs_ifdDir_read& emptyTiffDirectory()
{
    // Shared empty objects returned by lookups that find nothing, so callers always get a
    // reference instead of a null pointer.
    static const qn_svs_ifdDir_read empty;
    return empty;
}

const qn_svs_ifdItem_read& emptyTiffEntry()
{
    static const qn_svs_ifdItem_read empty;
    return empty;
}

// ---------------------------------------------------------------------------
// Header and directories

bool readTiffHeader (qn_svs_header_read& header, qn_svs_stream_read& reader)
{
    uint8_t b[16];
    // Reads 16 bytes from offset 0. A classic header uses only the first 8, but the file must
    // still hold all 16.
    if (! reader.seekTo (0) || ! reader.readBytes (b, sizeof (b)))
        return false;

    static const uint8_t classicLE[4] = { 0x49, 0x49, 0x2A, 0x00 };
    static const uint8_t classicBE[4] = { 0x4D, 0x4D, 0x00, 0x2A };
    static const uint8_t bigLE[8] = { 0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00 };
    static const uint8_t bigBE[8] = { 0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x00 };

    bool bigTiff = false;
    bool littleEndian = true;
    // Classic signatures are compared on 4 bytes and BigTIFF signatures on 8. Any other start to
    // the file is rejected before the header is changed.
    if (std::memcmp (b, classicLE, 4) == 0)
        littleEndian = true;
    else if (std::memcmp (b, classicBE, 4) == 0)
        littleEndian = false;
    else if (std::memcmp (b, bigLE, 8) == 0)
        bigTiff = true;
    else if (std::memcmp (b, bigBE, 8) == 0)
        bigTiff = true, littleEndian = false;
    else
        return false;

    std::memcpy (header.bytes, b, sizeof (b));
    header.bigTiff = bigTiff ? 1 : 0;
    header.littleEndian = littleEndian;
    // Setting the reader's byte order here is what lets every later toHost call and readDirectory
    // decode correctly, so this must run before them.
    reader.littleEndian = littleEndian;
    // The first directory offset is 4 bytes at byte 4 in classic TIFF and 8 bytes at byte 8 in
    // BigTIFF.
    header.firstDirectoryOffset = bigTiff ? reader.toHost64 (b + 8) : reader.toHost32 (b + 4);
    return true;
}

bool readDirectory (qn_svs_stream_read& reader, qn_svs_ifdDir_read& directory)
{
    // The outputs are reset first, so any failure leaves no entries and zero sizes.
    // directory.offset and directory.bigTiff are inputs the caller sets.
    directory.entries.clear();
    directory.nextOffset = 0;
    directory.tiled = 0;
    directory.tilesAcross = directory.tilesDown = 0;
    directory.imageWidth = directory.imageLength = 0;
    directory.tileWidth = directory.tileLength = 0;

    const bool bigTiff = directory.bigTiff != 0;
    const int64_t fileSize = reader.streamSize();
    // The offset must be nonzero and lie inside the file.
    if (directory.offset == 0 || fileSize < 0 || directory.offset >= uint64_t (fileSize))
        return false;
    if (! reader.seekTo (directory.offset))
        return false;

    uint64_t storedCount = 0;
    if (bigTiff)
    {
        if (! reader.readU64 (storedCount))
            return false;
    }
    else
    {
        uint16_t c = 0;
        if (! reader.readU16 (c))
            return false;
        storedCount = c;
    }

    // Only the low 16 bits of a BigTIFF count are used; 1 to 10000 entries.
    const uint32_t n = static_cast<uint32_t> (storedCount & 0xFFFFu);
    // Example: a BigTIFF count of 0x10005 is taken as 5 entries.
    if (n == 0 || n > 10000)
        return false;

    const uint64_t entrySize = bigTiff ? 20 : 12;
    const uint64_t nextSize = bigTiff ? 8 : 4;
    // The entries and the next-directory offset are read as one block, checked against the file
    // size before any memory is allocated. Example: 10 classic entries make 10 * 12 + 4 = 124
    // bytes starting at offset + 2.
    const uint64_t blockSize = uint64_t (n) * entrySize + nextSize;
    const uint64_t blockStart = directory.offset + (bigTiff ? 8 : 2);
    if (blockStart > uint64_t (fileSize) || blockSize > uint64_t (fileSize) - blockStart)
        return false;

    std::vector<uint8_t> block (static_cast<size_t> (blockSize));
    if (! reader.readBytes (block.data(), blockSize))
        return false;

    // A bitset over all 16-bit tags finds duplicates in one pass. An invalid type or a repeated
    // tag rejects the directory, and entries stay empty from the reset.
    std::bitset<65536> seen;
    std::vector<qn_svs_ifdItem_read> entries;
    entries.reserve (n);
    for (uint32_t i = 0; i < n; ++i)
    {
        qn_svs_ifdItem_read entry;
        if (! parseEntry (block.data() + uint64_t (i) * entrySize, bigTiff, reader, entry))
        {
            qn_report ("Trying to add invalid item to directory\n");
            return false;
        }
        if (seen.test (entry.tag))
        {
            qn_report ("Trying to add duplicate item to directory\n");
            return false;
        }
        seen.set (entry.tag);
        entries.push_back (std::move (entry));
    }

    const uint8_t* next = block.data() + uint64_t (n) * entrySize;
    directory.nextOffset = bigTiff ? reader.toHost64 (next) : reader.toHost32 (next);
    // Entries are assigned only once all have parsed, so a failure part way through never leaves a
    // partial list.
    directory.entries = std::move (entries);

    // BitsPerSample values are loaded here whenever they were deferred; any other deferred values
    // wait for fetchValues.
    for (auto& entry : directory.entries)
        if (entry.tag == TiffTag_BitsPerSample)
            loadPending (entry, reader);

    const auto& width = findEntry (directory, TiffTag_ImageWidth);
    const auto& length = findEntry (directory, TiffTag_ImageLength);
    const auto& tileWidth = findEntry (directory, TiffTag_TileWidth);
    const auto& tileLength = findEntry (directory, TiffTag_TileLength);
    // Sizes are taken only when both tags of a pair are present. sizeFromEntry gives 0 for values
    // that are out of line, negative or of an unsupported type.
    if (width.isPresent() && length.isPresent())
    {
        directory.imageWidth = sizeFromEntry (width);
        directory.imageLength = sizeFromEntry (length);
    }
    if (tileWidth.isPresent() && tileLength.isPresent())
    {
        directory.tileWidth = sizeFromEntry (tileWidth);
        directory.tileLength = sizeFromEntry (tileLength);
    }
    if (width.isPresent() && length.isPresent() && tileWidth.isPresent() && tileLength.isPresent())
    {
        // Tiled whenever the four tags are there; a grid only for real tile
        // sizes, so that a zero tile size never divides.
        directory.tiled = 1;
        // Example: a 1000 x 600 image in 256 x 256 tiles gives 4 tiles across and 3 down.
        if (directory.tileWidth > 0 && directory.tileLength > 0)
        {
            directory.tilesAcross = tilesFor (directory.imageWidth, directory.tileWidth);
            directory.tilesDown = tilesFor (directory.imageLength, directory.tileLength);
        }
    }
    return true;
}

int32_t compressionOfDirectory (const qn_svs_ifdDir_read& directory)
{
    int32_t value = TiffCompression_None;
    const auto& entry = findEntry (directory, TiffTag_Compression);
    if (! entry.isPresent() || ! entryFirstValue32 (entry, value))
        return TiffCompression_None;
    // An absent or unreadable Compression entry counts as none. The alternate JPEG2000 code is
    // folded into the main one.
    return value == TiffCompression_JPEG2000_Alt ? int32_t (TiffCompression_JPEG2000) : value;
}

const qn_svs_ifdItem_read& findEntry (const qn_svs_ifdDir_read& directory, uint16_t tag)
{
    // Takes the first entry with this tag; readDirectory has already rejected duplicates.
    for (const auto& entry : directory.entries)
        if (entry.tag == tag)
            return entry;
    return emptyTiffEntry();
}

const uint8_t* fetchValues (const qn_svs_ifdItem_read& entry, qn_svs_stream_read& reader, qn_critical_section& loaderLock)
{
    // The lock serialises loading, since loadPending moves the shared stream and changes the
    // entry. The returned pointer refers to the entry's own storage.
    qn_scoped_lock lock (loaderLock);
    return loadPending (entry, reader);
}

// ---------------------------------------------------------------------------
// Value access

bool entryValue32 (const qn_svs_ifdItem_read& entry, int64_t index, int32_t& value)
{
    // Deferred values fail here until fetchValues has loaded them, because valueData returns null
    // while anything is pending.
    if (index < 0 || index >= entry.count)
        return false;
    const uint8_t* data = entry.valueData();
    if (data == nullptr)
        return false;

    switch (entry.type)
    {
        case TiffType_SHORT:
        {
            uint16_t v;
            // Values are already in host order, so a plain copy is enough. SHORT is widened
            // without sign and SSHORT with sign.
            std::memcpy (&v, data + index * 2, 2);
            value = int32_t (v);
            return true;
        }
        case TiffType_SSHORT:
        {
            int16_t v;
            std::memcpy (&v, data + index * 2, 2);
            value = int32_t (v);
            return true;
        }
        case TiffType_LONG:
        case TiffType_SLONG:
            // A LONG is copied bit for bit into an int32_t, so values above INT32_MAX come out
            // negative; entryValue64 widens LONG without sign instead.
            std::memcpy (&value, data + index * 4, 4);
            return true;
        default:
            return false;
    }
}

bool entryValue64 (const qn_svs_ifdItem_read& entry, int64_t index, int64_t& value)
{
    if (index < 0 || index >= entry.count)
        return false;
    const uint8_t* data = entry.valueData();
    if (data == nullptr)
        return false;

    // LONG is widened without sign and the 8-byte integer types are copied directly. Every other
    // type goes through entryValue32.
    switch (entry.type)
    {
        case TiffType_LONG:
        {
            uint32_t v;
            std::memcpy (&v, data + index * 4, 4);
            value = int64_t (v);
            return true;
        }
        case TiffType_LONG8:
        case TiffType_SLONG8:
            std::memcpy (&value, data + index * 8, 8);
            return true;
        default:
        {
            int32_t v = 0;
            if (! entryValue32 (entry, index, v))
                return false;
            value = int64_t (v);
            return true;
        }
    }
}

bool entryRational (const qn_svs_ifdItem_read& entry, uint32_t& numerator, uint32_t& denominator)
{
    // Only the first rational is read. SRATIONAL halves are returned as their unsigned bit
    // patterns.
    if (entry.type != TiffType_RATIONAL && entry.type != TiffType_SRATIONAL)
        return false;
    const uint8_t* data = entry.valueData();
    if (entry.count < 1 || data == nullptr)
        return false;
    std::memcpy (&numerator, data, 4);
    std::memcpy (&denominator, data + 4, 4);
    return true;
}

bool entryFirstValue32 (const qn_svs_ifdItem_read& entry, int32_t& value)
{
    // Only entries whose whole value fits in 4 bytes qualify: one SHORT, two SHORTs or one LONG,
    // but not two LONGs.
    if (! entry.isPresent() || entry.valueByteSize() > 4)
        return false;
    return entryValue32 (entry, 0, value);
}

std::string entryText (const qn_svs_ifdItem_read& entry)
{
    if (entry.type != TiffType_ASCII && entry.type != TiffType_BYTE && entry.type != TiffType_UNDEFINED)
        return {};
    const uint8_t* data = entry.valueData();
    if (data == nullptr)
        return {};
    const auto* text = reinterpret_cast<const char*> (data);
    const size_t size = static_cast<size_t> (entry.valueByteSize());
    // The text stops at the first NUL, or at the end of the values if there is none.
    return std::string (text, static_cast<size_t> (std::find (text, text + size, '\0') - text));
}

int32_t pixelTypeOfDirectory (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock)
{
    const auto& samples = findEntry (directory, TiffTag_SamplesPerPixel);
    const auto& bits = findEntry (directory, TiffTag_BitsPerSample);
    // Loading may fail. The entries are then simply unreadable, and the defaults below apply.
    fetchValues (samples, reader, loaderLock);
    fetchValues (bits, reader, loaderLock);

    // Photometric defaults to 2 when absent or unreadable. Samples and bits default to 0, which
    // matches no pixel type.
    int32_t photometric = 2;
    int32_t samplesPerPixel = 0;
    int32_t bitsPerSample = 0;
    const auto& photometricEntry = findEntry (directory, TiffTag_Photometric);
    if (photometricEntry.isPresent() && ! entryValue32 (photometricEntry, 0, photometric))
        photometric = 2;
    if (samples.isPresent() && ! entryValue32 (samples, 0, samplesPerPixel))
        samplesPerPixel = 0;
    if (bits.isPresent() && ! entryValue32 (bits, 0, bitsPerSample))
        bitsPerSample = 0;

    // Photometric 6 gives YCbCr whatever the samples and bits. Example: photometric 2 with 3
    // samples of 16 bits gives PixelType_RGB16; any unmatched combination gives PixelType_None.
    if (photometric == 6)
        return PixelType_YCbCr;
    if (photometric == 2 && samplesPerPixel == 3)
    {
        if (bitsPerSample == 8)
            return PixelType_RGB;
        if (bitsPerSample == 16)
            return PixelType_RGB16;
    }
    if (photometric == 1 && samplesPerPixel == 1)
    {
        if (bitsPerSample == 8)
            return PixelType_Gray;
        if (bitsPerSample == 16)
            return PixelType_Gray16;
    }
    return PixelType_None;
}
