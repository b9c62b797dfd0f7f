#pragma once
// The scrolling window of one document: it hosts the image view with the
// overview, the magnifier lens and the zoom slider laid over it; turns the
// pointer, the wheel and the Delete key into panning, edge and joystick
// scrolling, zoom steps and drawings; keeps the image's settings file, its
// membership in a group of locked views and the channel views split off it.
//
// The view gets an empty border as wide and high as the viewport itself, so
// any image point can be scrolled to any place of the window. The rules live
// in ViewportLogic; this class translates the toolkit's events into them.
// Message thread only.

#include "views/DocumentViewport.h"
#include "views/ImageSettingsFile.h"
#include "views/ImageView.h"
#include "views/UserSettingsValues.h"
#include "views/ViewportLogic.h"
#include "views/ViewportPlacement.h"
#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MyViewport : public juce::Viewport,
                   public ScrollLockClient,
                   public DocumentViewport
{
public:
    // A viewport named after its document, for the image at imageIndex of
    // its file; the user's magnifier preferences give the lens's starting
    // state.
    MyViewport (const juce::String& name, int imageIndex, MagnifierPreferences preferences = {});
    ~MyViewport() override;

    // --- The view.

    // With a view: the viewport takes it, registers the overview and the
    // lens with it, opens the image's settings file and applies what it
    // holds (magnifier, smoothing, rotation, filters). With null: writes the
    // settings file, leaves the lock group and deletes the view.
    void attachView (std::unique_ptr<ImageView> newView);
    ImageView* getView() const { return view; }
    std::string getImagePath() const { return view != nullptr ? view->getImagePath() : std::string(); }
    int getImageIndex() const { return imageIndex; }

    // --- Zoom, level and rotation.

    // One zoom step, anchored on the pointer when it is over the image;
    // relay passes the new zoom to the locked views. True when a step was made.
    bool zoomIn (bool relay);
    bool zoomOut (bool relay);
    bool zoomStepAt (bool in, bool relay, ZoomPointer pointer);
    // Steps to the largest reachable zoom not above target, keeping the
    // image point at the middle of the visible area there (an image that
    // fits whole stands in the middle).
    bool zoomTo (bool relay, double targetPercent);
    // Shows the pyramid level of that size at 100 %, the image point at the
    // middle kept.
    void showLevel (int width, int height);
    // Quarter turns 0 to 3, about the middle of the visible area; relay
    // passes them to the locked views.
    void setRotation (int quarterTurns, bool relay);

    // --- The first screen of an opened document.

    // The start level and zoom for an area of areaWidth x areaHeight (the
    // document panel's), the image centred. Until the user moves, zooms or
    // turns the view, every startAreaChanged frames it again for the new
    // area: the window reaches its final size only when the window manager
    // has sized it, which may come after the document opened.
    void frameStart (int areaWidth, int areaHeight);
    void startAreaChanged (int areaWidth, int areaHeight);
    bool isStartFramingPending() const { return startFramingPending; }

    // --- Modes and tools.

    // Arms the drawing tool of a RegionType (0 to 5) for the next drawing.
    void setTool (int kind);
    void toggleJoystick();
    ViewportMode getMode() const { return mode; }
    int getToolKind() const { return toolKind; }
    ViewportTool* getTool() const { return tool.get(); }
    juce::Point<int> getJoystickOrigin() const { return joystickOrigin; }
    ScrollPoint getJoystickStep() const { return joystickStep; }
    const std::vector<ZoomTrailEntry>& getZoomTrail() const { return zoomTrail; }

    // --- Magnifier, smoothing, overview.
    void setShowMagnifier (bool show);
    bool getShowMagnifier() const { return showMagnifier; }
    void setSmoothZoom (bool smooth);
    bool getSmoothZoom() const { return smoothZoom; }
    bool isOverviewShown() const { return overview->isVisible(); }
    void setOverviewSource (qn_tile_layer* layer, int viewId);

    ViewportOverview& getOverview() const { return *overview; }
    ViewportLens& getLens() const { return *magnifier; }
    ViewportZoomControl& getZoomControl() const { return *zoomControl; }

    // --- The main window's status bar while this is the active viewport.
    void setStatusBar (ViewportStatusBar* newStatusBar);
    ViewportStatusBar* getStatusBar() const { return statusBar; }

    // The part of the image inside the viewport (origin relative to the
    // image, clipped to it), in painted pixels or, with levelPixels, in
    // pixels of the displayed layer; scale is the displayed layer's scale and
    // offset how far the visible area starts before the image.
    juce::Rectangle<int> getVisibleImageRect (bool levelPixels, int& scale, juce::Point<int>& offset);

    // --- Locked views, channel views, docked panel, settings.
    void setLockGroup (ViewLockGroup* group);
    ViewLockGroup* getLockGroup() const { return lockGroup.get(); }
    std::map<int32_t, MyViewport*>& getChannelViews() { return channelViews; }
    void setDockedGraph (ViewportGraphPanel* panel) { graphPanel = panel; }
    ImageSettingsFile* getSettingsFile() const { return settings.get(); }

    // The view's visible area to its tile map, placeholders, repaint.
    void handVisibleArea();

    // --- DocumentViewport (the main window's timers and activation).
    void scrollTick() override;
    void pollTick() override;
    void stopSecondaryWorkers() override;
    void startWorkers() override;
    void refreshVisibleArea() override { handVisibleArea(); }
    void setOverviewShown (bool shown) override;
    int getViewId() const override { return view != nullptr ? view->getViewId() : 0; }

    // --- ScrollLockClient.
    void lockedRotationChanged (int quarterTurns) override;
    void lockedZoomChanged (double zoomPercent) override;
    void lockedScrollChanged (double fractionX, double fractionY) override;

    // --- Toolkit.
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

    // The scroll state as the rules see it.
    ViewportFrame getFrame() const;
    // How the view paints its image (all zero without a displayed layer).
    PaintedImage paintedImage() const;

    // The command a finished crop drawing invokes.
    static constexpr int exportToFileCommand = 24577;

private:
    class ZoomHost;
    // Position changes made of several steps (the view is sized at the
    // origin, then scrolled back): the toolkit's notices in between are
    // held back and one is given at the end.
    class Rearranging;

    void layoutContent();
    void relayScrollFractions();
    bool isFromScrollBar (const juce::MouseEvent& e);
    void hover (const juce::MouseEvent& e);
    void clearReadout();
    void setViewCursor (ViewportCursor role);
    ZoomPointer currentPointer();
    bool createTool();
    void finishDrawing();
    void detachView();

    std::vector<ZoomTrailEntry> zoomTrail;
    DragPan dragPan;
    int32_t toolKind = -1;
    std::unique_ptr<ViewportTool> tool;
    juce::Point<int> joystickOrigin;
    ScrollPoint joystickStep;
    qn_ptr<ViewLockGroup> lockGroup;
    ViewportMode mode = ViewportMode_Normal;
    bool showMagnifier = true;
    bool smoothZoom = true;
    std::unique_ptr<ViewportOverview> overview;
    std::unique_ptr<ViewportLens> magnifier;
    ImageView* view = nullptr;
    int32_t imageIndex = 0;
    std::unique_ptr<ViewportZoomControl> zoomControl;
    ViewportStatusBar* statusBar = nullptr;
    ImageSettingsSlot settings;
    std::map<int32_t, MyViewport*> channelViews;
    ViewportGraphPanel* graphPanel = nullptr;

    int rearranging = 0;
    bool areaChangeHeld = false;
    // Set while the viewport moves its own visible area (layout, framing):
    // those moves are not the user's.
    int framing = 0;
    bool startFramingPending = false;
    juce::Point<int> framedPosition;
    // Until the pointer has been over the view the lens shows the middle of
    // the visible area (the pointer's place is then unknown).
    bool pointerSeen = false;
    void aimLensAtMiddle();
    // The image point that was at the middle when the viewport lost its
    // size (a hidden tab, a layout being rebuilt): it comes back to the
    // middle with the next size.
    std::optional<juce::Point<int>> middleWithoutSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyViewport)
};
