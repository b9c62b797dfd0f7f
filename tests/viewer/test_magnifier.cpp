// The magnifier lens over a real view of the fake loader's image: its chain
// cloned under the magnifier bit, the level it picks, the pixels it shows
// in each way of painting, how it follows the view, its tick, menu, drag
// and place in the viewport, and the teardown of its clone on the shared
// threads (also run under the thread sanitizer).

#include "ViewportDocument.h"
#include "ViewportFakes.h"

#include "dialogs/LUTFilter.h"
#include "support/ScriptedDialogs.h"
#include "views/MagnifyZoom.h"

#include <gtest/gtest.h>

using namespace viewtest;

namespace
{
    class MagnifierTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // Six layers: 0 is 250 x 188 (merged), 1 is file level 2 (500 x 375),
    // 2 merged, 3 file level 1 (2000 x 1500), 4 merged, 5 file level 0.
    const std::vector<qn_level_size> pyramid { { 8000, 6000 }, { 2000, 1500 }, { 500, 375 } };

    MagnifyZoom& lensOf (ViewportDocument& d)
    {
        return dynamic_cast<MagnifyZoom&> (d.viewport->getLens());
    }

    // Paints the lens until every tile it needs has come.
    juce::Image paintLens (MagnifyZoom& lens)
    {
        juce::Image picture (juce::Image::ARGB, lens.getWidth(), lens.getHeight(), true);
        chaintest::waitFor ([&] {
            picture.clear (picture.getBounds());
            juce::Graphics g (picture);
            lens.paint (g);
            if (! lens.isRepaintPending())
                return true;
            lens.tick();
            return false;
        });
        return picture;
    }

    // Every requester bit found in a thread's queue: waiting or finished.
    int queuedBits (qn_tile_thread* thread, bool results)
    {
        qn_tile_queue& queue = thread->getQueue();
        qn_scoped_lock guard (queue.getLock());
        int bits = 0;
        if (results)
        {
            for (const auto& [key, result] : queue.getResults())
                bits |= result.bits;
            return bits;
        }
        for (const auto& entry : queue.getUrgent())
            bits |= entry.bits;
        for (const auto& [key, entry] : queue.getBackground())
            bits |= entry.bits;
        return bits;
    }
}

TEST_F (MagnifierTest, AttachClonesTheChainUnderItsOwnBitAndPicksTheLevel)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/lens.tif");
    MagnifyZoom& lens = lensOf (d);
    ASSERT_NE (lens.getLensView(), nullptr);
    EXPECT_EQ (lens.getMainView(), d.view);
    EXPECT_EQ (lens.getFactor(), 2);
    EXPECT_EQ (lens.getLensLevel(), d.view->getDisplayedLayer()->getLevel() + 1);

    // Its own layers, asking under the magnifier's bit, on the main threads.
    qn_tile_layer* lensLayer = lens.getLensView()->getDisplayedLayer();
    EXPECT_EQ (lensLayer->getRequesterBit(), Requester_Magnifier);
    qn_ptr<qn_tile_layer> lensRoot (lensLayer);
    while (auto finer = lensRoot->finerRef())
        lensRoot = std::move (finer);
    EXPECT_NE (lensRoot.get(), d.view->getChainRoot());
    EXPECT_EQ (lensRoot->threadRef(), d.view->getChainRoot()->threadRef());
    EXPECT_EQ (lensRoot->getLevel(), d.view->getChainRoot()->getLevel());

    // Each zoom of the view moves the lens with it: one level finer at 2.
    for (int level : { 1, 3, 5 })
    {
        d.view->selectLevel (level);
        d.view->notifyZoomChanged (d.view->getZoomPercent(), d.view->getExactZoomPercent());
        EXPECT_EQ (lens.getLensLevel(), std::min (level + 1, 5)) << level;
    }

    // Factor 3 attached picks one level finer, a zoom two.
    d.view->selectLevel (2);
    lens.setFactor (3);
    lens.attachView (d.view);
    EXPECT_EQ (lens.getLensLevel(), 3);
    lens.zoomChanged (0, 0);
    EXPECT_EQ (lens.getLensLevel(), 4);
}

TEST_F (MagnifierTest, AFactorOutsideTwoToFourBecomesTwo)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/factor.tif");
    MagnifyZoom& lens = lensOf (d);
    for (int stored : { 0, 1, 7 })
    {
        lens.setFactor (4);
        lens.setFactor (stored);
        EXPECT_EQ (lens.getFactor(), 2) << stored;
    }
}

