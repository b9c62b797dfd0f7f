#pragma once
// The pixel steps of an export apart from the tile engine: which pixel type
// the output gets for a view's channel display, the conversion of one
// piece of a tile into it, and the quarter-turned copy of the converted
// piece into the band being assembled.

#include <cstdint>

namespace output_pixels
{
    // The output's pixel type (4 RGB, 6 grey, 11 grey 16, 12 RGB 16) for a
    // view's DisplayChannel, its grey flag and the 8-bit rule (reduce to 8
    // bits, or JPEG); -1 for a channel code no export knows.
    //
    // Grey shows the shown channel, or red for a whole-colour view; a
    // channel view in colour keeps RGB with the other channels at 0. A
    // 16-bit view exported without the 8-bit rule keeps its 16 bits, also
    // through the channel steps.
    int bandTypeFor (int32_t channel, bool grayscale, bool eightBitRule);

    // Whether a piece of sourceType converts into bandType by a plain copy.
    bool isPlainCopy (int sourceType, int32_t channel, bool grayscale, int bandType);

    // Converts width x height pixels of sourceType into bandType (from
    // bandTypeFor) for the view's channel, in the same orientation. False,
    // with nothing written, for a pair of types the display does not lead to.
    bool convertPiece (const uint8_t* source, int sourceStep, int sourceType, int width, int height,
                       int32_t channel, int bandType, uint8_t* destination, int destinationStep);

    // Copies width x height pixels of pixelBytes bytes turned `rotation`
    // quarter turns clockwise: the destination receives a height x width
    // picture for odd rotations.
    void copyTurned (const uint8_t* source, int sourceStep, int width, int height, int pixelBytes, int rotation,
                     uint8_t* destination, int destinationStep);
}
