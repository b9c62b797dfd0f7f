// The memory a process can still have: the computer's, its control group's
// (version 1 or 2, the group's own limit or one above it) less what the
// group uses, its address-space and data limits less what it maps. The
// figures come from files of /proc and /sys handed in by each case, as they
// stand on real systems, "max", absent and garbled ones among them.

#include "platform/qn_memory_limits.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    using qn_memory_limits::Room;
    // Binary units: MiB is 1048576 bytes and GiB 1073741824, so the expected rooms below read as
    // plain sums; for example, GiB - 200 * MiB is 824 MiB.
    constexpr uint64_t MiB = uint64_t { 1 } << 20, GiB = uint64_t { 1 } << 30;

    // One mountinfo line with a cgroup2 filesystem at /sys/fs/cgroup and root "/"; joined with the
    // group path from /proc/self/cgroup, it puts the process's files under app below. The
    // container case instead has root /docker/4f2a, matching its group path, so its files sit at
    // /sys/fs/cgroup itself.
    const char* const v2Mount = "24 30 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
    // Version 1 layout: a tmpfs at /sys/fs/cgroup with each controller mounted beneath it. Only
    // the memory mount leads to the files the v1 cases supply, under v1Group.
    const char* const v1Mounts = "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                 "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
                                 "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                                 "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    // The process's own group; slice is its parent, whose limit the cases also expect to count.
    const std::string app = "/sys/fs/cgroup/user.slice/app.scope/";
    const std::string slice = "/sys/fs/cgroup/user.slice/";
    // The memory mount point joined with the path that /proc/self/cgroup gives on its memory line
    // in the v1 cases.
    const std::string v1Group = "/sys/fs/cgroup/memory/process_api/job/";

    // One scenario: the files roomLeft may read, the two process limits (unlimited unless set),
    // and the expected kind and bytes of room.
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> files;
        uint64_t addressSpace = qn_memory_limits::unlimited, data = qn_memory_limits::unlimited;
        Room::Kind kind;
        uint64_t room;
    };
}

