/*
 * Works out the viewport's scroll and zoom arithmetic apart from any component. Presses, drags and
 * timer ticks map to new scroll positions clamped to the frame. zoomStep drives a ZoomStepHost
 * through a fixed order: read the state, step the view, lay out, place the scroll, relay. It keeps
 * a caller-owned trail of zoom and scroll entries, so stepping back without moving restores the
 * exact earlier position. The rotation and affine helpers convert between viewport, turned painted
 * image and full-resolution image coordinates.
 */
#include "views/ViewportLogic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

// Tests left, right, up, then down, so in a corner where two bands apply the horizontal one wins.
// A left or top band counts only once the view is scrolled by at least one pixel. A right or
// bottom band counts only while content lies beyond that visible edge, measured from the pointer
// to the visible width.
ViewportMode modeForLeftPress (const ViewportFrame& frame, int x, int y)
{
    if (x < viewportEdgeBand && frame.scrollX >= 1)
        return ViewportMode_ScrollLeft;
    if (frame.scrollX + frame.visibleWidth < frame.contentWidth && frame.visibleWidth - x < viewportEdgeBand)
        return ViewportMode_ScrollRight;
    if (y < viewportEdgeBand && frame.scrollY >= 1)
        return ViewportMode_ScrollUp;
    if (frame.scrollY + frame.visibleHeight < frame.contentHeight && frame.visibleHeight - y < viewportEdgeBand)
        return ViewportMode_ScrollDown;
    return ViewportMode_DragPan;
}

// Uses the same tests as modeForLeftPress in the order left, top, right, bottom, so at the
// top-right corner this reports top while a press there scrolls right.
EdgeBand edgeBandAt (const ViewportFrame& frame, int x, int y)
{
    if (x < viewportEdgeBand && frame.scrollX >= 1)
        return EdgeBand::left;
    if (y < viewportEdgeBand && frame.scrollY >= 1)
        return EdgeBand::top;
    if (frame.scrollX + frame.visibleWidth < frame.contentWidth && frame.visibleWidth - x < viewportEdgeBand)
        return EdgeBand::right;
    if (frame.scrollY + frame.visibleHeight < frame.contentHeight && frame.visibleHeight - y < viewportEdgeBand)
        return EdgeBand::bottom;
    return EdgeBand::none;
}

// min is applied before max, so a negative maximum, where the content is smaller than the view,
// clamps to 0.
ScrollPoint clampScroll (const ViewportFrame& frame, ScrollPoint position)
{
    position.x = std::max (0, std::min (position.x, frame.maxScrollX()));
    position.y = std::max (0, std::min (position.y, frame.maxScrollY()));
    return position;
}

// The offset is kept in distance, and only the change since the previous call moves the view,
// opposite to the pointer so the content follows it. Example: from (0, 0), a drag to (5, -3)
// lowers x by 5 and raises y by 3. With Ctrl or Alt held the distance is still recorded, so
// releasing them later does not jump the view by the movement made meanwhile.
bool DragPan::drag (const ViewportFrame& frame, int dx, int dy, bool ctrlOrAlt, ScrollPoint& outPosition)
{
    const ScrollPoint now { dx, dy };
    if (now == distance)
        return false;
    const ScrollPoint previous = distance;
    distance = now;
    if (ctrlOrAlt)
        return false;

    outPosition = clampScroll (frame, { frame.scrollX + previous.x - now.x, frame.scrollY + previous.y - now.y });
    return true;
}

// Left and up return false once at 0. Right and down always return true, even at the maximum where
// the position does not change. Any other mode returns false and leaves outPosition untouched.
bool scrollTick (const ViewportFrame& frame, ViewportMode mode, ScrollPoint joystickStep, ScrollPoint& outPosition)
{
    ScrollPoint p { frame.scrollX, frame.scrollY };
    switch (mode)
    {
        case ViewportMode_ScrollLeft:
            if (p.x <= 0)
                return false;
            p.x = std::max (0, p.x - viewportEdgeStep);
            break;
        case ViewportMode_ScrollUp:
            if (p.y <= 0)
                return false;
            p.y = std::max (0, p.y - viewportEdgeStep);
            break;
        case ViewportMode_ScrollRight:
            p.x = std::max (0, std::min (p.x + viewportEdgeStep, frame.maxScrollX()));
            break;
        case ViewportMode_ScrollDown:
            p.y = std::max (0, std::min (p.y + viewportEdgeStep, frame.maxScrollY()));
            break;
        case ViewportMode_Joystick:
            if (joystickStep.x != 0)
                p.x = std::max (0, std::min (p.x + joystickStep.x, frame.maxScrollX()));
            if (joystickStep.y != 0)
                p.y = std::max (0, std::min (p.y + joystickStep.y, frame.maxScrollY()));
            break;
        default:
            return false;
    }
    outPosition = p;
    return true;
}

