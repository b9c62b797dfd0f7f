// An image view with its real annotation document: the file beside the slide
// read when the slide opens, its regions children of the view and placed
// over the painted image at every rotation and zoom, drawings through the
// viewport joining the document, saves written beside the image (or refused
// with their reason), the scale written into documents, channel views that
// never write, the close question that keeps a document whose save fails,
// and the regions' crop icon gone with the main window.

#include "annotations/AnnotationSet.h"
#include "annotations/AnnotationTools.h"
#include "annotations/AnnotationValues.h"
#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "views/MyViewport.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"
#include "ViewportFakes.h"
#include "XmlOracle.h"

#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace viewtest;
using viewportfakes::left;
using viewportfakes::mouseEvent;

namespace
{
    class ImageViewAnnotationsTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A link with a ".tif" name to the real slide (2220 x 2967, 0.499 um per
    // pixel), as the viewer opens it; empty when it cannot be made.
    std::string linkSlide (const std::string& dir, const std::string& name = "slide.tif")
    {
        const std::string link = dir + "/" + name;
        return symlink ((testfiles::slidesDir() + "/cmu-1-small-region.svs").c_str(), link.c_str()) == 0 ? link : std::string();
    }

    // The slide of a case: the real one linked in, or a small tiled one
    // without a scale; empty when it could not be had.
    std::string caseSlide (const std::string& dir, bool realSlide)
    {
        if (realSlide)
            return linkSlide (dir);
        const std::string slide = dir + "/slide.tif";
        return slidefixtures::writeTiledTiff (slide, 600, 400, 128, 3, 8, false, false, 1) ? slide : std::string();
    }

    // Where a rectangle of level-0 pixels lies on the view: scaled as the
    // painted image is (its painted width over the image's width), turned
    // a quarter clockwise per step with the view, moved by the margins.
    juce::Rectangle<float> expectedPlace (ImageView& view, juce::Rectangle<float> r)
    {
        int fullWidth = 0, fullHeight = 0, shownWidth = 0, shownHeight = 0;
        view.getFullSize (fullWidth, fullHeight);
        view.getDisplayedSize (shownWidth, shownHeight);
        const int rotation = view.getRotation();
        const float s = float (rotation % 2 != 0 ? shownHeight : shownWidth) / float (fullWidth);
        const float w = float (fullWidth) * s, h = float (fullHeight) * s;
        auto turn = [&] (float x, float y) -> juce::Point<float> {
            switch (rotation)
            {
                case 1:  return { h - s * y, s * x };
                case 2:  return { w - s * x, h - s * y };
                case 3:  return { s * y, w - s * x };
                default: return { s * x, s * y };
            }
        };
        const auto a = turn (r.getX(), r.getY()), b = turn (r.getRight(), r.getBottom());
        return juce::Rectangle<float> (a, b).translated (float (view.getMarginX()), float (view.getMarginY()));
    }

    // Where a region's outline lies on the view it is a child of.
    juce::Rectangle<float> placeOf (const AnnotationPath& region)
    {
        return region.getDisplayOutline().getBounds().translated (float (region.getX()), float (region.getY()));
    }

    void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance, const std::string& what)
    {
        EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << what;
        EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << what;
        EXPECT_NEAR (actual.getRight(), expected.getRight(), tolerance) << what;
        EXPECT_NEAR (actual.getBottom(), expected.getBottom(), tolerance) << what;
    }

    // A region of the document (or the view) is on the view: its child,
    // hearing its zoom and rotation.
    void expectOnView (ImageView& view, AnnotationPath* region)
    {
        ASSERT_NE (region, nullptr);
        EXPECT_EQ (region->getParentComponent(), &view);
        EXPECT_TRUE (view.hasListener (region));
        EXPECT_TRUE (region->isVisible());
    }

    // A region the document draws itself: no child of the view, and no
    // listener of it.
    void expectDrawnByDocument (ImageView& view, AnnotationPath* region)
    {
        ASSERT_NE (region, nullptr);
        EXPECT_EQ (region->getParentComponent(), nullptr);
        EXPECT_FALSE (view.hasListener (region));
    }

