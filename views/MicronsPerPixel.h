#pragma once
// The size of one full-resolution pixel in microns that measures use: the
// slide's scale (formats/qn_slide_scale.h), or 0 when the slide gives none.
// Without a scale, measures are in pixels only: no micron figure is shown
// or written that the slide does not give.

#include "formats/qn_slide_scale.h"

struct MicronsPerPixel
{
    double value = 0.0;
    bool fallback = true;     // the slide gives no scale (value 0)
};

inline MicronsPerPixel measuringMicronsPerPixel (const SlideScale& scale)
{
    return scale.known() ? MicronsPerPixel { scale.micronsPerPixel, false } : MicronsPerPixel {};
}
