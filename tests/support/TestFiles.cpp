/*
 * Makes fresh folders under TMPDIR, reads and writes whole files, runs shell command lines through
 * popen and reports whether tools and the real slides are present. When one is missing, the
 * ...ForCheck functions print a note on standard error, or fail the current test when inCI is
 * true.
 */
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace testfiles
{
std::string makeTempDir (const std::string& prefix)
{
    // The process id plus a process-wide counter keeps names apart between processes and between
    // calls.
    static std::atomic<int> counter { 0 };
    const char* tmp = std::getenv ("TMPDIR");
    std::filesystem::path base = (tmp != nullptr && *tmp != 0) ? tmp : "/tmp";
    for (;;)
    {
        const auto dir = base / (prefix + "-" + std::to_string (getpid()) + "-" + std::to_string (counter++));
        std::error_code ec;
        // create_directories returns false without an error when the folder already exists, so the
        // loop tries the next number; a real error gives an empty string.
        if (std::filesystem::create_directories (dir, ec))
            return dir.string();
        if (ec)
            return {};
    }
}

bool writeFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    // False when opening or writing failed.
    return static_cast<bool> (out);
}

bool writeFile (const std::string& path, const std::string& text)
{
    return writeFile (path, std::vector<uint8_t> (text.begin(), text.end()));
}

std::vector<uint8_t> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

std::string shellQuote (const std::string& argument)
{
    // Single quotes stop every shell expansion; an embedded quote closes the quoting, adds an
    // escaped quote and reopens it, so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : argument)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool haveTool (const std::string& name)
{
    return run ("command -v " + shellQuote (name) + " >/dev/null 2>&1") == 0;
}

int run (const std::string& commandLine, std::string* output)
{
    FILE* pipe = popen (commandLine.c_str(), "r");
    if (pipe == nullptr)
        return -1;

    std::string text;
    char buffer[65536];
    size_t n = 0;
    // All output is read before pclose, so a child that fills the pipe is not left blocked.
    while ((n = fread (buffer, 1, sizeof (buffer), pipe)) > 0)
        text.append (buffer, n);

    const int status = pclose (pipe);
    if (output != nullptr)
        *output = std::move (text);
    // A command ended by a signal counts as not run (-1), like a failed pclose.
    if (status == -1 || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

std::string slidesDir()
{
    const std::filesystem::path dir = KESTRIN_SLIDES_DIR;
    std::error_code ec;
    if (std::filesystem::is_directory (dir, ec) && std::filesystem::exists (dir / "SHA256SUMS", ec))
        return dir.string();
    return {};
}

bool inCI()
{
    const char* value = std::getenv ("CI");
    if (value == nullptr)
        return false;
    const std::string text (value);
    // Any non-empty value other than 0 and the three spellings of false means CI.
    return ! text.empty() && text != "0" && text != "false" && text != "FALSE" && text != "False";
}

bool toolForCheck (const std::string& name)
{
    if (haveTool (name))
        return true;
    if (inCI())
        ADD_FAILURE() << "tool '" << name << "' is not installed (CI=true: what a test needs must be there)";
    else
        std::fprintf (stderr, "note: tool '%s' is not installed: its check is left out\n", name.c_str());
    return false;
}

bool slidesForCheck()
{
    if (! slidesDir().empty())
        return true;
    if (inCI())
        ADD_FAILURE() << "the real slides are absent (" << KESTRIN_SLIDES_DIR << "; CI=true: what a test needs must be there)";
    else
        std::fprintf (stderr, "note: the real slides are absent: their check is left out\n");
    return false;
}
}
