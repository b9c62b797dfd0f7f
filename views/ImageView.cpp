/*
 * Loads a tiled slide into a chain of tile layers and shows it in the view. load opens the file
 * with a slide loader or else a virtual TIFF loader; prepareChain builds the level chain and picks
 * the start layer; installChain swaps that chain in. pollView runs with the viewport's visible
 * area: it takes arrived tiles, requests missing ones, repaints what changed and trims memory
 * every tenth poll, and under test events it reports completion. Each view also holds an
 * annotation document, read from the .xml file beside the image. chainOwner records whether this
 * view shuts its chain down, and channel clones share the source's chain without owning it.
 */
#include "views/ImageView.h"

#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/qn_raw_tile.h"
#include "core/qn_stream.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "platform/qn_test_events.h"
#include "views/ViewZoom.h"
#include "views/ViewportPlacement.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    // Tiles narrower than this would scale to nothing at 66 % and leave the
    // grid arithmetic dividing by 0.
    constexpr int minimumTileSize = 16;

    // Compares the last ending.size() bytes ignoring ASCII case, so "SLIDE.TIF" ends with ".tif".
    // A text shorter than the ending never matches. The cast to unsigned char keeps std::tolower
    // defined for bytes above 0x7F.
    bool endsWithNoCase (const std::string& text, const std::string& ending)
    {
        if (text.size() < ending.size())
            return false;
        return std::equal (ending.begin(), ending.end(), text.end() - ptrdiff_t (ending.size()),
                           [] (char a, char b) { return std::tolower (static_cast<unsigned char> (a)) == std::tolower (static_cast<unsigned char> (b)); });
    }

    // The thumbnail picture of a slide, as pixel type 1; none when the file
    // has none or it does not decode.
    qn_ptr<imageContainer> decodeThumbnail (qn_raw_tile* jpeg)
    {
        // A missing decoder or container, or a failed decode or conversion, all give an empty
        // pointer rather than a partial picture.
        if (jpeg == nullptr || ! jpeg->isValid())
            return {};
        qn_ptr<qn_TIFFJPEGTileDecoder> decoder;
        auto picture = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (! createJpegTileDecoder (decoder) || picture == nullptr
            || ! decoder->decodeTile (0, 0, 0, jpeg->getData(), jpeg->getByteSize(), picture.get())
            || ! picture->convertTo (PixelType_BGR))
            return {};
        return picture;
    }
}

// The document comes from createAnnotationDocument, which aborts rather than return null. load and
// setAnnotationDocument also keep it non-null, so annotations is used without a null check.
ImageView::ImageView() : annotations (createAnnotationDocument())
{
    setName ("ImageView");
}

ImageView::~ImageView()
{
    // The regions leave the view while it is still whole; those the document
    // alone holds then go with it.
    annotations->detachRegions (*this, *this);

    // Only a view that built its chain shuts it down. A clone that shares the source's chain
    // (ChainOwner::none) leaves it running.
    if (chainOwner == ChainOwner::builtChain && chainRoot != nullptr)
    {
        chainOwner = ChainOwner::none;
        chainRoot->shutdown();
    }
}

AnnotationDocumentFactory& annotationDocumentFactory()
{
    // There is one factory per process. The application must fill it before any view is
    // constructed, because createAnnotationDocument aborts when it is empty.
    static AnnotationDocumentFactory factory;
    return factory;
}

std::unique_ptr<ViewAnnotationDocument> createAnnotationDocument()
{
    auto& factory = annotationDocumentFactory();
    // An empty factory and a factory that returns null are handled the same way: a message goes to
    // stderr and the process aborts.
    auto document = factory ? factory() : nullptr;
    if (document == nullptr)
    {
        std::fputs ("No annotation document installed: the application installs it at start-up\n", stderr);
        std::abort();
    }
    return document;
}

qn_tile_layer* ImageView::createChainRoot()
{
    // One reference is added before returning; prepareChain hands the pointer to out.root through
    // attach.
    auto* layer = new qn_tile_layer();
    layer->addRef();
    return layer;
}

