#pragma once
// What an image view asks of the annotation document that lives beside its
// image (the XML file named after the image): load it for the image's
// full-resolution size, read the microns per pixel it was measured with,
// attach its regions to the view and detach them again, and tell it and its
// regions the microns per pixel the view measures with.
//
// This base is the document that loads nothing and holds no regions; the
// annotation document derives from it.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <string>

class AnnotationLayer;
class AnnotationSet;
class ImageView;
class ViewAnnotationRegion;

class ViewAnnotationDocument
{
public:
    virtual ~ViewAnnotationDocument() = default;

    // Reads the document at path for an image of fullWidth x fullHeight
    // pixels; false when there is none or it cannot be read.
    virtual bool loadFromFile (const std::string& /*path*/, int /*fullWidth*/, int /*fullHeight*/) { return false; }

    // The microns per pixel the document was drawn with, as stored (empty
    // when it says nothing).
    virtual std::string getMicronsPerPixelText() const { return {}; }

    // Puts the document's regions on the view, and takes them off.
    virtual void attachRegions (ImageView& /*view*/) {}
    virtual void detachRegions() {}

    // The microns per pixel for the document and every region in it;
    // fallback is set when the value is the default, not the slide's or the
    // document's own.
    virtual void setMicronsPerPixel (double /*micronsPerPixel*/, bool /*fallback*/) {}

    // The annotation document itself, which the regions' editing and the
    // annotations dialog work on; none in this base.
    virtual AnnotationSet* getAnnotationSet() { return nullptr; }

    // --- What the view and its viewport ask while the document is shown.

    // A finished drawing joins the current layer.
    virtual void addRegionToCurrentLayer (ViewAnnotationRegion* /*region*/) {}
    // Where the painted image starts in the view (the view's margins).
    virtual void setViewOffset (int /*x*/, int /*y*/) {}
    // Selects the region under a point of the view (a click without movement).
    virtual void selectRegionAt (juce::Point<int> /*viewPoint*/) {}
    // Ends the label editing of every selected region.
    virtual void commitSelectedLabels() {}
    // Deletes the selected region after asking; true when one was deleted.
    virtual bool deleteSelectedRegion() { return false; }
    // Takes a layer's settings from the annotations dialog; true when that
    // changed anything.
    virtual bool updateLayer (const AnnotationLayer& /*layer*/) { return false; }
    // Draws the rulers' length labels; imageToPainted maps full-resolution
    // image coordinates onto the painted image.
    virtual void paintRulerLabels (juce::Graphics& /*g*/, const juce::AffineTransform& /*imageToPainted*/) {}
    // Writes the document to path; false when the write failed.
    virtual bool saveToFile (const std::string& /*path*/) { return true; }
    // Whether the document changed since it was read or last written, and
    // the mark an edited region sets through the command dispatch.
    virtual bool isModified() const { return false; }
    virtual void setModified() {}
};

// Makes the document every new image view starts with; while none is
// installed (the annotation code installs its own) a view keeps the base.
using AnnotationDocumentFactory = std::function<std::unique_ptr<ViewAnnotationDocument>()>;
AnnotationDocumentFactory& annotationDocumentFactory();
std::unique_ptr<ViewAnnotationDocument> createAnnotationDocument();
