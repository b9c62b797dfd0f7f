#include "views/MyViewport.h"

#include "views/SettingsFiles.h"
#include "views/ViewActivation.h"

#include <algorithm>

//==============================================================================
// The zoom rules drive the viewport and its view through this.
class MyViewport::ZoomHost : public ZoomStepHost
{
public:
    explicit ZoomHost (MyViewport& v) : owner (v) {}

    bool canStep (bool in) override
    {
        ImageView& view = *owner.view;
        if (in)
        {
            // The view also refuses magnifications beyond its tile bound.
            qn_tile_layer* layer = view.getDisplayedLayer();
            const bool reachable = layer != nullptr && (layer->getFiner() != nullptr || view.getInLevelZoom() < 300);
            return reachable && view.canZoomIn();
        }
        return view.canZoomOut();
    }

    ZoomStepState readState() override
    {
        ImageView& view = *owner.view;
        ZoomStepState s;
        s.frame = owner.getFrame();
        s.marginX = view.getMarginX();
        s.marginY = view.getMarginY();
        view.getDisplayedSize (s.displayedWidth, s.displayedHeight);
        s.zoom = view.getZoomPercent();
        s.inLevelZoom = view.getInLevelZoom();
        return s;
    }

    void stepView (bool in) override
    {
        if (in)
            owner.view->zoomIn();
        else
            owner.view->zoomOut();
    }

    void layoutContent() override { owner.layoutContent(); }
    void setScrollPosition (ScrollPoint p) override { owner.setViewPosition (p.x, p.y); }
    void relayScroll() override { owner.relayScrollFractions(); }

    void relayZoom (double zoom) override
    {
        owner.handVisibleArea();
        if (owner.lockGroup != nullptr)
            owner.lockGroup->relayZoom (&owner, zoom);
    }

private:
    MyViewport& owner;
};

class MyViewport::Rearranging
{
public:
    explicit Rearranging (MyViewport& v)
        : owner (v), start (v.getViewPosition())
    {
        ++owner.rearranging;
    }

    ~Rearranging()
    {
        if (--owner.rearranging == 0 && owner.areaChangeHeld)
        {
            owner.areaChangeHeld = false;
            owner.handVisibleArea();
            // Where the position came back to its start, the locked views
            // have nothing to follow.
            if (owner.getViewPosition() != start)
                owner.relayScrollFractions();
        }
        // A zoom or a turn moves the image under a resting middle too.
        if (owner.rearranging == 0)
            owner.aimLensAtMiddle();
    }

private:
    MyViewport& owner;
    juce::Point<int> start;
};

//==============================================================================
MyViewport::MyViewport (const juce::String& name, int index, MagnifierPreferences preferences)
    : juce::Viewport (name),
      showMagnifier (preferences.showMagnifier),
      smoothZoom (preferences.smoothZoom),
      imageIndex (index)
{
    ViewportParts& parts = viewportParts();
    overview = parts.makeOverview();
    magnifier = parts.makeLens();
    zoomControl = parts.makeZoomControl();

    addAndMakeVisible (*overview);
    overview->parentSizeChanged();
    addChildComponent (*magnifier);
    magnifier->setSize (160, 128);
    magnifier->setVisible (showMagnifier);
    addAndMakeVisible (*zoomControl);

    setWantsKeyboardFocus (true);
    // Window tests find a document's view, and the zoom panel and the
    // overview over it, by these ids in the event lines.
    setComponentID ("view");
    zoomControl->setComponentID ("zoom-control");
    overview->setComponentID ("overview");
}

MyViewport::~MyViewport()
{
    if (lockGroup != nullptr)
    {
        lockGroup->removeMember (this);
        lockGroup = nullptr;
    }
    if (tool != nullptr)
    {
        removeChildComponent (tool.get());
        tool = nullptr;
    }
    if (view != nullptr)
    {
        for (ParamListener* listener : { static_cast<ParamListener*> (overview.get()), static_cast<ParamListener*> (magnifier.get()),
                                         static_cast<ParamListener*> (zoomControl.get()), static_cast<ParamListener*> (statusBar) })
            view->removeListener (listener);
        view = nullptr;
    }
    // The view goes first: nothing it holds may outlive the parts above it.
    setViewedComponent (nullptr);
    settings.close();
}

