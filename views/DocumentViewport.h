#pragma once
// What the main window reaches in the viewport of an open document: the
// 20 ms scroll step of the active one, the 100 ms poll of every one, and
// what happens when a document becomes or stops being the active one.
// Documents are components of the panel; a document is its own viewport or
// holds it as a direct child.

namespace juce { class Component; }

class DocumentViewport
{
public:
    // Timer 1, active viewport only: edge and joystick scrolling.
    virtual void scrollTick() = 0;

    // Timer 2, every open document: finished tiles for view, magnifier and overview.
    virtual void pollTick() = 0;

    // It stops being the active viewport: its secondary tile workers stop.
    virtual void stopSecondaryWorkers() = 0;

    // It becomes the active viewport: its level threads run again and one
    // secondary worker starts on its displayed level; then its visible area
    // is handed to the view again.
    virtual void startWorkers() = 0;
    virtual void refreshVisibleArea() = 0;

    // Shows or hides its overview (the panel's thumbnail setting).
    virtual void setOverviewShown (bool shown) = 0;

    // The id of its view (filmstrip rows are found by it); 0 without a view.
    virtual int getViewId() const = 0;

    // The viewport of a document component: the component itself or its
    // first direct child that is one; null when there is none.
    static DocumentViewport* of (juce::Component* document);

protected:
    ~DocumentViewport() = default;
};
