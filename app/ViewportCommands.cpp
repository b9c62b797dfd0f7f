/*
 * Answers the command layer's questions about one viewport and forwards its commands to it. Each
 * method first checks that a viewport is set. Those that reach the view also check that the
 * viewport has one. With nothing set, queries return false, 0 or empty, and actions do nothing.
 * describeForCommands fills a ViewerCommandState in two stages: view and split flags once a view
 * exists, then image flags only once a layer is displayed.
 */
#include "app/ViewportCommands.h"

#include "annotations/AnnotationsDialog.h"
#include "views/ChannelViews.h"
#include "views/MyViewport.h"

void ViewportCommands::describeForCommands (ViewerCommandState& state)
{
    ImageView* view = viewport != nullptr ? viewport->getView() : nullptr;
    // Without a view, the state is left exactly as the caller passed it.
    if (view == nullptr)
        return;

    state.viewPresent = true;
    state.viewId = view->getViewId();
    state.overviewShown = viewport->isOverviewShown();
    state.magnifierFlag = viewport->getShowMagnifier();
    state.smoothZoom = viewport->getSmoothZoom();

    // A split of one kind can be made, or the split the viewport belongs
    // to turned into the other kind.
    const bool splittable = ChannelViews::canSplit (*viewport);
    state.channelsColoured = ChannelViews::coloured (*viewport);
    state.channelsGrey = ChannelViews::grey (*viewport);
    // For example, a viewport in a grey split that cannot itself be split, and is not coloured,
    // gets splitRgbPossible true and splitGreyPossible false.
    state.splitRgbPossible = splittable || state.channelsGrey;
    state.splitGreyPossible = splittable || state.channelsColoured;
    state.inChannelGroup = ChannelViews::inChannelGroup (*viewport);

    auto* displayed = view->getDisplayedLayer();
    // Without a displayed layer, imageShown, the zoom flags and currentRawLayer are left as they
    // were.
    if (displayed == nullptr)
        return;
    state.imageShown = true;
    state.canZoomIn = view->canZoomIn();
    state.canZoomOut = view->canZoomOut();
    int width = 0, height = 0;
    displayed->getSize (width, height);
    // The displayed layer's pixel size goes to findRawLayerIndex together with the file's level
    // sizes, in the order getFileLevels lists them.
    state.currentRawLayer = findRawLayerIndex ({ width, height }, getFileLevelSizes());
}

bool ViewportCommands::hasView()
{
    return viewport != nullptr && viewport->getView() != nullptr;
}

int ViewportCommands::getRotation()
{
    return hasView() ? viewport->getView()->getRotation() : 0;
}

void ViewportCommands::setRotation (int quarterTurns, bool relay)
{
    if (viewport != nullptr)
        viewport->setRotation (quarterTurns, relay);
}

void ViewportCommands::refreshVisibleArea()
{
    if (viewport != nullptr)
        viewport->handVisibleArea();
}

void ViewportCommands::toggleJoystick()
{
    if (viewport != nullptr)
        viewport->toggleJoystick();
}

bool ViewportCommands::zoomIn (bool relay)
{
    // The && short-circuits: without a view, the viewport's zoomIn is never called and the result
    // is false. Otherwise the viewport's own answer is returned.
    return hasView() && viewport->zoomIn (relay);
}

bool ViewportCommands::zoomOut (bool relay)
{
    return hasView() && viewport->zoomOut (relay);
}

std::vector<juce::Point<int>> ViewportCommands::getFileLevelSizes()
{
    std::vector<juce::Point<int>> sizes;
    // The result is empty without a view; otherwise it holds one width and height per file level.
    if (hasView())
        for (const auto& level : viewport->getView()->getFileLevels())
            sizes.emplace_back (level.width, level.height);
    return sizes;
}

void ViewportCommands::showLevel (int width, int height)
{
    if (hasView())
        viewport->showLevel (width, height);
}

void ViewportCommands::setAnnotationsModified()
{
    if (hasView())
        viewport->getView()->getAnnotationDocument().setModified();
}

bool ViewportCommands::getTileLabels()
{
    return hasView() && viewport->getView()->getTileLabels();
}

void ViewportCommands::setTileLabels (bool on)
{
    if (hasView())
        viewport->getView()->setTileLabels (on);
}

void ViewportCommands::emptyTileMap()
{
    if (! hasView())
        return;
    viewport->getView()->clearTileMap();
    // The tile map is cleared first, then the visible area is handed on with the same call that
    // refreshVisibleArea makes.
    viewport->handVisibleArea();
}

bool ViewportCommands::getSmoothZoom()
{
    // This reads the viewport's flag rather than the view's, so it needs only a viewport.
    return viewport != nullptr && viewport->getSmoothZoom();
}

void ViewportCommands::setSmoothZoom (bool on)
{
    // The viewport's flag; the view follows in setViewSmoothing.
    if (viewport != nullptr)
        viewport->setSmoothZoom (on);
}

void ViewportCommands::setViewSmoothing (bool on)
{
    if (hasView())
        viewport->getView()->setSmoothMagnified (on);
}

void ViewportCommands::setTool (int kind)
{
    if (hasView())
        viewport->setTool (kind);
}

void ViewportCommands::editAnnotations()
{
    // The dialog gets the view and also the viewport that shows it.
    if (hasView())
        AnnotationsDialog::run (*viewport->getView(), viewport);
}

void ViewportCommands::toggleMagnifier()
{
    // Flips the viewport's magnifier flag from its current value; no view is needed.
    if (viewport != nullptr)
        viewport->setShowMagnifier (! viewport->getShowMagnifier());
}