void ImageView::setAnnotationDocument (std::unique_ptr<ViewAnnotationDocument> document)
{
    annotations->detachRegions (*this, *this);
    // The old document's regions leave the view first. A null argument is replaced by a fresh
    // document.
    annotations = document != nullptr ? std::move (document) : createAnnotationDocument();
}

double ImageView::getMeasuringMicronsPerPixel()
{
    // Once the annotation file's read has ended, this is the value the load callback stored (the
    // file's own value, or else the slide's). Before that, and after any new load, it is
    // getMicronsPerPixel().
    return documentMicronsPerPixel ? *documentMicronsPerPixel : getMicronsPerPixel();
}

AnnotationSet* ImageView::getAnnotationSet()
{
    return annotations->getAnnotationSet();
}

std::string ImageView::annotationPathFor (const std::string& path)
{
    // The last four characters are replaced by ".xml", so "a/s1.tif" gives "a/s1.xml". A path
    // shorter than four characters gives an empty string.
    return path.size() < 4 ? std::string() : path.substr (0, path.size() - 4) + ".xml";
}

bool ImageView::hasSlideEnding (const std::string& path)
{
    return endsWithNoCase (path, ".tif") || endsWithNoCase (path, ".tiff");
}

//==============================================================================
bool ImageView::prepareChain (qn_tileloader_base* source, int image, bool flat, int areaWidth, int areaHeight,
                              PreparedChain& out)
{
    int tileWidth = 0, tileHeight = 0, width = 0, height = 0;
    source->getTileSize (image, tileWidth, tileHeight);
    source->getLevelSize (0, image, width, height);
    // Tile sizes start at 0, so a loader that reports none is rejected here as well.
    if (tileWidth < minimumTileSize || tileHeight < minimumTileSize)
        return false;

    std::vector<qn_level_size> levels;
    source->getLevelSizes (image, levels);
    out.fileLevels.clear();
    // Every level the file holds is recorded, numbered from 0. Level 0's size is the full size
    // given to the root.
    for (size_t i = 0; i < levels.size(); ++i)
        out.fileLevels.push_back ({ int32_t (i), levels[i].width, levels[i].height });

    out.root.attach (createChainRoot());
    if (out.root == nullptr)
        return false;
    out.root->setSize (width, height);
    out.root->updateGeometry();
    out.root->setTileSize (tileWidth, tileHeight);
    out.root->updateGeometry();
    // On a failed build the root is shut down and released, leaving out.root null for the caller.
    if (! buildLevelChain (out.root.get(), source, image, Requester_MainView))
    {
        out.root->shutdown();
        out.root = nullptr;
        return false;
    }

    // The start: the coarsest view of the chain that still fills the area.
    std::vector<LayerSize> sizes;
    // Sizes are collected from the root through each coarser layer, finest first, so sizes[k] is k
    // coarser steps from the root.
    for (qn_ptr<qn_tile_layer> layer = out.root; layer != nullptr; layer = layer->coarserRef())
    {
        LayerSize size;
        layer->getSize (size.width, size.height);
        sizes.push_back (size);
    }
    const int currentZoom = inLevelZoom;
    // The current in-level zoom is passed in as the starting value. levels.size() >= 2 tells
    // chooseStartLevel whether the file has more than one level.
    StartLevel start = chooseStartLevel (sizes, levels.size() >= 2, flat, areaWidth, areaHeight, currentZoom);
    // A start on a coarser layer is capped at 100 %, so steps 2 with 150 becomes 100 and a coarse
    // layer is shown at most at its own pixel size. On the root (steps 0) a zoom above 100 stays.
    if (start.steps > 0 && start.inLevelZoom > 100)
        start.inLevelZoom = 100;

    out.start = out.root;
    // The walk moves start.steps layers coarser. Running out of layers leaves out.start null,
    // which is handled below.
    for (int step = 0; step < start.steps && out.start != nullptr; ++step)
        out.start = out.start->coarserRef();
    out.inLevelZoom = start.inLevelZoom;
    if (out.start == nullptr)
    {
        out.root->shutdown();
        out.root = nullptr;
        return false;
    }
    return true;
}

