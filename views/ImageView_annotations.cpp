// Where the annotation document, the export's crop region and the
// intensity-profile line meet the image view, the rulers' labels painted
// over the tiles, and the pointer events the view passes to its viewport.

#include "views/ImageView.h"

#include "platform/gui/UserDialogs.h"
#include "platform/qn_test_events.h"
#include "views/ViewportLogic.h"

void ImageView::takeOff (ViewAnnotationRegion* region)
{
    if (region == nullptr)
        return;
    if (auto* parent = region->getParentComponent())
    {
        removeListener (region);
        parent->removeChildComponent (region);
    }
}

void ImageView::addRegion (ViewAnnotationRegion* region)
{
    if (region == nullptr)
        return;
    const qn_ptr<ViewAnnotationRegion> keep (region);

    if (auto* editor = region->getLabelEditor())
    {
        editor->setWantsKeyboardFocus (true);
        editor->setReadOnly (false);
        editor->grabKeyboardFocus();
        region->updateBounds();
    }

    const int32_t type = region->getType();
    if (type == RegionType_Crop || type == RegionType_Graph)
    {
        if (region->getViewOffset() != juce::Point<int> (marginX, marginY) && region->setViewOffset (marginX, marginY))
            region->updateBounds();
        if (type == RegionType_Crop && cropRegion.get() != region)
        {
            // The old crop region leaves the view before its reference goes:
            // the listener set would otherwise keep a pointer to it.
            takeOff (cropRegion.get());
            cropRegion.assign (region);
        }
        int fullWidth = 0, fullHeight = 0;
        getFullSize (fullWidth, fullHeight);
        region->setImageSize (fullWidth, fullHeight);
        if (region->getParentComponent() == nullptr)
        {
            addListener (region);
            addAndMakeVisible (region);
        }
    }
    else
    {
        // A document that was not read from a file (a merged or channel
        // image) learns the image size here; its regions are laid out by it.
        int fullWidth = 0, fullHeight = 0;
        getFullSize (fullWidth, fullHeight);
        annotations->setImageSize (fullWidth, fullHeight);
        annotations->addRegionToCurrentLayer (region);
        annotations->attachRegions (*this, *this);
        annotations->setViewOffset (marginX, marginY);

        // The new shape's label is open for typing at once. A component takes
        // the focus only once it is on the screen, and only in the active
        // window: the region is on the view by now, and its window is
        // brought forward when another has the keyboard.
        if (auto* editor = region->getLabelEditor(); editor != nullptr && ! editor->isReadOnly() && editor->isShowing())
        {
            auto* window = getTopLevelComponent();
            if (auto* peer = window->getPeer(); peer != nullptr && ! peer->isFocused())
                window->toFront (true);
            editor->grabKeyboardFocus();
            editor->setCaretVisible (true);
        }
    }

    notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
    notifyRotationChanged (rotation);
    repaint();
}

void ImageView::repaintAnnotations()
{
    // A region relabelled or removed in the dialog may come onto the view or
    // leave it.
    annotations->attachRegions (*this, *this);
    repaint();
}

void ImageView::setCropRegion (ViewAnnotationRegion* region)
{
    const qn_ptr<ViewAnnotationRegion> keep (region);
    if (cropRegion != nullptr)
    {
        takeOff (cropRegion.get());
        cropRegion = nullptr;
    }
    if (region != nullptr)
        addRegion (region);
}

void ImageView::setProfileLine (int y, int x0, int x1, juce::Colour lineColour)
{
    if (profileLine == nullptr)
    {
        // The line has no label: an editor would sit empty at its end and
        // take the keys meant for the profile's row.
        profileLine.attach (createAnnotationRegion (true, false));
        if (profileLine == nullptr)
            return;
        profileLine->setLineColor (lineColour);
    }
    profileLine->setSelectedAttribute (true);
    profileLine->expandEmptyLabel();

    juce::Path outline;
    outline.addLineSegment (juce::Line<float> (float (x0), float (y), float (x1), float (y)), 2.0f);
    const std::vector<ViewAnnotationRegion::Vertex> vertices { { double (x0), double (y) }, { double (x1), double (y + 1) } };
    profileLine->measureRegion (vertices, outline, RegionType_Graph, getMicronsPerPixel());

    if (profileLine->getParentComponent() == nullptr)
        addRegion (profileLine.get());
    profileLine->updateBounds();
    profileLine->repaint();
}

void ImageView::removeProfileLine()
{
    if (profileLine == nullptr)
        return;
    takeOff (profileLine.get());
    profileLine = nullptr;
}

juce::Rectangle<int> ImageView::getProfileLineBounds() const
{
    return profileLine != nullptr ? profileLine->getVertexBounds() : juce::Rectangle<int>();
}

