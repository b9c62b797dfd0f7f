// The open road's rules without a window: link decoding, the link file scan,
// image counts, when two names are one file, titles and the file label.

#include "app/LinkFile.h"
#include "app/OpenFileRules.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST (LinkDecoding, TableOfLinks)
{
    // Each case pairs a raw link with whether decoding should succeed and, if so, the exact name
    // expected; the expected names are written as UTF-8 and converted the same way as the input.
    struct Case { const char* link; bool usable; const char* name; };
    const Case cases[] = {
        // A plus before "((" is a blank; between "((" and "))" it stays;
        // escapes after "))" are decoded.
        { "a+b((c+d))e%41", true, "http:a b((c+d))eA" },
        // Without "((", or with "))" before it, the whole link is unescaped.
        { "a+b%41))c+d", true, "http:a bA))c d" },
        { "x))y((z+%41", true, "http:x))y((z A" },
        { "//srv/p/img.svs", true, "http://srv/p/img.svs" },
        // Escapes need two hexadecimal digits; anything else stays.
        { "a%4", true, "http:a%4" },
        { "a%zz+", true, "http:a%zz " },
        { "%", true, "http:%" },
        // Escapes make UTF-8 bytes.
        { "caf%C3%A9", true, "http:caf\xc3\xa9" },
        { "", true, "http:" },
        // A NUL byte, or bytes that are no UTF-8, leave no usable name.
        { "a%00b", false, "" },
        { "((x))%00", false, "" },
        { "caf%C3", false, "" },
        { "%FF%FE", false, "" },
    };
    // Every usable case expects the decoded text with "http:" in front, even the empty link, which
    // yields just "http:".
    for (const auto& c : cases)
    {
        // The output is preset so that a failing case can show decodeLinkUrl leaves it untouched
        // rather than clearing it.
        juce::String name = "unchanged";
        const bool usable = LinkFile::decodeLinkUrl (juce::String::fromUTF8 (c.link), name);
        EXPECT_EQ (usable, c.usable) << c.link;
        if (c.usable)
            EXPECT_EQ (name, juce::String::fromUTF8 (c.name)) << c.link;
        else
            EXPECT_EQ (name, "unchanged") << c.link;
    }
}

TEST (LinkFileScan, WhichLinkIsTaken)
{
    const auto dir = testfiles::makeTempDir ("sis");
    // The text is a std::string so the oversized case can be built by concatenation; "what" only
    // labels failures.
    struct Case { const char* what; std::string text; bool found; const char* link; };
    // The oversized case pads a valid link with 2 << 20 spaces, 2,097,152 bytes, so it is refused
    // for size alone although its XML would otherwise yield a URL.
    const Case cases[] = {
        { "URL only", "<Link><URL>//srv/a.svs</URL></Link>", true, "//srv/a.svs" },
        { "the URL's whole text", "<Link><URL>//srv/<b>x</b>.svs</URL></Link>", true, "//srv/x.svs" },
        { "Image URL, then a top-level URL: the top-level one",
          "<Link><Image><URL>//img</URL></Image><URL>//top</URL><Image><URL>//later</URL></Image></Link>", true, "//top" },
        { "two Images: the last", "<Link><Image><URL>//one</URL></Image><Image><Name/><URL>//two</URL></Image></Link>",
          true, "//two" },
        { "an Image without URL is passed over", "<Link><Image><URL>//one</URL></Image><Image/></Link>", true, "//one" },
        { "a URL below an Image's other child is not its URL", "<Link><Image><Name><URL>//deep</URL></Name></Image></Link>",
          false, "" },
        { "empty", "", false, "" },
        { "blank", "  \n", false, "" },
        { "not XML", "this is not XML", false, "" },
        { "no children", "<Link/>", false, "" },
        { "unknown children only", "<Link><Other>//x</Other></Link>", false, "" },
        { "a document type", "<!DOCTYPE Link [<!ENTITY a \"//x\">]><Link><URL>&a;</URL></Link>", false, "" },
        { "larger than 1 MiB", "<Link><URL>//srv/a.svs</URL>" + std::string (2 << 20, ' ') + "</Link>", false, "" },
    };
    // The counter gives each case its own file name, link0.sis, link1.sis and so on, so no case
    // reads text left by another.
    int n = 0;
    for (const auto& c : cases)
    {
        const auto path = dir + "/link" + std::to_string (n++) + ".sis";
        ASSERT_TRUE (testfiles::writeFile (path, c.text));
        // The preset value is compared only when a link is expected; for cases that find nothing,
        // only the return value is checked.
        juce::String link = "unchanged";
        EXPECT_EQ (LinkFile::readLink (juce::File (path), link), c.found) << c.what;
        if (c.found)
            EXPECT_EQ (link, c.link) << c.what;
    }

    juce::String link;
    // A missing file and a folder both report no link instead of failing in another way.
    EXPECT_FALSE (LinkFile::readLink (juce::File (dir + "/missing.sis"), link));
    EXPECT_FALSE (LinkFile::readLink (juce::File (dir), link)) << "a folder";
}