// Example: a pointer 25 pixels right of the origin gives step 2, and 25 pixels left gives -2.
// Within 9 pixels of the origin the axis does not move.
ScrollPoint joystickStepFor (int x, int y, int originX, int originY)
{
    // C++ division truncates toward zero, as the step must.
    return { (x - originX) / 10, (y - originY) / 10 };
}

// Content no larger than the viewport has no range and reports 0 instead of dividing by zero or a
// negative.
double scrollFraction (int scroll, int content, int viewport)
{
    const int range = content - viewport;
    return range > 0 ? double (scroll) / double (range) : 0.0;
}

// Rounds half up: fraction 0.5 with content 1000 and viewport 401 gives 299.5, hence 300. NaN,
// infinities and non-positive results give 0, and large values are capped at INT32_MAX before the
// int conversion.
int scrollForFraction (double fraction, int content, int viewport)
{
    const double position = fraction * double (content - viewport);
    if (! std::isfinite (position) || position <= 0.0)
        return 0;
    return int (std::min (std::floor (position + 0.5), double (INT32_MAX)));
}

//==============================================================================
ZoomRatio centreZoomRatio (bool in, int before, int after)
{
    // The factor, new size over old, by which one step changes the painted image. Entering the
    // finer layer at 66 % is taken as 132 % of the coarser layer at 100 %. From 84 in to 100,
    // integer division gives 10000 / 84 = 119, the inverse of the 100 / 119 used going out to 84.
    if (in)
    {
        switch (after)
        {
            case 66:  return { 132, 100 };
            case 84:  return { 84, 66 };
            case 100: return { before > 0 ? 100 * 100 / before : 100, 100 };
            case 200: return { 200, 100 };
            case 300: return { 300, 200 };
            default:  return { 100, 100 };
        }
    }
    // Going out to 100 is either the move to the coarser layer after 66, shrinking by 100 / 132,
    // or the drop from 200 on the same layer, which halves the size.
    switch (after)
    {
        case 66:  return { 66, 84 };
        case 84:  return { 100, 119 };
        case 100: return before == 66 ? ZoomRatio { 100, 132 } : ZoomRatio { 100, 200 };
        case 200: return { 200, 300 };
        default:  return { 100, 200 };
    }
}

// Keeps the image point under the pointer fixed. That point, pointer + oldScroll - oldMargin, is
// scaled by newSize / oldSize, and the new scroll puts it back under the pointer. Example: pointer
// 100, scroll 200, margins 0, size 1000 to 2000: the point 300 becomes 600, so the scroll is 500.
// With no old size only the margin change is applied.
int pointerAnchoredScroll (int pointer, int oldScroll, int oldMargin, int newMargin, int oldSize, int newSize)
{
    if (oldSize <= 0)
        return newMargin + oldScroll - oldMargin;
    const double r = double (newSize) / double (oldSize);
    return newMargin + int (std::trunc (r * double (pointer + oldScroll - oldMargin) - pointer));
}

// Works the same way for the view's middle, in 64 bits with integer division. Example: scroll 100,
// visible 400, margins 0, ratio 200 / 100: the centre 300 becomes 600, so the scroll is 400. A
// centre inside the margin is not scaled, and a zero denominator leaves the centre unscaled.
int centreAnchoredScroll (int oldScroll, int visibleSize, int oldMargin, int newMargin, ZoomRatio ratio)
{
    const int half = visibleSize / 2;
    const int64_t centre = int64_t (oldScroll) + half - oldMargin;
    if (centre < 0)
        return newMargin + oldScroll - oldMargin;
    const int64_t scaled = ratio.denominator != 0 ? centre * ratio.numerator / ratio.denominator : centre;
    return int (std::clamp<int64_t> (scaled + newMargin - half, INT32_MIN, INT32_MAX));
}

