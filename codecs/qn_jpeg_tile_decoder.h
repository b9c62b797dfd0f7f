#pragma once
// The decoder of JPEG tiles (TIFF compression 7): every JPEG tile of every
// slide that is shown becomes pixels here. The stored bytes of one tile,
// already completed with the level's tables, are decoded through a
// qn_JPEGLoader into an RGB container (grey tiles too, on purpose: the tile
// engine's colour levels take RGB), and a partial tile at the right or bottom
// edge is cropped logically to the part inside its level: the container
// keeps the stored tile's pixels and reports the cropped size.
//
// One decoder per read, no lock: each decode builds its own memory stream,
// loader and codec object.

#include "codecs/qn_tileDecoder_base.h"

#include <cstdint>
#include <vector>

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

    // Lossless operations on complete JPEG tiles (tables included): whole
    // 8 x 8 blocks are moved and written out again with the source's
    // quantisation tables, so nothing is requantised. Every result is a new
    // raw tile of compression 7 coded with the standard Huffman tables
    // (rearranged blocks need symbols the source's tables may lack), its
    // size within the decoders' picture limit. A false answer leaves the out
    // tiles as they were.

    // True when the tile has at most 4 components and both sides are
    // multiples of 16.
    bool canSplitInto16x16 (qn_raw_tile* tile) override;
    // Cuts the tile into 16 x 16 pieces, filed under their place in the
    // 16-pixel grid of the image: piece (j, i) of tile (tileColumn, tileRow)
    // under (tileColumn x pieces across + j, tileRow x pieces down + i).
    // Pieces made before a failure stay in the map.
    bool splitInto16x16 (int tileColumn, int tileRow, qn_raw_tile_map& pieces, qn_raw_tile* tile) override;
    // True when the halves would be whole MCUs: the side halved is a
    // multiple of two MCUs, so every component's blocks divide evenly.
    bool canSplitLeftRight (qn_raw_tile* tile) override;
    bool canSplitTopBottom (qn_raw_tile* tile) override;

    // The top-left width x height of the tile, at most its own size; the
    // tile's own size gives a byte-identical copy.
    bool cropTile (qn_raw_tile* tile, qn_ptr<qn_raw_tile>& out, int width, int height) override;
    bool splitTopBottom (qn_raw_tile* tile, qn_ptr<qn_raw_tile>& outTop, qn_ptr<qn_raw_tile>& outBottom) override;
    bool splitLeftRight (qn_raw_tile* tile, qn_ptr<qn_raw_tile>& outLeft, qn_ptr<qn_raw_tile>& outRight) override;
    // Turns the tile clockwise: code 0 by 90 degrees, 1 by 180, 2 by 270
    // (other codes: false). Partial MCUs at the edges stay where the
    // transform leaves them, every extra marker is kept; a quarter turn
    // swaps the tile's size.
    bool rotateTile (qn_raw_tile* tile, int rotationCode, qn_ptr<qn_raw_tile>& out) override;
    // Four tiles in one: the top-left is required and at least one other.
    // The pieces must fit: equal heights along a row, equal widths down a
    // column, the same components, sampling and quantisation, and whole
    // MCUs wherever another piece follows. A missing piece leaves its
    // place blank (mid grey).
    bool mergeTiles (qn_raw_tile* topLeft, qn_raw_tile* topRight, qn_raw_tile* bottomLeft,
                     qn_raw_tile* bottomRight, qn_ptr<qn_raw_tile>& out) override;

private:
    qn_tile_geometry geometry;
    uint8_t decoderFlag = 0;
};

// A new decoder without geometry holding one reference; false when it cannot be made.
bool createJpegTileDecoder (qn_ptr<qn_TIFFJPEGTileDecoder>& out);

// Joins a horizontal run of JPEG pieces into one tile as wide as their sum
// and as high as the first: the pieces must share their height, components,
// sampling and quantisation, and all but the last be whole MCUs wide. The
// run ends at the sequence's end or its first null entry; an empty run is
// false. Written like the decoder's lossless operations.
bool joinTilesHorizontally (const std::vector<qn_raw_tile*>& pieces, qn_ptr<qn_raw_tile>& out);

class qn_memoryWriteStream;

// The bytes written to the stream, from its start to its end, as a new raw
// tile of compression 7 and the given size; false when the tile or its
// storage cannot be made.
bool rawTileFromStream (qn_memoryWriteStream* stream, qn_ptr<qn_raw_tile>& out, int width, int height);
