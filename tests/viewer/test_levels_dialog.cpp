// The levels dialog's components in process: their names, texts and places
// for 8- and 16-bit images, the slider and boxes working the filter, the
// timer's sampling, and how OK, Cancel, Reset, the close button and Escape
// end a run of the levels filter's dialog.

#include "dialogs/ImageAdjustDialog.h"
#include "dialogs/LUTFilter.h"
#include "support/ChainTestUtils.h"
#include "support/RecordingListeners.h"
#include "support/ScopedChain.h"

#include "ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Every test builds its filter here, so only the pixel type and the channel vary between
    // cases; the frame and tile sizes stay fixed.
    qn_ptr<LUTFilter> makeFilter (int pixelType, int32_t channel)
    {
        auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
        filter->setPixelType (1000, 800, 256, 256, pixelType);
        filter->setChannel (channel);
        return filter;
    }

    // Searches only the direct children of the parent and returns the first whose component name
    // matches, or nullptr if none does. A control nested inside another child is never found.
    juce::Component* childNamed (juce::Component& parent, const juce::String& name)
    {
        for (juce::Component* child : parent.getChildren())
            if (child->getName() == name)
                return child;
        return nullptr;
    }

    // Pairs a control's component name with the rectangle it must occupy. getBounds is relative to
    // the parent, so these are coordinates inside the dialog.
    struct Bounds
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };

    // Runs the dialog's timer until sampling has ended (the tile threads
    // read meanwhile).
    bool sampleToEnd (ImageAdjustDlg& dlg)
    {
        // The 30-second limit makes a sampler that never finishes fail the test instead of hanging
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (dlg.getModel().isSampling())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The timer callback is called by hand, so sampling advances without any message loop
            // dispatching timers.
            dlg.timerCallback();
            // The short sleep gives the tile threads time to read between ticks.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }
}

