#include "views/ImageViewList.h"

#include "views/PreviewView.h"

#include "formats/qn_tileloader_base.h"
#include "platform/qn_test_events.h"
#include "tiles/qn_tile_layer.h"
#include "tiles/qn_tile_queue.h"
#include "tiles/qn_tile_scalelayer.h"
#include "views/ThumbnailSource.h"

#include <algorithm>

ImageViewList::ImageViewList()
    : listBox ("Filmstrip", this)
{
    // The rows are pictures on white, as a thumbnail still waiting for its
    // preview is.
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colours::white);
    addAndMakeVisible (listBox);
}

ImageViewList::~ImageViewList()
{
    listBox.setModel (nullptr);
}

void ImageViewList::setThumbnailSize (int size)
{
    thumbnailSize = size;
    resized();
}

void ImageViewList::resized()
{
    listBox.setBounds (getLocalBounds());
    listBox.setRowHeight (std::max (1, thumbnailSize + captionHeight));
}

//==============================================================================
std::unique_ptr<ImageViewBase> ImageViewList::createThumbnailView (qn_tileloader_base* loader, int imageIndex,
                                                                   qn_tile_layer* chainRoot, int viewId, int boxSize)
{
    if (loader == nullptr || chainRoot == nullptr)
        return nullptr;

    std::unique_ptr<ImageViewBase> view = std::make_unique<PreviewView>();

    int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    loader->getLevelSize (0, imageIndex, width, height);
    loader->getTileSize (imageIndex, tileWidth, tileHeight);
    qn_ptr<qn_tile_layer> root (new qn_tile_layer());
    root->setSize (width, height);
    root->updateGeometry();
    root->setTileSize (tileWidth, tileHeight);
    root->updateGeometry();

    // The thumbnail reads through the document's threads; without any there
    // is nothing to read with.
    qn_tile_thread_list threads;
    collectChainThreads (threads, chainRoot);
    if (threads.empty())
        return nullptr;
    const bool cloned = cloneLevelChain (root.get(), threads, Requester_Thumbnail);
    releaseThreadList (threads);
    if (! cloned)
    {
        // The clone shares the document's threads: it is taken apart, never
        // shut down (that would stop the document's readers).
        shutdownClonedChain (root.get());
        return nullptr;
    }
    view->setViewId (viewId);

    // The source layer: the chain's layers, full resolution first.
    std::vector<qn_ptr<qn_tile_layer>> layers;
    std::vector<ThumbnailLayerSize> sizes;
    for (qn_ptr<qn_tile_layer> layer = root; layer != nullptr; layer = layer->coarserRef())
    {
        ThumbnailLayerSize size;
        layer->getSize (size.width, size.height);
        sizes.push_back (size);
        layers.push_back (layer);
    }
    const ThumbnailSourceChoice choice = chooseThumbnailSource (sizes, boxSize);
    if (choice.source < 0 || choice.previewWidth <= 0 || choice.previewHeight <= 0)
    {
        shutdownClonedChain (root.get());
        return nullptr;
    }
    // The fitting layer and the coarser ones are not needed: their share of
    // the threads is withdrawn, the threads go on reading for the document.
    if (choice.firstDropped > 0)
        shutdownClonedChain (layers[static_cast<size_t> (choice.firstDropped)].get());
    qn_ptr<qn_tile_layer> source = layers[static_cast<size_t> (choice.source)];
    layers.clear();

    auto scale = qn_ptr<qn_tile_scalelayer>::adopt (createScaleLayer());
    int sourceWidth = 0, sourceHeight = 0, sourceTileWidth = 0, sourceTileHeight = 0;
    source->getSize (sourceWidth, sourceHeight);
    source->getTileSize (sourceTileWidth, sourceTileHeight);
    bool ready = scale != nullptr;
    if (ready)
    {
        // Each step is followed by the geometry; only the complete one counts.
        scale->setSize (sourceWidth, sourceHeight);
        scale->updateGeometry();
        scale->setTileSize (sourceTileWidth, sourceTileHeight);
        scale->updateGeometry();
        scale->setPreviewSize (choice.previewWidth, choice.previewHeight);
        ready = scale->updateGeometry();
        scale->setLevel (source->getLevel());
    }
    if (! ready)
    {
        shutdownClonedChain (root.get());
        return nullptr;
    }
    // Attaching lets go of whatever hung under the source.
    attachCoarserLayer (scale.get(), source.get());

    view->setLoader (imageIndex, loader);
    view->setLayer (scale.get());
    view->setChainOwner (ImageViewBase::ChainOwner::clonedChain);
    startPreview (scale.get());
    view->setThumbnailView (true);
    return view;
}

