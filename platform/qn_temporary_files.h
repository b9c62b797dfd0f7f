#pragma once
// Whose a temporary file is. A save writes the new text to a hidden file
// beside its target and renames it over the target; a process killed in
// between leaves that file behind, as large as the document, and nothing
// else would ever remove it. So the name says whose it is:
//
//   .<target's name>.tmp-<pid>-<start>-<machine>-<six random characters>
//
// <start> is the writer's start time (clock ticks after boot, field 22 of
// /proc/<pid>/stat): a later process that was given the same pid has
// another one. <machine> is 16 hex digits naming the host and the pid
// namespace, because a pid means nothing on another machine sharing the
// folder. A target's name too long for all that to fit in the longest
// name the file system takes is shortened as qn_file_names.h says.
//
// A save removes the temporaries of its target whose writer is gone before
// it makes its own: only names of exactly that form, only regular files,
// only of this machine, and never one whose writer still runs (a process
// that cannot be looked at counts as running).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qn_safe_file
{
    struct TemporaryOwner
    {
        int64_t pid = 0;
        uint64_t startTime = 0;
        std::string machine;   // 16 lower-case hex digits

        bool operator== (const TemporaryOwner& other) const
        {
            return pid == other.pid && startTime == other.startTime && machine == other.machine;
        }
    };

    // This process, as its temporaries name it.
    TemporaryOwner currentOwner();

    // The start time of a running process (field 22 of /proc/<pid>/stat),
    // or nothing when it cannot be read.
    std::optional<uint64_t> processStartTime (int64_t pid);

    // The path of a temporary for target without its random part: the
    // folder, then ".<name>.tmp-<pid>-<start>-<machine>-".
    std::string temporaryPrefix (const std::string& target, const TemporaryOwner& owner);

    // The owner named by fileName (a name inside the target's folder, not a
    // path) when it is a temporary of the target named targetName, in a
    // folder whose file system takes names of up to nameLimit bytes.
    std::optional<TemporaryOwner> parseTemporaryName (const std::string& targetName, const std::string& fileName,
                                                     size_t nameLimit = 255);

    enum class WriterState
    {
        running,
        gone,
        unknown   // another machine, or a process that cannot be looked at
    };

    // Whether the writer a temporary names still runs. This process counts
    // as running; its own leftovers are told apart by holdTemporary.
    WriterState writerState (const TemporaryOwner& owner);

    // Removes the target's temporaries whose writer is gone, and those of
    // this process that no save of it holds any more (a removal that failed
    // earlier). Answers the names removed.
    std::vector<std::string> removeStaleTemporaries (const std::string& target);

    // A save of this process holds its temporary (by device and inode, so
    // that any spelling of the folder finds it) from its creation until it
    // is renamed or removed; removeStaleTemporaries never takes a held one.
    void holdTemporary (uint64_t device, uint64_t inode);
    void releaseTemporary (uint64_t device, uint64_t inode);

    // Six characters of [A-Za-z0-9], as mkstemp uses, for names made
    // without it (a second name given to a file by link).
    std::string randomNamePart();
}
