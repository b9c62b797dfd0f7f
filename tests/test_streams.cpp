/*
 * Exercises three streams through the common qn_stream interface: a memory stream over a caller's
 * buffer, a memory write stream that grows, and a file stream. Table-driven tests seek from a
 * fixed position, then compare tell() and, for the write stream, getSize() with expected values,
 * so each row shows whether a whence and offset pair is clamped, extended or refused. Other tests
 * cover reads at the end, refused writes, copyTo into sinks (one of which writes short), close and
 * flush after close, refused opens, and 64-bit positions in a file past 4 GiB.
 */
#include "core/qn_stream.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace
{
    // Builds n bytes counting 0, 1, 2 and so on, so in these 10-byte blocks a byte's value equals
    // its index and a read can be checked by value, e.g. buf[0] == 7 after seeking to 7.
    std::vector<uint8_t> iota (size_t n)
    {
        std::vector<uint8_t> v (n);
        std::iota (v.begin(), v.end(), uint8_t (0));
        return v;
    }

    // Seeking from the start first makes every table row begin at the same position; both seeks'
    // return values are ignored and only the resulting tell() is compared.
    int64_t seekAndTell (qn_stream& s, int64_t start, int64_t offset, int whence)
    {
        s.seek64 (start, Stream_FromStart);
        s.seek64 (offset, whence);
        return s.tell();
    }

    constexpr int64_t big = int64_t (1) << 32;   // truncates to 0
    constexpr int64_t bigPlus3 = big + 3;        // truncates to 3
}

// Memory stream of 10 bytes: the position after seek(offset, whence) from position 4.
TEST (MemoryStream, SeekTable)
{
    const auto block = iota (10);
    qn_ptr<qn_stream> s;
    ASSERT_EQ (createMemoryStream (s, block.data(), 10), StreamResult_Ok);

    struct Row { int whence; int64_t offset; int64_t expected; };
    // Positions stay within 0..10: { 1, 3, 7 } is 4 + 3 and { 2, -3, 7 } is 10 - 3, and anything
    // past either end clamps. So { 0, big, 10 } ends at 10, not at the 0 a 32-bit cut would give.
    // Whence 7 is not recognised and leaves the position at 4.
    const Row rows[] = {
        { 0, -5, 0 }, { 0, 0, 0 }, { 0, 7, 7 }, { 0, 20, 10 }, { 0, big, 10 }, { 0, bigPlus3, 10 }, { 0, INT64_MIN, 0 },
        { 1, 0, 4 }, { 1, 3, 7 }, { 1, 20, 10 }, { 1, -3, 1 }, { 1, -20, 0 }, { 1, big, 10 }, { 1, -big, 0 }, { 1, INT64_MIN, 0 },
        { 2, 0, 10 }, { 2, 5, 10 }, { 2, -3, 7 }, { 2, -10, 0 }, { 2, -20, 0 }, { 2, -bigPlus3, 0 }, { 2, INT64_MIN, 0 },
        { 7, 3, 4 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << "whence " << r.whence << " offset " << r.offset);
        EXPECT_EQ (seekAndTell (*s, 4, r.offset, r.whence), r.expected);
    }
}

TEST (MemoryStream, ReadsAndRefusals)
{
    const auto block = iota (10);
    qn_ptr<qn_stream> s;
    ASSERT_EQ (createMemoryStream (s, block.data(), 10), StreamResult_Ok);

    uint8_t buf[8] = {};
    // Only three bytes remain after 7, so a 5-byte read returns 3 and leaves the stream at its
    // end.
    s->seek64 (-3, Stream_FromEnd);
    EXPECT_EQ (s->read (buf, 5), 3);
    EXPECT_EQ (buf[0], 7);
    EXPECT_TRUE (s->atEnd());
    EXPECT_EQ (s->read (buf, 5), 0);
    // This memory stream refuses writes, reporting 0 bytes written.
    EXPECT_EQ (s->write (buf, 5), 0);

    qn_ptr<qn_stream> none;
    // A null buffer is refused and the out pointer stays empty.
    EXPECT_EQ (createMemoryStream (none, nullptr, 10), StreamResult_Failed);
    EXPECT_FALSE (none);

    auto sink = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    // The sink receives all ten bytes even though s sits at its end, so copyTo copies from the
    // start of the stream.
    EXPECT_EQ (s->copyTo (sink.get()), StreamResult_Ok);
    EXPECT_EQ (sink->toVector(), block);
    EXPECT_EQ (s->copyTo (nullptr), StreamResult_Failed);

    EXPECT_EQ (s->close(), StreamResult_Ok);
    EXPECT_EQ (s->read (buf, 1), 0);
    EXPECT_EQ (s->copyTo (sink.get()), StreamResult_Ok); // empty: nothing written, success
    // The earlier 10 bytes are all the sink holds, so the copy from the closed stream added
    // nothing.
    EXPECT_EQ (sink->getSize(), 10u);
}

