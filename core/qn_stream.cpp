/*
 * Implements three byte streams behind one interface: a file stream over a POSIX descriptor, a
 * read-only stream over a block of memory it is given, and a write stream into a buffer that grows
 * on demand. Every seek takes its 64-bit offset as a low word and a signed high word, which
 * joinOffset joins before use. The file stream retries reads and writes that a signal cuts short.
 * The memory streams clamp positions to their bounds, or for the write stream grow the buffer. The
 * factories hand each new stream out holding one reference, either attached to the caller's holder
 * or, from createMemoryWriteStream, as a raw pointer the caller must release.
 */
#include "core/qn_stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    int64_t joinOffset (uint32_t low, int32_t high)
    {
        // The high word supplies the top 32 bits as raw bits, so a negative high word gives a
        // negative offset: low 0xFFFFFFFF with high -1 joins to -1, and low 5 with high 1 to
        // 4294967301.
        return static_cast<int64_t> ((static_cast<uint64_t> (static_cast<uint32_t> (high)) << 32) | low);
    }

    // |offset| for a negative offset, without overflow at INT64_MIN.
    uint64_t magnitudeOfNegative (int64_t offset)
    {
        return 0 - static_cast<uint64_t> (offset);
    }

    // Size of the stack buffer that copyTo moves file data through, one read and one write per
    // chunk.
    constexpr int copyChunk = 4096;
}

// ---------------------------------------------------------------------------
// Files

qn_streamImpl::~qn_streamImpl()
{
    // A stream that is already closed has fd -1, so nothing is closed twice.
    if (fd >= 0)
        ::close (fd);
}

int qn_streamImpl::read (void* buffer, int length)
{
    // A negative length is refused, while a length of zero skips the loop and returns 0.
    if (fd < 0 || buffer == nullptr || length < 0)
        return -1;

    // Regular files give what is asked unless the end comes first; keep
    // reading after a signal or a short count so callers see one answer.
    auto* out = static_cast<uint8_t*> (buffer);
    int total = 0;
    while (total < length)
    {
        const ssize_t n = ::read (fd, out + total, static_cast<size_t> (length - total));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // An error after some bytes have arrived reports the partial count so those bytes are
            // not lost; only an error before any byte gives -1.
            return total > 0 ? total : -1;
        }
        // End of file stops the loop early, so a result below length means the end was reached.
        if (n == 0)
            break;
        total += static_cast<int> (n);
    }
    return total;
}

int qn_streamImpl::write (const void* buffer, int length)
{
    if (fd < 0 || buffer == nullptr || length < 0)
        return -1;

    const auto* in = static_cast<const uint8_t*> (buffer);
    int total = 0;
    while (total < length)
    {
        const ssize_t n = ::write (fd, in + total, static_cast<size_t> (length - total));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return total > 0 ? total : -1;
        }
        // A write that accepts zero bytes would otherwise loop for ever; the count so far is
        // returned instead.
        if (n == 0)
            break;
        total += static_cast<int> (n);
    }
    return total;
}

int qn_streamImpl::seek (uint32_t offsetLow, int32_t offsetHigh, int whence)
{
    int how = 0;
    switch (whence)
    {
        case Stream_FromStart: how = SEEK_SET; break;
        case Stream_FromCurrent: how = SEEK_CUR; break;
        case Stream_FromEnd: how = SEEK_END; break;
        // An unknown whence gives -1 without moving the position, and it is checked before the
        // descriptor.
        default: return -1;
    }
    if (fd < 0)
        return -1;
    // Only success or failure comes back, not the new position; tell reads the position.
    return ::lseek (fd, static_cast<off_t> (joinOffset (offsetLow, offsetHigh)), how) < 0 ? -1 : 0;
}

int64_t qn_streamImpl::tell()
{
    if (fd < 0)
        return -1;
    // A zero move from the current position changes nothing and yields it; an lseek failure passes
    // through as -1.
    return static_cast<int64_t> (::lseek (fd, 0, SEEK_CUR));
}

int64_t qn_streamImpl::fileSize() const
{
    struct stat info {};
    // The size is asked of the system on each call, so a file that grows under the stream is seen
    // by later calls.
    if (fd < 0 || ::fstat (fd, &info) != 0)
        return -1;
    return static_cast<int64_t> (info.st_size);
}

bool qn_streamImpl::atEnd()
{
    const int64_t size = fileSize();
    const int64_t position = tell();
    // A failed fstat makes size -1 and a failed lseek makes position -1; either way the answer is
    // false.
    return size >= 0 && position >= size;
}

