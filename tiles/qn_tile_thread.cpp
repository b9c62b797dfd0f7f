/*
 * Runs the tile-reading workers: one primary worker per tile thread and up to two secondary
 * workers that pop requests from the primary's queue, read them through the loader, and either
 * file the result or hand the failed request back to the queue. Each worker runs a static function
 * that holds its own references to its control flags, the queue and the loader, so the owning
 * object can be destroyed while a worker is still inside a read. Start and stop meet under one
 * lock per worker (the queue lock for the primary, the state mutex for a secondary). Under it the
 * stop flag is cleared and the running flag is set or cleared, so a worker decides to end only
 * while holding it. The free functions bind a loader and level, pass requests to the queue, read a
 * tile synchronously, and start or stop the secondaries; stopping aborts the loaders, wakes
 * waiting workers and waits a bounded time.
 */
#include "tiles/qn_tile_thread.h"

#include <chrono>
#include <pthread.h>
#include <system_error>

// Counts live objects: each constructor adds one and each destructor takes one away.
std::atomic<int> qn_tile_thread::instances { 0 };
std::atomic<int> qn_tile_secondary_thread::instances { 0 };

namespace
{
    void sleepMs (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    // Polls the alive flag every few milliseconds up to ms; never kills.
    bool waitUntilEnded (qn_thread_control& control, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        // Clamped to at least 1 ms so that a zero or negative setting cannot turn the wait into a
        // busy spin.
        const int poll = std::max (1, tileTiming().waitPollMs.load());
        // True at once if the worker never started or has already cleared alive. With ms = 500 and
        // a 5 ms poll, this checks about 100 times before giving up.
        while (control.alive.load())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            sleepMs (poll);
        }
        return true;
    }

    // A worker that has returned is joined; one still inside a read is left
    // to finish on its own (it holds everything it uses).
    void releaseNativeThread (std::thread& worker, qn_thread_control& control)
    {
        if (! worker.joinable())
            return;
        // A thread cannot join itself (std::thread::join would throw). A worker still alive would
        // block the destroyer, so it is detached and keeps only the references it was started
        // with.
        if (worker.get_id() == std::this_thread::get_id() || control.alive.load())
            worker.detach();
        else
            worker.join();
    }

    // Reads one popped request into its buffer (or a new one).
    bool readRequest (qn_tileloader_base* loader, TileResult& entry, int fileLevel, int image, int pixelType)
    {
        // A buffer is made only when the entry carries none; adopt takes over the reference from
        // the creation.
        if (entry.buffer == nullptr)
            entry.buffer = qn_ptr<imageContainer>::adopt (createImageContainer());
        // A missing buffer or loader counts as a failed read, so the caller requeues the request.
        if (entry.buffer == nullptr || loader == nullptr)
            return false;
        return loader->readTile (entry.key.x, entry.key.y, fileLevel, image, entry.buffer.get(), pixelType);
    }
}

// ---------------------------------------------------------------------------

qn_tile_thread::qn_tile_thread()
    : queue (qn_ptr<qn_tile_queue>::adopt (new qn_tile_queue())),
      control (qn_ptr<qn_thread_control>::adopt (new qn_thread_control()))
{
    queue->addRef();
    control->addRef();
    // The callback captures this. The destructor therefore removes it under the queue lock before
    // anything else is torn down, so the queue cannot start a worker on a dying object.
    queue->setStartWorker ([this] { startLocked(); });
    ++instances;
}

qn_tile_thread::~qn_tile_thread()
{
    {
        qn_scoped_lock guard (queue->getLock());
        queue->setStartWorker (nullptr);
    }
    control->stop = true;
    // The secondaries are released before the primary's own thread is joined or detached.
    secondary1 = nullptr;
    secondary2 = nullptr;
    releaseNativeThread (worker, *control);
    --instances;
}

void qn_tile_thread::onLastRelease()
{
    stopTileThread (this);
    // secondary1 is kept until the destructor; only secondary2 is dropped here.
    secondary2 = nullptr;
}

void qn_tile_thread::start()
{
    qn_scoped_lock guard (queue->getLock());
    startLocked();
}

void qn_tile_thread::startLocked()
{
    // The stop flag is cleared here, under the lock the worker takes to
    // decide to end, so a stop right after a start is never lost and a start
    // right after a stop never finds a worker that is about to leave.
    control->stop = false;
    // A worker that is still running just carries on, and clearing the flag above has cancelled
    // any pending stop.
    if (queue->isWorkerRunning())
        return;

    // The previous worker, if any, has decided to end under this lock and
    // touches nothing of ours any more: joining it is quick.
    if (worker.joinable())
        worker.join();

    queue->setWorkerRunning (true);
    control->alive = true;
    try
    {
        // The worker gets copies of the references and of the level, image and pixel type as they
        // are now. A later bind therefore reaches only the next worker, not one that is running.
        worker = std::thread (run, control, queue, loader, fileLevel, image, pixelType.load());
    }
    catch (const std::system_error&)
    {
        // Undone so that the next start tries again instead of believing a worker exists.
        queue->setWorkerRunning (false);
        control->alive = false;
    }
}

