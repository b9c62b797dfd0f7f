#include "platform/qn_imaging.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>

namespace qn_imaging
{
bool multiplySizes (size_t a, size_t b, size_t c, size_t& out)
{
    size_t ab = 0;
    if (__builtin_mul_overflow (a, b, &ab))
        return false;
    return ! __builtin_mul_overflow (ab, c, &out);
}

namespace
{
    std::atomic<int> allocationsToFail { 0 };
}

void failNextAllocationsForTest (int count)
{
    allocationsToFail.store (count > 0 ? count : 0);
}

namespace
{
    // Pixel blocks of a tile (a few hundred KiB) are made and freed by the
    // thousand. glibc raises its mmap threshold after the first large free and
    // then serves such blocks from arena heaps that fragment: a viewer whose
    // live tiles hold 60 MiB can then keep 1 GiB. A fixed threshold hands
    // every large block back to the system when it is freed.
    void fixAllocatorThresholdOnce()
    {
        static std::once_flag once;
        std::call_once (once, [] { mallopt (M_MMAP_THRESHOLD, 128 * 1024); });
    }
}

uint8_t* allocateRows (size_t rowBytes, size_t rows, int& outStep, size_t maxBytes)
{
    fixAllocatorThresholdOnce();

    for (int left = allocationsToFail.load(); left > 0; left = allocationsToFail.load())
        if (allocationsToFail.compare_exchange_weak (left, left - 1))
            return nullptr;

    if (rowBytes == 0 || rows == 0)
        return nullptr;

    const size_t align = static_cast<size_t> (rowAlignment);
    if (rowBytes > static_cast<size_t> (INT_MAX) - (align - 1))
        return nullptr;

    const size_t step = (rowBytes + align - 1) / align * align;
    size_t total = 0;
    if (__builtin_mul_overflow (step, rows, &total) || total > maxBytes)
        return nullptr;

    void* memory = nullptr;
    if (posix_memalign (&memory, align, total) != 0)
        return nullptr;

    outStep = static_cast<int> (step);
    return static_cast<uint8_t*> (memory);
}

void freeRows (void* memory)
{
    std::free (memory);
}

namespace
{
    template <typename T>
    void setRows (const T* values, int channels, T* dst, int dstStep, int width, int height)
    {
        if (width <= 0 || height <= 0)
            return;

        auto* row = reinterpret_cast<uint8_t*> (dst);
        bool allEqual = true;
        for (int c = 1; c < channels; ++c)
            allEqual = allEqual && values[c] == values[0];

        // Build the first row once, then copy it: the per-row work is a memcpy.
        T* first = reinterpret_cast<T*> (row);
        if (channels == 1 || allEqual)
        {
            const T v = values[0];
            const size_t n = static_cast<size_t> (width) * static_cast<size_t> (channels);
            for (size_t i = 0; i < n; ++i)
                first[i] = v;
        }
        else
        {
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    first[static_cast<size_t> (x) * channels + c] = values[c];
        }

        const size_t rowBytes = static_cast<size_t> (width) * channels * sizeof (T);
        for (int y = 1; y < height; ++y)
            std::memcpy (row + static_cast<ptrdiff_t> (y) * dstStep, row, rowBytes);
    }

    template <typename T>
    void replicateBorder (const T* src, int srcStep, int srcWidth, int srcHeight,
                          T* dst, int dstStep, int dstWidth, int dstHeight,
                          int top, int left, int channels)
    {
        if (srcWidth <= 0 || srcHeight <= 0)
            return;

        const auto* srcBytes = reinterpret_cast<const uint8_t*> (src);
        auto* dstBytes = reinterpret_cast<uint8_t*> (dst);
        const size_t pixelBytes = static_cast<size_t> (channels) * sizeof (T);
        const int right = dstWidth - left - srcWidth;

        // Each target row in [top, top + srcHeight) is a source row with its
        // first and last pixel repeated sideways.
        for (int y = 0; y < srcHeight; ++y)
        {
            const uint8_t* s = srcBytes + static_cast<ptrdiff_t> (y) * srcStep;
            uint8_t* d = dstBytes + static_cast<ptrdiff_t> (y + top) * dstStep;

            for (int x = 0; x < left; ++x)
                std::memcpy (d + x * pixelBytes, s, pixelBytes);

            std::memcpy (d + left * pixelBytes, s, static_cast<size_t> (srcWidth) * pixelBytes);

            const uint8_t* lastPixel = s + static_cast<size_t> (srcWidth - 1) * pixelBytes;
            uint8_t* rightStart = d + static_cast<size_t> (left + srcWidth) * pixelBytes;
            for (int x = 0; x < right; ++x)
                std::memcpy (rightStart + x * pixelBytes, lastPixel, pixelBytes);
        }

        // The bands above and below repeat the first and last completed rows.
        const size_t rowBytes = static_cast<size_t> (dstWidth) * pixelBytes;
        const uint8_t* firstRow = dstBytes + static_cast<ptrdiff_t> (top) * dstStep;
        const uint8_t* lastRow = dstBytes + static_cast<ptrdiff_t> (top + srcHeight - 1) * dstStep;

        for (int y = 0; y < top; ++y)
            std::memcpy (dstBytes + static_cast<ptrdiff_t> (y) * dstStep, firstRow, rowBytes);

        for (int y = top + srcHeight; y < dstHeight; ++y)
            std::memcpy (dstBytes + static_cast<ptrdiff_t> (y) * dstStep, lastRow, rowBytes);
    }
}

void set8u (const uint8_t* values, int channels, uint8_t* dst, int dstStep, int width, int height)
{
    setRows (values, channels, dst, dstStep, width, height);
}

void set16u (const uint16_t* values, int channels, uint16_t* dst, int dstStep, int width, int height)
{
    setRows (values, channels, dst, dstStep, width, height);
}

void copyRows (const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, size_t rowBytes, int height)
{
    if (rowBytes == 0)
        return;
    for (int y = 0; y < height; ++y)
        std::memcpy (dst + y * dstStep, src + y * srcStep, rowBytes);
}

void moveRows (const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep, size_t rowBytes, int height)
{
    if (rowBytes == 0)
        return;

    // Walk bottom-up when the target starts later, so no source row is
    // overwritten before it is read.
    if (dst > src)
        for (int y = height - 1; y >= 0; --y)
            std::memmove (dst + y * dstStep, src + y * srcStep, rowBytes);
    else
        for (int y = 0; y < height; ++y)
            std::memmove (dst + y * dstStep, src + y * srcStep, rowBytes);
}

void copyReplicateBorder8u (const uint8_t* src, int srcStep, int srcWidth, int srcHeight,
                            uint8_t* dst, int dstStep, int dstWidth, int dstHeight,
                            int top, int left, int channels)
{
    replicateBorder (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, top, left, channels);
}

void copyReplicateBorder16u (const uint16_t* src, int srcStep, int srcWidth, int srcHeight,
                             uint16_t* dst, int dstStep, int dstWidth, int dstHeight,
                             int top, int left, int channels)
{
    replicateBorder (src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, top, left, channels);
}
}
