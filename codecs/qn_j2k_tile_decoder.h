#pragma once
// The decoder of JPEG 2000 tiles (TIFF compression 33003: raw codestreams,
// FF 4F FF 51, one per tile) on OpenJPEG. It answers the tile-decoder
// interface like the JPEG decoder: one decoder per read, filled with the
// image's geometry by its creator, decodeTile into an imageContainer whose
// type follows the codestream (grey, RGB, 16-bit grey or RGB), edge tiles
// cropped to the level.
//
// Every decode runs OpenJPEG on the calling thread with a codec, stream and
// image of its own, so tile threads decode in parallel without a lock.

#include "codecs/qn_j2k_decoder_kind.h"
#include "codecs/qn_tileDecoder_base.h"

#include <cstddef>
#include <cstdint>

class qn_TIFFJ2KTileDecoder : public qn_tileDecoder_base
{
public:
    // Pictures decoded without geometry (and the codec's own allocations)
    // stay within these; a codestream declaring more is refused before the
    // codec allocates anything for it.
    static constexpr int32_t maxPictureSide = 16384;
    static constexpr int64_t maxPicturePixels = int64_t (1) << 26;
    static constexpr int32_t maxCodestreamTiles = 4096;

    qn_TIFFJ2KTileDecoder() = default;
    ~qn_TIFFJ2KTileDecoder() override = default;

    // Filled by the creator before the first decode; unchanged while decodes run.
    void setGeometry (const qn_tile_geometry& newGeometry) { geometry = newGeometry; }
    const qn_tile_geometry& getGeometry() const { return geometry; }

    // J2kDecoderKind: only 0, the built-in codec, decodes.
    void setDecoderKind (int kind) { decoderKind = kind; }
    int getDecoderKind() const { return decoderKind; }
    // Copies the kind from the process-wide codec settings.
    void takeDecoderKindFromSettings();
    // The kind the process-wide codec settings name. Those settings belong
    // to the slide formats, which hand every kind they take in here; until
    // then the built-in codec (0).
    static void setSettingsDecoderKind (int kind);

    // The pixel type decodeTile gives a codestream, judged from its SIZ
    // segment (the first kJ2kSizHeadBytes suffice): grey or 16-bit grey for
    // one component, RGB or 16-bit RGB for three in a layout it converts,
    // PixelType_None for any other, which no decode delivers. False when
    // the bytes hold no SIZ segment to judge by.
    static bool pixelTypeOfCodestream (const uint8_t* data, size_t size, int& outPixelType);

    void getEncodedSize (qn_stream* stream, int& outWidth, int& outHeight) override;
    bool getDecoderFlag() override { return true; }

    bool decodeTilePlanes (int column, int row, int level, const uint8_t* data, int byteCount,
                           imageContainer* y, imageContainer* cb, imageContainer* cr) override;
    bool decodeTile (int column, int row, int level, const uint8_t* data, int byteCount,
                     imageContainer* destination) override;

private:
    bool checkTileData (const uint8_t* data, int byteCount) const;

    int32_t decoderKind = 0;
    qn_tile_geometry geometry;
};

// A new decoder without geometry (kind 0) holding one reference, or null.
qn_TIFFJ2KTileDecoder* createJ2kTileDecoder();
