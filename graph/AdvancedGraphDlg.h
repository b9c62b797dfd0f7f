#pragma once
// The intensity-profile panel, docked at the bottom of a document under its
// viewport: the plot of one full-resolution image row in its scrolling
// viewport, the value axis with its scroll buttons, the graph toolbar, a
// small close button, and the sampling thread. On the image the part of the
// row the plot shows is drawn as the view's profile line, in the panel's
// line colour; dragging that line samples the row it was dragged to.
// Message thread only, except the sampling passes.

#include "graph/GraphPanelLogic.h"
#include "graph/GraphPath.h"
#include "graph/GraphThread.h"
#include "graph/GraphToolbar.h"
#include "graph/VerticalAxis.h"
#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ImageView;
class ImageSettingsFile;

// The document holder a panel is docked in: the panel's close button asks
// it to undock (and delete) the panel.
class GraphPanelDock
{
public:
    virtual void undockGraphPanel() = 0;

protected:
    ~GraphPanelDock() = default;
};

class AdvancedGraphDlg : public juce::Component,
                         public juce::Button::Listener,
                         public juce::KeyListener,
                         public GraphPlotHost,
                         public GraphDataReceiver,
                         public ViewportGraphPanel
{
public:
    // visibleArea: the viewport's visible image rectangle in pixels of the
    // displayed level, whose layer has the given scale; view: the sampled
    // view (not owned; it outlives the panel).
    AdvancedGraphDlg (juce::Rectangle<int> visibleArea, int displayedScale, ImageView* view);
    ~AdvancedGraphDlg() override;

    // --- Settings.
    // "GraphLineColorR", "G", "B", "A" of the user settings.
    void loadLineColor (juce::PropertiesFile* userSettings);
    void saveLineColor (juce::PropertiesFile* userSettings) const;
    // The panel's keys of the image's settings file: with "GraphIsValid"
    // set, the plot's size, scroll position, scales and the row come back.
    void loadSettings (const ImageSettingsFile& file);
    void saveSettings (ImageSettingsFile& file) override;

    // The profile line was dragged on the image to row, from column x, n
    // columns long: the plot's scale makes the line fill the viewport, and
    // the row is sampled.
    void setGraphLine (int x, int row, int n);

    // Shows on the image the part of the row the graph viewport shows.
    void showVisibleStretch() override;

    // Samples a row (clamped into the image) and shows the busy state.
    void sampleRow (int32_t row);

    // Lays the panel out in a parent of that size (parentSizeChanged does
    // this with the parent's size).
    void layoutIn (int parentWidth, int parentHeight);
    void setDocked (bool isDocked) { docked = isDocked; }
    bool isDocked() const { return docked; }

    // --- What the toolkit calls.
    void parentSizeChanged() override;
    void handleCommandMessage (int commandId) override;
    void graphDataReady (int generation) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void buttonClicked (juce::Button* button) override;
    // The toolbar item with that id was clicked (buttonClicked comes here).
    void itemClicked (int itemId);
    // The close button: undock, or end the dialog the panel runs in.
    void closePanel();

    // --- GraphPlotHost.
    void updateScrollButtons() override;
    void scrollValueStep (bool up) override;

    // --- State, for the holder, the commands and tests.
    bool isBusy() const { return busy; }
    bool isSettingsLoaded() const { return settingsLoaded; }
    int32_t getStoredRow() const { return storedRow; }
    juce::Colour getLineColour() const { return lineColour; }
    void setLineColour (juce::Colour colour) { lineColour = colour; }
    juce::Rectangle<int> getVisibleArea() const { return visibleArea; }
    // The sampled view; null once it is gone (a document closing takes its
    // view before the holder undocks the panel).
    ImageView* getView() const;
    GraphThread* getThread() const { return thread.get(); }
    GraphPath* getPlot() const { return plot; }
    GraphViewport& getGraphViewport() { return graphViewport; }
    VerticalAxis& getAxis() { return axis; }
    VerticalScrollButton& getUpButton() { return upButton; }
    VerticalScrollButton& getDownButton() { return downButton; }
    GraphToolbarComp& getToolbar() { return toolbar; }
    juce::Button& getCloseButton() { return *closeButton; }
    // The full-resolution level's size (0 x 0 without a chain).
    juce::Point<int> getLevelSize() const { return levelSize; }

private:
    void createPlot();
    void setBusy();
    void setReady (int32_t row);
    void updateZoomItems();
    void zoomHorizontally (bool in);
    float fitScale() const;

    // Fields in the order of the panel's description.
    juce::Rectangle<int> visibleArea;
    int visibleScale;
    bool settingsLoaded = false;
    int32_t storedRow = 0;
    juce::Colour lineColour { 128, 128, 128 };
    juce::Component::SafePointer<ImageView> view;
    GraphViewport graphViewport { this };
    GraphPath* plot = nullptr;   // owned by the graph viewport
    std::unique_ptr<juce::Button> closeButton;
    VerticalAxis axis;
    VerticalScrollButton upButton { this, true };
    VerticalScrollButton downButton { this, false };
    GraphToolbarComp toolbar;
    std::unique_ptr<GraphThread> thread;
    bool docked = true;

    bool busy = false;
    juce::Point<int> levelSize;
    int32_t channel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedGraphDlg)
};
