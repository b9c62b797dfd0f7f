// The document's regions on its view: which of them are the view's children,
// and the drawing and hitting of the others, laid out for the view's zoom and
// rotation only when they are drawn or hit.

#include "annotations/AnnotationSet.h"

#include "annotations/RegionRunBatch.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

namespace
{
    // Makes the runs of the regions' plain lines, sharing the work among a
    // few threads when there are many: each region's runs cost the
    // renderer a stroke of its outline, and after a zoom every region in
    // view needs new ones before the first paint.
    void makeRunsTogether (const std::vector<AnnotationPath*>& regions)
    {
        constexpr size_t perThread = 64;
        const size_t threads = std::min<size_t> ({ std::max (1u, std::thread::hardware_concurrency()), 8,
                                                   (regions.size() + perThread - 1) / perThread });
        std::atomic<size_t> next { 0 };
        const auto work = [&] {
            for (size_t i = next++; i < regions.size(); i = next++)
                regions[i]->makePlainLineRuns();
        };
        std::vector<std::thread> helpers;
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back (work);
        work();
        for (auto& helper : helpers)
            helper.join();
    }

    // How far a region's drawing reaches past its outline on the screen: the
    // 8 pixels its layout keeps around the shape, which hold the widest line
    // and the ends of a ruler's ticks.
    constexpr int drawingReach = 12;

    // An outline at most this many pixels across on the screen is drawn as
    // the blot its line makes: the line is wider than the shape.
    constexpr float blotSize = 3.0f;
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
    // A region off the view is laid out again when it is next drawn or hit.
    for (auto& layer : layers)
        for (auto& region : layer.getRegions())
            if (region->setViewOffset (x, y) && region->getParentComponent() != nullptr)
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
}

