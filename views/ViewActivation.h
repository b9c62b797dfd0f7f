#pragma once
// What becoming or ceasing to be the active view does to the view's level
// chain, given its root (full-size layer) and its displayed layer (either
// may be null).

#include "tiles/qn_tile_layer.h"

namespace ViewActivation
{
    // Its coarser levels' threads run again, the root's own thread runs (a
    // thread still ending only has its stop flag cleared), and one secondary
    // worker starts on the displayed level.
    void activate (qn_tile_layer* root, qn_tile_layer* displayed);

    // The secondary workers of the displayed level stop.
    void deactivate (qn_tile_layer* root, qn_tile_layer* displayed);
}
