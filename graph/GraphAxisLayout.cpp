#include "graph/GraphAxisLayout.h"

#include "graph/GraphPlotLogic.h"

#include <algorithm>
#include <cmath>

namespace graphplot
{
    std::vector<HorizontalMark> horizontalAxisMarks (int sampleCount, double w, int step, int plotWidth, int top,
                                                     int fontHeight, const TextWidth& textWidth, int fromX, int toX)
    {
        std::vector<HorizontalMark> marks;
        if (sampleCount <= 0 || step <= 0 || ! (w > 0) || ! std::isfinite (w) || plotWidth <= 0)
            return marks;

        // A label reaches at most its widest text's width from its tick; the
        // tick before the first one painted decides whether that one keeps
        // its label, so it is placed too.
        const double widest = textWidth (std::to_string (sampleCount)) + 2.0;
        const double firstK = std::max (0.0, std::floor ((fromX - widest) / w / step) - 1.0);
        const double lastX = (toX + widest) / w;

        int previousRight = -1;
        bool first = true;
        for (int64_t k = int64_t (firstK) * step; k < sampleCount && double (k) <= lastX; k += step)
        {
            HorizontalMark mark;
            mark.value = k;
            mark.tickX = int (std::lround (double (k) * w));
            mark.text = std::to_string (k);
            const int width = std::max (1, textWidth (mark.text));
            // Centred under the tick; a label an edge moves goes wholly to
            // that side of its tick, so the tick never runs through a digit.
            const int centred = mark.tickX - width / 2;
            int x = std::min (centred, plotWidth - width);
            if (x < centred)
                x = std::min (x, mark.tickX - tickClearance - width);
            x = std::max (x, axisLineClearance);
            if (x > centred)
                x = std::max (x, mark.tickX + 1 + tickClearance);
            mark.label = { x, top, width, fontHeight };
            mark.labelled = first || x >= previousRight + labelGap;
            if (mark.labelled)
                previousRight = mark.label.right();
            first = false;

            // Only what reaches the painted columns is handed out.
            const bool reaches = mark.tickX >= fromX && mark.tickX < toX;
            if (reaches || (mark.labelled && mark.label.right() > fromX && mark.label.x < toX))
                marks.push_back (mark);
        }
        return marks;
    }

    std::vector<ValueMark> valueAxisMarks (double viewStart, double viewEnd, int fontHeight, int width, int height,
                                           int tickLength, const TextWidth& textWidth)
    {
        std::vector<ValueMark> marks;
        const int tickStart = width - 1 - tickLength;
        for (const auto& tick : axisTicks (viewStart, viewEnd, fontHeight, height))
        {
            ValueMark mark;
            mark.value = tick.value;
            mark.tickY = tick.y;
            mark.text = std::to_string (int64_t (std::llround (tick.value)));
            const int textWidthNow = textWidth (mark.text);
            // Never as far right as the line, whatever the left edge costs.
            const int x = std::min (std::max (0, tickStart - textWidthNow), width - 2 - textWidthNow);
            const int y = std::clamp (tick.y - fontHeight, 0, std::max (0, height - fontHeight));
            mark.label = { x, y, textWidthNow, fontHeight };
            marks.push_back (mark);
        }
        return marks;
    }
}
