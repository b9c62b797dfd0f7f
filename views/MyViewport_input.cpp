// The viewport's pointer and keyboard: the modes a press starts, panning,
// edge bands and the joystick, the readout and cursors while hovering, the
// wheel's zoom steps, Delete, and the drawing tools armed by the tool
// commands. The rules are those of ViewportLogic; this translates events.

#include "views/MyViewport.h"

//==============================================================================
void MyViewport::setViewCursor (ViewportCursor role)
{
    // The cursor is set on the view, which covers the viewport's content, so without a view there
    // is nothing to change.
    if (view != nullptr)
        view->setMouseCursor (viewportParts().cursor (role));
}

void MyViewport::setTool (int kind)
{
    // Without a view nothing is armed: toolKind and mode keep their values.
    if (view == nullptr)
        return;
    // Arming a tool discards a drawing that is still in progress; it is never finished into a
    // region.
    if (tool != nullptr)
    {
        removeChildComponent (tool.get());
        tool = nullptr;
    }

    auto* crop = view->getCropRegion();
    switch (kind)
    {
        // The arrow also ends in Tool mode below, with the arrow cursor in place of the crosshair.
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
            // Without a crop region yet, a new crop rectangle is drawn with the crosshair.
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
        // An unknown kind changes neither toolKind nor mode, although a tool in progress has
        // already been removed above.
        default:
            return;
    }
    // Set only on the drawing paths; an existing crop region returns above and leaves the mode as
    // it was.
    toolKind = kind;
    mode = ViewportMode_Tool;
}

// Called lazily by the first left press in Tool mode, so each drawing gets a fresh tool sized to
// the whole viewport.
bool MyViewport::createTool()
{
    if (view == nullptr)
        return false;
    const double zoom = view->getZoomPercent();
    // The length of one screen pixel: at 50 % with 0.5 microns per image pixel, 0.5 x 100 / 50 = 1
    // micron; a zero zoom gives 0.
    const double micronsPerScreenPixel = zoom > 0.0 ? view->getMeasuringMicronsPerPixel() * 100.0 / zoom : 0.0;
    tool = viewportParts().makeTool (toolKind, micronsPerScreenPixel);
    if (tool == nullptr)
        return false;
    // The view passes every event on through the viewport: the tool itself
    // never takes one, so it can be deleted in the viewport's own release.
    tool->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*tool);
    // Covering the viewport from its origin makes the tool's coordinates the viewport's, which the
    // transform in finishDrawing maps to the image.
    tool->setBounds (0, 0, getWidth(), getHeight());
    return true;
}

// Precondition: view and tool are set, as mouseUp checks. The transform is built from the scroll
// position, margins, rotation, displayed size and exact zoom, and the tool converts its drawing
// through it.
void MyViewport::finishDrawing()
{
    const ViewportFrame f = getFrame();
    int displayedWidth = 0, displayedHeight = 0;
    view->getDisplayedSize (displayedWidth, displayedHeight);
    const double exactZoom = view->getExactZoomPercent();
    const Affine2D m = viewportToImageTransform (f.scrollX, f.scrollY, view->getMarginX(), view->getMarginY(), view->getRotation(),
                                                 displayedWidth, displayedHeight, exactZoom);
    // The six values are passed in order into the toolkit's float transform.
    const juce::AffineTransform toImage (float (m.a), float (m.b), float (m.c), float (m.d), float (m.e), float (m.f));

    auto region = qn_ptr<ViewAnnotationRegion>::adopt (createAnnotationRegion (true, tool->wantsLabel()));
    if (region != nullptr && tool->createRegion (toImage, view->getMeasuringMicronsPerPixel(), *region))
    {
        // Stored as a ratio: 150 % becomes 1.5.
        region->setZoomAttribute (exactZoom / 100.0);
        // A crop becomes the view's crop region; every other kind is added to its regions.
        if (toolKind == RegionType_Crop)
            view->setCropRegion (region.get());
        else
            view->addRegion (region.get());
    }

    // Removed whether or not a region was made, so the next drawing starts from a new tool.
    removeChildComponent (tool.get());
    tool = nullptr;
    // A finished crop drawing goes straight on to the export command.
    if (toolKind == RegionType_Crop)
        viewportParts().invokeCommand (exportToFileCommand);
}

// Entered by command, the anchor is the middle of the view and the step starts at zero, so
// scrolling waits for the pointer to move away from the anchor.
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
    // Draws or removes the anchor in paintOverChildren.
    repaint();
}

//==============================================================================
bool MyViewport::isFromScrollBar (const juce::MouseEvent& e)
{
    // The toolkit's viewport listens to its scrollbars' mouse: their presses,
    // drags and wheel belong to the scrollbars.
    auto* c = e.eventComponent;
    auto& h = getHorizontalScrollBar();
    auto& v = getVerticalScrollBar();
    return c != nullptr && (c == &h || c == &v || h.isParentOf (c) || v.isParentOf (c));
}

// Order matters: in Tool mode a left press goes only to the tool; a middle press toggles the
// joystick at the press point; any other press leaves joystick mode, and a left press then also
// picks a new mode.
void MyViewport::mouseDown (const juce::MouseEvent& e)
{
    if (isFromScrollBar (e))
        return;
    if (mode == ViewportMode_Tool && e.mods.isLeftButtonDown())
    {
        // If the tool cannot be made, the press is swallowed and nothing is drawn.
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
        // A second middle press leaves the joystick and falls through; a left button held as well
        // then picks a mode too.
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
        // ViewportLogic decides from the frame and the press position; a pan also shows the
        // grabbing hand.
        mode = modeForLeftPress (getFrame(), e.x, e.y);
        if (mode == ViewportMode_DragPan)
            setViewCursor (ViewportCursor::draggingHand);
        // Pan distances are measured from this press.
        dragPan.reset();
    }
}

