#pragma once
// How a view draws a tile that cannot be read (its reads failed at every
// retry, or a tile it is merged from did): a plain grey hatch, which no
// slide's tissue and no glass looks like, so that missing data is never
// taken for image or for an empty part of the slide. The main view, the
// magnifier lens, the overview, the filmstrip and the clipboard copy all
// draw this one hatch, always at screen scale.

#include <juce_graphics/juce_graphics.h>

namespace UnreadableTile
{
    // The hatch's two colours: a light ground and its diagonal lines.
    constexpr juce::uint32 groundColour = 0xffdcdcdc;
    constexpr juce::uint32 lineColour = 0xffa0a0a0;
    // Lines 2 pixels wide every 12 pixels, rising to the right.
    constexpr int period = 12;
    constexpr int lineWidth = 2;

    // Fills area with the hatch, its pattern anchored at anchor (a point of
    // g's coordinates). A view anchors it at its own origin, so that
    // neighbouring unreadable tiles join into one hatch.
    void paint (juce::Graphics& g, juce::Rectangle<int> area, juce::Point<int> anchor = {});

    // A width x height picture of the hatch whose top-left pixel lies at
    // topLeft of a view anchored at its origin: the pixels that view shows
    // there.
    juce::Image picture (int width, int height, juce::Point<int> topLeft);
}
