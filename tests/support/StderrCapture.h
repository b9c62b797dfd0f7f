#pragma once
// Captures what the code under test writes to standard error (file
// descriptor 2), so tests can compare the library's messages exactly.

#include <string>

class StderrCapture
{
public:
    StderrCapture();   // starts capturing
    ~StderrCapture();  // stops, if still capturing

    // Stops capturing and returns everything written since the start.
    std::string finish();

    StderrCapture (const StderrCapture&) = delete;
    StderrCapture& operator= (const StderrCapture&) = delete;

private:
    int savedFd = -1;
    int captureFd = -1;
    std::string captured;
    bool active = false;
};

// Runs f while capturing standard error and returns what it wrote.
template <typename F>
std::string captureStderr (F&& f)
{
    StderrCapture capture;
    f();
    return capture.finish();
}
