/*
 * Tests for qn_tile_queue that drive it only through its public calls and then read its in-flight
 * list, urgent list, background map and result map under the queue lock. stateOf reduces one key's
 * place in those four containers to a KeyState. CountingQueue installs a start-worker callback
 * that counts how often the queue asks for a worker. prepare puts the key K into a chosen starting
 * state. The tests cover the enqueue decision table, worker start requests, the cap on the urgent
 * list, pop order, how bits merge into results, take, trim, both kinds of cancel, giving up on
 * failing tiles, and whole-level prefetch.
 */
#include "tiles/qn_tile_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Where a key stands in a queue, in a compact form for the tables.
    struct KeyState
    {
        // True when the key appears anywhere in the queue's in-flight list.
        bool inFlight = false;
        int urgentBits = -1;      // -1: not urgent
        int backgroundBits = -1;  // -1: not in the background map
        int resultBits = -1;      // -1: no result
    };

    // Takes the queue lock so that all four containers are read as one consistent snapshot. The
    // two lists are scanned in full, so if the urgent list held the key twice, the last match's
    // bits would win. The two maps are looked up by key.
    KeyState stateOf (qn_tile_queue& q, const TileKey& key)
    {
        qn_scoped_lock guard (q.getLock());
        KeyState s;
        for (const auto& k : q.getInFlight())
            s.inFlight = s.inFlight || k == key;
        for (const auto& r : q.getUrgent())
            if (r.key == key)
                s.urgentBits = r.bits;
        if (auto it = q.getBackground().find (key); it != q.getBackground().end())
            s.backgroundBits = it->second.bits;
        if (auto it = q.getResults().find (key); it != q.getResults().end())
            s.resultBits = it->second.bits;
        return s;
    }

    // With running left false, the callback tells the queue that no worker runs after each start,
    // so the next enqueue that needs work asks for a worker again.
    struct CountingQueue
    {
        qn_ptr<qn_tile_queue> queue { new qn_tile_queue() };
        int starts = 0;
        bool running = false;

        CountingQueue()
        {
            // The callback captures this, so a CountingQueue must stay where it was built for as
            // long as its queue can call the callback.
            queue->setStartWorker ([this] {
                ++starts;
                queue->setWorkerRunning (running);
            });
        }
    };

    // Key with x 3, y 2, level 5; the prefetch in prepare covers it as the last cell of a 4 by 3
    // grid.
    const TileKey K { 3, 2, 5 };

    // Puts K into one of the states the table starts from.
    void prepare (qn_tile_queue& q, const std::string& state)
    {
        // "none" leaves the queue empty. Each other state is reached by real calls, so the table
        // also depends on enqueue, pop and complete behaving as their own tests expect.
        if (state == "none")
            return;
        if (state == "inflight")
        {
            // A failed ASSERT here returns only from prepare, not from the test; the row then runs
            // on a half-prepared queue.
            ASSERT_TRUE (q.enqueue (K, 1));
            TileResult popped;
            // A pop that is never completed leaves K in flight.
            ASSERT_TRUE (q.pop (popped));
        }
        else if (state == "result1")
        {
            ASSERT_TRUE (q.enqueue (K, 1));
            TileResult popped;
            ASSERT_TRUE (q.pop (popped));
            // Completing with the popped bits leaves a result for K with bits 1.
            q.complete (std::move (popped));
        }
        else if (state == "background")
            ASSERT_TRUE (q.enqueue (K, 2));
        else if (state == "urgent")
            ASSERT_TRUE (q.enqueue (K, 4));
        else if (state == "urgent+background")
        {
            // A whole-level prefetch puts the key into the background map
            // while it is also urgent.
            ASSERT_TRUE (q.enqueue (K, 4));
            // Queues every cell of a 4 by 3 grid at K's level in the background map with bits 2, K
            // included, while K stays urgent.
            q.setPrefetch (K.x + 1, K.y + 1, K.level);
            q.queuePrefetch();
            const KeyState both = stateOf (q, K);
            ASSERT_EQ (both.urgentBits, 4);
            ASSERT_EQ (both.backgroundBits, 2);
        }
    }
}

