// The zoom panel: its slider snaps to the view's zoom steps, its label reads
// the microscope magnification, a drag zooms once at its end, and zooms made
// elsewhere move the slider.

#include "CommandTestTarget.h"
#include "ViewportDocument.h"
#include "ViewportFakes.h"
#include "support/CommaDecimalLocale.h"

#include "views/ZoomControl.h"
#include "views/ZoomControlLogic.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace viewtest;

namespace
{
    class ZoomControlTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    const std::vector<qn_level_size> pyramid { { 8000, 6000 }, { 2000, 1500 }, { 500, 375 } };
}

TEST (ZoomControlLogic, SnapsToTheNearerStepAndUpOnATie)
{
    const std::vector<double> steps { 25, 33, 42, 50, 66, 84, 100, 200, 300 };
    const std::pair<double, double> cases[] = {
        { 10, 25 }, { 25, 25 }, { 28.9, 25 }, { 29, 33 }, { 84, 84 }, { 120, 100 }, { 150, 200 },
        { 250, 300 }, { 299.99, 300 }, { 300, 300 }, { 301, 301 },
    };
    for (const auto& [value, snapped] : cases)
        EXPECT_EQ (ZoomControlLogic::snapToStep (steps, value), snapped) << value;
    EXPECT_EQ (ZoomControlLogic::snapToStep ({}, 17.5), 17.5);
}

TEST (ZoomControlLogic, LabelTextAndColours)
{
    struct Case { double mpp, zoom; const char* text; };
    const Case cases[] = {
        { 0.5, 100, "20.00X" }, { 0.0, 84, "84.00%" }, { 0.25, 42, "16.80X" }, { 0.499, 100, "20.04X" },
        { 0.0, 300, "300.00%" }, { 0.5, 6.25, "1.25X" },
    };
    for (const Case& c : cases)
        EXPECT_EQ (ZoomControlLogic::labelText (c.zoom, c.mpp), c.text) << c.mpp << " " << c.zoom;

    // The number stays "12.50" whatever the process's locale says.
    {
        testlocale::ScopedCommaDecimalLocale german;
        ASSERT_EQ (german.problem(), "");
        EXPECT_EQ (ZoomControlLogic::labelText (12.5, 0.0), "12.50%");
        EXPECT_EQ (ZoomControlLogic::labelText (6.25, 0.5), "1.25X");
    }

    const auto red = ZoomControlLogic::labelColours (200);
    EXPECT_EQ (red.background, juce::Colour (0xffff0000));
    EXPECT_EQ (red.text, juce::Colours::white);
    const auto plain = ZoomControlLogic::labelColours (100);
    EXPECT_EQ (plain.background, juce::Colours::white);
    EXPECT_EQ (plain.text, juce::Colours::black);
}

TEST_F (ZoomControlTest, PanelLayoutAndSlider)
{
    ZoomControl control;
    EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (0, 0, 60, 240));
    EXPECT_EQ (control.getLabel().getBounds(), juce::Rectangle<int> (0, 0, 60, 20));
    EXPECT_FALSE (control.getLabel().isEditableOnSingleClick() || control.getLabel().isEditableOnDoubleClick());
    ZoomSlider& slider = control.getSlider();
    EXPECT_EQ (slider.getName(), "ZoomSlider");
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (20, 20, 15, 220));
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.getMinimum(), 0.0);
    EXPECT_EQ (slider.getMaximum(), 300.0);
    EXPECT_EQ (slider.getInterval(), 0.01);
    // 50 sits in the middle of the track, and stays there on another range.
    EXPECT_GT (slider.getSkewFactor(), 0.0);
    EXPECT_NEAR (slider.valueToProportionOfLength (50.0), 0.5, 1e-9);

    // At the lowest zoom the whole track is the empty one: on the view's
    // white margin it shows down the slider's middle, and the knob apart
    // from it.
    slider.setValue (0.0, juce::dontSendNotification);
    juce::Image shot (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colours::white);
        slider.paintEntireComponent (g, false);
    }
    const int middle = slider.getWidth() / 2;
    int trackRows = 0;
    for (int y = 0; y < slider.getHeight() - 20; ++y)
        trackRows += shot.getPixelAt (middle, y).getBrightness() < 0.7f ? 1 : 0;
    EXPECT_GT (trackRows, slider.getHeight() / 2) << "the track is lost on the white margin";
    const auto knobColour = slider.findColour (juce::Slider::thumbColourId);
    EXPECT_NE (knobColour, ZoomControlLogic::emptyTrackColour);
    int knobPixels = 0;
    for (int y = slider.getHeight() - 20; y < slider.getHeight(); ++y)
        for (int x = 0; x < slider.getWidth(); ++x)
            knobPixels += shot.getPixelAt (x, y) == knobColour ? 1 : 0;
    EXPECT_GT (knobPixels, 10) << "no knob at the bottom of the track";
}

