// What the reader does not take stays in the document as it was read and is
// written back unchanged, in its place among its siblings: another tool's
// elements, a layer without "Id", children of <Regions> that are not
// regions, a region without "Zoom" or without a usable vertex. The user is
// told once, when the file is read.

#include "annotations/AnnotationSet.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "XmlOracle.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace annotationtest;

TEST (KeptElements, WrittenBackInTheirPlaceSessionAfterSession)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("kept");
    const std::string path = dir + "/slide.xml";
    testfiles::writeFile (path, readText (goldenPath ("kept-input.xml")));

    AnnotationSet doc;
    ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].kind, "info");
    EXPECT_EQ (dialogs.shown[0].title, "Annotations Not Shown");
    // The root's header, the layer without "Id" and the trailer; the layer's
    // plots and second attribute list; in its regions the comment, the note
    // and the regions without "Zoom", without "Id", without a usable vertex.
    EXPECT_EQ (dialogs.shown[0].message,
               "10 elements of the annotation file " + path + " were not shown. They are kept as they are.");
    EXPECT_EQ (doc.getKeptElementCount(), 10);

    const auto& layers = doc.getLayers();
    ASSERT_EQ (layers.size(), 2u);
    ASSERT_EQ (layers[0].getRegions().size(), 2u);
    EXPECT_EQ (layers[0].getRegions()[0]->getId(), 1);
    EXPECT_EQ (layers[0].getRegions()[1]->getId(), 7);
    EXPECT_EQ (doc.getCurrentLayerId(), 1);

    // A new region takes a number that no region of the layer has, kept ones
    // included (9); region 7 is deleted.
    auto drawn = qn_ptr<AnnotationPath>::adopt (makeRectangle (100, 100, 140, 130, 0.5));
    doc.addRegionToCurrentLayer (drawn.get());
    EXPECT_EQ (drawn->getId(), 10);
    ASSERT_TRUE (doc.removeRegion (layers[0].getRegions()[1].get()));

    ASSERT_TRUE (doc.saveToFile (path).ok);
    expectGolden (path, "kept-saved.xml");
    if (xmloracle::forCheck())
    {
        std::string complaint;
        EXPECT_TRUE (xmloracle::wellFormed (path, &complaint)) << complaint;
    }
    const std::string first = readText (path);

    // The next session reads what the first wrote, is told the same, draws
    // and saves: the new region joins the end of its layer's regions and is
    // the one selected; everything else stays byte for byte.
    dialogs.shown.clear();
    AnnotationSet next;
    ASSERT_TRUE (next.loadFromFile (1000, 800, path));
    EXPECT_EQ (dialogs.count ("info"), 1);
    EXPECT_EQ (next.getKeptElementCount(), 10);
    auto again = qn_ptr<AnnotationPath>::adopt (makeRectangle (200, 200, 230, 260, 0.5));
    next.addRegionToCurrentLayer (again.get());
    ASSERT_TRUE (next.saveToFile (path).ok);

    const std::string second = readText (path);
    std::string expected = first;
    const std::string selected = "<Region Id=\"10\" Type=\"1\" Selected=\"1\"";
    ASSERT_NE (expected.find (selected), std::string::npos);
    expected.replace (expected.find (selected), selected.size(), "<Region Id=\"10\" Type=\"1\" Selected=\"0\"");
    const auto end = expected.find ("    </Regions>");
    ASSERT_NE (end, std::string::npos);
    ASSERT_GT (second.size(), expected.size());
    EXPECT_EQ (second.substr (0, end), expected.substr (0, end));
    EXPECT_EQ (second.substr (second.size() - (expected.size() - end)), expected.substr (end));
    const std::string added = second.substr (end, second.size() - expected.size());
    EXPECT_EQ (added.rfind ("      <Region Id=\"11\" Type=\"1\"", 0), 0u) << added;
    // The first session's text is the backup now, not the only copy.
    EXPECT_EQ (readText (path + ".bak"), first);
}

