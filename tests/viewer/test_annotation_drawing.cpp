// The drawing tools and annotation regions behind a document's viewport:
// drags in tool mode at every rotation and at far and near zooms become
// regions of the view's annotation document where the image lies under the
// pointer; the crop tool gives the view its crop
// area; clicks select, Delete deletes after asking, and an edit marks the
// view's own document.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "annotations/AnnotationTools.h"
#include "support/RegionEditingScene.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

using namespace viewtest;
using viewportfakes::left;
using viewportfakes::mouseEvent;

namespace
{
    // The viewport's command invocations recorded for one test; the parts
    // come back afterwards.
    class RecordedViewportCommands
    {
    public:
        RecordedViewportCommands() : saved (viewportParts())
        {
            viewportParts().invokeCommand = [this] (int id) { commands.push_back (id); };
        }
        ~RecordedViewportCommands() { viewportParts() = saved; }

        std::vector<int> commands;

    private:
        ViewportParts saved;
    };

    class AnnotationDrawingTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
        RecordedViewportCommands parts;
        editingtest::RecordingSink sink;
    };

    // An 8000 x 6000 image (with coarser file levels) in a 800 x 600 viewport.
    struct Document
    {
        explicit Document (const std::string& description = {})
        {
            loader = makeLoader ({ { 8000, 6000 }, { 2000, 1500 }, { 500, 375 } }, 256);
            loader->setDescription (description);
            viewport = std::make_unique<MyViewport> ("doc", 0);
            viewport->setSize (800, 600);
            auto v = std::make_unique<ImageView>();
            // A path of its own: the image's settings file (its rotation)
            // stays with it.
            static int serial = 0;
            const auto path = "/t/drawing-" + std::to_string (++serial) + ".tif";
            EXPECT_TRUE (v->loadFromLoader (loader.get(), path, 800, 600));
            view = v.get();
            viewport->attachView (std::move (v));
        }
        ~Document() { viewport->attachView (nullptr); }

        AnnotationSet& document() { return *view->getAnnotationSet(); }

        juce::Point<int> scroll() const { return { viewport->getViewPositionX(), viewport->getViewPositionY() }; }

        // Events as the view receives them (its coordinates), given in the
        // viewport's.
        void press (juce::Point<int> p)
        {
            const auto q = p + scroll();
            view->mouseDown (mouseEvent (*view, q.x, q.y, left));
        }
        void drag (juce::Point<int> from, juce::Point<int> to)
        {
            const auto a = from + scroll(), b = to + scroll();
            view->mouseDrag (mouseEvent (*view, b.x, b.y, left, a.x, a.y));
        }
        void release (juce::Point<int> from, juce::Point<int> to)
        {
            const auto a = from + scroll(), b = to + scroll();
            view->mouseUp (mouseEvent (*view, b.x, b.y, left, a.x, a.y));
        }
        void drawWith (int kind, juce::Point<int> from, juce::Point<int> to)
        {
            viewport->setTool (kind);
            press (from);
            // The toolkit sends drags only when the pointer moved.
            if (to != from)
                for (int k = 1; k <= 4; ++k)
                    drag (from, from + (to - from) * k / 4);
            release (from, to);
        }

        // Where the viewport point p lies in the image, as the drawing must
        // find it: the view's margins and scroll taken off, the quarter turns
        // undone about the painted image, the exact zoom divided out.
        juce::Point<double> imagePoint (juce::Point<int> p) const
        {
            const double s = view->getExactZoomPercent() / 100.0;
            const double w = 8000 * s, h = 6000 * s;
            const double qx = p.x + scroll().x - view->getMarginX(), qy = p.y + scroll().y - view->getMarginY();
            switch (view->getRotation())
            {
                case 1: return { qy / s, (h - qx) / s };
                case 2: return { (w - qx) / s, (h - qy) / s };
                case 3: return { (w - qy) / s, qx / s };
                default: return { qx / s, qy / s };
            }
        }

        qn_ptr<FakeTileLoader> loader;
        std::unique_ptr<MyViewport> viewport;
        ImageView* view = nullptr;
    };

    AnnotationPath* lastRegion (AnnotationSet& document)
    {
        if (document.getLayers().empty() || document.getLayers().back().getRegions().empty())
            return nullptr;
        return document.getLayers().back().getRegions().back().get();
    }
}

