// The annotation document and its XML file: golden files byte for byte,
// every written file read back by independent parsers, the reader's rules,
// numbering, layers and their copies, and regions on a view.

#include "annotations/AnnotationSet.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "XmlOracle.h"

#include <gtest/gtest.h>

#include <limits>

using namespace annotationtest;

namespace
{
    // Writes the document and checks the file with both independent parsers;
    // returns ElementTree's dump of it.
    std::string saveAndParse (AnnotationSet& doc, const std::string& path)
    {
        const auto saved = doc.saveToFile (path);
        EXPECT_TRUE (saved.ok) << saved.reason;
        EXPECT_EQ (readText (path), doc.toXmlString().toStdString());
        if (! xmloracle::forCheck())
            return {};
        std::string complaint;
        EXPECT_TRUE (xmloracle::wellFormed (path, &complaint)) << complaint;
        const auto tree = xmloracle::dumpTree (path);
        EXPECT_FALSE (tree.empty()) << "ElementTree could not read " << path;
        return tree;
    }

    const char* const newLayerTree =
        "  Annotation LineColor=\"65280\" Id=\"1\" Name=\"\" Visible=\"1\" Selected=\"0\"\n"
        "    Attributes\n"
        "      Attribute Name=\"Description\" Value=\"\"\n"
        "    Regions\n"
        "      RegionAttributeHeaders\n"
        "        AttributeHeader Id=\"9999\" Name=\"Region\" ColumnWidth=\"45\"\n"
        "        AttributeHeader Id=\"9997\" Name=\"Length\" ColumnWidth=\"70\"\n"
        "        AttributeHeader Id=\"9996\" Name=\"Area\" ColumnWidth=\"70\"\n"
        "        AttributeHeader Id=\"9998\" Name=\"Text\" ColumnWidth=\"296\"\n"
        "        AttributeHeader Id=\"1\" Name=\"Description\" ColumnWidth=\"83\"\n";
}

TEST (AnnotationDocument, FreshDocumentWritesTheSlidesScale)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("doc-fresh");

    AnnotationSet doc;
    EXPECT_FALSE (doc.loadFromFile (2220, 2967, dir + "/slide.xml"));
    EXPECT_EQ (doc.getMicronsPerPixelText(), "0.466667");
    doc.setMicronsPerPixel (0.499, false);
    const auto tree = saveAndParse (doc, dir + "/slide.xml");
    expectGolden (dir + "/slide.xml", "fresh-0.499.xml");
    if (! tree.empty())
        EXPECT_EQ (tree, "Annotations MicronsPerPixel=\"0.499\"\n");

    // A slide without a scale of its own: the file says 0, no scale.
    AnnotationSet fallback;
    fallback.setMicronsPerPixel (0.0, true);
    EXPECT_EQ (fallback.getMicronsPerPixelText(), "0");

    // A document read from a file keeps the text it came with.
    testfiles::writeFile (dir + "/read.xml", std::string ("<Annotations MicronsPerPixel=\"0.252000\"/>"));
    AnnotationSet read;
    EXPECT_TRUE (read.loadFromFile (10, 10, dir + "/read.xml"));
    read.setMicronsPerPixel (0.252, false);
    EXPECT_EQ (read.getMicronsPerPixelText(), "0.252000");
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST (AnnotationDocument, FirstDrawnRegionMakesLayerOne)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("doc-first");

    AnnotationSet doc;
    doc.loadFromFile (1000, 800, dir + "/slide.xml");
    doc.setMicronsPerPixel (0.5, false);
    EXPECT_FALSE (doc.isModified());

    auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (5, 5, 15, 25, 0.5, 0.25));
    doc.addRegionToCurrentLayer (region.get());

    ASSERT_EQ (doc.getLayers().size(), 1u);
    EXPECT_EQ (doc.getLayers()[0].getId(), 1);
    EXPECT_EQ (doc.getCurrentLayerId(), 1);
    EXPECT_EQ (doc.getLayers()[0].getColor(), juce::Colour (0, 255, 0));
    EXPECT_EQ (region->getId(), 1);
    EXPECT_EQ (region->getLineColor(), juce::Colour (0, 255, 0));
    EXPECT_TRUE (region->isSelected());
    EXPECT_TRUE (doc.isModified());
    EXPECT_EQ (region->getReferenceCount(), 2);   // ours and the layer's

    const auto tree = saveAndParse (doc, dir + "/slide.xml");
    expectGolden (dir + "/slide.xml", "first-region.xml");
    if (! tree.empty())
        EXPECT_EQ (tree, std::string ("Annotations MicronsPerPixel=\"0.5\"\n") + newLayerTree
                             + "      Region Id=\"1\" Type=\"1\" Selected=\"1\" Zoom=\"0.25\" ImageLocation=\"\" "
                               "ImageFocus=\"0\" Length=\"60.0\" Area=\"200.0\" LengthMicrons=\"30.0\" "
                               "AreaMicrons=\"50.0\" Text=\"\" NegativeROA=\"0\" Analyze=\"0\"\n"
                               "        Vertices\n"
                               "          Vertex X=\"5\" Y=\"5\"\n"
                               "          Vertex X=\"15\" Y=\"5\"\n"
                               "          Vertex X=\"15\" Y=\"25\"\n"
                               "          Vertex X=\"5\" Y=\"25\"\n"
                               "        Attributes\n");
}

