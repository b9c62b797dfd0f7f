#pragma once
// What a read of an annotation file becomes on the message thread: the
// layers of the document and their regions (window components), made a
// piece at a time, so that a file of hundreds of thousands of regions, in
// one layer or in a layer each, becomes its document between passes of the
// message loop and the window answers throughout.
//
// A piece is a region, the start or the end of a layer, or an element kept
// between layers. Each costs about the same whatever the file holds: what
// was read of a region (its bytes, its label however long, its outline) is
// moved into it, never copied or laid out here, and what was read of a
// layer goes once the layer is made. So a pass bounded by a number of
// pieces or by the clock is bounded whatever one region or one layer holds.
//
// The regions may be indexed as they are made (indexFor), so that the
// document that takes them has nothing left to index: its view looks its
// regions up in that index.

#include "annotations/AnnotationLayer.h"
#include "annotations/AnnotationReader.h"
#include "annotations/RegionIndex.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class AnnotationAssembly
{
public:
    using Clock = std::chrono::steady_clock;

    // Takes what was read; its regions are measured with micronsPerPixel.
    AnnotationAssembly (annotation_reader::Document&& read, double micronsPerPixel);

    AnnotationAssembly (const AnnotationAssembly&) = delete;
    AnnotationAssembly& operator= (const AnnotationAssembly&) = delete;

    // Makes at most `pieces` more pieces, and no more once the clock has
    // passed the deadline (at least one piece a call). True once the
    // document is complete.
    bool makeSome (size_t pieces, Clock::time_point deadline = Clock::time_point::max());
    bool isComplete() const { return read.layers.empty() && read.rootKept.empty(); }

    // Indexes the regions as they are made, for an image of that size (the
    // regions made so far at once). The index, null unless asked for.
    void indexFor (int imageWidth, int imageHeight);
    RegionIndex* getIndex() { return index.get(); }

    // The root's children in file order: a layer (by identity) or what is
    // kept as read.
    struct RootEntry
    {
        uint64_t layerIdentity = 0;
        annotation_reader::Kept kept;
    };

    // What was made, complete once isComplete: the layers in file order (the
    // last one possibly still being made),
    // the root's children, the layer that is current (the first, or the
    // last read with "Selected"), and what the read holds beside the layers
    // (the root's start tag, its scale, what stands around it).
    std::vector<AnnotationLayer>& getLayers() { return layers; }
    std::vector<RootEntry>& getRootOrder() { return rootOrder; }
    std::optional<size_t> getCurrentLayer() const { return currentLayer; }
    const annotation_reader::Document& getRead() const { return read; }
    // What is left of the read once the document is complete: blocks the
    // reader made and the making emptied. Whoever frees them gives the
    // reader's memory back to the system, all of it at once (some 50 ms
    // for a file of 300,000 layers): not a thing for the message thread.
    annotation_reader::Document takeRead() { return std::move (read); }

    // Called before every step: a test makes it throw std::bad_alloc, as an
    // allocation that fails would.
    std::function<void()> beforeStep;

private:
    annotation_reader::Document read;
    double micronsPerPixel = 0.0;

    std::vector<AnnotationLayer> layers;
    std::vector<RootEntry> rootOrder;
    std::optional<size_t> currentLayer;
    // After the layers: it lets go of their regions when it goes.
    std::unique_ptr<RegionIndex> index;
    int indexWidth = 0, indexHeight = 0;

    // Where the making stands: the root's children not made yet are those
    // left in the read (each goes once made, and what was read of a layer
    // with it); for a layer, whether it was started (it is the last of
    // layers then) and where it stands among the children of its
    // <Regions>.
    size_t layersTaken = 0;
    bool layerStarted = false;
    AnnotationLayer::ReadCursor regionAt;

    // Makes the next piece, or up to `most` regions of a layer; how many
    // pieces it made.
    size_t makeNext (size_t most);
};