// The whole enqueue decision table: starting state x requester bits.
TEST (TileQueue, EnqueueDecisionTable)
{
    struct Row
    {
        const char* state;
        int bits;
        bool result;
        KeyState after;
        bool startWanted;
    };
    // Each row gives the starting state, the enqueued bits, enqueue's return value, K's state
    // afterwards (in flight, urgent, background, result; -1 means absent) and whether a worker
    // start was asked for. For example, "background" plus 4 moves K to the urgent list with 2|4 =
    // 6, and "result1" plus 4 merges into the existing result as 1|4 = 5 without asking for a
    // worker.
    const Row rows[] = {
        { "none", 0, false, { false, -1, -1, -1 }, false },
        { "none", 1, true, { false, 1, -1, -1 }, true },
        { "none", 2, true, { false, -1, 2, -1 }, true },
        { "none", 3, true, { false, 3, -1, -1 }, true },
        { "none", 4, true, { false, 4, -1, -1 }, true },
        { "inflight", 1, false, { true, -1, -1, -1 }, false },
        { "inflight", 2, false, { true, -1, -1, -1 }, false },
        { "inflight", 4, false, { true, -1, -1, -1 }, false },
        { "result1", 0, false, { false, -1, -1, 1 }, false },
        { "result1", 1, true, { false, -1, -1, 1 }, false },
        { "result1", 2, true, { false, -1, -1, 3 }, false },
        { "result1", 4, true, { false, -1, -1, 5 }, false },
        { "background", 1, true, { false, 3, -1, -1 }, true },
        { "background", 2, true, { false, -1, 2, -1 }, true },
        { "background", 3, true, { false, 3, -1, -1 }, true },
        { "background", 4, true, { false, 6, -1, -1 }, true },
        { "urgent", 1, true, { false, 4, -1, -1 }, true },
        { "urgent", 2, true, { false, 6, -1, -1 }, true },
        { "urgent", 4, true, { false, 4, -1, -1 }, true },
        { "urgent+background", 1, true, { false, 6, -1, -1 }, true },
        { "urgent+background", 2, true, { false, 6, -1, -1 }, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.state << " bits " << r.bits);
        // A fresh queue for each row, so no row sees another row's state or start count.
        CountingQueue cq;
        prepare (*cq.queue, r.state);
        const int startsBefore = cq.starts;

        EXPECT_EQ (cq.queue->enqueue (K, r.bits), r.result);
        const KeyState s = stateOf (*cq.queue, K);
        EXPECT_EQ (s.inFlight, r.after.inFlight);
        EXPECT_EQ (s.urgentBits, r.after.urgentBits);
        EXPECT_EQ (s.backgroundBits, r.after.backgroundBits);
        EXPECT_EQ (s.resultBits, r.after.resultBits);
        EXPECT_EQ (cq.starts > startsBefore, r.startWanted);
    }
}

TEST (TileQueue, StartIsAskedOnlyWhileNoWorkerRuns)
{
    CountingQueue cq;
    // The callback now reports a running worker, so only the first enqueue should ask for one.
    cq.running = true;
    EXPECT_TRUE (cq.queue->enqueue ({ 0, 0, 0 }, 1));
    EXPECT_EQ (cq.starts, 1);
    EXPECT_TRUE (cq.queue->enqueue ({ 1, 0, 0 }, 1));
    EXPECT_EQ (cq.starts, 1);
    // Once the worker reports that it has stopped, the next enqueue must ask again, even for a key
    // that is already waiting.
    cq.queue->setWorkerRunning (false);
    EXPECT_TRUE (cq.queue->enqueue ({ 0, 0, 0 }, 1)); // waiting already: a worker is still wanted
    EXPECT_EQ (cq.starts, 2);
}

TEST (TileQueue, NegativePositionsAreRefused)
{
    CountingQueue cq;
    // Both an urgent request and a background request with a negative position return false and
    // never ask for a worker.
    EXPECT_FALSE (cq.queue->enqueue ({ -1, 0, 0 }, 1));
    EXPECT_FALSE (cq.queue->enqueue ({ 0, -1, 0 }, 2));
    EXPECT_EQ (cq.starts, 0);
}

TEST (TileQueue, UrgentListKeepsTheNewest128)
{
    CountingQueue cq;
    // 130 urgent requests against a cap of 128.
    for (int i = 0; i < 130; ++i)
        ASSERT_TRUE (cq.queue->enqueue ({ i, 0, 0 }, 1));

    {
        qn_scoped_lock guard (cq.queue->getLock());
        EXPECT_EQ (cq.queue->getUrgent().size(), 128u);
        // The back of the list holds the oldest entry that was kept.
        EXPECT_EQ (cq.queue->getUrgent().back().key.x, 2); // 0 and 1 dropped
    }
    TileResult next;
    ASSERT_TRUE (cq.queue->pop (next));
    // Pop takes the newest urgent entry first: x 129, not the oldest kept (x 2).
    EXPECT_EQ (next.key.x, 129);
}

