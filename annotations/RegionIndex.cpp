/*
 * Keeps one entry per region in a slot vector, with each region's outline bounds in a grid, its
 * document-order key, and its selected, ruler and labelled flags mirrored in unordered slot lists.
 * Each region is told this index and its slot as its watcher, so its change reports only mark the
 * slot dirty; the work is done at the next sync or follow. Those first decide whether the layers
 * can be followed by appending or must be indexed anew, then update every dirty slot. Every add,
 * update and removal also adds to change lists for the overlay and the view, which they empty by
 * taking them.
 */
#include "annotations/RegionIndex.h"

#include "annotations/AnnotationLayer.h"
#include "annotations/AnnotationPath.h"

#include <algorithm>

namespace
{
    // More changed places than this and the overlay is told that everything
    // changed: the list stays small whatever happens between two looks.
    constexpr size_t mostChangedAreas = 4096;

    // The layer ordinal goes in the high 32 bits and the place in the low 32, so sorting by this
    // key gives document order: layer 2, place 5 gives 2<<32|5, which sorts after every place of
    // layer 1.
    constexpr uint64_t orderOf (uint64_t layerOrdinal, uint32_t place)
    {
        return (layerOrdinal << 32) | place;
    }
}

RegionIndex::~RegionIndex()
{
    // Lets each watched region drop this index as its watcher, so none is left pointing at a
    // destroyed index.
    clear();
}

void RegionIndex::clear()
{
    // The image size is -1 before the first sync; clamping to 0 resets the grids to an empty size,
    // and needsRebuild makes the next sync or follow index every layer again.
    forgetAll (std::max (0, imageWidth), std::max (0, imageHeight));
    needsRebuild = true;
}

void RegionIndex::forgetAll (int width, int height)
{
    // Only regions still watched by this index are detached; a region another index has taken
    // keeps its watcher.
    for (auto& entry : entries)
        if (entry.region != nullptr && entry.region->getWatcher() == this)
            entry.region->setWatcher (nullptr, 0);
    entries.clear();
    freeSlots.clear();
    dirty.clear();
    selectedSlots.clear();
    rulerSlots.clear();
    labelledSlots.clear();
    // Moving the stamp tells label users that the set of labels changed.
    ++labelStamp;
    known.clear();
    grid.reset (width, height);
    labelGrid.reset (width, height);
    // Everything is news to whoever looks next.
    overlayChanges = {};
    overlayChanges.everything = true;
    overlayCellDirty.clear();
    returnedSlots.clear();
    viewChanges.clear();
    viewEverything = true;
}

// A snapshot of a layer as just indexed. nextPlace starts at the region count so regions appended
// later get places after all existing ones.
RegionIndex::KnownLayer RegionIndex::knownOf (const AnnotationLayer& layer, uint64_t ordinal)
{
    KnownLayer k;
    k.identity = layer.getIdentity();
    k.version = layer.getRegionsVersion();
    k.count = layer.getRegions().size();
    k.last = layer.getRegions().empty() ? nullptr : layer.getRegions().back().get();
    k.ordinal = ordinal;
    k.nextPlace = static_cast<uint32_t> (k.count);
    return k;
}

RegionIndex::KnownLayer* RegionIndex::findKnown (uint64_t identity)
{
    for (auto& k : known)
        if (k.identity == identity)
            return &k;
    return nullptr;
}