// The before state and the pointer test must be read before stepView changes the zoom.
// layoutContent must run before the after state is read, so margins and sizes are the new ones.
// When the host refuses the step, it returns false and leaves the trail untouched.
bool zoomStep (ZoomStepHost& host, std::vector<ZoomTrailEntry>& trail, bool in, bool relay, ZoomPointer pointer)
{
    if (! host.canStep (in))
        return false;

    const ZoomStepState before = host.readState();
    const ScrollPoint oldScroll { before.frame.scrollX, before.frame.scrollY };
    const ScrollPoint pointerInView { pointer.x + oldScroll.x, pointer.y + oldScroll.y };

    // A return trip needs the position and the pointer where the last step
    // left them; anything else starts the trail anew.
    bool returnPossible = false;
    // Example: zooming in from 100 to 200 records 100 with the old scroll and 200 with the new
    // one. Zooming out without moving matches the 200 entry, finds the 100 entry, and restores its
    // scroll exactly instead of recomputing it with rounding.
    const auto recorded = std::find_if (trail.begin(), trail.end(), [&] (const ZoomTrailEntry& e) { return e.zoom == before.zoom; });
    if (recorded != trail.end() && recorded->scrollX == oldScroll.x && recorded->scrollY == oldScroll.y
        && recorded->pointerX == pointerInView.x && recorded->pointerY == pointerInView.y)
        returnPossible = true;
    else
        trail.clear();

    const int imageX = pointerInView.x - before.marginX;
    const int imageY = pointerInView.y - before.marginY;
    // The pointer is the anchor only over the viewport and strictly inside the displayed image,
    // with its edges excluded. Otherwise the view's middle is the anchor.
    const bool anchorOnPointer = pointer.overViewport && imageX > 0 && imageX < before.displayedWidth
                                 && imageY > 0 && imageY < before.displayedHeight;

    host.stepView (in);
    const double newZoom = host.readState().zoom;

    if (returnPossible)
    {
        const auto back = std::find_if (trail.begin(), trail.end(), [&] (const ZoomTrailEntry& e) { return e.zoom == newZoom; });
        if (back != trail.end())
        {
            // Layout runs before the restored position is set, so the position applies to the new
            // content size.
            host.layoutContent();
            host.setScrollPosition ({ back->scrollX, back->scrollY });
            host.relayScroll();
            if (relay)
                host.relayZoom (newZoom);
            return true;
        }
    }

    trail.push_back ({ oldScroll.x, oldScroll.y, before.zoom, pointerInView.x, pointerInView.y });
    host.layoutContent();
    const ZoomStepState after = host.readState();

    ScrollPoint next;
    if (anchorOnPointer)
    {
        next.x = pointerAnchoredScroll (pointer.x, oldScroll.x, before.marginX, after.marginX, before.displayedWidth, after.displayedWidth);
        next.y = pointerAnchoredScroll (pointer.y, oldScroll.y, before.marginY, after.marginY, before.displayedHeight, after.displayedHeight);
    }
    else
    {
        const ZoomRatio ratio = centreZoomRatio (in, before.inLevelZoom, after.inLevelZoom);
        next.x = centreAnchoredScroll (oldScroll.x, before.frame.visibleWidth, before.marginX, after.marginX, ratio);
        next.y = centreAnchoredScroll (oldScroll.y, before.frame.visibleHeight, before.marginY, after.marginY, ratio);
        if (in)
        {
            // Zooming in around the middle, an axis whose image plus both margins fits the
            // viewport needs no scroll, so it returns to 0.
            if (after.frame.viewportWidth >= after.displayedWidth + 2 * after.marginX)
                next.x = 0;
            if (after.frame.viewportHeight >= after.displayedHeight + 2 * after.marginY)
                next.y = 0;
        }
        else
        {
            // Zooming out, the centred position can exceed the smaller content, so it is capped at
            // the new maximum. The floor at 0 below applies to both anchor kinds.
            next.x = std::min (next.x, after.frame.maxScrollX());
            next.y = std::min (next.y, after.frame.maxScrollY());
        }
    }
    if (! in)
    {
        next.x = std::max (0, next.x);
        next.y = std::max (0, next.y);
    }

    host.setScrollPosition (next);
    host.relayScroll();

    // The position as the viewport took it: the next step compares with it.
    const ZoomStepState placed = host.readState();
    // The pointer is stored in content coordinates, the same form as pointerInView, so the next
    // call compares the two directly.
    trail.push_back ({ placed.frame.scrollX, placed.frame.scrollY, newZoom,
                       pointer.x + placed.frame.scrollX, pointer.y + placed.frame.scrollY });

    if (relay)
        host.relayZoom (newZoom);
    return true;
}

