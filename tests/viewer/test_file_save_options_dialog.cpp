// The export options dialog in process: its controls and texts, which are
// shown for each format, the sizes it lists as the format, the crop toggle
// and the crop region change, what OK hands on, where its rows sit, how a
// run ends, which components still take the mouse, and where it opens.

#include "support/ChainTestUtils.h"
#include "support/ExportFixtures.h"
#include "support/FakeTileLoader.h"
#include "support/ModalRun.h"

#include "annotations/AnnotationPath.h"
#include "dialogs/FileSaveOptionsDialog.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace exporttest;

namespace
{
    // A chain over a fake level of the given size (nothing is read).
    struct FakeChain
    {
        // Holds the opened chain; root() hands out its root layer, which each dialog takes as its
        // first argument.
        SlideChain chain;

        // Builds a fake loader with one level of width by height and square tiles of the given
        // side, then opens the chain on it. A failed open only records a failure, so the fixture
        // is still built and later checks on root() show the fault.
        FakeChain (int width, int height, int tile = 256)
        {
            auto fake = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { width, height } }, tile, tile));
            EXPECT_TRUE (chain.openLoader (fake.get()));
        }
        qn_tile_layer* root() const { return chain.root.get(); }
    };

    // Lists each entry as "id: text" in box order, so one comparison checks ids, labels and their
    // order together; an empty box gives an empty vector.
    std::vector<std::string> items (juce::ComboBox& box)
    {
        std::vector<std::string> out;
        for (int i = 0; i < box.getNumItems(); ++i)
            out.push_back (std::to_string (box.getItemId (i)) + ": " + box.getItemText (i).toStdString());
        return out;
    }

    std::string selectedText (juce::ComboBox& box) { return box.getText().toStdString(); }

    // With sendNotificationSync the dialog reacts to the change before this returns, so the next
    // expectation already sees the updated rows and lists.
    void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }

    // triggerClick delivers the click through the message queue, so the dispatch loop runs for 1
    // ms to let the click's handlers run before the test checks their effect.
    void click (juce::Button& b) { b.triggerClick(); juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }

    class FileSaveOptionsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Every test creates real components and windows, so the display check comes first.
            REQUIRE_DISPLAY();
        }
        // After each test, expects chaintest::waitUntilAllDestroyed to succeed once the test's
        // dialogs and chains have gone out of scope.
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };
}

// Checks every control in both bit depths. The 16-bit dialog has one extra row, the 8-bit toggle,
// and is 20 taller (370 against 350).
TEST_F (FileSaveOptionsTest, ControlsAndTheirTexts)
{
    FakeChain c (3000, 2000);
    for (const bool sixteen : { false, true })
    {
        SCOPED_TRACE (sixteen ? "16-bit" : "8-bit");
        // The arguments are the root layer, the 16-bit flag, the saved format id and an empty crop
        // region.
        FileSaveOptionsDlg dlg (c.root(), sixteen, 5, {});
        EXPECT_EQ (dlg.getWidth(), 300);
        EXPECT_EQ (dlg.getHeight(), sixteen ? 370 : 350);
        EXPECT_EQ (items (dlg.getFormatsBox()), (std::vector<std::string> { "7: JPEG", "1: Flat Tiff Uncompressed", "5: Flat Tiff LZW" }));
        EXPECT_EQ (dlg.getFormatsBox().getSelectedId(), 5);
        EXPECT_EQ (dlg.getQualityLabel().getText(), "JPEG Compression Quality");
        EXPECT_EQ (dlg.getQualitySlider().getMinimum(), 20.0);
        EXPECT_EQ (dlg.getQualitySlider().getMaximum(), 100.0);
        EXPECT_EQ (dlg.getQualitySlider().getInterval(), 1.0);
        EXPECT_EQ (dlg.getQualitySlider().getValue(), 80.0);
        EXPECT_EQ (dlg.getSizeLabel().getText(), "Output Size");
        // Each size halves the one before and drops the fraction: 375 / 2 = 187.5 is listed as
        // 187, and 250 / 2 gives 125. Ids run 1 to 5, one per level.
        EXPECT_EQ (items (dlg.getSizesBox()), (std::vector<std::string> { "1: 3000 x 2000", "2: 1500 x 1000", "3: 750 x 500", "4: 375 x 250", "5: 187 x 125" }));
        EXPECT_EQ (dlg.getCropToggle().getButtonText(), "Crop output (Use mouse to adjust)");
        EXPECT_EQ (dlg.getRotationToggle().getButtonText(), "Use Current Rotation");
        EXPECT_EQ (dlg.getColourToggle().getButtonText(), "Apply Color Adjustments");
        EXPECT_TRUE (dlg.getCropToggle().getToggleState() && dlg.getRotationToggle().getToggleState() && dlg.getColourToggle().getToggleState());
        // ASSERT rather than EXPECT, because the lines below dereference the pointer.
        ASSERT_EQ (dlg.getEightBitToggle() != nullptr, sixteen);
        if (sixteen)
        {
            EXPECT_EQ (dlg.getEightBitToggle()->getButtonText(), "Downsample to 8 bit");
            EXPECT_FALSE (dlg.getEightBitToggle()->getToggleState());
        }
        EXPECT_EQ (dlg.getOKButton().getButtonText(), "OK");
        EXPECT_EQ (dlg.getCancelButton().getButtonText(), "Cancel");
        // With no crop and the first size selected, the level size is the full level.
        EXPECT_EQ (dlg.getLevelSize(), (export_options::Size { 3000, 2000 }));
    }

    // A saved format other than 5 and 7 preselects "Flat Tiff Uncompressed".
    for (const int saved : { 7, 5, 1, 0, 3 })
    {
        // Ids 0 and 3 are not in the formats box, so like 1 they fall back to id 1.
        FileSaveOptionsDlg dlg (c.root(), false, saved, {});
        EXPECT_EQ (dlg.getFormatsBox().getSelectedId(), saved == 7 || saved == 5 ? saved : 1) << saved;
    }
}