//==============================================================================
void RegionIndex::addEntry (AnnotationPath& region, uint64_t order)
{
    // A region listed twice (in two layers) is indexed where it came first.
    if (region.getWatcher() == this)
        return;
    // Free slots are reused last-in first-out; otherwise entries grows by one.
    uint32_t slot;
    if (! freeSlots.empty())
    {
        slot = freeSlots.back();
        freeSlots.pop_back();
    }
    else
    {
        slot = static_cast<uint32_t> (entries.size());
        entries.emplace_back();
    }
    auto& entry = entries[slot];
    // The reset clears a reused slot's flags, which setMember below relies on: a flag must be
    // false for its slot to be added to a list.
    entry = {};
    entry.region = &region;
    entry.order = order;
    entry.bounds = region.getOutlineBounds();
    entry.drawnByDocument = region.getParentComponent() == nullptr;
    entry.look = lookOf (region);
    // The region reports its later changes with this slot, which regionChanged and holds check
    // against entries.
    region.setWatcher (this, slot);
    grid.insert (slot, entry.bounds);
    setMember (selectedSlots, slot, entry.selected, region.isSelected());
    setMember (rulerSlots, slot, entry.ruler, region.getType() == RegionType_Ruler);
    setMember (labelledSlots, slot, entry.labelled, labelledOf (region));
    // wasLabelled is false, so a labelled region is inserted into the label grid here.
    placeLabel (slot, false, false);
    if (entry.drawnByDocument)
        noteOverlayChange (entry.bounds);
    // While viewEverything is set, the view walks every region anyway, so single slots are not
    // recorded.
    if (! viewEverything)
        viewChanges.push_back (slot);
}

// A free slot (region null) is ignored, so removing the same slot twice does nothing.
void RegionIndex::removeEntry (uint32_t slot)
{
    auto& entry = entries[slot];
    if (entry.region == nullptr)
        return;
    if (entry.drawnByDocument)
        noteOverlayChange (entry.bounds);
    // The order list stops growing at mostChangedAreas entries; after that, further orders are not
    // recorded.
    if (! overlayChanges.everything && overlayChanges.changedOrders.size() < mostChangedAreas)
        overlayChanges.changedOrders.push_back (entry.order);
    grid.remove (slot);
    setMember (selectedSlots, slot, entry.selected, false);
    setMember (rulerSlots, slot, entry.ruler, false);
    // The flag is read before setMember clears it, so placeLabel can still remove the slot from
    // the label grid.
    const bool wasLabelled = entry.labelled;
    setMember (labelledSlots, slot, entry.labelled, false);
    placeLabel (slot, wasLabelled, false);
    if (entry.region->getWatcher() == this)
        entry.region->setWatcher (nullptr, 0);
    // The view hears of it: a region no longer the document's leaves it.
    if (! viewEverything)
        viewChanges.push_back (slot);
    // A null region marks the slot free; a late report for the old region then fails the region
    // check in regionChanged and holds.
    entry = {};
    freeSlots.push_back (slot);
}

// flag mirrors whether slot is in set, so a slot is never listed twice. Removal assumes the slot
// is present whenever flag is true, and costs a linear search of the list.
void RegionIndex::setMember (std::vector<uint32_t>& set, uint32_t slot, bool& flag, bool member)
{
    if (member == flag)
        return;
    flag = member;
    if (member)
        set.push_back (slot);
    else
        set.erase (std::find (set.begin(), set.end(), slot));
}

// The overlay hears of a changed area in one of three ways: everything, once areas reaches
// mostChangedAreas; largeChanged, for bounds the grid treats as large or that fall outside it; or
// the cells the bounds cover, each listed once.
void RegionIndex::noteOverlayChange (juce::Rectangle<float> bounds)
{
    if (overlayChanges.everything)
        return;
    if (overlayChanges.areas.size() >= mostChangedAreas)
    {
        overlayChanges = {};
        overlayChanges.everything = true;
        overlayCellDirty.clear();
        return;
    }
    overlayChanges.areas.push_back (bounds);

    const auto& cells = grid.getCells();
    int x0, y0, x1, y1;
    if (cells.isLarge (bounds) || ! cells.range (bounds, x0, y0, x1, y1))
    {
        overlayChanges.largeChanged = true;
        return;
    }
    // The mark vector is sized lazily and reset whenever the grid's cell count changes, for
    // example after the grid is reset to a new image size.
    if (overlayCellDirty.size() != cells.count())
        overlayCellDirty.assign (cells.count(), false);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            const auto c = cells.indexOf (x, y);
            if (! overlayCellDirty[c])
            {
                overlayCellDirty[c] = true;
                overlayChanges.cells.push_back (c);
            }
        }
}

