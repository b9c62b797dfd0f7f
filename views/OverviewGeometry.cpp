#include "views/OverviewGeometry.h"

#include <algorithm>
#include <cstdint>

namespace OverviewGeometry
{
    namespace
    {
        bool usable (const Scales& s)
        {
            return s.mainScale != 0 && s.sourceScale != 0 && s.previewScale > 0.0;
        }

        // From the main view's layer to the preview.
        int toPreview (int value, const Scales& s)
        {
            const int64_t fullToSource = int64_t (value) * s.mainScale / s.sourceScale;
            return static_cast<int> (static_cast<double> (fullToSource) * s.previewScale + 0.5);
        }
    }

    void applyMinimumSize (int& width, int& height)
    {
        if (width < 4)
        {
            if (height > 3)
                width = 4;
            else if (width == height)
                width = height = 4;
            else if (height < width)
            {
                width = 6;
                height = 4;
            }
            else
            {
                width = 4;
                height = 6;
            }
        }
        else if (height < 4)
        {
            height = 4;
        }
    }

    Outline outline (juce::Point<int> offset, const Scales& s, juce::Rectangle<int> area)
    {
        Outline result;
        if (! usable (s) || area.getWidth() == 0 || area.getHeight() == 0)
            return result;

        int width = toPreview (area.getWidth(), s);
        int height = toPreview (area.getHeight(), s);
        applyMinimumSize (width, height);
        result.bounds = { toPreview (area.getX(), s), toPreview (area.getY(), s), width, height };
        result.offset = { std::max (0, toPreview (offset.x, s)), std::max (0, toPreview (offset.y, s)) };
        return result;
    }

    juce::Point<int> scrollTarget (juce::Point<int> position, const Scales& s)
    {
        if (! usable (s))
            return {};
        auto back = [&s] (int value)
        {
            return static_cast<int> (s.sourceScale * (value / s.previewScale) / s.mainScale + 0.5);
        };
        return { back (position.x), back (position.y) };
    }

    juce::Rectangle<int> placement (int rightEdge, int width, int height)
    {
        return { rightEdge - width, 0, width, height };
    }

    juce::Point<int> pressPosition (juce::Point<int> press, juce::Point<int> outlineSize, juce::Point<int> overviewSize)
    {
        auto along = [] (int at, int size, int room) { return std::max (0, std::min (at - size / 2, room - size)); };
        return { along (press.x, outlineSize.x, overviewSize.x), along (press.y, outlineSize.y, overviewSize.y) };
    }
}