TEST (OpenFileRules, ImageCounts)
{
    const auto dir = testfiles::makeTempDir ("count");
    const auto pyramid = dir + "/lzw.tif";
    // The fixture's arguments are only what makes a readable tiled TIFF; the test relies on
    // nothing but its counting as one image.
    ASSERT_TRUE (slidefixtures::writeTiledTiff (pyramid, 300, 200, 64, 3, 8, false, false, 5));
    const auto upper = dir + "/upper.TIFF";
    // A hard link gives the same bytes a second name with an upper-case extension, which must
    // count the same one image.
    ASSERT_EQ (::link (pyramid.c_str(), upper.c_str()), 0);
    // The empty file, the text file and the folder all carry a .tif name, yet each must count
    // zero, so that name alone does not make them count.
    ASSERT_TRUE (testfiles::writeFile (dir + "/empty.tif", std::string()));
    ASSERT_TRUE (testfiles::writeFile (dir + "/text.tif", std::string ("not a TIFF at all")));
    ASSERT_TRUE (juce::File (dir + "/folder.tif").createDirectory());

    struct Case { std::string path; int count; };
    const Case cases[] = {
        { "", 0 },
        { pyramid, 1 },
        { upper, 1 },
        { dir + "/missing.tif", 0 },
        { dir + "/empty.tif", 0 },
        { dir + "/text.tif", 0 },
        { dir + "/folder.tif", 0 },
        // Other names count one image; the view's load decides.
        { dir + "/missing.png", 1 },
        // Addresses count one image and nothing is opened: a file of that
        // relative name in the working folder would not matter.
        { "http://srv/p/img.svs", 1 },
        { "http:img.tif", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OpenFileRules::countImagesInFile (c.path), c.count) << c.path;
}

TEST (OpenFileRules, OneFileUnderTwoNames)
{
    const auto dir = testfiles::makeTempDir ("same");
    const auto file = dir + "/a.tif";
    ASSERT_TRUE (testfiles::writeFile (file, std::string ("x")));
    // The symbolic link must compare equal to its target, so names are resolved before they are
    // compared.
    ASSERT_EQ (::symlink (file.c_str(), (dir + "/link.tif").c_str()), 0);
    ASSERT_TRUE (testfiles::writeFile (dir + "/b.tif", std::string ("x")));

    EXPECT_TRUE (OpenFileRules::sameImageFile (file, file));
    EXPECT_TRUE (OpenFileRules::sameImageFile (file, dir + "/link.tif"));
    // A doubled slash still names the same existing file, so resolution also absorbs redundant
    // separators.
    EXPECT_TRUE (OpenFileRules::sameImageFile (dir + "//a.tif", file));
    EXPECT_FALSE (OpenFileRules::sameImageFile (file, dir + "/b.tif"));
    // Names that resolve nowhere compare as text.
    EXPECT_TRUE (OpenFileRules::sameImageFile (dir + "/gone.tif", dir + "/gone.tif"));
    // Since gone.tif exists under neither name, the texts are compared as written and the doubled
    // slash makes them differ.
    EXPECT_FALSE (OpenFileRules::sameImageFile (dir + "/gone.tif", dir + "//gone.tif"));
    EXPECT_TRUE (OpenFileRules::sameImageFile ("http://srv/a.svs", "http://srv/a.svs"));
    // An address and a plain relative name are never equal, even when the address holds the same
    // text after "http:".
    EXPECT_FALSE (OpenFileRules::sameImageFile ("http:a.tif", "a.tif"));

    // Relative names are made absolute against the working folder.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ (OpenFileRules::absoluteName ("x/y.tif"), cwd.getChildFile ("x/y.tif").getFullPathName());
    // Absolute paths and addresses come back unchanged; only relative names gain the working
    // folder.
    EXPECT_EQ (OpenFileRules::absoluteName ("/abs/y.tif"), "/abs/y.tif");
    EXPECT_EQ (OpenFileRules::absoluteName ("http://srv/y.tif"), "http://srv/y.tif");
}

TEST (OpenFileRules, TitlesLabelsAndAlertNames)
{
    // Index is zero-based, while the title shows it one-based and only when the file holds more
    // than one image, so index 2 of 3 gives ":3".
    struct Title { const char* path; int index, count; const char* title; };
    const Title titles[] = {
        { "/data/slides/a.tif", 0, 1, "a.tif" },
        { "/data/slides/a.tif", 0, 3, "a.tif:1" },
        { "/data/slides/a.tif", 2, 3, "a.tif:3" },
        { "C:\\slides\\b.tif", 0, 1, "b.tif" },
        { "/mixed\\dir/c.tif", 0, 1, "c.tif" },
        { "/mixed/dir\\d.tif", 0, 1, "d.tif" },
        { "plain.tif", 0, 1, "plain.tif" },
        { "http://srv/p/img.svs", 0, 1, "img.svs" },
    };
    for (const auto& t : titles)
        EXPECT_EQ (OpenFileRules::documentTitle (t.path, t.index, t.count), t.title) << t.path;
    // Both slash kinds separate name parts, whichever comes last.
    EXPECT_EQ (OpenFileRules::lastNamePart ("//srv/p\\img.svs"), "img.svs");
    // A trailing separator leaves an empty last part instead of falling back to the folder name.
    EXPECT_EQ (OpenFileRules::lastNamePart ("dir/"), "");

    struct Label { const char* path; const char* text; };
    // In "http:/host/a.tif" the only slash before index 6 is at 5; the first at or after 6 is at
    // 10, so the label keeps just "a.tif".
    const Label labels[] = {
        { "/data/slides/a.tif", "/data/slides/a.tif - 2220 x 2967" },
        { "http://host/a/((x))/b.tif", "host/a/((...))/b.tif - 2220 x 2967" },
        { "http://host/a/b.tif", "host/a/b.tif - 2220 x 2967" },
        // The cut is the first "/" at or after position 6.
        { "http:/host/a.tif", "a.tif - 2220 x 2967" },
        { "http:x", "http:x - 2220 x 2967" },
        // "...": only between "/((" and a later "))/".
        { "http://h/((x))b/c.tif", "h/((x))b/c.tif - 2220 x 2967" },
        { "http://h/))/((x.tif", "h/))/((x.tif - 2220 x 2967" },
        { "/local/((x))/b.tif", "/local/((x))/b.tif - 2220 x 2967" },
    };
    // The two numbers appear in the order passed, joined by " x " after " - ", whatever shortening
    // the path received.
    for (const auto& l : labels)
        EXPECT_EQ (OpenFileRules::fileLabelText (l.path, 2220, 2967), l.text) << l.path;
}
