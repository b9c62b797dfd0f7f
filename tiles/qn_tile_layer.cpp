#include "tiles/qn_tile_layer.h"

#include "formats/qn_tileloader_base.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

std::atomic<int> qn_tile_layer::instances { 0 };

qn_tile_layer::qn_tile_layer()
{
    ++instances;
}

qn_tile_layer::~qn_tile_layer()
{
    --instances;
}

qn_ptr<qn_tile_layer> qn_tile_layer::coarserRef()
{
    qn_scoped_lock guard (lock);
    return coarser;
}

qn_ptr<qn_tile_layer> qn_tile_layer::finerRef()
{
    qn_scoped_lock guard (lock);
    return finer;
}

qn_ptr<qn_tile_thread> qn_tile_layer::threadRef()
{
    qn_scoped_lock guard (lock);
    return thread;
}

qn_tile_layer* qn_tile_layer::getCoarser()
{
    qn_scoped_lock guard (lock);
    return coarser.get();
}

qn_tile_layer* qn_tile_layer::getFiner()
{
    qn_scoped_lock guard (lock);
    return finer.get();
}

bool qn_tile_layer::hasThread()
{
    qn_scoped_lock guard (lock);
    return thread != nullptr;
}

int qn_tile_layer::getCachedCount()
{
    qn_scoped_lock guard (lock);
    return cachedCount;
}

int qn_tile_layer::getQuadCount()
{
    qn_scoped_lock guard (lock);
    return static_cast<int> (quads.size());
}

bool qn_tile_layer::getQuadAt (int x, int y, qn_tileQuadBase& out)
{
    qn_scoped_lock guard (lock);
    const auto it = quads.find (quadKey (x, y));
    if (it == quads.end())
        return false;
    out = it->second;
    return true;
}

bool qn_tile_layer::updateGeometry()
{
    if (tileWidth <= 0 || tileHeight <= 0 || width <= 0 || height <= 0)
        return false;

    edgeWidth = width % tileWidth;
    edgeHeight = height % tileHeight;
    across = static_cast<int32_t> ((int64_t (width) + tileWidth - 1) / tileWidth);
    down = static_cast<int32_t> ((int64_t (height) + tileHeight - 1) / tileHeight);

    if (across == 1 && down == 1)
    {
        small = 1;
        return true;
    }
    small = int64_t (width) * height <= tileTiming().layerPixelBudget.load() ? 1 : 0;
    return across > 0 && down > 0;
}

qn_ptr<qn_tile_layer> qn_tile_layer::routeTo (int keyLevel)
{
    // The walk keeps one direction, so a chain whose levels do not count
    // down toward its coarse end cannot send it back and forth.
    const bool towardCoarser = keyLevel < level;
    qn_ptr<qn_tile_layer> current (this);
    while (current != nullptr && current->level != keyLevel)
    {
        if ((keyLevel < current->level) != towardCoarser)
            return {};
        current = towardCoarser ? current->coarserRef() : current->finerRef();
    }
    return current;
}

bool qn_tile_layer::lookupCached (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out)
{
    qn_scoped_lock guard (lock);
    const auto it = quads.find (quadKey (key.x, key.y));
    return it != quads.end() && getTileFromQuad (out, key, it->second);
}

//==============================================================================
bool qn_tile_layer::cropForStorage (qn_zoom_tile_base* tile)
{
    const bool lastColumn = isLastColumn (tile->getX());
    const bool lastRow = isLastRow (tile->getY());
    if (! lastColumn && ! lastRow)
        return true;

    int w = 0, h = 0;
    tile->getSize (w, h);
    const int newWidth = (lastColumn && edgeWidth > 0 && edgeWidth < w) ? edgeWidth : w;
    const int newHeight = (lastRow && edgeHeight > 0 && edgeHeight < h) ? edgeHeight : h;
    if (newWidth == w && newHeight == h)
        return true;

    // The buffer may be a finished result another chain holds too: cut a
    // copy, never the shared one.
    qn_ptr<imageContainer> shared;
    if (! tile->getContainer (shared, -1) || ! shared->isAllocated())
        return false;
    auto own = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (own == nullptr || ! own->create (shared->getType(), w, h, false))
        return false;
    uint8_t* data = nullptr;
    int step = 0;
    own->lock (data, step);
    const bool copied = shared->copyDataTo (data, 0, h, w, step);
    own->unlock();
    if (! copied)
        return false;
    tile->setContainer (own.get());
    tile->crop (lastColumn, lastRow, edgeWidth, edgeHeight);
    return true;
}

