// Annotation regions as components: their element, reading and measuring,
// the label editor, selection, listeners, hostile numbers, and what they
// paint (snapshots checked at places computed from the region geometry).

#include "annotations/AnnotationSet.h"
#include "annotations/AnnotationValues.h"
#include "annotations/RulerLabel.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace annotationtest;

namespace
{
    std::vector<std::string> attributeNames (const juce::XmlElement& e)
    {
        std::vector<std::string> names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.push_back (e.getAttributeName (i).toStdString());
        return names;
    }

    std::vector<std::string> childTags (const juce::XmlElement& e)
    {
        std::vector<std::string> tags;
        for (auto* child : e.getChildIterator())
            tags.push_back (child->getTagName().toStdString());
        return tags;
    }

    std::unique_ptr<juce::XmlElement> parse (const std::string& text)
    {
        return juce::XmlDocument (juce::String (text)).getDocumentElement();
    }

    qn_ptr<AnnotationPath> readRegion (const std::string& text)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
        auto element = parse (text);
        if (element == nullptr || ! region->readRegionXml (*element))
            return {};
        return region;
    }

    // A white view that paints the rulers' labels as the image view does.
    struct WhiteView : FakeView
    {
        AnnotationSet* document = nullptr;
        float scale = 1.0f;

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::white);
            if (document != nullptr)
                document->paintRulerLabels (g, juce::AffineTransform::scale (scale));
        }
    };

    struct Rgb
    {
        int r, g, b;
    };

    Rgb at (const juce::Image& image, int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return { c.getRed(), c.getGreen(), c.getBlue() };
    }

    ::testing::AssertionResult isColour (const juce::Image& image, int x, int y, Rgb expected, int tolerance = 2)
    {
        const auto c = at (image, x, y);
        if (std::abs (c.r - expected.r) <= tolerance && std::abs (c.g - expected.g) <= tolerance
            && std::abs (c.b - expected.b) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << c.r << ", " << c.g << ", "
                                             << c.b << "), expected (" << expected.r << ", " << expected.g << ", "
                                             << expected.b << ")";
    }

    const Rgb white { 255, 255, 255 }, black { 0, 0, 0 }, yellow { 255, 255, 0 }, green { 0, 255, 0 },
              red { 255, 0, 0 }, cropGrey { 80, 80, 80 }, rulerGrey { 64, 64, 64 };

    // A region measured as its tool would finish it.
    qn_ptr<AnnotationPath> drawn (int32_t type, double x0, double y0, double x1, double y1, bool selected)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        juce::Path outline;
        if (type == RegionType_Ruler || type == RegionType_Graph)
            outline.addLineSegment ({ static_cast<float> (x0), static_cast<float> (y0), static_cast<float> (x1),
                                      static_cast<float> (y1) },
                                    type == RegionType_Ruler ? 1.5f : 2.0f);
        else
            outline.addRectangle (static_cast<float> (x0), static_cast<float> (y0), static_cast<float> (x1 - x0),
                                  static_cast<float> (y1 - y0));
        region->measureRegion ({ { x0, y0 }, { x1, y1 } }, outline, type, 0.5);
        region->setSelectedAttribute (selected);
        return region;
    }

    // Puts regions on a 400 x 300 white view at zoom 50, rotation 0, and
    // paints it.
    juce::Image snapshot (WhiteView& view, std::initializer_list<AnnotationPath*> regions)
    {
        view.setBounds (0, 0, 400, 300);
        for (auto* region : regions)
        {
            region->setImageSize (800, 600);
            view.addListener (region);
            view.addAndMakeVisible (region);
        }
        view.notifyZoomChanged (50.0, 50.0);
        auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);

        // To look at them: KESTRIN_SNAPSHOT_DIR=/some/folder.
        if (const char* folder = std::getenv ("KESTRIN_SNAPSHOT_DIR"))
        {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            juce::File file (juce::String (folder) + "/" + test->name() + "-" + juce::String (view.getNumChildComponents()) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        return image;
    }

    void takeOff (WhiteView& view)
    {
        for (int i = view.getNumChildComponents(); --i >= 0;)
        {
            if (auto* region = dynamic_cast<AnnotationPath*> (view.getChildComponent (i)))
                view.removeListener (region);
            view.removeChildComponent (i);
        }
    }
}

TEST (AnnotationRegion, NewRegionsWriteTheirAttributesInOrder)
{
    auto full = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    auto temporary = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (false, false));

    EXPECT_EQ (attributeNames (*full->getElement()),
               (std::vector<std::string> { "Id", "Type", "Selected", "Zoom", "ImageLocation", "ImageFocus", "Length",
                                           "Area", "LengthMicrons", "AreaMicrons", "Text", "NegativeROA", "Analyze" }));
    EXPECT_EQ (childTags (*full->getElement()), (std::vector<std::string> { "Vertices", "Attributes" }));
    EXPECT_EQ (attributeNames (*temporary->getElement()),
               (std::vector<std::string> { "Id", "Type", "Selected", "Zoom" }));
    EXPECT_EQ (childTags (*temporary->getElement()), (std::vector<std::string> { "Vertices" }));

    // Runtime ids are serial for full regions, -1 for temporary ones.
    auto next = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, false));
    EXPECT_GT (full->getRuntimeId(), 0);
    EXPECT_EQ (next->getRuntimeId(), full->getRuntimeId() + 1);
    EXPECT_EQ (temporary->getRuntimeId(), -1);
    EXPECT_EQ (full->getReferenceCount(), 1);
    EXPECT_EQ (temporary->getLabelEditor(), nullptr);

    // A region made for reading has no element yet.
    auto reader = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
    EXPECT_EQ (reader->getElement(), nullptr);
    EXPECT_EQ (reader->getType(), -1);
    EXPECT_EQ (reader->getId(), -1);
    EXPECT_FALSE (reader->isSelected());
    EXPECT_EQ (reader->getText(), "");
    EXPECT_EQ (reader->getLengthMicrons(), 0.0);
    EXPECT_FALSE (reader->measureRegion ({ { 1, 1 }, { 2, 2 } }, {}, RegionType_Rectangle, 1.0));
    EXPECT_FALSE (reader->setText ("x"));
}

