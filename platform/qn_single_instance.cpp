/*
 * Lets one process per user act as the viewer while later launches pass their file names to it.
 * findLaunchPlace and launchPlaceIn choose and check a folder for a lock file and a socket. claim
 * then loops: it tries tryLock, else sendLaunch, until this process holds the lock, the server
 * answers, or patience runs out. The lock holder's startServing binds the socket and runs serve on
 * a thread of its own, which takes connections one at a time, checks the peer's user, reads header
 * and payload within receiveMs, queues the names under the mutex and answers one byte. stopServing
 * wakes that thread through a pipe, joins it and removes the socket; release also drops the lock.
 */
#include "platform/qn_single_instance.h"

#include "platform/qn_test_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
    constexpr const char* lockName = "quenlar-viewer.lock";
    constexpr const char* socketName = "quenlar-viewer.socket";

    std::string errorText (int error)
    {
        return std::strerror (error);
    }

    // Strictly less, so the NUL that socketAddress copies after the path still fits in sun_path; a
    // path exactly as long as sun_path is refused.
    bool fitsSocketAddress (const std::string& path)
    {
        return path.size() < sizeof (sockaddr_un::sun_path);
    }

    // Copies size() + 1 bytes so the NUL comes along. Precondition: fitsSocketAddress (path).
    // sendLaunch checks it up front; startServing is reached only for a usable place, whose socket
    // path launchPlaceIn has checked.
    sockaddr_un socketAddress (const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return address;
    }

    // Sends everything; false when the peer went away or the send timed out.
    bool sendAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE, which would end the process.
            const ssize_t sent = ::send (fd, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            // A result of 0 also counts as failure, so the loop cannot spin without progress.
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<size_t> (sent);
        }
        return true;
    }

    // Resetting to -1 makes a second call a no-op, so stopServing run twice never closes a
    // descriptor number that has since been reused.
    void closeFd (int& fd)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
}

//==============================================================================
qn_launch_place launchPlaceIn (const std::string& folder)
{
    qn_launch_place place;
    place.folder = folder;

    struct stat info {};
    // The checks stop at the first problem, and only that one is reported. lstat, not stat, so a
    // link is reported as a link rather than followed.
    if (folder.empty() || folder[0] != '/')
        place.problem = "the folder \"" + folder + "\" is not an absolute path";
    else if (::lstat (folder.c_str(), &info) != 0)
        place.problem = "cannot examine \"" + folder + "\": " + errorText (errno);
    else if (S_ISLNK (info.st_mode))
        place.problem = "\"" + folder + "\" is a symbolic link";
    else if (! S_ISDIR (info.st_mode))
        place.problem = "\"" + folder + "\" is not a folder";
    else if (info.st_uid != ::geteuid())
        place.problem = "\"" + folder + "\" belongs to another user";
    else if ((info.st_mode & 07777) != 0700)
        place.problem = "\"" + folder + "\" is open to other users (its mode is not 0700)";

    // The paths are filled in even when a problem was found. A folder given as "/run/user/1000/"
    // yields ".../1000/quenlar-viewer.socket" without a doubled slash.
    const std::string base = (! folder.empty() && folder.back() == '/') ? folder : folder + "/";
    place.lockPath = base + lockName;
    place.socketPath = base + socketName;

    // Checked only when no earlier problem was found, so the first problem is the one kept.
    if (place.usable() && ! fitsSocketAddress (place.socketPath))
        place.problem = "the socket path \"" + place.socketPath + "\" is too long";

    return place;
}

qn_launch_place findLaunchPlace()
{
    // A set, non-empty XDG_RUNTIME_DIR is used as given and never created; an empty value counts
    // as unset.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        return launchPlaceIn (runtime);

    const char* tmp = std::getenv ("TMPDIR");
    // With euid 1000 and no TMPDIR, this builds "/tmp/quenlar-1000".
    std::string folder = (tmp != nullptr && *tmp != 0) ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    folder += "quenlar-" + std::to_string (::geteuid());

    // An existing entry is checked as it is: never chmod or follow what
    // someone else may have put there.
    if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        qn_launch_place place;
        place.folder = folder;
        place.problem = "cannot create \"" + folder + "\": " + errorText (errno);
        return place;
    }
    return launchPlaceIn (folder);
}

