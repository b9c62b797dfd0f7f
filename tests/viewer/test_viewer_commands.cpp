// The viewer's command table against a table of the commands written out
// independently here, its conditions over varied states, the key mappings and
// what each command does through recording stand-ins of panel and viewport.

#include "CommandTestTarget.h"

#include "app/ViewerCommandActions.h"
#include "app/ViewerCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
    // --- The oracle: every command with its texts, key and conditions,
    // written out in words; `key` is the letter pressed with Ctrl.
    struct OracleRow
    {
        // id is the numeric command id and name is the qualified enumerator name. key is 0 when
        // the command has no default key. activeWhen and tickedWhen are worded conditions that
        // oracleCondition interprets; an empty activeWhen means always active, and an empty
        // tickedWhen means never ticked.
        int id;
        std::string name, shortName, description, category;
        char key;
        std::string activeWhen, tickedWhen;
    };

    std::vector<OracleRow> oracleTable()
    {
        // There are 41 written rows here. The two loops below add 14 more, giving the 55 rows the
        // table test asserts.
        std::vector<OracleRow> rows = {
            { 4096, "ViewerCommandId::openFile", "Open File", "Choose a file to open", "File", 'o', "", "" },
            { 4104, "ViewerCommandId::closeFile", "Close File", "Close the current open file", "File", 0, "image shown", "" },
            { 4105, "ViewerCommandId::selectImageServerFile", "Select Image Server File", "Choose a file to open from Image Server", "File", 0, "", "" },
            { 4112, "ViewerCommandId::exit", "Exit", "Exits the application", "File", 0, "", "" },
            { 4113, "ViewerCommandId::openSeparateRgb", "Open from separate RGB", "Merges separate R, G, and B channels to create a single image", "File", 0, "", "" },
            { 4128, "ViewerCommandId::fileProperties", "File Properties", "View properties of current open image", "File", 0, "image shown", "" },
            { 4129, "ViewerCommandId::splitRgbChannels", "Split into RGB channels", "Split image into RGB channels", "Image", 0, "split possible, coloured", "channels coloured" },
            { 4130, "ViewerCommandId::rotateRight", "Rotate Right", "Rotate current view 90 degrees clockwise", "View", 0, "image shown", "" },
            { 4131, "ViewerCommandId::rotateLeft", "Rotate Left", "Rotate current view 90 degrees counter-clockwise", "View", 0, "image shown", "" },
            { 4132, "ViewerCommandId::joystickMode", "Joystick Mode", "Toggle joystick mouse operation mode", "View", 0, "image shown", "" },
            { 4133, "ViewerCommandId::splitGrayscaleChannels", "Split into grayscale channels", "Split image into grayscale channels", "Image", 0, "split possible, grey", "channels grey" },
            { 4134, "ViewerCommandId::closeImageChannels", "Close image channels", "Close image channels views", "Image", 0, "channel group", "" },
            { 8192, "ViewerCommandId::zoomIn", "Zoom In", "Zooms in on the current image", "View", 0, "view present and can zoom in", "" },
            { 8193, "ViewerCommandId::zoomOut", "Zoom Out", "Zooms out on the current image", "View", 0, "view present and can zoom out", "" },
            { 8194, "ViewerCommandId::viewThumbnail", "View Image Thumbnail", "Toggle thumbnail view of the current image", "View", 0, "image shown", "overview visible" },
            { 8195, "ViewerCommandId::viewFilmstrip", "View Filmstrip", "Toggle view of open image thumbnails", "View", 0, "", "filmstrip visible" },
            { 8196, "ViewerCommandId::viewMagnifier", "View Magnifier", "Toggle magnifier view of the current image", "View", 0, "image shown", "magnifier flag" },
            { 8964, "ViewerCommandId::seamCarveThumbnail", "Seam Carve Thumbnail", "Test seam carving", "Raw Layers", 0, "view present", "" },
            { 12289, "ViewerCommandId::copyToClipboard", "Copy to Clipboard", "Copy current view to clipboard", "Edit", 'c', "image shown", "" },
            { 12290, "ViewerCommandId::slideAnnotations", "Slide Annotations", "Make notes on current image", "Edit", 0, "image shown", "" },
            { 12291, "ViewerCommandId::rulerTool", "Ruler Tool", "Draw annotation ruler", "View", 0, "own view", "" },
            { 20480, "ViewerCommandId::windowedView", "Windowed view", "Show images in individual windows", "Windows", 0, "has documents", "floating windows" },
            { 20481, "ViewerCommandId::tabbedView", "Tabbed view", "Show images using document tabs", "Windows", 0, "has documents", "tabs" },
            { 20482, "ViewerCommandId::tileHorizontally", "Tile Horizontally", "Arrange windows horizontally", "Windows", 0, "has documents", "" },
            { 20483, "ViewerCommandId::tileVertically", "Tile Vertically", "Arrange windows vertically", "Windows", 0, "has documents", "" },
            { 20484, "ViewerCommandId::scrollLock", "Scroll lock", "Lock current view to other views", "Windows", 0, "locking possible", "" },
            { 20485, "ViewerCommandId::editAnnotations", "Edit Annotations...", "Edit document annotations", "View", 0, "image shown", "" },
            { 20487, "ViewerCommandId::markAnnotationsChanged", "Hidden", "Hidden Cmd", "View", 0, "image shown", "" },
            { 20488, "ViewerCommandId::updateGraphFromLine", "Hidden", "Hidden Cmd", "View", 0, "image shown", "" },
            { 24577, "ViewerCommandId::exportToFile", "Export to file...", "Exports current image to another file", "File", 0, "view present", "" },
            { 24580, "ViewerCommandId::advancedGraphing", "Advanced graphing", "Graph single row or column", "Image", 0, "image shown", "" },
            { 24581, "ViewerCommandId::labelTiles", "Label Tiles", "Label tiles", "View", 0, "", "" },
            { 24582, "ViewerCommandId::smoothMagnifiedPixels", "Smooth magnified pixels", "Smooth scaling of magnified pixels", "View", 0, "image shown", "smooth zoom" },
            { 24583, "ViewerCommandId::viewPreferences", "View Preferences...", "Set default viewer preferences", "View", 0, "", "" },
            { 24832, "ViewerCommandId::arrowTool", "Arrow Tool", "Draw annotation arrow", "Annotations", 0, "own view", "" },
            { 24833, "ViewerCommandId::rectangleTool", "Rectangle Tool", "Draw annotation rectangle", "Annotations", 0, "own view", "" },
            { 24834, "ViewerCommandId::ellipseTool", "Ellipse Tool", "Draw annotation ellipse", "Annotations", 0, "own view", "" },
            { 24835, "ViewerCommandId::freehandTool", "Freehand Tool", "Draw annotation freehand", "Annotations", 0, "own view", "" },
            // The crop tool's tick reads the magnifier flag, as it is written.
            { 24836, "ViewerCommandId::outputCropTool", "Output Crop Tool", "Adjust output cropping rectangle", "Edit", 0, "image shown", "magnifier flag" },
            { 24837, "ViewerCommandId::about", "About", "About", "Help", 0, "", "" },
            { 28672, "ViewerCommandId::adjustImageLevels", "Adjust Image Levels", "Perform image adjustments", "Image", 0, "image shown", "" },
        };
        // The five recent-file commands take ids 4097 to 4101 and share one set of texts. The next
        // id, 4102, is therefore unknown, and the unknown-id tests use it.
        for (int n = 1; n <= 5; ++n)
            rows.push_back ({ 4096 + n, "ViewerCommandId::openMruFile" + std::to_string (n), "Open MRU File",
                              "Choose a recently open file to open", "File", 0, "", "" });
        // The nine raw-layer commands take ids 16385 to 16393. Only the one matching the current
        // raw layer is ticked; 16394 lies past the last and is unknown.
        for (int n = 1; n <= 9; ++n)
            rows.push_back ({ 16384 + n, "ViewerCommandId::viewRawLayer" + std::to_string (n), "View Raw Layer",
                              "Zoom to a particular raw layer", "Raw Layers", 0, "", "current raw layer" });
        return rows;
    }

    // What each worded condition means for a state.
    bool oracleCondition (const std::string& condition, const ViewerCommandState& s, int id)
    {
        // "View present" also needs an active viewport. Stale view or image flags without one
        // therefore make every view-based condition false.
        const bool viewPresent = s.activeViewport && s.viewPresent;
        const bool imageShown = viewPresent && s.imageShown;
        static const std::set<std::string> known = {
            "", "image shown", "view present", "own view", "view present and can zoom in",
            "view present and can zoom out", "has documents", "locking possible", "split possible, coloured",
            "split possible, grey", "channel group", "overview visible", "filmstrip visible", "magnifier flag",
            "smooth zoom", "floating windows", "tabs", "current raw layer", "channels coloured", "channels grey" };
        // A misspelled condition fails here, instead of silently falling through to the final
        // true.
        EXPECT_TRUE (known.count (condition)) << condition;

        if (condition == "image shown") return imageShown;
        if (condition == "view present") return viewPresent;
        // A positive view id is required, so a channel view (id -1) showing an image still
        // disables the annotation tools.
        if (condition == "own view") return imageShown && s.viewId > 0;
        if (condition == "view present and can zoom in") return viewPresent && s.canZoomIn;
        if (condition == "view present and can zoom out") return viewPresent && s.canZoomOut;
        // The document, locking, split, filmstrip and layout conditions read the state alone and
        // do not need an active viewport.
        if (condition == "has documents") return s.documentCount > 0;
        if (condition == "locking possible") return s.lockingPossible;
        if (condition == "split possible, coloured") return s.splitRgbPossible;
        if (condition == "split possible, grey") return s.splitGreyPossible;
        if (condition == "channel group") return s.activeViewport && s.inChannelGroup;
        if (condition == "overview visible") return s.activeViewport && s.overviewShown;
        if (condition == "filmstrip visible") return s.filmstripShown;
        if (condition == "magnifier flag") return s.activeViewport && s.magnifierFlag;
        if (condition == "smooth zoom") return s.activeViewport && s.smoothZoom;
        if (condition == "channels coloured") return s.activeViewport && s.channelsColoured;
        if (condition == "channels grey") return s.activeViewport && s.channelsGrey;
        if (condition == "floating windows") return ! s.tabbedLayout;
        if (condition == "tabs") return s.tabbedLayout;
        // The id is only needed for this condition. For example, raw layer 2 ticks id 16385 + 2 =
        // 16387. A layer of -1, or no image shown, ticks none.
        if (condition == "current raw layer") return imageShown && s.currentRawLayer >= 0 && id == 16385 + s.currentRawLayer;
        // Only the empty condition reaches this line, since the known-set check above catches any
        // other word. It means unconditionally true.
        return true;
    }

    // The states the table is checked over.
    std::vector<std::pair<std::string, ViewerCommandState>> variedStates()
    {
        std::vector<std::pair<std::string, ViewerCommandState>> states;
        states.push_back ({ "nothing open", {} });

        auto slide = slideOpenState();
        states.push_back ({ "slide open", slide });

        // viewId -1 makes the "own view" condition false while the image stays shown.
        // inChannelGroup and channelsGrey switch on the channel-group commands.
        auto channel = slide;
        channel.viewId = -1;
        channel.inChannelGroup = true;
        channel.channelsGrey = channel.splitRgbPossible = true;
        channel.documentCount = 2;
        states.push_back ({ "channel view", channel });

        // A view is present but shows no image. The zoom commands must be active while every
        // image-shown command is inactive.
        auto noImage = ViewerCommandState {};
        noImage.activeViewport = noImage.viewPresent = true;
        noImage.viewId = 1;
        noImage.canZoomIn = noImage.canZoomOut = true;
        noImage.documentCount = 1;
        states.push_back ({ "view without image", noImage });

        // The view and overlay flags are set but activeViewport is false. Every condition that
        // reads them through the viewport must come out false, including the raw-layer tick for
        // layer 0.
        auto flagsWithoutViewport = ViewerCommandState {};
        flagsWithoutViewport.viewPresent = flagsWithoutViewport.imageShown = true;
        flagsWithoutViewport.overviewShown = flagsWithoutViewport.magnifierFlag = flagsWithoutViewport.smoothZoom = true;
        flagsWithoutViewport.currentRawLayer = 0;
        states.push_back ({ "stale flags, no active viewport", flagsWithoutViewport });

        // tabbedLayout false ticks the windowed-view command instead of the tabbed one, and the
        // split and locking commands become active.
        auto twoFloating = slide;
        twoFloating.documentCount = 2;
        twoFloating.tabbedLayout = false;
        twoFloating.lockingPossible = twoFloating.splitRgbPossible = twoFloating.splitGreyPossible = true;
        twoFloating.channelsColoured = true;
        states.push_back ({ "two documents, floating", twoFloating });

        // canZoomIn false disables zoom in. The flags cleared here untick their toggles, and raw
        // layer -1 ticks no raw-layer command.
        auto limits = slide;
        limits.canZoomIn = false;
        limits.overviewShown = limits.magnifierFlag = limits.smoothZoom = limits.filmstripShown = false;
        limits.currentRawLayer = -1;
        states.push_back ({ "finest level at 300 %, flags off, no matching level", limits });

        // Raw layer 8 checks the last raw-layer id, 16393.
        auto coarsest = slide;
        coarsest.canZoomOut = false;
        coarsest.currentRawLayer = 8;
        states.push_back ({ "coarsest level, ninth file level", coarsest });
        return states;
    }

    // A missing id records a failure but returns a default row, so the test goes on without
    // dereferencing null.
    const ViewerCommandRow& tableRowOf (int id)
    {
        const auto* found = findViewerCommand (id);
        EXPECT_NE (found, nullptr) << id;
        static const ViewerCommandRow none {};
        return found != nullptr ? *found : none;
    }
}