TEST (AnnotationRegion, LabelEditorAsTheRegionNeedsIt)
{
    auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    auto* editor = region->getLabelEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getParentComponent(), region.get());
    EXPECT_TRUE (editor->isVisible());
    EXPECT_EQ (editor->getName(), "");
    EXPECT_TRUE (editor->isMultiLine());
    EXPECT_TRUE (editor->isReadOnly());
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    EXPECT_FALSE (editor->getReturnKeyStartsNewLine());
    EXPECT_FALSE (editor->isTabKeyUsedAsCharacter());
    EXPECT_FALSE (editor->areScrollbarsShown());
    EXPECT_EQ (editor->getFont().getHeight(), 14.0f);
    EXPECT_EQ (editor->getBorder(), juce::BorderSize<int> (1));
    EXPECT_EQ (editor->findColour (juce::TextEditor::outlineColourId), juce::Colours::black);

    // The label's size follows the text as the installed font lays it out.
    region->setImageSize (1000, 1000);
    region->zoomChanged (100.0, 100.0);
    ASSERT_TRUE (region->setText ("Tumour margin"));
    EXPECT_FALSE (region->setText ("Tumour margin"));
    juce::AttributedString text ("Tumour margin");
    text.setFont (juce::Font (14.0f));
    text.setJustification (juce::Justification::centredLeft);
    juce::TextLayout layout;
    layout.createLayout (text, 220.0f);
    const auto [w, h] = region->getLabelSize();
    EXPECT_EQ (w, static_cast<int> (layout.getWidth() + 2.0f + 8.0f));
    EXPECT_EQ (h, static_cast<int> (layout.getHeight() + 2.0f + 6.0f));
    EXPECT_EQ (editor->getWidth(), w);
    EXPECT_EQ (editor->getText(), "Tumour margin");

    // A long label wraps at 220 pixels and grows in height.
    region->setText (juce::String::repeatedString ("word ", 30));
    const auto [w2, h2] = region->getLabelSize();
    EXPECT_LE (w2, 220 + 10);
    EXPECT_GT (h2, 3 * h);

    // Control characters would make the file unreadable: they are dropped.
    ASSERT_TRUE (region->setText (juce::String::fromUTF8 ("a\x01" "b\tc\nd\x1f")));
    EXPECT_EQ (region->getText(), "ab\tc\nd");
    EXPECT_EQ (editor->getText(), "ab\tc\nd");
}

