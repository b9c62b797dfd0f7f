/*
 * Toolkit-free arithmetic for the profile panel. It covers the layout rectangles, the conversion
 * between scroll pixels and sample columns, scale and scroll clamping, and the gap rules of the
 * value-range dialog. It also reads settings-file keys through a KeyReader, so any bad value ends
 * in a default and never reaches the plot.
 */
#include "graph/GraphPanelLogic.h"

#include "annotations/AnnotationValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace graphpanel
{
    Layout layout (bool docked, int parentWidth, int parentHeight, int fontHeight, int scrollbarThickness,
                   int axisTextWidth)
    {
        // In both modes the axis column of width a sits left of the toolbar and viewport. The axis
        // starts fontHeight above the toolbar's bottom and reaches 256 rows further down. The up
        // button fills the toolbar above the axis, and the down button sits directly under the
        // axis.
        Layout l;
        const int a = axisColumnWidth (axisTextWidth);
        // The plot and its scroll bar, and two rows to spare.
        const int viewportHeight = scrollbarThickness + graphplot::plotHeight (fontHeight) + 2;

        int width = parentWidth;
        int left = 0, top = 0;
        if (docked)
        {
            // The strip hugs the parent's bottom: with a viewport height of 100 and a parent 600
            // tall, the panel starts at y = 600 - 132 = 468.
            const int height = toolbarHeight + viewportHeight;
            l.panel = { 0, parentHeight - height, parentWidth, height };
            l.closeButton = { width - closeButtonSize, 0, closeButtonSize, closeButtonSize };
        }
        else
        {
            l.panel = { 0, 0, parentWidth, parentHeight };
            left = 8;
            top = 12;
            width = parentWidth - left;
            l.closeButton = { parentWidth - 80, parentHeight - 64, 64, 24 };
        }

        l.toolbar = { left + a, top, width - a, toolbarHeight };
        l.graphViewport = { left + a, top + toolbarHeight, width - a, viewportHeight };
        l.axis = { left + 4, top + toolbarHeight - fontHeight, a - 4, fontHeight + 256 };
        l.upButton = { left, top, a - 4, toolbarHeight - fontHeight };
        l.downButton = { left, l.axis.y + l.axis.height, a - 4, toolbarHeight - fontHeight };
        return l;
    }

    Stretch visibleStretch (int scrollX, int visibleWidth, double horizontalScale, int levelWidth)
    {
        Stretch s;
        // Zero, negative, NaN or infinite scales and empty levels give the empty stretch 0..0.
        if (! (horizontalScale > 0) || ! std::isfinite (horizontalScale) || levelWidth <= 0)
            return s;
        // Example: scroll 100, width 300, scale 4, level 150 gives first 25 and last 25 + min(75,
        // 125) = 100. Scrolling to 500 gives first 125 and last 125 + min(75, 25) = 150, so last
        // never passes the level width.
        const double first = std::max (0.0, std::trunc (scrollX / horizontalScale));
        const double count = std::max (0.0, std::trunc (visibleWidth / horizontalScale));
        s.first = int (std::min (first, double (levelWidth)));
        s.last = s.first + int (std::min (count, double (levelWidth - s.first)));
        return s;
    }

    double lineScale (int visibleWidth, int columns, double minimumScale)
    {
        // Zero or negative column counts are treated as one column, which avoids a division by
        // zero.
        const int n = std::max (1, columns);
        const double scale = double (visibleWidth) / n;
        const double lowest = std::isfinite (minimumScale) && minimumScale > 0 ? minimumScale : 0.0;
        // The lower bound is itself capped at the maximum, so clamp never gets lo > hi. Example:
        // width 800 over 100 columns gives 8, and over 20 columns gives 40, which is clamped to
        // the maximum. A bad minimum scale counts as 0.
        return std::clamp (scale, std::min (lowest, double (graphplot::maxHorizontalScale)),
                           double (graphplot::maxHorizontalScale));
    }

    int keptScrollX (int oldScrollX, int oldPlotWidth, int newPlotWidth, int viewportWidth)
    {
        // A plot that fit inside the viewport had no scroll to keep, and a zero old width would
        // divide by zero.
        if (oldPlotWidth <= viewportWidth || oldPlotWidth <= 0)
            return 0;
        // Keeps the same share of the plot: scroll 200 of a 1000-wide plot zoomed to 2000 becomes
        // 400.
        const double x = double (newPlotWidth) * oldScrollX / oldPlotWidth;
        return int (std::clamp (x, 0.0, double (maxCoordinate)));
    }

    int32_t firstRow (int visibleY, int visibleHeight, int layerScale)
    {
        // Computed in 64 bits so that a large y times the scale cannot overflow. Example: y 100,
        // height 51, scale 4 gives (100 + 25) x 4 = 500. The result is clamped into the int32
        // range.
        const int64_t row = (int64_t (visibleY) + visibleHeight / 2) * std::max (1, layerScale);
        return int32_t (std::clamp<int64_t> (row, 0, INT32_MAX));
    }

    std::string widthTemplate (int64_t largestDimension)
    {
        // Negative dimensions become "0"; a 0 digit stays 0, so every digit of the template is 0.
        std::string text = std::to_string (std::max<int64_t> (0, largestDimension));
        for (char& c : text)
            if (c >= '1' && c <= '9')
                c = '0';
        return text;
    }

    int startFieldChanged (int value, int endField, int maximum)
    {
        const int gap = minimumGap (maximum);
        // Example with maximum 1000 (gap 2): start 499 with end 500 is pulled to 498. The clamp
        // comes last, so a start forced below 0 by a small end becomes 0.
        if (endField < value + gap)
            value = endField - gap;
        return std::clamp (value, 0, std::max (0, maximum - 1));
    }

    int endFieldChanged (int value, int startField, int maximum)
    {
        const int gap = minimumGap (maximum);
        // Example with gap 2: end 501 with start 500 is pushed to 502, then kept in 1 .. maximum.
        if (startField > value - gap)
            value = startField + gap;
        return std::clamp (value, 1, std::max (1, maximum));
    }

    Thumbs sliderThumbsChanged (int lower, int upper, bool movedUpper, int maximum)
    {
        // The gap is capped at maximum, so a range narrower than the gap still has a position that
        // fits.
        const int gap = std::min (minimumGap (maximum), maximum);
        lower = std::clamp (lower, 0, maximum);
        upper = std::clamp (upper, 0, maximum);
        if (upper - lower >= gap)
            return { lower, upper };

        // Example with maximum 100 (gap 2): moving the lower thumb to 99 with the upper at 100
        // pushes the upper to 101. That passes the end, so the upper stops at 100 and the lower
        // gives way to 98.
        if (movedUpper)
        {
            lower = upper - gap;
            if (lower < 0)
            {
                lower = 0;
                upper = gap;
            }
        }
        else
        {
            upper = lower + gap;
            if (upper > maximum)
            {
                upper = maximum;
                lower = maximum - gap;
            }
        }
        return { lower, upper };
    }

    std::string formatNumber (float value)
    {
        char buffer[64];
        // std::to_chars with no format gives the shortest text that reads back as the same float,
        // independent of the locale. 64 bytes is far more than any float needs.
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        return std::string (buffer, result.ptr);
    }

    namespace
    {
        // A missing key, unparsable text or a value outside lowest..highest all give 0, not the
        // range's lower bound.
        int readInt (const KeyReader& get, const char* key, int lowest, int highest)
        {
            const auto text = get (key);
            if (! text)
                return 0;
            const auto value = annotation_values::parseInt (*text);
            if (! value || *value < lowest || *value > highest)
                return 0;
            return *value;
        }
    }

    WindowValues readWindowValues (const KeyReader& get, int levelWidth, int levelHeight)
    {
        WindowValues v;
        // A plot is at most 16 pixels per sample plus slack: a level 1000 wide allows widths up to
        // 16016, and the limit is capped at maxCoordinate.
        const int64_t widest = std::min<int64_t> (int64_t (std::max (0, levelWidth)) * 16 + 16, maxCoordinate);
        v.width = readInt (get, "GraphWidth", 0, int (widest));
        v.height = readInt (get, "GraphHeight", 0, maxPlotHeight);
        v.viewX = readInt (get, "GraphViewX", 0, maxCoordinate);
        v.viewY = readInt (get, "GraphViewY", 0, maxPlotHeight);
        v.row = readInt (get, "GraphRow", 0, std::max (0, levelHeight - 1));
        return v;
    }

    graphplot::Scales readScales (const KeyReader& get, const graphplot::Scales& current, bool& outValid)
    {
        // The defaults keep the current horizontal zoom limits, so a rejected file does not reset
        // them.
        graphplot::Scales defaults;
        defaults.minHorizontal = current.minHorizontal;
        defaults.maxHorizontal = current.maxHorizontal;
        defaults.applyOffsetRule();

        bool good = true;
        // A missing key silently takes its fallback, while a present but unparsable or huge value
        // marks the whole set as bad.
        auto number = [&] (const char* key, double fallback)
        {
            const auto text = get (key);
            if (! text)
                return fallback;
            const auto value = annotation_values::parseNumber (*text);
            if (! value || std::abs (*value) > 1.0e12)
            {
                good = false;
                return fallback;
            }
            return *value;
        };

        const double horizontal = number ("GraphHScale", 1.0);
        const double vertical = number ("GraphVScale", 1.0);
        number ("GraphVOffset", 0.0);   // checked; the value follows from the others
        const double start = number ("GraphVStart", 0.0);
        const double end = number ("GraphVEnd", 255.0);
        const double size = number ("GraphVSize", 255.0);

        // The last test allows 0.1% slack on vertical x (end - start) = 255, so values rounded to
        // float still pass. Example: start 0, end 127.5 and vertical 2 give exactly 255.
        good = good && size >= 1.0 && size <= 65535.0
            && start >= 0.0 && start < end && end <= size
            && horizontal > 0.0 && horizontal <= graphplot::maxHorizontalScale
            && vertical >= 255.0 / size * (1.0 - 1.0e-4) && vertical <= graphplot::maxVerticalScale
            && std::abs (vertical * (end - start) - 255.0) <= 255.0 * 1.0e-3;

        outValid = good;
        if (! good)
            return defaults;

        // The offset is recomputed from the accepted values rather than taken from the file.
        graphplot::Scales scales = defaults;
        scales.horizontal = float (horizontal);
        scales.vertical = float (vertical);
        scales.viewStart = float (start);
        scales.viewEnd = float (end);
        scales.valueSize = float (size);
        scales.applyOffsetRule();
        return scales;
    }
}