// The quality label and slider are shown only for JPEG (7). The 8-bit toggle is shown only for the
// TIFF formats, and only in a 16-bit dialog.
TEST_F (FileSaveOptionsTest, VisibilityPerFormat)
{
    FakeChain c (3000, 2000);
    struct Row { int format; bool sixteen; bool quality; bool eightBit; };
    const Row rows[] = {
        { 7, false, true, false }, { 1, false, false, false }, { 5, false, false, false },
        { 7, true, true, false }, { 1, true, false, true }, { 5, true, false, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.format) + (row.sixteen ? " 16-bit" : " 8-bit"));
        // Reached both from the start and by choosing the format.
        FileSaveOptionsDlg started (c.root(), row.sixteen, row.format, {});
        // Starts from a different format so that choose really changes the selection and its
        // handler runs.
        FileSaveOptionsDlg chosen (c.root(), row.sixteen, row.format == 7 ? 1 : 7, {});
        choose (chosen.getFormatsBox(), row.format);
        for (FileSaveOptionsDlg* dlg : { &started, &chosen })
        {
            EXPECT_EQ (dlg->getQualitySlider().isVisible(), row.quality);
            EXPECT_EQ (dlg->getQualityLabel().isVisible(), row.quality);
            // An 8-bit dialog has no toggle at all, so a row expecting one there must fail.
            if (auto* toggle = dlg->getEightBitToggle())
                EXPECT_EQ (toggle->isVisible(), row.eightBit);
            else
                EXPECT_FALSE (row.eightBit);
        }
    }
}

