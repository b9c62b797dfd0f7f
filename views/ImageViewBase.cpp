/*
 * The shared base of the image views. It holds the shown layer of a tile chain, the loader, the
 * thumbnail and a map of view tiles keyed by level, row and column, and it turns zoom, rotation
 * and margins into the component's size and the grid it paints. Painting walks the tiles under the
 * clip and asks the displayed layer for each one. A missing tile is replaced by a placeholder from
 * a cached coarser tile, or else requested, and pollTiles picks up the tiles that arrive later.
 * Zooming moves either within a level (inLevelZoom) or to the finer or coarser layer, cancelling
 * the chain's requests and restarting its secondary threads around setLayer.
 */
#include "views/ImageViewBase.h"

#include "views/UnreadableTile.h"
#include "views/ViewZoom.h"
#include "views/ZoomPercent.h"

#include <algorithm>

namespace
{
    // A 1-pixel frame as four filled strips: the toolkit's drawRect builds an
    // edge table as large as the rectangle, which for a view of a whole
    // level costs more than painting every visible tile.
    void drawFrame (juce::Graphics& g, int x, int y, int w, int h)
    {
        // An empty or negative area draws nothing; a width or height of 1 makes opposite strips
        // fall on the same pixels.
        if (w <= 0 || h <= 0)
            return;
        g.fillRect (x, y, w, 1);
        g.fillRect (x, y + h - 1, w, 1);
        g.fillRect (x, y, 1, h);
        g.fillRect (x + w - 1, y, 1, h);
    }
}

ImageViewBase::ImageViewBase() = default;

ImageViewBase::~ImageViewBase()
{
    // A view that does not own its chain (chainOwner none) leaves it running here;
    // takeDownOwnedChain returns at once for it.
    if (displayedLayer != nullptr)
        takeDownOwnedChain (displayedLayer.get());
}

//==============================================================================
qn_ptr<qn_tile_layer> ImageViewBase::finestLayer()
{
    // Walks finerRef from the displayed layer to the chain's end; stays null when no layer is
    // shown.
    qn_ptr<qn_tile_layer> layer = displayedLayer;
    if (layer == nullptr)
        return layer;
    while (auto finer = layer->finerRef())
        layer = std::move (finer);
    return layer;
}

void ImageViewBase::takeDownOwnedChain (qn_tile_layer* anyLayerOfChain)
{
    // Ownership is cleared before the shutdown, so a second call (releaseImage and then the
    // destructor, say) takes nothing down twice.
    const ChainOwner owner = chainOwner;
    chainOwner = ChainOwner::none;
    if (owner == ChainOwner::none || anyLayerOfChain == nullptr)
        return;

    // Whichever layer is passed, the walk reaches the finest one, and the shutdown starts from
    // there.
    qn_ptr<qn_tile_layer> finest (anyLayerOfChain);
    while (auto finer = finest->finerRef())
        finest = std::move (finer);

    if (owner == ChainOwner::builtChain)
        finest->shutdown();
    else
        shutdownClonedChain (finest.get());
}

// Without a layer the default geometry comes back, which getDisplayedSize treats as invalid and
// reports as 0 x 0.
ViewGeometry ImageViewBase::currentGeometry()
{
    if (displayedLayer == nullptr)
        return {};
    LayerGrid grid;
    displayedLayer->getSize (grid.width, grid.height);
    displayedLayer->getTileSize (grid.tileWidth, grid.tileHeight);
    return ViewGeometry (grid, rotation, inLevelZoom);
}

void ImageViewBase::updateSize (bool keepPosition)
{
    if (displayedLayer == nullptr)
        return;
    int w = 0, h = 0;
    getDisplayedSize (w, h);
    // The size is the displayed size plus a margin on each side: 2000 x 1500 with margins 10 and
    // 20 gives 2020 x 1540. Without keepPosition the view also moves to 0,0.
    setBounds (keepPosition ? getX() : 0, keepPosition ? getY() : 0, w + 2 * marginX, h + 2 * marginY);
}

