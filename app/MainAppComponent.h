#pragma once
// The content of the main window: the toolbar, the document panel and the
// file label line, laid out with room for the filmstrip and the status bar.

#include "app/MainAppLayout.h"
#include "app/ToolbarComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainAppWindow;
class MainComponent;

class MainAppComponent : public juce::Component
{
public:
    // The panel is the main window's; this component shows it as a child.
    MainAppComponent (MainComponent& panel, MainAppWindow& window);
    ~MainAppComponent() override;

    void resized() override;
    void parentSizeChanged() override;

    // The rectangles for the current size.
    MainAppLayout currentLayout();

    juce::Label& getFileLabel() { return fileLabel; }
    ToolbarComp& getToolbar() { return toolbar; }

private:
    MainComponent& panel;
    ToolbarComp toolbar;
    juce::Label fileLabel { "FileLabel", {} };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainAppComponent)
};