TEST (ViewerCommands, TableHoldsEveryCommandWithItsTextsAndKeys)
{
    const auto rows = oracleTable();
    ASSERT_EQ (rows.size(), 55u);
    EXPECT_EQ (viewerCommandTable().size(), rows.size());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto& command = tableRowOf (row.id);
        // The table stores the bare enumerator name, and the oracle row carries the
        // "ViewerCommandId::" prefix.
        EXPECT_EQ ("ViewerCommandId::" + std::string (command.name), row.name);

        juce::ApplicationCommandInfo info (row.id);
        ASSERT_TRUE (fillViewerCommandInfo (row.id, {}, info));
        EXPECT_EQ (info.shortName, juce::String (row.shortName));
        EXPECT_EQ (info.description, juce::String (row.description));
        EXPECT_EQ (info.categoryName, juce::String (row.category));
        // Apart from the disabled and ticked bits, no flag may be set on any command.
        EXPECT_EQ (info.flags & ~(juce::ApplicationCommandInfo::isDisabled | juce::ApplicationCommandInfo::isTicked), 0);
        if (row.key != 0)
        {
            ASSERT_EQ (info.defaultKeypresses.size(), 1);
            // Each key command has exactly one default keypress: its letter with the command
            // modifier.
            EXPECT_EQ (info.defaultKeypresses[0], juce::KeyPress (row.key, juce::ModifierKeys::commandModifier, 0));
        }
        else
        {
            EXPECT_TRUE (info.defaultKeypresses.isEmpty());
        }
    }
}