void ImageView::installChain (PreparedChain& chain)
{
    // An earlier chain of this view goes first.
    if (chainOwner == ChainOwner::builtChain && chainRoot != nullptr)
        chainRoot->shutdown();
    chainOwner = ChainOwner::builtChain;

    // Tiles of the old chain are dropped, so pollView fetches every tile again from the new
    // displayed layer.
    tileMap.clear();
    fileLevels = chain.fileLevels;
    chainRoot = chain.root;
    displayedLayer = chain.start;
    inLevelZoom = chain.inLevelZoom;
    // Filters read from the displayed layer, so they follow it when it changes.
    for (const auto& filter : getFilters())
        filter->setSource (displayedLayer.get());

    // The displayed level's first secondary worker is made, not started:
    // it starts when the document becomes the active one.
    if (auto thread = displayedLayer->threadRef())
        startSecondaryThreads (thread.get(), false, false);
    else if (auto finer = displayedLayer->finerRef())
        prepareSecondaryThreads (finer.get(), false);

    // updateSize, updateFirstTiles and repaint run only after displayedLayer and inLevelZoom are
    // set, so the new size and first tiles come from the new chain.
    updateSize (false);
    updateFirstTiles();
    repaint();
}

bool ImageView::load (const std::string& path, int newImageIndex, int areaWidth, int areaHeight)
{
    // An empty path, or the image and index already shown, returns false just as a failure does.
    if (path.empty() || (chainRoot != nullptr && path == imagePath && newImageIndex == imageIndex))
        return false;

    qn_ptr<qn_stream> stream;
    if (openFileStream (stream, path.c_str()) != StreamResult_Ok || stream == nullptr)
        return false;
    if (! hasSlideEnding (path))
        return false;

    qn_ptr<qn_tileloader_base> opened;
    bool flat = false;
    // The slide loader is tried first. Only if it refuses is the virtual TIFF loader tried, and an
    // image opened that way is marked flat.
    if (! openSlideLoader (stream.get(), &opened))
    {
        // opened is cleared in case the refused slide attempt left something in it.
        opened = nullptr;
        flat = openVirtualTiffLoader (stream.get(), &opened);
    }
    stream = nullptr;    // the loader keeps its own
    if (opened == nullptr)
        return false;

    PreparedChain chain;
    // The file, loader and chain are all checked before any member changes, so a failed load
    // leaves the image already shown intact.
    if (! prepareChain (opened.get(), newImageIndex, flat, areaWidth, areaHeight, chain))
        return false;

    qn_ptr<qn_raw_tile> jpeg;
    // A missing or undecodable thumbnail is not an error; the view then keeps the thumbnail it
    // already had.
    opened->readThumbnailJpeg (jpeg, newImageIndex);
    const qn_ptr<imageContainer> picture = decodeThumbnail (jpeg.get());

    // The regions of an image shown before go with it.
    annotations->detachRegions (*this, *this);

    imagePath = path;
    pathNamesFile = true;
    flatImage = flat;
    // The display channel is chosen from the new image's pixel type, with the current channel also
    // taken into account.
    channel = displayChannelForPixelType (opened->getPixelType (0, newImageIndex), channel);
    setLoader (newImageIndex, opened.get());
    if (picture != nullptr)
        setThumbnail (picture.get());
    installChain (chain);

    // The annotation document beside the image, a new one for every image,
    // measured with the slide's microns per pixel unless its file says its
    // own (a document without one keeps a default text that is not the
    // slide's). The file is read on a thread of its own while the image is
    // shown; its regions join the view when the read ends. An unreadable
    // file is reported by the document and kept.
    annotations = createAnnotationDocument();
    // Until the read ends, getMeasuringMicronsPerPixel falls back to getMicronsPerPixel.
    documentMicronsPerPixel.reset();
    const MicronsPerPixel slideScale = getSlideMicronsPerPixel();
    annotations->setMicronsPerPixel (slideScale.value, slideScale.fallback);
    int fullWidth = 0, fullHeight = 0;
    loader->getLevelSize (0, imageIndex, fullWidth, fullHeight);
    const std::string documentPath = annotationPathFor (path);
    // Labels come onto the view once its viewport says what it shows.
    annotations->setVisibleArea ({});
    // The callback captures this document rather than the annotations member, so it acts on the
    // document it was started for.
    auto* document = annotations.get();
    annotations->startLoading (fullWidth, fullHeight, juce::String::fromUTF8 (documentPath.data(), int (documentPath.size())),
                               [this, document, slideScale] (bool loaded) {
                                   // A file whose text parses to 0.25 gives {0.25, false}. A
                                   // failed read, a file with no value of its own, or text that is
                                   // not a positive number keeps the slide's value and its
                                   // fallback flag.
                                   MicronsPerPixel micronsPerPixel = slideScale;
                                   double documentValue = 0.0;
                                   if (loaded && document->micronsPerPixelFromFile()
                                       && parsePositiveNumber (document->getMicronsPerPixelText().toStdString(), documentValue))
                                       micronsPerPixel = { documentValue, false };
                                   document->attachRegions (*this, *this);
                                   document->setMicronsPerPixel (micronsPerPixel.value, micronsPerPixel.fallback);
                                   // From here on, getMeasuringMicronsPerPixel returns this value.
                                   documentMicronsPerPixel = micronsPerPixel.value;
                                   document->setViewOffset (marginX, marginY);
                                   // Zoom and rotation are announced again once the regions have
                                   // joined, and the view is then repainted.
                                   notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
                                   notifyRotationChanged (rotation);
                                   repaint();
                               });

    notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
    return true;
}