    // A region drawn as the rectangle tool finishes one, at zoom 1.
    qn_ptr<AnnotationPath> rectangleRegion (juce::Rectangle<float> r, double micronsPerPixel, bool crop = false)
    {
        auto region = qn_ptr<ViewAnnotationRegion>::adopt (createAnnotationRegion (true, ! crop));
        auto* path = dynamic_cast<AnnotationPath*> (region.get());
        if (path == nullptr)
            return {};
        juce::Path outline;
        outline.addRectangle (r);
        path->measureRegion ({ { r.getX(), r.getY() }, { r.getRight(), r.getBottom() } }, outline,
                             crop ? RegionType_Crop : RegionType_Rectangle, micronsPerPixel);
        path->setZoomAttribute (1.0);
        return qn_ptr<AnnotationPath> (path);
    }

    // The first line of ElementTree's reading of a written file (the root);
    // empty without the oracle.
    std::string writtenRoot (const std::string& path)
    {
        if (! xmloracle::forCheck())
            return {};
        std::string complaint;
        EXPECT_TRUE (xmloracle::wellFormed (path, &complaint)) << complaint;
        const auto tree = xmloracle::dumpTree (path);
        return tree.substr (0, tree.find ('\n'));
    }

    // A rectangle tool as the drawing tools finish one: from the press to
    // the last drag, mapped to the image, measured with the view's scale.
    class RectangleTool : public ViewportTool
    {
    public:
        bool wantsLabel() const override { return true; }
        bool createRegion (const juce::AffineTransform& toImage, double micronsPerPixel, ViewAnnotationRegion& region) override
        {
            const juce::Rectangle<float> r (from.toFloat().transformedBy (toImage), to.toFloat().transformedBy (toImage));
            juce::Path outline;
            outline.addRectangle (r);
            return region.measureRegion ({ { r.getX(), r.getY() }, { r.getRight(), r.getBottom() } }, outline,
                                         RegionType_Rectangle, micronsPerPixel);
        }
        void mouseDown (const juce::MouseEvent& e) override { from = to = e.getPosition(); }
        void mouseDrag (const juce::MouseEvent& e) override { to = e.getPosition(); }

        juce::Point<int> from, to;
    };

    // Gives the viewports the rectangle tool for one test.
    struct RectangleToolGuard
    {
        RectangleToolGuard() : saved (viewportParts())
        {
            viewportParts().makeTool = [] (int, double) -> std::unique_ptr<ViewportTool> { return std::make_unique<RectangleTool>(); };
        }
        ~RectangleToolGuard() { viewportParts() = saved; }
        ViewportParts saved;
    };

    // The viewer's own drawing tools.
    struct AnyToolGuard
    {
        AnyToolGuard() : saved (viewportParts())
        {
            viewportParts().makeTool = [] (int kind, double micronsPerScreenPixel) -> std::unique_ptr<ViewportTool> {
                return AnnotationToolBase::createForKind (kind, micronsPerScreenPixel);
            };
        }
        ~AnyToolGuard() { viewportParts() = saved; }
        ViewportParts saved;
    };

    // Two layers: a blue rectangle, not selected, on the first; an ellipse
    // on the second, which is the selected layer.
    const char* const twoLayerFile =
        "<Annotations MicronsPerPixel=\"0.252000\">\n"
        "  <Annotation Id=\"1\" LineColor=\"16711680\" Name=\"Tumour\" Selected=\"0\">\n"
        "    <Regions>\n"
        "      <Region Id=\"1\" Type=\"1\" Selected=\"0\" Zoom=\"1\">\n"
        "        <Vertices><Vertex X=\"400\" Y=\"600\"/><Vertex X=\"1000\" Y=\"600\"/>"
        "<Vertex X=\"1000\" Y=\"1000\"/><Vertex X=\"400\" Y=\"1000\"/></Vertices>\n"
        "      </Region>\n"
        "    </Regions>\n"
        "  </Annotation>\n"
        "  <Annotation Id=\"2\" LineColor=\"255\" Selected=\"1\">\n"
        "    <Regions>\n"
        "      <Region Id=\"1\" Type=\"2\" Selected=\"0\" Zoom=\"0.5\">\n"
        "        <Vertices><Vertex X=\"1200\" Y=\"1500\"/><Vertex X=\"1500\" Y=\"2200\"/></Vertices>\n"
        "      </Region>\n"
        "    </Regions>\n"
        "  </Annotation>\n"
        "</Annotations>\n";
}

