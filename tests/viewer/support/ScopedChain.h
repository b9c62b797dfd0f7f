#pragma once
// A fake-loader chain that is let go however a test ends: held reads are
// released first, so its tile threads end at once.

#include "support/ChainTestUtils.h"

#include <utility>
#include <vector>

struct ScopedChain : chaintest::Chain
{
    explicit ScopedChain (chaintest::Chain&& chain) : chaintest::Chain (std::move (chain)) {}
    ScopedChain (const ScopedChain&) = delete;
    ScopedChain& operator= (const ScopedChain&) = delete;
    ~ScopedChain()
    {
        if (loader != nullptr)
            loader->releaseAll();
        dispose();
    }
};

inline ScopedChain scopedChain (const std::vector<qn_level_size>& levels, int tileSize, int type = 4)
{
    return ScopedChain (chaintest::makeChain (levels, tileSize, type));
}
