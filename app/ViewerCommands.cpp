/*
 * Keeps the viewer's commands as one constant table of rows, each holding its texts, its default
 * key and two optional condition functions over a ViewerCommandState. The conditions read only the
 * state's flags, and several build on imageShown, so that such a command needs an active viewport,
 * a view and a displayed layer. fillViewerCommandInfo finds a row by id and turns it into the
 * command manager's info, with tableSaysActive and tableSaysTicked giving the states.
 * viewerCommandOrder gives the registration order apart from the table's own order, and
 * findRawLayerIndex computes the state's currentRawLayer from the view's level sizes.
 */
#include "app/ViewerCommands.h"

namespace
{
    using S = ViewerCommandState;
    using juce::CommandID;
    namespace C = ViewerCommandId;

    // --- Active when
    bool imageShown (const S& s, CommandID) { return s.activeViewport && s.viewPresent && s.imageShown; }
    // Needs a view but no displayed layer, so export and seam carving become active before the
    // image commands do.
    bool viewPresent (const S& s, CommandID) { return s.activeViewport && s.viewPresent; }
    // Channel views carry negative ids, so the drawing tools guarded by this are inactive on them;
    // a view id of 0 fails as well.
    bool ownView (const S& s, CommandID id) { return imageShown (s, id) && s.viewId > 0; }
    // The view's own zoom answer counts only together with the viewport and view checks.
    bool canZoomIn (const S& s, CommandID id) { return viewPresent (s, id) && s.canZoomIn; }
    bool canZoomOut (const S& s, CommandID id) { return viewPresent (s, id) && s.canZoomOut; }
    // These panel-level conditions do not check activeViewport; they read their flags exactly as
    // they were filled in.
    bool hasDocuments (const S& s, CommandID) { return s.documentCount > 0; }
    bool lockingPossible (const S& s, CommandID) { return s.lockingPossible; }
    bool splitRgbPossible (const S& s, CommandID) { return s.splitRgbPossible; }
    bool splitGreyPossible (const S& s, CommandID) { return s.splitGreyPossible; }
    // Channel-group membership counts only with an active viewport.
    bool inChannelGroup (const S& s, CommandID) { return s.activeViewport && s.inChannelGroup; }

    // --- Ticked when
    bool overviewShown (const S& s, CommandID) { return s.activeViewport && s.overviewShown; }
    // The filmstrip tick needs no active viewport.
    bool filmstripShown (const S& s, CommandID) { return s.filmstripShown; }
    // Also the crop tool's tick: it reads the magnifier flag.
    bool magnifierFlag (const S& s, CommandID) { return s.activeViewport && s.magnifierFlag; }
    bool smoothZoom (const S& s, CommandID) { return s.activeViewport && s.smoothZoom; }
    bool channelsColoured (const S& s, CommandID) { return s.activeViewport && s.channelsColoured; }
    bool channelsGrey (const S& s, CommandID) { return s.activeViewport && s.channelsGrey; }
    // The two layout commands read the same flag from opposite sides, so exactly one of them is
    // ticked at a time.
    bool floatingLayout (const S& s, CommandID) { return ! s.tabbedLayout; }
    bool tabbedLayout (const S& s, CommandID) { return s.tabbedLayout; }
    bool isCurrentRawLayer (const S& s, CommandID id)
    {
        // Ticks the raw-layer command whose offset from viewRawLayer1 equals currentRawLayer. With
        // currentRawLayer 2, viewRawLayer3 is ticked; with -1, or with an index beyond the nine
        // commands, none is. A displayed layer is required as well.
        return imageShown (s, id) && s.currentRawLayer >= 0 && id == C::viewRawLayer1 + s.currentRawLayer;
    }

    // commandModifier is Cmd on macOS and Ctrl elsewhere, so Open and Copy follow each platform's
    // convention.
    constexpr int ctrl = juce::ModifierKeys::commandModifier;

