/*
 * Builds, positions and edits zoom tiles that keep their pixels in one interleaved imageContainer.
 * The factories hand out tiles that already hold one reference. Edits that change the pixels (pad,
 * clone, copyContainer) fill a new container and then swap it in or return it; crop is the one
 * edit that works on the tile's own buffer. createEmpty picks the tile class and pixel type, so
 * clone and extractRegion always give a tile of the same kind as the source.
 */
#include "tiles/qn_zoom_tile.h"

#include "core/qn_report.h"

#include <algorithm>
#include <new>

namespace
{
    // A failed allocation returns null instead of throwing. The one reference added here belongs
    // to the caller.
    template <class Tile>
    Tile* makeTile()
    {
        auto* tile = new (std::nothrow) Tile();
        if (tile != nullptr)
            tile->addRef();
        return tile;
    }

    // A buffer counts as having pixels only when it exists and its storage has been allocated.
    bool hasPixels (const qn_ptr<imageContainer>& buffer)
    {
        return buffer != nullptr && buffer->isAllocated();
    }
}

qn_zoom_tile* createZoomTile()
{
    return makeTile<qn_zoom_tile>();
}

// Not made through makeTile, because the default constructor would give an 8-bit RGB tile.
qn_zoom_tile* createZoomTileRGB16()
{
    auto* tile = new (std::nothrow) qn_zoom_tile (PixelType_RGB16);
    if (tile != nullptr)
        tile->addRef();
    return tile;
}

qn_zoom_tile_grayscale* createGrayscaleTile()
{
    return makeTile<qn_zoom_tile_grayscale>();
}

qn_zoom_tile_grayscale16* createGrayscale16Tile()
{
    return makeTile<qn_zoom_tile_grayscale16>();
}

void qn_zoom_tile_base::setPosition (const TileKey& key)
{
    x = key.x;
    y = key.y;
    level = key.level;
    quadrant = quadrantFromPosition (key.x, key.y);
}

void setTilePosition (const TileKey& key, qn_zoom_tile_base* tile)
{
    if (tile != nullptr)
        tile->setPosition (key);
}

//==============================================================================
void qn_zoom_tile::getPlaneSize (int, int& outWidth, int& outHeight)
{
    // With no container the size is 0 x 0. The plane argument is ignored.
    outWidth = container != nullptr ? container->getWidth() : 0;
    outHeight = container != nullptr ? container->getHeight() : 0;
}

// The full size is the container's allocated size. After a keepVisible pad it is larger than the
// size in use.
void qn_zoom_tile::getPlaneFullSize (int, int& outWidth, int& outHeight)
{
    outWidth = 0;
    outHeight = 0;
    if (container != nullptr)
        container->getOriginalSize (outWidth, outHeight);
}

bool qn_zoom_tile::lessThan (const qn_zoom_tile_base& other) const
{
    return getKey() < other.getKey();
}

// The first call creates an empty container, and the tile keeps it. Later calls hand out that same
// container, with a reference for the caller.
bool qn_zoom_tile::getContainer (qn_ptr<imageContainer>& out, int)
{
    if (container == nullptr)
    {
        container.attach (createImageContainer());
        if (container == nullptr)
            return false;
    }
    out = container;
    return true;
}

void qn_zoom_tile::crop (bool lastColumn, bool lastRow, int edgeWidth, int edgeHeight, int)
{
    // Only a tile in the last column or last row can shrink.
    if (container == nullptr || (! lastColumn && ! lastRow))
        return;

    const int width = container->getWidth();
    const int height = container->getHeight();

    // An edge of 0 means the level is a multiple of the tile size on that
    // axis: the edge tile is a full tile. A negative edge is no edge either.
    const int newWidth = (lastColumn && edgeWidth > 0) ? edgeWidth : width;
    const int newHeight = (lastRow && edgeHeight > 0) ? edgeHeight : height;

    // For example, a 256 x 256 tile with lastColumn set and edgeWidth 100 becomes 100 x 256. An
    // edge larger than the current size would mean growing the tile, so nothing is done.
    if ((newWidth == width && newHeight == height) || newWidth > width || newHeight > height)
        return;

    container->crop (newWidth, newHeight);
}

bool qn_zoom_tile::padToFullTile (int fullWidth, int fullHeight, bool keepVisible)
{
    if (! hasPixels (container))
    {
        qn_report ("Trying to pad empty tile!\n");
        return false;
    }

    const int visibleWidth = container->getWidth();
    const int visibleHeight = container->getHeight();
    if (visibleWidth == fullWidth && visibleHeight == fullHeight)
        return true;

    // adopt takes over the reference that creation returned.
    auto padded = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (padded == nullptr || ! padded->create (container->getType(), fullWidth, fullHeight, false))
        return false;
    // The whole new buffer is set to 255 first, so any area the old pixels do not cover stays 255.
    padded->fill (255);

    // A target smaller than the visible part keeps what fits.
    const int copyWidth = std::min (visibleWidth, fullWidth);
    const int copyHeight = std::min (visibleHeight, fullHeight);
    if (! padded->copyRegionFrom (container.get(), 0, 0, 0, 0, copyWidth, copyHeight))
        return false;

    // With keepVisible a 100 x 256 tile padded to 256 x 256 still reports a width of 100, while
    // its full size is 256.
    if (keepVisible)
        padded->crop (copyWidth, copyHeight);

    // The old container is released, not changed, so anyone still holding it keeps the old pixels.
    container = std::move (padded);
    return true;
}