TEST_F (MagnifierTest, ShowsTheFinerLevelsPixelsUnderTheTarget)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/pixels.tif");
    MagnifyZoom& lens = lensOf (d);

    // The view at layer 3 (file level 1) at 100 %; the target in the middle
    // of tile (2, 1) of file level 0 four times finer, well inside it.
    d.viewport->showLevel (2000, 1500);
    ASSERT_EQ (d.view->getDisplayedLayer()->getLevel(), 3);
    const int tx = (2 * 256 + 128) / 4, ty = (1 * 256 + 128) / 4;
    lens.setTarget (tx, ty);

    struct Case { int factor; MagnifierLogic::PaintKind kind; };
    for (const Case c : { Case { 4, MagnifierLogic::PaintKind::lensLevel }, Case { 3, MagnifierLogic::PaintKind::lensScaled } })
    {
        SCOPED_TRACE (c.factor);
        lens.setFactor (c.factor);
        lens.zoomChanged (0, 0);
        ASSERT_EQ (lens.getLensLevel(), 5);
        ASSERT_EQ (MagnifierLogic::planPaint (5, 3, c.factor, tx, ty, 160, 128).kind, c.kind);
        const juce::Image picture = paintLens (lens);
        ASSERT_FALSE (lens.isRepaintPending());
        EXPECT_EQ (pixelAt (picture, 80, 64), fakeColour (2, 1, 0));
        EXPECT_EQ (pixelAt (picture, 0, 0), (Rgb { 0, 255, 0 }));     // the outline
        EXPECT_EQ (pixelAt (picture, 159, 127), (Rgb { 0, 255, 0 }));
    }

    // The view at full resolution: its own pixels, enlarged.
    d.viewport->showLevel (8000, 6000);
    lens.setFactor (2);
    lens.zoomChanged (0, 0);
    ASSERT_EQ (lens.getLensLevel(), 5);
    lens.setTarget (3 * 256 + 128, 2 * 256 + 128);
    ASSERT_TRUE (pollUntilComplete (*d.view, { d.view->getMarginX() + 3 * 256, d.view->getMarginY() + 2 * 256, 256, 256 }));
    const juce::Image enlarged = paintLens (lens);
    EXPECT_EQ (pixelAt (enlarged, 80, 64), fakeColour (3, 2, 0));
}

TEST_F (MagnifierTest, NothingIsPaintedWhileTheViewHasNoLevel)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/closing.tif");
    MagnifyZoom& lens = lensOf (d);
    d.view->setLayer (nullptr);    // as a closing document's view does
    juce::Image picture (juce::Image::ARGB, 160, 128, true);
    {
        juce::Graphics g (picture);
        lens.paint (g);
    }
    EXPECT_EQ (picture.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (picture.getPixelAt (80, 64).getAlpha(), 0);
    EXPECT_FALSE (lens.isRepaintPending());
}

TEST_F (MagnifierTest, FollowsRotationChannelAndFiltersWithoutTakingThemOver)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/follow.tif");
    MagnifyZoom& lens = lensOf (d);
    ImageViewBase& lensView = *lens.getLensView();

    d.viewport->setRotation (1, false);
    EXPECT_EQ (lensView.getRotation(), 1);
    d.view->setGrayscale (true);
    d.view->setChannel (DisplayChannel_Green);
    EXPECT_EQ (lensView.getChannel(), DisplayChannel_Green);
    EXPECT_TRUE (lensView.isGrayscale());
    d.view->setChannel (DisplayChannel_RGB);
    d.view->setGrayscale (false);

    auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
    ASSERT_TRUE (d.view->prepareFilter (filter.get()));
    d.view->addFilter (filter.get());
    EXPECT_TRUE (lensView.isFilterAttached (filter.get()));

    // The levels dialog samples the filter's source: it stays the main
    // view's layer, however the lens changes its own.
    d.viewport->zoomIn (false);
    EXPECT_EQ (filter->getSource(), d.view->getDisplayedLayer());
    EXPECT_NE (lensView.getDisplayedLayer(), d.view->getDisplayedLayer());

    d.view->removeFilter (filter.get());
    EXPECT_FALSE (lensView.isFilterAttached (filter.get()));
    // A re-attach starts with the main view's filters.
    d.view->addFilter (filter.get());
    lens.attachView (d.view);
    EXPECT_TRUE (lens.getLensView()->isFilterAttached (filter.get()));
    EXPECT_EQ (lens.getLensView()->getRotation(), 1);
}

