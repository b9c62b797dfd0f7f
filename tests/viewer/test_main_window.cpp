// The main window in process, without a desktop window: what its constructor
// builds, its layout, drops, both timers, closing and the open alert.

#include "app/MainAppComponent.h"
#include "app/MainAppLayout.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/SettingsStore.h"
#include "app/ViewportHolder.h"
#include "ScriptedDialogs.h"
#include "support/FakeTileLoader.h"
#include "support/TestFiles.h"
#include "tiles/qn_tile_layer.h"
#include "views/DocumentViewport.h"

#include <gtest/gtest.h>

namespace
{
    // A panel whose openFile only records; the paths listed open.
    struct RecordingPanel : MainComponent
    {
        using MainComponent::MainComponent;

        // Records every path in call order, duplicates included, and reports success only for
        // paths listed in opening. Tests can therefore choose which dropped files open without
        // touching real files or the tile engine.
        bool openFile (const juce::String& path) override
        {
            tried.add (path);
            return opening.contains (path);
        }

        // Counts each question before answering. With refuseToClose set, the answer is no and the
        // base class is never consulted; otherwise MainComponent decides and closes the document
        // as it normally would.
        bool tryToCloseDocument (juce::Component* document) override
        {
            ++closeQuestions;
            return refuseToClose ? false : MainComponent::tryToCloseDocument (document);
        }

        // Each test sets opening before the drop it controls; tried keeps growing across drops
        // until a test clears it.
        juce::StringArray tried, opening;
        bool refuseToClose = false;
        int closeQuestions = 0;
    };

    // A document that is its own viewport and counts what the window asks
    // of it. The panel's documents are holders; this one holds no viewport
    // of the real kind, so closing it asks nothing.
    struct CountingViewport : ViewportHolder, DocumentViewport
    {
        // Documents are named: the panel's tabs show the names.
        explicit CountingViewport (int id) : viewId (id) { setName ("document " + juce::String (id)); }

        // Each window callback only bumps its own counter, so a test can see which document a
        // timer tick or an activation reached.
        void scrollTick() override { ++scrolls; }
        void pollTick() override { ++polls; }
        void stopSecondaryWorkers() override { ++stops; }
        void startWorkers() override { ++starts; }
        void refreshVisibleArea() override { ++refreshes; }
        // Starts at -1, so a test can tell that the panel never set it apart from hidden (0) and
        // shown (1).
        void setOverviewShown (bool shown) override { overview = shown ? 1 : 0; }
        int getViewId() const override { return viewId; }

        int viewId;
        int scrolls = 0, polls = 0, stops = 0, starts = 0, refreshes = 0, overview = -1;
    };

    // The factory lambda runs inside MainAppWindow's constructor. It hands the panel's ownership
    // to the window and keeps a raw pointer for the test.
    struct Window
    {
        Window()
            : window ([this] (MainAppWindow& w) {
                  auto p = std::make_unique<RecordingPanel> (w);
                  panel = p.get();
                  return p;
              })
        {
            // Counts quits, so tests can check that a close quits exactly once and a refused close
            // not at all.
            window.onQuit = [this] { ++quits; };
        }

        // Declared before window on purpose: members initialise in declaration order. The nullptr
        // default therefore runs first, and the lambda's assignment during window's construction
        // survives. Declared after window, it would be reset to nullptr.
        RecordingPanel* panel = nullptr;
        MainAppWindow window;
        int quits = 0;
    };

    // Reads the live-instance counters of layers, both thread kinds and the fake loader. Any
    // object left alive fails the calling test.
    void expectNoEngineObjects()
    {
        EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
        EXPECT_EQ (qn_tile_thread::liveInstances(), 0);
        EXPECT_EQ (qn_tile_secondary_thread::liveInstances(), 0);
        EXPECT_EQ (FakeTileLoader::liveInstances(), 0);
    }
}

