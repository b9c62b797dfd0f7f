#pragma once
// The regions of one annotation document as its view works with them: each
// region's outline bounds in a grid, its place in document order (layer by
// layer, region by region), which regions are selected, which are rulers,
// and which the document draws itself rather than as children of the view.
//
// It is kept up to date a region at a time. A region tells the index of
// every change of what it shows (RegionWatcher); a region or layer the
// document adds or removes is told by the document as it does so; a file's
// layers are indexed as they are made, a slice at a time, in an index of
// their own that the document then takes over. Only a change of the layers
// made some other way costs a pass over every region: each layer carries a
// version of its list of regions, which the index compares with what it
// knows. A slide may carry hundreds of thousands of regions; a click, a
// selection or an edit touches a few.
//
// Message thread only. What the overlay of the document needs to draw its
// tiles on other threads, it takes from here as changes (the cells of the
// grid and the parts of the image they touched) and as plain copies of the
// regions (RegionSnapshot).

#include "annotations/RegionGrid.h"
#include "annotations/RegionSnapshot.h"
#include "core/qn_refcount.h"

#include <cstdint>
#include <vector>

class AnnotationLayer;
class AnnotationPath;

// Hears of every change of what a region shows (its outline, colour, type,
// selection, label, whether it is being worked on), and of its end.
class RegionWatcher
{
public:
    virtual ~RegionWatcher() = default;
    virtual void regionChanged (AnnotationPath& region) = 0;
    virtual void regionGone (AnnotationPath& region) = 0;
};

class RegionIndex : public RegionWatcher
{
public:
    RegionIndex() = default;
    ~RegionIndex() override;

    RegionIndex (const RegionIndex&) = delete;
    RegionIndex& operator= (const RegionIndex&) = delete;

    // Brings the index up to date with the document's layers and image
    // size: the changes regions told, and layers or regions that came or
    // went without a word (a pass over everything only when layers were
    // replaced or reordered). True when every region was indexed anew.
    // A document that counts the changes of its list of layers hands in its
    // count (layersStamp, never 0): while it, the list and every layer's
    // regions are as at the last sync, the layers are not walked again.
    bool sync (const std::vector<AnnotationLayer>& layers, int imageWidth, int imageHeight, uint64_t layersStamp = 0);

    // Indexes what a document being made appended since the last look:
    // regions appended to the last layer known and the layers after it. The
    // layers known before are not walked again, so that a document made a
    // slice at a time is indexed a slice at a time; anything else indexes
    // every region anew.
    void follow (const std::vector<AnnotationLayer>& layers, int imageWidth, int imageHeight);

    // Takes over what another index holds (that of a document made
    // elsewhere, whose layers became the first of this document's): its
    // regions are this index's from now on, and the regions this index held
    // are let go, to come back as layers appended at the next sync. The
    // other index is left empty. Every region is news to the view and the
    // overlay.
    void takeOver (RegionIndex& other);
    // Makes room for as many regions and layers as a document being made
    // will hold: the index's lists then grow without moving (a move of
    // lists of hundreds of thousands at once would hold up one slice).
    void reserve (size_t regions, size_t layers);

    // Forgets every region (their watcher goes).
    void clear();
    // How many times sync indexed every region anew.
    size_t getRebuilds() const { return rebuilds; }

    // The document's own changes, told as they are made: a region appended
    // to a layer (after it was), a region removed from a layer (after it
    // was), a layer appended to the document, a layer about to be removed.
    // A change the index cannot follow makes the next sync index anew.
    void regionAppended (const AnnotationLayer& layer, AnnotationPath& region);
    void regionRemoved (const AnnotationLayer& layer, AnnotationPath& region);
    void layerAppended (const AnnotationLayer& layer);
    void layerRemoving (const AnnotationLayer& layer);

    // Something about a region that it does not tell itself changed (it
    // went on or off the view).
    void markChanged (AnnotationPath& region) { regionChanged (region); }
    void regionChanged (AnnotationPath& region) override;
    // A region went without the document telling (it left its layer some
    // other way): the next sync indexes anew.
    void regionGone (AnnotationPath& region) override;

    // Whether a region is one of the document's (as the index knows it),
    // and the identity of the layer it lies in (0 for none).
    bool holds (const AnnotationPath& region) const;
    uint64_t layerIdentityOf (const AnnotationPath& region) const;

    // The regions whose outline bounds meet an area of the image, in
    // document order (the index is synced first by whoever asks).
    void query (juce::Rectangle<float> imageArea, std::vector<AnnotationPath*>& regions) const;
    // The selected regions and the rulers, in document order.
    std::vector<AnnotationPath*> selectedRegions() const;
    std::vector<AnnotationPath*> rulers() const;
    // The regions with a label to draw (text and an outline), in document
    // order, and a count that moves whenever one of them came, went or
    // changed, or a region took or lost its label.
    std::vector<AnnotationPath*> labelled() const;
    // The regions with a label whose outline bounds meet an area of the
    // image, in document order, and how many there are, counted up to more
    // than limit (what lies in view is counted without a list of it).
    void queryLabelled (juce::Rectangle<float> imageArea, std::vector<AnnotationPath*>& regions) const;
    size_t countLabelledUpTo (juce::Rectangle<float> imageArea, size_t limit) const;
    bool anyLabelled() const { return ! labelledSlots.empty(); }
    uint64_t getLabelStamp() const { return labelStamp; }
    size_t size() const { return grid.size(); }

