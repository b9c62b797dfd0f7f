#pragma once
// An X server of a test's own (Xvfb on a free display number), so that tests
// of the CLIPBOARD selection never meet other tests' owners on the shared
// display, and programs run while the toolkit's message loop keeps turning
// (the clipboard owner answers from that loop).

#include <string>
#include <sys/types.h>
#include <vector>

class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    // Starts the server and waits until it takes connections.
    bool start();
    // ":N"
    const std::string& name() const { return displayName; }

private:
    pid_t pid = -1;
    std::string displayName;
};

// A program started in the background; killed and reaped with the object.
class BackgroundProgram
{
public:
    BackgroundProgram() = default;
    ~BackgroundProgram();

    BackgroundProgram (const BackgroundProgram&) = delete;
    BackgroundProgram& operator= (const BackgroundProgram&) = delete;

    // arguments: the program first; its output goes to /dev/null, its input
    // comes from inputFile (or /dev/null when empty).
    bool start (const std::vector<std::string>& arguments, const std::string& inputFile = {});
    bool isRunning();
    pid_t getPid() const { return pid; }

private:
    pid_t pid = -1;
};

// Runs a program to its end with its standard output in outputFile, turning
// the message loop meanwhile. The exit status, or -1 when it had not ended
// after timeoutMs (it is killed then).
int runWhilePumping (const std::vector<std::string>& arguments, const std::string& outputFile, int timeoutMs = 20000);

// Turns the message loop until the condition holds or timeoutMs passed.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 10000);

void pumpMessageLoop (int milliseconds);

template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 5)
    {
        if (condition())
            return true;
        pumpMessageLoop (5);
    }
    return condition();
}
