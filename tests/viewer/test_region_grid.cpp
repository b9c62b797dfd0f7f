// The grid that finds a document's regions in a part of the image: it finds
// exactly what a look at every region finds, in document order, for regions
// of every size and place (cells, a slide-wide outline, lines without width,
// regions past the image's edges) and areas of every size.

#include "annotations/RegionGrid.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    std::vector<uint32_t> everyRegionMeeting (const std::vector<juce::Rectangle<float>>& bounds, juce::Rectangle<float> area)
    {
        std::vector<uint32_t> numbers;
        for (size_t i = 0; i < bounds.size(); ++i)
        {
            const auto& b = bounds[i];
            if (b.getX() <= area.getRight() && area.getX() <= b.getRight() && b.getY() <= area.getBottom()
                && area.getY() <= b.getBottom())
                numbers.push_back (static_cast<uint32_t> (i));
        }
        return numbers;
    }
}

TEST (RegionGrid, FindsWhatALookAtEveryRegionFinds)
{
    std::mt19937 random (11);
    for (const auto [width, height] : { std::pair (40000, 30000), std::pair (300, 200), std::pair (1, 1), std::pair (200000, 1000) })
    {
        SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height));
        std::uniform_real_distribution<float> x (-500.0f, float (width) + 500.0f), y (-500.0f, float (height) + 500.0f);
        std::uniform_real_distribution<float> cell (0.0f, 60.0f);
        std::vector<juce::Rectangle<float>> bounds;
        for (int i = 0; i < 5000; ++i)
            bounds.emplace_back (x (random), y (random), cell (random), cell (random));
        // Lines along a row and a column, a point, an outline over the whole
        // slide and one far outside it.
        bounds.emplace_back (100.0f, 50.0f, 700.0f, 0.0f);
        bounds.emplace_back (70.0f, 10.0f, 0.0f, 900.0f);
        bounds.emplace_back (5.0f, 5.0f, 0.0f, 0.0f);
        bounds.emplace_back (0.0f, 0.0f, float (width), float (height));
        bounds.emplace_back (1.0e9f, -1.0e9f, 10.0f, 10.0f);

        RegionGrid grid;
        grid.build (width, height, bounds);
        std::vector<uint32_t> found;
        for (int q = 0; q < 400; ++q)
        {
            const float side = std::uniform_real_distribution<float> (0.0f, float (std::max (width, height)) / float (1 + q % 7)) (random);
            const juce::Rectangle<float> area (x (random), y (random), side, side * 0.6f);
            grid.query (area, found);
            ASSERT_EQ (found, everyRegionMeeting (bounds, area)) << area.toString();
        }
        for (const auto area : { juce::Rectangle<float> (0, 0, float (width), float (height)), juce::Rectangle<float> (5, 5, 0, 0),
                                 juce::Rectangle<float> (-1.0e12f, -1.0e12f, 2.0e12f, 2.0e12f) })
        {
            grid.query (area, found);
            EXPECT_EQ (found, everyRegionMeeting (bounds, area)) << area.toString();
        }
    }
}
