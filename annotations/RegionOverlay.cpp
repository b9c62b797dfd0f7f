#include "annotations/RegionOverlay.h"

#include <algorithm>
#include <cmath>

namespace
{
    using region_overlay::Workers;

    // Closing marks the queue closed, so later submits are ignored, and cancels its pending and
    // running requests.
    void closeQueue (region_overlay::Queue& queue)
    {
        // At shutdown the workers may be gone already, and nothing with them.
        if (auto* workers = Workers::getInstanceWithoutCreating())
            workers->close (queue);
    }

    // Rounds toward negative infinity, so view coordinates left of or above the origin fall in
    // negative tiles: with d = 256, -1 gives -(256 / 256) = -1 and -257 gives -(512 / 256) = -2,
    // where plain division would give 0 and -1. d must be positive.
    int floorDiv (int v, int d)
    {
        return v >= 0 ? v / d : -((-v + d - 1) / d);
    }

    // A cell with no regions holds null rather than an empty list, so the anyRegion checks come
    // down to null tests.
    std::shared_ptr<const region_snapshot::DrawList> drawListOf (std::vector<region_snapshot::RegionDraw>&& draws)
    {
        return draws.empty() ? nullptr : std::make_shared<const region_snapshot::DrawList> (std::move (draws));
    }
}

// The queue is shared with the workers, which keep it in their waiting list while it holds pending
// requests.
RegionOverlay::RegionOverlay()
    : queue (std::make_shared<region_overlay::Queue>())
{
}

RegionOverlay::~RegionOverlay()
{
    // Cancels what is pending or being drawn for this overlay and clears its finished list, so
    // nothing is delivered once the overlay is gone.
    closeQueue (*queue);
}

//==============================================================================
void RegionOverlay::keysMeeting (juce::Rectangle<int> area, std::vector<TileKey>& keys)
{
    // The caller's vector is cleared and refilled, so one vector can be reused across calls.
    keys.clear();
    if (area.isEmpty())
        return;
    // getRight and getBottom are one past the last pixel, hence the - 1: an area at x 0 and 256
    // wide gives columns 0 to floorDiv (255) = 0, one column, while 257 wide gives columns 0 to 1.
    const int c0 = floorDiv (area.getX(), tileSize), c1 = floorDiv (area.getRight() - 1, tileSize);
    const int r0 = floorDiv (area.getY(), tileSize), r1 = floorDiv (area.getBottom() - 1, tileSize);
    // Row by row, the same order as TileKey's operator<.
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            keys.push_back ({ c, r });
}

void RegionOverlay::makeStale (Tile& tile)
{
    tile.fresh = false;
    if (tile.asked != nullptr)
    {
        tile.asked->cancelled.store (true);
        tile.asked = nullptr;
    }
}

void RegionOverlay::forget (Tile& tile)
{
    for (auto* asked : { &tile.asked, &tile.askedStand })
        if (*asked != nullptr)
        {
            (*asked)->cancelled.store (true);
            *asked = nullptr;
        }
}

void RegionOverlay::dropPrevious()
{
    previous = nullptr;
}

