// The viewport's rules without a window: press bands and hover bands, the
// edge and joystick ticks, drag panning, scroll fractions, the zoom step with
// its trail over a model of a view, zooming to a target, the quarter-turn
// position and the two image transforms.

#include "views/ViewportLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
    // A 1000 x 800 viewport without scrollbars over content 5000 x 4000.
    ViewportFrame frameAt (int x, int y)
    {
        ViewportFrame f;
        f.scrollX = x;
        f.scrollY = y;
        f.visibleWidth = 1000;
        f.visibleHeight = 800;
        f.viewportWidth = 1000;
        f.viewportHeight = 800;
        f.contentWidth = 5000;
        f.contentHeight = 4000;
        return f;
    }
}

TEST (ViewportBands, PressAndHoverBandsInTheirOwnOrder)
{
    struct Case { int scrollX, scrollY, x, y; ViewportMode press; EdgeBand hover; };
    const Case cases[] = {
        { 0, 500, 19, 400, ViewportMode_DragPan, EdgeBand::none },        // nothing to the left yet
        { 1, 500, 19, 400, ViewportMode_ScrollLeft, EdgeBand::left },
        { 1, 500, 20, 400, ViewportMode_DragPan, EdgeBand::none },
        { 500, 500, 981, 400, ViewportMode_ScrollRight, EdgeBand::right },
        { 500, 500, 980, 400, ViewportMode_DragPan, EdgeBand::none },
        { 4000, 500, 990, 400, ViewportMode_DragPan, EdgeBand::none },    // at the right end
        { 500, 1, 500, 19, ViewportMode_ScrollUp, EdgeBand::top },
        { 500, 0, 500, 19, ViewportMode_DragPan, EdgeBand::none },
        { 500, 500, 500, 781, ViewportMode_ScrollDown, EdgeBand::bottom },
        { 500, 3200, 500, 790, ViewportMode_DragPan, EdgeBand::none },    // at the bottom end
        { 500, 500, 5, 5, ViewportMode_ScrollLeft, EdgeBand::left },      // top-left corner: left first in both
        // Top-right corner: a press checks right before top, the hover top before right.
        { 500, 500, 995, 5, ViewportMode_ScrollRight, EdgeBand::top },
        // Bottom-left corner with nothing to the left: a press scrolls down, so does the hover.
        { 0, 500, 5, 795, ViewportMode_ScrollDown, EdgeBand::bottom },
    };
    for (const Case& c : cases)
    {
        const ViewportFrame f = frameAt (c.scrollX, c.scrollY);
        EXPECT_EQ (modeForLeftPress (f, c.x, c.y), c.press) << c.scrollX << "," << c.scrollY << " @ " << c.x << "," << c.y;
        EXPECT_EQ (edgeBandAt (f, c.x, c.y), c.hover) << c.scrollX << "," << c.scrollY << " @ " << c.x << "," << c.y;
    }
}

TEST (ViewportTick, EdgeModesMoveTwentyPixelsAndStopAtTheEnds)
{
    ScrollPoint p;
    ViewportFrame f = frameAt (35, 100);
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollLeft, {}, p));
    EXPECT_EQ (p, (ScrollPoint { 15, 100 }));
    f.scrollX = p.x;
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollLeft, {}, p));
    EXPECT_EQ (p, (ScrollPoint { 0, 100 }));
    f.scrollX = 0;
    EXPECT_FALSE (scrollTick (f, ViewportMode_ScrollLeft, {}, p));

    f = frameAt (3985, 3150);
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollRight, {}, p));
    EXPECT_EQ (p.x, 4000);                       // content width - visible width
    f.scrollX = p.x;
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollRight, {}, p));
    EXPECT_EQ (p.x, 4000);
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollDown, {}, p));
    EXPECT_EQ (p, (ScrollPoint { 4000, 3170 }));
    f.scrollY = 3195;
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollDown, {}, p));
    EXPECT_EQ (p.y, 3200);
    f.scrollY = 10;
    ASSERT_TRUE (scrollTick (f, ViewportMode_ScrollUp, {}, p));
    EXPECT_EQ (p.y, 0);

    for (ViewportMode quiet : { ViewportMode_Normal, ViewportMode_DragPan, ViewportMode_Tool })
        EXPECT_FALSE (scrollTick (frameAt (500, 500), quiet, { 5, 5 }, p));
}