TEST (ViewerCommands, ActiveAndTickedFollowTheTableOverVariedStates)
{
    for (const auto& [label, state] : variedStates())
        for (const auto& row : oracleTable())
        {
            SCOPED_TRACE (label + ", command " + std::to_string (row.id));
            const auto& command = tableRowOf (row.id);
            EXPECT_EQ (tableSaysActive (command, state), oracleCondition (row.activeWhen, state, row.id));
            EXPECT_EQ (tableSaysTicked (command, state), ! row.tickedWhen.empty() && oracleCondition (row.tickedWhen, state, row.id));

            // The info the manager sees: active as the table says; the tick
            // only where the table gives one.
            juce::ApplicationCommandInfo info (row.id);
            // The return value is not checked here, because the table test already showed every
            // oracle id is known.
            fillViewerCommandInfo (row.id, state, info);
            const bool active = oracleCondition (row.activeWhen, state, row.id);
            // A command is enabled exactly when the isDisabled bit is clear, and that must match
            // the oracle's active condition for the state.
            EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0, active);
            EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0,
                       ! row.tickedWhen.empty() && oracleCondition (row.tickedWhen, state, row.id));
        }
}

TEST (ViewerCommands, RawLayerTickFollowsTheDisplayedLayerSize)
{
    const std::vector<juce::Point<int>> levels = { { 2220, 2967 }, { 555, 741 }, { 277, 370 } };
    // Matching needs both axes equal to one of the file's level sizes.
    EXPECT_EQ (findRawLayerIndex ({ 2220, 2967 }, levels), 0);
    EXPECT_EQ (findRawLayerIndex ({ 277, 370 }, levels), 2);
    // A layer made only by halving, and one matching in one axis only.
    EXPECT_EQ (findRawLayerIndex ({ 1110, 1483 }, levels), -1);
    EXPECT_EQ (findRawLayerIndex ({ 555, 740 }, levels), -1);
    EXPECT_EQ (findRawLayerIndex ({ 555, 741 }, {}), -1);

    auto state = slideOpenState();
    // The index found is 2, so only id 16385 + 2 = 16387 is expected to carry a tick.
    state.currentRawLayer = findRawLayerIndex ({ 277, 370 }, levels);
    std::vector<int> ticked;
    for (int id = ViewerCommandId::viewRawLayer1; id <= ViewerCommandId::viewRawLayer9; ++id)
    {
        juce::ApplicationCommandInfo info (id);
        fillViewerCommandInfo (id, state, info);
        if (info.flags & juce::ApplicationCommandInfo::isTicked)
            ticked.push_back (id);
    }
    EXPECT_EQ (ticked, std::vector<int> { 16387 });
}

