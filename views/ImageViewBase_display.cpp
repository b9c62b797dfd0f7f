// What others ask of a view beyond loading and painting: its display
// parameters, the filters attached to it and their saved states, the pixel
// readout under the pointer, and rendering a part of the painted image for
// the magnifier and the clipboard.

#include "views/ImageViewBase.h"

#include "core/qn_stream.h"
#include "views/ImageSettingsFile.h"
#include "views/UnreadableTile.h"
#include "views/ViewReadout.h"

#include <algorithm>
#include <cstring>

//==============================================================================
void ImageViewBase::setRotation (int quarterTurns)
{
    // Masks the value into 0 to 3 so any whole number of turns maps onto one of the four
    // rotations. For example, 5 becomes 1, and -1 becomes 3: a quarter turn anticlockwise equals
    // three clockwise.
    quarterTurns &= 3;
    if (quarterTurns == rotation)
        return;
    applyRotation (quarterTurns);
    // Announced only after applyRotation has stored the new value, so listeners that read the view
    // back see the new rotation.
    notifyRotationChanged (rotation);
}

void ImageViewBase::setChannel (int32_t newChannel)
{
    if (newChannel == channel)
        return;
    channel = newChannel;
    // The entries stay in the map, unlike after a rotation. Each loses its rendered image and
    // takes the new channel and grayscale flag, so paint renders it again with them.
    for (auto& [key, entry] : tileMap)
    {
        entry.dropImage();
        entry.channel = channel;
        entry.grayscale = grayscale;
    }
    // Both values go out together, so listeners of either change see the pair as it now stands.
    notifyChannelChanged (channel, grayscale);
    repaint();
}

void ImageViewBase::setGrayscale (bool newGrayscale)
{
    if (newGrayscale == grayscale)
        return;
    // Same pass as setChannel: every entry is rendered again with the current channel and the new
    // flag.
    grayscale = newGrayscale;
    for (auto& [key, entry] : tileMap)
    {
        entry.dropImage();
        entry.channel = channel;
        entry.grayscale = grayscale;
    }
    notifyChannelChanged (channel, grayscale);
    repaint();
}

void ImageViewBase::setSmoothMagnified (bool smooth)
{
    if (smooth == smoothMagnified)
        return;
    smoothMagnified = smooth;
    // Only magnified tiles are interpolated; the others look the same.
    if (inLevelZoom > 100)
    {
        // The whole map is cleared rather than each image dropped, so the entries are made again
        // from the visible area. At or below 100 % the stored flag only affects later renders.
        tileMap.clear();
        repaint();
    }
}

//==============================================================================
ImageFilter* ImageViewBase::findLevelsFilter()
{
    // Compares ids as C strings and returns the first match in the order getFilters gives; null
    // when no filter carries the levels id.
    for (const auto& filter : getFilters())
        if (std::strcmp (filter->getId(), levelsFilterId) == 0)
            return filter.get();
    return nullptr;
}

bool ImageViewBase::prepareFilter (ImageFilter* filter)
{
    if (filter == nullptr || displayedLayer == nullptr)
        return false;

    // Follows coarserRef until it returns null. The size and tile size the filter gets are the
    // coarsest layer's, whichever layer is displayed.
    qn_ptr<qn_tile_layer> coarsest = displayedLayer;
    while (auto coarser = coarsest->coarserRef())
        coarsest = std::move (coarser);

    int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    coarsest->getSize (width, height);
    coarsest->getTileSize (tileWidth, tileHeight);
    // Without a loader the filter is offered type -1 and may refuse it.
    const int type = loader != nullptr ? loader->getPixelType (0, imageIndex) : -1;
    // A refusal returns before the channel and source are set, so a refused filter is left as it
    // was.
    if (! filter->setPixelType (width, height, tileWidth, tileHeight, type))
        return false;
    filter->setChannel (channel);
    // The source is the displayed layer, not the coarsest one whose size was reported.
    filter->setSource (displayedLayer.get());
    return true;
}

void ImageViewBase::storeFilterState (const juce::String& id, const juce::MemoryBlock& block)
{
    savedFilterStates.store (id, block);
}