TEST (ViewportTick, JoystickStepsAreATenthTowardZeroAndClamped)
{
    struct Case { int dx, dy; ScrollPoint step; };
    const Case cases[] = {
        { 15, 0, { 1, 0 } }, { -15, 0, { -1, 0 } }, { 9, 0, { 0, 0 } }, { -9, 0, { 0, 0 } },
        { 0, 15, { 0, 1 } }, { 0, -15, { 0, -1 } }, { 0, 9, { 0, 0 } }, { 37, -42, { 3, -4 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ (joystickStepFor (300 + c.dx, 200 + c.dy, 300, 200), c.step) << c.dx << "," << c.dy;

    // A vertical offset scrolls vertically only.
    ScrollPoint p;
    ASSERT_TRUE (scrollTick (frameAt (500, 500), ViewportMode_Joystick, joystickStepFor (300, 250, 300, 200), p));
    EXPECT_EQ (p, (ScrollPoint { 500, 505 }));
    ASSERT_TRUE (scrollTick (frameAt (3, 3190), ViewportMode_Joystick, { -7, 30 }, p));
    EXPECT_EQ (p, (ScrollPoint { 0, 3200 }));
}

TEST (ViewportDrag, PansAgainstThePointerOnlyOnNewDistancesAndNotWithModifiers)
{
    DragPan drag;
    ViewportFrame f = frameAt (500, 500);
    ScrollPoint p;
    ASSERT_TRUE (drag.drag (f, 30, -10, false, p));
    EXPECT_EQ (p, (ScrollPoint { 470, 510 }));
    f.scrollX = p.x;
    f.scrollY = p.y;
    EXPECT_FALSE (drag.drag (f, 30, -10, false, p));   // the same distance again

    // Ctrl or Alt: the distance is taken, the position stays; the next move
    // goes on from the distance taken.
    EXPECT_FALSE (drag.drag (f, 50, -10, true, p));
    EXPECT_EQ (drag.getDistance(), (ScrollPoint { 50, -10 }));
    ASSERT_TRUE (drag.drag (f, 55, -10, false, p));
    EXPECT_EQ (p, (ScrollPoint { 465, 510 }));

    // Clamped to the content.
    f = frameAt (10, 3190);
    drag.reset();
    ASSERT_TRUE (drag.drag (f, 100, -100, false, p));
    EXPECT_EQ (p, (ScrollPoint { 0, 3200 }));
}

TEST (ViewportFractions, RightEndIsOneAndReceiversLandOnTheirOwnEnd)
{
    EXPECT_DOUBLE_EQ (scrollFraction (4000, 5000, 1000), 1.0);
    EXPECT_DOUBLE_EQ (scrollFraction (1000, 5000, 1000), 0.25);
    EXPECT_DOUBLE_EQ (scrollFraction (10, 800, 800), 0.0);
    EXPECT_EQ (scrollForFraction (1.0, 7000, 1200), 5800);
    EXPECT_EQ (scrollForFraction (0.5, 1001, 0), 501);   // rounded to nearest
    EXPECT_EQ (scrollForFraction (-0.2, 5000, 1000), 0);
    EXPECT_EQ (scrollForFraction (std::nan (""), 5000, 1000), 0);
}

//==============================================================================
namespace
{
    // A view over a chain of layers 16000 x 12000 and coarser, with the
    // zoom states of the real view; the content is the displayed image
    // plus the viewport's size on every side, as the viewport lays it out.
    class ModelHost : public ZoomStepHost
    {
    public:
        struct State { int layer; int c; };

        ModelHost()
        {
            // Ascending: the coarsest layer (3) at 100 % only.
            states.push_back ({ 3, 100 });
            for (int layer = 2; layer >= 0; --layer)
                for (int c : { 66, 84, 100 })
                    states.push_back ({ layer, c });
            states.push_back ({ 0, 200 });
            states.push_back ({ 0, 300 });
            index = 5;   // layer 1 at 84 %
            frame.visibleWidth = frame.viewportWidth = 1000;
            frame.visibleHeight = frame.viewportHeight = 800;
            layout();
        }

        double zoomOf (const State& s) const { return (s.c > 100 ? s.c : s.c / 100.0 * 100.0 / (1 << s.layer)); }
        int displayed (int full) const
        {
            const State& s = states[size_t (index)];
            const int level = full >> s.layer;
            return int (int64_t (level) * s.c / 100);
        }
        void layout()
        {
            frame.contentWidth = displayed (16000) + 2 * frame.viewportWidth;
            frame.contentHeight = displayed (12000) + 2 * frame.viewportHeight;
        }
        void scrollTo (ScrollPoint p)
        {
            const ScrollPoint c = clampScroll (frame, p);
            frame.scrollX = c.x;
            frame.scrollY = c.y;
        }

        bool canStep (bool in) override { return in ? index + 1 < int (states.size()) : index > 0 && ! refuseOut; }
        ZoomStepState readState() override
        {
            ZoomStepState s;
            s.frame = frame;
            s.marginX = frame.viewportWidth;
            s.marginY = frame.viewportHeight;
            s.displayedWidth = displayed (16000);
            s.displayedHeight = displayed (12000);
            s.zoom = zoomOf (states[size_t (index)]);
            s.inLevelZoom = states[size_t (index)].c;
            return s;
        }
        void stepView (bool in) override
        {
            index += in ? 1 : -1;
            // The view's size is set at (0, 0): the toolkit's position goes to the origin.
            frame.scrollX = frame.scrollY = 0;
            log.push_back ("step");
        }
        void layoutContent() override { layout(); log.push_back ("layout"); }
        void setScrollPosition (ScrollPoint p) override { scrollTo (p); log.push_back ("scroll"); }
        void relayScroll() override { log.push_back ("relayScroll"); }
        void relayZoom (double z) override { log.push_back ("relayZoom " + std::to_string (std::lround (z * 100))); }

        ScrollPoint position() const { return { frame.scrollX, frame.scrollY }; }

        std::vector<State> states;
        int index = 0;
        bool refuseOut = false;
        ViewportFrame frame;
        std::vector<std::string> log;
    };
}

TEST (ViewportZoomStep, WheelInThenOutWithThePointerStillReturnsExactly)
{
    const ZoomPointer pointers[] = { { 313, 271, true }, { 500, 400, true }, { 10, 790, true }, { 700, 50, false } };
    for (const ZoomPointer& pointer : pointers)
    {
        ModelHost host;
        host.scrollTo ({ 1777, 1333 });
        const ScrollPoint start = host.position();
        std::vector<ZoomTrailEntry> trail;

        ASSERT_TRUE (zoomStep (host, trail, true, true, pointer));
        const ScrollPoint zoomedIn = host.position();
        EXPECT_NE (zoomedIn, start);
        ASSERT_TRUE (zoomStep (host, trail, false, true, pointer));
        EXPECT_EQ (host.position(), start) << pointer.x << "," << pointer.y;
        // And in again lands where the first step did.
        ASSERT_TRUE (zoomStep (host, trail, true, true, pointer));
        EXPECT_EQ (host.position(), zoomedIn);
    }
}

TEST (ViewportZoomStep, AScrollBetweenStepsClearsTheTrailAndAnchorsAnew)
{
    ModelHost host;
    host.scrollTo ({ 1777, 1333 });
    const ZoomPointer pointer { 400, 300, true };
    std::vector<ZoomTrailEntry> trail;
    ASSERT_TRUE (zoomStep (host, trail, true, true, pointer));
    ASSERT_EQ (trail.size(), 2u);

    host.scrollTo ({ host.frame.scrollX + 40, host.frame.scrollY });
    const ZoomStepState before = host.readState();
    ASSERT_TRUE (zoomStep (host, trail, false, true, pointer));
    const ZoomStepState after = host.readState();

    // The trail restarted with this step alone.
    ASSERT_EQ (trail.size(), 2u);
    EXPECT_EQ (trail[0].scrollX, before.frame.scrollX);
    EXPECT_EQ (trail[0].zoom, before.zoom);
    EXPECT_EQ (trail[1].zoom, after.zoom);
    // Anchored on the pointer, not returned.
    EXPECT_EQ (host.frame.scrollX, pointerAnchoredScroll (400, before.frame.scrollX, before.marginX, after.marginX,
                                                          before.displayedWidth, after.displayedWidth));
}

TEST (ViewportZoomStep, RefusedStepsLeavePositionAndTrailAlone)
{
    ModelHost host;
    host.index = 0;          // the coarsest layer at 100 %
    host.layout();
    host.scrollTo ({ 900, 700 });
    std::vector<ZoomTrailEntry> trail { { 1, 2, 3.0, 4, 5 } };
    EXPECT_FALSE (zoomStep (host, trail, false, true, { 100, 100, true }));
    EXPECT_EQ (host.position(), (ScrollPoint { 900, 700 }));
    ASSERT_EQ (trail.size(), 1u);
    EXPECT_TRUE (host.log.empty());

    host.index = int (host.states.size()) - 1;     // 300 %
    host.layout();
    host.scrollTo ({ 20000, 20000 });
    const ScrollPoint end = host.position();
    EXPECT_FALSE (zoomStep (host, trail, true, true, { 100, 100, true }));
    EXPECT_EQ (host.position(), end);
    EXPECT_EQ (trail.size(), 1u);
}

TEST (ViewportZoomStep, RelayFlagDecidesWhetherTheZoomGoesToLockedViews)
{
    ModelHost host;
    host.scrollTo ({ 1500, 1200 });
    std::vector<ZoomTrailEntry> trail;
    ASSERT_TRUE (zoomStep (host, trail, true, false, { 500, 400, true }));
    EXPECT_EQ (host.log, (std::vector<std::string> { "step", "layout", "scroll", "relayScroll" }));
    host.log.clear();
    ASSERT_TRUE (zoomStep (host, trail, true, true, { 500, 400, true }));
    EXPECT_EQ (host.log.back(), "relayZoom 6600");
    host.log.clear();
    // The return trip relays the scroll and, with the flag, the zoom.
    ASSERT_TRUE (zoomStep (host, trail, false, true, { 500, 400, true }));
    EXPECT_EQ (host.log, (std::vector<std::string> { "step", "layout", "scroll", "relayScroll", "relayZoom 5000" }));
}

TEST (ViewportZoomStep, CentreAnchoringUsesTheRatioTable)
{
    struct Case { bool in; int before, after; ZoomRatio ratio; };
    const Case cases[] = {
        { true, 100, 66, { 132, 100 } }, { true, 66, 84, { 84, 66 } }, { true, 84, 100, { 119, 100 } },
        { true, 100, 200, { 200, 100 } }, { true, 200, 300, { 300, 200 } }, { true, 50, 42, { 100, 100 } },
        { false, 84, 66, { 66, 84 } }, { false, 100, 84, { 100, 119 } }, { false, 66, 100, { 100, 132 } },
        { false, 200, 100, { 100, 200 } }, { false, 300, 200, { 200, 300 } }, { false, 50, 42, { 100, 200 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ (centreZoomRatio (c.in, c.before, c.after), c.ratio) << c.in << " " << c.before << "->" << c.after;

    // Centre 2000 px into the image (margin 1000, half the visible width 500).
    EXPECT_EQ (centreAnchoredScroll (2500, 1000, 1000, 1000, { 84, 66 }), 2000 * 84 / 66 + 1000 - 500);
    // A centre left of the image keeps its offset from the margin.
    EXPECT_EQ (centreAnchoredScroll (300, 1000, 1000, 1200, { 84, 66 }), 1200 + 300 - 1000);

    // With the pointer outside the viewport the model steps about the centre,
    // zooming out limited to the content.
    ModelHost host;
    host.scrollTo ({ 2500, 1800 });
    std::vector<ZoomTrailEntry> trail;
    ASSERT_TRUE (zoomStep (host, trail, true, true, { -5, -5, false }));
    EXPECT_EQ (host.frame.scrollX, 2000 * 119 / 100 + 1000 - 500);
}

TEST (ViewportZoomStep, ZoomToLandsOnTheLargestReachableStepNotAboveTheTarget)
{
    const std::vector<double> steps { 12.5, 16.5, 21.0, 25.0, 33.0, 42.0, 50.0, 66.0, 84.0, 100.0, 200.0, 300.0 };
    struct Case { size_t start; double target; double lands; };
    const Case cases[] = {
        { 6, 60.0, 50.0 }, { 6, 84.0, 84.0 }, { 9, 150.0, 100.0 }, { 9, 45.0, 42.0 }, { 3, 1000.0, 300.0 },
        { 3, 5.0, 12.5 }, { 6, 50.0, 50.0 },
    };
    for (const Case& c : cases)
    {
        size_t i = c.start;
        int moves = 0;
        const bool changed = zoomToTarget (
            c.target, [&] { if (i + 1 >= steps.size()) return false; ++i; ++moves; return true; },
            [&] { if (i == 0) return false; --i; ++moves; return true; }, [&] { return steps[i]; });
        EXPECT_EQ (steps[i], c.lands) << c.target;
        EXPECT_EQ (changed, steps[i] != steps[c.start]);
        if (steps[c.start] == c.target)
            EXPECT_EQ (moves, 0);
    }
}

TEST (ViewportRotation, ATurnKeepsTheImagePointAtTheMiddle)
{
    // A 4000 x 3000 image at 50 % (painted 2000 x 1500), margins as large as
    // the viewport, the viewport scrolled to several places; visible sizes
    // odd and even. After each turn, the full-resolution point under the
    // middle of the visible area is the one that was there.
    struct Place { int scrollX, scrollY, visibleWidth, visibleHeight; };
    const Place places[] = { { 1300, 1100, 1000, 800 }, { 1000, 800, 1000, 800 }, { 2990, 2290, 1000, 800 },
                             { 1717, 911, 1001, 799 }, { 500, 400, 1000, 800 } };
    for (const Place& p : places)
        for (int from = 0; from < 4; ++from)
            for (int turn = 1; turn < 4; ++turn)
            {
                SCOPED_TRACE (testing::Message() << p.scrollX << "," << p.scrollY << " from " << from << " turn " << turn);
                const int to = (from + turn) & 3;
                const bool turnedBefore = (from & 1) != 0, turnedAfter = (to & 1) != 0;
                ViewportFrame before;
                before.scrollX = p.scrollX;
                before.scrollY = p.scrollY;
                before.visibleWidth = p.visibleWidth;
                before.visibleHeight = p.visibleHeight;
                const ScrollPoint next = scrollAfterTurn (before, 1000, 800, turn, turnedAfter ? 1500 : 2000,
                                                          turnedAfter ? 2000 : 1500, 1008, 808);

                double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
                viewportToImageTransform (p.scrollX, p.scrollY, 1000, 800, from, turnedBefore ? 1500 : 2000, turnedBefore ? 2000 : 1500, 50.0)
                    .apply (p.visibleWidth / 2.0, p.visibleHeight / 2.0, x0, y0);
                viewportToImageTransform (next.x, next.y, 1008, 808, to, turnedAfter ? 1500 : 2000, turnedAfter ? 2000 : 1500, 50.0)
                    .apply (p.visibleWidth / 2.0, p.visibleHeight / 2.0, x1, y1);
                // Within one painted pixel (two image pixels at 50 %).
                EXPECT_NEAR (x1, x0, 2.0);
                EXPECT_NEAR (y1, y0, 2.0);
            }
}

TEST (ViewportLayout, ANewSizeKeepsTheImagePointAtTheMiddle)
{
    struct Case { const char* what; int scroll, visible, margin, newVisible, newMargin, expected; };
    const Case cases[] = {
        // The view's border is as wide as the viewport: it follows the new size.
        { "narrower (tiled side by side)", 2600, 1400, 1400, 466, 466, 2600 + 700 - 1400 + 466 - 233 },
        { "wider again", 1667, 466, 466, 1400, 1400, 1667 + 233 - 466 + 1400 - 700 },
        { "the same size: unchanged", 1234, 800, 800, 800, 800, 1234 },
        { "a middle in the border before the image keeps its distance", 300, 800, 800, 400, 400, 300 + 400 - 800 + 400 - 200 },
        { "never before the content's start", 0, 800, 800, 200, 100, 0 },
    };
    for (const auto& c : cases)
    {
        const int point = middlePoint (c.scroll, c.visible, c.margin);
        EXPECT_EQ (scrollToMiddle (point, c.newVisible, c.newMargin), c.expected) << c.what;
        // And back to the old size: the old position (short of the clamp).
        if (c.expected > 0)
            EXPECT_EQ (middlePoint (c.expected, c.newVisible, c.newMargin), point) << c.what;
    }
}

TEST (ViewportTransforms, ToolTransformUndoesWhatTheRulerTransformPaints)
{
    // Zoom 50 % of a 4000 x 3000 image: painted 2000 x 1500, turned for odd
    // rotations; the viewport scrolled to (1300, 1100) with margins (1000, 800).
    for (int rotation = 0; rotation < 4; ++rotation)
    {
        const Affine2D paint = imageToPaintedTransform (50.0, rotation, 4000, 3000);
        const bool turned = (rotation & 1) != 0;
        const Affine2D back = viewportToImageTransform (1300, 1100, 1000, 800, rotation, turned ? 1500 : 2000,
                                                        turned ? 2000 : 1500, 50.0);
        for (const auto& point : { std::pair<double, double> { 0, 0 }, { 4000, 3000 }, { 1234, 567 }, { 4000, 0 } })
        {
            double px = 0, py = 0, ix = 0, iy = 0;
            paint.apply (point.first, point.second, px, py);
            EXPECT_GE (px, -1e-9);
            EXPECT_GE (py, -1e-9);
            EXPECT_LE (px, (turned ? 1500 : 2000) + 1e-9);
            EXPECT_LE (py, (turned ? 2000 : 1500) + 1e-9);
            // Painted -> viewport: add the margins, less the scroll.
            back.apply (px + 1000 - 1300, py + 800 - 1100, ix, iy);
            EXPECT_NEAR (ix, point.first, 1e-6) << "rotation " << rotation;
            EXPECT_NEAR (iy, point.second, 1e-6) << "rotation " << rotation;
        }
    }

    // The image's bottom-left corner is painted top left after a clockwise quarter turn.
    double x = 0, y = 0;
    imageToPaintedTransform (100.0, 1, 400, 300).apply (0, 300, x, y);
    EXPECT_NEAR (x, 0, 1e-9);
    EXPECT_NEAR (y, 0, 1e-9);
}
