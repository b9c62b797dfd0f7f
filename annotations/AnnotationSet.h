#pragma once
// The annotation document of one image view: the user's regions grouped in
// layers, the image's microns-per-pixel text and a modified flag, loaded
// from and saved to the XML file beside the image.
//
// Annotations are hours of a pathologist's work, so the document never loses
// any: a file that cannot be read is left as it is and the user is told when
// the image opens; the first save moves it aside under a new name before
// writing; every save replaces the file atomically (the old or the new text,
// never half of either) and the first one keeps the previous text as ".bak";
// a save that fails says so, names the file and the reason, and reports
// failure so that the document is not closed. What the reader does not take
// (another tool's elements, a layer without "Id", a region it cannot draw,
// comments and processing instructions) stays in the document as it was read
// and is written back unchanged in its place; the user is told once, when
// the image opens, of the elements among it. A file that changed on
// disk since the document read or wrote it (another viewer saved it) is
// kept under a new name before the save writes.
//
// Every image view owns one; the view knows it as its ViewAnnotationDocument.

#include "annotations/AnnotationFile.h"
#include "annotations/AnnotationLayer.h"
#include "annotations/RegionGrid.h"
#include "views/ViewAnnotationDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class AnnotationSet : public ViewAnnotationDocument
{
public:
    AnnotationSet();
    ~AnnotationSet() override;

    AnnotationSet (const AnnotationSet&) = delete;
    AnnotationSet& operator= (const AnnotationSet&) = delete;

    AnnotationSet* getAnnotationSet() override { return this; }

    // Stores the image size (level 0) and reads the file at path. True when
    // a document was read. An unreadable file is reported to the user here
    // and kept for the first save to move aside.
    bool loadFromFile (int width, int height, const juce::String& path) override;

    // Replaces the layers by those of a root element; false when it is not
    // <Annotations>.
    bool readLayers (const juce::XmlElement& root);

    // The whole document as text, in the toolkit's XML form without a
    // declaration line.
    juce::String toXmlString() const;

    // Writes the document to path (see the class comment). A failure is
    // shown to the user here as well as returned.
    SaveResult saveToFile (const juce::String& path) override;

    // Appends a new layer with the next "Id" and makes it current. Does not
    // set modified.
    AnnotationLayer& addLayer();
    void setCurrentLayer (int32_t id);
    // Makes the layer with the same runtime identity current (a copy the
    // annotations dialog shows), whatever "Id" other layers share.
    void setCurrentLayer (const AnnotationLayer& layer);
    int32_t getCurrentLayerId() const;
    // The layer new drawings join, null when it names none.
    const AnnotationLayer* getCurrentLayer() const;

    // Both act on the layer with the same runtime identity as the given one
    // (a copy the annotations dialog edited) and set modified.
    bool removeLayer (const AnnotationLayer& layer);
    bool updateLayer (const AnnotationLayer& layer) override;

    juce::String getMicronsPerPixelText() const override { return micronsPerPixelText; }
    bool micronsPerPixelFromFile() const override { return textFromFile; }

    // The scale the view settled on after loading: stored in the document and
    // every region. A document that was not read from a file takes it as its
    // text ("%.9g"), or "0" when it is the view's fallback rather than the
    // slide's own value.
    void setMicronsPerPixel (double mpp, bool fallback) override;
    double getMicronsPerPixel() const { return micronsPerPixel; }

    // A finished drawing joins the current layer, numbered, coloured and
    // selected alone. Only annotation regions (AnnotationPath) join.
    void addRegionToCurrentLayer (ViewAnnotationRegion* region) override;

    // A click without movement at a point of the view: the first region, in
    // layer order, whose outline is hit becomes the only selected one. A
    // miss leaves the selection as it is.
    void selectRegionAt (juce::Point<int> viewPoint) override;

    // The Delete key: asks, then deletes the first selected region and
    // selects its neighbour in the layer. True when one was deleted.
    bool deleteSelectedRegion() override;

    // Ends the label editing of every selected region.
    void commitSelectedLabels() override;

    void setViewOffset (int x, int y) override;
    bool removeRegion (AnnotationPath* region);

    // --- The regions on a view (AnnotationSetView.cpp).
    //
    // A region is a child of the view only while it needs to be a
    // component: while it is selected or worked on (its handles, its label
    // typed), and while its label shows in or near the part of the view on
    // the screen. The document draws every other region itself, under the
    // children, laid out for the view's zoom and rotation when it is drawn
    // or hit. A slide can carry a hundred thousand regions, and the
    // toolkit's costs per child (a round trip to the X server on every move
    // of a showing component, a pass over the children on every paint and
    // pointer move) and a text editor per label would grow with all of them.

    // Remembers the view, hears its zoom and rotation, and puts on it the
    // regions that need to be there; again, brings the view up to date.
    void attachRegions (juce::Component& view, ParamListenerHandler& handler) override;
    void detachRegions (juce::Component& view, ParamListenerHandler& handler) override;
    void paintRegions (juce::Graphics& g, juce::Rectangle<int> clip) override;
    void setVisibleArea (juce::Rectangle<int> area) override;

    // Draws the labels of the rulers, the transform taking image pixels to
    // the graphics context's coordinates.
    void paintRulerLabels (juce::Graphics& g, const juce::AffineTransform& imageToView) const override;

    bool isModified() const override { return modified; }
    void setModified() override { modified = true; }

    const std::vector<AnnotationLayer>& getLayers() const { return layers; }
    std::vector<AnnotationLayer>& getLayers() { return layers; }
    // The size of the image's level 0, which regions are laid out against;
    // given by loadFromFile, or by the view for a document read from nowhere.
    void setImageSize (int width, int height) override
    {
        imageWidth = width;
        imageHeight = height;
    }
    int getImageWidth() const { return imageWidth; }
    int getImageHeight() const { return imageHeight; }

    // What opening found at the annotation path.
    annotation_file::State getFileState() const { return fileState; }

    // How many elements of the file read (text aside) are kept without
    // being shown: of the root, of its layers and of their regions.
    int getKeptElementCount() const;

    static constexpr const char* defaultMicronsPerPixelText = "0.466667";

private:
    double micronsPerPixel = 0.0;
    std::vector<AnnotationLayer> layers;
    int32_t currentLayerId = -1;
    uint64_t currentLayerIdentity = 0;
    juce::String micronsPerPixelText { defaultMicronsPerPixelText };
    bool modified = false;
    int imageWidth = 0, imageHeight = 0;
    std::unique_ptr<juce::XmlDocument> documentTemplate;

    // The file behind the document.
    bool textFromFile = false;
    juce::String openedPath;
    annotation_file::State fileState = annotation_file::State::absent;
    juce::String unreadableReason;
    bool firstSaveDone = false;
    // The file this document last read or wrote, as it was then.
    juce::String knownPath;
    qn_safe_file::FileIdentity knownIdentity;

    // The root's children in file order: layers (by identity) and elements
    // kept as read; layers added later follow. The root's attributes other
    // than "MicronsPerPixel", kept in file order.
    struct RootEntry
    {
        uint64_t layerIdentity = 0;
        AnnotationLayer::KeptElement kept;
    };
    std::vector<RootEntry> rootOrder;
    std::vector<std::pair<juce::String, juce::String>> rootAttributes;
    // The file's comments and processing instructions before and after its
    // root element, as they were read.
    std::vector<juce::String> remarksBeforeRoot, remarksAfterRoot;

    // The view the regions are shown on, its zoom and rotation as last
    // heard, and the part of it on the screen.
    class ViewFollower : public ParamListener
    {
    public:
        explicit ViewFollower (AnnotationSet& owner) : document (owner) {}
        void rotationChanged (int32_t rotation) override;
        void zoomChanged (double zoomPercent, double exactZoomPercent) override;
        void channelChanged (int32_t, bool) override {}
        void filterAdded (ImageFilter*) override {}
        void filterRemoved (ImageFilter*) override {}
        void filterChanged (ImageFilter*) override {}

    private:
        AnnotationSet& document;
    };
    ViewFollower viewFollower { *this };
    juce::Component::SafePointer<juce::Component> regionView;
    ParamListenerHandler* regionHandler = nullptr;
    double viewZoom = 100.0;
    int32_t viewRotation = 0;
    int viewOffsetX = 0, viewOffsetY = 0;
    juce::Rectangle<int> visibleArea;
    bool visibleAreaKnown = false;
    // The regions with a label, as the last update of the view found them:
    // they go on and off the view as it scrolls.
    std::vector<qn_ptr<AnnotationPath>> labelledRegions;
    // The regions this document put on the view.
    std::vector<juce::Component::SafePointer<AnnotationPath>> attachedRegions;

    // Every region in document order, and a grid of their outlines: made
    // again when regions came, went or were reshaped.
    struct RegionIndex
    {
        std::vector<qn_ptr<AnnotationPath>> regions;
        std::vector<size_t> layerOf;   // each region's layer
        RegionGrid grid;
        uint64_t outlineChanges = ~uint64_t (0);
        size_t layerCount = 0, regionCount = 0;
        int width = -1, height = -1;
    };
    mutable RegionIndex regionIndex;
    std::vector<uint32_t> foundRegions;
    const RegionIndex& indexRegions() const;

    // Puts on the view the regions that need to be there and takes off the
    // others; every region, or only the labelled ones when nothing but the
    // visible area changed.
    void updateRegionsOnView (bool labelledOnly = false);
    bool wantedOnView (AnnotationPath& region);
    void putOnView (AnnotationPath& region);
    // Lays a region out for the view as it is now (its size, offset, zoom
    // and rotation); nothing when nothing changed.
    void layOutForView (AnnotationPath& region);
    void takeOffView (AnnotationPath& region);
    // The part of the image (full-resolution pixels) under a rectangle of
    // the view at the current zoom and rotation.
    juce::Rectangle<float> imageAreaUnder (juce::Rectangle<int> viewArea) const;
    // Image pixels to the view's pixels at the current zoom and rotation.
    juce::AffineTransform imageToViewTransform() const;

    AnnotationLayer* findCurrentLayer();
    void makeCurrent (const AnnotationLayer& layer);
    bool writeDocument (juce::OutputStream& out) const;
    bool readLayers (juce::XmlElement& root, bool takeRegions);
};
