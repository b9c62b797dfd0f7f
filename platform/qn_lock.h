#pragma once
// Locks and counters of the imaging library. A lock is re-entrant for the
// thread that holds it, as the engine's lock order relies on (a layer may be
// re-entered by its own merges).

#include <atomic>
#include <cstdint>
#include <mutex>

class qn_critical_section
{
public:
    qn_critical_section() = default;
    qn_critical_section (const qn_critical_section&) = delete;
    qn_critical_section& operator= (const qn_critical_section&) = delete;

    void enter() { mutex.lock(); }
    bool tryEnter() { return mutex.try_lock(); }
    void exit() { mutex.unlock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work too.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { exit(); }

private:
    std::recursive_mutex mutex;
};

// Holds a critical section for the lifetime of the scope.
class qn_scoped_lock
{
public:
    explicit qn_scoped_lock (qn_critical_section& cs) : section (cs) { section.enter(); }
    ~qn_scoped_lock() { section.exit(); }
    qn_scoped_lock (const qn_scoped_lock&) = delete;
    qn_scoped_lock& operator= (const qn_scoped_lock&) = delete;

private:
    qn_critical_section& section;
};

// A 32-bit counter changed only by atomic increment and decrement, each of
// which returns the new value.
class qn_atomic_counter
{
public:
    explicit qn_atomic_counter (int32_t initial = 0) : value (initial) {}

    int32_t increment() { return value.fetch_add (1, std::memory_order_acq_rel) + 1; }
    int32_t decrement() { return value.fetch_sub (1, std::memory_order_acq_rel) - 1; }
    int32_t get() const { return value.load (std::memory_order_acquire); }
    void set (int32_t v) { value.store (v, std::memory_order_release); }

private:
    std::atomic<int32_t> value;
};
