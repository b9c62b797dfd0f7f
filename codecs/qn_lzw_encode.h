#pragma once
// The writing side of TIFF LZW (compression 5) and of the horizontal
// predictor (Predictor 2) that goes with it: the code stream our flat strips
// and LZW tiles carry. Decoding lives apart, in qn_lzw_decode.
//
// The code stream is the TIFF 6.0 one, most significant bit first, with codes
// widening one code early as TIFF readers expect. Where the dictionary fills
// we differ from libtiff in the order of the reset: after the entry 4093 is
// made we emit the pending byte as a code of its own, then Clear, and start
// the next string afresh; every TIFF LZW decoder reads both forms.

#include <cstddef>
#include <cstdint>
#include <vector>

// Applies TIFF Predictor 2 to one row in place: every sample from the
// (channels + 1)-th on becomes itself minus the sample `channels` positions
// to its left (taken before the row changed), wrapping modulo 2^bits. 8-bit
// rows are bytes, 16-bit rows are machine-order 16-bit samples. Other bit
// depths or channel counts below 1 leave the row alone and return false.
bool applyHorizontalPredictor (uint8_t* row, int width, int channels, int bitsPerSample);

// An LZW coder with its dictionary and output buffer. One object may encode
// many blocks one after the other; it is used by one thread at a time.
class qn_lzw_encoder
{
public:
    qn_lzw_encoder();

    // The most bytes encode() can produce for an input of this size: one
    // 12-bit code per input byte, two more codes per dictionary reset, and
    // Clear and End of Information. 0 when the size is beyond any buffer.
    static uint64_t worstCaseBytes (uint64_t inputBytes);

    // Sizes the dictionary and the output for an input of this many bytes;
    // false when the memory cannot be had.
    bool prepare (uint64_t inputBytes);

    // Encodes one block as a complete code stream (Clear first, End of
    // Information last). False when the buffers cannot be sized. The result
    // stays valid until the next call.
    bool encode (const uint8_t* input, size_t length);

    const uint8_t* data() const { return output.data(); }
    size_t size() const { return outputLength; }

private:
    // The dictionary maps (string code, next byte) to the code of the longer
    // string: an open-addressing hash table. A slot counts only when it was
    // filled in the current generation, so a reset costs one increment.
    static constexpr uint32_t tableSize = 8192;

    void resetDictionary();
    bool putCode (uint32_t code);

    // One slot: the generation that filled it, and the 20-bit key (string
    // code and byte) above the 12-bit code, in one 8-byte word so a probe
    // touches one cache line.
    struct Slot
    {
        uint32_t generation;
        uint32_t keyAndCode;
    };

    std::vector<Slot> slots;
    uint32_t generation = 0;
    std::vector<uint8_t> output;
    size_t outputLength = 0;
    uint32_t nextCode = 258;     // next dictionary entry
    uint32_t widthCounter = 258; // advances with every code but Clear
    int codeWidth = 9;
    uint64_t bitBuffer = 0;
    int bitCount = 0;
};

// Encodes one block into out (replaced). False when memory cannot be had.
bool lzwEncode (const uint8_t* input, size_t length, std::vector<uint8_t>& out);
