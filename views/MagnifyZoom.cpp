/*
 * The magnifier lens component. Attaching a view clones the main view's level chain onto the same
 * tile threads, shown through a separate ImageViewBase, and the change handlers copy the main
 * view's rotation, channel, filters and zoom onto that clone. Each paint asks
 * MagnifierLogic::planPaint which path to take and renders into outputImage or scaledImage. It
 * then draws the result, hatches unreadable tiles and adds a green outline. tick polls tiles,
 * trims memory every hundredth call and repaints after an incomplete paint. Placement, dragging
 * and the right-click factor menu keep the lens inside its viewport and remember where the user
 * left it.
 */
#include "views/MagnifyZoom.h"

#include "platform/gui/UserDialogs.h"
#include "platform/qn_resize.h"
#include "views/ImageView.h"
#include "views/UnreadableTile.h"

#include <atomic>

namespace
{
    // Counts the lenses that exist, for liveInstances; it is atomic so any thread can read it.
    std::atomic<int> liveLenses { 0 };

    const juce::Colour outlineColour (0, 255, 0);
}

MagnifyZoom::MagnifyZoom()
{
    ++liveLenses;
    // The lens has a fixed 160 x 128 size; layout and painting read it back through getWidth and
    // getHeight.
    setSize (MagnifierLogic::lensWidth, MagnifierLogic::lensHeight);
    setOpaque (false);
}

MagnifyZoom::~MagnifyZoom()
{
    // The lens view dismantles its clone: the shared threads lose the
    // lens's requests and results and keep serving the main chain.
    lensView = nullptr;
    --liveLenses;
}

int MagnifyZoom::liveInstances()
{
    return liveLenses.load();
}

//==============================================================================
void MagnifyZoom::attachView (ImageView* view)
{
    mainView = view;
    // Any previous clone is dismantled before a new one is built or the view is dropped.
    lensView = nullptr;

    qn_tileloader_base* loader = view != nullptr ? view->getLoader() : nullptr;
    qn_tile_layer* mainRoot = view != nullptr ? view->getChainRoot() : nullptr;
    // Without a loader or chain root, the lens has no view of its own, and paint draws nothing,
    // not even the outline.
    if (loader != nullptr && mainRoot != nullptr)
    {
        const int image = view->getImageIndex();
        int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
        // The root layer takes its size from the loader's level 0 and its tile size from the
        // image.
        loader->getLevelSize (0, image, width, height);
        loader->getTileSize (image, tileWidth, tileHeight);

        auto root = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
        root->addRef();
        root->setSize (width, height);
        root->setTileSize (tileWidth, tileHeight);
        root->updateGeometry();

        qn_tile_thread_list threads;
        // The main chain's threads are collected so the clone requests tiles from them; the list
        // is released below on both outcomes.
        collectChainThreads (threads, mainRoot);
        if (cloneLevelChain (root.get(), threads, Requester_Magnifier))
        {
            lensView = std::make_unique<ImageViewBase>();
            lensView->setShowsOthersFilters (true);
            lensView->setLoader (image, loader);
            // The layer is set before pickLevel, because finestLevel walks from the displayed
            // layer.
            lensView->setLayer (root.get());
            lensView->setChainOwner (ImageViewBase::ChainOwner::clonedChain);

            // Filters are added by pointer, so later filterChanged calls reach the same objects.
            for (const auto& filter : view->getFilters())
                lensView->addFilter (filter.get());

            pickLevel (MagnifierLogic::levelAtAttach (mainLevel(), factor, finestLevel()));
            lensView->setChannel (view->getChannel());
            lensView->setGrayscale (view->isGrayscale());
            lensView->setRotation (view->getRotation());
        }
        else
        {
            // What was linked before the failure shares the main threads:
            // it is dismantled, never shut down.
            shutdownClonedChain (root.get());
        }
        releaseThreadList (threads);
    }

    // parentSizeChanged runs again because placement depends on whether a main view is attached.
    repaintPending = false;
    parentSizeChanged();
    repaint();
}

int MagnifyZoom::getLensLevel() const
{
    if (lensView == nullptr || lensView->getDisplayedLayer() == nullptr)
        return -1;
    return lensView->getDisplayedLayer()->getLevel();
}

int MagnifyZoom::mainLevel() const
{
    if (mainView == nullptr || mainView->getDisplayedLayer() == nullptr)
        return -1;
    return mainView->getDisplayedLayer()->getLevel();
}

// Walks finerRef from the displayed layer to the last one; 0 when the lens shows no layer.
int MagnifyZoom::finestLevel() const
{
    qn_tile_layer* layer = lensView != nullptr ? lensView->getDisplayedLayer() : nullptr;
    if (layer == nullptr)
        return 0;
    qn_ptr<qn_tile_layer> finest (layer);
    while (auto finer = finest->finerRef())
        finest = std::move (finer);
    return finest->getLevel();
}

void MagnifyZoom::pickLevel (int levelIndex)
{
    if (lensView != nullptr)
        lensView->selectLevel (levelIndex);
}