TEST (MemoryWriteStream, SeekTable)
{
    // Seeking past the end grows the stream: { 0, 12 } moves to 12 and makes the size 12, and { 1,
    // 10 } goes to 4 + 10 = 14. Seeking before the start clamps to 0 without shrinking anything,
    // and whence 9 leaves the position at 4. Every row's seek returns 0.
    struct Row { int whence; int64_t offset; int64_t position; int64_t size; };
    // From position 4 of a 10-byte stream.
    const Row rows[] = {
        { 0, -5, 0, 10 }, { 0, 7, 7, 10 }, { 0, 12, 12, 12 },
        { 1, 0, 4, 10 }, { 1, 3, 7, 10 }, { 1, 10, 14, 14 }, { 1, -3, 1, 10 }, { 1, -20, 0, 10 },
        { 2, 0, 10, 10 }, { 2, 2, 12, 12 }, { 2, -3, 7, 10 }, { 2, -20, 0, 10 }, { 2, INT64_MIN, 0, 10 },
        { 9, 5, 4, 10 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << "whence " << r.whence << " offset " << r.offset);
        // A fresh stream for each row, because rows that grow the stream would otherwise change
        // the rows after them.
        qn_memoryWriteStream s;
        const auto ten = iota (10);
        ASSERT_EQ (s.write (ten.data(), 10), 10);
        s.seek64 (4, Stream_FromStart);
        EXPECT_EQ (s.seek64 (r.offset, r.whence), 0);
        EXPECT_EQ (s.tell(), r.position);
        EXPECT_EQ (s.getSize(), r.size);
        // Bytes that appear when a seek goes past the old end must be zero.
        for (uint32_t i = 10; i < s.getSize(); ++i)
            EXPECT_EQ (s.getData()[i], 0);
    }

    // Offsets no buffer could reach are refused and the position stays.
    for (int64_t offset : { big, bigPlus3, int64_t (INT32_MAX) + 1, INT64_MAX })
    {
        qn_memoryWriteStream s;
        // Moving to 2 first gives a position other than the start, so the check below shows that
        // the refused seek did not move it.
        s.seek64 (2, Stream_FromStart);
        EXPECT_EQ (s.seek64 (offset, Stream_FromStart), -1);
        EXPECT_EQ (s.tell(), 2);
    }
}

TEST (MemoryWriteStream, WritesGrowWithZeroGaps)
{
    qn_memoryWriteStream s;
    EXPECT_EQ (s.write ("abc", 3), 3);
    // A seek from 3 bytes to 10 followed by a write leaves bytes 3..9 zero and the size at 11.
    s.seek64 (10, Stream_FromStart);
    EXPECT_EQ (s.write ("z", 1), 1);
    ASSERT_EQ (s.getSize(), 11u);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ (s.getData()[i], 0);
    EXPECT_EQ (s.getData()[10], 'z');

    qn_memoryWriteStream t;
    t.write ("12345", 5);
    t.seek64 (0, Stream_FromStart);
    // An offset of 0 from the end lands at 5; an offset of 2 from the end extends the stream to 7,
    // as in the seek table.
    t.seek64 (0, Stream_FromEnd);
    EXPECT_EQ (t.tell(), 5);
    t.seek64 (2, Stream_FromEnd);
    EXPECT_EQ (t.tell(), 7);
    EXPECT_EQ (t.getSize(), 7u);

    // Overwrite in the middle, read back.
    t.seek64 (1, Stream_FromStart);
    EXPECT_EQ (t.write ("XY", 2), 2);
    t.seek64 (0, Stream_FromStart);
    char back[8] = {};
    // The read returns 7, the stream's size, not the buffer's 8; bytes 5 and 6 are the zeros added
    // by the extension.
    EXPECT_EQ (t.read (back, 8), 7);
    EXPECT_EQ (std::string (back, 5), "1XY45");

    // A null buffer or a zero length writes nothing and returns 0.
    EXPECT_EQ (t.write (nullptr, 3), 0);
    EXPECT_EQ (t.write ("a", 0), 0);

    // Many small writes: the content stays exact however the room grows.
    qn_memoryWriteStream many;
    std::vector<uint8_t> expected;
    // 100000 writes of 3 bytes make 300000 bytes; each triple holds the low three bytes of i, so
    // any lost or misplaced block shows in the comparison.
    for (int i = 0; i < 100000; ++i)
    {
        const uint8_t b[3] = { uint8_t (i), uint8_t (i >> 8), uint8_t (i >> 16) };
        ASSERT_EQ (many.write (b, 3), 3);
        expected.insert (expected.end(), b, b + 3);
    }
    EXPECT_EQ (many.toVector(), expected);
}

