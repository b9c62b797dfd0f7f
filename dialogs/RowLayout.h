#pragma once
// The small vertical row layout of the dialogs' controls, apart from any
// window: rows of given sizes stacked from the top of an area with a spacing
// between them, flexible rows sharing what the fixed rows leave, and
// bottom-anchored rows stacked upward from the bottom.
//
// The bottom-anchored rows start from the area's height, not from its
// bottom edge: an area that does not start at y = 0 puts them that much
// higher. The dialogs are laid out with this and look as they should.

#include <cstdint>
#include <vector>

struct RowLayoutRow
{
    bool visible = true;          // hidden rows take no room at all
    int32_t width = 0;
    int32_t height = 0;
    bool flexible = false;        // takes a share of the free height, at most cap
    int32_t cap = 0;
    bool fullWidth = false;       // as wide as the area
    bool bottomAnchored = false;
};

struct RowLayoutArea
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct RowPlacement
{
    bool placed = false;          // false for a hidden row
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One placement per row, in the rows' order.
std::vector<RowPlacement> layoutRows (const std::vector<RowLayoutRow>& rows, int spacing, const RowLayoutArea& area);

// The height the visible rows take from the area's top edge when the
// bottom-anchored rows sit one spacing below the others: every visible
// row's height (a flexible row's cap) and a spacing between each two. An area
// this high (plus its y) leaves no empty band between the two groups.
int32_t rowsHeight (const std::vector<RowLayoutRow>& rows, int spacing);
