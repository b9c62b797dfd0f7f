#pragma once
// Reading and writing the files users care about (annotation documents,
// settings, exports) so that nothing they hold is ever lost:
// - reads take regular files only, opened without blocking (a FIFO or a
//   device named like the file must never hang the message thread), with a
//   size cap checked before anything is read;
// - writes go to a temporary file in the target's folder, which is flushed,
//   fsync'd and renamed over the target, so the target is always either the
//   old or the new text, whatever happens to the process or the disk;
// - a file that must make way is moved aside under a new name, never
//   replacing anything;
// - temporaries are named after their writer, so that what a killed save
//   left behind is removed by a later one (qn_temporary_files.h).
// Every failure comes back with a one-line reason for the user.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace qn_safe_file
{
    // What is on disk under a name, to tell whether it changed since it was
    // read or written: device, inode, size and modification time to the
    // nanosecond. Any writer that replaces the file (a rename) changes the
    // inode; one that writes in place changes the time, the size or both.
    struct FileIdentity
    {
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;

        bool operator== (const FileIdentity& other) const
        {
            if (exists != other.exists)
                return false;
            return ! exists
                || (device == other.device && inode == other.inode && size == other.size
                    && modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds);
        }
        bool operator!= (const FileIdentity& other) const { return ! (*this == other); }
    };

    // The identity of whatever the path names (a link is followed); one that
    // does not exist when nothing can be found there.
    FileIdentity identityOf (const std::string& path);
    enum class ReadStatus
    {
        ok,
        missing,        // nothing at the path
        notRegular,     // a folder, FIFO, device or socket
        noPermission,   // exists, but may not be read
        tooLarge,       // larger than the caller's cap
        stopped,        // the caller asked the read to stop
        failed          // any other error (reason says which)
    };

    struct ReadResult
    {
        ReadStatus status = ReadStatus::failed;
        std::string bytes;    // the whole file when status is ok
        std::string reason;   // why not, when status is not ok
        FileIdentity identity;  // what was there (as read, when status is ok)
    };

    // Reads the whole regular file at path when it holds at most maxBytes.
    // The file is read a few megabytes at a time; when stop is given and
    // becomes true, the read ends after the piece being read.
    ReadResult readRegularFile (const std::string& path, uint64_t maxBytes, const std::atomic<bool>* stop = nullptr);

    // A regular file read a piece at a time, for a reader that takes each
    // piece as it comes and may stop at any (a parser at the first error):
    // open looks and opens as readRegularFile does, next appends the next
    // piece to the caller's bytes. Nothing is held but the descriptor.
    class PieceReader
    {
    public:
        PieceReader() = default;
        ~PieceReader();

        PieceReader (const PieceReader&) = delete;
        PieceReader& operator= (const PieceReader&) = delete;

        // ok when the file is there, regular, may be read and holds at most
        // maxBytes (identity as opened; bytes stay empty); the reason why
        // not otherwise.
        ReadResult open (const std::string& path, uint64_t maxBytes);

        // Its size when it was opened.
        uint64_t size() const { return opened; }

        // Appends up to most bytes to bytes: ok with nothing appended at the
        // end of the file, tooLarge once it grew past maxBytes, failed with
        // the reason in reason.
        ReadStatus next (std::string& bytes, size_t most, std::string& reason);

    private:
        int fd = -1;
        uint64_t opened = 0, cap = 0, taken = 0;
    };

    struct Result
    {
        bool ok = false;
        std::string reason;   // why not, when ok is false
    };

    // Replaces the file at path by the given bytes: temporary file in the same
    // folder, write, fsync, rename over the target, fsync of the folder. The
    // new file takes the permission bits of the file it replaces, or
    // defaultFileMode() when there was none. A symbolic link at path is
    // followed, so the file it names is the one replaced. On failure the old
    // file is untouched and no temporary file is left behind; a file this
    // process may not replace (another user's in a shared folder) is
    // refused before anything is made. Before it makes its temporary, it
    // removes those of the same target that a writer now gone left behind.
    // Given somewhere to put it, the identity of the file written (as it is
    // under path once the call succeeded).
    Result writeFileAtomically (const std::string& path, const void* data, size_t size,
                                FileIdentity* written = nullptr);

    // Makes backupPath a copy of the regular file at path (replacing an older
    // backup atomically): a hard link when the file system has them and
    // this process could remove the link again, else a copy written as
    // writeFileAtomically does. Nothing to do, and success, when path names
    // no regular file or backupPath already names the same file; a backup
    // this process may not replace is refused before anything is made.
    // Whatever fails, and in whatever order, the file ends with no name but
    // path and backupPath (a name left by a killed process goes at the next
    // call for the same backup).
    Result keepBackupCopy (const std::string& path, const std::string& backupPath);

    struct MoveResult
    {
        bool ok = false;
        std::string newPath;  // where the file went; empty when there was nothing to move
        std::string reason;
    };

    // Renames whatever is at path (file, folder, FIFO...) to path + suffix + N
    // for the first N from 1 whose name is free; a name too long for the
    // file system is shortened first (qn_file_names.h). Never replaces
    // anything: renameat2 with RENAME_NOREPLACE, or link(2) and unlink where
    // the file system lacks it. What this process may not move (another
    // user's file in a shared folder) is refused before anything is made.
    MoveResult moveAsideNoReplace (const std::string& path, const std::string& suffix);

    // A file written piece by piece by a long job (an export) and put in
    // place only when it is complete. create makes a temporary file beside
    // the target, named after its writer as a save's temporary is
    // (qn_temporary_files.h), after removing those that jobs or saves of
    // the same target left behind when they were killed; commit gives it
    // the permission bits of the file it replaces (or defaultFileMode()),
    // syncs and closes it and renames it over the target; discard, or
    // destruction without a commit, closes and removes it. The target is
    // never touched before the rename, so a failed or abandoned job leaves
    // an existing file exactly as it was. A symbolic link at the target is
    // followed, as writeFileAtomically does.
    class StagedFile
    {
    public:
        StagedFile() = default;
        ~StagedFile();

        StagedFile (const StagedFile&) = delete;
        StagedFile& operator= (const StagedFile&) = delete;

        // Refuses a target that exists and is not a regular file (a folder,
        // a device), or that may not be replaced (another user's file in a
        // shared folder), before anything is created.
        Result create (const std::string& target);

        // The temporary file's descriptor (-1 before create or after commit
        // and discard); the caller writes through it and never closes it.
        int descriptor() const { return fd; }
        const std::string& temporaryPath() const { return tempPath; }
        // The file the commit replaces (the link's target for a link).
        const std::string& targetPath() const { return target; }

        // fsync, close and rename; a failure of any of them is reported and
        // the temporary file is removed.
        Result commit();
        void discard();

    private:
        void releaseHold();

        int fd = -1;
        std::string tempPath;
        std::string target;
        uint64_t device = 0, inode = 0;   // the temporary, held from removal while it is written
        bool held = false;
    };

    // Creates the folder and its missing parents (mode 0777 less the umask).
    Result makeFolders (const std::string& folder);

    // 0666 less the process's umask: the mode of a newly created file.
    mode_t defaultFileMode();

    // The folder part of a path ("." when there is none).
    std::string folderOf (const std::string& path);

    // Test hook: the steps of a save where a disk or a kill can interrupt
    // it. Before each, the hook (when set) answers 0 to go on or an errno
    // value that the step then fails with; a hook may also end the process
    // there. Nothing but tests sets it; an empty function removes it.
    enum class SaveStep
    {
        temporaryWrite,         // the new text into the temporary file
        temporarySync,          // its fsync
        temporaryRename,        // its rename over the target
        backupLink,             // a second name for the file to be kept
        backupRename,           // that name renamed over the backup
        backupUnlinkTemporary   // the second name removed after a failure
    };
    void setSaveStepHookForTest (std::function<int (SaveStep)> hook);
}
