#include "annotations/AnnotationAssembly.h"

#include <algorithm>

AnnotationAssembly::AnnotationAssembly (annotation_reader::Document&& document, double mpp)
    : read (std::move (document)), micronsPerPixel (mpp)
{
    layers.reserve (read.layers.size());
    rootOrder.reserve (read.layers.size() + read.rootKept.size());
}

void AnnotationAssembly::indexFor (int imageWidth, int imageHeight)
{
    index = std::make_unique<RegionIndex>();
    index->reserve (read.regionCount, read.layers.size());
    indexWidth = imageWidth;
    indexHeight = imageHeight;
    index->follow (layers, indexWidth, indexHeight);
}

bool AnnotationAssembly::makeSome (size_t pieces, Clock::time_point deadline)
{
    // The clock is looked at between steps of up to this many regions.
    constexpr size_t regionsAStep = 16;
    size_t made = 0;
    while (! isComplete())
    {
        if (made >= pieces || (made > 0 && Clock::now() >= deadline))
            break;
        made += makeNext (std::min (pieces - made, regionsAStep));
    }
    // What this pass made joins the index (a few microseconds a region).
    if (index != nullptr)
        index->follow (layers, indexWidth, indexHeight);
    return isComplete();
}

size_t AnnotationAssembly::makeNext (size_t most)
{
    if (beforeStep)
        beforeStep();

    // What is kept before the next layer comes before it.
    if (! layerStarted && ! read.rootKept.empty() && (read.layers.empty() || read.rootKept.front().before <= layersTaken))
    {
        rootOrder.push_back ({ 0, std::move (read.rootKept.front().kept) });
        read.rootKept.pop_front();
        return 1;
    }

    auto& data = read.layers.front();
    if (! layerStarted)
    {
        // Room for every layer was made at the start: the layer being made
        // lies in place, where the index finds its regions as they come.
        layers.emplace_back();
        layers.back().startRead (data);
        layerStarted = true;
        regionAt = {};
        return 1;
    }
    auto& layer = layers.back();
    if (const size_t made = layer.readRegions (data, regionAt, most, micronsPerPixel); made > 0)
        return made;

    // The layer, once its regions are made; what was read of it goes.
    layer.endRead (data);
    if (layers.size() == 1 || layer.isSelected())
        currentLayer = layers.size() - 1;
    rootOrder.push_back ({ layer.getIdentity(), {} });
    layerStarted = false;
    read.layers.pop_front();
    ++layersTaken;
    return 1;
}
