#pragma once
// Which of a document's regions lie in a part of the image, without a look
// at every region: a grid over the image whose cells list the regions their
// outlines reach. A slide's regions are mostly small (cells, nuclei), so a
// region sits in one cell or a few; the few that span many cells (a tumour
// outline) are kept apart and always taken.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

class RegionGrid
{
public:
    // Indexes bounds (image pixels; a region's number is its place in the
    // list) over an image of width x height.
    void build (int imageWidth, int imageHeight, const std::vector<juce::Rectangle<float>>& bounds);

    // The numbers, ascending, of the regions whose bounds meet area (edges
    // included: an outline may have no width or height).
    void query (juce::Rectangle<float> area, std::vector<uint32_t>& numbers) const;

    // How many regions' bounds meet area, counted up to more than limit:
    // what lies in view is counted without a list of it.
    size_t countUpTo (juce::Rectangle<float> area, size_t limit) const;

    size_t size() const { return count; }

    // A region spanning more cells than this is kept apart.
    static constexpr int mostCellsPerRegion = 64;

private:
    float cellSize = 256.0f;
    int columns = 0, rows = 0;
    size_t count = 0;
    std::vector<juce::Rectangle<float>> regionBounds;
    // Cell c's numbers are cellNumbers[cellStart[c] .. cellStart[c + 1]).
    std::vector<uint32_t> cellStart, cellNumbers;
    std::vector<uint32_t> large;

    bool cellRange (juce::Rectangle<float> r, int& x0, int& y0, int& x1, int& y1) const;
};
