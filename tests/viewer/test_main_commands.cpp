// The document panel as command target and menu-bar model of the main
// window, in process: what it registers and describes, the menus it builds,
// the commands performed on it and on its active viewport (a recording
// stand-in document), and the toolbar in the window's content.

#include "CommandTestTarget.h"
#include "ScriptedDialogs.h"

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandActions.h"
#include "app/ViewportHolder.h"
#include "support/TestFiles.h"
#include "views/DocumentViewport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
    namespace C = ViewerCommandId;

    // A panel whose openFile records; the listed paths open.
    struct RecordingPanel : MainComponent
    {
        using MainComponent::MainComponent;

        // Records every path it is asked to open, in order and whether or not it succeeds, and
        // reports success only for paths listed in opening; the open tests read tried to see which
        // paths reached the panel.
        bool openFile (const juce::String& path) override
        {
            tried.add (path);
            return opening.contains (path);
        }

        // Counts each close question before deferring to the real panel, so a test can check how
        // many documents were asked: one for Close File, one more for each document Exit closes.
        bool tryToCloseDocument (juce::Component* document) override
        {
            ++closeQuestions;
            return MainComponent::tryToCloseDocument (document);
        }

        // tried keeps attempts in call order, duplicates included; opening is the set of paths
        // that count as opened.
        juce::StringArray tried, opening;
        int closeQuestions = 0;
    };

    // A document that is its own viewport, with a view of a three-level
    // file shown at its middle level; it records what commands ask of it.
    // The panel's documents are holders; this one holds no viewport of the
    // real kind, so closing it asks nothing.
    struct FakeDocument : ViewportHolder, DocumentViewport, ViewportCommandHooks
    {
        explicit FakeDocument (int id) : viewId (id) { setName ("document " + juce::String (id)); }

        // DocumentViewport
        void scrollTick() override {}
        void pollTick() override {}
        void stopSecondaryWorkers() override {}
        void startWorkers() override {}
        // Every rotation command is followed by one of these entries in the rotation test, so the
        // log shows the visible area being refreshed after each turn.
        void refreshVisibleArea() override { log.push_back ("visible area"); }
        void setOverviewShown (bool) override {}
        int getViewId() const override { return viewId; }

        // ViewportCommandHooks
        void describeForCommands (ViewerCommandState& s) override
        {
            // The raw layer reported is found by matching the displayed size against levels; with
            // the middle entry shown the tests expect viewRawLayer2 ticked, and a size missing
            // from levels leaves no raw-layer command ticked.
            s.viewPresent = s.imageShown = true;
            s.viewId = viewId;
            s.canZoomIn = zoomInPossible;
            s.canZoomOut = true;
            s.smoothZoom = smooth;
            s.currentRawLayer = findRawLayerIndex (displayed, levels);
        }
        bool hasView() override { return true; }
        int getRotation() override { return rotation; }
        // Stores the new angle and logs it, marking calls that ask for the change to be relayed;
        // the commands in these tests always relay.
        void setRotation (int r, bool relay) override
        {
            rotation = r;
            log.push_back ("rotation " + std::to_string (r) + (relay ? " relayed" : ""));
        }
        void toggleJoystick() override { log.push_back ("joystick"); }
        bool zoomIn (bool) override { log.push_back ("zoom in"); return true; }
        bool zoomOut (bool) override { log.push_back ("zoom out"); return true; }
        // The three sizes run from finest to coarsest, each about half the one before, so
        // viewRawLayer3 lands on 555 x 741 through showLevel.
        std::vector<juce::Point<int>> getFileLevelSizes() override { return levels; }
        void showLevel (int w, int h) override { displayed = { w, h }; }
        void setAnnotationsModified() override { annotationsModified = true; }
        bool getTileLabels() override { return labels; }
        void setTileLabels (bool on) override { labels = on; }
        void emptyTileMap() override { log.push_back ("tile map emptied"); }
        bool getSmoothZoom() override { return smooth; }
        void setSmoothZoom (bool on) override { smooth = on; }
        void setViewSmoothing (bool on) override { log.push_back (on ? "view smoothing on" : "view smoothing off"); }
        void setTool (int kind) override { log.push_back ("tool " + std::to_string (kind)); }
        void editAnnotations() override { log.push_back ("annotations dialog"); }

        int viewId;
        int rotation = 0;
        bool labels = false, smooth = true, annotationsModified = false, zoomInPossible = true;
        std::vector<juce::Point<int>> levels = { { 2220, 2967 }, { 1110, 1483 }, { 555, 741 } };
        juce::Point<int> displayed { 1110, 1483 };
        std::vector<std::string> log;
    };

    // Builds the real main window with a factory that creates a RecordingPanel and keeps a raw
    // pointer to it; the window owns the panel, and panel stays valid for as long as window lives.
    struct Window
    {
        Window()
            : window ([this] (MainAppWindow& w) {
                  auto p = std::make_unique<RecordingPanel> (w);
                  panel = p.get();
                  return p;
              })
        {
            // Counts quits instead of ending the application, so Exit can be checked in process.
            window.onQuit = [this] { ++quits; };
            panel->setSize (800, 600);
        }

        // Adds a document and lets the tick apply it as the active one.
        void open (FakeDocument& document)
        {
            ASSERT_TRUE (panel->addDocument (&document, juce::Colours::white, false));
            // Making a document active does not yet make it the active viewport; the two ticks
            // that follow apply it, and the assertion after them checks that they did.
            panel->setActiveDocument (&document);
            window.timerCallback (2);
            window.timerCallback (2);
            ASSERT_EQ (panel->getActiveViewport(), &document);
        }

        // Invokes synchronously through the window's command manager, so the command has run when
        // this returns; true means some target performed it.
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }

        // Reads the flags straight from the panel's getCommandInfo rather than through the
        // manager; a command counts as active when isDisabled is clear.
        bool isActive (int id)
        {
            juce::ApplicationCommandInfo info (id);
            panel->getCommandInfo (id, info);
            return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
        }

        bool isTicked (int id)
        {
            juce::ApplicationCommandInfo info (id);
            panel->getCommandInfo (id, info);
            return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
        }

        // panel is declared before window so its default nullptr is set first; the window's
        // constructor then runs the factory that stores the real pointer, which a later
        // initializer would otherwise overwrite.
        RecordingPanel* panel = nullptr;
        MainAppWindow window;
        int quits = 0;
    };

    // Flattens a menu into one string per item, walking submenus too, so a submenu's "> name" line
    // is followed by its own items; plain items show id, text and [off] or [x] for disabled or
    // ticked.
    std::vector<std::string> menuLines (const juce::PopupMenu& menu)
    {
        std::vector<std::string> lines;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                lines.push_back ("-");
            else if (item.subMenu != nullptr)
                lines.push_back ("> " + item.text.toStdString());
            else
                lines.push_back (std::to_string (item.itemID) + " " + item.text.toStdString()
                                 + (item.isEnabled ? "" : " [off]") + (item.isTicked ? " [x]" : ""));
        }
        return lines;
    }

    using Lines = std::vector<std::string>;
}

