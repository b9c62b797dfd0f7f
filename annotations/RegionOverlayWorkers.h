#pragma once
// The threads that draw the tiles of every document's overlay: a few
// workers, shared by all documents, each drawing one tile at a time from a
// snapshot of the regions (plain data) and nothing else. A document's
// overlay hands in requests through its own queue and takes the finished
// tiles back when it polls, on the message thread, as the views take image
// tiles; the workers never call it back.
//
// A request that no longer matters (its tile was touched by a change, the
// view zoomed, the document closed) is cancelled: a worker skips it, or stops
// drawing it between two regions and drops what it drew. Closing a queue
// cancels all of it at once; a worker busy with one of its tiles holds
// nothing but counted references to the request and its snapshot, and lets
// them go when it stops. The workers end when the application shuts down
// (each by its own flag; nothing waits on a time-out).

#include "annotations/RegionTilePainter.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace region_overlay
{
    // One tile to draw, and once drawn, what it came to.
    struct Request
    {
        std::shared_ptr<const region_snapshot::Snapshot> snapshot;
        region_tiles::Layout layout;
        juce::Rectangle<int> area;   // the tile's rectangle of the view
        // When given, the tile is a stand-in scaled from these instead.
        std::shared_ptr<const region_tiles::Drawn> scaledFrom;
        std::atomic<bool> cancelled { false };

        // Set by the worker that drew it.
        region_tiles::Tile tile;
    };

    // One overlay's requests and finished tiles.
    class Queue
    {
    public:
        // How many tiles of this queue workers drew to the end, and how many
        // they stopped drawing half-way, cancelled (for tests).
        size_t tilesDrawn() const { return drawn.load(); }
        size_t tilesStopped() const { return stopped.load(); }

    private:
        friend class Workers;
        // Guarded by the workers' lock.
        std::deque<std::shared_ptr<Request>> pending;
        std::vector<std::shared_ptr<Request>> working, finished;
        bool closed = false;
        std::atomic<size_t> drawn { 0 }, stopped { 0 };
    };

    class Workers : public juce::DeletedAtShutdown
    {
    public:
        ~Workers() override;

        // The workers, started with the first request.
        static Workers& get();

        // A request first in line is taken before those of its queue asked
        // for earlier.
        void submit (const std::shared_ptr<Queue>& queue, std::shared_ptr<Request> request, bool firstInLine = false);
        // The tiles of the queue finished since the last call.
        std::vector<std::shared_ptr<Request>> takeFinished (Queue& queue);
        // Cancels every request of the queue; nothing of it is handed back
        // after this.
        void close (Queue& queue);
        // Whether a worker is drawing a tile of the queue (for tests).
        bool isBusyWith (const Queue& queue);

        int getNumThreads() const { return static_cast<int> (threads.size()); }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Workers)

    private:
        Workers() = default;

        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        std::vector<std::thread> threads;
        // The queues with requests waiting, taken in turn.
        std::vector<std::shared_ptr<Queue>> waiting;
        size_t turn = 0;
        // The requests being drawn, of every queue.
        std::vector<Request*> drawing;

        void start();
        void run();
    };
}
