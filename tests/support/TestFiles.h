#pragma once
// Files and tools for tests: a private temporary folder per test, whole-file
// reads and writes, and running the independent readers used as oracles
// (tiffdump, tiffinfo, vips, djpeg, opj_decompress, ...).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testfiles
{
    // A new empty folder below the test process's private temporary folder.
    std::string makeTempDir (const std::string& prefix = "t");

    bool writeFile (const std::string& path, const std::vector<uint8_t>& bytes);
    bool writeFile (const std::string& path, const std::string& text);
    std::vector<uint8_t> readFile (const std::string& path);

    // True when the program is on PATH.
    bool haveTool (const std::string& name);

    // Runs a shell command line; returns its exit status (-1 when it could
    // not run) and, when output is given, its standard output. Arguments that
    // come from tests are quoted with shellQuote.
    int run (const std::string& commandLine, std::string* output = nullptr);
    std::string shellQuote (const std::string& argument);

    // The folder of real slide files, or empty when it is absent.
    std::string slidesDir();

    // True when the tests run in CI (the environment's CI is set, and not to
    // "false" or "0"). There a test never skips for want of a tool, the real
    // slides or a display: it fails and says what is missing.
    bool inCI();

    // For a check that uses a tool or the real slides when they are there:
    // true when they are; otherwise false, and in CI the current test fails
    // (the check would otherwise vanish without a word).
    bool toolForCheck (const std::string& name);
    bool slidesForCheck();
}

// Ends the current test for want of something the machine lacks: a skip with
// the reason, or in CI a failure with it.
#define SKIP_OR_FAIL_IN_CI(reason)                                                        \
    do {                                                                                  \
        if (testfiles::inCI())                                                            \
            FAIL() << reason << " (CI=true: what a test needs must be there)";            \
        else                                                                              \
            GTEST_SKIP() << reason;                                                       \
    } while (false)

// Skips the current test (fails it in CI) when a tool is missing.
#define REQUIRE_TOOL(name)                                                   \
    do {                                                                     \
        if (! testfiles::haveTool (name))                                    \
            SKIP_OR_FAIL_IN_CI ("tool '" << (name) << "' is not installed"); \
    } while (false)

// Skips the current test (fails it in CI) when the real slides are absent.
#define REQUIRE_SLIDES()                                                                  \
    do {                                                                                  \
        if (testfiles::slidesDir().empty())                                               \
            SKIP_OR_FAIL_IN_CI ("the real slides are absent (" << KESTRIN_SLIDES_DIR << ")"); \
    } while (false)

// Skips the current test (fails it in CI) without an X display.
#define REQUIRE_DISPLAY()                                                                 \
    do {                                                                                  \
        if (const char* requiredDisplay = std::getenv ("DISPLAY"); requiredDisplay == nullptr || *requiredDisplay == 0) \
            SKIP_OR_FAIL_IN_CI ("no X display: run the viewer tests under Xvfb (make test does)"); \
    } while (false)
