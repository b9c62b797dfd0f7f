#include "views/ViewportPlacement.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
    int roundedPixel (double value)
    {
        if (! std::isfinite (value))
            return 0;
        return static_cast<int> (std::clamp (std::floor (value + 0.5), double (INT_MIN), double (INT_MAX)));
    }

    // The unturned painted point (px, py) as the view paints it turned:
    // the inverse of the turn viewportToImageTransform undoes, about the
    // painted image of turned size w x h.
    void turn (int rotation, double px, double py, double w, double h, double& u, double& v)
    {
        switch (rotation & 3)
        {
            case 1:  u = w - py; v = px;     break;
            case 2:  u = w - px; v = h - py; break;
            case 3:  u = py;     v = h - px; break;
            default: u = px;     v = py;     break;
        }
    }
}

ImagePoint imagePointAtMiddle (const ViewportFrame& frame, const PaintedImage& image)
{
    ImagePoint point;
    viewportToImageTransform (frame.scrollX, frame.scrollY, image.marginX, image.marginY, image.rotation, image.width,
                              image.height, image.exactZoom)
        .apply (frame.visibleWidth / 2.0, frame.visibleHeight / 2.0, point.x, point.y);
    return point;
}

ScrollPoint scrollPuttingPaintedAtMiddle (const ViewportFrame& frame, const PaintedImage& image, double x, double y)
{
    // The content point that goes to the middle, less half the visible
    // area: the middle counted in half pixels as imagePointAtMiddle does.
    const ScrollPoint position { roundedPixel (x + image.marginX - frame.visibleWidth / 2.0),
                                 roundedPixel (y + image.marginY - frame.visibleHeight / 2.0) };
    return clampScroll (frame, position);
}

ScrollPoint scrollPuttingAtMiddle (const ViewportFrame& frame, const PaintedImage& image, ImagePoint point)
{
    const double s = image.exactZoom > 0.0 ? image.exactZoom / 100.0 : 1.0;
    double u = 0.0, v = 0.0;
    turn (image.rotation, point.x * s, point.y * s, image.width, image.height, u, v);
    return scrollPuttingPaintedAtMiddle (frame, image, u, v);
}

ScrollPoint scrollAfterZoomTo (const ViewportFrame& before, const PaintedImage& imageBefore, const ViewportFrame& after,
                               const PaintedImage& imageAfter)
{
    if (imageAfter.width <= after.visibleWidth && imageAfter.height <= after.visibleHeight)
        return scrollPuttingPaintedAtMiddle (after, imageAfter, imageAfter.width / 2.0, imageAfter.height / 2.0);
    return scrollPuttingAtMiddle (after, imageAfter, imagePointAtMiddle (before, imageBefore));
}

ScrollPoint scrollPuttingLayerPointAtMiddle (const ViewportFrame& frame, const PaintedImage& image, double x, double y,
                                             int layerScale)
{
    // Layer pixels to full-resolution pixels of the turned image, then
    // painted at the exact zoom.
    const double s = std::max (1, layerScale) * image.exactZoom / 100.0;
    return scrollPuttingPaintedAtMiddle (frame, image, x * s, y * s);
}
