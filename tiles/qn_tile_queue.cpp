/*
 * Implements the request bookkeeping of one tile thread. A request enters through enqueue into the
 * urgent list (newest first, capped) or the background map; pop moves its key into inFlight, and
 * the worker ends the read with complete (into results) or requeueFailed (back to waiting or,
 * after the allowed retries, into givenUp). Readers then take their bits from results, while trim,
 * cancel, cancelWaiting and withdraw strip bits elsewhere; an entry left with no bits is erased.
 * Every change runs under the queue's lock except the work counter, which has its own mutex and
 * wakes idle workers through the condition variable.
 */
#include "tiles/qn_tile_queue.h"

#include <algorithm>
#include <chrono>

// A function-local static, built on the first call and shared by every queue and worker in the
// process.
qn_tile_timing& tileTiming()
{
    static qn_tile_timing timing;
    return timing;
}

bool qn_tile_queue::isInFlight (const TileKey& key) const
{
    return std::find (inFlight.begin(), inFlight.end(), key) != inFlight.end();
}

std::list<TileResult>::iterator qn_tile_queue::findUrgent (const TileKey& key)
{
    return std::find_if (urgent.begin(), urgent.end(), [&key] (const TileResult& r) { return r.key == key; });
}

// The recorded withdrawal is erased once applied, so it affects only the read that was in flight;
// for example bits 3 with 2 withdrawn leaves 1.
int qn_tile_queue::stripWithdrawn (const TileKey& key, int bits)
{
    if (withdrawnInFlight.empty())
        return bits;
    auto found = withdrawnInFlight.find (key);
    if (found == withdrawnInFlight.end())
        return bits;
    bits &= ~found->second;
    withdrawnInFlight.erase (found);
    return bits;
}

void qn_tile_queue::requestStart()
{
    if (! workerRunning && startWorker)
        startWorker();
}

void qn_tile_queue::signalWork (bool everyWorker)
{
    {
        // The counter changes under the same mutex the waiter holds while checking it, so a wait
        // that has just seen the old count cannot miss this change.
        std::lock_guard<std::mutex> guard (wakeMutex);
        ++workCount;
    }
    if (everyWorker)
        wakeSignal.notify_all();
    else
        wakeSignal.notify_one();
}

void qn_tile_queue::waitForWork (uint64_t seen, int ms)
{
    std::unique_lock<std::mutex> guard (wakeMutex);
    // Returns when the count differs from seen or after ms; a negative ms becomes 0, so the call
    // only checks the count once.
    wakeSignal.wait_for (guard, std::chrono::milliseconds (std::max (0, ms)), [&] { return workCount.load() != seen; });
}

bool qn_tile_queue::enqueue (const TileKey& key, int bits)
{
    // A request with no bits could never be taken by anyone, so it is refused.
    if (bits == 0 || key.x < 0 || key.y < 0)
        return false;

    qn_scoped_lock guard (lock);

    if (isInFlight (key) || givenUp.count (key) != 0)
        return false;

    if (auto found = results.find (key); found != results.end())
    {
        // The finished tile is reused: the new requester is added to it and no read is queued.
        found->second.bits |= bits;
        return true;
    }

    auto urgentEntry = findUrgent (key);
    auto backgroundEntry = background.find (key);

    // A thumbnail-only request joins an urgent entry if one exists, and is otherwise filed once in
    // the background; only a new entry wakes a worker.
    if (bits == Requester_Thumbnail)
    {
        if (urgentEntry != urgent.end())
        {
            urgentEntry->bits |= Requester_Thumbnail;
            if (backgroundEntry != background.end())
                background.erase (backgroundEntry);
        }
        else if (backgroundEntry == background.end())
        {
            background.emplace (key, TileResult { Requester_Thumbnail, key, {} });
            signalWork (false);
        }
        // A waiting request always has a worker: one stopped with work left
        // starts again here.
        requestStart();
        return true;
    }

    if (urgentEntry == urgent.end())
    {
        int newBits = bits;
        if (backgroundEntry != background.end())
        {
            newBits |= Requester_Thumbnail;
            background.erase (backgroundEntry);
        }
        // With urgentCapacity 128, the 129th request pushes out the oldest one at the back,
        // without notice to its requesters; std::max keeps the capacity at one or more.
        urgent.push_front (TileResult { newBits, key, {} });
        const size_t capacity = static_cast<size_t> (std::max (1, tileTiming().urgentCapacity.load()));
        if (urgent.size() > capacity)
            urgent.pop_back();
        signalWork (false);
    }
    else if (backgroundEntry != background.end())
    {
        // Already urgent: only the background request is folded in.
        urgentEntry->bits |= Requester_Thumbnail;
        background.erase (backgroundEntry);
    }
    requestStart();
    return true;
}

