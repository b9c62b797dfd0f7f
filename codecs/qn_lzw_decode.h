#pragma once
// TIFF LZW decoding and the horizontal predictor, for LZW-compressed tiles
// and strips. Codes are read most-significant bit first and widen one code
// early, as TIFF writers (libtiff among them) expect: a GIF-style decoder
// that widens on the exact table size reads such files wrongly.
//
// The stored bytes are hostile: the first code must be Clear, a code above
// the next free table entry fails, a string extension with no previous
// string fails, a full table that is not cleared fails, and nothing is ever
// written past the output bound.

#include <cstddef>
#include <cstdint>

// Decodes one LZW stream into output, at most outputCapacity bytes. The
// stream ends at the end-of-information code or when its bits run out.
// Output beyond the capacity is dropped (the stream is cut, as readers of
// fixed-size tiles do). Returns false for a malformed stream; otherwise
// true with the number of bytes written in outputSize.
bool lzwDecode (const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputCapacity, size_t& outputSize);

// Undoes horizontal differencing (Predictor 2) in place on rows of 8-bit
// samples: each byte from position stride on gets the byte stride before it
// added, modulo 256. stride is the number of samples per pixel.
void undoHorizontalPredictor8 (uint8_t* data, size_t rowBytes, size_t rowCount, size_t stride);

// The same on rows of 16-bit samples in host order (rowBytes is in bytes,
// stride in samples).
void undoHorizontalPredictor16 (uint8_t* data, size_t rowBytes, size_t rowCount, size_t stride);

// Swaps every 16-bit sample of a block in place (big-endian data to host
// order on this little-endian platform, or back).
void swapBytes16 (uint8_t* data, size_t byteCount);
