// Splitting a command line into file names: blanks and tabs separate, double
// quotes group, a backslash stays and makes a following quote literal. The
// names are made absolute and normal.

#include "platform/qn_command_line.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace
{
    using Names = std::vector<std::string>;

    // Pairs one command line with the names it must split into, and what labels the failure
    // message.
    struct Case
    {
        const char* what;
        std::string text;
        Names names;
    };
}

TEST (CommandLineTokenizer, TableOfCases)
{
    // For example, "ab\"c d\"" gives the single name abc d, because the quote opens grouping in
    // the middle of a name and keeps the blank inside it, while "\"x\"y" gives two names.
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

    // The text is printed between brackets so that blanks and tabs at its ends show in a failure.
    for (const auto& c : cases)
        EXPECT_EQ (tokenizeCommandLine (c.text), c.names) << c.what << ": [" << c.text << "]";
}

TEST (CommandLineTokenizer, NamesMadeAbsoluteAndNormal)
{
    struct NameCase
    {
        const char* what;
        std::string name, folder, absolute;
    };
    // Folders and files that do not exist: the form is made from the text.
    const NameCase cases[] = {
        { "a plain name", "a.tif", "/home/u", "/home/u/a.tif" },
        { "a folder ending in a slash", "a.tif", "/home/u/", "/home/u/a.tif" },
        { "the root folder", "a.tif", "/", "/a.tif" },
        { "a part and its \"..\"", "sub/../b.tif", "/home/u", "/home/u/b.tif" },
        { "\".\" parts", "./sub/./b.tif", "/home/u", "/home/u/sub/b.tif" },
        { "repeated slashes", "sub//deep///b.tif", "/home/u", "/home/u/sub/deep/b.tif" },
        { "\"..\" into the folder", "../../b.tif", "/home/u/x", "/home/b.tif" },
        { "never above the root", "../../../../b.tif", "/home/u", "/b.tif" },
        { "an absolute name", "//data/./x/../a.tif", "/home/u", "/data/a.tif" },
        { "a slash at the end", "sub/", "/home/u", "/home/u/sub" },
        { "only \"..\"", "..", "/home/u", "/home" },
        { "up to the root", "/..", "/home/u", "/" },
        { "an untidy folder", "b.tif", "/home//u/./v/..", "/home/u/b.tif" },
        { "dots inside names stay", "..a/b..c/...tif", "/h", "/h/..a/b..c/...tif" },
        { "backslashes and quotes stay", "q\\\"uote.tif", "/h", "/h/q\\\"uote.tif" },
        { "UTF-8 names", "\xC3\xA9/../\xE6\x97\xA5.tif", "/h", "/h/\xE6\x97\xA5.tif" },
    };
    // ".." at the root stays at the root, so "../../../../b.tif" in /home/u comes out as /b.tif.
    for (const auto& c : cases)
        EXPECT_EQ (makeAbsolutePath (c.name, c.folder), c.absolute) << c.what << ": [" << c.name << "] in [" << c.folder << "]";

    // A trailing slash is dropped, "." and repeated slashes vanish, and "b/.." cancels:
    // /a/./b//../c/ becomes /a/c.
    EXPECT_EQ (lexicallyNormalPath ("/a/./b//../c/"), "/a/c");
    // A relative name keeps its leading part and its "..".
    EXPECT_EQ (lexicallyNormalPath ("relative/../x"), "relative/../x");
    EXPECT_FALSE (currentWorkingFolder().empty());
    EXPECT_EQ (currentWorkingFolder()[0], '/');
}

// A ".." after a link to a folder leaves the folder the link names: the
// name opens that folder's parent's file, and the normal name must be that
// file too. A link as the last part stays (a ".tif" name for another file).
TEST (CommandLineTokenizer, NormalNamesKeepTheFileTheSystemOpens)
{
    // Its physical name: what the system resolves is compared with it.
    char* physical = realpath (testfiles::makeTempDir ("names").c_str(), nullptr);
    // realpath returns a buffer from malloc, or null on failure, so the result is copied into a
    // string before it is freed.
    ASSERT_NE (physical, nullptr);
    const std::string root = physical;
    free (physical);
    // The tree holds two different a.tif files, one in real and one in the root. link points to
    // real/deep and slide.tif points to slide.svs.
    ASSERT_EQ (mkdir ((root + "/real").c_str(), 0700), 0);
    ASSERT_EQ (mkdir ((root + "/real/deep").c_str(), 0700), 0);
    ASSERT_EQ (mkdir ((root + "/sub").c_str(), 0700), 0);
    ASSERT_TRUE (testfiles::writeFile (root + "/real/a.tif", std::string ("inside")));
    ASSERT_TRUE (testfiles::writeFile (root + "/a.tif", std::string ("beside")));
    ASSERT_TRUE (testfiles::writeFile (root + "/slide.svs", std::string ("slide")));
    ASSERT_EQ (symlink ((root + "/real/deep").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ (symlink ((root + "/slide.svs").c_str(), (root + "/slide.tif").c_str()), 0);

    struct NameCase
    {
        const char* what;
        std::string name, absolute;
    };
    // link/.. is resolved to real, so link/../a.tif must name real/a.tif, not the root's a.tif
    // that the text alone would give.
    const NameCase cases[] = {
        { "a real folder and its \"..\"", "sub/../a.tif", root + "/a.tif" },
        { "a link to a folder and its \"..\"", "link/../a.tif", root + "/real/a.tif" },
        { "a link to a folder, then \"..\" last", "link/..", root + "/real" },
        { "a link as the last part stays", "sub/../slide.tif", root + "/slide.tif" },
        { "a link through a link's \"..\"", "link/../../slide.tif", root + "/slide.tif" },
        { "a missing file: the text's form", "link/../missing.tif", root + "/missing.tif" },
    };
    // The names are resolved against the physical root, so the paths the system resolves compare
    // equal to the expected ones.
    for (const auto& c : cases)
        EXPECT_EQ (makeAbsolutePath (c.name, root), c.absolute) << c.what << ": [" << c.name << "]";
}