TEST (AnnotationRegion, LongLabelsShowWhatFitsTheirBox)
{
    // A pasted report in a script without spaces, a long one with spaces and
    // a single word longer than a line: each box keeps to a line's width and
    // ten lines, showing the start of the text and an ellipsis, and the
    // editor is never handed a run wider than a line while it wraps (the
    // toolkit lays such a run out again for every line it wraps, seconds
    // for a report). The label itself stays as it was; one of up to 10,000
    // characters is typed in whole, a longer one is not opened.
    ScriptedDialogs dialogs;
    auto repeated = [] (const char* utf8, int times) {
        return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
    };
    struct Case
    {
        const char* name;
        juce::String text;
        bool editable;
        bool wraps;   // while typed
    };
    const Case cases[] = {
        { "Japanese report", repeated ("\xe8\x85\xab\xe7\x98\x8d\xe7\xb4\xb0\xe8\x83\x9e\xe3\x81\x8c\xe8\xa6\x8b\xe3\x82\x89\xe3\x82\x8c\xe3\x82\x8b\xe3\x80\x82", 1700), false, false },
        { "Japanese note", repeated ("\xe8\x85\xab\xe7\x98\x8d\xe7\xb4\xb0\xe8\x83\x9e\xe3\x81\x8c\xe8\xa6\x8b\xe3\x82\x89\xe3\x82\x8c\xe3\x82\x8b\xe3\x80\x82", 170), true, false },
        { "Russian with spaces", repeated ("\xd0\xbe\xd0\xbf\xd1\x83\xd1\x85\xd0\xbe\xd0\xbb\xd1\x8c ", 500), true, true },
        { "one long word", repeated ("a", 2000) + " end", true, false },
    };
    const juce::Font font (14.0f);
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (10, 10, 50, 50, 0.5));
        region->setImageSize (100, 100);
        region->zoomChanged (100.0, 100.0);
        auto* editor = region->getLabelEditor();
        ASSERT_TRUE (region->setText (c.text));
        EXPECT_EQ (region->getText(), c.text);

        const auto [w, h] = region->getLabelSize();
        EXPECT_LE (w, 220 + 10);
        EXPECT_EQ (h, 10 * 14 + 8);
        EXPECT_EQ (editor->getWidth(), w);

        // The box shows the start of the text, in lines that fit, and says
        // there is more.
        const auto shown = editor->getText();
        juce::StringArray lines;
        lines.addLines (shown);
        EXPECT_EQ (lines.size(), 10);
        EXPECT_TRUE (shown.endsWith (ellipsis));
        const auto start = shown.dropLastCharacters (1).removeCharacters ("\n");
        EXPECT_TRUE (c.text.removeCharacters (" ").startsWith (start.removeCharacters (" "))) << start;
        for (const auto& line : lines)
            ASSERT_LE (font.getStringWidthFloat (line.trimEnd()), 220.0f) << line.length() << " characters";

        // Typing goes into the text itself, on lines that wrap only when no
        // run is wider than a line; committing unchanged keeps it. A text
        // too long is not opened: the user is told, and it stays.
        region->startLabelEditing();
        if (c.editable)
        {
            EXPECT_TRUE (dialogs.shown.empty());
            EXPECT_FALSE (editor->isReadOnly());
            EXPECT_EQ (editor->getText(), c.text);
            if (c.wraps)
                EXPECT_LE (editor->getTextWidth(), 236);
            else
                EXPECT_GT (editor->getTextWidth(), 1000);
        }
        else
        {
            ASSERT_EQ (dialogs.shown.size(), 1u);
            EXPECT_EQ (dialogs.shown[0].title, "Label Too Long");
            EXPECT_EQ (dialogs.shown[0].message, "This label holds 17000 characters; a label of up to 10000 characters "
                                                 "can be typed in its box. It is kept as it is.");
            dialogs.shown.clear();
            EXPECT_TRUE (editor->isReadOnly());
        }
        region->commitLabel();
        EXPECT_EQ (region->getText(), c.text);
        EXPECT_EQ (editor->getText(), shown);
    }
}

TEST (AnnotationRegion, SelectionShowsAndHidesTheEmptyLabelBox)
{
    ScriptedDialogs dialogs;
    AnnotationSet doc;
    auto first = qn_ptr<AnnotationPath>::adopt (makeRectangle (10, 10, 50, 50, 0.5));
    auto second = qn_ptr<AnnotationPath>::adopt (makeRectangle (60, 60, 90, 90, 0.5));
    for (auto* r : { first.get(), second.get() })
    {
        r->setImageSize (100, 100);
        r->zoomChanged (100.0, 100.0);
    }
    doc.addRegionToCurrentLayer (first.get());
    EXPECT_TRUE (first->isSelected());
    EXPECT_EQ (first->getLabelEditor()->getBounds().getWidth(), 24);
    EXPECT_EQ (first->getLabelEditor()->getBounds().getHeight(), 32);

    doc.addRegionToCurrentLayer (second.get());
    EXPECT_FALSE (first->isSelected());
    EXPECT_EQ (first->getElement()->getStringAttribute ("Selected"), "0");
    EXPECT_TRUE (first->getLabelEditor()->getBounds().isEmpty());
    EXPECT_FALSE (first->getLabelEditor()->getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (second->isSelected());

    // A label with text keeps its box when its region is deselected.
    first->setText ("kept");
    first->setSelectedById (first->getRuntimeId());
    second->setSelectedById (first->getRuntimeId());
    first->setSelectedById (second->getRuntimeId());
    EXPECT_FALSE (first->isSelected());
    EXPECT_FALSE (first->getLabelEditor()->getBounds().isEmpty());
}

TEST (AnnotationRegion, ReadingNeedsIdTypeZoomAndACompleteVertex)
{
    const char* const vertices = "<Vertices><Vertex X=\"1\" Y=\"2\"/><Vertex X=\"30\" Y=\"40\"/></Vertices>";
    const std::pair<std::string, bool> cases[] = {
        { std::string ("<Region Id=\"1\" Type=\"2\" Zoom=\"1\">") + vertices + "</Region>", true },
        { std::string ("<Region Type=\"2\" Zoom=\"1\">") + vertices + "</Region>", false },
        { std::string ("<Region Id=\"1\" Zoom=\"1\">") + vertices + "</Region>", false },
        { std::string ("<Region Id=\"1\" Type=\"2\">") + vertices + "</Region>", false },
        { "<Region Id=\"1\" Type=\"2\" Zoom=\"1\"/>", false },
        { "<Region Id=\"1\" Type=\"2\" Zoom=\"1\"><Vertices/></Region>", false },
        { "<Region Id=\"1\" Type=\"2\" Zoom=\"1\"><Vertices><Vertex X=\"1\"/><Vertex Y=\"1\"/></Vertices></Region>", false },
        { "<Region Id=\"1\" Type=\"2\" Zoom=\"1\"><vertices><Vertex X=\"1\" Y=\"1\"/></vertices></Region>", false },
        // Ids and Zoom need only be present.
        { std::string ("<Region Id=\"x\" Type=\"2\" Zoom=\"\">") + vertices + "</Region>", true },
    };
    for (const auto& [text, reads] : cases)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
        auto element = parse (text);
        ASSERT_NE (element, nullptr) << text;
        EXPECT_EQ (region->readRegionXml (*element), reads) << text;
        if (reads)
            EXPECT_TRUE (region->getElement()->isEquivalentTo (element.get(), false)) << text;
    }
}