TEST (ViewerCommands, UnknownIdLeavesTheInfoUntouched)
{
    // 20486 is the gap before 20487, 4102 follows the last recent-file id, 16394 follows the last
    // raw layer, and 0x7fffffff is the largest int.
    for (int id : { 0, 20486, 4102, 16394, 0x7fffffff })
    {
        juce::ApplicationCommandInfo info (id);
        // Every field is set beforehand so the test can prove an unknown id leaves all of them,
        // including the keypress, unchanged.
        info.setInfo ("before", "kept", "Mine", juce::ApplicationCommandInfo::isTicked);
        info.addDefaultKeypress ('x', juce::ModifierKeys::altModifier);
        EXPECT_FALSE (fillViewerCommandInfo (id, slideOpenState(), info));
        EXPECT_EQ (info.shortName, "before");
        EXPECT_EQ (info.description, "kept");
        EXPECT_EQ (info.categoryName, "Mine");
        EXPECT_EQ (info.flags, juce::ApplicationCommandInfo::isTicked);
        EXPECT_EQ (info.defaultKeypresses.size(), 1);
    }
}

TEST (ViewerCommands, RegisteredInMenuOrderWithoutTheGraphLineCommand)
{
    // There are 54 ids in menu order. 20488, the graph-from-line command, is absent, even though
    // the command table holds it.
    const juce::Array<juce::CommandID> expected = {
        4128, 12289, 24837, 4096, 4104, 4112, 8192, 8193, 4105, 8194, 8195, 8196, 4097, 4098, 4099, 4100, 4101,
        16385, 16386, 16387, 16388, 16389, 16390, 16391, 16392, 16393, 8964, 4129, 4130, 4131, 20480, 20481,
        28672, 12291, 20482, 20483, 20484, 4132, 12290, 24832, 24833, 24834, 20485, 24835, 20487, 4133, 4134,
        24577, 4113, 24836, 24580, 24581, 24582, 24583 };
    EXPECT_EQ (viewerCommandOrder(), expected);
}