void MyViewport::mouseDrag (const juce::MouseEvent& e)
{
    if (isFromScrollBar (e))
        return;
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
    // Distances come from the drag start, not from the last event; Ctrl or Alt is passed on to
    // DragPan, and the view moves only when it returns true.
    if (dragPan.drag (getFrame(), e.getDistanceFromDragStartX(), e.getDistanceFromDragStartY(),
                      e.mods.isCtrlDown() || e.mods.isAltDown(), next))
    {
        setViewPosition (next.x, next.y);
        // The locked views follow the new scroll position.
        relayScrollFractions();
    }
}

void MyViewport::mouseUp (const juce::MouseEvent& e)
{
    if (isFromScrollBar (e))
        return;
    // Releases of other buttons leave the mode alone, so a joystick started by a middle press
    // stays on after that button is let go.
    if (! e.mods.isLeftButtonDown())
        return;
    // A click or a pan commits the labels that were being edited.
    if ((mode == ViewportMode_Normal || mode == ViewportMode_DragPan) && view != nullptr)
        view->getAnnotationDocument().commitSelectedLabels();
    if (mode == ViewportMode_Tool && tool != nullptr && view != nullptr)
        finishDrawing();
    // Every left release returns to Normal, so an armed tool makes a single drawing and setTool is
    // needed again for the next.
    mode = ViewportMode_Normal;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setViewCursor (ViewportCursor::normal);
}

void MyViewport::mouseMove (const juce::MouseEvent& e)
{
    if (isFromScrollBar (e))
        return;
    if (mode == ViewportMode_Joystick)
    {
        setViewCursor (ViewportCursor::joystick);
        // The step is taken from the pointer's offset from the anchor, and the lens still follows
        // the pointer.
        joystickStep = joystickStepFor (e.x, e.y, joystickOrigin.x, joystickOrigin.y);
        pointerSeen = true;
        if (view != nullptr)
            magnifier->setTarget (e.x + getViewPositionX() - view->getMarginX(), e.y + getViewPositionY() - view->getMarginY());
        return;
    }
    hover (e);
}

void MyViewport::mouseEnter (const juce::MouseEvent& e)
{
    if (isFromScrollBar (e))
        return;
    hover (e);
}

void MyViewport::mouseExit (const juce::MouseEvent&)
{
    clearReadout();
    // The step goes back to zero, as it does when the mode is entered.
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
    // Content coordinates include the empty border around the image.
    const juce::Point<int> content (e.x + f.scrollX, e.y + f.scrollY);

    if (mode == ViewportMode_Normal && statusBar != nullptr)
    {
        juce::Point<int> at = content;
        const int32_t shown = view->getChannel();
        uint16_t values[3] = {};
        juce::Colour colour;
        const bool sixteen = isSixteenBitChannel (shown);
        // Sixteen-bit channels give raw values, others a colour; a failed read, such as over the
        // border, clears the readout.
        const bool read = sixteen ? view->readPixel16 (at, values) : view->readPixelColour (at, colour);
        if (read)
        {
            // Above 100 % the readout already gave full-resolution pixels.
            if (view->getInLevelZoom() <= 100)
                view->viewToImagePosition (at);
            int width = 0, height = 0;
            view->getFullSize (width, height);
            // Odd quarter turns report the turned size: 4000 x 3000 turned once reads 3000 x 4000.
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

    // Edge-band cursors only in Normal mode; a pan or a tool keeps its own cursor.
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

    // From now on the lens follows the pointer instead of the middle of the visible area.
    pointerSeen = true;
    magnifier->setTarget (content.x - view->getMarginX(), content.y - view->getMarginY());
}

void MyViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (isFromScrollBar (e))
        return;
    // Only vertical wheel movement zooms; a purely horizontal one does nothing.
    if (wheel.deltaY == 0.0f)
        return;
    // The step is anchored on the pointer only when it lies inside the viewport, and it is always
    // relayed to the locked views.
    const ZoomPointer pointer { e.x, e.y, getLocalBounds().contains (e.getPosition()) };
    zoomStepAt (wheel.deltaY > 0.0f, true, pointer);
}

void MyViewport::paintOverChildren (juce::Graphics& g)
{
    if (mode != ViewportMode_Joystick)
        return;
    const juce::Image anchor = viewportParts().joystickAnchor();
    // The anchor image is centred on the joystick origin, over the view; nothing is drawn without
    // a valid image.
    if (anchor.isValid())
        g.drawImageAt (anchor, joystickOrigin.x - anchor.getWidth() / 2, joystickOrigin.y - anchor.getHeight() / 2);
}

bool MyViewport::keyPressed (const juce::KeyPress& key)
{
    // Every other key returns false so that the key reaches the parent components.
    if (key.getKeyCode() != juce::KeyPress::deleteKey)
        return false;
    // Delete is consumed even without a view.
    if (view == nullptr)
        return true;

    // With the crop tool armed, Delete removes the crop region and arms a new crop drawing.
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

