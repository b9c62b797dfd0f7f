// Comments and processing instructions of an annotation file (other tools
// keep metadata there) are written back where they stood, byte for byte,
// through edits and sessions; the writer lays out everything else exactly
// as the toolkit's own writer did.

#include "annotations/AnnotationSet.h"
#include "annotations/AnnotationXml.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "XmlOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace annotationtest;

namespace
{
    // The viewer's own text of a document of two layers, the first with one
    // region.
    std::string viewersOwnText()
    {
        // The document is built through the viewer's own calls, so the cases edit exactly the text
        // the viewer writes, with the CRLF line ends and indentation that insertBefore's anchors
        // rely on.
        AnnotationSet doc;
        doc.setImageSize (1000, 800);
        auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (100, 100, 140, 130, 0.5));
        doc.addRegionToCurrentLayer (region.get());
        doc.addLayer();
        return doc.toXmlString().toStdString();
    }

    // The text with insert put before the n-th line (from 0) that starts
    // with anchor.
    std::string insertBefore (std::string text, const std::string& anchor, const std::string& insert, int n = 0)
    {
        size_t at = 0;
        // The loop runs n + 1 times, with seen going from -1 to n - 1. Each search starts one past
        // the previous match, so that match is not found again. For n = 1, the second "\r\n
        // <Annotation " is found, which is the second layer's start tag. A line at the very start
        // of text has no CRLF before it, so it never matches.
        for (int seen = -1; seen < n; ++seen)
        {
            at = text.find ("\r\n" + anchor, at == 0 ? 0 : at + 1);
            if (at == std::string::npos)
            {
                // A missing anchor is a non-fatal failure. The text comes back unchanged, so the
                // case still runs and reports its own mismatches.
                ADD_FAILURE() << "no line " << n << " starts with " << anchor;
                return text;
            }
        }
        // at is where the CRLF starts, so at + 2 is the first byte of the anchor line, and insert
        // becomes whole lines of its own above it.
        return text.insert (at + 2, insert);
    }

    // The remarks of a dump, with their indentation (their depth), in order.
    std::vector<std::string> remarkLines (const std::string& dump)
    {
        std::vector<std::string> lines;
        std::istringstream in (dump);
        // Whole lines are kept, leading spaces included, so comparing two results checks both the
        // order and the depth of comments and instructions alike.
        for (std::string line; std::getline (in, line);)
            if (line.find ("<!--") != std::string::npos || line.find ("<?") != std::string::npos)
                lines.push_back (line);
        return lines;
    }
}

