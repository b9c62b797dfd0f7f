/*
 * Builds a batch region by region: begin seats the first at the batch origin, canTake checks each
 * next one against the limits and every region taken, take adds it, and fill draws them. A Member
 * names runs by address and generation. Between repaints the batch keeps joined (the members its
 * copies in joinedRuns came from) and refusedAfterJoined, so a repaint offering the same members
 * in the same order skips checks already made and reuses the copies.
 */
#include "annotations/RegionRunBatch.h"

#include <algorithm>

RegionRunBatch::Member RegionRunBatch::memberOf (const RegionStrokeCache& runs, juce::Point<int> offset,
                                                 juce::Colour colour)
{
    // The generation makes a member stale as soon as its cache is remade or cleared, even at the
    // same address.
    return { &runs, runs.getGeneration(), offset, colour };
}

void RegionRunBatch::begin (const RegionStrokeCache& first, juce::Colour colour)
{
    taken.clear();
    taken.push_back (memberOf (first, {}, colour));
    takenWhole = first.getWholeRuns().getNumRectangles();
    takenHalf = first.getHalfRuns().getNumRectangles();
    // The joined copies and the memo hold only while the regions taken match joined one for one
    // from the first; this flag tracks that.
    takenFollowsJoined = ! joined.empty() && joined.front() == taken.front();
}

bool RegionRunBatch::mayFollow (const Member& earlier, const Member& later)
{
    // An earlier run r lies at r + earlier.offset in batch coordinates; adding shift puts it in
    // later's coordinates, where later's runs are compared as they stand.
    const auto shift = earlier.offset - later.offset;
    if (! (earlier.runs->getBounds() + shift).intersects (later.runs->getBounds()))
        return true;

    auto meet = [&shift] (const juce::RectangleList<int>& a, const juce::RectangleList<int>& b)
    {
        for (const auto& r : a)
            if (b.intersectsRectangle (r + shift))
                return true;
        return false;
    };
    const auto& before = *earlier.runs;
    const auto& after = *later.runs;
    // Same colour: only an earlier half run under a later whole run changes the pixels; different
    // colours may share no pixel at all.
    if (earlier.colour == later.colour)
        return ! meet (before.getHalfRuns(), after.getWholeRuns());
    return ! meet (before.getWholeRuns(), after.getWholeRuns()) && ! meet (before.getWholeRuns(), after.getHalfRuns())
        && ! meet (before.getHalfRuns(), after.getWholeRuns()) && ! meet (before.getHalfRuns(), after.getHalfRuns());
}

bool RegionRunBatch::canTake (const RegionStrokeCache& runs, juce::Point<int> offset, juce::Colour colour) const
{
    // In a joined clip, overlapping runs of two regions are filled once rather than twice, which
    // only an opaque colour makes harmless. Example of the limit: 4000 whole runs taken and 100
    // more offered come to 4100 > 4096, refused.
    if (taken.empty() || size() >= mostRegions || ! colour.isOpaque()
        || takenWhole + runs.getWholeRuns().getNumRectangles() > mostRuns
        || takenHalf + runs.getHalfRuns().getNumRectangles() > mostRuns)
        return false;

    // Regions as joined before, in the same order, were checked then; so
    // was the one refused after them.
    const auto next = memberOf (runs, offset, colour);
    if (takenFollowsJoined)
    {
        if (taken.size() < joined.size())
        {
            // The member joined at this position passed mayFollow against these same members
            // before, so it passes again unchecked.
            if (joined[taken.size()] == next)
                return true;
        }
        else if (next == refusedAfterJoined)
            return false;
    }

    for (const auto& before : taken)
        if (! mayFollow (before, next))
        {
            // Only a refusal right after the last joined member is remembered, the one position
            // where the memo is read.
            if (takenFollowsJoined && taken.size() == joined.size())
                refusedAfterJoined = next;
            return false;
        }
    return true;
}

void RegionRunBatch::take (const RegionStrokeCache& runs, juce::Point<int> offset, juce::Colour colour)
{
    const auto next = memberOf (runs, offset, colour);
    // Once a member differs from joined at its position, neither the memo nor the copies hold for
    // the rest of this repaint.
    takenFollowsJoined = takenFollowsJoined && taken.size() < joined.size() && joined[taken.size()] == next;
    taken.push_back (next);
    takenWhole += runs.getWholeRuns().getNumRectangles();
    takenHalf += runs.getHalfRuns().getNumRectangles();
}

void RegionRunBatch::fill (juce::Graphics& g)
{
    if (taken.empty())
        return;
    if (taken.size() == 1)
    {
        // Nothing to join: the copies go.
        joined.clear();
        joinedRuns.clear();
        refusedAfterJoined = {};
        taken.front().runs->fill (g, taken.front().colour);
        return;
    }

    // Same members in the same order as last time: joinedRuns still holds their copies and is
    // filled as it stands.
    if (taken != joined)
    {
        // Colour by colour in the order they came, each list given its room
        // at once.
        joinedRuns.clear();
        auto joinedOf = [this] (juce::Colour colour)
        {
            return std::find_if (joinedRuns.begin(), joinedRuns.end(), [colour] (const Joined& j) { return j.colour == colour; });
        };
        std::vector<std::pair<int, int>> counts;
        for (const auto& member : taken)
        {
            auto same = joinedOf (member.colour);
            if (same == joinedRuns.end())
            {
                joinedRuns.push_back ({ member.colour, {}, {}, {}, {} });
                // counts grows with joinedRuns, so index i of one belongs to the colour at index i
                // of the other.
                counts.push_back ({ 0, 0 });
                same = joinedRuns.end() - 1;
            }
            auto& count = counts[size_t (same - joinedRuns.begin())];
            count.first += member.runs->getWholeRuns().getNumRectangles();
            count.second += member.runs->getHalfRuns().getNumRectangles();
        }
        for (size_t i = 0; i < joinedRuns.size(); ++i)
        {
            joinedRuns[i].whole.ensureStorageAllocated (counts[i].first);
            joinedRuns[i].half.ensureStorageAllocated (counts[i].second);
        }
        for (const auto& member : taken)
        {
            auto same = joinedOf (member.colour);
            for (const auto& r : member.runs->getWholeRuns())
                same->whole.addWithoutMerging (r + member.offset);
            for (const auto& r : member.runs->getHalfRuns())
                same->half.addWithoutMerging (r + member.offset);
        }
        for (auto& colourRuns : joinedRuns)
        {
            colourRuns.wholeBounds = colourRuns.whole.getBounds();
            colourRuns.halfBounds = colourRuns.half.getBounds();
        }
        joined = taken;
        refusedAfterJoined = {};
    }

    for (const auto& colourRuns : joinedRuns)
    {
        RegionStrokeCache::fillRuns (g, colourRuns.whole, colourRuns.wholeBounds, colourRuns.colour);
        RegionStrokeCache::fillRuns (g, colourRuns.half, colourRuns.halfBounds, colourRuns.colour.withMultipliedAlpha (0.5f));
    }
}