TEST (AnnotationDocument, RichFileReadAndWrittenBack)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("doc-rich");
    const std::string path = dir + "/slide.xml";
    testfiles::writeFile (path, readText (goldenPath ("rich-input.xml")));

    AnnotationSet doc;
    ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
    // Regions 3 and 4, the comment among the regions, the plots, the layer
    // without "Id" and the extra root child are not shown, and kept.
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].title, "Annotations Not Shown");
    EXPECT_EQ (doc.getKeptElementCount(), 6);
    EXPECT_EQ (doc.getMicronsPerPixelText(), "0.252000");

    // Two layers (the one without "Id" is not one); the second is selected
    // and becomes current.
    const auto& layers = doc.getLayers();
    ASSERT_EQ (layers.size(), 2u);
    EXPECT_EQ (doc.getCurrentLayerId(), 2);
    EXPECT_EQ (layers[0].getColor(), juce::Colour (255, 0, 0));   // "LineColor" 255
    EXPECT_EQ (layers[1].getColor(), juce::Colour (0, 0, 0));     // "abc" reads as black

    // Regions 3 (no "Zoom") and 4 (no vertices) are not shown.
    ASSERT_EQ (layers[0].getRegions().size(), 3u);
    EXPECT_EQ (layers[0].getRegions()[0]->getId(), 1);
    EXPECT_EQ (layers[0].getRegions()[1]->getId(), 2);
    EXPECT_EQ (layers[0].getRegions()[2]->getId(), 5);
    EXPECT_TRUE (layers[1].getRegions().empty());

    const auto& rectangle = *layers[0].getRegions()[0];
    EXPECT_EQ (rectangle.getText(), juce::String::fromUTF8 ("caf\xc3\xa9 < & first line\nsecond line"));
    EXPECT_EQ (rectangle.getAnchorB().x, 15.0);   // the third vertex
    EXPECT_EQ (rectangle.getAnchorB().y, 25.0);
    EXPECT_EQ (rectangle.getLineColor(), juce::Colour (255, 0, 0));
    EXPECT_TRUE (layers[0].getRegions()[1]->getOutline().isEmpty());   // Type 9: nothing to draw
    // The freehand line skips the vertex without "Y".
    const auto freehand = layers[0].getRegions()[2]->getVertices();
    ASSERT_EQ (freehand.size(), 2u);
    EXPECT_EQ (freehand[1].y, 10.0);

    const std::string saved = dir + "/saved.xml";
    const auto tree = saveAndParse (doc, saved);
    expectGolden (saved, "rich-saved.xml");
    if (tree.empty())
        return;

    const std::string headers =
        "        AttributeHeader Id=\"9999\" Name=\"Region\" ColumnWidth=\"-1\"\n"
        "        AttributeHeader Id=\"1\" Name=\"Description\" ColumnWidth=\"120\"\n";
    EXPECT_EQ (tree,
               "Annotations MicronsPerPixel=\"0.252000\"\n"
               // Attributes the new layer has keep its order; unknown ones follow in file order.
               "  Annotation LineColor=\"255\" Id=\"1\" Name=\"Tumour\" Visible=\"1\" Selected=\"0\" ReadOnly=\"0\" Incremental=\"0\"\n"
               "    Attributes\n"
               "      Attribute Name=\"Description\" Value=\"first pass\" Id=\"0\"\n"
               "    Regions\n"
               "      RegionAttributeHeaders\n"
               + headers +
               // Read regions are written back exactly as they came.
               "      Region Id=\"1\" Type=\"1\" Zoom=\"0.5\" Selected=\"0\" ImageLocation=\"\" ImageFocus=\"0\" "
               "Length=\"60.0\" Area=\"200.0\" LengthMicrons=\"15.1\" AreaMicrons=\"12.7\" "
               "Text=\"caf\xc3\xa9 < & first line\\nsecond line\" NegativeROA=\"0\" InputRegionId=\"0\" Analyze=\"0\" DisplayId=\"1\"\n"
               "        Attributes\n"
               "        Vertices\n"
               "          Vertex X=\"5\" Y=\"5\" Z=\"0\"\n"
               "          Vertex X=\"15\" Y=\"5\" Z=\"0\"\n"
               "          Vertex X=\"15\" Y=\"25\" Z=\"0\"\n"
               "          Vertex X=\"5\" Y=\"25\" Z=\"0\"\n"
               "      Region Id=\"2\" Type=\"9\" Zoom=\"1\" Selected=\"0\" Custom=\"kept\"\n"
               "        Vertices\n"
               "          Vertex X=\"1\" Y=\"2\"\n"
               "          Vertex X=\"3.25\" Y=\"4\"\n"
               "        Extra note=\"a child this system does not know\"\n"
               "      Region Id=\"3\" Type=\"2\" Selected=\"0\"\n"
               "        Vertices\n"
               "          Vertex X=\"1\" Y=\"2\"\n"
               "          Vertex X=\"3\" Y=\"4\"\n"
               "      Region Id=\"4\" Type=\"0\" Zoom=\"1\" Selected=\"0\"\n"
               "        Vertices\n"
               "      Region Id=\"5\" Type=\"0\" Zoom=\"1\" Selected=\"1\" Text=\"\"\n"
               "        Vertices\n"
               "          Vertex X=\"0\" Y=\"0\"\n"
               "          Vertex X=\"3\"\n"
               "          Vertex X=\"3\" Y=\"10\"\n"
               // What is not read stays where it was, as it was.
               "      Comment text=\"not a region\"\n"
               "    Plots\n"
               "  Annotation Name=\"no Id: skipped\" LineColor=\"16711680\"\n"
               "    Regions\n"
               "  Extra Note=\"an extra root child\"\n"
               // "abc" is rewritten from the colour it read as; the layer without
               // <Regions> gets the default one with its five headers.
               "  Annotation LineColor=\"0\" Id=\"2\" Name=\"Second\" Visible=\"1\" Selected=\"1\"\n"
               "    Attributes\n"
               "      Attribute Name=\"Description\" Value=\"\"\n"
               "    Regions\n"
               "      RegionAttributeHeaders\n"
               "        AttributeHeader Id=\"9999\" Name=\"Region\" ColumnWidth=\"45\"\n"
               "        AttributeHeader Id=\"9997\" Name=\"Length\" ColumnWidth=\"70\"\n"
               "        AttributeHeader Id=\"9996\" Name=\"Area\" ColumnWidth=\"70\"\n"
               "        AttributeHeader Id=\"9998\" Name=\"Text\" ColumnWidth=\"296\"\n"
               "        AttributeHeader Id=\"1\" Name=\"Description\" ColumnWidth=\"83\"\n");

    // Read again, written again: the same bytes.
    AnnotationSet again;
    ASSERT_TRUE (again.loadFromFile (1000, 800, saved));
    EXPECT_EQ (again.toXmlString(), doc.toXmlString());
}

