#pragma once
// The content of the main window: the toolbar, the file label line, the
// filmstrip, the document panel and the status bar. A click on a filmstrip
// row makes that image's document the active one.

#include "app/MainAppLayout.h"
#include "app/ToolbarComp.h"
#include "views/ImageViewList.h"
#include "views/StatusBarComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainAppWindow;
class MainComponent;

class MainAppComponent : public juce::Component, public ItemListener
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
    ImageViewList& getFilmstrip() { return filmstrip; }
    StatusBarComp& getStatusBar() { return statusBar; }

    // The filmstrip's click: the first document whose view has the id
    // becomes the active one (the panel's tick then applies it).
    void itemClicked (int viewId) override;

    // The side of the square the filmstrip's thumbnails fit in.
    static constexpr int thumbnailSize = 160;

private:
    MainComponent& panel;
    ImageViewList filmstrip;
    juce::Label fileLabel { "FileLabel", {} };
    ToolbarComp toolbar;
    StatusBarComp statusBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainAppComponent)
};