void ImageViewBase::updateFirstTiles()
{
    const ViewGeometry geometry = currentGeometry();
    // The first column and row can be narrower than the rest; they are cached here whenever zoom,
    // rotation or layer change.
    firstColumnWidth = geometry.getFirstColumnWidth();
    firstRowHeight = geometry.getFirstRowHeight();
}

void ImageViewBase::getDisplayedSize (int& outWidth, int& outHeight)
{
    const ViewGeometry geometry = currentGeometry();
    outWidth = geometry.isValid() ? geometry.getDisplayedWidth() : 0;
    outHeight = geometry.isValid() ? geometry.getDisplayedHeight() : 0;
}

//==============================================================================
bool ImageViewBase::setMargins (int newMarginX, int newMarginY)
{
    // Returns whether anything changed; a change keeps the view where it is and only resizes it.
    if (newMarginX == marginX && newMarginY == marginY)
        return false;
    marginX = newMarginX;
    marginY = newMarginY;
    updateSize (true);
    return true;
}

void ImageViewBase::releaseImage()
{
    // The chain is taken down before the reference is dropped. The map is cleared because its
    // entries hold tiles of the old layer.
    takeDownOwnedChain (displayedLayer.get());
    displayedLayer = nullptr;
    tileMap.clear();
}

bool ImageViewBase::hasViewTransforms()
{
    return hasFilters() || rotation != 0;
}

void ImageViewBase::dropRenderedImages()
{
    // Tiles are kept and only their rendered images dropped, so the next poll or paint renders
    // them again without asking the layer.
    for (auto& [key, entry] : tileMap)
        entry.dropImage();
    repaint();
}

void ImageViewBase::applyRotation (int quarterTurns)
{
    // Any count of quarter turns, negative ones included, lands in 0 to 3: -1 & 3 gives 3. The map
    // is cleared because rotation changes the grid's columns and rows.
    rotation = quarterTurns & 3;
    tileMap.clear();
    updateSize (false);
    updateFirstTiles();
    repaint();
}

//==============================================================================
void ImageViewBase::setLoader (int newImageIndex, qn_tileloader_base* newLoader)
{
    // The index is stored even for a null loader; the scratch container is then left as it was.
    imageIndex = newImageIndex;
    loader.assign (newLoader);
    if (loader == nullptr)
        return;

    // Filters work on a copy of each tile in the display's pixel type; the
    // 8-bit colour types are all shown from RGB.
    int tileWidth = 0, tileHeight = 0;
    loader->getTileSize (imageIndex, tileWidth, tileHeight);
    // The pixel type is read for level 0 of the image.
    int type = loader->getPixelType (0, imageIndex);
    if (type == PixelType_BGR || type == PixelType_YCbCr)
        type = PixelType_RGB;
    // The scratch container is made once and resized on each later loader; every view tile made
    // afterwards shares it.
    if (scratch == nullptr)
        scratch.attach (createImageContainer());
    if (scratch != nullptr && tileWidth > 0 && tileHeight > 0)
        scratch->create (type, tileWidth, tileHeight, false);
}

void ImageViewBase::setThumbnail (imageContainer* newThumbnail)
{
    // Without a thumbnail its size is 0 x 0, which makeThumbnailPlaceholder reads as narrower than
    // any layer.
    thumbnail.assign (newThumbnail);
    thumbnailWidth = thumbnail != nullptr ? thumbnail->getWidth() : 0;
    thumbnailHeight = thumbnail != nullptr ? thumbnail->getHeight() : 0;
}

SlideScale ImageViewBase::getSlideScale()
{
    return loader != nullptr ? slideScaleOf (*loader) : SlideScale {};
}

MicronsPerPixel ImageViewBase::getSlideMicronsPerPixel()
{
    return measuringMicronsPerPixel (getSlideScale());
}

double ImageViewBase::getMicronsPerPixel()
{
    return getSlideMicronsPerPixel().value;
}

//==============================================================================
double ImageViewBase::getZoomPercent()
{
    // The loop condition steps to the finer layer, and each successful step counts once: a layer
    // two below the finest gives 2.
    int finer = 0;
    for (qn_ptr<qn_tile_layer> layer = displayedLayer; layer != nullptr && (layer = layer->finerRef()) != nullptr;)
        ++finer;
    return computeZoomPercent (inLevelZoom, finer);
}

