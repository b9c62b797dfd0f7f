#include "tiles/qn_tile_layer.h"
#include "tiles/qn_tile_scalelayer.h"

#include <vector>

void shutdownClonedChain (qn_tile_layer* layer)
{
    // The preview worker reads through the chain and queues the whole-level
    // prefetch on a shared thread: it is stopped before the chain goes.
    std::vector<std::pair<qn_ptr<qn_tile_thread>, int>> shared;
    for (qn_ptr<qn_tile_layer> current (layer); current != nullptr;)
    {
        if (current->isScaleLayer())
        {
            preview_tile_thread& preview = static_cast<qn_tile_scalelayer*> (current.get())->getPreviewThread();
            preview.setStopFlag();
            preview.waitForEnd (previewTiming().stopWaitMs);
        }

        qn_ptr<qn_tile_layer> coarser, finer;
        qn_ptr<qn_tile_thread> thread;
        {
            qn_scoped_lock guard (current->lock);
            coarser = std::move (current->coarser);
            finer = std::move (current->finer);
            thread = std::move (current->thread);
            current->quads.clear();
            current->cachedCount = 0;
        }
        if (thread != nullptr)
            shared.emplace_back (std::move (thread), current->getRequesterBit());
        current = std::move (coarser);
    }

    // Only when no layer can file anything more for the chain are its bits
    // taken off the threads.
    for (auto& [thread, bit] : shared)
        thread->getQueue().withdraw (bit);
}
