/*
 * Lays out and creates the close buttons on the document panel's tabs. The look places a tab's
 * extra component near its right edge, narrows the text to clear it, and sizes the tab for both.
 * refreshCloseButtons adds any missing button and shows only the current tab's.
 */
#include "app/DocumentTabs.h"

#include <cmath>

juce::Rectangle<int> DocumentPanelLook::getTabButtonExtraComponentBounds (const juce::TabBarButton& button,
                                                                         juce::Rectangle<int>& textArea,
                                                                         juce::Component& extraComponent)
{
    // On a 100 by 24 tab, a 16 by 16 button is centred at (84, 12), so it spans x 76 to 92 and y 4
    // to 20.
    const auto bounds = juce::Rectangle<int> (extraComponent.getWidth(), extraComponent.getHeight())
                            .withCentre ({ button.getWidth() - 16, button.getHeight() / 2 });
    // The standard look lets the text reach one pixel past either edge.
    textArea.setLeft (juce::jmax (textArea.getX(), 0) + textMargin);
    // The text ends buttonGap before the button but never left of its own start, so its width can
    // reach zero but not go below it.
    textArea.setRight (juce::jmax (textArea.getX(), juce::jmin (textArea.getRight(), bounds.getX() - buttonGap)));
    return bounds;
}

int DocumentPanelLook::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    // The text is drawn at half the tab's depth; the close button's centre
    // is 16 pixels from the tab's right edge.
    const float text = juce::Font ((float) tabDepth * 0.5f).getStringWidthFloat (button.getButtonText().trim());
    // The text part is capped at eight times the tab's depth.
    const int textLength = juce::jmin (tabDepth * 8, (int) std::ceil (text) + textMargin);
    int rightPart = textMargin;
    if (auto* component = button.getExtraComponent())
        rightPart = buttonGap + component->getWidth() + juce::jmax (0, 16 - component->getWidth() / 2);
    return juce::jmax (tabDepth * 2, textLength + rightPart);
}

namespace DocumentTabs
{
juce::Button* closeButtonOf (juce::TabBarButton& tab)
{
    auto* extra = dynamic_cast<juce::Button*> (tab.getExtraComponent());
    return extra != nullptr && extra->getComponentID() == closeButtonId ? extra : nullptr;
}

void refreshCloseButtons (juce::TabbedButtonBar& bar, juce::Button::Listener& listener)
{
    const int current = bar.getCurrentTabIndex();
    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        auto* tab = bar.getTabButton (i);
        if (tab == nullptr)
            continue;

        auto* close = closeButtonOf (*tab);
        if (close == nullptr)
        {
            close = tab->getLookAndFeel().createDocumentWindowButton (juce::DocumentWindow::closeButton);
            if (close == nullptr)
                continue;
            close->setComponentID (closeButtonId);
            close->setSize (closeButtonSize, closeButtonSize);
            close->addListener (&listener);
            // The tab owns it from here.
            tab->setExtraComponent (close, juce::TabBarButton::afterText);
        }
        close->setVisible (i == current);
    }
}
}