double ImageViewBase::getExactZoomPercent()
{
    // Without a layer the zoom is computed as if the finest layer were shown.
    if (displayedLayer == nullptr)
        return computeZoomPercent (inLevelZoom, 0);

    int finer = 0;
    for (qn_ptr<qn_tile_layer> layer = displayedLayer; layer != nullptr && (layer = layer->finerRef()) != nullptr;)
        ++finer;
    int across = 0, down = 0, tileWidth = 0, tileHeight = 0, edgeWidth = 0, edgeHeight = 0, fullWidth = 0, fullHeight = 0;
    displayedLayer->getTileGrid (across, down);
    displayedLayer->getTileSize (tileWidth, tileHeight);
    displayedLayer->getEdgeSizes (edgeWidth, edgeHeight);
    finestLayer()->getSize (fullWidth, fullHeight);
    // The exact zoom uses the displayed layer's tile grid, tile width and edge width against the
    // finest layer's full width, so narrow edge tiles are taken into account.
    return computeExactZoomPercent (inLevelZoom, finer, across, tileWidth, edgeWidth, fullWidth);
}

// The layer stays, so tiles are kept; only their images are dropped, to be rendered again at the
// new zoom.
void ImageViewBase::setInLevelZoom (int percent)
{
    if (percent == inLevelZoom)
        return;
    inLevelZoom = percent;
    for (auto& [key, entry] : tileMap)
        entry.dropImage();
    updateSize (false);
    updateFirstTiles();
    repaint();
}

void ImageViewBase::setLayer (qn_tile_layer* layer)
{
    // Setting the same layer again keeps the map and its images.
    if (layer == displayedLayer.get())
        return;

    // The map is keyed by level, so the old layer's entries would never be found again.
    tileMap.clear();
    if (qn_ptr<qn_tile_layer> old = displayedLayer)
    {
        // What the old layer holds for this view is no longer looked at.
        trimTileCache (old.get(), true);
        // The old layer's cache and its coarser layers' results are trimmed, and so are its
        // thread's results for this view's requester bit.
        trimChainResults (old->coarserRef().get(), false);
        if (auto thread = old->threadRef())
            trimResults (thread.get(), old->getRequesterBit(), true);
    }

    displayedLayer.assign (layer);
    // Filters follow the new layer unless the view shows another view's filters.
    if (! showsOthersFilters)
        for (const auto& filter : getFilters())
            filter->setSource (layer);

    // Setting no layer leaves the size as it was and only repaints.
    if (displayedLayer != nullptr)
    {
        updateSize (false);
        updateFirstTiles();
    }
    repaint();
}

void ImageViewBase::stepToLayer (qn_tile_layer* layer, int zoom, bool)
{
    // The requests of the layer left behind would only hold the workers up.
    inLevelZoom = zoom;
    cancelChainRequests (finestLayer().get());
    stopChainSecondaryThreads (displayedLayer.get());
    const qn_ptr<qn_tile_layer> target (layer);
    setLayer (target.get());
    startChainSecondaryThreads (displayedLayer.get(), false);
}

void ImageViewBase::zoomIn()
{
    if (displayedLayer == nullptr)
        return;

    int tileWidth = 0, tileHeight = 0;
    displayedLayer->getTileSize (tileWidth, tileHeight);
    const qn_ptr<qn_tile_layer> finer = displayedLayer->finerRef();
    // zoomInStep chooses between a larger in-level zoom and a step to the finer layer; the zoom is
    // announced even when neither happens.
    const ZoomStep step = zoomInStep (inLevelZoom, finer != nullptr, tileWidth, tileHeight);
    if (step.move == ZoomMove::InLevel)
        setInLevelZoom (step.zoom);
    else if (step.move == ZoomMove::ToFiner)
        stepToLayer (finer.get(), step.zoom, true);

    notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
}

