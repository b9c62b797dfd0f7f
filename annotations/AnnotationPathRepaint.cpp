// How a region on the view reaches the screen: its paint, and painting
// without the toolkit's clip.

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