TEST (AnnotationDocument, CurrentLayerComesFromSelected)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("doc-selected");
    const std::pair<const char*, int> cases[] = {
        { "<Annotations><Annotation Id=\"4\"/><Annotation Id=\"7\"/></Annotations>", 4 },
        { "<Annotations><Annotation Id=\"4\"/><Annotation Id=\"7\" Selected=\"1\"/></Annotations>", 7 },
        { "<Annotations><Annotation Id=\"4\" Selected=\"1\"/><Annotation Id=\"7\" Selected=\"1\"/></Annotations>", 7 },
        { "<Annotations><Annotation Name=\"x\"/><Annotation Id=\"7\"/><Annotation Id=\"9\" Selected=\"0\"/></Annotations>", 7 },
        { "<Annotations/>", -1 },
    };
    int n = 0;
    for (const auto& [text, current] : cases)
    {
        const auto path = dir + "/" + std::to_string (n++) + ".xml";
        testfiles::writeFile (path, std::string (text));
        AnnotationSet doc;
        EXPECT_TRUE (doc.loadFromFile (10, 10, path)) << text;
        EXPECT_EQ (doc.getCurrentLayerId(), current) << text;
    }
}

TEST (AnnotationDocument, RegionNumbersAndLayerNumbers)
{
    ScriptedDialogs dialogs;
    AnnotationSet doc;

    std::vector<qn_ptr<AnnotationPath>> drawn;
    for (int i = 0; i < 3; ++i)
    {
        drawn.push_back (qn_ptr<AnnotationPath>::adopt (makeRectangle (i, i, i + 10, i + 10, 0.5)));
        doc.addRegionToCurrentLayer (drawn.back().get());
        EXPECT_EQ (drawn.back()->getId(), i + 1);
    }
    // Only the newest is selected.
    EXPECT_FALSE (drawn[0]->isSelected());
    EXPECT_FALSE (drawn[1]->isSelected());
    EXPECT_TRUE (drawn[2]->isSelected());

    EXPECT_TRUE (doc.removeRegion (drawn[2].get()));
    EXPECT_EQ (drawn[2]->getReferenceCount(), 1);
    auto next = qn_ptr<AnnotationPath>::adopt (makeRectangle (0, 0, 5, 5, 0.5));
    doc.addRegionToCurrentLayer (next.get());
    EXPECT_EQ (next->getId(), 3);

    // A region numbered INT32_MAX: the next takes the smallest free number.
    drawn[0]->setIdAttribute (std::numeric_limits<int32_t>::max());
    auto after = qn_ptr<AnnotationPath>::adopt (makeRectangle (0, 0, 5, 5, 0.5));
    doc.addRegionToCurrentLayer (after.get());
    EXPECT_EQ (after->getId(), 1);

    // Layers: the largest "Id" plus 1, the new one current.
    auto& second = doc.addLayer();
    EXPECT_EQ (second.getId(), 2);
    EXPECT_EQ (doc.getCurrentLayerId(), 2);
    doc.getLayers()[0].setId (std::numeric_limits<int32_t>::max());
    EXPECT_EQ (doc.addLayer().getId(), 1);
}