TEST (AnnotationRegion, HostileNumbersDrawNothingAndStayInTheFile)
{
    // Every value below must pass through reading, layout and painting with
    // nothing undefined (the sanitizer run traps it) and be written back as
    // it came.
    const char* const badValues[] = { "nan", "inf", "-inf", "1e300", "-1e300", "1e", "0x10", "", "1e-400",
                                      "123456789012345678901234567890" };
    WhiteView view;
    view.setBounds (0, 0, 200, 200);
    for (const char* bad : badValues)
    {
        for (int type : { 0, 1, 2, 3, 4 })
        {
            // The only complete vertex is (20, 20): no shape needs fewer than
            // two (a freehand line through one point draws a dot).
            std::string text = "<Region Id=\"123456789012345678901234567890\" Type=\"" + std::to_string (type)
                               + "\" Zoom=\"" + bad + "\" Selected=\"1\" LengthMicrons=\"" + bad + "\"><Vertices>"
                                 "<Vertex X=\"20\" Y=\"20\"/><Vertex X=\"" + bad + "\" Y=\"40\"/>"
                                 "<Vertex X=\"40\" Y=\"" + bad + "\"/><Vertex X=\"" + bad + "\" Y=\"" + bad + "\"/>"
                                 "</Vertices></Region>";
            SCOPED_TRACE (text);
            auto element = parse (text);
            auto region = readRegion (text);
            ASSERT_NE (region, nullptr);
            EXPECT_EQ (region->getId(), 0);
            EXPECT_EQ (region->getVertices().size(), 1u);
            EXPECT_EQ (region->getLengthMicrons(), annotation_values::parseNumber (bad).value_or (0.0));
            EXPECT_EQ (region->getVertexBounds(), juce::Rectangle<int> (20, 20, 0, 0));
            if (type != 0)
                EXPECT_TRUE (region->getOutline().isEmpty());

            region->setImageSize (400, 400);
            view.addListener (region.get());
            view.addAndMakeVisible (region.get());
            view.notifyZoomChanged (50.0, 50.0);
            view.notifyRotationChanged (1);
            const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
            if (type != 0)
                for (int y = 0; y < 200; y += 3)
                    for (int x = 0; x < 200; x += 3)
                        ASSERT_TRUE (isColour (image, x, y, white, 0));
            EXPECT_TRUE (region->getElement()->isEquivalentTo (element.get(), false));
            view.removeListener (region.get());
            view.removeChildComponent (region.get());
        }
    }

    // A colour of 30 digits is no number: black, written as 0.
    ScriptedDialogs dialogs;
    AnnotationLayer layer;
    auto read = annotation_reader::readText (
        "<Annotations><Annotation Id=\"99999999999999999999\" LineColor=\"123456789012345678901234567890\"/></Annotations>");
    ASSERT_EQ (read.document.layers.size(), 1u);
    layer.read (std::move (read.document.layers[0]));
    EXPECT_EQ (layer.getColor(), juce::Colour (0, 0, 0));
    EXPECT_EQ (layer.getAttribute ("LineColor"), "0");
    EXPECT_EQ (layer.getId(), 0);
}

TEST (AnnotationRegion, MeasuringRewritesVerticesAndAnchors)
{
    auto ellipse = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    juce::Path outline;
    outline.addEllipse (10, 20, 20, 40);
    ASSERT_TRUE (ellipse->measureRegion ({ { 10, 20 }, { 30, 60 } }, outline, RegionType_Ellipse, 0.5));
    const auto& e = *ellipse->getElement();
    EXPECT_EQ (e.getStringAttribute ("Type"), "2");
    EXPECT_EQ (e.getStringAttribute ("Length"), "96.9");
    EXPECT_EQ (e.getStringAttribute ("Area"), "628.3");
    EXPECT_EQ (e.getStringAttribute ("LengthMicrons"), "48.4");
    EXPECT_EQ (e.getStringAttribute ("AreaMicrons"), "157.1");
    EXPECT_EQ (ellipse->getAnchorA(), (juce::Point<double> (10, 20)));
    EXPECT_EQ (ellipse->getAnchorB(), (juce::Point<double> (20, 40)));
    EXPECT_EQ (ellipse->getVertices().size(), 2u);
    EXPECT_FALSE (ellipse->isWholeView());

    // A ruler measured again without a scale writes "LengthMicrons" 0, the
    // file's "unknown", not the figure of its earlier scale.
    auto ruler = drawn (RegionType_Ruler, 0, 0, 30, 40, true);
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("LengthMicrons"), "25.0");
    ruler->measureRegion ({ { 0, 0 }, { 30, 40 } }, ruler->getOutline(), RegionType_Ruler, 0.0);
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("Length"), "50.0");
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("LengthMicrons"), "0");

    auto fresh = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, false));
    juce::Path line;
    line.addLineSegment ({ 0, 0, 30, 40 }, 1.5f);
    fresh->measureRegion ({ { 0, 0 }, { 30, 40 } }, line, RegionType_Ruler, 0.0);
    EXPECT_EQ (fresh->getElement()->getStringAttribute ("LengthMicrons"), "0");
    EXPECT_EQ (fresh->getLengthMicrons(), 0.0);

    // A freehand line: "%.9g", anchor A at the centre of its box.
    auto freehand = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, false));
    freehand->measureRegion ({ { 0, 0 }, { 3, 4 }, { 3, 10 } }, {}, RegionType_Freehand, 0.5);
    EXPECT_EQ (freehand->getElement()->getStringAttribute ("Length"), "11");
    EXPECT_EQ (freehand->getElement()->getStringAttribute ("Area"), "0");
    EXPECT_EQ (freehand->getAnchorA(), (juce::Point<double> (1.5, 5)));

    // Zoom written with "%.9g".
    freehand->setZoomAttribute (0.209962);
    EXPECT_EQ (freehand->getElement()->getStringAttribute ("Zoom"), "0.209962");
    freehand->setZoomAttribute (3.0);
    EXPECT_EQ (freehand->getElement()->getStringAttribute ("Zoom"), "3");
}