ViewportFrame MyViewport::getFrame() const
{
    ViewportFrame f;
    f.scrollX = getViewPositionX();
    f.scrollY = getViewPositionY();
    f.visibleWidth = getViewWidth();
    f.visibleHeight = getViewHeight();
    f.viewportWidth = getWidth();
    f.viewportHeight = getHeight();
    if (auto* content = getViewedComponent())
    {
        f.contentWidth = content->getWidth();
        f.contentHeight = content->getHeight();
    }
    return f;
}

//==============================================================================
void MyViewport::attachView (std::unique_ptr<ImageView> newView)
{
    if (view != nullptr)
        detachView();

    ImageView* attached = newView.get();
    pointerSeen = false;
    middleWithoutSize.reset();
    if (attached != nullptr)
    {
        view = attached;
        view->addListener (overview.get());
        view->addListener (magnifier.get());
        zoomControl->setViewport (this);

        settings.close();
        ImageSettingsFile* file = settings.open (true, juce::String (view->getImagePath()), view->getChannel());
        if (file != nullptr && file->isValid())
        {
            // Values out of range count as missing: a factor of 0 would
            // divide by zero in the lens.
            int factor = file->getIntValue (ImageSettingsKeys::magFactor, 2);
            if (factor < 2 || factor > 4)
                factor = 2;
            magnifier->setFactor (factor);
            magnifier->zoomChanged (view->getZoomPercent(), view->getExactZoomPercent());

            showMagnifier = file->getBoolValue (ImageSettingsKeys::mag, showMagnifier);
            smoothZoom = file->getBoolValue (ImageSettingsKeys::magSmooth, smoothZoom);
            view->setSmoothMagnified (smoothZoom);
            magnifier->setVisible (showMagnifier);

            int rotation = file->getIntValue (ImageSettingsKeys::rot, 0);
            if (rotation < 0 || rotation > 3)
                rotation = 0;
            setRotation (rotation, true);
            view->loadFilterStates (*file);
        }
    }

    overview->attachView (view);
    magnifier->attachView (view);
    setViewedComponent (newView.release(), true);
    layoutContent();
    aimLensAtMiddle();
}

void MyViewport::detachView()
{
    if (ImageSettingsFile* file = settings.get())
    {
        file->setValue (ImageSettingsKeys::magSmooth, smoothZoom);
        file->setValue (ImageSettingsKeys::mag, showMagnifier);
        file->setValue (ImageSettingsKeys::magFactor, magnifier->getFactor());
        view->saveViewSettings (*file);
        if (graphPanel != nullptr)
            graphPanel->saveSettings (*file);
        if (! file->save())
            settingsFiles().reportSaveFailure (file->getProperties());
    }

    if (lockGroup != nullptr)
    {
        lockGroup->removeMember (this);
        lockGroup = nullptr;
    }
    view->removeListener (overview.get());
    view->removeListener (magnifier.get());
    view->removeListener (zoomControl.get());
    if (statusBar != nullptr)
        view->removeListener (statusBar);
    zoomControl->setViewport (nullptr);

    view = nullptr;
    overview->attachView (nullptr);
    magnifier->attachView (nullptr);
    setViewedComponent (nullptr);
}

//==============================================================================
void MyViewport::layoutContent()
{
    if (view == nullptr || getWidth() == 0 || getHeight() == 0)
        return;
    view->setMargins (getWidth(), getHeight());
    overview->parentSizeChanged();
    magnifier->parentSizeChanged();
}

