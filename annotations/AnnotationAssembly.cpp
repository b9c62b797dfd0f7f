#include "annotations/AnnotationAssembly.h"

#include <algorithm>

AnnotationAssembly::AnnotationAssembly (annotation_reader::Document&& document, double mpp)
    : read (std::move (document)), micronsPerPixel (mpp)
{
    layers.reserve (read.layers.size());
    rootOrder.reserve (read.rootChildren.size());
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

    auto& child = read.rootChildren.front();
    if (! child.isLayer)
    {
        rootOrder.push_back ({ 0, std::move (child.kept) });
        read.rootChildren.pop_front();
        return 1;
    }

    // The reader lists the layers in the order of the root's children, so
    // the layer of this child is the first of those left.
    auto& data = read.layers[child.layer - layersTaken];
    if (! layerStarted)
    {
        // Room for every layer was made at the start: the layer being made
        // lies in place, where the index finds its regions as they come.
        layers.emplace_back();
        layers.back().startRead (data);
        layerStarted = true;
        regionAt = 0;
        return 1;
    }
    auto& layer = layers.back();
    if (regionAt < data.regionsChildren.size())
    {
        const size_t next = layer.readRegions (data, regionAt, most, micronsPerPixel);
        const size_t made = next - regionAt;
        regionAt = next;
        return made;
    }

    // The layer, once its regions are made; what was read of it goes.
    layer.endRead (data);
    if (layers.size() == 1 || layer.isSelected())
        currentLayer = layers.size() - 1;
    rootOrder.push_back ({ layer.getIdentity(), {} });
    layerStarted = false;
    if (child.layer == layersTaken)
    {
        read.layers.pop_front();
        ++layersTaken;
    }
    read.rootChildren.pop_front();
    return 1;
}
