// The panel's share of channel views and locked views: splitting the active
// view into its channel documents, closing them, and the lock dialog.

#include "app/MainComponent.h"

#include "app/MainAppWindow.h"
#include "app/MyMultiDocumentPanelWindow.h"
#include "app/ViewportHolder.h"
#include "views/ChannelViews.h"
#include "views/DocumentViewport.h"
#include "views/ImageViewList.h"
#include "views/LockListDialog.h"
#include "views/MyViewport.h"

// The documents as the channel views see them.
class MainComponent::ChannelDocuments : public ChannelViews::Documents
{
public:
    explicit ChannelDocuments (MainComponent& p) : panel (p) {}

    bool isDocument (MyViewport& viewport) override { return holderOf (viewport) != nullptr; }

    void closeWithoutAsking (MyViewport& viewport) override
    {
        auto* holder = holderOf (viewport);
        if (holder == nullptr)
            return;
        panel.countdown.forget (&viewport);
        // The viewport writes the view's settings file as the view leaves.
        if (viewport.getView() != nullptr)
            viewport.attachView (nullptr);
        panel.closeDocument (holder, false);
    }

private:
    // The document holding this channel viewport. One found by its view's
    // id and channel alone could be another's: a viewport a document owns
    // is never deleted here.
    ViewportHolder* holderOf (MyViewport& viewport)
    {
        for (int i = 0; i < panel.getNumDocuments(); ++i)
        {
            auto* holder = dynamic_cast<ViewportHolder*> (panel.getDocument (i));
            if (holder != nullptr && holder->getViewport() == &viewport)
                return holder;
        }
        return nullptr;
    }

    MainComponent& panel;
};

std::vector<MyViewport*> MainComponent::getDocumentViewports() const
{
    std::vector<MyViewport*> viewports;
    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = ViewportHolder::viewportOf (getDocument (i)))
            viewports.push_back (viewport);
    return viewports;
}

void MainComponent::splitChannels (bool grey)
{
    auto* active = dynamic_cast<MyViewport*> (getActiveViewport());
    if (active == nullptr)
        return;
    if (auto* window = active->findParentComponentOfClass<MyMultiDocumentPanelWindow>())
        if (window->isMinimisedInPanel())
            window->maximiseButtonPressed();

    // From a channel view, the split is its source's.
    MyViewport* source = active;
    if (active->getChannelViews().empty() && active->getView() != nullptr && active->getView()->getViewId() < 0)
        source = findViewportById (-active->getView()->getViewId());
    if (source == nullptr || source->getView() == nullptr)
        return;

    // The channel views' overviews show the source's picture.
    const int sourceId = source->getView()->getViewId();
    qn_tile_layer* overviewLayer = nullptr;
    if (filmstrip != nullptr)
        if (auto* row = filmstrip->findThumbnail (sourceId))
            overviewLayer = row->getDisplayedLayer();

    ChannelDocuments documents (*this);
    if (! ChannelViews::splitIntoChannelViews (*source, grey, documents, overviewLayer, magnifierPreferences))
        return;

    const std::map<int32_t, MyViewport*> channelViews = source->getChannelViews();
    for (const auto& [channel, viewport] : channelViews)
    {
        if (viewport == nullptr || findViewportByIdAndChannel (-sourceId, static_cast<DisplayChannel> (channel)) != nullptr)
            continue;
        auto holder = std::make_unique<ViewportHolder>();
        holder->setViewport (viewport);
        if (! addDocument (holder.get(), juce::Colours::white, true))
        {
            // Refused: the channel view goes with its holder.
            source->getChannelViews().erase (channel);
            continue;
        }
        ViewportHolder* added = holder.release();
        refreshTabCloseButtons();
        viewport->startWorkers();
        viewport->refreshVisibleArea();
        viewport->setViewPositionProportionately (0.5, 0.5);
        added->tellOpened();
    }
    commandStatesChanged();
}

void MainComponent::closeChannelViews (MyViewport& viewport)
{
    ChannelDocuments documents (*this);
    ChannelViews::closeChannelViews (viewport, documents);
    refreshTabCloseButtons();
}

void MainComponent::closeImageChannels()
{
    auto* active = dynamic_cast<MyViewport*> (getActiveViewport());
    if (active == nullptr)
        return;
    if (! active->getChannelViews().empty())
    {
        closeChannelViews (*active);
        commandStatesChanged();
        return;
    }
    ImageView* view = active->getView();
    if (view == nullptr || view->getViewId() >= 0)
        return;
    MyViewport* source = findViewportById (-view->getViewId());
    if (source == nullptr)
        return;
    closeChannelViews (*source);
    for (int i = 0; i < getNumDocuments(); ++i)
        if (ViewportHolder::viewportOf (getDocument (i)) == source)
            setActiveDocument (getDocument (i));
    commandStatesChanged();
}

void MainComponent::showLockDialog()
{
    if (auto* active = dynamic_cast<MyViewport*> (getActiveViewport()))
        LockListDialog::show (*active, getDocumentViewports());
    commandStatesChanged();
}
