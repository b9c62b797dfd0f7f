// The overview in process: its outline over a chain of known scales, the
// point a press or a drag names for the viewport's middle, its place in the
// viewport, the picture it keeps or replaces, rotation, what it paints, and
// that it only lets go of the filmstrip's chain.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "tiles/qn_tile_scalelayer.h"
#include "views/ImagePreview.h"
#include "views/ImageViewList.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace viewtest;
using viewportfakes::mouseEvent;

namespace
{
    const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);

    // A source layer of scale 2 and 1600 x 1200 pixels with a scale layer
    // previewing it at 160 x 120 (p = 0.1); no threads.
    struct KnownChain
    {
        KnownChain()
        {
            source = qn_ptr<qn_tile_layer> (new qn_tile_layer());
            source->setSize (1600, 1200);
            source->setTileSize (256, 256);
            source->setScale (2);
            source->setLevel (3);
            source->updateGeometry();
            scale = qn_ptr<qn_tile_scalelayer>::adopt (createScaleLayer());
            scale->setSize (1600, 1200);
            scale->setTileSize (256, 256);
            scale->setPreviewSize (160, 120);
            scale->setLevel (3);
            scale->updateGeometry();
            attachCoarserLayer (scale.get(), source.get());
        }
        ~KnownChain()
        {
            attachCoarserLayer (nullptr, source.get());
        }

        qn_ptr<qn_tile_layer> source;
        qn_ptr<qn_tile_scalelayer> scale;
    };

    class OverviewTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A press at (x, y) of the overview and, optionally, a drag to (toX, toY)
    // and the release, as the overview's own picture passes them on.
    void pressAndDrag (ImagePreview& overview, int x, int y, int toX, int toY, bool release = true)
    {
        ImageViewBase* picture = overview.getPreviewView();
        ASSERT_NE (picture, nullptr);
        picture->mouseDown (mouseEvent (*picture, x, y, leftButton));
        if (toX != x || toY != y)
            picture->mouseDrag (mouseEvent (*picture, toX, toY, leftButton, x, y));
        if (release)
            picture->mouseUp (mouseEvent (*picture, toX, toY, {}, x, y));
    }

    juce::Image shoot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }
}

