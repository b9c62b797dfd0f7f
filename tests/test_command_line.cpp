// Splitting a command line into file names: blanks and tabs separate, double
// quotes group, a backslash stays and makes a following quote literal.

#include "platform/qn_command_line.h"

#include <gtest/gtest.h>

namespace
{
    using Names = std::vector<std::string>;

    struct Case
    {
        const char* what;
        std::string text;
        Names names;
    };
}

TEST (CommandLineTokenizer, TableOfCases)
{
    const Case cases[] = {
        { "two names, the second quoted", "a.tif \"b c.tif\"", { "a.tif", "b c.tif" } },
        { "a closing quote ends the name at once", "\"x\"y", { "x", "y" } },
        { "an empty pair of quotes", "\"\"", {} },
        { "blanks only", "   \t  ", {} },
        { "empty", "", {} },
        { "backslash and quote after a folder", "C:\\dir\\\"", { "C:\\dir\\\"" } },
        { "outside quotes two backslashes keep the flag", "a\\\\\"b", { "a\\\"b" } },
        { "inside quotes two backslashes give one", "\"a\\\\b\"", { "a\\b" } },
        { "inside quotes an escaped quote", "\"a\\\"b\"", { "a\\\"b" } },
        { "a tab separates", "a.tif\tb.tif", { "a.tif", "b.tif" } },
        { "a trailing backslash stays", "dir\\", { "dir\\" } },
        { "a backslash right after a blank", "a \\\"b", { "a", "\\\"b" } },
        { "an opening quote right after a blank", "a \"b c\"", { "a", "b c" } },
        { "white space at both ends is dropped first", "\n  a.tif  \r\n", { "a.tif" } },
        { "several blanks between names", "a   b", { "a", "b" } },
        { "a quote in the middle goes on with the same name", "ab\"c d\"", { "abc d" } },
        { "an unclosed quote runs to the end", "\"a b", { "a b" } },
        { "UTF-8 bytes pass unchanged", "\"/d/\xC3\xA9 \xE6\x97\xA5.tif\" \xF0\x9F\x94\xAC.tif",
          { "/d/\xC3\xA9 \xE6\x97\xA5.tif", "\xF0\x9F\x94\xAC.tif" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tokenizeCommandLine (c.text), c.names) << c.what << ": [" << c.text << "]";
}

TEST (CommandLineTokenizer, NamesMadeAbsoluteAgainstTheFolder)
{
    EXPECT_EQ (makeAbsolutePath ("a.tif", "/home/u"), "/home/u/a.tif");
    EXPECT_EQ (makeAbsolutePath ("sub/../a.tif", "/home/u/"), "/home/u/sub/../a.tif");
    EXPECT_EQ (makeAbsolutePath ("/data/a.tif", "/home/u"), "/data/a.tif");
    EXPECT_EQ (makeAbsolutePath ("a.tif", "/"), "/a.tif");
    EXPECT_FALSE (currentWorkingFolder().empty());
    EXPECT_EQ (currentWorkingFolder()[0], '/');
}