void RegionOverlay::makeSnapshot (RegionIndex& index, const RegionIndex::OverlayChanges& changes)
{
    const auto& cells = index.getCells();
    // A whole snapshot is needed when the index says everything changed, when the grid of cells
    // differs from that of the snapshot being made, or, if none is being made, from that of the
    // current one; with no snapshot at all there is nothing to patch.
    const bool anew = changes.everything
                      || (making != nullptr ? ! (making->cells == cells) : snapshot == nullptr || ! (snapshot->cells == cells));
    // While a whole snapshot is under way, every change goes into it, and the current snapshot
    // stays as it is until the whole one replaces it.
    if (anew || making != nullptr)
    {
        makeWholeSnapshot (index, changes, anew);
        return;
    }
    // Nothing touched: the snapshot, its version and every tile stay.
    if (changes.cells.empty() && ! changes.largeChanged)
        return;

    // What a ruler's ticks measure, measured here, before a worker draws one.
    region_drawing::prepareRulerTicks();

    // The cells' draw lists are shared pointers, so each cell not changed below is shared with the
    // snapshot before, and workers still drawing from that one are not disturbed.
    auto next = std::make_shared<region_snapshot::Snapshot> (*snapshot);
    next->version = snapshot->version + 1;
    // A whole snapshot of an empty index leaves cellDraws empty, so it is sized to the grid before
    // any cell is set.
    if (next->cellDraws.size() != next->cells.count())
        next->cellDraws.assign (next->cells.count(), nullptr);
    for (const auto c : changes.cells)
        next->cellDraws[c] = drawListOf (index.drawsInCell (c));
    if (changes.largeChanged)
        next->large = drawListOf (index.drawsKeptApart());
    // Recomputed over every cell, since the change may have emptied the last cell holding a
    // region.
    anyRegion = next->large != nullptr
                || std::any_of (next->cellDraws.begin(), next->cellDraws.end(), [] (const auto& draws) { return draws != nullptr; });
    snapshot = std::move (next);

    // What the change touched is drawn anew; the rest stays.
    if (tiles.empty())
        return;
    // The union of every tile held, so that only changes over held tiles make anything stale;
    // tiles created later start stale anyway.
    juce::Rectangle<int> held;
    for (const auto& [key, tile] : tiles)
        held = held.isEmpty() ? areaOf (key) : held.getUnion (areaOf (key));
    const auto imageToView = layout.imageToView();
    const auto reach = static_cast<float> (region_tiles::drawingReach + 2);
    for (const auto& area : changes.areas)
    {
        // Each changed area, in image coordinates, is taken to the view and widened by
        // drawingReach plus two pixels.
        const auto onView = area.transformedBy (imageToView).expanded (reach);
        if (! onView.intersects (held.toFloat()))
            continue;
        // Rounded out to whole pixels and widened by one more on each side, so a tile whose edge
        // only grazes the area is still made stale.
        const auto touched = onView.getIntersection (held.toFloat()).getSmallestIntegerContainer().expanded (1);
        // Only tiles that are fresh or awaiting a drawing are made stale; those already stale and
        // idle are asked for again when next painted or polled.
        for (auto& [key, tile] : tiles)
            if (tile.fresh || tile.asked != nullptr)
                if (areaOf (key).intersects (touched))
                    makeStale (tile);
    }
}

void RegionOverlay::makeWholeSnapshot (RegionIndex& index, const RegionIndex::OverlayChanges& changes, bool start)
{
    // Counts the copies made in this call, recopies of changed cells included, so that they count
    // against the bound of the slice below.
    size_t copies = 0;
    if (start)
    {
        // A new, empty snapshot over the index's current grid. With no regions its cellDraws stays
        // empty, so the slice loop does nothing and the snapshot is put in place in this same
        // call.
        making = std::make_shared<region_snapshot::Snapshot>();
        making->cells = index.getCells();
        if (index.size() > 0)
            making->cellDraws.assign (making->cells.count(), nullptr);
        madeCells = 0;
        // What is drawn stays on the screen, stale, until the new snapshot
        // is whole; nothing more of the one before is taken.
        for (auto& [key, tile] : tiles)
            makeStale (tile);
    }
    else
    {
        // A cell already copied that changed since is copied again; those
        // not yet copied are copied as they are when their turn comes, and
        // the regions kept apart at the end.
        for (const auto c : changes.cells)
            if (c < madeCells && c < making->cellDraws.size())
            {
                auto draws = index.drawsInCell (c);
                copies += draws.size();
                making->cellDraws[c] = drawListOf (std::move (draws));
            }
    }

    // A slice of cells, the last of which may take the copies past the
    // bound: a cell is copied whole. A document of fewer regions than the
    // bound is copied whole at once, however many cells each reaches.
    const bool atOnce = index.size() < copiesAnUpdate;
    while (madeCells < making->cellDraws.size() && (atOnce || copies < copiesAnUpdate))
    {
        auto draws = index.drawsInCell (madeCells);
        copies += draws.size();
        making->cellDraws[madeCells++] = drawListOf (std::move (draws));
    }
    if (madeCells < making->cellDraws.size())
        return;

    region_drawing::prepareRulerTicks();
    making->large = drawListOf (index.drawsKeptApart());
    // Versions continue from the snapshot replaced, so getSnapshotVersion rises by one; the first
    // whole snapshot is version 1.
    making->version = (snapshot != nullptr ? snapshot->version : 0) + 1;
    anyRegion = making->large != nullptr
                || std::any_of (making->cellDraws.begin(), making->cellDraws.end(), [] (const auto& draws) { return draws != nullptr; });
    snapshot = std::move (making);
    making = nullptr;
    madeCells = 0;
    // Every tile is made stale again, so each is asked for from the whole snapshot when next
    // painted or polled.
    for (auto& [key, tile] : tiles)
        makeStale (tile);
}

