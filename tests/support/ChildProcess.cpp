/*
 * Runs a program as a child process wired to three pipes and lets a test talk to it line by line.
 * start merges the test's environment with the overrides, spawns the program and keeps the
 * parent's ends of the pipes. readLine buffers standard output in pendingOut and hands it out one
 * line at a time. wait and isRunning poll the child without blocking, record its status once, and
 * drain standard error into collectedErr as they go. A status of -1 means the child has not been
 * reaped yet, which the destructor and sendSignal test before touching the pid.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace
{
    // Milliseconds on the monotonic clock, so deadlines are not moved by changes to the wall
    // clock.
    int64_t nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }

    // Closes fd once and marks it -1, so a second call, from a method and then the destructor,
    // does nothing.
    void closeFd (int& fd)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
}

ChildProcess::~ChildProcess()
{
    // Only a child that was started and not yet reaped is killed; waitpid then reaps it so no
    // zombie is left.
    if (pid > 0 && status < 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
    closeFd (inFd);
    closeFd (outFd);
    closeFd (errFd);
}

bool ChildProcess::start (const Options& options)
{
    // A child that has ended must not take the test with it when the test
    // still writes to its input.
    ::signal (SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the spawned program; the dup2 actions below still give
    // it descriptors 0, 1 and 2, since dup2 clears that flag on the copy.
    if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
        return false;

    // A map, so a variable named in options.environment replaces the inherited one instead of
    // appearing twice.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto eq = entry.find ('=');
        if (eq != std::string::npos)
            env[entry.substr (0, eq)] = entry.substr (eq + 1);
    }
    for (const auto& [name, value] : options.environment)
        env[name] = value;

    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back (name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);
    // A copy, since argv needs writable char pointers that live until posix_spawn returns.
    std::vector<std::string> args = options.arguments;
    for (auto& s : args)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, err[1], 2);
    if (! options.folder.empty())
        posix_spawn_file_actions_addchdir_np (&actions, options.folder.c_str());

    // argv[0] is used as the path itself, with no search of PATH.
    const int result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    ::close (in[0]);
    ::close (out[1]);
    ::close (err[1]);
    // The child's ends were closed just above, so once the child exits, reads of outFd and errFd
    // see end of file; errFd is then made non-blocking so drainError never waits.
    inFd = in[1];
    outFd = out[0];
    errFd = err[0];
    ::fcntl (errFd, F_SETFL, O_NONBLOCK);

    // On a failed spawn the descriptors are still kept, and the destructor closes them.
    if (result != 0)
    {
        pid = -1;
        return false;
    }
    status = -1;
    return true;
}

bool ChildProcess::readLine (std::string& line, int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;)
    {
        // Buffered lines are handed out before anything more is read, so one read that brought
        // several lines serves several calls.
        const auto newline = pendingOut.find ('\n');
        if (newline != std::string::npos)
        {
            line = pendingOut.substr (0, newline);
            pendingOut.erase (0, newline + 1);
            return true;
        }
        const int64_t left = deadline - nowMs();
        // After end of file outFd is -1, so only complete lines already buffered are still
        // returned.
        if (left <= 0 || outFd < 0)
            return false;

        pollfd fd { outFd, POLLIN, 0 };
        const int ready = ::poll (&fd, 1, static_cast<int> (left));
        // A signal cut the wait short; poll again with the time that is left.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;

        char buffer[4096];
        const ssize_t got = ::read (outFd, buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is end of file; the descriptor is closed so later calls stop polling it.
        if (got <= 0)
        {
            closeFd (outFd);
            return false;
        }
        pendingOut.append (buffer, static_cast<size_t> (got));
    }
}

void ChildProcess::writeInput (const std::string& text)
{
    if (inFd >= 0)
    {
        // One write whose result is ignored; with SIGPIPE ignored in start, writing to a child
        // that has ended fails here instead of killing the test.
        [[maybe_unused]] const ssize_t written = ::write (inFd, text.data(), text.size());
    }
}

void ChildProcess::closeInput()
{
    closeFd (inFd);
}

int ChildProcess::wait (int timeoutMs)
{
    if (pid <= 0)
        return -1;
    const int64_t deadline = nowMs() + timeoutMs;
    // Polls with WNOHANG every 5 ms so the timeout holds; wait (0) checks once and returns -1 if
    // the child still runs.
    while (status < 0)
    {
        int raw = 0;
        const pid_t done = ::waitpid (pid, &raw, WNOHANG);
        if (done == pid)
        {
            // Exit code, or 128 plus the signal number: a child killed by SIGKILL (9) gives 137.
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            break;
        }
        if (nowMs() >= deadline)
            return -1;
        // Reading standard error while waiting keeps a child that writes a lot from blocking on a
        // full pipe.
        drainError();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return status;
}

void ChildProcess::sendSignal (int signal)
{
    if (pid > 0 && status < 0)
        ::kill (pid, signal);
}

bool ChildProcess::isRunning()
{
    return pid > 0 && wait (0) < 0;
}

void ChildProcess::drainError()
{
    char buffer[4096];
    // Reads until the non-blocking pipe is empty (read fails with EAGAIN) or at end of file; errFd
    // stays open, so a later call just reads end of file again.
    while (errFd >= 0)
    {
        const ssize_t got = ::read (errFd, buffer, sizeof (buffer));
        if (got > 0)
            collectedErr.append (buffer, static_cast<size_t> (got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

std::string ChildProcess::errorOutput()
{
    drainError();
    return collectedErr;
}
