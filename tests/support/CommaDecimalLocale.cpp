/*
 * Puts a comma-decimal locale in force for LC_NUMERIC during a test, compiling it with localedef
 * into a folder that LOCPATH then points at. compiledLocaleFolder finds or builds the compiled
 * locale; the constructor saves the current numeric locale and LOCPATH before switching and checks
 * that printf really writes a comma; the destructor puts both back.
 */
#include "support/CommaDecimalLocale.h"
#include "support/TestFiles.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace testlocale
{
namespace
{
    const char* const localeName = "de_DE.UTF-8";

    // The folder holding the compiled locale, compiling it when it is not
    // there yet; empty (and why set) when localedef cannot make it.
    std::string compiledLocaleFolder (std::string& why)
    {
        namespace fs = std::filesystem;
        const char* shared = std::getenv ("KESTRIN_TEST_TMP");
        const fs::path base = (shared != nullptr && *shared != 0) ? fs::path (shared) / "locales"
                                                                  : fs::path (testfiles::makeTempDir ("locales"));
        std::error_code ec;
        // LC_NUMERIC inside the locale folder serves as the mark of a finished compile.
        if (fs::exists (base / localeName / "LC_NUMERIC", ec))
            return base.string();
        fs::create_directories (base, ec);

        if (! testfiles::haveTool ("localedef"))
        {
            why = "localedef is not installed (Debian: libc-bin)";
            return {};
        }
        // Compiled beside the final place and renamed into it, so test
        // processes running at once never see half a locale.
        const std::string scratch = testfiles::makeTempDir ("locale");
        std::string output;
        testfiles::run ("localedef -i de_DE -f UTF-8 " + testfiles::shellQuote (scratch + "/" + localeName) + " 2>&1", &output);
        if (! fs::exists (fs::path (scratch) / localeName / "LC_NUMERIC", ec))
        {
            why = "localedef could not compile de_DE.UTF-8 (Debian: the package locales holds its source): " + output;
            return {};
        }
        // If another process renamed its copy in first, this rename fails and the check below
        // finds theirs; when neither is there, the scratch copy is used.
        fs::rename (fs::path (scratch) / localeName, base / localeName, ec);
        if (fs::exists (base / localeName / "LC_NUMERIC", ec))
            return base.string();
        return scratch;
    }
}

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale()
{
    const std::string folder = compiledLocaleFolder (why);
    if (folder.empty())
        return;

    // Copied at once, as the returned string may be overwritten by the next setlocale call.
    const char* previous = std::setlocale (LC_NUMERIC, nullptr);
    savedLocale = previous != nullptr ? previous : "C";
    const char* path = std::getenv ("LOCPATH");
    hadLocPath = path != nullptr;
    savedLocPath = hadLocPath ? path : "";
    // glibc looks up locale names in LOCPATH, which is how the compiled folder is found.
    setenv ("LOCPATH", folder.c_str(), 1);
    // Set before setlocale is tried, so the destructor restores LOCPATH even when the switch is
    // refused.
    switched = true;

    if (std::setlocale (LC_NUMERIC, localeName) == nullptr)
    {
        why = std::string ("setlocale refused ") + localeName + " from " + folder;
        return;
    }
    char text[16] = {};
    std::snprintf (text, sizeof (text), "%.1f", 1.5);
    // A locale that loaded but still writes a point leaves why set.
    if (std::string (text) != "1,5")
        why = std::string ("in ") + localeName + " printf wrote 1.5 as \"" + text + "\", not \"1,5\"";
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale()
{
    if (! switched)
        return;
    std::setlocale (LC_NUMERIC, savedLocale.c_str());
    if (hadLocPath)
        setenv ("LOCPATH", savedLocPath.c_str(), 1);
    else
        unsetenv ("LOCPATH");
}
}
