// The annotation file's text: how numbers and flags are written and read,
// what the reader refuses, and what it keeps of the text as it stood.

#include "annotations/AnnotationMarkup.h"
#include "annotations/AnnotationReader.h"
#include "annotations/AnnotationValues.h"
#include "support/CommaDecimalLocale.h"

#include "AnnotationTestUtils.h"

#include <gtest/gtest.h>

#include <limits>

namespace values = annotation_values;

TEST (AnnotationText, BooleansReadByTheirFirstCharacter)
{
    // parseBool skips leading whitespace and looks only at the first character. Only '1', 'y' and
    // 't', in either case, give true, so "true" and "Yes" do. Anything else gives false, including
    // "2" and empty or blank text.
    const std::pair<const char*, bool> cases[] = {
        { "1", true }, { " y", true }, { "T", true }, { "true", true }, { "Yes", true }, { "\t1", true },
        { "0", false }, { "", false }, { "  ", false }, { "no", false }, { "F", false }, { "2", false },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (values::parseBool (text), expected) << "\"" << text << "\"";
}

TEST (AnnotationText, NumbersWrittenAsPrintfWouldInAnyLocale)
{
    // A comma locale must change nothing (the toolkit switches the locale
    // during key presses).
    testlocale::ScopedCommaDecimalLocale german;
    // An empty problem() means the comma locale is in force. Without it, every check below would
    // pass without testing anything.
    ASSERT_EQ (german.problem(), "");

    // formatNumber writes nine significant digits as %.9g does. Trailing zeros are dropped, the
    // exponent has at least two digits ("1e-07"), and 123456789.5 rounds at the ninth digit to
    // 123456790.
    const std::pair<double, const char*> g9[] = {
        { 1.0, "1" }, { 0.1, "0.1" }, { 1e-7, "1e-07" }, { 123456789.5, "123456790" },
        { 0.0, "0" }, { -2.5, "-2.5" }, { 0.499, "0.499" }, { 1e300, "1e+300" }, { 1.0 / 3.0, "0.333333333" },
    };
    for (const auto& [value, text] : g9)
        EXPECT_EQ (values::formatNumber (value), text) << value;

    // formatMeasure keeps exactly one decimal as %.1f does, trailing zero included. 0.05 is stored
    // a little above 0.05 and rounds up to 0.1. 0.25 is exact, so its tie goes to the even 0.2.
    const std::pair<double, const char*> f1[] = {
        { 96.884, "96.9" }, { 60.0, "60.0" }, { 0.05, "0.1" }, { 0.25, "0.2" }, { 157.0796, "157.1" },
    };
    for (const auto& [value, text] : f1)
        EXPECT_EQ (values::formatMeasure (value), text) << value;
}

TEST (AnnotationText, HostileNumbersAreNoNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<int32_t> asInt;
        std::optional<double> asNumber;
        std::optional<double> asCoordinate;
    };
    // parseInt takes a decimal int32 with optional sign and surrounding spaces. parseNumber takes
    // only finite doubles written out in full, so nan, inf, hex, trailing letters and 1e400 (which
    // overflows) are refused. parseCoordinate also stops at 268435456: that value passes, while
    // 268435457 and both int32 limits do not. Empty text or a lone sign is never a number.
    const Case cases[] = {
        { "12", 12, 12.0, 12.0 },
        { " -7 ", -7, -7.0, -7.0 },
        { "+3", 3, 3.0, 3.0 },
        { "2147483647", 2147483647, 2147483647.0, std::nullopt },
        { "-2147483648", std::numeric_limits<int32_t>::min(), -2147483648.0, std::nullopt },
        { "2147483648", std::nullopt, 2147483648.0, std::nullopt },
        { "123456789012345678901234567890", std::nullopt, 1.2345678901234568e29, std::nullopt },
        { "268435456", 268435456, 268435456.0, 268435456.0 },
        { "268435457", 268435457, 268435457.0, std::nullopt },
        { "1.5", std::nullopt, 1.5, 1.5 },
        { "nan", std::nullopt, std::nullopt, std::nullopt },
        { "inf", std::nullopt, std::nullopt, std::nullopt },
        { "-infinity", std::nullopt, std::nullopt, std::nullopt },
        { "1e300", std::nullopt, 1e300, std::nullopt },
        { "1e400", std::nullopt, std::nullopt, std::nullopt },
        { "1e", std::nullopt, std::nullopt, std::nullopt },
        { "0x10", std::nullopt, std::nullopt, std::nullopt },
        { "12abc", std::nullopt, std::nullopt, std::nullopt },
        { "abc", std::nullopt, std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt, std::nullopt },
        { "-", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (values::parseInt (c.text), c.asInt) << c.text;
        EXPECT_EQ (values::parseNumber (c.text), c.asNumber) << c.text;
        EXPECT_EQ (values::parseCoordinate (c.text), c.asCoordinate) << c.text;
    }
}

TEST (AnnotationText, NextNumberIsTheLargestPlusOneUntilInt32RunsOut)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    // The result is one more than the largest number used, so gaps below the largest stay unused
    // ({ 5, 2 } gives 6), and zero or negative numbers never count. Only when the largest is int32
    // max does it fall back to the smallest positive number missing from the list: { 1, 2, max, 4
    // } gives 3.
    const std::pair<std::vector<int64_t>, int32_t> cases[] = {
        { {}, 1 },
        { { 1 }, 2 },
        { { 1, 2, 3 }, 4 },
        { { 1, 2 }, 3 },           // 1, 2, 3 drawn and 3 deleted: the next is 3 again
        { { -1 }, 1 },             // a region without element counts as -1
        { { 0, 0 }, 1 },           // Ids that were no numbers read as 0
        { { 5, 2 }, 6 },
        { { max - 1 }, max },
        { { max }, 1 },            // largest + 1 would leave int32: the smallest free number
        { { 1, 2, max, 4 }, 3 },
        { { 2, max }, 1 },
    };
    for (const auto& [used, expected] : cases)
        EXPECT_EQ (values::nextFreeNumber (used), expected);
}