TEST (MainCommands, PanelRegistersAndDescribesTheTable)
{
    Window w;
    auto& manager = w.window.getCommandManager();

    // The panel ends the target chain: commands it does not handle go nowhere else.
    EXPECT_EQ (w.panel->getNextCommandTarget(), nullptr);
    juce::Array<juce::CommandID> ids;
    w.panel->getAllCommands (ids);
    EXPECT_EQ (ids, viewerCommandOrder());
    // The manager holds 54 commands; updateGraphFromLine is in the id set but registered with
    // nothing, so the manager finds no command for it.
    EXPECT_EQ (manager.getNumCommands(), 54);
    EXPECT_EQ (manager.getCommandForID (C::updateGraphFromLine), nullptr);
    ASSERT_NE (manager.getCommandForID (C::openFile), nullptr);
    EXPECT_EQ (manager.getCommandForID (C::openFile)->shortName, "Open File");
    EXPECT_EQ (manager.getCommandForID (C::openFile)->categoryName, "File");

    // The window's key mappings: Ctrl+O and Ctrl+C, nothing else.
    std::map<int, int> keyCount;
    // Counts the key presses mapped to each registered command; only Open File and Copy to
    // Clipboard may have one each.
    for (auto id : ids)
        keyCount[id] = manager.getKeyMappings()->getKeyPressesAssignedToCommand (id).size();
    for (auto id : ids)
        EXPECT_EQ (keyCount[id], (id == C::openFile || id == C::copyToClipboard) ? 1 : 0) << id;
    EXPECT_EQ (manager.getKeyMappings()->findCommandForKeyPress (juce::KeyPress ('o', juce::ModifierKeys::ctrlModifier, 0)), 4096);
    EXPECT_EQ (manager.getKeyMappings()->findCommandForKeyPress (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0)), 12289);

    // An id outside the table leaves the info as it was.
    juce::ApplicationCommandInfo info (20486);
    // The info is preset so the test can show that an id the table does not know leaves name and
    // flags untouched.
    info.setInfo ("x", "y", "z", juce::ApplicationCommandInfo::isTicked);
    w.panel->getCommandInfo (20486, info);
    EXPECT_EQ (info.shortName, "x");
    EXPECT_EQ (info.flags, juce::ApplicationCommandInfo::isTicked);

    // Nothing open: no active viewport, no documents, tabs.
    const auto state = w.panel->getCommandState();
    // With nothing open, only file-level commands such as Open File are active; viewport and
    // tiling commands stay disabled.
    EXPECT_FALSE (state.activeViewport);
    EXPECT_EQ (state.documentCount, 0);
    EXPECT_TRUE (state.tabbedLayout);
    EXPECT_TRUE (w.isActive (C::openFile));
    EXPECT_FALSE (w.isActive (C::closeFile));
    EXPECT_FALSE (w.isActive (C::rotateRight));
    EXPECT_FALSE (w.isActive (C::tileHorizontally));
}

