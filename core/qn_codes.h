#pragma once
// Small codes exchanged between the pixel buffer, the tile engine and the
// codecs, kept apart so that codecs can use them without the buffer's header.

#include <cstdint>

// How imageContainer::resizeFrom resamples. Any other value is refused.
enum ResizeMethod : int32_t
{
    ResizeMethod_Nearest = 1,      // nearest neighbour
    ResizeMethod_Linear = 2,       // linear
    ResizeMethod_Cubic = 4,        // two-parameter cubic with B = 1, C = 0 (cubic B-spline)
    ResizeMethod_Super = 8,        // super-sampling (area averaging)
};

// Chroma subsampling of JPEG data, told by the luma component's sampling
// factors (horizontal x vertical) when the chroma components are 1 x 1.
enum SubsamplingCode : int32_t
{
    Subsampling_None = 1,          // 4:4:4, 1 x 1
    Subsampling_HalfWidth = 2,     // 4:2:2, 2 x 1
    Subsampling_HalfHeight = 3,    // the rotated 4:2:2, 1 x 2
    Subsampling_HalfBoth = 4,      // 4:2:0, 2 x 2
    Subsampling_Other = 5,         // any other arrangement, or not yet known
};
