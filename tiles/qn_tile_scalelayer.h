#pragma once
// The end of a filmstrip thumbnail's chain (whose picture is also the
// document's overview): a layer with the size and tile grid of the chain
// layer chosen as the thumbnail's source, which caches nothing for display.
// It copies every tile it receives into one RGB buffer of the whole level and,
// once every tile has arrived, resizes that buffer into a preview of the
// requested size, handed out as the single tile (0, 0).
//
// Its "PreviewThread" drives the loading: it reads the level, tile by tile in
// TileOrderIterator order, through the blocking lookup, pacing itself so that
// one pass lasts about five seconds. A tile whose reads fail as often as the
// tile workers try theirs is given up: it counts as arrived, so the preview
// still comes, and the views draw its part of the preview as unreadable.
//
// The preview worker's state lives outside the layer it serves: the worker
// holds its own reference to the layer and to its control flags, so the
// worker may drop the last reference to the layer (the layer is then
// destroyed on the worker, which lets go of its own thread object instead of
// waiting for itself).

#include "tiles/qn_tile_layer.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The preview's pacing and stop wait, in one place so tests can shorten them.
struct qn_preview_timing
{
    std::atomic<int> passBudgetMs { 5000 };    // one pass over the level
    std::atomic<int> minPaceMs { 10 };
    std::atomic<int> maxPaceMs { 100 };
    std::atomic<int> stopWaitMs { 500 };       // shutdown waits this long for the worker
};

qn_preview_timing& previewTiming();

// The pause before each tile of an across x down level: 5000 / tiles in
// integer division, clamped to 10..100 ms; the longest pause for an empty grid.
int previewPaceMs (int across, int down);

class qn_tile_scalelayer;

// The "PreviewThread" of a scale layer.
class preview_tile_thread
{
public:
    preview_tile_thread();
    ~preview_tile_thread();

    preview_tile_thread (const preview_tile_thread&) = delete;
    preview_tile_thread& operator= (const preview_tile_thread&) = delete;

    // Starts the worker for layer, unless one runs (its stop flag is then cleared).
    void start (qn_tile_scalelayer* layer);

    void setStopFlag() { control->stop = true; }
    bool isRunning();

    // Polls every few milliseconds up to ms for the worker to end; never kills.
    bool waitForEnd (int ms);

    // Preview workers that have started and not yet returned, in the process.
    static int liveWorkers() { return workers.load(); }

private:
    struct Control : public qn_refcount
    {
        std::atomic<bool> stop { false };
        std::atomic<bool> alive { false };
        std::mutex mutex;       // guards running
        bool running = false;
    };

    static void run (qn_ptr<Control> control, qn_ptr<qn_tile_scalelayer> layer);
    static void walk (Control& control, qn_tile_scalelayer& layer);

    std::mutex startMutex;
    qn_ptr<Control> control;
    std::thread worker;

    static std::atomic<int> workers;
};

class qn_tile_scalelayer : public qn_tile_layer
{
public:
    qn_tile_scalelayer();
    ~qn_tile_scalelayer() override;

    // Stops the preview worker (which cannot be running any more: it holds a
    // reference while it runs).
    void onLastRelease() override;

    void getSize (int& outWidth, int& outHeight) override;
    void getTileGrid (int& outAcross, int& outDown) override;
    void getEdgeSizes (int& outWidth, int& outHeight) override;
    void getTileSize (int& outWidth, int& outHeight) override;
    bool requestTile (const TileKey& key) override;
    void shutdown() override;
    bool getTile (const TileKey& key, qn_ptr<qn_zoom_tile_base>* out, bool consume) override;
    bool putTile (qn_zoom_tile_base* tile, bool consume) override;
    bool isScaleLayer() override { return true; }
    double getPreviewScale() override;
    bool updateGeometry() override;

    void setPreviewSize (int width, int height) { previewWidth = width; previewHeight = height; }

    // Every tile of the level has arrived or been given up (latched: later
    // deliveries change nothing).
    bool isComplete();

    // Gives up the level's tile at key: it will not come (its reads, or
    // those of a tile it is merged from, failed at every retry). Its part
    // of the whole-level buffer is cleared to white. False once the level is
    // complete, for a key off the grid and for a tile that has arrived.
    bool giveUpTile (const TileKey& key);
    // Whether the tile at key was given up.
    bool isGivenUp (const TileKey& key);
    // Whether any tile of the 2 x 2 group holding key was given up.
    bool hasGivenUpInGroup (const TileKey& key);
    // The given-up tiles' parts of the preview, in preview pixels of the
    // file's orientation, each rounded outward to whole pixels.
    struct PreviewArea
    {
        int32_t x = 0, y = 0, width = 0, height = 0;
        bool operator== (const PreviewArea& other) const
        {
            return x == other.x && y == other.y && width == other.width && height == other.height;
        }
    };
    std::vector<PreviewArea> getGivenUpAreas();

    // A reference to the whole-level buffer, for inspection by tests.
    qn_ptr<imageContainer> getWholeLevelBuffer();

    preview_tile_thread& getPreviewThread() { return previewThread; }

private:
    friend void startPreview (qn_tile_scalelayer*);
    friend class preview_tile_thread;

    bool copyIntoWholeLevel (qn_zoom_tile_base& tile);

    preview_tile_thread previewThread;
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    qn_ptr<imageContainer> wholeLevel;
    qn_ptr<imageContainer> preview;
    bool previewMade = false;
    bool complete = false;
    std::set<TileKey> givenUp;     // tiles of the level that will not come
};

// A new scale layer (level -1, no buffers) holding one reference.
qn_tile_scalelayer* createScaleLayer();

// Starts the preview worker with a reference of its own to the layer.
void startPreview (qn_tile_scalelayer* layer);
