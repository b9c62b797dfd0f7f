#pragma once
// Measures the largest single heap allocation made while a watch is open, so
// that tests of hostile files can show that a count read from a file was
// refused before anything was allocated for it. Works in the AddressSanitizer
// build (through the sanitizer's allocation hooks); elsewhere it measures
// nothing and available() is false.

#include <cstddef>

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
