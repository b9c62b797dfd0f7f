/*
 * Docks the intensity-profile panel under a document's viewport, undocks it, and hands it a
 * dragged profile line. toggle works in one of two directions depending on whether the site
 * already holds a panel. With a panel, it saves the panel's keys to the image's settings file,
 * undocks it and removes the view's profile line. Without one, it builds a panel from the visible
 * image rect and layer scale, loads its colour and keys, and gives it to the site.
 */
#include "graph/GraphDocking.h"

#include "graph/AdvancedGraphDlg.h"
#include "views/ImageView.h"
#include "views/MyViewport.h"

namespace GraphDocking
{
bool toggle (GraphDockSite& holder, juce::PropertiesFile* userSettings)
{
    auto* viewport = holder.getViewport();
    ImageView* view = viewport != nullptr ? viewport->getView() : nullptr;
    // Without a view nothing changes, and the result still reports whether a panel is docked.
    if (view == nullptr)
        return holder.getGraphPanel() != nullptr;

    int scale = 1;
    juce::Point<int> offset;
    const auto visible = viewport->getVisibleImageRect (true, scale, offset);

    if (auto* panel = holder.getGraphPanel())
    {
        if (auto* file = viewport->getSettingsFile())
            panel->saveSettings (*file);
        // Set before the panel is released, so that undocking has somewhere to write its line
        // colour.
        holder.setUserSettings (userSettings);
        holder.setGraphPanel (nullptr);
        view->removeProfileLine();
        return false;
    }

    auto panel = std::make_unique<AdvancedGraphDlg> (visible, scale, view);
    panel->loadLineColor (userSettings);
    if (auto* file = viewport->getSettingsFile())
        panel->loadSettings (*file);
    holder.setUserSettings (userSettings);
    holder.setGraphPanel (panel.release());
    return true;
}

bool updateFromLine (GraphDockSite& holder)
{
    auto* panel = holder.getGraphPanel();
    auto* viewport = holder.getViewport();
    ImageView* view = viewport != nullptr ? viewport->getView() : nullptr;
    if (panel == nullptr || view == nullptr || view->getProfileLine() == nullptr)
        return false;

    // The line's vertices are (x0, y) and (x1, y + 1).
    const auto line = view->getProfileLineBounds();
    panel->setGraphLine (line.getX(), line.getY(), line.getWidth());
    return true;
}
}