TEST (MemoryWriteStream, CopyCloseAndLimits)
{
    auto empty = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    qn_memoryWriteStream sink;
    // An empty write stream's copyTo reports failure, unlike the closed memory stream above, and
    // the sink stays empty.
    EXPECT_EQ (empty->copyTo (&sink), StreamResult_Failed);
    EXPECT_EQ (sink.getSize(), 0u);

    empty->write ("hello", 5);
    EXPECT_EQ (empty->copyTo (&sink), StreamResult_Ok);
    EXPECT_EQ (sink.getSize(), 5u);
    EXPECT_EQ (empty->copyTo (nullptr), StreamResult_Failed);

    // close empties the stream: size and position both return to 0.
    EXPECT_EQ (empty->close(), StreamResult_Ok);
    EXPECT_EQ (empty->getSize(), 0u);
    EXPECT_EQ (empty->tell(), 0);
    EXPECT_TRUE (empty->atEnd());

    qn_ptr<qn_memoryWriteStream> custom;
    ASSERT_EQ (openMemoryWriteStream (custom, 16), StreamResult_Ok);
    EXPECT_EQ (custom->write ("x", 1), 1);
}

// A stream whose writes come up short, as a full disk does.
namespace
{
    // Hands the real write one byte fewer than asked for any length above 1, so a caller sees a
    // short count.
    struct ShortWriteStream : qn_memoryWriteStream
    {
        int write (const void* buffer, int length) override
        {
            return qn_memoryWriteStream::write (buffer, length > 1 ? length - 1 : length);
        }
    };
}

