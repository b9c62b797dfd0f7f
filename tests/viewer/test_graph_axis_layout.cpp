// Where the intensity plot's axis labels go: whole inside the component
// that draws them, clear of the value axis's line, placed by their ticks.

#include "graph/GraphAxisLayout.h"
#include "graph/GraphPlotLogic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using graphplot::axisLineClearance;
using graphplot::axisTicks;
using graphplot::horizontalAxisMarks;
using graphplot::horizontalLabelStep;
using graphplot::HorizontalMark;
using graphplot::labelGap;
using graphplot::tickClearance;
using graphplot::valueAxisMarks;

namespace
{
    // About the width of DejaVu Sans digits at 16 pixels.
    int digitWidth (const std::string& text) { return 9 * int (text.size()); }
    double digitWidthFloat (const std::string& text) { return double (digitWidth (text)); }
}

TEST (GraphAxisLayout, HorizontalLabelsStayWholeInsideThePlotClearOfTheValueAxis)
{
    struct Case
    {
        const char* what;
        int samples;
        int plotWidth;   // the plot at its fit scale, or wider when zoomed
    };
    const Case cases[] = {
        { "a row of 2220 fitting 1371 pixels (the last label at the right edge)", 2220, 1371 },
        { "a row whose last label falls on the edge", 2200, 1420 },
        { "a short row of 10 at 16 pixels a sample", 10, 160 },
        { "a single sample across the plot", 1, 1371 },
        { "a narrow plot", 45000, 300 },
        { "a long row zoomed in", 45000, 720000 },
        { "100,000 samples at one pixel each", 100000, 100000 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double w = double (c.plotWidth) / c.samples;
        const int step = horizontalLabelStep (c.samples, c.plotWidth + 1.0, digitWidthFloat);
        const auto marks = horizontalAxisMarks (c.samples, w, step, c.plotWidth, 258, 16, digitWidth, 0, c.plotWidth);
        ASSERT_FALSE (marks.empty());

        // One "0", first, clear of the value axis's line at the left edge.
        EXPECT_EQ (marks.front().value, 0);
        EXPECT_EQ (marks.front().text, "0");
        EXPECT_TRUE (marks.front().labelled);
        EXPECT_EQ (marks.front().tickX, 0);
        EXPECT_GE (marks.front().label.x, axisLineClearance);

        int previousRight = -1000;
        int64_t previousValue = -1;
        for (const auto& mark : marks)
        {
            // Every multiple of the step below the sample count, in order,
            // its tick where its sample is drawn.
            EXPECT_EQ (mark.value, previousValue + (previousValue < 0 ? 1 : step));
            EXPECT_EQ (mark.tickX, int (std::lround (double (mark.value) * w)));
            previousValue = mark.value;
            EXPECT_EQ (mark.text, std::to_string (mark.value));
            if (! mark.labelled)
                continue;
            // Whole inside the plot, under the axis, apart from the label
            // before it, and over its tick unless an edge moved it.
            EXPECT_GE (mark.label.x, axisLineClearance) << mark.text;
            EXPECT_LE (mark.label.right(), c.plotWidth) << mark.text;
            EXPECT_EQ (mark.label.y, 258);
            EXPECT_EQ (mark.label.height, 16);
            EXPECT_EQ (mark.label.width, std::max (1, digitWidth (mark.text)));
            EXPECT_GE (mark.label.x, previousRight + labelGap) << mark.text;
            previousRight = mark.label.right();
            const bool nearAnEdge = mark.tickX - mark.label.width / 2 < axisLineClearance
                                    || mark.tickX + (mark.label.width + 1) / 2 > c.plotWidth;
            if (! nearAnEdge)
                EXPECT_EQ (mark.label.x, mark.tickX - mark.label.width / 2) << mark.text;
            else   // beside its tick, which never runs through its digits
                EXPECT_TRUE (mark.label.right() + tickClearance <= mark.tickX
                             || mark.label.x >= mark.tickX + 1 + tickClearance)
                    << mark.text << " at " << mark.label.x << " to " << mark.label.right() << ", tick " << mark.tickX;
        }
        EXPECT_GT (marks.back().value + step, c.samples - 1);
    }
}

TEST (GraphAxisLayout, AnEdgeLabelThatWouldMeetItsNeighbourIsLeftOutButKeepsItsTick)
{
    // Ticks 10 pixels apart: "0" moved right of the line reaches the label
    // of 1; the last, moved left of the edge, reaches the one before it.
    const auto marks = horizontalAxisMarks (4, 10.0, 1, 33, 258, 16, digitWidth, 0, 33);
    ASSERT_EQ (marks.size(), 4u);
    EXPECT_TRUE (marks[0].labelled);
    EXPECT_EQ (marks[0].label.x, axisLineClearance);
    EXPECT_FALSE (marks[1].labelled);
    EXPECT_EQ (marks[1].tickX, 10);
    EXPECT_TRUE (marks[2].labelled);
    EXPECT_EQ (marks[2].label.x, 16);
    EXPECT_FALSE (marks[3].labelled);
    EXPECT_EQ (marks[3].tickX, 30);

    // No step, no scale or no samples: no marks.
    EXPECT_TRUE (horizontalAxisMarks (4, 10.0, 0, 36, 258, 16, digitWidth, 0, 36).empty());
    EXPECT_TRUE (horizontalAxisMarks (4, 0.0, 1, 36, 258, 16, digitWidth, 0, 36).empty());
    EXPECT_TRUE (horizontalAxisMarks (0, 10.0, 1, 36, 258, 16, digitWidth, 0, 36).empty());
    EXPECT_TRUE (horizontalAxisMarks (4, std::nan (""), 1, 36, 258, 16, digitWidth, 0, 36).empty());
}

TEST (GraphAxisLayout, APaintOfPartOfThePlotPlacesItsLabelsAsAWholePaintWould)
{
    // A zoomed row painted in strips, as the viewport does while scrolling.
    const int samples = 45000, plotWidth = 180000;
    const double w = double (plotWidth) / samples;
    const int step = horizontalLabelStep (samples, plotWidth + 1.0, digitWidthFloat);
    const auto whole = horizontalAxisMarks (samples, w, step, plotWidth, 258, 16, digitWidth, 0, plotWidth);
    auto same = [] (const HorizontalMark& a, const HorizontalMark& b)
    {
        return a.value == b.value && a.tickX == b.tickX && a.labelled == b.labelled && a.label.x == b.label.x;
    };
    for (const auto [from, to] : { std::pair (0, 700), std::pair (93000, 93700), std::pair (179500, 180000) })
    {
        SCOPED_TRACE (from);
        const auto part = horizontalAxisMarks (samples, w, step, plotWidth, 258, 16, digitWidth, from, to);
        ASSERT_FALSE (part.empty());
        for (const auto& mark : part)
        {
            const auto found = std::find_if (whole.begin(), whole.end(), [&] (const HorizontalMark& m) { return m.value == mark.value; });
            ASSERT_NE (found, whole.end());
            EXPECT_TRUE (same (*found, mark)) << mark.value;
        }
        // Whatever reaches the strip is there.
        for (const auto& mark : whole)
            if ((mark.tickX >= from && mark.tickX < to) || (mark.labelled && mark.label.right() > from && mark.label.x < to))
                EXPECT_TRUE (std::any_of (part.begin(), part.end(), [&] (const HorizontalMark& m) { return m.value == mark.value; }))
                    << mark.value;
    }
}

TEST (GraphAxisLayout, ValueLabelsStayWholeInsideTheAxisClearOfItsLine)
{
    // The axis column is the width of "255" or "65536" plus 8 (the panel
    // gives it 12 more than the text, less its 4-pixel margin); 16 + 256
    // high.
    struct Case
    {
        const char* what;
        double start, end;
        int width;
    };
    const Case cases[] = {
        { "8-bit, whole range", 0, 255, 27 + 8 },
        { "16-bit, whole range", 0, 65535, 45 + 8 },
        { "a view ending on a label's value", 0, 200, 27 + 8 },
        { "a zoomed view", 117.5, 121.5, 27 + 8 },
        { "16-bit, zoomed near the top", 65000, 65535, 45 + 8 },
    };
    const int fh = 16, height = fh + 256, tickLength = 8;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto marks = valueAxisMarks (c.start, c.end, fh, c.width, height, tickLength, digitWidth);
        const auto ticks = axisTicks (c.start, c.end, fh, height);
        ASSERT_EQ (marks.size(), ticks.size());
        ASSERT_FALSE (marks.empty());
        for (size_t i = 0; i < marks.size(); ++i)
        {
            const auto& mark = marks[i];
            EXPECT_EQ (mark.tickY, ticks[i].y);
            EXPECT_EQ (mark.text, std::to_string (int64_t (std::llround (ticks[i].value))));
            EXPECT_GE (mark.label.x, 0) << mark.text;
            EXPECT_LE (mark.label.right(), c.width - 2) << mark.text;   // the line is the last column
            EXPECT_GE (mark.label.y, 0) << mark.text;
            EXPECT_LE (mark.label.bottom(), height) << mark.text;
            // Beside its tick: ending where the tick starts when there is
            // room, its bottom on the tick's row unless the top cut it.
            if (mark.label.width <= c.width - 1 - tickLength)
                EXPECT_EQ (mark.label.right(), c.width - 1 - tickLength) << mark.text;
            if (mark.tickY >= fh)
                EXPECT_EQ (mark.label.bottom(), mark.tickY) << mark.text;
        }
    }
}
