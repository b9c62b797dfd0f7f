/*
 * Keeps a grid of cells over the image in which each region is listed in every cell its bounds
 * reach, or in one separate list when it reaches more than mostCellsPerRegion cells or its bounds
 * are not finite. reset and build set the cells up. insert and remove keep each region's stored
 * bounds, its placed flag and the lists in step. remove finds the same cells again from the bounds
 * stored at insert, so a region's bounds change only through another insert. query and countUpTo
 * read the separate list first, then the cells under the area, and test every candidate with meet.
 */
#include "annotations/RegionGrid.h"

#include <algorithm>
#include <cmath>

RegionGrid::Cells RegionGrid::Cells::forImage (int imageWidth, int imageHeight)
{
    // At most this many cells: the grid's own lists stay small beside the
    // regions, whatever the image's size.
    constexpr double mostCells = 65536.0;
    Cells c;
    // A zero or negative size is taken as 1, which gives a grid of one cell.
    const double w = std::max (1, imageWidth), h = std::max (1, imageHeight);
    // The cell side is the square root of the area per cell, rounded up, but never below 256. For
    // a 100,000 x 100,000 image, sqrt (1e10 / 65536) is about 390.6, so cells are 391 pixels and
    // the grid is 256 x 256. For a 1000 x 800 image, cells are 256 pixels and the grid is 4 x 4.
    c.cellSize = static_cast<float> (std::max (256.0, std::ceil (std::sqrt (w * h / mostCells))));
    c.columns = static_cast<int> (std::ceil (w / c.cellSize));
    c.rows = static_cast<int> (std::ceil (h / c.cellSize));
    return c;
}

bool RegionGrid::Cells::range (juce::Rectangle<float> r, int& x0, int& y0, int& x1, int& y1) const
{
    if (columns == 0 || rows == 0 || ! std::isfinite (r.getX()) || ! std::isfinite (r.getY())
        || ! std::isfinite (r.getRight()) || ! std::isfinite (r.getBottom()))
        return false;
    const auto cell = [this] (float v, int n) {
        // A value outside the image is clamped to the first or last cell. For example, x = -50
        // gives floor (-0.195) = -1, which becomes column 0.
        return static_cast<int> (std::clamp (std::floor (v / cellSize), 0.0f, static_cast<float> (n - 1)));
    };
    x0 = cell (r.getX(), columns);
    x1 = cell (r.getRight(), columns);
    y0 = cell (r.getY(), rows);
    y1 = cell (r.getBottom(), rows);
    return true;
}

bool RegionGrid::Cells::isLarge (juce::Rectangle<float> r) const
{
    int x0, y0, x1, y1;
    // Bounds that are not finite count as large. With bounds spanning 9 x 8 cells, the count is
    // 72, which is above 64, so the region goes to the separate list.
    return ! range (r, x0, y0, x1, y1) || int64_t (x1 - x0 + 1) * int64_t (y1 - y0 + 1) > mostCellsPerRegion;
}

void RegionGrid::reset (int imageWidth, int imageHeight)
{
    cells = Cells::forImage (imageWidth, imageHeight);
    count = 0;
    regionBounds.clear();
    placed.clear();
    large.clear();
    // The cells' lists are made with the first region that needs them: a
    // document without regions costs nothing.
    cellNumbers.clear();
}

void RegionGrid::build (int imageWidth, int imageHeight, const std::vector<juce::Rectangle<float>>& bounds)
{
    reset (imageWidth, imageHeight);
    reserve (bounds.size());
    for (size_t i = 0; i < bounds.size(); ++i)
        insert (static_cast<uint32_t> (i), bounds[i]);
}

void RegionGrid::reserve (size_t n)
{
    regionBounds.reserve (n);
    placed.reserve (n);
}

void RegionGrid::insert (uint32_t number, juce::Rectangle<float> bounds)
{
    // Taking the number out first keeps it from being listed twice when it is inserted again with
    // new bounds.
    if (contains (number))
        remove (number);
    if (number >= regionBounds.size())
    {
        // Numbers may be sparse. Any gap gets default bounds and stays unplaced.
        regionBounds.resize (size_t (number) + 1);
        placed.resize (size_t (number) + 1, false);
    }
    regionBounds[number] = bounds;
    placed[number] = true;
    ++count;

    int x0, y0, x1, y1;
    if (cells.isLarge (bounds) || ! cells.range (bounds, x0, y0, x1, y1))
    {
        large.push_back (number);
        return;
    }
    // The cell lists are sized to cells.count() only when the first region that needs them
    // arrives.
    if (cellNumbers.empty())
        cellNumbers.resize (cells.count());
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            cellNumbers[cells.indexOf (x, y)].push_back (number);
}

void RegionGrid::remove (uint32_t number)
{
    if (! contains (number))
        return;
    placed[number] = false;
    --count;

    // Swapping with the last entry makes removal cheap, but the order of the list is not kept.
    const auto takeOut = [number] (std::vector<uint32_t>& list) {
        const auto it = std::find (list.begin(), list.end(), number);
        if (it != list.end())
        {
            *it = list.back();
            list.pop_back();
        }
    };
    const auto bounds = regionBounds[number];
    int x0, y0, x1, y1;
    // This is the same test insert made on the same stored bounds, so it leads to the same list or
    // cells.
    if (cells.isLarge (bounds) || ! cells.range (bounds, x0, y0, x1, y1))
    {
        takeOut (large);
        return;
    }
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            takeOut (cellNumbers[cells.indexOf (x, y)]);
}

void RegionGrid::query (juce::Rectangle<float> area, std::vector<uint32_t>& numbers) const
{
    numbers.clear();
    for (const uint32_t i : large)
        if (meet (regionBounds[i], area))
            numbers.push_back (i);

    int x0, y0, x1, y1;
    // With no cell lists yet, only the separate list can hold regions.
    if (! cellNumbers.empty() && cells.range (area, x0, y0, x1, y1))
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (const uint32_t k : cellNumbers[cells.indexOf (x, y)])
                    if (meet (regionBounds[k], area))
                        numbers.push_back (k);
    }
    // A region in several cells is found once per cell.
    std::sort (numbers.begin(), numbers.end());
    numbers.erase (std::unique (numbers.begin(), numbers.end()), numbers.end());
}

size_t RegionGrid::countUpTo (juce::Rectangle<float> area, size_t limit) const
{
    size_t n = 0;
    // Returns limit + 1 as soon as the count passes limit.
    for (const uint32_t i : large)
        if (meet (regionBounds[i], area) && ++n > limit)
            return n;

    int x0, y0, x1, y1;
    if (cellNumbers.empty() || ! cells.range (area, x0, y0, x1, y1))
        return n;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (const uint32_t k : cellNumbers[cells.indexOf (x, y)])
            {
                const auto& bounds = regionBounds[k];
                if (! meet (bounds, area))
                    continue;
                // A region in several cells counts in the first of them
                // that the area covers.
                int rx0, ry0, rx1, ry1;
                cells.range (bounds, rx0, ry0, rx1, ry1);
                // A region is counted only in the cell where its own range and the area's range
                // first overlap, at column max (rx0, x0) and row max (ry0, y0). For example, a
                // region in columns 2 to 4 and an area over columns 3 to 5 is counted only in
                // column 3.
                if (std::max (rx0, x0) == x && std::max (ry0, y0) == y && ++n > limit)
                    return n;
            }
    return n;
}
