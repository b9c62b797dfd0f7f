#pragma once
// The intensity-profile panel's arithmetic without the toolkit: its layout,
// the stretch of the row shown on the image, the scale of a dragged profile
// line, the scroll position kept over a zoom, the toolbar's row-display
// template, the value-range dialog's gap rules and the checks every value
// read from the per-image settings file passes.

#include "graph/GraphPlotLogic.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace graphpanel
{
    struct Rect
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator== (const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    // Where everything of the panel goes, for a parent of width x height.
    struct Layout
    {
        Rect panel;           // in the parent
        Rect toolbar;         // the rest in the panel
        Rect closeButton;
        Rect graphViewport;
        Rect axis;
        Rect upButton;
        Rect downButton;
    };

    constexpr int toolbarHeight = 32;
    constexpr int closeButtonSize = 16;

    // The axis column's width: the width of "65536" (16-bit views) or "255"
    // in the axis font, plus 12.
    inline int axisColumnWidth (int textWidth) { return textWidth + 12; }

    // Docked: a strip of the toolbar and the graph viewport (the plot, its
    // scroll bar and 2 rows to spare) at the parent's bottom.
    // Undocked (in a dialog window): the same with a left margin of 8 and a
    // top margin of 12, filling the parent, and a 64 x 24 close button at
    // (width - 80, height - 64).
    Layout layout (bool docked, int parentWidth, int parentHeight, int fontHeight, int scrollbarThickness,
                   int axisTextWidth);

    // The part of the row the graph viewport shows: first column
    // c0 = max(0, trunc(scroll x / scale)), last column c0 + min(count,
    // level width - c0) with count = trunc(visible width / scale).
    struct Stretch
    {
        int first = 0;
        int last = 0;
    };
    Stretch visibleStretch (int scrollX, int visibleWidth, double horizontalScale, int levelWidth);

    // The scale that makes a dragged line of n columns fill the viewport:
    // visible width / n, n at least 1, kept within [minimum, 16].
    double lineScale (int visibleWidth, int columns, double minimumScale);

    // The viewport's x after a horizontal zoom: the same share of the plot,
    // or 0 when the old plot was not wider than the viewport.
    int keptScrollX (int oldScrollX, int oldPlotWidth, int newPlotWidth, int viewportWidth);

    // The first row sampled when a panel docks without stored settings: the
    // middle of the visible area of the displayed level, in full-resolution
    // rows (times the layer's scale).
    int32_t firstRow (int visibleY, int visibleHeight, int layerScale);

    // The toolbar's row display is as wide as the largest dimension written
    // with every digit 1 to 9 replaced by 0 (45000 gives "00000").
    std::string widthTemplate (int64_t largestDimension);

    // --- "Set Horizontal Scale": the least gap between start and end.
    inline int minimumGap (int maximum) { return maximum >= 64000 ? 8 : 2; }

    // The start field set to v: pulled below end - gap, kept in 0 .. M - 1.
    int startFieldChanged (int value, int endField, int maximum);
    // The end field set to v: pushed above start + gap, kept in 1 .. M.
    int endFieldChanged (int value, int startField, int maximum);

    // The two-thumb slider's thumbs after a move; movedUpper tells which
    // thumb the user moved. Thumbs closer than the gap are set the gap apart
    // within 0 .. M: the moved thumb pushes the other, which stops at the
    // range's end, where the moved one then gives way.
    struct Thumbs
    {
        int lower = 0;
        int upper = 0;
    };
    Thumbs sliderThumbsChanged (int lower, int upper, bool movedUpper, int maximum);

    // --- Per-image settings: outside input, read with checks.

    // The shortest text that reads back as the same float, without the locale.
    std::string formatNumber (float value);

    // The panel's own keys, each checked on its own: a bad value falls back
    // to its default (0).
    struct WindowValues
    {
        int width = 0;
        int height = 0;
        int viewX = 0;
        int viewY = 0;
        int row = 0;
    };

    // Limits for the checks: a plot is at most 16 pixels per sample of the
    // widest level, never taller than this, and rows lie in the image.
    constexpr int maxPlotHeight = 16384;
    constexpr int maxCoordinate = 1 << 30;

    // The stored text of a key, or nothing when the key is missing. Numbers
    // are read without the locale: a whole int32 for the window keys, a
    // finite number for the scales; "nan", "inf" and junk are bad values.
    using KeyReader = std::function<std::optional<std::string> (const char* key)>;

    WindowValues readWindowValues (const KeyReader& get, int levelWidth, int levelHeight);

    // The six scale keys. All six are taken only when each is a finite
    // number and together they make a view the plot can show: 1 <= size <=
    // 65535, 0 <= start < end <= size, 0 < horizontal <= 16, 255 / size <=
    // vertical <= 64 with vertical x (end - start) = 255, and the offset by
    // the plot's rule; otherwise every one of them takes its default.
    graphplot::Scales readScales (const KeyReader& get, const graphplot::Scales& current, bool& outValid);
}
