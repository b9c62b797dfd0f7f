#pragma once
// A slow double-precision oracle for halving a picture at scale 0.5 with a
// Mitchell-Netravali cubic, written from the kernel's formula rather than
// from a table of weights: target pixel i is centred on source coordinate
// 2i + 0.5 and takes k(|2i + 0.5 - s|) of every source pixel s within the
// kernel's support, positions past the edge repeating the edge pixel.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference
{
    // A picture of doubles, channels interleaved.
    struct Picture
    {
        int width = 0;
        int height = 0;
        int channels = 1;
        std::vector<double> samples;

        double& at (int x, int y, int c) { return samples[(static_cast<size_t> (y) * width + x) * channels + c]; }
        double at (int x, int y, int c) const { return samples[(static_cast<size_t> (y) * width + x) * channels + c]; }
    };

    Picture makePicture (int width, int height, int channels, double fill = 0.0);

    // The two-parameter cubic k(t).
    double mitchellNetravali (double t, double b, double c);

    // The halved picture, (width / 2) x (height / 2), unrounded.
    Picture halveCubic (const Picture& source, double b = 1.0, double c = 0.0);

    // Reads an 8-bit or 16-bit interleaved buffer into a picture.
    Picture fromBuffer (const uint8_t* data, int step, int width, int height, int channels, bool sixteenBit);
}