//==============================================================================
void RegionIndex::regionChanged (AnnotationPath& region)
{
    // Reports from regions this index no longer holds in that slot are dropped. The dirty flag
    // keeps the dirty list free of repeats, and the update waits for finishSync.
    const auto slot = region.getWatchSlot();
    if (region.getWatcher() != this || slot >= entries.size() || entries[slot].region != &region)
        return;
    if (! entries[slot].dirty)
    {
        entries[slot].dirty = true;
        dirty.push_back (slot);
    }
}

// The region left its layer without the layer's count being updated here, so the known layer no
// longer matches and the next sync rebuilds.
void RegionIndex::regionGone (AnnotationPath& region)
{
    if (holds (region))
        removeEntry (region.getWatchSlot());
    needsRebuild = true;
}

bool RegionIndex::holds (const AnnotationPath& region) const
{
    const auto slot = region.getWatchSlot();
    return region.getWatcher() == this && slot < entries.size() && entries[slot].region == &region;
}

// The layer ordinal is the high half of the region's order key and is matched against the known
// layers; 0 is returned when the region is not held or no known layer has that ordinal.
uint64_t RegionIndex::layerIdentityOf (const AnnotationPath& region) const
{
    if (! holds (region))
        return 0;
    const auto ordinal = entries[region.getWatchSlot()].order >> 32;
    for (const auto& k : known)
        if (k.ordinal == ordinal)
            return k.identity;
    return 0;
}

// The colour is kept as an ARGB integer so Look can be compared field by field.
RegionIndex::Entry::Look RegionIndex::lookOf (const AnnotationPath& region)
{
    const auto look = region.getLook();
    Entry::Look l;
    l.outlineVersion = look.outlineVersion;
    l.colour = region.getLineColor().getARGB();
    l.type = look.type;
    l.selected = look.selected;
    l.negative = look.negative;
    return l;
}

// Recomputes a dirty region's bounds, whether the document draws it, its look and its flags, then
// compares them with what was last recorded.
void RegionIndex::update (uint32_t slot)
{
    auto& entry = entries[slot];
    if (entry.region == nullptr || ! entry.dirty)
        return;
    entry.dirty = false;
    auto& region = *entry.region;
    const auto bounds = region.getOutlineBounds();
    const bool drawnByDocument = region.getParentComponent() == nullptr;
    const auto look = lookOf (region);
    // What the overlay shows changed where the region was and where it is,
    // when the document draws it either way; a change of what it does not
    // draw (a label) changes nothing there.
    if (bounds != entry.bounds || drawnByDocument != entry.drawnByDocument || ! (look == entry.look))
    {
        // Old bounds are noted only if the document drew the region there. New bounds are noted
        // only if it draws it now and it either moved or just came back. So a region that only
        // went onto the view notes its old bounds alone.
        if (entry.drawnByDocument)
            noteOverlayChange (entry.bounds);
        if (drawnByDocument && (bounds != entry.bounds || ! entry.drawnByDocument))
            noteOverlayChange (bounds);
    }
    // The order is recorded on every update, even one that changed nothing the overlay draws.
    if (! overlayChanges.everything && overlayChanges.changedOrders.size() < mostChangedAreas)
        overlayChanges.changedOrders.push_back (entry.order);
    // Regions that came back from the view to the document are kept so takeOverlayChanges can hand
    // the overlay a copy of each.
    if (drawnByDocument && ! entry.drawnByDocument && returnedSlots.size() < mostChangedAreas)
        returnedSlots.push_back (slot);
    // The grid is touched only when the bounds moved.
    const bool boundsChanged = bounds != entry.bounds;
    if (boundsChanged)
        grid.insert (slot, bounds);
    entry.bounds = bounds;
    entry.drawnByDocument = drawnByDocument;
    entry.look = look;
    setMember (selectedSlots, slot, entry.selected, region.isSelected());
    setMember (rulerSlots, slot, entry.ruler, region.getType() == RegionType_Ruler);
    // The flag is read before setMember changes it, so placeLabel sees both the old and the new
    // state.
    const bool wasLabelled = entry.labelled;
    setMember (labelledSlots, slot, entry.labelled, labelledOf (region));
    placeLabel (slot, wasLabelled, boundsChanged);
    if (! viewEverything)
        viewChanges.push_back (slot);
}

