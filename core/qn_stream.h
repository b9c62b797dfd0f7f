#pragma once
// Byte streams: the reference-counted streams through which the TIFF reader
// and writer, the JPEG source and destination managers, the JPEG 2000
// adapters and the export read and write bytes.
//
// Three kinds: a file (qn_streamImpl), a read-only block of memory owned by
// the creator (qn_memoryStream), and a growable buffer the stream owns
// (qn_memoryWriteStream). Positions are 64-bit at the interface; the memory
// streams keep 32-bit positions and clamp on the 64-bit value.
//
// A stream has no lock and is used by one thread at a time. No operation
// throws: errors show as short counts, -1 from seek, or StreamResult 2.

#include "core/qn_refcount.h"

#include <cstdint>
#include <vector>

enum StreamResult : int
{
    StreamResult_Ok = 0,
    StreamResult_Failed = 2,
};

// Whence codes of seek.
enum StreamWhence : int
{
    Stream_FromStart = 0,
    Stream_FromCurrent = 1,
    Stream_FromEnd = 2,
};

class qn_stream : public qn_refcount
{
public:
    // Number of bytes read (-1 on a file error).
    virtual int read (void* buffer, int length) = 0;
    // Number of bytes written (-1 on a file error).
    virtual int write (const void* buffer, int length) = 0;
    // The 64-bit offset comes in two 32-bit halves. 0, or -1 on a failed file seek.
    virtual int seek (uint32_t offsetLow, int32_t offsetHigh, int whence) = 0;
    virtual int64_t tell() = 0;
    virtual bool atEnd() = 0;
    virtual StreamResult flush() = 0;
    virtual StreamResult close() = 0;
    // Writes the stream's whole content into destination.
    virtual StreamResult copyTo (qn_stream* destination) = 0;

    // Convenience: seek by a 64-bit offset.
    int seek64 (int64_t offset, int whence)
    {
        const uint64_t u = static_cast<uint64_t> (offset);
        return seek (static_cast<uint32_t> (u & 0xFFFFFFFFu), static_cast<int32_t> (u >> 32), whence);
    }
};

// A file opened with POSIX low-level I/O, 64-bit positions.
class qn_streamImpl : public qn_stream
{
public:
    explicit qn_streamImpl (int fileDescriptor) : fd (fileDescriptor) {}
    ~qn_streamImpl() override;

    int read (void* buffer, int length) override;
    int write (const void* buffer, int length) override;
    int seek (uint32_t offsetLow, int32_t offsetHigh, int whence) override;
    int64_t tell() override;
    bool atEnd() override;
    StreamResult flush() override;
    StreamResult close() override;
    StreamResult copyTo (qn_stream* destination) override;

    // The file's size in bytes, or -1 when it cannot be told.
    int64_t fileSize() const;

private:
    int fd = -1;
};

// Reads a block of memory that its creator owns and keeps alive.
class qn_memoryStream : public qn_stream
{
public:
    qn_memoryStream (const uint8_t* block, uint32_t byteSize) : data (block), size (byteSize) {}

    int read (void* buffer, int length) override;
    int write (const void* buffer, int length) override;
    int seek (uint32_t offsetLow, int32_t offsetHigh, int whence) override;
    int64_t tell() override { return position; }
    bool atEnd() override { return position == size; }
    StreamResult flush() override { return StreamResult_Ok; }
    StreamResult close() override;
    StreamResult copyTo (qn_stream* destination) override;

    uint32_t getSize() const { return size; }

    // The bytes from the position to the end, handed out in place: the
    // position moves to the end and count receives their number. Null (and
    // count 0) at the end or without a block.
    const uint8_t* takeRemaining (uint32_t& count);

private:
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
};

// Writes into a growable buffer that it owns. Its size never passes INT32_MAX.
class qn_memoryWriteStream : public qn_stream
{
public:
    explicit qn_memoryWriteStream (int growStep = 4096);

    int read (void* buffer, int length) override;
    int write (const void* buffer, int length) override;
    int seek (uint32_t offsetLow, int32_t offsetHigh, int whence) override;
    int64_t tell() override { return position; }
    bool atEnd() override { return position == size; }
    StreamResult flush() override { return StreamResult_Ok; }
    StreamResult close() override;
    StreamResult copyTo (qn_stream* destination) override;

    ~qn_memoryWriteStream() override;

    // The bytes written so far.
    const uint8_t* getData() const { return bytes; }
    uint32_t getSize() const { return size; }
    std::vector<uint8_t> toVector() const { return std::vector<uint8_t> (bytes, bytes + size); }

    // Makes room for at least this many bytes in all without changing the
    // content; false when that cannot be had.
    bool reserve (uint64_t wanted);

private:
    // Makes the content newSize bytes long, the new bytes 0; false when the
    // memory cannot be had or newSize passes INT32_MAX.
    bool growTo (uint64_t newSize);

    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
    int32_t growStep = 4096;
    uint32_t position = 0;
};

// Factories. Each sets out to null first and hands out one reference.
StreamResult openFileStream (qn_ptr<qn_stream>& out, const char* path);
StreamResult createFileStream (qn_ptr<qn_stream>& out, const char* path);
StreamResult createMemoryStream (qn_ptr<qn_stream>& out, const uint8_t* data, uint32_t size);
qn_memoryWriteStream* createMemoryWriteStream();
StreamResult openMemoryWriteStream (qn_ptr<qn_memoryWriteStream>& out, int growStep);
