#include "app/ToolbarComp.h"

#include "app/ViewerToolbarItemFactory.h"

ToolbarComp::ToolbarComp (juce::ApplicationCommandManager* manager)
{
    addAndMakeVisible (toolbar);
    // The toolbar keeps the buttons; the factory is not needed afterwards
    // (the toolbar is not customised).
    ViewerToolbarItemFactory factory (manager);
    toolbar.addDefaultItems (factory);
}

void ToolbarComp::resized()
{
    if (toolbar.isVertical())
        toolbar.setBounds (0, 0, thickness, getHeight());
    else
        toolbar.setBounds (0, 0, getWidth(), thickness);
}