TEST_F (OverviewTest, OutlineAndScrollTargetOverAKnownChain)
{
    KnownChain chain;
    ImagePreview overview;
    EXPECT_EQ (overview.getName(), "ImagePreview");
    overview.setPreviewLayer (chain.scale.get(), 5);
    ASSERT_NE (overview.getPreviewView(), nullptr);
    EXPECT_EQ (overview.getBounds().getWidth(), 160);
    EXPECT_EQ (overview.getBounds().getHeight(), 120);

    // m = 4, a = 2, p = 0.1: one overview pixel is 5 pixels of the main layer.
    overview.setVisibleArea (4, { 300, 200, 150, 100 });
    EXPECT_EQ (overview.getDisplayRect().getBounds(), juce::Rectangle<int> (60, 40, 30, 20));
    EXPECT_FALSE (overview.getDisplayRect().isVisible());

    // Not moved: the viewport is told nothing.
    juce::Point<double> position;
    int mainScale = 0;
    EXPECT_FALSE (overview.getScrollTarget (mainScale, position));

    // Tiny areas get the smallest outlines.
    overview.setVisibleArea (4, { 0, 0, 10, 5 });
    EXPECT_EQ (overview.getDisplayRect().getBounds(), juce::Rectangle<int> (0, 0, 6, 4));
    overview.setVisibleArea (4, { 0, 0, 5, 15 });
    EXPECT_EQ (overview.getDisplayRect().getBounds(), juce::Rectangle<int> (0, 0, 4, 6));

    // A press names the point under it, the middle of the pressed overview
    // pixel, for the middle of the viewport; the outline goes there at once.
    overview.setVisibleArea (4, { 303, 198, 150, 100 });
    pressAndDrag (overview, 130, 20, 130, 20);
    EXPECT_EQ (overview.getDisplayRect().getBounds().getCentre(), juce::Point<int> (130, 20));
    EXPECT_TRUE (overview.isMovedByPress());
    ASSERT_TRUE (overview.getScrollTarget (mainScale, position));
    EXPECT_EQ (mainScale, 4);
    EXPECT_NEAR (position.x, 130.5 * 5, 1e-9);
    EXPECT_NEAR (position.y, 20.5 * 5, 1e-9);
    // Read once: the flag is cleared.
    EXPECT_FALSE (overview.isMovedByPress());
    EXPECT_FALSE (overview.getScrollTarget (mainScale, position));

    // The outline then shows what the viewport shows.
    overview.setVisibleArea (4, { 575, 40, 150, 100 });
    EXPECT_EQ (overview.getDisplayRect().getBounds(), juce::Rectangle<int> (115, 8, 30, 20));

    // Other buttons do nothing.
    ImageViewBase* picture = overview.getPreviewView();
    picture->mouseDown (mouseEvent (*picture, 10, 10, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE (overview.isMovedByPress());
}

TEST_F (OverviewTest, ADragKeepsThePointUnderThePointerForTheMiddle)
{
    KnownChain chain;
    ImagePreview overview;
    overview.setPreviewLayer (chain.scale.get(), 5);
    overview.setVisibleArea (4, { 250, 250, 150, 100 });   // outline (50, 50, 30, 20)

    // While the user drags, every poll gets the point now under the pointer.
    pressAndDrag (overview, 65, 60, 85, 50, false);
    EXPECT_TRUE (overview.getDisplayRect().isDragging());
    juce::Point<double> position;
    int mainScale = 0;
    ASSERT_TRUE (overview.getScrollTarget (mainScale, position));
    EXPECT_NEAR (position.x, 85.5 * 5, 1e-9);
    EXPECT_NEAR (position.y, 50.5 * 5, 1e-9);
    // The viewport followed: the outline shows the area it hands back.
    overview.setVisibleArea (4, { 352, 200, 150, 100 });
    EXPECT_EQ (overview.getDisplayRect().getBounds(), juce::Rectangle<int> (70, 40, 30, 20));
    EXPECT_FALSE (overview.getScrollTarget (mainScale, position));

    // Dragged far past the bottom right: the point stops at the image's corner.
    ImageViewBase* picture = overview.getPreviewView();
    picture->mouseDrag (mouseEvent (*picture, 400, 400, leftButton, 65, 60));
    picture->mouseUp (mouseEvent (*picture, 400, 400, {}, 65, 60));
    EXPECT_FALSE (overview.getDisplayRect().isDragging());
    // The end of the drag is followed once more.
    ASSERT_TRUE (overview.getScrollTarget (mainScale, position));
    EXPECT_NEAR (position.x, 159.5 * 5, 1e-9);
    EXPECT_NEAR (position.y, 119.5 * 5, 1e-9);
    EXPECT_FALSE (overview.getScrollTarget (mainScale, position));

    // A view wholly off the image has no outline; a press still names its point.
    overview.setVisibleArea (4, {});
    EXPECT_TRUE (overview.getDisplayRect().getBounds().isEmpty());
    pressAndDrag (overview, 12, 100, 12, 100);
    ASSERT_TRUE (overview.getScrollTarget (mainScale, position));
    EXPECT_NEAR (position.x, 12.5 * 5, 1e-9);
    EXPECT_NEAR (position.y, 100.5 * 5, 1e-9);
}

TEST_F (OverviewTest, PictureKeptReplacedOrRemoved)
{
    KnownChain first, second;
    ImagePreview overview;
    overview.setPreviewLayer (first.scale.get(), 5);
    ImageViewBase* picture = overview.getPreviewView();
    ASSERT_NE (picture, nullptr);
    EXPECT_TRUE (picture->getForwardMouse());
    EXPECT_EQ (picture->getViewId(), 5);
    overview.refresh();
    EXPECT_EQ (picture->getTileMap().size(), 1u);

    // The same id again keeps the picture and its tiles.
    overview.setVisibleArea (4, { 0, 0, 300, 200 });
    overview.setPreviewLayer (first.scale.get(), 5);
    EXPECT_EQ (overview.getPreviewView(), picture);
    EXPECT_EQ (picture->getTileMap().size(), 1u);
    EXPECT_EQ (picture->getDisplayedLayer(), first.scale.get());

    // Another id replaces it.
    overview.setPreviewLayer (second.scale.get(), 6);
    EXPECT_EQ (overview.getPreviewView()->getDisplayedLayer(), second.scale.get());
    EXPECT_EQ (overview.getPreviewView()->getViewId(), 6);

    // None removes it: the overview is white and keeps its size.
    overview.setPreviewLayer (nullptr, 7);
    EXPECT_EQ (overview.getPreviewView(), nullptr);
    overview.setSize (ImagePreview::defaultSize, ImagePreview::defaultSize);
    const juce::Image shot = shoot (overview);
    EXPECT_EQ (pixelAt (shot, 80, 80), (Rgb { 255, 255, 255 }));

    // Without a picture, presses and areas change nothing.
    overview.setVisibleArea (4, { 0, 0, 300, 200 });
    overview.mouseDown (mouseEvent (overview, 50, 50, leftButton));
    EXPECT_FALSE (overview.isMovedByPress());

    // Neither the overview nor its pictures took the chains down.
    EXPECT_EQ (first.scale->getFiner(), first.source.get());
    EXPECT_EQ (second.scale->getFiner(), second.source.get());
}

TEST_F (OverviewTest, PlacedTopRightRotatedAndPainted)
{
    KnownChain chain;
    juce::Viewport viewport;
    juce::Component content;
    content.setSize (3000, 3000);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, true);
    viewport.setSize (700, 500);

    auto overview = std::make_unique<ImagePreview>();
    viewport.addAndMakeVisible (*overview);
    overview->parentSizeChanged();
    // Without a picture: the default square.
    EXPECT_EQ (overview->getBounds(), juce::Rectangle<int> (viewport.getViewWidth() - 160, 0, 160, 160));

    overview->setPreviewLayer (chain.scale.get(), 1);
    overview->parentSizeChanged();
    EXPECT_LT (viewport.getViewWidth(), 700);
    EXPECT_EQ (overview->getBounds(), juce::Rectangle<int> (viewport.getViewWidth() - 160, 0, 160, 120));

    // Zoom changes re-place it; so does the viewport's resizing.
    viewport.setSize (900, 500);
    EXPECT_EQ (overview->getRight(), viewport.getViewWidth());

    // A quarter turn turns the picture and keeps it top right.
    overview->rotationChanged (1);
    EXPECT_EQ (overview->getPreviewView()->getRotation(), 1);
    EXPECT_EQ (overview->getBounds(), juce::Rectangle<int> (viewport.getViewWidth() - 120, 0, 120, 160));
    overview->viewRotating (1);
    EXPECT_EQ (overview->getWidth(), 120);

    // The outline: one green pixel wide, the picture white inside while
    // the preview is missing.
    overview->setVisibleArea (4, { 0, 0, 300, 400 });    // 60 x 80 in the turned picture
    const auto outline = overview->getDisplayRect().getBounds();
    EXPECT_EQ (outline.getWidth(), 60);
    EXPECT_EQ (outline.getHeight(), 80);
    const juce::Image shot = shoot (*overview);
    EXPECT_EQ (pixelAt (shot, outline.getX() + 10, outline.getY()), (Rgb { 0, 255, 0 }));
    EXPECT_EQ (pixelAt (shot, outline.getRight() - 1, outline.getY() + 10), (Rgb { 0, 255, 0 }));
    EXPECT_EQ (pixelAt (shot, outline.getX() + 10, outline.getY() + 1), (Rgb { 255, 255, 255 }));
    EXPECT_EQ (pixelAt (shot, outline.getRight(), outline.getY() + 10), (Rgb { 255, 255, 255 }));

    viewport.removeChildComponent (overview.get());
    viewport.setViewedComponent (nullptr, false);
}

TEST_F (OverviewTest, ThumbnailUntilThePreviewThenThePreview)
{
    // A document and its filmstrip thumbnail, whose scale layer the overview shows.
    auto loader = makeLoader ({ { 512, 384 } }, 256);
    ImageView doc;
    ASSERT_TRUE (doc.loadFromLoader (loader.get(), "/o.tif", 4000, 4000));
    auto thumbnailPicture = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (thumbnailPicture->create (PixelType_RGB, 64, 48, false));
    thumbnailPicture->fill (200);
    doc.setThumbnail (thumbnailPicture.get());

    loader->holdAll (true);
    auto row = ImageViewList::createThumbnailView (loader.get(), 0, doc.getChainRoot(), 3, 160);
    ASSERT_NE (row, nullptr);

    auto overview = std::make_unique<ImagePreview>();
    overview->setPreviewLayer (row->getDisplayedLayer(), 3);
    overview->attachView (&doc);

    // The file's thumbnail stands in.
    juce::Image shot = shoot (*overview);
    EXPECT_EQ (pixelAt (shot, 40, 30), (Rgb { 200, 200, 200 }));

    // Polls bring the preview, which replaces it.
    loader->releaseAll();
    ASSERT_TRUE (chaintest::waitFor ([&] {
        overview->pollTiles();
        const auto& map = overview->getPreviewView()->getTileMap();
        return ! map.empty() && ! map.begin()->second.placeholder && map.begin()->second.hasImage();
    }));
    shot = shoot (*overview);
    const Rgb want = fakeColour (0, 0, 0);
    const Rgb got = pixelAt (shot, 40, 30);
    EXPECT_NEAR (got.r, want.r, 3);
    EXPECT_NEAR (got.g, want.g, 3);
    EXPECT_NEAR (got.b, want.b, 3);

    // The overview goes first and only lets go of the row's chain.
    qn_tile_layer* scale = row->getDisplayedLayer();
    overview.reset();
    EXPECT_NE (scale->getFiner(), nullptr);

    // The document is detached from another overview: its picture goes.
    ImagePreview other;
    other.setPreviewLayer (scale, 3);
    other.attachView (&doc);
    other.attachView (nullptr);
    EXPECT_EQ (other.getPreviewView(), nullptr);
}
