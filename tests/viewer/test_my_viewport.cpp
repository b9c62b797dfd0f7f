// A document's viewport holding an image view over the fake loader, without
// a window: driven by synthetic pointer events, its ticks and its commands;
// relays to a recording lock group; the readout handed to a recording status
// bar; drawings with a recording tool; and the image's settings file read at
// attach and written at detach.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "core/qn_stream.h"
#include "dialogs/LUTFilter.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <random>

using namespace viewtest;
using namespace viewportfakes;

namespace
{
    // Each test must end with every chain object destroyed; a leftover object or thread fails the
    // test in TearDown.
    class ViewportTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A viewport with a view of the fake loader's image.
    struct Document
    {
        // The viewport is sized before loading, so the view loads for the same width and height.
        // The annotation document and the view go to their owners; raw pointers stay for the test.
        Document (const std::vector<qn_level_size>& levels, const std::string& path, int type = PixelType_RGB,
                  int width = 800, int height = 600)
        {
            loader = makeLoader (levels, 256, type);
            viewport = std::make_unique<MyViewport> ("doc", 0);
            viewport->setSize (width, height);
            auto v = std::make_unique<ImageView>();
            auto doc = std::make_unique<RecordingDocument>();
            annotations = doc.get();
            v->setAnnotationDocument (std::move (doc));
            EXPECT_TRUE (v->loadFromLoader (loader.get(), path, width, height));
            view = v.get();
            viewport->attachView (std::move (v));
        }
        // Detaching writes the image's settings file and leaves any lock group before the viewport
        // goes.
        ~Document()
        {
            if (viewport != nullptr)
                viewport->attachView (nullptr);
        }

        ScrollPoint position() const { return { viewport->getViewPositionX(), viewport->getViewPositionY() }; }
        void scrollTo (int x, int y) { viewport->setViewPosition (x, y); }

        // Events as the view receives them: in its coordinates.
        void press (int x, int y, juce::ModifierKeys mods = left)
        {
            // The view is the scrolled content, so adding the scroll position turns a point in the
            // visible area into the view's coordinates.
            const ScrollPoint p = position();
            view->mouseDown (mouseEvent (*view, x + p.x, y + p.y, mods));
        }
        void release (int x, int y)
        {
            const ScrollPoint p = position();
            view->mouseUp (mouseEvent (*view, x + p.x, y + p.y, left));
        }

        // Polls the viewport until every tile under the visible area is painted; waitFor fails the
        // test if that never happens.
        void pollUntilVisibleComplete()
        {
            ASSERT_TRUE (chaintest::waitFor ([&] {
                viewport->pollTick();
                return isComplete (*view, viewport->getViewArea());
            }));
        }

        qn_ptr<FakeTileLoader> loader;
        std::unique_ptr<MyViewport> viewport;
        ImageView* view = nullptr;
        RecordingDocument* annotations = nullptr;
    };

    // Each level is a quarter of the one above in each side: 8000 / 4 = 2000, 2000 / 4 = 500.
    const std::vector<qn_level_size> pyramid { { 8000, 6000 }, { 2000, 1500 }, { 500, 375 } };

    // A levels state whose value black point is `black`, as the filter saves it.
    juce::MemoryBlock levelsState (double black, int pixelType = PixelType_RGB)
    {
        auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
        filter->setPixelType (100, 100, 256, 256, pixelType);
        filter->getState (0).blackPoint = black;
        qn_ptr<qn_memoryWriteStream> stream;
        openMemoryWriteStream (stream, 4096);
        filter->saveState (stream.get());
        return juce::MemoryBlock (stream->getData(), stream->getSize());
    }

    // Filter states are stored under "Filter:" followed by the filter's id, the same form as the
    // unknown "Filter:X" below.
    const juce::String levelsKey = juce::String ("Filter:") + LUTFilter::filterId;
}

//==============================================================================
TEST_F (ViewportTest, PressBandsAndEdgeScrollTicks)
{
    Document d (pyramid, "/t/bands.tif");
    MyViewport& vp = *d.viewport;
    const ViewportFrame frame = vp.getFrame();
    ASSERT_EQ (frame.contentWidth, d.view->getWidth());
    ASSERT_EQ (d.view->getMarginX(), 800);        // the border is the viewport's own size
    ASSERT_EQ (d.view->getMarginY(), 600);

    // At scroll x 0 the left band cannot scroll further, so a press at x 19 is a drag pan. At x 1
    // the same press starts ScrollLeft.
    d.scrollTo (0, 500);
    d.press (19, 300);
    EXPECT_EQ (vp.getMode(), ViewportMode_DragPan);
    d.release (19, 300);
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);

    d.scrollTo (1, 500);
    d.press (19, 300);
    EXPECT_EQ (vp.getMode(), ViewportMode_ScrollLeft);
    // Each tick moves 20 px and stops at 0: 35 becomes 15, then 0, then stays 0.
    d.scrollTo (35, 500);
    std::vector<int> xs;
    for (int i = 0; i < 3; ++i)
    {
        vp.scrollTick();
        xs.push_back (d.position().x);
    }
    EXPECT_EQ (xs, (std::vector<int> { 15, 0, 0 }));
    d.release (5, 300);

    // end is the largest horizontal scroll position.
    const int end = frame.contentWidth - frame.visibleWidth;
    d.scrollTo (end - 30, 500);
    // Three ticks could move 60 px but only 30 remain, so the position clamps at end.
    d.press (frame.visibleWidth - 3, 300);
    EXPECT_EQ (vp.getMode(), ViewportMode_ScrollRight);
    for (int i = 0; i < 3; ++i)
        vp.scrollTick();
    EXPECT_EQ (d.position().x, end);
    d.release (frame.visibleWidth - 3, 300);

    // Ticks in the normal mode do nothing.
    vp.scrollTick();
    EXPECT_EQ (d.position().x, end);

    // The scrollbars' own presses and wheel (the toolkit hands them to the
    // viewport too) start no mode and no zoom.
    d.scrollTo (500, 500);
    auto& bar = vp.getVerticalScrollBar();
    ASSERT_TRUE (bar.isVisible());
    const double zoom = d.view->getZoomPercent();
    // Events whose source is the scrollbar go to the viewport as well. A press on it must not
    // start an edge mode, and its wheel must not zoom.
    vp.mouseDown (mouseEvent (bar, 3, 100, left));
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);
    vp.mouseWheelMove (mouseEvent (bar, 3, 100), juce::MouseWheelDetails { 0.0f, 0.5f, false, false, false });
    EXPECT_EQ (d.view->getZoomPercent(), zoom);
}