TEST_F (MagnifierTest, TheMenuChangesTheFactorAndTheCurrentChoiceChangesNothing)
{
    viewportfakes::PartsGuard parts;
    ScriptedDialogs dialogs;
    ViewportDocument d (pyramid, "/t/menu.tif");
    MagnifyZoom& lens = lensOf (d);
    d.view->selectLevel (2);
    lens.zoomChanged (0, 0);
    ASSERT_EQ (lens.getLensLevel(), 3);

    dialogs.menuChoices = { 4, 4, 0 };
    lens.mouseUp (viewportfakes::mouseEvent (lens, 10, 10, juce::ModifierKeys::rightButtonModifier));
    ASSERT_EQ (dialogs.count ("menu"), 1);
    {
        std::vector<std::pair<juce::String, bool>> items;
        for (juce::PopupMenu::MenuItemIterator it (dialogs.lastMenu); it.next();)
            items.emplace_back (it.getItem().text, it.getItem().isTicked);
        const std::vector<std::pair<juce::String, bool>> expected { { "200%", true }, { "300%", false }, { "400%", false } };
        EXPECT_EQ (items, expected);
    }
    EXPECT_EQ (lens.getFactor(), 4);
    EXPECT_EQ (lens.getLensLevel(), 4);

    // The factor set already: the level is not picked again.
    d.view->selectLevel (1);
    lens.mouseUp (viewportfakes::mouseEvent (lens, 10, 10, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (lens.getFactor(), 4);
    EXPECT_EQ (lens.getLensLevel(), 4);
    // Dismissed.
    lens.mouseUp (viewportfakes::mouseEvent (lens, 10, 10, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (lens.getFactor(), 4);
}

TEST_F (MagnifierTest, PlacedInsideTheScrollbarsAndDraggedWithin)
{
    viewportfakes::PartsGuard parts;
    ScriptedDialogs dialogs;
    ViewportDocument d (pyramid, "/t/place.tif");
    MagnifyZoom& lens = lensOf (d);
    const int a = d.viewport->getScrollBarThickness();
    EXPECT_EQ (lens.getBounds(), juce::Rectangle<int> (800 - a - 160, 600 - a - 128, 160, 128));

    // A left drag moves it; the left release ends the drag and remembers
    // where it ended.
    lens.mouseDown (viewportfakes::mouseEvent (lens, 50, 50, viewportfakes::left));
    EXPECT_TRUE (lens.isDragging());
    lens.mouseDrag (viewportfakes::mouseEvent (lens, 50 - 300, 50 - 200, viewportfakes::left, 50, 50));
    const juce::Point<int> moved = lens.getPosition();
    EXPECT_EQ (moved, juce::Point<int> (800 - a - 160 - 300, 600 - a - 128 - 200));
    lens.mouseUp (viewportfakes::mouseEvent (lens, 50 - 300, 50 - 200, viewportfakes::left, 50, 50));
    EXPECT_FALSE (lens.isDragging());
    EXPECT_EQ (juce::Point<int> (lens.getPlacement().rememberedX, lens.getPlacement().rememberedY), moved);
    EXPECT_EQ (dialogs.count ("menu"), 0);

    // Dragged as far as it goes: wholly inside at the top left.
    lens.mouseDown (viewportfakes::mouseEvent (lens, 10, 10, viewportfakes::left));
    lens.mouseDrag (viewportfakes::mouseEvent (lens, -2000, -2000, viewportfakes::left, 10, 10));
    EXPECT_EQ (lens.getPosition(), juce::Point<int> (0, 0));
    lens.mouseUp (viewportfakes::mouseEvent (lens, -2000, -2000, viewportfakes::left, 10, 10));

    // Remembered beyond the right edge of a smaller viewport: pulled back.
    lens.mouseDown (viewportfakes::mouseEvent (lens, 10, 10, viewportfakes::left));
    lens.mouseDrag (viewportfakes::mouseEvent (lens, 10 + 700, 10 + 100, viewportfakes::left, 10, 10));
    lens.mouseUp (viewportfakes::mouseEvent (lens, 10 + 700, 10 + 100, viewportfakes::left, 10, 10));
    ASSERT_GT (lens.getX(), 500);
    d.viewport->setSize (500, 400);
    EXPECT_EQ (lens.getX(), 500 - a);

    // A tiny viewport puts it at the origin; growing again places it anew.
    d.viewport->setSize (8, 8);
    EXPECT_EQ (lens.getPosition(), juce::Point<int> (0, 0));
    EXPECT_TRUE (lens.getPlacement().tooSmall);
    d.viewport->setSize (800, 600);
    EXPECT_FALSE (lens.getPlacement().tooSmall);
}

TEST_F (MagnifierTest, PointerMovesOverTheLensMoveItsTarget)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/target.tif");
    MagnifyZoom& lens = lensOf (d);
    d.viewport->setViewPosition (900, 700);
    lens.mouseMove (viewportfakes::mouseEvent (lens, 20, 30));
    const juce::Point<int> inViewport = lens.getPosition() + juce::Point<int> (20, 30);
    EXPECT_EQ (lens.getTarget(), inViewport + juce::Point<int> (900 - d.view->getMarginX(), 700 - d.view->getMarginY()));
}

TEST_F (MagnifierTest, UntilThePointerHasBeenOverTheViewTheLensShowsItsMiddle)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/middle.tif");
    MagnifyZoom& lens = lensOf (d);
    auto middle = [&d]
    {
        const auto area = d.viewport->getViewArea();
        return juce::Point<int> (area.getCentreX() - d.view->getMarginX(), area.getCentreY() - d.view->getMarginY());
    };

    // Opened (here scrolled to nothing but the border), and then on the
    // image's middle: the image at the middle of the view, not a place
    // beside it nor the place it started at.
    EXPECT_EQ (lens.getTarget(), middle());
    int width = 0, height = 0;
    d.view->getDisplayedSize (width, height);
    const auto area = d.viewport->getViewArea();
    d.viewport->setViewPosition (d.view->getMarginX() + width / 2 - area.getWidth() / 2,
                                 d.view->getMarginY() + height / 2 - area.getHeight() / 2);
    EXPECT_EQ (lens.getTarget(), middle());
    ASSERT_TRUE (d.pollUntilVisibleComplete());
    const juce::Image opened = paintLens (lens);
    EXPECT_FALSE (pixelAt (opened, 80, 64) == (Rgb { 255, 255, 255 }));

    // Scrolled and zoomed with the pointer elsewhere: it follows.
    d.viewport->setViewPosition (d.viewport->getViewPositionX() + 300, d.viewport->getViewPositionY() + 120);
    EXPECT_EQ (lens.getTarget(), middle());
    ASSERT_TRUE (d.viewport->zoomIn (false));
    EXPECT_EQ (lens.getTarget(), middle());

    // The pointer over the view leads from then on, also while the view scrolls.
    d.viewport->mouseMove (viewportfakes::mouseEvent (*d.viewport, 100, 80));
    const juce::Point<int> pointed (100 + d.viewport->getViewPositionX() - d.view->getMarginX(),
                                    80 + d.viewport->getViewPositionY() - d.view->getMarginY());
    EXPECT_EQ (lens.getTarget(), pointed);
    d.viewport->setViewPosition (d.viewport->getViewPositionX() - 200, d.viewport->getViewPositionY());
    EXPECT_EQ (lens.getTarget(), pointed);
}

TEST_F (MagnifierTest, TheHundredthTickDuringAnExportNeitherTrimsNorPolls)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/export.tif");
    MagnifyZoom& lens = lensOf (d);
    d.loader->holdAll (true);   // nothing arrives: the lens keeps asking for a repaint
    for (int i = 1; i < 100; ++i)
        lens.tick();
    ASSERT_EQ (lens.getTickCount(), 99);

    juce::Image picture (juce::Image::ARGB, 160, 128, true);
    {
        juce::Graphics g (picture);
        lens.setTarget (300, 300);
        lens.paint (g);
    }
    ASSERT_TRUE (lens.isRepaintPending());

    d.view->setExportRunning (true);
    lens.tick();
    EXPECT_EQ (lens.getTickCount(), 0);
    EXPECT_TRUE (lens.isRepaintPending());   // the tick stopped before its poll
    d.view->setExportRunning (false);
    lens.tick();
    EXPECT_FALSE (lens.isRepaintPending());
    d.loader->releaseAll();
}

TEST_F (MagnifierTest, TearingTheCloneDownLeavesTheMainThreadsServing)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/teardown.tif");
    MagnifyZoom& lens = lensOf (d);
    d.viewport->showLevel (2000, 1500);
    lens.setFactor (4);
    lens.zoomChanged (0, 0);
    qn_ptr<qn_tile_thread> thread = d.view->getChainRoot()->threadRef();
    ASSERT_NE (thread, nullptr);

    // The workers are held at the loader's gate; the lens's requests wait
    // behind them, under its own bit.
    d.loader->holdAll (true);
    for (int i = 0; i < 6; ++i)
    {
        lens.setTarget (100 + 40 * i, 100 + 30 * i);
        juce::Image picture (juce::Image::ARGB, 160, 128, true);
        juce::Graphics g (picture);
        lens.paint (g);
    }
    ASSERT_TRUE (chaintest::waitFor ([&] { return d.loader->activeReads() > 0; }));
    ASSERT_NE (queuedBits (thread.get(), false) & Requester_Magnifier, 0);

    const int layersBefore = qn_tile_layer::liveInstances();
    lens.attachView (nullptr);
    EXPECT_EQ (lens.getLensView(), nullptr);
    EXPECT_LT (qn_tile_layer::liveInstances(), layersBefore);
    EXPECT_EQ (queuedBits (thread.get(), false) & Requester_Magnifier, 0);
    EXPECT_EQ (queuedBits (thread.get(), true) & Requester_Magnifier, 0);
    EXPECT_TRUE (thread->isRunning());

    // Reads in flight end without filing anything for the lens; the main
    // view still gets its tiles.
    d.loader->releaseAll();
    ASSERT_TRUE (chaintest::waitFor ([&] { return d.loader->activeReads() == 0; }));
    EXPECT_EQ (queuedBits (thread.get(), true) & Requester_Magnifier, 0);
    EXPECT_TRUE (d.pollUntilVisibleComplete());

    lens.attachView (d.view);
    thread = nullptr;
}

