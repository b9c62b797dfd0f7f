#pragma once
// The close buttons on the document panel's tabs: the look's document-window
// close button, 16 x 16, on each tab, shown on the current tab only. The
// panel's tab strip is the toolkit's own, so the buttons are put on its tabs
// from outside, after every change of the tabs.

#include <juce_gui_basics/juce_gui_basics.h>

// The panel's look: the standard one, with a tab's close button centred 16
// pixels left of the tab's right edge and 8 below the tab's top.
class DocumentPanelLook : public juce::LookAndFeel_V4
{
public:
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton& button, juce::Rectangle<int>& textArea,
                                                          juce::Component& extraComponent) override;
};

namespace DocumentTabs
{
    constexpr int closeButtonSize = 16;
    // The component id of the tabs' close buttons.
    constexpr const char* closeButtonId = "TabCloseButton";

    // Gives every tab of the bar that has none a close button whose clicks
    // go to listener, and shows the current tab's button only.
    void refreshCloseButtons (juce::TabbedButtonBar& bar, juce::Button::Listener& listener);

    // A tab's close button, or null.
    juce::Button* closeButtonOf (juce::TabBarButton& tab);
}
