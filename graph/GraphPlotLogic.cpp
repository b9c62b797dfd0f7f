/*
 * Computes the plot's rules without any toolkit. Both label-step functions walk one list of
 * candidate steps, largest first, and return the first step whose labels fill a set share of the
 * space. curvePoints folds samples into one vertical extent per pixel column. The Scales methods
 * change the value range and then call applyOffsetRule, so the offset always follows viewStart.
 * The remaining functions turn the pointer, axis clicks, ticks and scroll presses into values that
 * GraphPath and the axis only apply.
 */
#include "graph/GraphPlotLogic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace graphplot
{
    namespace
    {
        // Whole-number steps p / f for f = 1, 2, 4, 5, p from `top` down by
        // powers of ten, while the step stays at least `lowest`.
        std::vector<int> candidateSteps (int top, int lowest)
        {
            // For top 100 and lowest 2 this yields 100, 50, 25, 20, 10, 5, 2, 2: the integer
            // division repeats 2, and the steps below lowest from power 1 are dropped.
            std::vector<int> steps;
            for (int power = top; power >= 1; power /= 10)
                for (int f : { 1, 2, 4, 5 })
                {
                    const int step = power / f;
                    if (step >= lowest)
                        steps.push_back (step);
                }
            return steps;
        }

        bool isFinite (double v) { return std::isfinite (v); }

        bool isSixteenBitKey (int32_t key) { return key == 5 || key == 7 || key == 8 || key == 9; }
    }

    int horizontalLabelStep (int samples, double curveWidth, const std::function<double (const std::string&)>& textWidth)
    {
        // Built once on first use and shared by every later call.
        static const std::vector<int> steps = candidateSteps (1000000000, 1);
        if (samples > 0 && curveWidth > 0 && isFinite (curveWidth))
            for (int step : steps)
            {
                const int n = samples / step;
                if (n < 1)
                    continue;
                // With 1000 samples over 1000 pixels, and 7 pixels per digit: step 1000 gives
                // share 0.028 and step 100 gives n = 10 and share 0.21, so 100 is returned.
                const double share = n * textWidth (std::to_string (step)) / curveWidth;
                if (share >= 0.2 && share <= 0.45)
                    return step;
            }
        return 1;
    }

    int axisLabelStep (double range, int fontHeight, int height)
    {
        static const std::vector<int> steps = candidateSteps (100000, 2);
        const int usable = height - fontHeight;
        if (! (range > 0) || ! isFinite (range) || usable <= 0)
            return 1;
        // Range 255, font 16, height 256 (usable 240): step 100 gives 2 x 16 / 240 = 0.13 and step
        // 50 gives 5 x 16 / 240 = 0.33, so 50 is returned.
        const double rounded = std::ceil (range);
        for (int step : steps)
        {
            const double n = std::floor (rounded / step);
            if (n < 1)
                continue;
            const double share = fontHeight * n / usable;
            if (share >= 0.2 && share <= 0.6)
                return step;
        }
        return 1;
    }

    std::vector<Point> curvePoints (const std::vector<int32_t>& samples, double w, double verticalScale, double verticalOffset)
    {
        std::vector<Point> points;
        if (samples.empty() || ! (w > 0) || ! isFinite (w))
            return points;
        // The reservation is capped at 2^22 points, so a very long row does not reserve its full
        // length up front.
        points.reserve (std::min (samples.size(), size_t (1) << 22) + 2);

        auto yOf = [&] (int32_t s) { return s * verticalScale + verticalOffset; };

        struct Column
        {
            double x, start, low, high;
        };

        // A column is drawn at its own x: from its first value to the far
        // end of its extent, or through both ends when the first value lies
        // between them.
        auto closeColumn = [&points] (const Column& c)
        {
            // A column holding one sample, or only equal values, adds nothing: its first point was
            // pushed when the column was opened.
            if (c.low == c.high)
                return;
            // Example: y values 10, 30, 5 and 20 at x 0, 0.25, 0.5 and 0.75 give start 10, low 5
            // and high 30, so (0,5) and (0,30) are added after (0,10).
            if (c.start <= c.low)
                points.push_back ({ c.x, c.high });
            else if (c.start >= c.high)
                points.push_back ({ c.x, c.low });
            else
            {
                points.push_back ({ c.x, c.low });
                points.push_back ({ c.x, c.high });
            }
        };

        const double y0 = yOf (samples.front());
        points.push_back ({ 0.0, y0 });
        Column column { 0.0, y0, y0, y0 };

        for (size_t i = 1; i < samples.size(); ++i)
        {
            const double x = double (i) * w;
            const double y = yOf (samples[i]);
            // Columns are measured from their own first sample, not from whole pixels. At w = 0.3
            // the samples at 0, 0.3, 0.6 and 0.9 fold together, and 1.2 opens the next column.
            if (x - column.x < 1.0)
            {
                column.low = std::min (column.low, y);
                column.high = std::max (column.high, y);
                continue;
            }
            closeColumn (column);
            points.push_back ({ x, y });
            column = { x, y, y, y };
        }
        closeColumn (column);
        return points;
    }

    void Scales::setDefaultsForKey (int32_t key)
    {
        // The 16-bit scale squeezes 0 to 65535 into 255 pixels. Offset 0 is what the offset rule
        // gives at viewStart 0, because vertical x valueSize is exactly 255.
        if (isSixteenBitKey (key))
        {
            vertical = 255.0f / 65535.0f;
            valueSize = viewEnd = 65535.0f;
        }
        else
        {
            vertical = 1.0f;
            valueSize = viewEnd = 255.0f;
        }
        offset = 0.0f;
        viewStart = 0.0f;
    }

    void Scales::applyOffsetRule()
    {
        // Example: valueSize 255, vertical 2 and viewStart 100 give offset 200 - 255 = -55. Value
        // 100 is stored as 155, and 155 x 2 - 55 = 255, the bottom line.
        offset = float (double (viewStart) * vertical - (double (vertical) * valueSize - 255.0));
    }

    bool Scales::zoomInHorizontally()
    {
        const float next = std::min (horizontal * 2.0f, maxHorizontal);
        // The second test also rejects NaN, and it rejects a scale already above the maximum,
        // where the min would shrink it.
        if (next == horizontal || ! (next > horizontal))
            return false;
        horizontal = next;
        return true;
    }

    bool Scales::zoomOutHorizontally()
    {
        const float next = std::max (horizontal * 0.5f, minHorizontal);
        if (next == horizontal || ! (next < horizontal))
            return false;
        horizontal = next;
        return true;
    }

    bool Scales::setValueRange (double upper, double lower)
    {
        if (! isFinite (upper) || ! isFinite (lower))
            return false;
        upper = std::clamp (upper, 0.0, double (valueSize));
        lower = std::clamp (lower, 0.0, double (valueSize));
        if (upper < lower)
            std::swap (upper, lower);
        // A range narrower than one value would push vertical above 255.
        if (upper - lower < 1.0)
            return false;
        vertical = float (255.0 / (upper - lower));
        viewStart = float (lower);
        viewEnd = float (upper);
        applyOffsetRule();
        return true;
    }

    bool Scales::zoomInVertically (double value, double maximum)
    {
        if (! canZoomInVertically() || ! isFinite (value) || ! isFinite (maximum))
            return false;
        vertical = std::min (vertical * 2.0f, maxVerticalScale);
        const double scale = vertical;
        // first is the pixel row of the view's start, chosen so that the value sits 127 pixels up.
        // Example: scale 1 to 2, value 200, maximum 255: first 273, start 136.5, end 264, pulled
        // back to 127.5 .. 255.
        const double first = std::max (0.0, scale * std::min (value, maximum) - 127.0);
        double start = first / scale;
        double end = (first + 255.0) / scale;
        if (end > maximum)
        {
            start -= end - maximum;
            end = maximum;
        }
        viewStart = float (std::max (0.0, start));
        viewEnd = float (end);
        applyOffsetRule();
        return true;
    }

    bool Scales::zoomOutVertically()
    {
        if (! canZoomOutVertically())
            return false;
        const double oldScale = vertical;
        // The floor 255 / valueSize is the scale that shows the whole range.
        const double newScale = std::max (oldScale * 0.75, 255.0 / valueSize);
        // Each side grows by half the extra width. Example: vertical 4 to 3, view 100 .. 163.75:
        // grow 10.625 gives 89.375 .. 174.375, which is 85 = 255 / 3 values.
        const double grow = (double (viewEnd) - viewStart) * (oldScale / newScale - 1.0) / 2.0;
        double start = viewStart - grow;
        double end = viewEnd + grow;
        // A view pushed past either end is shifted back, not narrowed, except that the start stops
        // at 0.
        if (start < 0)
        {
            end -= start;
            start = 0;
        }
        if (end > valueSize)
        {
            start = std::max (0.0, start - (end - valueSize));
            end = valueSize;
        }
        vertical = float (newScale);
        viewStart = float (start);
        viewEnd = float (end);
        applyOffsetRule();
        return true;
    }

    void Scales::scrollValues (double d)
    {
        viewStart = float (viewStart + d);
        viewEnd = float (viewEnd + d);
        // Shifting the offset by d x vertical is what applyOffsetRule would give for the new
        // viewStart, so the curves move without a rebuild.
        offset = float (offset + d * vertical);
    }

    int sampleCount (const GraphSamples& samples)
    {
        size_t longest = 0;
        for (const auto& [key, values] : samples)
            longest = std::max (longest, values.size());
        // The longest array is capped at the int maximum so the conversion cannot overflow.
        return int (std::min (longest, size_t (std::numeric_limits<int>::max())));
    }

    int plotWidth (int samples, double horizontalScale)
    {
        if (samples <= 0 || ! (horizontalScale > 0) || ! isFinite (horizontalScale))
            return 0;
        const double width = std::round (samples * horizontalScale);
        return int (std::min (width, double (1 << 30)));
    }

    std::string hoverText (const GraphSamples& samples, double x, double horizontalScale)
    {
        if (samples.empty() || ! (horizontalScale > 0) || ! isFinite (x) || ! isFinite (horizontalScale))
            return {};
        // Example: scale 16 and x 40 give 2.5, truncated to sample 2.
        const double position = std::trunc (x / horizontalScale);
        const int count = sampleCount (samples);
        if (position < 0 || position >= count)
            return {};
        const size_t i = size_t (position);

        std::string text = "X:" + std::to_string (i);
        // Arrays shorter than the position are skipped, and so are keys without a name, but the
        // "X:" part stays.
        for (const auto& [key, values] : samples)
        {
            if (i >= values.size())
                continue;
            const char* name = nullptr;
            switch (key)
            {
                case 0: case 7: name = " Red:"; break;
                case 1: case 8: name = " Green:"; break;
                case 2: case 9: name = " Blue:"; break;
                case 4: case 5: name = " Value:"; break;
                default: break;
            }
            // The stored sample is maximum minus pixel value, so this subtraction gives back the
            // pixel value.
            if (name != nullptr)
                text += name + std::to_string (graphMaxValue (key) - values[i]);
        }
        return text;
    }

    double axisValueAt (int y, int height, double viewStart, double viewEnd)
    {
        // The bottom row height - 1 shows viewStart, and each row up adds 1/255 of the range: 255
        // rows up reaches viewEnd.
        return viewStart + (height - 1 - y) / 255.0 * (viewEnd - viewStart);
    }

    AxisRelease axisRelease (bool shift, bool dragging, int dragStartY, int dragEndY, int y, int fontHeight, int height,
                             const Scales& scales)
    {
        AxisRelease release;
        // A movement of under 4 pixels counts as a click.
        const bool drag = dragging && std::abs (dragEndY - dragStartY) >= 4;
        // Shift always means zoom out: it ignores a drag, and the top fontHeight rows never act.
        if (shift)
        {
            if (scales.canZoomOutVertically() && y >= fontHeight)
                release.action = AxisAction::zoomOut;
            return release;
        }
        if (! scales.canZoomInVertically())
            return release;
        // The smaller y lies higher on the axis, so it gives the upper value.
        if (drag)
        {
            release.action = AxisAction::setRange;
            release.upper = axisValueAt (std::min (dragStartY, dragEndY), height, scales.viewStart, scales.viewEnd);
            release.lower = axisValueAt (std::max (dragStartY, dragEndY), height, scales.viewStart, scales.viewEnd);
        }
        else if (y >= fontHeight)
        {
            release.action = AxisAction::zoomIn;
            release.value = axisValueAt (y, height, scales.viewStart, scales.viewEnd);
        }
        return release;
    }

    AxisCursor axisCursor (bool shift, int y, int fontHeight, const Scales& scales)
    {
        if (y < fontHeight)
            return AxisCursor::normal;
        if (shift)
            return scales.canZoomOutVertically() ? AxisCursor::zoomOut : AxisCursor::normal;
        return scales.canZoomInVertically() ? AxisCursor::zoomIn : AxisCursor::normal;
    }

    std::vector<AxisTick> axisTicks (double viewStart, double viewEnd, int fontHeight, int height)
    {
        std::vector<AxisTick> ticks;
        const double range = viewEnd - viewStart;
        const int usable = height - fontHeight;
        if (! (range > 0) || ! isFinite (range) || ! isFinite (viewStart) || usable <= 0)
            return ticks;

        const int step = axisLabelStep (range, fontHeight, height);
        const double perValue = usable / range;
        const double firstWhole = std::ceil (viewStart);
        // How far the first whole value lies above the view's start.
        const double lead = (firstWhole - viewStart) * perValue;

        // The 0 tick is placed on the bottom row directly, and the loop skips 0 so that it is not
        // added twice.
        if (viewStart == 0)
            ticks.push_back ({ 0.0, height - 1 });

        // The first multiple of step at or above viewStart. The loop stops at 100000 ticks.
        double first = std::ceil (firstWhole / step) * step;
        for (double value = first; value <= viewEnd && ticks.size() < 100000; value += step)
        {
            if (value == 0 && viewStart == 0)
                continue;
            // This equals (value - viewStart) x perValue. Example: view 0 .. 255, usable 240,
            // value 50: y = 47.06, so the tick is on row lround(207.94) = 208.
            const double y = (value - firstWhole) * perValue + lead;
            ticks.push_back ({ value, int (std::lround (height - 1 - y)) });
        }
        return ticks;
    }

    double scrollStep (bool up, double viewStart, double viewEnd, double maximum)
    {
        const double range = viewEnd - viewStart;
        if (! isFinite (range) || ! isFinite (maximum))
            return 0;
        // The step is 2% of the hidden part, but at most a quarter of the shown part. Example:
        // view 0 .. 127.5 of 255 gives min(2.55, 31.875) = 2.55. When everything is shown, the
        // hidden part is 0 and so is the step.
        const double step = std::min ((maximum - range) * 0.02, range * 0.25);
        if (! (step > 0))
            return 0;
        if (up)
        {
            const double end = std::min (viewEnd + step, maximum);
            return std::max (0.0, end - viewEnd);
        }
        const double start = std::max (viewStart - step, 0.0);
        // At viewStart 0 this returns 0, and a press near 0 moves only as far as 0.
        return -std::max (0.0, viewStart - start);
    }
}