TEST (MainCommands, ActiveViewportCommandsActOnTheDocumentTheTickApplied)
{
    FakeDocument document (1);
    Window w;
    ASSERT_TRUE (w.panel->addDocument (&document, juce::Colours::white, false));

    // Until the tick applies it, there is no active viewport.
    EXPECT_FALSE (w.isActive (C::rotateRight));
    // Label Tiles is always active and reports itself handled even with no active viewport, while
    // the document's log stays empty.
    EXPECT_TRUE (w.invoke (C::labelTiles));   // always active: nothing to act on, still handled
    EXPECT_TRUE (document.log.empty());

    w.panel->setActiveDocument (&document);
    w.window.timerCallback (2);
    w.window.timerCallback (2);
    // The log is cleared after the ticks so it holds only what the commands below ask of the
    // document.
    document.log.clear();
    EXPECT_TRUE (w.isActive (C::rotateRight));
    EXPECT_TRUE (w.isActive (C::closeFile));
    EXPECT_TRUE (w.isActive (C::zoomIn));

    // Four right turns go 1, 2, 3 and back to 0, each relayed and followed by a visible-area
    // refresh; one left turn from 0 then wraps to 3.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (w.invoke (C::rotateRight));
    EXPECT_EQ (document.rotation, 0);
    EXPECT_EQ (document.log, (Lines { "rotation 1 relayed", "visible area", "rotation 2 relayed", "visible area",
                                      "rotation 3 relayed", "visible area", "rotation 0 relayed", "visible area" }));
    EXPECT_TRUE (w.invoke (C::rotateLeft));
    EXPECT_EQ (document.rotation, 3);

    // Raw layers: the file's level 2 is shown and its command ticked; the
    // ninth does not exist and changes nothing.
    EXPECT_TRUE (w.isTicked (C::viewRawLayer2));
    EXPECT_TRUE (w.invoke (C::viewRawLayer3));
    EXPECT_EQ (document.displayed, juce::Point<int> (555, 741));
    EXPECT_TRUE (w.isTicked (C::viewRawLayer3));
    EXPECT_FALSE (w.isTicked (C::viewRawLayer2));
    // The file has three levels, so layer 9 is still reported handled but leaves the displayed
    // size at 555 x 741.
    EXPECT_TRUE (w.invoke (C::viewRawLayer9));
    EXPECT_EQ (document.displayed, juce::Point<int> (555, 741));
    // 277 x 370 matches none of the three sizes, so none of the nine raw-layer commands is ticked.
    document.displayed = { 277, 370 };   // a layer only halving makes
    for (int id = C::viewRawLayer1; id <= C::viewRawLayer9; ++id)
        EXPECT_FALSE (w.isTicked (id)) << id;

    document.log.clear();
    EXPECT_TRUE (w.invoke (C::labelTiles));
    EXPECT_TRUE (document.labels);
    EXPECT_TRUE (w.invoke (C::smoothMagnifiedPixels));
    EXPECT_FALSE (document.smooth);
    EXPECT_FALSE (w.isTicked (C::smoothMagnifiedPixels));
    EXPECT_TRUE (w.invoke (C::markAnnotationsChanged));
    EXPECT_TRUE (document.annotationsModified);
    EXPECT_TRUE (w.invoke (C::zoomIn));
    EXPECT_TRUE (w.invoke (C::zoomOut));
    EXPECT_TRUE (w.invoke (C::joystickMode));
    // Label Tiles empties the tile map; turning smoothing off sets the view's smoothing and then
    // refreshes the visible area, before zoom and joystick log their own entries.
    EXPECT_EQ (document.log, (Lines { "tile map emptied", "view smoothing off", "visible area", "zoom in", "zoom out", "joystick" }));

    // A view that cannot zoom in further disables Zoom In.
    document.zoomInPossible = false;
    // canZoomIn comes from zoomInPossible in describeForCommands, so only Zoom In turns off.
    EXPECT_FALSE (w.isActive (C::zoomIn));
    EXPECT_TRUE (w.isActive (C::zoomOut));
}

