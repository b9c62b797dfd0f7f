#include "annotations/RegionGrid.h"

#include <algorithm>
#include <cmath>

namespace
{
    bool meet (const juce::Rectangle<float>& a, const juce::Rectangle<float>& b)
    {
        return a.getX() <= b.getRight() && b.getX() <= a.getRight() && a.getY() <= b.getBottom()
            && b.getY() <= a.getBottom();
    }

    // At most this many cells: the grid's own lists stay small beside the
    // regions, whatever the image's size.
    constexpr double mostCells = 65536.0;
}

bool RegionGrid::cellRange (juce::Rectangle<float> r, int& x0, int& y0, int& x1, int& y1) const
{
    if (columns == 0 || rows == 0 || ! std::isfinite (r.getX()) || ! std::isfinite (r.getY())
        || ! std::isfinite (r.getRight()) || ! std::isfinite (r.getBottom()))
        return false;
    const auto cell = [this] (float v, int n) {
        return static_cast<int> (std::clamp (std::floor (v / cellSize), 0.0f, static_cast<float> (n - 1)));
    };
    x0 = cell (r.getX(), columns);
    x1 = cell (r.getRight(), columns);
    y0 = cell (r.getY(), rows);
    y1 = cell (r.getBottom(), rows);
    return true;
}

void RegionGrid::build (int imageWidth, int imageHeight, const std::vector<juce::Rectangle<float>>& bounds)
{
    count = bounds.size();
    regionBounds = bounds;
    large.clear();
    const double w = std::max (1, imageWidth), h = std::max (1, imageHeight);
    cellSize = static_cast<float> (std::max (256.0, std::ceil (std::sqrt (w * h / mostCells))));
    columns = static_cast<int> (std::ceil (w / cellSize));
    rows = static_cast<int> (std::ceil (h / cellSize));

    // Counted first, then filled: two passes over the regions, no list per
    // cell. A region outside the image goes to the edge cells (they are
    // clamped), so that it is still found where the view shows it.
    const size_t cells = static_cast<size_t> (columns) * static_cast<size_t> (rows);
    std::vector<uint32_t> counts (cells + 1, 0);
    std::vector<bool> apart (bounds.size(), false);
    for (size_t i = 0; i < bounds.size(); ++i)
    {
        int x0, y0, x1, y1;
        if (! cellRange (bounds[i], x0, y0, x1, y1)
            || int64_t (x1 - x0 + 1) * int64_t (y1 - y0 + 1) > mostCellsPerRegion)
        {
            apart[i] = true;
            large.push_back (static_cast<uint32_t> (i));
            continue;
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                ++counts[static_cast<size_t> (y) * static_cast<size_t> (columns) + static_cast<size_t> (x)];
    }
    cellStart.assign (cells + 1, 0);
    for (size_t c = 0; c < cells; ++c)
        cellStart[c + 1] = cellStart[c] + counts[c];
    cellNumbers.assign (cellStart[cells], 0);
    std::vector<uint32_t> filled (cellStart.begin(), cellStart.end() - 1);
    for (size_t i = 0; i < bounds.size(); ++i)
    {
        int x0, y0, x1, y1;
        if (apart[i] || ! cellRange (bounds[i], x0, y0, x1, y1))
            continue;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                cellNumbers[filled[static_cast<size_t> (y) * static_cast<size_t> (columns) + static_cast<size_t> (x)]++]
                    = static_cast<uint32_t> (i);
    }
}

void RegionGrid::query (juce::Rectangle<float> area, std::vector<uint32_t>& numbers) const
{
    numbers.clear();
    for (const uint32_t i : large)
        if (meet (regionBounds[i], area))
            numbers.push_back (i);

    int x0, y0, x1, y1;
    if (cellRange (area, x0, y0, x1, y1))
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const size_t c = static_cast<size_t> (y) * static_cast<size_t> (columns) + static_cast<size_t> (x);
                for (uint32_t k = cellStart[c]; k < cellStart[c + 1]; ++k)
                    if (meet (regionBounds[cellNumbers[k]], area))
                        numbers.push_back (cellNumbers[k]);
            }
    }
    // A region in several cells is found once per cell.
    std::sort (numbers.begin(), numbers.end());
    numbers.erase (std::unique (numbers.begin(), numbers.end()), numbers.end());
}

size_t RegionGrid::countUpTo (juce::Rectangle<float> area, size_t limit) const
{
    size_t n = 0;
    for (const uint32_t i : large)
        if (meet (regionBounds[i], area) && ++n > limit)
            return n;

    int x0, y0, x1, y1;
    if (! cellRange (area, x0, y0, x1, y1))
        return n;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            const size_t c = static_cast<size_t> (y) * static_cast<size_t> (columns) + static_cast<size_t> (x);
            for (uint32_t k = cellStart[c]; k < cellStart[c + 1]; ++k)
            {
                const auto& bounds = regionBounds[cellNumbers[k]];
                if (! meet (bounds, area))
                    continue;
                // A region in several cells counts in the first of them
                // that the area covers.
                int rx0, ry0, rx1, ry1;
                cellRange (bounds, rx0, ry0, rx1, ry1);
                if (std::max (rx0, x0) == x && std::max (ry0, y0) == y && ++n > limit)
                    return n;
            }
        }
    return n;
}
