#include "tiles/qn_tile_scalelayer.h"

#include "tiles/TileOrderIterator.h"

#include "platform/qn_test_events.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <string>
#include <system_error>

std::atomic<int> preview_tile_thread::workers { 0 };

qn_preview_timing& previewTiming()
{
    static qn_preview_timing timing;
    return timing;
}

int previewPaceMs (int across, int down)
{
    const auto& timing = previewTiming();
    const int64_t tiles = int64_t (across) * down;
    if (tiles <= 0)
        return timing.maxPaceMs.load();
    const int64_t pace = timing.passBudgetMs.load() / tiles;
    return static_cast<int> (std::clamp<int64_t> (pace, timing.minPaceMs.load(), timing.maxPaceMs.load()));
}

//==============================================================================
preview_tile_thread::preview_tile_thread()
    : control (qn_ptr<Control>::adopt (new Control()))
{
    control->addRef();
}

preview_tile_thread::~preview_tile_thread()
{
    control->stop = true;
    if (! worker.joinable())
        return;

    // The layer is destroyed on its own worker when the worker let go of the
    // last reference: a thread never joins itself. A worker that is still
    // finishing touches only its control block, which it holds.
    if (worker.get_id() == std::this_thread::get_id() || control->alive.load())
        worker.detach();
    else
        worker.join();
}

void preview_tile_thread::start (qn_tile_scalelayer* layer)
{
    if (layer == nullptr)
        return;

    std::lock_guard<std::mutex> guard (startMutex);
    {
        std::lock_guard<std::mutex> running (control->mutex);
        control->stop = false;
        if (control->running)
            return;
        control->running = true;
    }

    // A previous worker has left its run: joining it is quick.
    if (worker.joinable())
    {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }

    control->alive = true;
    ++workers;
    try
    {
        worker = std::thread (run, control, qn_ptr<qn_tile_scalelayer> (layer));
    }
    catch (const std::system_error&)
    {
        --workers;
        control->alive = false;
        std::lock_guard<std::mutex> running (control->mutex);
        control->running = false;
    }
}

bool preview_tile_thread::isRunning()
{
    std::lock_guard<std::mutex> guard (control->mutex);
    return control->running;
}

bool preview_tile_thread::waitForEnd (int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    const int poll = std::max (1, tileTiming().waitPollMs.load());
    while (control->alive.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (poll));
    }
    return true;
}

void preview_tile_thread::run (qn_ptr<Control> control, qn_ptr<qn_tile_scalelayer> layer)
{
    pthread_setname_np (pthread_self(), "PreviewThread");

    walk (*control, *layer);

    // This may be the last reference: the layer is then destroyed here, on
    // this thread, and nothing of it is touched afterwards.
    layer = nullptr;

    {
        std::lock_guard<std::mutex> guard (control->mutex);
        control->running = false;
    }
    --workers;
    control->alive = false;
}

