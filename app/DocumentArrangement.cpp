/*
 * Computes the rectangles the document panel gives its floating windows: tiles split one side of
 * the panel, cascades step diagonally and wrap, keptInside clamps a moved window, minimised
 * windows line up along the bottom, and MinimisedState keeps what a restore needs.
 */
#include "app/DocumentArrangement.h"

namespace DocumentArrangement
{
std::vector<int> tileShares (int total, int n)
{
    std::vector<int> shares;
    if (n <= 0)
        return shares;
    const int share = total / n;
    shares.assign (static_cast<size_t> (n), share);
    // The first share takes the remainder: tileShares (10, 3) gives 4, 3, 3.
    shares.front() = total - share * (n - 1);
    return shares;
}

std::vector<juce::Rectangle<int>> tileBounds (int width, int height, int n, bool stacked)
{
    std::vector<juce::Rectangle<int>> bounds;
    int position = 0;
    // Positions accumulate, so tiles touch: width 10 and 3 windows side by side give x 0, 4 and 7.
    for (const int length : tileShares (stacked ? height : width, n))
    {
        bounds.push_back (stacked ? juce::Rectangle<int> (0, position, width, length)
                                  : juce::Rectangle<int> (position, 0, length, height));
        position += length;
    }
    return bounds;
}

juce::Rectangle<int> keptInside (juce::Rectangle<int> window, int width, int height, int minimumSize)
{
    // The furthest x is width less the part kept inside: with width 800 and minimumSize 50, a
    // 300-wide window at 900 moves to 750 and shrinks to 50, while a 30-wide one may go to 770.
    const int x = juce::jlimit (0, juce::jmax (0, width - juce::jmin (minimumSize, window.getWidth())), window.getX());
    const int y = juce::jlimit (0, juce::jmax (0, height - juce::jmin (minimumSize, window.getHeight())), window.getY());
    return { x, y, juce::jlimit (0, juce::jmax (0, width - x), window.getWidth()),
             juce::jlimit (0, juce::jmax (0, height - y), window.getHeight()) };
}

juce::Rectangle<int> cascadeBounds (int index, juce::Rectangle<int> window, int width, int height, int step,
                                    int minimumSize)
{
    step = juce::jmax (1, step);
    const int room = juce::jmin (width, height) - minimumSize;
    // The number of places before the cascade wraps: a 600 by 400 panel, minimumSize 100 and step
    // 30 leave room 300 and 11 places, so index 11 is back at the corner.
    const int places = room > 0 ? room / step + 1 : 1;
    const int offset = (juce::jmax (0, index) % places) * step;
    return { offset, offset, juce::jlimit (0, juce::jmax (0, width - offset), window.getWidth()),
             juce::jlimit (0, juce::jmax (0, height - offset), window.getHeight()) };
}

juce::Rectangle<int> minimisedBounds (const std::vector<juce::Rectangle<int>>& otherMinimised,
                                      int titleBarBottom, int panelHeight)
{
    int x = 0;
    for (const auto& other : otherMinimised)
        x = juce::jmax (x, other.getRight());
    const int height = titleBarBottom + 2;
    return { x, panelHeight - height, minimisedWidth, height };
}

int nextDocument (int index, int count)
{
    if (count <= 0)
        return -1;
    // An index out of range, a negative one included, goes to the first document.
    return index + 1 < count && index >= 0 ? index + 1 : 0;
}

juce::Rectangle<int> MinimisedState::minimise (juce::Rectangle<int> bounds, juce::Point<int> viewPosition,
                                               const std::vector<juce::Rectangle<int>>& otherMinimised,
                                               int titleBarBottom, int panelHeight)
{
    savedBounds = bounds;
    savedViewPosition = viewPosition;
    minimised = true;
    return minimisedBounds (otherMinimised, titleBarBottom, panelHeight);
}
}