void ImageViewBase::loadFilterStates (ImageSettingsFile& file)
{
    const juce::String levelsKey = juce::String (FilterStateMap::keyPrefix) + levelsFilterId;
    for (const juce::String& key : file.getAllKeys())
    {
        bool decoded = false;
        juce::MemoryBlock block;
        // Every key is offered to readEntry. Only a key that reads, decodes to a block and equals
        // the levels key goes on to build a filter.
        if (! savedFilterStates.readEntry (key, file.getValue (key), decoded, block) || ! decoded || key != levelsKey)
            continue;

        // A state the filter refuses (short, not finite, made for data of
        // another width) attaches nothing; its text stays for writing back.
        auto& makeLevelsFilter = levelsFilterMaker();
        // The maker is tested before it is called, so an unset maker attaches nothing. adopt makes
        // the pointer own the new filter.
        auto filter = qn_ptr<ImageFilter>::adopt (makeLevelsFilter ? makeLevelsFilter() : nullptr);
        qn_ptr<qn_stream> stream;
        // Any failure in this chain skips the key: no filter, prepareFilter refusing the view's
        // data, no memory stream over the block, or loadState rejecting the bytes.
        if (filter == nullptr || ! prepareFilter (filter.get())
            || createMemoryStream (stream, static_cast<const uint8_t*> (block.getData()), uint32_t (block.getSize())) != StreamResult_Ok
            || stream == nullptr || ! filter->loadState (stream.get()))
            continue;
        // The filter is attached only once its state has loaded.
        addFilter (filter.get());
    }
}

LevelsFilterMaker& levelsFilterMaker()
{
    // A function-local static, built on first call and shared by every caller, so a maker set once
    // serves all views.
    static LevelsFilterMaker maker;
    return maker;
}

void ImageViewBase::saveViewSettings (ImageSettingsFile& file)
{
    // The rotation is written as a plain int, 0 to 3.
    file.setValue (ImageSettingsKeys::rot, int (rotation));
    // Writes whatever savedFilterStates hands back for writing, including states no attached
    // filter uses.
    for (const auto& [key, value] : savedFilterStates.valuesToWrite())
        file.setValue (key, value);
}

//==============================================================================
namespace
{
    // The grid axes of the painted image, scaled.
    GridAxis columnAxis (const ViewGeometry& g) { return { g.getScaledFirstColumnWidth(), g.getScaledTileWidth(), g.getColumns() }; }
    // Both axes use the scaled sizes, so locateOnAxis works in painted pixels. The first column or
    // row can be narrower than the rest.
    GridAxis rowAxis (const ViewGeometry& g) { return { g.getScaledFirstRowHeight(), g.getScaledTileHeight(), g.getRows() }; }
}

bool ImageViewBase::readoutEntry (juce::Point<int> point, ViewTile& outCopy, juce::Point<int>& inTile, juce::Point<int>& displayed)
{
    if (displayedLayer == nullptr)
        return false;
    const ViewGeometry geometry = currentGeometry();
    if (! geometry.isValid())
        return false;

    // Moves the point from view to painted-image coordinates. For example, (15, 8) with margins of
    // 10 gives x = 5 and y = -2, which lies in the top margin and fails below.
    const int x = point.x - marginX;
    const int y = point.y - marginY;
    if (x < 0 || y < 0 || x >= geometry.getDisplayedWidth() || y >= geometry.getDisplayedHeight())
        return false;

    int column = 0, row = 0;
    // Gives the column and row under the point, and the offset inside that painted tile in inTile.
    if (! locateOnAxis (x, columnAxis (geometry), column, inTile.x) || ! locateOnAxis (y, rowAxis (geometry), row, inTile.y))
        return false;

    // Map keys are ordered level, row, column; an area the view has not made an entry for fails
    // the readout.
    const auto it = tileMap.find ({ displayedLayer->getLevel(), row, column });
    if (it == tileMap.end())
        return false;

    // A copy: the entry's own image stays as painted. A placeholder's
    // pixels are a coarser tile's or the thumbnail's, not this layer's.
    outCopy = it->second;
    outCopy.dropImage();
    if (outCopy.tile == nullptr || outCopy.placeholder)
    {
        qn_ptr<qn_zoom_tile_base> tile;
        // Asks the layer for its cached tile. When the layer has none, the readout fails instead
        // of waiting for it.
        displayedLayer->getTile (layerKeyOf (geometry, outCopy), &tile, false);
        if (tile == nullptr)
            return false;
        outCopy.placeholder = false;
        // The tile counts as full resolution when the displayed layer has no finer layer, the same
        // test the render paths use.
        outCopy.setTile (tile.get(), displayedLayer->getFiner() == nullptr);
    }
    displayed = { x, y };
    return true;
}

