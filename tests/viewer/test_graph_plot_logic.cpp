// The intensity plot's rules without a window: label steps, the folding of
// samples into pixel columns, the value range and its zooms, the hover
// readout, the value axis's ticks and clicks, and the scroll buttons' steps.

#include "graph/GraphPlotLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace graphplot;

namespace
{
    // About the width of DejaVu Sans digits at 16 pixels.
    double digitWidth (const std::string& text) { return 9.0 * double (text.size()); }

    // The y of value v on the plot, by the rule the plot draws with.
    double valueY (const Scales& s, double v) { return s.sampleY (int32_t (s.valueSize - v)); }
}

TEST (GraphPlotLogic, HorizontalLabelStep)
{
    // 100,000 samples over 100,000 pixels: 200 gives 0.135 of the width,
    // 100 the first share inside 0.2 to 0.45.
    EXPECT_EQ (horizontalLabelStep (100000, 100000.0, digitWidth), 100);

    // Short rows end the search at 1 instead of searching for ever.
    for (int samples : { 1, 2, 3 })
        for (double width : { 0.0, 1.0, 48.0, 3000.0 })
        {
            const int step = horizontalLabelStep (samples, width, digitWidth);
            EXPECT_GE (step, 1) << samples << " samples, width " << width;
            EXPECT_LE (step, 3);
        }
    EXPECT_EQ (horizontalLabelStep (0, 100.0, digitWidth), 1);
    EXPECT_EQ (horizontalLabelStep (10, std::nan (""), digitWidth), 1);

    // Whatever step is chosen satisfies the rule, and no larger candidate did.
    for (int samples : { 17, 250, 999, 4096, 65536, 200000 })
        for (double scale : { 0.05, 1.0, 16.0 })
        {
            const double width = samples * scale;
            const int step = horizontalLabelStep (samples, width, digitWidth);
            const double share = (samples / step) * digitWidth (std::to_string (step)) / width;
            if (step > 1)
                EXPECT_TRUE (share >= 0.2 && share <= 0.45) << samples << " at " << scale << ": step " << step;
        }
}

