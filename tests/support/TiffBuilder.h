#pragma once
// Writes TIFF and BigTIFF files byte by byte for tests: any header, any
// entries with typed values in either byte order, and deliberately broken
// files (wrong counts, offsets past the end, invalid types, duplicate tags,
// directory loops). Nothing is checked or sorted: entries are written exactly
// in the order and with the numbers given.
//
// Layout of a built file: the header (8 bytes classic, 16 BigTIFF), then the
// raw blobs in the order they were appended (so their offsets are known at
// once, before any directory exists: tile data can be appended first and its
// offsets put into TileOffsets), then each directory followed by its
// out-of-line values. Everything is placed at even offsets.
//
//     TiffBuilder b (TiffBuilder::Form::ClassicLE);
//     const uint64_t tile = b.appendBlob (jpegBytes);
//     const size_t ifd = b.addIfd();
//     b.addLongs (ifd, 256, { 64 });
//     b.addLongs (ifd, 324, { tile });
//     b.addAscii (ifd, 270, "label 1x1");
//     b.addLongs (ifd, 279, { 5, 6 }).withCount (0xFFFFFFFF);   // a lie
//     std::vector<uint8_t> file = b.build();

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class TiffBuilder
{
public:
    enum class Form { ClassicLE, ClassicBE, BigLE, BigBE };

    // One entry as it will be written. The value bytes are already in the
    // file's byte order.
    struct Entry
    {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint64_t count = 0;            // the count the values give
        std::vector<uint8_t> data;     // value bytes, file byte order

        std::optional<uint64_t> countOverride;
        std::optional<uint64_t> offsetOverride;

        // Stores this count instead of the real one; placement still follows
        // the real values (inline when they fit the field).
        Entry& withCount (uint64_t storedCount) { countOverride = storedCount; return *this; }
        // Stores this number in the value field instead of placing the values.
        Entry& atOffset (uint64_t valueOffset) { offsetOverride = valueOffset; return *this; }
    };

    explicit TiffBuilder (Form form = Form::ClassicLE);

    bool isBigTiff() const { return bigTiff; }
    bool isBigEndian() const { return bigEndian; }

    // Adds an empty directory and returns its index. Directories are chained
    // in the order they are added unless told otherwise.
    size_t addIfd();

    // Entries with typed values. References stay valid while entries are added.
    Entry& addShorts (size_t ifd, uint16_t tag, const std::vector<uint16_t>& values);
    Entry& addLongs (size_t ifd, uint16_t tag, const std::vector<uint32_t>& values);
    Entry& addLong8s (size_t ifd, uint16_t tag, const std::vector<uint64_t>& values);
    // The text and its terminating NUL, as TIFF writers store it.
    Entry& addAscii (size_t ifd, uint16_t tag, const std::string& text);
    Entry& addRational (size_t ifd, uint16_t tag, uint32_t numerator, uint32_t denominator);
    // Numbers of any type, each written with the width of one component of
    // that type (a rational takes two numbers; an unknown type takes bytes).
    Entry& addValues (size_t ifd, uint16_t tag, uint16_t type, const std::vector<uint64_t>& numbers);
    // Bytes written as they are (BYTE, UNDEFINED, or anything deliberately odd).
    Entry& addBytes (size_t ifd, uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes);

    // Appends raw data after the header and returns its offset in the file.
    uint64_t appendBlob (const std::vector<uint8_t>& bytes);

    // Stores this entry count instead of the number of entries written.
    void setEntryCount (size_t ifd, uint64_t storedCount);
    // Stores this next-directory offset (0 ends the chain here).
    void setNextOffset (size_t ifd, uint64_t offset);
    // Links a directory to another one, earlier ones included (loops).
    void linkTo (size_t ifd, size_t target);
    // Stores this first-directory offset in the header.
    void setFirstIfdOffset (uint64_t offset);
    // Replaces the first bytes of the built file (any header, valid or not).
    void setHeaderBytes (const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> build();

    // Offsets known after build().
    uint64_t ifdOffset (size_t ifd) const { return placedIfds.at (ifd); }
    // Where an entry's out-of-line values went (0 when inline or overridden).
    uint64_t valuesOffset (size_t ifd, size_t entryIndex) const { return placedValues.at (ifd).at (entryIndex); }

    // Bytes per element of a TIFF type; 0 for an unknown code.
    static int elementSize (uint16_t type);

private:
    struct Ifd
    {
        std::deque<Entry> entries;
        std::optional<uint64_t> countOverride;
        std::optional<uint64_t> nextOverride;
        std::optional<size_t> nextIfd;
    };

    Entry& add (size_t ifd, uint16_t tag, uint16_t type, uint64_t count, std::vector<uint8_t> data);
    void put (std::vector<uint8_t>& out, uint64_t value, int width) const;
    void putAt (std::vector<uint8_t>& out, uint64_t at, uint64_t value, int width) const;

    bool bigTiff = false;
    bool bigEndian = false;
    std::deque<Ifd> ifds;
    std::vector<uint8_t> blobs;   // everything after the header, before the directories
    std::optional<uint64_t> firstOverride;
    std::vector<uint8_t> headerOverride;
    std::vector<uint64_t> placedIfds;
    std::vector<std::vector<uint64_t>> placedValues;
};