//==============================================================================
namespace qn_launch_wire
{
// Strict UTF-8: sequences of one to four bytes. Overlong forms, values above U+10FFFF and UTF-16
// surrogates are rejected.
bool isValidUtf8 (const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* end = p + text.size();

    while (p < end)
    {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;

        int extra = 0;
        uint32_t value = 0, minimum = 0;
        // The lead byte's high bits give the count of continuation bytes. A stray continuation
        // byte (10xxxxxx) or a lead of 0xF8 and above takes the final else.
        if ((c & 0xE0) == 0xC0)      { extra = 1; value = c & 0x1F; minimum = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; minimum = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; minimum = 0x10000; }
        else return false;

        // A sequence cut off by the end of the text is rejected before any byte past end is read.
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        p += extra;

        // For example, C0 80 decodes to 0, below its minimum 0x80, so it is overlong; ED A0 80
        // decodes to 0xD800, a surrogate.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
    }
    return true;
}

// Names are checked in order and only the first failure is reported. outMessage is left untouched
// on failure.
bool encode (const std::vector<std::string>& names, std::string& outMessage, std::string& outProblem)
{
    std::string payload;
    for (const auto& name : names)
    {
        if (name.empty() || name[0] != '/')
        {
            outProblem = "the name \"" + name + "\" is not an absolute path";
            return false;
        }
        if (name.size() > maxNameBytes)
        {
            outProblem = "a name is longer than " + std::to_string (maxNameBytes) + " bytes";
            return false;
        }
        // A NUL inside a name would split it into two names when decoded.
        if (name.find ('\0') != std::string::npos || ! isValidUtf8 (name))
        {
            outProblem = "the name \"" + name + "\" is not UTF-8 text";
            return false;
        }
        payload += name;
        payload += '\0';
        // The size is checked after each name, so a huge list fails early. A payload of exactly
        // maxPayloadBytes passes, matching decodeHeader's <=.
        if (payload.size() > maxPayloadBytes)
        {
            outProblem = "the names together are longer than " + std::to_string (maxPayloadBytes) + " bytes";
            return false;
        }
    }

    const auto length = static_cast<uint32_t> (payload.size());
    outMessage.assign (magic, sizeof (magic));
    // The length goes out little-endian: 300 (0x12C) becomes the bytes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        outMessage += static_cast<char> ((length >> shift) & 0xFF);
    outMessage += payload;
    return true;
}

// header must hold headerBytes bytes: the four magic bytes, then the length.
bool decodeHeader (const unsigned char* header, uint32_t& outLength)
{
    if (std::memcmp (header, magic, sizeof (magic)) != 0)
        return false;
    outLength = static_cast<uint32_t> (header[4]) | (static_cast<uint32_t> (header[5]) << 8)
              | (static_cast<uint32_t> (header[6]) << 16) | (static_cast<uint32_t> (header[7]) << 24);
    // The length is refused before handleConnection allocates the payload buffer, so that
    // allocation never exceeds maxPayloadBytes.
    return outLength <= maxPayloadBytes;
}

bool decodePayload (const std::string& payload, std::vector<std::string>& outNames, std::string& outProblem)
{
    outNames.clear();
    // An empty payload is a launch without names, and it is valid.
    if (payload.empty())
        return true;
    // With the last byte a NUL, the find below always succeeds, so end is never npos.
    if (payload.back() != '\0')
    {
        outProblem = "the last name is not ended";
        return false;
    }

    size_t start = 0;
    while (start < payload.size())
    {
        const size_t end = payload.find ('\0', start);
        std::string name = payload.substr (start, end - start);
        // Two NULs in a row give an empty name, which is refused.
        if (name.empty() || name[0] != '/')
        {
            outProblem = "a name is empty or not absolute";
            return false;
        }
        if (name.size() > maxNameBytes)
        {
            outProblem = "a name is too long";
            return false;
        }
        if (! isValidUtf8 (name))
        {
            outProblem = "a name is not UTF-8 text";
            return false;
        }
        outNames.push_back (std::move (name));
        start = end + 1;
    }
    return true;
}

bool peerAllowed (uid_t peerUid, uid_t ownUid)
{
    // Plain equality: root or any other user is not let through.
    return peerUid == ownUid;
}
}