    // Each row gives the id, name, short name, description, category, key code and modifiers, then
    // the active and ticked conditions. A null active condition keeps the command always active,
    // as for the recent files, raw layers, label tiles, preferences and about. The raw layers can
    // therefore be chosen without a view, and performing one then does nothing.
    const std::vector<ViewerCommandRow> table = {
        { C::openFile, "openFile", "Open File", "Choose a file to open", "File", 'o', ctrl, nullptr, nullptr },
        { C::openMruFile1, "openMruFile1", "Open MRU File", "Choose a recently open file to open", "File", 0, 0, nullptr, nullptr },
        { C::openMruFile2, "openMruFile2", "Open MRU File", "Choose a recently open file to open", "File", 0, 0, nullptr, nullptr },
        { C::openMruFile3, "openMruFile3", "Open MRU File", "Choose a recently open file to open", "File", 0, 0, nullptr, nullptr },
        { C::openMruFile4, "openMruFile4", "Open MRU File", "Choose a recently open file to open", "File", 0, 0, nullptr, nullptr },
        { C::openMruFile5, "openMruFile5", "Open MRU File", "Choose a recently open file to open", "File", 0, 0, nullptr, nullptr },
        { C::closeFile, "closeFile", "Close File", "Close the current open file", "File", 0, 0, imageShown, nullptr },
        { C::selectImageServerFile, "selectImageServerFile", "Select Image Server File", "Choose a file to open from Image Server", "File", 0, 0, nullptr, nullptr },
        { C::exit, "exit", "Exit", "Exits the application", "File", 0, 0, nullptr, nullptr },
        { C::openSeparateRgb, "openSeparateRgb", "Open from separate RGB", "Merges separate R, G, and B channels to create a single image", "File", 0, 0, nullptr, nullptr },
        { C::fileProperties, "fileProperties", "File Properties", "View properties of current open image", "File", 0, 0, imageShown, nullptr },
        { C::splitRgbChannels, "splitRgbChannels", "Split into RGB channels", "Split image into RGB channels", "Image", 0, 0, splitRgbPossible, channelsColoured },
        { C::rotateRight, "rotateRight", "Rotate Right", "Rotate current view 90 degrees clockwise", "View", 0, 0, imageShown, nullptr },
        { C::rotateLeft, "rotateLeft", "Rotate Left", "Rotate current view 90 degrees counter-clockwise", "View", 0, 0, imageShown, nullptr },
        { C::joystickMode, "joystickMode", "Joystick Mode", "Toggle joystick mouse operation mode", "View", 0, 0, imageShown, nullptr },
        { C::splitGrayscaleChannels, "splitGrayscaleChannels", "Split into grayscale channels", "Split image into grayscale channels", "Image", 0, 0, splitGreyPossible, channelsGrey },
        { C::closeImageChannels, "closeImageChannels", "Close image channels", "Close image channels views", "Image", 0, 0, inChannelGroup, nullptr },
        { C::zoomIn, "zoomIn", "Zoom In", "Zooms in on the current image", "View", 0, 0, canZoomIn, nullptr },
        { C::zoomOut, "zoomOut", "Zoom Out", "Zooms out on the current image", "View", 0, 0, canZoomOut, nullptr },
        { C::viewThumbnail, "viewThumbnail", "View Image Thumbnail", "Toggle thumbnail view of the current image", "View", 0, 0, imageShown, overviewShown },
        { C::viewFilmstrip, "viewFilmstrip", "View Filmstrip", "Toggle view of open image thumbnails", "View", 0, 0, nullptr, filmstripShown },
        { C::viewMagnifier, "viewMagnifier", "View Magnifier", "Toggle magnifier view of the current image", "View", 0, 0, imageShown, magnifierFlag },
        { C::seamCarveThumbnail, "seamCarveThumbnail", "Seam Carve Thumbnail", "Test seam carving", "Raw Layers", 0, 0, viewPresent, nullptr },
        { C::copyToClipboard, "copyToClipboard", "Copy to Clipboard", "Copy current view to clipboard", "Edit", 'c', ctrl, imageShown, nullptr },
        { C::slideAnnotations, "slideAnnotations", "Slide Annotations", "Make notes on current image", "Edit", 0, 0, imageShown, nullptr },
        { C::rulerTool, "rulerTool", "Ruler Tool", "Draw annotation ruler", "View", 0, 0, ownView, nullptr },
        { C::viewRawLayer1, "viewRawLayer1", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer2, "viewRawLayer2", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer3, "viewRawLayer3", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer4, "viewRawLayer4", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer5, "viewRawLayer5", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer6, "viewRawLayer6", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer7, "viewRawLayer7", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer8, "viewRawLayer8", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::viewRawLayer9, "viewRawLayer9", "View Raw Layer", "Zoom to a particular raw layer", "Raw Layers", 0, 0, nullptr, isCurrentRawLayer },
        { C::windowedView, "windowedView", "Windowed view", "Show images in individual windows", "Windows", 0, 0, hasDocuments, floatingLayout },
        { C::tabbedView, "tabbedView", "Tabbed view", "Show images using document tabs", "Windows", 0, 0, hasDocuments, tabbedLayout },
        { C::tileHorizontally, "tileHorizontally", "Tile Horizontally", "Arrange windows horizontally", "Windows", 0, 0, hasDocuments, nullptr },
        { C::tileVertically, "tileVertically", "Tile Vertically", "Arrange windows vertically", "Windows", 0, 0, hasDocuments, nullptr },
        { C::scrollLock, "scrollLock", "Scroll lock", "Lock current view to other views", "Windows", 0, 0, lockingPossible, nullptr },
        { C::editAnnotations, "editAnnotations", "Edit Annotations...", "Edit document annotations", "View", 0, 0, imageShown, nullptr },
        { C::markAnnotationsChanged, "markAnnotationsChanged", "Hidden", "Hidden Cmd", "View", 0, 0, imageShown, nullptr },
        { C::updateGraphFromLine, "updateGraphFromLine", "Hidden", "Hidden Cmd", "View", 0, 0, imageShown, nullptr },
        { C::exportToFile, "exportToFile", "Export to file...", "Exports current image to another file", "File", 0, 0, viewPresent, nullptr },
        { C::advancedGraphing, "advancedGraphing", "Advanced graphing", "Graph single row or column", "Image", 0, 0, imageShown, nullptr },
        { C::labelTiles, "labelTiles", "Label Tiles", "Label tiles", "View", 0, 0, nullptr, nullptr },
        { C::smoothMagnifiedPixels, "smoothMagnifiedPixels", "Smooth magnified pixels", "Smooth scaling of magnified pixels", "View", 0, 0, imageShown, smoothZoom },
        { C::viewPreferences, "viewPreferences", "View Preferences...", "Set default viewer preferences", "View", 0, 0, nullptr, nullptr },
        { C::arrowTool, "arrowTool", "Arrow Tool", "Draw annotation arrow", "Annotations", 0, 0, ownView, nullptr },
        { C::rectangleTool, "rectangleTool", "Rectangle Tool", "Draw annotation rectangle", "Annotations", 0, 0, ownView, nullptr },
        { C::ellipseTool, "ellipseTool", "Ellipse Tool", "Draw annotation ellipse", "Annotations", 0, 0, ownView, nullptr },
        { C::freehandTool, "freehandTool", "Freehand Tool", "Draw annotation freehand", "Annotations", 0, 0, ownView, nullptr },
        { C::outputCropTool, "outputCropTool", "Output Crop Tool", "Adjust output cropping rectangle", "Edit", 0, 0, imageShown, magnifierFlag },
        { C::about, "about", "About", "About", "Help", 0, 0, nullptr, nullptr },
        { C::adjustImageLevels, "adjustImageLevels", "Adjust Image Levels", "Perform image adjustments", "Image", 0, 0, imageShown, nullptr },
    };
}

