#pragma once
// The listener registry of an image view together with the list of image
// filters attached to it. The view derives from it and overrides
// dropRenderedImages; everything else about attaching, ordering and
// announcing filters lives here, apart from any window.

#include "core/qn_refcount.h"
#include "views/ImageFilter.h"
#include "views/ParamListener.h"

#include <vector>

class AttachedFilterHandler : public ParamListenerHandler
{
public:
    AttachedFilterHandler() = default;
    // Releases the list's references without telling anyone.
    ~AttachedFilterHandler() override = default;

    // Hands the channel to every attached filter, in list order, then tells
    // the listeners.
    void notifyChannelChanged (int32_t channel, bool grayscale) override;

    // Attaches a filter (the list takes a reference) before the first one of
    // lower order, after those of equal order; then updateFilter and
    // filterAdded. A filter already attached is only updated.
    void addFilter (ImageFilter* filter) override;

    // For an attached filter the rendered images are dropped; in every case
    // the listeners hear filterChanged.
    void updateFilter (ImageFilter* filter) override;

    // Detaches an attached filter (dropping the rendered images and sending
    // filterChanged), then sends filterRemoved in every case. The filter is
    // kept alive until every listener has heard of it, even when the list
    // held its last reference.
    void removeFilter (ImageFilter* filter) override;

    bool isFilterAttached (const ImageFilter* filter) const;
    bool hasFilters() const { return ! filters.empty(); }
    int getNumFilters() const { return static_cast<int> (filters.size()); }
    ImageFilter* getFilter (int index) const;
    // The attached filters in the order they are applied.
    const std::vector<qn_ptr<ImageFilter>>& getFilters() const { return filters; }

protected:
    // The filters' output changed: drop the rendered image of every tile and
    // repaint. The view overrides it; the list itself draws nothing.
    virtual void dropRenderedImages() {}

private:
    std::vector<qn_ptr<ImageFilter>> filters;
};
