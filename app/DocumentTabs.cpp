#include "app/DocumentTabs.h"

juce::Rectangle<int> DocumentPanelLook::getTabButtonExtraComponentBounds (const juce::TabBarButton& button,
                                                                         juce::Rectangle<int>&,
                                                                         juce::Component& extraComponent)
{
    return juce::Rectangle<int> (extraComponent.getWidth(), extraComponent.getHeight())
        .withCentre ({ button.getWidth() - 16, button.getY() + 8 });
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
