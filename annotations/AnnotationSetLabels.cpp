// The labels of the regions the document draws: found through a grid of the
// labelled regions' outlines, drawn over every outline as a read-only label
// editor shows them, and hit and opened for typing from the view. A label is
// a component only while it is typed or its region is selected.

#include "annotations/AnnotationSet.h"

#include "annotations/LabelText.h"

namespace
{
    // How far a label box reaches from its region's outline on the screen:
    // right of (or left of) the 8 pixels the layout keeps around the shape,
    // at most a box wide, and up to a box high above or below its lower edge.
    constexpr int labelReachX = static_cast<int> (region_geometry::labelMaxWidth) + 10 + 8 + 2;
    constexpr int labelReachY = static_cast<int> (region_geometry::labelFontHeight) * label_text::mostLines + 8 + 8 + 2;
}

juce::Rectangle<int> AnnotationSet::labelPlacementArea() const
{
    return visibleAreaKnown ? visibleArea : juce::Rectangle<int>();
}

bool AnnotationSet::areLabelsShown()
{
    auto* view = regionView.getComponent();
    if (view == nullptr)
        return false;

    // Before the view says what it shows (an image view says nothing, an
    // empty area, until its viewport polls it), all of it counts.
    const auto area = visibleAreaKnown && ! visibleArea.isEmpty() ? visibleArea : view->getLocalBounds();
    syncRegions();
    const auto stamp = regionIndex.getLabelStamp();
    auto& decided = labelsShown;
    if (decided.area == area && decided.zoom == viewZoom && decided.rotation == viewRotation
        && decided.offsetX == viewOffsetX && decided.offsetY == viewOffsetY && decided.labelStamp == stamp)
        return decided.shown;

    const bool before = decided.shown;
    decided.area = area;
    decided.zoom = viewZoom;
    decided.rotation = viewRotation;
    decided.offsetX = viewOffsetX;
    decided.offsetY = viewOffsetY;
    decided.labelStamp = stamp;
    decided.shown = regionIndex.anyLabelled()
                 && regionIndex.countLabelledUpTo (imageAreaUnder (area), static_cast<size_t> (mostLabelsInView))
                        <= static_cast<size_t> (mostLabelsInView);
    // The labels come or go all over the view, not only where it is painted
    // next.
    if (decided.shown != before)
        view->repaint();
    return decided.shown;
}

void AnnotationSet::paintLabels (juce::Graphics& g, juce::Rectangle<int> clip)
{
    if (clip.isEmpty() || ! areLabelsShown())
        return;
    regionIndex.queryLabelled (imageAreaUnder (clip.expanded (labelReachX, labelReachY)), foundLabels);
    const auto placement = labelPlacementArea();

    // In document order: a later region's label lies over an earlier one's.
    for (auto* region : foundLabels)
    {
        if (region->getParentComponent() != nullptr)
            continue;
        layOutForView (*region);
        const auto box = region->getDrawnLabelBounds (placement);
        if (box.isEmpty() || ! clip.intersects (box))
            continue;
        const auto background = region->getLabelColour();
        const auto look = region_geometry::labelLook (true, false, background.getRed(), background.getGreen(),
                                                      background.getBlue(), background.getAlpha());
        label_text::drawLabelBox (g, box, region->getShownLabel().lines, background,
                                  look.blackInk ? juce::Colours::black : juce::Colours::white);
    }
}

AnnotationPath* AnnotationSet::drawnLabelAt (juce::Point<int> viewPoint)
{
    if (regionView == nullptr || ! areLabelsShown())
        return nullptr;
    std::vector<AnnotationPath*> candidates;
    regionIndex.queryLabelled (imageAreaUnder (juce::Rectangle<int> (viewPoint.x, viewPoint.y, 1, 1)
                                                   .expanded (labelReachX, labelReachY)),
                               candidates);
    const auto placement = labelPlacementArea();
    AnnotationPath* top = nullptr;
    for (auto* region : candidates)
    {
        if (region->getParentComponent() != nullptr)
            continue;
        layOutForView (*region);
        if (region->getDrawnLabelBounds (placement).contains (viewPoint))
            top = region;
    }
    return top;
}

bool AnnotationSet::labelAt (juce::Point<int> viewPoint)
{
    return drawnLabelAt (viewPoint) != nullptr;
}

bool AnnotationSet::editLabelAt (juce::Point<int> viewPoint)
{
    auto* found = drawnLabelAt (viewPoint);
    if (found == nullptr || regionHandler == nullptr)
        return false;
    const qn_ptr<AnnotationPath> region (found);
    if (region->refuseLongLabel())
        return true;

    // The label becomes an editor of its own, where its box was drawn, for
    // as long as it is typed in or holds the keyboard; the double click
    // takes the word under it, as it would in the editor.
    putOnView (*region);
    region->startLabelEditing();
    if (auto* editor = dynamic_cast<RegionLabelEditor*> (region->getLabelEditor()); editor != nullptr && ! editor->isReadOnly())
        editor->selectWordAt (editor->getLocalPoint (regionView.getComponent(), viewPoint));
    regionView->repaint();
    return true;
}