TEST_F (ZoomControlTest, FollowsTheViewsStepsAndZoomsTheViewportToTheNearestStep)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/zoom.tif");
    auto& control = dynamic_cast<ZoomControl&> (d.viewport->getZoomControl());
    ZoomSlider& slider = control.getSlider();
    ASSERT_TRUE (deliverPendingMessages());

    const std::vector<double> steps = d.view->getZoomSteps();
    ASSERT_FALSE (steps.empty());
    EXPECT_EQ (slider.getSteps(), steps);
    EXPECT_EQ (slider.getMinimum(), steps.front());
    EXPECT_EQ (slider.getMaximum(), steps.back());
    // The slider keeps to its 0.01 grid from the first step, and snaps back.
    EXPECT_NEAR (slider.getValue(), d.view->getZoomPercent(), 0.01);
    EXPECT_EQ (slider.snapValue (slider.getValue(), juce::Slider::notDragging), d.view->getZoomPercent());
    EXPECT_TRUE (d.view->hasListener (&control));

    // A value between two steps lands on the nearer one; the label follows.
    slider.setValue (60.0, juce::sendNotificationSync);
    EXPECT_EQ (d.view->getZoomPercent(), ZoomControlLogic::snapToStep (steps, 60.0));
    EXPECT_EQ (control.getLabel().getText(),
               juce::String (ZoomControlLogic::labelText (ZoomControlLogic::snapToStep (steps, 60.0), d.view->getMicronsPerPixel())));

    // Beyond 100 %: white on red.
    slider.setValue (200.0, juce::sendNotificationSync);
    EXPECT_EQ (d.view->getZoomPercent(), 200.0);
    EXPECT_EQ (control.getLabel().findColour (juce::Label::backgroundColourId), juce::Colour (0xffff0000));
    EXPECT_EQ (control.getLabel().findColour (juce::Label::textColourId), juce::Colours::white);

    // A zoom made elsewhere moves the slider (asynchronously).
    d.viewport->zoomTo (false, 25.0);
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_NEAR (slider.getValue(), d.view->getZoomPercent(), 0.01);
}

// The label reads a magnification only when the slide gives its scale: a
// file whose only resolution is an image tool's 72 pixels per inch reads
// its zoom in percent, the same file at 101600 pixels per inch 40X at 100 %.
TEST_F (ZoomControlTest, WithoutAScaleTheLabelReadsThePercent)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/plain.tif");
    d.loader->setMagnification (0);
    d.loader->setResolution (72.0, 72.0);
    auto& control = dynamic_cast<ZoomControl&> (d.viewport->getZoomControl());
    ASSERT_TRUE (deliverPendingMessages());

    const std::vector<double> steps = d.view->getZoomSteps();
    control.getSlider().setValue (60.0, juce::sendNotificationSync);
    EXPECT_EQ (control.getLabel().getText(), juce::String (ZoomControlLogic::labelText (ZoomControlLogic::snapToStep (steps, 60.0), 0.0)));
    EXPECT_TRUE (control.getLabel().getText().endsWith ("%"));

    d.loader->setResolution (101600.0, 101600.0);
    control.getSlider().setValue (100.0, juce::sendNotificationSync);
    EXPECT_EQ (control.getLabel().getText(), "40.00X");
}

TEST_F (ZoomControlTest, ADragZoomsOnceAtItsEnd)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/drag.tif");
    auto& control = dynamic_cast<ZoomControl&> (d.viewport->getZoomControl());
    ASSERT_TRUE (deliverPendingMessages());
    auto group = qn_ptr<viewportfakes::RecordingLockGroup>::adopt (new viewportfakes::RecordingLockGroup());
    group->addRef();
    d.viewport->setLockGroup (group.get());
    const double before = d.view->getZoomPercent();

    ZoomSlider& slider = control.getSlider();
    control.sliderDragStarted (&slider);
    for (double v : { 50.0, 66.0, 84.0, 100.0 })
        slider.setValue (v, juce::sendNotificationSync);
    EXPECT_EQ (d.view->getZoomPercent(), before);   // nothing while dragging
    EXPECT_TRUE (group->zooms.empty());
    control.sliderDragEnded (&slider);
    EXPECT_EQ (d.view->getZoomPercent(), 100.0);
    ASSERT_EQ (group->zooms.size(), 1u);             // one zoom, relayed once
    EXPECT_EQ (group->zooms[0].second, 100.0);

    d.viewport->setLockGroup (nullptr);
}

TEST_F (ZoomControlTest, TwoAsynchronousSetsReachTheListenerOnce)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/async.tif");
    auto& control = dynamic_cast<ZoomControl&> (d.viewport->getZoomControl());
    ASSERT_TRUE (deliverPendingMessages());
    auto group = qn_ptr<viewportfakes::RecordingLockGroup>::adopt (new viewportfakes::RecordingLockGroup());
    group->addRef();
    d.viewport->setLockGroup (group.get());

    // Both values come before the loop runs: only the last one zooms.
    control.zoomChanged (200.0, 200.0);
    control.zoomChanged (84.0, 84.0);
    ASSERT_TRUE (deliverPendingMessages());
    ASSERT_EQ (group->zooms.size(), 1u);
    EXPECT_EQ (group->zooms[0].second, 84.0);
    EXPECT_EQ (d.view->getZoomPercent(), 84.0);

    d.viewport->setLockGroup (nullptr);
}

