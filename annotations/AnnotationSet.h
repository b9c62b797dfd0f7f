#pragma once
// The annotation document of one image view: the user's regions grouped in
// layers, the image's microns-per-pixel text and a modified flag, loaded
// from and saved to the XML file beside the image.
//
// Annotations are hours of a pathologist's work, so the document never loses
// any: a file that cannot be read is left as it is and the user is told when
// its read ends; the first save moves it aside under a new name before
// writing; every save replaces the file atomically (the old or the new text,
// never half of either) and the first one keeps the previous text as ".bak";
// a save that fails says so, names the file and the reason, and reports
// failure so that the document is not closed. What the reader does not take
// (another tool's elements, a layer without "Id", a region it cannot draw,
// comments and processing instructions) stays in the document as it was read
// and is written back unchanged in its place; the user is told once, when
// the read ends, of the elements among it. A file that changed on
// disk since the document read or wrote it (another viewer saved it) is
// kept under a new name before the save writes.
//
// The view reads the file on a thread of its own (startLoading) and shows
// the image meanwhile; what was read then becomes the document a slice at a
// time between passes of the message loop (a file of hundreds of thousands
// of regions, in one layer or in a layer each, leaves the window answering
// throughout). Until that ends, the document holds only what the user made
// since: a drawing joins a layer of its own, which follows the file's layers
// once they are read (with the next free "Id" when the file uses its own),
// and stays the current layer; a save is refused, saying the file is still
// being read, so that no save can write a document without the file's
// annotations over them. Should memory run out while the document is made,
// the file is kept as one that cannot be read.
//
// Every image view owns one; the view knows it as its ViewAnnotationDocument.

#include "annotations/AnnotationAssembly.h"
#include "annotations/AnnotationFile.h"
#include "annotations/AnnotationLayer.h"
#include "annotations/AnnotationReader.h"
#include "annotations/RegionIndex.h"
#include "annotations/RegionOverlay.h"
#include "views/ViewAnnotationDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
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

    // The same on a thread of its own: done is called on the message thread
    // once the document took what was read and told the user what there is
    // to tell, with whether a document was read. A document destroyed
    // before stops the read and is never called back.
    void startLoading (int width, int height, const juce::String& path, std::function<void (bool)> done) override;
    bool isLoading() const override { return loading != nullptr; }

    // Takes what a read of the file at path found (the message thread). The
    // document of a file that was read is made here at once, unless it was
    // made already, a slice at a time (made: complete, of read's document).
    // Should memory run out while it is made, nothing of the file joins the
    // document and the file is kept as one that cannot be read.
    bool takeRead (const juce::String& path, annotation_reader::Result&& read,
                   std::unique_ptr<AnnotationAssembly> made = nullptr);

    // The document of a file read on its thread is made in passes of the
    // message loop, each bounded by time and by this many pieces (regions,
    // layers); a test makes it small to see the making between passes.
    void setMostPiecesAPass (size_t pieces) { mostPiecesAPass = pieces; }

    // Called before every step of making the document of a read: a test
    // makes it throw std::bad_alloc, as an allocation that fails would.
    std::function<void()> beforeMakingStep;

    // The whole document as text, in the toolkit's XML form without a
    // declaration line; the second form as the bytes a save writes.
    juce::String toXmlString() const;
    std::string toUtf8() const;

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
    // text ("%.9g"), or "0" when the slide gives no scale.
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
    // component: while it is selected or worked on (its handles held, its
    // label typed or holding the keyboard). The document draws every other
    // region itself, under the children, in tiles drawn on worker threads
    // (RegionOverlay) that the view paints as they come, as it paints the
    // image's, and their labels over the outlines (AnnotationSetLabels.cpp);
    // a region is laid out for the view's zoom and rotation only when it is
    // hit. A slide can carry hundreds of thousands of regions, and the
    // toolkit's costs per child (a round trip to the X server on every move
    // of a showing component, a pass over the children on every paint and
    // pointer move), a text editor per label, or drawing every region in
    // view on every repaint after a zoom would grow with all of them.

    // Remembers the view, hears its zoom and rotation, and puts on it the
    // regions that need to be there; again, brings the view up to date.
    void attachRegions (juce::Component& view, ParamListenerHandler& handler) override;
    void detachRegions (juce::Component& view, ParamListenerHandler& handler) override;
    void paintRegions (juce::Graphics& g, juce::Rectangle<int> clip) override;
    void setVisibleArea (juce::Rectangle<int> area) override;
    bool pollRegions (juce::Rectangle<int> visibleArea) override;
    void trimRegions (juce::Rectangle<int> visibleArea) override;
    bool regionsComplete (juce::Rectangle<int> area) override;
    // The overlay that draws the regions not on the view, and how many
    // times the index of the regions was made anew (for tests).
    const RegionOverlay& getOverlay() const { return overlay; }
    RegionOverlay& getOverlay() { return overlay; }
    size_t getRegionIndexRebuilds() const { return regionIndex.getRebuilds(); }

    // --- The labels the document draws (AnnotationSetLabels.cpp).
    //
    // The label boxes of the regions that are not children of the view,
    // drawn over every outline as a label editor would show them, where a
    // user can read them: while at most mostLabelsInView labelled regions
    // lie in the part of the view on the screen. A press on a drawn label
    // is the label's (the view neither selects nor pans for it); a double
    // click on it opens the label for typing in an editor of its own.
    static constexpr int mostLabelsInView = 400;
    void paintLabels (juce::Graphics& g, juce::Rectangle<int> clip) override;
    bool labelAt (juce::Point<int> viewPoint) override;
    bool editLabelAt (juce::Point<int> viewPoint) override;
    // Whether label boxes are drawn for the view as it is now.
    bool areLabelsShown();

    // Draws the labels of the rulers, the transform taking image pixels to
    // the graphics context's coordinates.
    void paintRulerLabels (juce::Graphics& g, const juce::AffineTransform& imageToView) const override;

    bool isModified() const override { return modified; }
    void setModified() override { modified = true; }

    const std::vector<AnnotationLayer>& getLayers() const { return layers; }
    // A caller that may change the list: the index of the regions looks at
    // it whole next time.
    std::vector<AnnotationLayer>& getLayers()
    {
        ++layersStamp;
        return layers;
    }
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

    // How many elements of the file read are kept without being shown: of
    // the root, of its layers and of their regions.
    int getKeptElementCount() const;

    static constexpr const char* defaultMicronsPerPixelText = "0.466667";