StreamResult qn_streamImpl::flush()
{
    if (fd < 0)
        return StreamResult_Failed;
    // fsync pushes the written data to the device, not only out of the process.
    return ::fsync (fd) == 0 ? StreamResult_Ok : StreamResult_Failed;
}

StreamResult qn_streamImpl::close()
{
    // A second close finds fd -1 and fails.
    if (fd < 0)
        return StreamResult_Failed;

    // The descriptor is gone whatever close answers (retrying after EINTR
    // could close another thread's new descriptor); its answer still counts,
    // since a failed close can mean lost written data.
    const int rc = ::close (fd);
    fd = -1;
    // errno is consulted only when rc is nonzero, because of the short-circuit.
    return rc == 0 || errno == EINTR ? StreamResult_Ok : StreamResult_Failed;
}

StreamResult qn_streamImpl::copyTo (qn_stream* destination)
{
    if (destination == nullptr || fd < 0)
        return StreamResult_Failed;

    // The copy always starts from the first byte, whatever the current position; that position is
    // put back afterwards.
    const int64_t remembered = tell();
    if (remembered < 0 || seek64 (0, Stream_FromStart) != 0)
        return StreamResult_Failed;

    StreamResult result = StreamResult_Ok;
    uint8_t chunk[copyChunk];
    for (;;)
    {
        const int n = read (chunk, copyChunk);
        if (n < 0)
        {
            result = StreamResult_Failed;
            break;
        }
        if (n == 0)
            break;
        // A short or failed write stops the copy, which can leave a partial copy in the
        // destination.
        if (destination->write (chunk, n) != n)
        {
            result = StreamResult_Failed;
            break;
        }
    }

    // The position is restored even after a failed copy, and a failure to restore it also fails
    // the call.
    if (seek64 (remembered, Stream_FromStart) != 0)
        result = StreamResult_Failed;
    return result;
}

// ---------------------------------------------------------------------------
// Reading a block of memory

int qn_memoryStream::read (void* buffer, int length)
{
    // Reading at or past the end, or into a null buffer, gives 0 rather than the file stream's -1.
    if (data == nullptr || buffer == nullptr || length <= 0 || position >= size)
        return 0;

    // With size 100, position 90 and length 50, n is 10 and position becomes 100.
    const uint32_t n = std::min<uint32_t> (static_cast<uint32_t> (length), size - position);
    std::memcpy (buffer, data + position, n);
    position += n;
    return static_cast<int> (n);
}

// Hands out a pointer into the block instead of copying, with count set to the bytes left, and
// moves to the end so a later read gives 0; the pointer lasts only as long as the block.
const uint8_t* qn_memoryStream::takeRemaining (uint32_t& count)
{
    count = 0;
    if (data == nullptr || position >= size)
        return nullptr;
    count = size - position;
    const uint8_t* start = data + position;
    position = size;
    return start;
}

int qn_memoryStream::write (const void*, int)
{
    // The block is read-only: every write reports 0 bytes written.
    return 0;
}

int qn_memoryStream::seek (uint32_t offsetLow, int32_t offsetHigh, int whence)
{
    // The whole 64-bit offset is clamped: cutting it to 32 bits first would
    // land on some other byte without a word.
    const int64_t offset = joinOffset (offsetLow, offsetHigh);
    switch (whence)
    {
        case Stream_FromStart:
            // Negative offsets land on 0 and those past the end on size: with size 100, offset 150
            // gives 100.
            position = offset <= 0 ? 0 : static_cast<uint32_t> (std::min<int64_t> (offset, size));
            break;
        case Stream_FromCurrent:
            // The sum is taken in 64 bits so it cannot wrap; backward moves stop at 0, so offset
            // -25 at position 10 gives 0.
            if (offset > 0)
                position = static_cast<uint32_t> (std::min<uint64_t> (uint64_t (position) + uint64_t (offset), size));
            else if (offset < 0)
                position = magnitudeOfNegative (offset) >= position ? 0 : position - static_cast<uint32_t> (magnitudeOfNegative (offset));
            break;
        case Stream_FromEnd:
            // The block cannot grow, so any offset at or past the end lands on size; offset -30
            // with size 100 gives 70.
            if (offset >= 0)
                position = size;
            else
                position = magnitudeOfNegative (offset) >= size ? 0 : size - static_cast<uint32_t> (magnitudeOfNegative (offset));
            break;
        default:
            break;
    }
    // Every case, even an unknown whence, returns 0; clamping is never reported as an error.
    return 0;
}

