/*
 * Builds the plain sources that the tiled writer encodes from, and answers their fetches. Each
 * factory checks its arguments and allocates a qn_basic_tile_source without throwing. The source
 * is created holding the one reference that the caller receives. The factory then sets the kind
 * and keeps counted references to what it was given. The getters hand those objects out only when
 * the source's kind matches the request.
 */
#include "formats/qn_tile_source.h"

#include <new>

// out is set to the held bytes whatever the kind, which is null for a source that was not built
// from bytes; the result is true only for kind 10 with bytes present.
bool qn_basic_tile_source::getEncodedBytes (qn_ptr<qn_raw_tile>& out)
{
    out = bytes;
    return kind == TileSourceKind_Encoded && out != nullptr;
}

bool qn_basic_tile_source::getContainer (int code, qn_ptr<imageContainer>& out)
{
    out = nullptr;
    // A plane source answers codes 7 to 9 by offset (8 gives planes[1], Cb); a pixel source
    // answers only its own PixelType. Any other code leaves out null and returns false.
    if (kind == TileSourceKind_Planes && code >= PixelType_PlaneY && code <= PixelType_PlaneCr)
        out = planes[code - PixelType_PlaneY];
    else if (kind != TileSourceKind_Planes && kind != TileSourceKind_Encoded && code == kind)
        out = pixels;
    return out != nullptr;
}

namespace
{
    qn_basic_tile_source* newSource()
    {
        auto* source = new (std::nothrow) qn_basic_tile_source();
        if (source != nullptr)
            source->addRef();
        return source;
    }

    bool usable (imageContainer* c) { return c != nullptr && c->isAllocated() && c->getWidth() > 0 && c->getHeight() > 0; }
}

qn_tile_source* createTileSource (imageContainer* pixels)
{
    // Kinds 3 and 10 mean something else; an interleaved YCbCr container
    // (type 3) is given as planes or converted first.
    if (! usable (pixels) || pixels->getType() == TileSourceKind_Planes || pixels->getType() == TileSourceKind_Encoded)
        return nullptr;
    qn_basic_tile_source* source = newSource();
    if (source != nullptr)
    {
        source->kind = pixels->getType();
        source->pixels.assign (pixels);
    }
    return source;
}

qn_tile_source* createTileSourceFromPlanes (imageContainer* y, imageContainer* cb, imageContainer* cr)
{
    if (! usable (y) || ! usable (cb) || ! usable (cr))
        return nullptr;
    qn_basic_tile_source* source = newSource();
    if (source != nullptr)
    {
        source->kind = TileSourceKind_Planes;
        source->planes[0].assign (y);
        source->planes[1].assign (cb);
        source->planes[2].assign (cr);
    }
    return source;
}

qn_tile_source* createTileSourceFromBytes (qn_raw_tile* encoded)
{
    if (encoded == nullptr || encoded->getData() == nullptr || encoded->getByteSize() <= 0)
        return nullptr;
    qn_basic_tile_source* source = newSource();
    if (source != nullptr)
    {
        source->kind = TileSourceKind_Encoded;
        source->bytes.assign (encoded);
    }
    return source;
}
