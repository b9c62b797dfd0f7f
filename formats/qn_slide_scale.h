#pragma once
// Whether a resolution can be a slide's scale. Image tools write a default
// resolution into every file they save (72, 96 or 300 pixels per inch, or
// 10 pixels per millimetre): taken as the slide's scale, that would make
// each pixel a third of a millimetre, and every magnification, ruler and
// annotation file measured with it nonsense. Only a pixel size a slide
// scanner or microscope camera can have counts: from 0.01 to 10 microns
// (a 40x scan is about 0.25, a 1x overview about 10). Everything that turns
// a resolution into a scale or a magnification asks this one place.

// The smallest and largest pixel, in microns, that count as a scale.
constexpr double kMinScaleMicronsPerPixel = 0.01;
constexpr double kMaxScaleMicronsPerPixel = 10.0;

// The microns per pixel a resolution in pixels per inch stands for; false
// (out untouched) when it is not a finite positive resolution or when its
// pixel lies outside the range above.
bool micronsPerPixelFromResolution (double pixelsPerInch, double& outMicronsPerPixel);
