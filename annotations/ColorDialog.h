#pragma once
// The colour chooser of a layer: "Choose Layer Color", the current colour
// above red, green and blue sliders, "OK" and "Cancel". "OK" takes the
// chosen colour; both end the dialog with 0, so the caller compares colours.

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

class ColorDialog;

class ColorDlg : public juce::Component,
                 public juce::Button::Listener
{
public:
    ColorDlg (ColorDialog& owner, juce::Colour colour, int titleBarHeight);
    ~ColorDlg() override;

    void buttonClicked (juce::Button* button) override;
    void resized() override;

    juce::ColourSelector& getSelector() { return selector; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    ColorDialog& owner;
    juce::ColourSelector selector { juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders };
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    int titleBarHeight = 0;

    JUCE_DECLARE_NON_COPYABLE (ColorDlg)
};

class ColorDialog : public juce::DialogWindow
{
public:
    // Placed 300 x 300 with its top-left corner 150 pixels up and left of the
    // centre of the work area where near lies (the main display without it).
    ColorDialog (juce::Colour colour, juce::Component* near);
    ~ColorDialog() override;

    juce::Colour getColour() const { return colour; }
    void setColour (juce::Colour c) { colour = c; }
    ColorDlg& getDlg() { return *dlg; }

    // The centre of the work area of the display where a component lies.
    static juce::Point<int> workAreaCentre (juce::Component* near);

private:
    juce::Colour colour;
    ColorDlg* dlg = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ColorDialog)
};