StreamResult qn_memoryStream::close()
{
    // The block is only forgotten, not freed; afterwards reads give 0 and copyTo writes nothing
    // but succeeds.
    data = nullptr;
    size = 0;
    position = 0;
    return StreamResult_Ok;
}

StreamResult qn_memoryStream::copyTo (qn_stream* destination)
{
    // The whole block is copied from its first byte, and the position is left unchanged.
    if (destination == nullptr)
        return StreamResult_Failed;

    // One write for the whole block (in pieces only past what an int holds).
    uint32_t done = 0;
    while (done < size)
    {
        // Each piece is capped at 2^30 bytes so it fits a positive int; a block of 3 GiB goes out
        // as three writes.
        const int piece = static_cast<int> (std::min<uint32_t> (size - done, 1u << 30));
        if (destination->write (data + done, piece) != piece)
            return StreamResult_Failed;
        done += static_cast<uint32_t> (piece);
    }
    return StreamResult_Ok;
}

// ---------------------------------------------------------------------------
// Writing into a growing buffer

qn_memoryWriteStream::qn_memoryWriteStream (int step)
    : growStep (step > 0 ? step : 4096)
{
    // A step of zero or below falls back to 4096. A failure to reserve here is not reported; later
    // writes ask for room again through growTo.
    reserve (4096);
}

qn_memoryWriteStream::~qn_memoryWriteStream()
{
    std::free (bytes);
}

// Only grows and never shrinks. It refuses more than INT32_MAX, so every size fits the int counts
// of read and write, and a failed realloc keeps the old block and capacity.
bool qn_memoryWriteStream::reserve (uint64_t wanted)
{
    if (wanted <= capacity)
        return true;
    if (wanted > static_cast<uint64_t> (INT32_MAX))
        return false;

    void* grown = std::realloc (bytes, static_cast<size_t> (wanted));
    if (grown == nullptr)
        return false;
    bytes = static_cast<uint8_t*> (grown);
    capacity = static_cast<uint32_t> (wanted);
    return true;
}

// Raises size to newSize and zero-fills the new bytes; a smaller or equal size changes nothing, so
// this never truncates.
bool qn_memoryWriteStream::growTo (uint64_t newSize)
{
    if (newSize > static_cast<uint64_t> (INT32_MAX))
        return false;
    if (newSize <= size)
        return true;

    if (newSize > capacity)
    {
        // Room for the new size and one grow step, and at least double the
        // old room, so a stream written in small pieces grows in few steps.
        uint64_t wanted = std::max<uint64_t> (newSize + static_cast<uint64_t> (growStep), uint64_t (capacity) * 2);
        // newSize was already checked against INT32_MAX, so the capped request still covers it.
        wanted = std::min<uint64_t> (wanted, static_cast<uint64_t> (INT32_MAX));
        if (! reserve (wanted))
            return false;
    }

    // Zero-filling makes a gap left by a seek past the end read back as zeros.
    std::memset (bytes + size, 0, static_cast<size_t> (newSize - size));
    size = static_cast<uint32_t> (newSize);
    return true;
}

// Writes at the current position, overwriting bytes already there and growing past the end;
// returns length or 0, never a partial count.
int qn_memoryWriteStream::write (const void* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return 0;

    // Called from the JPEG library's C frames too: nothing may throw here.
    const uint64_t end = uint64_t (position) + uint64_t (length);
    if (end > size && ! growTo (end))
        return 0;

    std::memcpy (bytes + position, buffer, static_cast<size_t> (length));
    position = static_cast<uint32_t> (end);
    return length;
}

// Reads from the current position, which is just past the last write, so written bytes are seen
// only after a seek back.
int qn_memoryWriteStream::read (void* buffer, int length)
{
    if (buffer == nullptr || length <= 0 || position >= size)
        return 0;

    const uint32_t n = std::min<uint32_t> (static_cast<uint32_t> (length), size - position);
    std::memcpy (buffer, bytes + position, n);
    position += n;
    return static_cast<int> (n);
}

