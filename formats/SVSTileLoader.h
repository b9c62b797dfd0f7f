#pragma once
// The loader made for every tiled slide: SVSRawTileLoader's file structure
// plus the decoding of tiles into pixels. Uncompressed and LZW tiles are
// copied row by row, JPEG and JPEG 2000 tiles go through a tile decoder made
// for the one read, and the negative levels give the thumbnail, label and
// macro pictures whole (SVSTileLoader_pictures.cpp).
//
// Threads share one loader: the file is read under the loader lock, every
// decode runs outside it on the calling thread's own decoder and buffers.

#include "codecs/qn_tileDecoder_base.h"
#include "formats/SVSRawTileLoader.h"

class imageContainer;

class SVSTileLoader : public SVSRawTileLoader
{
public:
    // Takes a reference to the stream; the JPEG 2000 decoder choice is read
    // from the codec settings now.
    explicit SVSTileLoader (qn_stream* stream);
    ~SVSTileLoader() override;

    int getPixelType (int level, int image) override;
    bool readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType) override;
    bool hasTileDecoder (int image) override;
    bool createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image) override;
    bool readThumbnailJpeg (qn_ptr<qn_raw_tile>& out, int image) override;

    // --- associated pictures (strip images)

    // Strip index of a strip directory as pixels (kind 1: 8-bit RGB rows) or
    // as a self-contained JPEG (kind 7). runningTotal collects the stored
    // byte counts of JPEG strips (the join reserves that much output).
    bool readStrip (const qn_svs_ifdDir_read& directory, int64_t index, qn_ptr<qn_raw_tile>& out, int64_t& runningTotal);

    // The whole picture of a strip directory as one raw tile: RGB rows for
    // uncompressed and LZW pictures, one JPEG joined in the DCT domain for
    // JPEG pictures. Runs under the loader lock.
    bool readAssociatedImage (const qn_svs_ifdDir_read& directory, qn_ptr<qn_raw_tile>& out);

    // The whole picture decoded into destination, converted to requestedType.
    bool decodeAssociatedImage (const qn_svs_ifdDir_read& directory, imageContainer* destination, int requestedType);

    // A picture is refused above this many pixels: thumbnails, labels and
    // macros are small, and the join holds every coefficient at once.
    static constexpr int64_t kMaxPicturePixels = int64_t (1) << 26;
    // More strips than this is no picture a scanner writes.
    static constexpr int64_t kMaxStrips = 1 << 20;

protected:
    bool readAssociatedPicture (int level, qn_ptr<qn_raw_tile>& out) override;

private:
    // The geometry of the image's levels, as decoders want it.
    void fillGeometry (int image, qn_tile_geometry& geometry) const;

    // Joins self-contained JPEG strips into one JPEG (SVSTileLoader_pictures.cpp).
    bool joinJpegStrips (const qn_svs_ifdDir_read& directory, int64_t stripCount, qn_ptr<qn_raw_tile>& out);

    int32_t j2kDecoderKind = 0;
};

// A new SVSTileLoader over the stream, one reference for the caller, no
// inspection done; null without a stream.
SVSTileLoader* createSlideLoader (qn_stream* stream);

// Makes a slide loader and inspects the file. True with the loader (one
// reference) in out when the file is accepted; false, with no loader left
// alive, when either argument is missing or inspection refuses the file.
bool openSlideLoader (qn_stream* stream, qn_ptr<qn_tileloader_base>* out);
