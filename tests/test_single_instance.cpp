// One viewer per user: the lock, the socket, the message and its checks, the
// server thread, and the hand-over between real processes (a small program
// that starts as the viewer does).

#include "platform/qn_single_instance.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace
{
    std::string makeRuntimeFolder()
    {
        const std::string folder = testfiles::makeTempDir ("run");
        chmod (folder.c_str(), 0700);
        return folder;
    }

    std::string hex (const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes)
        {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    std::string hexLine (const char* what, const std::vector<std::string>& names)
    {
        std::string line = what;
        for (const auto& n : names)
            line += " " + hex (n);
        return line;
    }

    bool exists (const std::string& path)
    {
        struct stat info {};
        return lstat (path.c_str(), &info) == 0;
    }

    std::string message (const std::string& payload)
    {
        std::string m (qn_launch_wire::magic, 4);
        const auto n = static_cast<uint32_t> (payload.size());
        for (int shift = 0; shift < 32; shift += 8)
            m += static_cast<char> ((n >> shift) & 0xFF);
        return m + payload;
    }

    sockaddr_un unixAddressOf (const std::string& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        return address;
    }

    // A raw connection that sends bytes of its own choosing and reads the answer.
    struct RawClient
    {
        int fd = -1;

        explicit RawClient (const std::string& path)
        {
            fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = unixAddressOf (path);
            if (connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
            {
                close (fd);
                fd = -1;
            }
            timeval timeout { 5, 0 };
            setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        }
        ~RawClient() { if (fd >= 0) close (fd); }

        void sendBytes (const std::string& bytes) { ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
        void endSending() { shutdown (fd, SHUT_WR); }

        // The answer byte, or "" when the connection ended without one.
        std::string answer()
        {
            char c = 0;
            return recv (fd, &c, 1, 0) == 1 ? std::string (1, c) : std::string();
        }

        // True when the server closed the connection without an answer (not
        // when the wait for one ran out).
        bool endedByServer()
        {
            char c = 0;
            return recv (fd, &c, 1, 0) == 0;
        }
    };

    // A socket listening at a path that answers nobody: a launch that
    // connects is told nothing and tries again. It tells the test that a
    // launch is trying.
    struct SilentListener
    {
        int fd = -1;

        explicit SilentListener (const std::string& path)
        {
            fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = unixAddressOf (path);
            if (bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 || listen (fd, 8) != 0)
            {
                close (fd);
                fd = -1;
            }
        }
        ~SilentListener() { if (fd >= 0) close (fd); }

        // Waits up to ms for a connection and closes it unanswered.
        bool dropOne (int ms)
        {
            pollfd waiting { fd, POLLIN, 0 };
            if (fd < 0 || poll (&waiting, 1, ms) != 1)
                return false;
            const int connection = accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return false;
            close (connection);
            return true;
        }
    };

    // The test program, started in a runtime folder of the test's choosing.
    struct Peer : ChildProcess
    {
        Peer (const std::string& runtime, std::vector<std::string> args, const std::string& cwd = {})
        {
            Options options;
            options.arguments = { KESTRIN_LAUNCH_PEER };
            options.arguments.insert (options.arguments.end(), args.begin(), args.end());
            options.environment = { { "XDG_RUNTIME_DIR", runtime } };
            options.folder = cwd;
            started = start (options);
        }

        std::string line (int timeoutMs = 10000)
        {
            std::string l;
            return readLine (l, timeoutMs) ? l : std::string ("<nothing>");
        }

        bool started = false;
    };
}

//==============================================================================
TEST (LaunchWire, NamesRoundTripWithinTheCaps)
{
    const std::vector<std::vector<std::string>> lists = {
        {},
        { "/a b/c.tif" },
        { "/d/\xC3\xA9 \xE6\x97\xA5.tif", "/x/q\\\"uote.tif", "/" + std::string (qn_launch_wire::maxNameBytes - 1, 'n') },
    };
    for (const auto& names : lists)
    {
        std::string wire, problem;
        ASSERT_TRUE (qn_launch_wire::encode (names, wire, problem)) << problem;
        uint32_t length = 0;
        ASSERT_TRUE (qn_launch_wire::decodeHeader (reinterpret_cast<const unsigned char*> (wire.data()), length));
        ASSERT_EQ (length, wire.size() - qn_launch_wire::headerBytes);
        std::vector<std::string> back;
        ASSERT_TRUE (qn_launch_wire::decodePayload (wire.substr (qn_launch_wire::headerBytes), back, problem)) << problem;
        EXPECT_EQ (back, names);
    }

    // What the sender itself refuses to send.
    std::string wire, problem;
    EXPECT_FALSE (qn_launch_wire::encode ({ "/" + std::string (qn_launch_wire::maxNameBytes, 'n') }, wire, problem));
    EXPECT_FALSE (qn_launch_wire::encode ({ "relative.tif" }, wire, problem));
    EXPECT_FALSE (qn_launch_wire::encode ({ "/bad\xFF.tif" }, wire, problem));
    const std::vector<std::string> many (300, "/" + std::string (4000, 'm'));   // 1.2 MB together
    EXPECT_FALSE (qn_launch_wire::encode (many, wire, problem));
    EXPECT_NE (problem.find ("bytes"), std::string::npos);
}

TEST (LaunchWire, HostileMessagesRefused)
{
    struct Case { const char* what; std::string payload; };
    const Case payloads[] = {
        { "last name not ended", std::string ("/a.tif") },
        { "empty name", std::string ("/a.tif\0\0", 8) },
        { "relative name", std::string ("a.tif\0", 6) },
        { "name over the cap", "/" + std::string (qn_launch_wire::maxNameBytes, 'n') + '\0' },
        { "overlong UTF-8", std::string ("/\xC0\xAF\0", 4) },
        { "UTF-16 surrogate in UTF-8", std::string ("/\xED\xA0\x80\0", 5) },
        { "cut UTF-8 sequence", std::string ("/\xE6\x97\0", 4) },
        { "beyond U+10FFFF", std::string ("/\xF4\x90\x80\x80\0", 6) },
    };
    for (const auto& c : payloads)
    {
        std::vector<std::string> names;
        std::string problem;
        EXPECT_FALSE (qn_launch_wire::decodePayload (c.payload, names, problem)) << c.what;
        EXPECT_FALSE (problem.empty()) << c.what;
    }

    const auto header = [] (const std::string& bytes) {
        uint32_t length = 0;
        return qn_launch_wire::decodeHeader (reinterpret_cast<const unsigned char*> (bytes.data()), length);
    };
    EXPECT_TRUE (header (std::string ("QNVL\x00\x00\x10\x00", 8)));    // exactly 1 MiB
    EXPECT_FALSE (header (std::string ("QNVL\x01\x00\x10\x00", 8)));   // one byte more
    EXPECT_FALSE (header (std::string ("QNVX\x00\x00\x00\x00", 8)));
    EXPECT_FALSE (header (std::string ("GET / HT", 8)));

    // Senders of another user are refused, whatever they send.
    EXPECT_TRUE (qn_launch_wire::peerAllowed (1000, 1000));
    EXPECT_FALSE (qn_launch_wire::peerAllowed (65534, 1000));
    EXPECT_FALSE (qn_launch_wire::peerAllowed (0, 1000));
    EXPECT_FALSE (qn_launch_wire::peerAllowed (1000, 0));
}

TEST (LaunchPlace, OnlyAPrivateFolderOfTheUserIsUsed)
{
    const std::string good = makeRuntimeFolder();
    EXPECT_TRUE (launchPlaceIn (good).usable()) << launchPlaceIn (good).problem;
    EXPECT_EQ (launchPlaceIn (good).socketPath, good + "/quenlar-viewer.socket");

    const std::string open = makeRuntimeFolder();
    chmod (open.c_str(), 0755);
    const std::string link = good + "-link";
    ASSERT_EQ (symlink (good.c_str(), link.c_str()), 0);
    const std::string file = good + "/plain";
    ASSERT_TRUE (testfiles::writeFile (file, std::string ("x")));
    const std::string deep = good + "/" + std::string (120, 'd');
    mkdir (deep.c_str(), 0700);

    for (const auto& [folder, fragment] : std::vector<std::pair<std::string, std::string>> {
             { open, "mode" }, { link, "symbolic link" }, { file, "not a folder" },
             { "relative/run", "absolute" }, { good + "/missing", "cannot examine" }, { deep, "too long" } })
    {
        const auto place = launchPlaceIn (folder);
        EXPECT_FALSE (place.usable()) << folder;
        EXPECT_NE (place.problem.find (fragment), std::string::npos) << place.problem;
    }
}

TEST (LaunchPlace, FromTheEnvironment)
{
    const std::string savedRuntime = std::getenv ("XDG_RUNTIME_DIR");
    const std::string savedTmp = std::getenv ("TMPDIR");
    const std::string runtime = makeRuntimeFolder();
    const std::string tmp = makeRuntimeFolder();

    setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ (findLaunchPlace().folder, runtime);

    // Without a runtime folder: a folder of our own in the temporary folder, created 0700.
    unsetenv ("XDG_RUNTIME_DIR");
    setenv ("TMPDIR", tmp.c_str(), 1);
    const auto place = findLaunchPlace();
    const std::string own = tmp + "/quenlar-" + std::to_string (geteuid());
    EXPECT_EQ (place.folder, own);
    EXPECT_TRUE (place.usable()) << place.problem;
    struct stat info {};
    ASSERT_EQ (lstat (own.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0700u);

    // One that someone opened up is refused, never repaired.
    chmod (own.c_str(), 0777);
    EXPECT_FALSE (findLaunchPlace().usable());
    ASSERT_EQ (lstat (own.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0777u);

    setenv ("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    setenv ("TMPDIR", savedTmp.c_str(), 1);
}

//==============================================================================
TEST (SingleInstanceServer, ConcurrentLaunchesAreAllQueuedThenServingStops)
{
    const auto place = launchPlaceIn (makeRuntimeFolder());
    std::atomic<int> notified { 0 };
    qn_single_instance first ([&] { ++notified; });
    std::string note;
    ASSERT_EQ (first.claim (place, { "/own.tif" }, note), qn_single_instance::Role::first) << note;
    EXPECT_TRUE (note.empty()) << note;
    EXPECT_TRUE (first.isServing());

    constexpr int senders = 6;
    std::vector<std::thread> threads;
    std::atomic<int> delivered { 0 };
    for (int i = 0; i < senders; ++i)
        threads.emplace_back ([&, i] {
            std::vector<std::string> names;
            for (int k = 0; k <= i; ++k)
                names.push_back ("/s" + std::to_string (i) + "/n" + std::to_string (k) + ".tif");
            if (sendLaunch (place.socketPath, names) == qn_launch_send_result::delivered)
                ++delivered;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (delivered.load(), senders);
    EXPECT_EQ (notified.load(), senders);

    // A second instance of the same user in the same process hands over too.
    {
        qn_single_instance second (nullptr);
        EXPECT_EQ (second.claim (place, {}, note), qn_single_instance::Role::handedOver) << note;
    }

    const auto launches = first.takeLaunches();
    ASSERT_EQ (launches.size(), size_t (senders + 1));
    std::vector<size_t> sizes;
    for (const auto& l : launches)
        sizes.push_back (l.size());
    std::sort (sizes.begin(), sizes.end());
    EXPECT_EQ (sizes, (std::vector<size_t> { 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_TRUE (first.takeLaunches().empty());

    // Once it stops serving, the socket is gone and a launch meets no answer;
    // while the lock is still held, a new launch gives up after its patience.
    first.stopServing();
    first.stopServing();
    EXPECT_FALSE (first.isServing());
    EXPECT_FALSE (exists (place.socketPath));
    EXPECT_EQ (sendLaunch (place.socketPath, { "/late.tif" }), qn_launch_send_result::noAnswer);
    {
        qn_single_instance late (nullptr);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (late.claim (place, { "/late.tif" }, note, 300), qn_single_instance::Role::failed);
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (300));
        EXPECT_NE (note.find ("did not answer"), std::string::npos) << note;
    }

    // When the lock is free, the next launch is the first itself.
    first.release();
    qn_single_instance next (nullptr);
    EXPECT_EQ (next.claim (place, {}, note), qn_single_instance::Role::first);
    EXPECT_TRUE (exists (place.socketPath));
}

TEST (SingleInstanceServer, HostileSendersAreRefusedAndServingGoesOn)
{
    const auto place = launchPlaceIn (makeRuntimeFolder());
    qn_single_instance first (nullptr);
    std::string note;
    ASSERT_EQ (first.claim (place, {}, note), qn_single_instance::Role::first);

    struct Case { const char* what; std::string bytes; std::string answer; };
    const Case cases[] = {
        { "wrong magic", "GET / HTTP/1.0\r\n\r\n", "R" },
        { "over the message cap", std::string ("QNVL\x01\x00\x10\x00", 8), "R" },
        { "relative name", message (std::string ("x.tif\0", 6)), "R" },
        { "name not ended", message ("/x.tif"), "R" },
        { "truncated message", message (std::string ("/x.tif\0", 7)).substr (0, 11), "" },
        { "header only", std::string ("QNV", 3), "" },
    };
    for (const auto& c : cases)
    {
        RawClient client (place.socketPath);
        ASSERT_GE (client.fd, 0) << c.what;
        client.sendBytes (c.bytes);
        client.endSending();
        EXPECT_EQ (client.answer(), c.answer) << c.what;
    }

    // A sender that stalls keeps the server only until its time is up: the
    // server ends that connection itself (one at a time, before it takes the
    // next), and a launch behind it is still delivered.
    {
        RawClient stalled (place.socketPath);
        stalled.sendBytes ("QNV");
        EXPECT_EQ (sendLaunch (place.socketPath, { "/after-stall.tif" }, 60000), qn_launch_send_result::delivered);
        EXPECT_TRUE (stalled.endedByServer());
    }

    EXPECT_EQ (sendLaunch (place.socketPath, { "/good.tif" }), qn_launch_send_result::delivered);
    const auto launches = first.takeLaunches();
    ASSERT_EQ (launches.size(), 2u);
    EXPECT_EQ (launches[0], std::vector<std::string> { "/after-stall.tif" });
    EXPECT_EQ (launches[1], std::vector<std::string> { "/good.tif" });
}

namespace
{
    // Whether the id is one this process's user namespace maps (a line of
    // /proc/self/uid_map or gid_map: first id inside, first outside, count).
    bool mapped (const char* mapFile, unsigned long id)
    {
        std::ifstream map (mapFile);
        unsigned long inside = 0, outside = 0, count = 0;
        while (map >> inside >> outside >> count)
            if (id >= inside && id - inside < count)
                return true;
        return false;
    }
}

// A sender of another user is had only as root, with that user ("nobody")
// in root's user namespace. Inside an unprivileged user namespace (unshare
// -r) the process is uid 0 there, but only its own uid is mapped, so it
// cannot become another user; and SO_PEERCRED names every peer by its real
// uid as the server's namespace sees it, so a sender that looks like
// another user inside a namespace of its own is still this user to the
// server. CI runs as root.
TEST (SingleInstanceServer, SenderOfAnotherUserIsRefused)
{
    if (geteuid() != 0 || ! mapped ("/proc/self/uid_map", 65534) || ! mapped ("/proc/self/gid_map", 65534))
        SKIP_OR_FAIL_IN_CI ("needs root with the user nobody (65534) in its user namespace to run a sender as another "
                            "user (the check itself is in LaunchWire.HostileMessagesRefused)");

    const std::string folder = makeRuntimeFolder();
    const auto place = launchPlaceIn (folder);
    qn_single_instance first (nullptr);
    std::string note;
    ASSERT_EQ (first.claim (place, {}, note), qn_single_instance::Role::first);

    // Let "nobody" reach the socket at all, so only the credential check
    // stands: every folder on the way may be passed through.
    const std::string parent = folder.substr (0, folder.rfind ('/'));
    struct stat parentInfo {};
    ASSERT_EQ (stat (parent.c_str(), &parentInfo), 0);
    chmod (parent.c_str(), (parentInfo.st_mode & 07777) | 0011);
    chmod (folder.c_str(), 0711);
    chmod (place.socketPath.c_str(), 0666);

    std::string wire, problem;
    ASSERT_TRUE (qn_launch_wire::encode ({ "/intruder.tif" }, wire, problem));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, place.socketPath.c_str(), sizeof (address.sun_path) - 1);

    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Only system calls from here on: the parent has threads.
        if (setgid (65534) != 0 || setuid (65534) != 0)
            _exit (3);
        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        if (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            _exit (4);
        send (fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        char answer = 0;
        const ssize_t got = recv (fd, &answer, 1, 0);
        _exit (got == 1 && answer == qn_launch_wire::accepted ? 1 : 0);
    }
    int status = 0;
    waitpid (child, &status, 0);
    chmod (parent.c_str(), parentInfo.st_mode & 07777);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "3/4: the child could not become nobody or connect; 1: it was accepted";

    EXPECT_TRUE (first.takeLaunches().empty());
    EXPECT_EQ (sendLaunch (place.socketPath, { "/own-user.tif" }), qn_launch_send_result::delivered);
}

//==============================================================================
TEST (SecondLaunch, NamesArriveExactlyAndAbsoluteAgainstTheSendersFolder)
{
    const std::string runtime = makeRuntimeFolder();
    const std::string cwd = testfiles::makeTempDir ("cwd");

    Peer first (runtime, {});
    ASSERT_TRUE (first.started);
    ASSERT_EQ (first.line(), "first");
    ASSERT_EQ (first.line(), "own");

    const std::vector<std::string> args = {
        "b c.tif",                                  // a blank: the toolkit quotes it
        "sub/rel.tif",
        "q\\\"uote.tif",                            // a backslash keeps the quote after it
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.tif",
        "/abs/x.tif",
        "./sub/../up.tif",                          // sent in its normal form
        "/abs//./y/../z.tif",
    };
    Peer second (runtime, args, cwd);
    EXPECT_EQ (second.line(), "handed-over");
    EXPECT_EQ (second.wait (5000), 0);

    EXPECT_EQ (first.line(), hexLine ("launch", { cwd + "/b c.tif", cwd + "/sub/rel.tif", cwd + "/q\\\"uote.tif",
                                                  cwd + "/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.tif", "/abs/x.tif",
                                                  cwd + "/up.tif", "/abs/z.tif" }));

    // A launch without names arrives as an empty launch.
    Peer third (runtime, {});
    EXPECT_EQ (third.line(), "handed-over");
    EXPECT_EQ (first.line(), "launch");

    first.writeInput ("quit\n");
    EXPECT_EQ (first.line(), "stopped");
    EXPECT_EQ (first.wait (5000), 0);
}

TEST (SecondLaunch, LaunchDuringStartUpIsDeliveredAfterTheFirstsOwnFiles)
{
    const std::string runtime = makeRuntimeFolder();
    Peer first (runtime, { "--startup-until-told", "/own.tif" });
    ASSERT_EQ (first.line(), "first");

    // Answered while the first is still starting: its start-up lasts until
    // the test ends it, after the second launch has ended.
    Peer second (runtime, { "/second.tif" });
    EXPECT_EQ (second.line(), "handed-over");
    EXPECT_EQ (second.wait (60000), 0);
    EXPECT_TRUE (first.isRunning());

    first.writeInput ("started\n");
    EXPECT_EQ (first.line(), hexLine ("own", { "/own.tif" }));
    EXPECT_EQ (first.line(), hexLine ("launch", { "/second.tif" }));
    first.closeInput();
    EXPECT_EQ (first.line(), "stopped");
    EXPECT_EQ (first.wait (5000), 0);
}

TEST (SecondLaunch, LockHeldWithoutAnswerIsTriedAgainThenGivenUp)
{
    const std::string runtime = makeRuntimeFolder();
    const auto place = launchPlaceIn (runtime);

    // The test holds the lock as a first instance still starting would.
    const int lock = open (place.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ (flock (lock, LOCK_EX | LOCK_NB), 0);

    // Nobody ever answers: the launch says why and fails.
    {
        Peer waiting (runtime, { "--patience", "600", "/x.tif" });
        const std::string said = waiting.line();
        EXPECT_EQ (said.rfind ("failed ", 0), 0u) << said;
        EXPECT_EQ (waiting.wait (5000), 1);
        EXPECT_NE (waiting.errorOutput().find ("did not answer"), std::string::npos);
    }

    // The lock comes free while the launch still tries: it becomes the first.
    // The test lets it go once it has seen the launch try at the socket's
    // place.
    auto socketPlace = std::make_unique<SilentListener> (place.socketPath);
    ASSERT_GE (socketPlace->fd, 0);
    Peer patient (runtime, { "--patience", "600000", "/y.tif" });
    ASSERT_TRUE (socketPlace->dropOne (60000)) << "the launch never tried the socket";
    ASSERT_TRUE (socketPlace->dropOne (60000)) << "the launch did not try again";
    socketPlace = nullptr;
    unlink (place.socketPath.c_str());
    close (lock);
    EXPECT_EQ (patient.line(), "first");
    EXPECT_EQ (patient.line(), hexLine ("own", { "/y.tif" }));
    patient.closeInput();
    EXPECT_EQ (patient.wait (5000), 0);
}

TEST (SecondLaunch, LaunchWhileTheFirstQuitsBecomesTheFirst)
{
    const std::string runtime = makeRuntimeFolder();
    Peer first (runtime, { "--quit-delay", "700" });
    ASSERT_EQ (first.line(), "first");
    ASSERT_EQ (first.line(), "own");

    first.writeInput ("quit\n");
    ASSERT_EQ (first.line(), "stopped");

    // The first no longer serves but still holds the lock for a while.
    Peer second (runtime, { "/z.tif" });
    EXPECT_EQ (second.line(), "first");
    EXPECT_EQ (first.wait (5000), 0);
    EXPECT_EQ (second.line(), hexLine ("own", { "/z.tif" }));

    Peer third (runtime, { "/w.tif" });
    EXPECT_EQ (third.line(), "handed-over");
    EXPECT_EQ (second.line(), hexLine ("launch", { "/w.tif" }));
    second.closeInput();
    EXPECT_EQ (second.wait (5000), 0);
}

TEST (SecondLaunch, StaleSocketOfAKilledFirstDoesNotBlockTheNextStart)
{
    const std::string runtime = makeRuntimeFolder();
    const auto place = launchPlaceIn (runtime);
    {
        Peer killed (runtime, {});
        ASSERT_EQ (killed.line(), "first");
        killed.sendSignal (SIGKILL);
        EXPECT_EQ (killed.wait (5000), 128 + SIGKILL);
    }
    ASSERT_TRUE (exists (place.socketPath)) << "the killed instance should have left its socket";

    // Without patience: the start takes the lock and the socket's place on
    // its first try, waiting for nothing.
    Peer next (runtime, { "--patience", "0" });
    EXPECT_EQ (next.line(), "first");
    EXPECT_EQ (next.line(), "own");

    Peer later (runtime, { "/v.tif" });
    EXPECT_EQ (later.line(), "handed-over");
    EXPECT_EQ (next.line(), hexLine ("launch", { "/v.tif" }));
    next.closeInput();
    EXPECT_EQ (next.wait (5000), 0);
}

TEST (SecondLaunch, UnsafeFolderRunsWithoutHandOver)
{
    const std::string runtime = makeRuntimeFolder();
    chmod (runtime.c_str(), 0755);
    Peer alone (runtime, { "/u.tif" });
    const std::string said = alone.line();
    EXPECT_EQ (said.rfind ("alone ", 0), 0u) << said;
    EXPECT_NE (said.find ("0700"), std::string::npos) << said;
    EXPECT_FALSE (exists (runtime + "/quenlar-viewer.lock"));
    alone.closeInput();
    EXPECT_EQ (alone.wait (5000), 0);
}
