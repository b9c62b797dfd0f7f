// The export command's road on a view: the options dialog on the view's
// chain and crop region, the save chooser, the extension completed before
// the question about replacing a file, the settings it keeps, the task and
// its alert; the dialog follows the crop region while it is open and leaves
// the region's listeners on every road.

#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"

#include "support/ExportFixtures.h"
#include "support/TestFiles.h"

#include "annotations/AnnotationPath.h"
#include "app/SettingsStore.h"
#include "dialogs/ExportCommand.h"
#include "dialogs/FileSaveOptionsDialog.h"

#include <gtest/gtest.h>

using namespace viewtest;

namespace
{
    class ExportCommandTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Tests are skipped without a display. The settings preset the folder, a quality of 63
            // and format 5, so each test can tell stored values from chosen ones.
            REQUIRE_DISPLAY();
            dir = testfiles::makeTempDir ("exportcmd");
            settings.lastSaveFolder = juce::File (dir);
            settings.jpegQuality = 63;
            settings.lastExportFormat = 5;
            // The fake image has two levels, 2000 x 1500 and a half-size 1000 x 750. The path
            // names no real file, so nothing is read from disk.
            auto loader = makeLoader ({ { 2000, 1500 }, { 1000, 750 } }, 256);
            view = std::make_unique<ImageView>();
            ASSERT_TRUE (view->loadFromLoader (loader.get(), "/nowhere/fake.tif", 800, 600));
        }
        void TearDown() override
        {
            // The crop region is taken off the view before the view is destroyed. Afterwards the
            // test waits until every chain object is gone and fails if that does not happen.
            if (view != nullptr)
                view->setCropRegion (nullptr);
            view = nullptr;
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }

        // A crop region on the view over full-size pixels (x0, y0)-(x1, y1).
        AnnotationPath* addCrop (double x0, double y0, double x1, double y1)
        {
            // The region is built as a crop over the rectangle's two corners and set on the view.
            // It is returned so a test can call its listeners directly.
            auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, false));
            juce::Path outline;
            outline.addRectangle (float (x0), float (y0), float (x1 - x0), float (y1 - y0));
            EXPECT_TRUE (region->measureRegion ({ { x0, y0 }, { x1, y1 } }, outline, RegionType_Crop, 0.25));
            view->setCropRegion (region.get());
            return region.get();
        }

        std::string dir;
        PanelSettings settings;
        std::unique_ptr<ImageView> view;
    };
}

TEST (ExportCommandRules, ExtensionIsCompletedByFormat)
{
    struct Row { const char* chosen; int format; const char* written; };
    // Format 3 and format 2 are the cases where no extension or pattern comes back.
    const Row rows[] = {
        { "/d/a", 1, "/d/a.tif" }, { "/d/a", 5, "/d/a.tif" }, { "/d/a", 7, "/d/a.jpg" },
        { "/d/a.TIF", 5, "/d/a.TIF" }, { "/d/a.TIFF", 1, "/d/a.TIFF" }, { "/d/a.tiff", 5, "/d/a.tiff" },
        { "/d/a.png", 1, "/d/a.png.tif" }, { "/d/a.tif", 7, "/d/a.tif.jpg" },
        { "/d/a.JPG", 7, "/d/a.JPG" }, { "/d/a.jpeg", 7, "/d/a.jpeg" }, { "/d/a.jpg", 5, "/d/a.jpg.tif" },
        { "/d/a", 3, "/d/a" },
    };
    for (const Row& row : rows)
        EXPECT_EQ (completeExportName (row.chosen, row.format), row.written) << row.chosen << " " << row.format;
    EXPECT_EQ (exportFilePattern (1), "*.tif");
    EXPECT_EQ (exportFilePattern (5), "*.tif");
    EXPECT_EQ (exportFilePattern (7), "*.jpg");
    EXPECT_EQ (exportFilePattern (2), "");
}

