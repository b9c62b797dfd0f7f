// The magnifier lens's rules without a window: the level it shows, how a
// paint is made, where it sits in its viewport, and when its tick trims.

#include "views/MagnifierLogic.h"

#include <gtest/gtest.h>

using namespace MagnifierLogic;

TEST (MagnifierLogic, LensLevelAtAttachAndAtZoom)
{
    // Five levels: 0 coarsest .. 4 finest.
    struct Case { int factor, main, finest, attach, onZoom; };
    const Case cases[] = {
        { 2, 2, 4, 3, 3 },
        { 3, 2, 4, 3, 4 },   // attach: +1, zoom: +2 (both show three times)
        { 4, 2, 4, 4, 4 },
        { 2, 3, 4, 4, 4 },
        { 3, 3, 4, 4, 4 },   // one finer level left: both stop at it
        { 4, 3, 4, 4, 4 },
        { 2, 4, 4, 4, 4 },   // at the finest level the lens stays there
        { 4, 4, 4, 4, 4 },
        { 2, -1, 4, 0, 0 },  // no displayed level counts as -1
        { 3, -1, 4, 0, 1 },
        { 4, -1, 4, 1, 1 },
        { 2, 0, 0, 0, 0 },   // a one-level chain
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "factor " << c.factor << " main " << c.main << " finest " << c.finest);
        EXPECT_EQ (levelAtAttach (c.main, c.factor, c.finest), c.attach);
        EXPECT_EQ (levelOnZoom (c.main, c.factor, c.finest), c.onZoom);
    }
}

TEST (MagnifierLogic, FactorsOutsideTwoToFourBecomeTwo)
{
    for (int f : { 0, 1, 5, 7, -3 })
        EXPECT_EQ (sanitizeFactor (f), 2) << f;
    for (int f : { 2, 3, 4 })
        EXPECT_EQ (sanitizeFactor (f), f);
}

TEST (MagnifierLogic, PaintPlans)
{
    const int tx = 500, ty = 300;

    // Factor 2, the lens one level finer: the lens view's own pixels.
    PaintPlan p = planPaint (4, 3, 2, tx, ty, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::lensLevel);
    EXPECT_EQ (p.d, 2);
    EXPECT_EQ (p.source, juce::Rectangle<int> (2 * tx - 80, 2 * ty - 64, 160, 128));

    // Factor 4, two levels finer.
    p = planPaint (4, 2, 4, tx, ty, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::lensLevel);
    EXPECT_EQ (p.source, juce::Rectangle<int> (4 * tx - 80, 4 * ty - 64, 160, 128));

    // Factor 3 after a zoom, two levels finer: 213 x 170 rendered at four
    // times and shrunk into the lens.
    p = planPaint (4, 2, 3, tx, ty, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::lensScaled);
    EXPECT_EQ (p.d, 4);
    EXPECT_EQ (p.source, juce::Rectangle<int> (4 * tx - 106, 4 * ty - 85, 213, 170));
    EXPECT_EQ (p.scaledPart, juce::Rectangle<int> (0, 0, 213, 170));
    EXPECT_EQ (p.destination, juce::Rectangle<int> (0, 0, 160, 128));

    // Factor 3 right after attaching, one level finer: 106 x 85 enlarged.
    p = planPaint (3, 2, 3, tx, ty, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::lensScaled);
    EXPECT_EQ (p.source, juce::Rectangle<int> (2 * tx - 53, 2 * ty - 42, 106, 85));
    EXPECT_EQ (p.destination, juce::Rectangle<int> (0, 0, 160, 128));

    // Factor 4 with one finer level only: 80 x 64 of it enlarged twice.
    p = planPaint (4, 3, 4, tx, ty, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::lensScaled);
    EXPECT_EQ (p.source, juce::Rectangle<int> (2 * tx - 40, 2 * ty - 32, 80, 64));

    // At the finest level: the main view's own pixels, enlarged.
    p = planPaint (4, 4, 2, tx, ty, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::mainEnlarged);
    EXPECT_EQ (p.source, juce::Rectangle<int> (tx - 40, ty - 32, 80, 64));
    EXPECT_EQ (p.scaledPart, juce::Rectangle<int> (0, 0, 80, 64));
    p = planPaint (4, 4, 3, tx, ty, 160, 128);
    EXPECT_EQ (p.source, juce::Rectangle<int> (tx - 26, ty - 21, 53, 42));

    // Either view without a displayed level: nothing at all. A closing
    // document's view has lost its level while the lens kept one; measured
    // from -1 the rectangle would not fit the scaled image.
    EXPECT_EQ (planPaint (4, -1, 2, tx, ty, 160, 128).kind, PaintKind::nothing);
    EXPECT_EQ (planPaint (-1, 3, 2, tx, ty, 160, 128).kind, PaintKind::nothing);
}