//==============================================================================
qn_launch_send_result sendLaunch (const std::string& socketPath, const std::vector<std::string>& names, int answerMs)
{
    std::string message, problem;
    // Bad names or a socket path that cannot fit count as refused, so claim stops instead of
    // retrying something that can never succeed.
    if (! qn_launch_wire::encode (names, message, problem) || ! fitsSocketAddress (socketPath))
        return qn_launch_send_result::refused;

    int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failing to create the socket is reported as noAnswer, so claim tries again.
    if (fd < 0)
        return qn_launch_send_result::noAnswer;

    timeval timeout {};
    // 5000 ms gives 5 s and 0 µs; 1500 ms gives 1 s and 500000 µs. The timeouts bound each send
    // and the wait for the answer.
    timeout.tv_sec = answerMs / 1000;
    timeout.tv_usec = (answerMs % 1000) * 1000;
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    const sockaddr_un address = socketAddress (socketPath);
    // Stays noAnswer when connect fails (no server yet, or a socket file with nobody behind it),
    // when the send fails, or when no valid answer byte comes back.
    auto result = qn_launch_send_result::noAnswer;

    qn_test_events::post ("launch-sending", std::to_string (names.size()) + " names");

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
         && sendAll (fd, message.data(), message.size()))
    {
        char answer = 0;
        ssize_t got;
        do
            got = ::recv (fd, &answer, 1, 0);
        while (got < 0 && errno == EINTR);

        // A closed connection (got 0) also stays noAnswer. That happens when the server rejects
        // the peer's user, reads a short header, or has stopped accepting.
        if (got == 1 && answer == qn_launch_wire::accepted)
            result = qn_launch_send_result::delivered;
        else if (got == 1 && answer == qn_launch_wire::refused)
            result = qn_launch_send_result::refused;
    }

    ::close (fd);
    return result;
}

//==============================================================================
qn_single_instance::qn_single_instance (std::function<void()> notifyFunction)
    : notify (std::move (notifyFunction))
{
}

qn_single_instance::~qn_single_instance()
{
    // Stops and joins the server thread before the members go away, since destroying a joinable
    // std::thread ends the program.
    release();
}

qn_single_instance::LockResult qn_single_instance::tryLock (const std::string& path, std::string& outProblem)
{
    // A second call while the lock is held succeeds without opening the file again.
    if (lockFd >= 0)
        return LockResult::taken;

    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        outProblem = "cannot open the lock file \"" + path + "\": " + errorText (errno);
        return LockResult::error;
    }

    int result;
    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result == 0)
    {
        // The flock lock lasts as long as lockFd stays open, so the descriptor is kept until
        // release.
        lockFd = fd;
        return LockResult::taken;
    }

    // errno is saved first, since close may change it.
    const int error = errno;
    ::close (fd);
    if (error == EWOULDBLOCK)
        return LockResult::busy;

    outProblem = "cannot lock \"" + path + "\": " + errorText (error);
    return LockResult::error;
}

