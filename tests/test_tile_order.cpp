/*
 * Tests TileOrderIterator, which walks the cells of an across x down grid. Inside 8 x 8 blocks it
 * goes through nested 2 x 2 quadrants; the blocks themselves go in growing square shells from the
 * top-left corner. next() returns false while it yields a cell and true once the walk is done, and
 * reset() starts a new walk. The checks compare the walk with referenceWalk, built independently
 * from the description, on every grid up to 89 x 89, plus hand-picked block orders and edge cases.
 */
#include "tiles/TileOrderIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
    using Cell = std::pair<int, int>;

    // Collects the cells by calling next until it returns true. It stops after across * down + 1
    // cells, so a walk that never finishes still ends with a list one cell too long.
    std::vector<Cell> walk (int across, int down, int level = 0)
    {
        TileOrderIterator it;
        it.reset (across, down, level);
        std::vector<Cell> cells;
        int x = 0, y = 0;
        while (! it.next (x, y))
        {
            cells.emplace_back (x, y);
            if (cells.size() > static_cast<size_t> (across) * down + 1)
                break; // a runaway walk: the caller's checks will fail
        }
        return cells;
    }

    // The order in which the walk enters its 8 x 8 blocks.
    std::vector<Cell> blockOrder (const std::vector<Cell>& cells)
    {
        std::vector<Cell> blocks;
        for (const Cell& c : cells)
        {
            // Integer division by 8 maps a cell to its block; the block is recorded the first time
            // the walk enters it.
            const Cell block { c.first / 8, c.second / 8 };
            if (std::find (blocks.begin(), blocks.end(), block) == blocks.end())
                blocks.push_back (block);
        }
        return blocks;
    }

    // The reference, written from the description of the walk rather than
    // from its state machine: inside a block, cell k's base-4 digits pick
    // nested quadrants (top-left, top-right, bottom-right, bottom-left);
    // blocks go in square shells: for k = 0, 1, ..., block column k from the
    // top down to row k, then block row k from column k - 1 back to 0. Where
    // the grid has fewer block rows or columns, the shells are cut off.
    std::vector<Cell> referenceWalk (int across, int down)
    {
        std::vector<Cell> inBlock;
        const Cell quadrant[4] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        // For k = 6 the base-4 digits are 0, 1, 2: quadrant 0 adds nothing at scale 4, quadrant 1
        // adds (2, 0) at scale 2, and quadrant 2 adds (1, 1) at scale 1, giving cell (3, 1).
        for (int k = 0; k < 64; ++k)
        {
            int x = 0, y = 0;
            for (int digit = 2, scale = 4; digit >= 0; --digit, scale /= 2)
            {
                const Cell& q = quadrant[(k >> (2 * digit)) & 3];
                x += q.first * scale;
                y += q.second * scale;
            }
            inBlock.emplace_back (x, y);
        }

        // Rounded up, so a partial last block still counts.
        const int blocksAcross = (across + 7) / 8;
        const int blocksDown = (down + 7) / 8;
        std::vector<Cell> blocks;
        // For 4 x 3 blocks, shell k = 2 gives column 2 rows 0 to 2, then row 2 columns 1 and 0.
        // Shell 3 gives only column 3 rows 0 to 2, since there is no block row 3.
        for (int k = 0; k < std::max (blocksAcross, blocksDown); ++k)
        {
            if (k < blocksAcross)
                for (int j = 0; j <= std::min (k, blocksDown - 1); ++j)
                    blocks.emplace_back (k, j);
            if (k < blocksDown)
                for (int i = std::min (k - 1, blocksAcross - 1); i >= 0; --i)
                    blocks.emplace_back (i, k);
        }

        std::vector<Cell> cells;
        for (const Cell& b : blocks)
            for (const Cell& c : inBlock)
            {
                const int x = b.first * 8 + c.first, y = b.second * 8 + c.second;
                // Cells of a partial block that fall outside the grid are skipped, keeping the
                // in-block order of the rest.
                if (x < across && y < down)
                    cells.emplace_back (x, y);
            }
        return cells;
    }
}

TEST (TileOrderIterator, SingleCellThenDone)
{
    TileOrderIterator it;
    // The level passed to reset is only stored and read back.
    it.reset (1, 1, 7);
    EXPECT_EQ (it.getLevel(), 7);
    int x = -1, y = -1;
    EXPECT_FALSE (it.next (x, y));
    EXPECT_EQ (x, 0);
    EXPECT_EQ (y, 0);
    EXPECT_TRUE (it.next (x, y));
    // Once done, further calls keep returning true.
    EXPECT_TRUE (it.next (x, y)); // stays done

    // reset starts over.
    it.reset (2, 1, 3);
    // A 2 x 1 grid yields (0, 0) and then (1, 0).
    EXPECT_FALSE (it.next (x, y));
    EXPECT_FALSE (it.next (x, y));
    EXPECT_EQ (x, 1);
    EXPECT_TRUE (it.next (x, y));
}

