/*
 * Lays out the levels dialog and holds its decisions. ImageAdjustModel keeps working and saved
 * LevelStates for channels 0 to 3 (value, then three colours). Each edit is written into the
 * LUTFilter's state, rebuilds the filter's tables for the display channel code and tells the view
 * through the listeners. Histograms are gathered tick by tick from a sampled layer, and each
 * redraw bumps pictureVersion so the dialog knows when to rebuild its image. Cancel puts back the
 * states and tables saved at construction; after OK or Cancel, hasEnded makes further edits do
 * nothing.
 */
#include "dialogs/ImageAdjustModel.h"

#include "dialogs/LUTFilter.h"
#include "tiles/qn_tile_layer.h"
#include "views/ParamListener.h"

#include <algorithm>

ImageAdjustLayout layoutImageAdjust (int width, int height, bool sixteenBit, bool withChannels,
                                     int gammaLabelWidth, int gammaValueWidth)
{
    ImageAdjustLayout l;
    // Example at width 288, 8-bit, no channel box: w = 256, b = 16, c = 96, so Reset is at x 16
    // and Auto at x 96. With the channel box, c = 186: channels at x 16, Reset at 106 and Auto at
    // 186.
    const int w = sixteenBit ? 512 : 256;
    const int b = (width - w) / 2;
    const int boxWidth = sixteenBit ? 80 : 64;

    if (withChannels)
        l.channels = { b, 16, 80, 24 };
    const int c = withChannels ? b + 170 : b + 80;
    l.reset = { c - 80, 16, 64, 24 };
    l.autoButton = { c, 16, 64, 24 };
    l.histogram = { b, 42, w, 101 };
    // The slider starts 8 px left of the histogram and is 16 px wider.
    l.slider = { b - 8, 144, w + 16, 24 };
    l.minBox = { b, 169, boxWidth, 16 };
    // The max box is right-aligned under the histogram: 16 + 256 - 64 = 208.
    l.maxBox = { b + w - boxWidth, 169, boxWidth, 16 };

    // The two gamma labels side by side, centred together.
    const int centre = b + (w + 16) / 2;
    // Example: centre = 16 + 272 / 2 = 152; label widths 50 and 34 give left = 152 - 42 = 110.
    const int left = centre - (gammaLabelWidth + gammaValueWidth) / 2;
    l.gammaLabel = { left, 169, gammaLabelWidth, 24 };
    l.gammaValue = { left + gammaLabelWidth, 169, gammaValueWidth, 24 };

    l.ok = { b, height - 64, 64, 24 };
    // At 288 x 260, OK is at y 196, the progress bar runs from x 88 for 288 - 16 - 160 = 112 px,
    // and Cancel is at x 208.
    l.progress = { b + 72, height - 60, width - b - 160, 16 };
    l.cancel = { width - 80, height - 64, 64, 24 };
    return l;
}

namespace
{
    // The channel a display channel edits: a channel view its own colour,
    // everything else the value first.
    int firstChannelFor (int32_t displayChannel)
    {
        switch (displayChannel)
        {
            case 0: case 7: return 1;
            case 1: case 8: return 2;
            case 2: case 9: return 3;
            // Every other code, including 3 to 6, starts on channel 0.
            default: return 0;
        }
    }
}

ImageAdjustModel::ImageAdjustModel (ParamListenerHandler& viewListeners, LUTFilter* filterToEdit, qn_tile_layer* source)
    : listeners (viewListeners), filter (filterToEdit)
{
    for (auto& state : working)
    {
        state.channelCode = 3;
        // Every state starts defined. They are replaced by the filter's own states below.
        state.reset (false);
    }
    saved = working;

    displayChannel = filter->getChannel();
    sixteenBit = isSixteenBitLevelCode (displayChannel);
    currentChannel = firstChannelFor (displayChannel);

    for (auto& picture : pictures)
        picture.create (sixteenBit ? 512 : 256);
    histograms.clear();

    slider = LevelSliderModel (sixteenBit);
    for (int c = 0; c < 4; ++c)
        saved[static_cast<size_t> (c)] = filter->getState (c);
    working = saved;
    // The tables are kept so Cancel can put back exactly what the view rendered with.
    savedTables = filter->getTables();
    slider.setState (working[static_cast<size_t> (currentChannel)]);
    drawCurrentPicture();

    sampler.start (chooseSamplingLayer (source).get());
    progress = 0.0;
}

ImageAdjustModel::~ImageAdjustModel()
{
    // Only when sampling was started on a layer is its tile cache trimmed.
    if (qn_tile_layer* layer = sampler.getLayer())
        trimTileCache (layer, false);
}

void ImageAdjustModel::sliderValueChanged()
{
    // During a thumb drag the edit is held; applyChange clears dragging when it finally runs.
    if (! dragging)
        applyChange();
}

void ImageAdjustModel::applyChange()
{
    dragging = false;
    if (hasEnded())
        return;
    // The slider's state, stamped with the display channel, goes to both the working copy and the
    // filter before the tables are rebuilt from the working copies.
    const LevelState state = slider.makeState (displayChannel);
    working[static_cast<size_t> (currentChannel)] = state;
    filter->getState (currentChannel) = state;
    rebuildAppliedTables();
    tellView();
}