bool qn_zoom_tile::createEmpty (qn_ptr<qn_zoom_tile_base>& out) const
{
    // An RGB16 tile keeps its type. Every other type handled here gets an 8-bit RGB tile; the grey
    // classes override this method.
    qn_zoom_tile* tile = type == PixelType_RGB16 ? createZoomTileRGB16() : createZoomTile();
    out.attach (tile);
    return tile != nullptr;
}

bool qn_zoom_tile_grayscale::createEmpty (qn_ptr<qn_zoom_tile_base>& out) const
{
    qn_zoom_tile_base* tile = createGrayscaleTile();
    out.attach (tile);
    return tile != nullptr;
}

bool qn_zoom_tile_grayscale16::createEmpty (qn_ptr<qn_zoom_tile_base>& out) const
{
    qn_zoom_tile_base* tile = createGrayscale16Tile();
    out.attach (tile);
    return tile != nullptr;
}

bool qn_zoom_tile::clone (qn_ptr<qn_zoom_tile_base>& out)
{
    qn_ptr<qn_zoom_tile_base> copy;
    if (! createEmpty (copy))
        return false;

    // The cast holds because createEmpty always makes a qn_zoom_tile or one of its subclasses.
    auto* tile = static_cast<qn_zoom_tile*> (copy.get());
    tile->empty = empty;
    tile->borderMask = borderMask;
    // setPosition also works out the quadrant again from the copied key.
    tile->setPosition (getKey());

    if (container != nullptr)
    {
        auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
        // If any copy fails, false is returned, out is left as it was, and the half-built clone is
        // dropped.
        if (pixels == nullptr || ! pixels->cloneFrom (container.get(), false))
            return false;
        tile->setContainer (pixels.get());
    }

    // The bordered copy is a snapshot of pixels only: which sides came from
    // neighbours is not carried over, so the clone's mask starts at 0.
    if (borderContainer != nullptr)
    {
        auto bordered = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (bordered == nullptr || ! bordered->cloneFrom (borderContainer.get(), false))
            return false;
        tile->setBorderContainer (bordered.get());
    }

    out = std::move (copy);
    return true;
}

bool qn_zoom_tile::extractRegion (qn_ptr<qn_zoom_tile_base>& out, int mask, int split)
{
    if (! hasPixels (container))
        return false;

    const int w = container->getWidth();
    const int h = container->getHeight();

    struct Region { int rx, ry, rw, rh, dx, dy; };
    Region r {};
    // Worked example: with w = h = 256 and split 128, TopRight cuts columns 128 to 255 of rows 0
    // to 127. The part's key is x + 1, y.
    switch (mask)
    {
        case QuadrantCode_TopLeft:      r = { 0, 0, split, split, 0, 0 }; break;
        case QuadrantCode_TopRight:     r = { split, 0, w - split, split, 1, 0 }; break;
        case QuadrantCode_BottomRight:  r = { split, split, w - split, h - split, 1, 1 }; break;
        case QuadrantCode_BottomLeft:   r = { 0, split, split, h - split, 0, 1 }; break;
        case QuadrantCode_TopRow:       r = { 0, 0, w, split, 0, 0 }; break;
        case QuadrantCode_RightColumn:  r = { split, 0, w - split, h, 1, 0 }; break;
        case QuadrantCode_LeftColumn:   r = { 0, 0, split, h, 0, 0 }; break;
        case QuadrantCode_BottomRow:    r = { 0, split, w, h - split, 0, 1 }; break;
        case QuadrantCode_All:          r = { 0, 0, w, h, 0, 0 }; break;
        default:                        return false;
    }

    // The part is a tile of this tile's own class, so its type always
    // matches the buffer cut out of this one.
    qn_ptr<qn_zoom_tile_base> part;
    if (! createEmpty (part))
        return false;
    part->setPosition ({ x + r.dx, y + r.dy, level });

    qn_ptr<imageContainer> pixels;
    // If the cut fails, the part is still returned and true is given, but the part has no buffer.
    if (container->createCroppedContainer (r.rx, r.ry, r.rw, r.rh, pixels))
        part->setContainer (pixels.get());

    out = std::move (part);
    return true;
}

bool qn_zoom_tile::copyPixelsTo (uint8_t* dst, int dstStep, int)
{
    if (! hasPixels (container))
        return false;
    // Copies every row in use, at the width in use, into dst, with dstStep bytes between rows.
    return container->copyDataTo (dst, 0, container->getHeight(), container->getWidth(), dstStep);
}

bool qn_zoom_tile::copyContainer (qn_ptr<imageContainer>& out)
{
    if (! hasPixels (container))
        return false;

    auto copy = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (copy == nullptr || ! copy->cloneFrom (container.get(), false))
        return false;

    out = std::move (copy);
    return true;
}

// The count comes from the tile's type, not from its buffer. Gray and any type not listed give 1.
int qn_zoom_tile::getBytesPerPixel() const
{
    switch (type)
    {
        case PixelType_RGB:    return 3;
        case PixelType_Gray16: return 2;
        case PixelType_RGB16:  return 6;
        default:               return 1;
    }
}

void qn_zoom_tile::setBorderContainer (imageContainer* buffer)
{
    borderContainer.assign (buffer);
    borderMask = 0;
}

// Returns false, leaving out untouched, when the tile has no bordered copy.
bool qn_zoom_tile::getBorderContainer (qn_ptr<imageContainer>& out)
{
    if (borderContainer == nullptr)
        return false;
    out = borderContainer;
    return true;
}
