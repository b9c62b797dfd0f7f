#pragma once
// The intensity profile's sampling: one full-resolution image row read, tile
// by tile, through the blocking lookup of a view's level chain, on a worker
// thread named "GraphThread". Plain code over the chain root, the tile
// holders, the view's channel and a cancel flag; no toolkit, so the threaded
// part is exercised as it is under ThreadSanitizer.
//
// Every row request starts a pass: a generation number, a worker of its own,
// its own samples, and counted references to the layer and the tiles it
// reads. Before a new pass starts, the running one is cancelled and waited
// for, polling every 5 ms for at most stopWaitMs. A pass that is still
// blocked in a tile read after that is abandoned: never killed and never
// deleted under its worker; it ends by itself and frees what it holds, and
// the next pass runs on a new worker without its holders. A pass that
// completes posts its generation; only the current generation's samples can
// be taken, so a message that was queued before the row changed is ignored.
//
// The tiles a pass holds are the layer's cached tiles, which the message
// thread renders at the same time: they are only ever read, through
// peekData() and getStep(), never locked (the lock count is a plain field).

#include "core/qn_refcount.h"
#include "graph/GraphSamples.h"
#include "tiles/qn_tile_layer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

// Timing and bookkeeping shared by every sampler.
struct GraphSamplerTiming
{
    // How long setRow and the destructor wait for a cancelled pass.
    static inline std::atomic<int> stopWaitMs { 5000 };
    static constexpr int pollMs = 5;

    // Workers whose thread function has not returned yet (tests wait for 0).
    static inline std::atomic<int> liveWorkers { 0 };
    // Passes alive, abandoned ones included.
    static inline std::atomic<int> livePasses { 0 };
};

enum class GraphPassEnd
{
    none,        // not run yet
    posted,      // every sample read, generation posted
    cancelled,   // cancel was seen: no samples, no message
    failed,      // a tile could not be read or held unexpected pixels: no message
};

// One run over one row. Holder is a tile-map record with init (column, row,
// level), setTile (tile, fullResolution) and getTileContainer (out): the
// view's ViewTile in the viewer.
template <class Holder>
class GraphPass
{
public:
    using Post = std::function<void (int generation)>;

    GraphPass (int passGeneration, qn_tile_layer* chainRoot, int32_t viewChannel, int32_t passRow,
               std::vector<Holder> tileHolders, Post postResult)
        : generation (passGeneration), layer (chainRoot), channel (viewChannel), row (passRow),
          holders (std::move (tileHolders)), post (std::move (postResult))
    {
        GraphSamplerTiming::livePasses.fetch_add (1);
    }

    ~GraphPass() { GraphSamplerTiming::livePasses.fetch_sub (1); }

    GraphPass (const GraphPass&) = delete;
    GraphPass& operator= (const GraphPass&) = delete;

    // The pass itself, on the worker.
    GraphPassEnd run()
    {
        end = read();
        if (end == GraphPassEnd::posted)
        {
            // Nothing of the pass's samples is touched after this: the
            // message thread may take them as soon as the message arrives.
            resultReady.store (true, std::memory_order_release);
            if (post)
                post (generation);
        }
        return end;
    }

    const int generation;
    const qn_ptr<qn_tile_layer> layer;
    const int32_t channel;
    const int32_t row;

    // Worker-owned while the pass runs; the owner may take them once
    // `finished` is set (holders) or `resultReady` is set (samples).
    std::vector<Holder> holders;
    GraphSamples samples;
    GraphPassEnd end = GraphPassEnd::none;

    std::atomic<bool> cancel { false };
    std::atomic<bool> resultReady { false };
    std::atomic<bool> finished { false };

private:
    bool cancelled() const { return cancel.load (std::memory_order_relaxed); }

