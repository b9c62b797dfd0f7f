#pragma once
// The magnifier lens's rules apart from the toolkit: which level of its own
// chain the lens shows, how one paint is made (from the lens's level, or the
// main view's pixels enlarged), where the lens sits in its viewport, and
// when its tick trims memory.

#include <juce_graphics/juce_graphics.h>

#include <climits>

namespace MagnifierLogic
{
    constexpr int lensWidth = 160;
    constexpr int lensHeight = 128;
    constexpr int defaultFactor = 2;

    // The factor divides the lens size and picks levels; it comes from the
    // image's settings file, which the user can edit: anything but 2, 3 or
    // 4 becomes 2.
    constexpr int sanitizeFactor (int factor) { return factor >= 2 && factor <= 4 ? factor : defaultFactor; }

    // The level index (0 = coarsest) the lens shows when it is attached:
    // the main view's level (-1 when it shows none) plus factor / 2, kept
    // within 0 .. finestLevel as the lens's chain reaches no further.
    int levelAtAttach (int mainLevel, int factor, int finestLevel);

    // The same when the main view's zoom changes: one level finer for
    // factor 2, two for 3 and 4. Factor 3 thus shows the level of factor 4
    // after a zoom but the one of factor 2 right after attaching: both
    // give a lens three times the view.
    int levelOnZoom (int mainLevel, int factor, int finestLevel);

    // How one paint of a W x H lens is made.
    enum class PaintKind
    {
        nothing,        // a view without a displayed level: nothing is drawn
        lensLevel,      // the lens level is factor / 2 levels finer: its pixels as they are
        mainEnlarged,   // no finer level: the main view's pixels enlarged (cubic)
        lensScaled,     // another finer level: rendered larger and scaled into the lens
    };

    struct PaintPlan
    {
        PaintKind kind = PaintKind::nothing;
        int d = 0;   // 2 x (lens level - main level)
        // The rectangle of the painted image (lens view's for lensLevel and
        // lensScaled, main view's for mainEnlarged) that is rendered, at
        // the origin of the image it is rendered into.
        juce::Rectangle<int> source;
        // lensScaled: the part of the scaled image drawn, and where it goes
        // in the lens; both clipped so that no copy leaves either image.
        juce::Rectangle<int> scaledPart;
        juce::Rectangle<int> destination;
    };

    // The scaled image is 4/3 of the lens in each direction.
    constexpr int scaledWidth (int lensW) { return lensW * 4 / 3; }
    constexpr int scaledHeight (int lensH) { return lensH * 4 / 3; }

    // The plan for target (tx, ty), the main view's painted-image point
    // under the pointer. A level is -1 when the view shows none; all
    // divisions truncate toward zero.
    PaintPlan planPaint (int lensLevel, int mainLevel, int factor, int tx, int ty, int lensW, int lensH);

    // Where a rectangle of the scaled image (mainEnlarged, lensScaled) ends
    // up in the lens, rounded outward to whole pixels and kept inside the
    // plan's destination: the lens draws the unreadable hatch there again
    // at its own scale.
    juce::Rectangle<int> scaledToLens (const PaintPlan& plan, juce::Rectangle<int> scaled);

    // Where the lens goes when its parent (a pw x ph viewport) changes size.
    constexpr int neverPlaced = INT_MAX;

    struct PlacementState
    {
        int allowance = 0;          // scrollbar thickness, kept at its largest
        bool tooSmall = false;      // the parent was at most 10 x 10
        int rememberedX = neverPlaced;
        int rememberedY = neverPlaced;
    };

    struct Placement
    {
        bool move = false;          // set: the lens goes to (x, y)
        int x = 0;
        int y = 0;
    };

    // Updates the state and tells where the lens of lensW x lensH, now at
    // current, goes. hasMainView: a view is attached.
    Placement place (PlacementState& state, int pw, int ph, int scrollbarThickness, int lensW, int lensH,
                     juce::Point<int> current, bool hasMainView);

    // The lens's tick: every tick polls, every hundredth trims (unless the
    // main view is being exported, which skips that tick's poll too).
    class TickCounter
    {
    public:
        struct Step
        {
            bool poll = true;
            bool trimCaches = false;    // the lens chain's layer caches, not forced
            bool trimResults = false;   // its threads' results for the lens, not forced
        };

        Step tick (bool exporting, bool hasLevel, bool repaintPending);
        int getCount() const { return count; }

        static constexpr int trimInterval = 100;

    private:
        int count = 0;
    };
}