TEST_F (AnnotationDrawingTest, RectanglesAtEveryRotationAndZoomLieWhereTheImageWasDragged)
{
    const juce::Point<int> from (150, 120), to (420, 330);
    for (double zoom : { 25.0, 66.0, 100.0, 300.0 })
    {
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            SCOPED_TRACE ("zoom " + std::to_string (zoom) + ", rotation " + std::to_string (rotation));
            Document d;
            d.viewport->setRotation (rotation, false);
            d.viewport->zoomTo (false, zoom);
            ASSERT_NEAR (d.view->getZoomPercent(), zoom, 1e-9);
            // Somewhere inside the image.
            d.viewport->setViewPosition (d.view->getMarginX() + 37, d.view->getMarginY() + 23);

            d.drawWith (RegionType_Rectangle, from, to);
            auto* region = lastRegion (d.document());
            ASSERT_NE (region, nullptr);
            EXPECT_EQ (region->getType(), RegionType_Rectangle);
            EXPECT_EQ (region->getParentComponent(), d.view);
            EXPECT_TRUE (region->isSelected());
            EXPECT_DOUBLE_EQ (region->getElement()->getDoubleAttribute ("Zoom"), d.view->getExactZoomPercent() / 100.0);

            const auto a = d.imagePoint (from), b = d.imagePoint (to);
            const auto v = region->getVertices();
            ASSERT_EQ (v.size(), 4u);
            EXPECT_NEAR (v[0].x, std::min (a.x, b.x), 1.0);
            EXPECT_NEAR (v[0].y, std::min (a.y, b.y), 1.0);
            EXPECT_NEAR (v[2].x, std::max (a.x, b.x), 1.0);
            EXPECT_NEAR (v[2].y, std::max (a.y, b.y), 1.0);

            EXPECT_EQ (d.viewport->getMode(), ViewportMode_Normal);
            EXPECT_EQ (d.viewport->getTool(), nullptr);
            EXPECT_TRUE (d.document().isModified());
        }
    }
}

TEST_F (AnnotationDrawingTest, DragsOfOneAndTwiceTheLengthGiveSizesInTheRatioTwo)
{
    Document d;
    d.viewport->zoomTo (false, 66.0);
    d.viewport->setViewPosition (d.view->getMarginX() + 10, d.view->getMarginY() + 10);
    d.drawWith (RegionType_Rectangle, { 100, 100 }, { 160, 140 });
    const auto small = lastRegion (d.document())->getVertexBounds();
    d.drawWith (RegionType_Rectangle, { 200, 200 }, { 320, 280 });
    const auto large = lastRegion (d.document())->getVertexBounds();
    EXPECT_NEAR (large.getWidth(), 2.0 * small.getWidth(), 1.0);
    EXPECT_NEAR (large.getHeight(), 2.0 * small.getHeight(), 1.0);
    EXPECT_EQ (d.document().getLayers()[0].getRegions().size(), 2u);
}

TEST_F (AnnotationDrawingTest, EachToolMakesItsRegionAndTheRulerMeasuresImagePixels)
{
    Document d ("Aperio Image Library|MPP = 0.5");
    ASSERT_DOUBLE_EQ (d.view->getMicronsPerPixel(), 0.5);
    d.viewport->zoomTo (false, 25.0);
    d.viewport->setViewPosition (d.view->getMarginX(), d.view->getMarginY());

    // A click without a drag makes no region.
    d.drawWith (RegionType_Rectangle, { 50, 50 }, { 50, 50 });
    EXPECT_TRUE (d.document().getLayers().empty());

    struct Case
    {
        int kind;
        juce::Point<int> from, to;
    };
    const Case cases[] = {
        { RegionType_Freehand, { 10, 10 }, { 90, 40 } },
        { RegionType_Ellipse, { 100, 100 }, { 200, 160 } },
        { RegionType_Arrow, { 300, 100 }, { 350, 200 } },
        { RegionType_Ruler, { 100, 300 }, { 400, 300 } },
    };
    for (const auto& c : cases)
    {
        d.drawWith (c.kind, c.from, c.to);
        auto* region = lastRegion (d.document());
        ASSERT_NE (region, nullptr);
        EXPECT_EQ (region->getType(), c.kind);
    }

    // 300 screen pixels at 25 % are 1200 image pixels: 600 microns.
    auto* ruler = lastRegion (d.document());
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("Length"), "1200.0");
    EXPECT_EQ (ruler->getElement()->getStringAttribute ("LengthMicrons"), "600.0");
    EXPECT_DOUBLE_EQ (ruler->getLengthMicrons(), 0.5 * 1200.0);
    // Only the last drawing is selected.
    int selected = 0;
    for (const auto& r : d.document().getLayers()[0].getRegions())
        selected += r->isSelected() ? 1 : 0;
    EXPECT_EQ (selected, 1);
}

