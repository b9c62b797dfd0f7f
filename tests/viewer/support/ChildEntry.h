#pragma once
// Work a test runs in a fresh process of the viewer's test executable: the
// test starts /proc/self/exe with KESTRIN_TEST_CHILD naming an entry, and the
// executable's main runs that entry (with the toolkit initialised) instead of
// the tests, and ends with the status it returns. The child is no test of its
// own, so nothing is registered that would have to skip when run alone.

#include <cstdlib>
#include <map>
#include <string>

namespace childentry
{
    using Entry = int (*)();

    inline std::map<std::string, Entry>& entries()
    {
        static std::map<std::string, Entry> all;
        return all;
    }

    struct Registration
    {
        Registration (const char* name, Entry entry) { entries()[name] = entry; }
    };

    inline const char* variable() { return "KESTRIN_TEST_CHILD"; }

    // The status of the entry KESTRIN_TEST_CHILD names; 127 for an unknown
    // name. Only called when the variable is set.
    inline int runNamed (const char* name)
    {
        const auto found = entries().find (name);
        return found != entries().end() ? found->second() : 127;
    }
}
