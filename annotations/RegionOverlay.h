#pragma once
// The regions a document draws itself (those that are not children of its
// view), as tiles of the view drawn on worker threads: the view paints the
// tiles there are and asks for the others, as it does for the image's
// tiles, so that a pan or a zoom over any number of regions costs the
// message thread the tiles on the screen, not the regions. The outlines
// arrive a moment later, as the image does.
//
// A tile is drawn from a snapshot of the regions made on the message
// thread (RegionSnapshot): plain copies, never changed, so that the workers
// never touch a component or the document. A change of a few regions makes a
// new snapshot at once, sharing every cell of the grid it did not touch, and
// makes stale only the tiles where what changed was or is drawn: a stale
// tile is shown until its new drawing arrives, and a drawing asked for
// before the change is never taken for it. A snapshot of every region (the
// first, or after the index was made anew or the image's size changed) is
// made a slice of cells at each update, at most mostCopiesAnUpdate copies
// of regions a slice, so that a document of hundreds of thousands of
// regions never holds the message thread for long: meanwhile the tiles there
// are stay on the screen, stale, nothing is drawn from the half-made
// snapshot, and what the document tells of its changes is taken into the
// cells already made (those not yet made are copied as they are when their
// turn comes). Once whole it replaces the one before and every tile is drawn
// anew. Another zoom or rotation drops the tiles;
// until the new ones come, those of the zoom before are shown scaled (the
// workers scale them first, so that a zoom costs the message thread no
// more than a pan).
//
// The tiles' memory is bounded as the view's own rendered tiles are: on the
// view's trim, tiles beyond two tiles of the screen go, farthest first, while
// the tiles hold 16,777,216 pixels or more. Message thread only, but for the
// workers; closing the overlay stops its work at once.

#include "annotations/RegionIndex.h"
#include "annotations/RegionOverlayWorkers.h"
#include "annotations/RegionTilePainter.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

class RegionOverlay
{
public:
    RegionOverlay();
    ~RegionOverlay();

    RegionOverlay (const RegionOverlay&) = delete;
    RegionOverlay& operator= (const RegionOverlay&) = delete;

    // The side of a tile, in the view's pixels.
    static constexpr int tileSize = 256;
    // The tiles beyond two tiles of the screen go while all hold this many
    // pixels or more.
    static constexpr int64_t mostPixels = 16777216;

    // Takes what changed in the document (the index synced) and how the
    // view shows the image: the snapshot made anew where regions changed,
    // the tiles they touched made stale, or a slice more of a snapshot of
    // every region made; another layout drops every tile.
    void update (RegionIndex& index, const region_tiles::Layout& layout);

    // A snapshot of every region is made a slice of cells at each update,
    // each slice ending once it copied this many regions (a region reaching
    // several cells is copied in each); a document of fewer regions is made
    // in one update. A test makes it small to see the making between
    // updates.
    static constexpr size_t mostCopiesAnUpdate = 20000;
    void setMostCopiesAnUpdate (size_t copies) { copiesAnUpdate = std::max<size_t> (copies, 1); }

    // Whether a snapshot of every region is being made.
    bool isMakingSnapshot() const { return making != nullptr; }

    // Paints the tiles there are that meet clip (view coordinates) and asks
    // for those that are missing or stale.
    void paint (juce::Graphics& g, juce::Rectangle<int> clip);

    // Takes the tiles drawn since the last poll (repaint is told the part
    // of the view each covers), asks for the missing and stale tiles of the
    // visible area, and lets go of what was asked for far from it. True when
    // a tile arrived.
    bool poll (juce::Rectangle<int> visibleArea, const std::function<void (juce::Rectangle<int>)>& repaint);

    // Drops tiles beyond two tiles of the visible area, farthest first,
    // while the tiles hold mostPixels or more.
    void trim (juce::Rectangle<int> visibleArea);

    // Whether every tile meeting an area of the view is drawn from the
    // document as it is now.
    bool isComplete (juce::Rectangle<int> area) const;

    // Drops every tile and cancels the work asked for (the view went); the
    // next update starts again.
    void reset();

    // --- For tests and benchmarks.
    struct TileState
    {
        int column = 0, row = 0;
        bool fresh = false;        // drawn from the document as it is
        bool asked = false;        // a drawing is asked for
        bool hasPicture = false;   // something is drawn (possibly stale)
    };
    std::vector<TileState> getTiles() const;
    int64_t getPixels() const;
    uint64_t getSnapshotVersion() const { return snapshot != nullptr ? snapshot->version : 0; }
    std::shared_ptr<const region_overlay::Queue> getQueue() const { return queue; }

private:
    struct TileKey
    {
        int column = 0, row = 0;
        bool operator< (const TileKey& o) const { return row != o.row ? row < o.row : column < o.column; }
    };
    struct Tile
    {
        juce::Image image;                // what is drawn, maybe stale
        juce::Point<int> position;
        bool fresh = false;
        std::shared_ptr<region_overlay::Request> asked;
        // Until it is drawn, the tiles of the zoom before, scaled.
        juce::Image stand;
        juce::Point<int> standPosition;
        std::shared_ptr<region_overlay::Request> askedStand;
    };

    std::shared_ptr<region_overlay::Queue> queue;
    std::shared_ptr<const region_snapshot::Snapshot> snapshot;
    bool anyRegion = false;

    // The snapshot of every region being made, its cells before madeCells
    // copied.
    std::shared_ptr<region_snapshot::Snapshot> making;
    size_t madeCells = 0;
    size_t copiesAnUpdate = mostCopiesAnUpdate;
    region_tiles::Layout layout;
    bool layoutKnown = false;
    std::map<TileKey, Tile> tiles;

    // The regions that came back to the document from the view (no longer
    // selected), drawn over the stale tiles that lack them until those are
    // drawn anew; a few at most.
    std::shared_ptr<region_snapshot::Snapshot> returned;
    void takeReturned (const RegionIndex::OverlayChanges& changes);
    static constexpr size_t mostReturned = 256;

    // The tiles of the layout before, which stand in (scaled) for the new
    // ones until those come.
    std::shared_ptr<const region_tiles::Drawn> previous;

    static juce::Rectangle<int> areaOf (TileKey key) { return { key.column * tileSize, key.row * tileSize, tileSize, tileSize }; }
    static void keysMeeting (juce::Rectangle<int> area, std::vector<TileKey>& keys);
    void makeSnapshot (RegionIndex& index, const RegionIndex::OverlayChanges& changes);
    // Starts a snapshot of every region, goes on with it a slice further,
    // and puts it in place once whole.
    void makeWholeSnapshot (RegionIndex& index, const RegionIndex::OverlayChanges& changes, bool start);
    void makeStale (Tile& tile);
    // Cancels all asked for the tile.
    static void forget (Tile& tile);
    void ask (TileKey key, Tile& tile);
    void askStand (TileKey key, Tile& tile);
    void dropPrevious();
};
