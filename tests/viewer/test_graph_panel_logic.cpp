// The intensity-profile panel's arithmetic without a window: layout, the
// stretch shown on the image, a dragged line's scale, the kept scroll
// position, the first row, the row display's template, the value-range
// dialog's gap rules, and the checks on values read from the per-image
// settings file.

#include "graph/GraphPanelLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace graphpanel;

TEST (GraphPanelLogic, DockedLayout)
{
    // LookAndFeel_V4's scroll bars are 8 wide; "255" in the 16-pixel font is
    // about 27 wide.
    // The plot: 256 rows, the axis line's row with its 6-pixel ticks, a
    // free row and the 16-pixel labels, 279 in all.
    ASSERT_EQ (graphplot::plotHeight (16), 279);
    const auto l = layout (true, 1000, 800, 16, 8, 27);
    EXPECT_EQ (l.panel, (Rect { 0, 800 - 321, 1000, 321 }));
    EXPECT_EQ (l.graphViewport, (Rect { 39, 32, 961, 289 }));
    EXPECT_EQ (l.toolbar, (Rect { 39, 0, 961, 32 }));
    EXPECT_EQ (l.closeButton, (Rect { 984, 0, 16, 16 }));
    EXPECT_EQ (l.axis, (Rect { 4, 16, 35, 272 }));
    EXPECT_EQ (l.upButton, (Rect { 0, 0, 35, 16 }));
    EXPECT_EQ (l.downButton, (Rect { 0, 288, 35, 16 }));
    // The axis's last 256 rows line up with the plot area under the toolbar.
    EXPECT_EQ (l.axis.y + l.axis.height - 256, l.graphViewport.y);

    const auto u = layout (false, 1000, 500, 16, 8, 27);
    EXPECT_EQ (u.panel, (Rect { 0, 0, 1000, 500 }));
    EXPECT_EQ (u.toolbar, (Rect { 47, 12, 953, 32 }));
    EXPECT_EQ (u.graphViewport, (Rect { 47, 44, 953, 289 }));
    EXPECT_EQ (u.closeButton, (Rect { 920, 436, 64, 24 }));
    EXPECT_EQ (u.axis, (Rect { 12, 28, 35, 272 }));
}

TEST (GraphPanelLogic, VisibleStretch)
{
    struct Case { int scrollX, visible; double scale; int levelWidth; int first, last; };
    const Case cases[] = {
        { 0, 1000, 1.0, 5000, 0, 1000 },
        { 300, 1000, 2.0, 5000, 150, 650 },
        { 0, 1000, 0.1, 5000, 0, 5000 },        // the whole row fits
        { 4900, 1000, 1.0, 5000, 4900, 5000 },  // clipped at the row's end
        { 10, 1000, 0.0, 5000, 0, 0 },          // no scale, no stretch
        { 10, 1000, std::nan (""), 5000, 0, 0 },
        { 10, 1000, 1e-12, 5000, 5000, 5000 },
    };
    for (const auto& c : cases)
    {
        const auto s = visibleStretch (c.scrollX, c.visible, c.scale, c.levelWidth);
        EXPECT_EQ (s.first, c.first) << c.scrollX << " at " << c.scale;
        EXPECT_EQ (s.last, c.last) << c.scrollX << " at " << c.scale;
    }
}

TEST (GraphPanelLogic, DraggedLineScale)
{
    EXPECT_DOUBLE_EQ (lineScale (1000, 500, 0.1), 2.0);
    EXPECT_DOUBLE_EQ (lineScale (1000, 0, 0.1), 16.0) << "n = 0 counts as 1, and the plot stops at 16";
    EXPECT_DOUBLE_EQ (lineScale (1000, -4, 0.1), 16.0);
    EXPECT_DOUBLE_EQ (lineScale (1000, 3, 0.1), 16.0);
    EXPECT_DOUBLE_EQ (lineScale (1000, 100000, 0.05), 0.05) << "never below the fit scale";
    EXPECT_DOUBLE_EQ (lineScale (1000, 100000, std::nan ("")), 0.01);
}

TEST (GraphPanelLogic, ScrollKeptOverZoom)
{
    EXPECT_EQ (keptScrollX (500, 4000, 8000, 1000), 1000);
    EXPECT_EQ (keptScrollX (500, 4000, 2000, 1000), 250);
    EXPECT_EQ (keptScrollX (0, 900, 1800, 1000), 0) << "the old plot fitted: back to the start";
    EXPECT_EQ (keptScrollX (10, 0, 100, 1000), 0);
}

