/*
 * Pure arithmetic for the magnifier lens: which level it shows, how one paint is planned, how
 * parts of the scaled image map into the lens, where the lens sits and when its tick trims.
 * MagnifyZoom holds the state and calls these functions; nothing here touches components.
 */
#include "views/MagnifierLogic.h"

#include <algorithm>

namespace MagnifierLogic
{
    namespace
    {
        int clampLevel (int level, int finestLevel)
        {
            // A negative finestLevel also gives 0.
            return std::max (0, std::min (level, finestLevel));
        }

        // One axis of a remembered position inside the parent.
        int placeAxis (int remembered, int parentSize, int allowance, int lensSize)
        {
            if (remembered == neverPlaced)
                return parentSize - allowance - lensSize;
            if (remembered > parentSize - allowance)
                return parentSize - allowance;
            return std::max (0, remembered);
        }
    }

    int levelAtAttach (int mainLevel, int factor, int finestLevel)
    {
        // factor / 2 is 1 for factors 2 and 3 and 2 for factor 4. Example: main level 3, factor 4
        // and finest level 4 gives 5, clamped to 4; main level -1 with factor 2 gives 0.
        return clampLevel (mainLevel + sanitizeFactor (factor) / 2, finestLevel);
    }

    int levelOnZoom (int mainLevel, int factor, int finestLevel)
    {
        return clampLevel (mainLevel + (sanitizeFactor (factor) == 2 ? 1 : 2), finestLevel);
    }

    PaintPlan planPaint (int lensLevel, int mainLevel, int factor, int tx, int ty, int lensW, int lensH)
    {
        PaintPlan plan;
        // A document that is closing may have taken the main view's level
        // while the lens keeps its own: d would be measured from -1.
        if (lensLevel < 0 || mainLevel < 0 || lensW <= 0 || lensH <= 0)
            return plan;

        factor = sanitizeFactor (factor);
        // d is even, so with factor 3 it never equals the factor and that case always takes one of
        // the two other paths.
        plan.d = 2 * (lensLevel - mainLevel);
        const int d = plan.d;

        // Example: factor 2 with the lens one level finer gives d = 2: the source is the 160 x 128
        // rectangle centred on (2tx, 2ty) in the lens view's image.
        if (d == factor)
        {
            plan.kind = PaintKind::lensLevel;
            plan.source = { tx * factor - lensW / 2, ty * factor - lensH / 2, lensW, lensH };
            plan.destination = { 0, 0, lensW, lensH };
            return plan;
        }

        if (d <= 0)
        {
            plan.kind = PaintKind::mainEnlarged;
            // Example: factor 2 gives an 80 x 64 source centred on the target; it fits in the 213
            // x 170 scaled image, so scaledPart is 80 x 64.
            const int w = lensW / factor, h = lensH / factor;
            plan.source = { tx - w / 2, ty - h / 2, w, h };
            plan.scaledPart = juce::Rectangle<int> (0, 0, w, h).getIntersection ({ 0, 0, scaledWidth (lensW), scaledHeight (lensH) });
            plan.destination = { 0, 0, lensW, lensH };
            return plan;
        }

        plan.kind = PaintKind::lensScaled;
        // Example: factor 3 with the lens one level finer gives d = 2, u = 106 and t = 85, which
        // fit in the scaled image, and a destination of 160 x 128. Factor 2 with d = 4 gives u =
        // 320, cut to 213, drawn 106 pixels wide.
        const int u = lensW * d / factor, t = lensH * d / factor;
        plan.source = { tx * d - u / 2, ty * d - t / 2, u, t };
        // What fits in the scaled image is drawn where it belongs in the
        // lens, so the magnification stays right if anything is cut.
        const int usedW = std::min (u, scaledWidth (lensW)), usedH = std::min (t, scaledHeight (lensH));
        plan.source.setSize (usedW, usedH);
        plan.scaledPart = { 0, 0, usedW, usedH };
        plan.destination = { 0, 0, u > 0 ? usedW * lensW / u : 0, t > 0 ? usedH * lensH / t : 0 };
        return plan;
    }

    juce::Rectangle<int> scaledToLens (const PaintPlan& plan, juce::Rectangle<int> scaled)
    {
        const juce::Rectangle<int>& from = plan.scaledPart;
        const juce::Rectangle<int>& to = plan.destination;
        if (from.isEmpty() || to.isEmpty())
            return {};
        const juce::Rectangle<int> part = scaled.getIntersection (from);
        if (part.isEmpty())
            return {};
        // One axis: [a, b) of the part's span of length n onto the span of
        // length m at start.
        auto map = [] (int a, int b, int origin, int n, int start, int m, int& outStart, int& outEnd) {
            // The start rounds down and the end rounds up, so a partly covered lens pixel is
            // included. Example: span 80 onto 160, part 10..11 gives 20..22.
            const int64_t first = int64_t (a - origin) * m / n;
            const int64_t end = (int64_t (b - origin) * m + n - 1) / n;
            outStart = start + int (first);
            // The end is clamped to m, so the result never passes the destination.
            outEnd = start + int (std::min<int64_t> (end, m));
        };
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        map (part.getX(), part.getRight(), from.getX(), from.getWidth(), to.getX(), to.getWidth(), x0, x1);
        map (part.getY(), part.getBottom(), from.getY(), from.getHeight(), to.getY(), to.getHeight(), y0, y1);
        return { x0, y0, x1 - x0, y1 - y0 };
    }

    Placement place (PlacementState& state, int pw, int ph, int scrollbarThickness, int lensW, int lensH,
                     juce::Point<int> current, bool hasMainView)
    {
        Placement result;
        // Takes the scrollbar thickness only while the allowance is still zero; once set, it is
        // not changed here.
        if (state.allowance == 0)
            state.allowance = std::max (state.allowance, scrollbarThickness);

        // Both sides at most 10: the lens is marked too small and moved to (0, 0).
        if (pw <= 10 && ph <= 10)
        {
            state.tooSmall = true;
            result.move = true;
            return result;
        }
        // A wide parent under 10 pixels high leaves the lens and the state as they are.
        if (pw > 10 && ph < 10)
            return result;

        // Without a main view the lens goes to the bottom-right corner with no scrollbar
        // allowance.
        if (! hasMainView)
        {
            result.move = true;
            result.x = pw - lensW;
            result.y = ph - lensH;
            return result;
        }

        result.x = placeAxis (state.rememberedX, pw, state.allowance, lensW);
        result.y = placeAxis (state.rememberedY, ph, state.allowance, lensH);
        // After a too-small parent, the lens is moved even when its position has not changed.
        result.move = state.tooSmall || result.x != current.x || result.y != current.y;
        state.tooSmall = false;
        return result;
    }

    TickCounter::Step TickCounter::tick (bool exporting, bool hasLevel, bool repaintPending)
    {
        Step step;
        // Every call counts; until the hundredth, the default step polls and trims nothing.
        if (++count < trimInterval)
            return step;
        count = 0;
        if (exporting)
        {
            step.poll = false;
            return step;
        }
        step.trimCaches = hasLevel;
        // Thread results are not trimmed while a repaint is pending.
        step.trimResults = hasLevel && ! repaintPending;
        return step;
    }
}
