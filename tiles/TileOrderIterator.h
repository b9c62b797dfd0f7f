#pragma once
// Visits every cell of a tile grid once, filling the grid from its top-left
// corner outwards: in 8 x 8 blocks whose cells follow nested 2 x 2 groups
// (inside a block lying wholly in the grid every fourth cell completes a
// 2 x 2 group, the unit the layers merge into a coarser tile, and every
// sixteenth a 4 x 4 group), the blocks in square shells growing from block
// (0, 0): block column k top to bottom, then block row k right to left.
// Whole-level prefetches and the thumbnail's preview thread read levels in
// this order so that coarser tiles complete early.
//
// A plain value used on its user's stack; next() takes the iterator's own
// lock.

#include "platform/qn_lock.h"

#include <cstdint>

class TileOrderIterator
{
public:
    TileOrderIterator() = default;
    ~TileOrderIterator() = default;

    TileOrderIterator (const TileOrderIterator&) = delete;
    TileOrderIterator& operator= (const TileOrderIterator&) = delete;

    // Starts a walk over an across x down grid; level is carried for the caller.
    void reset (int across, int down, int level);

    // Returns the done flag from before advancing, gives the current cell in
    // outColumn/outRow, then advances. While the result is false the cell is
    // the next one of the walk.
    bool next (int& outColumn, int& outRow);

    int getLevel() const { return level; }
    int getAcross() const { return across; }
    int getDown() const { return down; }

private:
    void advance();
    void startNextBlock();

    int32_t across = 0;
    int32_t down = 0;
    int32_t column = 0;
    int32_t row = 0;
    int32_t highestColumn = 0;
    int32_t highestRow = 0;
    int32_t stepCount = 0;   // steps taken in the current block, 0..63
    int32_t state = 0;       // 0 first block, 1 going down a block column, 2 going left along a block row
    bool done = false;
    int32_t level = 0;
    qn_critical_section lock;
};
