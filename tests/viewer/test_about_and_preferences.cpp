// The About box and the viewer preferences: their layouts for the title bar
// they get, what they show, the magnifier keys they read and write, and that
// every way out of them ends the modal run with 0.

#include "dialogs/AboutDialog.h"
#include "dialogs/ViewPrefsDialog.h"

#include "app/SettingsStore.h"

#include "ModalRun.h"
#include "ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
    void pressEscape (juce::Component& window)
    {
        // Sends Escape straight to the window's keyPressed, with no focus or message loop
        // involved.
        window.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    void pressCloseButton (juce::Component& window)
    {
        auto* dialog = dynamic_cast<juce::DialogWindow*> (&window);
        // ASSERT_ in a void helper returns from the helper only, and the calling test carries on.
        ASSERT_NE (dialog, nullptr);
        ASSERT_NE (dialog->getCloseButton(), nullptr);
        dialog->getCloseButton()->triggerClick();
    }

    juce::Rectangle<int> workAreaOf (const juce::Component& window)
    {
        // userArea is the display area without system bars, which is what the dialogs are expected
        // to centre on.
        return juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds())->userArea;
    }

    // Checks the title, the content size, a fixed-size frame with only a close button, a
    // JUCE-drawn title bar, and a window centre within one pixel of the work area's centre,
    // allowing for rounding when odd sizes are halved.
    void expectWindowFrame (juce::DialogWindow& dialog, const char* title, juce::Component& content, int width, int height)
    {
        EXPECT_EQ (dialog.getName(), title);
        EXPECT_EQ (content.getWidth(), width);
        EXPECT_EQ (content.getHeight(), height);
        EXPECT_FALSE (dialog.isResizable());
        EXPECT_NE (dialog.getCloseButton(), nullptr);
        EXPECT_EQ (dialog.getMinimiseButton(), nullptr);
        EXPECT_EQ (dialog.getMaximiseButton(), nullptr);
        EXPECT_FALSE (dialog.isUsingNativeTitleBar());
        EXPECT_GT (dialog.getTitleBarHeight(), 0);
        const auto centre = dialog.getScreenBounds().getCentre();
        const auto workCentre = workAreaOf (dialog).getCentre();
        EXPECT_LE (std::abs (centre.x - workCentre.x), 1);
        EXPECT_LE (std::abs (centre.y - workCentre.y), 1);
    }

    juce::File freshSettingsFile (const char* name)
    {
        // Each call makes a new temporary folder, so the settings file starts out absent.
        const juce::File folder = juce::File (testfiles::makeTempDir ("prefs"));
        return folder.getChildFile (name);
    }
}

// --- About

