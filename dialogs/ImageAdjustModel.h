#pragma once
// Everything the levels dialog decides, apart from its widgets: the states
// being edited per channel (value, red, green, blue) and those the filter had
// when the dialog opened, the histograms sampled from the view's chain, the
// slider's values, and what every button, the channel box and the timer do.
// The dialog's components forward their events here and show what it holds;
// tests drive it directly.
//
// Every applied change is live: it goes into the filter's state and tables
// and the view is told through its listener registry, so the view renders
// with it at once. Cancel (also the close button and Escape) gives the
// filter back what it had; only OK keeps the changes.

#include "core/qn_refcount.h"
#include "dialogs/LevelHistograms.h"
#include "dialogs/LevelSampler.h"
#include "dialogs/LevelSliderModel.h"
#include "dialogs/LevelTables.h"

#include <array>
#include <cstdint>

class LUTFilter;
class ParamListenerHandler;
class qn_tile_layer;

// Where the dialog's controls sit in a content component of width x height.
struct ImageAdjustLayout
{
    struct Box
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator== (const Box& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    };

    Box channels;        // only when the channel box exists
    Box reset, autoButton, histogram, slider, minBox, maxBox, gammaLabel, gammaValue, ok, progress, cancel;
};

// gammaLabelWidth is the width of "Gamma:" and gammaValueWidth that of
// "10.00", both in the labels' font.
ImageAdjustLayout layoutImageAdjust (int width, int height, bool sixteenBit, bool withChannels,
                                     int gammaLabelWidth, int gammaValueWidth);

class ImageAdjustModel
{
public:
    // Results the dialog ends with.
    static constexpr int resultOpen = -1;
    static constexpr int resultCancel = 0;
    static constexpr int resultOK = 1;

    // Timer intervals: the first tick, and the ticks while tiles remain.
    static constexpr int firstTickMs = 100;
    static constexpr int tickMs = 50;

    // Edits filter (which must not be null) for the view whose registry is
    // given; samples the chain of source (the view's displayed layer, may be
    // null). Requests the first tiles at once.
    ImageAdjustModel (ParamListenerHandler& viewListeners, LUTFilter* filter, qn_tile_layer* source);
    // Lets the sampling layer's cache shrink back: the view trims only its
    // displayed layer and the finer ones.
    ~ImageAdjustModel();

    ImageAdjustModel (const ImageAdjustModel&) = delete;
    ImageAdjustModel& operator= (const ImageAdjustModel&) = delete;

    // --- What the dialog is for.
    int32_t getDisplayChannel() const { return displayChannel; }
    bool isSixteenBit() const { return sixteenBit; }
    // The channel box exists for full-colour views only.
    bool hasChannelBox() const { return displayChannel == 3 || displayChannel == 6; }
    // 0 value, 1 red, 2 green, 3 blue.
    int getCurrentChannel() const { return currentChannel; }
    LUTFilter& getFilter() const { return *filter; }

    LevelSliderModel& getSlider() { return slider; }
    const LevelSliderModel& getSlider() const { return slider; }
    const LevelState& getWorkingState (int channel) const { return working[static_cast<size_t> (channel)]; }
    const LevelState& getSavedState (int channel) const { return saved[static_cast<size_t> (channel)]; }

    // --- Events of the level slider. A change is applied when a drag of
    // its thumbs ends, or when its values change while no thumb is dragged.
    void sliderDragStarted() { dragging = true; }
    void sliderDragEnded() { applyChange(); }
    void sliderValueChanged();
    bool isDragging() const { return dragging; }

    // The channel box chose item id (1 value, 2 red, 3 green, 4 blue): the
    // slider's values are kept for the old channel, the new one is shown.
    // True when the channel changed.
    bool chooseChannel (int id);

    // --- Buttons.
    void pressAuto();
    void pressReset();
    // Restores every channel and tells the view; ends with 0. The close
    // button and Escape do the same. Only the first ending counts.
    void cancel();
    // Ends with 1: the filter keeps the edited states.
    void confirm();
    int getResult() const { return result; }
    bool hasEnded() const { return result != resultOpen; }

    // --- Sampling, one step per timer tick.
    struct TickResult
    {
        bool counted = false;     // repaint the histogram
        bool finished = false;    // stop the timer, hide the progress bar
        int nextIntervalMs = 0;   // 0 once sampling has ended
    };
    TickResult tick();
    bool isSampling() const { return ! samplingDone; }
    bool isAutoEnabled() const { return samplingDone; }
    // The value the progress bar shows (the bar reads it by reference).
    double& getProgress() { return progress; }
    const LevelSampler& getSampler() const { return sampler; }
    const LevelHistograms& getHistograms() const { return histograms; }

    // --- Histogram pictures: the current channel's is shown; the version
    // changes whenever a picture is redrawn.
    const HistogramPicture& getPicture (int channel) const { return pictures[static_cast<size_t> (channel)]; }
    const HistogramPicture& getCurrentPicture() const { return getPicture (currentChannel); }
    int getPictureVersion() const { return pictureVersion; }

private:
    void applyChange();
    // The filter's applied tables from the working states, by display channel.
    void rebuildAppliedTables();
    void tellView();
    void drawCurrentPicture();

    ParamListenerHandler& listeners;
    qn_ptr<LUTFilter> filter;
    int32_t displayChannel = 3;
    bool sixteenBit = false;
    int currentChannel = 0;
    std::array<LevelState, 4> working;
    std::array<LevelState, 4> saved;
    LevelTables savedTables;
    LevelSliderModel slider;
    bool dragging = false;

    LevelHistograms histograms;
    std::array<HistogramPicture, 4> pictures;
    int pictureVersion = 0;
    LevelSampler sampler;
    double progress = 0.0;
    bool samplingDone = false;

    int result = resultOpen;
};
