/*
 * Builds the graph's three modal dialogs: a row picker, a line colour picker and a horizontal
 * range editor. Each pairs a DialogWindow subclass, which owns its content and centres itself on
 * the primary display's work area, with a content component. That content lays out its controls
 * from the enclosing window's size. OK and Cancel end the modal state with 1 and 0. The range
 * editor keeps its two number fields and its two-thumb slider in step through graphpanel's rules.
 */
#include "graph/GraphDialogs.h"

#include "graph/GraphPanelLogic.h"

namespace
{
    juce::Rectangle<int> availableArea()
    {
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return display->userArea;
        return { 0, 0, 1024, 768 };
    }

    // Does nothing when the content is not inside a DialogWindow, so OK or Cancel on a bare
    // content has no effect.
    void endModal (juce::Component& content, int result)
    {
        if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (result);
    }

    int titleBarHeight (juce::Component& content)
    {
        if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
            return window->getTitleBarHeight();
        return 0;
    }
}

// Gives the whole window's size at the origin, title bar included, or the content's own bounds
// when it has no window. Only LineColorDlg subtracts the title bar from this height.
juce::Rectangle<int> graphDialogWindowSize (juce::Component& content)
{
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        return { 0, 0, window->getWidth(), window->getHeight() };
    return content.getLocalBounds();
}

// --- "Set Current Location"

PositionDlg::PositionDlg (int currentRow, int lastRow)
{
    // The toolkit refuses an empty range: a one-row image shows row 0 disabled.
    field.setRange (0.0, double (juce::jmax (1, lastRow)), 1.0);
    // Clamped into 0 to lastRow: with lastRow 299, a currentRow of 500 shows 299, and a lastRow
    // below 0 gives 0.
    field.setValue (double (juce::jlimit (0, juce::jmax (0, lastRow), currentRow)), juce::dontSendNotification);
    field.setEnabled (lastRow > 0);
    addAndMakeVisible (field);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
    okButton.onClick = [this] { pressOk(); };
    cancelButton.onClick = [this] { pressCancel(); };
    setSize (240, 160);
}

void PositionDlg::pressOk() { endModal (*this, 1); }
void PositionDlg::pressCancel() { endModal (*this, 0); }

void PositionDlg::resized()
{
    const auto window = graphDialogWindowSize (*this);
    const int w = window.getWidth(), h = window.getHeight();
    field.setBounds (16, 32, 120, 20);
    okButton.setBounds (16, h - 64, 64, 24);
    cancelButton.setBounds (w - 80, h - 64, 64, 24);
}

PositionDialog::PositionDialog (int currentRow, int lastRow)
    : juce::DialogWindow ("Set Current Location", juce::Colours::white, true, true)
{
    content = new PositionDlg (currentRow, lastRow);
    setContentOwned (content, false);
    setResizable (true, false);
    setResizeLimits (240, 160, 480, 320);
    setBounds (availableArea().withSizeKeepingCentre (240, 160));
    // Lays the content out again now that the window has its final bounds, because resized reads
    // the window's size rather than the content's.
    content->resized();
}

// --- "Choose Line Color"

LineColorDlg::LineColorDlg (juce::Colour colour, juce::Colour& chosen) : result (chosen)
{
    selector.setCurrentColour (colour, juce::dontSendNotification);
    addAndMakeVisible (selector);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
    okButton.onClick = [this] { pressOk(); };
    cancelButton.onClick = [this] { pressCancel(); };
    setSize (300, 300);
}

void LineColorDlg::pressOk()
{
    // Writes through the reference into the window's colour field; Cancel leaves that field
    // holding the initial colour.
    result = selector.getCurrentColour();
    endModal (*this, 1);
}

void LineColorDlg::pressCancel() { endModal (*this, 0); }

void LineColorDlg::resized()
{
    const auto window = graphDialogWindowSize (*this);
    const int w = window.getWidth(), h = window.getHeight();
    const int t = titleBarHeight (*this);
    // Heights are counted from the window's height less its title bar. The selector leaves 64
    // pixels below it for the buttons.
    selector.setBounds (16, 8, juce::jmax (0, w - 32), juce::jmax (0, h - t - 64));
    okButton.setBounds (16, h - t - 40, 60, 24);
    cancelButton.setBounds (w - 76, h - t - 40, 60, 24);
}

LineColorDialog::LineColorDialog (juce::Colour initial)
    : juce::DialogWindow ("Choose Line Color", juce::Colours::white, true, true), colour (initial)
{
    content = new LineColorDlg (initial, colour);
    setContentOwned (content, false);
    setResizable (false, false);
    const auto centre = availableArea().getCentre();
    setBounds (centre.x - 150, centre.y - 150, 300, 300);
    content->resized();
}

// --- "Set Horizontal Scale"

