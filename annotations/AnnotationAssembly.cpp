#include "annotations/AnnotationAssembly.h"

#include <algorithm>

AnnotationAssembly::AnnotationAssembly (annotation_reader::Document&& document, double mpp)
    : read (std::move (document)), micronsPerPixel (mpp)
{
    layers.reserve (read.layers.size());
    rootOrder.reserve (read.rootChildren.size());
}

bool AnnotationAssembly::makeSome (size_t pieces, Clock::time_point deadline)
{
    // The clock is looked at between steps of up to this many regions.
    constexpr size_t regionsAStep = 16;
    size_t made = 0;
    while (! isComplete())
    {
        if (made >= pieces || (made > 0 && Clock::now() >= deadline))
            return false;
        made += makeNext (std::min (pieces - made, regionsAStep));
    }
    return true;
}

size_t AnnotationAssembly::makeNext (size_t most)
{
    if (beforeStep)
        beforeStep();

    auto& child = read.rootChildren[rootAt];
    if (! child.isLayer)
    {
        rootOrder.push_back ({ 0, std::move (child.kept) });
        ++rootAt;
        return 1;
    }

    auto& data = read.layers[child.layer];
    if (! layer)
    {
        layer.emplace();
        layer->startRead (data);
        regionAt = 0;
        return 1;
    }
    if (regionAt < data.regionsChildren.size())
    {
        const size_t next = layer->readRegions (data, regionAt, most, micronsPerPixel);
        const size_t made = next - regionAt;
        regionAt = next;
        return made;
    }

    // The layer, once its regions are made; what was read of it goes.
    layer->endRead (data);
    if (layers.empty() || layer->isSelected())
        currentLayer = layers.size();
    rootOrder.push_back ({ layer->getIdentity(), {} });
    layers.push_back (std::move (*layer));
    layer.reset();
    ++rootAt;
    return 1;
}