TEST (MemoryLimits, TheSmallestRoomOfEveryLimitThatHolds)
{
    // Just the group path and the mount. With no memory files here, the "no memory controller"
    // case expects the computer's room.
    const std::map<std::string, std::string> v2 { { "/proc/self/cgroup", "0::/user.slice/app.scope\n" },
                                                  { "/proc/self/mountinfo", v2Mount } };
    // Merges into a copy so v2 stays unchanged for later cases; insert keeps an existing key, so
    // the added files must be at new paths.
    const auto with = [] (std::map<std::string, std::string> files, const std::map<std::string, std::string>& more) {
        files.insert (more.begin(), more.end());
        return files;
    };
    // Cgroup lines for several hierarchies, but only the memory line names /process_api/job, which
    // ties the limit, usage and stat files to that mount.
    const auto v1 = [&] (const std::string& limit, const std::string& usage, const std::string& stat) {
        return std::map<std::string, std::string> { { "/proc/self/cgroup", "9:name=systemd:/\n4:memory:/process_api/job\n3:cpuset:/\n0::/\n" },
                                                    { "/proc/self/mountinfo", v1Mounts },
                                                    { v1Group + "memory.limit_in_bytes", limit },
                                                    { v1Group + "memory.usage_in_bytes", usage },
                                                    { v1Group + "memory.stat", stat } };
    };

    // Worked rooms: 300 MiB current less 100 MiB inactive_file is 200 MiB used, leaving 824 MiB of
    // 1 GiB. Two groups give 1 GiB - 100 MiB and 4 GiB - 3.5 GiB, and the smaller, 512 MiB, wins.
    // Usage above the limit gives 0, not a wrapped number. In version 1, 900 MiB usage less 50 MiB
    // total_inactive_file leaves 174 MiB. A garbled or empty limit, or the kernel's largest
    // number, falls back to the computer.
    const Case cases[] = {
        { "no control group files", {}, qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::computer, 16 * GiB },
        // The page cache the kernel drops first does not count as used.
        { "version 2, a limit of 1 GiB",
          with (v2, { { app + "memory.max", "1073741824\n" }, { app + "memory.current", "314572800\n" },
                      { app + "memory.stat", "anon 209715200\nfile 104857600\ninactive_file 104857600\n" } }),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::controlGroup, GiB - 200 * MiB },
        { "version 2, \"max\" in its own group, a limit above it",
          with (v2, { { app + "memory.max", "max\n" }, { app + "memory.current", "100\n" },
                      { slice + "memory.max", "2147483648\n" }, { slice + "memory.current", "1610612736\n" } }),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::controlGroup, 512 * MiB },
        { "version 2, the smaller room of two groups",
          with (v2, { { app + "memory.max", "1073741824\n" }, { app + "memory.current", "104857600\n" },
                      { slice + "memory.max", "4294967296\n" }, { slice + "memory.current", "3758096384\n" } }),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::controlGroup, 512 * MiB },
        { "version 2, more used than the limit", with (v2, { { app + "memory.max", "1048576\n" }, { app + "memory.current", "2097152\n" } }),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::controlGroup, 0 },
        { "version 2, a garbled limit", with (v2, { { app + "memory.max", "12abc\n" }, { app + "memory.current", "1\n" } }),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::computer, 16 * GiB },
        { "version 2, no memory controller", v2, qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::computer, 16 * GiB },
        // The usage cannot be read: as if the group were full.
        { "version 2, a limit without its usage", with (v2, { { app + "memory.max", "1073741824\n" } }), qn_memory_limits::unlimited,
          qn_memory_limits::unlimited, Room::Kind::controlGroup, 0 },
        { "version 1, no limit (the kernel's largest number)", v1 ("9223372036854771712\n", "1052053504\n", ""),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::computer, 16 * GiB },
        { "version 1, a limit of 1 GiB", v1 ("1073741824\n", "943718400\n", "cache 0\ntotal_inactive_file 52428800\n"),
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::controlGroup, GiB - 850 * MiB },
        { "version 1, an empty limit file", v1 ("", "943718400\n", ""), qn_memory_limits::unlimited, qn_memory_limits::unlimited,
          Room::Kind::computer, 16 * GiB },
        // A container's own group mounted as the root of the hierarchy.
        { "version 2, in a container",
          { { "/proc/self/cgroup", "0::/docker/4f2a\n" },
            { "/proc/self/mountinfo", "700 650 0:30 /docker/4f2a /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n" },
            { "/sys/fs/cgroup/memory.max", "536870912\n" },
            { "/sys/fs/cgroup/memory.current", "268435456\n" } },
          qn_memory_limits::unlimited, qn_memory_limits::unlimited, Room::Kind::controlGroup, 256 * MiB },
        // The allocator's reservations of address space are kept aside.
        { "an address-space limit", { { "/proc/self/status", "Name:\tviewer\nVmPeak:\t 2000000 kB\nVmSize:\t 1048576 kB\nVmData:\t 10 kB\n" } },
          3 * GiB, qn_memory_limits::unlimited, Room::Kind::addressSpace, 2 * GiB - 128 * MiB },
        { "an address-space limit nearly used up", { { "/proc/self/status", "VmSize:\t 3100000 kB\n" } }, 3 * GiB,
          qn_memory_limits::unlimited, Room::Kind::addressSpace, 0 },
        { "a data limit", { { "/proc/self/status", "VmSize:\t 1048576 kB\nVmData:\t  524288 kB\n" } }, qn_memory_limits::unlimited,
          2 * GiB, Room::Kind::data, 3 * GiB / 2 },
        { "an address-space limit smaller than the control group's room",
          with (v2, { { app + "memory.max", "8589934592\n" }, { app + "memory.current", "0\n" },
                      { "/proc/self/status", "VmSize:\t 1048576 kB\n" } }),
          4 * GiB, qn_memory_limits::unlimited, Room::Kind::addressSpace, 3 * GiB - 128 * MiB },
        { "a control group's room smaller than the address space's",
          with (v2, { { app + "memory.max", "1073741824\n" }, { app + "memory.current", "0\n" },
                      { "/proc/self/status", "VmSize:\t 1048576 kB\n" } }),
          4 * GiB, qn_memory_limits::unlimited, Room::Kind::controlGroup, GiB },
        { "a limit larger than the computer", { { "/proc/self/status", "VmSize:\t 1048576 kB\n" } }, 64 * GiB,
          qn_memory_limits::unlimited, Room::Kind::computer, 16 * GiB },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qn_memory_limits::Sources sources;
        // Serves each case's map as the file contents; a path not in the map reads as absent
        // (nullopt), which is how missing controllers, limits and usages are expressed.
        sources.readFile = [&] (const std::string& path) -> std::optional<std::string> {
            const auto found = c.files.find (path);
            if (found == c.files.end())
                return std::nullopt;
            return found->second;
        };
        // Fixed at 16 GiB, so every computer result is 16 GiB. A 64 GiB address-space limit with 1
        // GiB mapped still leaves more than that, so the computer wins.
        sources.physicalMemory = 16 * GiB;
        // Address-space room is the limit less VmSize less 128 MiB, e.g. 3 GiB - 1 GiB - 128 MiB.
        // With VmSize at 3100000 kB, less than 128 MiB remains and the room is 0; VmPeak plays no
        // part in the expected value.
        sources.addressSpaceLimit = c.addressSpace;
        // Data room is the limit less VmData with no reserve: 2 GiB - 512 MiB is 1.5 GiB.
        sources.dataLimit = c.data;
        // The smallest room that applies decides both the bytes and the kind, as the
        // address-space-versus-group pair of cases shows in both directions.
        const auto room = qn_memory_limits::roomLeft (sources);
        EXPECT_EQ (room.kind, c.kind);
        EXPECT_EQ (room.bytes, c.room);
    }
}

