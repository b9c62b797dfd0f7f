#include "views/MyViewport.h"

#include "app/ActivationCountdown.h"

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
    overview->setTopLeftPosition (0, 0);
    addChildComponent (*magnifier);
    magnifier->setSize (160, 128);
    magnifier->setVisible (showMagnifier);
    addAndMakeVisible (*zoomControl);

    setWantsKeyboardFocus (true);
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
            SettingsStore::reportSaveFailure (file->getFile());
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
    juce::Viewport::resized();
    layoutContent();
}

void MyViewport::handVisibleArea()
{
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return;
    const TileRange range = view->getTileRange (getViewArea(), true);
    view->setVisibleTiles (range.firstColumn, range.firstRow, view->getDisplayedLayer()->getLevel(),
                           range.endColumn - range.firstColumn, range.endRow - range.firstRow);
    view->fillPlaceholders();
    repaint();
}

void MyViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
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
    return zoomStep (host, zoomTrail, in, relay, pointer);
}

bool MyViewport::zoomTo (bool relay, double targetPercent)
{
    if (view == nullptr)
        return false;
    const Rearranging rearrangement (*this);
    const ZoomPointer pointer = currentPointer();
    ZoomHost host (*this);
    const bool changed = zoomToTarget (
        targetPercent, [&] { return zoomStep (host, zoomTrail, true, false, pointer); },
        [&] { return zoomStep (host, zoomTrail, false, false, pointer); }, [&] { return view->getZoomPercent(); });
    if (changed)
    {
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
    const Rearranging rearrangement (*this);

    const ViewportFrame before = getFrame();
    int oldWidth = 0, oldHeight = 0, newWidth = 0, newHeight = 0;
    view->getDisplayedLayer()->getSize (oldWidth, oldHeight);
    view->showLevelOfSize (width, height);
    // A raw layer is shown at 100 %, whatever the zoom within the old one.
    view->setInLevelZoom (100);
    view->getDisplayedLayer()->getSize (newWidth, newHeight);

    ScrollPoint next { before.scrollX, before.scrollY };
    if (oldWidth > 0 && oldHeight > 0)
        next = { int (int64_t (before.scrollX) * newWidth / oldWidth), int (int64_t (before.scrollY) * newHeight / oldHeight) };
    layoutContent();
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

    const Rearranging rearrangement (*this);
    const ViewportFrame before = getFrame();
    const int oldMarginX = view->getMarginX(), oldMarginY = view->getMarginY();
    const int turn = (quarterTurns - view->getRotation()) & 3;
    view->setRotation (quarterTurns);
    layoutContent();

    if ((turn & 1) != 0)
    {
        const ScrollPoint next = scrollAfterQuarterTurn ({ before.scrollX, before.scrollY }, oldMarginX, oldMarginY,
                                                         view->getMarginX(), view->getMarginY());
        setViewPosition (next.x, next.y);
        relayScrollFractions();
        if (relay && lockGroup != nullptr)
            lockGroup->relayRotation (quarterTurns, this);
    }
    else
    {
        // The view was sized anew at the origin, which scrolls the toolkit's
        // viewport there: a half turn keeps the position it had.
        setViewPosition (before.scrollX, before.scrollY);
    }
}

//==============================================================================
void MyViewport::setViewCursor (ViewportCursor role)
{
    if (view != nullptr)
        view->setMouseCursor (viewportParts().cursor (role));
}

void MyViewport::setTool (int kind)
{
    if (view == nullptr)
        return;
    if (tool != nullptr)
    {
        removeChildComponent (tool.get());
        tool = nullptr;
    }

    auto* crop = view->getCropRegion();
    switch (kind)
    {
        case RegionType_Arrow:
            if (crop != nullptr)
                crop->setVisible (false);
            setViewCursor (ViewportCursor::arrowTool);
            break;
        case RegionType_Crop:
            if (crop != nullptr)
            {
                // The existing crop region is edited through its handles;
                // Delete then finds the crop tool armed.
                crop->setVisible (true);
                toolKind = kind;
                return;
            }
            setViewCursor (ViewportCursor::crosshair);
            break;
        case RegionType_Freehand:
        case RegionType_Rectangle:
        case RegionType_Ellipse:
        case RegionType_Ruler:
            if (crop != nullptr)
                crop->setVisible (false);
            setViewCursor (ViewportCursor::crosshair);
            break;
        default:
            return;
    }
    toolKind = kind;
    mode = ViewportMode_Tool;
}

bool MyViewport::createTool()
{
    if (view == nullptr)
        return false;
    const double zoom = view->getZoomPercent();
    const double micronsPerScreenPixel = zoom > 0.0 ? view->getMicronsPerPixel() * 100.0 / zoom : 0.0;
    tool = viewportParts().makeTool (toolKind, micronsPerScreenPixel);
    if (tool == nullptr)
        return false;
    // The view passes every event on through the viewport: the tool itself
    // never takes one, so it can be deleted in the viewport's own release.
    tool->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*tool);
    tool->setBounds (0, 0, getWidth(), getHeight());
    return true;
}