    GraphPassEnd read()
    {
        samples.clear();
        if (layer == nullptr || cancelled())
            return GraphPassEnd::cancelled;

        int width = 0, height = 0, tileWidth = 0, tileHeight = 0, across = 0, down = 0;
        layer->getSize (width, height);
        layer->getTileSize (tileWidth, tileHeight);
        layer->getTileGrid (across, down);
        const int level = layer->getLevel();
        if (row < 0 || row >= height || width <= 0 || tileWidth <= 0 || tileHeight <= 0 || across <= 0
            || int64_t (across) * tileWidth < width)
            return GraphPassEnd::failed;

        const int tileRow = row / tileHeight;

        // Holders come from an earlier pass on the same tile row; anything
        // else is read again.
        if (! holders.empty() && (holders.size() != size_t (across) || holders.front().row != tileRow))
            holders.clear();

        if (holders.empty())
        {
            holders.reserve (size_t (across));
            for (int column = 0; column < across; ++column)
            {
                if (cancelled())
                {
                    holders.clear();
                    return GraphPassEnd::cancelled;
                }
                qn_ptr<qn_zoom_tile_base> tile;
                if (! getTileBlocking (layer.get(), TileKey { column, tileRow, level }, &tile) || tile == nullptr)
                {
                    holders.clear();
                    return GraphPassEnd::failed;
                }
                Holder holder;
                holder.init (column, tileRow, level);
                holder.setTile (tile.get(), false);
                holders.push_back (std::move (holder));
            }
        }

        qn_ptr<imageContainer> first;
        if (! holders.front().getTileContainer (first) || first == nullptr)
            return GraphPassEnd::failed;

        GraphPixelLayout layout;
        if (! graphPixelLayout (channel, first->getType(), layout))
            return GraphPassEnd::failed;

        std::vector<int32_t>* arrays[3] = { nullptr, nullptr, nullptr };
        for (int i = 0; i < layout.count; ++i)
        {
            arrays[i] = &samples[layout.keys[i]];
            arrays[i]->reserve (size_t (width));
        }
        const int32_t maxValue = graphMaxValue (channel);
        const int rowInTile = row % tileHeight;
        const int pixelBytes = layout.bytesPerValue * layout.valuesPerPixel;

        for (int column = 0; column < across; ++column)
        {
            const int firstX = column * tileWidth;
            if (firstX >= width)
                break;
            const int columns = std::min (tileWidth, width - firstX);

            qn_ptr<imageContainer> pixels;
            if (! holders[size_t (column)].getTileContainer (pixels) || pixels == nullptr)
                return GraphPassEnd::failed;
            const uint8_t* data = pixels->peekData();
            if (data == nullptr || pixels->getType() != first->getType() || pixels->getWidth() < columns
                || pixels->getHeight() <= rowInTile || int64_t (pixels->getStep()) < int64_t (columns) * pixelBytes)
                return GraphPassEnd::failed;

            const uint8_t* line = data + size_t (rowInTile) * size_t (pixels->getStep());
            for (int x = 0; x < columns; ++x)
            {
                if (cancelled())
                {
                    samples.clear();
                    return GraphPassEnd::cancelled;
                }
                const uint8_t* pixel = line + size_t (x) * size_t (pixelBytes);
                for (int i = 0; i < layout.count; ++i)
                {
                    int32_t value;
                    if (layout.bytesPerValue == 2)
                    {
                        uint16_t v16;
                        std::memcpy (&v16, pixel + 2 * layout.offsets[i], sizeof (v16));
                        value = v16;
                    }
                    else
                    {
                        value = pixel[layout.offsets[i]];
                    }
                    arrays[i]->push_back (maxValue - value);
                }
            }
        }

        if (cancelled())
        {
            samples.clear();
            return GraphPassEnd::cancelled;
        }
        return GraphPassEnd::posted;
    }

    Post post;
};

// The sampling of one panel: the row, the holders kept between passes on one
// tile row, and the current pass. Every operation runs on the owner's
// (message) thread; only passes run on workers.
template <class Holder>
class GraphSampler
{
public:
    using Pass = GraphPass<Holder>;
    using Post = typename Pass::Post;

    // post is called on the worker with the generation of a completed pass.
    GraphSampler (qn_tile_layer* chainRoot, int32_t viewChannel, Post postResult)
        : root (chainRoot), channel (viewChannel), post (std::move (postResult)) {}

    ~GraphSampler() { stop(); }

    GraphSampler (const GraphSampler&) = delete;
    GraphSampler& operator= (const GraphSampler&) = delete;

