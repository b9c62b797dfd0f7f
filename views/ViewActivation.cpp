#include "views/ViewActivation.h"

namespace ViewActivation
{
void activate (qn_tile_layer* root, qn_tile_layer* displayed)
{
    if (root == nullptr)
        return;
    if (auto coarser = root->coarserRef())
        restartChainThreads (coarser.get());
    if (auto thread = root->threadRef())
        thread->start();
    if (displayed != nullptr)
        startChainSecondaryThreads (displayed, false);
}

void deactivate (qn_tile_layer* root, qn_tile_layer* displayed)
{
    if (root != nullptr && displayed != nullptr)
        stopChainSecondaryThreads (displayed);
}
}