TEST_F (ViewportTest, JoystickFollowsThePointerFromItsOrigin)
{
    Document d (pyramid, "/t/joystick.tif");
    MyViewport& vp = *d.viewport;
    d.scrollTo (700, 500);
    // A middle press in the normal mode starts the joystick, with its origin where the press was.
    vp.mouseDown (mouseEvent (vp, 400, 300, middle));
    ASSERT_EQ (vp.getMode(), ViewportMode_Joystick);
    EXPECT_EQ (vp.getJoystickOrigin(), juce::Point<int> (400, 300));

    struct Case { int x, y; ScrollPoint step; };
    // 15 px from the origin gives a step of 1 toward the pointer, while 9 px gives none: there is
    // a dead zone around the origin. Each tick adds the step to the scroll position.
    const Case cases[] = { { 415, 300, { 1, 0 } }, { 385, 300, { -1, 0 } }, { 409, 300, { 0, 0 } }, { 400, 315, { 0, 1 } },
                           { 400, 285, { 0, -1 } } };
    for (const Case& c : cases)
    {
        vp.mouseMove (mouseEvent (vp, c.x, c.y));
        EXPECT_EQ (vp.getJoystickStep(), c.step) << c.x << "," << c.y;
        const ScrollPoint before = d.position();
        vp.scrollTick();
        EXPECT_EQ (d.position(), (ScrollPoint { before.x + c.step.x, before.y + c.step.y }));
    }

    // Leaving the viewport stops it, the mode stays; a middle press ends it.
    vp.mouseExit (mouseEvent (vp, 900, 300));
    EXPECT_EQ (vp.getJoystickStep(), (ScrollPoint {}));
    EXPECT_EQ (vp.getMode(), ViewportMode_Joystick);
    vp.mouseDown (mouseEvent (vp, 400, 300, middle));
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);

    // The command starts it at the centre of the visible area.
    vp.toggleJoystick();
    EXPECT_EQ (vp.getMode(), ViewportMode_Joystick);
    EXPECT_EQ (vp.getJoystickOrigin(), juce::Point<int> (vp.getViewWidth() / 2, vp.getViewHeight() / 2));
    vp.toggleJoystick();
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);
}

TEST_F (ViewportTest, DragPansRelaysAndKeepsStillWithModifiers)
{
    Document d (pyramid, "/t/drag.tif");
    MyViewport& vp = *d.viewport;
    qn_ptr<RecordingLockGroup> group (new RecordingLockGroup());
    vp.setLockGroup (group.get());
    RecordingStatusBar bar;
    vp.setStatusBar (&bar);
    d.scrollTo (700, 500);

    d.press (400, 300);
    ASSERT_EQ (vp.getMode(), ViewportMode_DragPan);
    // Dragging from (400, 300) to (430, 320) scrolls the other way: 700 - 30 = 670 and 500 - 20 =
    // 480. The group gets each coordinate as a fraction of the scroll range, content size minus
    // visible size.
    vp.mouseDrag (mouseEvent (vp, 430, 320, left, 400, 300));
    EXPECT_EQ (d.position(), (ScrollPoint { 670, 480 }));
    // Panning clears the status bar's readout.
    EXPECT_GE (bar.clears, 1);
    ASSERT_FALSE (group->scrolls.empty());
    const ViewportFrame f = vp.getFrame();
    EXPECT_DOUBLE_EQ (group->scrolls.back().x, 670.0 / (f.contentWidth - 800));
    EXPECT_DOUBLE_EQ (group->scrolls.back().y, 480.0 / (f.contentHeight - 600));

    // With ctrl held the view stays still, but the pointer's new place still becomes the
    // reference. The next plain drag moves only 455 - 450 = 5 px, so 670 becomes 665.
    vp.mouseDrag (mouseEvent (vp, 450, 320, left.withFlags (juce::ModifierKeys::ctrlModifier), 400, 300));
    EXPECT_EQ (d.position(), (ScrollPoint { 670, 480 }));
    vp.mouseDrag (mouseEvent (vp, 455, 320, left, 400, 300));
    EXPECT_EQ (d.position(), (ScrollPoint { 665, 480 }));
    d.release (455, 320);
    EXPECT_EQ (d.annotations->commits, 1);   // label editing ends with a release in the normal modes
    vp.setStatusBar (nullptr);
}