bool qn_tile_queue::pop (TileResult& out)
{
    qn_scoped_lock guard (lock);

    if (urgent.empty() && background.empty())
    {
        // Counted without the lock's help being needed by readers: emptyPolls is atomic.
        ++emptyPolls;
        return false;
    }

    TileResult entry;
    if (! urgent.empty())
    {
        entry = std::move (urgent.front());
        urgent.pop_front();
    }
    else
    {
        auto first = background.begin();
        entry = std::move (first->second);
        background.erase (first);
    }

    if (auto found = results.find (entry.key); found != results.end())
    {
        // The popped request is folded into the existing result and nothing is marked in flight;
        // the false return does not mean the lists are empty.
        found->second.bits |= entry.bits;
        return false;
    }

    // While the key is listed here, enqueue refuses it.
    inFlight.push_back (entry.key);
    out = std::move (entry);
    return true;
}

void qn_tile_queue::complete (TileResult&& entry)
{
    qn_scoped_lock guard (lock);

    inFlight.remove (entry.key);
    // A successful read resets the key's failure count.
    failures.erase (entry.key);

    entry.bits = stripWithdrawn (entry.key, entry.bits);
    if (entry.bits == 0)
        return;     // nobody wants this tile any more

    // A second read of a key (say by a secondary worker) keeps the first
    // buffer but must not lose the requesters that asked meanwhile.
    auto found = results.find (entry.key);
    if (found != results.end())
        found->second.bits |= entry.bits;
    else
        results.emplace (entry.key, std::move (entry));
}

void qn_tile_queue::requeueFailed (TileResult&& entry)
{
    qn_scoped_lock guard (lock);

    inFlight.remove (entry.key);

    entry.bits = stripWithdrawn (entry.key, entry.bits);
    if (entry.bits == 0)
        return;

    // A tile that keeps failing would otherwise be read again for ever,
    // pinning a core and starving the rest of its level.
    if (++failures[entry.key] > std::max (0, tileTiming().failedReadRetries.load()))
    {
        // With failedReadRetries 2, the first two failures requeue and the third (count 3 > 2)
        // gives up, so the key is read three times in all; givenUpCount mirrors the set for
        // lock-free readers.
        failures.erase (entry.key);
        givenUp.insert (entry.key);
        givenUpCount.store (givenUp.size());
        return;
    }

    const TileKey key = entry.key;
    // This push to the urgent list is not limited by urgentCapacity.
    if ((entry.bits & Requester_MainView) != 0)
        urgent.push_front (std::move (entry));
    else if (background.find (key) == background.end())
        background.emplace (key, std::move (entry));
}

bool qn_tile_queue::take (const TileKey& key, int bits, TileResult& out)
{
    qn_scoped_lock guard (lock);

    auto found = results.find (key);
    if (found == results.end() || (found->second.bits & bits) == 0)
        return false;

    // Fields are copied, not moved, because the result may stay for other bits; out.bits reports
    // every bit it held, including those not taken.
    out.bits = found->second.bits;
    out.key = found->second.key;
    out.buffer = found->second.buffer;

    found->second.bits &= ~bits;
    if (found->second.bits == 0)
        results.erase (found);
    return true;
}

bool qn_tile_queue::peekResult (const TileKey& key, TileResult& out)
{
    qn_scoped_lock guard (lock);

    auto found = results.find (key);
    if (found == results.end())
        return false;
    out.bits = found->second.bits;
    out.key = found->second.key;
    out.buffer = found->second.buffer;
    return true;
}

void qn_tile_queue::trim (int bits, bool force)
{
    qn_scoped_lock guard (lock);

    // With the defaults 16 and 15, an unforced trim does nothing below 16 results; at 20 it strips
    // bits in key order until 15 remain. Entries that keep other bits do not lower n, so the walk
    // may end with more than 15.
    const size_t start = static_cast<size_t> (std::max (0, tileTiming().trimStartCount.load()));
    const size_t keep = static_cast<size_t> (std::max (0, tileTiming().trimKeepCount.load()));

    size_t n = results.size();
    if (! force && n < start)
        return;

    for (auto it = results.begin(); it != results.end();)
    {
        if (! force && n <= keep)
            break;

        it->second.bits &= ~bits;
        if (it->second.bits == 0)
        {
            it = results.erase (it);
            --n;
        }
        else
        {
            ++it;
        }
    }
}

