#include "dialogs/LevelSampler.h"

#include "dialogs/LevelHistograms.h"
#include "tiles/qn_tile_layer.h"

namespace
{
    // A layer above this many pixels represents the slide well enough.
    constexpr int64_t samplingPixelLimit = 4194303;
    // Steps from the coarsest layer toward the full-size end, at most.
    constexpr int samplingSteps = 6;
}

qn_ptr<qn_tile_layer> chooseSamplingLayer (qn_tile_layer* source)
{
    qn_ptr<qn_tile_layer> layer (source);
    if (layer == nullptr)
        return layer;

    for (auto coarser = layer->coarserRef(); coarser != nullptr; coarser = layer->coarserRef())
        layer = coarser;

    for (int step = 0; step < samplingSteps; ++step)
    {
        int width = 0, height = 0;
        layer->getSize (width, height);
        auto finer = layer->finerRef();
        if (static_cast<int64_t> (width) * height > samplingPixelLimit || finer == nullptr)
            break;
        layer = finer;
    }

    // A layer filled only by merging needs four reads of its finer
    // neighbour per tile: when that neighbour reads its own tiles, it is
    // sampled instead.
    if (! layer->hasThread())
        if (auto finer = layer->finerRef(); finer != nullptr && finer->hasThread())
            layer = finer;
    return layer;
}

bool isSampleTileGivenUp (qn_tile_layer* layer, const TileKey& key)
{
    if (layer == nullptr)
        return true;

    if (auto thread = layer->threadRef())
    {
        qn_tile_queue& queue = thread->getQueue();
        qn_scoped_lock guard (queue.getLock());
        return queue.isGivenUp (key);
    }

    // Without a thread the tile is merged from up to four finer tiles; when
    // one of them can never arrive, neither can this one. Nothing fills a
    // layer that has neither.
    auto finer = layer->finerRef();
    if (finer == nullptr)
        return true;
    int across = 0, down = 0;
    finer->getTileGrid (across, down);
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
        {
            const TileKey child { 2 * key.x + dx, 2 * key.y + dy, finer->getLevel() };
            if (child.x < across && child.y < down && isSampleTileGivenUp (finer.get(), child))
                return true;
        }
    return false;
}

void LevelSampler::start (qn_tile_layer* newLayer)
{
    layer.assign (newLayer);
    pending.clear();
    unrequested.clear();
    total = 0;
    countedTiles = 0;
    givenUpTiles = 0;
    if (layer == nullptr)
        return;

    int across = 0, down = 0;
    layer->getTileGrid (across, down);
    const int level = layer->getLevel();
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x)
            pending.push_back ({ x, y, level });
    unrequested = pending;
    total = static_cast<int> (pending.size());

    for (int i = 0; i < firstRequests && ! unrequested.empty(); ++i)
        requestNext();
}

void LevelSampler::requestNext()
{
    const TileKey key = unrequested.front();
    unrequested.pop_front();
    layer->requestTile (key);
}

LevelSampler::TickResult LevelSampler::tick (LevelHistograms& histograms)
{
    TickResult result;
    if (pending.empty())
    {
        result.finished = true;
        return result;
    }

    // Tiles that have not arrived are asked for again only once every tile
    // has been requested, and one per tick: a lost request is repeated
    // without flooding the thread's queue.
    const bool allRequested = unrequested.empty();
    bool repeated = false;
    int64_t countedPixels = 0;

    for (auto it = pending.begin(); it != pending.end() && countedPixels < tickPixelBudget;)
    {
        qn_ptr<qn_zoom_tile_base> tile;
        layer->getTile (*it, &tile, false);
        if (tile != nullptr)
        {
            if (! unrequested.empty())
                requestNext();
            qn_ptr<imageContainer> pixels;
            if (tile->getContainer (pixels, -1) && pixels != nullptr)
            {
                histograms.countTile (*pixels);
                countedPixels += static_cast<int64_t> (pixels->getWidth()) * pixels->getHeight();
            }
            ++countedTiles;
            result.counted = true;
            it = pending.erase (it);
            continue;
        }

        // A tile its thread has given up never arrives; sampling ends
        // without it.
        if (isSampleTileGivenUp (layer.get(), *it))
        {
            ++givenUpTiles;
            it = pending.erase (it);
            continue;
        }

        if (allRequested && ! repeated)
        {
            layer->requestTile (*it);
            repeated = true;
        }
        ++it;
    }

    result.finished = pending.empty();
    return result;
}

double LevelSampler::getProgress() const
{
    if (total == 0)
        return 1.0;
    return static_cast<double> (total - static_cast<int> (unrequested.size())) / total;
}
