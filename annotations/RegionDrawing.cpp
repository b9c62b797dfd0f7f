#include "annotations/RegionDrawing.h"

#include "annotations/RegionGeometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
    // Half the height of "X" in the label font: the half-length of a ruler's
    // end ticks, measured once on the message thread (a text layout uses the
    // toolkit's fonts) and read on any.
    std::atomic<float> rulerTickHalfLength { -1.0f };

    float tickHalfLength()
    {
        auto halfLength = rulerTickHalfLength.load (std::memory_order_relaxed);
        if (halfLength < 0.0f)
        {
            juce::AttributedString text ("X");
            text.setFont (juce::Font (region_geometry::labelFontHeight));
            text.setJustification (juce::Justification::centredLeft);
            juce::TextLayout layout;
            layout.createLayout (text, region_geometry::labelMaxWidth);
            halfLength = layout.getHeight() / 2.0f;
            rulerTickHalfLength.store (halfLength, std::memory_order_relaxed);
        }
        return halfLength;
    }

    const juce::Colour rulerGrey (64, 64, 64);
}

namespace region_drawing
{
    void prepareRulerTicks()
    {
        tickHalfLength();
    }

    float rulerEndReach()
    {
        // A handle is a circle 7 across with a 1-pixel outline; a tick is 1.5
        // wide, its half-length along the end.
        return std::max (3.5f + 0.5f, tickHalfLength() + 0.75f);
    }

    juce::Colour lineShadeOf (int32_t type, juce::Colour lineColour)
    {
        return type == RegionType_Ruler ? rulerGrey : lineColour;
    }

    bool showsLineAlone (const Look& look, juce::Colour lineColour)
    {
        if (look.outline == nullptr || look.outline->isEmpty() || look.selected
            || (look.negative && look.type != RegionType_Ruler && look.type != RegionType_Graph))
            return false;
        return lineShadeOf (look.type, lineColour).isOpaque();
    }

    void drawLine (juce::Graphics& target, const Look& look, const juce::Path& shape, const juce::AffineTransform& transform,
                   float scale)
    {
        if (look.type == RegionType_Ruler)
        {
            target.strokePath (shape, juce::PathStrokeType (1.5f));

            // A tick across each end, made in image units and turned with the
            // ruler, so it keeps its screen size at every zoom.
            const float k = tickHalfLength();
            const float s = scale > 0.0f ? scale : 1.0f;
            const auto angle = static_cast<float> (std::atan2 (look.anchorA.y - look.anchorB.y, look.anchorA.x - look.anchorB.x))
                               + juce::MathConstants<float>::halfPi;
            for (const auto& end : { look.anchorA.toFloat(), look.anchorB.toFloat() })
            {
                juce::Path tick;
                tick.addLineSegment ({ end.x - k / s, end.y, end.x + k / s, end.y }, 1.5f / s);
                tick.applyTransform (juce::AffineTransform::rotation (angle, end.x, end.y).followedBy (transform));
                target.strokePath (tick, juce::PathStrokeType (1.5f));
            }
            return;
        }
        if (look.type == RegionType_Arrow)
            target.fillPath (shape);
        target.strokePath (shape, juce::PathStrokeType (lineWidthAt (scale)));
    }

    bool prepareLine (RegionStrokeCache& cache, const Look& look, const juce::AffineTransform& transform, float scale,
                      OutlineOnScreen& shapeOnScreen)
    {
        const float lineWidth = lineWidthAt (scale);
        // A ruler's ticks reach past its ends.
        auto area = [&]
        {
            const float reach = lineWidth + (look.type == RegionType_Ruler ? tickHalfLength() + 2.0f : 2.0f);
            return shapeOnScreen.get().getBounds().expanded (reach).getSmallestIntegerContainer();
        };
        auto draw = [&] (juce::Graphics& target) { drawLine (target, look, shapeOnScreen.get(), transform, scale); };
        return cache.prepare ({ look.outlineVersion, transform, lineWidth, look.type }, area, draw);
    }

    void drawShape (juce::Graphics& g, const Look& look, const juce::AffineTransform& transform, juce::Colour lineColour,
                    float scale, RegionStrokeCache* cache, const juce::Rectangle<int>* keepInside)
    {
        // A region with no outline (too few usable vertices, or a type this
        // system does not draw) shows nothing.
        if (look.outline == nullptr || look.outline->isEmpty())
            return;

        // Everything from here on is clipped to keepInside, once, when the
        // first thing that may reach past it is drawn: the kept runs of a
        // plain region are known to lie inside and need no clip.
        std::optional<juce::Graphics::ScopedSaveState> clippedInside;
        auto stayInside = [&]
        {
            if (keepInside != nullptr && ! clippedInside)
            {
                clippedInside.emplace (g);
                g.reduceClipRegion (*keepInside);
            }
        };

        OutlineOnScreen shapeOnScreen (*look.outline, transform);

        // The line in one colour: the ruler's with its end ticks, an arrow's
        // body and outline, any other shape's outline.
        const juce::Colour lineShade = lineShadeOf (look.type, lineColour);
        if (cache != nullptr && prepareLine (*cache, look, transform, scale, shapeOnScreen))
        {
            if (keepInside != nullptr && ! keepInside->contains (cache->getBounds()))
                stayInside();
            cache->fill (g, lineShade);
        }
        else
        {
            stayInside();
            g.setColour (lineShade);
            drawLine (g, look, shapeOnScreen.get(), transform, scale);
        }

        if (look.type == RegionType_Ruler || look.type == RegionType_Graph)
            return;
        if (look.selected)
        {
            stayInside();
            g.setColour (juce::Colours::black);
            g.strokePath (shapeOnScreen.get(), juce::PathStrokeType (1.0f));
        }
        else if (look.negative)
        {
            stayInside();
            const float dashes[] = { 4.0f, 4.0f };
            juce::Path dashed;
            juce::PathStrokeType (1.0f).createDashedStroke (dashed, shapeOnScreen.get(), dashes, 2);
            g.setColour (juce::Colours::black);
            g.fillPath (dashed);
        }
    }
}
