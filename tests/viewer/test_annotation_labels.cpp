// Region labels the document draws: what a box shows of its text, labels
// drawn without a component each where a user can read them and none where
// too many lie in view, a label far longer than its box kept and written
// back as read, and a drawn label answering the pointer on the image view
// (a press is the label's, a double click opens it for typing).

#include "annotations/AnnotationSet.h"
#include "annotations/LabelText.h"
#include "views/ImageView.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "ViewportFakes.h"

#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace annotationtest;

namespace
{
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    // A layer of cells: squares of 10 pixels every 20, in rows of columns,
    // labelled "cell N", in magenta; the file as a tool writes it.
    std::string cellFile (int columns, int rows)
    {
        std::string text = "<Annotations MicronsPerPixel=\"0.25\">\n<Annotation Id=\"1\" LineColor=\"16711935\"><Regions>\n";
        int id = 0;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
            {
                const int x = 20 * column, y = 20 * row;
                ++id;
                text += "<Region Id=\"" + std::to_string (id) + "\" Type=\"1\" Zoom=\"1\" Selected=\"0\" Text=\"cell "
                        + std::to_string (id) + "\"><Vertices><Vertex X=\"" + std::to_string (x) + "\" Y=\""
                        + std::to_string (y) + "\"/><Vertex X=\"" + std::to_string (x + 10) + "\" Y=\"" + std::to_string (y)
                        + "\"/><Vertex X=\"" + std::to_string (x + 10) + "\" Y=\"" + std::to_string (y + 10)
                        + "\"/><Vertex X=\"" + std::to_string (x) + "\" Y=\"" + std::to_string (y + 10)
                        + "\"/></Vertices></Region>\n";
            }
        return text + "</Regions></Annotation>\n</Annotations>\n";
    }