TEST (TileQueue, PopPrefersUrgentThenBackgroundInKeyOrder)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue ({ 5, 1, 2 }, 2));
    ASSERT_TRUE (q.enqueue ({ 0, 3, 1 }, 2));
    ASSERT_TRUE (q.enqueue ({ 9, 0, 1 }, 2));
    // The only urgent key, so it comes out first even though it was enqueued last.
    ASSERT_TRUE (q.enqueue ({ 7, 7, 7 }, 1));

    std::vector<TileKey> order;
    TileResult e;
    while (q.pop (e))
        order.push_back (e.key);
    ASSERT_EQ (order.size(), 4u);
    EXPECT_EQ (order[0], (TileKey { 7, 7, 7 }));
    // Background keys come out in key order, level first and then row: the two level 1 keys, y 0
    // before y 3, then the level 2 key.
    EXPECT_EQ (order[1], (TileKey { 9, 0, 1 }));
    EXPECT_EQ (order[2], (TileKey { 0, 3, 1 }));
    EXPECT_EQ (order[3], (TileKey { 5, 1, 2 }));
}

TEST (TileQueue, PopOfAFinishedKeyMergesBits)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue (K, 1));
    TileResult first;
    ASSERT_TRUE (q.pop (first));
    q.complete (std::move (first));

    // The same key waits again (a background entry from a prefetch).
    q.setPrefetch (4, 3, K.level);
    // Queues 12 background cells at K's level, K among them, although K already has a finished
    // result.
    q.queuePrefetch();
    std::vector<TileKey> read;
    TileResult e;
    for (int i = 0; i < 20; ++i)
        if (q.pop (e))
            read.push_back (e.key);
    // When K is popped from the background, its bits are merged into the existing result instead
    // of being handed out for reading, so only 11 reads come out; 20 pops are more than enough to
    // drain them.
    EXPECT_EQ (read.size(), 11u); // 12 cells, one already finished
    // 1 from the first read, ORed with the prefetch's 2.
    EXPECT_EQ (stateOf (q, K).resultBits, 3);
}

TEST (TileQueue, CompleteMergesBitsIntoAnExistingResult)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue (K, 1));
    TileResult first;
    ASSERT_TRUE (q.pop (first));
    auto firstBuffer = qn_ptr<imageContainer>::adopt (createImageContainer());
    first.buffer = firstBuffer;
    q.complete (std::move (first));

    // A second completion for a key that already has a result, with bits 4 and a new buffer.
    TileResult again { 4, K, qn_ptr<imageContainer>::adopt (createImageContainer()) };
    q.complete (std::move (again));
    TileResult out;
    ASSERT_TRUE (q.peekResult (K, out));
    EXPECT_EQ (out.bits, 5);
    // The bits are merged (1|4 = 5), while the first buffer is kept and the second one is dropped.
    EXPECT_EQ (out.buffer.get(), firstBuffer.get());
}

TEST (TileQueue, TakeHandsOutPerRequester)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue (K, 1));
    TileResult popped;
    ASSERT_TRUE (q.pop (popped));
    q.complete (std::move (popped));
    // K already has a result, so this merges 4 into it (bits 5) and asks for no read.
    ASSERT_TRUE (q.enqueue (K, 4));

    TileResult out;
    // Requester 2 has no bit in the result, so take finds nothing for it.
    EXPECT_FALSE (q.take (K, 2, out));
    EXPECT_TRUE (q.take (K, 4, out));
    // The taker gets the whole result, bits 5 included, but only its own bit is cleared from the
    // stored result, leaving 1.
    EXPECT_EQ (out.bits, 5);
    EXPECT_EQ (stateOf (q, K).resultBits, 1);
    EXPECT_TRUE (q.take (K, 1, out));
    // Taking the last remaining bit removes the result entirely.
    EXPECT_EQ (stateOf (q, K).resultBits, -1);
    EXPECT_FALSE (q.take (K, 1, out));
}