// Builds the dialog with no chain (nullptr) for four pixel-type and channel pairs. For each, it
// checks the dialog's size, every named control's rectangle, the channel box, the gamma labels,
// the slider ranges and the buttons' starting states.
TEST (ImageAdjustDlg, ControlsAreNamedAndPlacedAsTheLayoutSays)
{
    struct Case
    {
        const char* name;
        int pixelType;
        int32_t channel;
        int width;
        int gammaCentre;
        std::vector<Bounds> bounds;
    };
    // The rectangles scale with the width. The histogram is width - 32 wide (256 or 512) and the
    // levels slider width - 16. MaxVal sits at width - 16 - box width (288 - 16 - 64 = 208) and
    // Cancel at width - 80. The gamma centre is width / 2 + 8 (152 or 280).
    const Case cases[] = {
        { "8-bit colour", 4, 3, 288, 152,
          { { "Channels", { 16, 16, 80, 24 } }, { "Reset", { 106, 16, 64, 24 } }, { "Auto", { 186, 16, 64, 24 } },
            { "Histogram", { 16, 42, 256, 101 } }, { "Levels", { 8, 144, 272, 24 } },
            { "MinVal", { 16, 169, 64, 16 } }, { "MaxVal", { 208, 169, 64, 16 } },
            { "OK", { 16, 196, 64, 24 } }, { "Cancel", { 208, 196, 64, 24 } } } },
        { "8-bit grey", 6, 4, 288, 152,
          { { "Reset", { 16, 16, 64, 24 } }, { "Auto", { 96, 16, 64, 24 } },
            { "Histogram", { 16, 42, 256, 101 } }, { "Levels", { 8, 144, 272, 24 } },
            { "MinVal", { 16, 169, 64, 16 } }, { "MaxVal", { 208, 169, 64, 16 } },
            { "OK", { 16, 196, 64, 24 } }, { "Cancel", { 208, 196, 64, 24 } } } },
        { "16-bit colour", 12, 6, 544, 280,
          { { "Channels", { 16, 16, 80, 24 } }, { "Reset", { 106, 16, 64, 24 } }, { "Auto", { 186, 16, 64, 24 } },
            { "Histogram", { 16, 42, 512, 101 } }, { "Levels", { 8, 144, 528, 24 } },
            { "MinVal", { 16, 169, 80, 16 } }, { "MaxVal", { 448, 169, 80, 16 } },
            { "OK", { 16, 196, 64, 24 } }, { "Cancel", { 464, 196, 64, 24 } } } },
        { "16-bit grey", 11, 5, 544, 280,
          { { "Reset", { 16, 16, 64, 24 } }, { "Auto", { 96, 16, 64, 24 } },
            { "Histogram", { 16, 42, 512, 101 } }, { "Levels", { 8, 144, 528, 24 } },
            { "MinVal", { 16, 169, 80, 16 } }, { "MaxVal", { 448, 169, 80, 16 } } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto filter = makeFilter (c.pixelType, c.channel);
        RecordingListeners view;
        // RecordingListeners stands in for the view and counts the updates it hears. The nullptr
        // chain means nothing is ever sampled.
        ImageAdjustDlg dlg (view, filter.get(), nullptr);
        EXPECT_EQ (dlg.getWidth(), c.width);
        // The height is 260 in every case; only the width depends on the pixel type.
        EXPECT_EQ (dlg.getHeight(), 260);

        // Each failure names its control, so a layout change shows which rectangle moved.
        for (const Bounds& b : c.bounds)
        {
            juce::Component* child = childNamed (dlg, b.name);
            ASSERT_NE (child, nullptr) << b.name;
            EXPECT_EQ (child->getBounds(), b.bounds) << b.name;
        }
        // Only channels 3 and 6 are treated as colour here. Only those cases must have a
        // "Channels" child and a channel box.
        const bool colour = c.channel == 3 || c.channel == 6;
        EXPECT_EQ (childNamed (dlg, "Channels") != nullptr, colour);
        EXPECT_EQ (dlg.getChannelBox() != nullptr, colour);
        if (colour)
        {
            juce::ComboBox& box = *dlg.getChannelBox();
            // Item ids run from 1 to 4 in index order. A later test selects id 3 and the model
            // reports channel 2, so the model's channel is the id minus one.
            ASSERT_EQ (box.getNumItems(), 4);
            const char* items[] = { "Value", "Red", "Green", "Blue" };
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ (box.getItemText (i), items[i]);
                EXPECT_EQ (box.getItemId (i), i + 1);
            }
            EXPECT_EQ (box.getSelectedId(), 1);
        }

        // The progress bar fills the bottom row between OK and Cancel.
        EXPECT_EQ (dlg.getProgressBar().getBounds(), juce::Rectangle<int> (88, 200, c.width - 176, 16));
        // The progress bar shows at construction even with no chain, while the timer is already
        // running.
        EXPECT_TRUE (dlg.getProgressBar().isVisible());

        // "Gamma:" and its value side by side, as wide as their texts,
        // centred together; the value label fits "10.00".
        const juce::Label& label = dlg.getGammaLabel();
        const juce::Label& value = dlg.getGammaValue();
        EXPECT_EQ (label.getName(), "GammaLabel");
        EXPECT_EQ (value.getName(), "GammaValue");
        EXPECT_EQ (label.getText(), "Gamma:");
        EXPECT_EQ (value.getText(), "1.00");
        EXPECT_EQ (label.getY(), 169);
        EXPECT_EQ (value.getY(), 169);
        EXPECT_EQ (label.getHeight(), 24);
        // The label's right edge equals the value's left edge, so the two texts abut with no gap.
        EXPECT_EQ (label.getRight(), value.getX());
        EXPECT_GE (label.getWidth(), label.getFont().getStringWidth ("Gamma:"));
        EXPECT_GE (value.getWidth(), value.getFont().getStringWidth ("10.00"));
        // The centre of the pair's combined span must lie within one pixel of the case's
        // gammaCentre. For the 288-wide dialog, (label.getX() + value.getRight()) / 2 must be 152
        // ± 1.
        EXPECT_NEAR ((label.getX() + value.getRight()) / 2.0, c.gammaCentre, 1.0);
        EXPECT_TRUE (label.getJustificationType().testFlags (juce::Justification::right | juce::Justification::top));
        EXPECT_TRUE (value.getJustificationType().testFlags (juce::Justification::left | juce::Justification::top));

        // The slider, its boxes and the buttons.
        const double top = c.channel >= 5 ? 65535 : 255;
        // top is 65535 for channels 5 and above (the 16-bit cases) and 255 otherwise. The slider
        // and both boxes must span 0 to top.
        LevelSlider& slider = dlg.getLevelSlider();
        // In the three-value style, the min thumb is the black point, the max thumb the white
        // point and the middle value the gamma thumb.
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::ThreeValueHorizontal);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (slider.getMaximum(), top);
        EXPECT_EQ (slider.getInterval(), 1.0);
        EXPECT_EQ (slider.getMinValue(), 0);
        EXPECT_EQ (slider.getMaxValue(), top);
        for (juce::Slider* box : { &dlg.getMinBox(), &dlg.getMaxBox() })
        {
            EXPECT_EQ (box->getSliderStyle(), juce::Slider::IncDecButtons);
            EXPECT_EQ (box->getMaximum(), top);
            EXPECT_EQ (box->getInterval(), 1.0);
        }
        EXPECT_EQ (dlg.getMinBox().getValue(), 0);
        EXPECT_EQ (dlg.getMaxBox().getValue(), top);
        EXPECT_EQ (dlg.getOKButton().getButtonText(), "OK");
        EXPECT_EQ (dlg.getCancelButton().getButtonText(), "Cancel");
        EXPECT_EQ (dlg.getResetButton().getButtonText(), "Reset");
        EXPECT_EQ (dlg.getAutoButton().getButtonText(), "Auto");
        // Before sampling ends, Auto and the histogram are disabled and the timer is still
        // running. The sampling test shows Auto enabled once sampling has finished.
        EXPECT_FALSE (dlg.getAutoButton().isEnabled());
        EXPECT_FALSE (dlg.getHistogramButton().isEnabled());
        EXPECT_TRUE (dlg.isTimerRunning());
    }
}

