// About, Viewer Preferences, File Properties and Copy to Clipboard as the
// main window's commands, on real documents: each dialog runs through the
// dialog seam for the active view; About leaves the viewport's tool and mode
// alone; the preferences reach viewports made afterwards; the copy makes one
// clipboard owner for every copy and gives it up when the panel shuts down;
// a copy that cannot be made says why and leaves nothing older to paste.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/SettingsStore.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/FilePropertiesDialog.h"
#include "dialogs/ViewPrefsDialog.h"
#include "platform/gui/X11ImageClipboard.h"
#include "support/TestFiles.h"
#include "views/MyViewport.h"
#include "CommandTestTarget.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
    namespace C = ViewerCommandId;

    struct Viewer
    {
        // The 1200 x 900 content size gives the panel a fixed area to lay out its viewports in, so
        // every test starts from the same geometry.
        Viewer() { window.getMainContent()->setSize (1200, 900); }

        // Opening succeeds only if openFile accepts the path and the panel has an active view
        // after the window's timer callback has run twice.
        bool open (const std::string& path)
        {
            if (! panel().openFile (path))
                return false;
            window.timerCallback (2);
            window.timerCallback (2);
            return panel().getActiveView() != nullptr;
        }

        // The panel, viewports and command manager are all reached through the one window, so
        // every helper acts on the same documents.
        MainComponent& panel() { return *window.getPanel(); }
        // Document i's viewport is taken through its ViewportHolder. The default of 0 is the first
        // document opened, or the only one left after the others were closed.
        MyViewport* viewport (int i = 0) { return ViewportHolder::viewportOf (panel().getDocument (i)); }
        // With asynchronously false, JUCE runs the command before invokeDirectly returns. The
        // result is true only when a target was found that performed it, so the checks right after
        // an invoke already see its dialogs and state changes.
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }

        // dialogs is declared before window, so it is constructed first and destroyed last. The
        // window lives its whole life with the scripted dialogs in place.
        ScriptedDialogs dialogs;
        MainAppWindow window;
    };

    // A small 8-bit RGB LZW pyramid written by vips.
    std::string makePyramid (const std::string& dir, const std::string& name)
    {
        // The image is written into the caller's temporary folder, and the intermediate n.v and
        // c.v files lie beside it.
        const auto path = dir + "/" + name;
        const auto q = [] (const std::string& s) { return testfiles::shellQuote (s); };
        // The noise is 600 x 500, and the three-element factors and offsets of the linear step
        // give three bands, stored as 8-bit. The TIFF is tiled at 128 x 128; the File Properties
        // test looks for these numbers. If any step of the chain fails, the empty string is
        // returned, and each caller asserts that it is not empty.
        if (testfiles::run ("vips gaussnoise " + q (dir + "/n.v") + " 600 500 --mean 128 --sigma 30"
                            " && vips linear " + q (dir + "/n.v") + " " + q (dir + "/c.v") + " '1 0.8 0.6' '0 20 40' --uchar"
                            " && vips tiffsave " + q (dir + "/c.v") + " " + q (path)
                            + " --tile --pyramid --compression lzw --tile-width 128 --tile-height 128 >/dev/null 2>&1") != 0)
            return {};
        // The path is returned only after every vips step has exited with status 0.
        return path;
    }

    // Answers the next dialog after checking its kind and title.
    template <class Dialog>
    void expectDialog (ScriptedDialogs& dialogs, const juce::String& title, std::function<void (Dialog&)> work = {})
    {
        // Handlers queue in the order of the expectDialog calls. title and work are captured by
        // value, so the lambda stays usable after the caller's arguments are gone.
        dialogs.dialogHandlers.push_back ([title, work] (juce::DialogWindow& window)
        {
            // A dialog of the wrong kind fails the test but is still answered. work is skipped
            // then, because there is no typed dialog to give it.
            auto* dialog = dynamic_cast<Dialog*> (&window);
            EXPECT_NE (dialog, nullptr) << window.getName();
            EXPECT_EQ (window.getName(), title);
            if (dialog != nullptr && work)
                work (*dialog);
            // 0 is the result every scripted dialog returns to whoever showed it.
            return 0;
        });
    }
}

