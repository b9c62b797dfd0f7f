#include "platform/qn_safe_file.h"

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
    std::string errorText (int error)
    {
        char buffer[256];
        // The GNU strerror_r returns the text, which may or may not be in buffer.
        const char* text = strerror_r (error, buffer, sizeof (buffer));
        return text != nullptr ? text : "unknown error";
    }

    std::string baseNameOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    // Closes a descriptor and unlinks a temporary file unless released.
    struct TemporaryFile
    {
        int fd = -1;
        std::string path;

        ~TemporaryFile()
        {
            if (fd >= 0)
                ::close (fd);
            if (! path.empty())
                ::unlink (path.c_str());
        }

        bool create (const std::string& folder, const std::string& name)
        {
            std::string pattern = folder + "/." + name + ".XXXXXX";
            fd = ::mkostemp (pattern.data(), O_CLOEXEC);
            if (fd < 0)
                return false;
            path = pattern;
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
    template <typename Fill>
    Result replaceWith (const std::string& target, mode_t mode, Fill&& fill)
    {
        const std::string folder = folderOf (target);
        TemporaryFile temp;
        if (! temp.create (folder, baseNameOf (target)))
            return { false, "cannot create a temporary file in " + folder + ": " + errorText (errno) };

        int error = 0;
        if (! fill (temp.fd, error))
            return { false, "cannot write " + target + ": " + errorText (error) };

        // mkstemp made the file 0600; the replaced file's bits are restored.
        // File systems without modes refuse this, which costs nothing.
        ::fchmod (temp.fd, mode);

        if (::fsync (temp.fd) != 0)
            return { false, "cannot write " + target + ": " + errorText (errno) };
        if (! temp.close())
            return { false, "cannot write " + target + ": " + errorText (errno) };
        if (::rename (temp.path.c_str(), target.c_str()) != 0)
            return { false, "cannot replace " + target + ": " + errorText (errno) };

        temp.path.clear();
        syncFolder (folder);
        return { true, {} };
    }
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

ReadResult readRegularFile (const std::string& path, uint64_t maxBytes)
{
    ReadResult result;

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
    if (! S_ISREG (st.st_mode))
    {
        result.status = ReadStatus::notRegular;
        result.reason = S_ISDIR (st.st_mode) ? "it is a folder" : "it is not a regular file";
        return result;
    }

    // O_NONBLOCK: should the name have become a FIFO since the look, the open
    // returns at once instead of waiting for a writer.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        result.status = error == ENOENT ? ReadStatus::missing
                      : (error == EACCES || error == EPERM) ? ReadStatus::noPermission
                                                             : ReadStatus::failed;
        result.reason = errorText (error);
        return result;
    }

    struct Closer { int fd; ~Closer() { ::close (fd); } } closer { fd };

    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        result.status = ReadStatus::notRegular;
        result.reason = "it is not a regular file";
        return result;
    }
    if (static_cast<uint64_t> (st.st_size) > maxBytes)
    {
        result.status = ReadStatus::tooLarge;
        result.reason = "it holds " + std::to_string (st.st_size) + " bytes, more than the "
                        + std::to_string (maxBytes) + " allowed";
        return result;
    }

    // The file may grow while it is read: never read past the cap.
    std::string bytes;
    bytes.resize (static_cast<size_t> (st.st_size));
    size_t filled = 0;
    for (;;)
    {
        if (filled == bytes.size())
        {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize (std::min<uint64_t> (maxBytes + 1, bytes.size() + 65536));
        }
        const ssize_t n = ::read (fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            result.status = ReadStatus::failed;
            result.reason = errorText (errno);
            return result;
        }
        if (n == 0)
            break;
        filled += static_cast<size_t> (n);
    }
    if (filled > maxBytes)
    {
        result.status = ReadStatus::tooLarge;
        result.reason = "it holds more than the " + std::to_string (maxBytes) + " bytes allowed";
        return result;
    }

    bytes.resize (filled);
    result.status = ReadStatus::ok;
    result.bytes = std::move (bytes);
    return result;
}

Result writeFileAtomically (const std::string& path, const void* data, size_t size)
{
    const std::string target = resolveTarget (path);

    struct stat st {};
    const mode_t mode = ::stat (target.c_str(), &st) == 0 ? static_cast<mode_t> (st.st_mode & 07777)
                                                          : defaultFileMode();

    return replaceWith (target, mode, [&] (int fd, int& error)
    {
        return writeAll (fd, static_cast<const char*> (data), size, error);
    });
}

Result keepBackupCopy (const std::string& path, const std::string& backupPath)
{
    struct stat st {};
    if (::stat (path.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
        return { true, {} };

    // A hard link under a fresh name, renamed over the old backup: the backup
    // is never missing or half written, and nothing is copied.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string temp = backupPath + ".tmp-" + std::to_string (::getpid()) + "-" + std::to_string (attempt);
        if (::linkat (AT_FDCWD, path.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            if (::rename (temp.c_str(), backupPath.c_str()) == 0)
            {
                syncFolder (folderOf (backupPath));
                return { true, {} };
            }
            const int error = errno;
            ::unlink (temp.c_str());
            return { false, "cannot keep a backup copy at " + backupPath + ": " + errorText (error) };
        }
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
            return { false, "cannot keep a backup copy at " + backupPath + ": " + errorText (errno) };
        break;   // no hard links here: copy instead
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

Result StagedFile::create (const std::string& path, const std::string& prefix)
{
    discard();
    target = resolveTarget (path);

    struct stat st {};
    if (::stat (target.c_str(), &st) == 0 && ! S_ISREG (st.st_mode))
        return { false, target + (S_ISDIR (st.st_mode) ? " is a folder" : " is not a regular file") };

    const std::string folder = folderOf (target);
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return { false, "cannot create a file in the folder " + folder + ": " + errorText (errno) };
    tempPath = pattern;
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
}

MoveResult moveAsideNoReplace (const std::string& path, const std::string& suffix)
{
    MoveResult result;
    bool noReplaceUnsupported = false;

    for (int n = 1; n <= 100000; ++n)
    {
        const std::string candidate = path + suffix + std::to_string (n);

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

    result.reason = "no free name of the form " + path + suffix + "N";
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
