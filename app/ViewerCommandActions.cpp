/*
 * Carries out the viewer's commands through PanelCommandHooks and ViewportCommandHooks alone, so
 * the same code drives the real panel or test objects. performViewerCommand first tries the panel
 * commands, then the two dialogs that need an active view, then filters for the viewport commands
 * and hands them to the active viewport through small helpers for rotation, raw layers, tool kinds
 * and smoothing. Ids it does not recognise return false, so the caller can pass them on.
 */
#include "app/ViewerCommandActions.h"

namespace
{
    namespace C = ViewerCommandId;

    void rotateBy (ViewportCommandHooks& viewport, int quarterTurns)
    {
        if (! viewport.hasView())
            return;
        // Rotation stays in 0..3. A left turn is added as three right turns, so the sum modulo 4
        // never goes negative: rotation 0 turned left gives (0 + 3) % 4 = 3, and rotation 3 turned
        // right gives 0. The new rotation is relayed to locked views, then the view gets its
        // visible area again.
        viewport.setRotation ((viewport.getRotation() + quarterTurns) % 4, true);
        viewport.refreshVisibleArea();
    }

    void showRawLayer (ViewportCommandHooks& viewport, int index)
    {
        const auto levels = viewport.getFileLevelSizes();
        // index is 0 for viewRawLayer1. When the file has fewer levels than that, or there is no
        // view and so the list is empty, nothing happens.
        if (index < static_cast<int> (levels.size()))
            viewport.showLevel (levels[static_cast<size_t> (index)].x, levels[static_cast<size_t> (index)].y);
    }

    // The drawing tool a command arms, as a RegionType; -1 for other commands.
    int toolKindOf (juce::CommandID id)
    {
        // The numbers are the tool kinds setTool takes; performViewerCommand also treats a
        // non-negative answer as the sign of a tool command.
        switch (id)
        {
            case C::freehandTool:   return 0;
            case C::rectangleTool:  return 1;
            case C::ellipseTool:    return 2;
            case C::arrowTool:      return 3;
            case C::rulerTool:      return 4;
            case C::outputCropTool: return 5;
            default:                return -1;
        }
    }

    void toggleSmoothing (ViewportCommandHooks& viewport)
    {
        const bool smooth = ! viewport.getSmoothZoom();
        // The viewport's flag flips even without a view; only when a view is there is it told the
        // new smoothing and given its visible area again.
        viewport.setSmoothZoom (smooth);
        if (viewport.hasView())
        {
            viewport.setViewSmoothing (smooth);
            viewport.refreshVisibleArea();
        }
    }
}

bool performViewerCommand (juce::CommandID id, PanelCommandHooks& panel)
{
    // Commands that act on the panel.
    switch (id)
    {
        case C::openFile:        panel.openFileFromChooser(); return true;
        case C::openMruFile1:
        case C::openMruFile2:
        case C::openMruFile3:
        case C::openMruFile4:
        // Recent-file entries are numbered from 1: openMruFile3 gives 0x1003 - 0x1001 + 1 = 3.
        case C::openMruFile5:    panel.openRecentFile (id - C::openMruFile1 + 1); return true;
        case C::closeFile:       panel.closeActiveDocument(); return true;
        case C::openSeparateRgb: panel.openFromSeparateChannels(); return true;
        case C::exit:            panel.exitApplication(); return true;
        case C::windowedView:    panel.showAsFloatingWindows(); return true;
        // Minimised windows are restored before the layout switches to tabs.
        case C::tabbedView:      panel.restoreMinimisedWindows(); panel.showAsTabs(); return true;
        case C::tileHorizontally: panel.tileHorizontally(); return true;
        case C::tileVertically:  panel.tileVertically(); return true;
        // Counts as handled although nothing is done here.
        case C::slideAnnotations: return true;
        case C::advancedGraphing: panel.toggleGraphPanel(); return true;
        case C::updateGraphFromLine: panel.updateGraphFromLine(); return true;
        case C::viewThumbnail:   panel.toggleOverview(); return true;
        case C::viewFilmstrip:   panel.toggleFilmstrip(); return true;
        case C::exportToFile:    panel.exportActiveView(); return true;
        case C::splitRgbChannels: panel.splitChannels (false); return true;
        case C::splitGrayscaleChannels: panel.splitChannels (true); return true;
        case C::closeImageChannels: panel.closeImageChannels(); return true;
        case C::scrollLock:      panel.showLockDialog(); return true;
        case C::copyToClipboard: panel.copyViewToClipboard(); return true;
        case C::viewPreferences: panel.showViewPreferences(); return true;
        case C::about:           panel.showAboutBox(); return true;
        default:                 break;
    }

    // Dialogs on the active view; without one they do nothing.
    if (id == C::adjustImageLevels || id == C::fileProperties)
    {
        auto* viewport = panel.getActiveViewportHooks();
        if (viewport != nullptr && viewport->hasView())
        {
            if (id == C::adjustImageLevels)
                panel.adjustImageLevels();
            else
                panel.showFileProperties();
        }
        return true;
    }

    // Every id the second switch below handles must be in this list. Any other id, such as
    // selectImageServerFile or seamCarveThumbnail, leaves the function with false.
    const bool viewportCommand = id == C::rotateRight || id == C::rotateLeft || id == C::joystickMode
                              || id == C::zoomIn || id == C::zoomOut || id == C::markAnnotationsChanged
                              || id == C::labelTiles || id == C::smoothMagnifiedPixels || id == C::viewMagnifier
                              || (id >= C::viewRawLayer1 && id <= C::viewRawLayer9)
                              || toolKindOf (id) >= 0 || id == C::editAnnotations;
    if (! viewportCommand)
        return false;

    // Commands on the active viewport; without one they do nothing and
    // still count as handled.
    auto* viewport = panel.getActiveViewportHooks();
    if (viewport == nullptr)
        return true;

    switch (id)
    {
        case C::rotateRight:     rotateBy (*viewport, 1); break;
        case C::rotateLeft:      rotateBy (*viewport, 3); break;
        case C::joystickMode:    viewport->toggleJoystick(); break;
        // Zoom steps are relayed to locked views; the returned flag saying whether a step was made
        // is not used.
        case C::zoomIn:          viewport->zoomIn (true); break;
        case C::zoomOut:         viewport->zoomOut (true); break;
        case C::markAnnotationsChanged:
            if (viewport->hasView())
                viewport->setAnnotationsModified();
            break;
        case C::labelTiles:
            if (viewport->hasView())
            {
                viewport->setTileLabels (! viewport->getTileLabels());
                // Emptying the tile map makes every tile be drawn again, now with or without its
                // label.
                viewport->emptyTileMap();
            }
            break;
        case C::smoothMagnifiedPixels: toggleSmoothing (*viewport); break;
        case C::rulerTool:
        case C::arrowTool:
        case C::rectangleTool:
        case C::ellipseTool:
        case C::freehandTool:
        case C::outputCropTool:
            // Tools are armed only on a view; the kind comes from toolKindOf.
            if (viewport->hasView())
                viewport->setTool (toolKindOf (id));
            break;
        case C::editAnnotations:
            if (viewport->hasView())
                viewport->editAnnotations();
            break;
        // The magnifier, joystick and zoom commands are passed on without the view check the other
        // viewport commands make.
        case C::viewMagnifier:   viewport->toggleMagnifier(); break;
        // Only the raw-layer ids reach default, so the index runs from 0 to 8.
        default:                 showRawLayer (*viewport, id - C::viewRawLayer1); break;
    }
    // Every viewport command counts as handled, including those skipped because there is no view.
    return true;
}
