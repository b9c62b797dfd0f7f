/*
 * Works out the zoom percent from the in-level zoom and the number of finer layers. Each finer
 * layer halves the zoom.
 */
#include "views/ZoomPercent.h"

#include <cmath>

namespace
{
    double halvings (int finerLayers)
    {
        // For example, 2 finer layers give 100 × 2⁻², which is 25.
        return 100.0 * std::ldexp (1.0, -finerLayers);
    }
}

double computeZoomPercent (int inLevelZoom, int finerLayers)
{
    if (inLevelZoom > 100)
        return inLevelZoom;
    // For example, c = 84 with 1 finer layer gives 0.84 × 50, which is 42.
    return (inLevelZoom / 100.0) * halvings (finerLayers);
}

double computeExactZoomPercent (int inLevelZoom, int finerLayers, int columns, int tileWidth,
                                int lastColumnWidth, int fullWidth)
{
    if (inLevelZoom > 100)
        return inLevelZoom;
    if (inLevelZoom == 100)
        return halvings (finerLayers);
    if (columns <= 0 || tileWidth <= 0 || fullWidth <= 0)
        return 0.0;

    const int edge = lastColumnWidth > 0 ? lastColumnWidth : tileWidth;
    // Integer division truncates each tile on its own: with c = 84, a 256-pixel tile becomes 215.
    // With 3 columns, a last column of 100 and a fullWidth of 1200, the painted width is 84 + 2 ×
    // 215 = 514, and the result is about 42.83.
    const long long scaledTile = static_cast<long long> (inLevelZoom) * tileWidth / 100;
    const long long scaledEdge = static_cast<long long> (inLevelZoom) * edge / 100;
    const long long paintedWidth = scaledEdge + scaledTile * (columns - 1);
    return static_cast<double> (paintedWidth) * 100.0 / fullWidth;
}
