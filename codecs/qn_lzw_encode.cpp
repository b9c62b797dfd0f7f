/*
 * Encodes bytes into a TIFF LZW stream, and provides the horizontal predictor that differences
 * rows in place. encode resets the bit state and has prepare size the hash table and the output
 * buffer for the worst case. It then walks the input, keeping the code of the longest known
 * string. New strings go into an open-addressed table whose slots count as empty unless their
 * generation matches the current one, so resetDictionary empties it by bumping a counter. putCode
 * packs codes most-significant bit first and widens them as TIFF expects.
 */
#include "codecs/qn_lzw_encode.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
    constexpr uint32_t codeClear = 256;
    constexpr uint32_t codeEnd = 257;
    constexpr uint32_t firstFreeCode = 258;
    // The entry after which the dictionary is reset: the two codes that
    // follow it (the pending byte and Clear) still fit 12 bits.
    constexpr uint32_t lastEntry = 4093;

    uint32_t slotOf (uint32_t key, uint32_t mask)
    {
        // The key (a 12-bit code shifted over one byte) is multiplied, and its bits from 19 up,
        // masked to the table size, pick the first slot to probe.
        return (key * 2654435761u) >> 19 & mask;
    }

    template <typename Sample>
    void predictRow (Sample* row, int samples, int channels)
    {
        // Backwards, so that each difference uses its left neighbour as it
        // was before the row changed.
        for (int i = samples - 1; i >= channels; --i)
            row[i] = static_cast<Sample> (row[i] - row[i - channels]);
    }
}

bool applyHorizontalPredictor (uint8_t* row, int width, int channels, int bitsPerSample)
{
    if (row == nullptr || width < 0 || channels < 1)
        return false;

    const int64_t samples = int64_t (width) * channels;
    // Sample counts past the int range fail before the narrowing casts below.
    if (samples > INT32_MAX)
        return false;

    if (bitsPerSample == 8)
    {
        predictRow (row, static_cast<int> (samples), channels);
        return true;
    }
    if (bitsPerSample == 16)
    {
        // Rows come from containers whose rows start 64-byte aligned, but a
        // caller's buffer may not be; go through memcpy when it is not.
        if (reinterpret_cast<uintptr_t> (row) % alignof (uint16_t) == 0)
        {
            predictRow (reinterpret_cast<uint16_t*> (row), static_cast<int> (samples), channels);
        }
        else
        {
            // Unaligned rows also go backwards, moving each 16-bit sample through memcpy in host
            // order.
            for (int64_t i = samples - 1; i >= channels; --i)
            {
                uint16_t a, b;
                std::memcpy (&a, row + 2 * i, 2);
                std::memcpy (&b, row + 2 * (i - channels), 2);
                a = static_cast<uint16_t> (a - b);
                std::memcpy (row + 2 * i, &a, 2);
            }
        }
        return true;
    }
    return false;
}

//==============================================================================

qn_lzw_encoder::qn_lzw_encoder() = default;

uint64_t qn_lzw_encoder::worstCaseBytes (uint64_t inputBytes)
{
    // Inputs above 2^40 bytes give 0, which prepare takes as failure.
    if (inputBytes > (uint64_t (1) << 40))
        return 0;

    // Each reset follows at least lastEntry - firstFreeCode new entries.
    const uint64_t resets = inputBytes / (lastEntry - firstFreeCode) + 1;
    const uint64_t codes = inputBytes + 2 * resets + 2;
    return (codes * 12 + 19 + 7) / 8;
}

