#pragma once
// The texts of the main window's status bar: the zoom of the active view with
// its equivalent scan magnification, the pointer's position in full-resolution
// pixels with the image's size, and the pixel value under the pointer.

#include <cstdint>
#include <string>

namespace StatusBarText
{
    // "" at 0; above 100 % the whole percent; else the percent as a whole
    // number or with two (below 10) or one decimal; then, with a
    // magnification m, " (eX)" where e = m x zoom / 100, whole or with one
    // decimal.
    std::string zoom (double zoomPercent, double magnification);

    // "X:x (width) / Y:y (height)".
    std::string position (int x, int y, int imageWidth, int imageHeight);

    // An 8-bit value: "Value:ggg" for an 8-bit grey view (the green
    // component), else "R:rrr G:ggg B:bbb", each right-aligned in 3 digits.
    std::string value8 (uint8_t red, uint8_t green, uint8_t blue, int32_t displayChannel);

    // A 16-bit value: "Value:vvvvv" for a 16-bit grey view (the second
    // value), else "R:rrrrr G:ggggg B:bbbbb", each right-aligned in 5 digits.
    std::string value16 (const uint16_t values[3], int32_t displayChannel);
}
