#pragma once
// How a region on the view is grabbed, without any component: which handle
// lies under the pointer and the cursor it shows, whether a click hits the
// outline, the rectangle a region covers while it is reshaped, the pointer
// kept inside the image for the crop area and the profile line, and which
// region is selected after one is deleted. AnnotationPath and AnnotationSet
// call these from their mouse and keyboard callbacks.

#include "annotations/RegionGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace region_handles
{
    using region_geometry::IntRect;
    using region_geometry::Point;

    // The handles and what each grabs: 0 anchor A, 1 anchor B, 2 the corner
    // (B x, A y), 3 the corner (A x, B y), 4 the whole line, 5 B's x, 6 A's
    // x, 7 A's y, 9 B's y. -1 is none; 8 does not occur.
    constexpr int noHandle = -1;

    // The handle under (x, y) for a region of that type whose anchors lie at
    // a and b in the region's own coordinates. The freehand line offers
    // handle 0 only, the crop area its corners and edges, the profile line
    // its ends and its length; every other type A and B.
    int hitTestHandle (int32_t type, Point a, Point b, int x, int y);

    // The cursor shown over a handle; none for no handle (the cursor stays).
    std::optional<juce::MouseCursor::StandardCursorType> cursorForHandle (int handle);

    // Whether a click at p (the region's coordinates) hits an outline drawn
    // there: inside it (every sub-path closed, curves flattened within 4
    // pixels), or crossed by either diagonal of a 4-pixel cross centred on
    // p (curves flattened within 2 pixels), so that thin lines can be hit.
    bool outlineHit (const juce::Path& displayOutline, juce::Point<float> p);

    // The rectangle, in the view's coordinates, that a region covers while
    // one of its handles is dragged: the whole view for the crop area and
    // the profile line; for the others the view's position in its parent,
    // grown so that every place the pointer can reach in the viewport lies
    // inside it.
    IntRect editRectangle (bool wholeView, juce::Point<int> viewPosition, int viewWidth, int viewHeight,
                           juce::Point<int> viewOffset);

    // The ellipse is reshaped by its bounding box: its anchor B (the centre)
    // becomes the corner opposite A.
    Point ellipseFarCorner (Point a, Point b);

    // A pointer kept inside the displayed image, which starts at offset.
    juce::Point<float> clampIntoImage (juce::Point<float> p, juce::Point<int> offset, int displayedWidth,
                                       int displayedHeight);

    // Which region of a layer to select after deleting the one at index:
    // the next one, or the one before when it was the last; -1 when it was
    // the only one. Indexes are those before the deletion.
    int neighbourAfterDelete (size_t index, size_t count);
}