TEST (AnnotationDocument, LayerCopiesShareRegionsAndFindTheirOriginal)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("doc-layers");
    const std::string path = dir + "/slide.xml";
    // Two layers with the same "Id".
    testfiles::writeFile (path, std::string (
        "<Annotations><Annotation Id=\"3\" Name=\"a\"><Regions>"
        "<Region Id=\"1\" Type=\"4\" Zoom=\"1\"><Vertices><Vertex X=\"0\" Y=\"0\"/><Vertex X=\"9\" Y=\"0\"/></Vertices></Region>"
        "</Regions></Annotation>"
        "<Annotation Id=\"3\" Name=\"b\" Selected=\"1\"/></Annotations>"));

    AnnotationSet doc;
    ASSERT_TRUE (doc.loadFromFile (100, 100, path));
    ASSERT_EQ (doc.getLayers().size(), 2u);

    // The dialog's copies: their own elements, the same regions.
    std::vector<AnnotationLayer> copies (doc.getLayers());
    AnnotationPath* ruler = doc.getLayers()[0].getRegions()[0].get();
    EXPECT_EQ (copies[0].getRegions()[0].get(), ruler);
    EXPECT_EQ (ruler->getReferenceCount(), 2);
    copies[1].setName ("renamed");
    EXPECT_EQ (doc.getLayers()[1].getName(), "b");

    // New drawings go to the layer that was made current (the second "3").
    auto drawnRegion = qn_ptr<AnnotationPath>::adopt (makeRectangle (1, 1, 2, 2, 0));
    doc.addRegionToCurrentLayer (drawnRegion.get());
    EXPECT_EQ (doc.getLayers()[1].getRegions().size(), 1u);

    // Updating and removing act on the copy's own original, not on the
    // first layer with its "Id".
    EXPECT_FALSE (doc.updateLayer (copies[0]));
    EXPECT_TRUE (doc.updateLayer (copies[1]));
    EXPECT_EQ (doc.getLayers()[0].getName(), "a");
    EXPECT_EQ (doc.getLayers()[1].getName(), "renamed");

    copies[0].setColor (juce::Colours::blue);
    EXPECT_TRUE (doc.updateLayer (copies[0]));
    EXPECT_EQ (ruler->getLineColor(), juce::Colours::blue);
    EXPECT_EQ (doc.getLayers()[0].getAttribute ("LineColor"), "16711680");

    EXPECT_TRUE (doc.removeLayer (copies[1]));
    ASSERT_EQ (doc.getLayers().size(), 1u);
    EXPECT_EQ (doc.getLayers()[0].getName(), "a");
    EXPECT_FALSE (doc.removeLayer (copies[1]));

    // The current layer is gone: the next drawing lands in the first layer,
    // which becomes current, rather than nowhere.
    auto lost = qn_ptr<AnnotationPath>::adopt (makeRectangle (1, 1, 2, 2, 0));
    doc.addRegionToCurrentLayer (lost.get());
    EXPECT_EQ (doc.getLayers()[0].getRegions().size(), 2u);
    EXPECT_EQ (lost->getId(), 2);

    copies.clear();
    EXPECT_EQ (ruler->getReferenceCount(), 1);
}