void AnnotationSet::updateRegionsOnView()
{
    auto* view = regionView.getComponent();
    if (view == nullptr || regionHandler == nullptr)
        return;

    bool changed = false;
    std::unordered_set<const AnnotationPath*> wanted;
    for (auto& layer : layers)
    {
        for (auto& region : layer.getRegions())
        {
            const bool want = wantedOnView (*region);
            const bool onView = region->getParentComponent() == view;
            if (want && ! onView)
                putOnView (*region);
            else if (! want && onView)
                takeOffView (*region);
            changed = changed || want != onView;
            if (want)
                wanted.insert (region.get());
        }
    }
    // Regions put on the view that the document no longer holds (a layer
    // or region removed) go too.
    if (keepOnView ([&] (AnnotationPath& region) { return wanted.count (&region) != 0; }))
        changed = true;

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
const AnnotationSet::RegionIndex& AnnotationSet::indexRegions() const
{
    size_t regionCount = 0;
    for (const auto& layer : layers)
        regionCount += layer.getRegions().size();
    auto& index = regionIndex;
    if (index.outlineChanges == AnnotationPath::getOutlineChanges() && index.layerCount == layers.size()
        && index.regionCount == regionCount && index.width == imageWidth && index.height == imageHeight)
        return index;

    index.regions.clear();
    index.regions.reserve (regionCount);
    index.layerOf.clear();
    index.layerOf.reserve (regionCount);
    std::vector<juce::Rectangle<float>> bounds;
    bounds.reserve (regionCount);
    for (size_t l = 0; l < layers.size(); ++l)
        for (const auto& region : layers[l].getRegions())
        {
            index.regions.push_back (region);
            index.layerOf.push_back (l);
            bounds.push_back (region->getOutlineBounds());
        }
    index.grid.build (imageWidth, imageHeight, bounds);
    index.outlineChanges = AnnotationPath::getOutlineChanges();
    index.layerCount = layers.size();
    index.regionCount = regionCount;
    index.width = imageWidth;
    index.height = imageHeight;
    return index;
}

juce::AffineTransform AnnotationSet::imageToViewTransform() const
{
    const auto t = region_geometry::displayTransform (viewRotation, viewZoom, imageWidth, imageHeight);
    return juce::AffineTransform (t.m00, t.m01, t.m02, t.m10, t.m11, t.m12)
        .translated (static_cast<float> (viewOffsetX), static_cast<float> (viewOffsetY));
}

juce::Rectangle<float> AnnotationSet::imageAreaUnder (juce::Rectangle<int> viewArea) const
{
    return viewArea.toFloat().transformedBy (imageToViewTransform().inverted());
}

void AnnotationSet::paintRegions (juce::Graphics& g, juce::Rectangle<int> clip)
{
    auto* view = regionView.getComponent();
    if (view == nullptr || clip.isEmpty())
        return;

    // Only what lies under the clip is laid out and drawn: the outlines are
    // compared in image pixels first, which costs nothing per region.
    const auto area = imageAreaUnder (clip.expanded (drawingReach));
    const auto imageToView = imageToViewTransform();
    const float lineWidth = viewZoom / 100.0 <= 0.125 ? 1.5f : 3.0f;

    // Plain lines are filled together, as many as may join, and each other
    // region is drawn where its layout puts it, in document order. A region
    // a few pixels across (a cell on a slide seen whole) is the blot its
    // line makes there, filled with the blots of the regions after it.
    const bool joinLines = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    RegionRunBatch batch;
    bool batchOpen = false;
    juce::Point<int> batchOrigin;
    const auto fillBatch = [&] {
        if (! batchOpen)
            return;
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (batchOrigin);
        batch.fill (g);
        batchOpen = false;
    };
    juce::RectangleList<int> blots;
    juce::Colour blotColour;
    const auto fillBlots = [&] {
        if (blots.isEmpty())
            return;
        g.setColour (blotColour);
        g.fillRectList (blots);
        blots.clear();
    };

    const auto& index = indexRegions();
    index.grid.query (area, foundRegions);

    // Laid out first; the regions whose lines have no runs for this layout
    // (after a zoom or a turn, a thousand of them) have them made at once,
    // on several threads.
    struct Drawn
    {
        AnnotationPath* region;
        juce::Rectangle<int> blot;   // empty: drawn as laid out
    };
    std::vector<Drawn> drawn;
    std::vector<AnnotationPath*> needingRuns;
    for (const uint32_t number : foundRegions)
    {
        auto* region = index.regions[number].get();
        if (region->getParentComponent() != nullptr)
            continue;
        const auto onScreen = region->getOutlineBounds().transformedBy (imageToView);
        if (onScreen.getWidth() <= blotSize && onScreen.getHeight() <= blotSize && ! region->isOutlineEmpty())
        {
            const auto blot = onScreen.expanded (lineWidth / 2.0f).getSmallestIntegerContainer();
            if (clip.intersects (blot))
                drawn.push_back ({ region, blot });
            continue;
        }
        layOutForView (*region);
        if (! clip.intersects (region->getBounds()))
            continue;
        drawn.push_back ({ region, {} });
        if (joinLines && region->plainLineNeedsRuns())
            needingRuns.push_back (region);
    }
    makeRunsTogether (needingRuns);

    for (const auto& [region, blot] : drawn)
    {
        if (! blot.isEmpty())
        {
            fillBatch();
            if (region->getLineShade() != blotColour)
                fillBlots();
            blotColour = region->getLineShade();
            blots.addWithoutMerging (blot);
            continue;
        }
        fillBlots();
        const auto bounds = region->getBounds();

        if (joinLines)
        {
            if (const auto line = region->preparePlainLine())
            {
                const auto offset = bounds.getPosition() - batchOrigin;
                if (batchOpen && batch.canTake (*line->runs, offset, line->shade))
                {
                    batch.take (*line->runs, offset, line->shade);
                    continue;
                }
                fillBatch();
                batch.begin (*line->runs, line->shade);
                batchOrigin = bounds.getPosition();
                batchOpen = true;
                continue;
            }
        }

        fillBatch();
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (bounds.getPosition());
        region->paintShape (g);
    }
    fillBatch();
    fillBlots();
}

void AnnotationSet::selectRegionAt (juce::Point<int> viewPoint)
{
    auto* view = regionView.getComponent();
    const auto near = imageAreaUnder ({ viewPoint.x - drawingReach, viewPoint.y - drawingReach, 2 * drawingReach,
                                        2 * drawingReach });

    // The regions of every layer, held while each hears from the document:
    // a region may report an edit to the main window on the way.
    const auto& index = indexRegions();
    const std::vector<qn_ptr<AnnotationPath>> regions = index.regions;
    std::vector<uint32_t> candidates;
    index.grid.query (near, candidates);

    for (const uint32_t number : candidates)
    {
        const auto& region = regions[number];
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

        const int32_t id = region->getRuntimeId();
        for (const auto& each : regions)
            each->setSelectedById (id);
        updateRegionsOnView();
        return;
    }
}