TEST (MagnifierLogic, EveryCopyStaysInsideTheScaledImage)
{
    // A factor lowered without the level following (d 4 at factor 2) would
    // ask for 320 x 256 in a 213 x 170 image: what fits is drawn where it
    // belongs, keeping the magnification.
    const PaintPlan p = planPaint (4, 2, 2, 100, 100, 160, 128);
    EXPECT_EQ (p.kind, PaintKind::lensScaled);
    EXPECT_EQ (p.scaledPart, juce::Rectangle<int> (0, 0, 213, 170));
    EXPECT_EQ (p.source.getWidth(), 213);
    EXPECT_EQ (p.destination, juce::Rectangle<int> (0, 0, 213 * 160 / 320, 170 * 128 / 256));
    for (int lens = -1; lens <= 6; ++lens)
        for (int main = -1; main <= 6; ++main)
            for (int factor = 0; factor <= 5; ++factor)
            {
                const PaintPlan q = planPaint (lens, main, factor, 7, 9, 160, 128);
                const juce::Rectangle<int> scaled (0, 0, scaledWidth (160), scaledHeight (128));
                EXPECT_TRUE (scaled.contains (q.scaledPart)) << lens << " " << main << " " << factor;
                EXPECT_TRUE (juce::Rectangle<int> (0, 0, 160, 128).contains (q.destination));
            }
}

// A part of the scaled image lands in the lens rounded outward, so that the
// hatch drawn there covers every lens pixel the enlarged part touches.
TEST (MagnifierLogic, ScaledPartsLandInTheLensRoundedOutward)
{
    const PaintPlan enlarged = planPaint (4, 4, 2, 500, 300, 160, 128);    // 80 x 64 onto 160 x 128
    const PaintPlan shrunk = planPaint (4, 2, 3, 500, 300, 160, 128);      // 213 x 170 onto 160 x 128
    const PaintPlan cut = planPaint (4, 2, 2, 100, 100, 160, 128);         // 213 x 170 onto 106 x 85
    struct Case { const PaintPlan* plan; juce::Rectangle<int> scaled, lens; };
    const Case cases[] = {
        { &enlarged, { 0, 0, 80, 64 }, { 0, 0, 160, 128 } },
        { &enlarged, { 10, 5, 7, 3 }, { 20, 10, 14, 6 } },
        { &enlarged, { -20, 60, 30, 40 }, { 0, 120, 20, 8 } },             // cut to the scaled part
        { &shrunk, { 0, 0, 213, 170 }, { 0, 0, 160, 128 } },
        { &shrunk, { 1, 1, 1, 1 }, { 0, 0, 2, 2 } },                       // (0.75 .. 1.5) -> 0 .. 2
        { &shrunk, { 100, 50, 20, 20 }, { 75, 37, 16, 16 } },
        { &cut, { 200, 0, 100, 10 }, { 99, 0, 7, 5 } },
        { &enlarged, { 90, 0, 10, 10 }, {} },                              // outside the part
    };
    for (const Case& c : cases)
        EXPECT_EQ (scaledToLens (*c.plan, c.scaled), c.lens) << c.scaled.toString();
}