TEST (GraphPanelLogic, FirstRowAtFullResolution)
{
    EXPECT_EQ (firstRow (1000, 400, 1), 1200);
    EXPECT_EQ (firstRow (1000, 400, 4), 4800);
    EXPECT_EQ (firstRow (0, 1, 1), 0);
    EXPECT_EQ (firstRow (1000, 400, 0), 1200);
    EXPECT_EQ (firstRow (2000000000, 400, 64), INT32_MAX);
}

TEST (GraphPanelLogic, WidthTemplate)
{
    const std::map<int64_t, std::string> cases { { 45000, "00000" }, { 999, "000" }, { 0, "0" },
                                                 { 1234567890, "0000000000" }, { -5, "0" } };
    for (const auto& [n, text] : cases)
        EXPECT_EQ (widthTemplate (n), text) << n;
}

TEST (GraphPanelLogic, ValueRangeGaps)
{
    EXPECT_EQ (minimumGap (255), 2);
    EXPECT_EQ (minimumGap (65535), 8);
    EXPECT_EQ (minimumGap (64000), 8);
    EXPECT_EQ (minimumGap (63999), 2);

    struct FieldCase { int maximum; int value; int other; int start, end; };
    // The start field set with the end field showing `other`.
    const FieldCase starts[] = {
        { 255, 100, 101, 99, 0 },     // pulled to end - 2
        { 255, 100, 150, 100, 0 },
        { 65535, 100, 101, 93, 0 },   // end - 8
        { 255, 0, 1, 0, 0 },          // kept inside 0 .. M - 1
        { 255, 254, 255, 253, 0 },
    };
    for (const auto& c : starts)
        EXPECT_EQ (startFieldChanged (c.value, c.other, c.maximum), c.start) << c.maximum << ": " << c.value;
    // The end field set with the start field showing `other`.
    const FieldCase ends[] = {
        { 255, 101, 100, 0, 102 },
        { 255, 200, 100, 0, 200 },
        { 65535, 101, 100, 0, 108 },
        { 255, 255, 254, 0, 255 },    // kept inside 1 .. M
    };
    for (const auto& c : ends)
        EXPECT_EQ (endFieldChanged (c.value, c.other, c.maximum), c.end) << c.maximum << ": " << c.value;

    struct ThumbCase { int maximum; int lower, upper; bool movedUpper; int expectLower, expectUpper; };
    const ThumbCase thumbs[] = {
        { 255, 100, 150, false, 100, 150 },
        { 255, 100, 101, false, 100, 102 },   // the lower pushes the upper
        { 255, 100, 101, true, 99, 101 },     // the upper pushes the lower
        { 255, 0, 1, true, 0, 2 },            // at 0 the upper goes to the gap
        { 255, 254, 255, false, 253, 255 },   // at the top the moved one gives way
        { 65535, 0, 3, true, 0, 8 },
        { 65535, 65530, 65531, false, 65527, 65535 },
    };
    for (const auto& c : thumbs)
    {
        const auto t = sliderThumbsChanged (c.lower, c.upper, c.movedUpper, c.maximum);
        EXPECT_EQ (t.lower, c.expectLower) << c.maximum << ": " << c.lower << ".." << c.upper;
        EXPECT_EQ (t.upper, c.expectUpper) << c.maximum << ": " << c.lower << ".." << c.upper;
    }
}

TEST (GraphPanelLogic, NumbersWriteAndReadBackWithoutTheLocale)
{
    for (float v : { 1.0f, 0.0038910506f, 255.0f / 65535.0f, 64.0f, -12345.5f, 0.0f })
    {
        const auto text = formatNumber (v);
        EXPECT_EQ (text.find (','), std::string::npos);
        EXPECT_EQ (std::stof (text), v) << text;
    }
    EXPECT_EQ (formatNumber (1.0f), "1");
}

namespace
{
    using Stored = std::map<std::string, std::string>;

    KeyReader readerOf (const Stored& stored)
    {
        return [&stored] (const char* key) -> std::optional<std::string>
        {
            const auto found = stored.find (key);
            if (found == stored.end())
                return std::nullopt;
            return found->second;
        };
    }
}

