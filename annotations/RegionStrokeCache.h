#pragma once
// What a region's outline covers on screen at one zoom and rotation, kept as
// runs of pixels. Antialiased strokes cost the toolkit's edge tables a sorted
// list of sub-pixel crossings per scan line on every repaint; a thousand
// outlines over a slide then cost more than the slide itself. The runs are
// made once per layout (zoom, rotation, shape) from the stroke's coverage,
// rounded to none, half or whole: a repaint fills the whole runs in the
// region's colour and the half ones at half its opacity, a few dozen
// rectangles per outline. Straight lines keep their width: a 3-pixel line
// across a pixel edge shows as two whole pixels between two half ones.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class RegionStrokeCache
{
public:
    // What the runs were made for: the version of the region's outline, the
    // transform it was drawn with (zoom, rotation and the layout's move),
    // the line width and the region's type.
    struct Key
    {
        uint32_t outlineVersion = 0;
        juce::AffineTransform transform;
        float lineWidth = 0.0f;
        int32_t type = -1;

        bool operator== (const Key& other) const;
    };

    // Shapes covering more than this many pixels are not kept (their mask
    // would cost more than drawing them): the caller strokes them itself.
    static constexpr int64_t largestArea = int64_t (1) << 22;

    // Coverage (of 255) from which a pixel is half and whole covered.
    static constexpr int halfFrom = 64, wholeFrom = 192;
    // The shift of the line, in pixels right and down, whose coverage is
    // rounded: a line edge exactly on a pixel edge leaves its two pixels
    // equally covered, and rounding would take both or neither. A 32nd of a
    // pixel is the smallest shift the renderer does not round away.
    static constexpr float tieShift = 1.0f / 32.0f;

    // Makes the runs of what draw paints (in one opaque colour, in the
    // coordinates it is given) inside area (), unless they were made for the
    // same key already. False when the shape is too large to keep; the
    // runs are then empty.
    template <class Area, class Draw>
    bool prepare (const Key& newKey, Area&& area, Draw&& draw)
    {
        if (made && key == newKey)
            return ! tooLarge;
        return make (newKey, area(), draw);
    }

    bool make (const Key& newKey, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw);

    // Whether the runs were made for that key (kept, or found too large).
    bool isMadeFor (const Key& someKey) const { return made && key == someKey; }

    // Fills the runs in a colour: the whole ones in it, the half ones at
    // half its opacity.
    void fill (juce::Graphics& g, juce::Colour colour) const;
    // Fills runs (within runsBounds) in a colour.
    static void fillRuns (juce::Graphics& g, const juce::RectangleList<int>& runs, juce::Rectangle<int> runsBounds,
                          juce::Colour colour);

    // Forgets the runs (the next prepare makes them again).
    void clear();

    const juce::RectangleList<int>& getWholeRuns() const { return whole; }
    const juce::RectangleList<int>& getHalfRuns() const { return half; }
    // The smallest rectangle holding every run.
    juce::Rectangle<int> getBounds() const { return bounds; }
    // Changes whenever the runs do, and is never the same for two caches:
    // what a copy of the runs checks to know it still holds them.
    uint64_t getGeneration() const { return generation; }

    // The pixels of a mask whose value lies in [lowest, highest), as
    // runs along rows, a run that repeats the one above merged with it;
    // origin gives the mask's place.
    static juce::RectangleList<int> runsOf (const juce::Image& mask, juce::Point<int> origin, int lowest = 128,
                                            int highest = 256);

    // Rounds a mask of coverage in place to 0 (none), 128 (half) and 255
    // (whole): coverage from halfFrom is half, from wholeFrom whole; a half
    // pixel with no half neighbour in its row or column is whole from 128
    // on and none below.
    static void roundCoverage (juce::Image& mask);

private:
    Key key;
    bool made = false;
    bool tooLarge = false;
    juce::RectangleList<int> whole, half;
    juce::Rectangle<int> bounds, wholeBounds, halfBounds;
    uint64_t generation = 0;

    void renew();
};