bool ImageView::loadFromLoader (qn_tileloader_base* newLoader, const std::string& path, int areaWidth, int areaHeight,
                                bool namesFile)
{
    // Unlike load, this takes an already open loader and its image 0. It does not skip the image
    // already shown, and it leaves the annotation document and thumbnail as they are.
    if (newLoader == nullptr)
        return false;

    std::vector<qn_level_size> levels;
    newLoader->getLevelSizes (0, levels);
    // Here flat means the loader reports exactly one level.
    const bool flat = levels.size() == 1;

    PreparedChain chain;
    if (! prepareChain (newLoader, 0, flat, areaWidth, areaHeight, chain))
        return false;

    imagePath = path;
    pathNamesFile = namesFile;
    flatImage = flat;
    channel = displayChannelForPixelType (newLoader->getPixelType (0, 0), channel);
    setLoader (0, newLoader);
    documentMicronsPerPixel.reset();
    installChain (chain);
    notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
    return true;
}

//==============================================================================
void ImageView::pollView (juce::Rectangle<int> visibleArea)
{
    // Without an image there is nothing to poll.
    if (chainRoot == nullptr || displayedLayer == nullptr)
        return;

    ++pollCounter;
    annotations->setVisibleArea (visibleArea);
    const ViewGeometry geometry = currentGeometry();
    // The range covers the tiles of the displayed layer that fall inside the visible area.
    const TileRange range = getTileRange (visibleArea, true);
    const juce::Point<int> origin (marginX, marginY);

    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
        {
            ViewTile& entry = entryAt (geometry, column, row);
            const TileKey key = layerKeyOf (geometry, entry);

            bool renderedNow = false;
            bool changed = false;
            // A tile that already has a real image is not fetched again. Empty entries and
            // placeholders are fetched.
            if (! entry.hasImage() || entry.placeholder)
            {
                qn_ptr<qn_zoom_tile_base> tile;
                displayedLayer->getTile (key, &tile, false);
                if (tile != nullptr)
                {
                    // changed is true when the entry took something new; renderedNow is true when
                    // the entry now holds an image.
                    changed = takeArrivedTile (entry, tile.get());
                    renderedNow = entry.hasImage();
                }
                else
                {
                    displayedLayer->requestTile (key);
                    // Given up after its retries, the tile is shown as
                    // unreadable rather than as still loading; tried again
                    // (after a cancel or restart), as loading again.
                    const bool unreadable = displayedLayer->isTileUnreadable (key);
                    // changed is set only when the unreadable state flips, so a tile still loading
                    // does not trigger a repaint on every poll.
                    changed = unreadable != entry.unreadable;
                    entry.unreadable = unreadable;
                }
            }

            // Borders that arrived with later neighbours are taken every
            // fourth poll; the exchange runs only when nothing else asks
            // for the repaint.
            if (renderedNow || changed || (pollCounter % 4 == 3 && exchangeBorders (entry)))
                repaintTileArea (entryBounds (geometry, entry, origin));
        }

    // pollCounter is incremented first, runs from 1 to 10 and is reset at 10. Border exchange
    // therefore runs at counts 3 and 7, and trimming at most once every tenth poll.
    if (pollCounter >= 10)
    {
        pollCounter = 0;
        // No trim runs while an export is running. The counter is still reset, so the next chance
        // comes ten polls later.
        if (! exportRunning)
            trimMemory (range);
    }

    if (qn_test_events::enabled())
        tellWhenComplete (range, visibleArea);
}

