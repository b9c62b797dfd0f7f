#pragma once
// Files and tools for tests: a private temporary folder per test, whole-file
// reads and writes, and running the independent readers used as oracles
// (tiffdump, tiffinfo, vips, djpeg, opj_decompress, ...).

#include <cstdint>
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
}

// Skips the current test with a message when a tool is missing.
#define REQUIRE_TOOL(name)                                                   \
    do {                                                                     \
        if (! testfiles::haveTool (name))                                    \
            GTEST_SKIP() << "tool '" << (name) << "' is not installed";      \
    } while (false)

// Skips the current test with a message when the real slides are absent.
#define REQUIRE_SLIDES()                                                     \
    do {                                                                     \
        if (testfiles::slidesDir().empty())                                  \
            GTEST_SKIP() << "../shared/slides is absent: real-slide test skipped"; \
    } while (false)