// Precondition: the lock is held, which claim ensures by calling this only after tryLock returned
// taken.
bool qn_single_instance::startServing (const qn_launch_place& place, std::string& outProblem)
{
    // The lock is ours, so a socket file here was left by a viewer that
    // died: it would make bind fail.
    struct stat info {};
    if (::lstat (place.socketPath.c_str(), &info) == 0 && ::unlink (place.socketPath.c_str()) != 0)
    {
        outProblem = "cannot remove the old socket \"" + place.socketPath + "\": " + errorText (errno);
        return false;
    }

    int fds[2];
    // O_NONBLOCK on the write end means stopServing's wake-up write can never block.
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        outProblem = "cannot create a pipe: " + errorText (errno);
        return false;
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress (place.socketPath);
    // errno at the report comes from whichever call failed. Every descriptor is put back to -1, so
    // a later stopServing finds nothing to close or unlink.
    if (listenFd < 0
         || ::bind (listenFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
         || ::listen (listenFd, 16) != 0)
    {
        outProblem = "cannot serve the socket \"" + place.socketPath + "\": " + errorText (errno);
        closeFd (listenFd);
        closeFd (wakeRead);
        closeFd (wakeWrite);
        return false;
    }
    ::chmod (place.socketPath.c_str(), 0600);
    // Kept so that stopServing unlinks the same file it bound.
    socketPath = place.socketPath;

    {
        // accepting is set before the thread starts, so the first connection can already be
        // queued.
        std::lock_guard<std::mutex> guard (mutex);
        accepting = true;
    }
    // The thread uses this object; release joins it before the object is destroyed.
    server = std::thread ([this] { serve(); });
    return true;
}

qn_single_instance::Role qn_single_instance::claim (const qn_launch_place& place, const std::vector<std::string>& names,
                                                    std::string& outMessage, int patienceMs)
{
    outMessage.clear();
    // Without a usable place there is no lock at all, and the process runs as a standalone viewer.
    if (! place.usable())
    {
        outMessage = "no hand-over of file names to a running viewer: " + place.problem;
        return Role::alone;
    }

    std::string message, problem;
    // Encoded once up front so bad names fail before the lock is touched. The message is not
    // reused, because sendLaunch encodes again.
    if (! qn_launch_wire::encode (names, message, problem))
    {
        outMessage = "cannot hand the file names to the running viewer: " + problem;
        return Role::failed;
    }

    // On the clock's own resolution: a deadline cut to whole milliseconds
    // would give up to a millisecond less than the patience promised.
    const auto deadline = Clock::now() + std::chrono::milliseconds (patienceMs);
    for (;;)
    {
        // Each round tries the lock first, so if the holder has quit since the last round, this
        // process takes over as first.
        switch (tryLock (place.lockPath, problem))
        {
            case LockResult::taken:
                // A failure to serve still returns first: the lock is held, and only later
                // launches lose the hand-over.
                if (! startServing (place, problem))
                    outMessage = "later launches cannot hand over their file names: " + problem;
                return Role::first;

            case LockResult::error:
                outMessage = "no hand-over of file names to a running viewer: " + problem;
                return Role::alone;

            case LockResult::busy:
                break;
        }

        switch (sendLaunch (place.socketPath, names))
        {
            case qn_launch_send_result::delivered:
                return Role::handedOver;

            case qn_launch_send_result::refused:
                outMessage = "the running viewer refused the file names";
                return Role::failed;

            case qn_launch_send_result::noAnswer:
                break;
        }

        // Checked after an attempt, so even patienceMs 0 makes one attempt. A round can run past
        // the deadline by as long as one sendLaunch waits.
        if (Clock::now() >= deadline)
        {
            // The seconds are rounded up: 3000 ms gives 3 s, and 2500 ms also gives 3 s.
            outMessage = "a viewer is running but did not answer within "
                       + std::to_string ((patienceMs + 999) / 1000) + " s; the file names were not handed over";
            return Role::failed;
        }
        // There is a 50 ms pause between rounds.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

void qn_single_instance::serve()
{
    for (;;)
    {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        const int ready = ::poll (fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Any event on the wake pipe, or a poll error other than EINTR, ends the thread.
        if (ready < 0 || fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        // Non-blocking, so a recv in readFully never waits past the deadline that poll enforces.
        // Connections are handled one at a time, so a slow sender delays the next by up to
        // receiveMs.
        int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        handleConnection (fd);
        ::close (fd);
    }
}

// Returns false when the deadline passes, stopServing wakes the pipe, the peer closes, or recv
// fails; the caller then closes without an answer.
bool qn_single_instance::readFully (int fd, char* data, size_t size, Clock::time_point deadline)
{
    while (size > 0)
    {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;

        // Rounded up: poll waits whole milliseconds, and a wait cut short
        // would end before the deadline.
        pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        const int ready = ::poll (fds, 2, static_cast<int> (std::chrono::ceil<std::chrono::milliseconds> (left).count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // ready 0 means poll timed out. A wake also aborts, so stopServing does not wait on a slow
        // sender.
        if (ready <= 0 || fds[1].revents != 0)
            return false;

        const ssize_t got = ::recv (fd, data, size, 0);
        // EAGAIN is possible on the non-blocking socket even after poll reported it readable.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t> (got);
    }
    return true;
}

void qn_single_instance::handleConnection (int fd)
{
    ucred peer {};
    socklen_t length = sizeof (peer);
    // A peer of another user, or one whose credentials cannot be read, is closed without any
    // answer, so its sendLaunch sees noAnswer.
    if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
         || ! qn_launch_wire::peerAllowed (peer.uid, ::geteuid()))
        return;

    const auto deadline = Clock::now() + std::chrono::milliseconds (receiveMs);
    // Sends a single 'R'; a failed send is ignored, since the connection is closed next anyway.
    const auto refuse = [fd] { sendAll (fd, &qn_launch_wire::refused, 1); };

    unsigned char header[qn_launch_wire::headerBytes];
    uint32_t payloadBytes = 0;
    // A short or late header gets no answer.
    if (! readFully (fd, reinterpret_cast<char*> (header), sizeof (header), deadline))
        return;
    if (! qn_launch_wire::decodeHeader (header, payloadBytes))
        return refuse();

    std::string payload (payloadBytes, '\0');
    // The same deadline covers header and payload, so the whole message must arrive within
    // receiveMs of the connection's start.
    if (! readFully (fd, payload.data(), payload.size(), deadline))
        return;

    std::vector<std::string> names;
    std::string problem;
    if (! qn_launch_wire::decodePayload (payload, names, problem))
        return refuse();

    const size_t count = names.size();
    {
        // Queued and announced under the lock, so that once stopServing has
        // returned no launch is acknowledged that the application will not
        // hear of.
        std::lock_guard<std::mutex> guard (mutex);
        // After stopServing has cleared accepting, the names are neither queued nor answered.
        if (! accepting)
            return;
        launches.push_back (std::move (names));
        if (notify)
            notify();
    }
    qn_test_events::post ("launch-received", std::to_string (count) + " names");
    // The 'A' goes out after the mutex is released, so a slow peer never holds up takeLaunches.
    sendAll (fd, &qn_launch_wire::accepted, 1);
}

std::vector<std::vector<std::string>> qn_single_instance::takeLaunches()
{
    std::lock_guard<std::mutex> guard (mutex);
    // Hands over the queue in arrival order and leaves it empty.
    return std::exchange (launches, {});
}

bool qn_single_instance::isServing()
{
    std::lock_guard<std::mutex> guard (mutex);
    return accepting;
}

void qn_single_instance::stopServing()
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // Cleared first, so a connection finishing during shutdown is dropped rather than queued.
        accepting = false;
    }

    if (server.joinable())
    {
        const char wake = 1;
        // One byte is enough, since serve returns on any event on the pipe.
        while (::write (wakeWrite, &wake, 1) < 0 && errno == EINTR) {}
        server.join();
    }

    // listenFd is non-negative only after startServing succeeded, so only a socket file this
    // object bound is unlinked.
    if (listenFd >= 0)
    {
        closeFd (listenFd);
        ::unlink (socketPath.c_str());
    }
    closeFd (wakeRead);
    closeFd (wakeWrite);
}

void qn_single_instance::release()
{
    // Serving stops before the lock is given up. Otherwise a new first viewer could bind its
    // socket, and this unlink would then remove it.
    stopServing();
    closeFd (lockFd);
}