// Inserts the slot into the label grid when it becomes labelled or moves while labelled, and
// removes it when it loses its label. The stamp moves whenever the slot is labelled before or
// after.
void RegionIndex::placeLabel (uint32_t slot, bool wasLabelled, bool boundsChanged)
{
    const auto& entry = entries[slot];
    if (entry.labelled && (! wasLabelled || boundsChanged))
        labelGrid.insert (slot, entry.bounds);
    else if (wasLabelled && ! entry.labelled)
        labelGrid.remove (slot);
    // A label's text, place or box may have changed with its region.
    if (wasLabelled || entry.labelled)
        ++labelStamp;
}

//==============================================================================
void RegionIndex::rebuild (const std::vector<AnnotationLayer>& layers, int width, int height)
{
    // The regions leave first, then come back in document order.
    forgetAll (width, height);
    // The size is stored after forgetAll, which was already handed the new size for the grids.
    imageWidth = width;
    imageHeight = height;
    size_t total = 0;
    for (const auto& layer : layers)
        total += layer.getRegions().size();
    entries.reserve (total);
    // Ordinals restart at 0, so after a rebuild they follow the layers' positions; layers appended
    // later get the next ones.
    nextOrdinal = 0;
    for (const auto& layer : layers)
        indexLayer (layer);
    needsRebuild = false;
}

// Gives the layer the next ordinal and its regions places 0 to n-1, then records the layer as
// known.
void RegionIndex::indexLayer (const AnnotationLayer& layer)
{
    known.push_back (knownOf (layer, nextOrdinal++));
    uint32_t place = 0;
    for (const auto& region : layer.getRegions())
        addEntry (*region, orderOf (known.back().ordinal, place++));
}

// More known layers than present layers means some were removed, which cannot be followed.
bool RegionIndex::appendFrom (const std::vector<AnnotationLayer>& layers, size_t i)
{
    if (known.size() > layers.size())
        return false;
    if (i < known.size())
    {
        // Only the last layer known may have grown, by regions appended.
        auto& k = known[i];
        const auto& regions = layers[i].getRegions();
        // Only the last known layer may have grown, and only by appending: same identity, not
        // fewer regions, and the region at the old last position still the one remembered.
        // Example: count 3 with last regions[2], now 5 regions with regions[2] unchanged, so
        // regions 3 and 4 are indexed. An empty known layer must have remembered no last region.
        const bool appended = i + 1 == known.size() && k.identity == layers[i].getIdentity() && regions.size() >= k.count
                              && (k.count == 0 ? k.last == nullptr : regions[k.count - 1].get() == k.last);
        if (! appended)
            return false;
        // Places come from nextPlace, not r: after removals nextPlace can exceed the count, and
        // new places must still sort after every earlier one.
        for (size_t r = k.count; r < regions.size(); ++r)
            addEntry (*regions[r], orderOf (k.ordinal, k.nextPlace++));
        k.version = layers[i].getRegionsVersion();
        k.count = regions.size();
        k.last = regions.empty() ? nullptr : regions.back().get();
        // The layers after the last known one are all new and are indexed whole.
        ++i;
    }
    for (; i < layers.size(); ++i)
        indexLayer (layers[i]);
    return true;
}

void RegionIndex::follow (const std::vector<AnnotationLayer>& layers, int width, int height)
{
    // Only the last known layer (0 when none) is checked for growth. A pending rebuild, a new
    // image size or layers it cannot follow index everything anew.
    finishSync (needsRebuild || width != imageWidth || height != imageHeight
                    || ! appendFrom (layers, known.empty() ? 0 : known.size() - 1),
                layers, width, height);
    // follow records nothing about the layers, so the stamp shortcut in the next sync is disabled.
    syncedStamp = 0;
}

