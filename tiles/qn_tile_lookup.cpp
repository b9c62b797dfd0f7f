// How views and worker threads get tiles out of a level chain: the
// non-blocking lookup of the message thread, the blocking lookup of the
// export, graph and preview threads, requests, placeholders and the
// whole-level prefetch.
//
// Keys are routed along the chain to the layer of their level; a key for a
// level the chain lacks, or off its layer's grid (negative included), is
// refused. No layer lock is held while a finer layer is called or while a
// loader reads.

#include "tiles/qn_tile_layer.h"

#include <algorithm>

namespace
{
    // The four children of (x, y) on the finer level, in the order lookups
    // and requests visit them: top-left, top-right, bottom-right, bottom-left.
    void childKeys (const TileKey& key, int finerLevel, TileKey (&out)[4])
    {
        const int x = 2 * key.x;
        const int y = 2 * key.y;
        out[0] = { x, y, finerLevel };
        out[1] = { x + 1, y, finerLevel };
        out[2] = { x + 1, y + 1, finerLevel };
        out[3] = { x, y + 1, finerLevel };
    }
}

bool wrapTileResult (int pixelType, const TileKey& key, imageContainer* buffer, qn_ptr<qn_zoom_tile_base>& out)
{
    out = nullptr;
    qn_zoom_tile_base* tile = nullptr;
    switch (pixelType)
    {
        case PixelType_BGR:
        case PixelType_RGB:    tile = createZoomTile(); break;
        case PixelType_Gray:   tile = createGrayscaleTile(); break;
        case PixelType_Gray16: tile = createGrayscale16Tile(); break;
        case PixelType_RGB16:  tile = createZoomTileRGB16(); break;
        default:               return false;
    }
    out.attach (tile);
    if (out == nullptr)
        return false;

    setTilePosition (key, out.get());
    if (buffer != nullptr)
    {
        out->setContainer (buffer);
    }
    else
    {
        auto empty = qn_ptr<imageContainer>::adopt (createImageContainer());
        out->setContainer (empty.get());
    }
    return true;
}

//==============================================================================
bool qn_tile_layer::getTile (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out, bool consume)
{
    if (key.level != level)
    {
        auto target = routeTo (key.level);
        return target != nullptr && target.get() != this && target->getTile (key, out, consume);
    }
    if (! keyOnGrid (key))
        return false;

    qn_ptr<qn_tile_thread> ownThread;
    qn_ptr<qn_tile_layer> ownFiner;
    {
        qn_scoped_lock guard (lock);
        if (lookupCached (key, out))
            return true;
        ownThread = thread;
        ownFiner = finer;
    }

    if (ownThread == nullptr)
    {
        // Pulls finished children into the finer cache; a group they
        // complete composes into this layer for a later call.
        if (ownFiner != nullptr)
        {
            TileKey children[4];
            childKeys (key, ownFiner->getLevel(), children);
            for (const TileKey& child : children)
                ownFiner->getTile (child, nullptr, consume);
        }
        return false;
    }

    TileResult result;
    if (! takeFinishedTile (key, ownThread.get(), requesterBit, result))
        return false;

    qn_ptr<qn_zoom_tile_base> tile;
    if (! wrapTileResult (ownThread->getPixelType(), key, result.buffer.get(), tile))
        return false;
    if (out != nullptr)
        *out = tile;
    return putTile (tile.get(), consume);
}

