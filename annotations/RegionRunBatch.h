#pragma once
// The kept runs of several regions, filled with one clip for all whole runs
// of a colour and one for all its half runs instead of two per region. Each
// clip costs the renderer a copy of the runs, a saved and restored state and
// the setup of a fill: for a thousand small outlines that costs more than
// their pixels.
//
// Filling every whole run of a colour first and every half run after gives
// the pixels that filling region after region gives, as long as no region's
// whole runs meet a half run of a region before it. A whole run replaces
// what lies under it (the colours are opaque), so a half run drawn before it
// is gone; drawn after it, the half run would tint it once more. Whole over
// whole, and half over half, of one colour give the same pixels in any
// order. Regions of different colours join only where they share no pixel.
//
// Offered the same regions again (a repaint), a batch copies the joined runs
// once and keeps them while the same runs come at the same places.

#include "annotations/RegionStrokeCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class RegionRunBatch
{
public:
    // At most this many regions, and this many runs of each level, are
    // joined: the copies a batch keeps (2 x 4096 rectangles of 16 bytes, and
    // the lists' spare room of half as many) stay under 200 KiB, and
    // checking a region against those before it stays short.
    static constexpr int mostRegions = 64;
    static constexpr int mostRuns = 4096;

    // Starts the regions of this repaint with the first one's runs in an
    // opaque colour, at the origin of the coordinates the batch is filled in.
    void begin (const RegionStrokeCache& first, juce::Colour colour);

    // Whether the runs of the next region, placed at offset, may join those
    // taken (see above), within the limits.
    bool canTake (const RegionStrokeCache& runs, juce::Point<int> offset, juce::Colour colour) const;
    void take (const RegionStrokeCache& runs, juce::Point<int> offset, juce::Colour colour);
    int size() const { return static_cast<int> (taken.size()); }

    // Fills the runs taken, colour by colour in the order they came: every
    // whole run in the colour, then every half run at half its opacity. One
    // region is filled from its own runs.
    void fill (juce::Graphics& g);

    // A colour's runs as joined for the last fill (none when one region was
    // filled).
    struct Joined
    {
        juce::Colour colour;
        juce::RectangleList<int> whole, half;
        juce::Rectangle<int> wholeBounds, halfBounds;
    };
    const std::vector<Joined>& getJoined() const { return joinedRuns; }

private:
    struct Member
    {
        const RegionStrokeCache* runs = nullptr;
        uint64_t generation = 0;
        juce::Point<int> offset;
        juce::Colour colour;

        bool operator== (const Member& other) const
        {
            return runs == other.runs && generation == other.generation && offset == other.offset
                && colour == other.colour;
        }
    };

    static Member memberOf (const RegionStrokeCache& runs, juce::Point<int> offset, juce::Colour colour);
    // Whether a region may be drawn after an earlier one in the batch's order.
    static bool mayFollow (const Member& earlier, const Member& later);

    std::vector<Member> taken;
    int takenWhole = 0, takenHalf = 0;
    // What joinedRuns were made from, and the region refused after them.
    std::vector<Member> joined;
    mutable Member refusedAfterJoined;
    // Whether the regions taken so far are the first ones joined.
    bool takenFollowsJoined = false;
    std::vector<Joined> joinedRuns;
};