void RegionOverlay::update (RegionIndex& index, const region_tiles::Layout& newLayout)
{
    // The first update, or any change of layout, drops every tile; the index's changes are still
    // taken below.
    if (! layoutKnown || newLayout != layout)
    {
        // The tiles drawn for the zoom before stand in, scaled, until the new
        // ones come: those of a turn or another image would not fit.
        const bool sameImage = layoutKnown && newLayout.rotation == layout.rotation && newLayout.imageWidth == layout.imageWidth
                               && newLayout.imageHeight == layout.imageHeight;
        auto shown = std::make_shared<region_tiles::Drawn>();
        shown->layout = layout;
        for (auto& [key, tile] : tiles)
        {
            // What the screen shows there: the tile's own drawing, else its
            // stand-in (zooms in a row keep standing in where the tiles of
            // one had not come yet).
            if (tile.image.isValid())
                shown->tiles.emplace_back (tile.image, tile.position);
            else if (tile.stand.isValid())
                shown->tiles.emplace_back (tile.stand, tile.standPosition);
            forget (tile);
        }
        if (! sameImage)
            dropPrevious();
        else if (! shown->tiles.empty())
            previous = std::move (shown);
        // The new layout's tiles are created stale as they are painted or polled.
        tiles.clear();
        layout = newLayout;
        layoutKnown = true;
    }
    // Taken once per update, so the snapshot and the returned regions see the same changes.
    const auto changes = index.takeOverlayChanges();
    makeSnapshot (index, changes);
    takeReturned (changes);
}

void RegionOverlay::takeReturned (const RegionIndex::OverlayChanges& changes)
{
    // Everything changed: the whole snapshot that follows holds these regions, so none is kept
    // apart.
    if (changes.everything)
    {
        returned = nullptr;
        return;
    }
    // Nothing came back, and either nothing is kept or no order changed, so what is kept stays.
    if (changes.returned.empty() && (returned == nullptr || changes.changedOrders.empty()))
        return;

    // A region that changed again is no longer what was kept of it.
    region_snapshot::DrawList kept;
    if (returned != nullptr && returned->large != nullptr)
        for (const auto& draw : *returned->large)
            if (std::find (changes.changedOrders.begin(), changes.changedOrders.end(), draw.order) == changes.changedOrders.end())
                kept.push_back (draw);
    for (const auto& draw : changes.returned)
        if (kept.size() < mostReturned)
            kept.push_back (draw);
    std::sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a.order < b.order; });
    // Every kept region changed and none came back, so there is nothing to draw over stale tiles.
    if (kept.empty())
    {
        returned = nullptr;
        return;
    }
    returned = std::make_shared<region_snapshot::Snapshot>();
    returned->large = std::make_shared<const region_snapshot::DrawList> (std::move (kept));
}

void RegionOverlay::ask (TileKey key, Tile& tile)
{
    // Nothing is drawn from a snapshot half made: until it is whole, the
    // tile shows what it holds, or what stands in for it.
    if (making != nullptr)
    {
        askStand (key, tile);
        return;
    }
    const auto area = areaOf (key);
    // A tile with no region near is drawn at once: it is empty.
    if (snapshot == nullptr || ! anyRegion || ! snapshot->anyIn (layout.imageAreaUnder (area.expanded (region_tiles::drawingReach))))
    {
        tile.image = {};
        tile.fresh = true;
        return;
    }
    // The request holds the snapshot and layout as they are now. tile.asked keeps the same
    // pointer, which poll compares so the result is taken only if nothing changed since.
    auto request = std::make_shared<region_overlay::Request>();
    request->snapshot = snapshot;
    request->layout = layout;
    request->area = area;
    tile.asked = request;
    Workers::get().submit (queue, std::move (request));
    askStand (key, tile);
}

void RegionOverlay::askStand (TileKey key, Tile& tile)
{
    if (previous == nullptr || tile.stand.isValid() || tile.askedStand != nullptr)
        return;
    auto stand = std::make_shared<region_overlay::Request>();
    stand->scaledFrom = previous;
    stand->layout = layout;
    stand->area = areaOf (key);
    tile.askedStand = stand;
    Workers::get().submit (queue, std::move (stand), true);
}