const std::vector<ViewerCommandRow>& viewerCommandTable()
{
    // Returns the file-scope table itself, which lives for the whole program.
    return table;
}

const ViewerCommandRow* findViewerCommand (juce::CommandID id)
{
    // Linear search over the rows; if an id appeared twice, the first row would win.
    for (const auto& row : table)
        if (row.id == id)
            return &row;
    return nullptr;
}

const juce::Array<juce::CommandID>& viewerCommandOrder()
{
    // Built once, on the first call, and shared by every later call.
    static const juce::Array<juce::CommandID> order = {
        C::fileProperties, C::copyToClipboard, C::about, C::openFile, C::closeFile, C::exit,
        C::zoomIn, C::zoomOut, C::selectImageServerFile, C::viewThumbnail, C::viewFilmstrip, C::viewMagnifier,
        C::openMruFile1, C::openMruFile2, C::openMruFile3, C::openMruFile4, C::openMruFile5,
        C::viewRawLayer1, C::viewRawLayer2, C::viewRawLayer3, C::viewRawLayer4, C::viewRawLayer5,
        C::viewRawLayer6, C::viewRawLayer7, C::viewRawLayer8, C::viewRawLayer9,
        C::seamCarveThumbnail, C::splitRgbChannels, C::rotateRight, C::rotateLeft, C::windowedView, C::tabbedView,
        C::adjustImageLevels, C::rulerTool, C::tileHorizontally, C::tileVertically, C::scrollLock, C::joystickMode,
        C::slideAnnotations, C::arrowTool, C::rectangleTool, C::ellipseTool, C::editAnnotations, C::freehandTool,
        C::markAnnotationsChanged, C::splitGrayscaleChannels, C::closeImageChannels, C::exportToFile,
        C::openSeparateRgb, C::outputCropTool, C::advancedGraphing, C::labelTiles, C::smoothMagnifiedPixels,
        C::viewPreferences
    };
    return order;
}