bool qn_tile_layer::putTile (qn_zoom_tile_base* tile, bool consume)
{
    bool stored = false;
    return storeTile (tile, consume, stored);
}

bool qn_tile_layer::storeTile (qn_zoom_tile_base* tile, bool consume, bool& outStored)
{
    outStored = false;
    if (tile == nullptr)
        return false;

    // A tile off this layer's grid would open a group that never completes
    // (or another level's tile would be merged into the wrong parent).
    if (! keyOnGrid (tile->getKey()) || tile->getLevel() != level)
        return false;

    if (! cropForStorage (tile))
        return false;

    qn_scoped_lock guard (lock);

    const auto position = quadKey (tile->getX(), tile->getY());
    auto it = quads.find (position);
    if (it == quads.end())
    {
        qn_tileQuadBase quad;
        const bool noRightColumn = isLastColumn (tile->getX()) && (tile->getX() & 1) == 0;
        const bool noBottomRow = isLastRow (tile->getY()) && (tile->getY() & 1) == 0;
        quad.expected = noRightColumn ? (noBottomRow ? QuadrantCode_TopLeft : QuadrantCode_LeftColumn)
                                      : (noBottomRow ? QuadrantCode_TopRow : QuadrantCode_All);
        if (! quad.addTile (tile))
            return false;
        it = quads.emplace (position, std::move (quad)).first;
    }
    else
    {
        if (! it->second.accepts (tile))
            return true;    // the quadrant is already held: nothing changes
        if (! it->second.addTile (tile))
            return false;
    }

    ++cachedCount;
    outStored = true;

    if (it->second.isComplete())
    {
        composeCoarserTile (it->second, this, consume);
        if (consume)
            quads.erase (it);   // its tiles were counted out by the compose
    }
    return true;
}

//==============================================================================
bool composeCoarserTile (qn_tileQuadBase& quad, qn_tile_layer* layer, bool consume)
{
    if (layer == nullptr)
        return false;

    qn_scoped_lock guard (layer->lock);

    // The one place where a consumed group leaves the count.
    auto countOut = [&] {
        if (consume)
        {
            layer->cachedCount -= quad.getTileCount();
            quad.clear();
        }
    };

    qn_ptr<qn_tile_layer> coarser = layer->coarser;
    if (coarser == nullptr)
    {
        countOut();
        return true;
    }

    if (coarser->isScaleLayer())
    {
        // The scale layer gathers the level unmerged.
        for (int q : { QuadrantCode_TopLeft, QuadrantCode_TopRight, QuadrantCode_BottomLeft, QuadrantCode_BottomRight })
            if (qn_zoom_tile_base* child = quad.getChild (q))
                coarser->putTile (child, consume);
        countOut();
        return true;
    }

    // A parent the coarser layer holds already is not merged and halved
    // again: lookups run this on the message thread for every visible tile.
    const TileKey parent { quad.xFirst / 2, quad.yFirst / 2, coarser->level };
    if (quad.xFirst >= 0 && quad.yFirst >= 0 && coarser->lookupCached (parent, nullptr))
    {
        countOut();
        return true;
    }

    qn_ptr<qn_zoom_tile_base> result;
    const bool made = createResultTile (quad, result, false) && result != nullptr && ! result->isEmpty();
    countOut();
    if (! made)
        return false;

    coarser->putTile (result.get(), consume);
    return true;
}

void trimTileCache (qn_tile_layer* layer, bool force)
{
    qn_ptr<qn_tile_layer> current (layer);
    while (current != nullptr)
    {
        if (! current->small)
        {
            qn_scoped_lock guard (current->lock);
            if (force)
            {
                current->quads.clear();
                current->cachedCount = 0;
            }
            else
            {
                const int64_t tilePixels = int64_t (current->tileWidth) * current->tileHeight;
                const int64_t budget = tileTiming().layerPixelBudget.load();
                int64_t pixels = int64_t (current->cachedCount) * tilePixels;
                for (auto it = current->quads.begin(); it != current->quads.end() && pixels >= budget; ++it)
                {
                    qn_tileQuadBase& quad = it->second;
                    if (! quad.isComplete() || quad.getTileCount() == 0)
                        continue;
                    const int n = quad.getTileCount();
                    quad.clear();
                    current->cachedCount -= n;
                    pixels -= n * tilePixels;
                }
            }
        }
        // The lock is released before the finer layer is called.
        current = current->finerRef();
    }
}