bool qn_tile_queue::cancelWaiting (const TileKey& key, int bits)
{
    qn_scoped_lock guard (lock);

    // The urgent list is checked first; at most one entry is changed per call.
    if (auto entry = findUrgent (key); entry != urgent.end() && (entry->bits & bits) != 0)
    {
        entry->bits &= ~bits;
        if (entry->bits == 0)
            urgent.erase (entry);
        return true;
    }
    if (auto entry = background.find (key); entry != background.end() && (entry->second.bits & bits) != 0)
    {
        entry->second.bits &= ~bits;
        if (entry->second.bits == 0)
            background.erase (entry);
        return true;
    }
    return false;
}

void qn_tile_queue::cancel (int bits)
{
    qn_scoped_lock guard (lock);

    // Unlike withdraw, finished results and reads in flight keep the bits.
    for (auto it = urgent.begin(); it != urgent.end();)
    {
        it->bits &= ~bits;
        it = it->bits == 0 ? urgent.erase (it) : std::next (it);
    }
    for (auto it = background.begin(); it != background.end();)
    {
        it->second.bits &= ~bits;
        it = it->second.bits == 0 ? background.erase (it) : std::next (it);
    }
    // Given-up keys are forgotten, so enqueue accepts them again.
    givenUp.clear();
    givenUpCount.store (0);
    failures.clear();
}

void qn_tile_queue::withdraw (int bits)
{
    if (bits == 0)
        return;

    qn_scoped_lock guard (lock);

    for (auto it = urgent.begin(); it != urgent.end();)
    {
        it->bits &= ~bits;
        it = it->bits == 0 ? urgent.erase (it) : std::next (it);
    }
    for (auto it = background.begin(); it != background.end();)
    {
        it->second.bits &= ~bits;
        it = it->second.bits == 0 ? background.erase (it) : std::next (it);
    }
    for (auto it = results.begin(); it != results.end();)
    {
        it->second.bits &= ~bits;
        it = it->second.bits == 0 ? results.erase (it) : std::next (it);
    }
    // Reads in flight cannot be changed here; their withdrawn bits are recorded for stripWithdrawn
    // when they finish or fail.
    for (const TileKey& key : inFlight)
        withdrawnInFlight[key] |= bits;

    if ((bits & Requester_Thumbnail) != 0)
        prefetchAcross = prefetchDown = 0;
}

void qn_tile_queue::setPrefetch (int across, int down, int level)
{
    qn_scoped_lock guard (lock);
    prefetchAcross = across;
    prefetchDown = down;
    prefetchLevel = level;
}

void qn_tile_queue::queuePrefetch()
{
    qn_scoped_lock guard (lock);

    // A non-positive size in either direction cancels the pending prefetch.
    if (prefetchAcross <= 0 || prefetchDown <= 0)
    {
        prefetchAcross = prefetchDown = 0;
        return;
    }

    // The background map orders the reads (level, row, column), so the order
    // of insertion does not matter.
    for (int row = 0; row < prefetchDown; ++row)
        for (int column = 0; column < prefetchAcross; ++column)
        {
            const TileKey key { column, row, prefetchLevel };
            // Keys already urgent, in flight or finished are not checked here; pop and complete
            // fold such duplicates into the existing result.
            if (background.find (key) == background.end() && givenUp.count (key) == 0)
                background.emplace (key, TileResult { Requester_Thumbnail, key, {} });
        }

    prefetchAcross = prefetchDown = 0;
    // Idle secondary workers share the level's reads from the start.
    signalWork (true);
}

bool qn_tile_queue::hasGivenUpWithin (int level, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // The atomic count lets the common case, with nothing given up, return without taking the
    // lock.
    if (givenUpCount.load() == 0)
        return false;
    qn_scoped_lock guard (lock);
    // The set orders keys by level, row, column: the rows of the range are
    // visited from their first column on.
    for (int64_t y = std::max<int64_t> (y0, 0); y < y1; ++y)
    {
        // lower_bound finds the first given-up key at or after column x0 of this row; for x0 2 and
        // x1 4, a key at column 3 of the row matches.
        const auto first = givenUp.lower_bound (TileKey { int (std::max<int64_t> (x0, 0)), int (y), level });
        if (first != givenUp.end() && first->level == level && first->y == y && first->x < x1)
            return true;
        // No key left, or only keys of a later level, means no later row of this level can hold
        // one.
        if (first == givenUp.end() || first->level != level)
            break;
    }
    return false;
}

void qn_tile_queue::forgetFailures()
{
    qn_scoped_lock guard (lock);
    // The same reset as at the end of cancel, without touching any waiting request.
    givenUp.clear();
    givenUpCount.store (0);
    failures.clear();
}
