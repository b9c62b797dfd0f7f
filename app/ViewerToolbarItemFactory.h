#pragma once
// Makes the main window's toolbar buttons: one per toolbar command, with its
// built-in icon, its label as tooltip, and the command manager's command as
// its action, so each button is enabled and disabled with its command.

#include <juce_gui_basics/juce_gui_basics.h>

class ViewerToolbarItemFactory : public juce::ToolbarItemFactory
{
public:
    // The manager is not owned and must outlive the buttons.
    explicit ViewerToolbarItemFactory (juce::ApplicationCommandManager* manager);

    void getAllToolbarItemIds (juce::Array<int>& ids) override;
    void getDefaultItemSet (juce::Array<int>& ids) override;

    // A button for a toolbar command; null for any other id, and when the
    // command's icon does not build.
    juce::ToolbarItemComponent* createItem (int itemId) override;

    // The button's label (and tooltip) of a toolbar command; empty for any other id.
    static juce::String labelFor (int itemId);

private:
    juce::ApplicationCommandManager* commandManager;
};
