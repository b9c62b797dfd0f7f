/*
 * Converts between pixels of the main view's layer and overview pixels with the three scales of
 * the header, and places the overview against a right edge. outline() takes an area through
 * toPreview and then widens it with applyMinimumSize; layerPoint() goes the other way, from a
 * pointer back to a layer point. Both give zeros when usable() rejects the scales.
 */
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
            // The product is formed in 64 bits before the integer division. With m 4, a 16 and p
            // 0.5, a value of 1000 gives 1000 x 4 / 16 = 250, then 125.0 + 0.5, which becomes 125.
            const int64_t fullToSource = int64_t (value) * s.mainScale / s.sourceScale;
            return static_cast<int> (static_cast<double> (fullToSource) * s.previewScale + 0.5);
        }
    }

    void applyMinimumSize (int& width, int& height)
    {
        // For example, 2 x 2 grows to 4 x 4, 3 x 1 to 6 x 4, and 3 x 10 to 4 x 10.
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

    juce::Rectangle<int> outline (const Scales& s, juce::Rectangle<int> area)
    {
        if (! usable (s) || area.getWidth() == 0 || area.getHeight() == 0)
            return {};

        int width = toPreview (area.getWidth(), s);
        int height = toPreview (area.getHeight(), s);
        applyMinimumSize (width, height);
        return { toPreview (area.getX(), s), toPreview (area.getY(), s), width, height };
    }

    juce::Point<double> layerPoint (juce::Point<int> pointer, juce::Point<int> overviewSize, const Scales& s)
    {
        if (! usable (s))
            return {};
        // From the preview to the source layer (/ p), to full resolution
        // (x a) and to the main view's layer (/ m).
        auto back = [&s] (int at, int size)
        {
            // The pointer is clamped, then the pixel's middle is taken: x 250 on a width of 200
            // gives 199.5, then / 0.5 x 16 / 4 = 1596.
            const double middle = std::clamp (at, 0, std::max (0, size - 1)) + 0.5;
            return middle / s.previewScale * s.sourceScale / s.mainScale;
        };
        return { back (pointer.x, overviewSize.x), back (pointer.y, overviewSize.y) };
    }

    juce::Rectangle<int> placement (int rightEdge, int width, int height)
    {
        return { rightEdge - width, 0, width, height };
    }
}