bool getTileBlocking (qn_tile_layer* layer, const TileKey& key, qn_ptr<qn_zoom_tile_base>* out)
{
    if (layer == nullptr)
        return false;
    auto target = layer->routeTo (key.level);
    if (target == nullptr)
        return false;

    // The scale layer holds no tiles of its own to read: its one tile is the
    // preview, there when the level has arrived.
    if (target->isScaleLayer())
        return target->getTile (key, out, false);
    if (! target->keyOnGrid (key))
        return false;

    qn_ptr<qn_tile_thread> ownThread;
    qn_ptr<qn_tile_layer> ownFiner;
    {
        qn_scoped_lock guard (target->lock);
        const auto it = target->quads.find (qn_tile_layer::quadKey (key.x, key.y));
        if (it != target->quads.end())
        {
            if (it->second.isComplete())
                composeCoarserTile (it->second, target.get(), false);
            if (getTileFromQuad (out, key, it->second))
                return true;
        }
        ownThread = target->thread;
        ownFiner = target->finer;
    }

    if (ownThread == nullptr)
    {
        if (ownFiner == nullptr)
            return false;

        TileKey children[4];
        childKeys (key, ownFiner->getLevel(), children);
        for (const TileKey& child : children)
            getTileBlocking (ownFiner.get(), child, nullptr);

        const bool found = target->lookupCached (key, out);
        trimTileCache (ownFiner.get(), false);
        return found;
    }

    TileResult result;
    if (! readTileNow (ownThread.get(), key, result))
        return false;

    qn_ptr<qn_zoom_tile_base> tile;
    if (! wrapTileResult (ownThread->getPixelType(), key, result.buffer.get(), tile))
        return false;
    if (out != nullptr)
        *out = tile;
    return target->putTile (tile.get(), false);
}

bool qn_tile_layer::requestTile (const TileKey& key)
{
    if (key.level != level)
    {
        auto target = routeTo (key.level);
        return target != nullptr && target.get() != this && target->requestTile (key);
    }
    if (! keyOnGrid (key))
        return false;

    qn_ptr<qn_tile_thread> ownThread;
    qn_ptr<qn_tile_layer> ownFiner;
    {
        qn_scoped_lock guard (lock);
        const auto it = quads.find (quadKey (key.x, key.y));
        if (it != quads.end() && getTileFromQuad (nullptr, key, it->second))
        {
            // Cached: nothing to request, but a complete group is carried
            // into the coarser layer.
            if (it->second.isComplete())
                composeCoarserTile (it->second, this, false);
            return false;
        }
        ownThread = thread;
        ownFiner = finer;
    }

    if (ownThread != nullptr)
        return enqueueTileRequest (key, ownThread.get(), requesterBit);

    if (ownFiner == nullptr)
        return false;

    TileKey children[4];
    childKeys (key, ownFiner->getLevel(), children);
    for (const TileKey& child : children)
        ownFiner->requestTile (child);
    return true;
}

bool qn_tile_layer::isTileUnreadable (const TileKey& key)
{
    if (isScaleLayer())
        return false;
    if (key.level != level)
    {
        auto target = routeTo (key.level);
        return target != nullptr && target.get() != this && target->isTileUnreadable (key);
    }
    if (! keyOnGrid (key))
        return false;

    // A layer without a file level of its own is merged from the first
    // layer toward the full size that has one: its tile covers 2^n x 2^n
    // tiles there, and one of them given up means it is never complete.
    int64_t x0 = key.x, y0 = key.y, x1 = int64_t (key.x) + 1, y1 = int64_t (key.y) + 1;
    qn_ptr<qn_tile_layer> current (this);
    for (int steps = 0; current != nullptr && steps < 31; ++steps)
    {
        if (auto ownThread = current->threadRef())
            return ownThread->getQueue().hasGivenUpWithin (current->level, x0, y0, std::min<int64_t> (x1, current->across),
                                                           std::min<int64_t> (y1, current->down));
        current = current->finerRef();
        x0 *= 2;
        y0 *= 2;
        x1 *= 2;
        y1 *= 2;
    }
    return false;
}

bool findCachedTile (qn_tile_layer* layer, const TileKey& key, qn_ptr<qn_zoom_tile_base>& out)
{
    if (layer == nullptr || key.level != layer->level || ! layer->keyOnGrid (key))
        return false;
    return layer->lookupCached (key, &out);
}