TEST (AnnotationRegion, CropIsGreyClipsToTheImageAndTellsItsListeners)
{
    struct Recorder : AnnotationPathListener
    {
        std::vector<juce::Rectangle<int>> heard;
        AnnotationPathListenerHandler* leaveFrom = nullptr;
        void pathBoundsChanged (const juce::Rectangle<int>& bounds) override
        {
            heard.push_back (bounds);
            if (leaveFrom != nullptr)
                leaveFrom->removeListener (this);
        }
    };

    auto crop = drawn (RegionType_Crop, -50, -40, 500, 300, true);
    EXPECT_TRUE (crop->isWholeView());
    crop->setLineColor (juce::Colours::red);
    EXPECT_EQ (crop->getLineColor(), juce::Colour (80, 80, 80));
    EXPECT_EQ (crop->getLabelEditor()->findColour (juce::TextEditor::backgroundColourId), juce::Colours::red);

    crop->setImageSize (400, 200);
    crop->setMicronsPerPixel (2.0);
    crop->clipToImage();
    EXPECT_EQ (crop->getVertexBounds(), juce::Rectangle<int> (0, 0, 400, 200));
    EXPECT_EQ (crop->getVertices().size(), 4u);
    EXPECT_EQ (crop->getElement()->getStringAttribute ("Length"), "1200.0");
    EXPECT_EQ (crop->getElement()->getStringAttribute ("LengthMicrons"), "2400.0");

    Recorder a, b;
    b.leaveFrom = crop.get();
    crop->addListener (&a);
    crop->addListener (&b);
    crop->addListener (&a);
    crop->notifyListeners (crop->getVertexBounds());
    crop->notifyListeners ({ 1, 2, 3, 4 });
    EXPECT_EQ (a.heard, (std::vector<juce::Rectangle<int>> { { 0, 0, 400, 200 }, { 1, 2, 3, 4 } }));
    EXPECT_EQ (b.heard, (std::vector<juce::Rectangle<int>> { { 0, 0, 400, 200 } }));
    crop->removeListener (&a);
}

TEST (AnnotationRegion, FollowsTheExactZoomAndTheRotation)
{
    auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (100, 100, 300, 200, 0.5));
    region->setImageSize (1000, 800);
    region->setSelectedAttribute (false);

    // The first value is the zoom the view shows; regions sit on the painted
    // tiles, which the exact zoom measures.
    region->zoomChanged (21.0, 20.996);
    EXPECT_EQ (region->getZoom(), 20.996);
    const auto bounds = region->getBounds();
    EXPECT_EQ (bounds.getX(), static_cast<int> (std::trunc (100.0f * static_cast<float> (0.20996) - 8.0f)));
    region->zoomChanged (25.0, 20.996);
    EXPECT_EQ (region->getBounds(), bounds);

    region->zoomChanged (50.0, 50.0);
    region->rotationChanged (1);
    EXPECT_EQ (region->getDisplayedImageSize(), juce::Point<int> (400, 500));
    // (100, 200) goes to (300, 50) before the layout's move.
    const auto [transform, scale] = region->getDisplayTransform();
    EXPECT_EQ (juce::Point<float> (100, 200).transformedBy (transform), juce::Point<float> (300, 50));
    EXPECT_EQ (scale, 0.5f);
    EXPECT_EQ (region->getBounds().getPosition(), juce::Point<int> (300 - 8, 50 - 8));
    EXPECT_EQ (region->getDisplayOutline().getBounds().getPosition(), juce::Point<float> (8, 8));

    region->setViewOffset (40, 30);
    region->updateBounds();
    EXPECT_EQ (region->getBounds().getPosition(), juce::Point<int> (300 - 8 + 40, 50 - 8 + 30));
}