void ImageView::tellWhenComplete (const TileRange& range, juce::Rectangle<int> visibleArea)
{
    // A tile drawn as unreadable is as drawn as it will be.
    bool everyTileRendered = range.firstRow < range.endRow && range.firstColumn < range.endColumn;
    int unreadable = 0;
    // The scan stops at the first tile that is neither rendered (an image, not a placeholder) nor
    // unreadable. An empty range counts as incomplete.
    for (int row = range.firstRow; row < range.endRow && everyTileRendered; ++row)
        for (int column = range.firstColumn; column < range.endColumn && everyTileRendered; ++column)
        {
            // Entries are keyed by displayed level, row and column, so tiles of other levels still
            // in the map do not count.
            auto it = tileMap.find ({ displayedLayer->getLevel(), row, column });
            everyTileRendered = it != tileMap.end() && (it->second.unreadable || (it->second.hasImage() && ! it->second.placeholder));
            if (everyTileRendered && it->second.unreadable)
                ++unreadable;
        }

    // A difference from the count stored at the last call shows that something rendered in
    // between. The stored count is updated on every call, whether or not anything is posted.
    const bool renderedSinceLastPoll = renderCount != renderCountAtLastPoll;
    renderCountAtLastPoll = renderCount;

    ViewCompletionState state;
    state.level = levelOfScale (displayedLayer->getScale());
    state.zoom = inLevelZoom;
    state.rotation = rotation;
    state.channel = channel;
    state.scrollX = visibleArea.getX();
    state.scrollY = visibleArea.getY();
    // The viewport's visible area: the view's parent is what shows it.
    const auto* shownIn = getParentComponent();
    // Without a parent, the screen rectangle is empty and every screen field is 0.
    const auto screen = shownIn != nullptr ? shownIn->getScreenBounds() : juce::Rectangle<int>();
    state.screenX = screen.getX();
    state.screenY = screen.getY();
    state.width = screen.getWidth();
    state.height = screen.getHeight();
    const ViewGeometry geometry = currentGeometry();
    PaintedImage painted;
    painted.width = geometry.getDisplayedWidth();
    painted.height = geometry.getDisplayedHeight();
    painted.marginX = getMarginX();
    painted.marginY = getMarginY();
    painted.rotation = rotation;
    painted.exactZoom = getExactZoomPercent();
    ViewportFrame frame;
    frame.scrollX = visibleArea.getX();
    frame.scrollY = visibleArea.getY();
    frame.visibleWidth = visibleArea.getWidth();
    frame.visibleHeight = visibleArea.getHeight();
    // painted and frame describe the drawn image and the scroll state, from which the image point
    // at the middle of the viewport is found.
    const ImagePoint middle = imagePointAtMiddle (frame, painted);
    state.middleX = static_cast<int32_t> (std::lround (middle.x));
    state.middleY = static_cast<int32_t> (std::lround (middle.y));
    // completion.poll decides whether this state is reported. When it returns false, nothing is
    // posted on this call.
    if (! completion.poll (everyTileRendered, renderedSinceLastPoll, state))
        return;

    // Told only once the screen has it: repaints still pending are done now.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    // The zoom in percent of full resolution too, shortest form ("16.5", "100").
    char percent[32] = {};
    // std::to_chars does not add a terminator, so the text is taken up to written.ptr; one byte of
    // the buffer is held back.
    const auto written = std::to_chars (percent, percent + sizeof (percent) - 1, getZoomPercent());
    const auto* viewport = findParentComponentOfClass<juce::Viewport>();
    // The message is the image path, the state, the percent, the unreadable count only when it is
    // nonzero, and the enclosing viewport's name (empty when there is none).
    qn_test_events::post ("view-complete", imagePath + " " + state.describe() + " percent="
                                               + std::string (percent, written.ptr)
                                               + (unreadable > 0 ? " unreadable=" + std::to_string (unreadable) : std::string())
                                               + " name=" + (viewport != nullptr ? viewport->getName().toStdString() : std::string()));
}

