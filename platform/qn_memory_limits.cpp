#include "platform/qn_memory_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace qn_memory_limits
{
namespace
{
    // A limit this far up is the kernel's way of saying there is none (a
    // cgroup v1 group without one reads 9223372036854771712).
    constexpr uint64_t noLimitFrom = uint64_t { 1 } << 60;
    // Deeper groups than this are not looked at (the kernel's own default
    // allows any depth; a real hierarchy is a handful deep).
    constexpr int deepestGroup = 64;

    std::string_view trim (std::string_view s)
    {
        while (! s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
            s.remove_prefix (1);
        while (! s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix (1);
        return s;
    }

    // A whole decimal number, nothing else but blanks around it.
    std::optional<uint64_t> number (std::string_view s)
    {
        s = trim (s);
        uint64_t value = 0;
        const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
        if (s.empty() || error != std::errc() || end != s.data() + s.size())
            return std::nullopt;
        return value;
    }

    std::vector<std::string_view> split (std::string_view s, char separator)
    {
        std::vector<std::string_view> parts;
        for (;;)
        {
            const auto at = s.find (separator);
            parts.push_back (s.substr (0, at));
            if (at == std::string_view::npos)
                return parts;
            s.remove_prefix (at + 1);
        }
    }

    std::vector<std::string_view> lines (std::string_view text)
    {
        auto all = split (text, '\n');
        if (! all.empty() && all.back().empty())
            all.pop_back();
        return all;
    }

    // The value of "key value" (or "key: value kB") in a file of such lines.
    std::optional<uint64_t> keyedValue (std::string_view text, std::string_view key, uint64_t unit = 1)
    {
        for (const auto line : lines (text))
        {
            if (line.size() <= key.size() || line.compare (0, key.size(), key) != 0)
                continue;
            auto rest = line.substr (key.size());
            if (rest.front() != ' ' && rest.front() != '\t')
                continue;
            rest = trim (rest);
            if (unit != 1)
            {
                if (rest.size() < 3 || rest.substr (rest.size() - 2) != "kB")
                    return std::nullopt;
                rest.remove_suffix (2);
            }
            const auto value = number (rest);
            if (! value || *value > UINT64_MAX / unit)
                return std::nullopt;
            return *value * unit;
        }
        return std::nullopt;
    }

    // Mount points in /proc/self/mountinfo escape blanks and backslashes as
    // octal (\040).
    std::string unescape (std::string_view s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const auto digit = [&] (size_t k) { return s[k] >= '0' && s[k] <= '7'; };
            if (s[i] == '\\' && i + 3 < s.size() && digit (i + 1) && digit (i + 2) && digit (i + 3))
            {
                out += static_cast<char> ((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
                i += 3;
                continue;
            }
            out += s[i];
        }
        return out;
    }

    struct Mount
    {
        std::string root, point;
    };

    // The mount of a cgroup hierarchy: version 2 ("cgroup2"), or version 1
    // ("cgroup") with the memory controller among its options.
    std::optional<Mount> findMount (std::string_view mountinfo, bool version2)
    {
        for (const auto line : lines (mountinfo))
        {
            const auto fields = split (line, ' ');
            const auto dash = std::find (fields.begin(), fields.end(), std::string_view ("-"));
            if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
                continue;
            const auto type = *(dash + 1);
            if (version2 ? type != "cgroup2" : type != "cgroup")
                continue;
            if (! version2)
            {
                const auto options = split (*(dash + 3), ',');
                if (std::find (options.begin(), options.end(), std::string_view ("memory")) == options.end())
                    continue;
            }
            return Mount { unescape (fields[3]), unescape (fields[4]) };
        }
        return std::nullopt;
    }

    // The group's folder under the mount: the path /proc/self/cgroup gives,
    // less the part of it the mount does not show (a container's own group
    // mounted as its root).
    std::string groupFolder (const Mount& mount, std::string_view path)
    {
        std::string relative (path);
        if (mount.root != "/")
        {
            if (relative.compare (0, mount.root.size(), mount.root) == 0
                && (relative.size() == mount.root.size() || relative[mount.root.size()] == '/'))
                relative.erase (0, mount.root.size());
            else
                relative.clear();
        }
        while (! relative.empty() && relative.back() == '/')
            relative.pop_back();
        if (relative.find ("/..") != std::string::npos)
            relative.clear();
        return mount.point + relative;
    }

    struct GroupFiles
    {
        const char* limit;
        const char* usage;
        const char* inactiveFile;   // the page cache the kernel drops first, in memory.stat
    };

    // The least room the group and the groups above it leave; nothing when
    // none of them has a limit.
    std::optional<Room> groupRoom (const Sources& sources, const Mount& mount, std::string_view path, const GroupFiles& files)
    {
        std::optional<Room> least;
        std::string folder = groupFolder (mount, path);
        for (int depth = 0; depth < deepestGroup; ++depth)
        {
            const auto read = [&] (const char* name) { return sources.readFile (folder + "/" + name); };
            const auto limitText = read (files.limit);
            const auto limit = limitText ? number (*limitText) : std::nullopt;
            if (limit && *limit < noLimitFrom)
            {
                // Unread or garbled usage: as if the group were full, the
                // safe side of a limit that is there.
                uint64_t used = *limit;
                if (const auto usageText = read (files.usage))
                {
                    if (const auto usage = number (*usageText))
                    {
                        used = *usage;
                        // Page cache of files read earlier counts as used, but
                        // the kernel drops it before it ends a process.
                        if (const auto stat = read ("memory.stat"))
                            if (const auto inactive = keyedValue (*stat, files.inactiveFile))
                                used -= std::min (used, *inactive);
                    }
                }
                const Room room { Room::Kind::controlGroup, *limit - std::min (*limit, used), *limit };
                if (! least || room.bytes < least->bytes)
                    least = room;
            }
            if (folder.size() <= mount.point.size())
                break;
            folder.erase (folder.rfind ('/'));
            if (folder.size() < mount.point.size())
                break;
        }
        return least;
    }

    std::optional<Room> controlGroupRoom (const Sources& sources)
    {
        const auto cgroups = sources.readFile ("/proc/self/cgroup");
        const auto mountinfo = sources.readFile ("/proc/self/mountinfo");
        if (! cgroups || ! mountinfo)
            return std::nullopt;

        std::optional<Room> least;
        const auto consider = [&] (const std::optional<Room>& room) {
            if (room && (! least || room->bytes < least->bytes))
                least = room;
        };
        for (const auto line : lines (*cgroups))
        {
            // hierarchy-id:controllers:path
            const auto first = line.find (':');
            const auto second = first == std::string_view::npos ? first : line.find (':', first + 1);
            if (second == std::string_view::npos)
                continue;
            const auto id = line.substr (0, first);
            const auto controllers = split (line.substr (first + 1, second - first - 1), ',');
            const auto path = line.substr (second + 1);
            if (path.empty() || path.front() != '/')
                continue;
            if (id == "0" && controllers.size() == 1 && controllers[0].empty())
            {
                if (const auto mount = findMount (*mountinfo, true))
                    consider (groupRoom (sources, *mount, path, { "memory.max", "memory.current", "inactive_file" }));
            }
            else if (std::find (controllers.begin(), controllers.end(), std::string_view ("memory")) != controllers.end())
            {
                if (const auto mount = findMount (*mountinfo, false))
                    consider (groupRoom (sources, *mount, path,
                                         { "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file" }));
            }
        }
        return least;
    }

    // Under an address-space limit, the allocator takes address space for a
    // thread's heap 64 MiB at a time (asking for twice that first), and a
    // thread whose heap cannot grow maps a page for each allocation: that
    // much of what the limit leaves is never room.
    constexpr uint64_t allocatorReserve = uint64_t { 128 } << 20;

    // A process limit less what the process already has of it (the status
    // line names it), and less what is kept aside; nothing when there is no
    // limit. Without the status line, nothing counts as used.
    std::optional<Room> processRoom (const Sources& sources, Room::Kind kind, uint64_t limit, const char* statusKey, uint64_t aside)
    {
        if (limit >= noLimitFrom)
            return std::nullopt;
        uint64_t used = 0;
        if (const auto status = sources.readFile ("/proc/self/status"))
            if (const auto value = keyedValue (*status, statusKey, 1024))
                used = *value;
        used = std::min (limit, used + aside);
        return Room { kind, limit - used, limit };
    }

    std::string decimal (double value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f", value);
        return text;
    }
}

Sources systemSources()
{
    Sources sources;
    sources.readFile = [] (const std::string& path) -> std::optional<std::string> {
        std::ifstream in (path, std::ios::binary);
        if (! in)
            return std::nullopt;
        // Files under /proc and /sys are small; a cap keeps a strange one so.
        std::string text;
        char piece[16384];
        while (text.size() < (1u << 20) && (in.read (piece, sizeof (piece)) || in.gcount() > 0))
            text.append (piece, static_cast<size_t> (in.gcount()));
        return text;
    };
    const long pages = ::sysconf (_SC_PHYS_PAGES);
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        sources.physicalMemory = static_cast<uint64_t> (pages) * static_cast<uint64_t> (pageSize);
    const auto soft = [] (int resource) {
        rlimit limit {};
        if (::getrlimit (resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return unlimited;
        return static_cast<uint64_t> (limit.rlim_cur);
    };
    sources.addressSpaceLimit = soft (RLIMIT_AS);
    sources.dataLimit = soft (RLIMIT_DATA);
    return sources;
}

Room roomLeft (const Sources& sources)
{
    Room least { Room::Kind::computer, sources.physicalMemory > 0 ? sources.physicalMemory : uint64_t { 1 } << 30, 0 };
    least.limit = least.bytes;
    const auto consider = [&] (const std::optional<Room>& room) {
        if (room && room->bytes < least.bytes)
            least = *room;
    };
    if (sources.readFile)
    {
        consider (controlGroupRoom (sources));
        consider (processRoom (sources, Room::Kind::addressSpace, sources.addressSpaceLimit, "VmSize:", allocatorReserve));
        consider (processRoom (sources, Room::Kind::data, sources.dataLimit, "VmData:", 0));
    }
    return least;
}

std::string sizeText (uint64_t bytes)
{
    constexpr uint64_t mib = uint64_t { 1 } << 20, gib = uint64_t { 1 } << 30;
    if (bytes >= gib)
        return decimal (static_cast<double> (bytes) / static_cast<double> (gib)) + " GiB";
    return std::to_string ((bytes + mib / 2) / mib) + " MiB";
}

std::string describe (const Room& room)
{
    const auto left = "the " + sizeText (room.bytes) + " that ";
    switch (room.kind)
    {
        case Room::Kind::computer:
            return "this computer's " + sizeText (room.bytes) + " of memory";
        case Room::Kind::controlGroup:
            return left + "the memory limit of this process's control group (" + sizeText (room.limit) + ") leaves";
        case Room::Kind::addressSpace:
            return left + "this process's address-space limit (" + sizeText (room.limit) + ") leaves";
        case Room::Kind::data:
            return left + "this process's data limit (" + sizeText (room.limit) + ") leaves";
    }
    return {};
}
}
