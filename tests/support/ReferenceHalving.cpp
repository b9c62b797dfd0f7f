/*
 * Builds double-precision reference pictures for halving with a Mitchell-Netravali cubic.
 * halveCubic runs two separable passes, first horizontal into an intermediate picture of half
 * width and full height, then vertical into the result, each summing weighted source samples with
 * clamped indices. fromBuffer converts 8-bit or 16-bit pixel buffers into the same Picture form so
 * that results can be compared.
 */
#include "support/ReferenceHalving.h"

#include <algorithm>
#include <cmath>

namespace reference
{
Picture makePicture (int width, int height, int channels, double fill)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.samples.assign (static_cast<size_t> (width) * height * channels, fill);
    return p;
}

double mitchellNetravali (double t, double b, double c)
{
    // The kernel is symmetric, so only the distance matters, and it is zero from 2 onwards.
    t = std::fabs (t);
    if (t < 1.0)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6.0;
    if (t < 2.0)
        return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6.0;
    return 0.0;
}

Picture halveCubic (const Picture& source, double b, double c)
{
    // Odd sizes are rounded down, so a width of 5 becomes 2.
    const int dw = source.width / 2;
    const int dh = source.height / 2;

    // Rows first, then columns: the kernel is separable.
    Picture rows = makePicture (dw, source.height, source.channels);
    for (int y = 0; y < source.height; ++y)
        for (int i = 0; i < dw; ++i)
        {
            const double centre = 2.0 * i + 0.5;
            // For i = 0 the centre is 0.5 and s runs from -2 to 3. The ends, at distance 2.5, get
            // weight 0 and are skipped.
            for (int s = static_cast<int> (std::floor (centre - 2.0)); s <= static_cast<int> (std::ceil (centre + 2.0)); ++s)
            {
                const double w = mitchellNetravali (centre - s, b, c);
                if (w == 0.0)
                    continue;
                // Indices past either edge are clamped, which repeats the edge pixel: s = -1 reads
                // column 0.
                const int sx = std::clamp (s, 0, source.width - 1);
                for (int ch = 0; ch < source.channels; ++ch)
                    rows.at (i, y, ch) += w * source.at (sx, y, ch);
            }
        }

    // The second pass reads the horizontal result and weights whole rows of it by each vertical
    // tap.
    Picture out = makePicture (dw, dh, source.channels);
    for (int j = 0; j < dh; ++j)
    {
        const double centre = 2.0 * j + 0.5;
        for (int s = static_cast<int> (std::floor (centre - 2.0)); s <= static_cast<int> (std::ceil (centre + 2.0)); ++s)
        {
            const double w = mitchellNetravali (centre - s, b, c);
            if (w == 0.0)
                continue;
            const int sy = std::clamp (s, 0, source.height - 1);
            for (int i = 0; i < dw; ++i)
                for (int ch = 0; ch < source.channels; ++ch)
                    out.at (i, j, ch) += w * rows.at (i, sy, ch);
        }
    }
    return out;
}

Picture fromBuffer (const uint8_t* data, int step, int width, int height, int channels, bool sixteenBit)
{
    Picture p = makePicture (width, height, channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch)
            {
                const size_t index = static_cast<size_t> (x) * channels + ch;
                // The step is in bytes. 16-bit samples are read in the machine's byte order from
                // the row's start.
                p.at (x, y, ch) = sixteenBit ? reinterpret_cast<const uint16_t*> (data + static_cast<ptrdiff_t> (y) * step)[index]
                                             : data[static_cast<ptrdiff_t> (y) * step + static_cast<ptrdiff_t> (index)];
            }
    return p;
}
}
