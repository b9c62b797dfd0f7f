#pragma once
// Runs a piece of a test in a forked child process: for limits that must not
// touch the test process (RLIMIT_FSIZE), for a process that is killed on
// purpose, and for running as an ordinary user when the tests run as root
// (permissions do not stop root, and CI runs as root).

#include <functional>

namespace childprocess
{
    // Runs fn in a child and returns its exit status (0 to 255), 128 + the
    // signal number when a signal ended it, or -1 when no child could be
    // made. With asNobody the child first drops to the user "nobody" (only
    // possible when the tests run as root; otherwise it runs as it is).
    int run (const std::function<int()>& fn, bool asNobody = false);

    bool runningAsRoot();
}