bool qn_lzw_encoder::prepare (uint64_t inputBytes)
{
    const uint64_t wanted = worstCaseBytes (inputBytes);
    if (wanted == 0 || wanted > SIZE_MAX / 2)
        return false;

    try
    {
        // The table is allocated once; its zeroed slots carry generation 0, which never stays
        // current once resetDictionary has run.
        if (slots.size() != tableSize)
        {
            slots.assign (tableSize, Slot { 0, 0 });
            generation = 0;
        }
        if (output.size() < wanted)
            output.resize (static_cast<size_t> (wanted));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

void qn_lzw_encoder::resetDictionary()
{
    // Bumping the generation marks every slot stale at once; only when the counter wraps are the
    // slots zeroed and the generation set to 1, so no old stamp can match.
    if (++generation == 0)
    {
        std::fill (slots.begin(), slots.end(), Slot { 0, 0 });
        generation = 1;
    }
    nextCode = firstFreeCode;
}

bool qn_lzw_encoder::putCode (uint32_t code)
{
    bitBuffer = (bitBuffer << codeWidth) | code;
    bitCount += codeWidth;
    while (bitCount >= 8)
    {
        bitCount -= 8;
        output[outputLength++] = static_cast<uint8_t> (bitBuffer >> bitCount);
    }
    // Only the bits not yet written stay in the buffer.
    bitBuffer &= (uint64_t (1) << bitCount) - 1;

    if (code == codeClear)
    {
        codeWidth = 9;
        widthCounter = firstFreeCode;
        return true;
    }

    // Codes widen when the counter reaches the next power of two, one code
    // before the decoder's dictionary needs the extra bit, as TIFF expects.
    ++widthCounter;
    // Example: the counter starts at 258 after Clear, so the 254th code after Clear brings it to
    // 512 and the next code goes out with 10 bits.
    if (widthCounter == 512)
        codeWidth = 10;
    else if (widthCounter == 1024)
        codeWidth = 11;
    else if (widthCounter == 2048)
        codeWidth = 12;
    else if (widthCounter >= 4096)
        return false;
    return true;
}

bool qn_lzw_encoder::encode (const uint8_t* input, size_t length)
{
    outputLength = 0;
    bitBuffer = 0;
    bitCount = 0;
    codeWidth = 9;
    widthCounter = firstFreeCode;

    if ((input == nullptr && length != 0) || ! prepare (length))
        return false;

    resetDictionary();
    putCode (codeClear);

    int32_t current = -1;
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t b = input[i];
        if (current < 0)
        {
            current = b;
            continue;
        }

        // Look the longer string up; an empty slot is where it goes if new.
        const uint32_t key = (static_cast<uint32_t> (current) << 8) | b;
        uint32_t index = slotOf (key, tableSize - 1);
        // Linear probing; a slot from an older generation ends the search as empty.
        while (slots[index].generation == generation && (slots[index].keyAndCode >> 12) != key)
            index = (index + 1) & (tableSize - 1);
        if (slots[index].generation == generation)
        {
            current = static_cast<int32_t> (slots[index].keyAndCode & 0xFFF);
            continue;
        }

        const uint32_t created = nextCode++;
        slots[index] = Slot { generation, (key << 12) | created };

        // A new string means the pending string is as long as it can get: its code goes out, and
        // the byte starts the next string.
        if (! putCode (static_cast<uint32_t> (current)))
            return false;
        current = b;

        // At lastEntry the pending byte is written out and Clear follows, so the decoder resets
        // together with the encoder.
        if (created == lastEntry)
        {
            if (! putCode (b))
                return false;
            resetDictionary();
            putCode (codeClear);
            current = -1;
        }
    }

    if (current >= 0 && ! putCode (static_cast<uint32_t> (current)))
        return false;
    putCode (codeEnd);

    // The last partial byte is padded with zero bits on the right.
    if (bitCount > 0)
        output[outputLength++] = static_cast<uint8_t> (bitBuffer << (8 - bitCount));
    bitCount = 0;
    bitBuffer = 0;
    return true;
}

bool lzwEncode (const uint8_t* input, size_t length, std::vector<uint8_t>& out)
{
    qn_lzw_encoder encoder;
    if (! encoder.encode (input, length))
        return false;
    try
    {
        // out is replaced only after a successful encode.
        out.assign (encoder.data(), encoder.data() + encoder.size());
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}
