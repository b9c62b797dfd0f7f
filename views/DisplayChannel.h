#pragma once
// What a view shows: the whole image or one of its channels, at 8 or 16 bits.
// The overview, magnifier, status bar, filters and settings files all key on
// these codes.

#include <cstdint>

enum DisplayChannel : int32_t
{
    DisplayChannel_Red = 0,      // red of an 8-bit RGB image (channel view)
    DisplayChannel_Green = 1,    // green of an 8-bit RGB image (channel view)
    DisplayChannel_Blue = 2,     // blue of an 8-bit RGB image (channel view)
    DisplayChannel_RGB = 3,      // 8-bit RGB
    DisplayChannel_Gray = 4,     // 8-bit grey
    DisplayChannel_Gray16 = 5,   // 16-bit grey
    DisplayChannel_RGB16 = 6,    // 16-bit RGB
    DisplayChannel_Red16 = 7,    // red of a 16-bit RGB image (channel view)
    DisplayChannel_Green16 = 8,  // green of a 16-bit RGB image (channel view)
    DisplayChannel_Blue16 = 9,   // blue of a 16-bit RGB image (channel view)
};

// A view shows 8-bit RGB until its image says otherwise.
constexpr int32_t defaultDisplayChannel = DisplayChannel_RGB;

// The channel a view takes from the pixel type of its image's level 0; a type
// the views do not show leaves the current channel as it is.
constexpr int32_t displayChannelForPixelType (int pixelType, int32_t current)
{
    switch (pixelType)
    {
        case 1: case 3: case 4: return DisplayChannel_RGB;
        case 6:  return DisplayChannel_Gray;
        case 11: return DisplayChannel_Gray16;
        case 12: return DisplayChannel_RGB16;
        default: return current;
    }
}

// Codes 5 to 9 show 16-bit samples: readouts and filters work on the stored
// 16-bit values.
constexpr bool isSixteenBitChannel (int32_t channel) { return channel >= DisplayChannel_Gray16 && channel <= DisplayChannel_Blue16; }

// Codes 0-2 and 7-9 show one channel of an RGB image.
constexpr bool isChannelView (int32_t channel)
{
    return (channel >= DisplayChannel_Red && channel <= DisplayChannel_Blue)
        || (channel >= DisplayChannel_Red16 && channel <= DisplayChannel_Blue16);
}

// The display state a view announces with every channel change: the channel
// and, for a channel view, whether it is shown as grey (set) or in its own
// colour (clear).
struct ChannelDisplay
{
    int32_t channel = defaultDisplayChannel;
    bool grayscale = false;

    void takeChannelFromPixelType (int pixelType) { channel = displayChannelForPixelType (pixelType, channel); }

    bool operator== (const ChannelDisplay& other) const { return channel == other.channel && grayscale == other.grayscale; }
    bool operator!= (const ChannelDisplay& other) const { return ! (*this == other); }
};
