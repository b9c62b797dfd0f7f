#include "annotations/RegionStrokeCache.h"

#include <atomic>
#include <vector>

bool RegionStrokeCache::Key::operator== (const Key& other) const
{
    return outlineVersion == other.outlineVersion && type == other.type && lineWidth == other.lineWidth
        && transform == other.transform;
}

void RegionStrokeCache::renew()
{
    // Runs may be made on several threads at once (a document's regions
    // after a zoom); each cache is made by one.
    static std::atomic<uint64_t> generations { 0 };
    generation = generations.fetch_add (1, std::memory_order_relaxed) + 1;
}

void RegionStrokeCache::clear()
{
    made = false;
    tooLarge = false;
    whole.clear();
    half.clear();
    bounds = wholeBounds = halfBounds = {};
    key = {};
    renew();
}

bool RegionStrokeCache::make (const Key& newKey, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw)
{
    key = newKey;
    made = true;
    renew();
    whole.clear();
    half.clear();
    bounds = wholeBounds = halfBounds = {};
    tooLarge = int64_t (area.getWidth()) * area.getHeight() > largestArea;
    if (tooLarge || area.isEmpty())
        return ! tooLarge;

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (mask);
        g.setOrigin (-area.getPosition());
        g.addTransform (juce::AffineTransform::translation (tieShift, tieShift));
        g.setColour (juce::Colours::white);
        draw (g);
    }
    roundCoverage (mask);
    whole = runsOf (mask, area.getPosition(), 255, 256);
    half = runsOf (mask, area.getPosition(), 128, 255);
    wholeBounds = whole.getBounds();
    halfBounds = half.getBounds();
    bounds = wholeBounds.getUnion (halfBounds);
    return true;
}

void RegionStrokeCache::roundCoverage (juce::Image& mask)
{
    const int width = mask.getWidth(), height = mask.getHeight();
    juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readWrite);
    const int stride = pixels.pixelStride;

    // Each pixel's level, with a border of none around the mask, so that
    // looking at a neighbour needs no test of the edges. A thousand regions
    // are made again at every zoom: the passes go along the rows.
    const int paddedWidth = width + 2;
    std::vector<uint8_t> level (size_t (paddedWidth) * size_t (height + 2), 0);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* line = pixels.getLinePointer (y);
        uint8_t* out = level.data() + size_t (y + 1) * size_t (paddedWidth) + 1;
        for (int x = 0; x < width; ++x)
        {
            const int v = line[x * stride];
            out[x] = v >= wholeFrom ? 2 : v >= halfFrom ? 1 : 0;
        }
    }

    for (int y = 0; y < height; ++y)
    {
        uint8_t* line = pixels.getLinePointer (y);
        const uint8_t* row = level.data() + size_t (y + 1) * size_t (paddedWidth) + 1;
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = line + x * stride;
            int shown = row[x];
            // Half pixels show where they line a straight edge; alone (along
            // a curve or a slant) they cost a rectangle each and are drawn
            // whole or not at all.
            if (shown == 1 && row[x - 1] != 1 && row[x + 1] != 1 && row[x - paddedWidth] != 1 && row[x + paddedWidth] != 1)
                shown = *p >= 128 ? 2 : 0;
            *p = shown == 2 ? 255 : shown == 1 ? 128 : 0;
        }
    }
}

void RegionStrokeCache::fillRuns (juce::Graphics& g, const juce::RectangleList<int>& runs, juce::Rectangle<int> runsBounds,
                                  juce::Colour colour)
{
    // The runs as the clip, filled at once: filling them one by one costs
    // the renderer's setup per rectangle. Filling their bounds rather than
    // the whole clip spares the renderer a pass over the runs to find it.
    if (runs.isEmpty())
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    if (g.reduceClipRegion (runs))
    {
        g.setColour (colour);
        g.fillRect (runsBounds);
    }
}

void RegionStrokeCache::fill (juce::Graphics& g, juce::Colour colour) const
{
    fillRuns (g, whole, wholeBounds, colour);
    fillRuns (g, half, halfBounds, colour.withMultipliedAlpha (0.5f));
}

juce::RectangleList<int> RegionStrokeCache::runsOf (const juce::Image& mask, juce::Point<int> origin, int lowest, int highest)
{
    juce::RectangleList<int> list;
    if (! mask.isValid())
        return list;
    const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readOnly);
    const int width = mask.getWidth();
    const int stride = pixels.pixelStride;

    // A run with the same ends as one of the row above lengthens it: the
    // straight parts of an outline become one rectangle each.
    std::vector<juce::Rectangle<int>> open, next;
    for (int y = 0; y < mask.getHeight(); ++y)
    {
        const uint8_t* line = pixels.getLinePointer (y);
        next.clear();
        size_t above = 0;
        int x = 0;
        while (x < width)
        {
            auto inside = [&] (int at) { const int v = line[at * stride]; return v >= lowest && v < highest; };
            while (x < width && ! inside (x))
                ++x;
            const int start = x;
            while (x < width && inside (x))
                ++x;
            if (x == start)
                continue;

            const int left = origin.x + start, right = origin.x + x;
            while (above < open.size() && open[above].getX() < left)
                list.addWithoutMerging (open[above++]);
            if (above < open.size() && open[above].getX() == left && open[above].getRight() == right)
            {
                next.push_back (open[above].withHeight (open[above].getHeight() + 1));
                ++above;
            }
            else
                next.push_back ({ left, origin.y + y, right - left, 1 });
        }
        while (above < open.size())
            list.addWithoutMerging (open[above++]);
        std::swap (open, next);
    }
    for (const auto& r : open)
        list.addWithoutMerging (r);
    return list;
}
