// The annotation file's text: how numbers and flags are written and read,
// and the check the raw text passes before the toolkit's parser sees it.

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXmlCheck.h"
#include "annotations/AnnotationXmlScan.h"
#include "support/CommaDecimalLocale.h"

#include "AnnotationTestUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace values = annotation_values;

TEST (AnnotationText, BooleansReadByTheirFirstCharacter)
{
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
    ASSERT_EQ (german.problem(), "");

    const std::pair<double, const char*> g9[] = {
        { 1.0, "1" }, { 0.1, "0.1" }, { 1e-7, "1e-07" }, { 123456789.5, "123456790" },
        { 0.0, "0" }, { -2.5, "-2.5" }, { 0.499, "0.499" }, { 1e300, "1e+300" }, { 1.0 / 3.0, "0.333333333" },
    };
    for (const auto& [value, text] : g9)
        EXPECT_EQ (values::formatNumber (value), text) << value;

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
    EXPECT_EQ (values::cleanLabelText ("a\x01" "b\tc\nd\re\x1f"), "ab\tc\nd\re");
    EXPECT_EQ (values::cleanLabelText ("\xc3\xa9 < & \xe4\xb8\xad"), "\xc3\xa9 < & \xe4\xb8\xad");
    EXPECT_EQ (values::cleanLabelText ("x\xef\xbf\xbey\xef\xbf\xbfz\xef\xbf\xbd"), "xyz\xef\xbf\xbd");
}

TEST (AnnotationText, RawTextCheck)
{
    struct Case
    {
        std::string text;
        bool ok;
        const char* reasonPart;
    };
    const std::string depth32 = [] {
        std::string s;
        for (int i = 0; i < 32; ++i)
            s += "<a>";
        for (int i = 0; i < 32; ++i)
            s += "</a>";
        return s;
    }();
    const Case cases[] = {
        { "<Annotations MicronsPerPixel=\"0.5\"/>", true, "" },
        { "\xef\xbb\xbf<?xml version=\"1.0\"?>\r\n<!-- c --><A x='1' y=\"&lt;&#233;&#xE9;\"><![CDATA[<&]]><?pi x?>t&amp;</A>\n", true, "" },
        { depth32, true, "" },
        { "<b>" + depth32 + "</b>", false, "deeper than 32" },
        { "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", false, "document type" },
        { "<a>&x;</a>", false, "entity" },
        { "<a>&AMP;</a>", false, "entity" },
        { "<a>&#1;</a>", false, "character reference" },
        { "<a x=\"&#xD800;\"/>", false, "character reference" },
        { "<a>&#99999999999;</a>", false, "character reference" },
        { "<a>\x01</a>", false, "character" },
        { std::string ("<a>\0</a>", 8), false, "character" },
        { "<a>\xc3</a>", false, "UTF-8" },
        { "<a>\xc0\xaf</a>", false, "UTF-8" },
        { "<a><b></a></b>", false, "does not match" },
        { "<a><b></b>", false, "before its elements are closed" },
        { "<a x=\"1\" x=\"2\"/>", false, "twice" },
        { "<a x=1/>", false, "quotes" },
        { "<a x=\"1\"y=\"2\"/>", false, "blanks" },
        { "<a x=\"<\"/>", false, "'<'" },
        { "<a/><b/>", false, "after its root" },
        { "text<a/>", false, "before its root" },
        { "", false, "no XML element" },
        { "   \n", false, "no XML element" },
        { "<a><!-- a -- b --></a>", false, "comment" },
        { "<\xc3\xa9/>", false, "ASCII" },
        { "<a>]]></a>", false, "']]>'" },
        { "<a", false, "unterminated" },
        { "<?xml-stylesheet href=\"a\"?><a><?t?><?t a?b > c?></a><?t?>", true, "" },
        { "\r\n <?xml version=\"1.0\"?><a/>", true, "" },
        { "<!-- c --><?xml version=\"1.0\"?><a/>", false, "declaration that is not at the start" },
        { "<a><?XmL x?></a>", false, "declaration that is not at the start" },
        { "<a><? t?></a>", false, "name is missing" },
        { "<a><?t?x?></a>", false, "processing instruction" },
        { "<a><?t x</a>", false, "unterminated processing instruction" },
    };
    for (const auto& c : cases)
    {
        const auto verdict = annotation_xml_check::checkText (c.text);
        EXPECT_EQ (verdict.ok, c.ok) << c.text << " -> " << verdict.reason;
        if (! c.ok)
            EXPECT_NE (verdict.reason.find (c.reasonPart), std::string::npos) << c.text << " -> " << verdict.reason;
    }
    EXPECT_EQ (annotation_xml_check::checkText ("\xef\xbb\xbf<a/>").bodyOffset, 3u);
}

