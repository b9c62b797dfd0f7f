#pragma once
// Where a tile sits in a view's pyramid, and where it sits in its parent's
// 2 x 2 group. Every ordered container of tiles, quads, requests and results
// orders keys by level, then row, then column.

#include <cstdint>

// Column x, row y and level of a tile; level 0 is the coarsest layer of a chain.
struct TileKey
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t level = 0;

    bool operator== (const TileKey& other) const { return x == other.x && y == other.y && level == other.level; }
    bool operator!= (const TileKey& other) const { return ! (*this == other); }

    // Level, then row, then column.
    bool operator< (const TileKey& other) const
    {
        if (level != other.level)
            return level < other.level;
        if (y != other.y)
            return y < other.y;
        return x < other.x;
    }
};

// A tile's place in its parent's 2 x 2 group, from the parities of its
// column and row. Masks of several quadrants are sums of these.
enum QuadrantCode : int32_t
{
    QuadrantCode_None = -1,          // no position set yet
    QuadrantCode_TopLeft = 1,        // x even, y even
    QuadrantCode_TopRight = 2,       // x odd, y even
    QuadrantCode_BottomRight = 4,    // x odd, y odd
    QuadrantCode_BottomLeft = 8,     // x even, y odd

    QuadrantCode_TopRow = 3,
    QuadrantCode_RightColumn = 6,
    QuadrantCode_LeftColumn = 9,
    QuadrantCode_BottomRow = 12,
    QuadrantCode_All = 15,
};

// The quadrant of a tile at column x, row y. Parities are taken from the
// low bit, so negative positions still give one of the four codes.
inline int quadrantFromPosition (int32_t x, int32_t y)
{
    const bool oddX = (x & 1) != 0;
    const bool oddY = (y & 1) != 0;
    if (! oddY)
        return oddX ? QuadrantCode_TopRight : QuadrantCode_TopLeft;
    return oddX ? QuadrantCode_BottomRight : QuadrantCode_BottomLeft;
}
