#pragma once
// Where the image stands in a document's viewport, apart from any window:
// the full-resolution image point at the middle of the visible area, the
// scroll position that brings a point there, and the place a zoom to a
// target (the slider, the locked views), a new level and a press on the
// overview leave the view in.
//
// The content is the view: the painted image (turned by the view's quarter
// turns, scaled by its exact zoom) inside an empty border, the margins, on
// every side. Scroll positions count from the content's corner, image
// points from the image's: the two differ by the margins, and a middle in
// the border is an image point before or past the image. Full-resolution
// points are in the file's own orientation.

#include "views/ViewportLogic.h"

// How the view paints its image.
struct PaintedImage
{
    int width = 0;                // the painted image, as turned
    int height = 0;
    int marginX = 0;              // the empty border on each side
    int marginY = 0;
    int rotation = 0;             // quarter turns clockwise
    double exactZoom = 100.0;     // painted over full-resolution size, in percent
};

// A point of the full-resolution image (or before or past it).
struct ImagePoint
{
    double x = 0.0;
    double y = 0.0;
};

// The full-resolution point at the middle of the visible area.
ImagePoint imagePointAtMiddle (const ViewportFrame& frame, const PaintedImage& image);

// The scroll position that puts a full-resolution point at the middle of
// the visible area, rounded to the nearest pixel and kept inside the
// content (0 .. content - visible): as near as the scroll range allows.
ScrollPoint scrollPuttingAtMiddle (const ViewportFrame& frame, const PaintedImage& image, ImagePoint point);

// The same for a point of the painted image (as turned, from the image's
// corner, margins not counted).
ScrollPoint scrollPuttingPaintedAtMiddle (const ViewportFrame& frame, const PaintedImage& image, double x, double y);

// Where a zoom to a target leaves the view: the image point that was at the
// middle of the visible area (frame and image before the zoom) stays at the
// middle (frame and image after it); an image that fits the visible area
// whole after the zoom stands in its middle instead.
ScrollPoint scrollAfterZoomTo (const ViewportFrame& before, const PaintedImage& imageBefore, const ViewportFrame& after,
                               const PaintedImage& imageAfter);

// The scroll position that puts a point of a layer of the view's chain at
// the middle: (x, y) in pixels of a layer of that scale (1 the full
// resolution, 2 half as wide, ...), in the view's turned orientation, as the
// overview measures them.
ScrollPoint scrollPuttingLayerPointAtMiddle (const ViewportFrame& frame, const PaintedImage& image, double x, double y,
                                             int layerScale);