TEST (AnnotationText, DeepNestingIsRefusedWithoutRecursion)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    const auto verdict = annotation_xml_check::checkText (deep);
    EXPECT_FALSE (verdict.ok);
    EXPECT_NE (verdict.reason.find ("deeper than 32"), std::string::npos) << verdict.reason;
}

namespace
{
    // What the limit scan finds in a text handed to it in pieces of a size.
    std::string scanInPieces (const std::string& text, size_t piece)
    {
        annotation_xml_check::LimitScan scan;
        for (size_t at = 0; at < text.size() && ! scan.finished(); at += piece)
            scan.feed (std::string_view (text).substr (at, piece));
        return scan.brokenLimit();
    }
}

// The parser's slow paths: the names it pools, the attributes it searches,
// the references it rebuilds an attribute value at. Each limit is taken as
// it stands and refused one past it, by the check and by the scan of the
// bytes as they are read.
TEST (AnnotationText, LimitsOfWhatSlowsTheParser)
{
    const annotation_xml_check::Limits limits;
    // <r> and count different element names below it.
    const auto elementNames = [] (size_t count) {
        std::string s = "<r>";
        for (size_t n = 1; n < count; ++n)
            s += "<e" + std::to_string (n) + "/>";
        return s + "</r>";
    };
    // Markup after <r> that looks as if it held names, attributes and
    // levels and holds none, over several lines; it uses the names r, e1,
    // e2 and e3 only.
    const std::string decoys = "\n<!-- <d1 d2=\"1\"><d3/> - > -> ]]> ?> -->\n"
                               "<![CDATA[<d4 d5='1'> ] ]> --> ?>\n]]]>"
                               "<?p <d6 d7=\"1\"> ? > -->\n?" "?>"
                               "<e1 e2='d8=\"1\" > /> -- ?> &quot;' e3=\"'\"\n/>"
                               "d9=1 &gt; &lt;d10&gt; &amp;d11;\n"
                               "<e1 ></e1\n>";
    const auto afterDecoys = [&] (std::string s) { return s.insert (3, decoys); };
    const auto nested = [&] (size_t levels) {
        std::string s = "<r>" + decoys;
        for (size_t n = 1; n < levels; ++n)
            s += "<e1\n>";
        for (size_t n = 1; n < levels; ++n)
            s += "</e1>";
        return s + "</r>";
    };
    // The shape that froze the viewer: one new attribute name an element.
    const auto attributeNames = [] (size_t count) {
        std::string s = "<Annotations>";
        for (size_t n = 2; n < count; ++n)
            s += "<X a" + std::to_string (n) + "=\"1\"/>";
        return s + "</Annotations>";
    };
    const auto attributesOnOne = [] (size_t count) {
        std::string s = "<Annotation";
        for (size_t n = 0; n < count; ++n)
            s += " a" + std::to_string (n) + "='b=\"1\" c /> >'";
        return s + "/>";
    };
    // References at the end of values after a prefix: each costs the bytes
    // of its value before it.
    const auto referencesAfter = [] (size_t values, size_t prefix, size_t count) {
        std::string s = "<a";
        for (size_t v = 0; v < values; ++v)
        {
            s += " v" + std::to_string (v) + "=\"" + std::string (prefix, 'x');
            for (size_t k = 0; k < count; ++k)
                s += "&amp;";
            s += "\"";
        }
        return s + ">&amp;&#10;&lt;</a>";   // references in text cost nothing of the kind
    };
    const auto work = [] (uint64_t prefix, uint64_t count) { return count * prefix + 5 * count * (count - 1) / 2; };
    const uint64_t count = 15000;
    const uint64_t prefix = (limits.referenceWork - work (0, count)) / count;
    ASSERT_LE (work (prefix, count), limits.referenceWork);
    ASSERT_GT (work (prefix + 1, count), limits.referenceWork);

    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
        const char* reasonPart;
    };
    const Case cases[] = {
        { "element names", elementNames (limits.names), true, "" },
        { "element names", elementNames (limits.names + 1), false, "more than 4096 different element and attribute names" },
        { "attribute names", attributeNames (limits.names), true, "" },
        { "attribute names", attributeNames (limits.names + 1), false, "more than 4096 different" },
        { "names used again", "<r>" + elementNames (limits.names) + elementNames (limits.names) + "</r>", true, "" },
        { "names beside markup that holds none", afterDecoys (elementNames (limits.names)), true, "" },
        { "names beside markup that holds none", afterDecoys (elementNames (limits.names + 1)), false, "more than 4096 different" },
        { "levels beside markup that holds none", nested (limits.depth), true, "" },
        { "levels beside markup that holds none", nested (limits.depth + 1), false, "nested deeper than 32 levels" },
        { "attributes of one element", attributesOnOne (limits.attributes), true, "" },
        { "attributes of one element", attributesOnOne (limits.attributes + 1), false, "more than 256 attributes" },
        { "references in one value", referencesAfter (1, prefix, count), true, "" },
        { "references in one value", referencesAfter (1, prefix + 1, count), false, "too many escaped characters" },
        { "references in two values", referencesAfter (2, prefix / 2 + 1, count), false, "too many escaped characters" },
    };
    for (const auto& c : cases)
    {
        const auto verdict = annotation_xml_check::checkText (c.text);
        EXPECT_EQ (verdict.ok, c.ok) << c.what << " (" << c.text.size() << " bytes) -> " << verdict.reason;
        if (! c.ok)
            EXPECT_NE (verdict.reason.find (c.reasonPart), std::string::npos) << c.what << " -> " << verdict.reason;
        for (const size_t piece : { size_t { 1 }, size_t { 7 }, c.text.size() })
            EXPECT_EQ (scanInPieces (c.text, piece), c.ok ? "" : verdict.reason) << c.what << " in pieces of " << piece;
    }
}

