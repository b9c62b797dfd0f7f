#include "platform/qn_safe_file.h"

#include "platform/qn_file_names.h"
#include "platform/qn_shared_folders.h"
#include "platform/qn_temporary_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn_safe_file
{
namespace
{
    std::function<int (SaveStep)>& saveStepHook()
    {
        static std::function<int (SaveStep)> hook;
        return hook;
    }

    // 0 to go on, or the errno value the step fails with.
    int injectedFailure (SaveStep step)
    {
        auto& hook = saveStepHook();
        return hook ? hook (step) : 0;
    }

    FileIdentity identityFrom (const struct stat& st)
    {
        FileIdentity identity;
        identity.exists = true;
        identity.device = static_cast<uint64_t> (st.st_dev);
        identity.inode = static_cast<uint64_t> (st.st_ino);
        identity.size = static_cast<int64_t> (st.st_size);
        identity.modifiedSeconds = static_cast<int64_t> (st.st_mtim.tv_sec);
        identity.modifiedNanoseconds = static_cast<int64_t> (st.st_mtim.tv_nsec);
        return identity;
    }

    std::string errorText (int error)
    {
        char buffer[256];
        // The GNU strerror_r returns the text, which may or may not be in buffer.
        const char* text = strerror_r (error, buffer, sizeof (buffer));
        return text != nullptr ? text : "unknown error";
    }

    // A temporary file named after its writer (qn_temporary_files.h),
    // held while it exists; closed and unlinked unless released.
    struct TemporaryFile
    {
        int fd = -1;
        std::string path;
        uint64_t device = 0, inode = 0;
        bool held = false;

        ~TemporaryFile()
        {
            if (fd >= 0)
                ::close (fd);
            if (! path.empty())
                ::unlink (path.c_str());
            if (held)
                releaseTemporary (device, inode);
        }

        bool create (const std::string& target)
        {
            std::string pattern = temporaryPrefix (target, currentOwner()) + "XXXXXX";
            fd = ::mkostemp (pattern.data(), O_CLOEXEC);
            if (fd < 0)
                return false;
            path = pattern;
            struct stat st {};
            if (::fstat (fd, &st) == 0)
            {
                device = static_cast<uint64_t> (st.st_dev);
                inode = static_cast<uint64_t> (st.st_ino);
                holdTemporary (device, inode);
                held = true;
            }
            return true;
        }

        // Closes the descriptor and reports whether the close succeeded.
        bool close()
        {
            const int result = ::close (fd);
            fd = -1;
            return result == 0;
        }
    };

    bool writeAll (int fd, const char* data, size_t size, int& error)
    {
        while (size > 0)
        {
            const ssize_t n = ::write (fd, data, size);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                error = errno;
                return false;
            }
            if (n == 0)
            {
                error = EIO;
                return false;
            }
            data += n;
            size -= static_cast<size_t> (n);
        }
        return true;
    }

    void syncFolder (const std::string& folder)
    {
        // Makes the rename itself durable. Some file systems refuse to fsync
        // a folder; the data is written all the same.
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    // The file a write to path must replace: the target of a symbolic link,
    // so that a linked document is updated rather than unlinked.
    std::string resolveTarget (const std::string& path)
    {
        struct stat st {};
        if (::lstat (path.c_str(), &st) == 0 && S_ISLNK (st.st_mode))
        {
            if (char* real = ::realpath (path.c_str(), nullptr))
            {
                std::string resolved (real);
                std::free (real);
                return resolved;
            }
        }
        return path;
    }

    // Writes from a source (bytes in memory or a descriptor) to a temporary
    // file beside target with the given mode, then renames it over target.
    // What killed saves of the same target left behind goes first: on a
    // full disk that may be the room this save needs.
    template <typename Fill>
    Result replaceWith (const std::string& target, mode_t mode, Fill&& fill, FileIdentity* written = nullptr)
    {
        const std::string folder = folderOf (target);
        // A file that may not be replaced is told before anything is made.
        if (const auto kept = qn_shared_folders::whyNameIsKept (target); ! kept.empty())
            return { false, kept };
        removeStaleTemporaries (target);
        TemporaryFile temp;
        if (! temp.create (target))
            return { false, "cannot create a temporary file in " + folder + ": " + errorText (errno) };

        int error = injectedFailure (SaveStep::temporaryWrite);
        if (error != 0 || ! fill (temp.fd, error))
            return { false, "cannot write " + target + ": " + errorText (error) };

        // mkstemp made the file 0600; the replaced file's bits are restored.
        // File systems without modes refuse this, which costs nothing.
        ::fchmod (temp.fd, mode);

        error = injectedFailure (SaveStep::temporarySync);
        if (error != 0 || ::fsync (temp.fd) != 0)
            return { false, "cannot write " + target + ": " + errorText (error != 0 ? error : errno) };
        // Neither the rename nor anything after it changes what identifies
        // the file: its device, inode, size and modification time.
        struct stat st {};
        const bool known = ::fstat (temp.fd, &st) == 0;
        if (! temp.close())
            return { false, "cannot write " + target + ": " + errorText (errno) };
        error = injectedFailure (SaveStep::temporaryRename);
        if (error != 0 || ::rename (temp.path.c_str(), target.c_str()) != 0)
            return { false, "cannot replace " + target + ": " + errorText (error != 0 ? error : errno) };

        temp.path.clear();
        syncFolder (folder);
        if (written != nullptr)
            *written = known ? identityFrom (st) : identityOf (target);
        return { true, {} };
    }
}

FileIdentity identityOf (const std::string& path)
{
    struct stat st {};
    if (::stat (path.c_str(), &st) != 0)
        return {};
    return identityFrom (st);
}

void setSaveStepHookForTest (std::function<int (SaveStep)> hook)
{
    saveStepHook() = std::move (hook);
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr (0, slash);
}

mode_t defaultFileMode()
{
    // The umask is read from the process status rather than by setting it,
    // which would race with any other thread creating a file.
    mode_t mask = 022;
    if (FILE* status = std::fopen ("/proc/self/status", "re"))
    {
        char line[256];
        while (std::fgets (line, sizeof (line), status) != nullptr)
        {
            unsigned value = 0;
            if (std::sscanf (line, "Umask: %o", &value) == 1)
            {
                mask = static_cast<mode_t> (value & 0777);
                break;
            }
        }
        std::fclose (status);
    }
    return static_cast<mode_t> (0666 & ~mask);
}

PieceReader::~PieceReader()
{
    if (fd >= 0)
        ::close (fd);
}

ReadResult PieceReader::open (const std::string& path, uint64_t maxBytes)
{
    ReadResult result;
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    opened = taken = 0;
    cap = maxBytes;

    // Look before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat (path.c_str(), &st) != 0)
    {
        const int error = errno;
        result.status = (error == ENOENT || error == ENOTDIR) ? ReadStatus::missing
                      : (error == EACCES || error == EPERM) ? ReadStatus::noPermission
                                                             : ReadStatus::failed;
        result.reason = errorText (error);
        return result;
    }
    result.identity = identityFrom (st);
    if (! S_ISREG (st.st_mode))
    {
        result.status = ReadStatus::notRegular;
        result.reason = S_ISDIR (st.st_mode) ? "it is a folder" : "it is not a regular file";
        return result;
    }

    // O_NONBLOCK: should the name have become a FIFO since the look, the open
    // returns at once instead of waiting for a writer.
    const int opening = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opening < 0)
    {
        const int error = errno;
        result.status = error == ENOENT ? ReadStatus::missing
                      : (error == EACCES || error == EPERM) ? ReadStatus::noPermission
                                                             : ReadStatus::failed;
        result.reason = errorText (error);
        return result;
    }
    if (::fstat (opening, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (opening);
        result.status = ReadStatus::notRegular;
        result.reason = "it is not a regular file";
        return result;
    }
    // The file as it was before reading: should it change while it is read,
    // the next save finds it changed and keeps it.
    result.identity = identityFrom (st);
    if (static_cast<uint64_t> (st.st_size) > maxBytes)
    {
        ::close (opening);
        result.status = ReadStatus::tooLarge;
        result.reason = "it holds " + std::to_string (st.st_size) + " bytes, more than the "
                        + std::to_string (maxBytes) + " allowed";
        return result;
    }
    fd = opening;
    opened = static_cast<uint64_t> (st.st_size);
    result.status = ReadStatus::ok;
    return result;
}

ReadStatus PieceReader::next (std::string& bytes, size_t most, std::string& reason)
{
    if (fd < 0)
    {
        reason = "the file is not open";
        return ReadStatus::failed;
    }
    // The file may grow while it is read: never read past the cap (a byte
    // more shows that it grew past it).
    uint64_t room = taken > cap ? 0 : cap - taken;
    if (room < UINT64_MAX)
        ++room;
    size_t want = static_cast<size_t> (std::min<uint64_t> (most, room));
    // Within what the caller reserved, while there is any: the bytes held
    // are never moved.
    if (bytes.capacity() > bytes.size())
        want = std::min (want, bytes.capacity() - bytes.size());
    if (want == 0)
    {
        reason = "it holds more than the " + std::to_string (cap) + " bytes allowed";
        return ReadStatus::tooLarge;
    }
    // Straight into the caller's bytes, past what they hold: a piece is
    // never copied, and the caller's reserve keeps them where they are.
    const size_t before = bytes.size();
    bytes.resize (before + want);
    for (;;)
    {
        const ssize_t n = ::read (fd, bytes.data() + before, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            bytes.resize (before);
            reason = errorText (error);
            return ReadStatus::failed;
        }
        bytes.resize (before + static_cast<size_t> (n));
        taken += static_cast<uint64_t> (n);
        if (taken > cap)
        {
            reason = "it holds more than the " + std::to_string (cap) + " bytes allowed";
            return ReadStatus::tooLarge;
        }
        return ReadStatus::ok;
    }
}

ReadResult readRegularFile (const std::string& path, uint64_t maxBytes, const std::atomic<bool>* stop)
{
    PieceReader file;
    ReadResult result = file.open (path, maxBytes);
    if (result.status != ReadStatus::ok)
        return result;

    // A byte more than its size is room for the end to be seen without
    // growing (which would copy all that was read).
    std::string bytes;
    bytes.reserve (static_cast<size_t> (std::min<uint64_t> (maxBytes, file.size()) + 1));
    for (;;)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
        {
            result.status = ReadStatus::stopped;
            result.reason = "the read was stopped";
            return result;
        }
        const size_t before = bytes.size();
        const auto status = file.next (bytes, 4u << 20, result.reason);
        if (status != ReadStatus::ok)
        {
            result.status = status;
            return result;
        }
        if (bytes.size() == before)
            break;
    }
    result.status = ReadStatus::ok;
    result.bytes = std::move (bytes);
    return result;
}

