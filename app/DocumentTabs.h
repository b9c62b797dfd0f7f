#pragma once
// The close buttons on the document panel's tabs: the look's document-window
// close button, 16 x 16, on each tab, shown on the current tab only. The
// panel's tab strip is the toolkit's own, so the buttons are put on its tabs
// from outside, after every change of the tabs.

#include "app/ViewerLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The panel's look: the viewer's, with a tab's close button centred 16
// pixels left of the tab's right edge and halfway down the tab. A tab's
// text keeps a margin from its left edge and stays clear of the button, and
// a tab is long enough for both.
class DocumentPanelLook : public ViewerLook
{
public:
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton& button, juce::Rectangle<int>& textArea,
                                                          juce::Component& extraComponent) override;
    int getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth) override;

    // The margin between a tab's edges (or its close button) and its text.
    static constexpr int textMargin = 8;
    // The gap between a tab's text and its close button.
    static constexpr int buttonGap = 4;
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