// A large file is refused as soon as the part read of it breaks a limit; a
// part cut anywhere else tells nothing.
TEST (AnnotationText, APartBreaksALimitOnlyWhereTheWholeTextDoes)
{
    std::string names = "<Annotations>";   // Annotations, X, a2... a4096: 4097 names
    for (int n = 2; n <= 4096; ++n)
        names += "<X a" + std::to_string (n) + "=\"1\"/>";
    const size_t lastName = names.rfind ("a4096");
    std::string attributes = "<a";
    for (int n = 0; n <= 256; ++n)
        attributes += " b" + std::to_string (n) + "=''";
    const std::string deep = [] {
        std::string s;
        for (int i = 0; i < 33; ++i)
            s += "<a>";
        return s;
    }();

    const std::pair<std::string, const char*> cases[] = {
        { names.substr (0, lastName + 4), "" },             // within the last name: it may go on
        { names.substr (0, lastName + 5), "" },             // at its end: it may go on
        { names.substr (0, lastName + 6), "more than 4096 different element and attribute names" },
        { names + "</Annotations>", "more than 4096 different element and attribute names" },
        { attributes.substr (0, attributes.size() - 3), "" },
        { attributes.substr (0, attributes.size() - 2), "more than 256 attributes" },
        { deep.substr (0, deep.size() - 1), "" },
        { deep, "nested deeper than 32" },
        { "\xef\xbb\xbf" + deep + "\xc3", "nested deeper than 32" },
        // Unfinished or wrong, within the limits: nothing is told.
        { "<Annotations><!-- a comment that goes on", "" },
        { "<Annotations x=\"1\" x=\"2\">", "" },
        { "<Annotations>\xc3\x28", "" },
        { annotationtest::readText (annotationtest::goldenPath ("rich-input.xml")).substr (0, 600), "" },
    };
    for (const auto& [text, reason] : cases)
    {
        const auto broken = annotation_xml_check::limitBrokenIn (text);
        if (*reason == 0)
            EXPECT_EQ (broken, "") << text.substr (text.size() > 60 ? text.size() - 60 : 0);
        else
        {
            EXPECT_NE (broken.find (reason), std::string::npos) << broken << " for " << text.substr (text.size() > 60 ? text.size() - 60 : 0);
            // The whole text, finished or not, is refused as well.
            EXPECT_FALSE (annotation_xml_check::checkText (text).ok);
        }
    }
}