//==============================================================================
TEST_F (ViewportTest, WheelZoomReturnsExactlyUnlessTheViewMovedBetween)
{
    Document d (pyramid, "/t/wheel.tif");
    MyViewport& vp = *d.viewport;
    d.scrollTo (1000, 700);
    const ScrollPoint start = d.position();
    const double zoom = d.view->getZoomPercent();
    auto wheel = [&] (float delta, int x, int y) {
        vp.mouseWheelMove (mouseEvent (vp, x, y), juce::MouseWheelDetails { 0.0f, delta, false, false, false });
    };

    // A quarter notch in and a quarter notch back return exactly to the old zoom and position: the
    // trail restores the earlier place.
    wheel (0.25f, 300, 250);
    EXPECT_GT (d.view->getZoomPercent(), zoom);
    wheel (-0.25f, 300, 250);
    EXPECT_EQ (d.view->getZoomPercent(), zoom);
    EXPECT_EQ (d.position(), start);

    // A scroll in between: the trail starts anew and the step anchors on the pointer.
    wheel (0.25f, 300, 250);
    const ScrollPoint in = d.position();
    // A scroll between the steps starts a new trail. Its first entry holds the position the user
    // scrolled to, and the out step anchors on the pointer instead of returning to start.
    d.scrollTo (in.x + 40, in.y);
    wheel (-0.25f, 300, 250);
    EXPECT_NE (d.position(), start);
    ASSERT_EQ (vp.getZoomTrail().size(), 2u);
    EXPECT_EQ (vp.getZoomTrail()[0].scrollX, in.x + 40);

    // No wheel movement, no step.
    const double now = d.view->getZoomPercent();
    // A zero delta is no step in either direction.
    wheel (0.0f, 300, 250);
    EXPECT_EQ (d.view->getZoomPercent(), now);
}

TEST_F (ViewportTest, RefusedZoomsLeavePositionAndTrailAndZoomToLandsOnSteps)
{
    Document d (pyramid, "/t/zoomto.tif");
    MyViewport& vp = *d.viewport;
    qn_ptr<RecordingLockGroup> group (new RecordingLockGroup());
    vp.setLockGroup (group.get());
    const std::vector<double> steps = d.view->getZoomSteps();
    ASSERT_GE (steps.size(), 9u);

    // Every step is reached exactly; a target between two steps lands on the lower.
    for (size_t i = 0; i < steps.size(); ++i)
    {
        vp.zoomTo (false, steps[i]);
        EXPECT_EQ (d.view->getZoomPercent(), steps[i]) << i;
        if (i + 1 < steps.size())
        {
            // Halfway between two steps lands on the lower one, for every adjacent pair.
            vp.zoomTo (false, (steps[i] + steps[i + 1]) / 2);
            EXPECT_EQ (d.view->getZoomPercent(), steps[i]) << i;
        }
    }
    // zoomTo with false relays nothing. With true it relays once, with this viewport and the step
    // reached.
    EXPECT_TRUE (group->zooms.empty());
    ASSERT_TRUE (vp.zoomTo (true, steps[2]));
    ASSERT_EQ (group->zooms.size(), 1u);
    EXPECT_EQ (group->zooms[0].second, steps[2]);
    EXPECT_EQ (group->zooms[0].first, &vp);

    // The coarsest at 100 % and the finest at 300 % refuse, changing nothing.
    for (const auto& [target, in] : { std::pair<double, bool> { 0.0, false }, std::pair<double, bool> { 1000.0, true } })
    {
        vp.zoomTo (false, target);
        // Scrolled a few pixels past the margins, so a refused step that moved the view would show
        // in the position.
        d.scrollTo (d.view->getMarginX() + 3, d.view->getMarginY() + 2);
        vp.zoomStepAt (! in, false, { 100, 100, true });
        vp.zoomStepAt (in, false, { 100, 100, true });      // back: the trail holds two steps
        const auto trail = vp.getZoomTrail();
        const ScrollPoint before = d.position();
        // At either end the step is refused, and the position and the trail's last entry stay as
        // they were.
        EXPECT_FALSE (vp.zoomStepAt (in, true, { 100, 100, true }));
        EXPECT_EQ (d.position(), before);
        ASSERT_EQ (vp.getZoomTrail().size(), trail.size());
        EXPECT_EQ (vp.getZoomTrail().back().scrollX, trail.back().scrollX);
    }
    EXPECT_EQ (d.view->getZoomPercent(), 300.0);
}

TEST_F (ViewportTest, TurnsKeepTheImagePointAtTheMiddleAndAreRelayed)
{
    Document d (pyramid, "/t/rotate.tif");
    MyViewport& vp = *d.viewport;
    qn_ptr<RecordingLockGroup> group (new RecordingLockGroup());
    vp.setLockGroup (group.get());
    vp.zoomTo (false, 100.0);
    d.scrollTo (5000, 4100);

    // The full-resolution point under the middle of the visible area.
    const auto middle = [&]
    {
        const ViewportFrame f = vp.getFrame();
        int w = 0, h = 0;
        d.view->getDisplayedSize (w, h);
        double x = 0, y = 0;
        viewportToImageTransform (f.scrollX, f.scrollY, d.view->getMarginX(), d.view->getMarginY(), d.view->getRotation(), w, h,
                                  d.view->getExactZoomPercent())
            .apply (f.visibleWidth / 2.0, f.visibleHeight / 2.0, x, y);
        return juce::Point<double> (x, y);
    };
    const juce::Point<double> start = middle();

    vp.setRotation (1, true);
    EXPECT_EQ (d.view->getRotation(), 1);
    // A quarter turn keeps the same image point at the middle within 1.5 px. It relays the
    // rotation and a scroll to the group.
    EXPECT_LE (middle().getDistanceFrom (start), 1.5);
    ASSERT_EQ (group->rotations.size(), 1u);
    EXPECT_EQ (group->rotations[0].second, 1);
    ASSERT_FALSE (group->scrolls.empty());

    // Told by the group: no relay back, the same point kept.
    vp.lockedRotationChanged (2);
    EXPECT_EQ (d.view->getRotation(), 2);
    EXPECT_EQ (group->rotations.size(), 1u);
    EXPECT_LE (middle().getDistanceFrom (start), 1.5);

    // A half turn and a quarter back: the point stays, the turns are relayed.
    vp.setRotation (0, true);
    EXPECT_LE (middle().getDistanceFrom (start), 1.5);
    vp.setRotation (3, true);
    EXPECT_LE (middle().getDistanceFrom (start), 1.5);
    // The three turns made here are relayed; the one told by the group is not.
    ASSERT_EQ (group->rotations.size(), 3u);
    EXPECT_EQ (group->rotations[2].second, 3);
}