void RegionIndex::finishSync (bool anew, const std::vector<AnnotationLayer>& layers, int width, int height)
{
    if (anew)
    {
        // forgetAll inside rebuild has emptied the dirty list, so the loop below has nothing left
        // to do after a rebuild.
        rebuild (layers, width, height);
        ++rebuilds;
    }
    for (const uint32_t slot : dirty)
        if (slot < entries.size())
            update (slot);
    dirty.clear();
}

void RegionIndex::reserve (size_t regions, size_t layers)
{
    // Reserving ahead keeps the vectors from reallocating in the middle of an incremental build.
    entries.reserve (regions);
    known.reserve (layers);
    grid.reserve (regions);
    labelGrid.reserve (regions);
    labelledSlots.reserve (regions);
}

void RegionIndex::takeOver (RegionIndex& other)
{
    // What this index held goes; what the other holds comes, its regions
    // told that this index watches them now.
    forgetAll (other.imageWidth, other.imageHeight);
    std::swap (entries, other.entries);
    std::swap (freeSlots, other.freeSlots);
    std::swap (grid, other.grid);
    std::swap (labelGrid, other.labelGrid);
    std::swap (imageWidth, other.imageWidth);
    std::swap (imageHeight, other.imageHeight);
    std::swap (known, other.known);
    std::swap (nextOrdinal, other.nextOrdinal);
    std::swap (dirty, other.dirty);
    std::swap (selectedSlots, other.selectedSlots);
    std::swap (rulerSlots, other.rulerSlots);
    std::swap (labelledSlots, other.labelledSlots);
    // The known layers, ordinals and nextOrdinal come with the swap, so the next sync matches them
    // as the first layers and appends the document's own layers after them.
    needsRebuild = other.needsRebuild;
    other.needsRebuild = true;
    // Slots keep their numbers through the swap, so each region is simply re-pointed to this index
    // with the same slot.
    for (uint32_t slot = 0; slot < entries.size(); ++slot)
        if (auto* region = entries[slot].region; region != nullptr && region->getWatcher() == &other)
            region->setWatcher (this, slot);
    // After the swap, the other index holds this index's emptied containers; this call resets its
    // grids and change state, and its needsRebuild was set just above.
    other.forgetAll (other.imageWidth, other.imageHeight);

    // Everything is news to whoever looks next; the next sync walks the
    // layers (this document's own follow the ones taken over).
    ++labelStamp;
    overlayChanges = {};
    overlayChanges.everything = true;
    overlayCellDirty.clear();
    returnedSlots.clear();
    viewChanges.clear();
    viewEverything = true;
    syncedStamp = 0;
    // Clearing syncedLayers makes the next sync walk the layers.
    syncedLayers = nullptr;
}

bool RegionIndex::sync (const std::vector<AnnotationLayer>& layers, int width, int height, uint64_t layersStamp)
{
    bool rebuilt = false;
    const auto same = [] (const KnownLayer& k, const AnnotationLayer& layer) {
        return k.identity == layer.getIdentity() && k.version == layer.getRegionsVersion();
    };
    const uint64_t version = AnnotationLayer::nextRegionsVersion();
    // The layers are skipped only when a nonzero stamp, the image size, the version
    // AnnotationLayer would hand out next, and the layer vector's address and size all match the
    // last sync. A stamp of 0 never matches.
    const bool layersAsSynced = layersStamp != 0 && layersStamp == syncedStamp && ! needsRebuild && width == imageWidth && height == imageHeight && version == syncedVersion
                                && layers.data() == syncedLayers && layers.size() == syncedLayerCount
                                && known.size() == layers.size();

    if (! layersAsSynced)
    {
        // Layers the index knows, then layers appended since; the last one
        // known may have had regions appended (a file's layer taken a slice
        // at a time). Anything else is indexed anew.
        size_t i = 0;
        // i becomes the length of the prefix whose identity and version match. Example: with three
        // known layers and layer 1 changed, i is 1, and appendFrom refuses because layer 1 is not
        // the last known, so everything is rebuilt.
        while (i < known.size() && i < layers.size() && same (known[i], layers[i]))
            ++i;
        rebuilt = needsRebuild || width != imageWidth || height != imageHeight || ! appendFrom (layers, i);
    }

    finishSync (rebuilt, layers, width, height);
    // The state is recorded after a rebuild as well, so an unchanged document skips the walk next
    // time.
    syncedStamp = layersStamp;
    syncedVersion = version;
    syncedLayers = layers.data();
    syncedLayerCount = layers.size();
    return rebuilt;
}