void preview_tile_thread::walk (Control& control, qn_tile_scalelayer& scale)
{
    // The source layer, and below it the first layer that reads its tiles
    // from the file (R): the level is read there and merged up to the source.
    qn_ptr<qn_tile_layer> source = scale.finerRef();
    if (source == nullptr)
        return;
    qn_ptr<qn_tile_layer> reader = source;
    while (! reader->hasThread())
    {
        auto finer = reader->finerRef();
        if (finer == nullptr)
            return;   // nothing in the chain can read the level
        reader = std::move (finer);
    }

    int across = 0, down = 0;
    reader->getTileGrid (across, down);
    const int readerLevel = reader->getLevel();
    const int pace = previewPaceMs (across, down);

    // A tile of R at (x, y) is part of the source's tile (x >> steps,
    // y >> steps): the layers between them halve it that often.
    int steps = 0;
    for (qn_ptr<qn_tile_layer> layer = reader; layer != nullptr && layer != source && steps < 31; layer = layer->coarserRef())
        ++steps;
    const int sourceLevel = source->getLevel();
    const int attempts = 1 + std::max (0, tileTiming().failedReadRetries.load());
    int givenUp = 0;

    // A group of the source with a tile given up never completes, so its
    // other tiles would never be handed on: they go to the scale layer from
    // the source's cache as they come.
    auto handOnGroupOf = [&] (const TileKey& sourceKey) {
        if (! scale.hasGivenUpInGroup (sourceKey))
            return;
        const int x = sourceKey.x & ~1, y = sourceKey.y & ~1;
        for (const TileKey member : { TileKey { x, y, sourceLevel }, TileKey { x + 1, y, sourceLevel },
                                      TileKey { x, y + 1, sourceLevel }, TileKey { x + 1, y + 1, sourceLevel } })
        {
            qn_ptr<qn_zoom_tile_base> cached;
            if (findCachedTile (source.get(), member, cached))
                scale.putTile (cached.get(), false);
        }
    };

    reader->prefetchLevel (readerLevel);

    // For window tests that time the picture: the time spent reading, and
    // what the machine's load added to the paced pass (sleeps that overran
    // their pace, and the time a read waited for a processor, but never a
    // read that stalled).
    using Clock = std::chrono::steady_clock;
    const bool told = qn_test_events::enabled();
    Clock::duration held {}, reads {};

    TileOrderIterator order;
    while (! control.stop.load() && ! scale.isComplete())
    {
        order.reset (across, down, readerLevel);
        for (;;)
        {
            if (pace > 0)
            {
                const auto asleep = Clock::now();
                std::this_thread::sleep_for (std::chrono::milliseconds (pace));
                held += std::max (Clock::duration {}, Clock::now() - asleep - std::chrono::milliseconds (pace));
            }
            if (control.stop.load())
                break;
            int column = 0, row = 0;
            if (order.next (column, row))
                break;
            if (column >= across || row >= down)
                continue;

            const TileKey key { column, row, readerLevel };
            const TileKey sourceKey { column >> steps, row >> steps, sourceLevel };
            if (scale.isGivenUp (sourceKey))
                continue;   // its part is given up already: nothing of it is shown

            // Tried as often as the workers try a tile, unless they have
            // given it up already.
            qn_ptr<qn_zoom_tile_base> tile;
            const auto reading = Clock::now();
            const auto waitedBefore = told ? qn_test_events::readyWaitNs() : -1;
            for (int attempt = 0; attempt < attempts && tile == nullptr && ! control.stop.load(); ++attempt)
            {
                if (reader->isTileUnreadable (key))
                    break;
                getTileBlocking (reader.get(), key, &tile);
            }
            reads += Clock::now() - reading;
            const auto waitedAfter = waitedBefore >= 0 ? qn_test_events::readyWaitNs() : -1;
            if (waitedAfter >= waitedBefore && waitedBefore >= 0)
                held += std::chrono::nanoseconds (waitedAfter - waitedBefore);
            if (control.stop.load())
                break;
            if (tile != nullptr)
                reader->putTile (tile.get(), true);
            else if (scale.giveUpTile (sourceKey))
                ++givenUp;
            tile = nullptr;
            handOnGroupOf (sourceKey);

            // The memory of the thumbnail chain stays bounded: the tile's
            // pixels have gone into the cache and up the chain, so its
            // finished result (the whole-level prefetch files one for every
            // tile) is let go for the thumbnail, the backlog of prefetched
            // results is cut back as the views cut theirs, and the layers
            // between the source and the reader drop their composed groups.
            if (auto thread = reader->threadRef())
            {
                TileResult taken;
                takeFinishedTile (key, thread.get(), Requester_Thumbnail, taken);
                trimResults (thread.get(), Requester_Thumbnail, false);
            }
            trimTileCache (source.get(), false);

            if (scale.isComplete())
                break;
        }
    }

    // The picture is made and nothing of the chain is wanted any more: the
    // level's thread lets go of the thumbnail's share of its queues (the
    // rest of the whole-level prefetch, which the walk may have read itself,
    // would otherwise be read and held for nobody) and the chain's layers
    // that are not small let go of their tiles.
    if (scale.isComplete())
    {
        if (auto thread = reader->threadRef())
            thread->getQueue().withdraw (Requester_Thumbnail);
        trimTileCache (source.get(), true);
    }

    const auto ms = [] (Clock::duration d) { return std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (d).count()); };
    if (scale.isComplete() && told)
        qn_test_events::post ("preview-done", "grid=" + std::to_string (across) + "x" + std::to_string (down)
                                              + " pace=" + std::to_string (pace) + " reads=" + ms (reads) + " held=" + ms (held)
                                              + (givenUp > 0 ? " unreadable=" + std::to_string (givenUp) : std::string()));
}

//==============================================================================
qn_tile_scalelayer::qn_tile_scalelayer()
{
    level = -1;
}

qn_tile_scalelayer::~qn_tile_scalelayer() = default;

void qn_tile_scalelayer::onLastRelease()
{
    previewThread.setStopFlag();
}

void qn_tile_scalelayer::getSize (int& outWidth, int& outHeight)
{
    outWidth = previewWidth;
    outHeight = previewHeight;
}

void qn_tile_scalelayer::getTileGrid (int& outAcross, int& outDown)
{
    outAcross = 1;
    outDown = 1;
}