bool tableSaysActive (const ViewerCommandRow& row, const ViewerCommandState& state)
{
    // A row without an active condition is always active. The condition also receives the row's
    // id, which isCurrentRawLayer needs to pick its layer.
    return row.activeWhen == nullptr || row.activeWhen (state, row.id);
}

bool tableSaysTicked (const ViewerCommandRow& row, const ViewerCommandState& state)
{
    // Without a tick condition the answer is false.
    return row.tickedWhen != nullptr && row.tickedWhen (state, row.id);
}

bool fillViewerCommandInfo (juce::CommandID id, const ViewerCommandState& state, juce::ApplicationCommandInfo& info)
{
    const auto* row = findViewerCommand (id);
    // Unknown ids return here, before the info is touched.
    if (row == nullptr)
        return false;

    // Flags are passed as 0; the active and ticked states are set separately below.
    info.setInfo (row->shortName, row->description, row->category, 0);
    // The info may be a copy of the registered one, which holds the key already.
    info.defaultKeypresses.clear();
    // A key code of 0 means the command has no default key.
    if (row->keyCode != 0)
        info.addDefaultKeypress (row->keyCode, juce::ModifierKeys (row->keyModifiers));
    info.setActive (tableSaysActive (*row, state));
    // Rows without a tick condition get no setTicked call, so the info's tick stays as setInfo
    // left it.
    if (row->tickedWhen != nullptr)
        info.setTicked (tableSaysTicked (*row, state));
    return true;
}

int findRawLayerIndex (juce::Point<int> displayedLayerSize, const std::vector<juce::Point<int>>& levelSizes)
{
    // The first matching level wins. With levels (40000, 30000), (10000, 7500) and (2500, 1875)
    // and a displayed layer of 10000 by 7500, the answer is 1, which isCurrentRawLayer turns into
    // a tick on viewRawLayer2.
    for (size_t i = 0; i < levelSizes.size(); ++i)
        if (levelSizes[i] == displayedLayerSize)
            return static_cast<int> (i);
    // An empty list, or a size that matches no level, gives -1.
    return -1;
}