TEST (AnnotationText, LabelsLoseWhatXmlCannotCarry)
{
    // Control characters below 0x20 are dropped, except tab, LF and CR, because XML 1.0 cannot
    // carry them even as a reference.
    EXPECT_EQ (values::cleanLabelText ("a\x01" "b\tc\nd\re\x1f"), "ab\tc\nd\re");
    EXPECT_EQ (values::cleanLabelText ("\xc3\xa9 < & \xe4\xb8\xad"), "\xc3\xa9 < & \xe4\xb8\xad");
    // U+FFFE and U+FFFF are noncharacters that XML excludes, so they go. U+FFFD, the replacement
    // character, is legal and stays.
    EXPECT_EQ (values::cleanLabelText ("x\xef\xbf\xbey\xef\xbf\xbfz\xef\xbf\xbd"), "xyz\xef\xbf\xbd");
}

namespace
{
    annotation_reader::Result readString (const std::string& text)
    {
        return annotation_reader::readText (text);
    }
}

// What is not well-formed XML 1.0 in UTF-8, holds a document type
// declaration or refers to an entity is refused, with its reason and line;
// an XML declaration naming another encoding changes nothing: the bytes
// must be UTF-8.
TEST (AnnotationText, ReaderRefusesWhatIsNotWellFormedUtf8Xml)
{
    // text is a std::string so that a case can hold a NUL byte. The NUL case passes its length,
    // 28, because building it from the bare literal would stop at the \0.
    struct Case
    {
        std::string text;
        bool ok;
        const char* reasonPart;
    };
    // Each refusal names words its reason must contain. The ISO-8859-1 declaration is ignored, so
    // UTF-8 bytes pass and a lone 0xE9 fails. A DOCTYPE is refused even without entities, and
    // &AMP; is refused because entity names are case-sensitive. The overlong and surrogate byte
    // sequences are invalid UTF-8. Whitespace before the declaration is accepted, but a later
    // target spelled XmL counts as a misplaced declaration. The root name is compared
    // case-sensitively.
    const Case cases[] = {
        { "<Annotations MicronsPerPixel=\"0.5\"/>", true, "" },
        { "\xef\xbb\xbf<?xml version=\"1.0\"?>\r\n<!-- c --><Annotations x='1' y=\"&lt;&#233;&#xE9;\"><![CDATA[<&]]><?pi x?>t&amp;</Annotations>\n", true, "" },
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Annotations Name=\"caf\xc3\xa9\"/>", true, "" },
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Annotations Name=\"caf\xe9\"/>", false, "not UTF-8" },
        { "\xff\xfe<\0A\0/\0>\0", false, "not UTF-8" },
        { "<Annotations><\xc3\xa9 \xc3\xa9='1'/></Annotations>", true, "" },
        { "<!DOCTYPE a [<!ENTITY x \"y\">]><Annotations>&x;</Annotations>", false, "document type" },
        { "<!DOCTYPE Annotations SYSTEM \"/etc/passwd\"><Annotations/>", false, "document type" },
        { "<Annotations>&x;</Annotations>", false, "entity" },
        { "<Annotations>&AMP;</Annotations>", false, "entity" },
        { "<Annotations>&#1;</Annotations>", false, "character reference" },
        { "<Annotations x=\"&#xD800;\"/>", false, "character reference" },
        { "<Annotations>&#99999999999;</Annotations>", false, "character reference" },
        { "<Annotations>\x01</Annotations>", false, "character that XML does not allow" },
        { std::string ("<Annotations>\0</Annotations>", 28), false, "character that XML does not allow" },
        { "<Annotations>\xef\xbf\xbe</Annotations>", false, "character that XML does not allow" },
        { "<Annotations>\xc3</Annotations>", false, "UTF-8" },
        { "<Annotations>\xc0\xaf</Annotations>", false, "UTF-8" },
        { "<Annotations>\xed\xa0\x80</Annotations>", false, "UTF-8" },
        { "<Annotations><b></Annotations></b>", false, "does not match" },
        { "<Annotations><b></b>", false, "before its elements are closed" },
        { "<Annotations x=\"1\" x=\"2\"/>", false, "twice" },
        { "<Annotations x=1/>", false, "not well-formed" },
        { "<Annotations x=\"1\"y=\"2\"/>", false, "not well-formed" },
        { "<Annotations x=\"<\"/>", false, "not well-formed" },
        { "<Annotations/><b/>", false, "after its root" },
        { "text<Annotations/>", false, "before its root" },
        { "   \n", false, "no XML element" },
        { "<Annotations><!-- a -- b --></Annotations>", false, "not well-formed" },
        { "<Annotations>]]></Annotations>", false, "not well-formed" },
        { "<Annotations", false, "before its elements are closed" },
        { "<?xml-stylesheet href=\"a\"?><Annotations><?t?><?t a?b > c?></Annotations><?t?>", true, "" },
        { "\r\n <?xml version=\"1.0\"?><Annotations/>", true, "" },
        { "<!-- c --><?xml version=\"1.0\"?><Annotations/>", false, "declaration that is not at the start" },
        { "<Annotations><?XmL x?></Annotations>", false, "declaration that is not at the start" },
        { "<Annotations><? t?></Annotations>", false, "not well-formed" },
        { "<Annotations><?t x</Annotations>", false, "before its elements are closed" },
        { "<Regions/>", false, "its root element is <Regions>, not <Annotations>" },
        { "<annotations/>", false, "its root element is <annotations>" },
    };
    for (const auto& c : cases)
    {
        const auto read = readString (c.text);
        // The reason is streamed, so a failing case shows what the reader said.
        EXPECT_EQ (read.state == annotation_file::State::readable, c.ok) << c.text << " -> " << read.reason;
        if (! c.ok)
        {
            // A refusal must be unreadable, never absent. Absent is for empty input, as checked
            // below.
            EXPECT_EQ (read.state, annotation_file::State::unreadable) << c.text;
            EXPECT_NE (read.reason.find (c.reasonPart), std::string::npos) << c.text << " -> " << read.reason;
            EXPECT_NE (read.reason.find ("(line "), std::string::npos) << c.text << " -> " << read.reason;
        }
    }
    // Empty text is an absent file, not a broken one.
    EXPECT_EQ (readString ("").state, annotation_file::State::absent);
    EXPECT_NE (readString ("<Annotations>\n\n<a>\x01</a></Annotations>").reason.find ("(line 3)"), std::string::npos);
    EXPECT_NE (readString ("\n<Annotations>\n<a></b></Annotations>").reason.find ("(line 3)"), std::string::npos);
}

