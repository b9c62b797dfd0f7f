// "Adjust Image Levels" on real documents: an LZW pyramid written by vips
// opened in the main window as the application makes it, the command
// invoked through the window's command manager and its dialog worked where
// the dialog seam runs it. What OK keeps reaches the image's settings file
// and survives closing and reopening (also a second time); Cancel and a new
// filter's Cancel keep nothing; after several live changes Cancel gives the
// view back its rendered tiles byte for byte.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "core/qn_stream.h"
#include "dialogs/ImageAdjustDialog.h"
#include "dialogs/LUTFilter.h"
#include "support/TestFiles.h"
#include "views/FilterStateMap.h"
#include "views/MyViewport.h"
#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace
{
    namespace C = ViewerCommandId;

    const juce::String levelsKey = juce::String (ImageSettingsKeys::filterPrefix) + LUTFilter::filterId;

    struct Viewer
    {
        Viewer() { window.getMainContent()->setSize (1200, 900); }

        bool open (const std::string& path)
        {
            if (! panel().openFile (path))
                return false;
            window.timerCallback (2);
            window.timerCallback (2);
            return view() != nullptr;
        }

        MainComponent& panel() { return *window.getPanel(); }
        MyViewport* viewport() { return ViewportHolder::viewportOf (panel().getDocument (0)); }
        ImageView* view() { return viewport() != nullptr ? viewport()->getView() : nullptr; }
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }
        LUTFilter* levels() { return dynamic_cast<LUTFilter*> (view()->findLevelsFilter()); }

        bool pollVisible() { return viewtest::pollUntilComplete (*view(), viewport()->getViewArea()); }

        ScriptedDialogs dialogs;
        MainAppWindow window;
    };

    // An 8-bit RGB LZW pyramid of 900 x 700 in 256-pixel tiles.
    std::string makeLzwPyramid (const std::string& dir)
    {
        const auto path = dir + "/levels.tif";
        const auto q = [] (const std::string& s) { return testfiles::shellQuote (s); };
        if (testfiles::run ("vips gaussnoise " + q (dir + "/n.v") + " 900 700 --mean 128 --sigma 30"
                            " && vips linear " + q (dir + "/n.v") + " " + q (dir + "/c.v") + " '0.8 0.6 0.9' '20 40 10' --uchar"
                            " && vips tiffsave " + q (dir + "/c.v") + " " + q (path)
                            + " --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 >/dev/null 2>&1") != 0)
            return {};
        return path;
    }

    // Each test its own file, so that no settings file is shared.
    std::string freshPyramid()
    {
        return makeLzwPyramid (testfiles::makeTempDir ("levels-command"));
    }

    // Runs the dialog's sampling to its end (the tile threads read meanwhile).
    bool sampleToEnd (ImageAdjustDlg& dlg)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (dlg.getModel().isSampling())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            dlg.timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    // The next levels dialog: black point of the value channel set through
    // "MinVal", then OK (or Cancel).
    void scriptBlackPoint (ScriptedDialogs& dialogs, int black, bool ok)
    {
        dialogs.dialogHandlers.push_back ([black, ok] (juce::DialogWindow& window)
        {
            auto* dialog = dynamic_cast<ImageAdjustDialog*> (&window);
            EXPECT_NE (dialog, nullptr);
            if (dialog == nullptr)
                return 0;
            ImageAdjustDlg& dlg = dialog->getContent();
            dlg.getMinBox().setValue (black, juce::sendNotificationSync);
            dlg.buttonClicked (ok ? &dlg.getOKButton() : &dlg.getCancelButton());
            return dialog->getResult();
        });
    }

    // The state a filter saves, as bytes.
    juce::MemoryBlock savedState (LUTFilter& filter)
    {
        qn_ptr<qn_memoryWriteStream> stream;
        EXPECT_EQ (openMemoryWriteStream (stream, 64), StreamResult_Ok);
        EXPECT_TRUE (filter.saveState (stream.get()));
        return juce::MemoryBlock (stream->getData(), stream->getSize());
    }

    // The rendered image of every visible entry of the view, as bytes.
    std::map<ViewTileKey, std::vector<uint8_t>> renderedTiles (ImageView& view)
    {
        std::map<ViewTileKey, std::vector<uint8_t>> tiles;
        for (const auto& [key, entry] : view.getTileMap())
        {
            if (! entry.visible || ! entry.hasImage() || entry.placeholder)
                continue;
            const juce::Image::BitmapData bitmap (entry.renderedImage, juce::Image::BitmapData::readOnly);
            std::vector<uint8_t>& bytes = tiles[key];
            for (int y = 0; y < bitmap.height; ++y)
                bytes.insert (bytes.end(), bitmap.getLinePointer (y), bitmap.getLinePointer (y) + bitmap.width * bitmap.pixelStride);
        }
        return tiles;
    }
}