TEST_F (FileSaveOptionsTest, SizesFollowFormatToggleAndCropRegion)
{
    FakeChain c (100000, 80000);
    // The wrapping window. Its fifth argument is a screen rectangle (see the last test), and
    // getContent returns the inner FileSaveOptionsDlg.
    FileSaveOptionsDialog dialog (c.root(), false, 7, {}, {});
    auto& dlg = dialog.getContent();

    // JPEG: nothing over 65500; the first that fits is selected.
    EXPECT_EQ (items (dlg.getSizesBox()).front(), "2: 50000 x 40000");
    // 100000 is above 65500, so level 1 is left out. Ids keep the level index, so the list starts
    // at id 2 and that entry is selected.
    EXPECT_EQ (selectedText (dlg.getSizesBox()), "50000 x 40000");
    // TIFF lists every layer and keeps the selection.
    choose (dlg.getFormatsBox(), 1);
    EXPECT_EQ (items (dlg.getSizesBox()).front(), "1: 100000 x 80000");
    // Level 1 comes back as id 1, yet id 2 stays selected.
    EXPECT_EQ (dlg.getSizesBox().getSelectedId(), 2);

    // The crop region is drawn: the sizes are its share of each layer.
    choose (dlg.getSizesBox(), 3);
    // The region is given in level-1 pixels. Each entry is the region halved per level: 50000 x
    // 20000, then 25000 x 10000.
    dialog.pathBoundsChanged ({ 1000, 600, 50000, 20000 });
    auto list = items (dlg.getSizesBox());
    // Guards the indexing of list[0] and list[1] below.
    ASSERT_GE (list.size(), 3u);
    EXPECT_EQ (list[0], "1: 50000 x 20000");
    EXPECT_EQ (list[1], "2: 25000 x 10000");
    EXPECT_EQ (dlg.getSizesBox().getSelectedId(), 3);

    // Unticking the crop lists the full sizes and keeps the id.
    click (dlg.getCropToggle());
    EXPECT_FALSE (dlg.isCropEnabled());
    EXPECT_EQ (items (dlg.getSizesBox()).front(), "1: 100000 x 80000");
    EXPECT_EQ (dlg.getSizesBox().getSelectedId(), 3);
    // Ticks the crop again so the region set next takes effect.
    click (dlg.getCropToggle());

    // A region dragged partly outside the image is clipped to it.
    dialog.pathBoundsChanged ({ 90000, -500, 20000, 4500 });
    // The right edge 90000 + 20000 = 110000 is cut back to 100000, so the width is 10000. The top
    // -500 becomes 0, so the height is 4500 - 500 = 4000.
    EXPECT_EQ (dlg.getCropRectangle(), (export_options::Rect { 90000, 0, 10000, 4000 }));
    EXPECT_EQ (items (dlg.getSizesBox()).front(), "1: 10000 x 4000");

    // A tiny crop offers no zero sizes.
    dialog.pathBoundsChanged ({ 10, 10, 3, 5 });
    // 3 x 5 halves to 1 x 2. The next level would be 0 x 1, so the list stops there.
    EXPECT_EQ (items (dlg.getSizesBox()), (std::vector<std::string> { "1: 3 x 5", "2: 1 x 2" }));
}

