#include "ViewTestUtils.h"

#include <chrono>
#include <thread>

namespace viewtest
{
qn_ptr<FakeTileLoader> makeLoader (const std::vector<qn_level_size>& levels, int tile, int type)
{
    return qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create (levels, tile, tile, type));
}

juce::Rectangle<int> wholeView (ImageView& view)
{
    return view.getLocalBounds();
}

bool isComplete (ImageView& view, juce::Rectangle<int> area)
{
    if (view.getDisplayedLayer() == nullptr)
        return false;
    const TileRange range = view.getTileRange (area, true);
    const int level = view.getDisplayedLayer()->getLevel();
    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
        {
            const auto it = view.getTileMap().find ({ level, row, column });
            if (it == view.getTileMap().end() || ! it->second.hasImage() || it->second.placeholder)
                return false;
        }
    return true;
}

bool pollUntilComplete (ImageView& view, juce::Rectangle<int> area, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    for (;;)
    {
        view.pollView (area);
        if (isComplete (view, area))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

Rgb pixelAt (const juce::Image& image, int x, int y)
{
    const juce::Colour c = image.getPixelAt (x, y);
    return { c.getRed(), c.getGreen(), c.getBlue() };
}

Rgb fakeColour (int x, int y, int fileLevel)
{
    return { FakeTileLoader::pixelValue (4, x, y, fileLevel, 0), FakeTileLoader::pixelValue (4, x, y, fileLevel, 1),
             FakeTileLoader::pixelValue (4, x, y, fileLevel, 2) };
}
}