TEST (LevelsCommand, OkIsKeptInTheSettingsFileAndSurvivesReopeningTwice)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = freshPyramid();
    ASSERT_FALSE (path.empty());

    juce::File settingsFile;
    {
        Viewer v;
        ASSERT_TRUE (v.open (path));
        EXPECT_EQ (v.levels(), nullptr);
        settingsFile = v.viewport()->getSettingsFile()->getFile();

        scriptBlackPoint (v.dialogs, 40, true);
        ASSERT_TRUE (v.invoke (C::adjustImageLevels));
        ASSERT_EQ (v.dialogs.count ("dialog"), 1);
        EXPECT_EQ (v.dialogs.shown[0].title, "Adjust Image Levels");

        // Attached, with the confirmed state in the file and in the view.
        ASSERT_NE (v.levels(), nullptr);
        EXPECT_EQ (v.levels()->getState (0).blackPoint, 40);
        const juce::MemoryBlock state = savedState (*v.levels());
        juce::MemoryBlock inFile, inView;
        ASSERT_TRUE (FilterStateMap::decodeBase64 (v.viewport()->getSettingsFile()->getValue (levelsKey), inFile));
        EXPECT_EQ (inFile, state);
        ASSERT_TRUE (v.view()->getSavedFilterStates().find (LUTFilter::filterId, inView));
        EXPECT_EQ (inView, state);

        ASSERT_TRUE (v.invoke (C::closeFile));
        EXPECT_EQ (v.panel().getNumDocuments(), 0);
    }
    ASSERT_TRUE (settingsFile.existsAsFile());

    // Reopened: the adjustment is back. Changed once more, the new one is
    // what the next opening finds (the view's saved copy does not undo it).
    for (int black : { 40, 70 })
    {
        SCOPED_TRACE (black);
        Viewer v;
        ASSERT_TRUE (v.open (path));
        ASSERT_NE (v.levels(), nullptr);
        EXPECT_EQ (v.levels()->getState (0).blackPoint, black);
        if (black == 40)
        {
            scriptBlackPoint (v.dialogs, 70, true);
            ASSERT_TRUE (v.invoke (C::adjustImageLevels));
            EXPECT_EQ (v.view()->getNumFilters(), 1);
        }
        v.panel().closeAllDocuments (false);
    }

    // In the file once, under its key.
    const auto xml = juce::parseXML (settingsFile);
    ASSERT_NE (xml, nullptr);
    int entries = 0;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        entries += value->getStringAttribute ("name") == levelsKey ? 1 : 0;
    EXPECT_EQ (entries, 1);
}

TEST (LevelsCommand, CancelKeepsNothing)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = freshPyramid();
    ASSERT_FALSE (path.empty());
    Viewer v;
    ASSERT_TRUE (v.open (path));

    // A new filter cancelled: it stays attached, unchanged, and nothing is stored.
    scriptBlackPoint (v.dialogs, 40, false);
    ASSERT_TRUE (v.invoke (C::adjustImageLevels));
    ASSERT_NE (v.levels(), nullptr);
    EXPECT_EQ (v.levels()->getState (0).blackPoint, 0);
    EXPECT_FALSE (v.viewport()->getSettingsFile()->containsKey (levelsKey));
    EXPECT_FALSE (v.view()->getSavedFilterStates().contains (LUTFilter::filterId));

    // Confirmed, then a second run cancelled: the first state stays, in the
    // filter, the file and the view.
    scriptBlackPoint (v.dialogs, 40, true);
    ASSERT_TRUE (v.invoke (C::adjustImageLevels));
    const auto stored = v.viewport()->getSettingsFile()->getValue (levelsKey);
    scriptBlackPoint (v.dialogs, 90, false);
    ASSERT_TRUE (v.invoke (C::adjustImageLevels));
    EXPECT_EQ (v.view()->getNumFilters(), 1);
    EXPECT_EQ (v.levels()->getState (0).blackPoint, 40);
    EXPECT_EQ (v.viewport()->getSettingsFile()->getValue (levelsKey), stored);
    EXPECT_EQ (v.dialogs.count ("dialog"), 3);

    // Without a document the command does nothing.
    v.panel().closeAllDocuments (false);
    v.panel().perform (juce::ApplicationCommandTarget::InvocationInfo (C::adjustImageLevels));
    EXPECT_EQ (v.dialogs.count ("dialog"), 3);
}

TEST (LevelsCommand, CancelAfterSeveralChangesGivesBackTheRenderedTiles)
{
    REQUIRE_DISPLAY();
    REQUIRE_TOOL ("vips");
    const auto path = freshPyramid();
    ASSERT_FALSE (path.empty());
    Viewer v;
    ASSERT_TRUE (v.open (path));

    // Once with a state of its own, so that Cancel restores a real one.
    scriptBlackPoint (v.dialogs, 25, true);
    ASSERT_TRUE (v.invoke (C::adjustImageLevels));
    ASSERT_TRUE (v.pollVisible());
    const auto before = renderedTiles (*v.view());
    ASSERT_FALSE (before.empty());

    bool changedOnScreen = false;
    v.dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window)
    {
        ImageAdjustDlg& dlg = dynamic_cast<ImageAdjustDialog&> (window).getContent();
        EXPECT_TRUE (sampleToEnd (dlg));
        dlg.getMinBox().setValue (60, juce::sendNotificationSync);
        dlg.getMaxBox().setValue (180, juce::sendNotificationSync);
        dlg.getLevelSlider().setValue (100, juce::sendNotificationSync);
        dlg.buttonClicked (&dlg.getAutoButton());
        dlg.getChannelBox()->setSelectedId (3, juce::sendNotificationSync);
        dlg.getMinBox().setValue (90, juce::sendNotificationSync);
        // The preview is live: the view draws its tiles anew, differently.
        EXPECT_TRUE (v.pollVisible());
        changedOnScreen = renderedTiles (*v.view()) != before;
        dlg.buttonClicked (&dlg.getCancelButton());
        return dlg.getModel().getResult();
    });
    ASSERT_TRUE (v.invoke (C::adjustImageLevels));
    EXPECT_TRUE (changedOnScreen);

    ASSERT_TRUE (v.pollVisible());
    EXPECT_TRUE (renderedTiles (*v.view()) == before);
}
