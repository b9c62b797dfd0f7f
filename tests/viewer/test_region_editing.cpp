// Working with regions on a view: handles that take presses only on a
// selected region, reshaping through the handles at any rotation, the crop
// area and profile line kept inside the image, what an edit reports and to
// which document, labels, selection by click and deleting the selected
// region.

#include "annotations/AnnotationTools.h"

#include "AnnotationTestUtils.h"
#include "RegionEditingScene.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <string>

using namespace editingtest;

namespace
{
    std::vector<juce::Point<double>> vertices (const AnnotationPath& region)
    {
        return region.getVertices();
    }

    using V = std::vector<juce::Point<double>>;

    AnnotationPath* rectangle (double x0, double y0, double x1, double y1)
    {
        return annotationtest::makeRectangle (x0, y0, x1, y1, 0.5);
    }

    AnnotationPath* shape (int32_t type, V points, const juce::Path& outline)
    {
        auto* region = AnnotationPath::create (true, type != RegionType_Crop);
        region->measureRegion (points, outline, type, 0.5);
        return region;
    }

    AnnotationPath* crop (double x0, double y0, double x1, double y1)
    {
        juce::Path outline;
        outline.addRectangle (juce::Rectangle<double> (x0, y0, x1 - x0, y1 - y0).toFloat());
        return shape (RegionType_Crop, { { x0, y0 }, { x1, y1 } }, outline);
    }

    // The profile line along row y, as the view builds it.
    AnnotationPath* profileLine (double y, double x0, double x1)
    {
        juce::Path outline;
        outline.addLineSegment (juce::Line<double> (x0, y, x1, y).toFloat(), 2.0f);
        return shape (RegionType_Graph, { { x0, y }, { x1, y + 1 } }, outline);
    }

    // A rectangle as files hold it: its four corners.
    std::string rectangleXml (int id, int x0, int y0, int x1, int y1, bool selected)
    {
        auto vertex = [] (int x, int y) { return "<Vertex X=\"" + std::to_string (x) + "\" Y=\"" + std::to_string (y) + "\"/>"; };
        return "<Region Id=\"" + std::to_string (id) + "\" Type=\"1\" Zoom=\"1\" Selected=\"" + (selected ? "1" : "0")
               + "\"><Vertices>" + vertex (x0, y0) + vertex (x1, y0) + vertex (x1, y1) + vertex (x0, y1)
               + "</Vertices></Region>";
    }

    // One layer of three rectangles, the one at index selected (-1: none).
    std::string threeInALayer (int selected)
    {
        return "<Annotations MicronsPerPixel=\"0.5\"><Annotation Id=\"1\" LineColor=\"65280\"><Regions>"
               + rectangleXml (1, 100, 100, 300, 200, selected == 0) + rectangleXml (2, 400, 100, 500, 200, selected == 1)
               + rectangleXml (3, 100, 300, 300, 400, selected == 2) + "</Regions></Annotation></Annotations>";
    }

    const std::string threeRectangles = threeInALayer (2);
    const std::string firstOfThreeSelected = threeInALayer (0);
    const std::string noneSelected = threeInALayer (-1);
    const std::string onlyOne = "<Annotations MicronsPerPixel=\"0.5\"><Annotation Id=\"1\"><Regions>"
                                + rectangleXml (1, 100, 100, 300, 200, true) + "</Regions></Annotation></Annotations>";
}

TEST (RegionEditing, HandlesTakePressesOnlyOnASelectedRegion)
{
    RecordingSink sink;
    Scene scene;
    auto first = qn_ptr<AnnotationPath>::adopt (rectangle (100, 100, 300, 200));
    auto second = qn_ptr<AnnotationPath>::adopt (rectangle (400, 300, 600, 500));
    scene.addToDocument (first.get());
    scene.addToDocument (second.get());   // selected alone now

    const auto corner = scene.viewPoint (100, 100);
    const auto holderPoint = (corner + scene.view.getPosition().toFloat()).roundToInt();
    // Not selected, the region is drawn by its document and takes nothing.
    EXPECT_EQ (first->getParentComponent(), nullptr);
    EXPECT_EQ (scene.holder.getComponentAt (holderPoint), &scene.view);

    // A click on its corner selects it: now its handles take presses.
    scene.view.document.selectRegionAt (corner.roundToInt());
    ASSERT_TRUE (first->isSelected());
    EXPECT_TRUE (first->hitTest (toRegion (*first, corner).roundToInt().x, toRegion (*first, corner).roundToInt().y));
    EXPECT_EQ (scene.holder.getComponentAt (holderPoint), first.get());
    // The outline between the handles is the view's: it selects on release.
    const auto edge = (scene.viewPoint (200, 100) + scene.view.getPosition().toFloat()).roundToInt();
    EXPECT_EQ (scene.holder.getComponentAt (edge), &scene.view);
}

