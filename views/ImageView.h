#pragma once
// The view of one image of a slide file inside a document's viewport: it
// opens the file's loader, builds the level chain from full resolution down
// to a single tile, chooses the level and zoom it starts at, polls the chain
// for arriving tiles every 100 ms and keeps the memory it holds bounded.
// Channel views are clones that share the chain of the view they came from.

#include "views/AnnotationHost.h"
#include "views/ImageViewBase.h"
#include "views/ViewAnnotationDocument.h"
#include "views/ViewAnnotationRegion.h"
#include "views/ViewCompletion.h"

#include <memory>
#include <optional>
#include <string>

class AnnotationSet;

// The view is the host of the annotation regions on it (AnnotationHost): an
// edited region marks this view's document.
class ImageView : public ImageViewBase,
                  public AnnotationHost
{
public:
    ImageView();
    ~ImageView() override;

    // Opens image imageIndex of the file at path for an area of areaWidth x
    // areaHeight pixels. False, with the view unchanged and nothing left
    // open, for an empty path, the path and image already shown, a file that
    // cannot be opened, a name not ending ".tif" or ".tiff", a file no loader
    // reads, tiles smaller than 16 pixels, or a chain that cannot be built.
    // Once the image is open, a new annotation document is read from the
    // file beside it (annotationPathFor) and its regions put on the view.
    bool load (const std::string& path, int imageIndex, int areaWidth, int areaHeight);

    // The same for a loader made elsewhere (the merged three-channel image):
    // image 0, no thumbnail, no annotation document. With pathNamesFile
    // false the path only names the image (the merged image's key of its
    // three files): no annotation file is ever written for it.
    bool loadFromLoader (qn_tileloader_base* newLoader, const std::string& path, int areaWidth, int areaHeight,
                         bool pathNamesFile = true);

    // One poll of the viewport's visible area (in view coordinates): arrived
    // tiles are rendered, missing ones requested again, and every tenth poll
    // the caches are trimmed.
    void pollView (juce::Rectangle<int> visibleArea);
    // The part of the view its viewport shows: the labels of the regions near
    // it come onto the view.
    void setVisibleAnnotationArea (juce::Rectangle<int> area) { annotations->setVisibleArea (area); }

    // Releases the image and shrinks the view to 100 x 100.
    void closeImage();

    // A view of one channel of source's image on source's chain.
    static std::unique_ptr<ImageView> cloneForChannel (ImageView& source, int32_t channel, bool grayscale);

    // The size of the full-resolution layer; 0 x 0 without a chain.
    void getFullSize (int& outWidth, int& outHeight);

    void releaseImage() override;

    // Set by the export for its whole run: polls then trim nothing.
    void setExportRunning (bool running) { exportRunning = running; }
    bool isExportRunning() const { return exportRunning; }

    const std::string& getImagePath() const { return imagePath; }
    // Whether the image path is a file beside which the annotation document lives.
    bool hasAnnotationFile() const { return ! imagePath.empty() && pathNamesFile; }
    qn_tile_layer* getChainRoot() const { return chainRoot.get(); }
    int getPollCounter() const { return pollCounter; }

    // The document beside the image: an empty one (createAnnotationDocument,
    // the application's AnnotationSet) until load() reads the image's own.
    // Another document may be given in its place (an empty one when none is
    // given).
    void setAnnotationDocument (std::unique_ptr<ViewAnnotationDocument> document);
    ViewAnnotationDocument& getAnnotationDocument() { return *annotations; }
    // The annotation document as the AnnotationSet it is; null when another
    // kind of document was given.
    AnnotationSet* getAnnotationSet() override;

    // The microns per pixel drawings are measured with: the annotation
    // file's when it gives one (once its read ended), else the slide's; 0
    // without either (measures in pixels only).
    double getMeasuringMicronsPerPixel();

    // The annotation document's path for an image path: the last four
    // characters replaced by ".xml" (an image ending ".tiff" thus gives a
    // name ending "..xml", as stored documents are named).
    static std::string annotationPathFor (const std::string& imagePath);

    // Whether a name is one the view opens: ".tif" or ".tiff" in any case.
    static bool hasSlideEnding (const std::string& path);

    // --- Where the annotation document, the export's crop region and the
    // intensity-profile line meet the view.

    // Adopts a region: the crop region and the profile line become children
    // of the view (listening to it); any other goes to the document's
    // current layer. Zoom and rotation are then announced so that the region
    // is brought up to date.
    void addRegion (ViewAnnotationRegion* region);
    // Replaces the crop region (none allowed).
    void setCropRegion (ViewAnnotationRegion* region);
    ViewAnnotationRegion* getCropRegion() const { return cropRegion.get(); }
    // The profile line along image row y from column x0 to x1, made on first use.
    void setProfileLine (int y, int x0, int x1, juce::Colour lineColour);
    void removeProfileLine();
    ViewAnnotationRegion* getProfileLine() const { return profileLine.get(); }
    // The profile line's vertex bounds in full-resolution pixels; empty without one.
    juce::Rectangle<int> getProfileLineBounds() const;
    // A layer's settings from the annotations dialog; repaints when they changed anything.
    void updateAnnotationLayer (const AnnotationLayer& layer) override;
    void repaintAnnotations() override;
    // Writes the annotation document beside the image. A view without an
    // image path, and a channel view (its path is its source's, whose
    // document is the one written), write nothing and succeed. An image
    // whose path names no file has nowhere to keep them: the save is
    // refused. A failure has been shown to the user; its reason comes back
    // with it. Each save that is tried posts one "save-done" or
    // "save-failed" test event, here and nowhere else.
    ViewAnnotationDocument::SaveResult saveAnnotations();

    // A view made by cloneForChannel.
    bool isChannelView() const { return channelView; }

    bool setMargins (int newMarginX, int newMarginY) override;
    bool hasViewTransforms() override;
    // The tiles, the regions, the rulers' labels, then the regions' labels.
    void paint (juce::Graphics& g) override;

    // Pointer events go to the enclosing viewport in its coordinates; a
    // click without movement first selects the region under the pointer.
    // A press on a label the document draws is the label's, as it would be
    // a label editor's: a double click opens it for typing.
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

protected:
    // A new full-resolution layer for a chain (one reference for the caller).
    virtual qn_tile_layer* createChainRoot();

private:
    // The chain of an image and where the view starts on it.
    struct PreparedChain
    {
        qn_ptr<qn_tile_layer> root;
        qn_ptr<qn_tile_layer> start;
        int inLevelZoom = 100;
        std::vector<FileLevel> fileLevels;
    };

    // Algorithm of the start: builds the chain for the loader's image and
    // picks the layer and zoom; false (nothing left alive) when it fails.
    bool prepareChain (qn_tileloader_base* source, int image, bool flat, int areaWidth, int areaHeight, PreparedChain& out);

    // Makes the prepared chain the view's.
    void installChain (PreparedChain& chain);

    void trimMemory (const TileRange& visible);
    // Tells a window test (the event lines) when every visible tile is drawn.
    void tellWhenComplete (const TileRange& range, juce::Rectangle<int> visibleArea);

    bool exportRunning = false;
    bool channelView = false;
    std::unique_ptr<ViewAnnotationDocument> annotations;
    // The scale the document settled on when its read ended.
    std::optional<double> documentMicronsPerPixel;
    std::string imagePath;
    bool pathNamesFile = true;
    int32_t pollCounter = 0;
    ViewCompletion completion;
    uint32_t renderCountAtLastPoll = 0;
    qn_ptr<qn_tile_layer> chainRoot;
    qn_ptr<ViewAnnotationRegion> cropRegion;
    qn_ptr<ViewAnnotationRegion> profileLine;
    bool movedSincePress = false;
    bool pressOnLabel = false;

    // Takes a region off the view: no longer a listener nor a child.
    void takeOff (ViewAnnotationRegion* region);
    juce::Viewport* enclosingViewport();
};