TEST_F (ViewportTest, AnOpenedImageIsFramedAgainForANewAreaUntilTheUserMovesOrZooms)
{
    // Opened while the window is small; the window manager then gives it
    // its size: the start level, zoom and centring follow, as a view
    // opened into the final area has them.
    const auto zoomOpenedInto = [&] (int w, int h)
    {
        auto loader = makeLoader (pyramid, 256);
        ImageView fresh;
        EXPECT_TRUE (fresh.loadFromLoader (loader.get(), "/t/fresh.tif", w, h));
        return fresh.getZoomPercent();
    };
    Document d (pyramid, "/t/framed.tif", PixelType_RGB, 640, 480);
    MyViewport& vp = *d.viewport;
    const auto middle = [&]
    {
        const ViewportFrame f = vp.getFrame();
        int w = 0, h = 0;
        d.view->getDisplayedSize (w, h);
        double x = 0, y = 0;
        viewportToImageTransform (f.scrollX, f.scrollY, d.view->getMarginX(), d.view->getMarginY(), d.view->getRotation(), w, h,
                                  d.view->getExactZoomPercent())
            .apply (f.visibleWidth / 2.0, f.visibleHeight / 2.0, x, y);
        return juce::Point<double> (x, y);
    };
    // One screen pixel in full-resolution pixels; for example, at 25 % it is 4. Used as the
    // tolerance.
    const auto pixel = [&] { return 100.0 / d.view->getExactZoomPercent(); };

    // Pending framing keeps the image's centre, (4000, 3000) of 8000 x 6000, at the middle.
    vp.frameStart (640, 480);
    EXPECT_TRUE (vp.isStartFramingPending());
    EXPECT_EQ (d.view->getZoomPercent(), zoomOpenedInto (640, 480));
    EXPECT_LE (middle().getDistanceFrom ({ 4000, 3000 }), pixel());

    for (const auto& area : { juce::Point<int> (1700, 1300), juce::Point<int> (3000, 2400), juce::Point<int> (1000, 700) })
    {
        SCOPED_TRACE (area.toString());
        // The viewport is sized below the area, yet the zoom follows the area passed to
        // startAreaChanged, as the reference view is loaded into that area.
        vp.setSize (area.x - 40, area.y - 60);
        vp.startAreaChanged (area.x, area.y);
        EXPECT_EQ (d.view->getZoomPercent(), zoomOpenedInto (area.x, area.y));
        EXPECT_LE (middle().getDistanceFrom ({ 4000, 3000 }), pixel());
    }
    // Makes sure the loop covered areas with different zooms.
    ASSERT_NE (zoomOpenedInto (1700, 1300), zoomOpenedInto (1000, 700));

    // Moved by the user (a scroll bar, a drag, the overview): the view
    // stays as the user left it, the image point at its middle kept there.
    d.scrollTo (vp.getViewPositionX() + 50, vp.getViewPositionY());
    EXPECT_FALSE (vp.isStartFramingPending());
    const double zoom = d.view->getZoomPercent();
    const juce::Point<double> moved = middle();
    vp.setSize (1660, 1240);
    vp.startAreaChanged (1700, 1300);
    EXPECT_EQ (d.view->getZoomPercent(), zoom);
    EXPECT_LE (middle().getDistanceFrom (moved), pixel());

    // Zoomed by the user: likewise.
    vp.frameStart (1000, 700);
    ASSERT_TRUE (vp.isStartFramingPending());
    // A user zoom ends it as well; later area changes keep this zoom.
    vp.zoomIn (true);
    EXPECT_FALSE (vp.isStartFramingPending());
    const double zoomed = d.view->getZoomPercent();
    vp.startAreaChanged (3000, 2400);
    EXPECT_EQ (d.view->getZoomPercent(), zoomed);
}

TEST_F (ViewportTest, ShowLevelLandsAtOneHundredPercentWithOneAnnouncement)
{
    Document d (pyramid, "/t/level.tif");
    MyViewport& vp = *d.viewport;
    ZoomRecorder zooms;
    d.view->addListener (&zooms);
    vp.zoomTo (false, 1000.0);
    vp.zoomTo (false, 84.0);      // the full-resolution layer at 84 %
    d.scrollTo (4000, 3000);
    zooms.zooms.clear();
    const ImagePoint middle = imagePointAtMiddle (vp.getFrame(), vp.paintedImage());

    // The 2000-wide level shown at its own 100 % is 2000 / 8000 = 25 % of full resolution. That
    // change is announced to listeners exactly once.
    vp.showLevel (2000, 1500);
    int w = 0, h = 0;
    d.view->getDisplayedLayer()->getSize (w, h);
    EXPECT_EQ (w, 2000);
    EXPECT_EQ (d.view->getInLevelZoom(), 100);
    ASSERT_EQ (zooms.zooms.size(), 1u);
    EXPECT_EQ (zooms.zooms[0].first, 25.0);
    // The image point at the middle stays there, within half a pixel of the
    // level (4 full-resolution pixels); the border is not scaled with it.
    const ImagePoint kept = imagePointAtMiddle (vp.getFrame(), vp.paintedImage());
    EXPECT_NEAR (kept.x, middle.x, 2.0);
    EXPECT_NEAR (kept.y, middle.y, 2.0);
    d.view->removeListener (&zooms);
}

