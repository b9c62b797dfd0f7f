/*
 * Points file descriptor 2 at an anonymous temporary file while a capture is active, then restores
 * it and reads the file back; finish keeps the text, so later calls return it again and the
 * destructor then does nothing more.
 */
#include "support/StderrCapture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    std::fflush (stderr);
    FILE* tmp = std::tmpfile();
    if (tmp == nullptr)
        throw std::runtime_error ("cannot create a temporary file for standard error");

    captureFd = dup (fileno (tmp));
    // The duplicated descriptor keeps the file open after fclose.
    std::fclose (tmp);
    savedFd = dup (STDERR_FILENO);
    if (captureFd < 0 || savedFd < 0 || dup2 (captureFd, STDERR_FILENO) < 0)
        throw std::runtime_error ("cannot redirect standard error");
    active = true;
}

StderrCapture::~StderrCapture()
{
    if (active)
        finish();
}

std::string StderrCapture::finish()
{
    if (! active)
        return captured;

    // Pushes stdio's buffered output into the file before descriptor 2 is switched back.
    std::fflush (stderr);
    dup2 (savedFd, STDERR_FILENO);
    close (savedFd);
    active = false;

    captured.clear();
    lseek (captureFd, 0, SEEK_SET);
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read (captureFd, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        captured.append (buffer, static_cast<size_t> (n));
    }
    close (captureFd);
    return captured;
}