//==============================================================================
void MagnifyZoom::rotationChanged (int32_t rotation)
{
    if (lensView != nullptr)
        lensView->setRotation (rotation);
    repaint();
}

void MagnifyZoom::channelChanged (int32_t channel, bool grayscale)
{
    if (lensView != nullptr)
    {
        lensView->setChannel (channel);
        lensView->setGrayscale (grayscale);
    }
    repaint();
}

// The zoom values are ignored: the level is recomputed from the main view's current level and the
// factor.
void MagnifyZoom::zoomChanged (double, double)
{
    if (lensView != nullptr && mainView != nullptr)
        pickLevel (MagnifierLogic::levelOnZoom (mainLevel(), factor, finestLevel()));
    repaint();
}

void MagnifyZoom::filterAdded (ImageFilter* filter)
{
    if (lensView != nullptr)
        lensView->addFilter (filter);
    repaint();
}

void MagnifyZoom::filterRemoved (ImageFilter* filter)
{
    if (lensView != nullptr)
        lensView->removeFilter (filter);
    repaint();
}

void MagnifyZoom::filterChanged (ImageFilter* filter)
{
    if (lensView != nullptr)
        lensView->updateFilter (filter);
    repaint();
}

//==============================================================================
void MagnifyZoom::ensureImages()
{
    // Images are reallocated only when the size changes; a 160 x 128 lens gives a 213 x 170 scaled
    // image, and new images start cleared.
    const int w = getWidth(), h = getHeight();
    if (outputImage.getWidth() != w || outputImage.getHeight() != h)
        outputImage = juce::Image (juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    const int sw = MagnifierLogic::scaledWidth (w), sh = MagnifierLogic::scaledHeight (h);
    if (scaledImage.getWidth() != sw || scaledImage.getHeight() != sh)
        scaledImage = juce::Image (juce::Image::RGB, sw, sh, true, juce::SoftwareImageType());
}

bool MagnifyZoom::enlargeMainPixels (const MagnifierLogic::PaintPlan& plan)
{
    const juce::Rectangle<int> part = plan.scaledPart;
    // Returns false, with the output untouched, when there is nothing to read or either image is
    // missing.
    if (part.isEmpty() || ! outputImage.isValid() || ! scaledImage.isValid())
        return false;
    const juce::Image::BitmapData from (scaledImage, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData into (outputImage, juce::Image::BitmapData::writeOnly);
    // The resampler is given 3 bytes per pixel, so any other layout is refused.
    if (from.pixelStride != 3 || into.pixelStride != 3)
        return false;
    // The cubic B-spline: smooth, without the ringing of sharper kernels.
    const qn_imaging::ResampleFilter cubic { qn_imaging::ResampleKernel::Cubic, 1.0, 0.0 };
    // Reads only scaledPart of the scaled image and stretches it over the whole output image.
    return qn_imaging::resample8u (from.getPixelPointer (part.getX(), part.getY()), from.lineStride, part.getWidth(),
                                   part.getHeight(), into.getPixelPointer (0, 0), into.lineStride, into.width,
                                   into.height, 3, cubic);
}

void MagnifyZoom::paint (juce::Graphics& g)
{
    // Without a lens view or a main view, not even the outline is drawn.
    if (lensView == nullptr || mainView == nullptr)
        return;
    ensureImages();

    // The plan is rebuilt on each paint from the current target, levels and size.
    const MagnifierLogic::PaintPlan plan = MagnifierLogic::planPaint (getLensLevel(), mainLevel(), factor, target.x, target.y,
                                                                      getWidth(), getHeight());
    bool incomplete = false;
    // Tiles that will not come: drawn as the unreadable hatch, again at the
    // lens's scale where the picture was enlarged.
    std::vector<juce::Rectangle<int>> unreadable;
    // Maps each unreadable rectangle from scaled-image coordinates into the lens before hatching
    // it.
    auto hatchEnlarged = [&] {
        for (const auto& part : unreadable)
            UnreadableTile::paint (g, MagnifierLogic::scaledToLens (plan, part));
    };
    switch (plan.kind)
    {
        case MagnifierLogic::PaintKind::nothing:
            return;

        case MagnifierLogic::PaintKind::lensLevel:
            // The lens renders with the main view's in-level zoom.
            lensView->setInLevelZoom (mainView->getInLevelZoom());
            // No unreadable list is passed on this path, so no hatch is drawn.
            if (lensView->renderToImage (plan.source, g, outputImage, incomplete))
                g.drawImageAt (outputImage, 0, 0);
            break;

        case MagnifierLogic::PaintKind::mainEnlarged:
            // The main view's pixels around the target are rendered into the scaled image, then
            // enlarged into the output.
            if (mainView->renderToImage (plan.source, g, scaledImage, incomplete, &unreadable))
            {
                // When the resize cannot be made, the lens shows what it
                // showed before.
                enlargeMainPixels (plan);
                g.drawImageAt (outputImage, 0, 0);
                hatchEnlarged();
            }
            break;

        case MagnifierLogic::PaintKind::lensScaled:
            lensView->setInLevelZoom (mainView->getInLevelZoom());
            if (lensView->renderToImage (plan.source, g, scaledImage, incomplete, &unreadable) && ! plan.scaledPart.isEmpty()
                && ! plan.destination.isEmpty())
            {
                const auto& s = plan.scaledPart;
                const auto& d = plan.destination;
                // Scales scaledPart into destination, which fills the whole lens unless the part
                // was cut.
                g.drawImage (scaledImage, d.getX(), d.getY(), d.getWidth(), d.getHeight(), s.getX(), s.getY(), s.getWidth(),
                             s.getHeight());
                hatchEnlarged();
            }
            break;
    }
    // tick sees this flag and repaints once more tiles have arrived.
    if (incomplete)
        repaintPending = true;

    // The outline is drawn last, over the picture.
    g.setColour (outlineColour);
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================
void MagnifyZoom::tick()
{
    qn_tile_layer* layer = lensView != nullptr ? lensView->getDisplayedLayer() : nullptr;
    const bool exporting = mainView != nullptr && mainView->isExportRunning();
    // hasLevel is false when there is no lens view, so the trims below never run without one.
    const MagnifierLogic::TickCounter::Step step = ticks.tick (exporting, layer != nullptr, repaintPending);
    // Only an exporting hundredth tick stops here, skipping the poll as well.
    if (! step.poll)
        return;
    // The lens's whole chain, keeping what lies about the part it shows.
    if (step.trimCaches)
    {
        const MagnifierLogic::PaintPlan plan = MagnifierLogic::planPaint (getLensLevel(), mainLevel(), factor, target.x,
                                                                          target.y, getWidth(), getHeight());
        const bool showsLensLevel = plan.kind == MagnifierLogic::PaintKind::lensLevel
                                 || plan.kind == MagnifierLogic::PaintKind::lensScaled;
        const TileRange shown = lensView->getTileRange (plan.source, false);
        // When the lens shows its own level, the tiles under the plan's source are kept. For
        // mainEnlarged the source is in the main view's coordinates, so nothing is kept.
        lensView->trimLayerCaches (showsLensLevel ? &shown : nullptr);
    }
    if (step.trimResults)
        lensView->trimThreadResults();

    if (lensView != nullptr)
        lensView->pollTiles();
    // Cleared before repainting; a paint that is still incomplete sets it again.
    if (repaintPending)
    {
        repaintPending = false;
        repaint();
    }
}

void MagnifyZoom::setTarget (int x, int y)
{
    // An unchanged target causes no repaint.
    if (target == juce::Point<int> (x, y))
        return;
    target = { x, y };
    repaint();
}

//==============================================================================
void MagnifyZoom::parentSizeChanged()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    int thickness = 0;
    // The scrollbar allowance comes only from a juce::Viewport parent; any other parent gives 0.
    if (auto* viewport = dynamic_cast<juce::Viewport*> (parent))
        thickness = viewport->getScrollBarThickness();
    const MagnifierLogic::Placement p = MagnifierLogic::place (placement, parent->getWidth(), parent->getHeight(), thickness,
                                                               getWidth(), getHeight(), getPosition(), mainView != nullptr);
    if (p.move)
        setTopLeftPosition (p.x, p.y);
}

void MagnifyZoom::mouseMove (const juce::MouseEvent& e)
{
    if (dragging)
        return;
    // The move is passed on in the parent's coordinates, except during a drag.
    if (auto* parent = getParentComponent())
        parent->mouseMove (e.getEventRelativeTo (parent));
}

void MagnifyZoom::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    // Wholly inside at the top and left, at least 20 pixels inside at the
    // bottom and right.
    constrainer.setMinimumOnscreenAmounts (getHeight(), getWidth(), 20, 20);
    // Only a left press starts a drag.
    dragging = true;
    dragger.startDraggingComponent (this, e);
}

void MagnifyZoom::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
    {
        // The dragging cursor is set on each drag event.
        setMouseCursor (viewportParts().cursor (ViewportCursor::draggingHand));
        dragger.dragComponent (this, e, &constrainer);
    }
    // Drags are passed on as moves, whether or not this lens is being dragged.
    if (auto* parent = getParentComponent())
        parent->mouseMove (e.getEventRelativeTo (parent));
}

void MagnifyZoom::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;
        menu.addItem (2, "200%", true, factor == 2);
        menu.addItem (3, "300%", true, factor == 3);
        menu.addItem (4, "400%", true, factor == 4);
        // A dismissed menu or any other result is ignored by chooseFactor.
        chooseFactor (userDialogs().showPopupMenu (menu, this));
    }
    // Any button's release ends a drag: a left drag ends at the left release.
    if (dragging)
    {
        dragging = false;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        // The position left by the drag is remembered, so later resizes of the parent keep it.
        placement.rememberedX = getX();
        placement.rememberedY = getY();
    }
}

void MagnifyZoom::chooseFactor (int choice)
{
    // Ignores choices outside 2..4 and the factor already in use.
    if (choice < 2 || choice > 4 || choice == factor)
        return;
    factor = choice;
    // Calls zoomChanged so the lens level is recomputed for the new factor; the zoom values passed
    // are ignored there.
    zoomChanged (choice * 100.0, choice * 100.0);
}