TEST (MemoryLimits, TheRoomIsNamedWithItsFigures)
{
    // describe takes the kind, the room and the limit. Rooms of a GiB or more print in GiB with
    // one decimal, smaller ones in whole MiB, and the limit goes in parentheses except for the
    // computer.
    EXPECT_EQ (qn_memory_limits::describe ({ Room::Kind::computer, 16 * GiB, 16 * GiB }), "this computer's 16.0 GiB of memory");
    EXPECT_EQ (qn_memory_limits::describe ({ Room::Kind::controlGroup, 824 * MiB, GiB }),
               "the 824 MiB that the memory limit of this process's control group (1.0 GiB) leaves");
    EXPECT_EQ (qn_memory_limits::describe ({ Room::Kind::addressSpace, 3 * GiB / 2, 3 * GiB }),
               "the 1.5 GiB that this process's address-space limit (3.0 GiB) leaves");
    // A room of zero still prints, as 0 MiB.
    EXPECT_EQ (qn_memory_limits::describe ({ Room::Kind::data, 0, 2 * GiB }),
               "the 0 MiB that this process's data limit (2.0 GiB) leaves");
}

// This process's own figures: some room, never more than the computer has.
TEST (MemoryLimits, ThisProcessHasRoom)
{
    // The real system's sources: the test needs nonzero physical memory and a readable
    // /proc/self/status, so it assumes a Linux /proc.
    const auto sources = qn_memory_limits::systemSources();
    ASSERT_GT (sources.physicalMemory, 0u);
    ASSERT_TRUE (sources.readFile ("/proc/self/status").has_value());
    // The no-argument form on this process; the checks require a result above zero and no more
    // than sources.physicalMemory.
    const auto room = qn_memory_limits::roomLeft();
    EXPECT_GT (room.bytes, 0u);
    EXPECT_LE (room.bytes, sources.physicalMemory);
}
