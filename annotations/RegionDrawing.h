#pragma once
// How a region's shape is drawn, apart from the region itself: its line (a
// ruler's with its end ticks, an arrow's body and outline, any other shape's
// outline), the black line over a selected shape and the dashes of a
// negative one. A region on the view draws itself with it and adds its
// handles; the document's overlay tiles are drawn with it on worker threads,
// from what each region looked like when the tiles were asked for. Nothing
// here touches a component.

#include "annotations/RegionStrokeCache.h"
#include "views/RegionType.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

namespace region_drawing
{
    // What drawing a shape needs of its region.
    struct Look
    {
        const juce::Path* outline = nullptr;   // image pixels of level 0
        uint32_t outlineVersion = 0;           // changes with the outline
        int32_t type = RegionType_Unset;
        juce::Point<double> anchorA, anchorB;
        bool selected = false;
        bool negative = false;                 // "NegativeROA": dashed unless selected
    };

    // The line's width at a scale (thinner far out) and its colour (a
    // ruler's is grey).
    inline float lineWidthAt (float scale) { return scale <= 0.125f ? 1.5f : 3.0f; }
    juce::Colour lineShadeOf (int32_t type, juce::Colour lineColour);

    // Measures what a ruler's ticks need (a text layout): on the message
    // thread, before a ruler is drawn on any other.
    void prepareRulerTicks();

    // How far a ruler's end (its handle or its tick) reaches from the end
    // point, in screen pixels.
    float rulerEndReach();

    // Whether a shape shows its line and nothing else, in one opaque colour:
    // not selected, not dashed.
    bool showsLineAlone (const Look& look, juce::Colour lineColour);

    // The outline under a transform, made when first asked for: a repaint
    // from kept runs does not need it.
    class OutlineOnScreen
    {
    public:
        OutlineOnScreen (const juce::Path& outlineToPlace, const juce::AffineTransform& placement)
            : outline (outlineToPlace), transform (placement) {}
        const juce::Path& get()
        {
            if (! made)
            {
                made = outline;
                made->applyTransform (transform);
            }
            return *made;
        }

    private:
        const juce::Path& outline;
        juce::AffineTransform transform;
        std::optional<juce::Path> made;
    };

    // Draws the line in the colour the graphics context has.
    void drawLine (juce::Graphics& target, const Look& look, const juce::Path& shapeOnScreen,
                   const juce::AffineTransform& transform, float scale);

    // Makes the cache's runs of the line for this transform unless they are
    // made already; false when the shape is too large to keep.
    bool prepareLine (RegionStrokeCache& cache, const Look& look, const juce::AffineTransform& transform, float scale,
                      OutlineOnScreen& shapeOnScreen);

    // Draws the shape with transform (image pixels to the context's
    // coordinates): the line, from the cache's runs when it keeps them,
    // then the selected shape's black line or the negative one's dashes.
    // With keepInside, nothing is drawn outside it. Nothing for an empty
    // outline.
    void drawShape (juce::Graphics& g, const Look& look, const juce::AffineTransform& transform, juce::Colour lineColour,
                    float scale, RegionStrokeCache* cache, const juce::Rectangle<int>* keepInside);
}
