/*
 * Maps a view's channel code to the sample keys it fills and to how one pixel of a tile container
 * of a given pixel type is read for it. The two functions agree on keys: channel 3 fills 0, 1, 2,
 * channel 6 fills 7, 8, 9, and channels 0 to 9 otherwise fill themselves. In a layout, the value
 * at offsets[i] goes into the array of keys[i].
 */
#include "graph/GraphSamples.h"

#include "core/imageContainer.h"

std::vector<int32_t> graphKeysFor (int32_t channel)
{
    // Composite channels expand into their three component keys.
    if (channel == 3)
        return { 0, 1, 2 };
    if (channel == 6)
        return { 7, 8, 9 };
    // Negative codes and codes of 10 and above fill no key.
    if (channel >= 0 && channel <= 9)
        return { channel };
    return {};
}

namespace
{
    // Pairs offsets[i] with keys[i] for each key, so offsets needs at least as many entries as
    // keys, and there are at most 3 keys to fit the fixed arrays.
    GraphPixelLayout makeLayout (int bytes, int perPixel, std::vector<int> offsets, std::vector<int32_t> keys)
    {
        GraphPixelLayout layout;
        layout.bytesPerValue = bytes;
        layout.valuesPerPixel = perPixel;
        layout.count = static_cast<int> (keys.size());
        for (int i = 0; i < layout.count; ++i)
        {
            layout.offsets[i] = offsets[static_cast<size_t> (i)];
            layout.keys[i] = keys[static_cast<size_t> (i)];
        }
        return layout;
    }
}

bool graphPixelLayout (int32_t channel, int containerType, GraphPixelLayout& out)
{
    // Resetting first means a false return leaves an empty layout with count 0.
    out = GraphPixelLayout();
    const bool rgb = containerType == PixelType_RGB;
    const bool bgr = containerType == PixelType_BGR;

    switch (channel)
    {
        case 0: case 1: case 2:
            if (! rgb && ! bgr)
                return false;
            // BGR stores the components reversed. Channel 0 over BGR reads offset 2 and channel 2
            // reads offset 0, while over RGB the offset is the channel itself.
            out = makeLayout (1, 3, { rgb ? channel : 2 - channel }, { channel });
            return true;

        case 3:
            if (rgb)
                out = makeLayout (1, 3, { 0, 1, 2 }, { 0, 1, 2 });
            else if (bgr)
                out = makeLayout (1, 3, { 2, 1, 0 }, { 0, 1, 2 });
            else
                return false;
            return true;

        case 4:
            if (containerType != PixelType_Gray && containerType != PixelType_8u_C1)
                return false;
            out = makeLayout (1, 1, { 0 }, { 4 });
            return true;

        case 5:
            if (containerType != PixelType_Gray16)
                return false;
            out = makeLayout (2, 1, { 0 }, { 5 });
            return true;

        case 6:
            if (containerType != PixelType_RGB16)
                return false;
            out = makeLayout (2, 3, { 0, 1, 2 }, { 7, 8, 9 });
            return true;

        case 7: case 8: case 9:
            if (containerType != PixelType_RGB16)
                return false;
            // Channel 8 reads value 1 of the three 2-byte values, which is bytes 2 and 3 of the
            // 6-byte pixel.
            out = makeLayout (2, 3, { channel - 7 }, { channel });
            return true;

        default:
            return true;   // nothing is read
    }
}