TEST (TileOrderIterator, EmptyGridIsDoneAtOnce)
{
    // Zero or negative sizes give no cells at all.
    for (auto [a, d] : { Cell { 0, 0 }, Cell { 0, 5 }, Cell { 5, 0 }, Cell { -1, 3 } })
    {
        TileOrderIterator it;
        it.reset (a, d, 0);
        int x = 0, y = 0;
        EXPECT_TRUE (it.next (x, y)) << a << "x" << d;
    }
}

TEST (TileOrderIterator, SmallGridStartsInNestedQuadrants)
{
    const std::vector<Cell> cells = walk (5, 3);
    ASSERT_EQ (cells.size(), 15u);
    // The first four cells fill the top-left 2 x 2 quadrant. The next quadrant to the right is
    // skipped over its missing bottom row, so 5 x 3 runs (2, 0) to (2, 1), then (2, 2), (3, 2).
    const std::vector<Cell> start { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 2, 0 }, { 3, 0 }, { 3, 1 }, { 2, 1 }, { 2, 2 }, { 3, 2 } };
    EXPECT_EQ (std::vector<Cell> (cells.begin(), cells.begin() + 10), start);

    // A whole block: every fourth cell closes a 2 x 2 group.
    const std::vector<Cell> block = walk (8, 8);
    ASSERT_EQ (block.size(), 64u);
    // Cell 16 has base-4 digits 1, 0, 0: the top-right 4 x 4 quadrant, at (4, 0). Cell 63 has
    // digits 3, 3, 3: three bottom-left steps reaching (0, 7).
    EXPECT_EQ (block[16], (Cell { 4, 0 }));
    EXPECT_EQ (block.back(), (Cell { 0, 7 }));
    for (size_t i = 0; i < 64; i += 4)
    {
        // Clearing bit 0 rounds both coordinates down to even, naming the 2 x 2 group of each
        // cell.
        const int gx = block[i].first & ~1, gy = block[i].second & ~1;
        for (size_t k = 1; k < 4; ++k)
            EXPECT_EQ ((Cell { block[i + k].first & ~1, block[i + k].second & ~1 }), (Cell { gx, gy })) << i;
    }
}

TEST (TileOrderIterator, BlocksGrowInSquareShells)
{
    struct Case { int across, down; std::vector<Cell> blocks; };
    // 32 x 24 has 4 x 3 blocks, so the last shell has only its column; 16 x 40 (2 x 5 blocks) and
    // 40 x 16 (5 x 2 blocks) grow along their longer side in two-block strips.
    const Case cases[] = {
        { 32, 24, { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 2, 0 }, { 2, 1 }, { 2, 2 }, { 1, 2 }, { 0, 2 }, { 3, 0 }, { 3, 1 }, { 3, 2 } } },
        { 16, 40, { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 1, 2 }, { 0, 2 }, { 1, 3 }, { 0, 3 }, { 1, 4 }, { 0, 4 } } },
        { 40, 16, { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { 2, 0 }, { 2, 1 }, { 3, 0 }, { 3, 1 }, { 4, 0 }, { 4, 1 } } },
    };
    for (const Case& c : cases)
    {
        const std::vector<Cell> cells = walk (c.across, c.down);
        EXPECT_EQ (cells.size(), static_cast<size_t> (c.across * c.down));
        EXPECT_EQ (blockOrder (cells), c.blocks) << c.across << "x" << c.down;
    }
}

TEST (TileOrderIterator, EveryGridUpTo89VisitsEachCellOnceInReferenceOrder)
{
    for (int across = 1; across <= 89; ++across)
        for (int down = 1; down <= 89; ++down)
        {
            const std::vector<Cell> cells = walk (across, down);
            std::vector<char> seen (static_cast<size_t> (across) * down, 0);
            for (const Cell& c : cells)
            {
                ASSERT_TRUE (c.first >= 0 && c.first < across && c.second >= 0 && c.second < down)
                    << across << "x" << down << ": " << c.first << "," << c.second;
                // Each cell is marked as seen when visited; a second visit of the same cell fails.
                ASSERT_EQ (seen[static_cast<size_t> (c.second) * across + c.first]++, 0)
                    << across << "x" << down << ": " << c.first << "," << c.second << " twice";
            }
            ASSERT_EQ (cells.size(), seen.size()) << across << "x" << down;
            ASSERT_EQ (cells, referenceWalk (across, down)) << across << "x" << down;
        }
}
