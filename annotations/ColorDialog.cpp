/*
 * ColorDlg is the content of ColorDialog: a colour selector with OK and Cancel buttons. OK copies
 * the selector's colour into the owning dialog, and then either button ends the modal state with
 * 0. ColorDialog owns that content through setContentOwned, starts from the initial colour and
 * places itself with workAreaCentre.
 */
#include "annotations/ColorDialog.h"

ColorDlg::ColorDlg (ColorDialog& dialog, juce::Colour colour, int titleBar)
    : owner (dialog), titleBarHeight (titleBar)
{
    selector.setCurrentColour (colour, juce::dontSendNotification);
    okButton.addListener (this);
    cancelButton.addListener (this);
    addAndMakeVisible (selector);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
}

ColorDlg::~ColorDlg()
{
    okButton.removeListener (this);
    cancelButton.removeListener (this);
}

void ColorDlg::buttonClicked (juce::Button* button)
{
    if (button == &okButton)
        owner.setColour (selector.getCurrentColour());
    if (button == &okButton || button == &cancelButton)
        owner.exitModalState (0);
}

void ColorDlg::resized()
{
    const int w = getWidth(), h = getHeight(), t = titleBarHeight;
    // With h = 300 and t = 26, the buttons sit at y = 234, 24 high; the selector runs from y = 8
    // down 210 pixels to 218, leaving 16 pixels above the buttons.
    okButton.setBounds (16, h - t - 40, 60, 24);
    cancelButton.setBounds (w - 76, h - t - 40, 60, 24);
    selector.setBounds (16, 8, w - 32, h - t - 64);
}

//==============================================================================
juce::Point<int> ColorDialog::workAreaCentre (juce::Component* near)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    // A component that is not showing has no place on any screen, so the primary display is used
    // instead.
    if (near != nullptr && near->isShowing())
        display = displays.getDisplayForRect (near->getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    // With no display found at all, the centre falls back to (0, 0).
    return display != nullptr ? display->userArea.getCentre() : juce::Point<int>();
}

ColorDialog::ColorDialog (juce::Colour initial, juce::Component* near)
    : juce::DialogWindow ("Choose Layer Color",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true),
      colour (initial)
{
    setUsingNativeTitleBar (false);
    setResizable (false, false);
    dlg = new ColorDlg (*this, initial, getTitleBarHeight());
    setContentOwned (dlg, false);
    const auto centre = workAreaCentre (near);
    setBounds (centre.x - 150, centre.y - 150, 300, 300);
}

ColorDialog::~ColorDialog() = default;
