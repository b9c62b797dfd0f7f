#pragma once
// The writing side of the TIFF container: the output stream with its saved
// positions, directory entries being written, directories and the header.
// Every directory is reserved at its BigTIFF size and every 64-bit offset
// array at 8 bytes per element, so that the choice between classic TIFF and
// BigTIFF, made only when the file is finished, never moves anything: each
// record is simply rewritten in place in the chosen form.
//
// Files are always little-endian. Value bytes are kept little-endian in
// memory, whatever the host, and written as they are.

#include "codecs/qn_jpeg_markers.h"
#include "core/qn_raw_tile.h"
#include "formats/qn_svs_tiff_read.h"

#include <cstdint>
#include <string>
#include <vector>

// A classic file whose end plus everything still to be written reaches this
// becomes BigTIFF: 296 bytes below 4 GiB, room for the padding of values.
constexpr uint64_t kBigTiffThreshold = 0xFFFFFED8u;

// The classic/BigTIFF decision of a finished file.
inline bool chooseBigTiff (uint64_t endOfFile, uint64_t pendingBytes, bool minimalLayout)
{
    return minimalLayout || pendingBytes >= kBigTiffThreshold || endOfFile >= kBigTiffThreshold - pendingBytes;
}

// The output stream of the writer: little-endian writes over the reader's
// positioned stream, with its stack of saved positions.
class qn_svs_stream : public qn_svs_stream_read
{
public:
    qn_svs_stream() { littleEndian = true; }

    // True only when every byte was written.
    bool writeBytes (const void* data, uint64_t length);
    bool writeZeros (uint64_t length);
    // Seeks to the end; the new position, or -1.
    int64_t seekToEnd();
    int64_t tell() const { return stream == nullptr ? -1 : stream->tell(); }
};

// The header's form; the header is always 16 bytes with the first directory at 16.
struct qn_svs_header
{
    uint8_t bigTiff = 0;
};

// Fills the 16 header bytes of the form. The first directory is always at
// 16; an unfinished file names none (0).
void buildTiffHeader (bool bigTiff, uint8_t (&bytes)[16], uint64_t firstDirectoryOffset = 16);

// One directory entry being written: tag, type, count and the value bytes
// (inline while they fit 4 bytes, in the value vector beyond), and the file
// offset of an out-of-line value once it has been placed.
class qn_svs_ifdItem : public qn_svs_ifdItem_read
{
public:
    qn_svs_ifdItem() = default;
    qn_svs_ifdItem (uint16_t tag, uint16_t type);

    // Sets the type; a type that is not a TIFF type leaves the entry without
    // one. An entry that has a type is warned about and retyped.
    void setType (uint16_t newType);

    // Typed appends: each accepts only its own type.
    bool appendShort (uint16_t value);
    bool appendLong (uint32_t value);
    // Types 1, 2, 6 and 7.
    bool appendBytes (const uint8_t* data, int length);
    // ASCII only: the text and its NUL, appended or replacing the value.
    bool setAscii (const std::string& text, bool replace);
    // RATIONAL only: one rational made from x (see rationalFromDouble).
    bool setRational (double x);

    // Sizes the value to n zero elements (only growing).
    bool reserve (int32_t elements);
    // Sets element i of a LONG8 or LONG array.
    bool setLong8 (int32_t index, uint64_t value);
    bool setLong (int32_t index, uint32_t value);

    // The value bytes, little-endian (inline or vector).
    const uint8_t* bytes() const;
    uint64_t byteSize() const { return uint64_t (count) * uint64_t (elementSize); }

    // Whether the value needs a place of its own in the given form.
    bool isOutOfLine (bool big) const;
    // Bytes an out-of-line value takes in the file (LONG8 arrays are 8 per
    // element in both forms).
    uint64_t fileValueSize() const { return byteSize(); }

private:
    bool appendElement (const uint8_t* element);
};

// Makes a TIFF rational from x: whole numbers of 120 and up as themselves,
// others as a fraction over a power of 8 of up to 2^30. False when x is not
// finite, not above 0 or too large for the 32-bit numerator.
bool rationalFromDouble (double x, uint32_t& numerator, uint32_t& denominator);

// Where one tile or strip of the tiled mode stands.
enum SegmentState : uint8_t
{
    Segment_Missing = 0,
    Segment_Reserved = 1,    // an encoder is writing it
    Segment_Written = 2,
};

// One image file directory being written, with the facts its entries are
// built from. Not copyable: its marker model points into its own bytes.
class qn_svs_ifdDir : public qn_svs_ifdDir_read
{
public:
    qn_svs_ifdDir() = default;
    qn_svs_ifdDir (const qn_svs_ifdDir&) = delete;
    qn_svs_ifdDir& operator= (const qn_svs_ifdDir&) = delete;

    // Adds a copy of the entry; refuses (with a message) an entry without
    // tag or type and a tag already present.
    bool addItem (const qn_svs_ifdItem& item);
    // Adds the entry only when its tag is absent, silently: building the
    // entries again must neither add nor complain.
    bool addItemIfAbsent (const qn_svs_ifdItem& item);
    bool hasItem (uint16_t tag) const { return findItem (tag) != nullptr; }
    qn_svs_ifdItem* findItem (uint16_t tag);
    const qn_svs_ifdItem* findItem (uint16_t tag) const;
    // The entry of the tag, or the shared empty entry.
    const qn_svs_ifdItem& getItem (uint16_t tag) const;
    const std::vector<qn_svs_ifdItem>& getItems() const { return items; }

    // Sets the form of the directory and its entries.
    void setBigTiff (bool big);

    // Bytes still to be placed: the directory itself (20 n + 16) unless it
    // has its place, plus every out-of-line value not yet placed (their
    // pad bytes fit in the margin below 4 GiB that the decision keeps).
    uint64_t pendingBytes() const;

    // Writes the directory in its form at its place (given one at the end of
    // the file when it has none: before its values when directoryFirst,
    // after them otherwise), and with withValues its out-of-line values too
    // (placed at the end, at even offsets, or rewritten at their places).
    // The position of the stream is kept. False on any failed write, an
    // offset that the form cannot hold, or entries beyond the reservation.
    bool write (qn_svs_stream& out, bool withValues, bool directoryFirst);

    // Keeps a clone of the JPEG table source and parses it; true when the
    // parse gave tables (their bytes are then in tablesStream).
    bool setTableSource (qn_raw_tile* source);
    bool hasParsedTables() const { return tablesParsed; }
    const JpegMarkerStream& getParsedTables() const { return parsedTables; }

    int32_t rowsPerStrip = 0;
    int32_t levelCode = 0;
    int32_t jpegQuality = 50;
    int32_t colourCode = 3;
    int32_t pixelType = 3;
    double resolution[2] = { 0.0, 0.0 };
    bool fromJpegData = false;         // a thumbnail carried as JPEG bytes
    qn_ptr<qn_raw_tile> jpegTableSource;
    std::vector<uint8_t> tablesStream; // the tables-only stream of the source
    // The tiled mode's record of this directory's tiles (or thumbnail
    // strips): one state per element of its offsets entry (SegmentState).
    std::vector<uint8_t> segmentStates;

private:
    bool placeValues (qn_svs_stream& out);
    bool writeDirectoryBytes (qn_svs_stream& out);

    std::vector<qn_svs_ifdItem> items;
    int32_t reservedEntries = 0;       // entries the placed directory has room for
    std::vector<uint8_t> sourceBytes;  // the bytes the marker model points into
    JpegMarkerStream parsedTables;
    bool tablesParsed = false;
};
