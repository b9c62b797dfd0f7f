/*
 * Decides whether this process may take a name away from a file in a sticky folder, from the
 * folder's mode and owner, then the effective capabilities and user-namespace id maps under /proc.
 * whyNameIsKept lstats the path, asks mayRemoveNameIn and turns a refusal into a sentence for the
 * user.
 */
#include "platform/qn_shared_folders.h"

#include "platform/qn_safe_file.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace qn_shared_folders
{
namespace
{
    constexpr int capabilityFowner = 3;   // CAP_FOWNER

    bool holdsFowner()
    {
        bool held = false;
        // When /proc cannot be read, the capability counts as not held, so only the owners may.
        if (FILE* status = std::fopen ("/proc/self/status", "re"))
        {
            char line[256];
            while (std::fgets (line, sizeof (line), status) != nullptr)
            {
                uint64_t effective = 0;
                // CapEff is a hexadecimal bit mask: 0x8 has bit 3 set, so the capability is held.
                if (std::sscanf (line, "CapEff: %" SCNx64, &effective) == 1)
                {
                    held = (effective >> capabilityFowner) & 1u;
                    break;
                }
            }
            std::fclose (status);
        }
        return held;
    }

    // Whether the id (as this process sees it) is one its user namespace
    // maps: an id from outside shows as the overflow id, which no map holds.
    bool isMapped (const char* mapPath, uint64_t id)
    {
        bool mapped = false;
        if (FILE* map = std::fopen (mapPath, "re"))
        {
            uint64_t inside = 0, outside = 0, count = 0;
            // Each line gives an inside start, an outside start and a count. For "0 100000 65536",
            // id 1000 is mapped because 1000 - 0 < 65536. Checking id >= inside first keeps the
            // subtraction from wrapping.
            while (std::fscanf (map, "%" SCNu64 " %" SCNu64 " %" SCNu64, &inside, &outside, &count) == 3)
                if (id >= inside && id - inside < count)
                {
                    mapped = true;
                    break;
                }
            std::fclose (map);
        }
        return mapped;
    }
}

bool mayRemoveNameIn (const std::string& folderPath, const struct stat& file)
{
    struct stat folder {};
    // Without the sticky bit, the operation's own write-permission check decides.
    if (::stat (folderPath.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return true;
    const uid_t self = ::geteuid();
    if (file.st_uid == self || folder.st_uid == self)
        return true;
    return holdsFowner() && isMapped ("/proc/self/uid_map", file.st_uid) && isMapped ("/proc/self/gid_map", file.st_gid);
}

std::string whyNameIsKept (const std::string& path)
{
    struct stat file {};
    if (::lstat (path.c_str(), &file) != 0)
        return {};
    const std::string folder = qn_safe_file::folderOf (path);
    if (mayRemoveNameIn (folder, file))
        return {};
    return path + " belongs to another user, and in the shared folder " + folder
         + " (sticky bit set) only its owner may replace or move it";
}
}