TEST (AnnotationRemarks, WrittenBackWhereTheyStoodByteForByte)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("remarks");
    const auto base = viewersOwnText();
    // Only the second case uses this. Its saved text is its input without the declaration, because
    // the writer does not keep one.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

    struct Case
    {
        const char* name;
        std::string text;
        std::string saved;   // when it is not the text itself
    };
    // The remarks are placed around the root, between layers, and inside Regions, a Region,
    // Vertices and Attributes. The edge case holds an empty comment, one starting with "->",
    // non-ASCII bytes, a CRLF and a bare LF inside one comment, markup-like text, and an
    // instruction whose data has '?' and '>' apart. The Note case puts remarks inside the text of
    // elements the viewer does not use.
    const Case cases[] = {
        { "a comment before the root", "<!-- exported by SlideTool 4.2 -->\r\n" + base, {} },
        { "a processing instruction after the XML declaration",
          declaration + "<?slide-tool version=\"2\" mode='x'?>\r\n" + base,
          "<?slide-tool version=\"2\" mode='x'?>\r\n" + base },
        { "comments inside Annotations between its elements",
          insertBefore (insertBefore (base, "  <Annotation ", "  <!-- the second layer: stroma -->\r\n", 1),
                        "  <Annotation ", "  <!-- reviewed 2024-03-01 -->\r\n"),
          {} },
        { "a comment inside a Region, an instruction inside Regions",
          insertBefore (insertBefore (base, "        <Vertices>", "        <!-- checked by the second reader -->\r\n"),
                        "      <Region ", "      <?qc status=\"ok\"?>\r\n"),
          {} },
        { "a comment inside Vertices and Attributes",
          insertBefore (insertBefore (base, "          <Vertex ", "          <!-- corner -->\r\n", 2),
                        "      <Attribute ", "      <!--d-->\r\n"),
          {} },
        { "comments at the edge of what is well-formed",
          insertBefore (base, "  <Annotation ",
                        "  <!---->\r\n  <!--->-->\r\n  <!-- a - b -->\r\n  <!-- <Region Id=\"9\"/> &amp; ]]> &#1; -->\r\n"
                        "  <!--\ttab, \xc3\xa9, \xe4\xb8\xad\r\n   a second line\n-->\r\n  <?t a?b>c ?>\r\n"),
          {} },
        { "comments and instructions in text, and an element named remark",
          insertBefore (base, "  <Annotation ",
                        "  <Note>abc<!--x-->def<?p q?>ghi</Note>\r\n  <remark>an element</remark>\r\n"
                        "  <Note Kind=\"r\">\r\n    <!--only a comment-->\r\n  </Note>\r\n"),
          {} },
        { "comments after the root", base + "<!-- end -->\r\n<?done?>\r\n", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // input.xml is never touched and is the oracle's reference. slide.xml starts with the same
        // bytes and is loaded and overwritten.
        const std::string input = dir + "/input.xml";
        const std::string path = dir + "/slide.xml";
        testfiles::writeFile (input, c.text);
        testfiles::writeFile (path, c.text);
        // Any backup from the previous case is removed, so each case's save starts from the same
        // files.
        std::remove ((path + ".bak").c_str());

        AnnotationSet doc;
        ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
        ASSERT_EQ (doc.getLayers().size(), 2u);
        ASSERT_EQ (doc.getLayers()[0].getRegions().size(), 1u);
        ASSERT_TRUE (doc.saveToFile (path).ok);
        // The whole file must come back byte for byte, not only the remarks, unless saved gives
        // another text.
        EXPECT_EQ (readText (path), c.saved.empty() ? c.text : c.saved);

        // This runs only when the XML oracle is available. It must find the saved file well-formed
        // and give it the same dump as the untouched input.
        if (xmloracle::forCheck())
        {
            std::string complaint;
            EXPECT_TRUE (xmloracle::wellFormed (path, &complaint)) << complaint;
            const auto read = xmloracle::dumpDocument (input);
            // An empty dump would make the next comparison pass trivially.
            ASSERT_FALSE (read.empty());
            EXPECT_EQ (xmloracle::dumpDocument (path), read);
        }
    }
    // Remarks are not elements the viewer failed to show.
    EXPECT_EQ (dialogs.count ("info"), 1);   // the Note and remark elements
}

