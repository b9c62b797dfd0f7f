/*
 * Records the largest heap allocation made while a watch is open, through a malloc hook installed
 * once per process via the sanitizer interface. The hook compares each size with a shared atomic
 * maximum, and only while the shared watching flag is set. The constructor resets the maximum and
 * sets the flag only when the hooks installed; the destructor clears the flag.
 */
#include "support/AllocationWatch.h"

#include <atomic>

#ifdef KESTRIN_ALLOCATION_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, size_t),
                                                           void (*freeHook) (const volatile void*));
#endif

namespace
{
    std::atomic<bool> watching { false };
    std::atomic<size_t> largestSeen { 0 };

#ifdef KESTRIN_ALLOCATION_HOOKS
    void onMalloc (const volatile void*, size_t size)
    {
        if (! watching.load (std::memory_order_relaxed))
            return;
        size_t seen = largestSeen.load (std::memory_order_relaxed);
        // On failure, compare_exchange_weak reloads seen, so the loop ends once size no longer
        // exceeds the current maximum, even when threads race.
        while (size > seen && ! largestSeen.compare_exchange_weak (seen, size, std::memory_order_relaxed))
        {
        }
    }

    void onFree (const volatile void*) {}

    bool installHooks()
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
        return installed;
    }
#endif
}

AllocationWatch::AllocationWatch()
{
    largestSeen.store (0);
    watching.store (available());
}

AllocationWatch::~AllocationWatch()
{
    watching.store (false);
}

size_t AllocationWatch::largest() const
{
    return largestSeen.load();
}

bool AllocationWatch::available()
{
#ifdef KESTRIN_ALLOCATION_HOOKS
    return installHooks();
#else
    return false;
#endif
}
