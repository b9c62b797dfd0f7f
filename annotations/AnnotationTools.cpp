/*
 * Implements the drawing tools. A factory picks the tool class for a region type, and mouse events
 * become press and drag calls that reshape the tool's point list. To show the preview, paint
 * builds a throwaway region from those points. On release, createRegion shifts the points by the
 * tool's position, maps them through the given transform and writes the shape into the caller's
 * region. Both the preview and the final write go through writeShape, which asks tool_rules for
 * the shape and hands its vertices and outline to the region.
 */
#include "annotations/AnnotationTools.h"

#include "annotations/AnnotationPath.h"

namespace
{
    // Copies each geometry point into the region's vertex type, in order; an empty list gives an
    // empty vector.
    std::vector<AnnotationPath::Vertex> toVertices (const std::vector<region_geometry::Point>& points)
    {
        std::vector<AnnotationPath::Vertex> vertices;
        vertices.reserve (points.size());
        for (const auto& p : points)
            vertices.push_back ({ p.x, p.y });
        return vertices;
    }
}

AnnotationToolBase::AnnotationToolBase()
{
    setOpaque (false);
}

// Only the ruler receives micronsPerScreenPixel. A kind outside the seven cases gives null, so
// callers must check the result before use.
std::unique_ptr<AnnotationToolBase> AnnotationToolBase::createForKind (int32_t kind, double micronsPerScreenPixel)
{
    switch (kind)
    {
        case RegionType_Freehand:  return std::make_unique<FreehandTool>();
        case RegionType_Rectangle: return std::make_unique<RectangleTool>();
        case RegionType_Ellipse:   return std::make_unique<EllipseTool>();
        case RegionType_Arrow:     return std::make_unique<ArrowTool>();
        case RegionType_Ruler:     return std::make_unique<RulerTool> (micronsPerScreenPixel);
        case RegionType_Crop:      return std::make_unique<CropTool>();
        case RegionType_Graph:     return std::make_unique<GraphTool>();
        default:                   return nullptr;
    }
}

//==============================================================================
void AnnotationToolBase::press (Point pointer)
{
    // Clearing first means a new press never extends an earlier drag's shape; the press point
    // becomes element 0.
    points.clear();
    points.push_back (pointer);
}

void AnnotationToolBase::drag (Point pointer, Distance)
{
    // The rule reshapes the list in place according to editMode; the distance is ignored here, and
    // only the subclasses pass it on.
    tool_rules::dragPoints (points, editMode, pointer);
    repaint();
}

void AnnotationToolBase::beginEdit (Point a, Point b, int mode)
{
    // Replaces whatever was drawn with just the two anchors, so the drags that follow reshape them
    // under the given mode.
    editMode = mode;
    points = { a, b };
}

void AnnotationToolBase::mouseDown (const juce::MouseEvent& e)
{
    press ({ e.position.x, e.position.y });
}

void AnnotationToolBase::mouseDrag (const juce::MouseEvent& e)
{
    // The distance is the whole-pixel offset from where the drag began, taken from the event as
    // integers.
    drag ({ e.position.x, e.position.y }, { e.getDistanceFromDragStartX(), e.getDistanceFromDragStartY() });
}

//==============================================================================
bool AnnotationToolBase::writeShape (AnnotationPath& region, const std::vector<Point>& shapePoints, bool forPreview,
                                     double micronsPerPixel)
{
    // When shapeOf finds no shape, the region is left untouched and false goes back to the caller.
    const auto shape = tool_rules::shapeOf (getKind(), shapePoints, forPreview, micronsPerPixel,
                                            previewMicronsPerPixel());
    if (! shape)
        return false;
    region.measureRegion (toVertices (shape->vertices), AnnotationPath::makePath (shape->outline), shape->type,
                          shape->micronsPerPixel);
    return true;
}