TEST_F (ViewportTest, LockedScrollPlacesByFractionsOfTheViewportsOwnSize)
{
    Document d (pyramid, "/t/locked.tif");
    MyViewport& vp = *d.viewport;
    const ViewportFrame f = vp.getFrame();
    // Fractions map onto the scroll range: 1.0 gives contentWidth - 800. For 0.5, (range + 1) / 2
    // rounds a half up; a range of 1001 gives 501.
    vp.lockedScrollChanged (1.0, 0.5);
    EXPECT_EQ (d.position().x, f.contentWidth - 800);
    EXPECT_EQ (d.position().y, (f.contentHeight - 600 + 1) / 2);

    // The zoom of a locked view: reached without relaying it.
    qn_ptr<RecordingLockGroup> group (new RecordingLockGroup());
    vp.setLockGroup (group.get());
    // A zoom told by the group is applied without being relayed back.
    vp.lockedZoomChanged (50.0);
    EXPECT_EQ (d.view->getZoomPercent(), 50.0);
    EXPECT_TRUE (group->zooms.empty());

    // Detaching the view leaves the group.
    d.viewport->attachView (nullptr);
    EXPECT_EQ (group->removed, (std::vector<MyViewport*> { &vp }));
    EXPECT_EQ (vp.getLockGroup(), nullptr);
}

//==============================================================================
TEST_F (ViewportTest, ToolDrawingsBecomeRegionsInImageCoordinates)
{
    // parts records cursors, tool requests, the tools made and the commands issued, and can refuse
    // to make tools.
    PartsGuard parts;
    Document d ({ { 1600, 1200 } }, "/t/tool.tif");
    MyViewport& vp = *d.viewport;
    d.scrollTo (800 + 100, 600 + 50);     // the image's (100, 50) at the top left

    vp.setTool (RegionType_Rectangle);
    EXPECT_EQ (vp.getMode(), ViewportMode_Tool);
    EXPECT_EQ (parts.cursors.back(), ViewportCursor::crosshair);
    // At this scroll and 100 %, the press at (10, 20) is the image point (110, 70).
    d.press (10, 20);
    ASSERT_NE (vp.getTool(), nullptr);
    RecordingTool* tool = parts.lastTool;
    EXPECT_EQ (tool->getParentComponent(), &vp);
    // The tool covers the viewport but takes no clicks, so the view keeps receiving them.
    EXPECT_EQ (tool->getBounds(), vp.getLocalBounds());
    bool clicks = true, childClicks = true;
    tool->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    ASSERT_EQ (parts.toolRequests.size(), 1u);
    EXPECT_EQ (parts.toolRequests[0].first, RegionType_Rectangle);
    d.view->mouseDrag (mouseEvent (*d.view, 900 + 400, 650 + 200, left, 900 + 10, 650 + 20));
    // The drag ended at visible (400, 200), image (500, 250), which becomes the second vertex;
    // this release point is not added.
    d.release (300, 200);

    EXPECT_EQ (vp.getTool(), nullptr);
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);
    ASSERT_EQ (d.annotations->added.size(), 1u);
    auto* region = dynamic_cast<RecordingRegion*> (d.annotations->added[0].get());
    ASSERT_NE (region, nullptr);
    EXPECT_EQ (region->vertices, (std::vector<ViewAnnotationRegion::Vertex> { { 110, 70 }, { 500, 250 } }));
    EXPECT_DOUBLE_EQ (region->zoomAttribute, 1.0);
    // A rectangle issues no command; a crop issues the export command once its region is set.
    EXPECT_TRUE (parts.commands.empty());

    // The crop tool: the region becomes the view's crop region, then the export command.
    vp.setTool (RegionType_Crop);
    d.press (10, 20);
    d.release (30, 40);
    ASSERT_NE (d.view->getCropRegion(), nullptr);
    EXPECT_EQ (parts.commands, (std::vector<int> { MyViewport::exportToFileCommand }));

    // Armed again with a crop region present: the kind is kept, the mode
    // stays; Delete removes the region and arms the crop tool.
    vp.setTool (RegionType_Crop);
    EXPECT_EQ (vp.getToolKind(), RegionType_Crop);
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);
    EXPECT_TRUE (vp.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (d.view->getCropRegion(), nullptr);
    EXPECT_EQ (vp.getMode(), ViewportMode_Tool);
    EXPECT_EQ (vp.getToolKind(), RegionType_Crop);

    // A release in tool mode without a tool returns to the normal mode.
    d.release (30, 40);
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);

    // Without the crop tool, Delete deletes the selected region; other keys pass.
    vp.setTool (RegionType_Ruler);
    // This release, with no tool made, returns to the normal mode, where Delete goes to the
    // annotation document and counts one deletion.
    d.release (1, 1);
    EXPECT_TRUE (vp.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (d.annotations->deletions, 1);
    EXPECT_FALSE (vp.keyPressed (juce::KeyPress ('a')));

    // A refused drawing adds nothing, and a tool that cannot be made leaves none.
    vp.setTool (RegionType_Freehand);
    d.press (10, 10);
    // A refused drawing adds no region; the count stays at the rectangle's one.
    parts.lastTool->accept = false;
    d.release (10, 10);
    EXPECT_EQ (d.annotations->added.size(), 1u);
    // With no tool made, the press leaves getTool null, and the release still returns to the
    // normal mode.
    parts.makeTools = false;
    vp.setTool (RegionType_Ellipse);
    d.press (10, 10);
    EXPECT_EQ (vp.getTool(), nullptr);
    d.release (10, 10);
    EXPECT_EQ (vp.getMode(), ViewportMode_Normal);
}