namespace
{
    // Columns or rows [first, end) of the focus's level seen from a layer
    // `steps` levels finer (negative: coarser), where each tile of the
    // focus's level covers 2^steps tiles (or a part of one).
    std::pair<int64_t, int64_t> focusSpan (int first, int end, int steps)
    {
        if (end <= first)
            return { 0, 0 };
        if (steps >= 0)
        {
            const int shift = std::min (steps, 31);
            return { int64_t (first) << shift, int64_t (end) << shift };
        }
        const int shift = std::min (-steps, 62);
        return { int64_t (first) >> shift, ((int64_t (end) - 1) >> shift) + 1 };
    }

    // Tiles between [first, first + 2) and the span; 0 when they meet.
    int64_t gapTo (int64_t first, const std::pair<int64_t, int64_t>& span)
    {
        if (span.second <= span.first)
            return std::numeric_limits<int32_t>::max();
        if (first + 2 <= span.first)
            return span.first - (first + 1);
        if (first >= span.second)
            return first - (span.second - 1);
        return 0;
    }
}

void trimChainCaches (qn_tile_layer* layer, const TileFocus* focus)
{
    if (layer == nullptr)
        return;

    // From the full-size end toward the coarse end, one layer's lock at a
    // time: the links are read under each layer's own lock and let go of it
    // before the next layer is called.
    qn_ptr<qn_tile_layer> current (layer);
    while (auto finer = current->finerRef())
        current = std::move (finer);

    const int64_t budget = tileTiming().layerPixelBudget.load();
    for (; current != nullptr; current = current->coarserRef())
    {
        if (current->small || current->isScaleLayer())
            continue;

        qn_scoped_lock guard (current->lock);
        const int64_t tilePixels = int64_t (current->tileWidth) * current->tileHeight;
        int64_t pixels = int64_t (current->cachedCount) * tilePixels;
        if (pixels < budget)
            continue;

        const int steps = focus != nullptr ? current->level - focus->level : 0;
        const auto columns = focus != nullptr ? focusSpan (focus->firstColumn, focus->endColumn, steps) : std::pair<int64_t, int64_t>();
        const auto rows = focus != nullptr ? focusSpan (focus->firstRow, focus->endRow, steps) : std::pair<int64_t, int64_t>();

        // Every group that may go, with its distance from the focus in
        // tiles (0 for a merged group that touches it).
        using Candidate = std::pair<int64_t, qn_tile_layer::QuadMap::iterator>;
        std::vector<Candidate> candidates;
        for (auto it = current->quads.begin(); it != current->quads.end();)
        {
            const qn_tileQuadBase& quad = it->second;
            if (quad.getTileCount() == 0)
            {
                it = current->quads.erase (it);    // emptied by an earlier trim
                continue;
            }
            const int64_t distance = focus != nullptr ? std::max (gapTo (it->first.second, columns), gapTo (it->first.first, rows)) : 0;
            const bool mayGo = focus != nullptr ? distance > 0 || (steps > 0 && quad.isComplete()) : quad.isComplete();
            if (mayGo)
                candidates.emplace_back (distance, it);
            ++it;
        }
        std::stable_sort (candidates.begin(), candidates.end(),
                          [] (const Candidate& a, const Candidate& b) { return a.first > b.first; });

        for (const auto& [distance, it] : candidates)
        {
            if (pixels < budget)
                break;
            const int n = it->second.getTileCount();
            current->cachedCount -= n;
            pixels -= n * tilePixels;
            current->quads.erase (it);
        }
    }
}

//==============================================================================
void qn_tile_layer::shutdown()
{
    qn_ptr<qn_tile_thread> ownThread = threadRef();
    if (ownThread != nullptr)
        stopTileThread (ownThread.get());

    // The links are taken out under the lock and let go without it, so a
    // worker walking the chain sees either the link or nothing.
    qn_ptr<qn_tile_layer> oldCoarser, oldFiner;
    {
        qn_scoped_lock guard (lock);
        oldCoarser = std::move (coarser);
        oldFiner = std::move (finer);
    }
    if (oldCoarser != nullptr)
        oldCoarser->shutdown();
}

