/*
 * Maps toolbar commands to the SVG drawings compiled into the program and turns a command's
 * drawing into a drawable on request. viewerIcons holds the single table. findViewerIconLines
 * scans that table by command id. createViewerIcon hands the lines it finds to
 * createDrawableFromLines.
 */
#include "app/ViewerIcons.h"

#include "app/ViewerCommandId.h"
#include "platform/gui/CharArrayInputStream.h"

// Generated from app/icons/*.svg by the build.
extern const char* const openFileIconSvg[];
extern const char* const filePropertiesIconSvg[];
extern const char* const splitRgbChannelsIconSvg[];
extern const char* const rotateRightIconSvg[];
extern const char* const rotateLeftIconSvg[];
extern const char* const joystickModeIconSvg[];
extern const char* const splitGrayscaleChannelsIconSvg[];
extern const char* const zoomInIconSvg[];
extern const char* const zoomOutIconSvg[];
extern const char* const copyToClipboardIconSvg[];
extern const char* const slideAnnotationsIconSvg[];
extern const char* const rulerToolIconSvg[];
extern const char* const arrowToolIconSvg[];
extern const char* const rectangleToolIconSvg[];
extern const char* const ellipseToolIconSvg[];
extern const char* const freehandToolIconSvg[];
extern const char* const outputCropToolIconSvg[];
extern const char* const adjustImageLevelsIconSvg[];

const std::vector<ViewerIcon>& viewerIcons()
{
    namespace C = ViewerCommandId;
    // The table is a function-local static, built on the first call and shared by every caller, so
    // the returned reference stays valid for the program's life. It holds 18 rows: the same
    // commands as the toolbar's table, each with its drawing's name and line array.
    static const std::vector<ViewerIcon> icons = {
        { C::openFile, "openFile", openFileIconSvg },
        { C::fileProperties, "fileProperties", filePropertiesIconSvg },
        { C::splitRgbChannels, "splitRgbChannels", splitRgbChannelsIconSvg },
        { C::rotateRight, "rotateRight", rotateRightIconSvg },
        { C::rotateLeft, "rotateLeft", rotateLeftIconSvg },
        { C::joystickMode, "joystickMode", joystickModeIconSvg },
        { C::splitGrayscaleChannels, "splitGrayscaleChannels", splitGrayscaleChannelsIconSvg },
        { C::zoomIn, "zoomIn", zoomInIconSvg },
        { C::zoomOut, "zoomOut", zoomOutIconSvg },
        { C::copyToClipboard, "copyToClipboard", copyToClipboardIconSvg },
        { C::slideAnnotations, "slideAnnotations", slideAnnotationsIconSvg },
        { C::rulerTool, "rulerTool", rulerToolIconSvg },
        { C::arrowTool, "arrowTool", arrowToolIconSvg },
        { C::rectangleTool, "rectangleTool", rectangleToolIconSvg },
        { C::ellipseTool, "ellipseTool", ellipseToolIconSvg },
        { C::freehandTool, "freehandTool", freehandToolIconSvg },
        { C::outputCropTool, "outputCropTool", outputCropToolIconSvg },
        { C::adjustImageLevels, "adjustImageLevels", adjustImageLevelsIconSvg },
    };
    return icons;
}

const char* const* findViewerIconLines (juce::CommandID commandId)
{
    // The scan runs in table order, so if two rows shared a command id, the first would win.
    for (const auto& icon : viewerIcons())
        if (icon.commandId == commandId)
            return icon.lines;
    return nullptr;
}

std::unique_ptr<juce::Drawable> createViewerIcon (juce::CommandID commandId)
{
    const auto* lines = findViewerIconLines (commandId);
    // A command with no row returns null without calling the builder. For example,
    // ViewerCommandId::exit has no row, so createViewerIcon gives null for it.
    return lines != nullptr ? createDrawableFromLines (lines) : nullptr;
}
