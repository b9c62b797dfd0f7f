/*
 * Handles the mouse side of editing a region. hitTestHandle turns a point into a handle number
 * from anchors A and B, and cursorForHandle maps that same number to a cursor. outlineHit tests a
 * point against a displayed outline. The other functions give the rectangle a region is edited
 * over, an ellipse's far corner, a point clamped into the displayed image, and the row to select
 * after a deletion.
 */
#include "annotations/RegionHandles.h"

#include <algorithm>
#include <cmath>

namespace region_handles
{
int hitTestHandle (int32_t type, Point a, Point b, int x, int y)
{
    const double px = x, py = y;
    const double dxA = std::abs (a.x - px), dyA = std::abs (a.y - py);
    const double dxB = std::abs (b.x - px), dyB = std::abs (b.y - py);
    const double minX = std::min (a.x, b.x), maxX = std::max (a.x, b.x);
    const double minY = std::min (a.y, b.y), maxY = std::max (a.y, b.y);
    const bool withinX = minX <= px && px <= maxX;
    const bool withinY = minY <= py && py <= maxY;

    // The tests run in order and the first match wins. When no Graph test matches, the point still
    // goes on to the A and B corner tests.
    if (type == RegionType_Graph)
    {
        // The ends are found within 4 pixels; both are measured against A's
        // row, the line's own.
        if (dxA <= 4 && dyA <= 4)
            return 6;
        if (dxB <= 4 && dyA <= 4)
            return 5;
        // On A's or B's row, anywhere between the two columns, the point grabs the whole line
        // (handle 4).
        if (dyA <= 3 && withinX)
            return 4;
        if (dyB <= 3 && withinX)
            return 4;
    }

    // The tolerance is 3 pixels, inclusive. For Freehand only A can be grabbed.
    if (dxA <= 3 && dyA <= 3)
        return 0;
    if (type == RegionType_Freehand)
        return noHandle;
    if (dxB <= 3 && dyB <= 3)
        return 1;
    // Only Crop goes on to the mixed corners and the edges. For example, with A (10,10), B
    // (100,50) and the mouse at (99,12), dxB is 1 and dyA is 2, which gives 2.
    if (type != RegionType_Crop)
        return noHandle;

    if (dxB <= 3 && dyA <= 3)
        return 2;
    if (dxA <= 3 && dyB <= 3)
        return 3;
    if (dxA <= 3 && withinY)
        return 6;
    if (dxB <= 3 && withinY)
        return 5;
    if (dyA <= 3 && withinX)
        return 7;
    if (dyB <= 3 && withinX)
        return 9;
    return noHandle;
}

std::optional<juce::MouseCursor::StandardCursorType> cursorForHandle (int handle)
{
    using C = juce::MouseCursor;
    switch (handle)
    {
        case 0: return C::TopLeftCornerResizeCursor;
        case 1: return C::BottomRightCornerResizeCursor;
        case 2: return C::TopRightCornerResizeCursor;
        case 3: return C::BottomLeftCornerResizeCursor;
        case 4: return C::DraggingHandCursor;
        case 5:
        case 6: return C::LeftRightResizeCursor;
        case 7:
        case 9: return C::UpDownResizeCursor;
        // Any number not listed, including noHandle, gives no cursor.
        default: return std::nullopt;
    }
}

bool outlineHit (const juce::Path& displayOutline, juce::Point<float> p)
{
    // A point inside the path counts as a hit. Otherwise a thin outline near the point is caught
    // by an X of two 4-pixel diagonals centred on it.
    if (displayOutline.contains (p, 4.0f))
        return true;
    const juce::Line<float> falling (p.x - 2.0f, p.y - 2.0f, p.x + 2.0f, p.y + 2.0f);
    const juce::Line<float> rising (p.x - 2.0f, p.y + 2.0f, p.x + 2.0f, p.y - 2.0f);
    return displayOutline.intersectsLine (falling, 2.0f) || displayOutline.intersectsLine (rising, 2.0f);
}

IntRect editRectangle (bool wholeView, juce::Point<int> viewPosition, int viewWidth, int viewHeight,
                       juce::Point<int> viewOffset)
{
    if (wholeView)
        return { 0, 0, viewWidth, viewHeight };
    const int px = viewPosition.x, py = viewPosition.y;
    // The rectangle is widened by twice the offset and by however far the position is negative.
    // For example, position (-30,5), a view of 800 x 600 and offset (8,8) give {-30, 5, 846, 616}.
    return { px, py, viewWidth + 2 * viewOffset.x + (px < 0 ? -px : 0),
             viewHeight + 2 * viewOffset.y + (py < 0 ? -py : 0) };
}

Point ellipseFarCorner (Point a, Point b)
{
    // For example, A (10,10) and B (40,30) give (70,50).
    return { a.x + 2.0 * std::abs (a.x - b.x), a.y + 2.0 * std::abs (a.y - b.y) };
}

juce::Point<float> clampIntoImage (juce::Point<float> p, juce::Point<int> offset, int displayedWidth,
                                   int displayedHeight)
{
    const auto x0 = static_cast<float> (offset.x), y0 = static_cast<float> (offset.y);
    // Each coordinate is held between the offset and the offset plus the displayed size.
    return { juce::jlimit (x0, x0 + static_cast<float> (displayedWidth), p.x),
             juce::jlimit (y0, y0 + static_cast<float> (displayedHeight), p.y) };
}

int neighbourAfterDelete (size_t index, size_t count)
{
    if (count <= 1 || index >= count)
        return -1;
    // Picks the next row, or the previous one for the last row. For example, index 4 of 5 gives 3.
    return index + 1 < count ? static_cast<int> (index + 1) : static_cast<int> (index - 1);
}
}