TEST_F (AnnotationDrawingTest, CropToolGivesTheViewItsCropArea)
{
    Document d;
    d.viewport->setViewPosition (d.view->getMarginX(), d.view->getMarginY());
    d.drawWith (RegionType_Crop, { 100, 100 }, { 300, 200 });
    auto* crop = dynamic_cast<AnnotationPath*> (d.view->getCropRegion());
    ASSERT_NE (crop, nullptr);
    EXPECT_EQ (crop->getType(), RegionType_Crop);
    EXPECT_EQ (crop->getParentComponent(), d.view);
    EXPECT_EQ (crop->getLabelEditor(), nullptr);
    EXPECT_TRUE (d.document().getLayers().empty());
    // The export command follows.
    EXPECT_EQ (parts.commands, (std::vector<int> { MyViewport::exportToFileCommand }));
}

TEST_F (AnnotationDrawingTest, ClickSelectsDeleteAsksAndAnEditMarksTheViewsDocument)
{
    Document d;
    d.viewport->setRotation (3, false);
    d.viewport->setViewPosition (d.view->getMarginX(), d.view->getMarginY());
    d.drawWith (RegionType_Rectangle, { 100, 100 }, { 200, 200 });
    d.drawWith (RegionType_Rectangle, { 300, 100 }, { 400, 200 });
    auto& regions = d.document().getLayers()[0].getRegions();
    ASSERT_EQ (regions.size(), 2u);
    ASSERT_TRUE (regions[1]->isSelected());

    // A click (press and release without moving) inside the first selects it.
    d.press ({ 150, 150 });
    d.release ({ 150, 150 }, { 150, 150 });
    EXPECT_TRUE (regions[0]->isSelected());
    EXPECT_FALSE (regions[1]->isSelected());
    EXPECT_EQ (d.viewport->getMode(), ViewportMode_Normal);

    // Its anchor B dragged through its handle: the view's document is
    // marked and the main window told.
    auto* first = regions[0].get();
    const auto [toView, scale] = first->getDisplayTransform();
    juce::Point<float> handle = first->getAnchorB().toFloat().transformedBy (toView);
    handle += juce::Point<float> (static_cast<float> (d.view->getMarginX()), static_cast<float> (d.view->getMarginY()));
    const juce::Point<float> by (40.0f, 20.0f);
    editingtest::dragHandle (*first, handle, by);
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
    // Within a screen pixel (in image pixels at this zoom) of where it was dropped.
    const auto dropped = d.imagePoint ((handle + by).roundToInt() - d.scroll());
    const double screenPixel = 100.0 / d.view->getExactZoomPercent();
    EXPECT_NEAR (first->getAnchorB().x, dropped.x, 1.0 + screenPixel);
    EXPECT_NEAR (first->getAnchorB().y, dropped.y, 1.0 + screenPixel);

    // Delete asks; "No" keeps it, "Yes" deletes it and selects the other.
    ScriptedDialogs dialogs;
    dialogs.answers = { UserDialogs::Answer::no, UserDialogs::Answer::yes };
    EXPECT_TRUE (d.viewport->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (regions.size(), 2u);
    EXPECT_TRUE (d.viewport->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    ASSERT_EQ (regions.size(), 1u);
    EXPECT_TRUE (regions[0]->isSelected());
    EXPECT_EQ (dialogs.count ("yesno"), 2);
    EXPECT_EQ (d.view->getNumChildComponents(), 1);
}

TEST_F (AnnotationDrawingTest, ReleaseInTheViewportEndsLabelEditing)
{
    Document d;
    d.viewport->setViewPosition (d.view->getMarginX(), d.view->getMarginY());
    d.drawWith (RegionType_Rectangle, { 100, 100 }, { 200, 200 });
    auto* region = lastRegion (d.document());
    // A new drawing's label is open for typing.
    auto* editor = region->getLabelEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_FALSE (editor->isReadOnly());
    editor->setText ("Gland", false);

    d.press ({ 600, 500 });
    d.release ({ 600, 500 }, { 600, 500 });
    EXPECT_TRUE (editor->isReadOnly());
    EXPECT_EQ (region->getText(), "Gland");
    EXPECT_EQ (sink.count (annotation_commands::markAnnotationsChanged), 1);
}
