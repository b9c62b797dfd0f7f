// Where the image stands in a viewport, without a window: the image point at
// the middle of the visible area and back, a zoom to a target from starts
// inside the image, scrolled off each side of it and with the image smaller
// than the view, turned or not; and a press on the overview from the same
// starts, which must bring the pressed point to the middle at once.

#include "views/OverviewGeometry.h"
#include "views/ViewportPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    // An 8000 x 6000 image in a 1000 x 800 viewport without scrollbars; the
    // view's border as large as the viewport, as the viewport sets it.
    constexpr int fullWidth = 8000, fullHeight = 6000;
    constexpr int viewWidth = 1000, viewHeight = 800;

    struct Placed
    {
        ViewportFrame frame;
        PaintedImage image;
    };

    // The view at a zoom (percent of full resolution) and rotation, scrolled
    // so that the painted point (px, py) of the turned image is at the
    // middle, kept inside the content.
    Placed placedAt (double zoom, int rotation, double px, double py)
    {
        Placed p;
        const bool turned = (rotation & 1) != 0;
        const int w = int (std::lround ((turned ? fullHeight : fullWidth) * zoom / 100.0));
        const int h = int (std::lround ((turned ? fullWidth : fullHeight) * zoom / 100.0));
        p.image = { w, h, viewWidth, viewHeight, rotation, zoom };
        p.frame.visibleWidth = p.frame.viewportWidth = viewWidth;
        p.frame.visibleHeight = p.frame.viewportHeight = viewHeight;
        p.frame.contentWidth = w + 2 * viewWidth;
        p.frame.contentHeight = h + 2 * viewHeight;
        const ScrollPoint s = clampScroll (p.frame, { int (std::lround (px + viewWidth - viewWidth / 2.0)),
                                                      int (std::lround (py + viewHeight - viewHeight / 2.0)) });
        p.frame.scrollX = s.x;
        p.frame.scrollY = s.y;
        return p;
    }

    Placed scrolledTo (Placed p, ScrollPoint s)
    {
        p.frame.scrollX = s.x;
        p.frame.scrollY = s.y;
        return p;
    }

    // Where the starts put the middle, in painted pixels of the turned image
    // of size w x h: fractions of it, or whole visible sizes past its edges
    // (there the visible area shows only the border).
    struct Start
    {
        const char* what;
        double fx, fy;        // the middle at (fx w + dx, fy h + dy)
        double dx, dy;
    };
    const Start starts[] = {
        { "inside the image", 0.37, 0.61, 0, 0 },
        { "at the image's middle", 0.5, 0.5, 0, 0 },
        { "wholly off, left of the image", 0, 0.5, -600, 0 },
        { "wholly off, right of it", 1, 0.5, 600, 0 },
        { "wholly off, above it", 0.5, 0, 0, -500 },
        { "wholly off, below it", 0.5, 1, 0, 500 },
        { "wholly off, past the top-left corner", 0, 0, -600, -500 },
        { "the right edge left of the middle", 1, 0.4, 150, 0 },
        { "the bottom edge above the middle", 0.3, 1, 0, 120 },
    };

    Placed startAt (const Start& s, double zoom, int rotation)
    {
        const Placed p = placedAt (zoom, rotation, 0, 0);
        return placedAt (zoom, rotation, s.fx * p.image.width + s.dx, s.fy * p.image.height + s.dy);
    }

    // The middle of the visible area in painted pixels of the turned image.
    double paintedMiddleX (const Placed& p) { return p.frame.scrollX + p.frame.visibleWidth / 2.0 - p.image.marginX; }
    double paintedMiddleY (const Placed& p) { return p.frame.scrollY + p.frame.visibleHeight / 2.0 - p.image.marginY; }
}