// Works one colour filter through the slider, the two boxes, the channel box and Reset. It counts
// the view's updates after each step to show which actions reach the view and when.
TEST (ImageAdjustDlg, SliderAndBoxesWorkTheFilter)
{
    auto filter = makeFilter (4, 3);
    RecordingListeners view;
    ImageAdjustDlg dlg (view, filter.get(), nullptr);
    LevelSlider& slider = dlg.getLevelSlider();

    // A thumb dragged: the box follows at once, the view only at the end.
    dlg.sliderDragStarted (&slider);
    // With nudging allowed, the other thumbs may be pushed if the new minimum would pass them.
    slider.setMinValue (30, juce::sendNotificationSync, true);
    EXPECT_EQ (dlg.getMinBox().getValue(), 30);
    // During a drag the box already shows 30, but the view has heard nothing. It gets exactly one
    // update at drag end.
    EXPECT_EQ (view.updates, 0);
    dlg.sliderDragEnded (&slider);
    EXPECT_EQ (view.updates, 1);
    EXPECT_EQ (filter->getState (0).blackPoint, 30);
    // 30 + 225 / 2 is 142.5, which the slider's interval of 1 snaps to 143.
    EXPECT_EQ (slider.getValue(), 143);   // the middle at 30 + 225 / 2

    // The middle thumb moved outside a drag sets the gamma.
    slider.setValue (100, juce::sendNotificationSync);
    EXPECT_EQ (view.updates, 2);
    // The gamma position is the middle's fraction of the black-to-white span: (100 - 30) / (255 -
    // 30) = 70 / 225 ≈ 0.311.
    const double position = 70.0 / 225;
    EXPECT_DOUBLE_EQ (filter->getState (0).gammaPosition, position);
    EXPECT_EQ (dlg.getGammaValue().getText(), "2.39");

    // "MinVal" moves black; the middle keeps the gamma.
    dlg.getMinBox().setValue (50, juce::sendNotificationSync);
    EXPECT_EQ (view.updates, 3);
    EXPECT_EQ (filter->getState (0).blackPoint, 50);
    // The position stays the same, so the middle is recomputed from it: 50 + 205 × 70 / 225 ≈
    // 113.8, which snaps to 114.
    EXPECT_DOUBLE_EQ (filter->getState (0).gammaPosition, position);
    EXPECT_EQ (slider.getMinValue(), 50);
    EXPECT_EQ (slider.getValue(), 114);
    EXPECT_EQ (dlg.getGammaValue().getText(), "2.39");

    // A drag of "MaxVal" cannot pass "MinVal".
    dlg.getMaxBox().setValue (20, juce::sendNotificationSync);
    // The white point is clamped to the black point, 50, both on the slider and in the filter's
    // state.
    EXPECT_EQ (slider.getMaxValue(), 50);
    EXPECT_EQ (filter->getState (0).whitePoint, 50);
    EXPECT_LE (slider.getMinValue(), slider.getValue());

    // The channel box shows the chosen channel's state.
    dlg.getChannelBox()->setSelectedId (3, juce::sendNotificationSync);
    // Channel 2 was never touched, so the slider shows the defaults: 0 to 255 with gamma 1.00.
    EXPECT_EQ (dlg.getModel().getCurrentChannel(), 2);
    EXPECT_EQ (slider.getMinValue(), 0);
    EXPECT_EQ (slider.getMaxValue(), 255);
    EXPECT_EQ (dlg.getGammaValue().getText(), "1.00");

    // A state shown through the slider's own interface.
    LevelState state;
    state.blackPoint = 12;
    state.whitePoint = 200;
    state.middle = 12 + 188 * 0.75;
    state.gammaPosition = 0.75;
    slider.setState (state);
    EXPECT_EQ (slider.getMinValue(), 12);
    EXPECT_EQ (slider.getValue(), 153);
    EXPECT_EQ (slider.getMaxValue(), 200);
    // setState also moves both boxes and the gamma text, not only the thumbs.
    EXPECT_EQ (dlg.getMinBox().getValue(), 12);
    EXPECT_EQ (dlg.getMaxBox().getValue(), 200);
    EXPECT_EQ (dlg.getGammaValue().getText(), "0.32");
    slider.reset();
    EXPECT_EQ (slider.getMinValue(), 0);
    EXPECT_EQ (slider.getMaxValue(), 255);
    EXPECT_EQ (dlg.getGammaValue().getText(), "1.00");
    dlg.getChannelBox()->setSelectedId (2, juce::sendNotificationSync);

    // Reset shows and applies the defaults.
    dlg.getChannelBox()->setSelectedId (1, juce::sendNotificationSync);
    // Going back to id 1 shows the value channel's own black point, 50. The setState and reset
    // above, made while channel 2 was shown, left it unchanged.
    EXPECT_EQ (slider.getMinValue(), 50);
    const int before = view.updates;
    // Reset sends exactly one update, puts both boxes back to 0 and 255, and sets the filter's
    // black point to 0.
    dlg.buttonClicked (&dlg.getResetButton());
    EXPECT_EQ (view.updates, before + 1);
    EXPECT_EQ (slider.getMinValue(), 0);
    EXPECT_EQ (dlg.getMinBox().getValue(), 0);
    EXPECT_EQ (dlg.getMaxBox().getValue(), 255);
    EXPECT_EQ (filter->getState (0).blackPoint, 0);
}