TEST (ViewerCommands, KeyMappingsHoldOnlyOpenAndCopy)
{
    CommandTestManager commands;
    auto* mappings = commands.manager.getKeyMappings();

    std::map<int, std::vector<juce::KeyPress>> keys;
    // Only the registered commands are walked, so the expected keys come from the 54 registered
    // ids.
    for (auto id : viewerCommandOrder())
        for (const auto& key : mappings->getKeyPressesAssignedToCommand (id))
            keys[id].push_back (key);

    const std::map<int, std::vector<juce::KeyPress>> expected = {
        { 4096, { juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0) } },
        { 12289, { juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0) } } };
    EXPECT_EQ (keys, expected);
    // JUCE's commandModifier is Ctrl outside macOS, so these Ctrl lookups find the two commands
    // there.
    EXPECT_EQ (mappings->findCommandForKeyPress (juce::KeyPress ('o', juce::ModifierKeys::ctrlModifier, 0)), 4096);
    EXPECT_EQ (mappings->findCommandForKeyPress (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0)), 12289);
    // The same letter without a modifier is bound to nothing and returns 0.
    EXPECT_EQ (mappings->findCommandForKeyPress (juce::KeyPress ('o', 0, 0)), 0);
    // 20488 is never registered.
    EXPECT_EQ (commands.manager.getCommandForID (ViewerCommandId::updateGraphFromLine), nullptr);
    EXPECT_EQ (commands.manager.getNumCommands(), 54);
}

