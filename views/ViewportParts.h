#pragma once
// What a document's viewport reaches in the components around it: the
// overview, the magnifier lens and the zoom slider it lays over its view,
// the drawing tool of a tool command, the main window's status bar, the
// group of locked views, a docked intensity-profile panel, the command
// dispatch, and the mouse cursors of its roles. Each is an interface with
// the operations the viewport calls; until the component itself exists an
// empty stand-in takes its place (the factories below make them).

#include "core/qn_refcount.h"
#include "views/ParamListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ImageSettingsFile;
class ImageView;
class MyViewport;
class ViewAnnotationRegion;
class qn_tile_layer;

// The overview in the viewport's top-right corner.
class ViewportOverview : public juce::Component, public ParamListener
{
public:
    // The view attached to the viewport, or null when it is detached: the
    // overview takes the view's thumbnail picture and rebuilds itself.
    virtual void attachView (ImageView* view) = 0;
    // Told before the view turns to a rotation.
    virtual void viewRotating (int rotation) = 0;
    // Its own picture takes the tiles that arrived.
    virtual void pollTiles() = 0;
    // After the user pressed, dragged or released on it: the image point to
    // bring to the middle of the visible area, in pixels of the main view's
    // layer at mainScale (as turned); false when the pointer has not moved
    // it since the last call.
    virtual bool getScrollTarget (int& mainScale, juce::Point<double>& position) = 0;
    // The part of the image the viewport shows, in level pixels.
    virtual void setVisibleArea (int mainScale, juce::Rectangle<int> area) = 0;
    // A level of a chain to show and the id of the view it belongs to.
    virtual void setPreviewLayer (qn_tile_layer* layer, int viewId) = 0;
};

// The magnifier lens, 160 x 128.
class ViewportLens : public juce::Component, public ParamListener
{
public:
    virtual void attachView (ImageView* view) = 0;
    // Every 100 ms.
    virtual void tick() = 0;
    // The point of the displayed image (margins removed) under the pointer.
    virtual void setTarget (int x, int y) = 0;
    // Magnification relative to the view, 2 to 4.
    virtual int getFactor() const = 0;
    virtual void setFactor (int factor) = 0;
};

// The zoom slider panel in the top-left corner.
class ViewportZoomControl : public juce::Component, public ParamListener
{
public:
    // The viewport whose view it follows, or null when the view is detached.
    virtual void setViewport (MyViewport* viewport) = 0;
};

// A drawing tool: covers the viewport from a left press in tool mode to the
// release, takes the press and drags, and finally fills a region.
class ViewportTool : public juce::Component
{
public:
    // The region it fills gets a label.
    virtual bool wantsLabel() const = 0;
    // Fills the region from the drawing, mapped to full-resolution image
    // coordinates by viewportToImage; false when the drawing is refused
    // (too few points).
    virtual bool createRegion (const juce::AffineTransform& viewportToImage, double micronsPerPixel,
                               ViewAnnotationRegion& region) = 0;
};

// The main window's status bar while the viewport is the active one.
class ViewportStatusBar : public ParamListener
{
public:
    // The scan magnification of the image (its scale's, slideScaleOf), 0
    // when the file gives no scale.
    virtual void setMagnification (double magnification) = 0;
    virtual void setZoom (double zoomPercent) = 0;
    // The readout under the pointer: position in full-resolution pixels,
    // the full-resolution size (exchanged while turned a quarter), the value.
    virtual void setPixel8 (int x, int y, int imageWidth, int imageHeight, juce::Colour colour, int32_t channel) = 0;
    virtual void setPixel16 (int x, int y, int imageWidth, int imageHeight, const uint16_t values[3], int32_t channel) = 0;
    // Position (-1, -1), black, empty position and value texts, repainted.
    virtual void clearReadout() = 0;
};

// What a locked view is told by its group.
class ScrollLockClient
{
public:
    virtual void lockedRotationChanged (int quarterTurns) = 0;
    virtual void lockedZoomChanged (double zoomPercent) = 0;
    virtual void lockedScrollChanged (double fractionX, double fractionY) = 0;

protected:
    ~ScrollLockClient() = default;
};

// A group of locked views: each relay reaches every member but the sender.
class ViewLockGroup : public qn_refcount
{
public:
    virtual void relayZoom (MyViewport* sender, double zoomPercent) = 0;
    virtual void relayRotation (int quarterTurns, MyViewport* sender) = 0;
    virtual void relayScroll (MyViewport* sender, double fractionX, double fractionY) = 0;
    virtual void removeMember (MyViewport* member) = 0;
};

// A profile panel docked under the viewport's document.
class ViewportGraphPanel
{
public:
    // Writes its keys into the image's settings file.
    virtual void saveSettings (ImageSettingsFile& file) = 0;

protected:
    ~ViewportGraphPanel() = default;
};

// The pointer's looks by role.
enum class ViewportCursor
{
    normal, draggingHand, joystick, scrollLeft, scrollRight, scrollUp, scrollDown, crosshair, arrowTool,
};

// The factories and links the viewports use; one set for the process, on
// the message thread. Until the components exist they make empty stand-ins.
struct ViewportParts
{
    std::function<std::unique_ptr<ViewportOverview>()> makeOverview;
    std::function<std::unique_ptr<ViewportLens>()> makeLens;
    std::function<std::unique_ptr<ViewportZoomControl>()> makeZoomControl;
    // A tool of a RegionType 0 to 5; the ruler gets the microns per screen pixel.
    std::function<std::unique_ptr<ViewportTool> (int kind, double micronsPerScreenPixel)> makeTool;
    // Invokes a command of the main window synchronously.
    std::function<void (int commandId)> invokeCommand;
    std::function<juce::MouseCursor (ViewportCursor)> cursor;
    // The 32 x 32 picture drawn at the joystick's origin; invalid: none drawn.
    std::function<juce::Image()> joystickAnchor;

    // The stand-ins.
    static ViewportParts standIns();
};

ViewportParts& viewportParts();