TEST (DialogCommands, AboutShowsTheBoxAndLeavesToolAndModeAlone)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = makePyramid (testfiles::makeTempDir ("about"), "about.tif");
    ASSERT_FALSE (path.empty());
    Viewer v;

    // Nothing open: About still works.
    expectDialog<AboutDialog> (v.dialogs, "About");
    // The command succeeds and shows its dialog even with no document and so no viewport.
    EXPECT_TRUE (v.invoke (C::about));
    EXPECT_EQ (v.dialogs.count ("dialog"), 1);

    ASSERT_TRUE (v.open (path));
    auto* viewport = v.viewport();
    // arm puts the viewport into a state; mode and kind are what that state must read, with kind
    // -1 when no tool is chosen.
    struct Case { const char* name; std::function<void()> arm; ViewportMode mode; int kind; };
    // The cases run in order on one viewport, so each builds on the last. Joystick is toggled
    // while the rectangle tool is set, which is why its kind is still RegionType_Rectangle.
    const Case cases[] = {
        { "normal", [] {}, ViewportMode_Normal, -1 },
        { "rectangle tool", [viewport] { viewport->setTool (RegionType_Rectangle); }, ViewportMode_Tool, RegionType_Rectangle },
        { "joystick", [viewport] { viewport->toggleJoystick(); }, ViewportMode_Joystick, RegionType_Rectangle },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arm();
        // Mode and kind are read after arming and before About, and compared again after it, so
        // any change made by the dialog shows up.
        const auto mode = viewport->getMode();
        const int kind = viewport->getToolKind();
        ASSERT_EQ (mode, c.mode);
        ASSERT_EQ (kind, c.kind);
        expectDialog<AboutDialog> (v.dialogs, "About");
        EXPECT_TRUE (v.invoke (C::about));
        EXPECT_EQ (viewport->getMode(), mode);
        EXPECT_EQ (viewport->getToolKind(), kind);
    }
    // Four dialogs: the one shown with nothing open, plus one for each of the three cases.
    EXPECT_EQ (v.dialogs.count ("dialog"), 4);
    EXPECT_EQ (v.dialogs.count ("warning"), 0);
}

