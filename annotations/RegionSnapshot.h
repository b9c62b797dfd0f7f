#pragma once
// The regions a document draws itself (those not on the view), as plain
// copies that never change: what the threads drawing the overlay's tiles
// read while the document goes on changing on the message thread. The
// copies sit in the cells of the document's grid of outlines; a change of a
// region makes new lists for its cells only, and a new snapshot shares
// every other cell with the one before, so that a click or an edit costs a
// few cells, not a copy of every region.

#include "annotations/RegionDrawing.h"
#include "annotations/RegionGrid.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace region_snapshot
{
    // One region as the overlay draws it.
    struct RegionDraw
    {
        std::shared_ptr<const juce::Path> outline;   // image pixels; never changed
        juce::Rectangle<float> bounds;               // the outline's
        uint64_t order = 0;                          // document order
        uint32_t outlineVersion = 0;
        int32_t type = RegionType_Unset;
        juce::Colour colour;
        juce::Point<double> anchorA, anchorB;
        bool selected = false;
        bool negative = false;
        // The outline has nothing to draw: found once here, as a look into
        // each outline costs a wait for memory that most drawings (blots)
        // need nothing else from.
        bool empty = true;

        region_drawing::Look look() const;
    };

    using DrawList = std::vector<RegionDraw>;

    struct Snapshot
    {
        // Counts the snapshots of a document: a later one is newer.
        uint64_t version = 0;
        RegionGrid::Cells cells;
        // Each cell's regions in document order; null for none.
        std::vector<std::shared_ptr<const DrawList>> cellDraws;
        // The regions kept apart (spanning many cells), in document order.
        std::shared_ptr<const DrawList> large;

        // The regions whose bounds meet an area of the image (edges
        // included), each once, in document order.
        void query (juce::Rectangle<float> area, std::vector<const RegionDraw*>& found) const;
        // Whether any region's bounds meet the area.
        bool anyIn (juce::Rectangle<float> area) const;

    private:
        // Visits the copies whose bounds meet the area (a region in several
        // cells once in each) until visit returns false; false then.
        template <class Visit>
        bool forEachMeeting (juce::Rectangle<float> area, Visit&& visit) const;
    };
}
