#include "views/ThumbnailSource.h"

#include <algorithm>

ThumbnailSourceChoice chooseThumbnailSource (const std::vector<ThumbnailLayerSize>& layers, int box)
{
    ThumbnailSourceChoice choice;
    if (layers.empty())
        return choice;

    const int count = static_cast<int> (layers.size());
    int current = 0;
    // The coarsest layer is taken as it is once the walk reaches it.
    while (current < count - 1)
    {
        const auto& layer = layers[static_cast<size_t> (current)];
        if (layer.width < box && layer.height < box)
        {
            // The full-resolution layer itself fits: it is the source, and
            // attaching the scale layer lets go of everything under it.
            if (current > 0)
            {
                choice.firstDropped = current;
                --current;
            }
            break;
        }
        ++current;
    }

    choice.source = current;
    const auto& source = layers[static_cast<size_t> (current)];
    thumbnailPreviewSize (source.width, source.height, box, choice.previewWidth, choice.previewHeight);
    return choice;
}

void thumbnailPreviewSize (int sourceWidth, int sourceHeight, int box, int& outWidth, int& outHeight)
{
    outWidth = outHeight = 0;
    if (sourceWidth <= 0 || sourceHeight <= 0 || box <= 0)
        return;
    const double f = std::min (static_cast<double> (box) / sourceHeight, static_cast<double> (box) / sourceWidth);
    outWidth = static_cast<int> (sourceWidth * f);
    outHeight = static_cast<int> (sourceHeight * f);
}
