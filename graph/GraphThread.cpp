/*
 * Ties one panel to a GraphSampler over its view's chain root and channel, with each pass's
 * completion relayed to the panel on the message thread through a shared mailbox.
 */
#include "graph/GraphThread.h"

#include "views/ImageView.h"

GraphThread::GraphThread (ImageView* sampledView, GraphDataReceiver* panel)
    : view (sampledView),
      mailbox (std::make_shared<Mailbox>()),
      sampler (sampledView != nullptr ? sampledView->getChainRoot() : nullptr,
               sampledView != nullptr ? sampledView->getChannel() : int32_t (defaultDisplayChannel),
               makePost (mailbox))
{
    mailbox->receiver = panel;
}

GraphThread::~GraphThread()
{
    // Cleared before stopping, so a pass finishing during the wait, or a callback already queued,
    // finds no receiver.
    mailbox->receiver = nullptr;
    sampler.stop();
}

void GraphThread::setRow (int32_t row)
{
    // The channel is read again for each row because the view's channel can change. The
    // SafePointer is null once the view is gone.
    if (view != nullptr)
        sampler.setChannel (view->getChannel());
    sampler.setRow (row);
}

GraphSampler<ViewTile>::Post GraphThread::makePost (std::shared_ptr<Mailbox> box)
{
    // Capturing the shared_ptr keeps the mailbox alive for callbacks still queued after the
    // GraphThread is gone.
    return [box] (int generation)
    {
        juce::MessageManager::callAsync ([box, generation]
        {
            if (box->receiver != nullptr)
                box->receiver->graphDataReady (generation);
        });
    };
}
