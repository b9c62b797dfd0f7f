// The document's regions on its view: which of them are the view's children,
// the overlay that draws the others in tiles off the message thread, and the
// hitting of regions, found through the index of their outlines.

#include "annotations/AnnotationSet.h"

#include <algorithm>
#include <unordered_set>

namespace
{
    // How far around a point a click looks for outlines: the reach of a
    // region's drawing past its outline.
    constexpr int clickReach = region_tiles::drawingReach;
}

//==============================================================================
void AnnotationSet::ViewFollower::rotationChanged (int32_t rotation)
{
    document.viewRotation = rotation;
}

void AnnotationSet::ViewFollower::zoomChanged (double, double exactZoomPercent)
{
    // Regions follow the painted tiles, which the exact zoom measures.
    document.viewZoom = exactZoomPercent;
}

//==============================================================================
void AnnotationSet::attachRegions (juce::Component& view, ParamListenerHandler& handler)
{
    if (regionView != nullptr && regionView.getComponent() != &view && regionHandler != nullptr)
        detachRegions (*regionView, *regionHandler);

    regionView = &view;
    regionHandler = &handler;
    handler.addListener (&viewFollower);
    updateRegionsOnView();
}

void AnnotationSet::detachRegions (juce::Component& view, ParamListenerHandler& handler)
{
    for (auto& layer : layers)
        for (auto& region : layer.getRegions())
            if (region->getParentComponent() == &view)
                takeOffView (*region);
    for (auto& region : attachedRegions)
        if (region != nullptr && region->getParentComponent() == &view)
            takeOffView (*region);
    attachedRegions.clear();
    overlay.reset();
    handler.removeListener (&viewFollower);
    if (regionView.getComponent() == &view)
    {
        regionView = nullptr;
        regionHandler = nullptr;
    }
}

void AnnotationSet::setVisibleArea (juce::Rectangle<int> area)
{
    visibleArea = area;
    visibleAreaKnown = true;
    // Told every poll: a label typed and done with leaves the view, and the
    // labels come or go as the view shows fewer or more of them.
    dropRegionsDoneWith();
    areLabelsShown();
}

void AnnotationSet::setViewOffset (int x, int y)
{
    viewOffsetX = x;
    viewOffsetY = y;
    // A region off the view is laid out again when it is next hit.
    for (auto& region : attachedRegions)
        if (region != nullptr && region->setViewOffset (x, y) && region->getParentComponent() != nullptr)
            region->updateBounds();
}

//==============================================================================
bool AnnotationSet::wantedOnView (AnnotationPath& region)
{
    return region.isSelected() || region.isBeingEdited()
        || (region.hasLabelEditor() && region.getLabelEditor()->hasKeyboardFocus (true));
}

void AnnotationSet::layOutForView (AnnotationPath& region)
{
    region.setImageSize (imageWidth, imageHeight);
    region.setViewOffset (viewOffsetX, viewOffsetY);
    region.follow (viewZoom, viewRotation);
}

void AnnotationSet::putOnView (AnnotationPath& region)
{
    if (region.hasText() || region.isSelected())
        region.getLabelEditor();
    // Laid out before it shows: moving a showing component costs the
    // toolkit a round trip to the X server.
    layOutForView (region);
    region.updateBounds();
    if (region.isSelected())
        region.expandEmptyLabel();
    regionHandler->addListener (&region);
    regionView->addAndMakeVisible (region);
    // On the view, its label keeps to what the window shows of it (nothing
    // moves unless it had to).
    region.updateBounds();
    attachedRegions.emplace_back (&region);
    regionIndex.markChanged (region);
}

void AnnotationSet::takeOffView (AnnotationPath& region)
{
    if (auto* parent = region.getParentComponent())
    {
        if (regionHandler != nullptr && parent == regionView.getComponent())
            regionHandler->removeListener (&region);
        parent->removeChildComponent (&region);
    }
    region.releaseLabelEditor();
    regionIndex.markChanged (region);
}

void AnnotationSet::updateRegionsOnView()
{
    auto* view = regionView.getComponent();
    if (view == nullptr || regionHandler == nullptr)
        return;

    syncRegions();
    bool everyRegion = false;
    const auto changedRegions = regionIndex.takeViewChanges (everyRegion);

    bool changed = false;
    const auto update = [&] (AnnotationPath& region) {
        const bool wanted = wantedOnView (region);
        const bool onView = region.getParentComponent() == view;
        if (wanted && ! onView)
            putOnView (region);
        else if (! wanted && onView)
            takeOffView (region);
        changed = changed || wanted != onView;
        return wanted;
    };

    if (everyRegion)
    {
        // Every region may have come or gone (the layers were taken anew):
        // each is looked at once.
        std::unordered_set<const AnnotationPath*> wanted;
        for (auto& layer : layers)
            for (auto& region : layer.getRegions())
                if (update (*region))
                    wanted.insert (region.get());
        // Regions put on the view that the document no longer holds (a layer
        // or region removed) go too.
        if (keepOnView ([&] (AnnotationPath& region) { return wanted.count (&region) != 0; }))
            changed = true;
    }
    else
    {
        // Only what may have changed: the regions that told of a change (or
        // came or went) and those on the view.
        for (const auto& region : changedRegions)
            if (regionIndex.holds (*region))
                update (*region);
        if (keepOnView ([this] (AnnotationPath& region) { return regionIndex.holds (region) && wantedOnView (region); }))
            changed = true;
    }

    if (changed)
        view->repaint();
}