TEST (DialogCommands, PreferencesReachViewportsMadeAfterwards)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto dir = testfiles::makeTempDir ("preferences");
    const auto first = makePyramid (dir, "first.tif");
    const auto second = makePyramid (dir, "second.tif");
    ASSERT_FALSE (first.empty());
    ASSERT_FALSE (second.empty());

    // The settings live in the test's own temporary folder, so reading and writing them touches
    // nothing outside it.
    const juce::File file (dir + "/Mirabex.xml");
    SettingsStore store (file);
    Viewer v;
    // Settings are loaded before any document opens. The first viewport therefore starts from
    // them, with the magnifier and its lens shown.
    v.window.loadSettings (&store.getUserSettings());
    ASSERT_TRUE (v.open (first));
    ASSERT_TRUE (v.viewport (0)->getShowMagnifier());
    ASSERT_TRUE (v.viewport (0)->getLens().isVisible());

    // The toggles change without notifications, and OK is pressed by calling buttonClicked
    // directly. Only what the dialog reads from its toggles at OK is tested.
    expectDialog<ViewPrefsDialog> (v.dialogs, "Viewer Preferences", [] (ViewPrefsDialog& dialog)
    {
        auto& dlg = dialog.getContent();
        EXPECT_TRUE (dlg.getShowMagnifierToggle().getToggleState());
        dlg.getShowMagnifierToggle().setToggleState (false, juce::dontSendNotification);
        dlg.getSmoothZoomToggle().setToggleState (false, juce::dontSendNotification);
        dlg.buttonClicked (&dlg.getOkButton());
    });
    EXPECT_TRUE (v.invoke (C::viewPreferences));
    ASSERT_EQ (v.dialogs.count ("dialog"), 1);

    // Written at once, before any timer ran.
    EXPECT_FALSE (store.getUserSettings().needsToBeSaved());
    // A second store reads the file anew. Because true is given as the fallback, a false here can
    // only come from the written value.
    SettingsStore reread (file);
    EXPECT_FALSE (reread.getUserSettings().getBoolValue (SettingsKeys::showMagnifier, true));
    EXPECT_FALSE (reread.getUserSettings().getBoolValue (SettingsKeys::smoothZoom, true));

    // The open viewport keeps its flags; a new one starts without a lens.
    EXPECT_TRUE (v.viewport (0)->getShowMagnifier());
    ASSERT_TRUE (v.open (second));
    ASSERT_EQ (v.panel().getNumDocuments(), 2);
    // Index 1 is the second document, whose viewport was made after OK.
    auto* made = v.viewport (1);
    EXPECT_FALSE (made->getShowMagnifier());
    EXPECT_FALSE (made->getLens().isVisible());
    EXPECT_FALSE (made->getSmoothZoom());
    // The smooth-zoom preference also reaches the viewport's view, not only the viewport's own
    // flag.
    EXPECT_FALSE (made->getView()->isSmoothMagnified());

    // Cancel changes nothing, for the next viewport either.
    expectDialog<ViewPrefsDialog> (v.dialogs, "Viewer Preferences", [] (ViewPrefsDialog& dialog)
    {
        auto& dlg = dialog.getContent();
        // The dialog opens from the stored settings, which now say the magnifier is off.
        EXPECT_FALSE (dlg.getShowMagnifierToggle().getToggleState());
        dlg.getShowMagnifierToggle().setToggleState (true, juce::dontSendNotification);
        dlg.buttonClicked (&dlg.getCancelButton());
    });
    EXPECT_TRUE (v.invoke (C::viewPreferences));
    // After every document is closed and second is reopened, viewport 0 is a new viewport, made
    // after the cancelled dialog.
    v.panel().closeAllDocuments (false);
    ASSERT_TRUE (v.open (second));
    // Still off: the true set before Cancel reached neither the settings nor the new viewport.
    EXPECT_FALSE (v.viewport (0)->getShowMagnifier());
}

TEST (DialogCommands, FilePropertiesOfTheActiveView)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = makePyramid (testfiles::makeTempDir ("properties"), "facts.tif");
    ASSERT_FALSE (path.empty());
    Viewer v;

    // Without a document nothing is shown.
    EXPECT_TRUE (v.panel().perform (juce::ApplicationCommandTarget::InvocationInfo (C::fileProperties)));
    EXPECT_EQ (v.dialogs.count ("dialog"), 0);

    ASSERT_TRUE (v.open (path));
    std::vector<PropertyRow> rows;
    int tabs = 0;
    expectDialog<FilePropertiesDialog> (v.dialogs, "File Properties", [&] (FilePropertiesDialog& dialog)
    {
        // Rows and tab count are copied inside the handler, where the dialog is in hand; the
        // checks below use only these copies.
        rows = dialog.getContent().getTabs().getTable().getRows();
        tabs = dialog.getContent().getTabs().getNumTabs();
    });
    EXPECT_TRUE (v.invoke (C::fileProperties));
    ASSERT_EQ (v.dialogs.count ("dialog"), 1);
    EXPECT_EQ (tabs, 1);
    ASSERT_FALSE (rows.empty());
    const auto has = [&rows] (const std::string& label, const std::string& value)
    {
        for (const auto& row : rows)
            if (row.label == label && row.value == value)
                return true;
        return false;
    };
    // On failure, the first row is printed to show what the table held instead.
    EXPECT_TRUE (has ("File Name", path)) << rows.front().label << " " << rows.front().value;
    // 600 x 500 and the 128 tile width are the sizes makePyramid gave the image.
    EXPECT_TRUE (has ("Image Width", "600 pixels"));
    EXPECT_TRUE (has ("Image Height", "500 pixels"));
    EXPECT_TRUE (has ("Tile Width", "128 pixels"));
}