TEST (AnnotationRemarks, KeptThroughEditsAndSessions)
{
    // The expected lines come from the oracle's dump, so without the oracle there is nothing to
    // compare.
    REQUIRE_XML_ORACLE();
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("remarks-edits");
    const std::string path = dir + "/slide.xml";
    auto text = viewersOwnText();
    // The added lines end in a bare LF while the viewer's lines end in CRLF, so both kinds of line
    // end meet in one file.
    text = "<?xml version=\"1.0\"?>\n<!-- made by SlideTool -->\n" + text + "<!-- the end -->\n";
    text = insertBefore (text, "  <Annotation ", "  <!-- stroma -->\r\n", 1);
    text = insertBefore (text, "        <Vertices>", "        <!-- checked -->\r\n");
    text = insertBefore (text, "      <Region ", "      <?qc status=\"ok\"?>\r\n");
    testfiles::writeFile (path, text);
    testfiles::writeFile (dir + "/input.xml", text);
    const auto before = remarkLines (xmloracle::dumpDocument (dir + "/input.xml"));
    ASSERT_EQ (before.size(), 5u);

    {
        // Regions drawn into both layers, one renamed: everything around
        // the remarks changes, the remarks stay.
        AnnotationSet doc;
        ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
        auto drawn = qn_ptr<AnnotationPath>::adopt (makeRectangle (300, 300, 340, 330, 0.5));
        // The current layer is still the first, so this rectangle joins the region holding the
        // checked comment. The next session finds two regions there.
        doc.addRegionToCurrentLayer (drawn.get());
        // auto makes second a copy, so the rename is written back through updateLayer before the
        // layer is made current.
        auto second = doc.getLayers()[1];
        second.setName ("stroma");
        ASSERT_TRUE (doc.updateLayer (second));
        doc.setCurrentLayer (second);
        auto other = qn_ptr<AnnotationPath>::adopt (makeRectangle (400, 400, 440, 430, 0.5));
        doc.addRegionToCurrentLayer (other.get());
        ASSERT_TRUE (doc.saveToFile (path).ok);
    }
    // The lines must come back in the same order and at the same depth, though the regions and the
    // layer name around them changed.
    EXPECT_EQ (remarkLines (xmloracle::dumpDocument (path)), before);
    const auto first = readText (path);

    {
        // The next session changes nothing: the same text again.
        AnnotationSet doc;
        ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
        ASSERT_EQ (doc.getLayers()[0].getRegions().size(), 2u);
        ASSERT_TRUE (doc.saveToFile (path).ok);
    }
    EXPECT_EQ (readText (path), first);

    {
        // Deleting the region deletes what was inside it; the rest stays.
        AnnotationSet doc;
        ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
        // Region 0 of the first layer is the original one, with the checked comment before its
        // Vertices. The drawn rectangle stays.
        ASSERT_TRUE (doc.removeRegion (doc.getLayers()[0].getRegions()[0].get()));
        ASSERT_TRUE (doc.saveToFile (path).ok);
    }
    auto expected = before;
    // The oracle's dump shows the comment's text in quotes, at the region's depth. Only that line
    // leaves the expectation.
    const auto inside = std::find (expected.begin(), expected.end(), "        <!--\" checked \"-->");
    ASSERT_NE (inside, expected.end());
    expected.erase (inside);
    EXPECT_EQ (remarkLines (xmloracle::dumpDocument (path)), expected);
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST (AnnotationRemarks, WriterLaysOutAsTheToolkit)
{
    // Without remarks, the text is the toolkit writer's to the byte: the
    // golden files' inputs, and a tree of what escaping and wrapping meet.
    std::vector<std::unique_ptr<juce::XmlElement>> trees;
    for (const char* golden : { "kept-input.xml", "rich-input.xml" })
        trees.push_back (juce::XmlDocument (juce::String::fromUTF8 (readText (goldenPath (golden)).c_str())).getDocumentElement());

    auto tree = std::make_unique<juce::XmlElement> ("Annotations");
    tree->setAttribute ("MicronsPerPixel", "0.25");
    auto* wide = tree->createNewChildElement ("Region");
    // Attribute i holds i * 3 characters, from 0 to 57, so the start tag grows far past the
    // toolkit format's line-wrap length and meets its wrapping.
    for (int i = 0; i < 20; ++i)
        wide->setAttribute ("Attribute" + juce::String (i), juce::String::repeatedString ("v", i * 3));
    auto* escaped = tree->createNewChildElement ("Text");
    // The value mixes markup characters, both quote kinds, LF, CR and tab, two-, three- and
    // four-byte UTF-8, and ASCII punctuation.
    escaped->setAttribute ("Value", juce::String::fromUTF8 ("<a & \"b\" 'c'>\n\r\t\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 ~{}|\\"));
    escaped->addTextElement (juce::String::fromUTF8 ("  line one\n  line \xc3\xa9 <two> & \"three\"\r\n"));
    auto* mixed = tree->createNewChildElement ("Mixed");
    mixed->addTextElement ("before");
    mixed->createNewChildElement ("Inner")->createNewChildElement ("Deeper");
    mixed->addTextElement ("after");
    mixed->createNewChildElement ("Last");
    tree->createNewChildElement ("Empty");
    trees.push_back (std::move (tree));

    juce::XmlElement::TextFormat toolkitFormat;
    toolkitFormat.addDefaultHeader = false;
    for (const auto& root : trees)
    {
        ASSERT_NE (root, nullptr);
        juce::MemoryOutputStream ours, toolkits;
        annotation_xml::writeElement (ours, *root, 0);
        // The toolkit's text ends with a line end after the root, so ours gets the same newLine
        // before the two are compared whole.
        ours << annotation_xml::newLine;
        root->writeTo (toolkits, toolkitFormat);
        EXPECT_EQ (ours.toString(), toolkits.toString());
    }
}
