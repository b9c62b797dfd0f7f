#pragma once
// The request and result queues of one tile thread: what is being read, what
// waits (urgent and background), what is finished and for whom. Plain data
// under one re-entrant lock, no threads: the tile threads run it, and tests
// drive every decision without threads.

#include "core/imageContainer.h"
#include "core/qn_refcount.h"
#include "platform/qn_lock.h"
#include "tiles/qn_tile_key.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// Which chain of a view wants a tile. A finished tile waits until every bit
// that asked for it has taken it.
enum RequesterBits : int32_t
{
    Requester_MainView = 1,
    Requester_Thumbnail = 2,   // the filmstrip picture and overview, and whole-level prefetch
    Requester_Magnifier = 4,
    Requester_Export = 8,      // the next band of a running export, read ahead by the level's workers
};

// A queued request (no buffer) or a finished result (the decoded pixels).
struct TileResult
{
    int32_t bits = 0;
    TileKey key;
    qn_ptr<imageContainer> buffer;
};

// Layers with at most this many pixels are small (never trimmed), and
// trimming evicts groups while a layer's cached tiles hold this many.
constexpr int64_t tileLayerPixelBudget = 4194304;

// The engine's timing and size constants, in one place so tests can shorten
// them. Read by the workers as they run; set them before starting threads.
struct qn_tile_timing
{
    std::atomic<int> idleSleepMs { 25 };          // pause after an empty poll
    std::atomic<int> idlePollLimit { 400 };       // a tile thread ends after more empty polls than this
    std::atomic<int> waitPollMs { 5 };            // how often a stop waits for a thread to end
    std::atomic<int> threadWaitMs { 1000 };       // a tile thread, its second secondary worker
    std::atomic<int> secondaryReleaseWaitMs { 2000 }; // a secondary worker released last
    std::atomic<int> urgentCapacity { 128 };      // newest urgent requests kept
    std::atomic<int> trimStartCount { 16 };       // unforced trims start at this many results
    std::atomic<int> trimKeepCount { 15 };        // and stop when this many remain
    std::atomic<int> failedReadRetries { 2 };     // a failing tile is read again this often, then given up
    std::atomic<int64_t> layerPixelBudget { tileLayerPixelBudget };   // read when a chain is built and trimmed
};

qn_tile_timing& tileTiming();

class qn_tile_queue : public qn_refcount
{
public:
    // Called under the lock when a new entry needs a worker and none is
    // running; it must start one (and may join a worker that has already
    // decided to end).
    using StartWorker = std::function<void()>;

    qn_tile_queue() = default;

    void setStartWorker (StartWorker callback) { startWorker = std::move (callback); }

    qn_critical_section& getLock() { return lock; }

    // Files a request for key with the requester bits. False for bits 0, a
    // key in flight (its result will appear), a negative column or row, or a
    // key given up after repeated failures.
    bool enqueue (const TileKey& key, int bits);

    // Takes the newest urgent request, else the first background one, into
    // out and marks it in flight. False when nothing waits, and when a result
    // for the popped key already exists (the bits are merged into it).
    bool pop (TileResult& out);

    // Files a finished read. An existing result for the key keeps its buffer
    // and gains the new bits.
    void complete (TileResult&& entry);

    // Puts a failed read back: urgent when the main view asked, else into the
    // background. After the retries allowed the request is dropped and its
    // key refused until the queue is cancelled for a requester or restarted.
    void requeueFailed (TileResult&& entry);

    // Hands out a finished result for one of the bits and removes those bits
    // from it; a result left without bits is erased.
    bool take (const TileKey& key, int bits, TileResult& out);

    // A copy of the finished result for key, left in place.
    bool peekResult (const TileKey& key, TileResult& out);

    // Removes the bits from finished results, in key order, while 16 or more
    // remain (down to 15), or from all of them when forced.
    void trim (int bits, bool force);

    // Removes the bits from every waiting request; requests left without bits
    // go. Forgets the keys given up as failed.
    void cancel (int bits);

    // Removes the bits from the request waiting for key (it goes when no bits
    // are left): a reader that reads the tile itself keeps the workers from
    // reading it again. False when no request of those bits waits for key.
    bool cancelWaiting (const TileKey& key, int bits);

    // Takes a requester off the queue for good (a cloned chain that goes
    // away): its bits leave every waiting request and every finished result
    // (entries left without bits go), reads in flight for it file their
    // results without its bits, and a pending whole-level prefetch is
    // dropped when the bits include the thumbnail's.
    void withdraw (int bits);

    // The whole-level prefetch the next start queues.
    void setPrefetch (int across, int down, int level);
    // Queues the pending prefetch as background requests and clears it.
    void queuePrefetch();

    // Forgets the keys given up as failed (a restart tries them again).
    void forgetFailures();

    // The worker's running flag, changed only under the lock.
    bool isWorkerRunning() const { return workerRunning; }
    void setWorkerRunning (bool running) { workerRunning = running; }

    // Whether anything waits to be read (under the lock).
    bool hasWaitingRequests() const { return ! urgent.empty() || ! background.empty(); }

    // Idle workers. A worker notes the count of new work before it polls;
    // after an empty poll it waits up to ms for the count to change, so a
    // request filed meanwhile is read at once rather than after the pause.
    // Neither call takes the queue's lock.
    uint64_t getWorkCount() const { return workCount.load(); }
    void waitForWork (uint64_t seen, int ms);

    // Wakes every waiting worker (a stop, so that it is seen at once).
    void wakeWorkers() { signalWork (true); }

    // Polls that found nothing waiting, for tests and diagnostics.
    uint64_t getEmptyPollCount() const { return emptyPolls.load(); }

    // Inspection for tests and diagnostics (take the lock around them).
    const std::list<TileKey>& getInFlight() const { return inFlight; }
    const std::map<TileKey, TileResult>& getBackground() const { return background; }
    const std::list<TileResult>& getUrgent() const { return urgent; }
    const std::map<TileKey, TileResult>& getResults() const { return results; }
    bool isGivenUp (const TileKey& key) const { return givenUp.count (key) != 0; }

    // Whether any key of the level within columns [x0, x1) and rows [y0, y1)
    // has been given up after its retries: a tile that will not come
    // unless the queue is cancelled or restarted. Takes the lock only while
    // some key is given up, so a view asks it for every missing tile.
    bool hasGivenUpWithin (int level, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

private:
    bool isInFlight (const TileKey& key) const;
    // Removes the bits withdrawn while key was in flight from bits.
    int stripWithdrawn (const TileKey& key, int bits);
    std::list<TileResult>::iterator findUrgent (const TileKey& key);
    void requestStart();
    void signalWork (bool everyWorker);

    qn_critical_section lock;
    StartWorker startWorker;
    bool workerRunning = false;

    std::list<TileKey> inFlight;
    std::map<TileKey, TileResult> background;
    std::list<TileResult> urgent;                  // newest first
    std::map<TileKey, TileResult> results;
    std::map<TileKey, int> failures;               // failed reads per key
    std::set<TileKey> givenUp;
    std::atomic<size_t> givenUpCount { 0 };        // givenUp's size, read without the lock
    std::map<TileKey, int> withdrawnInFlight;      // bits withdrawn while their key was being read

    std::mutex wakeMutex;                          // guards the changes of workCount
    std::condition_variable wakeSignal;
    std::atomic<uint64_t> workCount { 0 };
    std::atomic<uint64_t> emptyPolls { 0 };

    int prefetchAcross = 0;
    int prefetchDown = 0;
    int prefetchLevel = 0;
};
