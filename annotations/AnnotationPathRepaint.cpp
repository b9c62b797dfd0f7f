// How a region reaches the screen: its paint on the view, the same drawing
// for the document when the region is not on the view, painting without the
// toolkit's clip, and the plain line the document fills together with those
// of other regions (AnnotationSetView.cpp).

#include "annotations/AnnotationPath.h"

#include "annotations/AnnotationTools.h"

void AnnotationPath::paint (juce::Graphics& g)
{
    if (getParentComponent() == nullptr)
        return;
    paintShape (g);
}

void AnnotationPath::paintShape (juce::Graphics& g)
{
    // Painted without the toolkit's clip (see updatePaintClipping), the
    // region keeps its drawing inside its bounds itself.
    const auto bounds = getLocalBounds();
    const juce::Rectangle<int>* keepInside = isPaintingUnclipped() ? &bounds : nullptr;

    // While a handle is dragged, the editing tool shows the new shape.
    if (editTool != nullptr)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        if (keepInside == nullptr || g.reduceClipRegion (bounds))
            editTool->paint (g);
        return;
    }

    const auto [transform, scale] = getDisplayTransform();
    auto placed = transform.translated (moveX, moveY);
    if (editHandle >= 0)
        placed = placed.translated (static_cast<float> (dragOriginX), static_cast<float> (dragOriginY));
    // Handles held: the shape moves with the pointer, nothing is kept.
    drawRegion (g, placed, colour, scale, editHandle >= 0 ? nullptr : &strokeCache, keepInside);
}

//==============================================================================
void AnnotationPath::updatePaintClipping()
{
    // The toolkit clips each child to its bounds before painting it, and
    // takes from that clip every later sibling that is opaque: a pass over
    // the later siblings for every region, half a million steps for a
    // thousand regions on every repaint. A region draws inside its bounds
    // by itself (paint), so the clip is only needed while a child of its
    // own, the label, reaches out of them: the toolkit clips a child to the
    // child's bounds, not to its parent's.
    bool childrenInside = true;
    for (auto* child : getChildren())
        if (! child->getBounds().isEmpty() && ! getLocalBounds().contains (child->getBounds()))
            childrenInside = false;
    setPaintingIsUnclipped (childrenInside);
}

void AnnotationPath::resized()
{
    updatePaintClipping();
}

void AnnotationPath::childBoundsChanged (juce::Component*)
{
    updatePaintClipping();
}

void AnnotationPath::childrenChanged()
{
    updatePaintClipping();
}

//==============================================================================
bool AnnotationPath::showsPlainLine() const
{
    // Only a region showing its line and nothing else, in one opaque
    // colour, from runs kept inside its bounds.
    if (editTool != nullptr || editHandle >= 0 || getComponentEffect() != nullptr || getAlpha() < 1.0f)
        return false;
    return region_drawing::showsLineAlone (getLook(), colour);
}

std::optional<AnnotationPath::PlainLine> AnnotationPath::preparePlainLine()
{
    if (! showsPlainLine())
        return {};
    const auto look = getLook();
    const auto [transform, scale] = getDisplayTransform();
    const auto placed = transform.translated (moveX, moveY);
    region_drawing::OutlineOnScreen shapeOnScreen (*look.outline, placed);
    if (! region_drawing::prepareLine (strokeCache, look, placed, scale, shapeOnScreen)
        || ! getLocalBounds().contains (strokeCache.getBounds()))
        return {};
    return PlainLine { &strokeCache, region_drawing::lineShadeOf (look.type, colour) };
}

bool AnnotationPath::plainLineNeedsRuns()
{
    if (! showsPlainLine())
        return false;
    const auto [transform, scale] = getDisplayTransform();
    const int32_t type = getShownAttributes().type;
    // What the drawing of a ruler measures once, measured here, on the
    // message thread.
    if (type == RegionType_Ruler)
        region_drawing::prepareRulerTicks();
    return ! strokeCache.isMadeFor ({ outlineVersion, transform.translated (moveX, moveY),
                                      region_drawing::lineWidthAt (scale), type });
}

void AnnotationPath::makePlainLineRuns()
{
    const auto look = getLook();
    const auto [transform, scale] = getDisplayTransform();
    const auto placed = transform.translated (moveX, moveY);
    region_drawing::OutlineOnScreen shapeOnScreen (*look.outline, placed);
    region_drawing::prepareLine (strokeCache, look, placed, scale, shapeOnScreen);
}
