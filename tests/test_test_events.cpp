// The event lines window tests wait on: written only when asked for, one
// whole line per event, from any thread.

#include "platform/qn_test_events.h"
#include "support/ForkedChild.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    std::vector<std::string> linesOf (const std::string& path)
    {
        const auto bytes = testfiles::readFile (path);
        std::istringstream in (std::string (bytes.begin(), bytes.end()));
        std::vector<std::string> lines;
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
        return lines;
    }
}

TEST (TestEvents, LinesOnlyWhenAFileIsNamedAndNeverMixed)
{
    const std::string dir = testfiles::makeTempDir ("events");
    const std::string path = dir + "/events.log";

    // Without the variable nothing is written anywhere. Each child looks at
    // the variable anew: an earlier test of this process may have posted
    // (a served launch does) and so settled the file for the process.
    EXPECT_EQ (childprocess::run ([&] {
                   ::unsetenv ("KESTRIN_TEST_EVENTS");
                   qn_test_events::reopen();
                   qn_test_events::post ("command", "4096");
                   return qn_test_events::enabled() ? 1 : 0;
               }),
               0);
    EXPECT_TRUE (testfiles::readFile (path).empty());

    // With it: "<ms> <kind> <detail>", a line break in the detail made a
    // blank, and eight threads' lines each whole.
    ASSERT_EQ (childprocess::run ([&] {
                   ::setenv ("KESTRIN_TEST_EVENTS", path.c_str(), 1);
                   qn_test_events::reopen();
                   if (! qn_test_events::enabled())
                       return 1;
                   qn_test_events::post ("splash-shown");
                   qn_test_events::post ("window-shown", "Two\nlines");
                   std::vector<std::thread> threads;
                   for (int t = 0; t < 8; ++t)
                       threads.emplace_back ([t] {
                           for (int i = 0; i < 200; ++i)
                               qn_test_events::post ("command", std::string (100, char ('a' + t)));
                       });
                   for (auto& th : threads)
                       th.join();
                   return 0;
               }),
               0);

    const auto lines = linesOf (path);
    ASSERT_EQ (lines.size(), 2u + 8 * 200);
    long long ms = 0;
    char kind[32] = {};
    ASSERT_EQ (std::sscanf (lines[0].c_str(), "%lld %31s", &ms, kind), 2);
    EXPECT_STREQ (kind, "splash-shown");
    EXPECT_EQ (lines[0], std::to_string (ms) + " splash-shown");
    EXPECT_NE (lines[1].find (" window-shown Two lines"), std::string::npos) << lines[1];
    for (size_t i = 2; i < lines.size(); ++i)
    {
        const auto detail = lines[i].substr (lines[i].rfind (' ') + 1);
        ASSERT_EQ (detail.size(), 100u) << lines[i];
        EXPECT_EQ (detail, std::string (100, detail[0])) << lines[i];
    }
}