    // What the overlay takes: whether every region changed (the index was
    // made anew), else the cells of the grid whose regions' drawing changed
    // and the parts of the image (outline bounds) where it changed. Emptied
    // by taking.
    struct OverlayChanges
    {
        bool everything = false;
        std::vector<size_t> cells;
        bool largeChanged = false;
        std::vector<juce::Rectangle<float>> areas;
        // The regions (their order) that changed or went, and those that
        // came back to the document from the view (a region no longer
        // selected): the tiles shown until theirs are drawn anew lack them.
        std::vector<uint64_t> changedOrders;
        std::vector<region_snapshot::RegionDraw> returned;
    };
    OverlayChanges takeOverlayChanges();

    // The overlay's copies of the regions the document draws itself (not
    // on the view) in a cell of the grid, and of those kept apart, in
    // document order.
    std::vector<region_snapshot::RegionDraw> drawsInCell (size_t cell) const;
    std::vector<region_snapshot::RegionDraw> drawsKeptApart() const;
    const RegionGrid::Cells& getCells() const { return grid.getCells(); }

    // What the view takes: the regions that changed since it last took
    // (they may go on or off it), or that every region may have (the index
    // was made anew). Emptied by taking.
    std::vector<qn_ptr<AnnotationPath>> takeViewChanges (bool& everyRegion);

private:
    // The index holds no reference: the layers do, and a region that goes
    // all the same tells it (regionGone).
    struct Entry
    {
        AnnotationPath* region = nullptr;   // none: a free slot
        juce::Rectangle<float> bounds;   // as placed in the grid
        uint64_t order = 0;              // layer ordinal << 32 | place in the layer
        bool drawnByDocument = false;    // not on the view, as last synced
        // What the overlay draws of it besides its bounds, as last synced.
        struct Look
        {
            uint32_t outlineVersion = 0, colour = 0;
            int32_t type = 0;
            bool selected = false, negative = false;
            bool operator== (const Look& o) const
            {
                return outlineVersion == o.outlineVersion && colour == o.colour && type == o.type && selected == o.selected
                    && negative == o.negative;
            }
        };
        Look look;
        bool dirty = false;
        bool selected = false;
        bool ruler = false;
        bool labelled = false;
    };
    struct KnownLayer
    {
        uint64_t identity = 0;
        uint64_t version = 0;
        size_t count = 0;
        const AnnotationPath* last = nullptr;
        uint64_t ordinal = 0;
        uint32_t nextPlace = 0;
    };

    std::vector<Entry> entries;
    std::vector<uint32_t> freeSlots;
    RegionGrid grid;
    int imageWidth = -1, imageHeight = -1;
    std::vector<KnownLayer> known;
    uint64_t nextOrdinal = 0;
    bool needsRebuild = true;
    // What the last sync saw of the layers: while no layer was made or
    // changed its regions since and the document's list is as it was, a
    // sync has only what regions told to take (a document of a layer a cell
    // would otherwise be walked whole at every look).
    uint64_t syncedStamp = 0;
    uint64_t syncedVersion = 0;
    const AnnotationLayer* syncedLayers = nullptr;
    size_t syncedLayerCount = 0;
    size_t rebuilds = 0;

    std::vector<uint32_t> dirty;
    std::vector<uint32_t> selectedSlots, rulerSlots, labelledSlots;   // unordered
    // The labelled regions' outline bounds in a grid of their own: the
    // labels in view are found and counted without a look at the others.
    RegionGrid labelGrid;
    void placeLabel (uint32_t slot, bool wasLabelled, bool boundsChanged);
    uint64_t labelStamp = 0;
    static bool labelledOf (const AnnotationPath& region);

    OverlayChanges overlayChanges;
    std::vector<bool> overlayCellDirty;
    std::vector<uint32_t> returnedSlots;
    static Entry::Look lookOf (const AnnotationPath& region);
    std::vector<uint32_t> viewChanges;
    bool viewEverything = true;

    void rebuild (const std::vector<AnnotationLayer>& layers, int width, int height);
    // Indexes what was appended from layer `from` on, all layers before it
    // being as known: regions appended to the last layer known (when from
    // is that layer), then the layers after it. False when the layers are
    // not what it can follow (nothing is indexed then).
    bool appendFrom (const std::vector<AnnotationLayer>& layers, size_t from);
    void indexLayer (const AnnotationLayer& layer);
    // Indexes every region anew when asked, then takes the changes regions
    // told.
    void finishSync (bool anew, const std::vector<AnnotationLayer>& layers, int width, int height);
    // Lets go of every region, over an empty grid of that size.
    void forgetAll (int width, int height);
    KnownLayer* findKnown (uint64_t identity);
    void addEntry (AnnotationPath& region, uint64_t order);
    void removeEntry (uint32_t slot);
    void update (uint32_t slot);
    void noteOverlayChange (juce::Rectangle<float> bounds);
    void setMember (std::vector<uint32_t>& set, uint32_t slot, bool& flag, bool member);
    std::vector<AnnotationPath*> inOrder (const std::vector<uint32_t>& slots) const;
    region_snapshot::RegionDraw drawOf (uint32_t slot) const;
    std::vector<region_snapshot::RegionDraw> drawsOf (const std::vector<uint32_t>& slots) const;
    static KnownLayer knownOf (const AnnotationLayer& layer, uint64_t ordinal);
};
