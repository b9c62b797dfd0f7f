#pragma once
// The drawing engine of every image view: a layer of a level chain shown at
// an in-level zoom and rotation, its tiles fetched without ever waiting,
// shown meanwhile as placeholders cut from a coarser tile or the file's
// thumbnail, rendered once as they arrive and painted as ready images.
//
// The base alone serves the overview, the filmstrip thumbnails and the
// magnifier's lens; ImageView adds the file, the chain and the annotations.
// Message thread only; the layer calls made here never block.

#include "tiles/qn_tile_layer.h"
#include "formats/qn_tileloader_base.h"
#include "views/AttachedFilterHandler.h"
#include "views/DisplayChannel.h"
#include "views/FilterStateMap.h"
#include "views/MicronsPerPixel.h"
#include "views/ViewGeometry.h"
#include "views/ViewTile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <vector>

class ImageSettingsFile;

class ImageViewBase : public juce::Component, public AttachedFilterHandler
{
public:
    // One level of the loader's image, finest first (the raw-layer commands).
    struct FileLevel
    {
        int32_t index = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    // Who takes the view's chain down when the view lets go of it: the view
    // that built the chain from its loader shuts it down (stopping its
    // threads); a view on a chain cloned for it (filmstrip thumbnail, lens)
    // dismantles the clone without stopping the threads it shares; a view
    // that only shows another's chain (channel view, overview) releases it.
    enum class ChainOwner { none, builtChain, clonedChain };

    using TileMap = std::map<ViewTileKey, ViewTile>;

    ImageViewBase();
    ~ImageViewBase() override;

    // --- The view's own operations.

    // Changes the empty border around the painted image; false when unchanged.
    virtual bool setMargins (int newMarginX, int newMarginY);
    // Drops the displayed layer and the tile map (and takes down the chain
    // the view owns).
    virtual void releaseImage();
    // Takes the tiles that have arrived for entries without an image and
    // renders them; files no requests. True when any entry got an image.
    virtual bool pollTiles();
    // Gives visible entries without a tile a placeholder from the thumbnail
    // (or a coarser cached tile).
    virtual void fillPlaceholders();
    // Whether the view shows its image changed (filters or rotation).
    virtual bool hasViewTransforms();

    void paint (juce::Graphics& g) override;

    // --- Image, chain and zoom.

    // Stores the loader and the image index and makes the scratch container.
    void setLoader (int newImageIndex, qn_tileloader_base* newLoader);
    void setThumbnail (imageContainer* newThumbnail);

    void zoomIn();
    void zoomOut();
    bool canZoomIn();
    bool canZoomOut();
    std::vector<double> getZoomSteps();
    // Changes the zoom within the displayed layer; announces nothing.
    void setInLevelZoom (int percent);
    // Shows another layer of the chain (none allowed); announces nothing.
    void setLayer (qn_tile_layer* layer);
    // Walks to the layer of a level index (0 = coarsest); -1 keeps the
    // displayed one. The level reached; -1 without a displayed layer.
    int selectLevel (int levelIndex);
    // Shows the layer of that size, keeping the in-level zoom.
    void showLevelOfSize (int width, int height);
    // Shows the layer and in-level zoom an image opened into an area of
    // areaWidth x areaHeight starts at (the start-level rule of a new view,
    // on the chain already built). True when either changed; the change is
    // announced like a zoom step's.
    bool showStartLevel (int areaWidth, int areaHeight);

    // The slide's one scale (none without a loader): every magnification
    // and measure of the view comes from it.
    SlideScale getSlideScale();
    // The microns per full-resolution pixel measures use: the slide's, else
    // 0 (measures in pixels only).
    double getMicronsPerPixel();
    MicronsPerPixel getSlideMicronsPerPixel();

    // Zoom in percent of full resolution, and measured on the painted width.
    double getZoomPercent();
    double getExactZoomPercent();

    // --- The tile map.

    // The painted image's size; 0 x 0 without a displayed layer.
    void getDisplayedSize (int& outWidth, int& outHeight);
    // The columns and rows an area of the view touches.
    TileRange getTileRange (juce::Rectangle<int> area, bool subtractMargins);
    // Declares the given columns and rows of a level visible (entries made
    // where missing) and every other entry invisible; the number of entries
    // made visible.
    int setVisibleTiles (int firstColumn, int firstRow, int level, int columns, int rows);
    // Fills the entry's border from its neighbours and theirs from it; true
    // when the entry's own border changed (its image is then dropped).
    bool exchangeBorders (ViewTile& entry);

    // --- Memory of the view's chain (its trim timer).

    // Bounds what every layer of the view's chain caches (trimChainCaches):
    // with shown, the columns and rows of the painted grid the view shows,
    // what lies within two tiles of them is kept and the rest goes farthest
    // first; without, only groups already merged go.
    void trimLayerCaches (const TileRange* shown);
    // Cuts back the finished tiles the chain's threads hold for the view and
    // it has not taken (trimChainResults, not forced, over the whole chain).
    void trimThreadResults();