//==============================================================================
void RegionOverlay::paint (juce::Graphics& g, juce::Rectangle<int> clip)
{
    // Before the first update there is no layout to place tiles by.
    if (! layoutKnown || clip.isEmpty())
        return;
    std::vector<TileKey> keys;
    keysMeeting (clip, keys);
    juce::RectangleList<int> stale;
    for (const auto key : keys)
    {
        // operator[] creates a stale, empty tile for a key not held yet, which is then asked for.
        auto& tile = tiles[key];
        if (! tile.fresh && tile.asked == nullptr)
            ask (key, tile);
        if (tile.image.isValid())
            g.drawImageAt (tile.image, tile.position.x, tile.position.y);
        else if (tile.stand.isValid())
            g.drawImageAt (tile.stand, tile.standPosition.x, tile.standPosition.y);
        if (! tile.fresh)
            stale.addWithoutMerging (areaOf (key));
    }

    // Returned regions are drawn only over stale tiles, which may lack them. The saved state
    // restores the clip afterwards, and reduceClipRegion returns false when nothing of the stale
    // area lies inside the clip.
    if (returned != nullptr && ! stale.isEmpty())
    {
        const juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (stale))
            region_tiles::paint (g, *returned, layout, clip);
    }
}

bool RegionOverlay::poll (juce::Rectangle<int> visibleArea, const std::function<void (juce::Rectangle<int>)>& repaint)
{
    bool arrived = false;
    for (const auto& request : Workers::get().takeFinished (*queue))
    {
        // The tile is found from the request's area, which is a tile's own; a tile dropped since,
        // by trim or a new layout, is skipped.
        const TileKey key { floorDiv (request->area.getX(), tileSize), floorDiv (request->area.getY(), tileSize) };
        const auto it = tiles.find (key);
        if (it == tiles.end())
            continue;
        auto& tile = it->second;
        // Compared by pointer: only the request the tile still holds is taken, so results
        // cancelled by a change or a new layout are discarded.
        if (tile.askedStand == request)
        {
            tile.stand = std::move (request->tile.image);
            tile.standPosition = request->tile.position;
            tile.askedStand = nullptr;
        }
        else if (tile.asked == request)
        {
            tile.image = std::move (request->tile.image);
            tile.position = request->tile.position;
            tile.fresh = true;
            tile.asked = nullptr;
            forget (tile);
            tile.stand = {};
            arrived = true;
        }
        else
            continue;
        if (repaint)
            repaint (areaOf (key));
    }
    // Without a layout there are no tiles to ask for.
    if (! layoutKnown)
        return arrived;

    // The visible tiles from the middle out: the place looked at first.
    std::vector<TileKey> keys;
    keysMeeting (visibleArea, keys);
    const auto middle = visibleArea.getCentre();
    // Sorted by the squared distance of each tile's centre from the visible centre, so nearer
    // tiles are queued first.
    std::sort (keys.begin(), keys.end(), [middle] (TileKey a, TileKey b) {
        return areaOf (a).getCentre().getDistanceSquaredFrom (middle) < areaOf (b).getCentre().getDistanceSquaredFrom (middle);
    });
    bool complete = true;
    for (const auto key : keys)
    {
        auto& tile = tiles[key];
        if (! tile.fresh && tile.asked == nullptr)
            ask (key, tile);
        complete = complete && tile.fresh;
    }
    if (complete)
        dropPrevious();

    // The regions that came back are drawn by their tiles once these are.
    if (returned != nullptr)
    {
        const auto imageToView = layout.imageToView();
        region_snapshot::DrawList waiting;
        // A returned region is dropped once every tile under it, within the visible area widened
        // by a tile, is fresh. A region off the view has no tiles under it, and all_of over none
        // is true, so it is dropped too.
        for (const auto& draw : *returned->large)
        {
            const auto onView = draw.bounds.transformedBy (imageToView).expanded (float (region_tiles::drawingReach + 2));
            std::vector<TileKey> under;
            if (onView.intersects (visibleArea.toFloat()))
                keysMeeting (onView.getIntersection (visibleArea.expanded (tileSize).toFloat()).getSmallestIntegerContainer(), under);
            const bool drawn = std::all_of (under.begin(), under.end(), [this] (TileKey key) {
                const auto it = tiles.find (key);
                return it != tiles.end() && it->second.fresh;
            });
            if (! drawn)
                waiting.push_back (draw);
        }
        // The list is replaced only when something went, so an unchanged list keeps its pointer.
        if (waiting.empty())
            returned = nullptr;
        else if (waiting.size() != returned->large->size())
            returned->large = std::make_shared<const region_snapshot::DrawList> (std::move (waiting));
    }

    // What was asked for far from what is shown now would only hold the
    // workers up.
    const auto near = visibleArea.expanded (tileSize);
    // A cancelled tile stays stale with no request, so it is asked for again when it comes back
    // near the view.
    for (auto& [key, tile] : tiles)
        if (tile.asked != nullptr && ! areaOf (key).intersects (near))
        {
            tile.asked->cancelled.store (true);
            tile.asked = nullptr;
        }
    return arrived;
}