TEST_F (ViewportTest, HoverHandsTheReadoutToTheStatusBar)
{
    PartsGuard parts;
    Document d ({ { 1600, 1200 } }, "/t/hover.tif");
    MyViewport& vp = *d.viewport;
    RecordingStatusBar bar;
    vp.setStatusBar (&bar);
    // Setting the bar pushes the current values at once and registers it as a listener of the
    // view.
    EXPECT_EQ (bar.magnification, 20);
    EXPECT_EQ (bar.zooms, (std::vector<double> { 100.0 }));
    EXPECT_TRUE (d.view->hasListener (&bar));

    d.scrollTo (800 + 100, 600 + 50);
    // The colour is read from painted tiles, so every visible tile is polled in first.
    d.pollUntilVisibleComplete();
    // Pointer (200, 300) plus scroll (900, 650) minus margins (800, 600) is the image point (300,
    // 350) at 100 %.
    vp.mouseMove (mouseEvent (vp, 200, 300));
    ASSERT_EQ (bar.readouts.size(), 1u);
    const auto& r = bar.readouts.back();
    EXPECT_EQ (juce::Point<int> (r.x, r.y), juce::Point<int> (300, 350));
    EXPECT_EQ (juce::Point<int> (r.width, r.height), juce::Point<int> (1600, 1200));
    EXPECT_EQ ((Rgb { r.colour.getRed(), r.colour.getGreen(), r.colour.getBlue() }), fakeColour (1, 1, 0));
    EXPECT_EQ (parts.cursors.back(), ViewportCursor::normal);

    // Over the border: nothing to read; the left band shows its cursor.
    vp.mouseMove (mouseEvent (vp, 5, 300));
    EXPECT_EQ (bar.clears, 0);
    EXPECT_EQ (parts.cursors.back(), ViewportCursor::scrollLeft);
    d.scrollTo (10, 10);
    vp.mouseMove (mouseEvent (vp, 300, 300));
    EXPECT_EQ (bar.clears, 1);

    // Above 100 % the readout's point is already in full-resolution pixels;
    // turned a quarter, the size is exchanged.
    vp.zoomTo (false, 200.0);
    vp.setRotation (1, false);
    d.scrollTo (800 + 200, 600 + 100);
    d.pollUntilVisibleComplete();
    vp.mouseMove (mouseEvent (vp, 300, 100));
    const auto& turned = bar.readouts.back();
    EXPECT_EQ (juce::Point<int> (turned.x, turned.y), juce::Point<int> (250, 100));
    EXPECT_EQ (juce::Point<int> (turned.width, turned.height), juce::Point<int> (1200, 1600));

    // Leaving the viewport clears the readout again.
    vp.mouseExit (mouseEvent (vp, 900, 100));
    EXPECT_EQ (bar.clears, 2);
    vp.setStatusBar (nullptr);
    // Removing the bar also removes it as the view's listener.
    EXPECT_FALSE (d.view->hasListener (&bar));
}

TEST_F (ViewportTest, SixteenBitHoverReadsTheStoredSamples)
{
    Document d ({ { 1600, 1200 } }, "/t/hover16.tif", PixelType_Gray16);
    MyViewport& vp = *d.viewport;
    RecordingStatusBar bar;
    vp.setStatusBar (&bar);
    d.scrollTo (800, 600);
    d.pollUntilVisibleComplete();
    vp.mouseMove (mouseEvent (vp, 300, 10));
    ASSERT_EQ (bar.readouts.size(), 1u);
    const auto& r = bar.readouts.back();
    // For 16-bit gray the readout carries the stored sample, the same value in all three slots.
    EXPECT_TRUE (r.sixteen);
    EXPECT_EQ (r.channel, DisplayChannel_Gray16);
    const uint16_t v = uint16_t (FakeTileLoader::pixelValue (PixelType_Gray16, 1, 0, 0, 0));
    EXPECT_EQ (std::vector<uint16_t> (r.values, r.values + 3), (std::vector<uint16_t> { v, v, v }));
    vp.setStatusBar (nullptr);
}

//==============================================================================
TEST_F (ViewportTest, SettingsOutOfRangeCountAsMissingAndDefaultsAreWritten)
{
    const std::string path = "/t/settings.tif";
    const juce::File file = ImageSettingsFile::fileFor (path, DisplayChannel_RGB);
    {
        ImageSettingsFile settings (file);
        // Both values are out of range. They load as the defaults, factor 2 and no turn, and the
        // defaults are written back on detach.
        settings.setValue ("MagFactor", 0);
        settings.setValue ("Rot", 7);
        ASSERT_TRUE (settings.save());
    }
    {
        Document d (pyramid, path);
        EXPECT_EQ (d.viewport->getLens().getFactor(), 2);
        EXPECT_EQ (d.view->getRotation(), 0);
    }
    ImageSettingsFile written (file);
    EXPECT_EQ (written.getValue ("MagFactor"), "2");
    EXPECT_EQ (written.getValue ("Rot"), "0");

    // With no file, attaching and detaching alone write the four defaults.
    ASSERT_TRUE (file.deleteFile());
    {
        Document d (pyramid, path);
    }
    ImageSettingsFile defaults (file);
    EXPECT_EQ (defaults.getValue ("Mag"), "1");
    EXPECT_EQ (defaults.getValue ("MagSmooth"), "1");
    EXPECT_EQ (defaults.getValue ("MagFactor"), "2");
    EXPECT_EQ (defaults.getValue ("Rot"), "0");

    // What was stored comes back: factor, magnifier hidden, smoothing off, a quarter turn.
    {
        ImageSettingsFile settings (file);
        settings.setValue ("MagFactor", 3);
        settings.setValue ("Mag", false);
        settings.setValue ("MagSmooth", false);
        settings.setValue ("Rot", 1);
        ASSERT_TRUE (settings.save());
    }
    Document d (pyramid, path);
    EXPECT_EQ (d.viewport->getLens().getFactor(), 3);
    EXPECT_FALSE (d.viewport->getShowMagnifier());
    EXPECT_FALSE (d.viewport->getLens().isVisible());
    EXPECT_FALSE (d.view->isSmoothMagnified());
    EXPECT_EQ (d.view->getRotation(), 1);
}

