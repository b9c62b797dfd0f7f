/*
 * Names, parses and cleans up the temporary files that saves write beside their targets. A
 * temporary's name joins the target's name with its writer's pid, the writer's start time from
 * /proc/<pid>/stat, and a hashed host and pid-namespace tag. From these, removeStaleTemporaries
 * can tell whether the writer still runs: another writer's file is removed only when writerState
 * finds it gone, and this process's own only when its device and inode are not registered through
 * holdTemporary. holdTemporary and releaseTemporary share a counted set under one mutex, so one
 * file may be held more than once.
 */
#include "platform/qn_temporary_files.h"

#include "platform/qn_file_names.h"
#include "platform/qn_safe_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qn_safe_file
{
namespace
{
    constexpr size_t machineDigits = 16;
    constexpr size_t randomCharacters = 6;
    // Ten digits cover INT_MAX, the largest pid accepted; twenty cover the largest uint64_t start
    // time.
    constexpr size_t pidDigits = 10;
    constexpr size_t startDigits = 20;
    // What a temporary's name adds to its target's: ".", ".tmp-", and the
    // writer's part at its longest.
    constexpr size_t addedBytes = 1 + 5 + pidDigits + 1 + startDigits + 1 + machineDigits + 1 + randomCharacters;

    // With no slash the whole path is the name. A trailing slash gives an empty name, which
    // removeStaleTemporaries skips.
    std::string namePart (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    std::string namePrefix (const std::string& targetName, size_t nameLimit)
    {
        // Both temporaryPrefix and parseTemporaryName build the prefix here, so the two agree
        // whenever they use the same name limit.
        return "." + qn_file_names::shortenedToFit (targetName, addedBytes, nameLimit) + ".tmp-";
    }

    bool isDigit (char c) { return c >= '0' && c <= '9'; }
    bool isHexDigit (char c) { return isDigit (c) || (c >= 'a' && c <= 'f'); }
    // ASCII only, matching the alphabet of randomNamePart.
    bool isAlnum (char c) { return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // A decimal number of at most maxDigits digits starting at text[at],
    // ended by '-'; at moves past the '-'.
    std::optional<uint64_t> takeNumber (const std::string& text, size_t& at, size_t maxDigits)
    {
        uint64_t value = 0;
        size_t digits = 0;
        while (at < text.size() && isDigit (text[at]))
        {
            // Leading zeros count toward the limit. "123-" read from at 0 gives 123 with at 4,
            // while "123" without the '-' gives nothing.
            if (++digits > maxDigits)
                return std::nullopt;
            value = value * 10 + static_cast<uint64_t> (text[at] - '0');
            ++at;
        }
        if (digits == 0 || at >= text.size() || text[at] != '-')
            return std::nullopt;
        ++at;
        return value;
    }

    // The host name and the pid namespace, hashed (FNV-1a, 64 bits).
    std::string machineTag()
    {
        std::string identity;
        struct utsname names {};
        if (::uname (&names) == 0)
            identity = names.nodename;
        // Written even when uname fails, so the host name and the namespace link stay apart in the
        // hashed text.
        identity.push_back ('\n');
        char link[256];
        const ssize_t n = ::readlink ("/proc/self/ns/pid", link, sizeof (link));
        // readlink adds no NUL, so exactly n bytes are appended; a longer link is cut to 256
        // bytes.
        if (n > 0)
            identity.append (link, static_cast<size_t> (n));

        uint64_t hash = 14695981039346656037ull;
        for (const unsigned char c : identity)
        {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        char text[machineDigits + 1];
        // Sixteen zero-padded lowercase hex digits, the form that parseTemporaryName checks with
        // isHexDigit.
        std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (hash));
        return text;
    }

    using FileKey = std::pair<uint64_t, uint64_t>;   // device, inode

    std::mutex heldLock;
    std::multiset<FileKey>& heldTemporaries()
    {
        // A multiset, so a file held twice stays held until it has been released twice.
        static std::multiset<FileKey> held;
        return held;
    }

    bool isHeld (const FileKey& key)
    {
        const std::lock_guard<std::mutex> lock (heldLock);
        return heldTemporaries().count (key) > 0;
    }
}

std::optional<uint64_t> processStartTime (int64_t pid)
{
    // The range check keeps pid within what writerState later casts to pid_t.
    if (pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    const std::string path = "/proc/" + std::to_string (pid) + "/stat";
    FILE* file = std::fopen (path.c_str(), "re");
    if (file == nullptr)
        return std::nullopt;
    char buffer[4096];
    const size_t n = std::fread (buffer, 1, sizeof (buffer) - 1, file);
    std::fclose (file);
    const std::string text (buffer, n);

    // The command name in parentheses may hold blanks and parentheses of its
    // own: the fields are counted from the last ')'. It is followed by the
    // state, field 3; the start time is field 22.
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return std::nullopt;
    size_t at = close + 1;
    // For "42 (a) b) S 1 ...", counting starts after the ")" that follows b, so "S" is field 3.
    // Field 22 is the start time in clock ticks since boot.
    for (int field = 3; field <= 22; ++field)
    {
        while (at < text.size() && text[at] == ' ')
            ++at;
        const size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\n')
            ++at;
        // A stat line with fewer than 22 fields gives nothing.
        if (start == at)
            return std::nullopt;
        if (field == 22)
        {
            uint64_t value = 0;
            for (size_t i = start; i < at; ++i)
            {
                if (! isDigit (text[i]))
                    return std::nullopt;
                value = value * 10 + static_cast<uint64_t> (text[i] - '0');
            }
            return value;
        }
    }
    return std::nullopt;
}

TemporaryOwner currentOwner()
{
    // Looked up at every save, not kept: a forked child is another writer.
    TemporaryOwner owner;
    owner.pid = ::getpid();
    // 0 when the start time cannot be read.
    owner.startTime = processStartTime (owner.pid).value_or (0);
    owner.machine = machineTag();
    return owner;
}

std::string temporaryPrefix (const std::string& target, const TemporaryOwner& owner)
{
    const std::string folder = folderOf (target);
    return folder + "/" + namePrefix (namePart (target), qn_file_names::nameLimit (folder)) + std::to_string (owner.pid) + "-"
         + std::to_string (owner.startTime) + "-" + owner.machine + "-";
}

std::optional<TemporaryOwner> parseTemporaryName (const std::string& targetName, const std::string& fileName,
                                                 size_t nameLimit)
{
    // compare with a length of prefix.size() is well defined even when fileName is shorter, and
    // such a name simply fails to match.
    const std::string prefix = namePrefix (targetName, nameLimit);
    if (fileName.compare (0, prefix.size(), prefix) != 0)
        return std::nullopt;

    size_t at = prefix.size();
    const auto pid = takeNumber (fileName, at, pidDigits);
    if (! pid)
        return std::nullopt;
    const auto start = takeNumber (fileName, at, startDigits);
    if (! start)
        return std::nullopt;
    // After the start time, the name must hold exactly the machine tag, a '-', and
    // randomCharacters letters or digits, as randomNamePart yields.
    if (fileName.size() != at + machineDigits + 1 + randomCharacters)
        return std::nullopt;
    for (size_t i = 0; i < machineDigits; ++i)
        if (! isHexDigit (fileName[at + i]))
            return std::nullopt;
    if (fileName[at + machineDigits] != '-')
        return std::nullopt;
    for (size_t i = at + machineDigits + 1; i < fileName.size(); ++i)
        if (! isAlnum (fileName[i]))
            return std::nullopt;

    TemporaryOwner owner;
    owner.pid = static_cast<int64_t> (*pid);
    owner.startTime = *start;
    owner.machine = fileName.substr (at, machineDigits);
    return owner;
}

WriterState writerState (const TemporaryOwner& owner)
{
    // A pid recorded on another host or in another pid namespace cannot be probed here, so it is
    // unknown.
    if (owner.machine != machineTag() || owner.pid <= 0 || owner.pid > INT_MAX)
        return WriterState::unknown;

    if (::kill (static_cast<pid_t> (owner.pid), 0) != 0)
        return errno == ESRCH ? WriterState::gone : WriterState::unknown;

    // A process of that number runs (perhaps another user's): the writer
    // only when it started at the same time.
    const auto start = processStartTime (owner.pid);
    if (! start)
        return WriterState::unknown;
    // A reused pid belongs to a process with a different start time, so the writer counts as gone.
    return *start == owner.startTime ? WriterState::running : WriterState::gone;
}

std::vector<std::string> removeStaleTemporaries (const std::string& target)
{
    std::vector<std::string> removed;
    const std::string folder = folderOf (target);
    const std::string targetName = namePart (target);
    if (targetName.empty())
        return removed;

    DIR* dir = ::opendir (folder.c_str());
    if (dir == nullptr)
        return removed;
    const int dirFd = ::dirfd (dir);
    const TemporaryOwner self = currentOwner();
    const size_t limit = qn_file_names::nameLimit (folder);

    // Names are gathered first and unlinked only after readdir is done, so the folder is not
    // changed while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir (dir))
    {
        const std::string name = entry->d_name;
        const auto owner = parseTemporaryName (targetName, name, limit);
        if (! owner)
            continue;
        struct stat st {};
        // Only regular files are considered, examined without following links.
        if (::fstatat (dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (st.st_mode))
            continue;
        const bool ours = *owner == self;
        // This process's own files are kept while held. Others are kept unless their writer is
        // surely gone, so unknown writers are left alone.
        if (ours ? isHeld ({ static_cast<uint64_t> (st.st_dev), static_cast<uint64_t> (st.st_ino) })
                 : writerState (*owner) != WriterState::gone)
            continue;
        stale.push_back (name);
    }
    for (const auto& name : stale)
        if (::unlinkat (dirFd, name.c_str(), 0) == 0)
            removed.push_back (name);
    ::closedir (dir);
    return removed;
}

void holdTemporary (uint64_t device, uint64_t inode)
{
    const std::lock_guard<std::mutex> lock (heldLock);
    heldTemporaries().insert ({ device, inode });
}

void releaseTemporary (uint64_t device, uint64_t inode)
{
    const std::lock_guard<std::mutex> lock (heldLock);
    auto& held = heldTemporaries();
    const auto it = held.find ({ device, inode });
    // Only one occurrence is removed, matching one holdTemporary.
    if (it != held.end())
        held.erase (it);
}

std::string randomNamePart()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded on first use there; the pid is mixed into the seed.
    thread_local std::mt19937_64 generator { std::random_device {}() ^ static_cast<uint64_t> (::getpid()) };
    // sizeof counts the terminating NUL, so minus 2 makes the range 0 to 61 over the 62
    // characters.
    std::uniform_int_distribution<size_t> pick (0, sizeof (alphabet) - 2);
    std::string part;
    for (size_t i = 0; i < randomCharacters; ++i)
        part.push_back (alphabet[pick (generator)]);
    return part;
}
}