namespace
{
    bool withinOnePixel (int a, int b) { return std::abs (int64_t (a) - b) <= 1; }

    int threadPixelType (qn_tileloader_base* loader, int fileLevel, int image)
    {
        const int type = loader->getPixelType (fileLevel, image);
        return type == PixelType_YCbCr ? PixelType_RGB : type;
    }
}

void attachCoarserLayer (qn_tile_layer* coarser, qn_tile_layer* layer)
{
    if (layer == nullptr)
        return;

    qn_ptr<qn_tile_layer> replaced;
    {
        qn_scoped_lock guard (layer->lock);
        if (layer->coarser.get() != coarser)
        {
            replaced = std::move (layer->coarser);
            layer->coarser.assign (coarser);
        }
    }
    if (coarser != nullptr)
    {
        qn_scoped_lock guard (coarser->lock);
        coarser->finer.assign (layer);
    }

    // The part of the chain that hung under layer would otherwise keep
    // itself, and layer through its finer link, alive for ever: its links
    // are dismantled (its threads are left running; other chains share them).
    while (replaced != nullptr)
    {
        qn_ptr<qn_tile_layer> next;
        {
            qn_scoped_lock guard (replaced->lock);
            replaced->finer = nullptr;
            next = std::move (replaced->coarser);
        }
        replaced = std::move (next);
    }
}

//==============================================================================
namespace
{
    // The parts buildLevelChain and cloneLevelChain share. adopt() looks for
    // a file level within one pixel and gives the layer its thread.
    template <typename Adopt>
    bool buildChain (qn_tile_layer* layer, int requesterBit, bool cloned, Adopt&& adopt,
                     const std::function<bool (qn_tile_layer*)>& recurse)
    {
        if (! layer->updateGeometry())
            return false;

        // An existing coarser layer is shut down and reused.
        qn_ptr<qn_tile_layer> coarser = layer->coarserRef();
        if (coarser != nullptr)
            coarser->shutdown();

        layer->setRequesterBit (requesterBit);
        adopt (layer);

        int across = 0, down = 0;
        layer->qn_tile_layer::getTileGrid (across, down);
        if (across == 1 && down == 1)
        {
            // The coarsest layer has level 0 (a reused layer may carry an
            // old one). A coarser layer left from an earlier build, or one
            // an adoption made superfluous, is not part of the chain.
            layer->setLevel (0);
            if (coarser != nullptr)
                attachCoarserLayer (nullptr, layer);
            return true;
        }

        int tileWidth = 0, tileHeight = 0, width = 0, height = 0;
        layer->qn_tile_layer::getTileSize (tileWidth, tileHeight);
        layer->qn_tile_layer::getSize (width, height);

        if (coarser == nullptr)
        {
            coarser = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
            coarser->addRef();
            attachCoarserLayer (coarser.get(), layer);
        }
        if (cloned)
            coarser->setRequesterBit (requesterBit);
        coarser->setTileSize (tileWidth, tileHeight);
        coarser->setScale (layer->getScale() * 2);
        coarser->setSize (width / 2, height / 2);
        coarser->updateGeometry();

        if (! recurse (coarser.get()))
            return false;

        attachCoarserLayer (coarser.get(), layer);
        layer->setLevel (coarser->getLevel() + 1);
        return true;
    }
}

bool buildLevelChain (qn_tile_layer* layer, qn_tileloader_base* loader, int image, int requesterBit)
{
    if (layer == nullptr || loader == nullptr)
        return false;

    layer->image = image;
    auto adopt = [&] (qn_tile_layer* l) {
        std::vector<qn_level_size> sizes;
        loader->getLevelSizes (image, sizes);
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            if (! withinOnePixel (sizes[i].width, l->width) || ! withinOnePixel (sizes[i].height, l->height))
                continue;
            l->width = sizes[i].width;
            l->height = sizes[i].height;
            l->updateGeometry();
            auto created = qn_ptr<qn_tile_thread>::adopt (new qn_tile_thread());
            created->addRef();
            bindTileThread (loader, created.get(), static_cast<int> (i), image);
            created->setPixelType (threadPixelType (loader, static_cast<int> (i), image));
            qn_scoped_lock guard (l->lock);
            l->thread = std::move (created);
            break;
        }
    };

    auto recurse = [&] (qn_tile_layer* coarser) { return buildLevelChain (coarser, loader, image, requesterBit); };
    if (! buildChain (layer, requesterBit, false, adopt, recurse))
        return false;

    // A small threaded layer over a small thread-less one that still has
    // several tiles: the coarser one is filled only by merges and would hold
    // its groups for ever, so it is made subject to trimming.
    qn_ptr<qn_tile_layer> coarser = layer->coarserRef();
    if (coarser != nullptr && layer->small && layer->hasThread() && coarser->small && ! coarser->hasThread()
        && ! (coarser->across == 1 && coarser->down == 1))
        coarser->small = 0;
    return true;
}