void ImageView::trimMemory (const TileRange& visible)
{
    // Every layer of the chain, not only the displayed one: the coarser
    // ones receive every group the view completes, the finer ones the
    // tiles a merged layer is made from.
    trimLayerCaches (&visible);
    trimThreadResults();

    // The plan mirrors tileMap in iteration order, one entry per tile, so the second loop pairs
    // plan[i] with the i-th map entry. The map must not change between the two loops.
    std::vector<TrimEntry> plan;
    plan.reserve (tileMap.size());
    for (const auto& [key, entry] : tileMap)
        plan.push_back ({ entry.column, entry.row, entry.hasImage(), entry.tile != nullptr,
                          entry.imagePixels(), entry.tilePixels(), entry.visible, false });
    planTileMapTrim (plan, visible);

    size_t i = 0;
    for (auto& [key, entry] : tileMap)
    {
        const TrimEntry& decision = plan[i++];
        entry.visible = decision.visible;
        // A dropped entry loses its image, tile and placeholder mark and returns to zoom 100. The
        // next poll that covers it then fetches it again.
        if (decision.drop)
        {
            entry.dropImage();
            entry.tile = nullptr;
            entry.placeholder = false;
            entry.zoom = 100;
        }
    }
}

//==============================================================================
void ImageView::releaseImage()
{
    // The chain is shut down only when this view built it.
    if (chainOwner == ChainOwner::builtChain && chainRoot != nullptr)
    {
        chainOwner = ChainOwner::none;
        chainRoot->shutdown();
    }
    // chainRoot is cleared in every case, so a clone also lets go of the shared chain, and load no
    // longer treats this path as already shown.
    chainRoot = nullptr;
    loader = nullptr;
    setCropRegion (nullptr);
    annotations->detachRegions (*this, *this);
    ImageViewBase::releaseImage();
}

void ImageView::closeImage()
{
    releaseImage();
    imagePath.clear();
    // A closed view has no path and takes a 100 x 100 size.
    setSize (100, 100);
}

void ImageView::getFullSize (int& outWidth, int& outHeight)
{
    // The result is 0 x 0 without an image; otherwise it is the root layer's size, the full
    // resolution.
    outWidth = outHeight = 0;
    if (chainRoot != nullptr)
        chainRoot->getSize (outWidth, outHeight);
}

std::unique_ptr<ImageView> ImageView::cloneForChannel (ImageView& source, int32_t newChannel, bool newGrayscale)
{
    // Display state is copied but no tiles, so the clone fetches its own tiles from the shared
    // displayed layer. Its annotation document is a fresh one from the constructor.
    auto view = std::make_unique<ImageView>();
    view->smoothMagnified = source.smoothMagnified;
    view->imageIndex = source.imageIndex;
    view->flatImage = source.flatImage;
    view->savedFilterStates = source.savedFilterStates;
    view->rotation = source.rotation;
    view->marginX = source.marginX;
    view->marginY = source.marginY;
    view->setThumbnail (source.thumbnail.get());
    view->firstColumnWidth = source.firstColumnWidth;
    view->firstRowHeight = source.firstRowHeight;
    view->inLevelZoom = source.inLevelZoom;
    view->imagePath = source.imagePath;
    view->pathNamesFile = source.pathNamesFile;

    // The chain stays the source's: the clone never takes it down.
    view->chainRoot = source.chainRoot;
    view->displayedLayer = source.displayedLayer;
    view->loader = source.loader;
    view->scratch = source.scratch;
    view->chainOwner = ChainOwner::none;

    // Only channel and grayscale come from the arguments. The clone is marked as a channel view
    // with viewId 0.
    view->channel = newChannel;
    view->grayscale = newGrayscale;
    view->channelView = true;
    view->viewId = 0;
    // The size is computed once the shared layer and margins are in place.
    view->updateSize (false);
    return view;
}
