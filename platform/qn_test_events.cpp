#include "platform/qn_test_events.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace
{
    // Opened once, on first use, and kept for the life of the process.
    int eventsFile()
    {
        static const int fd = [] {
            const char* path = std::getenv ("KESTRIN_TEST_EVENTS");
            if (path == nullptr || *path == 0)
                return -1;
            return ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        }();
        return fd;
    }
}

bool qn_test_events::enabled()
{
    return eventsFile() >= 0;
}

std::int64_t qn_test_events::nowMs()
{
    timespec ts {};
    ::clock_gettime (CLOCK_MONOTONIC, &ts);
    return std::int64_t (ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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
