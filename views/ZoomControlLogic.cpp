/*
 * Holds the toolkit-free rules for the zoom slider: snapping a value to the nearest zoom step, and
 * producing the label's text and colours.
 */
#include "views/ZoomControlLogic.h"

#include "formats/qn_slide_scale.h"

#include <charconv>
#include <cmath>

namespace ZoomControlLogic
{
    double snapToStep (const std::vector<double>& steps, double value)
    {
        if (steps.empty() || value > steps.back())
            return value;
        if (value <= steps.front())
            return steps.front();
        for (size_t i = 1; i < steps.size(); ++i)
        {
            const double lower = steps[i - 1], upper = steps[i];
            if (value == upper)
                return upper;
            if (value < upper)
                return value - lower < upper - value ? lower : upper;
        }
        return value;
    }

    std::string labelText (double zoomPercent, double micronsPerPixel)
    {
        const bool magnification = micronsPerPixel != 0.0;
        // With a magnification of 40, a zoom of 50 % gives 40 × 0.5, which is shown as "20.00X".
        const double shown = magnification ? magnificationOfMicronsPerPixel (micronsPerPixel) * (zoomPercent / 100.0) : zoomPercent;
        char text[64] = {};
        // On a conversion error only the suffix is returned.
        const auto result = std::to_chars (text, text + sizeof (text) - 1, shown, std::chars_format::fixed, 2);
        if (result.ec != std::errc())
            return magnification ? "X" : "%";
        return std::string (text, result.ptr) + (magnification ? "X" : "%");
    }

    LabelColours labelColours (double zoomPercent)
    {
        // Exactly 100 % still gets black on white.
        if (zoomPercent > 100.0)
            return { juce::Colour (0xffff0000), juce::Colours::white };
        return { juce::Colours::white, juce::Colours::black };
    }
}