void MyViewport::resized()
{
    // A new size (the window resized, tiled, a layout of the panel changed)
    // keeps the image point at the middle of the visible area there. The
    // toolkit has not yet taken the new size: the visible area is the old one.
    std::optional<juce::Point<int>> middle;
    if (view != nullptr && view->getDisplayedLayer() != nullptr)
    {
        if (getViewWidth() > 0 && getViewHeight() > 0)
            middle = juce::Point<int> (middlePoint (getViewPositionX(), getViewWidth(), view->getMarginX()),
                                       middlePoint (getViewPositionY(), getViewHeight(), view->getMarginY()));
        else
            middle = middleWithoutSize;
    }

    // The toolkit's own moves in between are not the user's: neither the
    // view nor the locked views hear of them until the position is final,
    // and they do not end the framing of an opened image.
    ++framing;
    ++rearranging;
    juce::Viewport::resized();
    layoutContent();
    if (middle.has_value())
    {
        if (getViewWidth() > 0 && getViewHeight() > 0)
        {
            setViewPosition (scrollToMiddle (middle->x, getViewWidth(), view->getMarginX()),
                             scrollToMiddle (middle->y, getViewHeight(), view->getMarginY()));
            middleWithoutSize.reset();
        }
        else
        {
            middleWithoutSize = middle;
        }
    }
    --framing;
    framedPosition = getViewPosition();
    if (--rearranging == 0 && areaChangeHeld)
    {
        areaChangeHeld = false;
        handVisibleArea();
    }
}

void MyViewport::handVisibleArea()
{
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return;
    const TileRange range = view->getTileRange (getViewArea(), true);
    view->setVisibleTiles (range.firstColumn, range.firstRow, view->getDisplayedLayer()->getLevel(),
                           range.endColumn - range.firstColumn, range.endRow - range.firstRow);
    view->fillPlaceholders();
    view->setVisibleAnnotationArea (getViewArea());
    aimLensAtMiddle();
    repaint();
}

void MyViewport::aimLensAtMiddle()
{
    if (pointerSeen || view == nullptr)
        return;
    const juce::Rectangle<int> area = getViewArea();
    magnifier->setTarget (area.getCentreX() - view->getMarginX(), area.getCentreY() - view->getMarginY());
}

void MyViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    // Scroll bars, drags, the overview, edge and joystick scrolling and the
    // locked views all end up here: the user has moved the view.
    if (framing == 0 && getViewPosition() != framedPosition)
        startFramingPending = false;
    if (rearranging > 0)
    {
        areaChangeHeld = true;
        return;
    }
    handVisibleArea();
    relayScrollFractions();
}

void MyViewport::relayScrollFractions()
{
    if (lockGroup == nullptr || view == nullptr)
        return;
    const ViewportFrame f = getFrame();
    lockGroup->relayScroll (this, scrollFraction (f.scrollX, f.contentWidth, f.viewportWidth),
                            scrollFraction (f.scrollY, f.contentHeight, f.viewportHeight));
}

//==============================================================================
ZoomPointer MyViewport::currentPointer()
{
    const juce::Point<int> p = getMouseXYRelative();
    return { p.x, p.y, getLocalBounds().contains (p) };
}

bool MyViewport::zoomIn (bool relay)
{
    return zoomStepAt (true, relay, currentPointer());
}

bool MyViewport::zoomOut (bool relay)
{
    return zoomStepAt (false, relay, currentPointer());
}

bool MyViewport::zoomStepAt (bool in, bool relay, ZoomPointer pointer)
{
    if (view == nullptr)
        return false;
    const Rearranging rearrangement (*this);
    ZoomHost host (*this);
    const bool stepped = zoomStep (host, zoomTrail, in, relay, pointer);
    if (stepped)
        startFramingPending = false;
    return stepped;
}

bool MyViewport::zoomTo (bool relay, double targetPercent)
{
    if (view == nullptr)
        return false;
    const Rearranging rearrangement (*this);
    // A zoom to a target (the slider, a locked view) keeps the middle of
    // the visible area, wherever the pointer is: on the slider it lies over
    // the view's corner, and the steps must not anchor on it.
    const ViewportFrame before = getFrame();
    const PaintedImage imageBefore = paintedImage();
    ZoomHost host (*this);
    auto step = [&] (bool in)
    {
        if (! host.canStep (in))
            return false;
        host.stepView (in);
        return true;
    };
    const bool changed = zoomToTarget (
        targetPercent, [&] { return step (true); }, [&] { return step (false); }, [&] { return view->getZoomPercent(); });
    if (changed)
    {
        startFramingPending = false;
        // The trail's positions belong to the steps that made them.
        zoomTrail.clear();
        layoutContent();
        const ScrollPoint next = scrollAfterZoomTo (before, imageBefore, getFrame(), paintedImage());
        setViewPosition (next.x, next.y);
        handVisibleArea();
        if (relay && lockGroup != nullptr)
            lockGroup->relayZoom (this, view->getZoomPercent());
    }
    return changed;
}