    // --- Fields for the components around the view.
    void setChainOwner (ChainOwner owner) { chainOwner = owner; }
    ChainOwner getChainOwner() const { return chainOwner; }
    qn_tile_layer* getDisplayedLayer() const { return displayedLayer.get(); }
    qn_tileloader_base* getLoader() const { return loader.get(); }
    imageContainer* getScratchContainer() const { return scratch.get(); }
    imageContainer* getThumbnail() const { return thumbnail.get(); }
    const TileMap& getTileMap() const { return tileMap; }
    const std::vector<FileLevel>& getFileLevels() const { return fileLevels; }
    int getImageIndex() const { return imageIndex; }
    int getInLevelZoom() const { return inLevelZoom; }
    int getRotation() const { return rotation; }
    int32_t getChannel() const { return channel; }
    bool isGrayscale() const { return grayscale; }
    bool isFlatImage() const { return flatImage; }
    int getMarginX() const { return marginX; }
    int getMarginY() const { return marginY; }
    int getFirstColumnWidth() const { return firstColumnWidth; }
    int getFirstRowHeight() const { return firstRowHeight; }
    void setCaption (const juce::String& text) { caption = text; }
    const juce::String& getCaption() const { return caption; }
    void setThumbnailView (bool isThumbnail) { thumbnailView = isThumbnail; }
    bool isThumbnailView() const { return thumbnailView; }
    void setTileLabels (bool on) { tileLabels = on; }
    bool getTileLabels() const { return tileLabels; }
    bool isSmoothMagnified() const { return smoothMagnified; }
    void setViewId (int id) { viewId = id; }
    // How many times an entry's picture has been rendered: a poll that sees
    // it unchanged knows nothing was drawn anew since the last one.
    uint32_t getRenderCount() const { return renderCount; }
    int getViewId() const { return viewId; }
    void setForwardMouse (bool on) { forwardMouse = on; }
    bool getForwardMouse() const { return forwardMouse; }
    // A view that applies another view's filters (the magnifier's lens)
    // leaves their source layer, which the levels dialog samples, alone.
    void setShowsOthersFilters (bool on) { showsOthersFilters = on; }

    // True when the tile map has visible entries and every one shows its own
    // tile (no placeholder, nothing missing).
    bool showsEveryVisibleTile() const;

    // Empties the tile map.
    void clearTileMap() { tileMap.clear(); }

    // --- Display parameters (each does nothing when the value is unchanged).

    // Quarter turns clockwise, 0 to 3: the tile map is cleared, the view
    // sized anew at (0, 0) and the rotation announced.
    void setRotation (int quarterTurns);
    // The DisplayChannel, and the grayscale flag of a channel view: every
    // entry is rendered again; both are announced.
    void setChannel (int32_t newChannel);
    void setGrayscale (bool newGrayscale);
    // Interpolation of magnified pixels; only a magnified view is redrawn.
    void setSmoothMagnified (bool smooth);

    // --- Filters and their saved states.

    // The attached levels filter, or null.
    ImageFilter* findLevelsFilter();
    // Tells a filter the view's data (the coarsest layer's size, the tile
    // size, the image's pixel type), channel and displayed layer; false
    // without a displayed layer or when the filter refuses the data.
    bool prepareFilter (ImageFilter* filter);
    // Keeps a filter's state for the image's settings file.
    void storeFilterState (const juce::String& id, const juce::MemoryBlock& block);
    const FilterStateMap& getSavedFilterStates() const { return savedFilterStates; }
    // Reads the "Filter:" keys of the image's settings file and attaches the
    // levels filter a valid state is stored for.
    void loadFilterStates (ImageSettingsFile& file);
    // Writes "Rot" and the saved filter states.
    void saveViewSettings (ImageSettingsFile& file);

    // --- Readout and rendering for others.

    // The stored colour under a point of the view (before filters and
    // channel colouring; a channel view keeps its own channel only). The
    // point comes back in pixels of the displayed layer from 100 % on, else
    // in painted pixels. For DisplayChannels 0 to 4.
    bool readPixelColour (juce::Point<int>& point, juce::Colour& colour);
    // The stored 16-bit samples under a point of the view; the point comes
    // back in layer pixels above 100 %. For DisplayChannels 5 to 9.
    bool readPixel16 (juce::Point<int>& point, uint16_t values[3]);
    // A point of the painted image (margins removed) in full-resolution
    // pixels of the view's orientation; (-1, -1) without a displayed layer.
    void viewToImagePosition (juce::Point<int>& point);
    // Renders a rectangle of the painted image into target without waiting:
    // what is missing stays white, is requested, and sets incomplete; a
    // tile that will not come is the unreadable hatch, and its place in
    // target goes into unreadable when given.
    bool renderToImage (juce::Rectangle<int> area, juce::Graphics& g, juce::Image& target, bool& incomplete,
                        std::vector<juce::Rectangle<int>>* unreadable = nullptr);
    // Renders a rectangle of the painted image into a pixel type 1
    // container, reading missing tiles on this thread (it blocks). A tile
    // that cannot be read is copied as the hatch the view draws for it,
    // pixel for pixel; false only when the area holds no part of the image
    // or the copy cannot be made (memory, a tile that cannot be drawn).
    bool renderToContainer (juce::Rectangle<int> area, imageContainer* container);

