/*
 * Builds and tears down the per-channel viewports of an RGB source viewport and answers menu
 * queries about them. splitIntoChannelViews first brings existing channel views to the requested
 * grey flag, then clones the source view once per missing channel, wraps each clone in a counted
 * viewport and enters it in the source's map under its channel. closeChannelViews empties that map
 * again. The query functions read the same map together with the view's channel and id, so they
 * reflect whatever split state the map holds at the time.
 */
#include "views/ChannelViews.h"

#include "views/MyViewport.h"

#include <atomic>
#include <map>

namespace
{
    // Raised in each ChannelViewport constructor and lowered in its destructor, then read by
    // liveChannelViewports; being atomic, reads and updates from different threads do not race.
    std::atomic<int> liveChannelViewportCount { 0 };

    // A channel view's viewport; counted so that tests see none is left.
    class ChannelViewport : public MyViewport
    {
    public:
        ChannelViewport (const juce::String& name, int imageIndex, MagnifierPreferences preferences)
            : MyViewport (name, imageIndex, preferences)
        {
            ++liveChannelViewportCount;
        }
        ~ChannelViewport() override { --liveChannelViewportCount; }
    };

    // The view reached from the viewport down its first channel views.
    ImageView* leafView (MyViewport& viewport)
    {
        MyViewport* current = &viewport;
        // Channel views have no channel views of their own; the bound only
        // keeps a damaged map from looping.
        for (int depth = 0; depth < 4 && ! current->getChannelViews().empty(); ++depth)
            current = current->getChannelViews().begin()->second;
        return current->getView();
    }
}

namespace ChannelViews
{
    bool channelsFor (int32_t shown, int32_t (&channels)[3])
    {
        if (shown == DisplayChannel_RGB)
        {
            channels[0] = DisplayChannel_Red;
            channels[1] = DisplayChannel_Green;
            channels[2] = DisplayChannel_Blue;
            return true;
        }
        if (shown == DisplayChannel_RGB16)
        {
            channels[0] = DisplayChannel_Red16;
            channels[1] = DisplayChannel_Green16;
            channels[2] = DisplayChannel_Blue16;
            return true;
        }
        // For any other code the array is left untouched, so callers must not read it after a
        // false result.
        return false;
    }

    const char* nameSuffix (int32_t channel)
    {
        switch (channel)
        {
            case DisplayChannel_Red:   case DisplayChannel_Red16:   return ":Red";
            case DisplayChannel_Green: case DisplayChannel_Green16: return ":Green";
            case DisplayChannel_Blue:  case DisplayChannel_Blue16:  return ":Blue";
            default: return "";
        }
    }

    bool splitIntoChannelViews (MyViewport& source, bool greyscale, Documents& documents, qn_tile_layer* overviewLayer,
                                MagnifierPreferences preferences)
    {
        auto& map = source.getChannelViews();
        if (! map.empty())
        {
            // Only the first existing channel view's flag decides whether a change is needed; then
            // every channel view that has a view is switched. This runs before the checks below,
            // so it happens even when the source has lost its view.
            ImageView* first = map.begin()->second != nullptr ? map.begin()->second->getView() : nullptr;
            if (first != nullptr && first->isGrayscale() != greyscale)
                for (auto& [channel, viewport] : map)
                    if (viewport != nullptr && viewport->getView() != nullptr)
                        viewport->getView()->setGrayscale (greyscale);
        }

        ImageView* view = source.getView();
        if (view == nullptr)
            return false;
        // Three entries mean the split is complete and nothing is cloned; a partial map is
        // completed with only the missing channels.
        if (map.size() >= 3)
            return true;
        int32_t channels[3] = {};
        if (! channelsFor (view->getChannel(), channels))
            return false;

        for (int32_t channel : channels)
        {
            if (map.count (channel) != 0)
                continue;
            std::unique_ptr<ImageView> clone = ImageView::cloneForChannel (*view, channel, greyscale);
            if (clone == nullptr)
            {
                // A failed clone undoes the whole split, including viewports made earlier in this
                // loop and any that existed before the call, so the source is not left with a
                // partial set.
                closeChannelViews (source, documents);
                return false;
            }

            auto viewport = std::make_unique<ChannelViewport> (source.getName() + nameSuffix (channel), source.getImageIndex(),
                                                               preferences);
            // The negated id is what inChannelGroup tests for: a source with id 7 gives all three
            // clones id -7.
            clone->setViewId (-view->getViewId());
            viewport->setScrollBarsShown (true, true);
            viewport->setOverviewShown (source.isOverviewShown());
            viewport->setSize (10, 10);

            int width = 0, height = 0;
            clone->getDisplayedSize (width, height);
            // The clone is sized to its displayed image plus a margin on each side: 800 by 600
            // with margins of 4 gives 808 by 608.
            clone->setSize (width + 2 * clone->getMarginX(), height + 2 * clone->getMarginY());
            viewport->setOverviewSource (overviewLayer, view->getViewId());

            viewport->attachView (std::move (clone));
            // The viewport is 64 pixels smaller than the source in each dimension, clamped at
            // zero: a 100 by 50 source gives 36 by 0.
            viewport->setSize (std::max (0, source.getWidth() - 64), std::max (0, source.getHeight() - 64));
            // Ownership moves from the unique_ptr to the map's raw pointer; closeChannelViews
            // later deletes it or has its document close it.
            map[channel] = viewport.release();
        }
        return true;
    }

    void closeChannelViews (MyViewport& source, Documents& documents)
    {
        const std::map<int32_t, MyViewport*> entries = source.getChannelViews();
        for (const auto& [channel, viewport] : entries)
        {
            if (viewport == nullptr)
                continue;
            if (documents.isDocument (*viewport))
                documents.closeWithoutAsking (*viewport);
            else
                delete viewport;
        }
        // Clearing afterwards removes the entries of viewports deleted directly, which no document
        // close took out.
        source.getChannelViews().clear();
    }

    bool coloured (MyViewport& viewport)
    {
        ImageView* view = leafView (viewport);
        // A plain RGB viewport without channel views gives false here and in grey, as RGB is not a
        // channel view code.
        return view != nullptr && isChannelView (view->getChannel()) && ! view->isGrayscale();
    }

    bool grey (MyViewport& viewport)
    {
        ImageView* view = leafView (viewport);
        return view != nullptr && isChannelView (view->getChannel()) && view->isGrayscale();
    }

    bool canSplit (MyViewport& viewport)
    {
        ImageView* view = viewport.getView();
        if (view == nullptr || viewport.getChannelViews().size() >= 3)
            return false;
        const int32_t shown = view->getChannel();
        return shown == DisplayChannel_RGB || shown == DisplayChannel_RGB16;
    }

    bool inChannelGroup (MyViewport& viewport)
    {
        if (! viewport.getChannelViews().empty())
            return true;
        ImageView* view = viewport.getView();
        // A negative id is what splitIntoChannelViews gives each clone, so this holds for a split
        // source and for each of its clones.
        return view != nullptr && view->getViewId() < 0;
    }

    int liveChannelViewports()
    {
        return liveChannelViewportCount.load();
    }
}