TEST (AboutBox, LayoutForTheTitleBarAndWhatItShows)
{
    REQUIRE_DISPLAY();
    AboutDialog dialog;
    AboutDlg& dlg = dialog.getContent();
    // The content is told the title bar height and lays out for it, which is why OK's row below
    // depends on t.
    const int t = dialog.getTitleBarHeight();
    EXPECT_EQ (dlg.getTitleBarHeight(), t);
    expectWindowFrame (dialog, "About", dlg, 400, 220);

    // Rows are centred on the content: the title label is 200 wide at 400 / 2 - 100 = 100, and
    // with t = 24 OK's top is 220 - 24 - 40 = 156.
    const int w = 400, h = 220;
    struct Row { juce::Component* child; juce::Rectangle<int> bounds; };
    for (const Row& row : { Row { &dlg.getTitleLabel(), { w / 2 - 100, 16, 200, 20 } },
                            Row { &dlg.getVersionLabel(), { w / 2 - 32, 36, 65, 20 } },
                            Row { &dlg.getPictureButton(), { 16, 56, w - 32, 75 } },
                            Row { &dlg.getNoticeLabel(), { w / 2 - 150, 131, 300, 20 } },
                            Row { &dlg.getOkButton(), { w / 2 - 30, h - t - 40, 60, 24 } } })
    {
        EXPECT_EQ (row.child->getBounds(), row.bounds) << row.child->getName();
        EXPECT_TRUE (row.child->isVisible());
    }
    // "OK" stays clear of the notice above it.
    EXPECT_GE (dlg.getOkButton().getY(), dlg.getNoticeLabel().getBottom());

    EXPECT_EQ (dlg.getTitleLabel().getText(), "Kestrin Viewer");
    EXPECT_EQ (dlg.getVersionLabel().getText(), "Version 1.3");
    EXPECT_EQ (dlg.getOkButton().getButtonText(), "OK");
    EXPECT_TRUE (dlg.getTitleLabel().getFont().isBold());
    EXPECT_FLOAT_EQ (dlg.getTitleLabel().getFont().getHeight(), 25.0f);
    EXPECT_FALSE (dlg.getVersionLabel().getFont().isBold());
    EXPECT_FLOAT_EQ (dlg.getVersionLabel().getFont().getHeight(), 20.0f);
    EXPECT_FLOAT_EQ (dlg.getNoticeLabel().getFont().getHeight(), 20.0f);

    // The texts' outlines fit their rows, whatever face stands in for the
    // dialog's own: no cut at the baseline, at most a readable squeeze sideways.
    for (InkCentredLabel* label : { &dlg.getTitleLabel(), &dlg.getVersionLabel(), &dlg.getNoticeLabel() })
    {
        const auto ink = label->getTextOutline().getBounds();
        EXPECT_LE (ink.getHeight(), float (label->getHeight())) << label->getText();
        // Label width over ink width must be at least 0.6: a 300-pixel label passes with ink up to
        // 500 pixels wide.
        EXPECT_GE (float (label->getWidth()) / ink.getWidth(), 0.6f) << label->getText();
    }

    // The start-up picture, shown at its own size in the middle of its button.
    const juce::Image picture = AboutDlg::getPicture();
    ASSERT_EQ (picture.getWidth(), 228);
    ASSERT_EQ (picture.getHeight(), 59);
    // The window paints the background the labels' text is chosen for.
    const juce::Image shot = dialog.createComponentSnapshot (dialog.getLocalBounds());
    // The picture is centred in the 368 by 75 button at (16, 56). So in content coordinates x = 16
    // + (368 - 228) / 2 = 86 and y = 56 + (75 - 59) / 2 = 64, then mapped into the window's
    // coordinates.
    const auto origin = dialog.getLocalPoint (&dlg, juce::Point<int> (16 + (w - 32 - 228) / 2, 56 + (75 - 59) / 2));
    const int px = origin.x, py = origin.y;
    int differing = 0;
    for (int y = 0; y < 59; ++y)
        for (int x = 0; x < 228; ++x)
            differing += shot.getPixelAt (px + x, py + y).getARGB() != picture.getPixelAt (x, y).getARGB() ? 1 : 0;
    EXPECT_EQ (differing, 0);

    if (const char* folder = std::getenv ("KESTRIN_SNAPSHOT_DIR"))
    {
        juce::FileOutputStream out (juce::File (folder).getChildFile ("about.png"));
        // setPosition(0) and truncate make the stream replace an older file instead of writing
        // after its contents.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }
}

TEST (AboutBox, EveryWayOutEndsWithZero)
{
    REQUIRE_DISPLAY();
    struct Case { const char* name; std::function<void (juce::Component&)> action; };
    // Each exit acts on the live modal window through runModalWith; after each one the result and
    // the absence of any modal component are checked.
    const Case cases[] = {
        { "OK", [] (juce::Component& window)
          {
              auto* about = dynamic_cast<AboutDialog*> (&window);
              ASSERT_NE (about, nullptr);
              about->getContent().getOkButton().triggerClick();
          } },
        { "close button", pressCloseButton },
        { "Escape", pressEscape },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (runModalWith (showAboutBox, c.action), 0);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    }

    // The box goes through the dialog seam.
    ScriptedDialogs scripted;
    EXPECT_EQ (showAboutBox(), 0);
    ASSERT_EQ (scripted.count ("dialog"), 1);
    EXPECT_EQ (scripted.shown[0].title, "About");
}

// --- Preferences

TEST (ViewPreferences, LayoutAndTheStatesItStartsWith)
{
    REQUIRE_DISPLAY();
    const juce::File file = freshSettingsFile ("Mirabex.xml");
    SettingsStore store (file);
    // Only showMagnifier is stored, and as false, so smoothZoom must come from its default.
    store.getUserSettings().setValue (SettingsKeys::showMagnifier, false);
    ASSERT_TRUE (store.save());

    ViewPrefsDialog dialog (&store.getUserSettings());
    ViewPrefsDlg& dlg = dialog.getContent();
    const int t = dialog.getTitleBarHeight();
    EXPECT_EQ (dlg.getTitleBarHeight(), t);
    // Laid out from its content, below the title bar: the toggles, the
    // buttons under them, a 16-pixel margin all round and no empty band.
    const int w = 300, h = 128;
    expectWindowFrame (dialog, "Viewer Preferences", dlg, w, h);
    struct Row { juce::Component* child; juce::Rectangle<int> bounds; };
    for (const Row& row : { Row { &dlg.getSmoothZoomToggle(), { 16, 16, w - 32, 24 } },
                            Row { &dlg.getShowMagnifierToggle(), { 16, 48, w - 32, 24 } },
                            Row { &dlg.getOkButton(), { w - 160, 88, 60, 24 } },
                            Row { &dlg.getCancelButton(), { w - 76, 88, 60, 24 } } })
    {
        EXPECT_EQ (row.child->getBounds(), row.bounds) << row.child->getName();
        EXPECT_TRUE (row.child->isVisible());
    }
    EXPECT_EQ (dlg.getOkButton().getY() - dlg.getShowMagnifierToggle().getBottom(), 16);
    EXPECT_EQ (h - dlg.getOkButton().getBottom(), dlg.getSmoothZoomToggle().getY());
    EXPECT_EQ (dlg.getSmoothZoomToggle().getButtonText(), "Smooth Magnified Pixels");
    EXPECT_EQ (dlg.getShowMagnifierToggle().getButtonText(), "Show Magnifier");
    EXPECT_EQ (dlg.getOkButton().getButtonText(), "OK");
    EXPECT_EQ (dlg.getCancelButton().getButtonText(), "Cancel");

    // The file's value, and the default true for the key it lacks.
    EXPECT_FALSE (dlg.getShowMagnifierToggle().getToggleState());
    EXPECT_TRUE (dlg.getSmoothZoomToggle().getToggleState());

    // No file: both true.
    ViewPrefsDialog defaults (nullptr);
    EXPECT_TRUE (defaults.getContent().getShowMagnifierToggle().getToggleState());
    EXPECT_TRUE (defaults.getContent().getSmoothZoomToggle().getToggleState());
}

TEST (ViewPreferences, OkWritesBothKeysAtOnceAndNewViewsReadThem)
{
    REQUIRE_DISPLAY();
    const juce::File file = freshSettingsFile ("Mirabex.xml");
    SettingsStore store (file);
    // An unrelated key is saved first so the reopened store can show OK keeps other settings.
    store.getUserSettings().setValue (SettingsKeys::jpegQuality, 70);
    ASSERT_TRUE (store.save());

    // The handler works the dialog where the seam would run it: no message
    // loop turns, so no delayed save can have written anything.
    ScriptedDialogs scripted;
    bool checked = false;
    scripted.dialogHandlers.push_back ([&] (juce::DialogWindow& window)
    {
        auto* dialog = dynamic_cast<ViewPrefsDialog*> (&window);
        EXPECT_NE (dialog, nullptr);
        if (dialog == nullptr)
            return 1;
        ViewPrefsDlg& dlg = dialog->getContent();
        dlg.getShowMagnifierToggle().setToggleState (false, juce::dontSendNotification);
        dlg.getSmoothZoomToggle().setToggleState (false, juce::dontSendNotification);
        // buttonClicked is called directly so the checks below run inside the handler;
        // dontSendNotification sets the toggles without notifying their listeners.
        dlg.buttonClicked (&dlg.getOkButton());

        // Neither a pending delayed save nor an unsaved change may remain, so OK must have written
        // synchronously.
        EXPECT_FALSE (store.getUserSettings().isDelayedSavePending());
        EXPECT_FALSE (store.getUserSettings().needsToBeSaved());
        const auto xml = juce::parseXML (file);
        EXPECT_NE (xml, nullptr);
        if (xml != nullptr)
        {
            int found = 0;
            // Both keys must appear with val "0"; counting them makes a missing key show as a
            // count below 2.
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == "ShowMagnifier" || value->getStringAttribute ("name") == "SmoothZoom")
                {
                    EXPECT_EQ (value->getStringAttribute ("val"), "0") << value->getStringAttribute ("name");
                    ++found;
                }
            EXPECT_EQ (found, 2);
        }
        checked = true;
        return 0;
    });
    // The handler's 0 is what showViewPreferences must pass back.
    EXPECT_EQ (showViewPreferences (&store.getUserSettings()), 0);
    EXPECT_TRUE (checked);

    // What a viewport made afterwards reads: no lens, no smoothing.
    SettingsStore reopened (file);
    MagnifierPreferences preferences;
    preferences.load (&reopened.getUserSettings());
    EXPECT_FALSE (preferences.showMagnifier);
    EXPECT_FALSE (preferences.smoothZoom);
    EXPECT_EQ (reopened.getUserSettings().getIntValue (SettingsKeys::jpegQuality), 70);
}

