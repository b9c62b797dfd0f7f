// The levels dialog's rules without its widgets: the slider's thumbs, boxes
// and gamma, the tables applied per display channel, the channel box, Auto,
// Reset, Cancel and OK, and what the view is told.

#include "core/imageContainer.h"
#include "dialogs/ImageAdjustModel.h"
#include "dialogs/LUTFilter.h"
#include "support/ChainTestUtils.h"
#include "support/RecordingListeners.h"
#include "support/ScopedChain.h"
#include "tiles/qn_tile_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using Box = LevelSliderModel::Box;
using Thumb = LevelSliderModel::Thumb;

namespace
{
    // Exercises the levels dialog's logic through LevelSliderModel and ImageAdjustModel, with a
    // real LUTFilter behind them and a RecordingListeners that counts what the view is told. The
    // helpers build a filter for a display channel, seed a table as restored settings would,
    // fingerprint a filter by applying it to a seeded random tile, move the black box as a user
    // drag does, and tick the model until sampling ends. Slider tests check the gamma text and
    // position under black, white and middle moves, and the box ranges during a drag. Model tests
    // follow a change from the slider into the filter's states and tables, through channel
    // switches, Reset, Cancel, OK and Auto on sampled tile chains.
    qn_ptr<LUTFilter> makeFilter (int pixelType, int32_t channel)
    {
        auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
        filter->setPixelType (1000, 800, 256, 256, pixelType);
        filter->setChannel (channel);
        return filter;
    }

    // Picks the pixel type the per-channel test gives each display channel code; codes 0 to 3 fall
    // to the default, and that test expects codes 5 and above to report a sixteen-bit model.
    int pixelTypeFor (int32_t channel)
    {
        switch (channel)
        {
            case 4: return 6;
            case 5: return 11;
            case 6: case 7: case 8: case 9: return 12;
            default: return 4;
        }
    }

    // A state as a saved settings block brings it back.
    void giveState (LUTFilter& filter, int index, double black, double white, double position)
    {
        LevelState& state = filter.getState (index);
        state.channelCode = filter.getChannel();
        // Reset keeps channelCode, which is why the code is set first, and it chooses the width's
        // defaults before the points are overwritten; the middle then follows from the position,
        // e.g. black 20, white 230 and position 0.4 give 20 + 210 × 0.4 = 104.
        state.reset (filter.isSixteenBit());
        state.blackPoint = black;
        state.whitePoint = white;
        state.middle = black + (white - black) * position;
        state.gammaPosition = position;
        // The table is built before set8 or set16 hands the finished state to the filter's
        // LevelTables, whose tables the tests read as the applied ones.
        state.buildTable();
        if (state.sixteenBit)
            filter.getTables().set16 (index, state);
        else
            filter.getTables().set8 (index, state);
    }

    // Compares every saved field, the identity flag and the 8-bit table; the 16-bit values count
    // only when the first state is sixteen-bit, so 8-bit states match whatever that array holds.
    bool sameState (const LevelState& a, const LevelState& b)
    {
        return a.channelCode == b.channelCode && a.blackPoint == b.blackPoint && a.whitePoint == b.whitePoint
            && a.middle == b.middle && a.gammaPosition == b.gammaPosition && a.identity == b.identity
            && a.table8 == b.table8 && (! a.sixteenBit || a.values16 == b.values16);
    }

    // The bytes a filter makes of a fixed random tile.
    std::vector<uint8_t> filtered (LUTFilter& filter, int type)
    {
        // Filling step × 16 bytes covers any row padding too, and the returned vector spans the
        // same range, so two results compare byte for byte.
        auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
        c->create (type, 16, 16, true);
        uint8_t* data = nullptr;
        int step = 0;
        c->lock (data, step);
        // A fixed seed gives the same input on every call, so two results differ only when the
        // filter's tables do.
        std::mt19937 random (99);
        for (int i = 0; i < step * 16; ++i)
            data[i] = static_cast<uint8_t> (random());
        c->unlock();
        EXPECT_TRUE (filter.apply (c.get()));
        return std::vector<uint8_t> (c->peekData(), c->peekData() + c->getStep() * 16);
    }