//==============================================================================
void RegionIndex::regionAppended (const AnnotationLayer& layer, AnnotationPath& region)
{
    auto* k = needsRebuild ? nullptr : findKnown (layer.getIdentity());
    const auto& regions = layer.getRegions();
    // The append can be followed only if the layer is known, grew by exactly one region, that
    // region is now last, and the previous last region is still in place; anything else defers to
    // a rebuild.
    if (k == nullptr || regions.size() != k->count + 1 || regions.back().get() != &region
        || (k->count == 0 ? k->last != nullptr : regions[k->count - 1].get() != k->last))
    {
        needsRebuild = true;
        return;
    }
    addEntry (region, orderOf (k->ordinal, k->nextPlace++));
    k->version = layer.getRegionsVersion();
    k->count = regions.size();
    k->last = &region;
}

void RegionIndex::regionRemoved (const AnnotationLayer& layer, AnnotationPath& region)
{
    auto* k = needsRebuild ? nullptr : findKnown (layer.getIdentity());
    const auto& regions = layer.getRegions();
    // Which region left is not checked beyond the count dropping by one and the region being held.
    if (k == nullptr || regions.size() + 1 != k->count || ! holds (region))
    {
        needsRebuild = true;
        return;
    }
    removeEntry (region.getWatchSlot());
    k->version = layer.getRegionsVersion();
    k->count = regions.size();
    // count drops but nextPlace is kept, so later appends still sort after every existing place.
    k->last = regions.empty() ? nullptr : regions.back().get();
}

void RegionIndex::layerAppended (const AnnotationLayer& layer)
{
    // A layer already known under this identity cannot be added twice, so the next sync rebuilds.
    if (needsRebuild || findKnown (layer.getIdentity()) != nullptr)
    {
        needsRebuild = true;
        return;
    }
    // The layer gets a higher ordinal than every known layer, so its regions sort after all
    // others.
    indexLayer (layer);
}

void RegionIndex::layerRemoving (const AnnotationLayer& layer)
{
    auto* k = needsRebuild ? nullptr : findKnown (layer.getIdentity());
    // A layer whose regions changed since they were indexed cannot be removed entry by entry.
    if (k == nullptr || k->version != layer.getRegionsVersion())
    {
        needsRebuild = true;
        return;
    }
    for (const auto& region : layer.getRegions())
        if (holds (*region))
            removeEntry (region->getWatchSlot());
    // The pointer is turned back into an index for erase. The other layers keep their ordinals;
    // the gap is harmless because only relative order is used.
    known.erase (known.begin() + (k - known.data()));
}

//==============================================================================
std::vector<AnnotationPath*> RegionIndex::inOrder (const std::vector<uint32_t>& slots) const
{
    // The slot lists are unordered, so each call copies and sorts by order key, costing n log n in
    // the number of slots.
    std::vector<uint32_t> sorted (slots);
    std::sort (sorted.begin(), sorted.end(), [this] (uint32_t a, uint32_t b) { return entries[a].order < entries[b].order; });
    std::vector<AnnotationPath*> regions;
    regions.reserve (sorted.size());
    for (const uint32_t slot : sorted)
        regions.push_back (entries[slot].region);
    return regions;
}

void RegionIndex::query (juce::Rectangle<float> imageArea, std::vector<AnnotationPath*>& regions) const
{
    std::vector<uint32_t> slots;
    grid.query (imageArea, slots);
    regions = inOrder (slots);
}

std::vector<AnnotationPath*> RegionIndex::selectedRegions() const
{
    return inOrder (selectedSlots);
}

std::vector<AnnotationPath*> RegionIndex::rulers() const
{
    return inOrder (rulerSlots);
}

std::vector<AnnotationPath*> RegionIndex::labelled() const
{
    return inOrder (labelledSlots);
}

