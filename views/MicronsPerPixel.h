#pragma once
// The size of one full-resolution pixel in microns, from what a slide says
// about itself: the description text's "MPP = " (or "Resolution (um) = ",
// or "Resolution = ... um"), else the resolution in pixels per inch (from
// the file's resolution tags, or the scanner's own value) when it is one a
// slide can have (formats/qn_slide_scale.h), else the scanning
// magnification, else a default. Annotations measure with it.

#include <string>
#include <string_view>

// Used when a slide says nothing usable.
constexpr double fallbackMicronsPerPixel = 0.466667;

struct MicronsPerPixel
{
    double value = fallbackMicronsPerPixel;
    bool fallback = true;     // the value is the default, not the slide's
};

// Reads a number at the start of text, after blanks, as a C locale would,
// whatever the process's locale; trailing text is ignored. Only a finite
// number above 0 counts.
bool parsePositiveNumber (std::string_view text, double& out);

// The microns per pixel of a slide's first image.
MicronsPerPixel micronsPerPixelFromSlide (const std::string& description, int magnification, double horizontalResolution);
