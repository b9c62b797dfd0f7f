#include "views/ImagePreview.h"

#include "tiles/qn_tile_layer.h"
#include "views/ImageView.h"
#include "views/PreviewView.h"

//==============================================================================
PreviewDisplayRect::PreviewDisplayRect() = default;

void PreviewDisplayRect::setOffset (juce::Point<int> newOffset)
{
    offset = { std::max (0, newOffset.x), std::max (0, newOffset.y) };
}

void PreviewDisplayRect::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black);
    g.drawRect (0, 0, getWidth(), getHeight(), 1);
}

void PreviewDisplayRect::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    // The part of the visible area that lies off the image may leave the
    // overview; the rest stays on it.
    const int keepHeight = getHeight() - offset.y;
    const int keepWidth = getWidth() - offset.x;
    constrainer.setMinimumOnscreenAmounts (keepHeight, keepWidth, keepHeight, keepWidth);
    dragging = true;
    dragger.startDraggingComponent (this, e);
}

void PreviewDisplayRect::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    setMouseCursor (viewportParts().cursor (ViewportCursor::draggingHand));
    dragger.dragComponent (this, e, &constrainer);
}

void PreviewDisplayRect::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

//==============================================================================
ImagePreview::ImagePreview()
{
    setName ("ImagePreview");
    addChildComponent (rect);
    setSize (defaultSize, defaultSize);
}

ImagePreview::~ImagePreview()
{
    // The picture's layer belongs to the filmstrip row's chain: it is only
    // let go of here.
    dropView();
}

void ImagePreview::dropView()
{
    if (view == nullptr)
        return;
    view->releaseImage();
    removeChildComponent (view.get());
    view = nullptr;
}

void ImagePreview::setPreviewLayer (qn_tile_layer* layer, int viewId)
{
    rect.setVisible (false);
    visibleArea.setSize (0, 0);
    if (view != nullptr && view->getViewId() == viewId)
        return;

    dropView();
    if (layer != nullptr)
    {
        view = std::make_unique<PreviewView>();
        view->setForwardMouse (true);
        // A missing preview paints white until a poll brings it, as in the
        // filmstrip, instead of asking to be painted again and again.
        view->setThumbnailView (true);
        view->setViewId (viewId);
        view->setThumbnail (thumbnail.get());
        view->setLayer (layer);
        addAndMakeVisible (*view, 0);
        setSize (view->getWidth(), view->getHeight());
    }
    repaint();
}

void ImagePreview::refresh()
{
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return;
    int across = 0, down = 0;
    view->getDisplayedLayer()->getTileGrid (across, down);
    if ((view->getRotation() & 1) != 0)
        std::swap (across, down);
    view->setVisibleTiles (0, 0, view->getDisplayedLayer()->getLevel(), across, down);
    view->fillPlaceholders();
    view->repaint();
}

OverviewGeometry::Scales ImagePreview::currentScales() const
{
    OverviewGeometry::Scales scales;
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return scales;
    qn_tile_layer* shown = view->getDisplayedLayer();
    const qn_ptr<qn_tile_layer> source = shown->finerRef();
    if (source == nullptr)
        return scales;
    scales.mainScale = mainScale;
    scales.sourceScale = source->getScale();
    scales.previewScale = shown->getPreviewScale();
    return scales;
}

void ImagePreview::setVisibleArea (juce::Point<int> newOffset, int newMainScale, juce::Rectangle<int> area)
{
    if (view == nullptr || (area == visibleArea && newOffset == offset && newMainScale == mainScale))
        return;
    if (! rect.isDragging())
    {
        visibleArea = area;
        offset = newOffset;
        mainScale = newMainScale;
        const OverviewGeometry::Outline outline = OverviewGeometry::outline (offset, currentScales(), area);
        rect.setBounds (outline.bounds);
        rect.setOffset (outline.offset);
        repaint();
    }
    rect.setVisible (false);
}

bool ImagePreview::getScrollTarget (juce::Point<int>& outOffset, int& outMainScale, juce::Point<int>& position)
{
    if (! rect.isDragging() && ! movedByPress)
        return false;
    movedByPress = false;
    outOffset = offset;
    outMainScale = mainScale;
    const OverviewGeometry::Scales scales = currentScales();
    position = OverviewGeometry::scrollTarget (rect.getPosition(), scales);
    // Without the main view's scale there is no position to scroll to.
    return scales.mainScale != 0 && scales.sourceScale != 0;
}

//==============================================================================
void ImagePreview::attachView (ImageView* attached)
{
    if (attached == nullptr)
    {
        thumbnail = nullptr;
        dropView();
        repaint();
        return;
    }
    thumbnail.assign (attached->getThumbnail());
    if (view != nullptr)
    {
        view->setThumbnail (thumbnail.get());
        refresh();
    }
}

void ImagePreview::pollTiles()
{
    if (view != nullptr)
        view->pollTiles();
}

void ImagePreview::rotationChanged (int32_t rotation)
{
    if (view == nullptr || view->getRotation() == (rotation & 3))
        return;
    view->setRotation (rotation);
    setSize (view->getWidth(), view->getHeight());
    parentSizeChanged();
    refresh();
    repaint();
}

void ImagePreview::zoomChanged (double, double)
{
    parentSizeChanged();
}

//==============================================================================
void ImagePreview::parentSizeChanged()
{
    const int width = view != nullptr ? view->getWidth() : defaultSize;
    const int height = view != nullptr ? view->getHeight() : defaultSize;
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    const auto* viewport = dynamic_cast<const juce::Viewport*> (parent);
    const int right = viewport != nullptr ? viewport->getViewWidth() : parent->getWidth();
    setBounds (OverviewGeometry::placement (right, width, height));
}

void ImagePreview::resized()
{
    if (view != nullptr)
    {
        view->setBounds (0, 0, getWidth(), getHeight());
        view->repaint();
    }
}

void ImagePreview::paint (juce::Graphics& g)
{
    if (view == nullptr)
        g.fillAll (juce::Colours::white);
}

void ImagePreview::paintOverChildren (juce::Graphics& g)
{
    const auto bounds = rect.getBounds();
    if (bounds.isEmpty())
        return;
    g.setColour (juce::Colour (0xff00ff00));
    g.drawRect (bounds, 1);
}

void ImagePreview::setDraggingCursor (bool on)
{
    const juce::MouseCursor cursor = viewportParts().cursor (on ? ViewportCursor::draggingHand : ViewportCursor::normal);
    setMouseCursor (cursor);
    if (view != nullptr)
        view->setMouseCursor (cursor);
}

void ImagePreview::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || view == nullptr)
        return;
    rect.setTopLeftPosition (OverviewGeometry::pressPosition (e.getPosition(), { rect.getWidth(), rect.getHeight() },
                                                              { getWidth(), getHeight() }));
    movedByPress = true;
    rect.mouseDown (e.getEventRelativeTo (&rect));
    repaint();
}

void ImagePreview::mouseDrag (const juce::MouseEvent& e)
{
    rect.mouseDrag (e.getEventRelativeTo (&rect));
    if (rect.isDragging())
        setDraggingCursor (true);
    repaint();
}

void ImagePreview::mouseUp (const juce::MouseEvent& e)
{
    const bool wasDragging = rect.isDragging();
    rect.mouseUp (e.getEventRelativeTo (&rect));
    if (wasDragging)
    {
        setDraggingCursor (false);
        // The viewport follows at its polls: the last stretch of a drag
        // released between two polls is followed at the next one, or the
        // outline would snap back to where the view stayed.
        movedByPress = true;
    }
    repaint();
}