    // The only way to start a pass: the running one is stopped, the row
    // clamped into the image (a negative row becomes 0), the holders dropped
    // when the tile row changes, and a new pass started. Without a chain
    // nothing is started and the row stays.
    void setRow (int32_t newRow)
    {
        stop();
        if (newRow < 0)
            newRow = 0;
        if (root == nullptr)
            return;

        int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
        root->getSize (width, height);
        root->getTileSize (tileWidth, tileHeight);
        if (height <= 0 || tileHeight <= 0)
            return;
        if (newRow >= height)
            newRow = height - 1;
        if (row < 0 || newRow / tileHeight != row / tileHeight)
            holders.clear();

        row = newRow;
        ++generation;
        current = std::make_shared<Pass> (generation, root.get(), channel, row, std::move (holders), post);
        holders.clear();
        startWorker (current);
    }

    // Cancels the running pass and waits for it (polls of 5 ms, at most
    // stopWaitMs). True when no pass is left running; false when the pass
    // had to be abandoned (its holders go with it).
    bool stop()
    {
        if (current == nullptr)
            return true;
        if (! current->finished.load (std::memory_order_acquire))
        {
            current->cancel.store (true, std::memory_order_relaxed);
            // A pass sees cancel within a pixel unless a read blocks it: a
            // short look first, so that stepping rows quickly does not pay
            // a whole poll for every step.
            const auto glance = std::chrono::steady_clock::now() + std::chrono::microseconds (1000);
            while (! current->finished.load (std::memory_order_acquire) && std::chrono::steady_clock::now() < glance)
                std::this_thread::yield();
            const int limit = GraphSamplerTiming::stopWaitMs.load();
            for (int waited = 0; waited < limit && ! current->finished.load (std::memory_order_acquire);
                 waited += GraphSamplerTiming::pollMs)
                std::this_thread::sleep_for (std::chrono::milliseconds (GraphSamplerTiming::pollMs));
        }
        if (! current->finished.load (std::memory_order_acquire))
        {
            current = nullptr;
            holders.clear();
            return false;
        }
        if (! current->holders.empty())
            holders = std::move (current->holders);
        current->holders.clear();
        return true;
    }

    // The samples of a completed pass, moved out once; only for the current
    // generation (a stale message finds nothing).
    bool takeSamples (int passGeneration, GraphSamples& out, int32_t& outRow)
    {
        if (current == nullptr || passGeneration != current->generation
            || ! current->resultReady.load (std::memory_order_acquire))
            return false;
        out = std::move (current->samples);
        current->samples.clear();
        current->resultReady.store (false, std::memory_order_relaxed);
        outRow = current->row;
        return true;
    }

    void setChannel (int32_t viewChannel) { channel = viewChannel; }
    int32_t getChannel() const { return channel; }

    int32_t getRow() const { return row; }
    int getGeneration() const { return generation; }
    qn_tile_layer* getRoot() const { return root.get(); }

    // The full-resolution level's last row (0 without a chain).
    int32_t getLastRow() const
    {
        if (root == nullptr)
            return 0;
        int width = 0, height = 0;
        root->getSize (width, height);
        return std::max (0, height - 1);
    }

    bool canMoveDown() const
    {
        if (root == nullptr)
            return row < 0;
        int width = 0, height = 0;
        root->getSize (width, height);
        return row < height - 1;
    }

    // A pass has been started and has not finished yet.
    bool isRunning() const { return current != nullptr && ! current->finished.load (std::memory_order_acquire); }

    // Holders kept for the next pass (while no pass runs), for tests and memory figures.
    const std::vector<Holder>& getHolders() const { return holders; }
    // The current pass (null when none or abandoned), for tests.
    const std::shared_ptr<Pass>& getCurrentPass() const { return current; }

private:
    static void startWorker (std::shared_ptr<Pass> pass)
    {
        GraphSamplerTiming::liveWorkers.fetch_add (1);
        try
        {
            std::thread worker ([pass]() mutable
            {
                pthread_setname_np (pthread_self(), "GraphThread");
                pass->run();
                pass->finished.store (true, std::memory_order_release);
                pass = nullptr;   // an abandoned pass is freed here, on its worker
                GraphSamplerTiming::liveWorkers.fetch_sub (1);
            });
            worker.detach();
        }
        catch (...)
        {
            // No thread: the pass ends at once, without a message.
            pass->end = GraphPassEnd::failed;
            pass->finished.store (true, std::memory_order_release);
            GraphSamplerTiming::liveWorkers.fetch_sub (1);
        }
    }

    qn_ptr<qn_tile_layer> root;
    int32_t channel;
    Post post;
    std::shared_ptr<Pass> current;
    std::vector<Holder> holders;
    int32_t row = -1;
    int generation = 0;
};