    // Moves the slider's black box, as the user does, and lets the dialog
    // apply it.
    void setBlack (ImageAdjustModel& model, double value)
    {
        // The model is not put into a drag here, so the single change applies at once;
        // sliderValueChanged runs only when boxChanged reports a change, and ending the box drag
        // gives the box its full range back.
        LevelSliderModel& slider = model.getSlider();
        slider.boxDragStarted (Box::minimum);
        if (slider.boxChanged (Box::minimum, value))
            model.sliderValueChanged();
        slider.boxDragEnded();
    }

    // Ticks until the model reports sampling finished, sleeping a millisecond between ticks; after
    // 30 seconds it returns false so the caller's ASSERT fails instead of the test hanging.
    bool sampleToEnd (ImageAdjustModel& model)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! model.tick().finished)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }
}

TEST (LevelSliderModel, GammaTextFollowsTheMiddleThumb)
{
    // The expected texts agree with gamma = 10^(1 − 2 × position): 0.5 gives 1.00, 0 gives 10 and
    // 1 gives 0.1, and thumb 64 is position 64/255 ≈ 0.251, so 10^0.498 ≈ 3.15.
    EXPECT_EQ (LevelSliderModel::formatGamma (0.5), "1.00");
    EXPECT_EQ (LevelSliderModel::formatGamma (0.0), "10.00");
    EXPECT_EQ (LevelSliderModel::formatGamma (1.0), "0.10");

    LevelSliderModel slider;
    EXPECT_EQ (slider.getGammaText(), "1.00");
    // Moving the middle thumb back to 128 then shows 0.99, not 1.00, because the position becomes
    // 128/255, just past 0.5.
    EXPECT_EQ (slider.getMiddleThumb(), 128);   // 127.5 shown in whole steps
    struct Case { double thumb; const char* text; };
    for (const Case& c : { Case { 64, "3.15" }, Case { 191, "0.32" }, Case { 128, "0.99" } })
    {
        SCOPED_TRACE (c.thumb);
        // With black 0 and white 255 the position is simply thumb / 255, and each move reports a
        // change.
        EXPECT_TRUE (slider.thumbsMoved (0, c.thumb, 255, Thumb::middle));
        EXPECT_DOUBLE_EQ (slider.getGammaPosition(), c.thumb / 255);
        EXPECT_EQ (slider.getGammaText(), c.text);
    }
}

TEST (LevelSliderModel, BlackAndWhiteKeepTheGammaPosition)
{
    for (bool wide : { false, true })
    {
        SCOPED_TRACE (wide);
        LevelSliderModel slider (wide);
        const double top = slider.maximum();
        // The middle thumb goes to a quarter of the range first, so the gamma text differs from
        // 1.00 and a lost position would show.
        slider.thumbsMoved (0, std::floor (top / 4), top, Thumb::middle);
        const double position = slider.getGammaPosition();
        const std::string text = slider.getGammaText();
        ASSERT_NE (text, "1.00");

        // "MinVal" moves the black point: the middle keeps its place.
        slider.boxDragStarted (Box::minimum);
        EXPECT_TRUE (slider.boxChanged (Box::minimum, std::floor (top / 5)));
        slider.boxDragEnded();
        EXPECT_EQ (slider.getBlackPoint(), std::floor (top / 5));
        EXPECT_EQ (slider.getLowThumb(), std::floor (top / 5));
        EXPECT_DOUBLE_EQ (slider.getGammaPosition(), position);
        // Worked for 8 bits: position 63/255 ≈ 0.247 with black 51 and white 255 gives a middle of
        // 51 + 204 × 0.247 ≈ 101.4, and the thumb rounds to 101.
        EXPECT_DOUBLE_EQ (slider.getMiddle(), std::floor (top / 5) + (top - std::floor (top / 5)) * position);
        EXPECT_EQ (slider.getMiddleThumb(), std::floor (slider.getMiddle() + 0.5));
        EXPECT_EQ (slider.getGammaText(), text);

        // So does the white thumb, dragged.
        EXPECT_TRUE (slider.thumbsMoved (slider.getLowThumb(), slider.getMiddleThumb(), std::floor (top * 0.9), Thumb::maximum));
        EXPECT_EQ (slider.getWhitePoint(), std::floor (top * 0.9));
        EXPECT_EQ (slider.getMaxBoxValue(), std::floor (top * 0.9));
        EXPECT_DOUBLE_EQ (slider.getGammaPosition(), position);

        // Dragging black past the middle pushes the middle thumb along; the
        // push itself is no gamma change.
        const double middleBefore = slider.getMiddleThumb();
        // Only the low thumb is taken as moved and it has not changed, so the call reports false,
        // the middle value passed in is dropped, and the thumb stays where black, white and
        // position place it.
        EXPECT_FALSE (slider.thumbsMoved (slider.getLowThumb(), middleBefore + 7, slider.getHighThumb(), Thumb::minimum));
        EXPECT_EQ (slider.getMiddleThumb(), middleBefore);
        EXPECT_DOUBLE_EQ (slider.getGammaPosition(), position);
    }
}

