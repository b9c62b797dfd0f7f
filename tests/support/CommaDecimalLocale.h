#pragma once
// A comma-decimal locale for tests that numbers are written and read the
// same in any locale: de_DE.UTF-8, compiled with localedef (the machines the
// tests run on need not have it generated) and put in force for LC_NUMERIC
// while the object lives. The compiled locale is kept in the build's test
// folder ($KESTRIN_TEST_TMP) for the other test processes.

#include <string>

namespace testlocale
{
    class ScopedCommaDecimalLocale
    {
    public:
        ScopedCommaDecimalLocale();
        ~ScopedCommaDecimalLocale();

        // Empty when the locale is in force and printf writes 1.5 as "1,5";
        // otherwise what went wrong.
        const std::string& problem() const { return why; }

        ScopedCommaDecimalLocale (const ScopedCommaDecimalLocale&) = delete;
        ScopedCommaDecimalLocale& operator= (const ScopedCommaDecimalLocale&) = delete;

    private:
        std::string why;
        std::string savedLocale;
        std::string savedLocPath;
        bool hadLocPath = false;
        bool switched = false;
    };
}