TEST (MainCommands, CommandsNotBuiltAreNotPerformed)
{
    FakeDocument document (1);
    Window w;
    w.open (document);
    document.log.clear();

    // These three ids are not performed by the panel even with an active viewport, though 4105 and
    // 8964 are reported active; the document records nothing.
    for (int id : { 4105, 8964, 20486 })
        EXPECT_FALSE (w.panel->perform (juce::ApplicationCommandTarget::InvocationInfo (id))) << id;
    // The two the table keeps active.
    EXPECT_TRUE (w.isActive (4105));
    EXPECT_TRUE (w.isActive (8964));
    EXPECT_TRUE (document.log.empty());
    EXPECT_FALSE (document.annotationsModified);
}

TEST (MainCommands, MenusOfTheWindowFollowTheOpenDocument)
{
    FakeDocument document (1);
    Window w;
    EXPECT_EQ (w.panel->getMenuBarNames(), juce::StringArray ({ "File", "Edit", "View", "Image", "Windows", "Help" }));
    // Recent entries keep the order they were added; the File menu numbers them 1, 2 and shows the
    // URL shortened to its last two parts.
    w.window.addRecentFile ("/slides/a.tif");
    w.window.addRecentFile ("http://server/images/b.svs");

    // With nothing open, Close File, Export and File Properties are disabled; the recent entries
    // sit between the separator and Exit with ids 4097 and 4098.
    EXPECT_EQ (menuLines (w.panel->getMenuForIndex (0, "File")),
               (Lines { "4096 Open File", "4104 Close File [off]", "4113 Open from separate RGB",
                        "24577 Export to file... [off]", "4128 File Properties [off]", "-",
                        "4097 1\t /slides/a.tif", "4098 2\t images/b.svs", "4112 Exit" }));
    EXPECT_EQ (menuLines (w.panel->getMenuForIndex (4, "Windows")),
               (Lines { "20480 Windowed view [off]", "20481 Tabbed view [off] [x]", "-", "20482 Tile Horizontally [off]",
                        "20483 Tile Vertically [off]", "-", "20484 Scroll lock [off]" }));
    EXPECT_EQ (menuLines (w.panel->getMenuForIndex (3, "Image")),
               (Lines { "> Split into channels", "4129 Split into RGB channels [off]",
                        "4133 Split into grayscale channels [off]", "4134 Close image channels [off]",
                        "24580 Advanced graphing [off]", "28672 Adjust Image Levels [off]" }));

    w.open (document);
    // Once a document is active, Close File loses its [off] mark and the View and Windows menus
    // become usable, with Tabbed view still ticked.
    EXPECT_EQ (menuLines (w.panel->getMenuForIndex (0, "File"))[1], "4104 Close File");
    EXPECT_EQ (menuLines (w.panel->getMenuForIndex (2, "View")),
               (Lines { "8192 Zoom In", "8193 Zoom Out", "-", "8194 View Image Thumbnail",
                        "8195 View Filmstrip [x]", "8196 View Magnifier", "20485 Edit Annotations...",
                        "24582 Smooth magnified pixels [x]", "24583 View Preferences..." }));
    EXPECT_EQ (menuLines (w.panel->getMenuForIndex (4, "Windows")),
               (Lines { "20480 Windowed view", "20481 Tabbed view [x]", "-", "20482 Tile Horizontally",
                        "20483 Tile Vertically", "-", "20484 Scroll lock [off]" }));
}

