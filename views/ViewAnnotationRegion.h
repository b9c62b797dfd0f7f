#pragma once
// What an image view and its viewport ask of one annotation region: a
// reference-counted component laid over the view that follows the view's
// zoom and rotation as a ParamListener. The view adopts the export crop
// region and the intensity-profile line as its own children; the viewport's
// drawing tools fill new regions. The annotation regions derive from it.

#include "core/qn_refcount.h"
#include "views/ParamListener.h"
#include "views/RegionType.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class ViewAnnotationRegion : public juce::Component,
                             public ParamListener,
                             public qn_refcount
{
public:
    using Vertex = juce::Point<double>;

    ~ViewAnnotationRegion() override = default;

    virtual int32_t getType() const = 0;
    // The editor of the region's label, or null when it has none.
    virtual juce::TextEditor* getLabelEditor() = 0;

    // Where the painted image starts in the view (the view's margins).
    virtual juce::Point<int> getViewOffset() const = 0;
    // True when the offset changed; the caller then lays the region out.
    virtual bool setViewOffset (int x, int y) = 0;
    // Recomputes the region's bounds over the view.
    virtual void updateBounds() = 0;
    // The full-resolution image size the region is clipped to.
    virtual void setImageSize (int width, int height) = 0;
    // The integer bounds of its vertices, in full-resolution pixels.
    virtual juce::Rectangle<int> getVertexBounds() const = 0;

    virtual void setLineColor (juce::Colour colour) = 0;
    // Sets the "Selected" attribute of the region's element, when it has one.
    virtual void setSelectedAttribute (bool selected) = 0;
    // An empty label shows its box at full size.
    virtual void expandEmptyLabel() = 0;
    // Takes the finished vertices and outline (full-resolution pixels) and
    // writes its type, measures and vertices.
    virtual bool measureRegion (const std::vector<Vertex>& vertices, const juce::Path& outline, int32_t type,
                                double micronsPerPixel) = 0;
    // The zoom a region was drawn at (the exact zoom / 100).
    virtual void setZoomAttribute (double zoom) = 0;

    // ParamListener: regions follow zoom and rotation only.
    void channelChanged (int32_t, bool) override {}
    void filterAdded (ImageFilter*) override {}
    void filterRemoved (ImageFilter*) override {}
    void filterChanged (ImageFilter*) override {}
};

// Makes new regions: full ones (for the document: an identity and the whole
// attribute set) or temporary ones, with or without a label. One reference
// for the caller. The annotation regions (AnnotationPath) live above the
// views: the application installs their factory at start-up; without one
// (or when it is emptied) no region is made (null).
using AnnotationRegionFactory = std::function<ViewAnnotationRegion* (bool full, bool withLabel)>;
AnnotationRegionFactory& annotationRegionFactory();
ViewAnnotationRegion* createAnnotationRegion (bool full, bool withLabel);
