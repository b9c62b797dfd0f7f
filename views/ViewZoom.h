#pragma once
// The rules of a view's zoom apart from any window: the start level chosen
// when an image opens, one step in or out, the steps the zoom slider offers,
// and how far a tile may be magnified. A view's zoom is a displayed layer of
// its chain and an in-level zoom of 66, 84 or 100 percent; 200 and 300
// percent only on the full-resolution layer.

#include <cstdint>
#include <vector>

struct LayerSize
{
    int width = 0;
    int height = 0;
};

// Where a view starts: this many layers coarser than the full-resolution
// layer, at this in-level zoom.
struct StartLevel
{
    int steps = 0;
    int inLevelZoom = 100;

    bool operator== (const StartLevel& o) const { return steps == o.steps && inLevelZoom == o.inLevelZoom; }
};

// The coarsest view of the chain that still fills an area of areaWidth x
// areaHeight: walking from the full-resolution layer (layers[0]) toward the
// coarse end, a layer that fits the area whole is shown at 100 %; else one
// that fits strictly at 84 % or, failing that, at 66 % is shown so. Only a
// file with two levels or more is searched at all; a flat image (one level in
// the file) goes at most two layers down. Sizes are multiplied in 64 bits.
StartLevel chooseStartLevel (const std::vector<LayerSize>& layers, bool severalFileLevels, bool flatImage,
                             int areaWidth, int areaHeight, int inLevelZoom = 100);

// What one zoom step does.
enum class ZoomMove
{
    None,          // nothing changes
    InLevel,       // the in-level zoom becomes `zoom` on the same layer
    ToFiner,       // the finer layer is shown at `zoom` (66)
    ToCoarser,     // the coarser layer is shown at `zoom` (100)
};

struct ZoomStep
{
    ZoomMove move = ZoomMove::None;
    int zoom = 100;

    bool operator== (const ZoomStep& o) const { return move == o.move && zoom == o.zoom; }
};

// A rendered tile may hold at most this many pixels: tiles magnified beyond
// it are refused (8192-pixel tiles would take 1.8 GB each at 300 %).
constexpr int64_t maxRenderedTilePixels = 16777216;

// Whether a tileWidth x tileHeight tile may be rendered at zoom percent.
bool magnificationFits (int tileWidth, int tileHeight, int zoom);

// One step in from in-level zoom c: 66 -> 84 -> 100 -> the finer layer at
// 66; on the full-resolution layer 100 -> 200 -> 300 as far as the tile
// size allows.
ZoomStep zoomInStep (int c, bool hasFinerLayer, int tileWidth, int tileHeight);

// One step out: 300 -> 200 -> 100 -> 84 -> 66 -> the coarser layer at 100;
// on the coarsest layer it stops at 66.
ZoomStep zoomOutStep (int c, bool hasCoarserLayer);

// What the zoom commands offer. Zooming out is not offered from the
// coarsest layer at 100 % and below.
bool canZoomInFrom (int c, bool hasFinerLayer, int tileWidth, int tileHeight);
bool canZoomOutFrom (int c, bool hasCoarserLayer);

// The zoom percents of full resolution the zoom slider offers for a chain of
// `layers` layers, ascending: the coarsest layer at 100 % of its size, every
// other layer at 66, 84 and 100 %, and the magnifications the tile size allows.
std::vector<double> zoomStepsForChain (int layers, int tileWidth, int tileHeight);
