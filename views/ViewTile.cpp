/*
 * Manages one tile-map entry's tile and its rendered image. init resets an entry to an empty
 * record. setTile holds a tile and, for some full-resolution pixel types, attaches a bordered
 * copy. render turns the held tile into an RGB toolkit image through renderTile, using the
 * bordered copy when magnified and the scratch copy when filtered. drawLabel writes the key on
 * that image. imagePixels and tilePixels feed the view's trim.
 */
#include "views/ViewTile.h"

#include "views/ViewZoom.h"

void ViewTile::init (int newColumn, int newRow, int newLevel, int newOrderIndex)
{
    tile = nullptr;
    scratch = nullptr;
    renderedImage = {};
    column = newColumn;
    row = newRow;
    level = newLevel;
    orderIndex = newOrderIndex;
    visible = false;
    placeholder = false;
    unreadable = false;
    smooth = true;
    channel = 3;
    grayscale = false;
    zoom = 100;
}

void ViewTile::setTile (qn_zoom_tile_base* newTile, bool fullResolution)
{
    tile.assign (newTile);
    if (! fullResolution || tile == nullptr)
        return;

    qn_ptr<imageContainer> pixels;
    qn_ptr<imageContainer> bordered;
    // Nothing is done when a bordered copy already exists or there are no allocated pixels, so
    // this path adds a border once per tile.
    if (tile->getBorderContainer (bordered) || ! tile->getContainer (pixels, -1) || ! pixels->isAllocated())
        return;

    const int type = tile->getType();
    if (type != PixelType_RGB && type != PixelType_Gray && type != PixelType_Gray16 && type != PixelType_RGB16)
        return;

    // The new container is attached only if cloning with a border succeeds.
    auto copy = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (copy != nullptr && copy->cloneWithBorder (pixels.get(), zoomTileBorder))
        tile->setBorderContainer (copy.get());
}

bool ViewTile::getTileContainer (qn_ptr<imageContainer>& out) const
{
    if (tile == nullptr)
        return false;
    return tile->getContainer (out, -1) && out != nullptr && out->isAllocated();
}

int64_t ViewTile::imagePixels() const
{
    return renderedImage.isValid() ? int64_t (renderedImage.getWidth()) * renderedImage.getHeight() : 0;
}

int64_t ViewTile::tilePixels() const
{
    if (tile == nullptr)
        return 0;
    int w = 0, h = 0;
    tile->getSize (w, h);
    return int64_t (w) * h;
}

bool ViewTile::render (int rotation, const std::vector<qn_ptr<ImageFilter>>& filters, int newZoom, bool smoothToUse)
{
    if (tile == nullptr)
        return false;

    zoom = newZoom;
    // Smoothing is a choice only when magnified; at 100 % and below it is always on.
    smooth = newZoom > 100 ? smoothToUse : true;

    int tileWidth = 0, tileHeight = 0;
    tile->getSize (tileWidth, tileHeight);

    // A magnification the view's memory bound does not allow (a lens set
    // to 300 % on 8192-pixel tiles) renders nothing rather than gigabytes.
    int width = 0, height = 0;
    if ((newZoom > 100 && ! magnificationFits (tileWidth, tileHeight, newZoom))
        || ! renderedTileSize (tileWidth, tileHeight, rotation, newZoom, width, height))
    {
        renderedImage = {};
        return false;
    }

    // Magnified, the bordered copy feeds the interpolation at the edges.
    qn_ptr<imageContainer> source;
    bool bordered = false;
    // The bordered copy is used only if it holds the whole tile plus a border on every side;
    // otherwise the plain pixels are used.
    if (newZoom > 100 && tile->getBorderContainer (source) && source != nullptr && source->isAllocated()
        && source->getWidth() >= tileWidth + 2 * zoomTileBorder && source->getHeight() >= tileHeight + 2 * zoomTileBorder)
        bordered = true;
    else if (! tile->getContainer (source, -1) || source == nullptr || ! source->isAllocated())
        return false;

    if (! filters.empty() && scratch != nullptr)
    {
        // The scratch is cloned from whichever source was chosen, so a bordered source stays
        // bordered and the offsets below still fit.
        if (! scratch->cloneFrom (source.get(), false))
            return false;
        for (const auto& filter : filters)
            filter->apply (scratch.get());
        source = scratch;
    }

    // An image shared with a copy of this entry keeps its pixels.
    if (! renderedImage.isValid() || renderedImage.getWidth() != width || renderedImage.getHeight() != height
        || renderedImage.getReferenceCount() > 1)
        renderedImage = juce::Image (juce::Image::RGB, width, height, false);

    // Read without taking the container's lock: the tile's pixels may be
    // read by other threads at the same time, and nothing here writes them.
    const uint8_t* data = source->peekData();
    const int step = source->getStep();

    TileRenderSource from;
    from.step = step;
    from.width = tileWidth;
    from.height = tileHeight;
    from.type = source->getType();
    from.data = data;
    if (bordered)
    {
        const int bytes = source->getBytesPerPixel();
        // data points at the tile's first pixel inside the border; around carries the border on
        // the two leading sides and whatever is left past the tile on the other two.
        from.data = data + ptrdiff_t (zoomTileBorder) * step + ptrdiff_t (zoomTileBorder) * bytes;
        from.around = { zoomTileBorder, zoomTileBorder,
                        source->getWidth() - zoomTileBorder - tileWidth, source->getHeight() - zoomTileBorder - tileHeight };
    }
    else if (source->getWidth() < tileWidth || source->getHeight() < tileHeight)
    {
        renderedImage = {};
        return false;
    }

    TileRenderOptions options;
    options.rotation = rotation;
    options.zoom = newZoom;
    options.smooth = smooth;
    options.channel = channel;
    options.grayscale = grayscale;

    // One workspace per thread is reused from render to render, so renders on different threads
    // never share it.
    static thread_local TileRenderWorkspace workspace;
    bool done = false;
    {
        // The bitmap's scope ends before the result is checked. Rendering is done only into a
        // 3-byte-per-pixel layout.
        juce::Image::BitmapData bitmap (renderedImage, juce::Image::BitmapData::writeOnly);
        if (bitmap.pixelStride == 3)
            done = renderTile (from, options, { bitmap.data, bitmap.lineStride, width, height }, workspace);
    }

    if (! done)
        renderedImage = {};
    return done;
}

void ViewTile::drawLabel()
{
    if (! renderedImage.isValid())
        return;

    int tileWidth = 0, tileHeight = 0;
    if (tile != nullptr)
        tile->getSize (tileWidth, tileHeight);

    // For example "2,1,0 (7)", or "2,1,0 (256x232)" without an order index.
    const juce::String text = orderIndex >= 0
        ? juce::String::formatted ("%d,%d,%d (%d)", column, row, level, orderIndex)
        : juce::String::formatted ("%d,%d,%d (%dx%d)", column, row, level, tileWidth, tileHeight);

    juce::Graphics g (renderedImage);
    g.setColour (juce::Colours::black);
    g.drawFittedText (text, juce::Rectangle<int> (0, renderedImage.getHeight() / 2, renderedImage.getWidth(), 32),
                      juce::Justification::centred, 1, 0.7f);
    // The outline uses the tile's unscaled size, not the rendered image's size.
    g.drawRect (juce::Rectangle<int> (0, 0, tileWidth, tileHeight), 2);
}