void AnnotationSet::dropRegionsDoneWith()
{
    // Their labels are drawn by the document from now on.
    if (keepOnView ([this] (AnnotationPath& region) { return wantedOnView (region); }))
        regionView->repaint();
}

bool AnnotationSet::keepOnView (const std::function<bool (AnnotationPath&)>& keep)
{
    auto* view = regionView.getComponent();
    if (view == nullptr)
        return false;
    std::vector<juce::Component::SafePointer<AnnotationPath>> kept;
    bool changed = false;
    for (auto& region : attachedRegions)
    {
        if (region == nullptr || region->getParentComponent() != view)
            continue;
        if (! keep (*region))
        {
            takeOffView (*region);
            changed = true;
            continue;
        }
        kept.push_back (region);
    }
    attachedRegions = std::move (kept);
    return changed;
}

//==============================================================================
bool AnnotationSet::syncRegions() const
{
    return regionIndex.sync (layers, imageWidth, imageHeight, layersStamp);
}

region_tiles::Layout AnnotationSet::currentLayout() const
{
    region_tiles::Layout layout;
    layout.zoom = viewZoom;
    layout.rotation = viewRotation;
    layout.imageWidth = imageWidth;
    layout.imageHeight = imageHeight;
    layout.offsetX = viewOffsetX;
    layout.offsetY = viewOffsetY;
    return layout;
}

AnnotationLayer* AnnotationSet::layerOf (const AnnotationPath& region)
{
    syncRegions();
    const auto identity = regionIndex.layerIdentityOf (region);
    for (auto& layer : layers)
        if (layer.getIdentity() == identity)
            return &layer;
    return nullptr;
}

juce::AffineTransform AnnotationSet::imageToViewTransform() const
{
    return currentLayout().imageToView();
}

juce::Rectangle<float> AnnotationSet::imageAreaUnder (juce::Rectangle<int> viewArea) const
{
    return currentLayout().imageAreaUnder (viewArea);
}

void AnnotationSet::paintRegions (juce::Graphics& g, juce::Rectangle<int> clip)
{
    if (regionView.getComponent() == nullptr || clip.isEmpty())
        return;
    syncRegions();
    overlay.update (regionIndex, currentLayout());
    overlay.paint (g, clip);
}

bool AnnotationSet::pollRegions (juce::Rectangle<int> visibleArea)
{
    auto* view = regionView.getComponent();
    if (view == nullptr)
        return false;
    syncRegions();
    overlay.update (regionIndex, currentLayout());
    return overlay.poll (visibleArea, [view] (juce::Rectangle<int> area) { view->repaint (area); });
}

void AnnotationSet::trimRegions (juce::Rectangle<int> visibleArea)
{
    overlay.trim (visibleArea);
}

bool AnnotationSet::regionsComplete (juce::Rectangle<int> area)
{
    if (regionView.getComponent() == nullptr)
        return true;
    syncRegions();
    overlay.update (regionIndex, currentLayout());
    return overlay.isComplete (area);
}

void AnnotationSet::selectRegionAt (juce::Point<int> viewPoint)
{
    auto* view = regionView.getComponent();
    const auto near = imageAreaUnder ({ viewPoint.x - clickReach, viewPoint.y - clickReach, 2 * clickReach, 2 * clickReach });

    // The first region in document order whose outline is hit; only the
    // regions near the point are looked at.
    syncRegions();
    std::vector<AnnotationPath*> candidates;
    regionIndex.query (near, candidates);
    for (auto* candidate : candidates)
    {
        // Held while it hears from the document: a region may report an
        // edit to the main window on the way.
        const qn_ptr<AnnotationPath> region (candidate);
        if (region->getParentComponent() == nullptr)
        {
            if (view == nullptr)
                continue;
            layOutForView (*region);
        }
        else if (region->getParentComponent() != view)
        {
            continue;
        }
        if (! region->hitTestOutline ((viewPoint - region->getPosition()).toFloat()))
            continue;

        // The regions selected now lose their selection; the one hit takes it.
        const int32_t id = region->getRuntimeId();
        std::vector<qn_ptr<AnnotationPath>> involved;
        for (auto* selected : regionIndex.selectedRegions())
            involved.emplace_back (selected);
        involved.push_back (region);
        for (const auto& each : involved)
            each->setSelectedById (id);
        updateRegionsOnView();
        return;
    }
}
