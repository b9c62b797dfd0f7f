#pragma once
// Which layer of a thumbnail's chain feeds its preview, and how large the
// preview is. The chain is walked from the full-resolution layer towards the
// coarse end: the first layer below the box on both sides is small enough to
// read whole but would have to be enlarged, so its finer neighbour is read
// and reduced instead; the layers from the fitting one on are not needed.

#include <vector>

struct ThumbnailLayerSize
{
    int width = 0;
    int height = 0;
};

struct ThumbnailSourceChoice
{
    // Index into the chain (0 = full resolution) of the layer the preview is
    // made from; -1 for an empty chain.
    int source = -1;
    // Index of the first layer the thumbnail no longer needs (it and every
    // coarser layer are dismantled before the scale layer goes under the
    // source); -1 when nothing is cut off that way.
    int firstDropped = -1;
    int previewWidth = 0;
    int previewHeight = 0;
};

// layers: the chain's layer sizes, full resolution first. box: the side of
// the square the preview must fit in.
ThumbnailSourceChoice chooseThumbnailSource (const std::vector<ThumbnailLayerSize>& layers, int box);

// The largest size of the source's shape that fits box x box (enlarged when
// the source is smaller), each side truncated; 0 x 0 for an empty source.
void thumbnailPreviewSize (int sourceWidth, int sourceHeight, int box, int& outWidth, int& outHeight);
