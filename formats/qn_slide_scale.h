#pragma once
// A slide's one scale: the size of a full-resolution pixel in microns and
// the scan magnification shown with it. The zoom label, the rulers and
// every other measure, the microns per pixel a new annotation file records,
// the status bar's magnification and the properties window all take them
// from slideScaleOf, so one slide reads the same everywhere, whatever unit
// its resolution is written in.
//
// Image tools write a default resolution into every file they save (72, 96
// or 300 pixels per inch, or 10 pixels per millimetre): taken as the
// slide's scale, that would make each pixel a third of a millimetre, and
// every magnification, ruler and annotation file measured with it nonsense.
// Only a pixel size a slide scanner or microscope camera can have counts:
// from 0.01 to 10 microns (a 40x scan is about 0.25, a 1x overview about 10).

#include <string>
#include <string_view>

class qn_tileloader_base;

// The smallest and largest pixel, in microns, that count as a scale.
constexpr double kMinScaleMicronsPerPixel = 0.01;
constexpr double kMaxScaleMicronsPerPixel = 10.0;

// The microns per pixel a resolution in pixels per inch stands for; false
// (out untouched) when it is not a finite positive resolution or when its
// pixel lies outside the range above.
bool micronsPerPixelFromResolution (double pixelsPerInch, double& outMicronsPerPixel);

// Reads a number at the start of text, after blanks, as a C locale would,
// whatever the process's locale; trailing text is ignored. Only a finite
// number above 0 counts.
bool parsePositiveNumber (std::string_view text, double& out);

// The magnification microns per pixel stand for, 10 / microns per pixel (a
// 10x objective makes 1-micron pixels); a whole number where the division
// only just misses one. 0 for no positive finite result.
double magnificationOfMicronsPerPixel (double micronsPerPixel);

struct SlideScale
{
    // 0 when the slide gives no scale.
    double micronsPerPixel = 0.0;
    // The scan magnification at full resolution: the objective the scanner
    // names, else 10 / microns per pixel (a 10x objective makes 1-micron
    // pixels). 0 without a scale.
    double magnification = 0.0;

    bool known() const { return micronsPerPixel > 0.0; }
};

// The scale from what a slide says about itself. Microns per pixel: the
// description's "MPP = " (up to the next "|"), "Resolution (um) = ", or
// "Resolution = ... um"; else the resolution when it is one a slide can
// have; else 10 / the objective the scanner names. The magnification: that
// objective when the scanner names one (Aperio's AppMag), else the one the
// microns per pixel stand for.
SlideScale slideScale (const std::string& description, int namedObjective, double horizontalPixelsPerInch);

// The scale of a loader's slide, from its first image's description,
// objective and resolution.
SlideScale slideScaleOf (qn_tileloader_base& loader);
