#pragma once
// The value axis beside the intensity plot, the two buttons that scroll the
// value range, and the viewport that scrolls the plot. The axis labels the
// values shown, and zooms them: a click zooms in around the clicked value, a
// Shift-click zooms out, a drag shows the dragged values. Message thread only.

#include "graph/GraphPlotLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

class GraphPath;

// What the plot's parts ask of their panel.
class GraphPlotHost
{
public:
    // The axis's range changed: the scroll buttons' states follow.
    virtual void updateScrollButtons() = 0;
    // One step of a scroll button (up: toward larger values).
    virtual void scrollValueStep (bool up) = 0;
    // The graph viewport moved: the row's visible stretch goes to the image.
    virtual void showVisibleStretch() = 0;

protected:
    ~GraphPlotHost() = default;
};

class VerticalAxis : public juce::Component
{
public:
    // maximumValue: 255, or 65535 for 16-bit views; the view starts as 0 to viewEnd.
    VerticalAxis (GraphPlotHost* host, int maximumValue, float viewEnd);
    ~VerticalAxis() override;

    void setPlot (GraphPath* newPlot) { plot = newPlot; }
    GraphPath* getPlot() const { return plot; }

    // Stores the range, repaints and lets the panel update its buttons.
    void setRange (float start, float end);
    float getViewStart() const { return viewStart; }
    float getViewEnd() const { return viewEnd; }
    int getMaximum() const { return maximum; }
    const juce::Font& getFont() const { return font; }

    // The two scroll buttons' actions; false when nothing moved.
    bool scrollUp();
    bool scrollDown();

    // Pointer input as plain calls (the toolkit's callbacks come here).
    void pointerMoved (int y, bool shift);
    void pointerDragged (int pressY, int y, bool shift);
    void pointerReleased (int y, bool shift);
    bool isDragging() const { return dragging; }
    int getDragStartY() const { return dragStartY; }
    int getDragEndY() const { return dragEndY; }
    graphplot::AxisCursor getCursorRole() const { return cursorRole; }

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void updateCursor (int y, bool shift);
    void takePlotRange();

    GraphPlotHost* host;
    GraphPath* plot = nullptr;
    int dragStartY = 0;
    int dragEndY = 0;
    int tickLength = graphplot::axisTickLength;
    juce::Font font { 16.0f };
    int maximum;
    float viewStart = 0.0f;
    float viewEnd;
    bool dragging = false;
    graphplot::AxisCursor cursorRole = graphplot::AxisCursor::normal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalAxis)
};

// "UpButton" and "DownButton": a press scrolls the values at once, again
// after 400 ms and then every 250 ms while held. Drawn as the look-and-feel's
// scroll-bar buttons.
class VerticalScrollButton : public juce::Button, private juce::Timer
{
public:
    VerticalScrollButton (GraphPlotHost* host, bool up);
    ~VerticalScrollButton() override;

    bool isUp() const { return up; }

    // The repetition's clock (the timer calls it; tests call it directly).
    void repeatTick();
    bool isRepeating() const { return repeating; }
    int getRepeatInterval() const { return interval; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void buttonStateChanged() override;

private:
    void timerCallback() override { repeatTick(); }
    void startRepeat();
    void stopRepeat();

    GraphPlotHost* host;
    bool up;
    bool repeating = false;
    int interval = 0;
    // drawScrollbarButton wants a scroll bar; this one is never shown.
    juce::ScrollBar lookAlike { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerticalScrollButton)
};

// Scrolls the plot; while its line-update flag is set, every move shows the
// visible stretch of the row on the image.
class GraphViewport : public juce::Viewport
{
public:
    explicit GraphViewport (GraphPlotHost* host);

    void setLineUpdate (bool on) { lineUpdate = on; }
    bool getLineUpdate() const { return lineUpdate; }

    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

private:
    GraphPlotHost* host;
    bool lineUpdate = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphViewport)
};
