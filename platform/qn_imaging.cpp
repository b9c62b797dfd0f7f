#include "platform/qn_imaging.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// Under AddressSanitizer every block comes from the heap, where the
// sanitizer sees every use after free, every overrun and every leak.
#if defined (__SANITIZE_ADDRESS__)
 #define KESTRIN_PIXEL_BLOCKS_ON_HEAP 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define KESTRIN_PIXEL_BLOCKS_ON_HEAP 1
 #endif
#endif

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

// ---------------------------------------------------------------------------
// Pixel blocks.
//
// The engine makes and frees a tile-sized block (a few hundred KiB) for every
// tile it reads, on every worker at once, and frees it later on another
// thread. The C library's heap serves such blocks badly either way: above its
// mmap threshold every block is mapped, faulted in page by page and unmapped
// with a TLB shootdown across the threads; below it, its arenas fragment (a
// viewer whose live tiles hold 60 MiB can keep 1 GiB). Pixel blocks have
// their own allocator instead, which leaves the rest of the process's
// allocations alone:
// - blocks of 64 KiB to 16 MiB are mapped in size classes (eight a power of
//   two) and kept on a free list of their class when freed, up to 32 MiB of
//   free blocks in all; a block taken again from a list is already backed, so
//   it costs neither faults nor a clear; past the limit it goes back to the
//   system at once;
// - larger blocks are mapped and unmapped each time (pictures and previews,
//   made rarely);
// - smaller ones come from the C library's heap, which does them well.
// Every block starts with a header of one row alignment saying how to free it.
// The blocks' contents are whatever the memory held: a buffer that is not
// written whole is cleared by its owner.
namespace
{
    constexpr size_t headerBytes = static_cast<size_t> (rowAlignment);
    constexpr int smallestClassShift = 16;                   // 64 KiB
    constexpr int largestClassShift = 24;                    // 16 MiB
    constexpr int classesPerOctave = 8;
    constexpr int classCount = (largestClassShift - smallestClassShift) * classesPerOctave + 1;
    constexpr size_t freeBytesKept = size_t (32) << 20;

    enum class BlockKind : uint32_t { Heap = 1, Pooled = 2, Mapped = 3 };

    struct alignas (64) BlockHeader
    {
        size_t blockBytes;       // the whole block, header included
        BlockKind kind;
        int32_t sizeClass;
    };
    static_assert (sizeof (BlockHeader) <= headerBytes, "the header fits before the first row");

    // The class of a pooled block of at least bytes, and its size; -1 past
    // the largest class.
    int sizeClassOf (size_t bytes, size_t& classBytes)
    {
        if (bytes <= (size_t (1) << smallestClassShift))
        {
            classBytes = size_t (1) << smallestClassShift;
            return 0;
        }
        const int octave = 63 - __builtin_clzll (static_cast<unsigned long long> (bytes - 1));   // 2^octave < bytes <= 2^(octave+1)
        if (octave >= largestClassShift)
            return -1;
        const size_t base = size_t (1) << octave;
        const size_t granule = base / classesPerOctave;
        const size_t steps = (bytes - base + granule - 1) / granule;                        // 1 .. classesPerOctave
        classBytes = base + steps * granule;
        return (octave - smallestClassShift) * classesPerOctave + static_cast<int> (steps);
    }

    void* mapBlock (size_t bytes)
    {
        void* memory = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }

    class BlockPool
    {
    public:
        // A block of the class, from the free list when it has one.
        void* take (int sizeClass, size_t classBytes)
        {
            {
                std::lock_guard<std::mutex> guard (mutex);
                auto& list = freeLists[static_cast<size_t> (sizeClass)];
                if (! list.empty())
                {
                    void* block = list.back();
                    list.pop_back();
                    keptBytes -= classBytes;
                    return block;
                }
            }
            return mapBlock (classBytes);
        }

        void give (void* block, int sizeClass, size_t classBytes)
        {
            {
                std::lock_guard<std::mutex> guard (mutex);
                if (keptBytes + classBytes <= freeBytesKept)
                {
                    auto& list = freeLists[static_cast<size_t> (sizeClass)];
                    try
                    {
                        list.push_back (block);
                        keptBytes += classBytes;
                        return;
                    }
                    catch (const std::bad_alloc&)
                    {
                    }
                }
            }
            ::munmap (block, classBytes);
        }

        size_t getKeptBytes()
        {
            std::lock_guard<std::mutex> guard (mutex);
            return keptBytes;
        }

    private:
        std::mutex mutex;
        std::vector<void*> freeLists[classCount];
        size_t keptBytes = 0;
    };

    // Never destroyed: blocks may be freed by static destructors that run
    // after this file's.
    BlockPool& blockPool()
    {
        static BlockPool* pool = new BlockPool();
        return *pool;
    }

    uint8_t* allocateBlock (size_t bytes)
    {
        size_t blockBytes = 0;
        if (__builtin_add_overflow (bytes, headerBytes, &blockBytes))
            return nullptr;

        void* block = nullptr;
        BlockKind kind = BlockKind::Heap;
        int sizeClass = -1;
#if defined (KESTRIN_PIXEL_BLOCKS_ON_HEAP)
        const bool onHeap = true;
#else
        const bool onHeap = blockBytes < (size_t (1) << smallestClassShift);
#endif
        if (onHeap)
        {
            if (posix_memalign (&block, headerBytes, blockBytes) != 0)
                block = nullptr;
        }
        else if ((sizeClass = sizeClassOf (blockBytes, blockBytes)) >= 0)
        {
            kind = BlockKind::Pooled;
            block = blockPool().take (sizeClass, blockBytes);
        }
        else
        {
            kind = BlockKind::Mapped;
            const size_t page = static_cast<size_t> (::sysconf (_SC_PAGESIZE));
            if (blockBytes > SIZE_MAX - page)
                return nullptr;
            blockBytes = (blockBytes + page - 1) / page * page;
            block = mapBlock (blockBytes);
        }
        if (block == nullptr)
            return nullptr;

        new (block) BlockHeader { blockBytes, kind, sizeClass };
        return static_cast<uint8_t*> (block) + headerBytes;
    }

    void freeBlock (void* memory)
    {
        auto* block = static_cast<uint8_t*> (memory) - headerBytes;
        const BlockHeader header = *reinterpret_cast<const BlockHeader*> (block);
        switch (header.kind)
        {
            case BlockKind::Heap:
                std::free (block);
                break;
            case BlockKind::Pooled:
                blockPool().give (block, header.sizeClass, header.blockBytes);
                break;
            case BlockKind::Mapped:
                ::munmap (block, header.blockBytes);
                break;
        }
    }
}

size_t keptFreeBlockBytes()
{
    return blockPool().getKeptBytes();
}

uint8_t* allocateRows (size_t rowBytes, size_t rows, int& outStep, size_t maxBytes)
{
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

    uint8_t* memory = allocateBlock (total);
    if (memory == nullptr)
        return nullptr;

    outStep = static_cast<int> (step);
    return memory;
}

void freeRows (void* memory)
{
    if (memory != nullptr)
        freeBlock (memory);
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
