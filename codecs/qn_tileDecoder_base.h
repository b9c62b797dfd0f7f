#pragma once
// The interface of the decoders of TIFF tiles: JPEG tiles (compression 7,
// qn_TIFFJPEGTileDecoder) and JPEG 2000 codestreams (33003,
// qn_TIFFJ2KTileDecoder). A decoder knows the geometry of one image of a
// slide (nominal tile size, tiles across and down and the edge tile size of
// every level) and turns the stored bytes of one tile into an imageContainer,
// cropping partial edge tiles logically to the part inside the level.
//
// The slide loader builds one decoder per read, fills its geometry, calls
// decodeTile and drops it; decoders without geometry (thumbnail, associated
// pictures) decode whole pictures and never crop. Every decode is independent
// and holds no lock, so any number of threads decode at once, each with its
// own decoder (or sharing one whose geometry no longer changes).

#include "core/qn_refcount.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class imageContainer;
class qn_raw_tile;
class qn_stream;

// Width and height, or tiles across and down.
struct qn_tile_extent
{
    int32_t width = 0;
    int32_t height = 0;
};

// The tiles of one image as a decoder sees them: the nominal tile size and,
// per level (finest first), the size of the tiles in the last column and row
// and the number of tiles across and down. A tile size of 0 x 0 means no
// geometry: whole pictures, no crop.
struct qn_tile_geometry
{
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    std::vector<qn_tile_extent> edgeSizes;  // per level: last column's width, last row's height
    std::vector<qn_tile_extent> tileGrids;  // per level: tiles across, tiles down

    bool hasGeometry() const { return tileWidth != 0 && tileHeight != 0; }

    // The part of tile (column, row) of a level that lies inside the level:
    // the nominal size, with the level's edge width in the last column and its
    // edge height in the last row. False for a level the geometry does not
    // hold (or with no geometry at all).
    bool targetSize (int column, int row, int level, int& outWidth, int& outHeight) const;
};

// Pieces of a split tile by their (column, row) in the finer grid.
using qn_raw_tile_map = std::map<std::pair<int32_t, int32_t>, qn_ptr<qn_raw_tile>>;

class qn_tileDecoder_base : public qn_refcount
{
public:
    ~qn_tileDecoder_base() override = default;

    // The image size an encoded tile declares; (0, 0) when it cannot be read.
    virtual void getEncodedSize (qn_stream* stream, int& outWidth, int& outHeight) = 0;
    virtual bool getDecoderFlag() = 0;

    // Lossless operations on stored tiles. A decoder that has none answers
    // false to each (the base's answers).
    virtual bool canSplitInto16x16 (qn_raw_tile*) { return false; }
    virtual bool splitInto16x16 (int /*tileColumn*/, int /*tileRow*/, qn_raw_tile_map& /*pieces*/, qn_raw_tile*) { return false; }
    virtual bool canSplitLeftRight (qn_raw_tile*) { return false; }
    virtual bool canSplitTopBottom (qn_raw_tile*) { return false; }

    // Y, Cb and Cr planes (PixelType 7, 8, 9) of a YCbCr tile.
    virtual bool decodeTilePlanes (int column, int row, int level, const uint8_t* data, int byteCount,
                                   imageContainer* y, imageContainer* cb, imageContainer* cr) = 0;

    // The tile's pixels, edge tiles cropped to the level.
    virtual bool decodeTile (int column, int row, int level, const uint8_t* data, int byteCount,
                             imageContainer* destination) = 0;

    virtual bool cropTile (qn_raw_tile* /*tile*/, qn_ptr<qn_raw_tile>& /*out*/, int /*width*/, int /*height*/) { return false; }
    virtual bool splitTopBottom (qn_raw_tile* /*tile*/, qn_ptr<qn_raw_tile>& /*outTop*/, qn_ptr<qn_raw_tile>& /*outBottom*/) { return false; }
    virtual bool splitLeftRight (qn_raw_tile* /*tile*/, qn_ptr<qn_raw_tile>& /*outLeft*/, qn_ptr<qn_raw_tile>& /*outRight*/) { return false; }
    virtual bool rotateTile (qn_raw_tile* /*tile*/, int /*rotationCode*/, qn_ptr<qn_raw_tile>& /*out*/) { return false; }
    virtual bool mergeTiles (qn_raw_tile* /*topLeft*/, qn_raw_tile* /*topRight*/, qn_raw_tile* /*bottomLeft*/,
                             qn_raw_tile* /*bottomRight*/, qn_ptr<qn_raw_tile>& /*out*/) { return false; }
};