void MyViewport::finishDrawing()
{
    const ViewportFrame f = getFrame();
    int displayedWidth = 0, displayedHeight = 0;
    view->getDisplayedSize (displayedWidth, displayedHeight);
    const double exactZoom = view->getExactZoomPercent();
    const Affine2D m = viewportToImageTransform (f.scrollX, f.scrollY, view->getMarginX(), view->getMarginY(), view->getRotation(),
                                                 displayedWidth, displayedHeight, exactZoom);
    const juce::AffineTransform toImage (float (m.a), float (m.b), float (m.c), float (m.d), float (m.e), float (m.f));

    auto region = qn_ptr<ViewAnnotationRegion>::adopt (createAnnotationRegion (true, tool->wantsLabel()));
    if (region != nullptr && tool->createRegion (toImage, view->getMicronsPerPixel(), *region))
    {
        region->setZoomAttribute (exactZoom / 100.0);
        if (toolKind == RegionType_Crop)
            view->setCropRegion (region.get());
        else
            view->addRegion (region.get());
    }

    removeChildComponent (tool.get());
    tool = nullptr;
    if (toolKind == RegionType_Crop)
        viewportParts().invokeCommand (exportToFileCommand);
}

void MyViewport::toggleJoystick()
{
    if (mode == ViewportMode_Joystick)
        mode = ViewportMode_Normal;
    else
    {
        mode = ViewportMode_Joystick;
        joystickOrigin = { getViewWidth() / 2, getViewHeight() / 2 };
        joystickStep = {};
        setViewCursor (ViewportCursor::joystick);
    }
    repaint();
}

//==============================================================================
void MyViewport::mouseDown (const juce::MouseEvent& e)
{
    if (mode == ViewportMode_Tool && e.mods.isLeftButtonDown())
    {
        if (tool == nullptr)
            createTool();
        if (tool != nullptr)
            tool->mouseDown (e.getEventRelativeTo (tool.get()));
        return;
    }

    if (e.mods.isMiddleButtonDown())
    {
        if (mode != ViewportMode_Joystick)
        {
            mode = ViewportMode_Joystick;
            joystickOrigin = e.getPosition();
            joystickStep = {};
            setViewCursor (ViewportCursor::joystick);
            repaint();
            return;
        }
        mode = ViewportMode_Normal;
        repaint();
    }
    else if (mode == ViewportMode_Joystick)
    {
        mode = ViewportMode_Normal;
        repaint();
    }

    if (e.mods.isLeftButtonDown())
    {
        mode = modeForLeftPress (getFrame(), e.x, e.y);
        if (mode == ViewportMode_DragPan)
            setViewCursor (ViewportCursor::draggingHand);
        dragPan.reset();
    }
}

void MyViewport::mouseDrag (const juce::MouseEvent& e)
{
    if (mode == ViewportMode_Tool && e.mods.isLeftButtonDown())
    {
        if (tool != nullptr)
            tool->mouseDrag (e.getEventRelativeTo (tool.get()));
        return;
    }
    if (mode != ViewportMode_DragPan || view == nullptr)
        return;

    setViewCursor (ViewportCursor::draggingHand);
    clearReadout();
    ScrollPoint next;
    if (dragPan.drag (getFrame(), e.getDistanceFromDragStartX(), e.getDistanceFromDragStartY(),
                      e.mods.isCtrlDown() || e.mods.isAltDown(), next))
    {
        setViewPosition (next.x, next.y);
        relayScrollFractions();
    }
}

void MyViewport::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    if ((mode == ViewportMode_Normal || mode == ViewportMode_DragPan) && view != nullptr)
        view->getAnnotationDocument().commitSelectedLabels();
    if (mode == ViewportMode_Tool && tool != nullptr && view != nullptr)
        finishDrawing();
    mode = ViewportMode_Normal;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setViewCursor (ViewportCursor::normal);
}

void MyViewport::mouseMove (const juce::MouseEvent& e)
{
    if (mode == ViewportMode_Joystick)
    {
        setViewCursor (ViewportCursor::joystick);
        joystickStep = joystickStepFor (e.x, e.y, joystickOrigin.x, joystickOrigin.y);
        if (view != nullptr)
            magnifier->setTarget (e.x + getViewPositionX() - view->getMarginX(), e.y + getViewPositionY() - view->getMarginY());
        return;
    }
    hover (e);
}