TEST (RegionEditing, ReshapingThroughAHandleInEveryRotation)
{
    // B of a rectangle from (100, 100) to (300, 200) dragged by (20, 10)
    // screen pixels at zoom 50: the image moves twice as far, turned back.
    struct Case
    {
        int rotation;
        juce::Point<double> newB;
    };
    const Case cases[] = {
        { 0, { 340, 220 } },
        { 1, { 320, 160 } },
        { 2, { 260, 180 } },
        { 3, { 280, 240 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rotation);
        RecordingSink sink;
        Scene scene (c.rotation);
        auto region = qn_ptr<AnnotationPath>::adopt (rectangle (100, 100, 300, 200));
        scene.addToDocument (region.get());
        const auto bounds = region->getBounds();

        // Handle 0 and handle 1 both lie on anchors; the rectangle is kept
        // with A at its top-left corner in image pixels, so at rotations 2
        // and 3 the drag of B moves a corner that the min/max puts back.
        dragHandle (*region, scene.viewPoint (300, 200), { 20, 10 });

        const double x0 = std::min (100.0, c.newB.x), x1 = std::max (100.0, c.newB.x);
        const double y0 = std::min (100.0, c.newB.y), y1 = std::max (100.0, c.newB.y);
        EXPECT_EQ (vertices (*region), (V { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } }));
        EXPECT_EQ (sink.commands, (std::vector<int> { annotation_commands::markAnnotationsChanged }));
        EXPECT_TRUE (scene.view.document.isModified());
        EXPECT_EQ (region->getEditHandle(), -1);
        EXPECT_EQ (region->getEditTool(), nullptr);
        EXPECT_NE (region->getBounds(), bounds);
    }
}

TEST (RegionEditing, PressAndReleaseOnAHandleChangesNothing)
{
    RecordingSink sink;
    Scene scene;
    auto region = qn_ptr<AnnotationPath>::adopt (rectangle (100, 100, 300, 200));
    scene.addToDocument (region.get());
    const auto before = region->getElement()->toString();
    const auto bounds = region->getBounds();

    const auto at = toRegion (*region, scene.viewPoint (300, 200)).roundToInt();
    ASSERT_TRUE (region->pressHandle (at));
    EXPECT_EQ (region->getEditHandle(), 1);
    EXPECT_NE (region->getEditTool(), nullptr);
    // While the handle is held the region covers the view's whole reach and
    // the shape stays where it was.
    EXPECT_EQ (region->getBounds(), juce::Rectangle<int> (-50, -30, 850, 650));
    EXPECT_EQ (region->getDragOrigin(), bounds.getPosition() - juce::Point<int> (-50, -30));
    EXPECT_FALSE (region->hitTest (0, 0));

    region->releaseHandle ({ 0, 0 });
    EXPECT_EQ (region->getElement()->toString(), before);
    EXPECT_TRUE (sink.commands.empty());
    EXPECT_EQ (region->getEditTool(), nullptr);
    EXPECT_EQ (region->getEditHandle(), -1);
    EXPECT_EQ (region->getBounds(), bounds);
}

TEST (RegionEditing, ThroughTheToolkitsMouseCallbacks)
{
    RecordingSink sink;
    Scene scene;
    auto region = qn_ptr<AnnotationPath>::adopt (rectangle (100, 100, 300, 200));
    scene.addToDocument (region.get());

    // The cursor over a handle, and over nothing.
    const auto atA = toRegion (*region, scene.viewPoint (100, 100));
    region->mouseMove (mouseEvent (*region, atA, atA, false));
    EXPECT_EQ (region->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::TopLeftCornerResizeCursor));
    const auto atB = toRegion (*region, scene.viewPoint (300, 200));
    region->mouseEnter (mouseEvent (*region, atB, atB, false));
    EXPECT_EQ (region->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor));

    // A drags by (-10, -20): A moves to (80, 60) in the image.
    region->mouseDown (mouseEvent (*region, atA, atA, false));
    const auto pressed = toRegion (*region, scene.viewPoint (100, 100));
    region->mouseDrag (mouseEvent (*region, pressed + juce::Point<float> (-10, -20), pressed, true));
    region->mouseUp (mouseEvent (*region, pressed + juce::Point<float> (-10, -20), pressed, true));
    EXPECT_EQ (vertices (*region), (V { { 80, 60 }, { 300, 60 }, { 300, 200 }, { 80, 200 } }));
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
}