// Samples a real chain of four tiles. It checks how the dialog looks once sampling ends, what the
// histogram draws and what Auto sets.
TEST (ImageAdjustDlg, TheTimerSamplesAndThenShowsTheHistogram)
{
    chaintest::TimingGuard timing;
    // Four tiles: value 1 in one, 2 in three.
    ScopedChain chain = scopedChain ({ { 512, 512 } }, 256, 4);
    {
        // The inner block destroys the dialog and the filter before the chain, so neither outlives
        // the root it was given.
        auto filter = makeFilter (4, 3);
        RecordingListeners view;
        ImageAdjustDlg dlg (view, filter.get(), chain.root.get());
        // Once sampling ends, the timer stops, the progress bar hides and Auto becomes enabled.
        ASSERT_TRUE (sampleToEnd (dlg));
        EXPECT_FALSE (dlg.isTimerRunning());
        EXPECT_FALSE (dlg.getProgressBar().isVisible());
        EXPECT_TRUE (dlg.getAutoButton().isEnabled());

        // The picture is shown 1:1 and at full strength, though disabled.
        HistogramImageButton& histogram = dlg.getHistogramButton();
        const juce::Image shot = histogram.createComponentSnapshot (histogram.getLocalBounds());
        const auto rgb = [&] (int x, int y) {
            const juce::Colour c = shot.getPixelAt (x, y);
            return std::to_string (c.getRed()) + "," + std::to_string (c.getGreen()) + "," + std::to_string (c.getBlue());
        };
        // Exact pixel values are checked, so any scaling or dimming of the disabled button would
        // change these colours.
        EXPECT_EQ (rgb (1, 50), "0,0,0");
        EXPECT_EQ (rgb (2, 50), "0,0,0");
        EXPECT_EQ (rgb (3, 50), "255,255,255");
        EXPECT_EQ (rgb (51, 50), "160,160,160");
        EXPECT_EQ (rgb (100, 100), "160,160,160");

        // Auto sends one update. State 1 takes the sampled range: white point 2 here and black
        // point 1, as seen once channel id 2 is selected below. The value channel stays 0 to 255.
        dlg.buttonClicked (&dlg.getAutoButton());
        EXPECT_EQ (view.updates, 1);
        EXPECT_EQ (filter->getState (1).whitePoint, 2);
        // The value channel is shown and was left alone.
        EXPECT_EQ (dlg.getLevelSlider().getMaxValue(), 255);

        dlg.getChannelBox()->setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (dlg.getLevelSlider().getMinValue(), 1);
        EXPECT_EQ (dlg.getLevelSlider().getMaxValue(), 2);
        dlg.buttonClicked (&dlg.getOKButton());
    }
}

