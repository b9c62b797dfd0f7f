#pragma once
// One document of the panel: the document's viewport and, when it is
// docked, the intensity-profile panel under it. The holder carries the
// viewport's name (the document's title), which the panel shows on the
// document's tab or window.

#include "graph/AdvancedGraphDlg.h"
#include "graph/GraphDocking.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

class MyViewport;

class ViewportHolder : public juce::Component, public GraphPanelDock, public GraphDockSite
{
public:
    ViewportHolder();
    // Undocks a docked graph panel first, then lets the viewport go.
    ~ViewportHolder() override;

    // Takes the viewport (null removes and deletes the one it holds, and
    // undocks the graph panel): the holder takes its size, plus the graph
    // panel's height, and its name, and shows it.
    void setViewport (MyViewport* newViewport);
    MyViewport* getViewport() const override { return viewport.get(); }

    // The viewport of a panel document, or null.
    static MyViewport* viewportOf (juce::Component* document);

    // Docks a graph panel under the viewport (the holder owns it). With
    // null, a docked panel is undocked: its line colour goes to the user
    // settings, its keys to the image's settings file, the view's profile
    // line is taken off, and the panel is deleted.
    void setGraphPanel (AdvancedGraphDlg* panel) override;
    AdvancedGraphDlg* getGraphPanel() const override { return graphPanel.get(); }

    // Where undocking writes the line colour (the user settings), or null.
    void setUserSettings (juce::PropertiesFile* settings) override { userSettings = settings; }
    juce::PropertiesFile* getUserSettings() const { return userSettings; }

    // GraphPanelDock: the panel's close button.
    void undockGraphPanel() override { setGraphPanel (nullptr); }

    void resized() override;

    // Tells a window test (the event lines) that the document is in the
    // panel, by its image's path and its name; its closing is told when the
    // holder goes.
    void tellOpened();

private:
    std::unique_ptr<MyViewport> viewport;
    std::unique_ptr<AdvancedGraphDlg> graphPanel;
    juce::PropertiesFile* userSettings = nullptr;
    // "<path> name=<name>" once the opening was told.
    std::string toldAs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportHolder)
};