// Over a tile that cannot be read the lens shows the unreadable hatch at its
// own scale, never white: from its finer level (the tile given up there),
// and enlarging the main view's pixels (the view's tile given up).
TEST_F (MagnifierTest, OverATileThatCannotBeReadTheLensShowsTheHatch)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/hatch.tif");
    d.loader->failTile ({ 2, 1, 0 });
    d.loader->failTile ({ 3, 2, 0 });
    MagnifyZoom& lens = lensOf (d);

    // Each paint kind with the lens over the middle of a failing tile of
    // file level 0; the hatch fills the lens inside its outline, in the
    // lens's own phase.
    struct Case
    {
        const char* name;
        int viewWidth, factor;
        juce::Point<int> target;
        MagnifierLogic::PaintKind kind;
    };
    const Case cases[] = {
        { "lens level", 2000, 4, { (2 * 256 + 128) / 4, (1 * 256 + 128) / 4 }, MagnifierLogic::PaintKind::lensLevel },
        { "lens scaled", 2000, 3, { (2 * 256 + 128) / 4, (1 * 256 + 128) / 4 }, MagnifierLogic::PaintKind::lensScaled },
        { "main enlarged", 8000, 2, { 3 * 256 + 128, 2 * 256 + 128 }, MagnifierLogic::PaintKind::mainEnlarged },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        d.viewport->showLevel (c.viewWidth, c.viewWidth * 3 / 4);
        lens.setFactor (c.factor);
        lens.zoomChanged (0, 0);
        lens.setTarget (c.target.x, c.target.y);
        ASSERT_EQ (MagnifierLogic::planPaint (lens.getLensLevel(), d.view->getDisplayedLayer()->getLevel(), c.factor,
                                              c.target.x, c.target.y, 160, 128).kind, c.kind);
        const juce::Image picture = paintLens (lens);
        ASSERT_FALSE (lens.isRepaintPending());
        for (int y = 1; y < 127; ++y)
            for (int x = 1; x < 159; ++x)
                ASSERT_EQ (pixelAt (picture, x, y), hatchColour (x, y)) << x << "," << y;
        EXPECT_EQ (pixelAt (picture, 0, 0), (Rgb { 0, 255, 0 }));
    }
}