bool ImageViewBase::readPixelColour (juce::Point<int>& point, juce::Colour& colour)
{
    ViewTile copy;
    juce::Point<int> inTile, displayed;
    if (! readoutEntry (point, copy, inTile, displayed))
        return false;

    // The stored pixel under the pointer, whatever the zoom: not the
    // rendered colour, which smoothing blends with its neighbours when
    // magnifying and which shrinking averages; and before filters.
    qn_ptr<imageContainer> pixels;
    // The tile's stored pixels must be allocated; a tile without a container gives no readout.
    if (! copy.getTileContainer (pixels) || pixels == nullptr || ! pixels->isAllocated())
        return false;
    int tx = 0, ty = 0;
    // Maps the offset inside the painted tile back through the in-level zoom and rotation to a
    // pixel of the stored tile.
    if (! storedTilePixel (inTile.x, inTile.y, inLevelZoom, rotation, pixels->getWidth(), pixels->getHeight(), tx, ty))
        return false;
    uint8_t rgb[3] = {};
    if (! storedPixelColour (pixels->peekData(), pixels->getStep(), pixels->getType(), tx, ty, rgb))
        return false;

    uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
    // Red, green and blue display channels keep only their own component. Every other channel, and
    // the grayscale flag, leaves all three as stored.
    switch (channel)
    {
        case DisplayChannel_Red:   g = b = 0; break;
        case DisplayChannel_Green: r = b = 0; break;
        case DisplayChannel_Blue:  r = g = 0; break;
        default: break;
    }
    colour = juce::Colour (r, g, b);
    point = { readoutCoordinate (displayed.x, inLevelZoom), readoutCoordinate (displayed.y, inLevelZoom) };
    return true;
}

bool ImageViewBase::readPixel16 (juce::Point<int>& point, uint16_t values[3])
{
    ViewTile copy;
    juce::Point<int> inTile, displayed;
    if (! readoutEntry (point, copy, inTile, displayed))
        return false;

    qn_ptr<imageContainer> pixels;
    // The container is the stored tile's, so 16-bit samples are read as they are, without scaling
    // to 8 bits.
    if (! copy.getTileContainer (pixels))
        return false;
    const int type = pixels->getType();
    // Only 16-bit gray and RGB tiles answer; any other type returns false.
    if (type != PixelType_Gray16 && type != PixelType_RGB16)
        return false;

    int tx = 0, ty = 0;
    if (! storedTilePixel (inTile.x, inTile.y, inLevelZoom, rotation, pixels->getWidth(), pixels->getHeight(), tx, ty))
        return false;

    // Read without the container's lock, as rendering does: nothing writes
    // a tile's pixels once it is in the cache.
    const int samples = type == PixelType_Gray16 ? 1 : 3;
    const auto* row = reinterpret_cast<const uint16_t*> (pixels->peekData() + ptrdiff_t (ty) * pixels->getStep());
    const uint16_t* p = row + ptrdiff_t (tx) * samples;
    // A gray tile's single sample fills all three values. For example, 1200 becomes {1200, 1200,
    // 1200}.
    for (int c = 0; c < 3; ++c)
        values[c] = samples == 1 ? p[0] : p[c];

    // Grayscale keeps all three samples. Otherwise the 16-bit colour channels zero the other two:
    // Green16 on {100, 200, 300} gives {0, 200, 0}.
    if (! grayscale)
    {
        const int keep = channel == DisplayChannel_Red16 ? 0 : channel == DisplayChannel_Green16 ? 1 : channel == DisplayChannel_Blue16 ? 2 : -1;
        if (keep >= 0)
            for (int c = 0; c < 3; ++c)
                if (c != keep)
                    values[c] = 0;
    }

    // At or below 100 % the point stays in painted pixels; only a magnified view converts it to
    // layer pixels.
    point = displayed;
    if (inLevelZoom > 100)
        point = { readoutCoordinate (displayed.x, inLevelZoom), readoutCoordinate (displayed.y, inLevelZoom) };
    return true;
}

void ImageViewBase::viewToImagePosition (juce::Point<int>& point)
{
    const ViewGeometry geometry = currentGeometry();
    if (displayedLayer == nullptr || ! geometry.isValid())
    {
        point = { -1, -1 };
        return;
    }
    // Each axis is converted with the layer's scale and the in-level zoom, measured against the
    // unscaled first-column or first-row size and tile size.
    const int scale = displayedLayer->getScale();
    point = { viewToImageAxis (point.x, scale, inLevelZoom, geometry.getFirstColumnWidth(), geometry.getTileWidth()),
              viewToImageAxis (point.y, scale, inLevelZoom, geometry.getFirstRowHeight(), geometry.getTileHeight()) };
}

