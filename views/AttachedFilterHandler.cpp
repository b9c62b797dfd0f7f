#include "views/AttachedFilterHandler.h"

#include <algorithm>

void AttachedFilterHandler::notifyChannelChanged (int32_t channel, bool grayscale)
{
    // The walk runs over a copy, so whatever a filter does to the list, every
    // filter attached when it starts is alive for its turn.
    const std::vector<qn_ptr<ImageFilter>> current (filters);
    for (const auto& filter : current)
        filter->setChannel (channel);
    ParamListenerHandler::notifyChannelChanged (channel, grayscale);
}

void AttachedFilterHandler::addFilter (ImageFilter* filter)
{
    if (filter == nullptr)
        return;

    if (isFilterAttached (filter))
    {
        updateFilter (filter);
        return;
    }

    const int32_t order = filter->getOrder();
    const auto place = std::find_if (filters.begin(), filters.end(),
                                     [order] (const qn_ptr<ImageFilter>& f) { return f->getOrder() < order; });
    // A listener may detach the filter again before the last announcement.
    const qn_ptr<ImageFilter> hold (*filters.insert (place, qn_ptr<ImageFilter> (filter)));

    updateFilter (filter);
    ParamListenerHandler::addFilter (filter);
}

void AttachedFilterHandler::updateFilter (ImageFilter* filter)
{
    if (filter == nullptr)
        return;

    if (isFilterAttached (filter))
        dropRenderedImages();
    ParamListenerHandler::updateFilter (filter);
}

void AttachedFilterHandler::removeFilter (ImageFilter* filter)
{
    if (filter == nullptr)
        return;

    const auto it = std::find_if (filters.begin(), filters.end(),
                                  [filter] (const qn_ptr<ImageFilter>& f) { return f.get() == filter; });
    if (it != filters.end())
    {
        // The list's reference may be the last one, and a listener (the
        // magnifier on its lens view) may drop another: this one outlives
        // every announcement below. A filter that is not attached is kept
        // alive by its caller.
        const qn_ptr<ImageFilter> hold (std::move (*it));
        filters.erase (it);
        dropRenderedImages();
        ParamListenerHandler::updateFilter (filter);
        ParamListenerHandler::removeFilter (filter);
        return;
    }
    ParamListenerHandler::removeFilter (filter);
}

bool AttachedFilterHandler::isFilterAttached (const ImageFilter* filter) const
{
    return std::any_of (filters.begin(), filters.end(),
                        [filter] (const qn_ptr<ImageFilter>& f) { return f.get() == filter; });
}

ImageFilter* AttachedFilterHandler::getFilter (int index) const
{
    return index >= 0 && index < getNumFilters() ? filters[static_cast<size_t> (index)].get() : nullptr;
}
