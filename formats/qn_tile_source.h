#pragma once
// What the TIFF writer's tiled mode encodes for one tile (or one strip of a
// thumbnail): pixels in a container of some PixelType, separate Y, Cb and Cr
// planes, or bytes that are already encoded and are written as they are.
// The writer asks a source its kind first and then fetches what that kind
// holds; sources are shared objects, held by the queue item until the tile
// is written.

#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"
#include "core/qn_refcount.h"

// The kinds a source answers besides a PixelType of its container.
enum TileSourceKind : int32_t
{
    TileSourceKind_Planes = 3,     // Y, Cb and Cr planes (asked for with 7, 8, 9)
    TileSourceKind_Encoded = 10,   // bytes already encoded for the tile
};

class qn_tile_source : public qn_refcount
{
public:
    // 10: encoded bytes; 3: separate Y, Cb, Cr planes; any other value: a
    // pixel container of that PixelType.
    virtual int getKind() const = 0;
    // The encoded bytes (kind 10).
    virtual bool getEncodedBytes (qn_ptr<qn_raw_tile>& out) = 0;
    // The container of a plane (7, 8, 9 for Y, Cb, Cr of kind 3) or of the
    // source's own PixelType.
    virtual bool getContainer (int code, qn_ptr<imageContainer>& out) = 0;
};

// The plain source: one container, three planes or one block of bytes,
// each held by a counted reference and handed out as it is. The planes are
// sampled as the writer's subsampling setting says.
class qn_basic_tile_source : public qn_tile_source
{
public:
    int getKind() const override { return kind; }
    bool getEncodedBytes (qn_ptr<qn_raw_tile>& out) override;
    bool getContainer (int code, qn_ptr<imageContainer>& out) override;

private:
    friend qn_tile_source* createTileSource (imageContainer*);
    friend qn_tile_source* createTileSourceFromPlanes (imageContainer*, imageContainer*, imageContainer*);
    friend qn_tile_source* createTileSourceFromBytes (qn_raw_tile*);

    int kind = PixelType_None;
    qn_ptr<imageContainer> pixels;
    qn_ptr<imageContainer> planes[3];
    qn_ptr<qn_raw_tile> bytes;
};

// Factories: a new source holding one reference, or null when an argument is
// missing (an unallocated container counts as missing) or nothing can be
// allocated. The source keeps a reference to what it is given; the caller
// does not change those objects afterwards.
qn_tile_source* createTileSource (imageContainer* pixels);
qn_tile_source* createTileSourceFromPlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane);
qn_tile_source* createTileSourceFromBytes (qn_raw_tile* encoded);
