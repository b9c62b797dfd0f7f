#pragma once
// A program run by a test as a separate process: its standard input, output
// and error are pipes, its environment the test's with some variables
// changed, its working folder chosen by the test. The process is killed and
// reaped when the object goes, so a failing test leaves nothing running.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class ChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments;   // the program first
        std::vector<std::pair<std::string, std::string>> environment;   // variables set or replaced
        std::string folder;                   // working folder; empty: the test's
    };

    ChildProcess() = default;
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    bool start (const Options& options);

    // The next line of standard output (without its newline), or false when
    // none came within timeoutMs or the output ended.
    bool readLine (std::string& line, int timeoutMs);

    void writeInput (const std::string& text);
    void closeInput();

    // The exit status (or 128 + signal), or -1 when it has not ended within timeoutMs.
    int wait (int timeoutMs);

    void sendSignal (int signal);
    bool isRunning();

    // Everything written to standard error so far (read when the process
    // has ended, or whatever is available now).
    std::string errorOutput();

    pid_t getPid() const { return pid; }

private:
    void drainError();

    pid_t pid = -1;
    int inFd = -1, outFd = -1, errFd = -1;
    int status = -1;
    std::string pendingOut, collectedErr;
};
