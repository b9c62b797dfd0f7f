/*
 * Turns pointer drags into edits of a tool's point list, and the finished points into a shape. The
 * drag functions change the points in place according to the edit mode. The ellipse, freehand and
 * profile drags share moveByChange, which reads and updates a previous distance held by the
 * caller, so one such value has to last across a drag's events. shapeOf first checks the point
 * count with hasShapePoints, then fills the vertices, outline and scale for each type.
 */
#include "annotations/ToolRules.h"

#include <algorithm>
#include <cmath>

namespace tool_rules
{
void dragByMode (std::vector<Point>& points, int editMode, Point pointer)
{
    // With one point or none, there is no pair of points for the modes to act on.
    if (points.size() < 2)
        return;
    auto& first = points.front();
    auto& last = points.back();
    switch (editMode)
    {
        case 0: first = pointer; break;
        case 1: last = pointer; break;
        // Mode 2 example: first (0,0), last (10,10), pointer (12,-3) gives first (0,-3) and last
        // (12,10).
        case 2: first.y = pointer.y; last.x = pointer.x; break;
        case 3: first.x = pointer.x; last.y = pointer.y; break;
        case 5: last.x = pointer.x; break;
        case 6: first.x = pointer.x; break;
        case 7: first.y = pointer.y; break;
        case 9: last.y = pointer.y; break;
        default: break;
    }
}

void dragPoints (std::vector<Point>& points, int editMode, Point pointer)
{
    if (points.empty())
        return;
    // The first drag after the press only adds the second point at the pointer, whatever the mode.
    if (points.size() == 1)
        points.push_back (pointer);
    else
        dragByMode (points, editMode, pointer);
}

void moveByChange (std::vector<Point>& points, Distance distance, Distance& previous)
{
    // Example: previous (3,2) and distance (5,1) move every point by (2,-1).
    const double dx = distance.x - previous.x;
    const double dy = distance.y - previous.y;
    // Stored before the loop, so the next event gets only the change since this one.
    previous = distance;
    for (auto& p : points)
    {
        p.x += dx;
        p.y += dy;
    }
}

void dragEllipse (std::vector<Point>& points, int editMode, Point pointer, Distance distance, Distance& previous)
{
    // While drawing (mode 0) the second point stays where the first drag
    // event put it and the first one follows the pointer.
    if (editMode == 0)
        dragPoints (points, editMode, pointer);
    else
        moveByChange (points, distance, previous);
}

bool dragFreehand (std::vector<Point>& points, int editMode, Point pointer, Distance distance, Distance& previous)
{
    if (points.empty())
        return false;
    // Mode 0 reports a change even when the distance did not change.
    if (editMode == 0)
    {
        moveByChange (points, distance, previous);
        return true;
    }
    const auto& last = points.back();
    // Last point (10,10) and pointer (11,10.5) are about 1.12 apart, so nothing is added and the
    // call returns false.
    if (std::hypot (pointer.x - last.x, pointer.y - last.y) < freehandMinimumStep)
        return false;
    points.push_back (pointer);
    return true;
}

region_geometry::FloatRect freehandRepaintArea (const std::vector<Point>& points)
{
    if (points.empty())
        return {};
    const auto& last = points.back();
    // With a single point, the area is just the margin around it.
    const auto& before = points.size() > 1 ? points[points.size() - 2] : last;
    // Three widths of the 3-pixel line for the mitre, its half width and a
    // pixel of antialiasing, all around.
    constexpr double margin = 3.0 * 3.0 + 1.5 + 1.0;
    // Example: last (20,5) and before (10,8) give x0 -1.5, y0 -6.5, width 33 and height 26, with
    // the margin of 11.5.
    const double x0 = std::min (last.x, before.x) - margin, y0 = std::min (last.y, before.y) - margin;
    const double x1 = std::max (last.x, before.x) + margin, y1 = std::max (last.y, before.y) + margin;
    return { static_cast<float> (x0), static_cast<float> (y0), static_cast<float> (x1 - x0), static_cast<float> (y1 - y0) };
}

void dragGraph (std::vector<Point>& points, int editMode, Point pointer, Distance distance, Distance& previous)
{
    if (points.empty())
        return;
    if (points.size() == 1)
    {
        points.push_back (pointer);
        return;
    }
    switch (editMode)
    {
        case 4:
            // Both ends are set to the pointer's row first, and the shift by the distance change
            // is added after that.
            points.front().y = pointer.y;
            points.back().y = pointer.y;
            moveByChange (points, distance, previous);
            break;
        case 5:
            points.back().x = pointer.x;
            break;
        case 6:
            points.front().x = pointer.x < 0.0 ? 0.0 : pointer.x;
            break;
        default:
            break;
    }
}

bool hasShapePoints (int32_t kind, size_t count)
{
    // Any other count fails, so a rectangle with three points gives no shape.
    return kind == RegionType_Freehand ? count >= 1 : count == 2;
}

namespace
{
    using Kind = region_geometry::Outline::Kind;