TEST (AnnotationDocument, RegionsOnTheView)
{
    // A region the user works with is a child of the view; the document
    // draws every other region itself, laid out as the child would be, and
    // the labels of those over them.
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("doc-view");
    const std::string path = dir + "/slide.xml";
    testfiles::writeFile (path, std::string (
        "<Annotations><Annotation Id=\"1\" LineColor=\"16711680\"><Regions>"
        "<Region Id=\"1\" Type=\"1\" Zoom=\"1\"><Vertices><Vertex X=\"100\" Y=\"100\"/><Vertex X=\"300\" Y=\"100\"/>"
        "<Vertex X=\"300\" Y=\"200\"/><Vertex X=\"100\" Y=\"200\"/></Vertices></Region>"
        "<Region Id=\"2\" Type=\"1\" Zoom=\"1\" Text=\"Tumour\"><Vertices><Vertex X=\"500\" Y=\"500\"/>"
        "<Vertex X=\"600\" Y=\"500\"/><Vertex X=\"600\" Y=\"600\"/><Vertex X=\"500\" Y=\"600\"/></Vertices></Region>"
        "</Regions></Annotation></Annotations>"));

    AnnotationSet doc;
    ASSERT_TRUE (doc.loadFromFile (1000, 800, path));
    FakeView view;
    view.setBounds (0, 0, 1200, 1000);
    doc.attachRegions (view, view);
    doc.attachRegions (view, view);   // a second attach adds nothing

    auto* plain = doc.getLayers()[0].getRegions()[0].get();
    auto* labelled = doc.getLayers()[0].getRegions()[1].get();
    // Neither is on the view, and neither has a label editor: the document
    // draws the labelled one's label too.
    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_EQ (plain->getParentComponent(), nullptr);
    EXPECT_FALSE (plain->hasLabelEditor());
    EXPECT_EQ (labelled->getParentComponent(), nullptr);
    EXPECT_FALSE (labelled->hasLabelEditor());
    EXPECT_EQ (view.getNumListeners(), 1);   // the document
    EXPECT_EQ (plain->getLineColor(), juce::Colours::blue);

    // The document draws them where the view's zoom and rotation put them;
    // the plain one's blue pixels are measured left of the other one's.
    juce::Image shot;
    const auto drawnAt = [&] (int left = 200) {
        shot = juce::Image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (shot);
        doc.paintRegions (g, view.getLocalBounds());
        doc.paintLabels (g, view.getLocalBounds());
        juce::Rectangle<int> blue;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < left; ++x)
                if (const auto c = shot.getPixelAt (x, y); c.getBlue() > 200 && c.getRed() < 60 && c.getAlpha() > 200)
                    blue = blue.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : blue.getUnion ({ x, y, 1, 1 });
        return blue;
    };
    view.notifyZoomChanged (50.0, 50.0);
    EXPECT_EQ (plain->getBounds(), juce::Rectangle<int>());   // nothing laid out until it is drawn
    const auto atHalf = drawnAt();
    EXPECT_EQ (plain->getBounds(), juce::Rectangle<int> (42, 42, 116 + 10, 66 + 10));
    EXPECT_NEAR (atHalf.getX(), 50, 2);
    EXPECT_NEAR (atHalf.getRight(), 150, 2);
    EXPECT_NEAR (atHalf.getY(), 50, 2);
    EXPECT_NEAR (atHalf.getBottom(), 100, 2);
    // The label box right of the labelled shape (250 to 300 on the view):
    // in the layer's blue, outlined in black, with white text (the ink that
    // reads on blue), its top 12 pixels above the shape's lower edge.
    const auto box = labelled->getDrawnLabelBounds ({});
    EXPECT_EQ (box.getPosition(), juce::Point<int> (300 + 8, 300 - 12));
    EXPECT_EQ (shot.getPixelAt (box.getX(), box.getY() + 5), juce::Colour (juce::Colours::black));
    EXPECT_EQ (shot.getPixelAt (box.getX() + 2, box.getY() + 2), juce::Colour (juce::Colours::blue));
    int white = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            white += shot.getPixelAt (x, y) == juce::Colour (juce::Colours::white) ? 1 : 0;
    EXPECT_GT (white, 20);
    EXPECT_TRUE (doc.labelAt (box.getCentre()));
    EXPECT_FALSE (doc.labelAt (box.getBottomRight() + juce::Point<int> (2, 2)));

    view.notifyRotationChanged (1);   // (100, 200) goes to (400 - 100, 50)
    drawnAt();
    EXPECT_EQ (plain->getBounds().getPosition(), juce::Point<int> (400 - 100 - 8, 50 - 8));
    doc.setViewOffset (30, 20);
    drawnAt();
    EXPECT_EQ (plain->getBounds().getPosition(), juce::Point<int> (400 - 100 - 8 + 30, 50 - 8 + 20));

    // Seen from far (the image 10 x 8 pixels), the region is the blot its
    // line makes there: blue pixels over (1, 1) to (3, 2) and around them
    // (the other one's blot begins at x = 4).
    view.notifyRotationChanged (0);
    doc.setViewOffset (0, 0);
    view.notifyZoomChanged (1.0, 1.0);
    const auto blot = drawnAt (4);
    EXPECT_TRUE (blot.contains (juce::Rectangle<int> (1, 1, 2, 1))) << blot.toString();
    EXPECT_TRUE (juce::Rectangle<int> (-1, -1, 6, 5).contains (blot)) << blot.toString();
    view.notifyZoomChanged (50.0, 50.0);
    view.notifyRotationChanged (1);
    doc.setViewOffset (30, 20);
    drawnAt();

    // A click on its outline selects it: it comes onto the view with its
    // handles and its (empty) label box; the labelled one stays drawn.
    doc.selectRegionAt (plain->getBounds().getPosition() + juce::Point<int> (8, 8));
    EXPECT_TRUE (plain->isSelected());
    EXPECT_EQ (plain->getParentComponent(), &view);
    EXPECT_TRUE (view.hasListener (plain));
    EXPECT_TRUE (plain->hasLabelEditor());
    EXPECT_EQ (view.getNumChildComponents(), 1);
    // Clicking beside every region selects nothing new.
    doc.selectRegionAt ({ 1, 1 });
    EXPECT_TRUE (plain->isSelected());

    // Selected, the labelled one is on the view, its label an editor that
    // shows what the document drew.
    doc.selectRegionAt (labelled->getBounds().getPosition() + juce::Point<int> (8, 8));
    EXPECT_EQ (labelled->getParentComponent(), &view);
    EXPECT_EQ (labelled->getLabelEditor()->getText(), "Tumour");
    EXPECT_EQ (plain->getParentComponent(), nullptr);
    EXPECT_FALSE (plain->hasLabelEditor());

    doc.detachRegions (view, view);
    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_EQ (view.getNumListeners(), 0);
    EXPECT_EQ (plain->getParentComponent(), nullptr);
}