//==============================================================================
bool findPlaceholderTile (qn_tile_layer* layer, const TileKey& key, qn_ptr<qn_zoom_tile_base>& out)
{
    if (layer == nullptr)
        return false;
    auto target = layer->routeTo (key.level);
    if (target == nullptr || target->isScaleLayer() || ! target->keyOnGrid (key))
        return false;

    const int tileWidth = target->tileWidth;
    const int tileHeight = target->tileHeight;

    // The key's tile seen from ever coarser layers: k tiles of this level
    // share one tile there, and the key's tile starts at the offset.
    int k = 2;
    int64_t offsetX = int64_t (tileWidth) * key.x / 2;
    int64_t offsetY = int64_t (tileHeight) * key.y / 2;
    TileKey candidate { key.x / 2, key.y / 2, 0 };

    qn_ptr<qn_zoom_tile_base> found;
    qn_ptr<qn_tile_layer> current = target->coarserRef();
    for (;;)
    {
        // A scale layer caches another level's tiles under its own keys.
        if (current == nullptr || current->isScaleLayer())
            return false;
        candidate.level = current->level;
        if (findCachedTile (current.get(), candidate, found))
            break;
        current = current->coarserRef();
        k *= 2;
        candidate.x /= 2;
        candidate.y /= 2;
        offsetX /= 2;
        offsetY /= 2;
    }

    qn_ptr<imageContainer> source;
    if (! found->getContainer (source, -1) || ! source->isAllocated())
        return false;

    const int sourceX = static_cast<int> (offsetX % tileWidth);
    const int sourceY = static_cast<int> (offsetY % tileHeight);
    const int cutWidth = std::min ((tileWidth + k - 1) / k, tileWidth - sourceX);
    const int cutHeight = std::min ((tileHeight + k - 1) / k, tileHeight - sourceY);
    if (cutWidth <= 0 || cutHeight <= 0)
        return false;

    // The rows of the cut, copied into a private band as wide as a tile with
    // 0 past the source's visible pixels: the cached buffer is shared with
    // other threads and is only ever read, never locked, from here.
    auto band = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (band == nullptr || ! band->create (source->getType(), tileWidth, cutHeight, false))
        return false;
    band->clear();
    const int visibleRows = std::min (cutHeight, source->getHeight() - sourceY);
    const int visibleWidth = std::min (tileWidth, source->getWidth());
    if (visibleRows > 0 && visibleWidth > 0)
    {
        uint8_t* data = nullptr;
        int step = 0;
        band->lock (data, step);
        // copyDataTo starts at the source's first column; the band holds
        // the rows the cut needs from there.
        const bool copied = source->copyDataTo (data, sourceY, visibleRows, visibleWidth, step);
        band->unlock();
        if (! copied)
            return false;
    }

    auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (pixels == nullptr
        || ! pixels->resizeFrom (band.get(), sourceX, 0, cutWidth, cutHeight, tileWidth, tileHeight, ResizeMethod_Linear))
        return false;

    qn_ptr<qn_zoom_tile_base> placeholder;
    if (! found->createEmpty (placeholder))
        return false;
    setTilePosition (key, placeholder.get());
    placeholder->setContainer (pixels.get());
    placeholder->crop (target->isLastColumn (key.x), target->isLastRow (key.y), target->edgeWidth, target->edgeHeight);
    out = std::move (placeholder);
    return true;
}

//==============================================================================
bool qn_tile_layer::getTileContainer (const TileKey& key, qn_ptr<imageContainer>& out)
{
    qn_ptr<qn_zoom_tile_base> tile;
    if (! getTile (key, &tile, true) || tile == nullptr)
        return false;
    return tile->getContainer (out, -1);
}

bool qn_tile_layer::readTileContainer (const TileKey& key, qn_ptr<imageContainer>& out)
{
    qn_ptr<qn_zoom_tile_base> tile;
    if (! getTileBlocking (this, key, &tile) || tile == nullptr)
        return false;
    return tile->getContainer (out, -1);
}

void qn_tile_layer::prefetchLevel (int prefetch)
{
    if (prefetch != level)
    {
        auto target = routeTo (prefetch);
        if (target != nullptr && target.get() != this)
            target->prefetchLevel (prefetch);
        return;
    }

    qn_ptr<qn_tile_thread> ownThread = threadRef();
    if (ownThread != nullptr)
    {
        ownThread->getQueue().setPrefetch (across, down, level);
        return;
    }
    if (auto ownFiner = finerRef())
        ownFiner->prefetchLevel (ownFiner->getLevel());
}
