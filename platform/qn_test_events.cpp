/*
 * Appends timestamped event lines to a file named by an environment variable, for tests to wait
 * on. The descriptor is shared process-wide: eventsFile opens it on first use under a mutex, post
 * formats one line and writes it there, and reopen replaces it. readyWaitNs reads the thread's
 * run-queue wait from the kernel's schedstat.
 */
#include "platform/qn_test_events.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{
    // Kept apart from -1 so that an unset variable is remembered, and getenv and open run only
    // once.
    constexpr int notLooked = -2;

    // The file descriptor, -1 when no file is named, notLooked before the
    // first use. Opened once and kept for the life of the process (reopen
    // aside).
    std::atomic<int> file { notLooked };
    std::mutex opening;

    int openNamed()
    {
        const char* path = std::getenv ("KESTRIN_TEST_EVENTS");
        if (path == nullptr || *path == 0)
            return -1;
        return ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }

    int eventsFile()
    {
        const int fd = file.load (std::memory_order_acquire);
        if (fd != notLooked)
            return fd;
        // The lock makes only one thread open the file; the check under it catches a thread that
        // opened it first.
        std::lock_guard<std::mutex> guard (opening);
        if (file.load (std::memory_order_relaxed) == notLooked)
            file.store (openNamed(), std::memory_order_release);
        return file.load (std::memory_order_relaxed);
    }
}

bool qn_test_events::enabled()
{
    return eventsFile() >= 0;
}

void qn_test_events::reopen()
{
    std::lock_guard<std::mutex> guard (opening);
    // When the new open fails, the file becomes -1 and later posts write nothing.
    const int before = file.exchange (openNamed(), std::memory_order_acq_rel);
    if (before >= 0)
        ::close (before);
}

std::int64_t qn_test_events::nowMs()
{
    timespec ts {};
    ::clock_gettime (CLOCK_MONOTONIC, &ts);
    // For example 2 s and 345678901 ns give 2345 ms.
    return std::int64_t (ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t qn_test_events::readyWaitNs()
{
    // "<time on a processor> <time waiting on a run queue> <time slices>".
    const int fd = ::open ("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    // One byte is kept back for the terminator that sscanf needs.
    const ssize_t n = ::read (fd, text, sizeof (text) - 1);
    ::close (fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf (text, "%llu %llu", &running, &waiting) != 2)
        return -1;
    // The second field is the wait: "500 1200 3" gives 1200.
    return static_cast<std::int64_t> (waiting);
}

void qn_test_events::post (std::string_view kind, std::string_view detail)
{
    const int fd = eventsFile();
    if (fd < 0)
        return;

    std::string line = std::to_string (nowMs());
    line += ' ';
    line += kind;
    if (! detail.empty())
    {
        line += ' ';
        for (char c : detail)
            line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';

    // One write per line: appends of one call are not interleaved.
    const char* p = line.data();
    size_t left = line.size();
    // A partial write goes on from where it stopped; EINTR retries, and any other error drops the
    // rest of the line.
    while (left > 0)
    {
        const ssize_t n = ::write (fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= size_t (n);
    }
}