//==============================================================================
ScrollPoint scrollAfterTurn (const ViewportFrame& before, int oldMarginX, int oldMarginY, int turn,
                             int turnedWidth, int turnedHeight, int newMarginX, int newMarginY)
{
    // In half pixels, so that the middle of an odd visible size stays exact.
    const int64_t x = 2 * int64_t (before.scrollX - oldMarginX) + before.visibleWidth;
    const int64_t y = 2 * int64_t (before.scrollY - oldMarginY) + before.visibleHeight;
    const int64_t w = 2 * int64_t (turnedWidth), h = 2 * int64_t (turnedHeight);
    int64_t tx = x, ty = y;
    // turn & 3 maps -1 to 3, so a negative turn counts counter-clockwise. Example: a 100 x 60
    // image turned once (60 x 100), visible 40 x 20 at scroll (30, 20), margins 0. The doubled
    // middle (100, 60) becomes (60, 100), giving scroll (10, 40) with the same image point in the
    // middle.
    switch (turn & 3)
    {
        case 1:  tx = w - y;  ty = x;      break;    // clockwise: (x, y) -> (H - y, x)
        case 2:  tx = w - x;  ty = h - y;  break;
        case 3:  tx = y;      ty = h - x;  break;    // counter-clockwise: (x, y) -> (y, W - x)
        default: break;
    }
    const int64_t sx = (tx - before.visibleWidth) / 2 + newMarginX;
    const int64_t sy = (ty - before.visibleHeight) / 2 + newMarginY;
    return { int (std::clamp<int64_t> (sx, INT32_MIN, INT32_MAX)), int (std::clamp<int64_t> (sy, INT32_MIN, INT32_MAX)) };
}

// The image coordinate at the view's middle, the inverse of scrollToMiddle: scroll 100, visible
// 401 and margin 10 give 290, and 290 maps back to 100. Only scrollToMiddle clamps at 0.
int middlePoint (int scroll, int visible, int margin)
{
    return static_cast<int> (std::clamp<int64_t> (int64_t (scroll) + visible / 2 - margin, INT32_MIN, INT32_MAX));
}

int scrollToMiddle (int point, int visible, int margin)
{
    return static_cast<int> (std::clamp<int64_t> (int64_t (point) + margin - visible / 2, 0, INT32_MAX));
}

// The result applies this transform first and o after it, where each maps x' = a x + b y + c and
// y' = d x + e y + f.
Affine2D Affine2D::followedBy (const Affine2D& o) const
{
    return { o.a * a + o.b * d, o.a * b + o.b * e, o.a * c + o.b * f + o.c,
             o.d * a + o.e * d, o.d * b + o.e * e, o.d * c + o.e * f + o.f };
}

// Maps a viewport point to a full-resolution image point: add the scroll and remove the margin,
// undo the turn, then divide by the zoom. Example: 200 % scales by 0.5. A non-positive zoom leaves
// the scale at 1.
Affine2D viewportToImageTransform (int scrollX, int scrollY, int marginX, int marginY, int rotation,
                                   int displayedWidth, int displayedHeight, double exactZoomPercent)
{
    const Affine2D offset = Affine2D::translation (scrollX - marginX, scrollY - marginY);

    // Undoes the clockwise quarter turns about the painted image, whose turned
    // size is displayedWidth x displayedHeight.
    const double w = displayedWidth, h = displayedHeight;
    Affine2D unturn;
    switch (rotation & 3)
    {
        case 1:  unturn = { 0, 1, 0, -1, 0, w }; break;     // (u, v) -> (v, w - u)
        case 2:  unturn = { -1, 0, w, 0, -1, h }; break;    // (u, v) -> (w - u, h - v)
        case 3:  unturn = { 0, -1, h, 1, 0, 0 }; break;     // (u, v) -> (h - v, u)
        default: break;
    }

    const double scale = exactZoomPercent > 0.0 ? 100.0 / exactZoomPercent : 1.0;
    return offset.followedBy (unturn).followedBy (Affine2D::scaling (scale));
}

// The forward map from full-resolution image to the painted, turned image, without scroll or
// margins. w and h are the scaled unturned sizes, so after a quarter turn the result spans h x w.
Affine2D imageToPaintedTransform (double zoomPercent, int rotation, int fullWidth, int fullHeight)
{
    const double s = zoomPercent / 100.0;
    const double w = s * fullWidth, h = s * fullHeight;
    switch (rotation & 3)
    {
        case 1:  return { 0, -s, h, s, 0, 0 };     // (x, y) -> (h - s y, s x)
        case 2:  return { -s, 0, w, 0, -s, h };    // (x, y) -> (w - s x, h - s y)
        case 3:  return { 0, s, 0, -s, 0, w };     // (x, y) -> (s y, w - s x)
        default: return Affine2D::scaling (s);
    }
}
