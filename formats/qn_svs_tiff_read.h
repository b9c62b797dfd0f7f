#pragma once
// The reading side of the TIFF container: the header in its classic and
// BigTIFF forms and both byte orders, image file directories and their typed
// entries, values stored inline or at an offset and fetched on first use, and
// the facts of a directory the slide reader needs (size, tiling, compression,
// pixel type). It knows nothing of slides: the slide and strip loaders build
// on it, and the TIFF writer derives its stream, directory and entry records
// from the ones declared here.
//
// Every number in a file is hostile until checked. Counts, offsets and sizes
// are validated in 64-bit arithmetic against the stream's size and a cap
// before anything is allocated or read; an entry whose values cannot be had
// simply has none (its fetch fails), it is never filled with made-up bytes.

#include "core/imageContainer.h"
#include "core/qn_refcount.h"
#include "core/qn_stream.h"
#include "platform/qn_lock.h"

#include <cstdint>
#include <string>
#include <vector>

// Compression codes the system knows. 33005 is the same JPEG 2000 coding
// under another scanner's number; it is read as 33003 wherever a Compression
// tag is read. 0 stands for "no known compression" in loader results; the
// kind of a qn_raw_tile carries the same codes.
enum TiffCompression : int32_t
{
    TiffCompression_Unknown = 0,
    TiffCompression_None = 1,
    TiffCompression_LZW = 5,
    TiffCompression_JPEG = 7,
    TiffCompression_JPEG2000 = 33003,
    TiffCompression_JPEG2000_Alt = 33005,
};

// TIFF field types (the codes stored in an entry).
enum TiffFieldType : uint16_t
{
    TiffType_Invalid = 0,
    TiffType_BYTE = 1,
    TiffType_ASCII = 2,
    TiffType_SHORT = 3,
    TiffType_LONG = 4,
    TiffType_RATIONAL = 5,
    TiffType_SBYTE = 6,
    TiffType_UNDEFINED = 7,
    TiffType_SSHORT = 8,
    TiffType_SLONG = 9,
    TiffType_SRATIONAL = 10,
    TiffType_FLOAT = 11,
    TiffType_DOUBLE = 12,
    TiffType_IFD = 13,
    TiffType_LONG8 = 16,
    TiffType_SLONG8 = 17,
    TiffType_IFD8 = 18,
};

// Tags the reader itself looks at.
enum TiffTag : uint16_t
{
    TiffTag_NewSubfileType = 254,
    TiffTag_ImageWidth = 256,
    TiffTag_ImageLength = 257,
    TiffTag_BitsPerSample = 258,
    TiffTag_Compression = 259,
    TiffTag_Photometric = 262,
    TiffTag_ImageDescription = 270,
    TiffTag_StripOffsets = 273,
    TiffTag_SamplesPerPixel = 277,
    TiffTag_RowsPerStrip = 278,
    TiffTag_StripByteCounts = 279,
    TiffTag_XResolution = 282,
    TiffTag_YResolution = 283,
    TiffTag_ResolutionUnit = 296,
    TiffTag_TileWidth = 322,
    TiffTag_TileLength = 323,
    TiffTag_TileOffsets = 324,
    TiffTag_TileByteCounts = 325,
    TiffTag_JPEGTables = 347,
    TiffTag_YCbCrSubSampling = 530,
};

// Bytes per element of a field type; 0 for a code that is no valid type.
int tiffElementSize (uint16_t fieldType);

// The largest value block one entry may load. Value counts are checked
// against the file's size first; this bounds what a huge file may ask for.
constexpr uint64_t kMaxTiffValueBytes = uint64_t (256) << 20;

// A byte reader over a qn_stream that applies the file's byte order, with a
// stack of saved positions so that a lazy fetch can leave the position where
// it found it. Used under the owning loader's lock: the stream has no lock.
class qn_svs_stream_read
{
public:
    qn_svs_stream_read() = default;
    explicit qn_svs_stream_read (qn_stream* s) : stream (s) {}
    virtual ~qn_svs_stream_read() = default;

    qn_svs_stream_read (const qn_svs_stream_read&) = delete;
    qn_svs_stream_read& operator= (const qn_svs_stream_read&) = delete;

    void setStream (qn_stream* s) { stream.assign (s); savedPositions.clear(); }
    qn_stream* getStream() const { return stream.get(); }

    // Records the current position; pop seeks back to the last one recorded.
    bool push();
    bool pop();

    bool seekTo (uint64_t offset);
    // True only when all length bytes were read.
    bool readBytes (void* buffer, uint64_t length);
    bool readU16 (uint16_t& value);
    bool readU32 (uint32_t& value);
    bool readU64 (uint64_t& value);

    // The size of the stream in bytes (the position is kept), or -1.
    int64_t streamSize();

    // Numbers of the file's byte order from memory.
    uint16_t toHost16 (const uint8_t* p) const;
    uint32_t toHost32 (const uint8_t* p) const;
    uint64_t toHost64 (const uint8_t* p) const;

    // True for "II" files, false for "MM"; true until a header says otherwise.
    bool littleEndian = true;

protected:
    qn_ptr<qn_stream> stream;
    std::vector<int64_t> savedPositions;
};

// The file header as read: the 16 bytes kept for the header dump, the form
// and the offset of the first directory.
struct qn_svs_header_read
{
    uint8_t bytes[16] = {};
    uint8_t bigTiff = 0;
    bool littleEndian = true;
    uint64_t firstDirectoryOffset = 0;
};