private:
    double micronsPerPixel = 0.0;
    std::vector<AnnotationLayer> layers;
    // Counts the changes of the list of layers (never 0), for the index.
    uint64_t layersStamp = 1;
    int32_t currentLayerId = -1;
    uint64_t currentLayerIdentity = 0;
    juce::String micronsPerPixelText { defaultMicronsPerPixelText };
    bool modified = false;
    int imageWidth = 0, imageHeight = 0;

    // The file behind the document.
    bool textFromFile = false;
    juce::String openedPath;
    annotation_file::State fileState = annotation_file::State::absent;
    juce::String unreadableReason;
    bool firstSaveDone = false;
    // The size of the file read: what the text written will be about.
    uint64_t bytesRead = 0;
    // The file this document last read or wrote, as it was then.
    juce::String knownPath;
    qn_safe_file::FileIdentity knownIdentity;

    // The root's children in file order: layers (by identity) and what is
    // kept as read; layers added later follow. The root's start tag as read
    // (its attributes other than "MicronsPerPixel" are written back).
    using RootEntry = AnnotationAssembly::RootEntry;
    std::vector<RootEntry> rootOrder;
    annotation_markup::Markup rootStartTag;
    // The file's comments and processing instructions before and after its
    // root element, as they were read.
    annotation_markup::Markup beforeRoot, afterRoot;

    // The read running on its thread, then the making of its document, while
    // they run.
    struct Loading;
    std::shared_ptr<Loading> loading;
    size_t mostPiecesAPass = 50000;
    static void startMaking (const std::shared_ptr<Loading>& job, annotation_reader::Result&& read);
    static void makeSlice (const std::shared_ptr<Loading>& job);
    static void outOfMemory (Loading& job);
    static void releaseElsewhere (annotation_reader::Document&& leftover);
    // Takes the layers made of a read into the document.
    void takeMade (AnnotationAssembly& made);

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
    // The regions this document put on the view.
    std::vector<juce::Component::SafePointer<AnnotationPath>> attachedRegions;

    // Every region's outline in a grid, in document order, kept up to date
    // a change at a time; brought up to date with the layers before it is
    // asked anything. The overlay drawing the regions not on the view.
    mutable RegionIndex regionIndex;
    bool syncRegions() const;
    RegionOverlay overlay;
    region_tiles::Layout currentLayout() const;
    // The layer a region of the document lies in; null for none.
    AnnotationLayer* layerOf (const AnnotationPath& region);

    // The labelled regions a label of the view's was looked for among.
    std::vector<AnnotationPath*> foundLabels;
    // Whether labels are drawn, for what it was last decided for.
    struct LabelsShown
    {
        juce::Rectangle<int> area;
        double zoom = -1.0;
        int32_t rotation = -1;
        int offsetX = 0, offsetY = 0;
        uint64_t labelStamp = ~uint64_t (0);
        bool shown = false;
    };
    LabelsShown labelsShown;
    // The region whose drawn label lies on top at a point of the view.
    AnnotationPath* drawnLabelAt (juce::Point<int> viewPoint);
    // What a drawn label keeps to: the part of the view on the screen.
    juce::Rectangle<int> labelPlacementArea() const;

    // Puts on the view the regions that need to be there and takes off the
    // others; the second form only takes off those of its children that
    // need not be there any more (a label typed and done with).
    void updateRegionsOnView();
    void dropRegionsDoneWith();
    // Takes off the view the regions this document put there that keep
    // does not hold to; true when any went.
    bool keepOnView (const std::function<bool (AnnotationPath&)>& keep);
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
    // The selected regions in document order, held.
    std::vector<qn_ptr<AnnotationPath>> selectedRegions() const;
    void makeCurrent (const AnnotationLayer& layer);
    void writeDocument (juce::OutputStream& out) const;
};
