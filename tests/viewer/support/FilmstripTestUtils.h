#pragma once
// A left click on a filmstrip row, as the list box's own row component
// receives it from the toolkit.

#include "views/ImageViewList.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace filmstriptest
{
    // False when the row has no component on screen.
    inline bool clickRow (juce::ListBox& list, int row)
    {
        juce::Component* content = list.getViewport()->getViewedComponent();
        juce::Component* rowComponent = content->getComponentAt (10, row * list.getRowHeight() + 10);
        if (rowComponent == nullptr || rowComponent == content)
            return false;
        const juce::Point<float> at (10.0f, 10.0f);
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at,
                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  rowComponent, rowComponent, now, at, now, 1, false);
        rowComponent->mouseDown (e);
        rowComponent->mouseUp (e);
        return true;
    }
}
