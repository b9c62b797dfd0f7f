#pragma once
// What the viewer's commands do, written against two narrow interfaces: the
// document panel's operations and the active document's viewport. The panel
// implements the first; its active viewport implements the second. Tests
// give recording stand-ins.

#include "app/ViewerCommands.h"

#include <vector>

// The operations of a document's viewport (and of its view) that commands use.
class ViewportCommandHooks
{
public:
    virtual ~ViewportCommandHooks() = default;

    // Fills the viewport's part of the command state: everything from
    // activeViewport to lockingPossible (activeViewport is set by the caller).
    virtual void describeForCommands (ViewerCommandState& state) = 0;

    virtual bool hasView() = 0;

    // The view's rotation in quarter turns clockwise (0..3); setting it
    // relays it to locked views when asked.
    virtual int getRotation() = 0;
    virtual void setRotation (int quarterTurns, bool relay) = 0;

    // Hands the visible area to the view again (tiles requested, repaint).
    virtual void refreshVisibleArea() = 0;

    virtual void toggleJoystick() = 0;

    // One zoom step; true when one was made.
    virtual bool zoomIn (bool relay) = 0;
    virtual bool zoomOut (bool relay) = 0;

    // The file's level sizes, full resolution first; empty without a view.
    virtual std::vector<juce::Point<int>> getFileLevelSizes() = 0;
    // Shows the pyramid level of that size at 100 %.
    virtual void showLevel (int width, int height) = 0;

    virtual void setAnnotationsModified() = 0;

    // Arms the drawing tool of a RegionType for the next drawing (0
    // freehand, 1 rectangle, 2 ellipse, 3 arrow, 4 ruler, 5 the export's
    // crop area); nothing without a view.
    virtual void setTool (int kind) = 0;
    // Runs the annotations dialog for the view's document, modally;
    // nothing without a view.
    virtual void editAnnotations() = 0;

    virtual bool getTileLabels() = 0;
    virtual void setTileLabels (bool on) = 0;
    // Drops every rendered tile so that all are drawn again.
    virtual void emptyTileMap() = 0;

    // The viewport's smooth-zoom flag, and the view's smoothing of magnified pixels.
    virtual bool getSmoothZoom() = 0;
    virtual void setSmoothZoom (bool on) = 0;
    virtual void setViewSmoothing (bool on) = 0;

    // Flips the viewport's magnifier flag and shows or hides the lens by it.
    virtual void toggleMagnifier() {}
};

// The document panel's operations that commands use.
class PanelCommandHooks
{
public:
    virtual ~PanelCommandHooks() = default;

    // The active document's viewport, or null.
    virtual ViewportCommandHooks* getActiveViewportHooks() = 0;

    virtual void openFileFromChooser() = 0;
    // Opens recent-file entry n (1..5); the list stays as it is.
    virtual void openRecentFile (int n) = 0;
    // Merges three grey files chosen one by one into one colour image.
    virtual void openFromSeparateChannels() = 0;
    virtual void closeActiveDocument() = 0;
    virtual void exitApplication() = 0;

    // The active document's docked intensity-profile panel: docked or
    // undocked (24580), or handed the view's profile line after the line was
    // dragged (20488). Nothing without an active document.
    virtual void toggleGraphPanel() {}
    virtual void updateGraphFromLine() {}

    virtual void showAsFloatingWindows() = 0;
    virtual void restoreMinimisedWindows() = 0;
    virtual void showAsTabs() = 0;
    virtual void tileHorizontally() = 0;
    virtual void tileVertically() = 0;

    // The active viewport's overview flips; the thumbnail setting becomes
    // its new visibility. Nothing without an active viewport.
    virtual void toggleOverview() = 0;
    // The filmstrip flips; the filmstrip setting follows.
    virtual void toggleFilmstrip() = 0;

    // The active view split into its three channel views, coloured or grey,
    // shown as documents.
    virtual void splitChannels (bool) {}
    // The channel views of the active group closed; their source becomes
    // the active document.
    virtual void closeImageChannels() {}
    // "Set Locked Views" for the active viewport.
    virtual void showLockDialog() {}

    // The levels dialog on the active view (which is there).
    virtual void adjustImageLevels() = 0;

    // The File Properties window for the active view (which is there).
    virtual void showFileProperties() = 0;
    // The active viewport's visible area onto the clipboard; nothing without
    // an active viewport and view.
    virtual void copyViewToClipboard() = 0;
    virtual void showViewPreferences() = 0;
    virtual void showAboutBox() = 0;

    // The export command on the active document's view: options dialog,
    // save chooser and export task, with the panel's export settings.
    // Nothing without a view.
    virtual void exportActiveView() = 0;
};

// Performs a command. True when the command was handled, also when the
// objects it acts on are missing; false for 4105 and 8964, and for ids the
// viewer does not know.
bool performViewerCommand (juce::CommandID id, PanelCommandHooks& panel);
