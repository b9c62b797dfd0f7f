// The intensity profile's components in process: the plot painted (curve
// colours by key, hidden channels, the hover line and its readout, the
// horizontal axis), its scales kept in the per-image file, the value axis
// (ticks, clicks, drags), the scroll buttons' repetition, the toolbar's item
// sets, icons and toggles, the three dialogs, and the axis cursors.

#include "graph/GraphCursors.h"
#include "graph/GraphDialogs.h"
#include "graph/GraphPath.h"
#include "graph/GraphToolbar.h"
#include "graph/VerticalAxis.h"
#include "views/ImageSettingsFile.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace
{
    // Colours are compared as exact integer triples, so a failed comparison in these checks prints
    // three readable numbers instead of a packed colour value.
    struct Rgb
    {
        // Each channel is 0 to 255, as read from a juce::Colour after it has been blended over
        // white.
        int r, g, b;
        bool operator== (const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
        bool operator!= (const Rgb& o) const { return ! (*this == o); }
    };

    // gtest finds this operator by argument lookup when an Rgb comparison fails, and prints for
    // example "(255, 0, 0)".
    [[maybe_unused]] std::ostream& operator<< (std::ostream& out, const Rgb& c)
    {
        return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
    }

    // A snapshot's pixel as it shows over the panel's white.
    Rgb pixel (const juce::Image& image, int x, int y)
    {
        // overlaidWith blends the snapshot's pixel, which may be partly or fully transparent, over
        // opaque white. An untouched transparent pixel therefore reads as (255, 255, 255), which
        // is what the "white" checks further down expect.
        const auto c = juce::Colours::white.overlaidWith (image.getPixelAt (x, y));
        return { c.getRed(), c.getGreen(), c.getBlue() };
    }

    // Whether a pixel is a curve's colour blended over white: the colour's
    // own channels stay high, the others drop well below.
    bool tinted (Rgb p, Rgb colour)
    {
        // A colour with three equal channels, such as darkGrey, matches any fairly dark neutral
        // pixel: red below 200 and the channels within 8 of each other. A half-covered dark grey
        // stroke, around (135, 135, 135), passes.
        if (colour.r == colour.g && colour.g == colour.b)
            return p.r < 200 && std::abs (p.r - p.g) < 8 && std::abs (p.g - p.b) < 8;
        const int channels[3] = { p.r, p.g, p.b };
        const int wanted[3] = { colour.r, colour.g, colour.b };
        // Each channel that is 255 in the colour must stay at 240 or above, and every other
        // channel must fall to 200 or below. Red blended at half strength gives about (255, 128,
        // 128) and passes, while plain white fails on green and blue.
        for (int i = 0; i < 3; ++i)
            if (wanted[i] == 255 ? channels[i] < 240 : channels[i] > 200)
                return false;
        return true;
    }

    // The rows a 1-pixel stroke centred on y covers by at least a quarter.
    std::vector<int> strokeRows (double y)
    {
        // Only floor(y) - 1 through floor(y) + 1 are tried, because a stroke one pixel thick
        // reaches no further.
        std::vector<int> rows;
        // Overlap of row [row, row + 1) with the stroke [y - 0.5, y + 0.5]. For y = 55, rows 54
        // and 55 each get 0.5 and are kept. For y = 55.3, row 54 gets 0.2 and is dropped, so only
        // row 55 is kept.
        for (int row = int (std::floor (y)) - 1; row <= int (std::floor (y)) + 1; ++row)
            if (std::min (y + 0.5, row + 1.0) - std::max (y - 0.5, double (row)) >= 0.25)
                rows.push_back (row);
        return rows;
    }

    // A row whose samples put every key's curve on its own flat line: key k
    // shows value `values[k]`.
    GraphSamples flatRows (const std::map<int32_t, int>& values, int count)
    {
        // Each of the count samples stores graphMaxValue(key) minus the wanted value. Key 0 with
        // value 200 then draws its line at y = 55, which is what the first component check below
        // expects.
        GraphSamples samples;
        for (const auto& [key, value] : values)
            samples[key] = std::vector<int32_t> (size_t (count), graphMaxValue (key) - value);
        return samples;
    }

    // Rows of the snapshot's plot area where a curve colour shows in column x.
    std::vector<int> rowsOf (const juce::Image& image, int x, Rgb colour)
    {
        // Only rows 0 to 255 are scanned. The horizontal axis sits at row 256 with its ticks and
        // labels below it, so axis ink is never counted as curve.
        std::vector<int> rows;
        for (int y = 0; y < 256; ++y)
            if (tinted (pixel (image, x, y), colour))
                rows.push_back (y);
        return rows;
    }

    // A host that records instead of acting. It counts scroll-button refreshes and stretch
    // requests, and steps keeps the direction of each value step in call order (true for up).
    struct RecordingHost : GraphPlotHost
    {
        void updateScrollButtons() override { ++buttonUpdates; }
        void scrollValueStep (bool up) override { steps.push_back (up); }
        void showVisibleStretch() override { ++stretches; }
        int buttonUpdates = 0;
        std::vector<bool> steps;
        int stretches = 0;
    };

    // darkGrey is the colour grey rows are drawn in, per the grey check below. Black is used for
    // the axes, the ticks, the hover line and the drag's dashes.
    const Rgb red { 255, 0, 0 }, green { 0, 255, 0 }, blue { 0, 0, 255 }, darkGrey { 16, 16, 16 }, black { 0, 0, 0 };
}

TEST (GraphPathComponent, CurvesAreFilledInTheirKeysColours)
{
    GraphPath plot;
    // Three keys of 400 samples on row 7, with the boolean left false. At the default horizontal
    // scale the plot is one pixel per sample, hence the width of 400.
    plot.setSamples (flatRows ({ { 0, 200 }, { 1, 100 }, { 2, 50 } }, 400), false, 7);
    plot.rebuildCurves();
    EXPECT_EQ (plot.getWidth(), 400);
    EXPECT_EQ (plot.getHeight(), graphplot::plotHeight (16));
    EXPECT_EQ (plot.getRow(), 7);

    // The snapshot covers the whole component: the curves, the axis at row 256 and the labels
    // beneath it.
    auto shot = plot.createComponentSnapshot (plot.getLocalBounds());
    // Value v lies at y = 255 - v, where the 1-pixel stroke is centred.
    EXPECT_EQ (rowsOf (shot, 200, red), strokeRows (55));
    EXPECT_EQ (rowsOf (shot, 200, green), strokeRows (155));
    EXPECT_EQ (rowsOf (shot, 200, blue), strokeRows (205));
    // The horizontal axis at y 256, with its 6-pixel ticks below.
    EXPECT_EQ (pixel (shot, 200, 256), black);
    // Column 0 at row 261 is 5 rows under the axis line, still inside the tick of sample 0.
    EXPECT_EQ (pixel (shot, 0, 261), black) << "the tick at sample 0";
    // Far above every curve the plot is plain white, so no grid or fill is drawn there.
    EXPECT_EQ (pixel (shot, 200, 20), (Rgb { 255, 255, 255 }));

    // Hiding red hides key 0 only.
    plot.setChannelVisible (0, false);
    shot = plot.createComponentSnapshot (plot.getLocalBounds());
    EXPECT_TRUE (rowsOf (shot, 200, red).empty());
    EXPECT_EQ (rowsOf (shot, 200, green), strokeRows (155));

    // 16-bit RGB: the same toggles govern keys 7, 8 and 9.
    GraphPath wide;
    // Values above 255 make this a 16-bit row. The keys 7, 8 and 9 hold the red, green and blue
    // curves, and valueSize becomes 65535.
    wide.setSamples (flatRows ({ { 7, 60000 }, { 8, 30000 }, { 9, 1000 } }, 300), false, 0);
    wide.rebuildCurves();
    EXPECT_EQ (wide.getScales().valueSize, 65535.0f);
    shot = wide.createComponentSnapshot (wide.getLocalBounds());
    // 60000 × 255 / 65535 ≈ 233.46, so the stroke centre is y ≈ 21.54. Row 21 is covered 0.96 and
    // row 22 only 0.04, so strokeRows gives {21}.
    EXPECT_EQ (rowsOf (shot, 150, red), strokeRows (255 - 60000 * double (255.0f / 65535.0f)));
    // Toggles 0 and 2 hide keys 7 and 9 here, so the toggles refer to a channel's position rather
    // than to its key.
    wide.setChannelVisible (0, false);
    wide.setChannelVisible (2, false);
    shot = wide.createComponentSnapshot (wide.getLocalBounds());
    EXPECT_TRUE (rowsOf (shot, 150, red).empty());
    EXPECT_TRUE (rowsOf (shot, 150, blue).empty());
    EXPECT_FALSE (rowsOf (shot, 150, green).empty());

    // Grey rows are dark grey.
    GraphPath grey;
    // Key 4 is a grey row. Value 128 sits at y = 127, so the stroke covers rows {126, 127} in
    // darkGrey.
    grey.setSamples (flatRows ({ { 4, 128 } }, 50), false, 0);
    grey.rebuildCurves();
    shot = grey.createComponentSnapshot (grey.getLocalBounds());
    EXPECT_EQ (rowsOf (shot, 25, darkGrey), strokeRows (127));
}

// The axis's ticks end above its labels: between the axis line and the
// labels only whole tick columns are drawn, and the row under the ticks is
// free, so no tick runs into the top of a digit ("20|00").
TEST (GraphPathComponent, AxisTicksEndAboveTheirLabels)
{
    GraphPath plot;
    plot.setSamples (flatRows ({ { 4, 100 } }, 2000), false, 0);
    plot.rebuildCurves();
    // A scale of 0.5 squeezes 2000 samples into 1000 pixels, which crowds the ticks and labels
    // close together.
    plot.setHorizontalScale (0.5f);
    const auto shot = plot.createComponentSnapshot (plot.getLocalBounds());
    const Rgb white { 255, 255, 255 };
    // Ticks take rows 257 up to tickEnd - 1, and tickEnd must be left blank as a gap before the
    // digits.
    const int tickEnd = 256 + graphplot::horizontalTickLength;   // the first row under the ticks

    int ticks = 0;
    for (int x = 0; x < shot.getWidth(); ++x)
    {
        // A column is a tick from the axis line down, or white.
        const bool tick = pixel (shot, x, 257) != white;
        // A column counts as a tick if row 257 is not white. Each row down to tickEnd must then
        // agree with it, so a tick is never cut short or half drawn.
        ticks += tick ? 1 : 0;
        for (int y = 257; y < tickEnd; ++y)
            EXPECT_EQ (pixel (shot, x, y) != white, tick) << "column " << x << ", row " << y;
        EXPECT_EQ (pixel (shot, x, tickEnd), white) << "column " << x << " under the ticks";
    }
    // At least three ticks, so the column checks above really examined some ticks rather than
    // all-white columns.
    EXPECT_GE (ticks, 3);

    // The labels are drawn below, within the plot.
    int ink = 0;
    // Pixels with red below 128, counted from one row past tickEnd downwards, are label digits.
    // More than 20 such pixels per tick shows the labels were drawn and not clipped away.
    for (int y = tickEnd + 1; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            ink += pixel (shot, x, y).r < 128 ? 1 : 0;
    EXPECT_GT (ink, 20 * ticks);
}

TEST (GraphPathComponent, HoverLineAndReadout)
{
    // Key k at sample x stores 255 - ((x × (k + 1)) & 255), so the readout shows (x × (k + 1)) &
    // 255. At x = 99 that is 99, 198 and 297 & 255 = 41.
    GraphSamples samples;
    for (int32_t key : { 0, 1, 2 })
        for (int x = 0; x < 100; ++x)
            samples[key].push_back (255 - ((x * (key + 1)) & 255));
    GraphPath plot;
    juce::Label label;
    plot.setHoverLabel (&label);
    plot.setSamples (samples, false, 0);
    // At scale 2 each sample is two pixels wide, so hoverAt(10) reads sample 5 and hoverAt(199)
    // reads sample 99.
    plot.setHorizontalScale (2.0f);
    ASSERT_EQ (plot.getWidth(), 200);

    plot.hoverAt (10);
    EXPECT_EQ (label.getText(), "X:5 Red:5 Green:10 Blue:15");
    auto shot = plot.createComponentSnapshot (plot.getLocalBounds());
    // The hover line is a black column exactly at the hovered pixel, running from the top of the
    // plot to row 255. The next column stays clear of it.
    for (int y : { 0, 100, 255 })
        EXPECT_EQ (pixel (shot, 10, y), black) << y;
    EXPECT_NE (pixel (shot, 11, 100), black);

    plot.hoverAt (199);
    EXPECT_EQ (label.getText(), "X:99 Red:99 Green:198 Blue:41");
    plot.hoverEnd();
    // hoverEnd sets the hover position back to -1, empties the label and removes the line from the
    // next paint.
    EXPECT_EQ (plot.getHoverX(), -1);
    EXPECT_EQ (label.getText(), "");
    shot = plot.createComponentSnapshot (plot.getLocalBounds());
    EXPECT_NE (pixel (shot, 199, 0), black);
}

TEST (GraphPathComponent, ScrollingMovesTheCurvesAndZoomKeepsIt)
{
    GraphPath plot;
    plot.setSamples (flatRows ({ { 4, 100 } }, 64), false, 0);
    // The arguments are the top value, then the bottom one: the view becomes 50 to 150, which is
    // 100 values over 255 pixels, or 2.55 pixels per value.
    ASSERT_TRUE (plot.setValueRange (150, 50));
    const float before = plot.getCurves().at (4).outline().getBounds().getCentreY();
    // Scrolling by 10 shows values 60 to 160. Value 100 then moves 10 × 2.55 = 25.5 pixels down.
    plot.scrollValues (10);
    const float after = plot.getCurves().at (4).outline().getBounds().getCentreY();
    EXPECT_NEAR (after - before, 10 * 2.55, 1e-3) << "value 100 moves down when larger values come into view";
    // Zooming in horizontally doubles the width from 64 to 128 and leaves the vertical mapping as
    // it was.
    ASSERT_TRUE (plot.zoomInHorizontally());
    EXPECT_NEAR (plot.getCurves().at (4).outline().getBounds().getCentreY(), after, 1e-3);
    EXPECT_EQ (plot.getWidth(), 128);
}

// A long row's curve is stroked piece by piece as it is painted: a hover
// repaint touches one piece, and the pieces join without a gap.
TEST (GraphPathComponent, LongCurvesArePaintedPieceByPiece)
{
    GraphPath plot;
    plot.setSamples (flatRows ({ { 4, 100 } }, 200000), false, 0);
    // 200000 samples at 16 pixels each give a curve millions of pixels wide, split into more than
    // 50 pieces. Before any paint, no piece has been stroked yet.
    plot.setHorizontalScale (16.0f);
    const auto& curve = plot.getCurves().at (4);
    ASSERT_GT (curve.pieceCount(), 50u);
    EXPECT_EQ (curve.strokedPieces(), 0u);

    // The target is a 64-pixel strip as tall as the component.
    juce::Image target (juce::Image::ARGB, 64, 274, true);
    // Each sample is 16 pixels, so the pixel where the first and second pieces meet is
    // pointsPerPiece × 16.
    const int boundary = int (GraphCurve::pointsPerPiece) * 16;   // where the first two pieces meet
    {
        juce::Graphics g (target);
        // The origin shift and the clip together place the plot's columns boundary - 32 to
        // boundary + 31 at x 0 to 63 of the target. Only those columns are painted.
        g.setOrigin ({ -(boundary - 32), 0 });
        g.reduceClipRegion (boundary - 32, 0, 64, 274);
        plot.paint (g);
    }
    // Painting the strip strokes at most the two pieces it touches, not the whole curve.
    EXPECT_LE (curve.strokedPieces(), 2u);
    // Value 100 lies at y = 155 in every column, including the columns where the pieces meet, so a
    // gap at the join would show up as a missing row.
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ (rowsOf (target, x, darkGrey), strokeRows (155)) << "column " << boundary - 32 + x;
}

TEST (GraphPathComponent, ScaleKeysInTheImageSettings)
{
    const juce::File file (juce::String (testfiles::makeTempDir ("graphkeys")) + "/image.xml");
    {
        // The first scope writes the scales and saves the file. The second scope reads the same
        // file back with fresh objects.
        ImageSettingsFile settings (file);
        GraphPath plot;
        plot.setSamples (flatRows ({ { 5, 1000 } }, 10), false, 0);
        plot.setHorizontalScale (4.0f);
        // A 1000 to 40000 view needs the 16-bit value size. Scrolling by -300 then moves it to 700
        // to 39700, the values checked after reloading.
        ASSERT_TRUE (plot.setValueRange (40000, 1000));
        plot.scrollValues (-300);
        plot.saveScaleSettings (settings);
        ASSERT_TRUE (settings.save());
    }
    {
        ImageSettingsFile settings (file);
        GraphPath plot;
        EXPECT_TRUE (plot.loadScaleSettings (settings));
        EXPECT_EQ (plot.getScales().horizontal, 4.0f);
        EXPECT_EQ (plot.getScales().viewStart, 700.0f);
        EXPECT_EQ (plot.getScales().viewEnd, 39700.0f);
        EXPECT_EQ (plot.getScales().valueSize, 65535.0f);
        // 255 pixels across the 39000-value view gives 255 / 39000 pixels per value.
        EXPECT_NEAR (plot.getScales().vertical, 255.0 / 39000, 1e-9);

        // One bad key puts all six back to their defaults.
        settings.setValue ("GraphVScale", juce::String ("nan"));
        // One unreadable key makes loadScaleSettings return false and puts all six back to their
        // defaults: scale 1, view end 255 and value size 255.
        EXPECT_FALSE (plot.loadScaleSettings (settings));
        EXPECT_EQ (plot.getScales().horizontal, 1.0f);
        EXPECT_EQ (plot.getScales().viewEnd, 255.0f);
        EXPECT_EQ (plot.getScales().valueSize, 255.0f);
    }
}

TEST (VerticalAxisComponent, TicksClicksAndDrags)
{
    RecordingHost host;
    VerticalAxis axis (&host, 255, 255.0f);
    // 35 by 272 is the width of "255" plus 8, and a 16-pixel label row plus 256 rows for the
    // values.
    axis.setSize (35, 272);
    auto shot = axis.createComponentSnapshot (axis.getLocalBounds());
    // The axis line, and the ticks of 0 and 50 from w - 9 to w.
    EXPECT_EQ (pixel (shot, 34, 100), black);
    EXPECT_NE (pixel (shot, 34, 8), black) << "the line starts under the label row";
    // The ticks for 0 (row 271) and 50 (row 221) span columns 26 to 34. Row 246, between them, has
    // no tick.
    for (int x = 26; x < 35; ++x)
    {
        EXPECT_EQ (pixel (shot, x, 271), black);
        EXPECT_EQ (pixel (shot, x, 271 - 50), black);
    }
    EXPECT_NE (pixel (shot, 26, 272 - 26), black);

    // Without a plot the pointer does nothing.
    axis.pointerReleased (150, false);
    // With no plot set, a release leaves the view at 0 to 255.
    EXPECT_EQ (axis.getViewEnd(), 255.0f);

    GraphPath plot;
    plot.setSamples (flatRows ({ { 4, 100 } }, 10), false, 0);
    axis.setPlot (&plot);
    axis.pointerMoved (150, false);
    // Hovering over the axis with shift up gives the zoom-in cursor. With shift held it gives
    // zoom-out, as checked further down.
    EXPECT_EQ (axis.getCursorRole(), graphplot::AxisCursor::zoomIn);

    // A click zooms in around the clicked value.
    const double clicked = graphplot::axisValueAt (150, 272, 0, 255);
    axis.pointerReleased (150, false);
    EXPECT_EQ (plot.getScales().vertical, 2.0f);
    EXPECT_NEAR ((axis.getViewStart() + axis.getViewEnd()) / 2, clicked, 0.5);
    EXPECT_GT (host.buttonUpdates, 0);

    // A drag shows the values dragged over; it paints two dashed lines meanwhile.
    axis.pointerDragged (60, 200, false);
    // During a drag, dashed lines are painted across the axis at the rows dragged over. Column 0
    // of the start row is inked and column 8 falls in a gap.
    EXPECT_TRUE (axis.isDragging());
    shot = axis.createComponentSnapshot (axis.getLocalBounds());
    EXPECT_EQ (pixel (shot, 0, 60), black);
    EXPECT_NE (pixel (shot, 8, 60), black) << "a gap of the dashes";
    // Both values are read in the view as it was before the release. The upper row (60) becomes
    // the view end and the lower row (200) becomes the start.
    const double upper = graphplot::axisValueAt (60, 272, axis.getViewStart(), axis.getViewEnd());
    const double lower = graphplot::axisValueAt (200, 272, axis.getViewStart(), axis.getViewEnd());
    axis.pointerReleased (200, false);
    EXPECT_FALSE (axis.isDragging());
    EXPECT_NEAR (axis.getViewStart(), lower, 1e-3);
    EXPECT_NEAR (axis.getViewEnd(), upper, 1e-3);

    // Shift-click zooms out.
    const float range = axis.getViewEnd() - axis.getViewStart();
    // Shift-click zooms out: the shown range grows by a factor of 1 / 0.75.
    axis.pointerMoved (150, true);
    EXPECT_EQ (axis.getCursorRole(), graphplot::AxisCursor::zoomOut);
    axis.pointerReleased (150, true);
    EXPECT_NEAR (axis.getViewEnd() - axis.getViewStart(), range / 0.75f, 1e-2);

    // A drag ending far outside the axis stays inside the values.
    axis.pointerDragged (100, 5000, false);
    // The end row, 5000, is far below the axis. The new view is still kept within 0 to 255 and
    // stays more than one value wide.
    axis.pointerReleased (5000, false);
    EXPECT_GE (axis.getViewStart(), 0.0f);
    EXPECT_LE (axis.getViewEnd(), 255.0f);
    EXPECT_GT (axis.getViewEnd() - axis.getViewStart(), 1.0f);
}

TEST (VerticalAxisComponent, ScrollButtonsRepeatWhileHeld)
{
    RecordingHost host;
    // The boolean picks the direction: true scrolls up and false scrolls down. The names are what
    // the checks below rely on.
    VerticalScrollButton up (&host, true), down (&host, false);
    EXPECT_EQ (up.getName(), "UpButton");
    EXPECT_EQ (down.getName(), "DownButton");

    // Pressing steps once at once, then repeats: 400 ms before the first repeat and 250 ms after
    // it. Two ticks give three steps in all.
    up.setState (juce::Button::buttonDown);
    EXPECT_EQ (host.steps, std::vector<bool> { true }) << "a press acts at once";
    EXPECT_EQ (up.getRepeatInterval(), 400);
    up.repeatTick();
    EXPECT_EQ (up.getRepeatInterval(), 250);
    up.repeatTick();
    EXPECT_EQ (host.steps.size(), 3u);
    // Release stops the repetition, and a tick that arrives afterwards adds no step.
    up.setState (juce::Button::buttonNormal);
    EXPECT_FALSE (up.isRepeating());
    up.repeatTick();
    EXPECT_EQ (host.steps.size(), 3u);

    down.setEnabled (false);
    // A press on a disabled button records no step.
    down.setState (juce::Button::buttonDown);
    EXPECT_EQ (host.steps.size(), 3u) << "a disabled button does nothing";

    // Drawn as the look-and-feel's scroll-bar arrows.
    up.setSize (35, 16);
    // Any pixel with brightness below 0.5 counts as arrow ink.
    const auto shot = up.createComponentSnapshot (up.getLocalBounds());
    int dark = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 35; ++x)
            dark += shot.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
    EXPECT_GT (dark, 0);
}

TEST (VerticalAxisComponent, AxisScrollsThePlotsValues)
{
    RecordingHost host;
    VerticalAxis axis (&host, 255, 255.0f);
    GraphPath plot;
    plot.setSamples (flatRows ({ { 4, 100 } }, 10), false, 0);
    axis.setPlot (&plot);
    // With the whole range shown there is nothing to scroll, so scrollUp reports false.
    EXPECT_FALSE (axis.scrollUp()) << "the whole range is shown";
    ASSERT_TRUE (plot.setValueRange (150, 50));
    // The axis keeps its own range, so it is set to match the plot's 50 to 150 view.
    axis.setRange (50, 150);
    ASSERT_TRUE (axis.scrollUp());
    // The step is 2% of 155, capped at 25. That is 3.1, so the view end becomes 153.1.
    EXPECT_FLOAT_EQ (axis.getViewEnd(), 150 + std::min (155 * 0.02f, 25.0f));
    // Scrolling through the axis moved the plot as well, and the two starts match.
    EXPECT_EQ (axis.getViewStart(), plot.getScales().viewStart);
    ASSERT_TRUE (axis.scrollDown());
    // Scrolling back down returns the start to 50.
    EXPECT_FLOAT_EQ (axis.getViewStart(), 50.0f);
}

TEST (GraphToolbarComponent, ItemSetsIconsAndToggles)
{
    {
        // A grey view: no channel toggles, the default set ends with "Line color".
        GraphToolbarComp toolbar (nullptr, 45000, false);
        // The row display is sized from the width template, five digits here.
        EXPECT_EQ (toolbar.getFactory().getWidthTemplate(), "00000");
        // The default order is not the factory's numeric order. The readout 8200 is not in the
        // default set; it is added after sizing.
        const juce::Array<int> expected { 8192, 8193, 8195, 8196, 8194, 8202, 8201 };
        EXPECT_EQ (toolbar.itemIds(), expected);
        juce::Array<int> all;
        toolbar.getFactory().getAllToolbarItemIds (all);
        EXPECT_EQ (all, (juce::Array<int> { 8192, 8193, 8194, 8195, 8196, 8200, 8201, 8202 }));

        // After the first sizing the readout is appended, " " at first.
        toolbar.setSize (900, 40);
        // The first sizing appends the readout (8200), whose label starts as a single space. The
        // toolbar itself is 32 high inside the 40-pixel component.
        auto ids = toolbar.itemIds();
        ASSERT_EQ (ids.getLast(), 8200);
        ASSERT_NE (toolbar.getHoverLabel(), nullptr);
        EXPECT_EQ (toolbar.getHoverLabel()->getText(), " ");
        EXPECT_EQ (toolbar.getToolbar().getHeight(), 32);
        toolbar.setSize (1000, 40);
        // A second resize does not append the readout again.
        EXPECT_EQ (toolbar.itemIds().size(), ids.size()) << "appended once";

        auto* readout = dynamic_cast<CustomToolbarLabel*> (toolbar.findItem (8200));
        ASSERT_NE (readout, nullptr);
        EXPECT_EQ (readout->getName(), "Custom Toolbar Label");
        int preferred = 0, minimum = 0, maximum = 0;
        // Laid out horizontally, the readout prefers its hover label's width. Laid out vertically
        // it declines, returning false.
        EXPECT_TRUE (readout->getToolbarItemSizes (32, false, preferred, minimum, maximum));
        EXPECT_EQ (preferred, toolbar.getHoverLabel()->getWidth());
        EXPECT_FALSE (readout->getToolbarItemSizes (32, true, preferred, minimum, maximum));

        auto* row = dynamic_cast<CustomToolbarDrawable*> (toolbar.findItem (8196));
        ASSERT_NE (row, nullptr);
        EXPECT_TRUE (row->getToolbarItemSizes (32, false, preferred, minimum, maximum));
        // The row display prefers the width of "00000" in a 24-point font, and its drawable is 40
        // high.
        EXPECT_EQ (preferred, juce::roundToInt (juce::Font (24.0f).getStringWidthFloat ("00000")));
        EXPECT_EQ (toolbar.getRowDisplay().getBoundingBox().getBoundingBox().getHeight(), 40.0f);
        toolbar.setRowText ("1234");
        EXPECT_EQ (toolbar.getRowText(), "1234");

        EXPECT_EQ (toolbar.findItem (8192)->getTooltip(), "Zoom In Tool");
        EXPECT_EQ (toolbar.findItem (8201)->getTooltip(), "Line color");
        EXPECT_EQ (toolbar.findItem (8202)->getTooltip(), "Horizontal Scale");
    }
    {
        // An RGB view: the three toggles, on, in their colours.
        GraphToolbarComp toolbar (nullptr, 2220, true);
        // An RGB view adds the three channel toggles 8197 to 8199 after the default set. They
        // start on and carry the text "Color".
        EXPECT_EQ (toolbar.itemIds(), (juce::Array<int> { 8192, 8193, 8195, 8196, 8194, 8202, 8201, 8197, 8198, 8199 }));
        for (int id : { 8197, 8198, 8199 })
        {
            auto* toggle = toolbar.findItem (id);
            ASSERT_NE (toggle, nullptr);
            EXPECT_TRUE (toggle->getToggleState());
            EXPECT_EQ (toggle->getButtonText(), "Color");
        }
        // The green toggle uses (0, 128, 0).
        EXPECT_EQ (GraphToolbarItemFactory::channelColour (8198), juce::Colour (0, 128, 0));
    }
    {
        // An icon that cannot be read gives no item.
        GraphToolbarComp toolbar (nullptr, 100, false, [] (int id) -> std::unique_ptr<juce::Drawable>
        {
            // The loader returns no icon for 8193, so that item is left out and the other items
            // are still built.
            return id == 8193 ? nullptr : GraphToolbarItemFactory::builtInIcon (id);
        });
        EXPECT_FALSE (toolbar.itemIds().contains (8193));
        EXPECT_TRUE (toolbar.itemIds().contains (8192));
    }
}

TEST (GraphToolbarComponent, EveryIconIsBuilt)
{
    // Each of these ids has a built-in icon larger than 16 by 16. Drawn into 32 by 32, it paints
    // more than 100 pixels with some alpha.
    for (int id : { 8192, 8193, 8194, 8195, 8201, 8202 })
    {
        auto icon = GraphToolbarItemFactory::builtInIcon (id);
        ASSERT_NE (icon, nullptr) << id;
        const auto bounds = icon->getDrawableBounds();
        EXPECT_GT (bounds.getWidth(), 16.0f) << id;
        EXPECT_GT (bounds.getHeight(), 16.0f) << id;
        juce::Image image (juce::Image::ARGB, 32, 32, true);
        {
            juce::Graphics g (image);
            icon->drawWithin (g, { 0.0f, 0.0f, 32.0f, 32.0f }, juce::RectanglePlacement::centred, 1.0f);
        }
        int painted = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                painted += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        EXPECT_GT (painted, 100) << id;
    }
    // 8196, the row display, has no built-in icon.
    EXPECT_EQ (GraphToolbarItemFactory::builtInIcon (8196), nullptr);

    // The toggled-on square has its black outline.
    auto on = GraphToolbarItemFactory::channelSquare (juce::Colours::red, true);
    auto off = GraphToolbarItemFactory::channelSquare (juce::Colours::red, false);
    juce::Image a (juce::Image::ARGB, 24, 24, true), b (juce::Image::ARGB, 24, 24, true);
    { juce::Graphics g (a); on->draw (g, 1.0f); }
    { juce::Graphics g (b); off->draw (g, 1.0f); }
    // At (2, 12) the square that is on shows its black outline, where the square that is off shows
    // plain red. The centre is red in both.
    EXPECT_EQ (a.getPixelAt (2, 12).getRed(), 0) << "outline";
    EXPECT_EQ (b.getPixelAt (2, 12), juce::Colours::red);
    EXPECT_EQ (a.getPixelAt (12, 12), juce::Colours::red);
}

TEST (GraphDialogs, PositionDialog)
{
    // The arguments are the current row and the highest row. The field runs from 0 to that highest
    // row in whole steps.
    PositionDialog dialog (120, 999);
    EXPECT_EQ (dialog.getName(), "Set Current Location");
    EXPECT_EQ (dialog.getWidth(), 240);
    EXPECT_EQ (dialog.getHeight(), 160);
    EXPECT_EQ (dialog.getBackgroundColour(), juce::Colours::white);
    auto& content = dialog.getContent();
    EXPECT_EQ (content.getField().getMinimum(), 0.0);
    EXPECT_EQ (content.getField().getMaximum(), 999.0);
    EXPECT_EQ (content.getField().getInterval(), 1.0);
    EXPECT_EQ (dialog.getRow(), 120);
    EXPECT_EQ (content.getOkButton().getButtonText(), "Ok");
    EXPECT_EQ (content.getField().getBounds(), juce::Rectangle<int> (16, 32, 120, 20));
    EXPECT_EQ (content.getOkButton().getBounds(), juce::Rectangle<int> (16, 160 - 64, 64, 24));
    EXPECT_EQ (content.getCancelButton().getBounds(), juce::Rectangle<int> (240 - 80, 160 - 64, 64, 24));
    // With a synchronous notification, moving the field updates the dialog's row at once.
    content.getField().setValue (57, juce::sendNotificationSync);
    EXPECT_EQ (dialog.getRow(), 57);

    // A one-row image shows row 0 in a disabled field.
    PositionDialog single (0, 0);
    // With 0 as both row and maximum there is one row only, so the field is disabled and the row
    // stays 0.
    EXPECT_FALSE (single.getContent().getField().isEnabled());
    EXPECT_EQ (single.getRow(), 0);
}

TEST (GraphDialogs, LineColorDialog)
{
    const juce::Colour start (10, 20, 30);
    {
        LineColorDialog dialog (start);
        EXPECT_EQ (dialog.getName(), "Choose Line Color");
        EXPECT_EQ (dialog.getWidth(), 300);
        EXPECT_FALSE (dialog.isResizable());
        auto& content = dialog.getContent();
        EXPECT_EQ (content.getOkButton().getButtonText(), "OK");
        // The content sits below the title bar, so its height is 300 - t. The selector leaves 64
        // pixels under it, and the buttons sit 40 pixels above the content's bottom.
        const int t = dialog.getTitleBarHeight();
        EXPECT_EQ (content.getSelector().getBounds(), juce::Rectangle<int> (16, 8, 300 - 32, 300 - t - 64));
        EXPECT_EQ (content.getOkButton().getBounds(), juce::Rectangle<int> (16, 300 - t - 40, 60, 24));
        EXPECT_EQ (content.getCancelButton().getBounds(), juce::Rectangle<int> (300 - 76, 300 - t - 40, 60, 24));
        EXPECT_EQ (content.getSelector().getCurrentColour(), start);

        content.getSelector().setCurrentColour (juce::Colours::orange);
        // Cancel keeps the starting colour even though the selector now shows orange. OK then
        // takes the selector's orange.
        content.pressCancel();
        EXPECT_EQ (dialog.getColour(), start) << "Cancel keeps the colour";
        content.pressOk();
        EXPECT_EQ (dialog.getColour(), juce::Colours::orange);
    }
}

TEST (GraphDialogs, HorizScaleDialogKeepsTheGap)
{
    // The arguments are start, end and the largest value. The start field stops at 254 and the end
    // field at 1, so the two always keep a gap.
    HorizScaleDialog dialog (0, 255, 255);
    EXPECT_EQ (dialog.getName(), "Set Horizontal Scale");
    EXPECT_EQ (dialog.getWidth(), 420);
    auto& content = dialog.getContent();
    EXPECT_EQ (content.getRangeSlider().getBounds(), juce::Rectangle<int> (16, 24, 420 - 32, 24));
    EXPECT_EQ (content.getEndField().getBounds(), juce::Rectangle<int> (420 - 106, 80, 90, 16));
    EXPECT_EQ (content.getStartField().getMaximum(), 254.0);
    EXPECT_EQ (content.getEndField().getMinimum(), 1.0);

    const auto sync = juce::sendNotificationSync;
    content.getEndField().setValue (101, sync);
    // With end at 101, a start of 100 is pushed back to 99 to keep a gap of 2 when the largest
    // value is 255. The slider follows to 99 to 101.
    content.getStartField().setValue (100, sync);
    EXPECT_EQ (dialog.getStart(), 99);
    EXPECT_EQ (content.getRangeSlider().getMinValue(), 99.0);
    EXPECT_EQ (content.getRangeSlider().getMaxValue(), 101.0);

    content.getEndField().setValue (50, sync);
    // An end below the start is raised back to start + 2, which is 101.
    EXPECT_EQ (dialog.getEnd(), 101) << "pushed above start + 2";

    // The slider's thumbs closer than the gap are set apart, and the fields follow.
    content.getRangeSlider().setMinAndMaxValues (0, 1, sync);
    // Slider thumbs closer than the gap are pushed apart, the upper one up to 2, and both fields
    // follow.
    EXPECT_EQ (content.getRangeSlider().getMaxValue(), 2.0);
    EXPECT_EQ (dialog.getStart(), 0);
    EXPECT_EQ (dialog.getEnd(), 2);

    HorizScaleDialog wide (100, 40000, 65535);
    wide.getContent().getEndField().setValue (101, sync);
    wide.getContent().getStartField().setValue (100, sync);
    EXPECT_EQ (wide.getStart(), 100);
    // With 65535 as the largest value, the same entries keep the start at 100 and raise the end to
    // 108, so the gap there is 8.
    EXPECT_EQ (wide.getEnd(), 108);
}

TEST (GraphCursors, PlanesPicturesAndLifetime)
{
    for (const CursorPlanes* planes : { &graphZoomInCursorPlanes(), &graphZoomOutCursorPlanes() })
    {
        // Each plane set is turned into a 32 by 32 image, and both cursors share the transparent
        // corner, the rim and the black centre checked below.
        const auto image = graphCursorImage (*planes);
        ASSERT_EQ (image.getWidth(), 32);
        ASSERT_EQ (image.getHeight(), 32);
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "a corner is transparent";
        EXPECT_EQ (image.getPixelAt (9, 8), juce::Colours::black) << "the sign's centre at the hot spot";
        EXPECT_EQ (image.getPixelAt (6, 4), juce::Colours::white) << "inside the glass";
        EXPECT_EQ (image.getPixelAt (7, 1), juce::Colours::black) << "the rim";
    }
    const auto plus = graphCursorImage (graphZoomInCursorPlanes());
    const auto minus = graphCursorImage (graphZoomOutCursorPlanes());
    // The cursors differ at (9, 6): black in the zoom-in picture and white in the zoom-out one.
    EXPECT_EQ (plus.getPixelAt (9, 6), juce::Colours::black);
    EXPECT_EQ (minus.getPixelAt (9, 6), juce::Colours::white);

    // Bits read most significant first, the first plane white, the second transparent.
    CursorPlanes planes {};
    // Each plane is 32 rows of 4 bytes, 128 bytes in all, read most significant bit first. Byte 0
    // bit 0x80 is (0, 0) and byte 3 bit 0x01 is (31, 0). In the second plane, which starts at 128,
    // byte 4 is row 1 and 0x40 is x = 1.
    planes[0] = 0x80;          // (0, 0) white
    planes[3] = 0x01;          // (31, 0) white
    planes[128 + 4] = 0x40;    // (1, 1) transparent
    const auto test = graphCursorImage (planes);
    EXPECT_EQ (test.getPixelAt (0, 0), juce::Colours::white);
    EXPECT_EQ (test.getPixelAt (31, 0), juce::Colours::white);
    EXPECT_EQ (test.getPixelAt (1, 1).getAlpha(), 0);
    // A pixel set in neither plane is opaque black.
    EXPECT_EQ (test.getPixelAt (2, 2), juce::Colours::black);

    // The cursor is built once and the same object is returned each time. freeGraphCursors
    // releases it at the end.
    const auto* first = &graphZoomInCursor();
    EXPECT_EQ (first, &graphZoomInCursor()) << "made once";
    freeGraphCursors();
}
