/*
 * Reads a snapshot: query and anyIn both walk, through forEachMeeting, the copies whose bounds
 * meet an area, the large regions first, then those of the grid cells the area covers.
 */
#include "annotations/RegionSnapshot.h"

#include <algorithm>

namespace region_snapshot
{
    region_drawing::Look RegionDraw::look() const
    {
        region_drawing::Look l;
        // The look holds the outline by plain pointer, good only while this copy's outline is
        // held.
        l.outline = outline.get();
        l.outlineVersion = outlineVersion;
        l.type = type;
        l.anchorA = anchorA;
        l.anchorB = anchorB;
        l.selected = selected;
        l.negative = negative;
        return l;
    }

    template <class Visit>
    bool Snapshot::forEachMeeting (juce::Rectangle<float> area, Visit&& visit) const
    {
        if (large != nullptr)
            for (const auto& draw : *large)
                if (RegionGrid::meet (draw.bounds, area) && ! visit (draw))
                    return false;
        int x0, y0, x1, y1;
        // When range returns false, or there are no cell lists, only the large regions are walked.
        if (! cellDraws.empty() && cells.range (area, x0, y0, x1, y1))
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    if (const auto& list = cellDraws[cells.indexOf (x, y)])
                        for (const auto& draw : *list)
                            if (RegionGrid::meet (draw.bounds, area) && ! visit (draw))
                                return false;
        return true;
    }

    void Snapshot::query (juce::Rectangle<float> area, std::vector<const RegionDraw*>& found) const
    {
        found.clear();
        forEachMeeting (area, [&found] (const RegionDraw& draw) {
            found.push_back (&draw);
            return true;
        });
        // A region in several cells is found once per cell.
        std::sort (found.begin(), found.end(), [] (const RegionDraw* a, const RegionDraw* b) { return a->order < b->order; });
        found.erase (std::unique (found.begin(), found.end(),
                                  [] (const RegionDraw* a, const RegionDraw* b) { return a->order == b->order; }),
                     found.end());
    }

    bool Snapshot::anyIn (juce::Rectangle<float> area) const
    {
        // The visit stops at the first meeting, so forEachMeeting returns false exactly when one
        // exists.
        return ! forEachMeeting (area, [] (const RegionDraw&) { return false; });
    }
}
