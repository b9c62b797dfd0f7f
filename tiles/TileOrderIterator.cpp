#include "tiles/TileOrderIterator.h"

#include <algorithm>
#include <array>

namespace
{
    constexpr int blockSize = 8;
    constexpr int blockCells = blockSize * blockSize;

    struct Offset { int dx, dy; };

    // Cell k of a block has the base-4 digits d2 d1 d0; each digit names a
    // quadrant (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left) and
    // the cell lies at offset(d2) * 4 + offset(d1) * 2 + offset(d0). The walk
    // moves by the difference between consecutive cells.
    struct BlockSteps
    {
        std::array<Offset, blockCells - 1> steps {};

        BlockSteps()
        {
            constexpr Offset quadrant[4] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
            std::array<Offset, blockCells> cells {};
            for (int k = 0; k < blockCells; ++k)
            {
                const int d2 = (k >> 4) & 3, d1 = (k >> 2) & 3, d0 = k & 3;
                cells[k] = { quadrant[d2].dx * 4 + quadrant[d1].dx * 2 + quadrant[d0].dx,
                             quadrant[d2].dy * 4 + quadrant[d1].dy * 2 + quadrant[d0].dy };
            }
            for (int k = 0; k + 1 < blockCells; ++k)
                steps[k] = { cells[k + 1].dx - cells[k].dx, cells[k + 1].dy - cells[k].dy };
        }
    };

    const BlockSteps& blockSteps()
    {
        static const BlockSteps table;
        return table;
    }
}

void TileOrderIterator::reset (int gridAcross, int gridDown, int gridLevel)
{
    qn_scoped_lock guard (lock);
    across = gridAcross;
    down = gridDown;
    level = gridLevel;
    column = 0;
    row = 0;
    highestColumn = 0;
    highestRow = 0;
    stepCount = 0;
    state = 0;
    // An empty grid has no cell to give, not even (0, 0).
    done = across <= 0 || down <= 0;
}

bool TileOrderIterator::next (int& outColumn, int& outRow)
{
    qn_scoped_lock guard (lock);
    const bool wasDone = done;
    outColumn = column;
    outRow = row;
    advance();
    return wasDone;
}

void TileOrderIterator::advance()
{
    // Cells outside the grid are passed over at once; every block begins
    // inside the grid, so the loop always ends.
    for (;;)
    {
        if (done)
            return;

        highestColumn = std::min (std::max (highestColumn, column), across - 1);
        highestRow = std::min (std::max (highestRow, row), down - 1);

        if (stepCount < blockCells - 1)
        {
            const Offset step = blockSteps().steps[static_cast<size_t> (stepCount)];
            column += step.dx;
            row += step.dy;
            ++stepCount;
            if (column >= across || row >= down)
                continue;
            return;
        }

        // The block's last cell (its row 7, column 0) has been visited.
        stepCount = 0;
        startNextBlock();
        return;
    }
}

void TileOrderIterator::startNextBlock()
{
    const bool columnsRemain = across > highestColumn + 1;

    switch (state)
    {
        case 0:
            if (columnsRemain)
            {
                column = highestColumn + 1;
                row = 0;
                state = 1;
            }
            else
            {
                row += 1;
                state = 2;
                done = row >= down;
            }
            break;

        case 1:
            if (row + 1 >= down)
            {
                column = highestColumn + 1;
                row = 0;
                done = column >= across;
            }
            else
            {
                row += 1;
                if (row > highestRow)
                    state = 2;
            }
            break;

        default:
            if (column != 0)
            {
                column -= blockSize;
                row -= blockSize - 1;
            }
            else if (columnsRemain)
            {
                column = highestColumn + 1;
                row = 0;
                state = 1;
            }
            else
            {
                // The next block row starts at its last block column.
                const int lastBlockStart = highestColumn - (blockSize - 1);
                column = (lastBlockStart + blockSize - 1) / blockSize * blockSize;
                row += 1;
                done = row >= down;
            }
            break;
    }
}