void qn_tile_scalelayer::getEdgeSizes (int& outWidth, int& outHeight)
{
    outWidth = previewWidth;
    outHeight = previewHeight;
}

void qn_tile_scalelayer::getTileSize (int& outWidth, int& outHeight)
{
    outWidth = previewWidth;
    outHeight = previewHeight;
}

double qn_tile_scalelayer::getPreviewScale()
{
    return width == 0 ? 1.0 : static_cast<double> (previewWidth) / width;
}

bool qn_tile_scalelayer::isComplete()
{
    qn_scoped_lock guard (lock);
    return complete;
}

qn_ptr<imageContainer> qn_tile_scalelayer::getWholeLevelBuffer()
{
    qn_scoped_lock guard (lock);
    return wholeLevel;
}

bool qn_tile_scalelayer::updateGeometry()
{
    if (! qn_tile_layer::updateGeometry())
        return false;

    qn_scoped_lock guard (lock);
    if (wholeLevel == nullptr || wholeLevel->getWidth() != width || wholeLevel->getHeight() != height)
    {
        auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (buffer == nullptr || ! buffer->create (PixelType_RGB, width, height, false))
            return false;
        wholeLevel = std::move (buffer);
    }
    if (previewWidth > 0 && previewHeight > 0
        && (preview == nullptr || preview->getWidth() != previewWidth || preview->getHeight() != previewHeight))
    {
        auto buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (buffer == nullptr || ! buffer->create (PixelType_RGB, previewWidth, previewHeight, false))
            return false;
        buffer->fill (255);
        preview = std::move (buffer);
        previewMade = false;
    }
    small = 1;
    return true;
}

bool qn_tile_scalelayer::copyIntoWholeLevel (qn_zoom_tile_base& tile)
{
    qn_ptr<imageContainer> pixels;
    if (! tile.getContainer (pixels, -1) || ! pixels->isAllocated())
        return false;

    const int dx = tile.getX() * tileWidth;
    const int dy = tile.getY() * tileHeight;
    const int w = std::min (pixels->getWidth(), wholeLevel->getWidth() - dx);
    const int h = std::min (pixels->getHeight(), wholeLevel->getHeight() - dy);
    if (w <= 0 || h <= 0)
        return false;

    // The tile's buffer is shared with the main view and the magnifier
    // through the thread's results: it is read, never converted or locked.
    if (pixels->getType() == PixelType_RGB)
    {
        uint8_t* data = nullptr;
        int step = 0;
        wholeLevel->lock (data, step);
        const bool copied = pixels->copyDataTo (data + static_cast<ptrdiff_t> (dy) * step + static_cast<ptrdiff_t> (dx) * 3,
                                                0, h, w, step);
        wholeLevel->unlock();
        return copied;
    }

    auto converted = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (converted == nullptr || ! converted->create (pixels->getType(), w, h, false))
        return false;
    uint8_t* data = nullptr;
    int step = 0;
    converted->lock (data, step);
    const bool copied = pixels->copyDataTo (data, 0, h, w, step);
    converted->unlock();
    return copied && converted->convertTo (PixelType_RGB)
        && wholeLevel->copyRegionFrom (converted.get(), 0, 0, dx, dy, w, h);
}

bool qn_tile_scalelayer::putTile (qn_zoom_tile_base* tile, bool)
{
    if (tile == nullptr)
        return false;

    qn_scoped_lock guard (lock);
    if (complete)
        return true;   // the level is whole; a late delivery changes nothing
    if (wholeLevel == nullptr)
        return false;

    bool stored = false;
    if (! storeTile (tile, false, stored))
        return false;
    if (! stored)
        return true;   // a tile already held
    // A tile given up that arrives after all (read by a worker that tried
    // it later) is shown.
    givenUp.erase (tile->getKey());
    if (! copyIntoWholeLevel (*tile))
        return false;

    if (int64_t (cachedCount) + int64_t (givenUp.size()) >= int64_t (across) * down)
        complete = true;
    return true;
}

