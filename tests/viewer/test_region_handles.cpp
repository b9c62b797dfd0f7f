// Grabbing regions, without components: the handle under the pointer for
// each region type, the cursor over it, outline hits, the rectangle a region
// covers while it is reshaped, and the neighbour selected after a deletion.

#include "annotations/RegionHandles.h"

#include <gtest/gtest.h>

namespace
{
    using region_geometry::Point;
    namespace h = region_handles;
}

TEST (RegionHandles, HandleUnderThePointerByType)
{
    // A at (100, 100), B at (200, 150); the profile line's B sits one row
    // lower than A, as the view builds it.
    const Point a { 100, 100 }, b { 200, 150 }, lineB { 200, 101 };
    struct Case
    {
        const char* what;
        int32_t type;
        int x, y;
        int handle;
    };
    const Case cases[] = {
        // Every shape: 3 pixels from an anchor grabs it, 4 does not.
        { "rectangle A+3", RegionType_Rectangle, 103, 97, 0 },
        { "rectangle A+4", RegionType_Rectangle, 104, 100, -1 },
        { "rectangle B-3", RegionType_Rectangle, 197, 153, 1 },
        { "rectangle B+4", RegionType_Rectangle, 200, 154, -1 },
        { "rectangle edge", RegionType_Rectangle, 150, 100, -1 },
        { "ellipse B", RegionType_Ellipse, 200, 150, 1 },
        { "arrow A", RegionType_Arrow, 100, 100, 0 },
        { "ruler B+3", RegionType_Ruler, 203, 150, 1 },
        { "unknown type B", 9, 200, 150, 1 },
        // The freehand line offers handle 0 only.
        { "freehand A", RegionType_Freehand, 102, 102, 0 },
        { "freehand B", RegionType_Freehand, 200, 150, -1 },
        // The crop area: anchors, the other two corners, the four edges.
        { "crop A", RegionType_Crop, 100, 100, 0 },
        { "crop B", RegionType_Crop, 200, 150, 1 },
        { "crop top right", RegionType_Crop, 198, 102, 2 },
        { "crop bottom left", RegionType_Crop, 103, 147, 3 },
        { "crop left edge", RegionType_Crop, 97, 125, 6 },
        { "crop right edge", RegionType_Crop, 203, 125, 5 },
        { "crop right edge + 4", RegionType_Crop, 204, 125, -1 },
        { "crop top edge", RegionType_Crop, 150, 103, 7 },
        { "crop bottom edge", RegionType_Crop, 150, 147, 9 },
        { "crop bottom edge + 4", RegionType_Crop, 150, 154, -1 },
        { "crop inside", RegionType_Crop, 150, 125, -1 },
        { "crop edge beyond the corner", RegionType_Crop, 97, 160, -1 },
        // The profile line: its ends within 4, both against A's row; the
        // line itself within 3 of either row between the ends.
        { "line A+4", RegionType_Graph, 104, 104, 6 },
        { "line A-5", RegionType_Graph, 95, 100, -1 },
        { "line B-4", RegionType_Graph, 196, 104, 5 },
        { "line B, 4 below A's row", RegionType_Graph, 200, 104, 5 },
        { "line B, 4 below its own row", RegionType_Graph, 200, 105, -1 },
        { "line middle +3", RegionType_Graph, 150, 103, 4 },
        { "line middle, 3 from B's row", RegionType_Graph, 150, 104, 4 },
        { "line middle +5", RegionType_Graph, 150, 105, -1 },
        { "line beyond its end", RegionType_Graph, 210, 101, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (h::hitTestHandle (c.type, a, c.type == RegionType_Graph ? lineB : b, c.x, c.y), c.handle) << c.what;
}

TEST (RegionHandles, CursorOfEachHandle)
{
    using C = juce::MouseCursor;
    const std::pair<int, C::StandardCursorType> cursors[] = {
        { 0, C::TopLeftCornerResizeCursor },     { 1, C::BottomRightCornerResizeCursor },
        { 2, C::TopRightCornerResizeCursor },    { 3, C::BottomLeftCornerResizeCursor },
        { 4, C::DraggingHandCursor },            { 5, C::LeftRightResizeCursor },
        { 6, C::LeftRightResizeCursor },         { 7, C::UpDownResizeCursor },
        { 9, C::UpDownResizeCursor },
    };
    for (const auto& [handle, cursor] : cursors)
    {
        const auto shown = h::cursorForHandle (handle);
        ASSERT_TRUE (shown.has_value()) << handle;
        EXPECT_EQ (*shown, cursor) << handle;
    }
    EXPECT_FALSE (h::cursorForHandle (-1).has_value());
    EXPECT_FALSE (h::cursorForHandle (8).has_value());
}

TEST (RegionHandles, OutlineHits)
{
    juce::Path box;
    box.addRectangle (10.0f, 10.0f, 100.0f, 50.0f);
    juce::Path ruler;
    ruler.addLineSegment ({ 0.0f, 0.0f, 100.0f, 0.0f }, 1.5f);
    juce::Path vee;   // an open line, as a freehand region draws it
    vee.startNewSubPath (0.0f, 0.0f);
    vee.lineTo (50.0f, 50.0f);
    vee.lineTo (100.0f, 0.0f);
    juce::Path ellipse;
    ellipse.addEllipse (0.0f, 0.0f, 100.0f, 40.0f);

    struct Case
    {
        const char* what;
        const juce::Path* path;
        float x, y;
        bool hit;
    };
    const Case cases[] = {
        { "inside the box", &box, 50, 30, true },
        { "within the cross of the right edge", &box, 111.5f, 30, true },
        { "beyond the cross", &box, 114, 30, false },
        { "on the thin ruler", &ruler, 50, 0, true },
        { "the cross reaches the ruler", &ruler, 50, 2, true },
        { "3 pixels off the ruler", &ruler, 50, 3, false },
        // Sub-paths count as closed: inside the open "V" is a hit.
        { "inside the open V", &vee, 50, 20, true },
        { "outside the V", &vee, 50, 60, false },
        { "inside the ellipse", &ellipse, 50, 20, true },
        { "off the ellipse's corner", &ellipse, 3, 3, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (h::outlineHit (*c.path, { c.x, c.y }), c.hit) << c.what;
}

TEST (RegionHandles, EditRectangleEllipseCornerAndClamp)
{
    // Crop and profile line: the whole view.
    EXPECT_EQ (h::editRectangle (true, { -50, -30 }, 600, 460, { 100, 80 }), (h::IntRect { 0, 0, 600, 460 }));
    // Others: from the view's position, grown by twice the offset and by the
    // scrolled-away part.
    EXPECT_EQ (h::editRectangle (false, { -50, -30 }, 600, 460, { 100, 80 }), (h::IntRect { -50, -30, 850, 650 }));
    EXPECT_EQ (h::editRectangle (false, { 0, 20 }, 600, 460, { 100, 80 }), (h::IntRect { 0, 20, 800, 620 }));

    EXPECT_EQ (h::ellipseFarCorner ({ 10, 20 }, { 20, 40 }), (Point { 30, 60 }));

    struct Clamp
    {
        juce::Point<float> in, out;
    };
    const Clamp clamps[] = {
        { { 150, 120 }, { 150, 120 } }, { { -40, 120 }, { 100, 120 } }, { { 900, 120 }, { 500, 120 } },
        { { 150, 10 }, { 150, 80 } },   { { 150, 999 }, { 150, 380 } },
    };
    for (const auto& c : clamps)
        EXPECT_EQ (h::clampIntoImage (c.in, { 100, 80 }, 400, 300), c.out) << c.in.x << ", " << c.in.y;
}

TEST (RegionHandles, NeighbourSelectedAfterADeletion)
{
    struct Case
    {
        size_t index, count;
        int next;
    };
    const Case cases[] = {
        { 0, 3, 1 }, { 1, 3, 2 }, { 2, 3, 1 }, { 0, 2, 1 }, { 1, 2, 0 }, { 0, 1, -1 }, { 0, 0, -1 }, { 5, 3, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (h::neighbourAfterDelete (c.index, c.count), c.next) << c.index << " of " << c.count;
}