TEST (ImageAdjustDialog, WindowFitsItsContentAndSitsInTheMiddle)
{
    REQUIRE_DISPLAY();
    // Types 4 and 12 give content 288 and 544 wide; the window itself is taller than its content.
    for (int type : { 4, 12 })
    {
        SCOPED_TRACE (type);
        auto filter = makeFilter (type, type == 4 ? 3 : 6);
        RecordingListeners view;
        ImageAdjustDialog dialog (view, filter.get(), nullptr);
        EXPECT_EQ (dialog.getName(), "Adjust Image Levels");
        EXPECT_EQ (dialog.getContent().getWidth(), type == 4 ? 288 : 544);
        EXPECT_EQ (dialog.getContent().getHeight(), 260);
        EXPECT_GT (dialog.getHeight(), 260);   // the title bar above
        EXPECT_FALSE (dialog.isResizable());
        EXPECT_NE (dialog.getCloseButton(), nullptr);
        EXPECT_EQ (dialog.getMinimiseButton(), nullptr);
        EXPECT_EQ (dialog.getMaximiseButton(), nullptr);
        // The window must be centred, within one pixel, on the primary display's user area.
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        EXPECT_NEAR (dialog.getBounds().getCentreX(), area.getCentreX(), 1);
        EXPECT_NEAR (dialog.getBounds().getCentreY(), area.getCentreY(), 1);
        // Before any run ends the result is -1, the same value the "no button" case expects.
        EXPECT_EQ (dialog.getResult(), -1);
    }
}

