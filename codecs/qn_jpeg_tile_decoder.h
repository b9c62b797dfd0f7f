#pragma once
// The decoder of JPEG tiles (TIFF compression 7): every JPEG tile of every
// slide that is shown becomes pixels here. The stored bytes of one tile,
// already completed with the level's tables, are decoded through a
// qn_JPEGLoader into an RGB container (grey tiles too, by design: the tile
// engine's colour levels take RGB), and a partial tile at the right or bottom
// edge is cropped logically to the part inside its level: the container
// keeps the stored tile's pixels and reports the cropped size.
//
// One decoder per read, no lock: each decode builds its own memory stream,
// loader and codec object.

#include "codecs/qn_tileDecoder_base.h"

#include <cstdint>

class qn_TIFFJPEGTileDecoder : public qn_tileDecoder_base
{
public:
    qn_TIFFJPEGTileDecoder() = default;
    ~qn_TIFFJPEGTileDecoder() override = default;

    // Filled by the creator before the first decode; unchanged while decodes run.
    void setGeometry (const qn_tile_geometry& newGeometry) { geometry = newGeometry; }
    const qn_tile_geometry& getGeometry() const { return geometry; }

    // The JPEG header's image size; (0, 0) without a stream or header.
    void getEncodedSize (qn_stream* stream, int& outWidth, int& outHeight) override;
    bool getDecoderFlag() override { return decoderFlag != 0; }

    // Y, Cb and Cr planes of a YCbCr tile at the stored size (no crop).
    bool decodeTilePlanes (int column, int row, int level, const uint8_t* data, int byteCount,
                           imageContainer* y, imageContainer* cb, imageContainer* cr) override;

    // RGB pixels (PixelType 4), edge tiles cropped to the level.
    bool decodeTile (int column, int row, int level, const uint8_t* data, int byteCount,
                     imageContainer* destination) override;

private:
    qn_tile_geometry geometry;
    uint8_t decoderFlag = 0;
};

// A new decoder without geometry holding one reference; false when it cannot be made.
bool createJpegTileDecoder (qn_ptr<qn_TIFFJPEGTileDecoder>& out);
