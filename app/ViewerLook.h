#pragma once
// The one look of every window of the viewer: the toolkit's standard look in
// its light colours. The application makes it the default once, before its
// first window, so dialogs, alerts, menus and file choosers are as light as
// the main window; components with a look of their own derive from it.
// Its alerts keep their icon wholly inside the box.

#include <juce_gui_basics/juce_gui_basics.h>

class ViewerLook : public juce::LookAndFeel_V4
{
public:
    ViewerLook();

    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    // Where an alert of that size draws its icon: inside the column the
    // alert keeps free left of its text, below the top edge and above the
    // buttons, never outside the box.
    static juce::Rectangle<int> alertIconArea (int alertWidth, int alertHeight, int buttonHeight);

    // The alert's text starts this far from its left edge when it has an
    // icon (the toolkit lays the text out for this column).
    static constexpr int alertIconColumn = 80;
};