bool qn_tile_thread::isRunning()
{
    qn_scoped_lock guard (queue->getLock());
    return queue->isWorkerRunning();
}

bool qn_tile_thread::waitForEnd (int ms)
{
    return waitUntilEnded (*control, ms);
}

int qn_tile_thread::runningSecondaryWorkers()
{
    int running = 0;
    for (auto* secondary : { secondary1.get(), secondary2.get() })
        if (secondary != nullptr && secondary->isRunning())
            ++running;
    return running;
}

void qn_tile_thread::run (qn_ptr<qn_thread_control> control, qn_ptr<qn_tile_queue> queue,
                          qn_ptr<qn_tileloader_base> loader, int fileLevel, int image, int pixelType)
{
    pthread_setname_np (pthread_self(), "TileThread");

    // Ends the run when the stop flag is still set under the lock.
    auto stoppedForGood = [&] {
        qn_scoped_lock guard (queue->getLock());
        if (! control->stop.load())
            return false;
        queue->setWorkerRunning (false);
        return true;
    };

    if (loader != nullptr)
        loader->threadStarted();
    queue->queuePrefetch();

    // After an empty poll the worker pauses, but a request filed during the
    // pause (or since the poll) ends it at once.
    int idle = 0;
    uint64_t workSeen = 0;
    for (;;)
    {
        if (control->stop.load() && stoppedForGood())
            break;
        if (idle > 0)
            queue->waitForWork (workSeen, tileTiming().idleSleepMs.load());
        if (control->stop.load() && stoppedForGood())
            break;

        workSeen = queue->getWorkCount();
        TileResult entry;
        if (! queue->pop (entry))
        {
            if (++idle > tileTiming().idlePollLimit.load())
            {
                // About ten seconds without work: end, unless work came in
                // since the last poll (it found this worker still running).
                qn_scoped_lock guard (queue->getLock());
                if (! queue->hasWaitingRequests())
                {
                    queue->setWorkerRunning (false);
                    break;
                }
                // Work arrived just before the limit ran out, so the idle count starts over and
                // the worker stays.
                idle = 0;
            }
            continue;
        }

        idle = 0;
        // Whether and when a failed request is retried is left to the queue.
        if (readRequest (loader.get(), entry, fileLevel, image, pixelType))
            queue->complete (std::move (entry));
        else
            queue->requeueFailed (std::move (entry));
    }

    // Cleared last, once the worker uses nothing of its owner any more; waitUntilEnded and
    // releaseNativeThread rely on this.
    control->alive = false;
}

// ---------------------------------------------------------------------------

qn_tile_secondary_thread::qn_tile_secondary_thread (qn_tile_thread* ownerThread)
    : owner (ownerThread),
      control (qn_ptr<qn_thread_control>::adopt (new qn_thread_control())),
      state (qn_ptr<RunState>::adopt (new RunState()))
{
    control->addRef();
    state->addRef();
    ++instances;
}

qn_tile_secondary_thread::~qn_tile_secondary_thread()
{
    control->stop = true;
    releaseNativeThread (worker, *control);
    --instances;
}

void qn_tile_secondary_thread::onLastRelease()
{
    // Unlike stopTileThread, this does not abort the loader, so a worker inside a long read can
    // outlast the wait; the destructor then detaches it.
    control->stop = true;
    waitForEnd (tileTiming().secondaryReleaseWaitMs.load());
}

void qn_tile_secondary_thread::start()
{
    std::lock_guard<std::mutex> guard (state->mutex);
    control->stop = false;
    // Without an owner there is no queue to read, so nothing starts. A running worker only has its
    // stop flag cleared.
    if (state->running || owner == nullptr)
        return;

    if (worker.joinable())
        worker.join();

    state->running = true;
    control->alive = true;
    try
    {
        // The secondary reads the owner's queue, so the primary and its secondaries share one set
        // of requests and results.
        qn_ptr<qn_tile_queue> ownerQueue (&owner->getQueue());
        worker = std::thread (run, control, state, ownerQueue, loader, fileLevel, owner->getImage(), pixelType.load());
    }
    catch (const std::system_error&)
    {
        state->running = false;
        control->alive = false;
    }
}

bool qn_tile_secondary_thread::isRunning()
{
    std::lock_guard<std::mutex> guard (state->mutex);
    return state->running;
}

bool qn_tile_secondary_thread::waitForEnd (int ms)
{
    return waitUntilEnded (*control, ms);
}

