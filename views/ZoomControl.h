#pragma once
// The zoom panel in a viewport's top-left corner: a vertical slider over the
// view's zoom steps under a label that reads the zoom in percent or, when
// the slide gives its microns per pixel, as the microscope magnification.
// Moving the slider zooms the viewport (and the views locked to it) to the
// nearest step; zooms made elsewhere move the slider. Message thread only.

#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class ImageView;
class MyViewport;

// The slider: its values snap to the zoom steps of its view.
class ZoomSlider : public juce::Slider
{
public:
    ZoomSlider();
    ~ZoomSlider() override;

    // Takes the view's zoom steps (none without a view); with steps the
    // range runs from the first to the last, and the value goes to the last
    // (listeners hear of it asynchronously).
    void setView (ImageView* newView);
    ImageView* getView() const { return view; }
    const std::vector<double>& getSteps() const { return steps; }

    double snapValue (double attemptedValue, DragMode dragMode) override;

private:
    ImageView* view = nullptr;
    std::vector<double> steps;

    JUCE_DECLARE_NON_COPYABLE (ZoomSlider)
};

class ZoomControl : public ViewportZoomControl, public juce::Slider::Listener
{
public:
    ZoomControl();
    ~ZoomControl() override;

    // --- ViewportZoomControl
    // The viewport whose view the control follows (null: the view is being
    // detached). The control listens to the view itself, so a viewport that
    // gets another view is followed to it.
    void setViewport (MyViewport* newViewport) override;

    // --- ParamListener: the slider follows zooms made elsewhere.
    void zoomChanged (double zoomPercent, double exactZoomPercent) override;
    void rotationChanged (int32_t) override {}
    void channelChanged (int32_t, bool) override {}
    void filterAdded (ImageFilter*) override {}
    void filterRemoved (ImageFilter*) override {}
    void filterChanged (ImageFilter*) override {}

    // --- Slider::Listener: a value zooms the viewport; a drag zooms once,
    // when the thumb is released.
    void sliderValueChanged (juce::Slider* changed) override;
    void sliderDragStarted (juce::Slider* changed) override;
    void sliderDragEnded (juce::Slider* changed) override;

    // --- Pointer events on the panel itself go on to the viewport.
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    ZoomSlider& getSlider() { return slider; }
    juce::Label& getLabel() { return *label; }
    MyViewport* getViewport() const { return viewport; }
    bool isDragging() const { return dragging; }

private:
    void passToParent (const juce::MouseEvent& e, void (juce::Component::*handler) (const juce::MouseEvent&));

    bool dragging = false;
    ZoomSlider slider;
    std::unique_ptr<juce::Label> label;
    MyViewport* viewport = nullptr;
    // The view the control listens to.
    ImageView* followedView = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomControl)
};