TEST_F (FileSaveOptionsTest, OkHandsOnTheChosenOutput)
{
    FakeChain c (100000, 80000);
    // crop is the starting region in level-1 pixels. level and region are the expected output,
    // with region in the chosen level's pixels.
    struct Row
    {
        const char* what;
        juce::Rectangle<int> crop;
        bool untickCrop;
        int format;
        int size;
        int quality;
        export_options::Size level;
        export_options::Rect region;
    };
    // Row 1 picks size 2: the level is 50000 x 40000 and the crop halves to 500, 300, 25000,
    // 10000. Row 2 drops the crop, so it gets the whole 25000 x 20000 level. Row 3 has no region
    // at all.
    const Row rows[] = {
        { "crop on the second layer", { 1000, 600, 50000, 20000 }, false, 5, 2, 80, { 50000, 40000 }, { 500, 300, 25000, 10000 } },
        { "crop unticked", { 1000, 600, 50000, 20000 }, true, 1, 3, 80, { 25000, 20000 }, { 0, 0, 25000, 20000 } },
        { "no crop region, JPEG at 57", {}, false, 7, 4, 57, { 12500, 10000 }, { 0, 0, 12500, 10000 } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A 16-bit dialog starting at format 1, so the 8-bit toggle exists for every row.
        FileSaveOptionsDlg dlg (c.root(), true, 1, row.crop);
        int ended = -1;
        // Records the code passed at the end of the run; OK is expected to pass 0.
        dlg.onEnd = [&ended] (int result) { ended = result; };
        choose (dlg.getFormatsBox(), row.format);
        choose (dlg.getSizesBox(), row.size);
        dlg.setQuality (row.quality);
        // The slider's interval is 1, so 57.4 snaps back to 57 and getQuality reports the whole
        // number.
        dlg.getQualitySlider().setValue (row.quality + 0.4);
        if (row.untickCrop)
            click (dlg.getCropToggle());
        // Rotation starts ticked, so this click unticks it and getUseRotation is expected to be
        // false.
        click (dlg.getRotationToggle());
        // The 8-bit toggle is only visible for TIFF, so only those rows tick it. For JPEG it stays
        // off, which is why getReduceTo8Bits follows format != 7.
        if (auto* toggle = dlg.getEightBitToggle(); toggle != nullptr && toggle->isVisible())
            click (*toggle);
        click (dlg.getOKButton());

        EXPECT_EQ (ended, 0);
        EXPECT_EQ (dlg.getFormat(), row.format);
        EXPECT_EQ (dlg.getQuality(), row.quality);
        EXPECT_FALSE (dlg.getUseRotation());
        // The colour toggle is never clicked, so it keeps its ticked start state.
        EXPECT_TRUE (dlg.getApplyColour());
        EXPECT_EQ (dlg.getReduceTo8Bits(), row.format != 7);
        EXPECT_EQ (dlg.getLevelSize(), row.level);
        EXPECT_EQ (dlg.getOutputRegion(), row.region);
    }
}

TEST_F (FileSaveOptionsTest, RowsInTheWindow)
{
    FakeChain c (3000, 2000);
    for (const int format : { 7, 5 })
    {
        SCOPED_TRACE (format);
        // 16-bit, so the TIFF pass also lays out the 8-bit row.
        FileSaveOptionsDialog dialog (c.root(), true, format, {}, {});
        auto& dlg = dialog.getContent();
        EXPECT_EQ (dialog.getName(), "File Output Options");
        // Inside the window the content is 330 wide, against 300 for a bare FileSaveOptionsDlg.
        EXPECT_EQ (dlg.getWidth(), 330);
        auto* constrainer = dialog.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 330);
        // The window is as high as its rows need, and no lower.
        EXPECT_EQ (constrainer->getMinimumHeight(), dialog.getHeight());
        EXPECT_EQ (constrainer->getMaximumWidth(), 1000);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1500);

        // The content lies below the title bar: its rows start 8 down, and
        // OK and Cancel end 16 (the left margin) above its bottom.
        EXPECT_GE (dlg.getY(), dialog.getTitleBarHeight());
        // The bottom of the area left above the 16 px bottom margin; OK and Cancel end there.
        const int areaHeight = dlg.getHeight() - 16;
        // Label rows are as tall as the label font, rounded to whole pixels.
        const int font = juce::roundToInt (dlg.getQualityLabel().getFont().getHeight());
        std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> expected;
        int y = 8;
        // Each row starts at x 16, and the next one starts 8 below it. For JPEG the formats box is
        // at y 8 and the quality label at 40.
        auto next = [&] (juce::Component& comp, int w, int h)
        {
            expected.push_back ({ &comp, { 16, y, w, h } });
            y += h + 8;
        };
        next (dlg.getFormatsBox(), 240, 24);
        if (format == 7)
        {
            next (dlg.getQualityLabel(), 256, font);
            next (dlg.getQualitySlider(), 300, 20);
        }
        next (dlg.getSizeLabel(), 200, font);
        next (dlg.getSizesBox(), 200, 24);
        next (dlg.getCropToggle(), 240, 24);
        next (dlg.getRotationToggle(), 200, 24);
        next (dlg.getColourToggle(), 200, 24);
        if (format != 7)
            next (*dlg.getEightBitToggle(), 200, 24);
        expected.push_back ({ &dlg.getOKButton(), { 16, areaHeight - 24, 60, 24 } });
        // Cancel sits at 16 + 60 + 20 = 96, beside OK and on the same bottom line.
        expected.push_back ({ &dlg.getCancelButton(), { 96, areaHeight - 24, 60, 24 } });
        for (const auto& [comp, bounds] : expected)
            EXPECT_EQ (comp->getBounds(), bounds) << comp->getName();
        // No empty band: OK one row spacing below the last control, and
        // the margin below it, not a title bar's height more.
        EXPECT_EQ (dlg.getOKButton().getY(), y);
        // The whole 16 of the margin, and nothing more, lies below OK.
        EXPECT_EQ (dlg.getHeight() - dlg.getOKButton().getBottom(), 16);
    }
}

TEST_F (FileSaveOptionsTest, TheWindowFollowsTheRowsOfTheFormat)
{
    FakeChain c (3000, 2000);
    // An 8-bit dialog, so the colour toggle is the last row above OK.
    FileSaveOptionsDialog dialog (c.root(), false, export_options::Format_Jpeg, {}, {});
    auto& dlg = dialog.getContent();
    const auto topLeft = dialog.getPosition();
    // The gap between the last control and OK, expected to be one row spacing whichever rows are
    // shown.
    auto gapAboveOk = [&dlg] { return dlg.getOKButton().getY() - dlg.getColourToggle().getBottom(); };
    EXPECT_EQ (gapAboveOk(), 8);
    const int jpegHeight = dialog.getHeight();

    // A TIFF format hides the quality rows: the window shrinks by them.
    dlg.getFormatsBox().setSelectedId (export_options::Format_TiffLzw, juce::sendNotificationSync);
    EXPECT_FALSE (dlg.getQualitySlider().isVisible());
    EXPECT_EQ (gapAboveOk(), 8);
    const int font = juce::roundToInt (dlg.getQualityLabel().getFont().getHeight());
    // The height drops by the label row (font + 8) and the slider row (20 + 8).
    EXPECT_EQ (dialog.getHeight(), jpegHeight - (font + 8) - (20 + 8));
    // The top-left corner stays put; only the bottom edge moves.
    EXPECT_EQ (dialog.getPosition(), topLeft);

    dlg.getFormatsBox().setSelectedId (export_options::Format_Jpeg, juce::sendNotificationSync);
    EXPECT_EQ (dialog.getHeight(), jpegHeight);
    EXPECT_EQ (gapAboveOk(), 8);
}

