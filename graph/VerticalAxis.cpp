/*
 * Draws the plot's value axis and turns pointer gestures on it into vertical zoom and range
 * changes. The scroll buttons repeat value steps while held, and the viewport asks for the visible
 * stretch when enabled. The axis keeps its own copy of the view range, taken from the plot after
 * each change. Each change repaints and asks the host to update its scroll buttons. The graphplot
 * helpers compute the cursor, release action, scroll step and tick marks from the plot's scales
 * and the font height.
 */
#include "graph/VerticalAxis.h"

#include "graph/GraphAxisLayout.h"
#include "graph/GraphCursors.h"
#include "graph/GraphPath.h"

#include <cmath>

VerticalAxis::VerticalAxis (GraphPlotHost* plotHost, int maximumValue, float end)
    : host (plotHost), maximum (maximumValue), viewEnd (end)
{
}

VerticalAxis::~VerticalAxis() = default;

void VerticalAxis::setRange (float start, float end)
{
    viewStart = start;
    viewEnd = end;
    repaint();
    if (host != nullptr)
        host->updateScrollButtons();
}

void VerticalAxis::takePlotRange()
{
    if (plot != nullptr)
        setRange (plot->getScales().viewStart, plot->getScales().viewEnd);
}

bool VerticalAxis::scrollUp()
{
    // A step that is zero or negative, meaning already at the top, or that is not a number, fails
    // the test and nothing moves. Otherwise the plot and the axis shift by the same amount.
    const double d = graphplot::scrollStep (true, viewStart, viewEnd, maximum);
    if (! (d > 0) || plot == nullptr)
        return false;
    plot->scrollValues (d);
    setRange (float (viewStart + d), float (viewEnd + d));
    return true;
}

bool VerticalAxis::scrollDown()
{
    const double d = graphplot::scrollStep (false, viewStart, viewEnd, maximum);
    // Scrolling down needs a strictly negative step.
    if (! (d < 0) || plot == nullptr)
        return false;
    plot->scrollValues (d);
    setRange (float (viewStart + d), float (viewEnd + d));
    return true;
}

void VerticalAxis::updateCursor (int y, bool shift)
{
    // Without a plot the cursor stays normal.
    cursorRole = plot != nullptr ? graphplot::axisCursor (shift, y, juce::roundToInt (font.getHeight()), plot->getScales())
                                 : graphplot::AxisCursor::normal;
    switch (cursorRole)
    {
        case graphplot::AxisCursor::zoomIn:  setMouseCursor (graphZoomInCursor()); break;
        case graphplot::AxisCursor::zoomOut: setMouseCursor (graphZoomOutCursor()); break;
        case graphplot::AxisCursor::normal:  setMouseCursor (juce::MouseCursor::NormalCursor); break;
    }
}

void VerticalAxis::pointerMoved (int y, bool shift)
{
    if (plot != nullptr)
        updateCursor (y, shift);
}

void VerticalAxis::pointerDragged (int pressY, int y, bool shift)
{
    if (plot == nullptr)
        return;
    // A drag begins on the first non-shift drag event, anchored at the press point. After that,
    // every drag event moves its end.
    if (! dragging && ! shift)
    {
        dragging = true;
        dragStartY = pressY;
    }
    dragEndY = y;
    repaint();
    updateCursor (y, shift);
}

void VerticalAxis::pointerReleased (int y, bool shift)
{
    if (plot == nullptr)
        return;
    // Evaluated before dragging is cleared, so a finished drag can become a range.
    const auto release = graphplot::axisRelease (shift, dragging, dragStartY, dragEndY, y,
                                                 juce::roundToInt (font.getHeight()), getHeight(), plot->getScales());
    dragging = false;
    switch (release.action)
    {
        case graphplot::AxisAction::zoomOut:  plot->zoomOutVertically(); break;
        case graphplot::AxisAction::setRange: plot->setValueRange (release.upper, release.lower); break;
        case graphplot::AxisAction::zoomIn:   plot->zoomInVertically (release.value, maximum); break;
        case graphplot::AxisAction::none:     break;
    }
    // The plot decides the final range, and the axis copies it back.
    takePlotRange();
    updateCursor (y, shift);
}