// The check and the scan read markup each in their own way and must agree:
// on markup of every kind strung together at random, and with small limits
// so that many texts break them, the scan (handed pieces of random sizes)
// breaks a limit only in a text the check refuses, and where the check
// refuses a text for a limit the scan says the same at the same line.
TEST (AnnotationText, TheScanAgreesWithTheCheckOnMarkupAtRandom)
{
    const char* const pieces[] = {
        "<a>", "</a>", "<b>", "</b>", "<c/>", "<a x='1'>", "<b y=\"2\" z='3'>", "<c p='&amp;&lt;' q=\"'\"/>",
        "<d e='1' f='2' g='3'/>", "<!-- <x y='1'> -->", "<!---->", "<!-- - -->", "<![CDATA[<k l='1'>]]]>",
        "<?p <m n='1'> ?>", "<?q?" "?>", "text", " ", "\n", "&amp;", "&#10;", "<e\n>", "</e\n>", "<e>", "</e>",
        "<f g='a&amp;b&quot;c'/>", "<h i=\">\" j='/>'/>", "<r1/>", "<r2/>", "<r3 s1='' s2=''/>", "-->", "]]>", "?>",
        "<", ">", "'", "\"", "=", "/", "<!", "<?", "<![CDATA[", "<!DOCTYPE a>", "\xc3\xa9", "<v w='xxxxxxxxxx&amp;&amp;'/>",
    };
    annotation_xml_check::Limits limits;
    limits.names = 6;
    limits.attributes = 2;
    limits.depth = 4;
    limits.referenceWork = 40;

    std::mt19937 random (20240611);
    int refusedForALimit = 0;
    for (int round = 0; round < 20000; ++round)
    {
        std::string text = "<root>";
        for (auto n = random() % 30; n > 0; --n)
            text += pieces[random() % std::size (pieces)];
        if (random() % 2 == 0)
            text += "</root>";

        const auto verdict = annotation_xml_check::checkText (text, limits);
        annotation_xml_check::LimitScan scan (limits);
        for (size_t at = 0; at < text.size() && ! scan.finished();)
        {
            const size_t piece = 1 + random() % 9;
            scan.feed (std::string_view (text).substr (at, piece));
            at += piece;
        }
        if (! scan.brokenLimit().empty())
            ASSERT_FALSE (verdict.ok) << text << "\n" << scan.brokenLimit();

        const bool forALimit = ! verdict.ok
                            && (verdict.reason.find ("more than") != std::string::npos
                                || verdict.reason.find ("deeper than") != std::string::npos
                                || verdict.reason.find ("escaped characters") != std::string::npos);
        // A name the text ends in may go on for the scan, which does not
        // know it is the end; the check counts it.
        const char last = text.back();
        const bool endsInAName = (last >= 'a' && last <= 'z') || (last >= '0' && last <= '9');
        if (forALimit && ! (endsInAName && scan.brokenLimit().empty()))
        {
            ++refusedForALimit;
            ASSERT_EQ (scan.brokenLimit(), verdict.reason) << text;
        }
    }
    // The limits were met often enough to tell.
    EXPECT_GT (refusedForALimit, 2000);
}

TEST (AnnotationText, CommentsAndInstructionsFoundWhereTheyStand)
{
    using Place = annotation_xml_check::Remark::Place;
    const std::string text = "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!--a-->\n<?t x?><remark><remark1 x='remark2'>"
                             "<![CDATA[<!--no-->]]>t<!--b-->t</remark1><?u?></remark><!---->";
    const auto verdict = annotation_xml_check::checkText (text);
    ASSERT_TRUE (verdict.ok) << verdict.reason;
    const std::pair<Place, std::string> expected[] = {
        { Place::beforeRoot, "<!--a-->" }, { Place::beforeRoot, "<?t x?>" }, { Place::inRoot, "<!--b-->" },
        { Place::inRoot, "<?u?>" }, { Place::afterRoot, "<!---->" },
    };
    ASSERT_EQ (verdict.remarks.size(), std::size (expected));
    for (size_t k = 0; k < verdict.remarks.size(); ++k)
    {
        const auto& remark = verdict.remarks[k];
        EXPECT_EQ (remark.place, expected[k].first) << k;
        EXPECT_EQ (text.substr (remark.begin, remark.end - remark.begin), expected[k].second) << k;
    }
    // Names in attribute values or remarks are no names the text uses.
    EXPECT_EQ (verdict.unusedName, "remark2");
}
