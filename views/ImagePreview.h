#pragma once
// The overview of one document: a small picture of the whole image in the
// top-right corner of the document's viewport, with a green outline of the
// part the viewport shows. A press moves the outline there and drags it; the
// viewport follows at its polls.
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

// The outline's bounds and its dragging. Never shown: the overview draws the
// bounds itself and passes its own mouse events on.
class PreviewDisplayRect : public juce::Component
{
public:
    PreviewDisplayRect();

    // How far the visible area starts before the image, in overview pixels:
    // the outline may be dragged that far off the overview.
    void setOffset (juce::Point<int> newOffset);
    juce::Point<int> getOffset() const { return offset; }
    bool isDragging() const { return dragging; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    const juce::ComponentBoundsConstrainer& getConstrainer() const { return constrainer; }

private:
    juce::Point<int> offset;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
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
    // The viewport's visible area in pixels of its displayed layer (of scale
    // mainScale) and how far it starts before the image: the outline follows
    // unless it is being dragged.
    void setVisibleArea (juce::Point<int> offset, int mainScale, juce::Rectangle<int> area) override;
    // While the outline is dragged or after a press moved it: the position in
    // pixels of the main view's layer its corner stands for; false otherwise.
    bool getScrollTarget (juce::Point<int>& offset, int& mainScale, juce::Point<int>& position) override;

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

    std::unique_ptr<ImageViewBase> view;
    juce::Rectangle<int> visibleArea;
    bool movedByPress = false;
    PreviewDisplayRect rect;
    int mainScale = 0;
    juce::Point<int> offset;
    qn_ptr<imageContainer> thumbnail;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImagePreview)
};
