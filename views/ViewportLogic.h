#pragma once
// The rules of a document's viewport apart from any window: the pointer
// modes, the edge bands that scroll, drag panning, the 20 ms tick of edge and
// joystick scrolling, the scroll fractions locked views exchange, the zoom
// step with its trail of positions (so that zooming in and straight back out
// returns to the exact place), zooming to a target, the position kept across
// a quarter turn, and the transform from viewport to image coordinates a
// finished drawing is measured with.
//
// Positions are in viewport coordinates; the content is the image view (its
// image plus an empty border one viewport wide and high on every side).

#include <cstdint>
#include <vector>

enum ViewportMode : int32_t
{
    ViewportMode_Normal = 0,
    ViewportMode_DragPan = 1,
    ViewportMode_ScrollLeft = 2,
    ViewportMode_ScrollRight = 3,
    ViewportMode_ScrollUp = 4,
    ViewportMode_ScrollDown = 5,
    ViewportMode_Joystick = 6,
    ViewportMode_Tool = 7,
};

// The scroll state of a viewport.
struct ViewportFrame
{
    int scrollX = 0;          // the visible area's origin in the content
    int scrollY = 0;
    int visibleWidth = 0;     // the visible area: the viewport less its scrollbars
    int visibleHeight = 0;
    int viewportWidth = 0;    // the viewport component itself
    int viewportHeight = 0;
    int contentWidth = 0;     // the viewed component
    int contentHeight = 0;

    int maxScrollX() const { return contentWidth - visibleWidth; }
    int maxScrollY() const { return contentHeight - visibleHeight; }
};

struct ScrollPoint
{
    int x = 0;
    int y = 0;

    bool operator== (const ScrollPoint& o) const { return x == o.x && y == o.y; }
    bool operator!= (const ScrollPoint& o) const { return ! (*this == o); }
};

// The edge bands are this many pixels wide.
constexpr int viewportEdgeBand = 20;
// Pixels an edge-scroll mode moves per tick.
constexpr int viewportEdgeStep = 20;

// The mode a left press at (x, y) starts: a band scrolls only while the
// content can still move that way; checked left, right, top, bottom.
ViewportMode modeForLeftPress (const ViewportFrame& frame, int x, int y);

// The edge band under a hovering pointer, checked left, top, right, bottom
// (the order the cursors are chosen in, which differs from the press's).
enum class EdgeBand { none, left, top, right, bottom };
EdgeBand edgeBandAt (const ViewportFrame& frame, int x, int y);

// A scroll position kept inside 0 .. content - visible in each axis.
ScrollPoint clampScroll (const ViewportFrame& frame, ScrollPoint position);

// Drag panning: the distance from the drag start seen at the last event.
class DragPan
{
public:
    // A left press starts counting anew.
    void reset() { distance = {}; }

    // A drag event at distance (dx, dy) from its start. False when nothing
    // moves: the distance is the one seen last, or Ctrl or Alt is held (the
    // distance is still taken). Else the position moves against the pointer,
    // kept inside the content.
    bool drag (const ViewportFrame& frame, int dx, int dy, bool ctrlOrAlt, ScrollPoint& outPosition);

    ScrollPoint getDistance() const { return distance; }

private:
    ScrollPoint distance;
};

// One 20 ms tick: where the mode moves the position. False when it stays
// (normal, drag, tool modes; an edge scroll already at 0).
bool scrollTick (const ViewportFrame& frame, ViewportMode mode, ScrollPoint joystickStep, ScrollPoint& outPosition);

// The joystick moves by a tenth of the pointer's offset from its origin per
// tick, truncated toward zero in each axis.
ScrollPoint joystickStepFor (int x, int y, int originX, int originY);

// The fraction locked views exchange: scroll / (content - viewport), with the
// viewport component's size; 0 while the content is no larger.
double scrollFraction (int scroll, int content, int viewport);
// The position of a fraction, as the toolkit places proportionally: rounded
// to the nearest pixel and at least 0.
int scrollForFraction (double fraction, int content, int viewport);

// --- Zoom steps.

// A position recorded at a zoom step (24 bytes in memory, never stored).
struct ZoomTrailEntry
{
    int32_t scrollX = 0;
    int32_t scrollY = 0;
    double zoom = 0.0;        // percent of full resolution
    int32_t pointerX = 0;     // the pointer relative to the image view
    int32_t pointerY = 0;
};

// What a zoom step reads of the viewport and its view.
struct ZoomStepState
{
    ViewportFrame frame;
    int marginX = 0;
    int marginY = 0;
    int displayedWidth = 0;    // the painted image
    int displayedHeight = 0;
    double zoom = 0.0;         // percent of full resolution
    int inLevelZoom = 100;
};

// The pointer at a zoom step, in viewport coordinates.
struct ZoomPointer
{
    int x = 0;
    int y = 0;
    bool overViewport = false;  // the pointer hits the viewport
};

// What a zoom step asks the viewport to do; the viewport implements it over
// its view, tests over a model.
class ZoomStepHost
{
public:
    virtual ~ZoomStepHost() = default;