//==============================================================================
void ImageViewList::addThumbnail (qn_tileloader_base* loader, int imageIndex, qn_tile_layer* chainRoot, int viewId,
                                  const juce::String& title)
{
    if (loader == nullptr || chainRoot == nullptr)
        return;
    auto view = createThumbnailView (loader, imageIndex, chainRoot, viewId, thumbnailSize);
    if (view == nullptr)
        return;

    view->setCaption (title);
    thumbnails.push_back (std::move (view));
    listBox.updateContent();
    const int row = getNumThumbnails() - 1;
    listBox.selectRow (row);
    listBox.repaintRow (row);
    repaint();
}

int ImageViewList::findRow (int viewId) const
{
    for (size_t i = 0; i < thumbnails.size(); ++i)
        if (thumbnails[i]->getViewId() == viewId)
            return static_cast<int> (i);
    return -1;
}

void ImageViewList::removeThumbnail (int viewId)
{
    const int row = findRow (viewId);
    if (row < 0)
        return;
    // Unlinked first: painting during the chain's dismantling finds no row.
    std::unique_ptr<ImageViewBase> going = std::move (thumbnails[static_cast<size_t> (row)]);
    thumbnails.erase (thumbnails.begin() + row);
    going.reset();
    listBox.updateContent();
    repaint();
}

ImageViewBase* ImageViewList::findThumbnail (int viewId) const
{
    const int row = findRow (viewId);
    return row < 0 ? nullptr : thumbnails[static_cast<size_t> (row)].get();
}

ImageViewBase* ImageViewList::getThumbnail (int row) const
{
    return row >= 0 && row < getNumThumbnails() ? thumbnails[static_cast<size_t> (row)].get() : nullptr;
}

void ImageViewList::selectThumbnail (int viewId)
{
    const int row = findRow (viewId);
    if (row >= 0)
        listBox.selectRow (row);
}

void ImageViewList::refreshThumbnail (int viewId)
{
    ImageViewBase* view = findThumbnail (viewId);
    if (view == nullptr || view->getDisplayedLayer() == nullptr)
        return;
    int across = 0, down = 0;
    view->getDisplayedLayer()->getTileGrid (across, down);
    view->setVisibleTiles (0, 0, view->getDisplayedLayer()->getLevel(), across, down);
    view->fillPlaceholders();
}

void ImageViewList::pollThumbnails()
{
    for (size_t row = 0; row < thumbnails.size(); ++row)
    {
        if (thumbnails[row]->pollTiles())
            listBox.repaintRow (static_cast<int> (row));
        // Asked on every poll: the last tile may be in place by a poll that
        // brought nothing new (a placeholder replaced while the row was
        // not yet laid out), and the picture would never be told.
        if (qn_test_events::enabled())
            tellPictureShown (*thumbnails[row]);
    }
}

void ImageViewList::tellPictureShown (ImageViewBase& thumbnail)
{
    const int viewId = thumbnail.getViewId();
    if (! thumbnail.showsEveryVisibleTile() || std::find (picturesTold.begin(), picturesTold.end(), viewId) != picturesTold.end())
        return;
    picturesTold.push_back (viewId);
    // Told only once the screen has it.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    qn_test_events::post ("filmstrip-picture", thumbnail.getCaption().toStdString());
}

//==============================================================================
int ImageViewList::getNumRows()
{
    return getNumThumbnails();
}

void ImageViewList::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    ImageViewBase* view = getThumbnail (rowNumber);
    if (view == nullptr)
        return;

    // The thumbnail paints itself into the row: the picture centred, the
    // title in the bottom lines.
    if (view->getWidth() != width || view->getHeight() != height)
        view->setSize (width, height);
    {
        juce::Graphics::ScopedSaveState state (g);
        view->paint (g);
    }
    g.setColour (juce::Colours::black);
    g.drawRect (0, 0, width, height, rowIsSelected ? 2 : 1);
}

juce::Component* ImageViewList::refreshComponentForRow (int, bool, juce::Component* existing)
{
    // Rows are painted, never made of components.
    delete existing;
    return nullptr;
}

void ImageViewList::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (itemListener != nullptr && getThumbnail (row) != nullptr)
        itemListener->itemClicked (getThumbnail (row)->getViewId());
}