TEST (DialogCommands, CopyMakesOneClipboardOwnerUntilThePanelShutsDown)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = makePyramid (testfiles::makeTempDir ("copy"), "copy.tif");
    ASSERT_FALSE (path.empty());
    Viewer v;

    // No document: no owner is made.
    EXPECT_TRUE (v.panel().perform (juce::ApplicationCommandTarget::InvocationInfo (C::copyToClipboard)));
    EXPECT_EQ (v.panel().getClipboard(), nullptr);

    ASSERT_TRUE (v.open (path));
    ASSERT_TRUE (v.invoke (C::copyToClipboard));
    auto* clipboard = v.panel().getClipboard();
    ASSERT_NE (clipboard, nullptr);
    EXPECT_TRUE (clipboard->ownsSelection());
    // A nonzero X window id shows that the owner holds a real window for the selection.
    const auto window = clipboard->getWindowId();
    EXPECT_NE (window, 0u);

    // A second copy reuses the same object and the same X window instead of making new ones.
    ASSERT_TRUE (v.invoke (C::copyToClipboard));
    EXPECT_EQ (v.panel().getClipboard(), clipboard);
    EXPECT_EQ (clipboard->getWindowId(), window);
    EXPECT_TRUE (clipboard->ownsSelection());

    // The pointer taken earlier is still used after shutdown. The checks show that the owner has
    // given up the selection and dropped its window, which now reads 0.
    v.panel().shutdownPanel();
    EXPECT_FALSE (clipboard->ownsSelection());
    EXPECT_EQ (clipboard->getWindowId(), 0u);
}

// A copy that cannot be made (the view scrolled off its image) says why in
// an alert and empties the clipboard: the picture of the copy before is no
// longer offered in its place. The next copy that can be made offers again.
TEST (DialogCommands, ACopyThatCannotBeMadeSaysWhyAndLeavesNoOlderPicture)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = makePyramid (testfiles::makeTempDir ("copy-fails"), "fails.tif");
    ASSERT_FALSE (path.empty());
    Viewer v;
    ASSERT_TRUE (v.open (path));
    ASSERT_TRUE (v.invoke (C::copyToClipboard));
    auto* clipboard = v.panel().getClipboard();
    ASSERT_NE (clipboard, nullptr);
    ASSERT_TRUE (clipboard->ownsSelection());
    EXPECT_EQ (v.dialogs.count ("warning"), 0);

    // The top-left corner of the border: no part of the image in view.
    v.viewport()->setViewPosition (0, 0);
    // The command still reports success. The failure reaches the user only as the warning counted
    // next.
    ASSERT_TRUE (v.invoke (C::copyToClipboard));
    ASSERT_EQ (v.dialogs.count ("warning"), 1);
    EXPECT_EQ (v.dialogs.shown.back().title, "Error");
    EXPECT_EQ (v.dialogs.shown.back().message, "Unable to copy the view to the clipboard: the view shows no part of the image.");
    EXPECT_FALSE (clipboard->ownsSelection());
    // A separate connection to the X server checks the CLIPBOARD owner independently of the
    // object's own ownsSelection flag.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    EXPECT_NE (XGetSelectionOwner (display, XInternAtom (display, "CLIPBOARD", False)), Window (clipboard->getWindowId()));
    XCloseDisplay (display);

    // A view position one third of the way into the viewed component puts image pixels in view.
    // That copy works again, and no new warning is added.
    v.viewport()->setViewPosition (v.viewport()->getViewedComponent()->getWidth() / 3, v.viewport()->getViewedComponent()->getHeight() / 3);
    ASSERT_TRUE (v.invoke (C::copyToClipboard));
    EXPECT_TRUE (clipboard->ownsSelection());
    EXPECT_EQ (v.dialogs.count ("warning"), 1);
}
