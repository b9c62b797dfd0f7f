/*
 * Builds the status bar texts with snprintf into a fixed buffer. zoom picks a percent format from
 * the zoom's size and whether it is whole, then appends the equivalent magnification when the
 * image gives one.
 */
#include "views/StatusBarText.h"

#include "views/DisplayChannel.h"

#include <cmath>
#include <cstdio>

namespace
{
    template <typename... Args>
    std::string format (const char* pattern, Args... args)
    {
        // snprintf cuts any longer text to 95 characters and a terminator.
        char text[96];
        std::snprintf (text, sizeof (text), pattern, args...);
        return text;
    }

    bool isWhole (double value)
    {
        return std::floor (value) == value;
    }
}

std::string StatusBarText::zoom (double z, double magnification)
{
    // Zero, infinite and NaN zooms all give an empty field.
    if (z == 0.0 || ! std::isfinite (z))
        return {};

    std::string text;
    // The percent is truncated, not rounded: 150.7 gives "150%", 50 gives "50%", 6.25 gives
    // "6.25%" and 33.3 gives "33.3%".
    if (z > 100.0)
        text = format ("%d%%", static_cast<int> (z));
    else if (isWhole (z))
        text = format ("%d%%", static_cast<int> (z));
    else
        text = format (static_cast<int> (z) < 10 ? "%0.2f%%" : "%0.1f%%", z);

    if (magnification > 0.0 && std::isfinite (magnification))
    {
        // A whole magnification prints as one, while an int holds it.
        const double e = magnification * z / 100.0;
        text += isWhole (e) && e < 1e9 ? format (" (%dX)", static_cast<int> (e)) : format (" (%0.1fX)", e);
    }
    return text;
}

std::string StatusBarText::position (int x, int y, int imageWidth, int imageHeight)
{
    return format ("X:%d (%d) / Y:%d (%d)", x, imageWidth, y, imageHeight);
}

std::string StatusBarText::value8 (uint8_t red, uint8_t green, uint8_t blue, int32_t displayChannel)
{
    // A grey view shows only the green component.
    if (displayChannel == DisplayChannel_Gray)
        return format ("Value:%3d", green);
    return format ("R:%3d G:%3d B:%3d", red, green, blue);
}

std::string StatusBarText::value16 (const uint16_t values[3], int32_t displayChannel)
{
    if (displayChannel == DisplayChannel_Gray16)
        return format ("Value:%5d", values[1]);
    return format ("R:%5d G:%5d B:%5d", values[0], values[1], values[2]);
}