TEST_F (ExportCommandTest, WholeRoadWritesTheFileAndKeepsTheSettings)
{
    ScriptedDialogs dialogs;
    // The handler first checks the options the dialog took from the settings, then picks JPEG (7),
    // size 2 and quality 88 and presses OK. It returns 0 only if the format really changed.
    dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window)
    {
        auto& dlg = dynamic_cast<FileSaveOptionsDialog&> (window).getContent();
        EXPECT_EQ (dlg.getFormatsBox().getSelectedId(), 5);            // the last format
        EXPECT_EQ (dlg.getQualitySlider().getValue(), 63.0);           // the stored quality
        EXPECT_EQ (dlg.getEightBitToggle(), nullptr);                   // 8-bit image
        dlg.getFormatsBox().setSelectedId (7, juce::sendNotificationSync);
        dlg.getSizesBox().setSelectedId (2, juce::sendNotificationSync);
        dlg.getQualitySlider().setValue (88);
        dlg.okPressed();
        return dynamic_cast<FileSaveOptionsDialog&> (window).getContent().getFormat() == 7 ? 0 : 1;
    });
    // The chooser answers with a name that has no extension, so the .jpg completion has to happen.
    dialogs.filesToSave.push_back (juce::File (dir + "/picture"));

    EXPECT_TRUE (runExportCommand (*view, settings));

    ASSERT_EQ (dialogs.count ("dialog"), 1);
    EXPECT_EQ (dialogs.shown[0].title, "File Output Options");
    ASSERT_EQ (dialogs.count ("save"), 1);
    EXPECT_EQ (dialogs.shown[1].title, "Choose file to save");
    // The chooser's pattern follows the format picked in the dialog, not the stored format 5.
    EXPECT_EQ (dialogs.shown[1].message, "*.jpg");
    EXPECT_EQ (dialogs.lastStartingPlace, juce::File (dir));
    // picture.jpg did not exist yet, so there was no replace question.
    EXPECT_EQ (dialogs.count ("okcancel"), 0);
    EXPECT_EQ (dialogs.count ("progress"), 1);
    EXPECT_EQ (dialogs.count ("warning"), 0);

    EXPECT_EQ (settings.lastExportFormat, 7);
    EXPECT_EQ (settings.jpegQuality, 88);
    EXPECT_EQ (settings.lastSaveFolder, juce::File (dir));
    EXPECT_TRUE (juce::File (dir + "/picture.jpg").existsAsFile());
    EXPECT_FALSE (juce::File (dir + "/picture").exists());
    // Size 2 gives a width of 1000, the width of the image's second level.
    if (testfiles::toolForCheck ("vipsheader"))
        EXPECT_EQ (exporttest::vipsField (dir + "/picture.jpg", "width"), "1000");
}

// The question comes after the extension: choosing "a" beside an existing
// "a.tif" asks about "a.tif", and only "Overwrite" replaces it; an existing
// "b" is no reason to ask when "b.tif" is written.
TEST_F (ExportCommandTest, ReplacingAsksAboutTheFinalName)
{
    const std::string old = "an earlier export\n";
    ASSERT_TRUE (testfiles::writeFile (dir + "/a.tif", old));
    ASSERT_TRUE (testfiles::writeFile (dir + "/b", old));
    struct Row { const char* chosen; UserDialogs::Answer answer; bool asked; const char* written; bool replaced; };
    // Each row names the file chosen, the answer queued for a question, whether a question comes,
    // the name written and whether the old contents are replaced. For b, the queued Cancel is
    // never used, because b.tif does not exist.
    const Row rows[] = {
        { "a", UserDialogs::Answer::cancel, true, "a.tif", false },
        { "a", UserDialogs::Answer::yes, true, "a.tif", true },
        { "b", UserDialogs::Answer::cancel, false, "b.tif", true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (std::string (row.chosen) + (row.answer == UserDialogs::Answer::yes ? " overwrite" : " cancel"));
        ScriptedDialogs dialogs;
        dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
        {
            auto& dlg = dynamic_cast<FileSaveOptionsDialog&> (window).getContent();
            // No format is picked, so the stored format 5 applies and the extension is .tif.
            dlg.getSizesBox().setSelectedId (3, juce::sendNotificationSync);
            dlg.okPressed();
            return 0;
        });
        dialogs.filesToSave.push_back (juce::File (dir + "/" + row.chosen));
        dialogs.answers.push_back (row.answer);

        EXPECT_EQ (runExportCommand (*view, settings), row.replaced);
        ASSERT_EQ (dialogs.count ("okcancel"), row.asked ? 1 : 0);
        if (row.asked)
        {
            // Entry 2 comes after the options dialog (0) and the save chooser (1).
            const auto& question = dialogs.shown[2];
            EXPECT_EQ (question.title, "File already exists");
            EXPECT_EQ (question.message, "There's already a file called: " + dir + "/" + row.written
                                         + "\n\nAre you sure you want to overwrite it?");
        }
        const auto bytes = testfiles::readFile (dir + "/" + row.written);
        // The written file holds the old text exactly when it was not replaced.
        EXPECT_EQ (std::string (bytes.begin(), bytes.end()) == old, ! row.replaced);
        const auto chosenBytes = testfiles::readFile (dir + "/" + row.chosen);
        // The chosen name b itself is never touched; the export goes to b.tif beside it.
        if (std::string (row.chosen) == "b")
            EXPECT_TRUE (std::string (chosenBytes.begin(), chosenBytes.end()) == old);
    }
}

