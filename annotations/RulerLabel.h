#pragma once
// A ruler's measure on the view, without the toolkit: what its label says
// and where the label goes.
//
// A document with a scale (the file's microns per pixel, else the slide's)
// labels a ruler with its length in microns; without one the length is in
// pixels, since no micron figure has a basis then.

#include <string>

namespace ruler_label
{
    // The label of a ruler: with a scale (micronsPerPixel above 0) its
    // "LengthMicrons" as "%.1f um", none when that is 0; without one its
    // length in full-resolution pixels as "%.1f px".
    std::string text (double micronsPerPixel, double lengthMicrons, double lengthPixels);

    struct Point
    {
        float x = 0, y = 0;
    };

    // Where the label's text starts (its top-left corner) on the view, for a
    // ruler whose ends lie at a and b on the view and a text width x height.
    // Its box reaches 2 pixels past the text on every side. The text starts
    // at the middle of the ruler, unless its box would then come within
    // endReach of an end (where the end's handle and tick are drawn, as on
    // a ruler a few pixels long): then it goes just below both ends, or
    // just right of both, whichever is the shorter move.
    Point place (Point a, Point b, float width, float height, float endReach);

    // The box drawn around a text placed at p: 2 pixels past it on every side.
    struct Box
    {
        float x = 0, y = 0, width = 0, height = 0;
    };
    Box boxAround (Point p, float width, float height);
}