// Each case edits the black point live through "MinVal", then ends the run one way. It then checks
// runDialog's return value, the result code, the filter's state and table, and how many updates
// the view heard.
TEST (ImageAdjustDialog, HowARunEnds)
{
    REQUIRE_DISPLAY();

    using Action = std::function<void (ImageAdjustDialog&)>;
    struct Case
    {
        const char* name;
        Action end;
        bool confirmed;
        double black;    // the filter's value black point afterwards
        int updates;     // what the view heard
    };
    // Turns a pointer to a button getter into an action that clicks that button on the dialog's
    // content.
    const auto click = [] (juce::TextButton& (ImageAdjustDlg::*which)()) {
        return [which] (ImageAdjustDialog& d) { d.getContent().buttonClicked (&(d.getContent().*which)()); };
    };
    // The update counts follow from the steps. The live change to 40 is one update. OK adds none
    // (1 in all), while Cancel, the close button, Escape and no button each restore 10 with one
    // more (2). Reset adds one, and OK then keeps its 0 (2).
    const Case cases[] = {
        { "OK", click (&ImageAdjustDlg::getOKButton), true, 40, 1 },
        { "Cancel", click (&ImageAdjustDlg::getCancelButton), false, 10, 2 },
        { "close button", [] (ImageAdjustDialog& d) { d.closeButtonPressed(); }, false, 10, 2 },
        { "Escape", [] (ImageAdjustDialog& d) {
              EXPECT_TRUE (static_cast<juce::Component&> (d).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
          }, false, 10, 2 },
        { "Reset, then OK", [] (ImageAdjustDialog& d) {
              d.getContent().buttonClicked (&d.getContent().getResetButton());
              d.getContent().buttonClicked (&d.getContent().getOKButton());
          }, true, 0, 2 },
        // The modal loop ended some other way: nothing is kept.
        { "no button", [] (ImageAdjustDialog&) {}, false, 10, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto filter = makeFilter (4, 3);
        // The filter starts with black 10 and a table built and installed from that state, so
        // ending without confirming has a state other than the default to restore.
        filter->getState (0).blackPoint = 10;
        filter->getState (0).buildTable();
        filter->getTables().set8 (0, filter->getState (0));
        RecordingListeners view;

        ScriptedDialogs dialogs;
        // Starts at -2, a value no run ends with, so the check below also proves the handler ran.
        int ended = -2;
        dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window) {
            auto& dialog = dynamic_cast<ImageAdjustDialog&> (window);
            dialog.getContent().getMinBox().setValue (40, juce::sendNotificationSync);
            // The box change reaches the filter's state before the run ends.
            EXPECT_EQ (filter->getState (0).blackPoint, 40);   // live
            c.end (dialog);
            ended = dialog.getResult();
            return ended;
        });
        // runDialog returns true only for the two cases that end with OK.
        EXPECT_EQ (filter->runDialog (view), c.confirmed);
        ASSERT_EQ (dialogs.count ("dialog"), 1);
        EXPECT_EQ (dialogs.shown[0].title, "Adjust Image Levels");
        EXPECT_EQ (ended, c.name == std::string ("no button") ? -1 : (c.confirmed ? 1 : 0));
        EXPECT_EQ (filter->getState (0).blackPoint, c.black);
        // Entry 10 of the installed table is 0 when black is 10 or 40, and 10 when black is 0.
        // This shows the installed table follows the kept state.
        EXPECT_EQ (filter->getTables().table8 (0)[10], c.black == 0 ? 10 : 0);
        EXPECT_EQ (view.updates, c.updates);
    }
}