//==============================================================================
TEST_F (ImageViewAnnotationsTest, TheFileBesideTheSlideLoadsAndItsRegionsFollowEveryRotationAndZoom)
{
    REQUIRE_SLIDES();
    ScriptedDialogs dialogs;
    const std::string dir = testfiles::makeTempDir ("view-annotations");
    const std::string slide = linkSlide (dir);
    ASSERT_FALSE (slide.empty());
    testfiles::writeFile (dir + "/slide.xml", std::string (twoLayerFile));

    ImageView view;
    ASSERT_TRUE (view.load (slide, 0, 4000, 4000));
    ASSERT_TRUE (annotationtest::waitForAnnotations (view.getAnnotationDocument()));
    EXPECT_TRUE (dialogs.shown.empty());
    AnnotationSet* document = view.getAnnotationSet();
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (&view.getAnnotationDocument(), document);
    EXPECT_FALSE (document->isModified());
    EXPECT_EQ (document->getImageWidth(), 2220);
    EXPECT_EQ (document->getImageHeight(), 2967);
    // The document's own scale wins over the slide's 0.499, and its text is kept.
    EXPECT_DOUBLE_EQ (document->getMicronsPerPixel(), 0.252);
    EXPECT_EQ (document->getMicronsPerPixelText(), "0.252000");
    EXPECT_EQ (document->getCurrentLayerId(), 2);

    ASSERT_EQ (document->getLayers().size(), 2u);
    ASSERT_EQ (document->getLayers()[0].getRegions().size(), 1u);
    ASSERT_EQ (document->getLayers()[1].getRegions().size(), 1u);
    AnnotationPath* rectangle = document->getLayers()[0].getRegions()[0].get();
    AnnotationPath* ellipse = document->getLayers()[1].getRegions()[0].get();
    // Neither is selected or labelled: the document draws them.
    expectDrawnByDocument (view, rectangle);
    expectDrawnByDocument (view, ellipse);
    EXPECT_EQ (rectangle->getLineColor(), juce::Colour (0, 0, 255));
    EXPECT_DOUBLE_EQ (rectangle->getMicronsPerPixel(), 0.252);

    const juce::Rectangle<float> rectangleArea (400, 600, 600, 400), ellipseArea (1200, 1500, 300, 700);
    view.setMargins (40, 30);
    view.zoomOut();
    view.zoomOut();   // 66 % of the one level
    for (int zoomStep = 0; zoomStep < 2; ++zoomStep)
    {
        if (zoomStep == 1)
            for (int i = 0; i < 3; ++i)
                view.zoomIn();   // 84, 100, 200 %
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            view.setRotation (rotation);
            const std::string where = "rotation " + std::to_string (rotation) + " zoom " + std::to_string (view.getExactZoomPercent());

            // The painted view shows the rectangle's blue at the middle of
            // each side, and the ellipse's red at its four ends, over
            // whatever the tiles show there, once the document's workers
            // drew them.
            const auto expectColourAt = [&] (juce::Rectangle<float> place, auto isColour, const char* what) {
                const auto area = place.expanded (6.0f).getSmallestIntegerContainer();
                ASSERT_TRUE (annotationtest::waitForRegions (view.getAnnotationDocument(), area)) << where;
                const juce::Image shot = view.createComponentSnapshot (area);
                const juce::Point<float> sides[] = { { place.getX(), place.getCentreY() }, { place.getRight(), place.getCentreY() },
                                                     { place.getCentreX(), place.getY() }, { place.getCentreX(), place.getBottom() } };
                for (auto side : sides)
                {
                    const Rgb c = pixelAt (shot, int (std::floor (side.x)) - area.getX(), int (std::floor (side.y)) - area.getY());
                    EXPECT_TRUE (isColour (c)) << what << ", " << where << " at " << side.x << "," << side.y << ": " << c.r
                                               << "," << c.g << "," << c.b;
                }
            };
            expectColourAt (expectedPlace (view, rectangleArea), [] (Rgb c) { return c.b > 200 && c.r < 60 && c.g < 60; },
                            "rectangle");
            expectColourAt (expectedPlace (view, ellipseArea), [] (Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; },
                            "ellipse");
        }
    }

    // Closing the image takes the regions off the view; the document keeps them.
    const qn_ptr<AnnotationPath> kept (rectangle);
    view.closeImage();
    EXPECT_EQ (kept->getParentComponent(), nullptr);
    EXPECT_FALSE (view.hasListener (kept.get()));
    EXPECT_EQ (view.getNumChildComponents(), 0);
    EXPECT_EQ (document->getLayers()[0].getRegions()[0].get(), rectangle);

    // The next image brings a document of its own; the old one goes, and
    // with it its references to the regions.
    const std::string other = dir + "/other.tif";
    ASSERT_TRUE (slidefixtures::writeTiledTiff (other, 600, 400, 128, 3, 8, false, false, 1));
    ASSERT_TRUE (view.load (other, 0, 800, 600));
    ASSERT_TRUE (annotationtest::waitForAnnotations (view.getAnnotationDocument()));
    ASSERT_NE (view.getAnnotationSet(), nullptr);
    EXPECT_TRUE (view.getAnnotationSet()->getLayers().empty());
    EXPECT_EQ (view.getAnnotationSet()->getImageWidth(), 600);
    EXPECT_EQ (kept->getReferenceCount(), 1);
    EXPECT_EQ (view.getNumChildComponents(), 0);
}

