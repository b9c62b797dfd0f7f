#pragma once
// What the drawing tools do, without any component: how the points of a
// drawing follow the pointer in each edit mode, and the shape each tool
// writes into a region (vertices, outline, type, the microns per pixel its
// measures use). AnnotationToolBase and its subclasses hold the points and
// call these; the region editor uses the same tools to reshape a region.

#include "annotations/RegionGeometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tool_rules
{
    using region_geometry::Point;

    // A whole-pixel distance of the pointer from its press.
    struct Distance
    {
        int x = 0, y = 0;
        bool operator== (const Distance& other) const { return x == other.x && y == other.y; }
    };

    // What a drag changes once two points exist, by edit mode. The edit mode
    // of a region being reshaped is the handle grabbed, so the modes follow
    // the handles: 0 the first point, 1 the last, 2 the first's y and the
    // last's x (a top-right corner), 3 the first's x and the last's y (a
    // bottom-left corner), 5 and 6 the last's and the first's x, 7 and 9 the
    // first's and the last's y. Any other mode changes nothing.
    void dragByMode (std::vector<Point>& points, int editMode, Point pointer);

    // The drag of the rectangle, arrow, ruler and crop tools: the first drag
    // event adds the second point, later ones go by the edit mode.
    void dragPoints (std::vector<Point>& points, int editMode, Point pointer);

    // The ellipse: in mode 0 as dragPoints; in any other mode both points
    // move by how much the drag distance changed since the previous event.
    void dragEllipse (std::vector<Point>& points, int editMode, Point pointer, Distance distance,
                      Distance& previous);

    // The freehand line: drawing (any mode but 0) adds the pointer when it
    // lies 1.2 pixels or more from the last point; mode 0 moves every point
    // by the change of the drag distance. True when the points changed.
    bool dragFreehand (std::vector<Point>& points, int editMode, Point pointer, Distance distance,
                       Distance& previous);
    constexpr double freehandMinimumStep = 1.2;

    // What a point added to a freehand line changes on screen: the new piece
    // and the joint it makes at the point before (a mitred joint of the
    // 3-pixel preview line reaches at most 3 line widths beyond its corner),
    // in the tool's coordinates. The rest of the line is drawn as before.
    region_geometry::FloatRect freehandRepaintArea (const std::vector<Point>& points);

    // The profile line: mode 4 puts both ends on the pointer's row and then
    // moves them by the change of the drag distance; mode 5 moves the last
    // point's x, mode 6 the first point's x (never left of 0).
    void dragGraph (std::vector<Point>& points, int editMode, Point pointer, Distance distance, Distance& previous);

    // Moves every point by the change of the drag distance since the previous
    // event, and remembers the distance.
    void moveByChange (std::vector<Point>& points, Distance distance, Distance& previous);

    // How many points a tool needs to write a shape: one for the freehand
    // line, exactly two for every other tool.
    bool hasShapePoints (int32_t kind, size_t count);

    // The shape a tool writes, from its points (already mapped to image
    // pixels when a region is created, as drawn for a preview).
    struct Shape
    {
        std::vector<Point> vertices;        // handed to the measure
        region_geometry::Outline outline;
        int32_t type = RegionType_Unset;
        double micronsPerPixel = 0.0;       // what the measure is given
    };

    // forPreview: the preview's vertices and scale (the points as drawn; no
    // micron measures but the ruler's and the profile line's). Otherwise the
    // region's: the corners of a box ordered, micronsPerPixel passed on.
    // previewMicronsPerPixel is the ruler's microns per screen pixel. None
    // when the points do not make a shape.
    std::optional<Shape> shapeOf (int32_t kind, const std::vector<Point>& points, bool forPreview,
                                  double micronsPerPixel, double previewMicronsPerPixel = 0.0);
}