int qn_memoryWriteStream::seek (uint32_t offsetLow, int32_t offsetHigh, int whence)
{
    const int64_t offset = joinOffset (offsetLow, offsetHigh);
    // Starting from the current position leaves it unchanged when the offset from the current
    // position is zero.
    uint64_t target = position;
    switch (whence)
    {
        case Stream_FromStart:
            // Unlike the read-only stream, targets may lie past the end: with size 10, FromEnd
            // with offset 5 gives 15, and five zero bytes are added.
            target = offset <= 0 ? 0 : static_cast<uint64_t> (offset);
            break;
        case Stream_FromCurrent:
            if (offset > 0)
                target = uint64_t (position) + uint64_t (offset);
            else if (offset < 0)
                target = magnitudeOfNegative (offset) >= position ? 0 : position - magnitudeOfNegative (offset);
            break;
        case Stream_FromEnd:
            if (offset >= 0)
                target = uint64_t (size) + uint64_t (offset);
            else
                target = magnitudeOfNegative (offset) >= size ? 0 : size - magnitudeOfNegative (offset);
            break;
        default:
            // An unknown whence leaves the position where it is and returns 0, as the read-only
            // stream does.
            return 0;
    }

    // A position past the end grows the stream with zero bytes; one that
    // could never be held is refused and the position stays.
    if (target > size && ! growTo (target))
        return -1;

    position = static_cast<uint32_t> (target);
    return 0;
}

StreamResult qn_memoryWriteStream::close()
{
    // The contents are dropped but the block and capacity stay, so the stream can be written again
    // from the start; only the destructor frees the buffer.
    size = 0;
    position = 0;
    return StreamResult_Ok;
}

StreamResult qn_memoryWriteStream::copyTo (qn_stream* destination)
{
    // An empty buffer counts as failure, unlike the read-only stream; otherwise the whole contents
    // go out in one write, whatever the position.
    if (destination == nullptr || size == 0)
        return StreamResult_Failed;
    return destination->write (bytes, static_cast<int> (size)) == static_cast<int> (size) ? StreamResult_Ok
                                                                                          : StreamResult_Failed;
}

// ---------------------------------------------------------------------------
// Factories

static StreamResult adoptDescriptor (qn_ptr<qn_stream>& out, int fd)
{
    // Takes ownership of fd: if the stream cannot be made, the descriptor is closed here, so
    // callers never close it after this call.
    auto* stream = new (std::nothrow) qn_streamImpl (fd);
    if (stream == nullptr)
    {
        ::close (fd);
        return StreamResult_Failed;
    }
    // The count starts at 0; this reference is the one that attach hands to out.
    stream->addRef();
    out.attach (stream);
    return StreamResult_Ok;
}

StreamResult openFileStream (qn_ptr<qn_stream>& out, const char* path)
{
    // out is cleared first, so on any failure the caller's holder ends up empty.
    out = nullptr;
    if (path == nullptr)
        return StreamResult_Failed;

    int fd = -1;
    // open is retried while a signal interrupts it.
    do
        fd = ::open (path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return StreamResult_Failed;

    // Only regular files: a folder opens for reading here, and a device or
    // pipe could block a reader for ever.
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return StreamResult_Failed;
    }
    return adoptDescriptor (out, fd);
}

StreamResult createFileStream (qn_ptr<qn_stream>& out, const char* path)
{
    out = nullptr;
    if (path == nullptr)
        return StreamResult_Failed;

    int fd = -1;
    // Opens for reading and writing, creating the file or cutting an existing one to zero length;
    // the process umask narrows 0666.
    do
        fd = ::open (path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return StreamResult_Failed;
    return adoptDescriptor (out, fd);
}

StreamResult createMemoryStream (qn_ptr<qn_stream>& out, const uint8_t* data, uint32_t size)
{
    out = nullptr;
    // A null block is refused, but a valid pointer with size 0 gives an empty stream.
    if (data == nullptr)
        return StreamResult_Failed;

    auto* stream = new (std::nothrow) qn_memoryStream (data, size);
    if (stream == nullptr)
        return StreamResult_Failed;
    stream->addRef();
    out.attach (stream);
    return StreamResult_Ok;
}

qn_memoryWriteStream* createMemoryWriteStream()
{
    // Returns a raw pointer that already holds one reference, or null when allocation fails; the
    // caller must release it, for instance through qn_ptr::adopt.
    auto* stream = new (std::nothrow) qn_memoryWriteStream (4096);
    if (stream != nullptr)
        stream->addRef();
    return stream;
}

StreamResult openMemoryWriteStream (qn_ptr<qn_memoryWriteStream>& out, int growStep)
{
    out = nullptr;
    // A growStep of zero or below falls back to 4096 in the constructor.
    auto* stream = new (std::nothrow) qn_memoryWriteStream (growStep);
    if (stream == nullptr)
        return StreamResult_Failed;
    stream->addRef();
    out.attach (stream);
    return StreamResult_Ok;
}