TEST (RegionEditing, EllipseMovesByItsCentreAndResizesByItsCorner)
{
    RecordingSink sink;
    Scene scene;
    juce::Path outline;
    outline.addEllipse (100, 100, 200, 100);
    auto ellipse = qn_ptr<AnnotationPath>::adopt (shape (RegionType_Ellipse, { { 100, 100 }, { 300, 200 } }, outline));
    scene.addToDocument (ellipse.get());

    dragHandle (*ellipse, scene.viewPoint (200, 150), { 10, 5 });
    EXPECT_EQ (vertices (*ellipse), (V { { 120, 110 }, { 320, 210 } }));
    dragHandle (*ellipse, scene.viewPoint (120, 110), { -10, -5 });
    EXPECT_EQ (vertices (*ellipse), (V { { 100, 100 }, { 320, 210 } }));
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 2);
}

TEST (RegionEditing, FreehandLineMovesWhole)
{
    RecordingSink sink;
    Scene scene;
    juce::Path outline;
    outline.startNewSubPath (100, 100);
    outline.lineTo (200, 100);
    outline.lineTo (200, 300);
    auto line = qn_ptr<AnnotationPath>::adopt (shape (RegionType_Freehand, { { 100, 100 }, { 200, 100 }, { 200, 300 } }, outline));
    scene.addToDocument (line.get());

    // Its one handle is the centre of the line's box.
    dragHandle (*line, scene.viewPoint (150, 200), { 10, 4 });
    EXPECT_EQ (vertices (*line), (V { { 120, 108 }, { 220, 108 }, { 220, 308 } }));
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
}

TEST (RegionEditing, CropEdgeStopsAtTheImageAndListenersHearTheNewBounds)
{
    RecordingSink sink;
    Scene scene;
    auto area = qn_ptr<AnnotationPath>::adopt (crop (100, 100, 300, 200));
    scene.addToView (area.get());
    RecordingListener listener;
    area->addListener (&listener);

    // The right edge dragged far beyond the image's right edge.
    dragHandle (*area, scene.viewPoint (300, 150), { 1000, 40 });

    EXPECT_EQ (vertices (*area), (V { { 100, 100 }, { 800, 100 }, { 800, 200 }, { 100, 200 } }));
    ASSERT_EQ (listener.received.size(), 1u);
    EXPECT_EQ (listener.received[0], juce::Rectangle<int> (100, 100, 700, 100));
    EXPECT_TRUE (sink.commands.empty());
    EXPECT_FALSE (scene.view.document.isModified());
    area->removeListener (&listener);
}

TEST (RegionEditing, ProfileLineEndStopsAtTheImageAndMovesTheGraph)
{
    RecordingSink sink;
    Scene scene;
    auto line = qn_ptr<AnnotationPath>::adopt (profileLine (150, 100, 300));
    scene.addToView (line.get());

    // End A dragged far left and down: x stops at the image's left edge; the
    // row is kept (handle 6 moves x only).
    dragHandle (*line, scene.viewPoint (100, 150), { -500, 1000 });

    EXPECT_EQ (vertices (*line), (V { { 0, 150 }, { 300, 150 }, { 300, 151 }, { 0, 151 } }));
    EXPECT_EQ (sink.commands, (std::vector<int> { annotation_commands::updateGraphFromLine }));
    EXPECT_FALSE (scene.view.document.isModified());
}

TEST (RegionEditing, AnEditMarksTheDocumentOfItsOwnView)
{
    // The main window's command marks whichever document it holds active:
    // here another one, as right after a click into another window.
    RecordingSink sink;
    Scene edited, active;
    ASSERT_TRUE (edited.load (threeRectangles));
    sink.onCommand = [&] (int id)
    {
        if (id == annotation_commands::markAnnotationsChanged)
            active.view.document.setModified();
    };

    dragHandle (*edited.region (0, 2), edited.viewPoint (100, 300), { 5, 5 });
    EXPECT_TRUE (edited.view.document.isModified());
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
}

TEST (RegionEditing, LabelEditing)
{
    RecordingSink sink;
    Scene scene;
    ASSERT_TRUE (scene.load (threeRectangles));
    auto* region = scene.region (0, 2);
    auto* editor = region->getLabelEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isReadOnly());

    // Read-only: committing takes nothing.
    editor->setText ("typed into a read-only label", false);
    region->commitLabel();
    EXPECT_EQ (region->getText(), "");
    EXPECT_TRUE (sink.commands.empty());

    // A double click makes it editable; Return writes a changed text once.
    region->startLabelEditing();
    EXPECT_FALSE (editor->isReadOnly());
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
    editor->setText ("Tumour margin", false);
    region->textEditorReturnKeyPressed (*editor);
    EXPECT_EQ (region->getText(), "Tumour margin");
    EXPECT_TRUE (editor->isReadOnly());
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
    EXPECT_TRUE (scene.view.document.isModified());
    const auto width = editor->getWidth();

    // The same text again (Escape commits as well): nothing is sent.
    region->startLabelEditing();
    region->textEditorEscapeKeyPressed (*editor);
    EXPECT_EQ (sink.commands.size(), 1u);

    // Control characters are not kept, in the document nor on screen.
    region->startLabelEditing();
    editor->setText (juce::String ("Tumour") + juce::String::charToString (1) + " margin", false);
    region->commitLabel();
    EXPECT_EQ (region->getText(), "Tumour margin");
    EXPECT_EQ (editor->getText(), "Tumour margin");
    EXPECT_EQ (sink.commands.size(), 1u);
    EXPECT_EQ (editor->getWidth(), width);
}