TEST (AnnotationRegion, SnapshotSelectedRectangle)
{
    // (100, 100)-(301, 201) at 50 %: the shape spans view (50, 50)-(150.5, 100.5),
    // so its right and bottom edges run through pixel centres.
    WhiteView view;
    auto region = drawn (RegionType_Rectangle, 100, 100, 301, 201, true);
    region->setLineColor (juce::Colours::red);
    const auto image = snapshot (view, { region.get() });

    EXPECT_TRUE (isColour (image, 150, 75, black));   // the selection line
    EXPECT_TRUE (isColour (image, 149, 75, red));
    EXPECT_TRUE (isColour (image, 151, 75, red));
    EXPECT_TRUE (isColour (image, 100, 100, black));
    EXPECT_TRUE (isColour (image, 100, 99, red));
    EXPECT_TRUE (isColour (image, 152, 75, white));
    EXPECT_TRUE (isColour (image, 100, 75, white));   // inside: not filled

    // Handles: yellow at A (50, 50), green at B (150.5, 100.5), blue rims.
    EXPECT_TRUE (isColour (image, 51, 51, yellow));
    EXPECT_TRUE (isColour (image, 48, 48, yellow));
    EXPECT_TRUE (isColour (image, 151, 101, green));
    EXPECT_TRUE (isColour (image, 149, 99, green));
    int blueRim = 0;
    for (int y = 95; y <= 106; ++y)
        for (int x = 145; x <= 156; ++x)
        {
            const auto c = at (image, x, y);
            blueRim += c.b > std::max (c.r, c.g) + 60 ? 1 : 0;
        }
    EXPECT_GT (blueRim, 8);
    takeOff (view);

    // Not selected: no black line, no handles.
    auto plain = drawn (RegionType_Rectangle, 100, 100, 301, 201, false);
    plain->setLineColor (juce::Colours::red);
    const auto unselected = snapshot (view, { plain.get() });
    EXPECT_TRUE (isColour (unselected, 150, 75, red));
    for (int y = 0; y < unselected.getHeight(); ++y)
        for (int x = 0; x < unselected.getWidth(); ++x)
        {
            const auto c = at (unselected, x, y);
            ASSERT_FALSE (c.g > 200 && c.r < 100) << "a green handle at " << x << ", " << y;
            ASSERT_FALSE (c.b > std::max (c.r, c.g) + 60) << "a handle rim at " << x << ", " << y;
        }
    takeOff (view);
}

TEST (AnnotationRegion, SnapshotEmptyLabelDrawsNothingATypedOneReadsOnItsColour)
{
    // A selected rectangle with an empty label: right of the shape, where
    // the label's box lies, the view stays white.
    WhiteView view;
    auto region = drawn (RegionType_Rectangle, 100, 100, 301, 201, true);
    region->setLineColor (juce::Colours::lime);
    const auto empty = snapshot (view, { region.get() });
    auto* editor = region->getLabelEditor();
    ASSERT_FALSE (editor->getBounds().isEmpty());
    const auto box = editor->getBounds() + region->getPosition();
    EXPECT_GT (box.getX(), 155);
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            ASSERT_TRUE (isColour (empty, x, y, white, 0));

    // Opened for typing, then holding text: the box in the layer's colour,
    // its text in black; on a dark blue layer, in white.
    region->startLabelEditing();
    editor->setText ("MMMM", false);
    region->commitLabel();
    for (const auto& [layer, ink] : { std::pair (juce::Colours::lime, black), std::pair (juce::Colour (0, 0, 160), white) })
    {
        SCOPED_TRACE (layer.toDisplayString (false).toStdString());
        region->setLineColor (layer);
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
        const auto label = editor->getBounds() + region->getPosition();
        int fill = 0, inked = 0;
        for (int y = label.getY() + 2; y < label.getBottom() - 2; ++y)
            for (int x = label.getX() + 2; x < label.getRight() - 2; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                fill += c == layer ? 1 : 0;
                inked += isColour (image, x, y, ink, 40) ? 1 : 0;
            }
        EXPECT_GT (fill, label.getWidth() * label.getHeight() / 3);
        EXPECT_GT (inked, 40);
    }

    // Emptied again: nothing drawn once more.
    region->startLabelEditing();
    editor->setText ({}, false);
    region->commitLabel();
    const auto emptied = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            ASSERT_TRUE (isColour (emptied, x, y, white, 0));
    takeOff (view);
}

TEST (AnnotationRegion, SnapshotCropIsGreyWithFourHandlesAndTheIcon)
{
    WhiteView view;
    auto crop = drawn (RegionType_Crop, 100, 100, 301, 201, true);
    crop->setLineColor (juce::Colours::red);
    const auto image = snapshot (view, { crop.get() });

    EXPECT_TRUE (isColour (image, 149, 75, cropGrey));
    EXPECT_TRUE (isColour (image, 150, 75, black));
    for (const auto& corner : { juce::Point<int> (51, 51), { 151, 101 }, { 51, 101 }, { 151, 51 } })
        EXPECT_TRUE (isColour (image, corner.x, corner.y, yellow)) << corner.toString();

    // No red in the shape (the label box to its right takes the colour as
    // its background); the icon in a 32 x 32 box about the middle of A and B.
    const juce::Rectangle<int> iconBox (84, 59, 34, 34);
    int iconDark = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < 156; ++x)
        {
            const auto c = at (image, x, y);
            ASSERT_FALSE (c.r > c.g + 60 && c.r > c.b + 60) << x << ", " << y;
            if (iconBox.contains (x, y) && c.r == c.g && c.g == c.b && std::abs (c.r - 0x30) <= 4)
                ++iconDark;
        }
    EXPECT_GT (iconDark, 40);
    takeOff (view);
}