// ---------------------------------------------------------------------------
// What the commands do.

namespace
{
    // This viewport shares the panel's log. Its getters return the fields below, so toggle
    // commands see the current value and flip it.
    struct FakeViewport : ViewportCommandHooks
    {
        std::vector<std::string>& log;
        bool view = true;
        int rotation = 0;
        bool labels = false;
        bool smooth = true;
        std::vector<juce::Point<int>> levels = { { 4000, 3000 }, { 2000, 1500 }, { 1000, 750 } };

        explicit FakeViewport (std::vector<std::string>& sharedLog) : log (sharedLog) {}

        void describeForCommands (ViewerCommandState&) override {}
        bool hasView() override { return view; }
        int getRotation() override { return rotation; }
        // Every rotation request is logged, but the rotation is only stored when a view exists. A
        // test without a view can therefore check both the log and the unchanged rotation.
        void setRotation (int r, bool relay) override
        {
            log.push_back ("rotation " + std::to_string (r) + (relay ? " relayed" : ""));
            if (view)
                rotation = r;
        }
        void refreshVisibleArea() override { log.push_back ("visible area"); }
        void toggleJoystick() override { log.push_back ("joystick"); }
        // Zooming reports success only when a view exists, yet the request is always logged.
        bool zoomIn (bool relay) override { log.push_back (std::string ("zoom in") + (relay ? " relayed" : "")); return view; }
        bool zoomOut (bool relay) override { log.push_back (std::string ("zoom out") + (relay ? " relayed" : "")); return view; }
        // Without a view there are no level sizes, so a raw-layer command has no level to show.
        std::vector<juce::Point<int>> getFileLevelSizes() override { return view ? levels : std::vector<juce::Point<int>> {}; }
        void showLevel (int w, int h) override { log.push_back ("level " + std::to_string (w) + "x" + std::to_string (h)); }
        void setAnnotationsModified() override { log.push_back ("annotations modified"); }
        bool getTileLabels() override { return labels; }
        void setTileLabels (bool on) override { labels = on; log.push_back (on ? "labels on" : "labels off"); }
        void emptyTileMap() override { log.push_back ("tile map emptied"); }
        bool getSmoothZoom() override { return smooth; }
        void setSmoothZoom (bool on) override { smooth = on; log.push_back (on ? "smooth on" : "smooth off"); }
        void setViewSmoothing (bool on) override { log.push_back (on ? "view smoothing on" : "view smoothing off"); }
        void setTool (int kind) override { log.push_back ("tool " + std::to_string (kind)); }
        void editAnnotations() override { log.push_back ("annotations dialog"); }
        void toggleMagnifier() override { log.push_back ("magnifier"); }
    };

    // The log is declared before the viewport, so the viewport's reference binds to an already
    // constructed member.
    struct FakePanel : PanelCommandHooks
    {
        std::vector<std::string> log;
        FakeViewport viewport { log };
        bool hasViewport = true;