void VerticalAxis::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int fh = juce::roundToInt (font.getHeight());

    g.setColour (juce::Colours::black);
    g.setFont (font);
    // The axis line runs down the right edge, starting one font height below the top.
    g.drawVerticalLine (w - 1, float (fh), float (h - 1));

    if (dragging)
    {
        const float dashes[] = { 6.0f, 6.0f };
        // Dashed lines, 6 on and 6 off, mark the drag's start and end, offset by half a pixel to
        // sit on a pixel row.
        for (int y : { dragStartY, dragEndY })
            g.drawDashedLine (juce::Line<float> (0.0f, y + 0.5f, float (w), y + 0.5f), dashes, 2, 1.0f);
    }

    const auto marks = graphplot::valueAxisMarks (viewStart, viewEnd, fh, w, h, tickLength,
                                                  [this] (const std::string& text) { return font.getStringWidth (juce::String (text)); });
    for (const auto& mark : marks)
    {
        // Each tick runs from tickLength plus 1 pixel inside the right edge out to the edge.
        g.drawHorizontalLine (mark.tickY, float (w - tickLength - 1), float (w));
        g.drawText (juce::String (mark.text), mark.label.x, mark.label.y, mark.label.width, mark.label.height,
                    juce::Justification::centredRight, false);
    }
}

void VerticalAxis::mouseMove (const juce::MouseEvent& e)
{
    pointerMoved (e.y, e.mods.isShiftDown());
}

void VerticalAxis::mouseEnter (const juce::MouseEvent& e)
{
    pointerMoved (e.y, e.mods.isShiftDown());
}

void VerticalAxis::mouseDrag (const juce::MouseEvent& e)
{
    // The drag is anchored at where the mouse went down, not at the previous event.
    pointerDragged (e.getMouseDownY(), e.y, e.mods.isShiftDown());
}

void VerticalAxis::mouseUp (const juce::MouseEvent& e)
{
    pointerReleased (e.y, e.mods.isShiftDown());
}

VerticalScrollButton::VerticalScrollButton (GraphPlotHost* plotHost, bool isUpButton)
    : juce::Button (isUpButton ? "UpButton" : "DownButton"), host (plotHost), up (isUpButton)
{
}

VerticalScrollButton::~VerticalScrollButton()
{
    // Stopping the timer ensures no repeat tick comes after destruction.
    stopTimer();
}

void VerticalScrollButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // In drawScrollbarButton, direction 0 draws an up arrow and 2 a down arrow.
    getLookAndFeel().drawScrollbarButton (g, lookAlike, getWidth(), getHeight(), up ? 0 : 2, true, highlighted, down);
}

void VerticalScrollButton::buttonStateChanged()
{
    // A press on an enabled button starts one repeat. Releasing or disabling it stops the repeat.
    if (isDown() && isEnabled())
    {
        if (! repeating)
            startRepeat();
    }
    else
    {
        stopRepeat();
    }
}

void VerticalScrollButton::startRepeat()
{
    repeating = true;
    // The first step happens at once. The first wait uses repeatFirstMs, and repeatTick switches
    // to repeatNextMs.
    interval = graphplot::repeatFirstMs;
    if (host != nullptr)
        host->scrollValueStep (up);
    startTimer (interval);
}

void VerticalScrollButton::repeatTick()
{
    // A tick arriving after stopRepeat does nothing.
    if (! repeating)
        return;
    if (host != nullptr)
        host->scrollValueStep (up);
    interval = graphplot::repeatNextMs;
    startTimer (interval);
}

void VerticalScrollButton::stopRepeat()
{
    repeating = false;
    interval = 0;
    stopTimer();
}

GraphViewport::GraphViewport (GraphPlotHost* plotHost) : host (plotHost)
{
}

void GraphViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    // Only reports scrolling while lineUpdate is set.
    if (lineUpdate && host != nullptr)
        host->showVisibleStretch();
}
