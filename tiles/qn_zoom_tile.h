#pragma once
// Zoom tiles: one tile of a view's pyramid with its TileKey, its place in
// its parent's 2 x 2 group and its pixels in one imageContainer. Tile layers
// wrap every decoded tile in one, cache them in quads, merge four of them and
// halve the result into the parent tile; views paint them and may give them a
// bordered copy whose 4-pixel border comes from the neighbouring tiles, so
// that smooth magnification shows no seams.
//
// A zoom tile has no lock of its own: tiles are shared between a layer's
// cache and the views under the layer's lock, and a buffer that has been
// filed in a cache is not written again (a changed tile gets a new buffer).

#include "core/imageContainer.h"
#include "core/qn_refcount.h"
#include "tiles/qn_tile_key.h"

#include <cstdint>

// How a zoom tile is halved (qn_zoom_tile_base::downsample). The layers
// always use DownsampleFilter_BSplineHalf.
enum DownsampleFilter : int32_t
{
    DownsampleFilter_Linear = 1,            // linear, as a resize to half the size
    DownsampleFilter_Cubic = 2,             // cubic B = 1, C = 0, as a resize to half the size
    DownsampleFilter_LanczosHalf = 3,       // Lanczos at scale 0.5
    DownsampleFilter_BSplineHalf = 4,       // cubic B = 1, C = 0 (B-spline) at scale 0.5
    DownsampleFilter_CatmullRomHalf = 5,    // cubic B = 0, C = 0.5 at scale 0.5
    DownsampleFilter_MitchellHalf = 6,      // cubic B = 0.5, C = 0.3 at scale 0.5
    DownsampleFilter_CubicAlias = 7,        // as 2
    DownsampleFilter_Super = 8,             // 8-bit: area average; 16-bit: plain cubic at scale 0.5
};

// Borders of the bordered buffer that have been filled from neighbours.
enum BorderSide : int32_t
{
    BorderSide_Left = 1,
    BorderSide_Right = 2,
    BorderSide_Top = 4,
    BorderSide_Bottom = 8,
    BorderSide_All = 15,
};

// Width of the border a bordered buffer carries on every side.
constexpr int zoomTileBorder = 4;

class qn_zoom_tile_base;

// The abstract zoom tile: position, quadrant, flags and the operations of
// every tile class. The plane argument exists for tiles with several planes;
// the interleaved classes ignore it.
class qn_zoom_tile_base : public qn_refcount
{
public:
    qn_zoom_tile_base() = default;
    ~qn_zoom_tile_base() override = default;

    virtual void getPlaneSize (int plane, int& outWidth, int& outHeight) = 0;
    virtual void getSize (int& outWidth, int& outHeight) = 0;
    virtual void getPlaneFullSize (int plane, int& outWidth, int& outHeight) = 0;
    virtual void getFullSize (int& outWidth, int& outHeight) = 0;

    // Level, then row, then column.
    virtual bool lessThan (const qn_zoom_tile_base& other) const = 0;

    // The buffer with a reference for the caller, created empty on first use.
    virtual bool getContainer (qn_ptr<imageContainer>& out, int plane) = 0;
    virtual void setContainer (imageContainer* buffer) = 0;

    // Makes an edge tile as small as the level's remainder. The fifth
    // argument is accepted and ignored.
    virtual void crop (bool lastColumn, bool lastRow, int edgeWidth, int edgeHeight, int unused = 0) = 0;

    // Grows the buffer to full size (new area 255); with keepVisible the size
    // in use stays the old one and only the storage grows.
    virtual bool padToFullTile (int fullWidth, int fullHeight, bool keepVisible) = 0;

    virtual int getType() const = 0;
    virtual void setSubsampling (int code) = 0;
    virtual int getSubsampling() const = 0;

    // A new empty tile of the same class.
    virtual bool createEmpty (qn_ptr<qn_zoom_tile_base>& out) const = 0;
    virtual bool clone (qn_ptr<qn_zoom_tile_base>& out) = 0;

    // Cuts the quarters named by mask (a QuadrantCode sum), split being the
    // width and height of the top-left quarter.
    virtual bool extractRegion (qn_ptr<qn_zoom_tile_base>& out, int mask, int split) = 0;

    // Writes the tile, halved, into a caller's buffer of the same pixel type.
    virtual bool downsample (uint8_t* dst, int dstStep, int plane, int filter) = 0;

    virtual bool copyPixelsTo (uint8_t* dst, int dstStep, int plane) = 0;
    virtual bool copyContainer (qn_ptr<imageContainer>& out) = 0;
    virtual int getBytesPerPixel() const = 0;

