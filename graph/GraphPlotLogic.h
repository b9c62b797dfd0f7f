#pragma once
// The intensity plot's rules without the toolkit: the label steps of both
// axes, the folding of a row's samples into one vertical extent per pixel
// column, the value range with its zooms and scrolling, and the hover
// readout. GraphPath, VerticalAxis and the scroll buttons only draw and
// forward events to these.
//
// The plot area is 256 pixels high (y 0 to 255). A stored sample s = M - v
// lies at y = s x vertical scale + vertical offset, the offset always being
// view start x vertical scale - (vertical scale x value size - 255): the
// view's start value on the bottom line, its end value on the top line.

#include "graph/GraphSamples.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace graphplot
{
    constexpr float maxHorizontalScale = 16.0f;
    constexpr float maxVerticalScale = 64.0f;
    constexpr int plotAreaHeight = 256;
    constexpr int horizontalTickLength = 6;
    // The horizontal axis's line is the row under the plot area and its
    // ticks run down from it; the labels start a free row below the ticks'
    // ends, so that no tick runs into the top of a digit.
    constexpr int horizontalLabelTop = plotAreaHeight + horizontalTickLength + 1;
    // The plot's height: the plot area, the axis with its ticks, and a line
    // of labels in a font that high.
    constexpr int plotHeight (int fontHeight) { return horizontalLabelTop + fontHeight; }
    constexpr int axisTickLength = 8;

    // The horizontal axis's label step: from 10^9 down, steps p, p / 2, p / 4
    // and p / 5 for each power of ten p, in whole numbers, ending at 1; the
    // first for which n = samples / step is at least 1 and n x (width of the
    // step's text) lies between 0.2 and 0.45 of the curve's width. 1 when none.
    int horizontalLabelStep (int sampleCount, double curveWidth, const std::function<double (const std::string&)>& textWidth);

    // The value axis's label step: the first of 100000 / f, 10000 / f, ...
    // (f = 1, 2, 4, 5, whole numbers, stopping before 1) for which
    // n = ceil(range) / step is at least 1 and fontHeight x n / (height -
    // fontHeight) lies between 0.2 and 0.6; 1 when none.
    int axisLabelStep (double range, int fontHeight, int height);

    struct Point
    {
        double x = 0;
        double y = 0;
        bool operator== (const Point& o) const { return x == o.x && y == o.y; }
    };

    // The polyline of one key's curve: sample i at x = i x w; samples whose x
    // lies less than one pixel after their column's first x fold into that
    // column, which is drawn as one vertical extent at the column's x (from
    // its first value to the far end, or through both ends). The first point
    // starts the sub-path.
    std::vector<Point> curvePoints (const std::vector<int32_t>& samples, double w, double verticalScale, double verticalOffset);

    // The value range shown and the scales of the plot, with the six values
    // kept in the per-image settings.
    struct Scales
    {
        float horizontal = 1.0f;     // pixels per sample ("GraphHScale")
        float vertical = 1.0f;       // pixels per value ("GraphVScale")
        float offset = 0.0f;         // "GraphVOffset"
        float valueSize = 255.0f;    // the full range ("GraphVSize")
        float viewStart = 0.0f;      // lowest value shown ("GraphVStart")
        float viewEnd = 255.0f;      // highest value shown ("GraphVEnd")
        float minHorizontal = 1.0f;  // the fit scale, set by the panel
        float maxHorizontal = maxHorizontalScale;

        // The defaults for samples whose first key is key: 16-bit keys (5, 7,
        // 8, 9) span 0 to 65535 at 255 / 65535 pixels per value, others 0 to 255.
        void setDefaultsForKey (int32_t key);

        // The offset by the rule above.
        void applyOffsetRule();

        // y of a stored sample.
        double sampleY (int32_t stored) const { return stored * double (vertical) + offset; }

        // x2 up to the maximum / x0.5 down to the minimum; true when it changed.
        bool zoomInHorizontally();
        bool zoomOutHorizontally();

        // Shows lower to upper: both kept in 0 .. value size and ordered; a
        // range narrower than 1 (or not a number) changes nothing (false).
        bool setValueRange (double upper, double lower);

        // Doubles the vertical scale (at most 64) and centres value v (at
        // most maximum) on the plot; the view is pulled back under maximum.
        // Nothing when the scale is already 64 (false).
        bool zoomInVertically (double value, double maximum);

        // x0.75 (at least 255 / value size), growing the view on both sides
        // and keeping it inside 0 .. value size. Nothing when the whole range
        // is shown (false).
        bool zoomOutVertically();

        // Moves the view by d values; the curves move by d x vertical scale.
        void scrollValues (double d);

        bool canZoomInVertically() const { return vertical < maxVerticalScale; }
        bool canZoomOutVertically() const { return double (vertical) * valueSize > 255.0; }
    };

    // The readout for the pointer at plot x: "X:" and the sample number, then
    // " Red:", " Green:", " Blue:" or " Value:" with the pixel value of each
    // key. Empty when x is outside the samples.
    std::string hoverText (const GraphSamples& samples, double x, double horizontalScale);

    // The number of samples of the longest array.
    int sampleCount (const GraphSamples& samples);

    // The plot component's width for the samples at a scale (rounded, kept
    // inside the toolkit's coordinates).
    int plotWidth (int samples, double horizontalScale);

    // --- The value axis.

    // The value at axis y (axis height h, font height fh) for a view from
    // start to end.
    double axisValueAt (int y, int height, double viewStart, double viewEnd);

    // What a release on the axis does.
    enum class AxisAction { none, zoomOut, setRange, zoomIn };
    struct AxisRelease
    {
        AxisAction action = AxisAction::none;
        double upper = 0;    // setRange
        double lower = 0;    // setRange
        double value = 0;    // zoomIn
    };
    // dragging: a drag was started (drag start and end y given); shorter
    // than 4 pixels it counts as a click at y.
    AxisRelease axisRelease (bool shift, bool dragging, int dragStartY, int dragEndY, int y, int fontHeight, int height,
                             const Scales& scales);

    enum class AxisCursor { normal, zoomIn, zoomOut };
    AxisCursor axisCursor (bool shift, int y, int fontHeight, const Scales& scales);

    // The label positions of the axis: y of each tick (from the bottom,
    // before flipping) and its value.
    struct AxisTick
    {
        double value = 0;
        int y = 0;           // the tick's row in the axis component
    };
    // The ticks of a view from start to end on an axis of the given height;
    // empty when the range is not positive (only the axis line is drawn).
    // The "0" at the bottom is included when the view starts at 0.
    std::vector<AxisTick> axisTicks (double viewStart, double viewEnd, int fontHeight, int height);

    // --- The scroll buttons.

    // How far one press scrolls: up moves the view's end toward maximum,
    // down its start toward 0, by min((maximum - r) x 0.02, r x 0.25); 0 when
    // it cannot move. Signed: positive up.
    double scrollStep (bool up, double viewStart, double viewEnd, double maximum);

    constexpr int repeatFirstMs = 400;
    constexpr int repeatNextMs = 250;
}
