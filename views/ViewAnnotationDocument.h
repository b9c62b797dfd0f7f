#pragma once
// What an image view asks of the annotation document that lives beside its
// image (the XML file named after the image): load it for the image's
// full-resolution size, read the microns per pixel it was measured with,
// attach its regions to the view and detach them again, tell it and its
// regions the microns per pixel the view measures with, and write it back.
//
// This base is the document that loads nothing and holds no regions; it
// keeps nothing, so a save of it fails. The annotation document
// (AnnotationSet) derives from it.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

class AnnotationLayer;
class AnnotationSet;
class ParamListenerHandler;
class ViewAnnotationRegion;

namespace juce
{
    class Component;
}

class ViewAnnotationDocument
{
public:
    virtual ~ViewAnnotationDocument() = default;

    // The document as the annotation document (AnnotationSet) it is; null
    // for any other kind.
    virtual AnnotationSet* getAnnotationSet() { return nullptr; }

    // Reads the document at path for an image of width x height pixels
    // (level 0); false when there is none or it cannot be read.
    virtual bool loadFromFile (int /*width*/, int /*height*/, const juce::String& /*path*/) { return false; }

    // The same without waiting: done is called on the message thread when
    // the read ended and the document holds what it read (with whether it
    // read one), and never after the document is gone. Meanwhile the
    // document takes drawings and keeps them.
    virtual void startLoading (int width, int height, const juce::String& path, std::function<void (bool)> done)
    {
        const bool loaded = loadFromFile (width, height, path);
        if (done)
            done (loaded);
    }
    // Whether a read started so has not ended yet.
    virtual bool isLoading() const { return false; }

    // The microns per pixel the document was drawn with, as stored (empty
    // when it says nothing), and whether that text came from the file read:
    // only then is it the document's own.
    virtual juce::String getMicronsPerPixelText() const { return {}; }
    virtual bool micronsPerPixelFromFile() const { return false; }

    // The full-resolution size of the image the regions lie on, for a
    // document that was not loaded from a file.
    virtual void setImageSize (int /*width*/, int /*height*/) {}

    // Shows the document's regions on the view, and stops showing them. A
    // region the user works with is a child of the view listening to its
    // zoom and rotation; the document draws the others itself (paintRegions).
    // Attaching again brings the view up to date with the document.
    virtual void attachRegions (juce::Component& /*view*/, ParamListenerHandler& /*handler*/) {}
    virtual void detachRegions (juce::Component& /*view*/, ParamListenerHandler& /*handler*/) {}
    // Draws the regions that are not children of the view, within clip (the
    // view's coordinates), under those that are.
    virtual void paintRegions (juce::Graphics& /*g*/, juce::Rectangle<int> /*clip*/) {}
    // The part of the view its viewport shows (the view's coordinates).
    virtual void setVisibleArea (juce::Rectangle<int> /*area*/) {}
    // Draws the labels of the regions it draws, within clip, over every
    // outline.
    virtual void paintLabels (juce::Graphics& /*g*/, juce::Rectangle<int> /*clip*/) {}
    // Whether a label the document draws lies at a point of the view: a
    // press there is the label's. A double click there opens the label for
    // typing (true when there was one).
    virtual bool labelAt (juce::Point<int> /*viewPoint*/) { return false; }
    virtual bool editLabelAt (juce::Point<int> /*viewPoint*/) { return false; }

    // The microns per pixel for the document and every region in it, 0
    // when neither the document nor the slide gives one (fallback set):
    // measures are then in pixels only.
    virtual void setMicronsPerPixel (double /*micronsPerPixel*/, bool /*fallback*/) {}

    // Whether anything changed since the document was read, and the mark
    // an edited region sets (through the command dispatch).
    virtual bool isModified() const { return false; }
    virtual void setModified() {}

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
    virtual void paintRulerLabels (juce::Graphics& /*g*/, const juce::AffineTransform& /*imageToPainted*/) const {}

    // What a save came to: on failure the reason, in a few words, which the
    // user has already been shown together with the file's name. Whoever
    // closes the document refuses to close on a failure, so that nothing
    // drawn is lost.
    struct SaveResult
    {
        bool ok = false;
        juce::String reason;   // why not, when ok is false
        // Where the file that was there went when the save had to keep it
        // under a new name (it could not be read, or it changed on disk since
        // the document read or wrote it); empty when nothing was moved.
        juce::String keptAs;
    };

    // Writes the document to path. This base has nothing it could write
    // there: a save of it is a fault, and fails.
    virtual SaveResult saveToFile (const juce::String& /*path*/)
    {
        return { false, "no annotation document was installed to keep them", {} };
    }
};

// Makes the document a view starts with, takes for each image it opens and
// takes when given none. The annotation document (AnnotationSet) lives above
// the views; the application installs its factory at start-up. A view made
// before that is a fault of the start-up: it ends the process with a
// message rather than show an image whose annotations nothing would keep.
using AnnotationDocumentFactory = std::function<std::unique_ptr<ViewAnnotationDocument>()>;
AnnotationDocumentFactory& annotationDocumentFactory();
std::unique_ptr<ViewAnnotationDocument> createAnnotationDocument();