TEST (LevelSliderModel, CoincidingThumbsKeepTheGamma)
{
    LevelSliderModel slider;
    // Sets a position away from 0.5 before the black and white boxes meet at 51.
    slider.thumbsMoved (0, 64, 255, Thumb::middle);
    const double position = slider.getGammaPosition();
    EXPECT_TRUE (slider.boxChanged (Box::minimum, 51));
    EXPECT_TRUE (slider.boxChanged (Box::maximum, 51));
    EXPECT_EQ (slider.getWhitePoint(), 51);
    EXPECT_DOUBLE_EQ (slider.getGammaPosition(), position);
    EXPECT_EQ (slider.getMiddleThumb(), 51);
    // With all three thumbs at 51 there is no range to take a position from, so the call reports
    // no change and the earlier position stands.
    EXPECT_FALSE (slider.thumbsMoved (51, 51, 51, Thumb::middle));
    EXPECT_DOUBLE_EQ (slider.getGammaPosition(), position);

    // The table is the step at the black point, gamma applied above it.
    const LevelState state = slider.makeState (3);
    EXPECT_TRUE (std::isfinite (state.gammaPosition));
    EXPECT_EQ (state.table8[0], 0);
    EXPECT_EQ (state.table8[51], 0);
    EXPECT_GT (state.table8[52], 0);
    // Above the black point the input less black is scaled by 255, not by the empty range, before
    // gamma: thumb 64 gives gamma ≈ 3.15, so input 255 maps to (204/255)^(1/3.15) × 255 ≈ 0.932 ×
    // 255 ≈ 238.
    EXPECT_EQ (state.table8[255], static_cast<int> (std::floor (std::pow (204.0 / 255, 1 / state.gamma()) * 255 + 0.5)));
}

