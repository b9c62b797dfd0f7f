#pragma once
// The imaging primitives: aligned pixel memory and the plain per-pixel
// operations the pixel buffer is built on (set, copy, copy with a replicated
// border). They work on rectangles given by a first byte, a row step in bytes
// and a size in pixels; they never allocate and never check ownership.
// Pixel conversions, halving and resizing live beside them (qn_convert.h,
// qn_halve.h, qn_resize.h).

#include <cstddef>
#include <cstdint>

namespace qn_imaging
{
    // Rows of allocated images start on this boundary; the padded row step is
    // the row length rounded up to a multiple of it.
    constexpr int rowAlignment = 64;

    // Allocates rows × (rowBytes rounded up to rowAlignment) bytes, aligned to
    // rowAlignment, and stores that padded step in outStep. Returns null, with
    // outStep untouched, when a size is not positive, when the byte count
    // overflows or exceeds maxBytes, when the padded step does not fit a
    // signed 32-bit value, or when the memory cannot be had.
    uint8_t* allocateRows (size_t rowBytes, size_t rows, int& outStep, size_t maxBytes);

    // Test hook: the next count calls of allocateRows fail as if the memory
    // could not be had, so that tests reach the failure paths of code that
    // allocates. Nothing but tests calls it; 0 disarms it.
    void failNextAllocationsForTest (int count);

    // Frees memory from allocateRows; null is ignored. Tile-sized blocks are
    // kept for the next allocation of their size, up to a bound, and the rest
    // goes back to the system; the process's own heap is not touched for them.
    void freeRows (void* memory);

    // Bytes of freed blocks kept for reuse (for tests and diagnostics).
    size_t keptFreeBlockBytes();

    // Product of the three factors, or false when it overflows size_t.
    bool multiplySizes (size_t a, size_t b, size_t c, size_t& out);

    // Sets every pixel of the rectangle to the given channel values.
    void set8u (const uint8_t* values, int channels, uint8_t* dst, int dstStep, int width, int height);
    void set16u (const uint16_t* values, int channels, uint16_t* dst, int dstStep, int width, int height);

    // Copies rowBytes bytes of height rows. The rectangles must not overlap.
    void copyRows (const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, size_t rowBytes, int height);

    // Copies rows that may overlap (the same buffer as source and target).
    void moveRows (const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, size_t rowBytes, int height);

    // Copies a srcWidth × srcHeight source into a dstWidth × dstHeight target
    // at (left, top) and fills the rest of the target by repeating the nearest
    // source edge pixel (corners repeat the corner pixel). Requires
    // left + srcWidth <= dstWidth and top + srcHeight <= dstHeight.
    void copyReplicateBorder8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                                uint8_t* dst, int dstStep, int dstWidth, int dstHeight,
                                int top, int left, int channels);
    void copyReplicateBorder16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight,
                                 uint16_t* dst, int dstStep, int dstWidth, int dstHeight,
                                 int top, int left, int channels);
}
