// A ruler's label without a window: microns with a scale, pixels without
// one, and a place that keeps clear of the ruler's ends however short the
// ruler is on the screen.

#include "annotations/RulerLabel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ruler_label;

TEST (RulerLabel, MicronsWithAScalePixelsWithout)
{
    struct Case { double mpp, microns, pixels; const char* text; };
    const Case cases[] = {
        { 0.5, 500.0, 1000.0, "500.0 um" },
        { 0.25, 12.34, 49.36, "12.3 um" },
        // A ruler read with no micron figure shows nothing, as it always did.
        { 0.5, 0.0, 1000.0, "" },
        // No scale: the pixels, whatever micron figure the file holds.
        { 0.0, 0.0, 1000.0, "1000.0 px" },
        { 0.0, 466.7, 1000.0, "1000.0 px" },
        { 0.0, 0.0, 0.0, "0.0 px" },
    };
    for (const Case& c : cases)
        EXPECT_EQ (text (c.mpp, c.microns, c.pixels), c.text) << c.mpp << " " << c.microns << " " << c.pixels;
}

TEST (RulerLabel, KeepsClearOfTheRulersEnds)
{
    const float w = 60, h = 16, reach = 9;
    struct Case { const char* name; Point a, b; Point expected; };
    const Case cases[] = {
        // Long enough: at the middle of the ruler, as always.
        { "long", { 100, 100 }, { 500, 100 }, { 300, 100 } },
        { "long, drawn backwards", { 500, 300 }, { 100, 100 }, { 300, 200 } },
        // A few pixels on the screen (6.25 %): just below both ends...
        { "short across", { 100, 100 }, { 130, 100 }, { 115, 100 + reach + 2 } },
        { "short slanting", { 100, 100 }, { 130, 110 }, { 115, 110 + reach + 2 } },
        // ...or right of both, when that is the shorter move.
        { "short upright", { 100, 100 }, { 100, 130 }, { 100 + reach + 2, 115 } },
        { "upright, clear of both", { 100, 100 }, { 100, 160 }, { 100, 130 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Point p = place (c.a, c.b, w, h, reach);
        EXPECT_FLOAT_EQ (p.x, c.expected.x);
        EXPECT_FLOAT_EQ (p.y, c.expected.y);

        // The box drawn around the text stays out of each end's reach.
        const Box box = boxAround (p, w, h);
        for (const Point end : { c.a, c.b })
        {
            const bool apart = box.x >= end.x + reach || box.x + box.width <= end.x - reach
                            || box.y >= end.y + reach || box.y + box.height <= end.y - reach;
            EXPECT_TRUE (apart) << "end (" << end.x << ", " << end.y << ")";
        }
    }
}
