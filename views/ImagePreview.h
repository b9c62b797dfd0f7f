#pragma once
// The overview of one document: a small picture of the whole image in the
// top-right corner of the document's viewport, with a green outline of the
// part the viewport shows. A press brings the pressed image point to the
// middle of the viewport, and a drag keeps the point under the pointer
// there; the viewport follows at its polls, and the outline with it.
//
// The picture is an image view of its own on the scale layer of the
// document's filmstrip row, so the overview files no tile requests: the
// scale layer's preview worker fills it and the picture takes the preview at
// the viewport's polls. The overview only lets go of that layer; the
// filmstrip row owns the chain. Message thread only.

#include "core/imageContainer.h"
#include "views/OverviewGeometry.h"
#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ImageViewBase;

// The outline's bounds and whether the user is dragging on the picture.
// Never shown: the overview draws the bounds itself.
class PreviewDisplayRect : public juce::Component
{
public:
    PreviewDisplayRect();

    void setDragging (bool on) { dragging = on; }
    bool isDragging() const { return dragging; }

    void paint (juce::Graphics& g) override;

private:
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (PreviewDisplayRect)
};

class ImagePreview : public ViewportOverview
{
public:
    ImagePreview();
    ~ImagePreview() override;

    // The scale layer to show and the id of the document's view. The same id
    // again keeps the picture (and its tiles); another replaces it; none
    // removes it.
    void setPreviewLayer (qn_tile_layer* layer, int viewId) override;
    // The picture's whole tile grid visible, with placeholders.
    void refresh();
    // The part of the image the viewport shows, in pixels of its displayed
    // layer (of scale mainScale): the outline.
    void setVisibleArea (int mainScale, juce::Rectangle<int> area) override;
    // After a press, a drag or a release on the picture: the image point
    // under the pointer, in pixels of the main view's layer, for the middle
    // of the viewport; false when the pointer has not moved it since.
    bool getScrollTarget (int& mainScale, juce::Point<double>& position) override;

    // --- ViewportOverview
    // The view attached to the viewport: its thumbnail stands in until the
    // preview arrives. Null (the document closes): the picture goes.
    void attachView (ImageView* view) override;
    void viewRotating (int rotation) override { rotationChanged (rotation); }
    void pollTiles() override;

    // --- ParamListener
    void rotationChanged (int32_t rotation) override;
    void channelChanged (int32_t, bool) override {}
    void zoomChanged (double, double) override;
    void filterAdded (ImageFilter*) override {}
    void filterRemoved (ImageFilter*) override {}
    void filterChanged (ImageFilter*) override {}

    // --- Component
    // In the top-right corner of the viewport's visible area (or the parent).
    void parentSizeChanged() override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    ImageViewBase* getPreviewView() const { return view.get(); }
    const PreviewDisplayRect& getDisplayRect() const { return rect; }
    bool isMovedByPress() const { return movedByPress; }
    // The scales the outline is computed with (zeros without a picture).
    OverviewGeometry::Scales currentScales() const;

    static constexpr int defaultSize = 160;

private:
    void dropView();
    void setDraggingCursor (bool on);
    // The pointer asks for the point under it: the outline goes there at
    // once, the viewport at its next poll.
    void follow (juce::Point<int> pointer);

    std::unique_ptr<ImageViewBase> view;
    juce::Rectangle<int> visibleArea;
    bool movedByPress = false;
    PreviewDisplayRect rect;
    int mainScale = 0;
    // Where the pointer last asked for, in overview pixels.
    juce::Point<int> target;
    // The outline was moved to the pointer ahead of the viewport.
    bool outlineMoved = false;
    qn_ptr<imageContainer> thumbnail;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImagePreview)
};