// Every stored value is outside input: each must be a number in range, and
// the six scale keys must make a view together; a bad one resets all six.
TEST (GraphPanelLogic, HostileStoredSettings)
{
    const Stored good { { "GraphHScale", "2" }, { "GraphVScale", "2.55" }, { "GraphVOffset", "-395.25" },
                        { "GraphVStart", "100" }, { "GraphVEnd", "200" }, { "GraphVSize", "255" } };
    graphplot::Scales current;
    current.minHorizontal = 0.1f;
    bool valid = false;
    auto scales = readScales (readerOf (good), current, valid);
    ASSERT_TRUE (valid);
    EXPECT_EQ (scales.horizontal, 2.0f);
    EXPECT_EQ (scales.viewStart, 100.0f);
    EXPECT_EQ (scales.viewEnd, 200.0f);
    EXPECT_EQ (scales.minHorizontal, 0.1f);
    EXPECT_NEAR (scales.offset, 100 * 2.55 - (2.55 * 255 - 255), 1e-3);

    const std::pair<const char*, const char*> bad[] = {
        { "GraphHScale", "0" }, { "GraphHScale", "-1" }, { "GraphHScale", "nan" }, { "GraphHScale", "inf" },
        { "GraphHScale", "1e-400x" }, { "GraphHScale", "17" }, { "GraphHScale", "2,5" }, { "GraphHScale", "" },
        { "GraphVScale", "0" }, { "GraphVScale", "65" }, { "GraphVScale", "1" },   // 1 does not fit 100..200
        { "GraphVOffset", "nan" }, { "GraphVOffset", "1e300" },
        { "GraphVStart", "200" }, { "GraphVStart", "250" }, { "GraphVStart", "-1" },
        { "GraphVEnd", "100" }, { "GraphVEnd", "300" },
        { "GraphVSize", "0" }, { "GraphVSize", "150" }, { "GraphVSize", "70000" }, { "GraphVSize", "abc" },
    };
    for (const auto& [key, value] : bad)
    {
        SCOPED_TRACE (testing::Message() << key << " = \"" << value << "\"");
        Stored stored = good;
        stored[key] = value;
        valid = true;
        scales = readScales (readerOf (stored), current, valid);
        EXPECT_FALSE (valid);
        EXPECT_EQ (scales.horizontal, 1.0f);
        EXPECT_EQ (scales.vertical, 1.0f);
        EXPECT_EQ (scales.offset, 0.0f);
        EXPECT_EQ (scales.viewStart, 0.0f);
        EXPECT_EQ (scales.viewEnd, 255.0f);
        EXPECT_EQ (scales.valueSize, 255.0f);
    }

    // Missing keys take their defaults.
    valid = false;
    scales = readScales (readerOf ({}), current, valid);
    EXPECT_TRUE (valid);
    EXPECT_EQ (scales.viewEnd, 255.0f);

    // The window keys, each on its own.
    const Stored window { { "GraphWidth", "8000" }, { "GraphHeight", "274" }, { "GraphViewX", "1200" },
                          { "GraphViewY", "0" }, { "GraphRow", "480" } };
    auto values = readWindowValues (readerOf (window), 5000, 3000);
    EXPECT_EQ (values.width, 8000);
    EXPECT_EQ (values.height, 274);
    EXPECT_EQ (values.viewX, 1200);
    EXPECT_EQ (values.row, 480);

    const std::pair<const char*, const char*> badWindow[] = {
        { "GraphWidth", "2000000000" }, { "GraphWidth", "-1" }, { "GraphWidth", "80017" },
        { "GraphHeight", "100000" }, { "GraphViewX", "-5" }, { "GraphViewX", "1e9" },
        { "GraphRow", "3000" }, { "GraphRow", "-3" }, { "GraphRow", "12abc" }, { "GraphRow", "4.5" },
    };
    for (const auto& [key, value] : badWindow)
    {
        SCOPED_TRACE (testing::Message() << key << " = \"" << value << "\"");
        Stored stored = window;
        stored[key] = value;
        values = readWindowValues (readerOf (stored), 5000, 3000);
        const std::map<std::string, int> got { { "GraphWidth", values.width }, { "GraphHeight", values.height },
                                               { "GraphViewX", values.viewX }, { "GraphViewY", values.viewY },
                                               { "GraphRow", values.row } };
        for (const auto& [k, v] : got)
        {
            if (k == key)
                EXPECT_EQ (v, 0) << k;
            else
                EXPECT_EQ (v, std::stoi (window.at (k))) << k;
        }
    }
}