TEST (AnnotationRegion, SnapshotGraphHasNoBlackLine)
{
    WhiteView view;
    auto graph = drawn (RegionType_Graph, 100, 151, 301, 151, true);
    graph->setLineColor (juce::Colours::red);
    const auto image = snapshot (view, { graph.get() });

    // The band (2 image pixels, 1 on screen) stroked 3 wide: red through and
    // through, never black.
    for (int x = 60; x <= 140; ++x)
        for (int y = 72; y <= 79; ++y)
        {
            const auto c = at (image, x, y);
            ASSERT_FALSE (c.r < 100 && c.g < 100 && c.b < 100) << x << ", " << y;
        }
    EXPECT_TRUE (isColour (image, 100, 75, red));
    EXPECT_TRUE (isColour (image, 51, 76, yellow));
    EXPECT_TRUE (isColour (image, 151, 76, green));
    takeOff (view);
}

TEST (AnnotationRegion, SnapshotRulerWithTicksAndLabel)
{
    ScriptedDialogs dialogs;
    WhiteView view;
    AnnotationSet doc;
    doc.setMicronsPerPixel (0.5, false);
    auto ruler = drawn (RegionType_Ruler, 100, 101, 301, 101, true);
    doc.addRegionToCurrentLayer (ruler.get());
    doc.getLayers()[0].setColor (juce::Colours::yellow);
    view.document = &doc;
    view.scale = 0.5f;
    const auto image = snapshot (view, { ruler.get() });

    // The line at y = 50.5 in grey, 1.5 wide, without a selection line.
    EXPECT_TRUE (isColour (image, 75, 50, rulerGrey));
    EXPECT_TRUE (isColour (image, 75, 48, white));

    // Ticks across each end: k is half the height of "X" in the label font.
    juce::AttributedString x ("X");
    x.setFont (juce::Font (14.0f));
    juce::TextLayout layout;
    layout.createLayout (x, 220.0f);
    const int k = static_cast<int> (layout.getHeight() / 2.0f);
    for (const int endX : { 50, 150 })
    {
        const auto nearEnd = at (image, endX, 50 - k + 1);
        EXPECT_LT (nearEnd.r, 200) << "tick at x = " << endX;
        EXPECT_TRUE (isColour (image, endX, 50 - k - 3, white)) << "tick at x = " << endX;
    }

    // The label: "100.5 um" (201 pixels at 0.5 um/px) in a box of the layer's
    // colour framed in black, where it keeps clear of the ruler's ends: the
    // ruler is shorter than twice the box, so just below them.
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("LengthMicrons"), "100.5");
    juce::AttributedString label ("100.5 um");
    label.setFont (juce::Font (14.0f));
    juce::TextLayout labelLayout;
    labelLayout.createLayout (label, 220.0f);
    const float lw = labelLayout.getWidth(), lh = labelLayout.getHeight();
    const auto place = ruler_label::place ({ 50.0f, 50.5f }, { 150.5f, 50.5f }, lw, lh, AnnotationPath::rulerEndReach());
    const float lx = place.x, ly = place.y;
    EXPECT_FLOAT_EQ (lx, 100.25f);
    EXPECT_FLOAT_EQ (ly, 50.5f + AnnotationPath::rulerEndReach() + 2.0f);
    int yellowish = 0, dark = 0, area = 0;
    for (int yy = static_cast<int> (ly); yy < static_cast<int> (ly + lh); ++yy)
        for (int xx = static_cast<int> (lx); xx < static_cast<int> (lx + lw); ++xx)
        {
            const auto c = at (image, xx, yy);
            ++area;
            yellowish += c.r > 200 && c.g > 200 && c.b < 80 ? 1 : 0;
            dark += c.r < 80 && c.g < 80 ? 1 : 0;
        }
    EXPECT_GT (yellowish, area / 2);
    // The frame, 1 pixel inside (x - 2, y - 2, w + 4, h + 4).
    int framed = 0;
    for (int yy = static_cast<int> (ly) + 2; yy < static_cast<int> (ly + lh) - 2; ++yy)
        framed += at (image, static_cast<int> (lx) - 2, yy).r < 100 ? 1 : 0;
    EXPECT_EQ (framed, static_cast<int> (ly + lh) - 2 - (static_cast<int> (ly) + 2));
    EXPECT_GT (dark, 30);   // the text
    view.document = nullptr;
    takeOff (view);
}