TEST (GraphPlotLogic, AxisLabelStep)
{
    struct Case { double range; int expected; };
    const Case cases[] = {
        { 255, 50 },      // 5 labels: 16 x 5 / 256 = 0.31
        { 65535, 10000 },
        { 10, 2 },        // 10 / 4 is 2 in whole numbers
        { 4, 1 },         // no candidate down to 2 fits: 1
        { 1, 1 },
        { 0, 1 },
        { -5, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (axisLabelStep (c.range, 16, 272), c.expected) << "range " << c.range;
    EXPECT_EQ (axisLabelStep (std::nan (""), 16, 272), 1);
    EXPECT_EQ (axisLabelStep (255, 16, 16), 1);
}

// Each pixel column holds one vertical extent: its samples folded, drawn at
// the column's own x; at one sample per pixel or more, sample i lies at i x w.
TEST (GraphPlotLogic, CurvesFoldColumns)
{
    std::mt19937 random (3);
    std::vector<int32_t> samples (100000);
    for (auto& s : samples)
        s = int32_t (random() % 256);

    for (double scale : { 1.0, 0.3, 0.01 })
    {
        SCOPED_TRACE (testing::Message() << "scale " << scale);
        const auto points = curvePoints (samples, scale, 1.0, 0.0);
        ASSERT_FALSE (points.empty());

        // Points per x and the samples' extent per column.
        std::map<double, std::vector<double>> perX;
        for (const auto& p : points)
            perX[p.x].push_back (p.y);
        double previousX = -1;
        for (const auto& p : points)
        {
            ASSERT_GE (p.x, previousX);
            previousX = p.x;
        }
        for (const auto& [x, ys] : perX)
        {
            EXPECT_LE (ys.size(), 3u) << "x " << x;
            const double low = *std::min_element (ys.begin(), ys.end());
            const double high = *std::max_element (ys.begin(), ys.end());
            // The column's own samples: those from x up to one pixel on.
            double sampleLow = 1e9, sampleHigh = -1e9;
            for (size_t i = size_t (std::ceil (x / scale - 1e-9)); i < samples.size() && double (i) * scale - x < 1.0; ++i)
            {
                sampleLow = std::min (sampleLow, double (samples[i]));
                sampleHigh = std::max (sampleHigh, double (samples[i]));
            }
            EXPECT_EQ (low, sampleLow) << "x " << x;
            EXPECT_EQ (high, sampleHigh) << "x " << x;
        }
        EXPECT_LE (perX.size(), size_t (std::ceil (samples.size() * scale)) + 1);
        if (scale >= 1.0)
            EXPECT_EQ (perX.size(), samples.size());
    }

    // Three samples at 16 pixels each, vertical scale 2, offset 5.
    const auto three = curvePoints ({ 10, 20, 30 }, 16.0, 2.0, 5.0);
    const std::vector<Point> expected { { 0, 25 }, { 16, 45 }, { 32, 65 } };
    EXPECT_EQ (three, expected);

    EXPECT_TRUE (curvePoints ({}, 1.0, 1.0, 0.0).empty());
    EXPECT_TRUE (curvePoints ({ 1, 2 }, 0.0, 1.0, 0.0).empty());
    EXPECT_TRUE (curvePoints ({ 1, 2 }, std::nan (""), 1.0, 0.0).empty());
    EXPECT_EQ (curvePoints ({ 7 }, 1.0, 1.0, 0.0).size(), 1u);
}

TEST (GraphPlotLogic, DefaultsAndTheOffsetRule)
{
    Scales s;
    s.setDefaultsForKey (0);
    EXPECT_EQ (s.valueSize, 255.0f);
    EXPECT_EQ (s.vertical, 1.0f);
    for (int32_t key : { 5, 7, 8, 9 })
    {
        Scales w;
        w.setDefaultsForKey (key);
        EXPECT_EQ (w.valueSize, 65535.0f);
        EXPECT_EQ (w.viewEnd, 65535.0f);
        EXPECT_FLOAT_EQ (w.vertical, 255.0f / 65535.0f);
        EXPECT_EQ (w.offset, 0.0f);
        // Value 0 on the bottom line, the largest on the top line.
        EXPECT_NEAR (valueY (w, 0), 255.0, 1e-3);
        EXPECT_NEAR (valueY (w, 65535), 0.0, 1e-3);
    }

    ASSERT_TRUE (s.setValueRange (200, 100));
    EXPECT_FLOAT_EQ (s.vertical, 2.55f);
    EXPECT_NEAR (valueY (s, 100), 255.0, 1e-3);
    EXPECT_NEAR (valueY (s, 200), 0.0, 1e-3);
    EXPECT_NEAR (valueY (s, 150), 127.5, 1e-3);
}

TEST (GraphPlotLogic, ValueRanges)
{
    struct Case { double upper, lower; bool taken; float start, end; };
    const Case cases[] = {
        { 200, 100, true, 100, 200 },
        { 100, 200, true, 100, 200 },          // ordered
        { 300, -5, true, 0, 255 },             // kept inside 0 .. size
        { -20, -10, false, 0, 255 },           // both below 0: nothing left
        { 10.5, 10, false, 0, 255 },           // narrower than 1
        { 128, 128, false, 0, 255 },
        { std::nan (""), 10, false, 0, 255 },
        { INFINITY, 10, false, 0, 255 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.upper << ", " << c.lower);
        Scales s;
        EXPECT_EQ (s.setValueRange (c.upper, c.lower), c.taken);
        EXPECT_EQ (s.viewStart, c.start);
        EXPECT_EQ (s.viewEnd, c.end);
        EXPECT_GT (s.vertical, 0.0f);
        EXPECT_TRUE (std::isfinite (s.vertical));
    }
}

TEST (GraphPlotLogic, VerticalZoom)
{
    // At scale 32 a click in the middle of the axis gives 64, the maximum; a
    // further click changes nothing.
    Scales s;
    ASSERT_TRUE (s.setValueRange (255.0 * 0.5 + 255.0 / 64, 255.0 * 0.5 - 255.0 / 64));
    ASSERT_FLOAT_EQ (s.vertical, 32.0f);
    const int height = 272, fontHeight = 16;
    auto click = axisRelease (false, false, 0, 0, fontHeight + 128, fontHeight, height, s);
    ASSERT_EQ (click.action, AxisAction::zoomIn);
    ASSERT_TRUE (s.zoomInVertically (click.value, 255));
    EXPECT_EQ (s.vertical, 64.0f);
    EXPECT_NEAR ((s.viewStart + s.viewEnd) / 2, click.value, 2.0 / 64) << "the clicked value in the middle";
    const Scales before = s;
    click = axisRelease (false, false, 0, 0, fontHeight + 128, fontHeight, height, s);
    EXPECT_EQ (click.action, AxisAction::none);
    EXPECT_FALSE (s.zoomInVertically (100, 255));
    EXPECT_EQ (s.viewStart, before.viewStart);

    // Near the top the view is pulled back under the maximum.
    Scales top;
    ASSERT_TRUE (top.zoomInVertically (250, 255));
    EXPECT_EQ (top.viewEnd, 255.0f);
    EXPECT_FLOAT_EQ (top.viewEnd - top.viewStart, 127.5f);
    EXPECT_NEAR (valueY (top, 255), 0.0, 1e-3);

    // Zooming out never shows more than the value size, from anywhere.
    for (float size : { 255.0f, 65535.0f })
        for (double at : { 0.0, 0.3, 0.5, 0.97, 1.0 })
        {
            Scales z;
            z.setDefaultsForKey (size > 255 ? 5 : 4);
            for (int i = 0; i < 20; ++i)
                z.zoomInVertically (at * size, size);
            int steps = 0;
            while (z.zoomOutVertically())
            {
                ++steps;
                ASSERT_GE (z.viewStart, 0.0f);
                ASSERT_LE (z.viewEnd, z.valueSize);
                ASSERT_LE (z.viewEnd - z.viewStart, z.valueSize * 1.0001f);
                ASSERT_LT (steps, 100);
            }
            EXPECT_FALSE (z.canZoomOutVertically());
            EXPECT_NEAR (z.viewEnd - z.viewStart, size, size * 1e-3);
        }
}

TEST (GraphPlotLogic, ScrolledValuesSurviveHorizontalZoom)
{
    Scales s;
    ASSERT_TRUE (s.setValueRange (150, 50));
    const double yBefore = valueY (s, 100);
    s.scrollValues (20);
    EXPECT_EQ (s.viewStart, 70.0f);
    EXPECT_EQ (s.viewEnd, 170.0f);
    EXPECT_NEAR (valueY (s, 120), yBefore, 1e-3) << "value 120 where 100 was";
    ASSERT_TRUE (s.zoomInHorizontally());
    EXPECT_EQ (s.viewStart, 70.0f);
    EXPECT_NEAR (valueY (s, 120), yBefore, 1e-3);

    Scales h;
    h.minHorizontal = 0.25f;
    EXPECT_TRUE (h.zoomOutHorizontally());
    EXPECT_TRUE (h.zoomOutHorizontally());
    EXPECT_EQ (h.horizontal, 0.25f);
    EXPECT_FALSE (h.zoomOutHorizontally());
    for (int i = 0; i < 6; ++i)
        h.zoomInHorizontally();
    EXPECT_EQ (h.horizontal, 16.0f);
    EXPECT_FALSE (h.zoomInHorizontally());
}

TEST (GraphPlotLogic, HoverText)
{
    GraphSamples rgb { { 0, { 255, 254, 253, 252, 251, 200 } },
                       { 1, { 0, 0, 0, 0, 0, 155 } },
                       { 2, { 5, 5, 5, 5, 5, 105 } } };
    EXPECT_EQ (hoverText (rgb, 10, 2.0), "X:5 Red:55 Green:100 Blue:150");
    EXPECT_EQ (hoverText (rgb, 0, 1.0), "X:0 Red:0 Green:255 Blue:250");
    EXPECT_EQ (hoverText (rgb, 11.9, 2.0), "X:5 Red:55 Green:100 Blue:150");
    EXPECT_EQ (hoverText (rgb, 12, 2.0), "");
    EXPECT_EQ (hoverText (rgb, -3, 2.0), "");
    EXPECT_EQ (hoverText (rgb, 3, 0.0), "");
    EXPECT_EQ (hoverText ({}, 3, 1.0), "");

    GraphSamples grey16 { { 5, { 65535, 0, 65000 } } };
    EXPECT_EQ (hoverText (grey16, 2, 1.0), "X:2 Value:535");
    GraphSamples rgb16 { { 7, { 1 } }, { 8, { 2 } }, { 9, { 3 } } };
    EXPECT_EQ (hoverText (rgb16, 0, 16.0), "X:0 Red:65534 Green:65533 Blue:65532");
    GraphSamples grey { { 4, { 55 } } };
    EXPECT_EQ (hoverText (grey, 0, 1.0), "X:0 Value:200");
}

TEST (GraphPlotLogic, AxisTicks)
{
    // 0 to 255 on a 272-pixel axis: "0" on the bottom row, then 50 to 250.
    const auto ticks = axisTicks (0, 255, 16, 272);
    ASSERT_EQ (ticks.size(), 6u);
    EXPECT_EQ (ticks[0].value, 0);
    EXPECT_EQ (ticks[0].y, 271);
    for (size_t i = 1; i < ticks.size(); ++i)
    {
        EXPECT_EQ (ticks[i].value, 50.0 * double (i));
        EXPECT_EQ (ticks[i].y, int (std::lround (271 - 50.0 * double (i) * 256 / 255)));
    }

    // A view starting between two values: value 1 lies half a value (32
    // pixels at 64 per value) above the bottom row, not below it.
    const auto fine = axisTicks (0.5, 4.5, 16, 272);
    ASSERT_FALSE (fine.empty());
    EXPECT_EQ (fine.front().value, 1);
    EXPECT_EQ (fine.front().y, 271 - 32);
    for (const auto& t : fine)
    {
        EXPECT_GE (t.y, 16 - 1);
        EXPECT_LE (t.y, 271);
    }

    EXPECT_TRUE (axisTicks (10, 10, 16, 272).empty()) << "a range of 0 draws only the axis line";
    EXPECT_TRUE (axisTicks (10, 5, 16, 272).empty());
    EXPECT_TRUE (axisTicks (std::nan (""), 5, 16, 272).empty());
}

TEST (GraphPlotLogic, AxisClicksAndDrags)
{
    Scales s;
    const int fh = 16, h = 272;
    // A drag shorter than 4 pixels is a click.
    auto r = axisRelease (false, true, 100, 103, 103, fh, h, s);
    EXPECT_EQ (r.action, AxisAction::zoomIn);
    EXPECT_NEAR (r.value, axisValueAt (103, h, 0, 255), 1e-9);
    // Longer, it shows the dragged values, the upper from the upper y.
    r = axisRelease (false, true, 200, 60, 60, fh, h, s);
    ASSERT_EQ (r.action, AxisAction::setRange);
    EXPECT_NEAR (r.upper, axisValueAt (60, h, 0, 255), 1e-9);
    EXPECT_NEAR (r.lower, axisValueAt (200, h, 0, 255), 1e-9);
    // A click on the label row above the axis does nothing.
    EXPECT_EQ (axisRelease (false, false, 0, 0, 5, fh, h, s).action, AxisAction::none);
    // Shift zooms out only when there is more to show.
    EXPECT_EQ (axisRelease (true, false, 0, 0, 100, fh, h, s).action, AxisAction::none);
    Scales zoomed = s;
    zoomed.zoomInVertically (100, 255);
    EXPECT_EQ (axisRelease (true, false, 0, 0, 100, fh, h, zoomed).action, AxisAction::zoomOut);

    EXPECT_NEAR (axisValueAt (h - 1, h, 0, 255), 0.0, 1e-9);
    EXPECT_NEAR (axisValueAt (h - 256, h, 0, 255), 255.0, 1e-9);

    struct CursorCase { bool shift; int y; bool zoomedIn; AxisCursor expected; };
    const CursorCase cursors[] = {
        { false, 100, false, AxisCursor::zoomIn },
        { true, 100, false, AxisCursor::normal },
        { true, 100, true, AxisCursor::zoomOut },
        { false, 5, false, AxisCursor::normal },
    };
    for (const auto& c : cursors)
        EXPECT_EQ (axisCursor (c.shift, c.y, fh, c.zoomedIn ? zoomed : s), c.expected) << c.shift << " " << c.y;
    Scales full = s;
    for (int i = 0; i < 8; ++i)
        full.zoomInVertically (100, 255);
    EXPECT_EQ (axisCursor (false, 100, fh, full), AxisCursor::normal);
}

TEST (GraphPlotLogic, ScrollButtonSteps)
{
    struct Case { bool up; double start, end, maximum, expected; };
    const Case cases[] = {
        { true, 100, 150, 255, std::min ((255.0 - 50) * 0.02, 50 * 0.25) },
        { false, 100, 150, 255, -std::min ((255.0 - 50) * 0.02, 50 * 0.25) },
        { true, 200, 254, 255, 1.0 },       // stops at the maximum
        { false, 1, 50, 255, -1.0 },        // stops at 0
        { true, 0, 255, 255, 0.0 },         // the whole range: nothing to scroll
        { false, 0, 100, 255, 0.0 },
        { true, 10, 10, 255, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (scrollStep (c.up, c.start, c.end, c.maximum), c.expected, 1e-9)
            << c.up << " " << c.start << ".." << c.end;
}