    // Whether the view can make the step.
    virtual bool canStep (bool in) = 0;
    // The state as it is now.
    virtual ZoomStepState readState() = 0;
    // The view makes its step.
    virtual void stepView (bool in) = 0;
    // The view's border becomes the viewport's size again; the overview and
    // the lens re-place themselves.
    virtual void layoutContent() = 0;
    virtual void setScrollPosition (ScrollPoint position) = 0;
    // The scroll fractions go to the locked views.
    virtual void relayScroll() = 0;
    // With the relay flag: the view gets the visible area and the locked
    // views the zoom.
    virtual void relayZoom (double zoom) = 0;
};

// The centre-anchoring ratio N / D, by the in-level zoom after the step.
struct ZoomRatio
{
    int numerator = 100;
    int denominator = 100;

    bool operator== (const ZoomRatio& o) const { return numerator == o.numerator && denominator == o.denominator; }
};
ZoomRatio centreZoomRatio (bool in, int inLevelZoomBefore, int inLevelZoomAfter);

// Where the image point under the pointer stays under it: r = new displayed
// size / old; new = new margin + trunc (r x (p + old scroll - old margin) - p).
int pointerAnchoredScroll (int pointer, int oldScroll, int oldMargin, int newMargin, int oldSize, int newSize);

// Where the centre of the visible area stays in the centre, by the ratio
// table (integer arithmetic); a centre left of the image keeps the offset
// from the margin.
int centreAnchoredScroll (int oldScroll, int visibleSize, int oldMargin, int newMargin, ZoomRatio ratio);

// One zoom step of the viewport, with the trail that lets the wheel return to
// the exact earlier position. False, with position and trail unchanged, when
// the view cannot step.
bool zoomStep (ZoomStepHost& host, std::vector<ZoomTrailEntry>& trail, bool in, bool relay, ZoomPointer pointer);

// Zooms until the largest reachable zoom not above target (the smallest zoom
// when none is): in while below it, then out while above it, each step
// without relay. stepIn and stepOut make one step and tell whether it was
// made; zoomNow reads the current zoom. True when the zoom changed.
template <class StepIn, class StepOut, class ZoomNow>
bool zoomToTarget (double target, StepIn&& stepIn, StepOut&& stepOut, ZoomNow&& zoomNow)
{
    const double start = zoomNow();
    if (start == target)
        return false;
    while (target > zoomNow())
        if (! stepIn())
            break;
    while (target < zoomNow())
        if (! stepOut())
            break;
    return zoomNow() != start;
}

// --- Rotation.

// The scroll position after the view turned by `turn` quarter turns
// clockwise (1 to 3) that keeps the image point at the middle of the visible
// area at the middle: that point of the painted image (before.scroll plus
// half the visible size, less the old margins) turned with the image, whose
// painted size after the turn is turnedWidth x turnedHeight, plus the new
// margins, less half the visible size. The visible size does not change.
ScrollPoint scrollAfterTurn (const ViewportFrame& before, int oldMarginX, int oldMarginY, int turn,
                             int turnedWidth, int turnedHeight, int newMarginX, int newMarginY);

// --- Layout changes.

// The image point at the middle of the visible area (in painted pixels from
// the image's origin; before it or past it when the middle is in the border),
// and the scroll position that puts a point there; one axis at a time. A new
// viewport size keeps the point at the middle: the view's border follows the
// viewport's size, so the point's scroll position changes with both.
int middlePoint (int scroll, int visible, int margin);
int scrollToMiddle (int point, int visible, int margin);

// --- Transforms.

// A 2-D affine map: x' = a x + b y + c, y' = d x + e y + f.
struct Affine2D
{
    double a = 1.0, b = 0.0, c = 0.0;
    double d = 0.0, e = 1.0, f = 0.0;

    void apply (double x, double y, double& outX, double& outY) const
    {
        outX = a * x + b * y + c;
        outY = d * x + e * y + f;
    }
    // This map, then other.
    Affine2D followedBy (const Affine2D& other) const;

    static Affine2D translation (double dx, double dy) { return { 1, 0, dx, 0, 1, dy }; }
    static Affine2D scaling (double s) { return { s, 0, 0, 0, s, 0 }; }
};

// From viewport coordinates to full-resolution image coordinates, for a
// finished drawing: the visible area's offset from the image origin (scroll
// less margins) is added, the view's quarter turns are undone about the
// displayed image (displayedWidth x displayedHeight as painted, turned), and
// the result is multiplied by 100 / exact zoom.
Affine2D viewportToImageTransform (int scrollX, int scrollY, int marginX, int marginY, int rotation,
                                   int displayedWidth, int displayedHeight, double exactZoomPercent);

// From full-resolution image coordinates to the painted image (origin at the
// margins), as the rulers' labels are drawn: scaled by zoom / 100, turned
// clockwise by the rotation, and shifted back into the positive quadrant by
// the scaled full-resolution height (one quarter), both sizes (a half) or the
// scaled width (three quarters).
Affine2D imageToPaintedTransform (double zoomPercent, int rotation, int fullWidth, int fullHeight);