        // Setting hasViewport to false returns null here, which exercises the commands'
        // no-viewport path.
        ViewportCommandHooks* getActiveViewportHooks() override { return hasViewport ? &viewport : nullptr; }
        void openFileFromChooser() override { log.push_back ("chooser"); }
        void openRecentFile (int n) override { log.push_back ("recent " + std::to_string (n)); }
        void openFromSeparateChannels() override { log.push_back ("separate channels"); }
        void closeActiveDocument() override { log.push_back ("close active"); }
        void exitApplication() override { log.push_back ("exit"); }
        void showAsFloatingWindows() override { log.push_back ("floating"); }
        void restoreMinimisedWindows() override { log.push_back ("restore minimised"); }
        void showAsTabs() override { log.push_back ("tabs"); }
        void tileHorizontally() override { log.push_back ("tile horizontally"); }
        void tileVertically() override { log.push_back ("tile vertically"); }
        void toggleGraphPanel() override { log.push_back ("graph panel"); }
        void updateGraphFromLine() override { log.push_back ("graph from line"); }
        void toggleOverview() override { log.push_back ("overview"); }
        void toggleFilmstrip() override { log.push_back ("filmstrip"); }
        void exportActiveView() override { log.push_back ("export"); }
        void splitChannels (bool grey) override { log.push_back (grey ? "split grey" : "split coloured"); }
        void closeImageChannels() override { log.push_back ("close channels"); }
        void showLockDialog() override { log.push_back ("lock dialog"); }
        void adjustImageLevels() override { log.push_back ("levels"); }
        void showFileProperties() override { log.push_back ("file properties"); }
        void copyViewToClipboard() override { log.push_back ("copy"); }
        void showViewPreferences() override { log.push_back ("preferences"); }
        void showAboutBox() override { log.push_back ("about"); }
    };

    using Log = std::vector<std::string>;
}

// From rotation 0, right gives 1 and left gives 3, each followed by a visible-area refresh. The
// raw-layer ids index the three level sizes, so 16388 and 16393 show nothing and yet count as
// performed. The toggles flip labels off to on and smoothing on to off.
TEST (ViewerCommandActions, EachPerformedCommandDoesWhatTheActionTableSays)
{
    // With a viewport whose view shows a three-level file at rotation 0,
    // tile labels off and smoothing on.
    const std::vector<std::pair<int, Log>> cases = {
        { 4096, { "chooser" } },
        { 4097, { "recent 1" } },
        { 4101, { "recent 5" } },
        { 4104, { "close active" } },
        { 4112, { "exit" } },
        { 4113, { "separate channels" } },
        { 4130, { "rotation 1 relayed", "visible area" } },
        { 4131, { "rotation 3 relayed", "visible area" } },
        { 4129, { "split coloured" } },
        { 4132, { "joystick" } },
        { 4133, { "split grey" } },
        { 4134, { "close channels" } },
        { 8196, { "magnifier" } },
        { 20484, { "lock dialog" } },
        { 8192, { "zoom in relayed" } },
        { 8193, { "zoom out relayed" } },
        { 8194, { "overview" } },
        { 8195, { "filmstrip" } },
        { 12290, {} },
        { 12291, { "tool 4" } },
        { 24832, { "tool 3" } },
        { 24833, { "tool 1" } },
        { 24834, { "tool 2" } },
        { 24835, { "tool 0" } },
        { 24836, { "tool 5" } },
        { 20485, { "annotations dialog" } },
        { 24577, { "export" } },
        { 16385, { "level 4000x3000" } },
        { 16387, { "level 1000x750" } },
        { 16388, {} },
        { 16393, {} },
        { 20480, { "floating" } },
        { 20481, { "restore minimised", "tabs" } },
        { 20482, { "tile horizontally" } },
        { 20483, { "tile vertically" } },
        { 20487, { "annotations modified" } },
        { 20488, { "graph from line" } },
        { 24580, { "graph panel" } },
        { 24581, { "labels on", "tile map emptied" } },
        { 24582, { "smooth off", "view smoothing off", "visible area" } },
        { 28672, { "levels" } },
        { 4128, { "file properties" } },
        { 12289, { "copy" } },
        { 24583, { "preferences" } },
        { 24837, { "about" } },
    };

    std::set<int> performed;
    for (const auto& [id, expected] : cases)
    {
        SCOPED_TRACE (id);
        FakePanel panel;
        // A fresh panel per case keeps each log to that one command's effects.
        EXPECT_TRUE (performViewerCommand (id, panel));
        EXPECT_EQ (panel.log, expected);
        performed.insert (id);
    }

    // Every command of the table but the two never performed is performed
    // (the recent-file siblings included).
    for (const auto& command : viewerCommandTable())
    {
        // These two ids are expected to be refused, as the next test shows. Every other table
        // command must report that it was performed.
        if (command.id == 4105 || command.id == 8964)
            continue;
        FakePanel panel;
        EXPECT_TRUE (performViewerCommand (command.id, panel)) << command.id;
    }
}

