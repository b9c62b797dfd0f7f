#pragma once
// Which of a document's regions lie in a part of the image, without a look
// at every region: a grid over the image whose cells list the regions their
// outlines reach. A slide's regions are mostly small (cells, nuclei), so a
// region sits in one cell or a few; the few that span many cells (a tumour
// outline) are kept apart and always taken. Regions come, go and move one
// at a time: a change costs the cells of the region changed.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

class RegionGrid
{
public:
    // The cells over an image: their size, and which of them a rectangle
    // (image pixels) reaches. A rectangle outside the image reaches the
    // edge cells (they are clamped), so that a region there is still found
    // where the view shows it.
    struct Cells
    {
        float cellSize = 256.0f;
        int columns = 0, rows = 0;

        // Sizes the cells for an image: at least 256 pixels, at most 65,536
        // cells whatever the image's size.
        static Cells forImage (int imageWidth, int imageHeight);
        size_t count() const { return static_cast<size_t> (columns) * static_cast<size_t> (rows); }
        // The first and last column and row a rectangle reaches; false for
        // one that is not finite or an empty grid.
        bool range (juce::Rectangle<float> r, int& x0, int& y0, int& x1, int& y1) const;
        // Whether a rectangle reaches so many cells that it is kept apart.
        bool isLarge (juce::Rectangle<float> r) const;
        size_t indexOf (int column, int row) const
        {
            return static_cast<size_t> (row) * static_cast<size_t> (columns) + static_cast<size_t> (column);
        }
        bool operator== (const Cells& other) const
        {
            return cellSize == other.cellSize && columns == other.columns && rows == other.rows;
        }
    };

    // Whether two rectangles meet, edges included (an outline may have no
    // width or height).
    static bool meet (const juce::Rectangle<float>& a, const juce::Rectangle<float>& b)
    {
        return a.getX() <= b.getRight() && b.getX() <= a.getRight() && a.getY() <= b.getBottom()
            && b.getY() <= a.getBottom();
    }

    // An empty grid over an image of width x height.
    void reset (int imageWidth, int imageHeight);
    // Indexes bounds (image pixels; a region's number is its place in the
    // list) over an image of width x height.
    void build (int imageWidth, int imageHeight, const std::vector<juce::Rectangle<float>>& bounds);
    // Makes room for numbers below n, so that the grid does not move its
    // lists while they grow towards it.
    void reserve (size_t n);

    // A region's number with its bounds; taken out again with the same
    // number (its bounds are kept). A number is in the grid at most once.
    void insert (uint32_t number, juce::Rectangle<float> bounds);
    void remove (uint32_t number);
    bool contains (uint32_t number) const { return number < placed.size() && placed[number]; }
    juce::Rectangle<float> boundsOf (uint32_t number) const { return regionBounds[number]; }

    // The numbers, ascending, of the regions whose bounds meet area (edges
    // included).
    void query (juce::Rectangle<float> area, std::vector<uint32_t>& numbers) const;

    // How many regions' bounds meet area, counted up to more than limit:
    // what lies in view is counted without a list of it.
    size_t countUpTo (juce::Rectangle<float> area, size_t limit) const;

    size_t size() const { return count; }
    const Cells& getCells() const { return cells; }
    // The numbers listed in a cell, and those kept apart, in no order.
    const std::vector<uint32_t>& numbersIn (size_t cell) const
    {
        static const std::vector<uint32_t> none;
        return cell < cellNumbers.size() ? cellNumbers[cell] : none;
    }
    const std::vector<uint32_t>& largeNumbers() const { return large; }

    // A region spanning more cells than this is kept apart.
    static constexpr int mostCellsPerRegion = 64;

private:
    Cells cells;
    size_t count = 0;
    std::vector<juce::Rectangle<float>> regionBounds;
    std::vector<bool> placed;
    std::vector<std::vector<uint32_t>> cellNumbers;
    std::vector<uint32_t> large;
};
