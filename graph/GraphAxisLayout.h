#pragma once
// Where the intensity plot's axis labels go, without the toolkit. Each label
// belongs to a tick; it is placed by its tick but kept whole inside the
// component that draws it and clear of the value axis's line, which runs
// down the value axis's right edge, just left of the plot.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace graphplot
{
    // Width in pixels of a text in the axis font.
    using TextWidth = std::function<int (const std::string&)>;

    struct LabelBox
    {
        int x = 0, y = 0, width = 0, height = 0;
        int right() const { return x + width; }
        int bottom() const { return y + height; }
    };

    // One tick of the horizontal axis (under the plot area) and its label.
    struct HorizontalMark
    {
        int64_t value = 0;     // the sample number
        int tickX = 0;         // the tick's column in the plot
        bool labelled = false; // false: the tick alone (its label would run into the one before)
        std::string text;
        LabelBox label;
    };

    // The labels keep this many columns free at the plot's left edge, so
    // that none touches the value axis's line just left of it.
    constexpr int axisLineClearance = 3;
    // Labels side by side keep at least this gap between them.
    constexpr int labelGap = 4;
    // A label moved off the middle of its tick keeps this many columns
    // free between itself and the tick.
    constexpr int tickClearance = 2;

    // The ticks at every multiple k of step below sampleCount, at x =
    // round(k x w), whose label can reach the columns fromX to toX of the
    // plot (the part being painted). A label is centred under its tick, then
    // moved right to keep axisLineClearance at the plot's left edge and left
    // to end at the plot's right edge (plotWidth); a label so moved lies
    // wholly beside its tick, tickClearance columns from it. A label that
    // would then come nearer than labelGap to the label before it is left
    // out (its tick stays). Labels lie at y = top, fontHeight high. Nothing for a step or
    // a scale that is not positive.
    std::vector<HorizontalMark> horizontalAxisMarks (int sampleCount, double w, int step, int plotWidth, int top,
                                                     int fontHeight, const TextWidth& textWidth, int fromX, int toX);

    // One tick of the value axis and its label.
    struct ValueMark
    {
        double value = 0;
        int tickY = 0;         // the tick's row in the axis component
        std::string text;      // the value, rounded to a whole number
        LabelBox label;
    };

    // The value axis's ticks (those of axisTicks) in a component width x
    // height whose line runs down its last column, each tick tickLength
    // pixels long before the line. A label ends where its tick starts, its
    // bottom on the tick's row; moved right when the component's left edge
    // would cut it (never as far as the line), and down or up to lie whole
    // between the component's top and bottom.
    std::vector<ValueMark> valueAxisMarks (double viewStart, double viewEnd, int fontHeight, int width, int height,
                                           int tickLength, const TextWidth& textWidth);
}