TEST (LevelSliderModel, ABoxBeingDraggedCannotPassTheOther)
{
    struct Case
    {
        bool wide;
        double low, high;
        Box box;
        LevelSliderModel::Range range;
    };
    // Each case puts black at low and white at high, starts a drag on one box and gives the range
    // that box may then take: the black box from 0 to white, the white box from black to the top,
    // unless that range would hold a single value.
    const Case cases[] = {
        { false, 10, 200, Box::minimum, { 0, 200 } },
        { false, 10, 200, Box::maximum, { 10, 255 } },
        { true, 100, 60000, Box::maximum, { 100, 65535 } },
        // Narrowing would leave nothing: the range stays whole.
        { false, 0, 0, Box::minimum, { 0, 255 } },
        { false, 255, 255, Box::maximum, { 0, 255 } },
        { true, 65535, 65535, Box::maximum, { 0, 65535 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.low << ".." << c.high);
        LevelSliderModel slider (c.wide);
        // Thumb::none sets the three thumbs without reading a moved one, with the middle on the
        // low thumb.
        slider.thumbsMoved (c.low, c.low, c.high, Thumb::none);
        slider.boxDragStarted (c.box);
        const auto range = slider.getBoxRange (c.box);
        EXPECT_EQ (range.start, c.range.start);
        EXPECT_EQ (range.end, c.range.end);
        // The range must never be empty, which the whole-range fallback keeps when both thumbs sit
        // at an end.
        EXPECT_LT (range.start, range.end);

        // A value typed past the other box is held at it.
        const double past = c.box == Box::minimum ? slider.maximum() : 0.0;
        slider.boxChanged (c.box, past);
        EXPECT_LE (slider.getLowThumb(), slider.getHighThumb());
        EXPECT_LE (slider.getBlackPoint(), slider.getWhitePoint());

        slider.boxDragEnded();
        // Once the drag ends the box range returns to the full 0 to maximum.
        EXPECT_EQ (slider.getBoxRange (c.box).start, 0);
        EXPECT_EQ (slider.getBoxRange (c.box).end, slider.maximum());
    }
}

TEST (ImageAdjustModel, EachDisplayChannelFillsItsOwnTables)
{
    struct Case
    {
        int32_t channel;
        int current;
        bool channelBox;
        std::vector<int> active;   // tables on after one change
    };
    // Codes 0 to 2 drive tables 1 to 3, code 3 the value table 0 with a channel box, 4 and 5 table
    // 0, 6 table 0 with a box, and 7 to 9 tables 1 to 3; one change turns on the current table
    // alone.
    const Case cases[] = {
        { 0, 1, false, { 1 } }, { 1, 2, false, { 2 } }, { 2, 3, false, { 3 } },
        { 3, 0, true, { 0 } }, { 4, 0, false, { 0 } }, { 5, 0, false, { 0 } },
        { 6, 0, true, { 0 } }, { 7, 1, false, { 1 } }, { 8, 2, false, { 2 } }, { 9, 3, false, { 3 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.channel);
        auto filter = makeFilter (pixelTypeFor (c.channel), c.channel);
        RecordingListeners view;
        ImageAdjustModel model (view, filter.get(), nullptr);
        // The 16-bit codes are those from 5 upward, which take the black point in sample units:
        // 6000 instead of 25.
        const bool wide = c.channel >= 5;
        EXPECT_EQ (model.isSixteenBit(), wide);
        EXPECT_EQ (model.getCurrentChannel(), c.current);
        EXPECT_EQ (model.hasChannelBox(), c.channelBox);
        // Building the model tells the view nothing; the one update follows the black change and
        // names the filter.
        EXPECT_EQ (view.updates, 0);

        setBlack (model, wide ? 6000 : 25);
        EXPECT_EQ (view.updates, 1);
        EXPECT_EQ (view.lastUpdated, filter.get());

        const LevelTables& tables = filter->getTables();
        const LevelState& state = filter->getState (c.current);
        EXPECT_EQ (state.channelCode, c.channel);
        EXPECT_EQ (state.blackPoint, wide ? 6000 : 25);
        // After applying, the filter's state and the model's working state for that table agree in
        // every field sameState checks.
        EXPECT_TRUE (sameState (state, model.getWorkingState (c.current)));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (tables.isActive (i), std::find (c.active.begin(), c.active.end(), i) != c.active.end()) << i;
        if (wide)
        {
            EXPECT_TRUE (tables.isBuilt16 (c.current));
            EXPECT_EQ (tables.getValues16 (c.current), std::vector<int32_t> (state.values16.begin(), state.values16.end()));
            EXPECT_EQ (tables.getBoundaries(), levelBoundaries());
            // 5999 is below the black point of 6000 and comes out 0; 40000 lies above it and comes
            // out above 0.
            EXPECT_EQ (tables.direct16 (c.current)[5999], 0);
            EXPECT_GT (tables.direct16 (c.current)[40000], 0);
        }
        else
        {
            EXPECT_EQ (std::memcmp (tables.table8 (c.current), state.table8.data(), 256), 0);
            // Byte 25 is the black point itself, which the 8-bit table takes to 0.
            EXPECT_EQ (tables.table8 (c.current)[25], 0);
        }
    }
}

TEST (ImageAdjustModel, ChangesApplyAtTheEndOfADrag)
{
    auto filter = makeFilter (4, 3);
    RecordingListeners view;
    ImageAdjustModel model (view, filter.get(), nullptr);
    LevelSliderModel& slider = model.getSlider();

    // During a drag sliderValueChanged leaves the filter alone, so the filter still holds the
    // default position of exactly 0.5 and the view has had no update.
    model.sliderDragStarted();
    slider.thumbsMoved (0, 64, 255, Thumb::middle);
    model.sliderValueChanged();
    slider.thumbsMoved (0, 70, 255, Thumb::middle);
    model.sliderValueChanged();
    EXPECT_EQ (view.updates, 0);
    EXPECT_EQ (filter->getState (0).gammaPosition, 0.5);

    // Ending the drag applies only the last slider value, 70/255, with a single update.
    model.sliderDragEnded();
    EXPECT_FALSE (model.isDragging());
    EXPECT_EQ (view.updates, 1);
    EXPECT_DOUBLE_EQ (filter->getState (0).gammaPosition, 70.0 / 255);

    // Outside a drag every change applies.
    slider.thumbsMoved (0, 90, 255, Thumb::none);
    // Thumb::none still takes the middle thumb's place as the position, here 90/255.
    model.sliderValueChanged();
    EXPECT_EQ (view.updates, 2);
    EXPECT_DOUBLE_EQ (filter->getState (0).gammaPosition, 90.0 / 255);
}

TEST (ImageAdjustModel, SwitchingChannelKeepsTheSliderForTheOldOne)
{
    auto filter = makeFilter (4, 3);
    // Table 2 starts at black 20, white 230 and position 0.4, so showing it changes the slider
    // visibly.
    giveState (*filter, 2, 20, 230, 0.4);
    RecordingListeners view;
    ImageAdjustModel model (view, filter.get(), nullptr);
    LevelSliderModel& slider = model.getSlider();

    // A drag that has not ended: the value's working state takes the
    // slider when the channel changes; the filter is not touched.
    model.sliderDragStarted();
    slider.thumbsMoved (12, 128, 255, Thumb::minimum);
    // chooseChannel takes a box entry one above the table index: entry 1 is the value table
    // already shown, so the call reports false, and entry 3 switches to table 2.
    EXPECT_FALSE (model.chooseChannel (1));
    EXPECT_TRUE (model.chooseChannel (3));
    EXPECT_EQ (model.getCurrentChannel(), 2);
    // The unfinished drag's black point of 12 lands in the value table's working state, while the
    // filter's state 0 keeps 0.
    EXPECT_EQ (model.getWorkingState (0).blackPoint, 12);
    EXPECT_EQ (filter->getState (0).blackPoint, 0);
    EXPECT_EQ (view.updates, 0);

    // The green state is shown.
    EXPECT_EQ (slider.getBlackPoint(), 20);
    EXPECT_EQ (slider.getWhitePoint(), 230);
    EXPECT_DOUBLE_EQ (slider.getGammaPosition(), 0.4);

    // Back on the value the kept values return.
    EXPECT_TRUE (model.chooseChannel (1));
    EXPECT_EQ (slider.getBlackPoint(), 12);
    // Reselecting the current entry reports false, as do entries 0 and 5.
    EXPECT_FALSE (model.chooseChannel (0));
    EXPECT_FALSE (model.chooseChannel (5));
}

TEST (ImageAdjustModel, ResetCancelAndOK)
{
    for (int32_t channel : { 3, 6 })
    {
        SCOPED_TRACE (channel);
        const bool wide = channel == 6;
        const double top = wide ? 65535 : 255;
        const int type = wide ? 12 : 4;

        // The filter as the image's settings brought it back.
        auto filter = makeFilter (type, channel);
        // Tables 0 and 3 start away from the defaults, so Cancel must bring back something other
        // than defaults; for 8 bits table 0 holds black 25.5 and white 204.
        giveState (*filter, 0, top * 0.1, top * 0.8, 0.45);
        giveState (*filter, 3, top * 0.05, top, 0.6);
        const std::vector<uint8_t> before = filtered (*filter, type);
        // States are kept by value so they can be compared with the filter's after the model has
        // changed it.
        LevelState original[4];
        for (int i = 0; i < 4; ++i)
            original[i] = filter->getState (i);

        {
            // Several changes, then Cancel: everything as before, the view told.
            RecordingListeners view;
            ImageAdjustModel model (view, filter.get(), nullptr);
            EXPECT_EQ (model.getSlider().getBlackPoint(), top * 0.1);
            setBlack (model, std::floor (top * 0.3));
            model.chooseChannel (2);
            setBlack (model, std::floor (top * 0.2));
            model.pressReset();
            setBlack (model, std::floor (top * 0.25));
            // Changes on two tables, a Reset and a further change have now altered the filter's
            // output.
            EXPECT_NE (filtered (*filter, type), before);
            const int updates = view.updates;
            // Cancel restores every state and table, tells the view once more, and leaves the
            // result at 0.
            model.cancel();
            EXPECT_EQ (model.getResult(), 0);
            EXPECT_EQ (view.updates, updates + 1);
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE (sameState (filter->getState (i), original[i])) << i;
            EXPECT_EQ (filtered (*filter, type), before);

            // Ended: nothing applies any more.
            model.cancel();
            model.confirm();
            // The result stays 0 even after confirm, and the view gets no further update.
            EXPECT_EQ (model.getResult(), 0);
            EXPECT_EQ (view.updates, updates + 1);
        }
        {
            // Reset: every channel back to the default of the width, live.
            RecordingListeners view;
            ImageAdjustModel model (view, filter.get(), nullptr);
            // Reset acts on all four tables with one update, though only one table is shown.
            model.pressReset();
            EXPECT_EQ (view.updates, 1);
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ (filter->getState (i).blackPoint, 0);
                EXPECT_EQ (filter->getState (i).whitePoint, top);
                EXPECT_EQ (filter->getState (i).gammaPosition, 0.5);
                EXPECT_FALSE (filter->getTables().isActive (i));
            }
            EXPECT_EQ (model.getSlider().getWhitePoint(), top);
            EXPECT_EQ (model.getSlider().getGammaText(), "1.00");
            // OK keeps it.
            model.confirm();
            // OK sets the result to 1 without another update, and the reset states remain in the
            // filter.
            EXPECT_EQ (model.getResult(), 1);
            EXPECT_EQ (view.updates, 1);
            EXPECT_EQ (filter->getState (0).blackPoint, 0);
        }
    }
}

TEST (ImageAdjustModel, AutoSetsTheColoursOfTheValueAndKeepsTheGamma)
{
    chaintest::TimingGuard timing;
    // 512 x 512 with 256 tiles: four tiles, red 1 or 2, green 1 or 2, blue 1.
    ScopedChain chain = scopedChain ({ { 512, 512 } }, 256, 4);
    {
        auto filter = makeFilter (4, 3);
        // Red starts at position 0.3 so the test can see Auto keep an existing gamma position.
        giveState (*filter, 1, 0, 255, 0.3);
        filter->setSource (chain.root.get());
        RecordingListeners view;
        // The model samples histograms from the filter's own source, set just above.
        ImageAdjustModel model (view, filter.get(), filter->getSource());

        // Before the histograms are complete Auto does nothing.
        EXPECT_FALSE (model.isAutoEnabled());
        model.pressAuto();
        EXPECT_EQ (view.updates, 0);
        EXPECT_EQ (model.getProgress(), 0.0);

        ASSERT_TRUE (sampleToEnd (model));
        EXPECT_TRUE (model.isAutoEnabled());
        EXPECT_EQ (model.getProgress(), 1.0);
        model.pressAuto();
        EXPECT_EQ (view.updates, 1);

        const LevelState& value = filter->getState (0);
        EXPECT_EQ (value.blackPoint, 0);
        EXPECT_EQ (value.whitePoint, 255);
        // The value table is left at full range and stays off; Auto works on the colour tables
        // here.
        EXPECT_FALSE (filter->getTables().isActive (0));
        const LevelState& red = filter->getState (1);
        EXPECT_EQ (red.blackPoint, 1);
        EXPECT_EQ (red.whitePoint, 2);
        EXPECT_DOUBLE_EQ (red.gammaPosition, 0.3);
        // Black 1 and white 2 are red's lowest and highest colours; the middle follows the kept
        // position, 1 + (2 − 1) × 0.3 = 1.3.
        EXPECT_DOUBLE_EQ (red.middle, 1.3);
        EXPECT_EQ (filter->getState (2).whitePoint, 2);
        // Blue is one colour: its white point stays at the top.
        EXPECT_EQ (filter->getState (3).blackPoint, 1);
        EXPECT_EQ (filter->getState (3).whitePoint, 255);
        for (int i = 1; i < 4; ++i)
        {
            // Every state Auto fills takes the filter's channel code, 3, and matches the model's
            // working state.
            EXPECT_EQ (filter->getState (i).channelCode, 3);
            EXPECT_TRUE (sameState (filter->getState (i), model.getWorkingState (i)));
        }
        EXPECT_TRUE (filter->getTables().isActive (1));
        // Input 2 is red's white point, so the red table takes it to 255.
        EXPECT_EQ (filter->getTables().table8 (1)[2], 255);

        // On one colour, only that colour.
        model.pressReset();
        // After Reset, entry 3 selects the green table, so Auto now sets green alone and red stays
        // at the 255 Reset gave it.
        model.chooseChannel (3);
        model.pressAuto();
        EXPECT_EQ (filter->getState (2).whitePoint, 2);
        EXPECT_EQ (filter->getState (1).whitePoint, 255);
        EXPECT_EQ (model.getSlider().getWhitePoint(), 2);
        model.confirm();
    }
    // Disposed only after the model and filter have gone out of scope, which the inner block
    // ensures.
    chain.dispose();
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
}

TEST (ImageAdjustModel, AutoOnSixteenBitGreySetsTheValueInSampleUnits)
{
    chaintest::TimingGuard timing;
    // Four 16-bit grey tiles of 1, 2, 65 and 66: bins 0, 1, 32 and 33.
    ScopedChain chain = scopedChain ({ { 512, 512 } }, 256, 11);
    {
        auto filter = makeFilter (11, 5);
        RecordingListeners view;
        ImageAdjustModel model (view, filter.get(), chain.root.get());
        ASSERT_TRUE (sampleToEnd (model));
        model.pressAuto();
        EXPECT_EQ (filter->getState (0).blackPoint, 0);
        // Auto gives black 0 and white 66: the lowest and highest bins, 0 and 33, given back in
        // sample units rather than as bin numbers.
        EXPECT_EQ (filter->getState (0).whitePoint, 66);
        EXPECT_EQ (filter->getState (0).channelCode, 5);
        EXPECT_TRUE (filter->getTables().isActive (0));
        // 72 starts the first interval past the white point.
        EXPECT_EQ (filter->getTables().direct16 (0)[72], 65535);
        // Table 1 is untouched by Auto on this grey image: default white and off.
        EXPECT_EQ (filter->getState (1).whitePoint, 65535);
        EXPECT_FALSE (filter->getTables().isActive (1));
        model.confirm();
    }
    chain.dispose();
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
}

TEST (ImageAdjustModel, ClosingLetsTheSamplingLevelShrink)
{
    chaintest::TimingGuard timing;
    // 2050 x 2050 (81 tiles) is sampled through its own thread; nobody else
    // trims a level coarser than the one shown.
    ScopedChain chain = scopedChain ({ { 4100, 4100 }, { 2050, 2050 } }, 256, 4);
    qn_tile_layer* sampled = nullptr;
    {
        auto filter = makeFilter (4, 3);
        RecordingListeners view;
        ImageAdjustModel model (view, filter.get(), chain.root.get());
        ASSERT_TRUE (sampleToEnd (model));
        // 2050 pixels need 9 tiles of 256 per side, since 8 would cover only 2048, hence 81 tiles,
        // all cached once sampling has read the level.
        sampled = model.getSampler().getLayer();
        ASSERT_NE (sampled, nullptr);
        ASSERT_FALSE (sampled->isSmall());
        EXPECT_EQ (sampled->getCachedCount(), 81);
        model.confirm();
    }
    // Trimmed once, unforced: below the 4,194,304 pixels of the budget.
    EXPECT_LT (int64_t (sampled->getCachedCount()) * 256 * 256, tileLayerPixelBudget);
    // Trimming keeps some tiles: with 64 × 65536 as the budget, the count ends between 1 and 63.
    EXPECT_GT (sampled->getCachedCount(), 0);
    chain.dispose();
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
}

TEST (ImageAdjustModel, WithoutASourceSamplingEndsAtOnce)
{
    auto filter = makeFilter (4, 3);
    RecordingListeners view;
    ImageAdjustModel model (view, filter.get(), nullptr);
    // With no source the model still starts out sampling, but the first tick finishes and asks for
    // no further interval.
    EXPECT_TRUE (model.isSampling());
    const auto step = model.tick();
    EXPECT_TRUE (step.finished);
    EXPECT_EQ (step.nextIntervalMs, 0);
    EXPECT_TRUE (model.isAutoEnabled());
    model.pressAuto();   // empty histograms: the full range
    // Empty histograms leave red at full range, so its table stays off.
    EXPECT_EQ (filter->getState (1).whitePoint, 255);
    EXPECT_FALSE (filter->getTables().isActive (1));
}
