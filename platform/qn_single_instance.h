#pragma once
// One viewer per user. The first viewer to start holds a lock file and serves
// a local socket beside it; a later launch of the same user sends its file
// names through that socket and ends, and the running viewer opens them.
//
// Both files live in $XDG_RUNTIME_DIR, else in a folder "quenlar-<uid>" of
// the system's temporary folder. The folder must be a real folder (not a
// symbolic link) of this user with mode 0700; otherwise nothing is handed
// over and every launch runs on its own. The socket is a file in that
// folder, never a name of the abstract namespace, which any user could take
// first.
//
// A message is "QNVL", a 32-bit little-endian length and that many bytes:
// the names, each absolute and ended by a NUL. The server refuses senders of
// another user (checked with SO_PEERCRED), messages over 1 MiB, names over
// 4096 bytes, names that are not absolute or not UTF-8, and senders that do
// not complete their message in time; it answers one byte, 'A' once the
// names are queued or 'R' for a refused message.
//
// A launch is never dropped silently: while the lock is held and nobody
// answers (the first viewer is still starting) the sender tries again for a
// while; when the lock comes free (the first viewer has quit) the sender
// becomes the first viewer itself; otherwise it is told why it failed. Only
// the holder of the lock removes a socket file left by a viewer that died.
//
// No toolkit code: the server runs on a thread of its own and tells the
// application through a callback that launches are waiting.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where the lock and the socket live, or why there is no such place.
struct qn_launch_place
{
    std::string folder;
    std::string lockPath;
    std::string socketPath;
    std::string problem;   // empty when the place can be used

    bool usable() const { return problem.empty(); }
};

// The place from the environment: $XDG_RUNTIME_DIR when it is set, else the
// folder "quenlar-<uid>" in $TMPDIR (or /tmp), created with mode 0700.
qn_launch_place findLaunchPlace();

// The place inside the given folder, after checking it (lstat: a folder, not
// a link, owned by this user, mode 0700).
qn_launch_place launchPlaceIn (const std::string& folder);

// The message format, shared by both ends.
namespace qn_launch_wire
{
    constexpr char magic[4] = { 'Q', 'N', 'V', 'L' };
    constexpr size_t headerBytes = 8;
    constexpr uint32_t maxPayloadBytes = 1u << 20;
    constexpr size_t maxNameBytes = 4096;
    constexpr char accepted = 'A';
    constexpr char refused = 'R';

    // The whole message for the names, or false with the reason.
    bool encode (const std::vector<std::string>& names, std::string& outMessage, std::string& outProblem);

    // The payload length from a header, or false when the header is not one.
    bool decodeHeader (const unsigned char* header, uint32_t& outLength);

    // The names of a payload, or false with the reason.
    bool decodePayload (const std::string& payload, std::vector<std::string>& outNames, std::string& outProblem);

    // Only the user who runs the viewer may hand it names.
    bool peerAllowed (uid_t peerUid, uid_t ownUid);

    bool isValidUtf8 (const std::string& text);
}

// What a sender learns from one attempt.
enum class qn_launch_send_result { delivered, refused, noAnswer };

// One attempt to hand the names to the viewer serving socketPath; waits at
// most answerMs for its answer.
qn_launch_send_result sendLaunch (const std::string& socketPath, const std::vector<std::string>& names,
                                  int answerMs = 5000);

class qn_single_instance
{
public:
    enum class Role
    {
        first,        // this process holds the lock (and serves, unless message says why not)
        handedOver,   // the running viewer took the names: this process ends
        failed,       // nothing was handed over: this process ends with message
        alone         // no usable place: this process runs on its own, message says why
    };

    // notify runs on the server thread each time a launch has been queued,
    // with an internal lock held: it may only post work elsewhere (and must
    // not call back into this object).
    explicit qn_single_instance (std::function<void()> notify);
    ~qn_single_instance();

    qn_single_instance (const qn_single_instance&) = delete;
    qn_single_instance& operator= (const qn_single_instance&) = delete;

    // Becomes the first viewer or hands the names (absolute) to the running
    // one, trying again for patienceMs while the lock is held by a viewer
    // that does not answer.
    Role claim (const qn_launch_place& place, const std::vector<std::string>& names,
                std::string& outMessage, int patienceMs = 3000);

    // The launches received and not yet taken, oldest first; each is the
    // list of names of one launch (empty for a launch without names).
    std::vector<std::vector<std::string>> takeLaunches();

    // Takes no more launches: the server stops, the socket is closed and
    // removed. Launches already queued stay. Safe to call more than once.
    void stopServing();

    // Stops serving, then gives up the lock.
    void release();

    bool holdsLock() const { return lockFd >= 0; }
    bool isServing();

    // Per connection: how long a sender may take to send its message.
    static constexpr int receiveMs = 2000;

private:
    using Clock = std::chrono::steady_clock;
    enum class LockResult { taken, busy, error };

    LockResult tryLock (const std::string& path, std::string& outProblem);
    bool startServing (const qn_launch_place& place, std::string& outProblem);
    void serve();
    void handleConnection (int fd);
    bool readFully (int fd, char* data, size_t size, Clock::time_point deadline);

    std::function<void()> notify;
    int lockFd = -1;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    std::string socketPath;
    std::thread server;

    std::mutex mutex;   // guards accepting and launches
    bool accepting = false;
    std::vector<std::vector<std::string>> launches;
};