TEST (MainWindow, ConstructionBuildsPanelContentLimitsAndTimers)
{
    MainAppWindow window;
    window.onQuit = [] {};

    // Not on the desktop until the application has set every flag.
    EXPECT_FALSE (window.isOnDesktop());
    EXPECT_EQ (window.getName(), "Kestrin Viewer - Version 1.31");
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (240, 255, 255));

    // The panel sits inside the main content, is the menu bar's model and is the command manager's
    // first target. Menus and commands therefore reach the panel.
    auto* panel = window.getPanel();
    auto* content = window.getMainContent();
    ASSERT_NE (panel, nullptr);
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (panel->getParentComponent(), content);
    auto* menuBar = dynamic_cast<juce::MenuBarComponent*> (window.getMenuBarComponent());
    ASSERT_NE (menuBar, nullptr);
    EXPECT_EQ (menuBar->getModel(), panel);
    EXPECT_EQ (window.getCommandManager().getFirstCommandTarget (0), panel);
    EXPECT_TRUE (window.isResizable());

    const auto& label = content->getFileLabel();
    EXPECT_EQ (label.getName(), "FileLabel");
    EXPECT_TRUE (label.getText().isEmpty());
    EXPECT_FALSE (label.isEditableOnSingleClick() || label.isEditableOnDoubleClick());
    EXPECT_EQ (label.getParentComponent(), content);

    // Timer 1 ticks every 20 ms and timer 2 every 100 ms; a later test shows timer 1 steps
    // scrolling and timer 2 polls and activates documents.
    EXPECT_TRUE (window.isTimerRunning (1));
    EXPECT_EQ (window.getTimerInterval (1), 20);
    EXPECT_TRUE (window.isTimerRunning (2));
    EXPECT_EQ (window.getTimerInterval (2), 100);

    // With the window manager's title bar the limits are the client's own.
    window.useNativeTitleBar();
    EXPECT_FALSE (window.isOnDesktop());
    // A native title bar takes no height from the window, so 576 x 400 is the minimum for the
    // client area alone.
    EXPECT_EQ (window.getTitleBarHeight(), 0);
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 576);
    EXPECT_EQ (window.getConstrainer()->getMinimumHeight(), 400);

    // Nothing of the tile engine exists before a file is opened.
    for (int i = 0; i < 3; ++i)
    {
        // Three rounds of both timers with no document open must create no layer, thread or
        // loader.
        window.timerCallback (2);
        window.timerCallback (1);
    }
    expectNoEngineObjects();
}