    // Fills one side of the bordered buffer from a same-level neighbour.
    virtual bool addBorder (qn_zoom_tile_base* neighbour) = 0;
    virtual void setBorderContainer (imageContainer* buffer) = 0;
    virtual bool getBorderContainer (qn_ptr<imageContainer>& out) = 0;

    // Position and flags.
    TileKey getKey() const { return { x, y, level }; }
    int getX() const { return x; }
    int getY() const { return y; }
    int getLevel() const { return level; }
    int getQuadrant() const { return quadrant; }
    bool isEmpty() const { return empty != 0; }
    void setEmpty (bool value) { empty = value ? 1 : 0; }
    int getBorderMask() const { return borderMask; }

    // Copies the key and sets the quadrant from the parities.
    void setPosition (const TileKey& key);

protected:
    int32_t x = 0;
    int32_t y = 0;
    int32_t level = 0;
    int32_t quadrant = QuadrantCode_None;
    uint8_t empty = 0;
    int32_t borderMask = 0;
};

// A tile with one interleaved buffer: 8-bit RGB (type 4) or 16-bit RGB (12).
class qn_zoom_tile : public qn_zoom_tile_base
{
public:
    explicit qn_zoom_tile (int tileType = PixelType_RGB) : type (tileType) {}
    ~qn_zoom_tile() override = default;

    void getPlaneSize (int plane, int& outWidth, int& outHeight) override;
    void getSize (int& outWidth, int& outHeight) override { getPlaneSize (-1, outWidth, outHeight); }
    void getPlaneFullSize (int plane, int& outWidth, int& outHeight) override;
    void getFullSize (int& outWidth, int& outHeight) override { getPlaneFullSize (-1, outWidth, outHeight); }
    bool lessThan (const qn_zoom_tile_base& other) const override;
    bool getContainer (qn_ptr<imageContainer>& out, int plane) override;
    void setContainer (imageContainer* buffer) override { container.assign (buffer); }
    void crop (bool lastColumn, bool lastRow, int edgeWidth, int edgeHeight, int unused = 0) override;
    bool padToFullTile (int fullWidth, int fullHeight, bool keepVisible) override;
    int getType() const override { return type; }
    void setSubsampling (int) override {}
    int getSubsampling() const override { return 1; }
    bool createEmpty (qn_ptr<qn_zoom_tile_base>& out) const override;
    bool clone (qn_ptr<qn_zoom_tile_base>& out) override;
    bool extractRegion (qn_ptr<qn_zoom_tile_base>& out, int mask, int split) override;
    bool downsample (uint8_t* dst, int dstStep, int plane, int filter) override;
    bool copyPixelsTo (uint8_t* dst, int dstStep, int plane) override;
    bool copyContainer (qn_ptr<imageContainer>& out) override;
    int getBytesPerPixel() const override;
    bool addBorder (qn_zoom_tile_base* neighbour) override;
    void setBorderContainer (imageContainer* buffer) override;
    bool getBorderContainer (qn_ptr<imageContainer>& out) override;

    // The buffer without adding a reference (null when there is none).
    imageContainer* peekContainer() const { return container.get(); }

protected:
    int32_t type;
    qn_ptr<imageContainer> container;
    qn_ptr<imageContainer> borderContainer;
};

// An 8-bit grey tile (type 6).
class qn_zoom_tile_grayscale : public qn_zoom_tile
{
public:
    qn_zoom_tile_grayscale() : qn_zoom_tile (PixelType_Gray) {}
    bool createEmpty (qn_ptr<qn_zoom_tile_base>& out) const override;
};

// A 16-bit grey tile (type 11).
class qn_zoom_tile_grayscale16 : public qn_zoom_tile
{
public:
    qn_zoom_tile_grayscale16() : qn_zoom_tile (PixelType_Gray16) {}
    bool createEmpty (qn_ptr<qn_zoom_tile_base>& out) const override;
};

// Factories: a new tile with one reference, all flags 0, position (0, 0, 0),
// quadrant -1, no buffer; null when it cannot be made.
qn_zoom_tile* createZoomTile();                       // type 4
qn_zoom_tile* createZoomTileRGB16();                  // type 12
qn_zoom_tile_grayscale* createGrayscaleTile();        // type 6
qn_zoom_tile_grayscale16* createGrayscale16Tile();    // type 11

// Copies x, y and level of key into the tile and sets its quadrant from the
// parities of the column and row.
void setTilePosition (const TileKey& key, qn_zoom_tile_base* tile);
