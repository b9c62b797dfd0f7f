#pragma once
// How the levels dialog counts an image: it picks one level of the view's
// chain that is large enough to represent the slide but small enough to read
// in a few seconds, requests its tiles a few at a time and, on every tick of
// the dialog's timer, counts the tiles that have arrived. Everything here
// runs on the message thread, with the non-blocking lookups of the chain;
// the tile threads read meanwhile.

#include "core/qn_refcount.h"
#include "tiles/qn_tile_key.h"

#include <cstdint>
#include <list>

class qn_tile_layer;
class LevelHistograms;

// The level to sample from the chain of source (any layer of it): from the
// coarsest layer toward finer ones, at most six steps, stopping at the first
// layer of more than 4,194,303 pixels or at the full-size end. A chosen layer
// without a tile thread of its own gives way to its finer neighbour when that
// one has a thread. Null without a source.
qn_ptr<qn_tile_layer> chooseSamplingLayer (qn_tile_layer* source);

// Whether a tile of layer can never arrive: its level's thread has given it
// up after repeated failures, or (for a layer filled only by merging) one of
// the finer tiles it is made from can never arrive.
bool isSampleTileGivenUp (qn_tile_layer* layer, const TileKey& key);

class LevelSampler
{
public:
    // Tiles requested when sampling starts; afterwards one new request for
    // each tile counted.
    static constexpr int firstRequests = 16;
    // Pixels counted in one tick at most (32 tiles of 256 x 256): when many
    // tiles are cached already, the counting is spread over several ticks,
    // in the same order, so that no tick stalls the message thread.
    static constexpr int64_t tickPixelBudget = 2097152;

    LevelSampler() = default;
    ~LevelSampler() = default;

    LevelSampler (const LevelSampler&) = delete;
    LevelSampler& operator= (const LevelSampler&) = delete;

    // Lists every tile of layer, row by row, as pending and unrequested, and
    // requests the first ones. A null layer leaves nothing to sample.
    void start (qn_tile_layer* layer);

    struct TickResult
    {
        bool counted = false;    // at least one tile was added to the histograms
        bool finished = false;   // nothing is pending any more
    };

    // One step: counts the pending tiles that have arrived (each one counted
    // lets one more tile be requested), drops tiles that can never arrive,
    // and, once every tile has been requested, asks again for at most one
    // tile that has not arrived. The walk stops early once the tick's pixel
    // budget has been counted; the next tick goes on from there.
    TickResult tick (LevelHistograms& histograms);

    bool isFinished() const { return pending.empty(); }
    // (total - unrequested) / total; 1 when there is nothing to sample.
    double getProgress() const;

    int getTotal() const { return total; }
    int getPendingCount() const { return static_cast<int> (pending.size()); }
    int getUnrequestedCount() const { return static_cast<int> (unrequested.size()); }
    int getCountedTiles() const { return countedTiles; }
    int getGivenUpTiles() const { return givenUpTiles; }
    const std::list<TileKey>& getPending() const { return pending; }
    const std::list<TileKey>& getUnrequested() const { return unrequested; }

    qn_tile_layer* getLayer() const { return layer.get(); }

private:
    void requestNext();

    qn_ptr<qn_tile_layer> layer;
    std::list<TileKey> pending;
    std::list<TileKey> unrequested;
    int total = 0;
    int countedTiles = 0;
    int givenUpTiles = 0;
};