//==============================================================================
bool ImageViewBase::renderToImage (juce::Rectangle<int> area, juce::Graphics& g, juce::Image& target, bool& incomplete,
                                   std::vector<juce::Rectangle<int>>* unreadable)
{
    // The outputs are reset first, so an early false leaves incomplete false and unreadable empty.
    incomplete = false;
    if (unreadable != nullptr)
        unreadable->clear();
    const ViewGeometry geometry = currentGeometry();
    const juce::Rectangle<int> image (0, 0, geometry.getDisplayedWidth(), geometry.getDisplayedHeight());
    if (displayedLayer == nullptr || ! geometry.isValid() || ! target.isValid() || area.getIntersection (image).isEmpty())
    {
        // On this path the caller's graphics context is filled white, not target.
        g.fillAll (juce::Colours::white);
        return false;
    }

    target.clear (target.getBounds(), juce::Colours::white);
    juce::Graphics into (target);

    // A tile that will not come is drawn as the view draws it, whatever
    // stood in for it; the caller learns where, to draw the hatch again at
    // its own scale when it enlarges the picture.
    auto hatch = [&] (juce::Point<int> at, int column, int row) {
        // The hatch covers the tile's painted size, clipped to target; a tile wholly outside
        // target records nothing.
        const juce::Rectangle<int> place = juce::Rectangle<int> (at.x, at.y, geometry.columnWidth (column), geometry.rowHeight (row))
                                               .getIntersection (target.getBounds());
        if (place.isEmpty())
            return;
        UnreadableTile::paint (into, place);
        if (unreadable != nullptr)
            unreadable->push_back (place);
    };

    const int level = displayedLayer->getLevel();
    const bool fullResolution = displayedLayer->getFiner() == nullptr;
    const TileRange range = geometry.tileRange (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
        {
            // Tile positions are taken relative to the area's corner, so the area's top-left lands
            // at target's (0, 0).
            const juce::Point<int> at (geometry.columnPosition (column) - area.getX(), geometry.rowPosition (row) - area.getY());
            const auto it = tileMap.find ({ level, row, column });
            // An entry marked unreadable wins over any image it holds, so a placeholder never
            // stands in for it.
            if (it != tileMap.end() && it->second.unreadable)
            {
                it->second.visible = true;
                hatch (at, column, row);
                continue;
            }
            // This can be a placeholder's image. renderToContainer does not take placeholders from
            // the map.
            if (it != tileMap.end() && it->second.hasImage())
            {
                it->second.visible = true;
                into.drawImageAt (it->second.renderedImage, at.x, at.y);
                continue;
            }

            // Rendered aside: the map only holds what the view itself shows.
            ViewTile temporary (column, row, level, -1);
            temporary.channel = channel;
            temporary.grayscale = grayscale;
            const TileKey key = layerKeyOf (geometry, temporary);
            qn_ptr<qn_zoom_tile_base> tile;
            // Only the cached tile is used here. A missing one is either known unreadable
            // (hatched) or requested, with incomplete set so the caller can try again.
            displayedLayer->getTile (key, &tile, false);
            if (tile == nullptr)
            {
                if (displayedLayer->isTileUnreadable (key))
                {
                    hatch (at, column, row);
                    continue;
                }
                displayedLayer->requestTile (key);
                incomplete = true;
                continue;
            }
            temporary.setTile (tile.get(), fullResolution);
            // Borders come from the map's neighbours, so tile seams look as they do in the view.
            exchangeBorders (temporary);
            temporary.scratch = scratch;
            // A failed render leaves the place white and does not set incomplete.
            if (temporary.render (rotation, getFilters(), inLevelZoom, smoothMagnified))
                into.drawImageAt (temporary.renderedImage, at.x, at.y);
        }
    return true;
}

bool ImageViewBase::readTileForCopy (const TileKey& key, qn_ptr<qn_zoom_tile_base>& out)
{
    // A tile the workers gave up is not read again; a read that fails here
    // is tried as often as the workers try theirs before it is given up too.
    if (displayedLayer->isTileUnreadable (key))
        return false;
    // One read plus the configured retries, with a negative setting counting as none. A setting of
    // 2 gives three blocking reads.
    const int attempts = 1 + std::max (0, tileTiming().failedReadRetries.load());
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        // Reset before each try, so a failed read leaves nothing from an earlier attempt.
        out = nullptr;
        getTileBlocking (displayedLayer.get(), key, &out);
        if (out != nullptr)
            return true;
    }
    return false;
}