// One directory entry as read. Copyable; the directory lists of the slide
// loader keep copies. Out-of-line values are fetched on first use
// (fetchValues): the value state is a lazily filled cache, hence mutable, and
// is only ever changed under the owning loader's lock.
class qn_svs_ifdItem_read
{
public:
    qn_svs_ifdItem_read() = default;
    virtual ~qn_svs_ifdItem_read() = default;
    qn_svs_ifdItem_read (const qn_svs_ifdItem_read&) = default;
    qn_svs_ifdItem_read& operator= (const qn_svs_ifdItem_read&) = default;

    // Tag and type both nonzero: every caller tests this before using a value.
    bool isPresent() const { return tag != 0 && type != 0; }

    // The loaded values (inline slot or value vector), null when none are loaded.
    const uint8_t* valueData() const;
    uint64_t valueByteSize() const { return uint64_t (count) * uint64_t (elementSize); }
    bool isLoaded() const { return pendingCount == 0 && ! valuesUnusable; }

    uint8_t storedBytes[20] = {};      // the entry as stored, file byte order
    uint8_t storedSize = 0;            // 12 (classic) or 20 (BigTIFF)
    uint16_t tag = 0;
    uint16_t type = 0;                 // 0 = invalid
    mutable int32_t count = 0;         // values loaded
    mutable int32_t pendingCount = 0;  // out-of-line values still to fetch
    int32_t elementSize = 0;
    mutable uint8_t inlineValue[4] = {};         // values of up to 4 bytes, host order
    mutable std::vector<uint8_t> valueBytes;     // larger values, host order
    uint8_t bigTiff = 0;
    uint64_t valueOffset = 0;          // 0 for values stored in the entry itself
    // Set when the stored count, extent or type rules out any values (a
    // count past the file, an IFD entry whose count is not 1): the entry
    // stays in its directory but never yields a value.
    mutable bool valuesUnusable = false;
};

// One image file directory as read; copyable member by member, entries included.
class qn_svs_ifdDir_read
{
public:
    qn_svs_ifdDir_read() = default;
    virtual ~qn_svs_ifdDir_read() = default;
    qn_svs_ifdDir_read (const qn_svs_ifdDir_read&) = default;
    qn_svs_ifdDir_read& operator= (const qn_svs_ifdDir_read&) = default;

    bool hasEntries() const { return ! entries.empty(); }

    // across x down without overflow; 0 for a directory without a grid.
    int64_t tileCount() const { return int64_t (tilesAcross) * int64_t (tilesDown); }

    int32_t compression = TiffCompression_None;
    int32_t tilesAcross = 0;
    int32_t tilesDown = 0;
    uint8_t bigTiff = 0;
    uint8_t tiled = 0;
    int32_t tileWidth = 0;
    int32_t tileLength = 0;
    int32_t imageWidth = 0;
    int32_t imageLength = 0;
    int32_t directoryIndex = 0;
    uint64_t offset = 0;
    uint64_t nextOffset = 0;
    std::vector<qn_svs_ifdItem_read> entries;
};

// The shared empty records: the result of a lookup that finds nothing.
const qn_svs_ifdDir_read& emptyTiffDirectory();
const qn_svs_ifdItem_read& emptyTiffEntry();

// Reads the 16 header bytes at offset 0; true for one of the four valid
// forms, with the byte order set on the reader.
bool readTiffHeader (qn_svs_header_read& header, qn_svs_stream_read& reader);

// Reads the directory at directory.offset in the form of directory.bigTiff
// (both set by the caller). True when the directory and all its entries were
// read; a failure leaves no entry behind. Callers hold the loader lock.
bool readDirectory (qn_svs_stream_read& reader, qn_svs_ifdDir_read& directory);

// The directory's compression from tag 259 (default 1, 33005 read as 33003).
int32_t compressionOfDirectory (const qn_svs_ifdDir_read& directory);

// The entry of that tag, or the shared empty entry.
const qn_svs_ifdItem_read& findEntry (const qn_svs_ifdDir_read& directory, uint16_t tag);

// Loads the values of an out-of-line entry on first use, under the loader
// lock, without moving the stream position. Returns the value bytes (host
// order), or null when the entry has no values to give: not present, empty,
// values past the end of the file or above the cap, or a short read (the
// entry then stays unloaded).
const uint8_t* fetchValues (const qn_svs_ifdItem_read& entry, qn_svs_stream_read& reader, qn_critical_section& loaderLock);

// The i-th value of a loaded SHORT, SSHORT, LONG or SLONG entry (SHORT
// zero-extended, SSHORT sign-extended). False for any other type or index.
bool entryValue32 (const qn_svs_ifdItem_read& entry, int64_t index, int32_t& value);
// The i-th value: LONG zero-extended, LONG8 and SLONG8 as stored, the types
// of entryValue32 sign-extended.
bool entryValue64 (const qn_svs_ifdItem_read& entry, int64_t index, int64_t& value);
// The first numerator and denominator of a loaded RATIONAL or SRATIONAL.
bool entryRational (const qn_svs_ifdItem_read& entry, uint32_t& numerator, uint32_t& denominator);
// The first value of a present single-valued entry, as entryValue32, only
// when the whole value fits 4 bytes.
bool entryFirstValue32 (const qn_svs_ifdItem_read& entry, int32_t& value);
// The text of a loaded ASCII, BYTE or UNDEFINED entry up to its first NUL:
// TIFF writers store the terminating NUL as part of the value.
std::string entryText (const qn_svs_ifdItem_read& entry);

// The PixelType the directory's pixels decode to, -1 when none fits.
// Fetches SamplesPerPixel and BitsPerSample under the loader lock.
int32_t pixelTypeOfDirectory (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock);