TEST_F (ZoomControlTest, AViewportAttachedAgainIsStillFollowed)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/again.tif");
    auto& control = dynamic_cast<ZoomControl&> (d.viewport->getZoomControl());
    d.viewport->attachView (nullptr);
    EXPECT_EQ (control.getViewport(), nullptr);

    auto second = std::make_unique<ImageView>();
    ASSERT_TRUE (second->loadFromLoader (d.loader.get(), "/t/again2.tif", 800, 600));
    ImageView* view = second.get();
    d.viewport->attachView (std::move (second));
    d.view = view;
    EXPECT_EQ (control.getViewport(), d.viewport.get());
    EXPECT_TRUE (view->hasListener (&control));

    d.viewport->zoomTo (false, 25.0);
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_NEAR (control.getSlider().getValue(), view->getZoomPercent(), 0.01);
}

TEST_F (ZoomControlTest, PointerEventsOnThePanelGoToTheViewport)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/pointer.tif");
    auto& control = dynamic_cast<ZoomControl&> (d.viewport->getZoomControl());
    // A press on the panel (away from its slider) is a press on the viewport.
    control.mouseDown (viewportfakes::mouseEvent (control, 5, 100, viewportfakes::left));
    EXPECT_EQ (d.viewport->getMode(), ViewportMode_DragPan);
    control.mouseUp (viewportfakes::mouseEvent (control, 5, 100, viewportfakes::left));
    EXPECT_EQ (d.viewport->getMode(), ViewportMode_Normal);
}

TEST_F (ZoomControlTest, TheSliderAndLockedViewsKeepTheMiddleWhereverThePointerIs)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument d (pyramid, "/t/middle.tif");
    MyViewport& vp = *d.viewport;
    auto& control = dynamic_cast<ZoomControl&> (vp.getZoomControl());
    ZoomSlider& slider = control.getSlider();
    ASSERT_TRUE (deliverPendingMessages());
    // The pointer on the slider, over the image in the view's top-left
    // corner: where a slider zoom must not anchor.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (vp.localPointToGlobal (juce::Point<float> (27.0f, 120.0f)));

    auto middle = [&] { return imagePointAtMiddle (vp.getFrame(), vp.paintedImage()); };
    const std::vector<double> steps = d.view->getZoomSteps();
    // The middle of the visible area at these points of the 8000 x 6000
    // image, at 50 %: inside, in the border beside and below the image (the
    // visible area shows nothing of it), the right edge left of the middle.
    struct Start { const char* what; double x, y; };
    const Start starts[] = { { "inside", 3100, 2300 }, { "wholly left of the image", -700, 3000 },
                             { "wholly below it", 4000, 6500 }, { "the right edge left of the middle", 8300, 1000 } };
    for (bool locked : { false, true })
        for (const Start& start : starts)
            for (double target : { steps.back(), steps.front(), 42.0, 200.0 })
            {
                SCOPED_TRACE (testing::Message() << start.what << (locked ? ", locked view" : ", slider") << " to " << target);
                vp.zoomTo (false, 50.0);
                ASSERT_TRUE (deliverPendingMessages());
                const ScrollPoint s = scrollPuttingAtMiddle (vp.getFrame(), vp.paintedImage(), { start.x, start.y });
                vp.setViewPosition (s.x, s.y);
                const ImagePoint was = middle();
                ASSERT_NEAR (was.x, start.x, 2.0);
                ASSERT_NEAR (was.y, start.y, 2.0);

                if (locked)
                    vp.lockedZoomChanged (target);
                else
                    slider.setValue (target, juce::sendNotificationSync);
                ASSERT_NE (d.view->getZoomPercent(), 50.0);

                const ViewportFrame f = vp.getFrame();
                const PaintedImage image = vp.paintedImage();
                const ImagePoint is = middle();
                const double pixel = 100.0 / d.view->getExactZoomPercent();
                if (image.width <= f.visibleWidth && image.height <= f.visibleHeight)
                {
                    // The whole image fits: it stands in the middle.
                    EXPECT_NEAR (is.x, 4000, pixel);
                    EXPECT_NEAR (is.y, 3000, pixel);
                    continue;
                }
                // The point stays at the middle, as near as the scroll range allows.
                if (f.scrollX > 0 && f.scrollX < f.maxScrollX())
                    EXPECT_NEAR (is.x, was.x, pixel);
                else
                    EXPECT_GT (std::abs (is.x - was.x), pixel / 2);
                if (f.scrollY > 0 && f.scrollY < f.maxScrollY())
                    EXPECT_NEAR (is.y, was.y, pixel);
                else
                    EXPECT_GT (std::abs (is.y - was.y), pixel / 2);
            }
}
