/*
 * Builds the zoom panel: a ZoomSlider whose values snap to the zoom steps of an ImageView, with a
 * label above it that shows the zoom. A slider value makes the viewport zoom to the snapped step
 * and refreshes the label. Zoom announcements from the followed view set the slider value again,
 * with asynchronous notification. While the thumb is dragged, values are not applied and pointer
 * events are not passed on; zooming happens once, on release. Pointer events on the panel itself
 * go on to the parent.
 */
#include "views/ZoomControl.h"

#include "views/MyViewport.h"
#include "views/ZoomControlLogic.h"

ZoomSlider::ZoomSlider() : juce::Slider ("ZoomSlider")
{
}

ZoomSlider::~ZoomSlider() = default;

void ZoomSlider::setView (ImageView* newView)
{
    view = newView;
    // Without a view the steps are cleared and the early return leaves the range as it was.
    steps = view != nullptr ? view->getZoomSteps() : std::vector<double>();
    if (steps.empty())
        return;
    // The range keeps the skew the control set at its start.
    setRange (steps.front(), steps.back(), 0.01);
    // Because notification is asynchronous, sliderValueChanged runs later and zooms the viewport.
    setValue (steps.back(), juce::sendNotificationAsync);
}

double ZoomSlider::snapValue (double attemptedValue, DragMode)
{
    // Every value the slider accepts passes through here, so a value above the last step is kept
    // as it is.
    return ZoomControlLogic::snapToStep (steps, attemptedValue);
}

//==============================================================================
ZoomControl::ZoomControl()
{
    setBounds (0, 0, 60, 240);

    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The midpoint is set on this range: on the toolkit's default range of
    // 0 to 10 a midpoint of 50 gives a negative skew.
    slider.setRange (0.0, 300.0, 0.01);
    slider.setSkewFactorFromMidPoint (50.0);
    slider.setBounds (20, 20, 15, 220);
    slider.setColour (juce::Slider::backgroundColourId, ZoomControlLogic::emptyTrackColour);
    // Window tests find the slider by this id in the event lines.
    slider.setComponentID ("zoom-slider");
    slider.addListener (this);
    addAndMakeVisible (slider);

    // The label is built by the look-and-feel as a slider text box and owned through the
    // unique_ptr.
    label.reset (getLookAndFeel().createSliderTextBox (slider));
    label->setEditable (false, false, false);
    label->setBounds (0, 0, 60, 20);
    addAndMakeVisible (*label);
}

ZoomControl::~ZoomControl()
{
    slider.removeListener (this);
}

void ZoomControl::setViewport (MyViewport* newViewport)
{
    ImageView* view = newViewport != nullptr ? newViewport->getView() : nullptr;
    slider.setView (view);

    if (view != nullptr)
    {
        // This replaces the last-step value that setView just set, so the slider ends at the
        // view's current zoom.
        slider.setValue (view->getZoomPercent(), juce::sendNotificationAsync);
        if (followedView != view)
        {
            // The old view loses this listener only while the previous viewport still shows it.
            if (followedView != nullptr && viewport != nullptr && viewport->getView() == followedView)
                followedView->removeListener (this);
            view->addListener (this);
            followedView = view;
        }
    }
    else if (newViewport == nullptr)
    {
        if (followedView != nullptr && viewport != nullptr && viewport->getView() == followedView)
            followedView->removeListener (this);
        followedView = nullptr;
    }
    // When a non-null viewport has no view, followedView is kept and only the viewport changes.
    viewport = newViewport;
}

void ZoomControl::zoomChanged (double zoomPercent, double)
{
    // This leads to a later sliderValueChanged, which zooms the viewport to the snapped value and
    // rewrites the label.
    slider.setValue (zoomPercent, juce::sendNotificationAsync);
}

void ZoomControl::sliderValueChanged (juce::Slider* changed)
{
    // Values set during a drag are dropped here; sliderDragEnded calls this method again once the
    // drag ends.
    if (dragging || changed != &slider || viewport == nullptr)
        return;

    const double zoom = slider.snapValue (slider.getValue(), juce::Slider::notDragging);
    viewport->zoomTo (true, zoom);

    // Only a slide that gives its scale reads as a magnification: the
    // default that measures fall back to is no microscope's.
    ImageView* view = viewport->getView();
    // 0 makes labelText show a percentage instead of a magnification.
    const double micronsPerPixel = view != nullptr ? view->getSlideScale().micronsPerPixel : 0.0;
    const auto colours = ZoomControlLogic::labelColours (zoom);
    label->setColour (juce::Label::backgroundColourId, colours.background);
    label->setColour (juce::Label::textColourId, colours.text);
    label->setText (ZoomControlLogic::labelText (zoom, micronsPerPixel), juce::dontSendNotification);
}

void ZoomControl::sliderDragStarted (juce::Slider* changed)
{
    if (changed == &slider)
        dragging = true;
}

void ZoomControl::sliderDragEnded (juce::Slider* changed)
{
    if (changed != &slider)
        return;
    // The flag is cleared before the call, because the guard at the top of sliderValueChanged
    // would otherwise drop it.
    dragging = false;
    sliderValueChanged (changed);
}

void ZoomControl::passToParent (const juce::MouseEvent& e, void (juce::Component::*handler) (const juce::MouseEvent&))
{
    if (dragging)
        return;
    if (auto* parent = getParentComponent())
        (parent->*handler) (e.getEventRelativeTo (parent));
}

void ZoomControl::mouseMove (const juce::MouseEvent& e) { passToParent (e, &juce::Component::mouseMove); }
void ZoomControl::mouseDown (const juce::MouseEvent& e) { passToParent (e, &juce::Component::mouseDown); }
void ZoomControl::mouseDrag (const juce::MouseEvent& e) { passToParent (e, &juce::Component::mouseDrag); }
void ZoomControl::mouseUp (const juce::MouseEvent& e) { passToParent (e, &juce::Component::mouseUp); }
