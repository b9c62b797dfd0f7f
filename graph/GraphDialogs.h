#pragma once
// The three small modal dialogs of the intensity-profile panel: "Set Current
// Location" (the row), "Choose Line Color" (the profile line's colour) and
// "Set Horizontal Scale" (the value range shown). White dialog windows run
// through the dialog seam; "Ok" (or "OK") ends with 1, "Cancel" and the
// window's close button with 0, and nothing changes unless the panel takes a
// result of 1.

#include <juce_gui_basics/juce_gui_basics.h>

// The window a dialog content lives in, for the layouts that are given in
// window coordinates.
juce::Rectangle<int> graphDialogWindowSize (juce::Component& content);

class PositionDlg : public juce::Component
{
public:
    PositionDlg (int currentRow, int lastRow);

    // What the buttons do (the clicks come here).
    void pressOk();
    void pressCancel();

    // The chosen row (the field's value, truncated).
    int getRow() const { return int (field.getValue()); }

    juce::Slider& getField() { return field; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    void resized() override;

private:
    juce::Slider field { juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft };
    juce::TextButton okButton { "Ok" };
    juce::TextButton cancelButton { "Cancel" };
};

class PositionDialog : public juce::DialogWindow
{
public:
    PositionDialog (int currentRow, int lastRow);

    PositionDlg& getContent() { return *content; }
    int getRow() const { return content->getRow(); }

private:
    PositionDlg* content;
};

class LineColorDlg : public juce::Component
{
public:
    LineColorDlg (juce::Colour colour, juce::Colour& result);

    void pressOk();
    void pressCancel();

    juce::ColourSelector& getSelector() { return selector; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    void resized() override;

    static constexpr int selectorFlags = juce::ColourSelector::showAlphaChannel
                                       | juce::ColourSelector::showColourAtTop
                                       | juce::ColourSelector::showSliders;

private:
    juce::Colour& result;
    juce::ColourSelector selector { selectorFlags };
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
};

class LineColorDialog : public juce::DialogWindow
{
public:
    explicit LineColorDialog (juce::Colour colour);

    // The dialog's copy of the colour: the chosen one after "OK".
    juce::Colour getColour() const { return colour; }
    LineColorDlg& getContent() { return *content; }

private:
    juce::Colour colour;
    LineColorDlg* content;
};

class HorizScaleDlg : public juce::Component, private juce::Slider::Listener
{
public:
    HorizScaleDlg (int start, int end, int maximum);
    ~HorizScaleDlg() override;

    void pressOk();
    void pressCancel();

    // The fields' values, truncated.
    int getStart() const { return int (startField.getValue()); }
    int getEnd() const { return int (endField.getValue()); }

    juce::Slider& getRangeSlider() { return rangeSlider; }
    juce::Slider& getStartField() { return startField; }
    juce::Slider& getEndField() { return endField; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    // The gap rules, as the controls' changes apply them.
    void startFieldChanged();
    void endFieldChanged();
    void rangeSliderChanged (bool movedUpper);

    void resized() override;

private:
    void sliderValueChanged (juce::Slider* slider) override;

    int maximum;
    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::Slider startField { juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft };
    juce::Slider endField { juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft };
    juce::TextButton okButton { "Ok" };
    juce::TextButton cancelButton { "Cancel" };
    double lastLower = 0;
    double lastUpper = 0;
};

class HorizScaleDialog : public juce::DialogWindow
{
public:
    HorizScaleDialog (int start, int end, int maximum);

    int getStart() const { return content->getStart(); }
    int getEnd() const { return content->getEnd(); }
    HorizScaleDlg& getContent() { return *content; }

private:
    HorizScaleDlg* content;
};