void MyViewport::showLevel (int width, int height)
{
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return;
    startFramingPending = false;
    const Rearranging rearrangement (*this);

    // The image point at the middle stays there, as at any other zoom change.
    const ImagePoint middle = imagePointAtMiddle (getFrame(), paintedImage());
    view->showLevelOfSize (width, height);
    // A raw layer is shown at 100 %, whatever the zoom within the old one.
    view->setInLevelZoom (100);
    layoutContent();
    const ScrollPoint next = scrollPuttingAtMiddle (getFrame(), paintedImage(), middle);
    setViewPosition (next.x, next.y);
    relayScrollFractions();
    handVisibleArea();
    // Like every other zoom change: regions, the status bar and the slider follow.
    view->notifyZoomChanged (view->getZoomPercent(), view->getExactZoomPercent());
}

void MyViewport::setRotation (int quarterTurns, bool relay)
{
    if (view == nullptr)
        return;
    quarterTurns &= 3;
    overview->viewRotating (quarterTurns);
    if (quarterTurns == view->getRotation())
        return;

    startFramingPending = false;
    const Rearranging rearrangement (*this);
    const ViewportFrame before = getFrame();
    const int oldMarginX = view->getMarginX(), oldMarginY = view->getMarginY();
    const int turn = (quarterTurns - view->getRotation()) & 3;
    view->setRotation (quarterTurns);
    layoutContent();

    // The view turns about the middle of what is shown: the image point
    // there stays there. The locked views turn about their own middles, then
    // take this view's place.
    int turnedWidth = 0, turnedHeight = 0;
    view->getDisplayedSize (turnedWidth, turnedHeight);
    const ScrollPoint next = scrollAfterTurn (before, oldMarginX, oldMarginY, turn, turnedWidth, turnedHeight,
                                              view->getMarginX(), view->getMarginY());
    setViewPosition (next.x, next.y);
    if (relay && lockGroup != nullptr)
        lockGroup->relayRotation (quarterTurns, this);
    relayScrollFractions();
}

//==============================================================================
void MyViewport::frameStart (int areaWidth, int areaHeight)
{
    if (view == nullptr)
        return;
    ++framing;
    if (view->showStartLevel (areaWidth, areaHeight))
    {
        zoomTrail.clear();
        layoutContent();
    }
    // The image's middle in the middle of the visible area (the viewport
    // less its scroll bars).
    const ViewportFrame f = getFrame();
    setViewPosition (std::max (0, f.maxScrollX() / 2), std::max (0, f.maxScrollY() / 2));
    handVisibleArea();
    --framing;
    framedPosition = getViewPosition();
    startFramingPending = true;
}

void MyViewport::startAreaChanged (int areaWidth, int areaHeight)
{
    if (startFramingPending)
        frameStart (areaWidth, areaHeight);
}

//==============================================================================
void MyViewport::scrollTick()
{
    if (view == nullptr)
        return;
    ScrollPoint next;
    if (::scrollTick (getFrame(), mode, joystickStep, next))
    {
        setViewPosition (next.x, next.y);
        relayScrollFractions();
    }
}

