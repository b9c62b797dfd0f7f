#pragma once
// The two zoom values every zoom announcement carries, as functions of the
// view's position in its level chain. A view shows a displayed layer at an
// in-level zoom c of 66, 84 or 100 percent (200 and 300 only on the
// full-resolution layer).

// The zoom at which the image is shown, in percent of full resolution; k is
// the number of finer layers below the displayed one.
double computeZoomPercent (int inLevelZoom, int finerLayers);

// The same zoom measured on the painted width of the displayed layer, so that
// annotation regions stay on the painted tiles: the painted tiles are
// truncated to whole pixels one by one. columns, tileWidth and lastColumnWidth
// describe the displayed layer (a last-column width of 0, as a layer reports
// for a width that is a multiple of the tile width, counts as a whole tile);
// fullWidth is the width of the full-resolution layer. 0 without a grid.
double computeExactZoomPercent (int inLevelZoom, int finerLayers, int columns, int tileWidth,
                                int lastColumnWidth, int fullWidth);
