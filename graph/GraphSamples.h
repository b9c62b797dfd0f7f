#pragma once
// What the intensity profile samples from one image row: one array of values
// per key, the keys being DisplayChannel codes, and how a pixel of a tile's
// container turns into those values. Plain code, no toolkit.
//
// A sample is stored inverted, as M - v (M = 65535 for the 16-bit channels 5
// to 9, else 255), so that larger values lie lower on the plot, whose y grows
// downward; the plot and its readout turn it back.

#include <cstdint>
#include <map>
#include <vector>

using GraphSamples = std::map<int32_t, std::vector<int32_t>>;

// M of a view's DisplayChannel (and of a key, which is a channel code too).
inline int32_t graphMaxValue (int32_t channel)
{
    return channel >= 5 && channel <= 9 ? 65535 : 255;
}

// The keys a view's channel fills, in key order: 3 gives 0, 1, 2; 6 gives 7,
// 8, 9; 0 to 9 otherwise themselves; anything else none.
std::vector<int32_t> graphKeysFor (int32_t channel);

// How one pixel of a tile container is read for a channel: `count` values of
// `bytesPerValue` bytes (1 or 2, native order) at the given value offsets
// inside a pixel of `valuesPerPixel` values, each filling keys[i].
struct GraphPixelLayout
{
    int bytesPerValue = 1;
    int valuesPerPixel = 1;
    int count = 0;
    int offsets[3] = { 0, 0, 0 };
    int32_t keys[3] = { 0, 0, 0 };
};

// The layout for a view's channel over a container of the given pixel type.
// False when the container does not hold what the channel shows (a 16-bit
// channel over 8-bit pixels, colour over grey): the pass then ends without
// a result rather than reading bytes of another meaning. Channels 10 and
// above read nothing and give an empty layout (true).
//
// Channel views (0, 1, 2 and 7, 8, 9) share their source's chain, whose tiles
// are the source's colour pixels: they read the shown channel's component.
bool graphPixelLayout (int32_t channel, int containerType, GraphPixelLayout& out);
