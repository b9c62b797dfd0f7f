/*
 * Checks qn_refcount and its holder qn_ptr: counts start at zero, addRef and release return the
 * new count, and the final release calls onLastRelease, which still sees a count of 0, before the
 * destructor. Probe logs both events into a caller-owned vector, so the tests can check their
 * order and that destruction happened once. qn_ptr::adopt takes over an existing reference, while
 * the raw-pointer constructor and assign add one.
 */
#include "core/qn_refcount.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
    // Records the order of onLastRelease and the destructor.
    struct Probe : qn_refcount
    {
        explicit Probe (std::vector<std::string>& log) : events (log) {}
        ~Probe() override { events.push_back ("destroyed"); }
        void onLastRelease() override
        {
            events.push_back ("lastRelease");
            events.push_back ("count " + std::to_string (getReferenceCount()));
        }

        // A reference to the caller's log, which must therefore outlive the Probe, because the
        // destructor writes into it.
        std::vector<std::string>& events;
    };
}

TEST (RefCount, CountsFromZeroAndRunsTheHookBeforeTheDestructor)
{
    std::vector<std::string> log;
    auto* p = new Probe (log);
    EXPECT_EQ (p->getReferenceCount(), 0);
    EXPECT_EQ (p->addRef(), 1);
    EXPECT_EQ (p->addRef(), 2);
    EXPECT_EQ (p->release(), 1);
    EXPECT_TRUE (log.empty());

    p->release();
    EXPECT_EQ (log, (std::vector<std::string> { "lastRelease", "count 0", "destroyed" }));
}

TEST (RefCount, SafeReleaseIgnoresNullAndClearsThePointer)
{
    Probe* none = nullptr;
    safeRelease (none);
    EXPECT_EQ (none, nullptr);

    std::vector<std::string> log;
    Probe* p = new Probe (log);
    p->addRef();
    safeRelease (p);
    EXPECT_EQ (p, nullptr);
    EXPECT_EQ (log.back(), "destroyed");
}

TEST (RefCount, HolderKeepsTheObjectWhenGivenWhatItHolds)
{
    std::vector<std::string> log;
    Probe* raw = new Probe (log);
    raw->addRef(); // the factory's reference
    // adopt takes over the factory's reference without adding one, so the count stays 1.
    auto holder = qn_ptr<Probe>::adopt (raw);
    EXPECT_EQ (raw->getReferenceCount(), 1);

    // Giving a holder the pointer it already holds must leave the count at 1 and log nothing;
    // dropping the old reference first would end the object here.
    holder.assign (raw);          // the same pointer again
    holder = holder;              // and through assignment
    EXPECT_TRUE (log.empty());
    EXPECT_EQ (raw->getReferenceCount(), 1);

    {
        qn_ptr<Probe> second (holder);
        EXPECT_EQ (raw->getReferenceCount(), 2);
        qn_ptr<Probe> moved (std::move (second));
        EXPECT_EQ (raw->getReferenceCount(), 2);
        EXPECT_FALSE (second);
    }
    EXPECT_EQ (raw->getReferenceCount(), 1);

    // detach passes the reference out without releasing it, and attach takes it back without
    // adding one, so the count stays 1 throughout.
    Probe* taken = holder.detach();
    EXPECT_EQ (taken->getReferenceCount(), 1);
    holder.attach (taken);
    holder = nullptr;
    EXPECT_EQ (log.back(), "destroyed");
}

TEST (RefCount, ReplacingTheHeldObjectReleasesTheOldOne)
{
    std::vector<std::string> logA, logB;
    qn_ptr<Probe> holder (new Probe (logA));
    holder.assign (new Probe (logB));
    EXPECT_EQ (logA.back(), "destroyed");
    EXPECT_TRUE (logB.empty());
    holder.reset();
    EXPECT_EQ (logB.back(), "destroyed");
}

// Many threads adding and dropping references to one object: the count must
// end where it started and the object must die exactly once.
TEST (RefCount, ConcurrentAddRefAndReleaseBalance)
{
    std::vector<std::string> log;
    auto* p = new Probe (log);
    // This extra reference keeps the count at 1 or more, so no add/release pair among the 8 x
    // 1,000,000 can reach zero and destroy the object early.
    p->addRef();

    constexpr int threads = 8;
    constexpr int pairs = 1000000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([p] {
            for (int i = 0; i < pairs; ++i)
            {
                p->addRef();
                p->release();
            }
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (p->getReferenceCount(), 1);
    EXPECT_TRUE (log.empty());
    p->release();
    EXPECT_EQ (log.back(), "destroyed");
}
