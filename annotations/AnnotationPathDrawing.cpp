// How a region looks: its outline as a path, and the drawing of shape,
// selection, ruler ticks and handles.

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

    // Half the height of "X" in the label font: the half-length of a ruler's
    // end ticks, measured once.
    float tickHalfLength()
    {
        static float halfLength = -1.0f;
        if (halfLength < 0.0f)
        {
            juce::AttributedString text ("X");
            text.setFont (juce::Font (geometry::labelFontHeight));
            text.setJustification (juce::Justification::centredLeft);
            juce::TextLayout layout;
            layout.createLayout (text, geometry::labelMaxWidth);
            halfLength = layout.getHeight() / 2.0f;
        }
        return halfLength;
    }

    const juce::Colour rulerGrey (64, 64, 64);
    const juce::Colour handleYellow (255, 255, 0);
    const juce::Colour handleGreen (0, 255, 0);
    const juce::Colour handleOutline (25, 25, 255);
}

void AnnotationPath::prepareRulerTicks()
{
    tickHalfLength();
}

float AnnotationPath::rulerEndReach()
{
    // A handle is a circle 7 across with a 1-pixel outline; a tick is 1.5
    // wide, its half-length along the end.
    return std::max (3.5f + 0.5f, tickHalfLength() + 0.75f);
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

juce::Colour AnnotationPath::lineShadeOf (int32_t type, juce::Colour lineColour)
{
    return type == RegionType_Ruler ? rulerGrey : lineColour;
}

void AnnotationPath::drawLine (juce::Graphics& target, const juce::Path& shape, const juce::AffineTransform& transform,
                               float scale, int32_t type) const
{
    if (type == RegionType_Ruler)
    {
        target.strokePath (shape, juce::PathStrokeType (1.5f));

        // A tick across each end, made in image units and turned with the
        // ruler, so it keeps its screen size at every zoom.
        const float k = tickHalfLength();
        const float s = scale > 0.0f ? scale : 1.0f;
        const auto angle = static_cast<float> (std::atan2 (anchorA.y - anchorB.y, anchorA.x - anchorB.x))
                           + juce::MathConstants<float>::halfPi;
        for (const auto& end : { toFloat (anchorA), toFloat (anchorB) })
        {
            juce::Path tick;
            tick.addLineSegment ({ end.x - k / s, end.y, end.x + k / s, end.y }, 1.5f / s);
            tick.applyTransform (juce::AffineTransform::rotation (angle, end.x, end.y).followedBy (transform));
            target.strokePath (tick, juce::PathStrokeType (1.5f));
        }
        return;
    }
    if (type == RegionType_Arrow)
        target.fillPath (shape);
    target.strokePath (shape, juce::PathStrokeType (lineWidthAt (scale)));
}

bool AnnotationPath::prepareLine (RegionStrokeCache& cache, const juce::AffineTransform& transform, float scale,
                                  int32_t type, OutlineOnScreen& shapeOnScreen)
{
    const float lineWidth = lineWidthAt (scale);
    // A ruler's ticks reach past its ends.
    auto area = [&]
    {
        const float reach = lineWidth + (type == RegionType_Ruler ? tickHalfLength() + 2.0f : 2.0f);
        return shapeOnScreen.get().getBounds().expanded (reach).getSmallestIntegerContainer();
    };
    auto draw = [&] (juce::Graphics& target) { drawLine (target, shapeOnScreen.get(), transform, scale, type); };
    return cache.prepare ({ outlineVersion, transform, lineWidth, type }, area, draw);
}

void AnnotationPath::drawRegion (juce::Graphics& g, const juce::AffineTransform& transform, juce::Colour lineColour,
                                 float scale, RegionStrokeCache* cache, const juce::Rectangle<int>* keepInside)
{
    // A region with no outline (too few usable vertices, or a type this
    // system does not draw) shows nothing, not even handles.
    if (outline.isEmpty())
        return;

    const auto& shown = getShownAttributes();
    const int32_t type = shown.type;
    const bool selected = shown.selected;

    // Everything from here on is clipped to keepInside, once, when the first
    // thing that may reach past it is drawn: the kept runs of a plain region
    // are known to lie inside and need no clip.
    std::optional<juce::Graphics::ScopedSaveState> clippedInside;
    auto stayInside = [&]
    {
        if (keepInside != nullptr && ! clippedInside)
        {
            clippedInside.emplace (g);
            g.reduceClipRegion (*keepInside);
        }
    };

    OutlineOnScreen shapeOnScreen (outline, transform);

    // The line in one colour: the ruler's with its end ticks, an arrow's body
    // and outline, any other shape's outline.
    const juce::Colour lineShade = lineShadeOf (type, lineColour);
    if (cache != nullptr && prepareLine (*cache, transform, scale, type, shapeOnScreen))
    {
        if (keepInside != nullptr && ! keepInside->contains (cache->getBounds()))
            stayInside();
        cache->fill (g, lineShade);
    }
    else
    {
        stayInside();
        g.setColour (lineShade);
        drawLine (g, shapeOnScreen.get(), transform, scale, type);
    }

    if (type != RegionType_Ruler && type != RegionType_Graph)
    {
        if (selected)
        {
            stayInside();
            g.setColour (juce::Colours::black);
            g.strokePath (shapeOnScreen.get(), juce::PathStrokeType (1.0f));
        }
        else if (shown.negative)
        {
            stayInside();
            const float dashes[] = { 4.0f, 4.0f };
            juce::Path dashed;
            juce::PathStrokeType (1.0f).createDashedStroke (dashed, shapeOnScreen.get(), dashes, 2);
            g.setColour (juce::Colours::black);
            g.fillPath (dashed);
        }
    }

    if (! selected || getParentComponent() == nullptr)
        return;

    stayInside();
    const auto a = toFloat (anchorA).transformedBy (transform);
    const auto b = toFloat (anchorB).transformedBy (transform);
    if (type == RegionType_Freehand)
    {
        drawHandle (g, a, handleYellow);
    }
    else if (type == RegionType_Crop)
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