    // What the document draws over a white image of the visible area.
    juce::Image drawn (AnnotationSet& document, juce::Rectangle<int> area)
    {
        juce::Image shot (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (shot);
        g.fillAll (juce::Colours::white);
        g.setOrigin (-area.getPosition());
        document.paintRegions (g, area);
        document.paintLabels (g, area);
        return shot;
    }

    int countPixels (const juce::Image& shot, const std::function<bool (juce::Colour)>& what)
    {
        int n = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                n += what (shot.getPixelAt (x, y)) ? 1 : 0;
        return n;
    }

    bool isBlack (juce::Colour c)
    {
        return c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() < 40;
    }
}

//==============================================================================
TEST (LabelText, WhatABoxShows)
{
    const auto font = label_text::font();
    const auto repeated = [] (const char* utf8, int times) {
        return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
    };
    struct Case
    {
        const char* what;
        juce::String text;
        const char* lines;   // null: only the rules below
        bool cut;
    };
    const Case cases[] = {
        { "empty", "", "", false },
        { "a word", "cell 12", "cell 12", false },
        { "lines of its own", "a\r\nb\rc\nd", "a\nb\nc\nd", false },
        { "empty lines at the end", "Tumour\n\n\n", "Tumour", false },
        { "blanks before", "  margin", "  margin", false },
        { "blanks only", "   ", "   ", false },
        { "words past a line", repeated ("tumour margin ", 40), nullptr, true },
        { "a word wider than a line", repeated ("x", 400), nullptr, true },
        { "a script without spaces", repeated ("\xe8\x85\xab\xe7\x98\x8d\xe7\xb4\xb0\xe8\x83\x9e", 500), nullptr, true },
        { "eleven lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", nullptr, true },
        { "ten lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", false },
        { "millions of characters", repeated ("\xd0\xb6", 3000000), nullptr, true },
        { "thousands of zero-width marks", "a" + repeated ("\xcc\x81", 5000), nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto shown = label_text::shownLines (c.text);
        if (c.lines != nullptr)
            EXPECT_EQ (shown.lines, juce::String (c.lines));
        EXPECT_EQ (shown.cut, c.cut);
        EXPECT_EQ (shown.lines.endsWith (ellipsis), c.cut);

        juce::StringArray lines;
        lines.addLines (shown.lines);
        if (c.text.isNotEmpty())
            EXPECT_EQ (shown.lineCount, lines.size());
        EXPECT_LE (shown.lineCount, label_text::mostLines);
        EXPECT_FLOAT_EQ (shown.height, 14.0f * static_cast<float> (shown.lineCount));
        EXPECT_LE (shown.width, 220.0f);
        EXPECT_LE (shown.lines.length(), label_text::mostCharactersLookedAt + label_text::mostLines + 1);
        float widest = 0.0f;
        for (const auto& line : lines)
            widest = std::max (widest, font.getStringWidthFloat (line.trimEnd()));
        EXPECT_NEAR (shown.width, widest, 1.0f);
        // What is shown is the start of the text, broken at blanks where a
        // word fits on a line.
        const auto start = shown.lines.upToLastOccurrenceOf (c.cut ? ellipsis : "", false, false);
        EXPECT_TRUE (c.text.replace ("\r\n", "\n").replaceCharacter ('\r', '\n').removeCharacters (" \n").startsWith (
            start.removeCharacters (" \n")));
    }

    // Words stay whole where they fit on a line.
    const auto words = label_text::shownLines (repeated ("tumour margin ", 40));
    juce::StringArray lines;
    lines.addLines (words.lines.upToLastOccurrenceOf (ellipsis, false, false));
    for (int i = 0; i < lines.size() - 1; ++i)
        EXPECT_TRUE (lines[i].trimEnd().endsWith ("tumour") || lines[i].trimEnd().endsWith ("margin")) << lines[i];
    EXPECT_EQ (lines.size(), label_text::mostLines);

    EXPECT_TRUE (label_text::isEditable (repeated ("\xd0\xb6", 10000)));
    EXPECT_FALSE (label_text::isEditable (repeated ("\xd0\xb6", 10001)));
    EXPECT_TRUE (label_text::isEditable (repeated ("x", 10000)));
    EXPECT_FALSE (label_text::isEditable (repeated ("x", 10001)));
}

//==============================================================================
TEST (AnnotationLabels, DrawnWithoutAComponentEachWhereTheyCanBeRead)
{
    // 10,000 labelled cells: seen whole, no label is drawn (they would
    // cover one another); zoomed in, the few hundred in view are, and no
    // region is a component for it.
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("cell-labels");
    const std::string path = dir + "/slide.xml";
    testfiles::writeFile (path, cellFile (100, 100));
    AnnotationSet document;
    ASSERT_TRUE (document.loadFromFile (2000, 2000, path));
    FakeView view;
    view.setBounds (0, 0, 1000, 1000);
    document.attachRegions (view, view);
    const auto& regions = document.getLayers()[0].getRegions();
    ASSERT_EQ (regions.size(), 10000u);

    const auto noEditors = [&] {
        for (const auto& region : regions)
            if (region->hasLabelEditor())
                return false;
        return true;
    };

    // Fitted: every label in view, none drawn; an empty visible area (the
    // image view's before its viewport polls it) is the whole view.
    view.notifyZoomChanged (50.0, 50.0);
    EXPECT_FALSE (document.areLabelsShown());
    document.setVisibleArea ({});
    EXPECT_FALSE (document.areLabelsShown());
    EXPECT_EQ (countPixels (drawn (document, view.getLocalBounds()), isBlack), 0);
    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_TRUE (noEditors());

    // At 200 %, a window of 780 x 780 pixels shows 400 cells: their labels
    // are drawn; 20 pixels more show another row, too many.
    view.notifyZoomChanged (200.0, 200.0);
    document.setVisibleArea ({ 0, 0, 780, 800 });
    EXPECT_FALSE (document.areLabelsShown());
    document.setVisibleArea ({ 0, 0, 780, 780 });
    EXPECT_TRUE (document.areLabelsShown());
    const auto shot = drawn (document, { 0, 0, 780, 780 });
    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_TRUE (noEditors());

    // Each cell's label box: outlined in black right of its cell, filled in
    // the layer's magenta, black text on it.
    for (const int id : { 1, 2, 101, 215, 1815 })
    {
        SCOPED_TRACE (id);
        auto* region = regions[static_cast<size_t> (id - 1)].get();
        const int column = (id - 1) % 100, row = (id - 1) / 100;
        const auto box = region->getDrawnLabelBounds ({});
        EXPECT_EQ (box.getX(), 40 * column + 20 + 8);
        EXPECT_EQ (box.getY(), 40 * row + 20 - 12);
        EXPECT_EQ (box.getHeight(), 14 + 8);
        EXPECT_NEAR (box.getWidth(), label_text::font().getStringWidthFloat (region->getText()) + 10.0f, 1.0f);
        EXPECT_TRUE (isBlack (shot.getPixelAt (box.getX(), box.getCentreY())));
        EXPECT_TRUE (isBlack (shot.getPixelAt (box.getCentreX(), box.getY())));
        EXPECT_EQ (shot.getPixelAt (box.getX() + 2, box.getY() + 2), juce::Colour (255, 0, 255));
        int ink = 0;
        for (int y = box.getY() + 2; y < box.getBottom() - 2; ++y)
            for (int x = box.getX() + 2; x < box.getRight() - 2; ++x)
                ink += isBlack (shot.getPixelAt (x, y)) ? 1 : 0;
        EXPECT_GT (ink, 15);
    }
    // At the right edge of what is shown, a label lies left of its cell;
    // panned so that the cell is well inside, it lies right of it again, on
    // the screen as well as where a pointer finds it.
    const juce::Rectangle<int> shown (0, 0, 780, 780), panned (200, 0, 780, 780);
    EXPECT_EQ (regions[1818]->getDrawnLabelBounds (shown).getRight(), 40 * 18 - 8);
    document.setVisibleArea (panned);
    ASSERT_TRUE (document.areLabelsShown());
    const auto pannedShot = drawn (document, panned);
    const auto moved = regions[1818]->getDrawnLabelBounds (panned);
    EXPECT_EQ (moved.getX(), 40 * 18 + 20 + 8);
    EXPECT_EQ (pannedShot.getPixelAt (moved.getX() + 2 - panned.getX(), moved.getY() + 2), juce::Colour (255, 0, 255));
    EXPECT_TRUE (document.labelAt (moved.getCentre()));
    document.setVisibleArea (shown);

    // Selected, a cell becomes the one component, its label an editor that
    // shows what was drawn.
    auto* chosen = regions[214].get();
    document.selectRegionAt (chosen->getBounds().getPosition() + juce::Point<int> (8, 8));
    ASSERT_TRUE (chosen->isSelected());
    EXPECT_EQ (view.getNumChildComponents(), 1);
    EXPECT_EQ (chosen->getParentComponent(), &view);
    EXPECT_EQ (chosen->getLabelEditor()->getText(), "cell 215");
    EXPECT_EQ (chosen->getLabelEditor()->getBounds() + chosen->getPosition(), chosen->getDrawnLabelBounds (shown));
    document.detachRegions (view, view);
}

//==============================================================================
TEST (AnnotationLabels, AFarLongerLabelShowsWhatFitsAndIsWrittenBackAsRead)
{
    // One region whose label is a million characters (letters and
    // character references): its box shows ten lines, selecting it makes
    // an editor of what the box shows, typing is refused, and the file (as
    // the viewer writes it) is written back as it was read, byte for byte.
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("long-label");
    const std::string path = dir + "/slide.xml";
    const std::string first = dir + "/first.xml";
    std::string label;
    for (int i = 0; i < 100000; ++i)
        label += i % 10 == 0 ? "&#1078;" : "\xd0\xb6";
    const std::string text = "<Annotations MicronsPerPixel=\"0.25\">\n  <Annotation Id=\"1\" LineColor=\"255\">\n    <Regions>\n"
                             "      <Region Id=\"1\" Type=\"1\" Zoom=\"1\" Selected=\"0\" Text=\"" + label + label + label + label
                             + label + label + label + label + label + label
                             + "\"><Vertices><Vertex X=\"100\" Y=\"100\"/><Vertex X=\"300\" Y=\"100\"/>"
                               "<Vertex X=\"300\" Y=\"200\"/><Vertex X=\"100\" Y=\"200\"/></Vertices></Region>\n"
                               "    </Regions>\n  </Annotation>\n</Annotations>\n";
    testfiles::writeFile (first, text);
    {
        AnnotationSet written;
        ASSERT_TRUE (written.loadFromFile (1000, 800, first));
        ASSERT_TRUE (written.saveToFile (path).ok);
    }
    const auto asWritten = readText (path);
    ASSERT_NE (asWritten.find (label + label), std::string::npos);

    AnnotationSet document;
    ASSERT_TRUE (document.loadFromFile (1000, 800, path));
    auto* region = document.getLayers()[0].getRegions()[0].get();
    ASSERT_EQ (region->getText().length(), 1000000);
    FakeView view;
    view.setBounds (0, 0, 1000, 800);
    document.attachRegions (view, view);
    view.notifyZoomChanged (100.0, 100.0);

    // Drawn: ten lines at most, the last ending in an ellipsis.
    const auto shot = drawn (document, view.getLocalBounds());
    const auto box = region->getDrawnLabelBounds ({});
    EXPECT_EQ (box.getHeight(), 10 * 14 + 8);
    EXPECT_LE (box.getWidth(), 230);
    EXPECT_TRUE (region->getShownLabel().lines.endsWith (ellipsis));
    EXPECT_TRUE (isBlack (shot.getPixelAt (box.getX(), box.getCentreY())));
    EXPECT_EQ (view.getNumChildComponents(), 0);

    // Selected: its editor holds what the box shows, not the million.
    document.selectRegionAt ({ 108, 108 });
    ASSERT_TRUE (region->isSelected());
    EXPECT_EQ (region->getLabelEditor()->getText(), region->getShownLabel().lines);
    region->startLabelEditing();
    EXPECT_TRUE (region->getLabelEditor()->isReadOnly());
    ASSERT_EQ (dialogs.shown.size(), 1u);
    EXPECT_EQ (dialogs.shown[0].title, "Label Too Long");
    document.commitSelectedLabels();
    document.selectRegionAt ({ 900, 700 });   // beside it: still selected
    region->setSelectedById (-1);
    EXPECT_FALSE (document.isModified());
    EXPECT_EQ (region->getText().length(), 1000000);

    ASSERT_TRUE (document.saveToFile (path).ok);
    EXPECT_TRUE (readText (path) == asWritten);
    document.detachRegions (view, view);
}

//==============================================================================
TEST (AnnotationLabels, ADrawnLabelAnswersThePointerOnTheImageView)
{
    // On the image view a press on a drawn label is the label's: the cell
    // under it is not selected. A double click opens it for typing, in an
    // editor of its own; Return keeps what was typed, and once done with,
    // the label is drawn by the document again.
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("label-pointer");
    const std::string slide = dir + "/slide.tif";
    ASSERT_TRUE (slidefixtures::writeTiledTiff (slide, 800, 600, 128, 3, 8, false, false, 1));
    testfiles::writeFile (dir + "/slide.xml", cellFile (30, 20));
    ImageView view;
    ASSERT_TRUE (view.load (slide, 0, 2000, 2000));
    ASSERT_TRUE (waitForAnnotations (view.getAnnotationDocument()));
    auto* document = view.getAnnotationSet();
    ASSERT_NE (document, nullptr);
    const auto& regions = document->getLayers()[0].getRegions();
    ASSERT_EQ (regions.size(), 600u);
    while (view.getExactZoomPercent() < 200.0)
        view.zoomIn();
    const juce::Rectangle<int> shown (view.getMarginX(), view.getMarginY(), 780, 700);
    view.setVisibleAnnotationArea (shown);
    ASSERT_TRUE (document->areLabelsShown());
    view.createComponentSnapshot (shown);

    auto* cell = regions[31].get();   // "cell 32", second row, second column
    const auto box = cell->getDrawnLabelBounds (shown);
    ASSERT_FALSE (box.isEmpty());
    using viewportfakes::left;
    using viewportfakes::mouseEvent;
    const auto at = box.getCentre();

    // The press and release of a click on the label select nothing, not
    // even the cell under it ("cell 33", from 80 to 100 on the view).
    ASSERT_TRUE (juce::Rectangle<int> (view.getMarginX() + 80, view.getMarginY() + 40, 20, 20).contains (at));
    view.mouseDown (mouseEvent (view, at.x, at.y, left));
    view.mouseUp (mouseEvent (view, at.x, at.y, left));
    for (const auto& region : regions)
        ASSERT_FALSE (region->isSelected());
    EXPECT_EQ (view.getNumChildComponents(), 0);

    // A double click opens it for typing: the whole text, in its editor,
    // the word under the pointer taken.
    const juce::Point<int> onWord (box.getX() + 10, box.getCentreY());
    view.mouseDown (mouseEvent (view, onWord.x, onWord.y, left));
    view.mouseUp (mouseEvent (view, onWord.x, onWord.y, left));
    view.mouseDoubleClick (mouseEvent (view, onWord.x, onWord.y, left));
    ASSERT_EQ (cell->getParentComponent(), &view);
    auto* editor = cell->getLabelEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_FALSE (editor->isReadOnly());
    EXPECT_EQ (editor->getText(), "cell 32");
    EXPECT_EQ (editor->getHighlightedText(), "cell");
    EXPECT_FALSE (cell->isSelected());

    // Typed, then Return: the label is the text typed, the document changed.
    editor->moveCaretToEnd();
    editor->insertTextAtCaret (" mitosis");
    cell->textEditorReturnKeyPressed (*editor);
    EXPECT_EQ (cell->getText(), "cell 32 mitosis");
    EXPECT_TRUE (document->isModified());
    EXPECT_TRUE (editor->isReadOnly());

    // Done with, it leaves the view at the next poll and is drawn again,
    // with its new text, where the editor was (under the labels of the
    // cells after it).
    view.setVisibleAnnotationArea (shown);
    EXPECT_EQ (cell->getParentComponent(), nullptr);
    EXPECT_FALSE (cell->hasLabelEditor());
    EXPECT_EQ (view.getNumChildComponents(), 0);
    const auto shot = view.createComponentSnapshot (shown);
    const auto newBox = cell->getDrawnLabelBounds (shown);
    EXPECT_EQ (newBox.getPosition(), box.getPosition());
    EXPECT_GT (newBox.getWidth(), box.getWidth());
    EXPECT_TRUE (isBlack (shot.getPixelAt (newBox.getX() - shown.getX(), newBox.getCentreY() - shown.getY())));
    EXPECT_TRUE (dialogs.shown.empty());
}
