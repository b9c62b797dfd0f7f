/*
 * Replaces a file's contents in one step: a hidden temporary made by mkostemp beside the target
 * gets the old file's mode (or 0666 less the umask), receives every byte, is synced, closed and
 * renamed over the target, and then the folder is synced. Any failure after the temporary exists
 * unlinks it and reports the first errno through fail.
 */
#include "platform/qn_file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The process's umask, read without changing it (umask() itself would,
    // for a moment, for every thread).
    mode_t currentUmask()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind ("Umask:", 0) == 0)
                return static_cast<mode_t> (std::strtoul (line.c_str() + 6, nullptr, 8));
        // Used when /proc/self/status cannot be read or has no Umask line.
        return 022;
    }

    bool fail (std::string* error, const char* what, int code)
    {
        if (error != nullptr)
            *error = std::string (what) + ": " + std::strerror (code);
        return false;
    }
}

bool qn_replaceFileContents (const std::string& path, const void* data, size_t size, std::string* error)
{
    if (path.empty())
        return fail (error, "no file name", EINVAL);

    const size_t slash = path.rfind ('/');
    // "/x" gives folder "/" and "x" gives ".", so the temporary always sits in the target's folder
    // and the rename stays on one file system.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr (0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr (slash + 1);

    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = mkostemp (temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail (error, "cannot create a temporary file", errno);

    const auto abandon = [&] (const char* what) {
        // errno is saved first because close and unlink may overwrite it.
        const int code = errno;
        ::close (fd);
        ::unlink (temporary.c_str());
        return fail (error, what, code);
    };

    struct stat old {};
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
    // st_mode.
    const mode_t mode = ::stat (path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod (fd, mode) != 0)
        return abandon ("cannot set the file's mode");

    const auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = ::write (fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write of zero bytes sets no errno, so EIO gives the message a cause.
            if (n == 0)
                errno = EIO;
            return abandon ("cannot write the file");
        }
        written += static_cast<size_t> (n);
    }

    if (::fsync (fd) != 0)
        return abandon ("cannot flush the file to disk");
    if (::close (fd) != 0)
    {
        const int code = errno;
        ::unlink (temporary.c_str());
        return fail (error, "cannot close the file", code);
    }
    if (::rename (temporary.c_str(), path.c_str()) != 0)
    {
        const int code = errno;
        ::unlink (temporary.c_str());
        return fail (error, "cannot replace the file", code);
    }

    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        ::fsync (folderFd);
        ::close (folderFd);
    }
    return true;
}