TEST (MainWindow, LayoutOfTheContent)
{
    juce::LookAndFeel_V4 look;
    // The filmstrip width is 160 plus the look-and-feel's scrollbar width; every expected
    // rectangle below is written in terms of F.
    const int F = MainAppLayout::filmstripWidthFor (look);
    EXPECT_EQ (F, 160 + look.getDefaultScrollbarWidth());

    using R = juce::Rectangle<int>;
    struct Case { int W, H; bool shown; R toolbar, label, filmstrip, panel, status; };
    // The rules these cases pin down: the toolbar is (1, 8, W-24, 40) and the label (1, 48, W-2,
    // 16). Filmstrip and panel start at y 64 with height H-104, and the status bar is (1,
    // 64+H-104, W-6, 16). For W=1048, H=696 this gives panel height 592 and status y 656. Shown,
    // the panel starts at x F+1 with width W-1-F; hidden, it takes (1, W-1). The filmstrip
    // rectangle is the same either way.
    const Case cases[] = {
        { 1048, 696, true, { 1, 8, 1024, 40 }, { 1, 48, 1046, 16 }, { 1, 64, F, 592 }, { F + 1, 64, 1047 - F, 592 },
          { 1, 656, 1042, 16 } },
        { 1048, 696, false, { 1, 8, 1024, 40 }, { 1, 48, 1046, 16 }, { 1, 64, F, 592 }, { 1, 64, 1047, 592 },
          { 1, 656, 1042, 16 } },
        { 576, 376, true, { 1, 8, 552, 40 }, { 1, 48, 574, 16 }, { 1, 64, F, 272 }, { F + 1, 64, 575 - F, 272 },
          { 1, 336, 570, 16 } },
        { 576, 376, false, { 1, 8, 552, 40 }, { 1, 48, 574, 16 }, { 1, 64, F, 272 }, { 1, 64, 575, 272 },
          { 1, 336, 570, 16 } },
    };
    for (const auto& c : cases)
    {
        // The label names the failing case in the assertion output.
        const auto layout = MainAppLayout::compute (c.W, c.H, F, c.shown);
        const auto where = std::to_string (c.W) + "x" + std::to_string (c.H) + (c.shown ? " shown" : " hidden");
        EXPECT_EQ (layout.toolbar, c.toolbar) << where;
        EXPECT_EQ (layout.fileLabel, c.label) << where;
        EXPECT_EQ (layout.filmstrip, c.filmstrip) << where;
        EXPECT_EQ (layout.panel, c.panel) << where;
        EXPECT_EQ (layout.statusBar, c.status) << where;
    }

    // The content places its children by it.
    MainAppWindow window;
    window.onQuit = [] {};
    auto* content = window.getMainContent();
    // Sizing the content lays out its children. The bounds match the 1048 x 696 shown case, so a
    // new window shows the filmstrip.
    content->setSize (1048, 696);
    EXPECT_EQ (content->getFileLabel().getBounds(), R (1, 48, 1046, 16));
    EXPECT_EQ (window.getPanel()->getBounds(), R (F + 1, 64, 1047 - F, 592));
    EXPECT_EQ (content->getFilmstrip().getBounds(), R (1, 64, F, 592));
    EXPECT_TRUE (content->getFilmstrip().isVisible());
    EXPECT_EQ (content->getFilmstrip().getListBox().getRowHeight(), 184);
    EXPECT_EQ (content->getStatusBar().getBounds(), R (1, 656, 1042, 16));
    EXPECT_EQ (content->getStatusBar().getName(), "StatusBar");
}