TEST (MagnifierLogic, Placement)
{
    const juce::Point<int> at (3, 4);
    struct Case
    {
        const char* what;
        int rememberedX, rememberedY, pw, ph;
        bool move;
        int x, y;
    };
    const int a = 8;   // scrollbar thickness
    const Case cases[] = {
        { "never placed: bottom right inside the scrollbars", neverPlaced, neverPlaced, 800, 600, true, 800 - a - 160, 600 - a - 128 },
        { "beyond the right edge: pulled back to start at pw - a", 900, 100, 800, 600, true, 800 - a, 100 },
        { "negative: 0", -20, -5, 800, 600, true, 0, 0 },
        { "inside: kept", 50, 60, 800, 600, true, 50, 60 },
        { "where it is already: not moved", 3, 4, 800, 600, false, 3, 4 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlacementState state;
        state.rememberedX = c.rememberedX;
        state.rememberedY = c.rememberedY;
        const Placement p = place (state, c.pw, c.ph, a, 160, 128, at, true);
        EXPECT_EQ (p.move, c.move);
        if (p.move)
        {
            EXPECT_EQ (p.x, c.x);
            EXPECT_EQ (p.y, c.y);
        }
        EXPECT_EQ (state.allowance, a);
    }
}

TEST (MagnifierLogic, PlacementInTinyParentsAndWithoutAView)
{
    PlacementState state;
    // At most 10 x 10: to the origin, and flagged.
    Placement p = place (state, 5, 5, 8, 160, 128, { 40, 40 }, true);
    EXPECT_TRUE (p.move);
    EXPECT_EQ (juce::Point<int> (p.x, p.y), juce::Point<int> (0, 0));
    EXPECT_TRUE (state.tooSmall);

    // Wide but flat: nothing moves.
    p = place (state, 100, 5, 8, 160, 128, { 0, 0 }, true);
    EXPECT_FALSE (p.move);

    // The flag forces the next placement even where the position equals
    // the one computed, and is cleared by it.
    state.rememberedX = state.rememberedY = 0;
    p = place (state, 800, 600, 8, 160, 128, { 0, 0 }, true);
    EXPECT_TRUE (p.move);
    EXPECT_FALSE (state.tooSmall);

    // Without a view: the parent's own corner, not remembered.
    PlacementState none;
    p = place (none, 800, 600, 8, 160, 128, { 0, 0 }, false);
    EXPECT_EQ (juce::Point<int> (p.x, p.y), juce::Point<int> (640, 472));
    EXPECT_EQ (none.rememberedX, neverPlaced);
}

TEST (MagnifierLogic, ScrollbarAllowanceIsTakenOnceAndKept)
{
    PlacementState state;
    place (state, 800, 600, 0, 160, 128, {}, true);   // no scrollbars yet
    EXPECT_EQ (state.allowance, 0);
    place (state, 800, 600, 12, 160, 128, {}, true);
    EXPECT_EQ (state.allowance, 12);
    place (state, 800, 600, 6, 160, 128, {}, true);
    EXPECT_EQ (state.allowance, 12);
}

TEST (MagnifierLogic, TickTrimsEveryHundredthTimeButNotDuringAnExport)
{
    TickCounter ticks;
    for (int i = 1; i < 100; ++i)
    {
        const auto s = ticks.tick (false, true, false);
        ASSERT_TRUE (s.poll);
        ASSERT_FALSE (s.trimCaches || s.trimResults);
    }
    auto s = ticks.tick (false, true, true);
    EXPECT_TRUE (s.poll);
    EXPECT_TRUE (s.trimCaches);
    EXPECT_FALSE (s.trimResults);   // a repaint is waiting for them
    EXPECT_EQ (ticks.getCount(), 0);

    for (int i = 1; i < 100; ++i)
        ticks.tick (true, true, false);
    s = ticks.tick (true, true, false);   // the hundredth during an export
    EXPECT_FALSE (s.poll);
    EXPECT_FALSE (s.trimCaches || s.trimResults);
    EXPECT_EQ (ticks.getCount(), 0);

    for (int i = 1; i < 100; ++i)
        ticks.tick (false, false, false);
    s = ticks.tick (false, false, false);   // no level: nothing to trim
    EXPECT_TRUE (s.poll);
    EXPECT_FALSE (s.trimCaches || s.trimResults);
}
