#pragma once
// The zoom slider's rules apart from the toolkit: which of the view's zoom
// steps a slider value lands on, and how the label above it reads.

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace ZoomControlLogic
{
    // The step a slider value snaps to, over ascending steps: at or below
    // the first step the first; between two steps the nearer one, the upper
    // one on a tie; above the last step (or without steps) the value itself.
    double snapToStep (const std::vector<double>& steps, double value);

    // The label: the zoom in percent ("84.00%") when the slide gives no
    // microns per pixel, else the microscope magnification they stand for
    // (magnificationOfMicronsPerPixel) times zoom / 100 ("20.00X"). Written
    // without the process locale.
    std::string labelText (double zoomPercent, double micronsPerPixel);

    // Above 100 % (magnified pixels) white on red, else black on white.
    struct LabelColours
    {
        juce::Colour background;
        juce::Colour text;
    };
    LabelColours labelColours (double zoomPercent);

    // The slider's track above its knob (the whole track at the lowest
    // zoom): a mid grey, darker than the knob, that shows on the view's
    // white margin and on light tissue alike. The look's own track colour
    // is the margin's white.
    const juce::Colour emptyTrackColour { 0xff808080 };
}