TEST_F (ViewportTest, NoPathNoFileAndAChannelViewKeepsItsOwn)
{
    const juce::File folder = settingsFolder();
    const int before = folder.getNumberOfChildFiles (juce::File::findFiles);
    {
        // An empty path reads and writes no settings file; the folder's file count is unchanged.
        Document d (pyramid, "");
        EXPECT_EQ (d.viewport->getSettingsFile(), nullptr);
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), before);

    const std::string path = "/t/channels.tif";
    Document d (pyramid, path);
    MyViewport green ("doc:Green", 0);
    green.setSize (700, 500);
    // The channel view has its own settings file, the RGB file's name with "_green" appended, and
    // writes its rotation there on detach.
    green.attachView (ImageView::cloneForChannel (*d.view, DisplayChannel_Green, false));
    green.setRotation (3, false);
    green.attachView (nullptr);

    const juce::File greenFile = ImageSettingsFile::fileFor (path, DisplayChannel_Green);
    EXPECT_TRUE (greenFile.getFileNameWithoutExtension().endsWith ("_green"));
    EXPECT_EQ (greenFile.getFileNameWithoutExtension(),
               ImageSettingsFile::fileFor (path, DisplayChannel_RGB).getFileNameWithoutExtension() + "_green");
    ImageSettingsFile written (greenFile);
    EXPECT_EQ (written.getValue ("Rot"), "3");
    // d is still attached, so the RGB file has not been written yet.
    EXPECT_FALSE (ImageSettingsFile::fileFor (path, DisplayChannel_RGB).existsAsFile());
}

TEST_F (ViewportTest, FilterStatesComeBackAndUnknownOnesAreKeptAsTheyWere)
{
    const std::string path = "/t/filters.tif";
    const juce::File file = ImageSettingsFile::fileFor (path, DisplayChannel_RGB);
    const juce::MemoryBlock first = levelsState (40.0);
    ASSERT_EQ (first.getSize(), size_t (LUTFilter::stateBytes));
    {
        ImageSettingsFile settings (file);
        settings.setValue (levelsKey, juce::Base64::toBase64 (first.getData(), first.getSize()));
        // An unknown filter key must survive a load and a save unchanged.
        settings.setValue ("Filter:X", "QR==");
        ASSERT_TRUE (settings.save());
    }

    {
        Document d (pyramid, path);
        auto* levels = dynamic_cast<LUTFilter*> (d.view->findLevelsFilter());
        ASSERT_NE (levels, nullptr);
        EXPECT_EQ (levels->getState (0).blackPoint, 40.0);
        // The restored filter reads from the layer the view displays.
        EXPECT_EQ (levels->getSource(), d.view->getDisplayedLayer());

        // The levels flow stores its new state with the view.
        levels->getState (0).blackPoint = 60.0;
        qn_ptr<qn_memoryWriteStream> stream;
        openMemoryWriteStream (stream, 4096);
        ASSERT_TRUE (levels->saveState (stream.get()));
        // The new block is kept by the view and written when it detaches at the end of this scope.
        d.view->storeFilterState (LUTFilter::filterId, juce::MemoryBlock (stream->getData(), stream->getSize()));
    }

    ImageSettingsFile written (file);
    EXPECT_EQ (written.getValue ("Filter:X"), "QR==");
    // The stored value is standard Base64 of the filter's block.
    const std::string dir = testfiles::makeTempDir ("filters");
    testfiles::writeFile (dir + "/value.txt", written.getValue (levelsKey).toStdString());
    std::string decoded;
    ASSERT_EQ (testfiles::run ("base64 -d " + testfiles::shellQuote (dir + "/value.txt"), &decoded), 0);
    const juce::MemoryBlock second = levelsState (60.0);
    EXPECT_EQ (decoded, std::string (static_cast<const char*> (second.getData()), second.getSize()));

    Document again (pyramid, path);
    auto* levels = dynamic_cast<LUTFilter*> (again.view->findLevelsFilter());
    ASSERT_NE (levels, nullptr);
    EXPECT_EQ (levels->getState (0).blackPoint, 60.0);
}

TEST_F (ViewportTest, UnreadableFilterStatesAttachNothingAndGoBackUnchanged)
{
    const juce::MemoryBlock state = levelsState (40.0);
    // Only the first 100 bytes, too short for a state block.
    const juce::String shortBlock = juce::Base64::toBase64 (state.getData(), 100);
    juce::MemoryBlock infinite = state;
    const double inf = std::numeric_limits<double>::infinity();
    // Same size as a good block, with an infinite double written into it.
    std::memcpy (static_cast<char*> (infinite.getData()) + 4, &inf, sizeof inf);
    for (const juce::String& value : { juce::String ("not*base64"), shortBlock, juce::Base64::toBase64 (infinite.getData(), infinite.getSize()) })
    {
        SCOPED_TRACE (value.toStdString());
        // A path per value, so each case gets its own settings file.
        const std::string path = "/t/unreadable" + std::to_string (value.hashCode()) + ".tif";
        const juce::File file = ImageSettingsFile::fileFor (path, DisplayChannel_RGB);
        {
            ImageSettingsFile settings (file);
            settings.setValue (levelsKey, value);
            ASSERT_TRUE (settings.save());
        }
        {
            Document d (pyramid, path);
            EXPECT_EQ (d.view->findLevelsFilter(), nullptr);
            EXPECT_FALSE (d.view->hasFilters());
        }
        ImageSettingsFile written (file);
        // An unreadable state is written back exactly as it was read.
        EXPECT_EQ (written.getValue (levelsKey), value);
    }
}