void ImageAdjustModel::rebuildAppliedTables()
{
    LevelTables& tables = filter->getTables();
    // Tables are cleared first, so only the ones the display code selects hold adjustments. Codes
    // 3 and 6 set all four channels in the order 1, 2, 3, 0. An unknown code leaves the tables
    // reset.
    tables.reset();
    const auto set8 = [&] (int c) { tables.set8 (c, working[static_cast<size_t> (c)]); };
    const auto set16 = [&] (int c) { tables.set16 (c, working[static_cast<size_t> (c)]); };

    switch (displayChannel)
    {
        case 0: case 1: case 2:
            set8 (currentChannel);
            break;
        case 3:
            for (int c : { 1, 2, 3, 0 })
                set8 (c);
            break;
        case 4:
            // Grey tiles are mapped one byte a pixel through the value table.
            set8 (0);
            break;
        case 5: case 7: case 8: case 9:
            set16 (currentChannel);
            break;
        case 6:
            for (int c : { 1, 2, 3, 0 })
                set16 (c);
            break;
        default:
            break;
    }
}

void ImageAdjustModel::tellView()
{
    listeners.updateFilter (filter.get());
}

bool ImageAdjustModel::chooseChannel (int id)
{
    if (id < 1 || id > 4 || id == currentChannel + 1 || hasEnded())
        return false;
    // The shown channel's slider state is stored before switching, so returning to it restores it.
    // Example: id 3 saves the current channel, then edits channel 2.
    working[static_cast<size_t> (currentChannel)] = slider.makeState (displayChannel);
    currentChannel = id - 1;
    slider.setState (working[static_cast<size_t> (currentChannel)]);
    drawCurrentPicture();
    return true;
}

void ImageAdjustModel::pressAuto()
{
    // Needs finished histograms.
    if (! samplingDone || hasEnded())
        return;

    int channels[3] = { currentChannel, -1, -1 };
    // Codes 4 and 5 set only channel 0. Channel 0 on other codes sets colours 1 to 3 and leaves
    // the value table alone. Any other channel sets just itself.
    if (displayChannel == 4 || displayChannel == 5)
        channels[0] = 0;
    else if (currentChannel == 0)
    {
        // The value of a colour image is set through its three colours.
        channels[0] = 1;
        channels[1] = 2;
        channels[2] = 3;
    }

    for (int c : channels)
    {
        if (c < 0)
            continue;
        const AutoLevels levels = findAutoLevels (histograms.getBins (c), histograms.getPixelCount (c), sixteenBit);
        LevelState& state = working[static_cast<size_t> (c)];
        state.sixteenBit = sixteenBit;
        state.channelCode = displayChannel;
        state.blackPoint = levels.blackPoint;
        state.whitePoint = levels.whitePoint;
        // The gamma stays: the middle sits at its relative place.
        state.middle = levels.blackPoint + (levels.whitePoint - levels.blackPoint) * state.gammaPosition;
        state.buildTable();
        // Only the shown channel moves the slider; the others change only in the working copies
        // and the filter.
        if (c == currentChannel)
            slider.setState (state);
        filter->getState (c) = state;
    }
    rebuildAppliedTables();
    tellView();
}

void ImageAdjustModel::pressReset()
{
    if (hasEnded())
        return;
    // Every channel, not just the shown one, goes back to its reset state, matching the image's
    // bit depth.
    slider.reset();
    for (int c = 0; c < 4; ++c)
    {
        working[static_cast<size_t> (c)].reset (sixteenBit);
        filter->getState (c) = working[static_cast<size_t> (c)];
    }
    rebuildAppliedTables();
    tellView();
}

void ImageAdjustModel::cancel()
{
    if (hasEnded())
        return;
    // Working and filter states both return to the saved ones, so a later chooseChannel or Auto
    // would start from them.
    for (int c = 0; c < 4; ++c)
    {
        working[static_cast<size_t> (c)] = saved[static_cast<size_t> (c)];
        filter->getState (c) = saved[static_cast<size_t> (c)];
    }
    // The tables the view rendered with when the dialog opened, exactly.
    filter->getTables() = savedTables;
    dragging = false;
    tellView();
    result = resultCancel;
}

void ImageAdjustModel::confirm()
{
    if (hasEnded())
        return;
    // OK keeps what the filter already holds; only the result is recorded.
    dragging = false;
    result = resultOK;
}

ImageAdjustModel::TickResult ImageAdjustModel::tick()
{
    TickResult outcome;
    // A tick after sampling finished does no work, so a late timer callback still ends cleanly.
    if (samplingDone)
    {
        outcome.finished = true;
        return outcome;
    }

    const LevelSampler::TickResult step = sampler.tick (histograms);
    progress = sampler.getProgress();
    outcome.counted = step.counted;
    if (! step.finished)
    {
        outcome.nextIntervalMs = tickMs;
        return outcome;
    }

    // The histograms are completed, then the shown channel's picture is drawn from the full data.
    histograms.finish();
    samplingDone = true;
    outcome.finished = true;
    drawCurrentPicture();
    return outcome;
}

void ImageAdjustModel::drawCurrentPicture()
{
    drawHistogramPicture (pictures[static_cast<size_t> (currentChannel)], histograms, currentChannel, sixteenBit);
    // The version change is what makes ImageAdjustDlg::showPicture rebuild its image.
    ++pictureVersion;
}
