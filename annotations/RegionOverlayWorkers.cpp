/*
 * Runs overlay drawings on a small pool of threads shared by every overlay; the pool is created on
 * first use and its threads start on the first submit. One mutex guards each queue's pending,
 * working and finished lists and the list of queues waiting. Threads take one request from each
 * waiting queue in turn, draw it outside the lock, and move it to finished unless it was cancelled
 * or its queue closed. Owners collect results with takeFinished; close and the destructor cancel
 * requests through their shared flags, and the destructor joins the threads.
 */
#include "annotations/RegionOverlayWorkers.h"

#include <algorithm>

namespace region_overlay
{
    JUCE_IMPLEMENT_SINGLETON (Workers)

    Workers& Workers::get()
    {
        // Creates the instance on the first call.
        return *getInstance();
    }

    Workers::~Workers()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Set under the lock: threads return on waking, and submit ignores later requests.
            stopping = true;
            for (auto& queue : waiting)
            {
                for (auto& request : queue->pending)
                    request->cancelled.store (true);
                queue->pending.clear();
            }
            waiting.clear();
            // A tile being drawn stops at its next region.
            for (auto* request : drawing)
                request->cancelled.store (true);
        }
        // Wakes every idle thread so each sees stopping and returns; joining then waits for those
        // still drawing.
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
        clearSingletonInstance();
    }

    void Workers::start()
    {
        // Half the cores, at most four: the tile threads of the slides read
        // and decode beside them.
        const int cores = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
        const int count = std::clamp (cores / 2, 1, 4);
        for (int i = 0; i < count; ++i)
            threads.emplace_back ([this] { run(); });
    }

    void Workers::submit (const std::shared_ptr<Queue>& queue, std::shared_ptr<Request> request, bool firstInLine)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The request is dropped once stopping or closed.
            if (stopping || queue->closed)
                return;
            // Threads start with the first request, under the lock, so only once.
            if (threads.empty())
                start();
            if (firstInLine)
                queue->pending.push_front (std::move (request));
            else
                queue->pending.push_back (std::move (request));
            // A queue is listed once, however many requests it holds.
            if (std::find (waiting.begin(), waiting.end(), queue) == waiting.end())
                waiting.push_back (queue);
        }
        // Notified after the lock is released; one thread is enough for one request.
        wake.notify_one();
    }

    std::vector<std::shared_ptr<Request>> Workers::takeFinished (Queue& queue)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Hands over the finished list and leaves it empty.
        return std::exchange (queue.finished, {});
    }

    void Workers::close (Queue& queue)
    {
        std::deque<std::shared_ptr<Request>> dropped;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            queue.closed = true;
            for (auto& request : queue.pending)
                request->cancelled.store (true);
            for (auto& request : queue.working)
                request->cancelled.store (true);
            dropped = std::exchange (queue.pending, {});
            // Requests already being drawn stay in working; run discards their results because the
            // queue is closed.
            queue.finished.clear();
            waiting.erase (std::remove_if (waiting.begin(), waiting.end(),
                                           [&queue] (const std::shared_ptr<Queue>& q) { return q.get() == &queue; }),
                           waiting.end());
        }
        // The requests (and the snapshots they hold) go outside the lock.
    }

    bool Workers::isBusyWith (const Queue& queue)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ! queue.working.empty();
    }

    void Workers::run()
    {
        for (;;)
        {
            std::shared_ptr<Queue> queue;
            std::shared_ptr<Request> request;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return stopping || ! waiting.empty(); });
                if (stopping)
                    return;

                // The queues in turn, a request of each; a cancelled request
                // is dropped on the way.
                turn %= waiting.size();
                queue = waiting[turn];
                while (! queue->pending.empty() && request == nullptr)
                {
                    request = std::move (queue->pending.front());
                    queue->pending.pop_front();
                    if (request->cancelled.load())
                        request = nullptr;
                }
                // An emptied queue leaves the list and turn stays put, since the next queue moves
                // into its place.
                if (queue->pending.empty())
                    waiting.erase (waiting.begin() + static_cast<std::ptrdiff_t> (turn));
                else
                    ++turn;
                // Only cancelled requests were found; the loop waits again or takes the next
                // queue.
                if (request == nullptr)
                    continue;
                // Listed so that close and the destructor can cancel it while it is drawn.
                queue->working.push_back (request);
                drawing.push_back (request.get());
            }

            // Drawn outside the lock; both painters are given the request's cancelled flag.
            auto tile = request->scaledFrom != nullptr
                            ? region_tiles::paintScaled (*request->scaledFrom, request->layout, request->area, &request->cancelled)
                            : region_tiles::paintTile (*request->snapshot, request->layout, request->area, &request->cancelled);

            {
                const std::lock_guard<std::mutex> lock (mutex);
                queue->working.erase (std::find (queue->working.begin(), queue->working.end(), request));
                drawing.erase (std::find (drawing.begin(), drawing.end(), request.get()));
                // A drawing stopped part way is only counted; a result from a cancelled request or
                // a closed queue is dropped.
                if (tile.stopped)
                    queue->stopped.fetch_add (1);
                else if (! queue->closed && ! request->cancelled.load())
                {
                    request->tile = std::move (tile);
                    queue->finished.push_back (request);
                    queue->drawn.fetch_add (1);
                }
            }
            // What the tile held (a cancelled picture, the request, its
            // snapshot) goes here, outside the lock.
        }
    }
}