TEST (KeptElements, WhatIsKeptAndTold)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("kept-cases");
    const auto region = [] (const std::string& attributes, const std::string& vertices) {
        return "<Region Id=\"1\" Type=\"1\"" + attributes + "><Vertices>" + vertices + "</Vertices></Region>";
    };
    const auto layer = [] (const std::string& regions) {
        return "<Annotations><Annotation Id=\"1\"><Regions>" + regions + "</Regions></Annotation></Annotations>";
    };

    struct Case
    {
        const char* name;
        std::string text;
        int kept;
        size_t layers;
        size_t regions;   // of the first layer
    };
    const Case cases[] = {
        { "another tool's layers",
          "<Annotations><Annotation Name=\"Tumour boundary\" Class=\"tumor\"><Polygon><Point x=\"1\" y=\"2\"/>"
          "<Point x=\"3\" y=\"4\"/></Polygon></Annotation><Annotation Name=\"b\"/></Annotations>",
          2, 0, 0 },
        { "a region without Zoom, a layer without Id",
          "<Annotations><Annotation Id=\"1\"><Regions>" + region ("", "<Vertex X=\"1\" Y=\"2\"/>")
              + "</Regions></Annotation><Annotation Name=\"x\"/></Annotations>",
          2, 1, 0 },
        { "NaN", layer (region (" Zoom=\"1\"", "<Vertex X=\"NaN\" Y=\"2\"/>")), 1, 1, 0 },
        { "inf", layer (region (" Zoom=\"1\"", "<Vertex X=\"1\" Y=\"-inf\"/>")), 1, 1, 0 },
        { "1e300", layer (region (" Zoom=\"1\"", "<Vertex X=\"1e300\" Y=\"2\"/>")), 1, 1, 0 },
        { "no vertex", layer (region (" Zoom=\"1\"", "")), 1, 1, 0 },
        // One usable vertex is enough to show the region; the others stay
        // in its element as they came.
        { "NaN beside a usable vertex",
          layer (region (" Zoom=\"1\"", "<Vertex X=\"NaN\" Y=\"2\"/><Vertex X=\"1\" Y=\"2\"/>")), 0, 1, 1 },
        { "nothing to keep", layer (region (" Zoom=\"1\"", "<Vertex X=\"1\" Y=\"2\"/>")), 0, 1, 1 },
        { "a foreign root element", "<Annotations><Header/></Annotations>", 1, 0, 0 },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = dir + "/" + std::to_string (n++) + ".xml";
        testfiles::writeFile (path, c.text);
        dialogs.shown.clear();

        AnnotationSet doc;
        ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
        EXPECT_EQ (doc.getKeptElementCount(), c.kept);
        ASSERT_EQ (doc.getLayers().size(), c.layers);
        if (c.layers > 0)
            EXPECT_EQ (doc.getLayers()[0].getRegions().size(), c.regions);
        if (c.kept == 0)
            EXPECT_TRUE (dialogs.shown.empty());
        else
        {
            ASSERT_EQ (dialogs.shown.size(), 1u);
            const std::string told = c.kept == 1 ? "1 element of the annotation file " + path
                                                       + " was not shown. It is kept as it is."
                                                 : std::to_string (c.kept) + " elements of the annotation file "
                                                       + path + " were not shown. They are kept as they are.";
            EXPECT_EQ (dialogs.shown[0].message, told);
        }

        // Saved and read again, the same is kept, and the text does not move.
        ASSERT_TRUE (doc.saveToFile (path).ok);
        const std::string saved = readText (path);
        AnnotationSet reread;
        ASSERT_TRUE (reread.loadFromFile (1000, 800, path));
        EXPECT_EQ (reread.getKeptElementCount(), c.kept);
        EXPECT_EQ (reread.toXmlString().toStdString(), saved);
        // Nothing of the file's vertices was rewritten.
        for (const char* value : { "NaN", "-inf", "1e300" })
            EXPECT_EQ (saved.find (value) != std::string::npos, c.text.find (value) != std::string::npos) << value;
    }
}

TEST (KeptElements, ManyChildrenOfTheRootStayInTheirOrder)
{
    // Layers, another tool's elements and comments by the thousand, in turn:
    // linked again in order after reading and on every save.
    REQUIRE_XML_ORACLE();
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("kept-many");
    const std::string path = dir + "/slide.xml";
    const int groups = 3000;
    std::string text = "<Annotations MicronsPerPixel=\"0.5\">";
    std::vector<std::string> expected;
    for (int k = 1; k <= groups; ++k)
    {
        const auto n = std::to_string (k);
        text += "<Annotation Id=\"" + n + "\"><Regions/></Annotation><Other n=\"" + n + "\"/><!--" + n + "-->";
        for (const char* kind : { "layer ", "other ", "comment " })
            expected.push_back (kind + n);
    }
    testfiles::writeFile (path, text + "</Annotations>");

    AnnotationSet doc;
    ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
    EXPECT_EQ (doc.getLayers().size(), static_cast<size_t> (groups));
    EXPECT_EQ (doc.getKeptElementCount(), groups);
    doc.addLayer();
    expected.push_back ("layer " + std::to_string (groups + 1));
    ASSERT_TRUE (doc.saveToFile (path).ok);
    ASSERT_TRUE (doc.saveToFile (path).ok);

    // The root's children as an independent reader finds them.
    std::vector<std::string> found;
    std::istringstream dump (xmloracle::dumpDocument (path));
    for (std::string line; std::getline (dump, line);)
    {
        if (line.rfind ("  ", 0) != 0 || line[2] == ' ')
            continue;
        const auto quoted = [&] (const std::string& before) {
            const auto at = line.find (before);
            return at == std::string::npos ? std::string ("?")
                                           : line.substr (at + before.size(), line.find ('"', at + before.size()) - at - before.size());
        };
        if (line.rfind ("  Annotation ", 0) == 0)
            found.push_back ("layer " + quoted (" Id=\""));
        else if (line.rfind ("  Other ", 0) == 0)
            found.push_back ("other " + quoted (" n=\""));
        else if (line.rfind ("  <!--", 0) == 0)
            found.push_back ("comment " + quoted ("<!--\""));
        else
            found.push_back (line);
    }
    EXPECT_EQ (found, expected);
}