Result writeFileAtomically (const std::string& path, const void* data, size_t size, FileIdentity* written)
{
    const std::string target = resolveTarget (path);

    struct stat st {};
    const mode_t mode = ::stat (target.c_str(), &st) == 0 ? static_cast<mode_t> (st.st_mode & 07777)
                                                          : defaultFileMode();

    return replaceWith (target, mode, [&] (int fd, int& error)
    {
        return writeAll (fd, static_cast<const char*> (data), size, error);
    }, written);
}

Result keepBackupCopy (const std::string& path, const std::string& backupPath)
{
    struct stat st {};
    if (::stat (path.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
        return { true, {} };

    removeStaleTemporaries (backupPath);

    // A retried save finds the backup already made: linking again would
    // give the file a third name, and a rename between two names of one
    // file does nothing at all.
    struct stat kept {};
    if (::lstat (backupPath.c_str(), &kept) == 0 && kept.st_dev == st.st_dev && kept.st_ino == st.st_ino)
        return { true, {} };
    if (const auto why = qn_shared_folders::whyNameIsKept (backupPath); ! why.empty())
        return { false, "cannot keep a backup copy: " + why };

    // A second name for another user's file in a shared folder could never
    // be removed again, should the rename fail: such a file is copied.
    const bool linkable = qn_shared_folders::mayRemoveNameIn (folderOf (backupPath), st);

    // A hard link under a name of its writer, renamed over the old backup:
    // the backup is never missing or half written, and nothing is copied.
    const std::string prefix = temporaryPrefix (backupPath, currentOwner());
    const auto failed = [&] (int error) {
        return Result { false, "cannot keep a backup copy at " + backupPath + ": " + errorText (error) };
    };
    for (int attempt = 0; linkable && attempt < 100; ++attempt)
    {
        const std::string temp = prefix + randomNamePart();
        int error = injectedFailure (SaveStep::backupLink);
        if (error == 0 && ::linkat (AT_FDCWD, path.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
            error = errno;
        if (error == EEXIST)
            continue;
        if (error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS)
            break;   // no hard links here: copy instead
        if (error != 0)
            return failed (error);

        holdTemporary (static_cast<uint64_t> (st.st_dev), static_cast<uint64_t> (st.st_ino));
        struct Release
        {
            const struct stat& file;
            ~Release() { releaseTemporary (static_cast<uint64_t> (file.st_dev), static_cast<uint64_t> (file.st_ino)); }
        } release { st };

        error = injectedFailure (SaveStep::backupRename);
        if (error == 0 && ::rename (temp.c_str(), backupPath.c_str()) != 0)
            error = errno;
        // After a failed rename the second name goes; after one that did
        // nothing (the backup had become the same file meanwhile) as well.
        struct stat left {};
        if (::lstat (temp.c_str(), &left) == 0 && left.st_dev == st.st_dev && left.st_ino == st.st_ino)
        {
            const int unlinkError = injectedFailure (SaveStep::backupUnlinkTemporary);
            if (unlinkError == 0)
                ::unlink (temp.c_str());
        }
        if (error != 0)
            return failed (error);
        syncFolder (folderOf (backupPath));
        return { true, {} };
    }

    const int source = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0)
        return { false, "cannot read " + path + " for its backup copy: " + errorText (errno) };
    struct Closer { int fd; ~Closer() { ::close (fd); } } closer { source };

    return replaceWith (backupPath, static_cast<mode_t> (st.st_mode & 07777), [&] (int fd, int& error)
    {
        char buffer[65536];
        for (;;)
        {
            const ssize_t n = ::read (source, buffer, sizeof (buffer));
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                error = errno;
                return false;
            }
            if (n == 0)
                return true;
            if (! writeAll (fd, buffer, static_cast<size_t> (n), error))
                return false;
        }
    });
}

//==============================================================================
StagedFile::~StagedFile()
{
    discard();
}

Result StagedFile::create (const std::string& path)
{
    discard();
    target = resolveTarget (path);

    struct stat st {};
    if (::stat (target.c_str(), &st) == 0 && ! S_ISREG (st.st_mode))
        return { false, target + (S_ISDIR (st.st_mode) ? " is a folder" : " is not a regular file") };
    if (const auto kept = qn_shared_folders::whyNameIsKept (target); ! kept.empty())
        return { false, kept };

    // What killed jobs writing the same file left behind goes first: it
    // may be the room this one needs.
    removeStaleTemporaries (target);
    const std::string folder = folderOf (target);
    std::string pattern = temporaryPrefix (target, currentOwner()) + "XXXXXX";
    fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return { false, "cannot create a file in the folder " + folder + ": " + errorText (errno) };
    tempPath = pattern;
    if (::fstat (fd, &st) == 0)
    {
        device = static_cast<uint64_t> (st.st_dev);
        inode = static_cast<uint64_t> (st.st_ino);
        holdTemporary (device, inode);
        held = true;
    }
    return { true, {} };
}

Result StagedFile::commit()
{
    if (fd < 0)
        return { false, "no file was written" };

    struct stat st {};
    const mode_t mode = ::stat (target.c_str(), &st) == 0 ? static_cast<mode_t> (st.st_mode & 07777)
                                                          : defaultFileMode();
    // mkstemp made the file 0600; file systems without modes refuse this,
    // which costs nothing.
    ::fchmod (fd, mode);

    Result failed { false, {} };
    if (::fsync (fd) != 0)
        failed.reason = "cannot write " + target + ": " + errorText (errno);

    // The descriptor is gone whatever close answers; its answer still
    // counts, since a failed close can mean lost data.
    const int closed = ::close (fd);
    const int closeError = errno;
    fd = -1;
    if (failed.reason.empty() && closed != 0 && closeError != EINTR)
        failed.reason = "cannot write " + target + ": " + errorText (closeError);

    if (failed.reason.empty() && ::rename (tempPath.c_str(), target.c_str()) != 0)
        failed.reason = "cannot replace " + target + ": " + errorText (errno);

    if (! failed.reason.empty())
    {
        discard();
        return failed;
    }
    tempPath.clear();
    releaseHold();
    syncFolder (folderOf (target));
    return { true, {} };
}

void StagedFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (! tempPath.empty())
        ::unlink (tempPath.c_str());
    tempPath.clear();
    releaseHold();
}

void StagedFile::releaseHold()
{
    if (held)
        releaseTemporary (device, inode);
    held = false;
}

MoveResult moveAsideNoReplace (const std::string& path, const std::string& suffix)
{
    MoveResult result;
    bool noReplaceUnsupported = false;

    // Another user's file in a shared folder cannot be moved; the link a
    // file system without renameat2 needs could then not be removed either.
    if (const auto why = qn_shared_folders::whyNameIsKept (path); ! why.empty())
    {
        result.reason = why;
        return result;
    }

    // A name too long for the suffix and the number is shortened, the same
    // way for every number, so that one file's kept copies count on
    // together.
    const auto slash = path.find_last_of ('/');
    const std::string folderPart = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const std::string name = path.substr (folderPart.size());
    const size_t limit = qn_file_names::nameLimit (folderOf (path));
    constexpr int lastNumber = 100000;
    const std::string shortName = qn_file_names::shortenedToFit (name, suffix.size() + std::to_string (lastNumber).size(), limit);

    for (int n = 1; n <= lastNumber; ++n)
    {
        const std::string number = std::to_string (n);
        const bool fits = name.size() + suffix.size() + number.size() <= limit;
        const std::string candidate = folderPart + (fits ? name : shortName) + suffix + number;

        if (! noReplaceUnsupported)
        {
            if (::renameat2 (AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            {
                syncFolder (folderOf (path));
                result.ok = true;
                result.newPath = candidate;
                return result;
            }
            if (errno == EEXIST)
                continue;
            if (errno == ENOENT)
            {
                result.ok = true;   // nothing there any more: nothing to keep
                return result;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            {
                result.reason = "cannot rename " + path + " to " + candidate + ": " + errorText (errno);
                return result;
            }
            noReplaceUnsupported = true;
        }

        // link(2) refuses an existing name, so it never replaces anything
        // either; the old name goes once the new one holds the file.
        if (::link (path.c_str(), candidate.c_str()) == 0)
        {
            if (::unlink (path.c_str()) != 0)
            {
                const int error = errno;
                ::unlink (candidate.c_str());
                result.reason = "cannot rename " + path + " to " + candidate + ": " + errorText (error);
                return result;
            }
            syncFolder (folderOf (path));
            result.ok = true;
            result.newPath = candidate;
            return result;
        }
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT)
        {
            result.ok = true;
            return result;
        }
        result.reason = "cannot rename " + path + " to " + candidate + ": " + errorText (errno);
        return result;
    }

    result.reason = "no free name of the form " + folderPart + shortName + suffix + "N";
    return result;
}

Result makeFolders (const std::string& folder)
{
    if (folder.empty())
        return { true, {} };

    struct stat st {};
    if (::stat (folder.c_str(), &st) == 0)
    {
        if (S_ISDIR (st.st_mode))
            return { true, {} };
        return { false, folder + " is not a folder" };
    }

    const std::string parent = folderOf (folder);
    if (parent != folder && parent != "." && parent != "/")
    {
        const Result made = makeFolders (parent);
        if (! made.ok)
            return made;
    }

    if (::mkdir (folder.c_str(), 0777) != 0 && errno != EEXIST)
        return { false, "cannot create the folder " + folder + ": " + errorText (errno) };
    return { true, {} };
}
}