void ImageView::updateAnnotationLayer (const AnnotationLayer& layer)
{
    if (annotations->updateLayer (layer))
        repaint();
}

ViewAnnotationDocument::SaveResult ImageView::saveAnnotations()
{
    if (imagePath.empty() || channelView)
        return { true, {}, {} };
    if (! pathNamesFile)
    {
        // A path made up from several files would put the document under a
        // name that no later open of the image looks at.
        ViewAnnotationDocument::SaveResult refused { false, "the image has no file of its own to keep them beside", {} };
        qn_test_events::post ("save-failed", imagePath + ": " + refused.reason.toStdString());
        userDialogs().showWarning ("Error Saving Annotations",
                                   "Unable to save the annotations of " + juce::String (imagePath) + ": "
                                       + refused.reason + ".");
        return refused;
    }
    const std::string path = annotationPathFor (imagePath);
    auto result = annotations->saveToFile (juce::String::fromUTF8 (path.data(), int (path.size())));
    if (result.ok)
        qn_test_events::post ("save-done", path);
    else
        qn_test_events::post ("save-failed", path + ": " + result.reason.toStdString());
    return result;
}

bool ImageView::setMargins (int newMarginX, int newMarginY)
{
    if (! ImageViewBase::setMargins (newMarginX, newMarginY))
        return false;

    annotations->setViewOffset (newMarginX, newMarginY);
    for (ViewAnnotationRegion* region : { cropRegion.get(), profileLine.get() })
        if (region != nullptr && region->getViewOffset() != juce::Point<int> (newMarginX, newMarginY)
            && region->setViewOffset (newMarginX, newMarginY))
            region->updateBounds();
    return true;
}

bool ImageView::hasViewTransforms()
{
    return ! imagePath.empty() && (hasFilters() || rotation != 0 || profileLine != nullptr);
}

void ImageView::paint (juce::Graphics& g)
{
    ImageViewBase::paint (g);
    const auto clip = g.getClipBounds();
    annotations->paintRegions (g, clip);

    int fullWidth = 0, fullHeight = 0;
    getFullSize (fullWidth, fullHeight);
    const Affine2D m = imageToPaintedTransform (getZoomPercent(), rotation, fullWidth, fullHeight);

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (marginX, marginY);
        annotations->paintRulerLabels (g, juce::AffineTransform (float (m.a), float (m.b), float (m.c),
                                                                 float (m.d), float (m.e), float (m.f)));
    }
    // Over everything the document draws, as label editors lay over it.
    annotations->paintLabels (g, clip);
}

//==============================================================================
juce::Viewport* ImageView::enclosingViewport()
{
    return getParentComponent() != nullptr ? findParentComponentOfClass<juce::Viewport>() : nullptr;
}

void ImageView::mouseMove (const juce::MouseEvent& e)
{
    if (auto* viewport = enclosingViewport())
        viewport->mouseMove (e.getEventRelativeTo (viewport));
}

void ImageView::mouseEnter (const juce::MouseEvent& e)
{
    if (auto* viewport = enclosingViewport())
        viewport->mouseEnter (e.getEventRelativeTo (viewport));
}

void ImageView::mouseExit (const juce::MouseEvent& e)
{
    if (auto* viewport = enclosingViewport())
        viewport->mouseExit (e.getEventRelativeTo (viewport));
}

void ImageView::mouseDown (const juce::MouseEvent& e)
{
    movedSincePress = false;
    pressOnLabel = annotations->labelAt (e.getPosition());
    if (pressOnLabel)
        return;
    if (auto* viewport = enclosingViewport())
        viewport->mouseDown (e.getEventRelativeTo (viewport));
}

void ImageView::mouseDrag (const juce::MouseEvent& e)
{
    if (pressOnLabel)
        return;
    if (e.getOffsetFromDragStart() != juce::Point<int>())
        movedSincePress = true;
    if (auto* viewport = enclosingViewport())
        viewport->mouseDrag (e.getEventRelativeTo (viewport));
}

void ImageView::mouseUp (const juce::MouseEvent& e)
{
    if (pressOnLabel)
    {
        pressOnLabel = false;
        return;
    }
    // A click selects; a drag that came back to where it started does not.
    if (e.getOffsetFromDragStart() == juce::Point<int>() && ! movedSincePress)
        annotations->selectRegionAt (e.getPosition());
    if (auto* viewport = enclosingViewport())
        viewport->mouseUp (e.getEventRelativeTo (viewport));
}

void ImageView::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Told after the second release: the press is over by now.
    annotations->editLabelAt (e.getMouseDownPosition());
}