void ImageViewBase::zoomOut()
{
    if (displayedLayer == nullptr)
        return;

    const qn_ptr<qn_tile_layer> coarser = displayedLayer->coarserRef();
    // The zoom-out step can move only to the coarser layer; without one it stays in-level or does
    // nothing.
    const ZoomStep step = zoomOutStep (inLevelZoom, coarser != nullptr);
    if (step.move == ZoomMove::InLevel)
        setInLevelZoom (step.zoom);
    else if (step.move == ZoomMove::ToCoarser)
        stepToLayer (coarser.get(), step.zoom, false);

    notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
}

bool ImageViewBase::canZoomIn()
{
    if (displayedLayer == nullptr)
        return false;
    int tileWidth = 0, tileHeight = 0;
    displayedLayer->getTileSize (tileWidth, tileHeight);
    // getFiner is only compared with null here, so no reference is taken.
    return canZoomInFrom (inLevelZoom, displayedLayer->getFiner() != nullptr, tileWidth, tileHeight);
}

bool ImageViewBase::canZoomOut()
{
    if (displayedLayer == nullptr)
        return false;
    return canZoomOutFrom (inLevelZoom, displayedLayer->getCoarser() != nullptr);
}

std::vector<double> ImageViewBase::getZoomSteps()
{
    if (displayedLayer == nullptr)
        return {};
    int layers = 0;
    // Layers are counted from the finest down to the coarsest end of the chain.
    for (qn_ptr<qn_tile_layer> layer = finestLayer(); layer != nullptr; layer = layer->coarserRef())
        ++layers;
    int tileWidth = 0, tileHeight = 0;
    displayedLayer->getTileSize (tileWidth, tileHeight);
    return zoomStepsForChain (layers, tileWidth, tileHeight);
}

int ImageViewBase::selectLevel (int levelIndex)
{
    if (displayedLayer == nullptr)
        return -1;
    // -1 asks for the displayed level without moving.
    if (levelIndex == -1)
        return displayedLayer->getLevel();

    qn_ptr<qn_tile_layer> layer = displayedLayer;
    // The walk goes finer while the level is below the index, and coarser while it is above,
    // stopping at the chain's end. If the finest layer reached has level 4 and 7 was asked for, 4
    // is shown and returned.
    if (layer->getLevel() < levelIndex)
    {
        while (layer->getLevel() < levelIndex)
            if (auto finer = layer->finerRef())
                layer = std::move (finer);
            else
                break;
    }
    else
    {
        while (layer->getLevel() > levelIndex)
            if (auto coarser = layer->coarserRef())
                layer = std::move (coarser);
            else
                break;
    }
    // setLayer returns early when the walk did not move.
    setLayer (layer.get());
    return layer->getLevel();
}

// Only widths are compared, and a layer of exactly this size is left as it is.
void ImageViewBase::showLevelOfSize (int width, int height)
{
    if (displayedLayer == nullptr)
        return;
    int w = 0, h = 0;
    displayedLayer->getSize (w, h);
    if (w == width && h == height)
        return;

    // Requests of the whole chain are cancelled, and the secondary threads are stopped from the
    // layer's own thread, or else from the finer layer down.
    cancelChainRequests (finestLayer().get());
    if (auto thread = displayedLayer->threadRef())
        stopSecondaryThreads (thread.get());
    else
        stopChainSecondaryThreads (displayedLayer->finerRef().get());
    tileMap.clear();

    qn_ptr<qn_tile_layer> layer = displayedLayer;
    layer->getSize (w, h);
    // Going finer stops at the first width at least the target: widths 1000, 2000 and 4000 from
    // 1000 towards 3000 end at 4000. Going coarser stops at the first width not above it.
    if (w < width)
    {
        while (w < width)
            if (auto finer = layer->finerRef())
            {
                layer = std::move (finer);
                layer->getSize (w, h);
            }
            else
                break;
    }
    else
    {
        while (w > width)
            if (auto coarser = layer->coarserRef())
            {
                layer = std::move (coarser);
                layer->getSize (w, h);
            }
            else
                break;
    }
    setLayer (layer.get());
    startChainSecondaryThreads (displayedLayer.get(), false);
}