TEST (MainWindow, DropsOpenEveryFileInOrder)
{
    Window w;
    struct Case { juce::StringArray files; bool interested; };
    // Interest follows each name's last extension, in any case: .TIFF and .Tif count, but
    // a.tif.png does not. A list is wanted when any one file qualifies, and the empty list never
    // is.
    const Case cases[] = {
        { { "/d/a.TIFF" }, true },
        { { "/d/a.Tif" }, true },
        { { "/d/a.png" }, false },
        { { "/d/a.tif.png" }, false },
        { { "/d/a.png", "/d/b.tif" }, true },
        { {}, false },
    };
    for (const auto& c : cases)
    {
        // Window and panel must agree on every case.
        EXPECT_EQ (w.window.isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (",");
        EXPECT_EQ (w.panel->isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (",");
    }

    // Every dropped file is tried, whatever its name; those that open join
    // the recent files.
    w.panel->opening = { "/d/b.tif" };
    // Every path is tried whatever its extension; only the one openFile accepts joins the recent
    // files.
    w.window.filesDropped ({ "/d/a.png", "/d/b.tif" }, 10, 10);
    EXPECT_EQ (w.panel->tried, juce::StringArray ({ "/d/a.png", "/d/b.tif" }));
    EXPECT_EQ (w.window.getRecentFiles().getEntries(), juce::StringArray ({ "/d/b.tif" }));

    // A drop on the panel is a drop on the window.
    w.panel->tried.clear();
    w.panel->opening = { "/d/c.tif" };
    // The panel's drop takes the window's path. The new entry c.tif lands after b.tif, so the
    // recent list keeps the oldest first.
    w.panel->filesDropped ({ "/d/c.tif", "/d/x.tif" }, 5, 5);
    EXPECT_EQ (w.panel->tried, juce::StringArray ({ "/d/c.tif", "/d/x.tif" }));
    EXPECT_EQ (w.window.getRecentFiles().getEntries(), juce::StringArray ({ "/d/b.tif", "/d/c.tif" }));
}

// A default window with the real panel: none of these paths opens here. ScriptedDialogs records
// the alerts instead of showing them.
TEST (MainWindow, OpenFileShowsTheFailureAlertAndFails)
{
    ScriptedDialogs dialogs;
    MainAppWindow window;
    window.onQuit = [] {};
    // The message carries only the file name, cut after a slash, after a backslash, or taken whole
    // when there is no folder.
    window.openFiles ({ "/data/slides/x.tif", "C:\\slides\\y.tiff", "plain.tif" });

    ASSERT_EQ (dialogs.shown.size(), 3u);
    const char* expected[] = { "Unable to open file x.tif", "Unable to open file y.tiff", "Unable to open file plain.tif" };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (dialogs.shown[i].kind, "warning");
        EXPECT_EQ (dialogs.shown[i].title, "Error opening file");
        EXPECT_EQ (dialogs.shown[i].message, expected[i]);
    }
    // Failed opens add nothing to the recent files.
    EXPECT_EQ (window.getRecentFiles().size(), 0);
}

TEST (MainWindow, TimersDriveTheActiveDocumentAndPollEveryDocument)
{
    // Declared before w, so both documents are destroyed after the window and panel that refer to
    // them.
    CountingViewport a (1), b (2);
    Window w;
    auto& panel = *w.panel;
    panel.setSize (800, 600);
    ASSERT_TRUE (panel.addDocument (&a, juce::Colours::white, false));
    ASSERT_TRUE (panel.addDocument (&b, juce::Colours::white, false));

    // Two changes within one interval: applied once, on the second tick, to
    // the document active then.
    panel.setActiveDocument (&a);
    panel.setActiveDocument (&b);
    EXPECT_EQ (panel.getActivationCountdown(), 2);
    w.window.timerCallback (2);
    EXPECT_EQ (panel.getActiveViewport(), nullptr);
    EXPECT_EQ (b.starts, 0);
    w.window.timerCallback (2);
    EXPECT_EQ (panel.getActiveViewport(), &b);
    EXPECT_EQ (a.starts, 0);
    EXPECT_EQ (b.starts, 1);
    EXPECT_EQ (b.refreshes, 1);
    EXPECT_EQ (b.overview, 1);   // the thumbnail setting, shown by default
    // Every timer-2 tick polls every document, active or not: two ticks, two polls each.
    EXPECT_EQ (a.polls, 2);
    EXPECT_EQ (b.polls, 2);

    // Timer 1 steps the active document's scrolling only.
    w.window.timerCallback (1);
    w.window.timerCallback (1);
    EXPECT_EQ (b.scrolls, 2);
    EXPECT_EQ (a.scrolls, 0);

    // Switching back: the old one stops its secondary workers.
    panel.setActiveDocument (&a);
    w.window.timerCallback (2);
    w.window.timerCallback (2);
    EXPECT_EQ (panel.getActiveViewport(), &a);
    EXPECT_EQ (b.stops, 1);
    EXPECT_EQ (a.starts, 1);

    // Closing the window: every document is asked, the timers stop, the
    // application quits, the panel is shut down (once, also when the
    // destructor runs later).
    w.window.closeButtonPressed();
    EXPECT_EQ (w.panel->closeQuestions, 2);
    EXPECT_EQ (panel.getNumDocuments(), 0);
    EXPECT_EQ (panel.getActiveViewport(), nullptr);
    EXPECT_FALSE (w.window.isTimerRunning (1));
    EXPECT_FALSE (w.window.isTimerRunning (2));
    EXPECT_EQ (w.quits, 1);
    EXPECT_TRUE (panel.isShutDown());
    w.window.timerCallback (1);
    w.window.timerCallback (2);
    // Four timer-2 ticks ran before the close, four polls for each document, 4 + 4 = 8. The two
    // ticks after shutdown add none.
    EXPECT_EQ (a.polls + b.polls, 8);
}

TEST (MainWindow, CloseIsRefusedByADocumentOrAModalWindow)
{
    CountingViewport a (1);
    Window w;
    w.panel->setSize (800, 600);
    ASSERT_TRUE (w.panel->addDocument (&a, juce::Colours::white, false));

    w.panel->refuseToClose = true;
    // One document refuses, so the whole close stops: nothing quits, both timers keep running and
    // the panel stays up.
    w.window.closeButtonPressed();
    EXPECT_EQ (w.panel->closeQuestions, 1);
    EXPECT_EQ (w.quits, 0);
    EXPECT_TRUE (w.window.isTimerRunning (1));
    EXPECT_TRUE (w.window.isTimerRunning (2));
    EXPECT_FALSE (w.panel->isShutDown());

    w.panel->refuseToClose = false;
    // Entered without taking focus. While it is modal, a close asks no document (the count stays
    // 1) and does not quit.
    juce::Component modal;
    modal.enterModalState (false);
    w.window.closeButtonPressed();
    EXPECT_EQ (w.panel->closeQuestions, 1);
    EXPECT_EQ (w.quits, 0);
    // Once the modal state ends, the same close goes through.
    modal.exitModalState (0);

    w.window.closeButtonPressed();
    EXPECT_EQ (w.quits, 1);
}

TEST (MainWindow, SettingsRecentFilesThenThePanelsKeys)
{
    const juce::File folder (testfiles::makeTempDir ("settings"));
    {
        // Writes two recent files, a hidden filmstrip and a quality of 80 before the window reads
        // them.
        SettingsStore store (folder.getChildFile ("Mirabex.xml"));
        auto& file = store.getUserSettings();
        file.setValue ("MRU1", "/s/a.tif");
        file.setValue ("MRU2", "/s/b.tif");
        file.setValue ("FilmstripVisible", false);
        file.setValue ("JPEGQuality", 80);
        ASSERT_TRUE (store.save());
    }

    MainAppWindow window;
    window.onQuit = [] {};
    auto* content = window.getMainContent();
    content->setSize (1048, 696);
    // Captured while the filmstrip is still shown, for comparison after loading.
    const auto shownBounds = window.getPanel()->getBounds();
    {
        SettingsStore store (folder.getChildFile ("Mirabex.xml"));
        // The store is destroyed right after loadSettings. Every value below must have been copied
        // during the call.
        window.loadSettings (&store.getUserSettings());
    }
    EXPECT_EQ (window.getRecentFiles().getEntries(), juce::StringArray ({ "/s/a.tif", "/s/b.tif" }));
    EXPECT_EQ (window.getPanel()->getSettings().jpegQuality, 80);
    // A hidden filmstrip gives its room to the panel at once.
    EXPECT_FALSE (window.getPanel()->isFilmstripShown());
    EXPECT_FALSE (content->getFilmstrip().isVisible());
    // The hidden layout gives the panel (1, 64, W-1, ...), which does not use the filmstrip width,
    // so 0 is passed.
    EXPECT_EQ (window.getPanel()->getBounds(), MainAppLayout::compute (1048, 696, 0, false).panel);
    EXPECT_NE (window.getPanel()->getBounds(), shownBounds);

    // Saved into a new file: the recent files and the panel's seven keys.
    window.addRecentFile ("/s/c.tif");
    const juce::File saved = folder.getChildFile ("saved.xml");
    {
        SettingsStore store (saved);
        window.saveSettings (&store.getUserSettings());
        // A null target must not fail or add anything to the store saved next.
        window.saveSettings (nullptr);
        ASSERT_TRUE (store.save());
    }
    auto xml = juce::parseXML (saved);
    ASSERT_NE (xml, nullptr);
    // The properties file is XML with a PROPERTIES root and one child per key, named by its name
    // attribute.
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    juce::StringArray keys;
    for (auto* value : xml->getChildIterator())
        keys.add (value->getStringAttribute ("name"));
    // sort (false) is case-sensitive. Expected: three recent files (a and b loaded, c added) plus
    // the panel's seven keys.
    keys.sort (false);
    EXPECT_EQ (keys, juce::StringArray ({ "FilmstripVisible", "JPEGQuality", "LastExportFormat", "LastFolderPath",
                                          "LastSaveFolderPath", "MRU1", "MRU2", "MRU3", "ServerURL",
                                          "ThumbnailVisible" }));
}