TEST (ViewPreferences, EveryWayOutEndsWithZeroAndOnlyOkWrites)
{
    REQUIRE_DISPLAY();
    struct Case { const char* name; bool writes; std::function<void (ViewPrefsDlg&, juce::Component&)> end; };
    const Case cases[] = {
        { "OK", true, [] (ViewPrefsDlg& dlg, juce::Component&) { dlg.getOkButton().triggerClick(); } },
        { "Cancel", false, [] (ViewPrefsDlg& dlg, juce::Component&) { dlg.getCancelButton().triggerClick(); } },
        { "close button", false, [] (ViewPrefsDlg&, juce::Component& window) { pressCloseButton (window); } },
        { "Escape", false, [] (ViewPrefsDlg&, juce::Component& window) { pressEscape (window); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::File file = freshSettingsFile ("Mirabex.xml");
        SettingsStore store (file);
        store.getUserSettings().setValue (SettingsKeys::showMagnifier, true);
        ASSERT_TRUE (store.save());
        juce::MemoryBlock before;
        // The file's bytes before the run; an exit that does not write must leave them identical.
        ASSERT_TRUE (file.loadFileAsData (before));

        const int result = runModalWith ([&] { return showViewPreferences (&store.getUserSettings()); },
                                         [&] (juce::Component& window)
        {
            auto* dialog = dynamic_cast<ViewPrefsDialog*> (&window);
            ASSERT_NE (dialog, nullptr);
            // Both toggles clicked off, as the user does, before leaving.
            dialog->getContent().getShowMagnifierToggle().triggerClick();
            dialog->getContent().getSmoothZoomToggle().triggerClick();
            // The exit is queued so it runs from the modal loop after the clicks are handled; c is
            // captured by reference and stays alive while runModalWith has not returned.
            juce::MessageManager::callAsync ([&c, dialog] { c.end (dialog->getContent(), *dialog); });
        });
        EXPECT_EQ (result, 0);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

        // No exit may leave a delayed save pending: OK writes at once and the others write
        // nothing.
        EXPECT_FALSE (store.getUserSettings().isDelayedSavePending());
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        if (c.writes)
        {
            EXPECT_NE (before, after);
            EXPECT_FALSE (store.getUserSettings().getBoolValue (SettingsKeys::showMagnifier, true));
            EXPECT_FALSE (store.getUserSettings().getBoolValue (SettingsKeys::smoothZoom, true));
        }
        else
        {
            EXPECT_EQ (before, after);
            // The clicked toggles alone must leave no unsaved change in the settings.
            EXPECT_FALSE (store.getUserSettings().needsToBeSaved());
        }
    }
}