void RegionIndex::queryLabelled (juce::Rectangle<float> imageArea, std::vector<AnnotationPath*>& regions) const
{
    std::vector<uint32_t> slots;
    labelGrid.query (imageArea, slots);
    regions = inOrder (slots);
}

size_t RegionIndex::countLabelledUpTo (juce::Rectangle<float> imageArea, size_t limit) const
{
    return labelGrid.countUpTo (imageArea, limit);
}

// A label counts only with the label flag set, some text, and a non-empty outline to place it on.
bool RegionIndex::labelledOf (const AnnotationPath& region)
{
    return region.hasLabel() && region.hasText() && ! region.isOutlineEmpty();
}

RegionIndex::OverlayChanges RegionIndex::takeOverlayChanges()
{
    auto taken = std::move (overlayChanges);
    overlayChanges = {};
    // When everything changed, the overlay redraws all regions, so no copies of returned regions
    // are made.
    if (! taken.everything)
        for (const uint32_t slot : returnedSlots)
            if (slot < entries.size() && entries[slot].region != nullptr && entries[slot].drawnByDocument)
                taken.returned.push_back (drawOf (slot));
    returnedSlots.clear();
    // Clearing the marks of the taken cells lets the next change list them again; the bound check
    // covers a grid resized since they were marked.
    for (const auto c : taken.cells)
        if (c < overlayCellDirty.size())
            overlayCellDirty[c] = false;
    return taken;
}

std::vector<qn_ptr<AnnotationPath>> RegionIndex::takeViewChanges (bool& everyRegion)
{
    everyRegion = viewEverything;
    viewEverything = false;
    std::vector<qn_ptr<AnnotationPath>> taken;
    if (! everyRegion)
    {
        // Sorting and deduplicating keeps a slot changed many times from being reported more than
        // once. A slot reused since reports its new region, and a free slot is skipped.
        std::sort (viewChanges.begin(), viewChanges.end());
        viewChanges.erase (std::unique (viewChanges.begin(), viewChanges.end()), viewChanges.end());
        for (const uint32_t slot : viewChanges)
            if (slot < entries.size() && entries[slot].region != nullptr)
                taken.emplace_back (entries[slot].region);
    }
    viewChanges.clear();
    return taken;
}

//==============================================================================
region_snapshot::RegionDraw RegionIndex::drawOf (uint32_t slot) const
{
    const auto& entry = entries[slot];
    const auto& region = *entry.region;
    const auto look = region.getLook();
    region_snapshot::RegionDraw draw;
    // The bounds come from the entry, as placed in the grid, not from the region anew.
    draw.outline = region.getSharedOutline();
    draw.bounds = entry.bounds;
    draw.order = entry.order;
    draw.outlineVersion = look.outlineVersion;
    draw.type = look.type;
    draw.colour = region.getLineColor();
    draw.anchorA = look.anchorA;
    draw.anchorB = look.anchorB;
    draw.selected = look.selected;
    draw.negative = look.negative;
    draw.empty = region.isOutlineEmpty();
    return draw;
}

std::vector<region_snapshot::RegionDraw> RegionIndex::drawsOf (const std::vector<uint32_t>& slots) const
{
    // Only regions the document draws itself are copied, in document order.
    std::vector<uint32_t> drawn;
    for (const uint32_t slot : slots)
        if (entries[slot].drawnByDocument)
            drawn.push_back (slot);
    std::sort (drawn.begin(), drawn.end(), [this] (uint32_t a, uint32_t b) { return entries[a].order < entries[b].order; });
    std::vector<region_snapshot::RegionDraw> draws;
    draws.reserve (drawn.size());
    for (const uint32_t slot : drawn)
        draws.push_back (drawOf (slot));
    return draws;
}

std::vector<region_snapshot::RegionDraw> RegionIndex::drawsInCell (size_t cell) const
{
    return drawsOf (grid.numbersIn (cell));
}

std::vector<region_snapshot::RegionDraw> RegionIndex::drawsKeptApart() const
{
    // The regions the grid keeps out of its cells, whose changes set largeChanged.
    return drawsOf (grid.largeNumbers());
}