TEST_F (ViewportTest, AFailedSaveIsReportedOncePerClose)
{
    ScriptedDialogs dialogs;
    const std::string path = "/t/unwritable.tif";
    const juce::File file = ImageSettingsFile::fileFor (path, DisplayChannel_RGB);
    // A folder where the file would go: nothing can be written over it.
    ASSERT_TRUE (file.createDirectory());
    {
        Document d (pyramid, path);
        // A turn gives the detach something to save.
        d.viewport->setRotation (1, true);
    }
    // One warning for the close, naming the path and saying it is a folder; the folder itself is
    // left in place.
    EXPECT_EQ (dialogs.count ("warning"), 1);
    ASSERT_FALSE (dialogs.shown.empty());
    EXPECT_EQ (dialogs.shown[0].title, "Error saving settings");
    EXPECT_NE (dialogs.shown[0].message.find (": " + file.getFullPathName().toStdString() + " is a folder."), std::string::npos)
        << dialogs.shown[0].message;
    EXPECT_TRUE (file.isDirectory());
}

//==============================================================================
TEST_F (ViewportTest, PointerAnchoredStepsKeepTheImagePointUnderThePointer)
{
    Document d (pyramid, "/t/anchor.tif");
    MyViewport& vp = *d.viewport;
    const std::vector<double> steps = d.view->getZoomSteps();
    // A fixed seed makes every trial repeat exactly.
    std::mt19937 random (1234);

    // The image point under a viewport point, in full-resolution pixels.
    auto imagePoint = [&] (juce::Point<int> p) {
        // Viewport point plus scroll minus margins gives displayed-image pixels, which
        // viewToImagePosition turns into full-resolution pixels.
        juce::Point<int> at (p.x + vp.getViewPositionX() - d.view->getMarginX(), p.y + vp.getViewPositionY() - d.view->getMarginY());
        d.view->viewToImagePosition (at);
        return at;
    };

    int checked = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        vp.zoomTo (false, steps[random() % steps.size()]);
        int width = 0, height = 0;
        d.view->getDisplayedSize (width, height);
        // Scroll positions range from 300 px (200 px) of border before the image to its far side.
        d.scrollTo (d.view->getMarginX() - 300 + int (random() % unsigned (width + 300)),
                    d.view->getMarginY() - 200 + int (random() % unsigned (height + 200)));
        const juce::Point<int> pointer (int (random() % 700) + 10, int (random() % 500) + 10);
        const juce::Point<int> inImage (pointer.x + vp.getViewPositionX() - d.view->getMarginX(),
                                        pointer.y + vp.getViewPositionY() - d.view->getMarginY());
        // Only pointers strictly inside the image are checked.
        if (inImage.x <= 0 || inImage.y <= 0 || inImage.x >= width || inImage.y >= height)
            continue;

        const bool in = (random() & 1) != 0;
        const juce::Point<int> before = imagePoint (pointer);
        const double zoomBefore = d.view->getZoomPercent();
        int columnsBefore = 0, rowsBefore = 0;
        d.view->getDisplayedLayer()->getTileGrid (columnsBefore, rowsBefore);
        if (! vp.zoomStepAt (in, false, { pointer.x, pointer.y, true }))
            continue;
        const juce::Point<int> after = imagePoint (pointer);
        int columnsAfter = 0, rowsAfter = 0;
        d.view->getDisplayedLayer()->getTileGrid (columnsAfter, rowsAfter);

        // Painted tiles are truncated one by one: up to a pixel per tile in
        // each state, in that state's pixels, and a pixel of rounding.
        const double pixelBefore = 100.0 / zoomBefore, pixelAfter = 100.0 / d.view->getZoomPercent();
        // For example, 3 columns at 50 % before (2 px each) and 6 at 100 % after give (3 + 1) * 2
        // + (6 + 2) * 1 = 16 px of slack.
        const double slackX = (columnsBefore + 1) * pixelBefore + (columnsAfter + 2) * pixelAfter;
        const double slackY = (rowsBefore + 1) * pixelBefore + (rowsAfter + 2) * pixelAfter;
        EXPECT_LE (std::abs (after.x - before.x), slackX) << "trial " << trial << " zoom " << zoomBefore << (in ? " in" : " out");
        EXPECT_LE (std::abs (after.y - before.y), slackY) << "trial " << trial << " zoom " << zoomBefore << (in ? " in" : " out");
        ++checked;
    }
    // At least 100 of the 300 trials must reach the check.
    EXPECT_GT (checked, 100);
}

//==============================================================================
TEST_F (ViewportTest, MainWindowTimerOneStepsTheActiveViewportsEdgeScroll)
{
    auto viewport = std::make_unique<MyViewport> ("doc", 0);
    MyViewport& vp = *viewport;
    auto loader = makeLoader (pyramid, 256);
    auto view = std::make_unique<ImageView>();
    ASSERT_TRUE (view->loadFromLoader (loader.get(), "/t/window.tif", 800, 600));
    ImageView& v = *view;

    MainAppWindow window;
    window.onQuit = [] {};
    auto& panel = *window.getPanel();
    panel.setSize (1000, 800);
    // Released before adding, so the test's pointer no longer deletes it; vp stays as a reference.
    ASSERT_TRUE (panel.addDocument (viewport.release(), juce::Colours::white, true));
    vp.attachView (std::move (view));
    // Two timer-2 ticks finish the activation countdown.
    window.timerCallback (2);
    window.timerCallback (2);
    ASSERT_EQ (panel.getActiveViewport(), &vp);

    vp.setViewPosition (100, 500);
    v.mouseDown (mouseEvent (v, 100 + 5, 500 + 300, left));
    ASSERT_EQ (vp.getMode(), ViewportMode_ScrollLeft);
    // Each timer-1 tick scrolls the active viewport 20 px left: 100, 80, 60.
    window.timerCallback (1);
    EXPECT_EQ (vp.getViewPositionX(), 80);
    window.timerCallback (1);
    EXPECT_EQ (vp.getViewPositionX(), 60);
    window.timerCallback (2);    // the poll moves nothing
    EXPECT_EQ (vp.getViewPositionX(), 60);

    vp.attachView (nullptr);
    window.closeButtonPressed();
}