bool qn_tile_scalelayer::giveUpTile (const TileKey& key)
{
    qn_scoped_lock guard (lock);
    if (complete || wholeLevel == nullptr || key.level != level || ! keyOnGrid (key) || lookupCached (key, nullptr))
        return false;
    if (! givenUp.insert (key).second)
        return true;

    // Its part of the level stays white: the preview's blur at its edges is
    // then light, and the views draw the hatch over it.
    const int dx = key.x * tileWidth;
    const int dy = key.y * tileHeight;
    const int w = std::min (tileWidth, wholeLevel->getWidth() - dx);
    const int h = std::min (tileHeight, wholeLevel->getHeight() - dy);
    if (w > 0 && h > 0)
    {
        uint8_t* data = nullptr;
        int step = 0;
        wholeLevel->lock (data, step);
        for (int y = 0; y < h; ++y)
            std::memset (data + static_cast<ptrdiff_t> (dy + y) * step + static_cast<ptrdiff_t> (dx) * 3, 255, size_t (w) * 3);
        wholeLevel->unlock();
    }

    if (int64_t (cachedCount) + int64_t (givenUp.size()) >= int64_t (across) * down)
        complete = true;
    return true;
}

bool qn_tile_scalelayer::isGivenUp (const TileKey& key)
{
    qn_scoped_lock guard (lock);
    return givenUp.count (key) != 0;
}

bool qn_tile_scalelayer::hasGivenUpInGroup (const TileKey& key)
{
    qn_scoped_lock guard (lock);
    const int x = key.x & ~1, y = key.y & ~1;
    for (const TileKey member : { TileKey { x, y, key.level }, TileKey { x + 1, y, key.level },
                                  TileKey { x, y + 1, key.level }, TileKey { x + 1, y + 1, key.level } })
        if (givenUp.count (member) != 0)
            return true;
    return false;
}

std::vector<qn_tile_scalelayer::PreviewArea> qn_tile_scalelayer::getGivenUpAreas()
{
    qn_scoped_lock guard (lock);
    std::vector<PreviewArea> areas;
    if (width <= 0 || height <= 0 || previewWidth <= 0 || previewHeight <= 0)
        return areas;

    // The level's pixels [from, to) on one axis, in preview pixels rounded outward.
    auto span = [] (int64_t from, int64_t to, int64_t levelSize, int64_t previewSize, int32_t& start, int32_t& length) {
        to = std::min (to, levelSize);
        const int64_t first = from * previewSize / levelSize;
        const int64_t end = std::min (previewSize, (to * previewSize + levelSize - 1) / levelSize);
        start = static_cast<int32_t> (first);
        length = static_cast<int32_t> (std::max<int64_t> (0, end - first));
    };
    for (const TileKey& key : givenUp)
    {
        PreviewArea area;
        span (int64_t (key.x) * tileWidth, int64_t (key.x + 1) * tileWidth, width, previewWidth, area.x, area.width);
        span (int64_t (key.y) * tileHeight, int64_t (key.y + 1) * tileHeight, height, previewHeight, area.y, area.height);
        if (area.width > 0 && area.height > 0)
            areas.push_back (area);
    }
    return areas;
}

bool qn_tile_scalelayer::getTile (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out, bool)
{
    qn_scoped_lock guard (lock);
    if (! complete || key.level != level || key.x != 0 || key.y != 0)
        return false;
    if (wholeLevel == nullptr || preview == nullptr)
        return false;

    // The preview is made once; a buffer handed out is shared and is never
    // written again.
    if (! previewMade)
    {
        auto made = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (made == nullptr
            || ! made->resizeFrom (wholeLevel.get(), 0, 0, width, height, previewWidth, previewHeight, ResizeMethod_Cubic))
            return false;
        preview = std::move (made);
        previewMade = true;
    }

    if (out != nullptr)
    {
        auto tile = qn_ptr<qn_zoom_tile_base>::adopt (createZoomTile());
        if (tile == nullptr)
            return false;
        setTilePosition (key, tile.get());
        tile->setContainer (preview.get());
        *out = std::move (tile);
    }

    quads.clear();
    previewThread.setStopFlag();
    return true;
}

bool qn_tile_scalelayer::requestTile (const TileKey& key)
{
    {
        qn_scoped_lock guard (lock);
        if (complete)
            return false;
    }
    if (key.x != 0 || key.y != 0 || key.level != level)
        return false;

    auto source = finerRef();
    if (source == nullptr)
        return false;

    const int sourceLevel = source->getLevel();
    for (int column = 0; column < across; ++column)
        for (int row = 0; row < down; ++row)
            source->requestTile ({ column, row, sourceLevel });
    return true;
}

void qn_tile_scalelayer::shutdown()
{
    previewThread.setStopFlag();
    previewThread.waitForEnd (previewTiming().stopWaitMs.load());
    qn_tile_layer::shutdown();
}

//==============================================================================
qn_tile_scalelayer* createScaleLayer()
{
    auto* layer = new qn_tile_scalelayer();
    layer->addRef();
    return layer;
}

void startPreview (qn_tile_scalelayer* layer)
{
    if (layer != nullptr)
        layer->previewThread.start (layer);
}