void MyViewport::mouseEnter (const juce::MouseEvent& e)
{
    hover (e);
}

void MyViewport::mouseExit (const juce::MouseEvent&)
{
    clearReadout();
    joystickStep = {};
}

void MyViewport::clearReadout()
{
    if (statusBar != nullptr)
        statusBar->clearReadout();
}

void MyViewport::hover (const juce::MouseEvent& e)
{
    if (mode == ViewportMode_Joystick)
    {
        setViewCursor (ViewportCursor::joystick);
        return;
    }
    if (view == nullptr)
        return;

    const ViewportFrame f = getFrame();
    const juce::Point<int> content (e.x + f.scrollX, e.y + f.scrollY);

    if (mode == ViewportMode_Normal && statusBar != nullptr)
    {
        juce::Point<int> at = content;
        const int32_t shown = view->getChannel();
        uint16_t values[3] = {};
        juce::Colour colour;
        const bool sixteen = isSixteenBitChannel (shown);
        const bool read = sixteen ? view->readPixel16 (at, values) : view->readPixelColour (at, colour);
        if (read)
        {
            // Above 100 % the readout already gave full-resolution pixels.
            if (view->getInLevelZoom() <= 100)
                view->viewToImagePosition (at);
            int width = 0, height = 0;
            view->getFullSize (width, height);
            if ((view->getRotation() & 1) != 0)
                std::swap (width, height);
            if (sixteen)
                statusBar->setPixel16 (at.x, at.y, width, height, values, shown);
            else
                statusBar->setPixel8 (at.x, at.y, width, height, colour, shown);
        }
        else
            statusBar->clearReadout();
    }

    if (mode == ViewportMode_Normal)
    {
        switch (edgeBandAt (f, e.x, e.y))
        {
            case EdgeBand::left:   setViewCursor (ViewportCursor::scrollLeft); break;
            case EdgeBand::top:    setViewCursor (ViewportCursor::scrollUp); break;
            case EdgeBand::right:  setViewCursor (ViewportCursor::scrollRight); break;
            case EdgeBand::bottom: setViewCursor (ViewportCursor::scrollDown); break;
            case EdgeBand::none:   setViewCursor (ViewportCursor::normal); break;
        }
    }

    magnifier->setTarget (content.x - view->getMarginX(), content.y - view->getMarginY());
}

void MyViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f)
        return;
    const ZoomPointer pointer { e.x, e.y, getLocalBounds().contains (e.getPosition()) };
    zoomStepAt (wheel.deltaY > 0.0f, true, pointer);
}

void MyViewport::paintOverChildren (juce::Graphics& g)
{
    if (mode != ViewportMode_Joystick)
        return;
    const juce::Image anchor = viewportParts().joystickAnchor();
    if (anchor.isValid())
        g.drawImageAt (anchor, joystickOrigin.x - anchor.getWidth() / 2, joystickOrigin.y - anchor.getHeight() / 2);
}

bool MyViewport::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::deleteKey)
        return false;
    if (view == nullptr)
        return true;

    if (toolKind == RegionType_Crop)
    {
        view->setCropRegion (nullptr);
        mode = ViewportMode_Tool;
        setViewCursor (ViewportCursor::crosshair);
    }
    else if (view->getAnnotationDocument().deleteSelectedRegion())
        view->repaint();
    return true;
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

    juce::Point<int> offset, position;
    int mainScale = 0;
    if (overview->getScrollTarget (offset, mainScale, position))
    {
        // From pixels of the layer the overview measured on to the painted
        // image: the layer's scale, then the zoom within the level (at any
        // zoom other than 100 %: the visible area went out divided by it).
        const int scale = view->getDisplayedLayer() != nullptr ? view->getDisplayedLayer()->getScale() : 1;
        int64_t x = position.x, y = position.y;
        if (mainScale > 0 && scale > 0 && mainScale != scale)
        {
            x = x * mainScale / scale;
            y = y * mainScale / scale;
        }
        const int zoom = view->getInLevelZoom();
        x = x * zoom / 100 + view->getMarginX();
        y = y * zoom / 100 + view->getMarginY();
        setViewPosition (int (x), int (y));
        relayScrollFractions();
    }
    else
    {
        int scale = 0;
        const juce::Rectangle<int> area = getVisibleImageRect (true, scale, offset);
        overview->setVisibleArea (offset, scale, area);
    }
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
    statusBar->setMagnification (view->getLoader() != nullptr ? view->getLoader()->getMagnification (imageIndex) : 0);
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
