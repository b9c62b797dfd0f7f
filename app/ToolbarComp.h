#pragma once
// The main window's toolbar strip: a toolbar holding the default set of
// command buttons, 32 pixels deep.

#include <juce_gui_basics/juce_gui_basics.h>

class ToolbarComp : public juce::Component
{
public:
    static constexpr int thickness = 32;

    explicit ToolbarComp (juce::ApplicationCommandManager* manager);

    void resized() override;

    juce::Toolbar& getToolbar() { return toolbar; }

private:
    juce::Toolbar toolbar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolbarComp)
};