TEST (MainCommands, OpenThroughTheChooserAndTheRecentFiles)
{
    // The scripted dialogs answer each file chooser from filesToOpen in order; an empty list
    // stands for a cancelled chooser.
    ScriptedDialogs dialogs;
    Window w;
    const auto folder = juce::File::createTempFile ("").getParentDirectory();
    const juce::File good = folder.getChildFile ("good.tif"), bad = folder.getChildFile ("bad.tif");
    w.panel->opening.add (good.getFullPathName());

    // Cancelled, failed, then opened: only the open moves the folder and
    // joins the recent files.
    const auto startFolder = w.panel->getSettings().lastFolder;
    // Cancel, then a path the panel fails to open, then one it opens: three chooser runs, but only
    // the last two reach openFile.
    dialogs.filesToOpen = { {}, { bad }, { good } };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (w.invoke (C::openFile));
    ASSERT_EQ (dialogs.count ("open"), 3);
    EXPECT_EQ (dialogs.shown[0].title, "Choose file to load");
    EXPECT_EQ (dialogs.shown[0].message, "*.tiff;*.tif");
    EXPECT_EQ (w.panel->tried, juce::StringArray (bad.getFullPathName(), good.getFullPathName()));
    // Only the successful open joins the recent files and moves the remembered folder.
    EXPECT_EQ (w.window.getRecentFiles().getEntries(), juce::StringArray (good.getFullPathName()));
    EXPECT_EQ (w.panel->getSettings().lastFolder, folder);
    EXPECT_NE (startFolder, juce::File());

    // Recent files: entry n opens, the list stays; a missing entry opens nothing.
    w.window.addRecentFile (bad.getFullPathName());
    w.panel->tried.clear();
    EXPECT_TRUE (w.invoke (C::openMruFile2));
    EXPECT_TRUE (w.invoke (C::openMruFile1));
    EXPECT_TRUE (w.invoke (C::openMruFile5));
    EXPECT_EQ (w.panel->tried, juce::StringArray (bad.getFullPathName(), good.getFullPathName()));
    EXPECT_EQ (w.window.getRecentFiles().getEntries(), juce::StringArray (good.getFullPathName(), bad.getFullPathName()));
}

TEST (MainCommands, CloseAndExit)
{
    FakeDocument a (1), b (2);
    Window w;
    ASSERT_TRUE (w.panel->addDocument (&a, juce::Colours::white, false));
    // a is added but never made active; b is opened and becomes the active viewport.
    w.open (b);

    // Close File asks only about the active document; a stays open but no viewport is active
    // afterwards, so Close File turns off.
    EXPECT_TRUE (w.invoke (C::closeFile));
    EXPECT_EQ (w.panel->closeQuestions, 1);
    EXPECT_EQ (w.panel->getNumDocuments(), 1);
    EXPECT_EQ (w.panel->getActiveViewport(), nullptr);
    EXPECT_FALSE (w.isActive (C::closeFile));

    // Exit takes the window's close road: every document asked, then the quit.
    EXPECT_TRUE (w.invoke (C::exit));
    // Exit asks the one remaining document, closes it and quits exactly once.
    EXPECT_EQ (w.panel->closeQuestions, 2);
    EXPECT_EQ (w.panel->getNumDocuments(), 0);
    EXPECT_EQ (w.quits, 1);
}