bool RegionOverlay::isComplete (juce::Rectangle<int> area) const
{
    // While a whole snapshot is being made, nothing counts as complete, whatever the tiles hold.
    if (! layoutKnown || making != nullptr)
        return false;
    // With no region at all there is nothing to draw, even where no tile exists.
    if (! anyRegion)
        return true;
    std::vector<TileKey> keys;
    keysMeeting (area, keys);
    for (const auto key : keys)
    {
        const auto it = tiles.find (key);
        if (it == tiles.end() || ! it->second.fresh)
            return false;
    }
    return true;
}

int64_t RegionOverlay::getPixels() const
{
    const auto pixels = [] (const juce::Image& image) {
        return image.isValid() ? int64_t (image.getWidth()) * image.getHeight() : int64_t (0);
    };
    int64_t sum = 0;
    for (const auto& [key, tile] : tiles)
        sum += pixels (tile.image) + pixels (tile.stand);
    if (previous != nullptr)
        for (const auto& [image, position] : previous->tiles)
            sum += pixels (image);
    return sum;
}

void RegionOverlay::trim (juce::Rectangle<int> visibleArea)
{
    // Tiles within two tiles of the visible area are never dropped here.
    const auto kept = visibleArea.expanded (2 * tileSize);
    int64_t sum = getPixels();
    if (sum >= mostPixels)
    {
        dropPrevious();
        sum = getPixels();
    }

    // Tiles without a picture cost little, but as many as one pans over.
    std::vector<std::pair<int64_t, TileKey>> far;
    for (auto it = tiles.begin(); it != tiles.end();)
    {
        if (areaOf (it->first).intersects (kept))
        {
            ++it;
            continue;
        }
        if (! it->second.image.isValid() && ! it->second.stand.isValid() && it->second.asked == nullptr)
        {
            forget (it->second);
            it = tiles.erase (it);
            continue;
        }
        // Only tiles with a picture are candidates, keyed by squared distance from the visible
        // centre; tiles awaiting a drawing with no picture stay.
        if (it->second.image.isValid() || it->second.stand.isValid())
            far.emplace_back (areaOf (it->first).getCentre().getDistanceSquaredFrom (visibleArea.getCentre()), it->first);
        ++it;
    }
    // Farthest first, and erasing stops once the pixels fall below mostPixels.
    std::sort (far.begin(), far.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [distance, key] : far)
    {
        if (sum < mostPixels)
            break;
        auto& tile = tiles[key];
        for (const auto* image : { &tile.image, &tile.stand })
            if (image->isValid())
                sum -= int64_t (image->getWidth()) * image->getHeight();
        forget (tile);
        tiles.erase (key);
    }
}

void RegionOverlay::reset()
{
    // Every request is cancelled and the tiles go. layoutKnown false makes the next update treat
    // its layout as new, while the snapshot and any snapshot being made stay.
    for (auto& [key, tile] : tiles)
        forget (tile);
    tiles.clear();
    dropPrevious();
    returned = nullptr;
    layoutKnown = false;
}

std::vector<RegionOverlay::TileState> RegionOverlay::getTiles() const
{
    std::vector<TileState> states;
    for (const auto& [key, tile] : tiles)
        states.push_back ({ key.column, key.row, tile.fresh, tile.asked != nullptr, tile.image.isValid() });
    return states;
}