bool ImageViewBase::renderToContainer (juce::Rectangle<int> area, imageContainer* container)
{
    const ViewGeometry geometry = currentGeometry();
    if (displayedLayer == nullptr || container == nullptr || ! geometry.isValid())
        return false;
    // Clips the area to the painted image. An area (-20, 0, 100, 50) on an 80 x 50 image gives the
    // part (0, 0, 80, 50).
    const juce::Rectangle<int> part = area.getIntersection ({ 0, 0, geometry.getDisplayedWidth(), geometry.getDisplayedHeight() });
    if (part.isEmpty() || ! container->create (PixelType_BGR, part.getWidth(), part.getHeight(), false))
        return false;

    uint8_t* data = nullptr;
    int step = 0;
    // From here, every return unlocks the container first.
    container->lock (data, step);

    // Where the painted image's corner lies in the view: the hatch is
    // anchored at the view's origin, and the copy holds the same pixels.
    const juce::Point<int> origin = paintOrigin (geometry);
    const int level = displayedLayer->getLevel();
    const bool fullResolution = displayedLayer->getFiner() == nullptr;
    const TileRange range = geometry.tileRange (part.getX(), part.getY(), part.getWidth(), part.getHeight());
    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
        {
            ViewTile temporary (column, row, level, -1);
            juce::Image hatch;
            const juce::Image* rendered = nullptr;
            const juce::Point<int> position (geometry.columnPosition (column), geometry.rowPosition (row));
            auto takeHatch = [&] {
                // The hatch is placed at its view position, so its pattern lines up pixel for
                // pixel with the one the view paints.
                hatch = UnreadableTile::picture (geometry.columnWidth (column), geometry.rowHeight (row), origin + position);
                rendered = &hatch;
            };

            const auto it = tileMap.find ({ level, row, column });
            if (it != tileMap.end() && it->second.unreadable)
                takeHatch();
            else if (it != tileMap.end() && it->second.hasImage() && ! it->second.placeholder)
                rendered = &it->second.renderedImage;
            else
            {
                temporary.channel = channel;
                temporary.grayscale = grayscale;
                qn_ptr<qn_zoom_tile_base> tile;
                // A blocking read with retries; a tile that stays unreadable is copied as the
                // hatch.
                if (! readTileForCopy (layerKeyOf (geometry, temporary), tile))
                    takeHatch();
                else
                {
                    temporary.setTile (tile.get(), fullResolution);
                    temporary.scratch = scratch;
                    if (! temporary.render (rotation, getFilters(), inLevelZoom, smoothMagnified))
                    {
                        container->unlock();
                        return false;
                    }
                    rendered = &temporary.renderedImage;
                }
            }
            if (rendered == nullptr || ! rendered->isValid())
            {
                container->unlock();
                return false;
            }

            // The tile's area uses the rendered image's size, so the clip follows what was
            // actually drawn.
            const juce::Rectangle<int> tileArea (position.x, position.y, rendered->getWidth(), rendered->getHeight());
            const juce::Rectangle<int> copy = tileArea.getIntersection (part);
            if (copy.isEmpty())
                continue;
            const juce::Image::BitmapData bitmap (*rendered, juce::Image::BitmapData::readOnly);
            // The rows are copied byte for byte into the BGR container, so the rendered image must
            // hold exactly 3 bytes per pixel.
            if (bitmap.pixelStride != 3)
            {
                container->unlock();
                return false;
            }
            // The destination is offset from the part's corner and the source from the tile's.
            // With part x = 100 and a tile at x = 96, the copy starts at destination byte 0 and
            // source pixel 4.
            for (int y = copy.getY(); y < copy.getBottom(); ++y)
                std::memcpy (data + ptrdiff_t (y - part.getY()) * step + ptrdiff_t (copy.getX() - part.getX()) * 3,
                             bitmap.getPixelPointer (copy.getX() - tileArea.getX(), y - tileArea.getY()),
                             size_t (copy.getWidth()) * 3);
        }

    container->unlock();
    return true;
}

//==============================================================================
void ImageViewBase::mouseDown (const juce::MouseEvent& e)
{
    // Passes the press on only when forwarding is on and a parent exists, with the event in the
    // parent's coordinates; otherwise the view ignores it.
    if (auto* parent = getParentComponent(); parent != nullptr && forwardMouse)
        parent->mouseDown (e.getEventRelativeTo (parent));
}

void ImageViewBase::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent(); parent != nullptr && forwardMouse)
        parent->mouseDrag (e.getEventRelativeTo (parent));
}

void ImageViewBase::mouseUp (const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent(); parent != nullptr && forwardMouse)
        parent->mouseUp (e.getEventRelativeTo (parent));
}
