// How a region looks: its outline as a path, its shape drawn as every
// region's is (RegionDrawing), and its handles while it is selected on a
// view.

#include "annotations/AnnotationPath.h"

#include "annotations/AnnotationTools.h"
#include "annotations/AnnotationValues.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
    namespace geometry = region_geometry;

    juce::Point<float> toFloat (geometry::Point p)
    {
        return { static_cast<float> (p.x), static_cast<float> (p.y) };
    }

    juce::Point<float> toFloat (juce::Point<double> p)
    {
        return p.toFloat();
    }

    const juce::Colour handleYellow (255, 255, 0);
    const juce::Colour handleGreen (0, 255, 0);
    const juce::Colour handleOutline (25, 25, 255);
}

float AnnotationPath::rulerEndReach()
{
    return region_drawing::rulerEndReach();
}

juce::Path AnnotationPath::makePath (const geometry::Outline& shape)
{
    using Kind = geometry::Outline::Kind;
    juce::Path path;
    const auto& p = shape.points;

    switch (shape.kind)
    {
        case Kind::polyline:
        case Kind::polygon:
            if (! p.empty())
            {
                path.startNewSubPath (toFloat (p[0]));
                for (size_t k = 1; k < p.size(); ++k)
                    path.lineTo (toFloat (p[k]));
                if (shape.kind == Kind::polygon)
                    path.closeSubPath();
            }
            break;

        case Kind::rectangle:
            if (p.size() >= 2)
                path.addRectangle (static_cast<float> (p[0].x), static_cast<float> (p[0].y),
                                   static_cast<float> (p[1].x), static_cast<float> (p[1].y));
            break;

        case Kind::ellipse:
            if (p.size() >= 2)
                path.addEllipse (static_cast<float> (std::min (p[0].x, p[1].x)),
                                 static_cast<float> (std::min (p[0].y, p[1].y)),
                                 static_cast<float> (std::abs (p[1].x - p[0].x)),
                                 static_cast<float> (std::abs (p[1].y - p[0].y)));
            break;

        case Kind::arrow:
            if (p.size() >= 2)
                path.addArrow ({ toFloat (p[0]), toFloat (p[1]) }, shape.thickness, shape.headWidth, shape.headLength);
            break;

        case Kind::line:
            if (p.size() >= 2)
                path.addLineSegment ({ toFloat (p[0]), toFloat (p[1]) }, shape.thickness);
            break;

        case Kind::none:
            break;
    }
    return path;
}

void AnnotationPath::drawHandle (juce::Graphics& g, juce::Point<float> centre, juce::Colour fill) const
{
    const juce::Rectangle<float> circle (centre.x - 3.5f, centre.y - 3.5f, 7.0f, 7.0f);
    g.setColour (fill);
    g.fillEllipse (circle);
    g.setColour (handleOutline);
    g.drawEllipse (circle, 1.0f);
}

region_drawing::Look AnnotationPath::getLook() const
{
    const auto& shown = getShownAttributes();
    region_drawing::Look look;
    look.outline = &getOutline();
    look.outlineVersion = outlineVersion;
    look.type = shown.type;
    look.anchorA = anchorA;
    look.anchorB = anchorB;
    look.selected = shown.selected;
    look.negative = shown.negative;
    return look;
}

const juce::Path& AnnotationPath::noOutline()
{
    static const juce::Path none;
    return none;
}

void AnnotationPath::drawRegion (juce::Graphics& g, const juce::AffineTransform& transform, juce::Colour lineColour,
                                 float scale, RegionStrokeCache* cache, const juce::Rectangle<int>* keepInside)
{
    // A region with no outline (too few usable vertices, or a type this
    // system does not draw) shows nothing, not even handles.
    if (isOutlineEmpty())
        return;

    const auto look = getLook();
    region_drawing::drawShape (g, look, transform, lineColour, scale, cache, keepInside);
    if (! look.selected || getParentComponent() == nullptr)
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    if (keepInside != nullptr)
        g.reduceClipRegion (*keepInside);
    const auto a = toFloat (anchorA).transformedBy (transform);
    const auto b = toFloat (anchorB).transformedBy (transform);
    if (look.type == RegionType_Freehand)
    {
        drawHandle (g, a, handleYellow);
    }
    else if (look.type == RegionType_Crop)
    {
        drawHandle (g, a, handleYellow);
        drawHandle (g, b, handleYellow);
        drawHandle (g, { a.x, b.y }, handleYellow);
        drawHandle (g, { b.x, a.y }, handleYellow);
        if (cropIcon != nullptr)
        {
            const auto middle = (a + b) / 2.0f;
            cropIcon->drawWithin (g, { middle.x - 16.0f, middle.y - 16.0f, 32.0f, 32.0f },
                                  juce::RectanglePlacement::centred, 1.0f);
        }
    }
    else
    {
        drawHandle (g, a, handleYellow);
        drawHandle (g, b, handleGreen);
    }
}