HorizScaleDlg::HorizScaleDlg (int start, int end, int maximumValue) : maximum (juce::jmax (2, maximumValue))
{
    // Because maximum is at least 2, the start field's range (0 to maximum - 1) and the end
    // field's range (1 to maximum) are never empty. For example, a maximum of 1 becomes 2, giving
    // start 0 to 1 and end 1 to 2.
    rangeSlider.setRange (0.0, double (maximum), 1.0);
    startField.setRange (0.0, double (maximum - 1), 1.0);
    endField.setRange (1.0, double (maximum), 1.0);

    start = juce::jlimit (0, maximum - 1, start);
    end = juce::jlimit (1, maximum, end);
    startField.setValue (start, juce::dontSendNotification);
    endField.setValue (end, juce::dontSendNotification);
    // The slider takes the smaller value as its lower thumb, so a start above the end still gives
    // an ordered range. lastLower and lastUpper record the two thumbs so that a later change can
    // tell which one moved.
    rangeSlider.setMinAndMaxValues (juce::jmin (start, end), juce::jmax (start, end), juce::dontSendNotification);
    lastLower = rangeSlider.getMinValue();
    lastUpper = rangeSlider.getMaxValue();

    for (auto* s : { &rangeSlider, &startField, &endField })
    {
        s->addListener (this);
        addAndMakeVisible (*s);
    }
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
    okButton.onClick = [this] { pressOk(); };
    cancelButton.onClick = [this] { pressCancel(); };
    setSize (420, 200);
}

HorizScaleDlg::~HorizScaleDlg()
{
    for (auto* s : { &rangeSlider, &startField, &endField })
        s->removeListener (this);
}

void HorizScaleDlg::pressOk() { endModal (*this, 1); }
void HorizScaleDlg::pressCancel() { endModal (*this, 0); }

void HorizScaleDlg::startFieldChanged()
{
    // The value graphpanel returns is written to the field and the lower thumb without
    // notification, so these writes do not call sliderValueChanged again. The true lets the
    // toolkit push the upper thumb up when needed.
    const int v = graphpanel::startFieldChanged (int (startField.getValue()), int (endField.getValue()), maximum);
    startField.setValue (v, juce::dontSendNotification);
    rangeSlider.setMinValue (v, juce::dontSendNotification, true);
    lastLower = rangeSlider.getMinValue();
}

void HorizScaleDlg::endFieldChanged()
{
    const int v = graphpanel::endFieldChanged (int (endField.getValue()), int (startField.getValue()), maximum);
    endField.setValue (v, juce::dontSendNotification);
    rangeSlider.setMaxValue (v, juce::dontSendNotification, true);
    lastUpper = rangeSlider.getMaxValue();
}

void HorizScaleDlg::rangeSliderChanged (bool movedUpper)
{
    const auto thumbs = graphpanel::sliderThumbsChanged (int (rangeSlider.getMinValue()), int (rangeSlider.getMaxValue()),
                                                         movedUpper, maximum);
    rangeSlider.setMinAndMaxValues (thumbs.lower, thumbs.upper, juce::dontSendNotification);
    startField.setValue (thumbs.lower, juce::dontSendNotification);
    endField.setValue (thumbs.upper, juce::dontSendNotification);
    lastLower = thumbs.lower;
    lastUpper = thumbs.upper;
}

void HorizScaleDlg::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &startField)
        startFieldChanged();
    else if (slider == &endField)
        endFieldChanged();
    else if (slider == &rangeSlider)
    {
        // The toolkit reports 2 while the upper thumb is dragged, and a negative value when
        // nothing is dragged. With no drag, the upper thumb counts as moved if it differs from
        // lastUpper: lastUpper 50 with a maximum now of 60 means it moved.
        const int dragged = rangeSlider.getThumbBeingDragged();
        const bool movedUpper = dragged == 2 || (dragged < 0 && rangeSlider.getMaxValue() != lastUpper);
        rangeSliderChanged (movedUpper);
    }
}

void HorizScaleDlg::resized()
{
    const auto window = graphDialogWindowSize (*this);
    const int w = window.getWidth(), h = window.getHeight();
    rangeSlider.setBounds (16, 24, juce::jmax (0, w - 32), 24);
    startField.setBounds (16, 80, 90, 16);
    endField.setBounds (w - 106, 80, 90, 16);
    okButton.setBounds (16, h - 64, 64, 24);
    cancelButton.setBounds (w - 80, h - 64, 64, 24);
}

HorizScaleDialog::HorizScaleDialog (int start, int end, int maximum)
    : juce::DialogWindow ("Set Horizontal Scale", juce::Colours::white, true, true)
{
    content = new HorizScaleDlg (start, end, maximum);
    setContentOwned (content, false);
    setResizable (true, false);
    // Resizable from 420 x 200 up to twice that; it opens at the smallest size, centred on the
    // work area.
    setResizeLimits (420, 200, 840, 400);
    setBounds (availableArea().withSizeKeepingCentre (420, 200));
    content->resized();
}
