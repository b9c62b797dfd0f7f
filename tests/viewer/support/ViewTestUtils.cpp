/*
 * Implements the view test helpers. isComplete looks up every tile entry that the displayed
 * layer's level covers for an area, and pollUntilComplete alternates polling the view and
 * rechecking until that holds or a deadline passes. The colour helpers compute expected pixels
 * from FakeTileLoader's pattern or UnreadableTile's hatch constants. showsHatch sorts each pixel
 * of an area by its diagonal, (x + y) modulo the hatch period. It then searches for a phase where
 * exactly lineWidth consecutive diagonals are line-coloured and all of those are actually seen.
 */
#include "ViewTestUtils.h"

#include "views/UnreadableTile.h"

#include <algorithm>
#include <chrono>
#include <iterator>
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
    // With no displayed layer there is no level to look tiles up on, so the area counts as
    // incomplete.
    if (view.getDisplayedLayer() == nullptr)
        return false;
    const TileRange range = view.getTileRange (area, true);
    const int level = view.getDisplayedLayer()->getLevel();
    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
        {
            const auto it = view.getTileMap().find ({ level, row, column });
            // A missing entry, an entry without an image, or a placeholder each make the area
            // incomplete, and the first one found ends the scan.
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
        // Polling before each check lets the view file requests and collect finished tiles. The
        // deadline is tested only after a failed check, so a result that lands just in time still
        // returns true.
        view.pollView (area);
        if (isComplete (view, area))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A 1 ms sleep keeps the loop from spinning while the workers render.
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

Rgb hatchColour (int x, int y)
{
    // The double modulo keeps the diagonal in 0..period-1 when x + y is negative: with a period of
    // 12, x + y = -1 gives (-1 % 12 + 12) % 12 = 11.
    const int diagonal = ((x + y) % UnreadableTile::period + UnreadableTile::period) % UnreadableTile::period;
    const juce::Colour c (diagonal < UnreadableTile::lineWidth ? UnreadableTile::lineColour : UnreadableTile::groundColour);
    return { c.getRed(), c.getGreen(), c.getBlue() };
}

bool showsHatch (const juce::Image& image, juce::Rectangle<int> area, int* phase)
{
    const int period = UnreadableTile::period;
    // Diagonal 0 is below lineWidth, so it is a line, and diagonal lineWidth is the first ground
    // one; these give the two reference colours.
    const Rgb line = hatchColour (0, 0), ground = hatchColour (UnreadableTile::lineWidth, 0);
    // Per diagonal index: -1 unseen, 0 ground, 1 line.
    int kind[UnreadableTile::period];
    std::fill (std::begin (kind), std::end (kind), -1);
    if (area.isEmpty() || ! image.getBounds().contains (area))
        return false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const Rgb p = pixelAt (image, x, y);
            const int k = p == line ? 1 : p == ground ? 0 : -1;
            // No negative correction is needed here because the containment check above keeps x
            // and y non-negative.
            int& seen = kind[(x + y) % period];
            // A third colour, or one diagonal showing both colours, rules out the hatch at once.
            if (k < 0 || (seen >= 0 && seen != k))
                return false;
            seen = k;
        }
    // Exactly lineWidth neighbouring diagonals are lines.
    for (int first = 0; first < period; ++first)
    {
        // Each candidate first is where a run of lineWidth line diagonals begins; diagonals the
        // area never touched match any candidate.
        bool matches = true;
        for (int d = 0; d < period && matches; ++d)
        {
            const bool isLine = (d - first + period) % period < UnreadableTile::lineWidth;
            matches = kind[d] < 0 || kind[d] == (isLine ? 1 : 0);
        }
        // The line diagonals must really appear, so an all-ground area or one too small to show
        // them fails; with lineWidth 2 and first 11, diagonals 11 and 0 must both be 1.
        bool linesSeen = true;
        for (int d = 0; d < UnreadableTile::lineWidth; ++d)
            linesSeen = linesSeen && kind[(first + d) % period] == 1;
        if (matches && linesSeen)
        {
            if (phase != nullptr)
                *phase = first;
            return true;
        }
    }
    return false;
}
}
