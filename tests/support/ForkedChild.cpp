/*
 * Runs a test callback in a forked child process and reports how the child ended. When asked, a
 * child started as root first drops to an unprivileged user.
 */
#include "support/ForkedChild.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace childprocess
{
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

int run (const std::function<int()>& fn, bool asNobody)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;

    if (pid == 0)
    {
        if (asNobody && runningAsRoot())
        {
            const passwd* nobody = ::getpwnam ("nobody");
            // Without a "nobody" entry in the password database, the child uses the fixed id 65534
            // for both user and group.
            const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
            const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
            // The order matters: the group list and group id can only be changed while the process
            // is still root, so setuid comes last. If any step fails, the child ends with status
            // 125 and fn never runs.
            if (::setgroups (0, nullptr) != 0 || ::setgid (gid) != 0 || ::setuid (uid) != 0)
                ::_exit (125);
        }
        // _exit: the child must not run the parent's exit handlers (test
        // framework, leak checker, toolkit shutdown).
        ::_exit (fn());
    }

    int status = 0;
    // A signal arriving during the wait interrupts waitpid with EINTR, so the wait is retried; any
    // other error returns -1.
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    // The shell convention is followed, so a child killed by signal 9 reports 137.
    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return -1;
}
}
