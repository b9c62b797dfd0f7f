/*
 * Shows a small picture of the document's image at the top edge of its viewport, with an outline
 * of the area the viewport shows, and lets a press or drag on it choose a new scroll position.
 * setPreviewLayer makes the PreviewView that paints the picture, attachView hands it the main
 * view's thumbnail, and setVisibleArea places the outline from the main scale and the area handed
 * in. A press, drag or release records a target through follow; the viewport collects it later
 * with getScrollTarget, which turns it into a layer point once the scales are known and then
 * clears the request.
 */
#include "views/ImagePreview.h"

#include "tiles/qn_tile_layer.h"
#include "views/ImageView.h"
#include "views/PreviewView.h"

#include <algorithm>

//==============================================================================
PreviewDisplayRect::PreviewDisplayRect() = default;

void PreviewDisplayRect::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black);
    g.drawRect (0, 0, getWidth(), getHeight(), 1);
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
    // Removed from the children before the unique_ptr destroys it, so the component holds no
    // pointer to a deleted child.
    view = nullptr;
}

void ImagePreview::setPreviewLayer (qn_tile_layer* layer, int viewId)
{
    rect.setVisible (false);
    // Hiding the outline and clearing the stored area on every call makes the next setVisibleArea
    // redraw the outline, even when the same view is kept.
    visibleArea.setSize (0, 0);
    // The same view id keeps the existing view and its layer, even when a different layer is
    // passed.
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
        // Index 0 puts the view beneath the rect child and beneath the outline drawn in
        // paintOverChildren.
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
    // For an odd rotation code the tile counts are swapped: a grid 4 tiles across and 3 down is
    // asked for as 3 across and 4 down.
    if ((view->getRotation() & 1) != 0)
        std::swap (across, down);
    // Every tile of the displayed level, from the origin, is made visible, so the whole picture is
    // requested at once.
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
    // Without the finer layer the preview came from, the default-constructed scales are returned
    // untouched.
    if (source == nullptr)
        return scales;
    scales.mainScale = mainScale;
    scales.sourceScale = source->getScale();
    scales.previewScale = shown->getPreviewScale();
    return scales;
}

void ImagePreview::setVisibleArea (int newMainScale, juce::Rectangle<int> area)
{
    // A repeated area at the same scale is ignored unless follow moved the outline since, which
    // then has to be put back at the viewport's area.
    if (view == nullptr || (area == visibleArea && newMainScale == mainScale && ! outlineMoved))
        return;
    outlineMoved = false;
    // The outline shows what the viewport shows, also during a drag: the
    // viewport has followed the pointer by then.
    visibleArea = area;
    mainScale = newMainScale;
    rect.setBounds (OverviewGeometry::outline (currentScales(), area));
    // The rect stays hidden; paintOverChildren draws the outline from its bounds instead.
    rect.setVisible (false);
    repaint();
}

bool ImagePreview::getScrollTarget (int& outMainScale, juce::Point<double>& position)
{
    if (! movedByPress)
        return false;
    const OverviewGeometry::Scales scales = currentScales();
    // Without the main view's scale (no area handed yet) there is nothing to
    // scroll to: the press waits for the next poll.
    if (scales.mainScale == 0 || scales.sourceScale == 0 || scales.previewScale <= 0.0)
        return false;
    // The request is cleared only when a target is returned, so a press made before the scales are
    // known is tried again at the next call.
    movedByPress = false;
    outMainScale = scales.mainScale;
    position = OverviewGeometry::layerPoint (target, { getWidth(), getHeight() }, scales);
    return true;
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
    // The thumbnail is kept for views that setPreviewLayer makes later; an existing view gets it
    // at once and is refreshed.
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
    // The rotation is compared modulo 4, so 5 counts as 1, and nothing is redone when it already
    // matches.
    if (view == nullptr || view->getRotation() == (rotation & 3))
        return;
    view->setRotation (rotation);
    setSize (view->getWidth(), view->getHeight());
    // The placement in the parent depends on the new width and height, so it is worked out again
    // after the size change.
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
    // Inside a juce::Viewport the width of the visible area, which leaves out a vertical scroll
    // bar, is used instead of the full width.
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
    // Without a view the whole component paints white; with one, the view covers it.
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

void ImagePreview::follow (juce::Point<int> pointer)
{
    target = pointer;
    movedByPress = true;
    // The outline's centre is clamped into the picture while target keeps the raw point: on a
    // picture 120 wide, x = -20 centres it at 0 and x = 200 at 119.
    const juce::Point<int> onPicture (std::clamp (pointer.x, 0, std::max (0, getWidth() - 1)),
                                      std::clamp (pointer.y, 0, std::max (0, getHeight() - 1)));
    rect.setCentrePosition (onPicture);
    // The next area the viewport hands draws the outline again, even where
    // the view could not move.
    outlineMoved = true;
    repaint();
}

void ImagePreview::mouseDown (const juce::MouseEvent& e)
{
    // Only a left press on a picture starts a drag; the dragging flag it sets is what mouseDrag
    // and mouseUp check.
    if (! e.mods.isLeftButtonDown() || view == nullptr)
        return;
    rect.setDragging (true);
    follow (e.getPosition());
}

void ImagePreview::mouseDrag (const juce::MouseEvent& e)
{
    if (! rect.isDragging())
        return;
    // The dragging cursor appears only once the pointer moves, so a plain click keeps the normal
    // cursor.
    setDraggingCursor (true);
    follow (e.getPosition());
}

void ImagePreview::mouseUp (const juce::MouseEvent& e)
{
    if (! rect.isDragging())
        return;
    rect.setDragging (false);
    setDraggingCursor (false);
    // Followed at the next poll: the last stretch of a drag released
    // between two polls too.
    follow (e.getPosition());
}