TEST (TileQueue, TrimKeepsFifteenUnlessForced)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    // Completes n results directly, without enqueue or pop, for keys x 0 to n-1 at level 0.
    auto fill = [&q] (int n, int bits) {
        for (int i = 0; i < n; ++i)
            q.complete (TileResult { bits, { i, 0, 0 }, {} });
    };

    fill (20, 1);
    // Of the 20 results held only for requester 1, trimming keeps 15 and drops those first in key
    // order.
    q.trim (1, false);
    {
        qn_scoped_lock guard (q.getLock());
        ASSERT_EQ (q.getResults().size(), 15u);
        EXPECT_EQ (q.getResults().begin()->first.x, 5); // the first five in key order went
    }

    q.trim (1, false);  // 15 < 16: nothing
    {
        qn_scoped_lock guard (q.getLock());
        EXPECT_EQ (q.getResults().size(), 15u);
    }
    // A forced trim drops every result that holds only requester 1's bit.
    q.trim (1, true);
    {
        qn_scoped_lock guard (q.getLock());
        EXPECT_TRUE (q.getResults().empty());
    }

    // Results that other requesters still want stay, however many.
    fill (20, 3);
    // Each result has bits 3; the trim only clears bit 1, leaving bits 2, and removes none of
    // them.
    q.trim (1, false);
    qn_scoped_lock guard (q.getLock());
    EXPECT_EQ (q.getResults().size(), 20u);
    for (const auto& r : q.getResults())
        EXPECT_EQ (r.second.bits, 2);
}

TEST (TileQueue, CancelRemovesOnlyTheRequestersBits)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue ({ 0, 0, 0 }, 1));
    ASSERT_TRUE (q.enqueue ({ 1, 0, 0 }, 5));
    ASSERT_TRUE (q.enqueue ({ 2, 0, 0 }, 2));
    ASSERT_TRUE (q.enqueue ({ 3, 0, 0 }, 4));
    // Clears bit 1 from every waiting request: bits 1 vanish, 5 becomes 4, and entries without bit
    // 1 stay as they were.
    q.cancel (1);
    EXPECT_EQ (stateOf (q, { 0, 0, 0 }).urgentBits, -1);
    EXPECT_EQ (stateOf (q, { 1, 0, 0 }).urgentBits, 4);
    EXPECT_EQ (stateOf (q, { 2, 0, 0 }).backgroundBits, 2);
    EXPECT_EQ (stateOf (q, { 3, 0, 0 }).urgentBits, 4);
    // Clearing bits 2 and 4 as well leaves nothing waiting.
    q.cancel (6);
    qn_scoped_lock guard (q.getLock());
    EXPECT_FALSE (q.hasWaitingRequests());
}

// A reader that reads a tile itself takes back its own bits of the waiting
// request; other requesters' bits, and reads in flight, stay.
TEST (TileQueue, CancelWaitingTakesBackOneKeysBits)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue ({ 0, 0, 0 }, Requester_Export));
    ASSERT_TRUE (q.enqueue ({ 1, 0, 0 }, Requester_Export | Requester_MainView));
    ASSERT_TRUE (q.enqueue ({ 2, 0, 0 }, Requester_Thumbnail));
    ASSERT_TRUE (q.enqueue ({ 3, 0, 0 }, Requester_Export));
    TileResult popped;
    ASSERT_TRUE (q.pop (popped));
    // Pop takes the newest urgent entry, which puts {3,0,0} in flight.
    ASSERT_EQ (popped.key, (TileKey { 3, 0, 0 }));

    // Returns true when it took the requester's bits back from a waiting entry; an entry left with
    // no bits is removed.
    EXPECT_TRUE (q.cancelWaiting ({ 0, 0, 0 }, Requester_Export));
    EXPECT_EQ (stateOf (q, { 0, 0, 0 }).urgentBits, -1);
    EXPECT_TRUE (q.cancelWaiting ({ 1, 0, 0 }, Requester_Export));
    EXPECT_EQ (stateOf (q, { 1, 0, 0 }).urgentBits, Requester_MainView);
    // False when the waiting entry carries no bits of that requester; the entry is left untouched.
    EXPECT_FALSE (q.cancelWaiting ({ 2, 0, 0 }, Requester_Export));
    EXPECT_EQ (stateOf (q, { 2, 0, 0 }).backgroundBits, Requester_Thumbnail);
    EXPECT_TRUE (q.cancelWaiting ({ 2, 0, 0 }, Requester_Thumbnail));
    EXPECT_EQ (stateOf (q, { 2, 0, 0 }).backgroundBits, -1);
    // Being read: nothing waits to be taken back.
    EXPECT_FALSE (q.cancelWaiting ({ 3, 0, 0 }, Requester_Export));
    EXPECT_TRUE (stateOf (q, { 3, 0, 0 }).inFlight);
}