    // Presses, drags and releases go to the parent when the view forwards them.
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    // Drops every entry's rendered image and repaints (filters, zoom, channel).
    void dropRenderedImages() override;

    // The entry under a point of the view as a copy that holds its layer's
    // tile (from the layer when the entry has none yet or only a
    // placeholder), with the position inside the painted tile and the point
    // in the painted image; false off the image, for a missing entry or a
    // tile that has not come.
    bool readoutEntry (juce::Point<int> point, ViewTile& outCopy, juce::Point<int>& inTile, juce::Point<int>& displayed);

    // Repaints a rectangle of the view; every tile repaint goes through here.
    virtual void repaintTileArea (juce::Rectangle<int> area) { repaint (area); }

    // The rotation part of a rotation change: store, clear the tile map,
    // size the view at (0, 0), recompute the first column and row, repaint.
    void applyRotation (int quarterTurns);

    // The geometry of the displayed layer at the view's rotation and zoom.
    ViewGeometry currentGeometry();
    // Sets the view's bounds to the displayed size plus the margins, at
    // (0, 0) or keeping the position.
    void updateSize (bool keepPosition);
    // Recomputes the first column's width and the first row's height.
    void updateFirstTiles();

    // The finest layer of the displayed layer's chain.
    qn_ptr<qn_tile_layer> finestLayer();
    // Takes down the chain the view owns, as its owner flag says, from its
    // finest layer; the flag is cleared.
    void takeDownOwnedChain (qn_tile_layer* anyLayerOfChain);

    // The entry of a painted position, made (visible) when missing.
    ViewTile& entryAt (const ViewGeometry& geometry, int column, int row);
    // The layer key of an entry.
    TileKey layerKeyOf (const ViewGeometry& geometry, const ViewTile& entry) const;
    // The painted rectangle of an entry, in view coordinates at origin.
    juce::Rectangle<int> entryBounds (const ViewGeometry& geometry, const ViewTile& entry, juce::Point<int> origin) const;

    // Gives an entry a tile that came from the layer and renders it; true
    // when the entry's border exchange changed something.
    bool takeArrivedTile (ViewTile& entry, qn_zoom_tile_base* tile);
    // Renders an entry with the view's settings (and its label).
    bool renderEntry (ViewTile& entry);
    // A placeholder for a layer key from the thumbnail (or a coarser cached tile).
    bool makeThumbnailPlaceholder (const TileKey& key, qn_ptr<qn_zoom_tile_base>& out);

    // Where paint puts the painted image's top-left corner in the view.
    juce::Point<int> paintOrigin (const ViewGeometry& geometry) const;
    // Painted after an entry's rendered image at bounds: what the image
    // itself cannot show (the preview's unreadable parts).
    virtual void paintOverEntry (juce::Graphics&, const ViewTile&, juce::Rectangle<int>) {}

    bool tileLabels = false;
    bool smoothMagnified = true;
    int32_t imageIndex = 0;
    qn_ptr<imageContainer> scratch;
    bool flatImage = false;
    juce::String caption;
    FilterStateMap savedFilterStates;
    int32_t rotation = 0;
    int32_t channel = defaultDisplayChannel;
    bool grayscale = false;
    int32_t marginX = 0;
    int32_t marginY = 0;
    qn_ptr<imageContainer> thumbnail;
    int32_t thumbnailWidth = 0;
    int32_t thumbnailHeight = 0;
    int32_t viewId = -1;
    bool forwardMouse = false;
    bool showsOthersFilters = false;
    TileMap tileMap;
    qn_ptr<qn_tile_layer> displayedLayer;
    qn_ptr<qn_tileloader_base> loader;
    std::vector<FileLevel> fileLevels;
    int32_t firstColumnWidth = 0;
    int32_t firstRowHeight = 0;
    int32_t inLevelZoom = 100;
    bool thumbnailView = false;
    ChainOwner chainOwner = ChainOwner::none;
    uint32_t renderCount = 0;

private:
    void stepToLayer (qn_tile_layer* layer, int zoom, bool finer);
    // The tile of a layer key for the copy, read on this thread with the
    // workers' retries; false for a tile that cannot be read.
    bool readTileForCopy (const TileKey& key, qn_ptr<qn_zoom_tile_base>& out);

    JUCE_DECLARE_NON_COPYABLE (ImageViewBase)
};