TEST (RegionEditing, ClickingAnotherRegionCommitsTheLabelBeforeDeselecting)
{
    RecordingSink sink;
    Scene scene;
    ASSERT_TRUE (scene.load (threeRectangles));
    auto* first = scene.region (0, 2);
    auto* other = scene.region (0, 0);
    first->startLabelEditing();
    first->getLabelEditor()->setText ("Necrosis", false);

    bool selectedWhenSent = false;
    sink.onCommand = [&] (int) { selectedWhenSent = first->isSelected(); };

    // The view selects on the release of a click: inside the other one.
    scene.view.document.selectRegionAt (scene.viewPoint (200, 150).roundToInt());
    EXPECT_EQ (first->getText(), "Necrosis");
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
    EXPECT_TRUE (selectedWhenSent);
    EXPECT_FALSE (first->isSelected());
    EXPECT_TRUE (other->isSelected());
    EXPECT_TRUE (first->getLabelEditor()->isReadOnly());

    // A click on nothing leaves the selection as it is.
    scene.view.document.selectRegionAt (scene.viewPoint (700, 550).roundToInt());
    EXPECT_TRUE (other->isSelected());
}

TEST (RegionEditing, CommitSelectedLabels)
{
    RecordingSink sink;
    Scene scene;
    ASSERT_TRUE (scene.load (threeRectangles));
    auto* region = scene.region (0, 2);
    region->startLabelEditing();
    region->getLabelEditor()->setText ("Margin", false);
    scene.view.document.commitSelectedLabels();
    EXPECT_EQ (region->getText(), "Margin");
    EXPECT_TRUE (region->getLabelEditor()->isReadOnly());
    EXPECT_EQ (sink.commands.size(), 1u);
}

TEST (RegionEditing, DeletingTheSelectedRegion)
{
    struct Case
    {
        const char* what;
        std::string xml;
        UserDialogs::Answer answer;
        bool deleted;
        std::vector<int> remainingIds;
        int selectedId;   // -1: none selected
    };
    const Case cases[] = {
        { "the last of three", threeRectangles, UserDialogs::Answer::yes, true, { 1, 2 }, 2 },
        { "the first of three", firstOfThreeSelected, UserDialogs::Answer::yes, true, { 2, 3 }, 2 },
        { "the only one", onlyOne, UserDialogs::Answer::yes, true, {}, -1 },
        { "No", threeRectangles, UserDialogs::Answer::no, false, { 1, 2, 3 }, 3 },
        { "nothing selected", noneSelected, UserDialogs::Answer::yes, false, { 1, 2, 3 }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScriptedDialogs dialogs;
        dialogs.answers = { c.answer };
        RecordingSink sink;
        Scene scene;
        ASSERT_TRUE (scene.load (c.xml));

        EXPECT_EQ (scene.view.document.deleteSelectedRegion(), c.deleted);
        EXPECT_EQ (scene.view.document.isModified(), c.deleted);

        std::vector<int> ids;
        int selected = -1;
        for (const auto& r : scene.view.document.getLayers()[0].getRegions())
        {
            ids.push_back (r->getId());
            if (r->isSelected())
                selected = r->getId();
        }
        EXPECT_EQ (ids, c.remainingIds);
        EXPECT_EQ (selected, c.selectedId);
        // Only a selected region is a child of the view; the document
        // draws the others.
        EXPECT_EQ (scene.view.getNumChildComponents(), c.selectedId >= 0 ? 1 : 0);

        if (c.xml != noneSelected)
        {
            ASSERT_EQ (dialogs.shown.size(), 1u);
            EXPECT_EQ (dialogs.shown[0].kind, "yesno");
            EXPECT_EQ (dialogs.shown[0].title, "Delete Annotation");
            EXPECT_EQ (dialogs.shown[0].message, "Do you want to delete the selected annotation?");
        }
        else
        {
            EXPECT_TRUE (dialogs.shown.empty());
        }
    }
}
