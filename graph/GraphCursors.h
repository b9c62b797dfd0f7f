#pragma once
// The value axis's two mouse cursors, a magnifier with a plus (zoom in) and
// with a minus (zoom out), hot spot (9, 8) at the glass's centre. They are
// drawn as two one-bit planes of 32 x 32 pixels, the form of every custom
// cursor of the viewer, made once on the message thread on first use and
// freed at shutdown with the other cursors.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

// Two one-bit planes of 32 x 32 pixels, 4 bytes a row, rows from the top,
// the most significant bit the leftmost pixel; the first plane comes first.
// A bit set in the first plane is opaque white; else set in the second,
// transparent; else opaque black.
using CursorPlanes = std::array<uint8_t, 256>;

const CursorPlanes& graphZoomInCursorPlanes();
const CursorPlanes& graphZoomOutCursorPlanes();

constexpr int graphCursorHotSpotX = 9;
constexpr int graphCursorHotSpotY = 8;

// The 32 x 32 ARGB picture of two planes.
juce::Image graphCursorImage (const CursorPlanes& planes);

// The cursors, made on first use (message thread).
const juce::MouseCursor& graphZoomInCursor();
const juce::MouseCursor& graphZoomOutCursor();

// Frees both (at shutdown, before the toolkit goes).
void freeGraphCursors();