TEST (ViewportPlacement, MiddleImagePointAndBackInEveryTurn)
{
    // 50 %: painted 4000 x 3000, turned 3000 x 4000.
    struct Case { int rotation; ImagePoint point; ScrollPoint scroll; };
    const Case cases[] = {
        { 0, { 2000, 1000 }, { 1000 + 1000 - 500, 500 + 800 - 400 } },
        // A clockwise quarter turn paints (x, y) at (h - y, x) of the turned image.
        { 1, { 2000, 1000 }, { 3000 - 500 + 1000 - 500, 1000 + 800 - 400 } },
        { 2, { 2000, 1000 }, { 4000 - 1000 + 1000 - 500, 3000 - 500 + 800 - 400 } },
        { 3, { 2000, 1000 }, { 500 + 1000 - 500, 4000 - 1000 + 800 - 400 } },
        // A point in the border before the image.
        { 0, { -400, -300 }, { -200 + 1000 - 500, -150 + 800 - 400 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rotation " << c.rotation << " point " << c.point.x << "," << c.point.y);
        const Placed p = placedAt (50.0, c.rotation, 0, 0);
        const ScrollPoint s = scrollPuttingAtMiddle (p.frame, p.image, c.point);
        EXPECT_EQ (s, c.scroll);
        const ImagePoint back = imagePointAtMiddle (scrolledTo (p, s).frame, p.image);
        EXPECT_NEAR (back.x, c.point.x, 1e-9);
        EXPECT_NEAR (back.y, c.point.y, 1e-9);
    }

    // An odd visible size: the middle lies between two pixels, and the way
    // back rounds to the nearest position.
    Placed odd = placedAt (100.0, 0, 0, 0);
    odd.frame.visibleWidth = 999;
    odd.frame.visibleHeight = 801;
    const ScrollPoint s = scrollPuttingAtMiddle (odd.frame, odd.image, { 3000.5, 2000.5 });
    EXPECT_EQ (s, (ScrollPoint { 3000 + 1000 - 499, 2000 + 800 - 400 }));

    // Past the content's ends: as near as the scroll range allows.
    const Placed far = placedAt (300.0, 0, 0, 0);
    EXPECT_EQ (scrollPuttingAtMiddle (far.frame, far.image, { -5000, 99999 }), (ScrollPoint { 0, far.frame.maxScrollY() }));
}

TEST (ViewportPlacement, AZoomToATargetKeepsTheMiddleFromEveryStart)
{
    // Zoom pairs over the image: in and out, to full resolution and beyond,
    // and to sizes at which the whole image fits the visible area.
    struct Zoom { double from, to; };
    const Zoom zooms[] = { { 50, 300 }, { 50, 42 }, { 25, 100 }, { 300, 16.5 }, { 100, 6.25 }, { 12.5, 200 } };
    for (int rotation = 0; rotation < 4; ++rotation)
        for (const Zoom& z : zooms)
            for (const Start& start : starts)
            {
                SCOPED_TRACE (testing::Message() << start.what << ", rotation " << rotation << ", " << z.from << " -> " << z.to);
                const Placed before = startAt (start, z.from, rotation);
                const Placed shape = placedAt (z.to, rotation, 0, 0);
                const ScrollPoint s = scrollAfterZoomTo (before.frame, before.image, shape.frame, shape.image);
                const Placed after = scrolledTo (shape, s);

                // The independent model: the painted middle scales with the zoom.
                const bool fits = after.image.width <= viewWidth && after.image.height <= viewHeight;
                const double r = z.to / z.from;
                const double wantX = fits ? after.image.width / 2.0 : paintedMiddleX (before) * r;
                const double wantY = fits ? after.image.height / 2.0 : paintedMiddleY (before) * r;
                const ScrollPoint ideal = clampScroll (after.frame, { int (std::lround (wantX + viewWidth - viewWidth / 2.0)),
                                                                      int (std::lround (wantY + viewHeight - viewHeight / 2.0)) });
                // Within a pixel of the model (the painted sizes are rounded).
                EXPECT_NEAR (s.x, ideal.x, 1.0 + r);
                EXPECT_NEAR (s.y, ideal.y, 1.0 + r);

                // Where the range did not hold it, the full-resolution point
                // at the middle is the one that was there, within half a
                // painted pixel.
                const bool heldX = ideal.x == 0 || ideal.x == after.frame.maxScrollX();
                const bool heldY = ideal.y == 0 || ideal.y == after.frame.maxScrollY();
                if (! fits && ! heldX && ! heldY)
                {
                    const ImagePoint was = imagePointAtMiddle (before.frame, before.image);
                    const ImagePoint is = imagePointAtMiddle (after.frame, after.image);
                    const double half = 0.5 * 100.0 / z.to + 1e-9;
                    EXPECT_NEAR (is.x, was.x, half);
                    EXPECT_NEAR (is.y, was.y, half);
                }
                if (fits)
                {
                    const ImagePoint is = imagePointAtMiddle (after.frame, after.image);
                    EXPECT_NEAR (is.x, fullWidth / 2.0, 100.0 / z.to);
                    EXPECT_NEAR (is.y, fullHeight / 2.0, 100.0 / z.to);
                }
            }
}

TEST (ViewportPlacement, AnOverviewPressBringsThePressedPointToTheMiddleFromEveryStart)
{
    // The overview previews a layer of scale 32 (250 x 187 of the 8000 x
    // 6000 image) at 160 x 120: p = 0.64. The main view shows the layer of
    // scale 4 (2000 x 1500) at 84 %, or full resolution at 200 %.
    struct View { int scale; double inLevel; };
    const View views[] = { { 4, 84 }, { 1, 200 }, { 16, 100 } };
    const juce::Point<int> presses[] = { { 0, 0 }, { 40, 90 }, { 159, 119 }, { 80, 60 }, { 133, 7 } };
    for (int rotation = 0; rotation < 4; ++rotation)
        for (const View& v : views)
        {
            const bool turned = (rotation & 1) != 0;
            const juce::Point<int> overviewSize = turned ? juce::Point<int> (120, 160) : juce::Point<int> (160, 120);
            const OverviewGeometry::Scales scales { v.scale, 32, 0.64 };
            const double zoom = v.inLevel / v.scale;
            for (juce::Point<int> press : presses)
            {
                if (turned)
                    press = { press.y, press.x };
                // Where the press is on the full-resolution image, as turned:
                // the middle of the pressed overview pixel.
                const double turnedX = (press.x + 0.5) / 0.64 * 32, turnedY = (press.y + 0.5) / 0.64 * 32;

                ScrollPoint first {};
                bool haveFirst = false;
                for (const Start& start : starts)
                {
                    SCOPED_TRACE (testing::Message() << start.what << ", rotation " << rotation << ", scale " << v.scale
                                                     << ", press " << press.x << "," << press.y);
                    const Placed before = startAt (start, zoom, rotation);
                    const juce::Point<double> layer = OverviewGeometry::layerPoint (press, overviewSize, scales);
                    const ScrollPoint s = scrollPuttingLayerPointAtMiddle (before.frame, before.image, layer.x, layer.y, v.scale);
                    const Placed after = scrolledTo (before, s);

                    // Wherever the view was, one press gives one place.
                    if (! haveFirst)
                        first = s;
                    haveFirst = true;
                    EXPECT_EQ (s, first);

                    // The pressed point at the middle, within half a painted pixel.
                    const double half = 0.5 * 100.0 / zoom + 1e-6;
                    EXPECT_NEAR (paintedMiddleX (after) * 100.0 / zoom, turnedX, half);
                    EXPECT_NEAR (paintedMiddleY (after) * 100.0 / zoom, turnedY, half);
                }
            }
        }

    // A drag past the picture's edge holds the point at the image's edge.
    const OverviewGeometry::Scales scales { 4, 32, 0.64 };
    const juce::Point<double> edge = OverviewGeometry::layerPoint ({ -30, 500 }, { 160, 120 }, scales);
    EXPECT_NEAR (edge.x, 0.5 / 0.64 * 32 / 4, 1e-9);
    EXPECT_NEAR (edge.y, 119.5 / 0.64 * 32 / 4, 1e-9);
    // Without the main view's scale there is no point.
    EXPECT_EQ (OverviewGeometry::layerPoint ({ 10, 10 }, { 160, 120 }, { 0, 32, 0.64 }), juce::Point<double>());
}
