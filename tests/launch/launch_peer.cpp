// Starts as the viewer does as far as the second-launch hand-over goes: the
// arguments are joined as the toolkit joins them, split back into names,
// made absolute against the working folder, then the process either becomes
// the first instance or hands its names over. Tests run two or more of these
// and read what each says on standard output:
//   first | handed-over | failed <why> (status 1) | alone <why>
// The first instance then prints "own <hex>..." for its own names and
// "launch <hex>..." for each launch it receives (names as hexadecimal
// bytes), until "quit" or the end of its standard input, when it stops
// serving ("stopped"), waits --quit-delay ms with the lock still held, and
// ends.
//
// Options: --startup-until-told  the start-up lasts until a line comes on
//                                standard input: received launches wait for it
//          --quit-delay MS
//          --patience MS         how long to try a viewer that does not answer

#include "platform/qn_command_line.h"
#include "platform/qn_single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The toolkit quotes an argument that holds a blank and is not quoted already.
    std::string joinAsToolkit (const std::vector<std::string>& arguments)
    {
        std::string joined;
        for (const auto& argument : arguments)
        {
            const auto first = argument.find_first_not_of (" \t\r\n");
            const bool quoted = first != std::string::npos && (argument[first] == '"' || argument[first] == '\'');
            if (argument.find (' ') != std::string::npos && ! quoted)
                joined += "\"" + argument + "\"";
            else
                joined += argument;
            joined += ' ';
        }
        return joined;
    }

    std::string hex (const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes)
        {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    void say (const std::string& line)
    {
        std::fputs ((line + "\n").c_str(), stdout);
        std::fflush (stdout);
    }

    // Reads standard input up to the end of the first line; false at its end.
    bool readLine()
    {
        char c = 0;
        while (read (0, &c, 1) == 1)
            if (c == '\n')
                return true;
        return false;
    }

    void sayNames (const char* what, const std::vector<std::string>& names)
    {
        std::string line = what;
        for (const auto& name : names)
            line += " " + hex (name);
        say (line);
    }
}

int main (int argc, char** argv)
{
    int quitDelayMs = 0, patienceMs = 3000;
    bool startupUntilTold = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--startup-until-told")
            startupUntilTold = true;
        else if (a == "--quit-delay" && i + 1 < argc)
            quitDelayMs = std::atoi (argv[++i]);
        else if (a == "--patience" && i + 1 < argc)
            patienceMs = std::atoi (argv[++i]);
        else if (a == "--")
        {
            arguments.assign (argv + i + 1, argv + argc);
            break;
        }
        else
            arguments.push_back (a);
    }

    const std::string folder = currentWorkingFolder();
    std::vector<std::string> names;
    for (const auto& token : tokenizeCommandLine (joinAsToolkit (arguments)))
        names.push_back (makeAbsolutePath (token, folder));

    int wake[2];
    if (pipe2 (wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 2;
    qn_single_instance instance ([fd = wake[1]] {
        const char c = 1;
        [[maybe_unused]] const ssize_t written = write (fd, &c, 1);
    });

    std::string message;
    switch (instance.claim (findLaunchPlace(), names, message, patienceMs))
    {
        case qn_single_instance::Role::handedOver:
            say ("handed-over");
            return 0;
        case qn_single_instance::Role::failed:
            say ("failed " + message);
            std::fprintf (stderr, "%s\n", message.c_str());
            return 1;
        case qn_single_instance::Role::alone:
            say ("alone " + message);
            break;
        case qn_single_instance::Role::first:
            say (message.empty() ? "first" : "first " + message);
            break;
    }

    if (startupUntilTold && ! readLine())
        return 0;
    sayNames ("own", names);

    std::string input;
    for (;;)
    {
        for (const auto& launch : instance.takeLaunches())
            sayNames ("launch", launch);

        pollfd fds[2] = { { 0, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
        if (poll (fds, 2, 1000) < 0)
            continue;
        if (fds[1].revents != 0)
        {
            char drain[64];
            while (read (wake[0], drain, sizeof (drain)) > 0) {}
        }
        if (fds[0].revents != 0)
        {
            char buffer[256];
            const ssize_t got = read (0, buffer, sizeof (buffer));
            if (got > 0)
                input.append (buffer, static_cast<size_t> (got));
            if (got <= 0 || input.find ("quit") != std::string::npos)
                break;
        }
    }

    instance.stopServing();
    for (const auto& launch : instance.takeLaunches())
        sayNames ("launch", launch);
    say ("stopped");
    std::this_thread::sleep_for (std::chrono::milliseconds (quitDelayMs));
    instance.release();
    return 0;
}