void qn_tile_secondary_thread::run (qn_ptr<qn_thread_control> control, qn_ptr<RunState> state, qn_ptr<qn_tile_queue> queue,
                                    qn_ptr<qn_tileloader_base> loader, int fileLevel, int image, int pixelType)
{
    pthread_setname_np (pthread_self(), "SecondaryThread");

    auto stoppedForGood = [&] {
        std::lock_guard<std::mutex> guard (state->mutex);
        if (! control->stop.load())
            return false;
        state->running = false;
        return true;
    };

    if (loader != nullptr)
        loader->threadStarted();

    // Unlike the primary, a secondary has no idle limit: it ends only when stopped.
    bool idle = false;
    uint64_t workSeen = 0;
    for (;;)
    {
        if (control->stop.load() && stoppedForGood())
            break;
        if (idle)
            queue->waitForWork (workSeen, tileTiming().idleSleepMs.load());
        if (control->stop.load() && stoppedForGood())
            break;

        workSeen = queue->getWorkCount();
        TileResult entry;
        idle = ! queue->pop (entry);
        if (idle)
            continue;

        if (readRequest (loader.get(), entry, fileLevel, image, pixelType))
            queue->complete (std::move (entry));
        else
            queue->requeueFailed (std::move (entry));
    }

    control->alive = false;
}

// ---------------------------------------------------------------------------

void bindTileThread (qn_tileloader_base* loader, qn_tile_thread* thread, int fileLevel, int image)
{
    if (thread == nullptr)
        return;
    // Binding does not touch a running worker; the new loader and level apply from its next start.
    thread->loader.assign (loader);
    thread->fileLevel = fileLevel;
    thread->image = image;
}

void bindSecondaryThread (qn_tileloader_base* loader, qn_tile_secondary_thread* secondary, int fileLevel)
{
    if (secondary == nullptr)
        return;
    secondary->loader.assign (loader);
    secondary->fileLevel = fileLevel;
}

bool enqueueTileRequest (const TileKey& key, qn_tile_thread* thread, int bits)
{
    return thread != nullptr && thread->getQueue().enqueue (key, bits);
}

bool takeFinishedTile (const TileKey& key, qn_tile_thread* thread, int bits, TileResult& out)
{
    return thread != nullptr && thread->getQueue().take (key, bits, out);
}

void trimResults (qn_tile_thread* thread, int bits, bool force)
{
    if (thread != nullptr)
        thread->getQueue().trim (bits, force);
}

void cancelRequester (qn_tile_thread* thread, int bits)
{
    if (thread != nullptr)
        thread->getQueue().cancel (bits);
}

bool readTileNow (qn_tile_thread* thread, const TileKey& key, TileResult& out)
{
    if (thread == nullptr || key.x < 0 || key.y < 0)
        return false;
    // A result already finished in the queue is returned without a read.
    if (thread->getQueue().peekResult (key, out))
        return true;

    // No lock is held while the loader reads.
    qn_ptr<qn_tileloader_base> loader (thread->getLoader());
    // The entry is built with no buffer, so readRequest creates one. The result goes only to the
    // caller and is never filed in the queue.
    TileResult entry { Requester_MainView, key, {} };
    if (! readRequest (loader.get(), entry, thread->getFileLevel(), thread->getImage(), thread->getPixelType()))
        return false;
    out = std::move (entry);
    return true;
}

void stopTileThread (qn_tile_thread* thread)
{
    if (thread == nullptr)
        return;

    // Order matters. The stop flag is set first, so the worker woken below sees it. The loader is
    // aborted to cut short a read in progress. Only then are the secondaries stopped, followed by
    // a bounded wait.
    thread->setStopFlag();
    if (thread->loader != nullptr)
        thread->loader->abort();
    thread->getQueue().wakeWorkers();

    stopSecondaryThreads (thread);
    thread->waitForEnd (tileTiming().threadWaitMs.load());
}

void startSecondaryThreads (qn_tile_thread* thread, bool both, bool start)
{
    if (thread == nullptr)
        return;

    auto prepare = [thread, start] (qn_ptr<qn_tile_secondary_thread>& secondary) {
        if (secondary == nullptr)
        {
            secondary.attach (new qn_tile_secondary_thread (thread));
            secondary->addRef();
        }
        // A running secondary is not rebound, so its loader is never swapped while it reads; start
        // only clears its stop flag.
        if (secondary->isRunning())
        {
            secondary->start(); // clears the stop flag
            return;
        }
        // Takes the owner's current loader and level. With start false, the secondary is prepared
        // but left idle.
        bindSecondaryThread (thread->loader.get(), secondary.get(), thread->fileLevel);
        secondary->setPixelType (thread->getPixelType());
        if (start)
            secondary->start();
    };

    prepare (thread->secondary1);
    if (both)
        prepare (thread->secondary2);
}

void stopSecondaryThreads (qn_tile_thread* thread)
{
    if (thread == nullptr)
        return;

    if (auto* s1 = thread->secondary1.get())
    {
        if (s1->getLoader() != nullptr)
            s1->getLoader()->abort();
        s1->setStopFlag();
    }
    auto* s2 = thread->secondary2.get();
    if (s2 != nullptr)
    {
        if (s2->getLoader() != nullptr)
            s2->getLoader()->abort();
        s2->setStopFlag();
    }
    // Workers waiting for work see their stop flags now, not after the pause.
    thread->getQueue().wakeWorkers();
    // Only the second secondary is waited for here, for at most threadWaitMs.
    if (s2 != nullptr)
        s2->waitForEnd (tileTiming().threadWaitMs.load());
}