TEST_F (ImageViewAnnotationsTest, RegionsOnTheFakeLoadersLayersFollowTheExactZoom)
{
    // Three file levels opened into a small area: the view starts on a
    // coarser layer, whose exact zoom differs from the nominal one.
    auto loader = makeLoader ({ { 4000, 3000 }, { 2000, 1500 }, { 1000, 750 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/slides/fake.tif", 1300, 900));
    view.setMargins (70, 50);

    // A drawing joins the view's document; the crop area and the profile
    // line are the view's own.
    const juce::Rectangle<float> drawnArea (512, 300, 1200, 900), cropArea (100, 2000, 3000, 700);
    auto drawn = rectangleRegion (drawnArea, view.getMicronsPerPixel());
    auto crop = rectangleRegion (cropArea, view.getMicronsPerPixel(), true);
    ASSERT_NE (drawn, nullptr);
    view.addRegion (drawn.get());
    view.setCropRegion (crop.get());
    view.setProfileLine (1234, 40, 3900, juce::Colours::orange);
    auto* line = dynamic_cast<AnnotationPath*> (view.getProfileLine());
    ASSERT_NE (line, nullptr);
    ASSERT_NE (view.getAnnotationSet(), nullptr);
    ASSERT_EQ (view.getAnnotationSet()->getLayers().size(), 1u);
    EXPECT_EQ (view.getAnnotationSet()->getLayers()[0].getRegions()[0].get(), drawn.get());
    EXPECT_TRUE (view.getAnnotationSet()->isModified());
    expectOnView (view, drawn.get());
    expectOnView (view, crop.get());
    expectOnView (view, line);

    const double startZoom = view.getExactZoomPercent();
    for (int zoomStep = 0; zoomStep < 3; ++zoomStep)
    {
        if (zoomStep > 0)
            view.zoomIn();
        if (zoomStep == 1)
            EXPECT_NE (view.getExactZoomPercent(), startZoom);
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            view.setRotation (rotation);
            const std::string where = "rotation " + std::to_string (rotation) + " zoom " + std::to_string (view.getExactZoomPercent());
            expectNear (placeOf (*drawn), expectedPlace (view, drawnArea), 1.0f, "drawing, " + where);
            expectNear (placeOf (*crop), expectedPlace (view, cropArea), 1.0f, "crop, " + where);
            // The profile line is a band 2 pixels thick along its row.
            expectNear (placeOf (*line), expectedPlace (view, { 40.0f, 1233.0f, 3860.0f, 2.0f }), 1.0f, "profile line, " + where);
        }
    }

    // New margins move every region with the painted image.
    view.setMargins (10, 200);
    expectNear (placeOf (*drawn), expectedPlace (view, drawnArea), 1.0f, "drawing after the margins");
    expectNear (placeOf (*crop), expectedPlace (view, cropArea), 1.0f, "crop after the margins");
}

//==============================================================================
TEST_F (ImageViewAnnotationsTest, ADrawingThroughTheViewportJoinsTheDocumentAndIsSavedBesideTheSlide)
{
    REQUIRE_SLIDES();
    ScriptedDialogs dialogs;
    RectangleToolGuard tools;
    const std::string dir = testfiles::makeTempDir ("view-drawing");
    const std::string slide = linkSlide (dir);
    ASSERT_FALSE (slide.empty());

    MyViewport viewport ("doc", 0);
    viewport.setSize (800, 600);
    auto owned = std::make_unique<ImageView>();
    ImageView* view = owned.get();
    ASSERT_TRUE (view->load (slide, 0, 800, 600));
    ASSERT_TRUE (annotationtest::waitForAnnotations (view->getAnnotationDocument()));
    viewport.attachView (std::move (owned));
    view->zoomOut();
    view->setRotation (1);
    viewport.setViewPosition (view->getMarginX() + 150, view->getMarginY() + 100);
    const juce::Point<int> scroll = viewport.getViewPosition();
    AnnotationSet* document = view->getAnnotationSet();
    ASSERT_NE (document, nullptr);
    EXPECT_FALSE (document->isModified());

    // A rectangle drawn from (100, 80) to (300, 200) of the viewport.
    viewport.setTool (RegionType_Rectangle);
    const juce::Point<int> from = scroll + juce::Point<int> (100, 80), to = scroll + juce::Point<int> (300, 200);
    view->mouseDown (mouseEvent (*view, from.x, from.y, left));
    view->mouseDrag (mouseEvent (*view, to.x, to.y, left, from.x, from.y));
    view->mouseUp (mouseEvent (*view, to.x, to.y, left, from.x, from.y));
    EXPECT_EQ (viewport.getTool(), nullptr);

    ASSERT_EQ (document->getLayers().size(), 1u);
    ASSERT_EQ (document->getLayers()[0].getRegions().size(), 1u);
    AnnotationPath* region = document->getLayers()[0].getRegions()[0].get();
    EXPECT_TRUE (document->isModified());
    EXPECT_EQ (region->getId(), 1);
    EXPECT_TRUE (region->isSelected());
    EXPECT_EQ (region->getLineColor(), juce::Colour (0, 255, 0));
    EXPECT_NEAR (region->getElement()->getDoubleAttribute ("Zoom"), view->getExactZoomPercent() / 100.0, 1e-6);
    expectOnView (*view, region);
    // It lies where it was drawn.
    expectNear (placeOf (*region), juce::Rectangle<float> (from.toFloat(), to.toFloat()), 1.5f, "the drawing");

    // Written beside the slide with the slide's scale.
    const auto saved = view->saveAnnotations();
    EXPECT_TRUE (saved.ok) << saved.reason;
    EXPECT_TRUE (dialogs.shown.empty());
    const std::string file = dir + "/slide.xml";
    EXPECT_EQ (annotationtest::readText (file), document->toXmlString().toStdString());
    REQUIRE_XML_ORACLE();
    EXPECT_EQ (writtenRoot (file), "Annotations MicronsPerPixel=\"0.499\"");
    const auto vertices = region->getVertices();
    ASSERT_EQ (vertices.size(), 4u);
    const double w = vertices[2].x - vertices[0].x, h = vertices[2].y - vertices[0].y;
    char micronsLength[64];
    std::snprintf (micronsLength, sizeof (micronsLength), "LengthMicrons=\"%.1f\"", 0.499 * (2 * w + 2 * h));
    const std::string tree = xmloracle::dumpTree (file);
    EXPECT_NE (tree.find ("Region Id=\"1\" Type=\"1\" Selected=\"1\""), std::string::npos) << tree;
    EXPECT_NE (tree.find (micronsLength), std::string::npos) << micronsLength << "\n" << tree;

    viewport.attachView (nullptr);
}

//==============================================================================
TEST_F (ImageViewAnnotationsTest, TheScaleOfTheSlideOrOfTheDocumentAndNoScaleWrittenAsZero)
{
    struct Case
    {
        const char* name;
        bool realSlide;
        const char* beside;            // the annotation file's text; null: none
        double micronsPerPixel;        // the document's scale after loading
        const char* writtenRoot;       // the root of the first save
        int warningsAtOpen;
    };
    const Case cases[] = {
        { "real slide, no file", true, nullptr, 0.499, "Annotations MicronsPerPixel=\"0.499\"", 0 },
        { "real slide, its own scale", true, "<Annotations MicronsPerPixel=\"0.25\"/>", 0.25, "Annotations MicronsPerPixel=\"0.25\"", 0 },
        { "real slide, none said", true, "<Annotations/>", 0.499, "Annotations MicronsPerPixel=\"0.499\"", 0 },
        { "no scale, no file", false, nullptr, 0.0, "Annotations MicronsPerPixel=\"0\"", 0 },
        { "no scale, its own scale", false, "<Annotations MicronsPerPixel=\"0.25\"/>", 0.25, "Annotations MicronsPerPixel=\"0.25\"", 0 },
        { "no scale, an unusable one", false, "<Annotations MicronsPerPixel=\"inf\"/>", 0.0, "Annotations MicronsPerPixel=\"inf\"", 0 },
        { "no scale, none said", false, "<Annotations/>", 0.0, "Annotations MicronsPerPixel=\"0\"", 0 },
        { "no scale, unreadable file", false, "<Slide/>", 0.0, "Annotations MicronsPerPixel=\"0\"", 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.realSlide && ! testfiles::slidesForCheck())
            continue;
        ScriptedDialogs dialogs;
        const std::string dir = testfiles::makeTempDir ("view-scale");
        const std::string slide = caseSlide (dir, c.realSlide);
        ASSERT_FALSE (slide.empty());
        const std::string file = dir + "/slide.xml";
        if (c.beside != nullptr)
            testfiles::writeFile (file, std::string (c.beside));

        ImageView view;
        ASSERT_TRUE (view.load (slide, 0, 800, 600));
        ASSERT_TRUE (annotationtest::waitForAnnotations (view.getAnnotationDocument()));
        ASSERT_NE (view.getAnnotationSet(), nullptr);
        EXPECT_NEAR (view.getAnnotationSet()->getMicronsPerPixel(), c.micronsPerPixel, 1e-12);
        EXPECT_EQ (dialogs.count ("warning"), c.warningsAtOpen);

        const auto saved = view.saveAnnotations();
        EXPECT_TRUE (saved.ok) << saved.reason;
        const auto root = writtenRoot (file);
        if (! root.empty())
            EXPECT_EQ (root, c.writtenRoot);
        if (c.realSlide && c.beside == nullptr)
            annotationtest::expectGolden (file, "fresh-0.499.xml");
        if (c.warningsAtOpen != 0)
        {
            // The unreadable file was kept, moved aside by the save.
            EXPECT_EQ (annotationtest::readText (file + ".unreadable-1"), c.beside);
            EXPECT_EQ (dialogs.count ("info"), 1);
        }
    }
}

//==============================================================================
// A ruler drawn through the viewport is measured with the document's scale
// (the file's when it gives one, else the slide's), and without either in
// pixels only: the file then holds no micron figure.
TEST_F (ImageViewAnnotationsTest, ADrawnRulerIsMeasuredWithTheDocumentsScaleOrInPixelsOnly)
{
    struct Case
    {
        const char* name;
        bool realSlide;          // the real slide (0.499 um per pixel), else one without a scale
        const char* beside;      // the annotation file's text; null: none
        double micronsPerPixel;  // what the ruler is measured with, 0: pixels only
    };
    const Case cases[] = {
        { "no scale", false, nullptr, 0.0 },
        { "no scale, the file's", false, "<Annotations MicronsPerPixel=\"0.25\"/>", 0.25 },
        { "no scale, the file says none", false, "<Annotations MicronsPerPixel=\"0\"/>", 0.0 },
        { "the slide's", true, nullptr, 0.499 },
        { "the file's over the slide's", true, "<Annotations MicronsPerPixel=\"0.25\"/>", 0.25 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.realSlide && ! testfiles::slidesForCheck())
            continue;
        ScriptedDialogs dialogs;
        AnyToolGuard tools;
        const std::string dir = testfiles::makeTempDir ("view-ruler");
        const std::string slide = caseSlide (dir, c.realSlide);
        ASSERT_FALSE (slide.empty());
        if (c.beside != nullptr)
            testfiles::writeFile (dir + "/slide.xml", std::string (c.beside));

        MyViewport viewport ("ruler", 0);
        viewport.setSize (800, 600);
        auto owned = std::make_unique<ImageView>();
        ImageView* view = owned.get();
        ASSERT_TRUE (view->load (slide, 0, 800, 600));
        ASSERT_TRUE (annotationtest::waitForAnnotations (view->getAnnotationDocument()));
        viewport.attachView (std::move (owned));
        EXPECT_DOUBLE_EQ (view->getMeasuringMicronsPerPixel(), c.micronsPerPixel);

        viewport.setTool (RegionType_Ruler);
        const juce::Point<int> scroll = viewport.getViewPosition();
        const juce::Point<int> from = scroll + juce::Point<int> (100, 100), to = scroll + juce::Point<int> (300, 250);
        view->mouseDown (mouseEvent (*view, from.x, from.y, left));
        view->mouseDrag (mouseEvent (*view, to.x, to.y, left, from.x, from.y));
        view->mouseUp (mouseEvent (*view, to.x, to.y, left, from.x, from.y));

        AnnotationSet* document = view->getAnnotationSet();
        ASSERT_NE (document, nullptr);
        ASSERT_EQ (document->getLayers().size(), 1u);
        ASSERT_EQ (document->getLayers()[0].getRegions().size(), 1u);
        const AnnotationPath& ruler = *document->getLayers()[0].getRegions()[0];
        const auto vertices = ruler.getVertices();
        ASSERT_EQ (vertices.size(), 2u);
        const double length = vertices[0].getDistanceFrom (vertices[1]);
        EXPECT_GT (length, 100.0);
        const auto* element = ruler.getElement();
        ASSERT_NE (element, nullptr);
        EXPECT_EQ (element->getStringAttribute ("Length").toStdString(), annotation_values::formatMeasure (length));
        EXPECT_EQ (element->getStringAttribute ("LengthMicrons").toStdString(),
                   c.micronsPerPixel > 0 ? annotation_values::formatMeasure (c.micronsPerPixel * length) : std::string ("0"));

        const auto saved = view->saveAnnotations();
        EXPECT_TRUE (saved.ok) << saved.reason;
        const std::string text = annotationtest::readText (dir + "/slide.xml");
        if (c.micronsPerPixel == 0)
        {
            EXPECT_NE (text.find ("MicronsPerPixel=\"0\""), std::string::npos) << text;
            EXPECT_NE (text.find ("LengthMicrons=\"0\""), std::string::npos) << text;
        }
        viewport.attachView (nullptr);
    }
}

//==============================================================================
TEST_F (ImageViewAnnotationsTest, AFailedSaveReturnsItsReasonAndChannelViewsNeverWrite)
{
    ScriptedDialogs dialogs;
    const std::string dir = testfiles::makeTempDir ("view-save");
    const std::string slide = dir + "/slide.tif", file = dir + "/slide.xml";
    ASSERT_TRUE (slidefixtures::writeTiledTiff (slide, 600, 400, 128, 3, 8, false, false, 1));

    ImageView view;
    ASSERT_TRUE (view.load (slide, 0, 800, 600));
    ASSERT_TRUE (annotationtest::waitForAnnotations (view.getAnnotationDocument()));
    auto drawn = rectangleRegion ({ 10, 20, 100, 50 }, view.getMicronsPerPixel());
    view.addRegion (drawn.get());

    // A channel view shares the image's path and never writes there.
    auto red = ImageView::cloneForChannel (view, 0, false);
    EXPECT_TRUE (red->isChannelView());
    EXPECT_FALSE (view.isChannelView());
    auto other = rectangleRegion ({ 1, 1, 5, 5 }, view.getMicronsPerPixel());
    red->addRegion (other.get());
    const auto redSaved = red->saveAnnotations();
    EXPECT_TRUE (redSaved.ok);
    EXPECT_FALSE (juce::File (file).exists());
    red.reset();

    // The image's folder turns into a file: the save fails (even for root),
    // says why and names the file; the document stays modified.
    const std::string away = dir + "-away";
    ASSERT_EQ (std::rename (dir.c_str(), away.c_str()), 0);
    testfiles::writeFile (dir, std::string ("not a folder"));
    const auto failed = view.saveAnnotations();
    EXPECT_FALSE (failed.ok);
    EXPECT_FALSE (failed.reason.isEmpty());
    ASSERT_EQ (dialogs.count ("warning"), 1);
    EXPECT_NE (dialogs.shown.back().message.find (file), std::string::npos) << dialogs.shown.back().message;
    EXPECT_NE (dialogs.shown.back().message.find (failed.reason.toStdString()), std::string::npos) << dialogs.shown.back().message;
    EXPECT_TRUE (view.getAnnotationSet()->isModified());

    // Once the folder is back, the same document is written whole.
    ASSERT_EQ (std::remove (dir.c_str()), 0);
    ASSERT_EQ (std::rename (away.c_str(), dir.c_str()), 0);
    const auto retried = view.saveAnnotations();
    EXPECT_TRUE (retried.ok) << retried.reason;
    EXPECT_EQ (annotationtest::readText (file), view.getAnnotationSet()->toXmlString().toStdString());
    EXPECT_NE (annotationtest::readText (file).find ("Type=\"1\""), std::string::npos);
}

//==============================================================================
TEST_F (ImageViewAnnotationsTest, TheCloseQuestionKeepsTheDocumentOpenWhileItsSaveFails)
{
    ScriptedDialogs dialogs;
    const std::string dir = testfiles::makeTempDir ("view-close");
    const std::string slide = dir + "/slide.tif", file = dir + "/slide.xml";
    ASSERT_TRUE (slidefixtures::writeTiledTiff (slide, 600, 400, 128, 3, 8, false, false, 1));
    int quits = 0;
    {
        MainAppWindow window;
        window.onQuit = [&quits] { ++quits; };
        window.getMainContent()->setSize (1200, 900);
        MainComponent* panel = window.getPanel();
        ASSERT_TRUE (panel->openFile (juce::String (slide)));
        ASSERT_EQ (panel->getNumDocuments(), 1);
        window.timerCallback (2);   // the new document becomes the active one
        window.timerCallback (2);
        ImageView* view = ViewportHolder::viewportOf (panel->getDocument (0))->getView();
        ASSERT_NE (view->getAnnotationSet(), nullptr);
        auto drawn = rectangleRegion ({ 10, 20, 100, 50 }, view->getMicronsPerPixel());
        view->addRegion (drawn.get());
        ASSERT_TRUE (view->getAnnotationSet()->isModified());
        auto closeFile = [&window] { return window.getCommandManager().invokeDirectly (ViewerCommandId::closeFile, false); };

        // "Yes" with the image's folder gone: the save's alert, and the
        // document stays open and modified; the window's close stops too.
        const std::string away = dir + "-away";
        ASSERT_EQ (std::rename (dir.c_str(), away.c_str()), 0);
        testfiles::writeFile (dir, std::string ("not a folder"));
        dialogs.answers = { UserDialogs::Answer::yes };
        EXPECT_TRUE (closeFile());
        EXPECT_EQ (dialogs.count ("question"), 1);
        ASSERT_EQ (dialogs.count ("warning"), 1);
        EXPECT_NE (dialogs.shown.back().message.find (file), std::string::npos) << dialogs.shown.back().message;
        EXPECT_EQ (panel->getNumDocuments(), 1);
        EXPECT_TRUE (view->getAnnotationSet()->isModified());
        dialogs.answers = { UserDialogs::Answer::yes };
        window.closeButtonPressed();
        EXPECT_EQ (dialogs.count ("warning"), 2);
        EXPECT_EQ (panel->getNumDocuments(), 1);
        EXPECT_EQ (quits, 0);

        // With the folder back, "Yes" writes the drawing and closes.
        ASSERT_EQ (std::remove (dir.c_str()), 0);
        ASSERT_EQ (std::rename (away.c_str(), dir.c_str()), 0);
        dialogs.answers = { UserDialogs::Answer::yes };
        EXPECT_TRUE (closeFile());
        EXPECT_EQ (panel->getNumDocuments(), 0);
        EXPECT_EQ (dialogs.count ("warning"), 2);
    }
    EXPECT_NE (annotationtest::readText (file).find ("<Region Id=\"1\" Type=\"1\""), std::string::npos) << annotationtest::readText (file);
}

//==============================================================================
TEST (ImageViewAnnotations, TheCropIconGoesWhenTheMainWindowShutsDown)
{
    auto region = qn_ptr<ViewAnnotationRegion>::adopt (createAnnotationRegion (true, false));
    ASSERT_NE (dynamic_cast<AnnotationPath*> (region.get()), nullptr);
    ASSERT_NE (AnnotationPath::getCropIcon(), nullptr);
    {
        MainAppWindow window;
        window.onQuit = [] {};
        window.closeButtonPressed();
        EXPECT_EQ (AnnotationPath::getCropIcon(), nullptr);
    }
    // A region made afterwards has its picture again.
    auto later = qn_ptr<ViewAnnotationRegion>::adopt (createAnnotationRegion (true, false));
    EXPECT_NE (AnnotationPath::getCropIcon(), nullptr);
    AnnotationPath::deleteCropIcon();
}

//==============================================================================
// A start that forgot to install the annotation document must not show an
// image whose drawings nothing keeps: the first view stops the process
// with a message. The bare document keeps nothing, so a save of it fails.
TEST (ImageViewAnnotationDocument, WithoutTheApplicationsDocumentAViewStops)
{
    ViewAnnotationDocument bare;
    const std::string path = testfiles::makeTempDir ("bare-document") + "/never-written.xml";
    const auto saved = bare.saveToFile (path);
    EXPECT_FALSE (saved.ok);
    EXPECT_FALSE (saved.reason.isEmpty());
    EXPECT_FALSE (juce::File (path).exists());

    EXPECT_DEATH (
        {
            annotationDocumentFactory() = nullptr;
            ImageView view;
        },
        "No annotation document installed");
    // The factory the tests run with is still there.
    ASSERT_NE (createAnnotationDocument()->getAnnotationSet(), nullptr);
}
