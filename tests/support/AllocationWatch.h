#pragma once
// Measures the largest single heap allocation made while a watch is open, so
// that tests of hostile files can show that a count read from a file was
// refused before anything was allocated for it. Works in the AddressSanitizer
// build (through the sanitizer's allocation hooks); elsewhere it measures
// nothing and available() is false.

#include <cstddef>

// Defined in the builds where the watch measures (the address sanitizer's);
// tests that prove a bound only through it are compiled there alone.
#if defined (__SANITIZE_ADDRESS__)
#define KESTRIN_ALLOCATION_HOOKS 1
#elif defined (__has_feature)
#if __has_feature (address_sanitizer)
#define KESTRIN_ALLOCATION_HOOKS 1
#endif
#endif

class AllocationWatch
{
public:
    AllocationWatch();   // starts watching (process-wide; one watch at a time)
    ~AllocationWatch();

    // The largest allocation seen since the start.
    size_t largest() const;

    static bool available();

    AllocationWatch (const AllocationWatch&) = delete;
    AllocationWatch& operator= (const AllocationWatch&) = delete;
};