TEST (MainCommands, LayoutsAndTiling)
{
    // Floating document windows need a display, so this test runs only where one is available.
    REQUIRE_DISPLAY();
    FakeDocument a (1), b (2), c (3);
    Window w;
    for (auto* d : { &a, &b, &c })
        ASSERT_TRUE (w.panel->addDocument (d, juce::Colours::white, false));
    // Windows need room for their title bars: a panel 302 high gives
    // 302 / 3 = 100 to each and the rest to the first.
    w.panel->setSize (600, 302);

    // Collects each document's floating window bounds, or an empty rectangle where a document has
    // no such window.
    auto windowBounds = [&w]
    {
        std::vector<juce::Rectangle<int>> bounds;
        for (int i = 0; i < w.panel->getNumDocuments(); ++i)
        {
            auto* window = w.panel->getDocument (i)->findParentComponentOfClass<juce::MultiDocumentPanelWindow>();
            bounds.push_back (window != nullptr ? window->getBounds() : juce::Rectangle<int>());
        }
        return bounds;
    };
    using R = juce::Rectangle<int>;

    EXPECT_TRUE (w.invoke (C::tileHorizontally));
    EXPECT_EQ (w.panel->getLayoutMode(), juce::MultiDocumentPanel::FloatingWindows);
    // 302 split three ways: 100 each, with the 2 left over going to the first window, giving 102,
    // 100, 100.
    EXPECT_EQ (windowBounds(), (std::vector<R> { { 0, 0, 600, 102 }, { 0, 102, 600, 100 }, { 0, 202, 600, 100 } }));
    EXPECT_TRUE (w.isTicked (C::windowedView));
    EXPECT_FALSE (w.isTicked (C::tabbedView));

    w.panel->setSize (401, 250);
    EXPECT_TRUE (w.invoke (C::tileVertically));
    // 401 wide: 133 each and the extra 2 to the first, so 135, 133, 133 side by side.
    EXPECT_EQ (windowBounds(), (std::vector<R> { { 0, 0, 135, 250 }, { 135, 0, 133, 250 }, { 268, 0, 133, 250 } }));

    EXPECT_TRUE (w.invoke (C::tabbedView));
    EXPECT_EQ (w.panel->getLayoutMode(), juce::MultiDocumentPanel::MaximisedWindowsWithTabs);
    EXPECT_TRUE (w.isTicked (C::tabbedView));
    EXPECT_TRUE (w.invoke (C::windowedView));
    EXPECT_EQ (w.panel->getLayoutMode(), juce::MultiDocumentPanel::FloatingWindows);

    // Closes every document without asking first, before the test ends.
    w.panel->closeAllDocuments (false);
}

TEST (MainCommands, ToolbarSitsInTheContentAndTriggersTheWindowsCommands)
{
    FakeDocument document (1);
    Window w;
    auto* content = w.window.getMainContent();
    ASSERT_NE (content, nullptr);
    content->setSize (1048, 696);

    auto& toolbar = content->getToolbar();
    EXPECT_EQ (toolbar.getParentComponent(), content);
    // The toolbar component takes the layout's toolbar area inside the content, and the toolbar
    // inside it spans that width at 32 high.
    EXPECT_EQ (toolbar.getBounds(), content->currentLayout().toolbar);
    EXPECT_EQ (toolbar.getToolbar().getBounds(), juce::Rectangle<int> (0, 0, content->currentLayout().toolbar.getWidth(), 32));

    // Finds the toolbar item with the given command id and returns it as a button, or nullptr if
    // no item has that id.
    auto buttonFor = [&toolbar] (int id) -> juce::ToolbarButton*
    {
        auto& bar = toolbar.getToolbar();
        for (int i = 0; i < bar.getNumItems(); ++i)
            if (bar.getItemId (i) == id)
                return dynamic_cast<juce::ToolbarButton*> (bar.getItemComponent (i));
        return nullptr;
    };
    auto* rotate = buttonFor (C::rotateRight);
    ASSERT_NE (rotate, nullptr);
    EXPECT_EQ (rotate->getCommandID(), C::rotateRight);
    // With no document open the image buttons start disabled while Open File is enabled.
    EXPECT_FALSE (rotate->isEnabled());
    EXPECT_TRUE (buttonFor (C::openFile)->isEnabled());

    // The tick that applies the document tells the manager; once its
    // message arrives the image buttons follow.
    w.open (document);
    // The button's enabled state follows only once the manager's change message has been
    // delivered, so pending messages are run before checking.
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_TRUE (rotate->isEnabled());

    // A click goes through the window's command manager to the document.
    rotate->triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_EQ (document.rotation, 1);

    // Closing it turns them off again.
    EXPECT_TRUE (w.invoke (C::closeFile));
    // Closing the only document leaves no active viewport, and after the next delivered message
    // the rotate button is disabled again.
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_FALSE (rotate->isEnabled());
}
