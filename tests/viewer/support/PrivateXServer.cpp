/*
 * Starts child programs with posix_spawnp, their standard descriptors tied to files, and ends them
 * through killAndReap, which both destructors call. PrivateXServer::start learns the display
 * number Xvfb chooses through a pipe. runWhilePumping waits on a child in 5 ms steps, turning the
 * message loop between checks so the toolkit keeps answering. A pid of -1 means there is no child.
 */
#include "PrivateXServer.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace
{
    // Input is opened read-only on descriptor 0, output is created or truncated with mode 0600 on
    // descriptor 1, and errors are discarded. PATH is searched for the program, and -1 is returned
    // when spawning fails.
    pid_t spawn (const std::vector<std::string>& arguments, const char* input, const char* output)
    {
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, input, O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return result == 0 ? pid : -1;
    }

    // Sends SIGTERM and then checks up to 200 times, 10 ms apart (about two seconds), before
    // sending SIGKILL and waiting for the child. The pid is set to -1 either way, so a second call
    // does nothing.
    void killAndReap (pid_t& pid)
    {
        if (pid <= 0)
            return;
        kill (pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }
            usleep (10000);
        }
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        pid = -1;
    }
}

void pumpMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

PrivateXServer::~PrivateXServer()
{
    killAndReap (pid);
}

bool PrivateXServer::start()
{
    // Xvfb writes the display number it chose to the descriptor it is given.
    int fds[2];
    if (pipe (fds) != 0)
        return false;
    // Only the write end may reach Xvfb, since its number is passed with -displayfd.
    fcntl (fds[0], F_SETFD, FD_CLOEXEC);

    const std::vector<std::string> arguments { "Xvfb", "-displayfd", std::to_string (fds[1]), "-nolisten", "tcp",
                                               "-screen", "0", "640x480x24" };
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // With the parent's write end closed, a read returns end of file once Xvfb closes its copy or
    // exits, so the loop stops instead of polling on.
    close (fds[1]);
    if (spawned != 0)
    {
        pid = -1;
        close (fds[0]);
        return false;
    }

    std::string number;
    // Only idle polls count toward the 10 second limit. Digits are taken one byte at a time up to
    // a newline, so "5\n" gives ":5".
    for (int waited = 0; waited < 10000;)
    {
        pollfd p { fds[0], POLLIN, 0 };
        if (poll (&p, 1, 100) <= 0)
        {
            waited += 100;
            continue;
        }
        char c = 0;
        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close (fds[0]);
    if (number.empty())
    {
        killAndReap (pid);
        return false;
    }
    displayName = ":" + number;
    return true;
}

BackgroundProgram::~BackgroundProgram()
{
    killAndReap (pid);
}

bool BackgroundProgram::start (const std::vector<std::string>& arguments, const std::string& inputFile)
{
    pid = spawn (arguments, inputFile.empty() ? "/dev/null" : inputFile.c_str(), "/dev/null");
    return pid > 0;
}

bool BackgroundProgram::isRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    // A child that has already exited is reaped here, and pid is cleared so the destructor sends
    // no signal.
    if (waitpid (pid, &status, WNOHANG) == pid)
    {
        pid = -1;
        return false;
    }
    return true;
}

int runWhilePumping (const std::vector<std::string>& arguments, const std::string& outputFile, int timeoutMs)
{
    pid_t pid = spawn (arguments, "/dev/null", outputFile.c_str());
    if (pid <= 0)
        return -1;
    for (int waited = 0; waited < timeoutMs; waited += 5)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        pumpMessageLoop (5);
    }
    killAndReap (pid);
    return -1;
}
