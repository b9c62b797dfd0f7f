#pragma once
// How much memory this process can still take before something stops it:
// the computer's memory, the limit of its control group less what the group
// already uses (a container or a systemd unit ends the process when it
// passes it), and its address-space and data limits less what it already
// maps (an allocation past them fails; the allocator's own reservations of
// address space are kept aside). A job that may take a large share of
// memory (reading a big annotation file) sizes itself against the smallest
// of these, and names that one when it refuses.
//
// The figures come from /proc and /sys, read through Sources so that a test
// can hand in files of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qn_memory_limits
{
    constexpr uint64_t unlimited = UINT64_MAX;

    struct Sources
    {
        // The text of a file under /proc or /sys; nothing when it cannot be
        // read.
        std::function<std::optional<std::string> (const std::string& path)> readFile;
        uint64_t physicalMemory = 0;         // bytes; 0 when unknown
        uint64_t addressSpaceLimit = unlimited;   // RLIMIT_AS, soft
        uint64_t dataLimit = unlimited;           // RLIMIT_DATA, soft
    };

    // This process's own: /proc/self, /sys/fs/cgroup, sysconf and getrlimit.
    Sources systemSources();

    // The room left under one limit.
    struct Room
    {
        enum class Kind { computer, controlGroup, addressSpace, data } kind = Kind::computer;
        uint64_t bytes = 0;   // what is left
        uint64_t limit = 0;   // the limit it is left under
    };

    // The smallest room of all the limits that hold (the computer's memory
    // always does; 1 GiB when even that is unknown). A limit of "max", one
    // past any real memory or one that cannot be read holds nothing back.
    Room roomLeft (const Sources& sources = systemSources());

    // "this computer's 23.5 GiB of memory", "the 714 MiB that this process's
    // address-space limit of 3.0 GiB leaves", ...
    std::string describe (const Room& room);

    // "512 MiB", "1.5 GiB".
    std::string sizeText (uint64_t bytes);
}
