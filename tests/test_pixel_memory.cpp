#include "platform/qn_imaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    constexpr size_t tileRow = 256 * 3;   // an RGB tile of 256 x 256
    constexpr size_t mib = size_t (1) << 20;

    struct Block
    {
        uint8_t* data = nullptr;
        size_t bytes = 0;
    };

    Block allocate (size_t rowBytes, size_t rows)
    {
        int step = 0;
        uint8_t* data = qn_imaging::allocateRows (rowBytes, rows, step, size_t (1) << 32);
        return { data, data == nullptr ? 0 : size_t (step) * rows };
    }
}

// Blocks of every size the allocator treats differently (the C library's
// heap, the size classes at their edges, mapped blocks past them) are
// aligned, as large as asked, and free cleanly, in any order.
TEST (PixelMemory, EverySizeIsAlignedAndWhole)
{
    struct Case { size_t rowBytes; size_t rows; };
    const Case cases[] = {
        { 1, 1 },                       // a few bytes
        { 64, 1022 },                   // with its header just under the smallest class
        { 64, 1023 },                   // with its header exactly the smallest class
        { 64, 1024 },                   // just over it
        { tileRow, 256 },               // a tile
        { 264 * 3, 264 },               // a tile with its border
        { 1024 * 3, 1024 },             // between classes
        { 4096, 4096 - 1 },             // the largest class
        { 4096, 4096 },                 // past it: mapped on its own
        { 5000 * 3, 3000 },             // a preview
    };

    std::vector<Block> live;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rowBytes << " x " << c.rows);
        const Block b = allocate (c.rowBytes, c.rows);
        ASSERT_NE (b.data, nullptr);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (b.data) % qn_imaging::rowAlignment, 0u);
        std::memset (b.data, 0xA5, b.bytes);
        live.push_back (b);
    }
    // Nothing written into one block reached another.
    for (const Block& b : live)
    {
        EXPECT_EQ (b.data[0], 0xA5);
        EXPECT_EQ (b.data[b.bytes - 1], 0xA5);
    }
    for (size_t i = 0; i < live.size(); i += 2)
        qn_imaging::freeRows (live[i].data);
    for (size_t i = 1; i < live.size(); i += 2)
        qn_imaging::freeRows (live[i].data);
}

// Freed tile blocks are kept for reuse only up to a bound: dropping a
// viewer's worth of tiles at once hands the rest back to the system. (The
// address sanitizer's builds take every block from the heap, so there is no
// pool to bound: gcc says it compiles for that sanitizer with
// __SANITIZE_ADDRESS__, clang through __has_feature.)
#if defined (__SANITIZE_ADDRESS__)
#define PIXEL_BLOCKS_FROM_THE_HEAP 1
#elif defined (__has_feature)
#if __has_feature (address_sanitizer)
#define PIXEL_BLOCKS_FROM_THE_HEAP 1
#endif
#endif
#if ! defined (PIXEL_BLOCKS_FROM_THE_HEAP)
TEST (PixelMemory, FreedBlocksKeptAreBounded)
{
    std::vector<Block> tiles;
    for (int i = 0; i < 600; ++i)                    // about 112 MiB of tiles
    {
        tiles.push_back (allocate (tileRow, 256));
        ASSERT_NE (tiles.back().data, nullptr);
        tiles.back().data[0] = 1;
    }
    for (const Block& b : tiles)
        qn_imaging::freeRows (b.data);
    EXPECT_LE (qn_imaging::keptFreeBlockBytes(), 32 * mib);
    EXPECT_GT (qn_imaging::keptFreeBlockBytes(), 0u);

    // Kept blocks are handed out again before anything new is mapped.
    const size_t kept = qn_imaging::keptFreeBlockBytes();
    const Block again = allocate (tileRow, 256);
    ASSERT_NE (again.data, nullptr);
    EXPECT_LT (qn_imaging::keptFreeBlockBytes(), kept);
    qn_imaging::freeRows (again.data);
}
#endif

// Tile blocks are made on workers and freed on another thread, as finished
// tiles are: no block is ever handed to two owners at once.
TEST (PixelMemory, BlocksMovingBetweenThreadsAreNeverShared)
{
    constexpr int workers = 4;
    constexpr int rounds = 300;
    std::atomic<bool> overlap { false };
    std::vector<std::vector<Block>> handedOver (workers);

    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back ([&, w]
        {
            const uint8_t mark = static_cast<uint8_t> (w + 1);
            for (int r = 0; r < rounds; ++r)
            {
                Block b = allocate (tileRow, 256 + (r % 3) * 8);
                if (b.data == nullptr)
                    continue;
                std::memset (b.data, mark, b.bytes);
                std::this_thread::yield();
                if (b.data[0] != mark || b.data[b.bytes / 2] != mark || b.data[b.bytes - 1] != mark)
                    overlap = true;
                // Every other block is freed here, the rest later elsewhere.
                if (r % 2 == 0)
                    qn_imaging::freeRows (b.data);
                else
                    handedOver[size_t (w)].push_back (b);
            }
        });
    for (auto& t : pool)
        t.join();

    std::thread consumer ([&]
    {
        for (size_t w = 0; w < handedOver.size(); ++w)
            for (const Block& b : handedOver[w])
            {
                const uint8_t mark = static_cast<uint8_t> (w + 1);
                for (size_t i = 0; i < b.bytes; i += 4096)
                    if (b.data[i] != mark)
                        overlap = true;
                qn_imaging::freeRows (b.data);
            }
    });
    consumer.join();
    EXPECT_FALSE (overlap.load());
}