bool cloneLevelChain (qn_tile_layer* layer, const qn_tile_thread_list& threads, int requesterBit)
{
    if (layer == nullptr)
        return false;

    auto adopt = [&] (qn_tile_layer* l) {
        for (const auto& candidate : threads)
        {
            if (candidate == nullptr)
                continue;
            int w = 0, h = 0;
            if (qn_tileloader_base* loader = candidate->getLoader())
                loader->getLevelSize (candidate->getFileLevel(), candidate->getImage(), w, h);
            if (! withinOnePixel (w, l->width) || ! withinOnePixel (h, l->height))
                continue;
            l->width = w;
            l->height = h;
            l->updateGeometry();
            qn_scoped_lock guard (l->lock);
            l->thread = candidate;
            break;
        }
    };

    auto recurse = [&] (qn_tile_layer* coarser) { return cloneLevelChain (coarser, threads, requesterBit); };
    return buildChain (layer, requesterBit, true, adopt, recurse);
}

//==============================================================================
void collectChainThreads (qn_tile_thread_list& list, qn_tile_layer* layer)
{
    if (layer == nullptr || layer->getFiner() != nullptr)
        return;
    for (qn_ptr<qn_tile_layer> current (layer); current != nullptr; current = current->coarserRef())
        if (auto t = current->threadRef())
            list.push_back (std::move (t));
}

void releaseThreadList (qn_tile_thread_list& list)
{
    for (auto& entry : list)
        entry = nullptr;
}

namespace
{
    // Every coarser layer first, then the layer itself.
    template <typename Visit>
    void coarseFirst (qn_tile_layer* layer, Visit&& visit, bool first = true)
    {
        if (layer == nullptr)
            return;
        if (auto coarser = layer->coarserRef())
            coarseFirst (coarser.get(), visit, false);
        visit (layer, first);
    }

    // The first layer from layer toward the full-size end that has a thread.
    qn_ptr<qn_tile_thread> firstThreadTowardFiner (qn_tile_layer* layer)
    {
        for (qn_ptr<qn_tile_layer> current (layer); current != nullptr; current = current->finerRef())
            if (auto t = current->threadRef())
                return t;
        return {};
    }
}

void restartChainThreads (qn_tile_layer* layer)
{
    coarseFirst (layer, [] (qn_tile_layer* l, bool) {
        if (auto t = l->threadRef())
        {
            // A restart tries tiles again that were given up as unreadable.
            t->getQueue().forgetFailures();
            t->start();
        }
    });
}

void cancelChainRequests (qn_tile_layer* layer)
{
    coarseFirst (layer, [] (qn_tile_layer* l, bool) {
        if (auto t = l->threadRef())
            cancelRequester (t.get(), l->getRequesterBit());
    });
}

void trimChainResults (qn_tile_layer* layer, bool force)
{
    coarseFirst (layer, [force] (qn_tile_layer* l, bool own) {
        if (auto t = l->threadRef())
            trimResults (t.get(), l->getRequesterBit(), own && force);
    });
}

void prepareSecondaryThreads (qn_tile_layer* layer, bool both)
{
    if (auto t = firstThreadTowardFiner (layer))
        startSecondaryThreads (t.get(), both, false);
}

void startChainSecondaryThreads (qn_tile_layer* layer, bool both)
{
    if (auto t = firstThreadTowardFiner (layer))
        startSecondaryThreads (t.get(), both, true);
}

void stopChainSecondaryThreads (qn_tile_layer* layer)
{
    if (auto t = firstThreadTowardFiner (layer))
        stopSecondaryThreads (t.get());
}