// A tile that keeps failing is read three times, then given up until the
// requester cancels (or the thread restarts), instead of spinning for ever.
TEST (TileQueue, FailingTilesAreGivenUpAfterTwoRetries)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue (K, 1));

    int reads = 0;
    TileResult e;
    while (q.pop (e))
    {
        ++reads;
        // Each failed read goes back to the queue, until the third one makes the key given up and
        // pop finds nothing left.
        q.requeueFailed (std::move (e));
    }
    EXPECT_EQ (reads, 3);
    EXPECT_TRUE (q.isGivenUp (K));
    // While a key is given up, new requests for it are refused.
    EXPECT_FALSE (q.enqueue (K, 1));

    // A cancel by the requester forgets the given-up state, so the same key can be requested
    // again.
    q.cancel (1);
    EXPECT_TRUE (q.enqueue (K, 1));

    // A background request that fails goes back to the background map.
    CountingQueue bg;
    ASSERT_TRUE (bg.queue->enqueue (K, 2));
    ASSERT_TRUE (bg.queue->pop (e));
    bg.queue->requeueFailed (std::move (e));
    EXPECT_EQ (stateOf (*bg.queue, K).backgroundBits, 2);
    EXPECT_FALSE (stateOf (*bg.queue, K).inFlight);
}

// The range question a view asks for a tile merged from many file tiles:
// any given-up key of that level inside the columns and rows, ends
// excluded; a cancel forgets them.
TEST (TileQueue, GivenUpKeysAreFoundWithinARange)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    EXPECT_FALSE (q.hasGivenUpWithin (3, 0, 0, 1000, 1000));
    // Two given-up keys at level 3 and one at level 4, each failed to exhaustion by the loop
    // below.
    const TileKey failing[] = { { 5, 2, 3 }, { 0, 7, 3 }, { 5, 2, 4 } };
    for (const TileKey& key : failing)
    {
        ASSERT_TRUE (q.enqueue (key, 1));
        TileResult e;
        while (q.pop (e))
            q.requeueFailed (std::move (e));
        ASSERT_TRUE (q.isGivenUp (key));
    }

    struct Case { int level; int64_t x0, y0, x1, y1; bool found; };
    // Ranges are half-open, x0 <= x < x1 and y0 <= y < y1. For example, 0 to 5 by 2 to 3 excludes
    // column 5, so {5,2,3} is not found.
    const Case cases[] = {
        { 3, 5, 2, 6, 3, true },       // the key alone
        { 3, 4, 0, 8, 4, true },       // a block around it
        { 3, 6, 2, 8, 3, false },      // right of it
        { 3, 0, 2, 5, 3, false },      // left of it: the end column is not in the range
        { 3, 0, 3, 8, 7, false },      // the rows between the two keys of level 3
        { 3, 0, 7, 1, 8, true },
        { 3, -4, -4, 1, 8, true },     // a range reaching past the grid's corner
        { 2, 0, 0, 100, 100, false },  // another level
        { 4, 5, 2, 6, 3, true },
        { 4, 0, 0, 5, 100, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ (q.hasGivenUpWithin (c.level, c.x0, c.y0, c.x1, c.y1), c.found)
            << c.level << ": " << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;

    // All three keys were given up for requester 1, so this cancel clears them all.
    q.cancel (1);
    EXPECT_FALSE (q.hasGivenUpWithin (3, 0, 0, 1000, 1000));
}

TEST (TileQueue, PrefetchQueuesTheWholeLevelOnce)
{
    CountingQueue cq;
    auto& q = *cq.queue;
    ASSERT_TRUE (q.enqueue ({ 1, 1, 3 }, 1));
    // A 3 by 2 grid at level 3: six background cells with bits 2, including {1,1,3}.
    q.setPrefetch (3, 2, 3);
    q.queuePrefetch();
    q.queuePrefetch(); // cleared after the first
    {
        qn_scoped_lock guard (q.getLock());
        EXPECT_EQ (q.getBackground().size(), 6u);
        // The urgent key stays urgent while its cell is also in the background map, as in
        // prepare's "urgent+background".
        EXPECT_EQ (q.getUrgent().size(), 1u);
        for (const auto& b : q.getBackground())
            EXPECT_EQ (b.second.bits, 2);
    }
}