// Without a scale the same ruler is labelled in pixels ("201.0 px", the
// micron figure 0), and a ruler a few pixels long on the screen (6.25 %)
// has its label clear of its ends, where the ticks and handles are.
TEST (AnnotationRegion, SnapshotRulerLabelInPixelsAndClearOfShortRulersEnds)
{
    ScriptedDialogs dialogs;
    WhiteView view;
    AnnotationSet doc;
    doc.setMicronsPerPixel (0.0, true);
    auto ruler = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    juce::Path outline;
    outline.addLineSegment ({ 100.0f, 101.0f, 301.0f, 101.0f }, 1.5f);
    ruler->measureRegion ({ { 100, 101 }, { 301, 101 } }, outline, RegionType_Ruler, 0.0);
    ruler->setSelectedAttribute (false);
    doc.addRegionToCurrentLayer (ruler.get());
    ruler->setSelectedAttribute (false);
    doc.getLayers()[0].setColor (juce::Colours::yellow);
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("LengthMicrons"), "0");
    view.document = &doc;

    auto yellowish = [] (Rgb c) { return c.r > 200 && c.g > 200 && c.b < 80; };
    auto textWidth = [] (const char* text)
    {
        juce::AttributedString label (text);
        label.setFont (juce::Font (14.0f));
        juce::TextLayout layout;
        layout.createLayout (label, 220.0f);
        return layout.getWidth();
    };

    // At 50 %: the box below the ruler's middle, as wide as "201.0 px" (its
    // frame's right edge 2 past the text), not "100.5 um".
    view.scale = 0.5f;
    auto image = snapshot (view, { ruler.get() });
    const int row = static_cast<int> (50.5f + AnnotationPath::rulerEndReach() + 2.0f) + 8;
    int right = 399;
    while (right > 100 && at (image, right, row).r > 100)
        --right;
    EXPECT_NEAR (right, 100.25f + textWidth ("201.0 px") + 1.5f, 1.5f);
    EXPECT_GT (std::abs (textWidth ("201.0 px") - textWidth ("100.5 um")), 3.0f);
    takeOff (view);

    // At 6.25 % the ruler is 12.6 pixels long: nothing of the box comes
    // within the ends' reach, yet the box is drawn.
    view.scale = 0.0625f;
    view.setBounds (0, 0, 400, 300);
    image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const float reach = AnnotationPath::rulerEndReach();
    int inBox = 0, nearEnds = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
        {
            if (! yellowish (at (image, x, y)))
                continue;
            ++inBox;
            for (const float endX : { 100.0f * 0.0625f, 301.0f * 0.0625f })
                if (std::abs (x + 0.5f - endX) < reach && std::abs (y + 0.5f - 101.0f * 0.0625f) < reach)
                    ++nearEnds;
        }
    EXPECT_GT (inBox, 200);
    EXPECT_EQ (nearEnds, 0);
    view.document = nullptr;
}

TEST (AnnotationRegion, SnapshotNegativeRoaDashes)
{
    WhiteView view;
    auto region = drawn (RegionType_Rectangle, 100, 100, 301, 201, false);
    region->setLineColor (juce::Colours::red);
    region->getElement()->setAttribute ("NegativeROA", "1");
    const auto image = snapshot (view, { region.get() });

    // Along the right edge (x = 150.5) dashes and gaps of 4 pixels alternate.
    std::string pattern;
    for (int y = 56; y < 96; ++y)
    {
        const auto c = at (image, 150, y);
        pattern += c.r < 60 ? 'B' : (c.r > 200 && c.g < 60 ? 'r' : '?');
    }
    int dashes = 0;
    for (size_t i = 1; i < pattern.size(); ++i)
        dashes += pattern[i] == 'B' && pattern[i - 1] != 'B' ? 1 : 0;
    EXPECT_GE (dashes, 4) << pattern;
    EXPECT_NE (pattern.find ("BBB"), std::string::npos) << pattern;
    EXPECT_NE (pattern.find ("rrr"), std::string::npos) << pattern;
    EXPECT_EQ (pattern.find ("BBBBBB"), std::string::npos) << pattern;
    takeOff (view);
}

TEST (AnnotationRegion, SnapshotArrowIsFilledAndFarZoomsDrawThinLines)
{
    // An arrow from (301, 201) to (101, 101), head at the first vertex: the
    // head is filled.
    WhiteView view;
    auto arrow = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
    juce::Path outline;
    outline.addArrow ({ 301.0f, 201.0f, 101.0f, 101.0f }, 2.0f, 0.15f * 223.6f, 0.2f * 223.6f);
    arrow->measureRegion ({ { 101, 101 }, { 301, 201 } }, outline, RegionType_Arrow, 0.5);
    arrow->setSelectedAttribute (false);
    arrow->setLineColor (juce::Colours::red);
    const auto image = snapshot (view, { arrow.get() });
    // Inside the head, about 10 % of the length back from its tip (50.5, 50.5).
    EXPECT_TRUE (isColour (image, 59, 55, red));
    EXPECT_TRUE (isColour (image, 60, 54, red));
    takeOff (view);

    // Lines are 3 pixels wide on screen, 1.5 when the view shows an eighth
    // of the image's pixels or less.
    auto countAcross = [&] (double zoom) {
        WhiteView v;
        auto rectangle = drawn (RegionType_Rectangle, 400, 200, 3000, 2000, false);
        rectangle->setLineColor (juce::Colours::red);
        rectangle->setImageSize (4000, 3000);
        v.setBounds (0, 0, 600, 400);
        v.addListener (rectangle.get());
        v.addAndMakeVisible (rectangle.get());
        v.notifyZoomChanged (zoom, zoom);
        const auto shot = v.createComponentSnapshot (v.getLocalBounds(), true, 1.0f);
        // Summed coverage across the left edge (x = 400 in the image), half-way down.
        const int edge = static_cast<int> (400 * zoom / 100);
        double coverage = 0.0;
        for (int x = edge - 8; x <= edge + 8; ++x)
            coverage += (255 - at (shot, x, static_cast<int> (1000 * zoom / 100)).g) / 255.0;
        v.removeListener (rectangle.get());
        v.removeChildComponent (rectangle.get());
        return coverage;
    };
    EXPECT_NEAR (countAcross (12.6), 3.0, 0.2);
    EXPECT_NEAR (countAcross (12.5), 1.5, 0.2);
}
