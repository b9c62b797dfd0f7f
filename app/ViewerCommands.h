#pragma once
// The viewer's command table as data: for every command its texts, its
// default key and when it is active or ticked, decided over a plain
// description of the moment (ViewerCommandState). The document panel answers
// the command manager from it; tests read it without a window.

#include "app/ViewerCommandId.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// What the conditions of the commands look at: the panel's active document
// (its viewport, the viewport's view and the view's image) and the panel.
struct ViewerCommandState
{
    // --- The active viewport.
    bool activeViewport = false;   // the panel has an active viewport
    bool viewPresent = false;      // ... and it has a view
    bool imageShown = false;       // ... and the view has a displayed layer
    int viewId = 0;                // the view's id; channel views have negative ids
    bool canZoomIn = false;        // the view can make a zoom step in
    bool canZoomOut = false;       // ... or out
    bool overviewShown = false;    // the viewport's overview is visible
    bool magnifierFlag = false;    // the viewport's show-magnifier flag
    bool smoothZoom = false;       // the viewport's smooth-zoom flag
    // Index in the file's level list (full resolution first) of the level
    // whose size equals the displayed layer's; -1 when none does.
    int currentRawLayer = -1;
    bool splitRgbPossible = false;     // a coloured channel split can be made
    bool splitGreyPossible = false;    // a grey channel split can be made
    bool inChannelGroup = false;       // leads a channel split or is a channel view
    bool channelsColoured = false;     // its channel views (or it, as one) show their colour
    bool channelsGrey = false;         // ... show grey
    bool lockingPossible = false;      // the view can be locked to others

    // --- The panel and the main window.
    int documentCount = 0;
    bool tabbedLayout = true;      // tabs; false: floating windows
    bool filmstripShown = false;
};

// One row of the table.
struct ViewerCommandRow
{
    using Condition = bool (*) (const ViewerCommandState&, juce::CommandID);

    juce::CommandID id;
    const char* name;          // the identifier in ViewerCommandId
    const char* shortName;
    const char* description;
    const char* category;
    int keyCode;               // default key, 0 for none
    int keyModifiers;
    Condition activeWhen;      // null: always active
    Condition tickedWhen;      // null: the tick is never set
};

// Every command of the viewer, 20488 included.
const std::vector<ViewerCommandRow>& viewerCommandTable();

// The row of an id, or null.
const ViewerCommandRow* findViewerCommand (juce::CommandID id);

// The commands the panel registers, in the order it lists them. 20488 is
// not among them: it is reached only by direct invocation.
const juce::Array<juce::CommandID>& viewerCommandOrder();

// The table's conditions for a command to be active and ticked.
bool tableSaysActive (const ViewerCommandRow& row, const ViewerCommandState& state);
bool tableSaysTicked (const ViewerCommandRow& row, const ViewerCommandState& state);

// Describes the command for the command manager: texts and category with no
// flags, the default key, then the active and ticked states. An id not in the table leaves the info untouched;
// the answer says whether the id was found.
bool fillViewerCommandInfo (juce::CommandID id, const ViewerCommandState& state, juce::ApplicationCommandInfo& info);

// The index of the level whose width and height equal the displayed
// layer's, or -1; levels are listed full resolution first.
int findRawLayerIndex (juce::Point<int> displayedLayerSize, const std::vector<juce::Point<int>>& levelSizes);