// Comments, processing instructions, text and other tools' elements are
// kept as the bytes they were, around the root and between the parts the
// viewer uses; an XML declaration is not kept.
TEST (AnnotationText, WhatIsNotUsedIsKeptAsItStood)
{
    // The document has a BOM, a declaration, then a comment and an instruction before the root.
    // Inside the root are a foreign element, text with an entity, a comment, two Annotations with
    // Ids and one without. Its Regions hold a foreign Note, a readable region, a childless Id-5
    // region and a Comment. A comment follows the root.
    const std::string text = "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!--a-->\n<?t x?>\n<Annotations>\n  <X a=\"1\">t</X> tail &amp; <!--b-->\n"
                             "  <Annotation Id=\"1\"><Plots/><Attributes><Attribute Name=\"n\"/></Attributes><!--c--><Regions>"
                             "<Note/><Region Id=\"1\" Type=\"4\" Zoom=\"1\"><Vertices><Vertex X=\"1\" Y=\"2\"/></Vertices></Region>"
                             "<Region Id=\"5\" Type=\"4\"/><Comment>c</Comment></Regions></Annotation>\n"
                             "  <Annotation Id=\"2\" Name=\"empty\"/><Annotation Name=\"no Id\"/>\n</Annotations>\n<!---->\n";
    const auto read = readString (text);
    ASSERT_EQ (read.state, annotation_file::State::readable) << read.reason;
    const auto& d = read.document;
    // Only the remarks survive before the root. The BOM, the declaration and the line ends around
    // the remarks are dropped, while the LF between the remarks stays.
    EXPECT_EQ (d.beforeRoot.view(), "<!--a-->\n<?t x?>");
    EXPECT_EQ (d.afterRoot.view(), "<!---->");
    ASSERT_EQ (d.rootKept.size(), 2u);
    // Kept parts are the raw bytes with surrounding whitespace trimmed, so &amp; stays escaped.
    // elements counts only elements (the X), not text or comments. before = 0 places the part
    // ahead of layer 0.
    EXPECT_EQ (d.rootKept[0].kept.markup.view(), "<X a=\"1\">t</X> tail &amp; <!--b-->");
    EXPECT_EQ (d.rootKept[0].kept.elements, 1);
    EXPECT_EQ (d.rootKept[0].before, 0u);
    // The Annotation without an Id is kept as markup, not read as a layer. before = 2 places it
    // after both layers.
    EXPECT_EQ (d.rootKept[1].kept.markup.view(), "<Annotation Name=\"no Id\"/>");
    EXPECT_EQ (d.rootKept[1].kept.elements, 1);
    EXPECT_EQ (d.rootKept[1].before, 2u);

    // A layer without children is its start tag alone.
    ASSERT_EQ (d.layers.size(), 2u);
    EXPECT_EQ (d.layers[1].startTag.view(), "<Annotation Id=\"2\" Name=\"empty\"/>");
    EXPECT_EQ (d.layers[1].contents, nullptr);
    ASSERT_NE (d.layers[0].contents, nullptr);
    const auto& layer = *d.layers[0].contents;
    using Kind = annotation_reader::LayerData::Contents::Child::Kind;
    // The children keep document order, remarks included, so the comment keeps its place between
    // Attributes and Regions.
    ASSERT_EQ (layer.children.size(), 4u);
    EXPECT_EQ (layer.children[0].kind, Kind::kept);
    EXPECT_EQ (layer.children[0].kept.markup.view(), "<Plots/>");
    EXPECT_EQ (layer.children[1].kind, Kind::attributes);
    EXPECT_EQ (layer.children[1].kept.markup.view(), "<Attributes><Attribute Name=\"n\"/></Attributes>");
    EXPECT_EQ (layer.children[2].kept.markup.view(), "<!--c-->");
    EXPECT_EQ (layer.children[2].kept.elements, 0);
    EXPECT_EQ (layer.children[3].kind, Kind::regions);

    // What is kept among the regions, placed before the region it precedes.
    ASSERT_EQ (layer.regionsParts.size(), 2u);
    EXPECT_FALSE (layer.regionsParts[0].headers);
    EXPECT_EQ (layer.regionsParts[0].placed.kept.markup.view(), "<Note/>");
    EXPECT_EQ (layer.regionsParts[0].placed.before, 0u);
    // The childless Id-5 region is kept as markup rather than read as a region. It forms one
    // two-element part with the Comment after it, and before = 1 places that part after region 0.
    EXPECT_EQ (layer.regionsParts[1].placed.kept.markup.view(), "<Region Id=\"5\" Type=\"4\"/><Comment>c</Comment>");
    EXPECT_EQ (layer.regionsParts[1].placed.kept.elements, 2);
    EXPECT_EQ (layer.regionsParts[1].placed.before, 1u);
    EXPECT_EQ (layer.keptRegionNumbers, (std::vector<int64_t> { 5 }));
    ASSERT_EQ (layer.regions.size(), 1u);
    // The region's markup is its bytes as they stood. verticesBegin and verticesEnd are offsets
    // into it that bound the Vertices element, with the end exclusive.
    const auto& region = layer.regions[0].record;
    EXPECT_EQ (region.markup.view(), "<Region Id=\"1\" Type=\"4\" Zoom=\"1\"><Vertices><Vertex X=\"1\" Y=\"2\"/></Vertices></Region>");
    EXPECT_EQ (region.markup.view().substr (region.verticesBegin, region.verticesEnd - region.verticesBegin),
               "<Vertices><Vertex X=\"1\" Y=\"2\"/></Vertices>");
}