TEST (FileStream, RoundTripSeekTableAndCopy)
{
    const auto dir = testfiles::makeTempDir ("stream");
    const std::string path = dir + "/data.bin";

    qn_ptr<qn_stream> out;
    ASSERT_EQ (createFileStream (out, path.c_str()), StreamResult_Ok);
    // Byte i holds (i * 7 + 3) mod 256, so blocks written out of order would not match.
    std::vector<uint8_t> content (10000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t> (i * 7 + 3);
    EXPECT_EQ (out->write (content.data(), 10000), 10000);
    EXPECT_EQ (out->flush(), StreamResult_Ok);
    EXPECT_EQ (out->close(), StreamResult_Ok);
    // A second close and a flush after close both report failure.
    EXPECT_EQ (out->close(), StreamResult_Failed);
    EXPECT_EQ (out->flush(), StreamResult_Failed);
    EXPECT_EQ (testfiles::readFile (path), content);

    qn_ptr<qn_stream> in;
    ASSERT_EQ (openFileStream (in, path.c_str()), StreamResult_Ok);
    struct Row { int whence; int64_t offset; int result; int64_t position; };
    // From position 50: a negative absolute offset and a relative move below 0 (50 - 51) return -1
    // and keep 50, while 50 - 50 reaches 0. Unlike the memory streams, file seeks past the end
    // succeed without clamping, to 10100 or to 2^32. Whence 5 is refused.
    const Row rows[] = {
        { 0, 100, 0, 100 }, { 0, -1, -1, 50 }, { 1, 25, 0, 75 }, { 1, -50, 0, 0 }, { 1, -51, -1, 50 },
        { 2, 0, 0, 10000 }, { 2, -10, 0, 9990 }, { 2, 100, 0, 10100 }, { 0, big, 0, big }, { 5, 0, -1, 50 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << "whence " << r.whence << " offset " << r.offset);
        in->seek64 (50, Stream_FromStart);
        EXPECT_EQ (in->seek64 (r.offset, r.whence), r.result);
        EXPECT_EQ (in->tell(), r.position);
    }

    in->seek64 (9990, Stream_FromStart);
    uint8_t tail[32];
    EXPECT_FALSE (in->atEnd());
    // From 9990 only ten bytes remain, so tail[9] is the file's last byte.
    EXPECT_EQ (in->read (tail, 32), 10);
    EXPECT_EQ (tail[9], content[9999]);
    EXPECT_TRUE (in->atEnd());
    EXPECT_EQ (in->write (tail, 1), -1); // opened for reading only

    // copyTo leaves the position where it was.
    in->seek64 (1234, Stream_FromStart);
    qn_memoryWriteStream copy;
    // The copy holds the whole content from byte 0, although the position was 1234.
    EXPECT_EQ (in->copyTo (&copy), StreamResult_Ok);
    EXPECT_EQ (copy.toVector(), content);
    EXPECT_EQ (in->tell(), 1234);

    ShortWriteStream full;
    // The short-writing sink makes copyTo fail, and the position is still restored afterwards.
    EXPECT_EQ (in->copyTo (&full), StreamResult_Failed);
    EXPECT_EQ (in->tell(), 1234);
    EXPECT_EQ (in->copyTo (nullptr), StreamResult_Failed);
}

TEST (FileStream, OpenRefusals)
{
    const auto dir = testfiles::makeTempDir ("stream");
    qn_ptr<qn_stream> s;
    EXPECT_EQ (openFileStream (s, (dir + "/missing").c_str()), StreamResult_Failed);
    EXPECT_FALSE (s);
    EXPECT_EQ (openFileStream (s, dir.c_str()), StreamResult_Failed); // a folder
    EXPECT_FALSE (s);
    EXPECT_EQ (openFileStream (s, "/dev/null"), StreamResult_Failed); // not a regular file
    EXPECT_EQ (openFileStream (s, nullptr), StreamResult_Failed);
    // createFileStream does not create missing folders.
    EXPECT_EQ (createFileStream (s, (dir + "/no/such/folder/x").c_str()), StreamResult_Failed);
    EXPECT_FALSE (s);
}

// A 64-bit seek on a sparse 5 GiB file reads back a marker written at 4.5 GiB.
TEST (FileStream, SeeksBeyondFourGigabytes)
{
    const auto dir = testfiles::makeTempDir ("sparse");
    const std::string path = dir + "/sparse.bin";
    const int64_t marker = (int64_t (9) << 29); // 4.5 GiB

    qn_ptr<qn_stream> s;
    ASSERT_EQ (createFileStream (s, path.c_str()), StreamResult_Ok);
    // A byte at 4.5 GiB in a new file, then one at 5 GiB - 1, makes the file exactly 5 GiB long.
    ASSERT_EQ (s->seek64 (marker, Stream_FromStart), 0);
    ASSERT_EQ (s->write ("MARK", 4), 4);
    ASSERT_EQ (s->seek64 ((int64_t (5) << 30) - 1, Stream_FromStart), 0);
    ASSERT_EQ (s->write ("E", 1), 1);
    ASSERT_EQ (s->close(), StreamResult_Ok);

    ASSERT_EQ (openFileStream (s, path.c_str()), StreamResult_Ok);
    // The two-part seek takes the offset's low and high 32-bit halves: 9 << 29 = 2^32 + 2^29, so
    // here low is 2^29 and high is 1.
    ASSERT_EQ (s->seek (static_cast<uint32_t> (marker & 0xFFFFFFFF), static_cast<int32_t> (marker >> 32), Stream_FromStart), 0);
    EXPECT_EQ (s->tell(), marker);
    char back[4] = {};
    EXPECT_EQ (s->read (back, 4), 4);
    EXPECT_EQ (std::string (back, 4), "MARK");
    s->seek64 (0, Stream_FromEnd);
    EXPECT_EQ (s->tell(), int64_t (5) << 30);
    // Releases the stream before the file is unlinked.
    s = nullptr;
    unlink (path.c_str());
}