bool ImageViewBase::showStartLevel (int areaWidth, int areaHeight)
{
    if (displayedLayer == nullptr)
        return false;
    const qn_ptr<qn_tile_layer> root = finestLayer();
    std::vector<LayerSize> sizes;
    for (qn_ptr<qn_tile_layer> layer = root; layer != nullptr; layer = layer->coarserRef())
    {
        LayerSize size;
        layer->getSize (size.width, size.height);
        sizes.push_back (size);
    }
    // chooseStartLevel gets the layer sizes from the finest down, whether the file has two or more
    // levels, and whether the image is flat.
    StartLevel start = chooseStartLevel (sizes, fileLevels.size() >= 2, flatImage, areaWidth, areaHeight);
    // A start on a coarser layer is never magnified beyond 100 percent.
    if (start.steps > 0 && start.inLevelZoom > 100)
        start.inLevelZoom = 100;
    qn_ptr<qn_tile_layer> target = root;
    // steps counts moves coarser from the finest layer; a chain too short ends in null, and the
    // view then stays as it is.
    for (int step = 0; step < start.steps && target != nullptr; ++step)
        target = target->coarserRef();
    // False when nothing would change or the chain is too short; in both cases no zoom is
    // announced.
    if (target == nullptr || (target == displayedLayer && start.inLevelZoom == inLevelZoom))
        return false;

    if (target != displayedLayer)
    {
        cancelChainRequests (root.get());
        if (auto thread = displayedLayer->threadRef())
            stopSecondaryThreads (thread.get());
        else
            stopChainSecondaryThreads (displayedLayer->finerRef().get());
        setLayer (target.get());
        startChainSecondaryThreads (displayedLayer.get(), false);
    }
    // The in-level zoom is set after the layer, so the size is computed for the new layer.
    setInLevelZoom (start.inLevelZoom);
    notifyZoomChanged (getZoomPercent(), getExactZoomPercent());
    return true;
}

