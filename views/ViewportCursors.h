#pragma once
// The viewports' own mouse cursors (the armed arrow tool, the four edge
// scrolls, the joystick) and the joystick's anchor picture, built once from
// small built-in bitmaps and freed when the application shuts down, before
// the toolkit's desktop goes. makeCursorImage builds a cursor from two
// one-bit planes; the graph's axis uses it too.
//
// Bitmap formats, 32 x 32 pixels, rows from the top:
// - two one-bit planes of 128 bytes each, 4 bytes a row, the most
//   significant bit of a byte the leftmost pixel, the first plane first: a
//   pixel set in the first plane is opaque white, else set in the second
//   transparent, else opaque black;
// - a grey picture of one byte a pixel: 255 is transparent, any other v the
//   opaque grey (v, v, v).

#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace ViewportCursors
{
    constexpr int size = 32;
    constexpr int planeBytes = size * size / 8;

    using Planes = std::array<uint8_t, 2 * planeBytes>;
    using Grey = std::array<uint8_t, size * size>;

    // The 32 x 32 ARGB pictures of the two formats.
    juce::Image imageFromPlanes (const uint8_t* planes);
    juce::Image imageFromGrey (const uint8_t* grey);

    // The roles with their built-in bitmaps and hot spots.
    struct CursorShape
    {
        ViewportCursor role;
        const uint8_t* planes;   // null: the grey picture
        const uint8_t* grey;
        int hotX;
        int hotY;
    };
    const std::array<CursorShape, 6>& shapes();

    // Creates every cursor not made yet and the anchor picture.
    void build();
    // Deletes them all (the application's shutdown); build makes them anew.
    void free();
    bool areBuilt();

    // Whether the role is one of the six with a built-in bitmap.
    bool isBuiltIn (ViewportCursor role);
    // The cursor of a built-in role (built when needed); the normal cursor
    // for any other.
    juce::MouseCursor cursorFor (ViewportCursor role);
    // The 32 x 32 joystick anchor picture.
    juce::Image joystickAnchor();
}

// A cursor from two one-bit planes (256 bytes) with its hot spot.
juce::MouseCursor makeCursorImage (const uint8_t* planes, int hotSpotX, int hotSpotY);