void MyViewport::pollTick()
{
    if (view == nullptr)
        return;
    view->pollView (getViewArea());
    magnifier->tick();
    overview->pollTiles();

    // A press or a drag on the overview: the image point under its pointer
    // comes to the middle of the visible area, as near as the content allows.
    int mainScale = 0;
    juce::Point<double> target;
    if (overview->getScrollTarget (mainScale, target))
    {
        const ScrollPoint next = scrollPuttingLayerPointAtMiddle (getFrame(), paintedImage(), target.x, target.y, mainScale);
        setViewPosition (next.x, next.y);
    }
    // The outline shows what is visible now.
    int scale = 0;
    juce::Point<int> offset;
    const juce::Rectangle<int> area = getVisibleImageRect (true, scale, offset);
    overview->setVisibleArea (scale, area);
}

PaintedImage MyViewport::paintedImage() const
{
    PaintedImage image;
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return image;
    view->getDisplayedSize (image.width, image.height);
    image.marginX = view->getMarginX();
    image.marginY = view->getMarginY();
    image.rotation = view->getRotation();
    image.exactZoom = view->getExactZoomPercent();
    return image;
}

juce::Rectangle<int> MyViewport::getVisibleImageRect (bool levelPixels, int& scale, juce::Point<int>& offset)
{
    scale = 0;
    offset = {};
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return {};
    scale = view->getDisplayedLayer()->getScale();

    int width = 0, height = 0;
    view->getDisplayedSize (width, height);
    const juce::Rectangle<int> area = getViewArea().translated (-view->getMarginX(), -view->getMarginY());
    juce::Rectangle<int> inside = area.getIntersection ({ 0, 0, width, height });
    offset = inside.isEmpty() ? juce::Point<int>() : inside.getPosition() - area.getPosition();
    if (levelPixels)
    {
        const int zoom = std::max (1, view->getInLevelZoom());
        auto toLevel = [zoom] (int v) { return int (int64_t (v) * 100 / zoom); };
        inside = { toLevel (inside.getX()), toLevel (inside.getY()), toLevel (inside.getWidth()), toLevel (inside.getHeight()) };
        offset = { toLevel (offset.x), toLevel (offset.y) };
    }
    return inside;
}

void MyViewport::stopSecondaryWorkers()
{
    if (view != nullptr)
        ViewActivation::deactivate (view->getChainRoot(), view->getDisplayedLayer());
}

void MyViewport::startWorkers()
{
    if (view != nullptr)
        ViewActivation::activate (view->getChainRoot(), view->getDisplayedLayer());
}

void MyViewport::setOverviewShown (bool shown)
{
    overview->setVisible (shown);
}

void MyViewport::setOverviewSource (qn_tile_layer* layer, int viewId)
{
    overview->setPreviewLayer (layer, viewId);
    overview->parentSizeChanged();
}

void MyViewport::setShowMagnifier (bool show)
{
    showMagnifier = show;
    magnifier->setVisible (show);
}

void MyViewport::setSmoothZoom (bool smooth)
{
    smoothZoom = smooth;
    if (view != nullptr)
        view->setSmoothMagnified (smooth);
    handVisibleArea();
}

//==============================================================================
void MyViewport::setStatusBar (ViewportStatusBar* newStatusBar)
{
    if (statusBar != nullptr && view != nullptr)
        view->removeListener (statusBar);
    statusBar = newStatusBar;
    if (statusBar == nullptr || view == nullptr)
        return;
    statusBar->setMagnification (view->getSlideScale().magnification);
    view->addListener (statusBar);
    statusBar->setZoom (view->getZoomPercent());
}

void MyViewport::setLockGroup (ViewLockGroup* group)
{
    lockGroup.assign (group);
}

void MyViewport::lockedRotationChanged (int quarterTurns)
{
    setRotation (quarterTurns, false);
}

void MyViewport::lockedZoomChanged (double zoomPercent)
{
    zoomTo (false, zoomPercent);
}

void MyViewport::lockedScrollChanged (double fractionX, double fractionY)
{
    if (view == nullptr)
        return;
    const ViewportFrame f = getFrame();
    const int x = scrollForFraction (fractionX, f.contentWidth, f.viewportWidth);
    const int y = scrollForFraction (fractionY, f.contentHeight, f.viewportHeight);
    if (x == f.scrollX && y == f.scrollY)
        return;
    setViewPosition (x, y);
    handVisibleArea();
}
