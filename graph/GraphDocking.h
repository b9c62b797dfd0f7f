#pragma once
// The two commands that reach the intensity-profile panel from the document
// panel: docking it under a document's viewport or undocking it ("Advanced
// graphing"), and handing it the profile line after the user dragged the
// line on the image.

#include <juce_data_structures/juce_data_structures.h>

class AdvancedGraphDlg;
class MyViewport;

// What docking reaches in a document of the panel: its viewport and the
// profile panel docked under it. The panel's document holder
// (ViewportHolder) is one.
class GraphDockSite
{
public:
    // The document's viewport, or null.
    virtual MyViewport* getViewport() const = 0;
    // The docked panel, or null.
    virtual AdvancedGraphDlg* getGraphPanel() const = 0;
    // Docks a panel (the site owns it); null undocks and deletes a docked one.
    virtual void setGraphPanel (AdvancedGraphDlg* panel) = 0;
    // Where undocking writes the panel's line colour (the user settings), or null.
    virtual void setUserSettings (juce::PropertiesFile* settings) = 0;

protected:
    ~GraphDockSite() = default;
};

namespace GraphDocking
{
    // Docks a new panel under the holder's viewport (the visible image area
    // and the displayed layer's scale give its first row; the line colour
    // comes from the user settings, its keys from the image's settings file)
    // or, when one is docked, writes its keys and undocks it. Nothing
    // without a view. True when a panel is docked afterwards.
    bool toggle (GraphDockSite& holder, juce::PropertiesFile* userSettings);

    // The view's profile line to the docked panel: the row and the stretch
    // it covers are sampled and fill the plot. False without a docked panel
    // or a line.
    bool updateFromLine (GraphDockSite& holder);
}
