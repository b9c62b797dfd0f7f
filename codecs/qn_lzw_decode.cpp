#include "codecs/qn_lzw_decode.h"

#include <cstring>
#include <vector>

namespace
{
    constexpr int kClearCode = 256;
    constexpr int kEndCode = 257;
    constexpr int kFirstFreeCode = 258;
    constexpr int kTableSize = 4096;

    // One string of the table: its last byte, its first byte, its length and
    // the code of the string one byte shorter.
    struct LzwEntry
    {
        uint16_t prefix;
        uint16_t length;
        uint8_t last;
        uint8_t first;
    };

    // Codes most-significant bit first, from a byte stream that may end anywhere.
    class CodeReader
    {
    public:
        CodeReader (const uint8_t* bytes, size_t size) : data (bytes), end (bytes + size) {}

        // False when fewer than width bits are left: the stream ends there.
        bool next (int width, int& code)
        {
            while (bitCount < width)
            {
                if (data == end)
                    return false;
                buffer = (buffer << 8) | *data++;
                bitCount += 8;
            }
            bitCount -= width;
            code = static_cast<int> ((buffer >> bitCount) & ((uint32_t (1) << width) - 1));
            return true;
        }

    private:
        const uint8_t* data;
        const uint8_t* end;
        uint32_t buffer = 0;
        int bitCount = 0;
    };

    // TIFF writers widen the code one entry before the table needs it: the
    // width grows when the next free entry reaches 511, 1023 and 2047.
    int codeWidth (int nextFree)
    {
        if (nextFree < 511)
            return 9;
        if (nextFree < 1023)
            return 10;
        if (nextFree < 2047)
            return 11;
        return 12;
    }
}

bool lzwDecode (const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputCapacity, size_t& outputSize)
{
    outputSize = 0;
    if (input == nullptr || (output == nullptr && outputCapacity != 0))
        return false;

    std::vector<LzwEntry> table (kTableSize);
    for (int i = 0; i < 256; ++i)
        table[size_t (i)] = { 0, 1, static_cast<uint8_t> (i), static_cast<uint8_t> (i) };

    CodeReader reader (input, inputSize);
    size_t position = 0;

    // Writes the string of a code, or as much of it as the bound allows.
    auto emit = [&] (int code)
    {
        const LzwEntry& entry = table[size_t (code)];
        const size_t length = entry.length;
        const size_t room = outputCapacity - position;
        const size_t kept = length < room ? length : room;
        int walk = code;
        for (size_t i = length; i-- > 0;)
        {
            const LzwEntry& e = table[size_t (walk)];
            if (i < kept)
                output[position + i] = e.last;
            walk = e.prefix;
        }
        position += kept;
    };

    int code = 0;
    if (! reader.next (9, code) || code != kClearCode)
        return false;

    int nextFree = kFirstFreeCode;
    int previous = -1;
    while (position < outputCapacity)
    {
        if (! reader.next (codeWidth (nextFree), code) || code == kEndCode)
            break;

        if (code == kClearCode)
        {
            nextFree = kFirstFreeCode;
            previous = -1;
            continue;
        }

        if (previous < 0)
        {
            // The first code after Clear names a single byte: anything else
            // would extend a string that does not exist.
            if (code > 255)
                return false;
            emit (code);
            previous = code;
            continue;
        }

        if (code > nextFree)
            return false;
        if (nextFree >= kTableSize)
            return false;   // the table is full and the writer did not clear it

        // The new string is the previous one plus the first byte of this one;
        // a code equal to the next free entry is that very string.
        const uint8_t firstByte = code < nextFree ? table[size_t (code)].first : table[size_t (previous)].first;
        const LzwEntry& before = table[size_t (previous)];
        table[size_t (nextFree)] = { static_cast<uint16_t> (previous), static_cast<uint16_t> (before.length + 1),
                                     firstByte, before.first };
        ++nextFree;

        emit (code);
        previous = code;
    }

    outputSize = position;
    return true;
}

void undoHorizontalPredictor8 (uint8_t* data, size_t rowBytes, size_t rowCount, size_t stride)
{
    if (data == nullptr || stride == 0)
        return;
    for (size_t row = 0; row < rowCount; ++row)
    {
        uint8_t* p = data + row * rowBytes;
        for (size_t i = stride; i < rowBytes; ++i)
            p[i] = static_cast<uint8_t> (p[i] + p[i - stride]);
    }
}

void undoHorizontalPredictor16 (uint8_t* data, size_t rowBytes, size_t rowCount, size_t stride)
{
    if (data == nullptr || stride == 0)
        return;
    const size_t samples = rowBytes / 2;
    for (size_t row = 0; row < rowCount; ++row)
    {
        uint8_t* p = data + row * rowBytes;
        for (size_t i = stride; i < samples; ++i)
        {
            uint16_t current, left;
            std::memcpy (&current, p + 2 * i, 2);
            std::memcpy (&left, p + 2 * (i - stride), 2);
            current = static_cast<uint16_t> (current + left);
            std::memcpy (p + 2 * i, &current, 2);
        }
    }
}

void swapBytes16 (uint8_t* data, size_t byteCount)
{
    if (data == nullptr)
        return;
    for (size_t i = 0; i + 1 < byteCount; i += 2)
    {
        const uint8_t t = data[i];
        data[i] = data[i + 1];
        data[i + 1] = t;
    }
}