TEST (ViewerCommandActions, UnbuiltAndUnknownCommandsAreNotPerformed)
{
    // Refused commands must leave no trace on the panel or the viewport.
    for (int id : { 4105, 8964, 20486, 0, 4102, 16394, 99999 })
    {
        FakePanel panel;
        EXPECT_FALSE (performViewerCommand (id, panel)) << id;
        EXPECT_TRUE (panel.log.empty()) << id;
    }
}

TEST (ViewerCommandActions, FourRotationsRightReturnToTheStartAndLeftTurnsBack)
{
    FakePanel panel;
    std::vector<int> seen;
    // Each right turn adds one, wrapping from 3 to 0. Each left turn subtracts one, so from 0 it
    // gives 3 and then 2.
    for (int i = 0; i < 4; ++i)
    {
        performViewerCommand (ViewerCommandId::rotateRight, panel);
        seen.push_back (panel.viewport.rotation);
    }
    EXPECT_EQ (seen, (std::vector<int> { 1, 2, 3, 0 }));

    performViewerCommand (ViewerCommandId::rotateLeft, panel);
    EXPECT_EQ (panel.viewport.rotation, 3);
    performViewerCommand (ViewerCommandId::rotateLeft, panel);
    EXPECT_EQ (panel.viewport.rotation, 2);
}

TEST (ViewerCommandActions, ToggleCommandsFlipBackAndForth)
{
    FakePanel panel;
    performViewerCommand (ViewerCommandId::labelTiles, panel);
    performViewerCommand (ViewerCommandId::labelTiles, panel);
    performViewerCommand (ViewerCommandId::smoothMagnifiedPixels, panel);
    performViewerCommand (ViewerCommandId::smoothMagnifiedPixels, panel);
    // Each labels toggle is followed by emptying the tile map. Each smoothing toggle sets the
    // viewport flag, then the view's smoothing, then refreshes the visible area.
    EXPECT_EQ (panel.log, (Log { "labels on", "tile map emptied", "labels off", "tile map emptied",
                                 "smooth off", "view smoothing off", "visible area",
                                 "smooth on", "view smoothing on", "visible area" }));
}

TEST (ViewerCommandActions, MissingViewportOrViewDoesNothingAndStillCountsAsHandled)
{
    // This includes 28672 and 4128, which act through the panel. Without an active viewport they
    // are still expected to log nothing.
    const std::vector<int> viewportCommands = { 4130, 4131, 4132, 8192, 8193, 16385, 16393, 20487, 24581, 24582,
                                                12291, 24836, 20485, 28672, 4128 };

    for (int id : viewportCommands)
    {
        FakePanel panel;
        panel.hasViewport = false;
        EXPECT_TRUE (performViewerCommand (id, panel)) << id;
        EXPECT_TRUE (panel.log.empty()) << id;
    }

    // A viewport without a view: only its own flag changes (smoothing) and
    // the steps the viewport itself refuses (zoom) are still asked of it.
    const std::vector<std::pair<int, Log>> withoutView = {
        { 4130, {} },
        { 4131, {} },
        { 16385, {} },
        { 20487, {} },
        { 24581, {} },
        { 24833, {} },
        { 24836, {} },
        { 20485, {} },
        { 24582, { "smooth off" } },
        { 28672, {} },
        { 4128, {} },
        { 8192, { "zoom in relayed" } },
        { 4132, { "joystick" } },
    };
    // The rotation stays 0 for every command here, and the empty logs show setRotation is never
    // asked without a view.
    for (const auto& [id, expected] : withoutView)
    {
        FakePanel panel;
        panel.viewport.view = false;
        EXPECT_TRUE (performViewerCommand (id, panel)) << id;
        EXPECT_EQ (panel.log, expected) << id;
        EXPECT_EQ (panel.viewport.rotation, 0);
    }
}
