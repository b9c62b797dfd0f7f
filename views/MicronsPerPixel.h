#pragma once
// The size of one full-resolution pixel in microns that measures use: the
// slide's scale (formats/qn_slide_scale.h), else a default.

#include "formats/qn_slide_scale.h"

// Used when a slide says nothing usable.
constexpr double fallbackMicronsPerPixel = 0.466667;

struct MicronsPerPixel
{
    double value = fallbackMicronsPerPixel;
    bool fallback = true;     // the value is the default, not the slide's
};

inline MicronsPerPixel measuringMicronsPerPixel (const SlideScale& scale)
{
    return scale.known() ? MicronsPerPixel { scale.micronsPerPixel, false } : MicronsPerPixel {};
}
