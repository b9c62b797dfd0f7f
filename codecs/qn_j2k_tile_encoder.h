#pragma once
// The encoder of JPEG 2000 tiles (TIFF compression 33003) on OpenJPEG: one
// RGB or grey tile, or three ready Y, Cb and Cr planes, becomes one raw
// codestream (FF 4F FF 51 ...) that the JPEG 2000 tile decoder reads back.
//
// Two forms of colour tile:
// - full chroma (the J2K flag set): R, G and B as three full-size
//   components with the codestream's reversible component transform, coded
//   losslessly; a decoder's plain interleave gives the exact source back;
// - halved chroma (the default): the JFIF Y, Cb and Cr of the pixels, Cb
//   and Cr halved in width (sampling step 2 x 1), coded irreversibly at a
//   rate set by the quality: a higher quality is larger and closer.
// A grey tile is one component, coded like the colour tiles by the flag.
//
// Decomposition levels: min (5, floor (log2 of the smallest component
// side)). Everything runs on the calling thread, OpenJPEG's messages are
// dropped, and nothing throws: every failure is a false result.
//
// An encoder is used by one thread at a time (each encoder thread of the
// writer makes its own).

#include "codecs/qn_tile_encoders.h"

#include <cstdint>

class qn_J2K_IPP_TileEncoder : public qn_tileEncoder_base
{
public:
    qn_J2K_IPP_TileEncoder() = default;

    // A source of PixelType 4 (R, G, B) or 1 (B, G, R), or one 8-bit
    // channel; anything else prints "Unhandled format\n" and fails.
    bool encodeTile (imageContainer* source, qn_stream* output) override;
    // Planes sampled by planeCode (1..4), their chroma first brought to half
    // width and full height when planeCode is not 2. Only an encoder whose
    // subsampling code is 2 encodes planes.
    bool encodePlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane,
                       int planeCode, qn_stream* output) override;
    bool canEncodePlanes() const override { return true; }
    bool setTableSource (qn_raw_tile*) override { return false; }
    void setQuality (int q) override { quality = q; }
    void setEncoderOption (int option) override { encoderOption = option; }
    void setJ2kFlag (uint8_t flag) override { fullChroma = flag; }
    void setTableFlags (uint8_t, uint8_t) override {}
    void setColourCode (int) override {}
    int getQuality() const override { return quality; }
    void setSubsampling (int code) override { subsampling = code; }
    void setOptimizeCoding (uint8_t) override {}

    // The compression ratio (of the tile's 8-bit R, G, B bytes) an
    // irreversible tile is coded at for a quality clamped to 1..100: 2:1 at
    // 100, 4.4:1 at 90, 8:1 at 75, 14:1 at 50, 26:1 at 25, 602:1 at 1. A
    // tile that codes smaller by itself stays smaller.
    static double compressionRatioFor (int quality);

private:
    uint8_t fullChroma = 0;
    int32_t subsampling = 2;      // SubsamplingCode of the planes encodePlanes accepts
    int32_t quality = 50;
    int32_t encoderOption = 0;    // kept, read by nothing
};

// A new JPEG 2000 encoder holding one reference, handed out through out;
// false with a null out-parameter or when it cannot be allocated.
bool createJ2kTileEncoder (qn_ptr<qn_tileEncoder_base>* out);
bool createJ2kTileEncoder (qn_ptr<qn_tileEncoder_base>& out);