bool AnnotationToolBase::createRegion (AnnotationPath& region, const juce::AffineTransform& m, double micronsPerPixel)
{
    // Too few points for this kind ends here, before any attribute of the region changes.
    if (! tool_rules::hasShapePoints (getKind(), points.size()))
        return false;

    region.setSelectedAttribute (true);
    region.expandEmptyLabel();
    region.setMicronsPerPixel (micronsPerPixel);

    // The points are the tool's own; its position in its parent brings them
    // into the coordinates that m maps to image pixels.
    std::vector<Point> mapped;
    mapped.reserve (points.size());
    // Example: a point at (5, 7) in a tool placed at (100, 40) becomes (105, 47) before m maps it.
    const double x0 = getX(), y0 = getY();
    for (const auto& p : points)
    {
        double x = p.x + x0, y = p.y + y0;
        m.transformPoint (x, y);
        mapped.push_back ({ x, y });
    }
    return writeShape (region, mapped, false, micronsPerPixel);
}

bool AnnotationToolBase::createRegion (const juce::AffineTransform& viewportToImage, double micronsPerPixel,
                                       ViewAnnotationRegion& region)
{
    // A region of any other class is refused with false rather than written.
    auto* path = dynamic_cast<AnnotationPath*> (&region);
    return path != nullptr && createRegion (*path, viewportToImage, micronsPerPixel);
}

bool AnnotationToolBase::previewRegion (AnnotationPath& region)
{
    if (! tool_rules::hasShapePoints (getKind(), points.size()))
        return false;

    region.setSelectedAttribute (true);
    region.expandEmptyLabel();
    // The preview uses the points unmapped, in the tool's own coordinates, with 0 as microns per
    // pixel; the ruler's scale reaches shapeOf through previewMicronsPerPixel.
    return writeShape (region, points, true, 0.0);
}

void AnnotationToolBase::paint (juce::Graphics& g)
{
    // A fresh region is made on each paint, labelled only when labelFlag is set; the crop and
    // graph tools clear that flag.
    const qn_ptr<AnnotationPath> preview = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (false, labelFlag));
    if (previewRegion (*preview))
        preview->drawRegion (g, transform, colour, 1.0f);
}

//==============================================================================
void FreehandTool::drag (Point pointer, Distance distance)
{
    if (! tool_rules::dragFreehand (points, editMode, pointer, distance, previousDistance))
        return;
    // Mode 0 moves the whole line, so any part may have moved and the whole component is
    // repainted.
    if (editMode == 0)
    {
        repaint();
        return;
    }
    // Drawing: only the new piece changes, however long the line is.
    const auto a = tool_rules::freehandRepaintArea (points);
    // The area is in tool coordinates. Mapping it through transform and rounding outward to whole
    // pixels makes the repainted rectangle cover the new piece on screen.
    repaint (juce::Rectangle<float> (a.x, a.y, a.width, a.height).transformedBy (transform).getSmallestIntegerContainer());
}

void FreehandTool::beginEditPoints (const std::vector<Point>& list)
{
    // Mode 0 is the moving mode that drag tests for; the given list replaces the points.
    editMode = 0;
    points = list;
}

void EllipseTool::drag (Point pointer, Distance distance)
{
    tool_rules::dragEllipse (points, editMode, pointer, distance, previousDistance);
    repaint();
}

void EllipseTool::beginEdit (Point a, Point b, int mode)
{
    AnnotationToolBase::beginEdit (a, b, mode);
    // Clearing the stored distance keeps the first drag of a new edit from being measured against
    // the last drag of the previous one.
    previousDistance = {};
}

CropTool::CropTool()
{
    // setColor is overridden to do nothing, so this grey stays for the tool's life.
    colour = juce::Colour (80, 80, 80);
    labelFlag = false;
}

GraphTool::GraphTool()
{
    colour = juce::Colour (120, 120, 120).withAlpha (static_cast<juce::uint8> (128));
    labelFlag = false;
}

void GraphTool::drag (Point pointer, Distance distance)
{
    tool_rules::dragGraph (points, editMode, pointer, distance, previousDistance);
    repaint();
}

void GraphTool::beginEdit (Point a, Point b, int mode)
{
    AnnotationToolBase::beginEdit (a, b, mode);
    previousDistance = {};
}