TEST_F (ExportCommandTest, EndsWithoutAFileWhenTheDialogOrChooserIsCancelledAndAlertsOnFailure)
{
    struct Row { const char* what; int dialogResult; const char* chosen; int alerts; };
    // A dialog result of 1 cancels at the dialog, so the chooser is never reached. An empty
    // chooser file cancels at the chooser. folder.tif is completed to itself and names an existing
    // folder.
    const Row rows[] = {
        { "dialog cancelled", 1, nullptr, 0 },
        { "chooser cancelled", 0, "", 0 },
        { "a folder of the final name", 0, "folder.tif", 1 },
    };
    // The folder is made once, before any row runs, so the last row meets it.
    ASSERT_EQ (::mkdir ((dir + "/folder.tif").c_str(), 0755), 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        const PanelSettings before = settings;
        ScriptedDialogs dialogs;
        // The handler only returns the result; OK is never pressed.
        dialogs.dialogHandlers.push_back ([&row] (juce::DialogWindow&) { return row.dialogResult; });
        if (row.chosen != nullptr)
            dialogs.filesToSave.push_back (*row.chosen != 0 ? juce::File (dir + "/" + row.chosen) : juce::File());

        EXPECT_FALSE (runExportCommand (*view, settings));
        EXPECT_EQ (dialogs.count ("save"), row.dialogResult == 0 ? 1 : 0);
        EXPECT_EQ (dialogs.count ("warning"), row.alerts);
        if (row.alerts > 0)
        {
            EXPECT_EQ (dialogs.shown.back().title, "Error");
            EXPECT_EQ (dialogs.shown.back().message.rfind ("Error exporting file.\n" + dir + "/folder.tif is a folder", 0), 0u);
        }
        // The settings are checked unchanged only on the two cancel roads. The failing export's
        // settings are left unasserted.
        if (row.chosen == nullptr || *row.chosen == 0)
        {
            EXPECT_EQ (settings.lastExportFormat, before.lastExportFormat);
            EXPECT_EQ (settings.jpegQuality, before.jpegQuality);
        }
        // After every row the folder holds only folder.tif: no road leaves a file behind.
        EXPECT_EQ (exporttest::folderEntries (dir), std::vector<std::string> { "folder.tif" });
    }
}

// With a crop region on the view: the dialog starts from it (kept on the
// image), follows it while open, exports its share of the chosen layer,
// and leaves its listeners whichever way the command ends.
TEST_F (ExportCommandTest, CropRegionRoad)
{
    struct Row { const char* what; int dialogResult; bool chooses; };
    const Row rows[] = { { "exported", 0, true }, { "dialog cancelled", 1, false }, { "chooser cancelled", 0, false } };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The region is 1000 x 500 starting at x -100. Kept on the image, it becomes x 0 to 900,
        // giving 900 x 500.
        AnnotationPath* crop = addCrop (-100, 200, 900, 700);
        ScriptedDialogs dialogs;
        dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window)
        {
            auto& dialog = dynamic_cast<FileSaveOptionsDialog&> (window);
            auto& dlg = dialog.getContent();
            // Kept on the image before the dialog saw it.
            EXPECT_EQ (dlg.getCropRectangle(), (export_options::Rect { 0, 200, 900, 500 }));
            EXPECT_EQ (dlg.getSizesBox().getText(), "900 x 500");
            // The region is reshaped while the dialog is open.
            crop->notifyListeners ({ 100, 300, 1200, 600 });
            EXPECT_EQ (dlg.getSizesBox().getText(), "1200 x 600");
            // Size 2 of the 1200 x 600 region is written as 600 x 300, as the checks below expect.
            dlg.getSizesBox().setSelectedId (2, juce::sendNotificationSync);
            if (row.dialogResult == 0)
                dlg.okPressed();
            return row.dialogResult;
        });
        // On the dialog-cancelled road the queued empty file is never asked for.
        dialogs.filesToSave.push_back (row.chooses ? juce::File (dir + "/crop") : juce::File());

        EXPECT_EQ (runExportCommand (*view, settings), row.chooses);
        if (row.chooses && testfiles::toolForCheck ("vipsheader"))
        {
            EXPECT_EQ (exporttest::vipsField (dir + "/crop.tif", "width"), "600");
            EXPECT_EQ (exporttest::vipsField (dir + "/crop.tif", "height"), "300");
        }
        // The dialog is gone and no longer listens: another change reaches
        // nobody (the sanitizers would see a dangling listener).
        crop->notifyListeners ({ 0, 0, 10, 10 });
        // The region is taken off and crop.tif removed, so the next row starts with a new region
        // and an empty folder.
        view->setCropRegion (nullptr);
        std::remove ((dir + "/crop.tif").c_str());
    }
}