//==============================================================================
TileRange ImageViewBase::getTileRange (juce::Rectangle<int> area, bool subtractMargins)
{
    if (displayedLayer == nullptr)
        return {};
    // The area is in component coordinates; with subtractMargins it is moved into the painted
    // grid's own coordinates.
    if (subtractMargins)
        area.translate (-marginX, -marginY);
    return currentGeometry().tileRange (area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

// The entry is made on first use, marked visible and given the scratch, channel and grayscale
// settings current at that time.
ViewTile& ImageViewBase::entryAt (const ViewGeometry& geometry, int column, int row)
{
    const int level = displayedLayer->getLevel();
    const ViewTileKey key { level, row, column };
    auto it = tileMap.find (key);
    if (it == tileMap.end())
    {
        ViewTile entry (column, row, level, geometry.orderIndex (column, row));
        entry.scratch = scratch;
        entry.channel = channel;
        entry.grayscale = grayscale;
        it = tileMap.emplace (key, std::move (entry)).first;
    }
    it->second.visible = true;
    return it->second;
}

int ImageViewBase::setVisibleTiles (int firstColumn, int firstRow, int level, int columns, int rows)
{
    if (displayedLayer == nullptr)
        return 0;

    // Every entry is hidden first, so only the given range stays visible.
    for (auto& [key, entry] : tileMap)
        entry.visible = false;

    const ViewGeometry geometry = currentGeometry();
    int made = 0;
    for (int row = firstRow; row < firstRow + rows; ++row)
        for (int column = firstColumn; column < firstColumn + columns; ++column)
        {
            // Negative rows and columns are skipped and not counted. The count also includes
            // entries that already existed.
            if (row < 0 || column < 0)
                continue;
            const ViewTileKey key { level, row, column };
            auto it = tileMap.find (key);
            if (it == tileMap.end())
            {
                ViewTile entry (column, row, level, geometry.orderIndex (column, row));
                entry.scratch = scratch;
                entry.channel = channel;
                entry.grayscale = grayscale;
                it = tileMap.emplace (key, std::move (entry)).first;
            }
            it->second.visible = true;
            ++made;
        }
    return made;
}

TileKey ImageViewBase::layerKeyOf (const ViewGeometry& geometry, const ViewTile& entry) const
{
    TileKey key;
    // Maps the view's column and row, which rotation may have turned, back to the layer's tile
    // coordinates.
    geometry.layerKey (entry.column, entry.row, key.x, key.y);
    key.level = entry.level;
    return key;
}

juce::Rectangle<int> ImageViewBase::entryBounds (const ViewGeometry& geometry, const ViewTile& entry, juce::Point<int> origin) const
{
    return { origin.x + geometry.columnPosition (entry.column), origin.y + geometry.rowPosition (entry.row),
             geometry.columnWidth (entry.column), geometry.rowHeight (entry.row) };
}

//==============================================================================
bool ImageViewBase::exchangeBorders (ViewTile& entry)
{
    // Borders are exchanged only on the finest layer and only between real tiles, never with
    // placeholders.
    if (displayedLayer == nullptr || displayedLayer->getFiner() != nullptr || entry.placeholder || entry.tile == nullptr)
        return false;

    bool changed = false;
    const int offsets[4][2] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
    for (const auto& offset : offsets)
    {
        auto it = tileMap.find ({ entry.level, entry.row + offset[1], entry.column + offset[0] });
        if (it == tileMap.end() || it->second.placeholder || it->second.tile == nullptr)
            continue;
        ViewTile& neighbour = it->second;
        // Each side takes the other's border. Whichever side changed loses its image, so both are
        // rendered again with the new edges.
        if (entry.tile->addBorder (neighbour.tile.get()))
            changed = true;
        if (neighbour.tile->addBorder (entry.tile.get()))
            neighbour.dropImage();
    }
    if (changed)
        entry.dropImage();
    return changed;
}

void ImageViewBase::trimLayerCaches (const TileRange* shown)
{
    if (displayedLayer == nullptr)
        return;
    // Without a shown range the whole chain is trimmed with no focus.
    if (shown == nullptr)
    {
        trimChainCaches (displayedLayer.get(), nullptr);
        return;
    }

    // The shown part of the painted grid, turned back into the layer's own
    // columns and rows, with two tiles more on every side.
    const ViewGeometry geometry = currentGeometry();
    // The shown range is clamped to the grid, because a clip can reach past the tiles.
    const int endColumn = std::min (shown->endColumn, geometry.getColumns());
    const int endRow = std::min (shown->endRow, geometry.getRows());
    const int firstColumn = std::max (0, shown->firstColumn);
    const int firstRow = std::max (0, shown->firstRow);
    TileFocus focus;
    focus.level = displayedLayer->getLevel();
    if (firstColumn < endColumn && firstRow < endRow)
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // Opposite corners are mapped because rotation can swap and mirror axes, which is why min
        // and max are taken. Corners mapping to (5,3) and (2,7) give columns 0 to 7 and rows 1 to
        // 9, ends exclusive.
        geometry.layerKey (firstColumn, firstRow, x0, y0);
        geometry.layerKey (endColumn - 1, endRow - 1, x1, y1);
        focus.firstColumn = std::max (0, std::min (x0, x1) - 2);
        focus.firstRow = std::max (0, std::min (y0, y1) - 2);
        focus.endColumn = std::max (x0, x1) + 3;
        focus.endRow = std::max (y0, y1) + 3;
    }
    // When the clamped range is empty, the focus carries only the level.
    trimChainCaches (displayedLayer.get(), &focus);
}

void ImageViewBase::trimThreadResults()
{
    if (displayedLayer != nullptr)
        trimChainResults (finestLayer().get(), false);
}

bool ImageViewBase::showsEveryVisibleTile() const
{
    // False for a map with no visible entry, so an empty view never counts as complete.
    bool any = false;
    for (const auto& [key, entry] : tileMap)
        if (entry.visible)
        {
            if (! entry.hasImage() || entry.placeholder)
                return false;
            any = true;
        }
    return any;
}

bool ImageViewBase::renderEntry (ViewTile& entry)
{
    // Only successful renders are counted; renderCount is what callers compare between polls to
    // notice new drawing.
    const bool rendered = entry.render (rotation, getFilters(), inLevelZoom, smoothMagnified);
    if (rendered)
        ++renderCount;
    if (rendered && tileLabels)
        entry.drawLabel();
    return rendered;
}

bool ImageViewBase::takeArrivedTile (ViewTile& entry, qn_zoom_tile_base* tile)
{
    // The tile is told whether it belongs to the finest layer. Borders are exchanged before the
    // render so that the first image already has its edges.
    entry.setTile (tile, displayedLayer->getFiner() == nullptr);
    entry.placeholder = false;
    entry.unreadable = false;
    const bool changed = exchangeBorders (entry);
    entry.scratch = scratch;
    renderEntry (entry);
    return changed;
}

bool ImageViewBase::makeThumbnailPlaceholder (const TileKey& key, qn_ptr<qn_zoom_tile_base>& out)
{
    if (displayedLayer == nullptr || key.x < 0 || key.y < 0)
        return false;

    LayerGrid grid;
    displayedLayer->getSize (grid.width, grid.height);
    displayedLayer->getTileSize (grid.tileWidth, grid.tileHeight);

    // A coarser tile of the chain, when the thumbnail is the smaller picture.
    if (thumbnailWidth < grid.width && findPlaceholderTile (displayedLayer.get(), key, out))
        return true;

    ThumbnailRegion region;
    if (thumbnail == nullptr || ! thumbnail->isAllocated()
        || ! thumbnailRegionForTile (grid, key.x, key.y, thumbnailWidth, thumbnailHeight, region))
        return false;

    auto tile = qn_ptr<qn_zoom_tile_base>::adopt (createZoomTile());
    auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The thumbnail's part under the tile is resized cubically to the tile size and converted to
    // RGB; any failure leaves out unset.
    if (tile == nullptr || pixels == nullptr
        || ! pixels->resizeFrom (thumbnail.get(), region.x, region.y, region.width, region.height,
                                 region.tileWidth, region.tileHeight, ResizeMethod_Cubic))
        return false;
    if (pixels->getType() != PixelType_RGB && ! pixels->convertTo (PixelType_RGB))
        return false;

    // The tile is given its position before its pixels.
    setTilePosition (key, tile.get());
    tile->setContainer (pixels.get());
    out = std::move (tile);
    return true;
}

//==============================================================================
bool ImageViewBase::pollTiles()
{
    if (displayedLayer == nullptr)
        return false;

    const ViewGeometry geometry = currentGeometry();
    bool any = false;
    for (auto& [key, entry] : tileMap)
    {
        // Entries that already hold an image are passed over, whatever their tile is.
        if (entry.hasImage())
            continue;
        if (entry.tile != nullptr)
        {
            // An entry with a tile but no image (its image dropped by a zoom, for instance) is
            // only rendered again.
            if (! renderEntry (entry))
                continue;
        }
        else
        {
            qn_ptr<qn_zoom_tile_base> tile;
            // The layer is asked without making a request; requests come from paint.
            displayedLayer->getTile (layerKeyOf (geometry, entry), &tile, false);
            if (tile == nullptr)
                continue;
            takeArrivedTile (entry, tile.get());
        }
        // Each change repaints the whole view; the return value says whether any tile changed.
        repaint();
        any = true;
    }
    return any;
}

void ImageViewBase::fillPlaceholders()
{
    if (displayedLayer == nullptr || thumbnail == nullptr)
        return;

    const ViewGeometry geometry = currentGeometry();
    for (auto& [key, entry] : tileMap)
    {
        // Only visible entries with neither an image nor a tile get a thumbnail placeholder.
        if (! entry.visible || entry.hasImage() || entry.tile != nullptr)
            continue;
        qn_ptr<qn_zoom_tile_base> placeholder;
        if (! makeThumbnailPlaceholder (layerKeyOf (geometry, entry), placeholder))
            continue;
        entry.tile = std::move (placeholder);
        entry.placeholder = true;
        entry.scratch = scratch;
        // Placeholder renders bypass renderEntry, so they do not add to renderCount.
        entry.render (rotation, getFilters(), inLevelZoom, smoothMagnified);
    }
}

juce::Point<int> ImageViewBase::paintOrigin (const ViewGeometry& geometry) const
{
    const int w = std::max (0, getWidth() - 2 * marginX);
    const int h = std::max (0, getHeight() - 2 * marginY);
    const int displayedWidth = geometry.getDisplayedWidth();
    const int displayedHeight = geometry.getDisplayedHeight();
    juce::Point<int> origin;
    // With a caption, 24 pixels are kept below and the image is centred above them, even when that
    // goes negative. Height 600 with a displayed height of 500 gives 38 with a caption and 50
    // without.
    if (caption.isEmpty())
        origin.y = displayedHeight < h ? (h - displayedHeight) / 2 : 0;
    else
        origin.y = (h - displayedHeight - 24) / 2;
    origin.y += marginY;
    origin.x = marginX + (displayedWidth < w ? (w - displayedWidth) / 2 : 0);
    return origin;
}

void ImageViewBase::paint (juce::Graphics& g)
{
    const int w = std::max (0, getWidth() - 2 * marginX);
    const int h = std::max (0, getHeight() - 2 * marginY);

    if (displayedLayer == nullptr)
    {
        // Without a layer the view is white with a frame at its own corner, not inside the
        // margins.
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);
        drawFrame (g, 0, 0, w, h);
        return;
    }

    const ViewGeometry geometry = currentGeometry();
    const int displayedWidth = geometry.getDisplayedWidth();
    const int displayedHeight = geometry.getDisplayedHeight();
    // Only the tiles under the clip are visited, in the grid's coordinates.
    const TileRange range = getTileRange (g.getClipBounds(), true);

    const juce::Point<int> origin = paintOrigin (geometry);

    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
        {
            // Checked before entryAt makes the entry, so a tile seen for the first time is handled
            // apart from the others.
            const bool existed = tileMap.count ({ displayedLayer->getLevel(), row, column }) != 0;
            ViewTile& entry = entryAt (geometry, column, row);
            const TileKey key = layerKeyOf (geometry, entry);
            const juce::Rectangle<int> bounds = entryBounds (geometry, entry, origin);

            // A placeholder from the nearest cached coarser tile.
            auto takePlaceholder = [&] {
                qn_ptr<qn_zoom_tile_base> placeholder;
                if (! findPlaceholderTile (displayedLayer.get(), key, placeholder))
                    return false;
                entry.tile = std::move (placeholder);
                entry.placeholder = true;
                entry.scratch = scratch;
                entry.render (rotation, getFilters(), inLevelZoom, smoothMagnified);
                return true;
            };
            auto askLayer = [&] {
                qn_ptr<qn_zoom_tile_base> tile;
                displayedLayer->getTile (key, &tile, false);
                if (tile == nullptr)
                    return false;
                if (takeArrivedTile (entry, tile.get()))
                    repaintTileArea (bounds);
                return true;
            };

            // A new entry takes the layer's tile or a placeholder but makes no request yet; if it
            // is still missing, the repaint queued below requests it on the next paint.
            if (! existed)
            {
                if (! askLayer())
                    takePlaceholder();
            }
            else if (! entry.hasImage())
            {
                // A known entry without an image renders its tile, takes an arrived tile or a
                // placeholder, and only then requests it and paints its area again, unless it is
                // unreadable.
                if (entry.tile != nullptr)
                    renderEntry (entry);
                else if (! askLayer() && ! takePlaceholder())
                {
                    displayedLayer->requestTile (key);
                    if (! entry.unreadable)
                        repaintTileArea (bounds);
                }
            }

            // A tile that will not come is drawn as such, whatever stood in
            // for it, and waits for nothing.
            if (entry.unreadable)
                UnreadableTile::paint (g, bounds);
            else if (entry.hasImage())
            {
                g.drawImageAt (entry.renderedImage, bounds.getX(), bounds.getY());
                paintOverEntry (g, entry, bounds);
            }
            else if (thumbnailView)
            {
                g.setColour (juce::Colours::white);
                g.fillRect (origin.x, origin.y, displayedWidth, displayedHeight);
            }
            else
                repaintTileArea (bounds);
        }

    g.setColour (juce::Colours::black);
    // The frame is drawn inside the margins over the tiles.
    drawFrame (g, marginX, marginY, w, h);

    // The caption fills the bottom 24 pixels of the area inside the margins.
    if (caption.isNotEmpty())
        g.drawFittedText (caption, juce::Rectangle<int> (1, h - 24, w - 2, 24), juce::Justification::centred, 1);
}