    Point minCorner (Point a, Point b) { return { std::min (a.x, b.x), std::min (a.y, b.y) }; }
    Point maxCorner (Point a, Point b) { return { std::max (a.x, b.x), std::max (a.y, b.y) }; }

    region_geometry::Outline boxOutline (Kind kind, Point a, Point b)
    {
        region_geometry::Outline o;
        o.kind = kind;
        if (kind == Kind::rectangle)
            o.points = { minCorner (a, b), { std::abs (a.x - b.x), std::abs (a.y - b.y) } };
        else
            o.points = { minCorner (a, b), maxCorner (a, b) };
        return o;
    }
}

std::optional<Shape> shapeOf (int32_t kind, const std::vector<Point>& points, bool forPreview, double micronsPerPixel,
                              double previewMicronsPerPixel)
{
    if (! hasShapePoints (kind, points.size()))
        return std::nullopt;

    Shape shape;
    shape.type = kind;
    shape.micronsPerPixel = forPreview ? 0.0 : micronsPerPixel;

    switch (kind)
    {
        case RegionType_Freehand:
            // The freehand line's measure is a length in pixels only.
            shape.micronsPerPixel = 0.0;
            shape.vertices = points;
            shape.outline.kind = Kind::polyline;
            shape.outline.points = points;
            if (points.size() == 1)
                shape.outline.points.push_back ({ points[0].x + 0.5, points[0].y + 0.5 });
            break;

        case RegionType_Rectangle:
        case RegionType_Ellipse:
        case RegionType_Crop:
        {
            const auto a = points[0], b = points[1];
            // A preview keeps the points in the order drawn; a region gets them ordered as the min
            // and max corners.
            shape.vertices = forPreview ? points : std::vector<Point> { minCorner (a, b), maxCorner (a, b) };
            shape.outline = boxOutline (kind == RegionType_Ellipse ? Kind::ellipse : Kind::rectangle, a, b);
            break;
        }

        case RegionType_Arrow:
        {
            // Drawn from the release to the press: the head sits where the
            // drawing began.
            const auto p1 = points[0], p2 = points[1];
            const auto length = static_cast<float> (std::hypot (p2.x - p1.x, p2.y - p1.y));
            shape.vertices = { p1, p2 };
            shape.outline.kind = Kind::arrow;
            shape.outline.points = { p2, p1 };
            shape.outline.thickness = 2.0f;
            // For a length of 100, the head is 15 wide and 20 long; a zero-length arrow gets no
            // head.
            shape.outline.headWidth = 0.15f * length;
            shape.outline.headLength = 0.2f * length;
            break;
        }

        case RegionType_Ruler:
        case RegionType_Graph:
            shape.vertices = { points[0], points[1] };
            shape.outline.kind = Kind::line;
            shape.outline.points = { points[0], points[1] };
            shape.outline.thickness = 1.5f;
            if (forPreview)
                shape.micronsPerPixel = kind == RegionType_Ruler ? previewMicronsPerPixel : 1.0;
            break;

        default:
            // Types such as Unset pass the two-point check and end here with no shape.
            return std::nullopt;
    }
    return shape;
}
}