TEST_F (FileSaveOptionsTest, HowARunEnds)
{
    FakeChain c (3000, 2000);
    using Action = std::function<void (FileSaveOptionsDialog&)>;
    struct Case { const char* name; Action end; int result; };
    // OK ends the run with 0. Cancel, the close button and Escape all end it with 1.
    const Case cases[] = {
        { "OK", [] (FileSaveOptionsDialog& d) { d.getContent().okPressed(); }, 0 },
        { "Cancel", [] (FileSaveOptionsDialog& d) { d.getContent().getCancelButton().triggerClick(); }, 1 },
        { "close button", [] (FileSaveOptionsDialog& d) { d.closeButtonPressed(); }, 1 },
        { "Escape", [] (FileSaveOptionsDialog& d) {
              // Escape must also be reported as handled (keyPressed returns true).
              EXPECT_TRUE (static_cast<juce::Component&> (d).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
          }, 1 },
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE (cs.name);
        FileSaveOptionsDialog dialog (c.root(), false, 1, {}, {});
        // The first lambda starts the modal loop. The second receives the modal component, casts
        // it back to the dialog and ends the run with the case's action.
        const int result = runModalWith ([&dialog] { return dialog.runModalLoop(); },
                                         [&cs] (juce::Component& modal) { cs.end (dynamic_cast<FileSaveOptionsDialog&> (modal)); });
        EXPECT_EQ (result, cs.result);
    }
}

TEST_F (FileSaveOptionsTest, OnlyTheCropRegionTakesTheMouseWhileModal)
{
    FakeChain c (3000, 2000);
    FileSaveOptionsDialog dialog (c.root(), false, 1, {}, {});

    // Measures the same 190 x 90 rectangle as a path of the given type; only the type differs
    // between the two regions.
    auto region = [] (int type)
    {
        auto r = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, false));
        const std::vector<AnnotationPath::Vertex> vertices { { 10, 10 }, { 200, 10 }, { 200, 100 }, { 10, 100 } };
        juce::Path outline;
        outline.addRectangle (10.0f, 10.0f, 190.0f, 90.0f);
        EXPECT_TRUE (r->measureRegion (vertices, outline, type, 0.25));
        return r;
    };
    const auto crop = region (5);
    const auto rectangle = region (1);
    juce::Component other;
    // Only the type 5 path may get events. The same outline measured as type 1, an unrelated
    // component and null are all refused.
    EXPECT_TRUE (dialog.canModalEventBeSentToComponent (crop.get()));
    EXPECT_FALSE (dialog.canModalEventBeSentToComponent (rectangle.get()));
    EXPECT_FALSE (dialog.canModalEventBeSentToComponent (&other));
    EXPECT_FALSE (dialog.canModalEventBeSentToComponent (nullptr));
}

TEST_F (FileSaveOptionsTest, OpensBesideTheCropRegionOnTheRoomierSide)
{
    FakeChain c (3000, 2000);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;
    const juce::Rectangle<int> leftRegion (area.getX() + 50, area.getY() + 100, 300, 200);
    const juce::Rectangle<int> rightRegion (area.getRight() - 350, area.getY() + 100, 300, 200);
    for (const auto& onScreen : { leftRegion, rightRegion })
    {
        FileSaveOptionsDialog dialog (c.root(), false, 1, {}, onScreen);
        // Opens on the right when there is at least as much room right of the region as left of
        // it, so a tie goes right.
        const bool right = area.getRight() - onScreen.getRight() >= onScreen.getX() - area.getX();
        // On a display 1920 wide starting at x 0, the left region spans 50 to 350 and goes right
        // at min (350, 1580) = 350. The right region spans 1570 to 1870 and goes left at max
        // (1230, 0) = 1230.
        const int x = right ? std::min (onScreen.getRight(), area.getRight() - 340) : std::max (onScreen.getX() - 340, 0);
        EXPECT_EQ (dialog.getX(), x);
        // The top is 150 above the display's centre, whatever the region's height.
        EXPECT_EQ (dialog.getY(), area.getCentreY() - 150);
        // The left region gets a window on its right, and the right region one on its left.
        EXPECT_EQ (right, onScreen == leftRegion);
    }
}
