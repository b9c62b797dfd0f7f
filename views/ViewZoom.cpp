/*
 * Computes the zoom rules as stateless functions of the current in-level zoom c, whether a finer
 * or coarser layer exists, and the tile size. chooseStartLevel picks a layer and zoom when an
 * image opens. zoomInStep and zoomOutStep each return one move for the caller to apply, while
 * canZoomInFrom and canZoomOutFrom decide whether the commands are offered. zoomStepsForChain
 * lists the slider's values, and magnificationFits gates zooms above 100 %.
 */
#include "views/ViewZoom.h"

#include <algorithm>

StartLevel chooseStartLevel (const std::vector<LayerSize>& layers, bool severalFileLevels, bool flatImage,
                             int areaWidth, int areaHeight, int inLevelZoom)
{
    // The passed zoom survives unless a partial fit overrides it, so a single-level file or an
    // empty list starts at layer 0 with that zoom.
    StartLevel start { 0, inLevelZoom };
    if (! severalFileLevels || layers.empty())
        return start;

    // Example: layers 4000x3000, 2000x1500 and 1000x750 in a 1200x900 area. Layer 1 fails even at
    // 66 % (1320 > 1200), and layer 2 fits whole, giving steps 2 at the passed zoom.
    for (size_t n = 0; n < layers.size(); ++n)
    {
        const int64_t w = layers[n].width;
        const int64_t h = layers[n].height;
        start.steps = static_cast<int> (n);

        if (w <= areaWidth && h <= areaHeight)
            return start;
        if (w * 84 / 100 < areaWidth && h * 84 / 100 < areaHeight)
        {
            start.inLevelZoom = 84;
            return start;
        }
        if (w * 66 / 100 < areaWidth && h * 66 / 100 < areaHeight)
        {
            start.inLevelZoom = 66;
            return start;
        }
        if (flatImage && n >= 2)
            return start;
    }
    return start;   // the coarsest layer
}

bool magnificationFits (int tileWidth, int tileHeight, int zoom)
{
    // Example: a 512 x 512 tile at 300 % is 1536 x 1536, about 2.4 million pixels, and fits; a
    // 4096 x 4096 tile at 200 % does not.
    const int64_t w = int64_t (tileWidth) * zoom / 100;
    const int64_t h = int64_t (tileHeight) * zoom / 100;
    return w * h <= maxRenderedTilePixels;
}

ZoomStep zoomInStep (int c, bool hasFinerLayer, int tileWidth, int tileHeight)
{
    if (hasFinerLayer || c < 100)
    {
        if (c < 84)
            return { ZoomMove::InLevel, 84 };
        if (c < 100)
            return { ZoomMove::InLevel, 100 };
        return { ZoomMove::ToFiner, 66 };
    }
    if (c < 300 && magnificationFits (tileWidth, tileHeight, c + 100))
        return { ZoomMove::InLevel, c + 100 };
    return { ZoomMove::None, c };
}

ZoomStep zoomOutStep (int c, bool hasCoarserLayer)
{
    if (c > 100)
        return { ZoomMove::InLevel, c - 100 };
    if (c > 84)
        return { ZoomMove::InLevel, 84 };
    if (c > 66)
        return { ZoomMove::InLevel, 66 };
    if (hasCoarserLayer)
        return { ZoomMove::ToCoarser, 100 };
    return { ZoomMove::None, c };
}

bool canZoomInFrom (int c, bool hasFinerLayer, int tileWidth, int tileHeight)
{
    if (hasFinerLayer)
        return true;
    return c < 300 && (c < 100 || magnificationFits (tileWidth, tileHeight, c + 100));
}

bool canZoomOutFrom (int c, bool hasCoarserLayer)
{
    return c > 100 || hasCoarserLayer;
}

// Example: 3 layers with 512 x 512 tiles give 25, 33, 42, 50, 66, 84, 100, 200, 300. The list is
// built descending and then reversed, and the coarsest layer gets no 84 or 66.
std::vector<double> zoomStepsForChain (int layers, int tileWidth, int tileHeight)
{
    std::vector<double> steps;
    for (int zoom : { 300, 200 })
        if (magnificationFits (tileWidth, tileHeight, zoom))
            steps.push_back (zoom);

    double f = 100.0;
    for (int layer = 0; layer < layers; ++layer, f /= 2.0)
    {
        steps.push_back (f);
        if (layer + 1 < layers)
        {
            steps.push_back (0.84 * f);
            steps.push_back (0.66 * f);
        }
    }
    std::reverse (steps.begin(), steps.end());
    return steps;
}