// A start tag read without a tree: values as XML reads them, replaced in
// place or added, everything else as it was.
TEST (AnnotationText, StartTagsChangedInPlace)
{
    namespace markup = annotation_markup;
    // The tag holds a single-quoted value with an entity, a character reference, a raw CR LF and a
    // tab, plus spaces around one '='. A child element follows the tag.
    const std::string tag = "<Region Id=\"1\" Text='a&amp;b&#10;c\r\nd\te' Selected = \"0\" Zoom=\"1\">\n<Vertices/></Region>";
    // Values are normalised as XML reads them. &amp; gives '&' and &#10; gives a kept LF. The raw
    // CR LF collapses to one LF and then a space, and the tab becomes a space.
    EXPECT_EQ (markup::findAttribute (tag, "Text"), std::optional<std::string> ("a&b\nc d e"));
    EXPECT_EQ (markup::findAttribute (tag, "Selected"), std::optional<std::string> ("0"));
    // The search stays inside the start tag, and Vertices is an element there, not an attribute.
    EXPECT_EQ (markup::findAttribute (tag, "Vertices"), std::nullopt);
    // The result is the offset just past the start tag's own '>', not a later tag's.
    EXPECT_EQ (markup::startTagEnd (tag), tag.find (">\n<") + 1);

    // Only the value's bytes change. The spaces around '=' and every other attribute stay as they
    // were.
    EXPECT_EQ (markup::withAttribute (tag, "Selected", "1"),
               "<Region Id=\"1\" Text='a&amp;b&#10;c\r\nd\te' Selected = \"1\" Zoom=\"1\">\n<Vertices/></Region>");
    // The new value is escaped and put in double quotes, replacing the old single quotes. '"'
    // becomes &quot;, '<' and '>' become entities, 'é' becomes &#233; and LF becomes &#10;.
    EXPECT_EQ (markup::withAttribute (tag, "Text", "\"x\" <\xc3\xa9>\n"),
               "<Region Id=\"1\" Text=\"&quot;x&quot; &lt;&#233;&gt;&#10;\" Selected = \"0\" Zoom=\"1\">\n<Vertices/></Region>");
    // An absent attribute is appended after the last one, just before '>'.
    EXPECT_EQ (markup::withAttribute (tag, "Length", "2.5"),
               "<Region Id=\"1\" Text='a&amp;b&#10;c\r\nd\te' Selected = \"0\" Zoom=\"1\" Length=\"2.5\">\n<Vertices/></Region>");
    // A self-closing tag gets the new attribute before '/>', and a tag with content gets it before
    // '>'.
    EXPECT_EQ (markup::withAttribute ("<Region/>", "Id", "3"), "<Region Id=\"3\"/>");
    EXPECT_EQ (markup::withAttribute ("<Region>x</Region>", "Id", "3"), "<Region Id=\"3\">x</Region>");
}
