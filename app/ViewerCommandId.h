#pragma once
// The ids of the viewer's commands. Ids are grouped by their high bits:
// 0x1000 file and image, 0x2000 view, 0x2304 a test command, 0x3000 edit,
// 0x4000 raw layers, 0x5000 windows, 0x6000 graph, labels and preferences,
// 0x6100 tools and help, 0x7000 levels.
//
// 4097 to 4101 are also the toolkit's standard command ids (quit, delete,
// copy, paste, select all): only the document panel may be their target.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ViewerCommandId
{
    enum Id : juce::CommandID
    {
        openFile = 0x1000,
        openMruFile1 = 0x1001,
        openMruFile2 = 0x1002,
        openMruFile3 = 0x1003,
        openMruFile4 = 0x1004,
        openMruFile5 = 0x1005,
        closeFile = 0x1008,
        selectImageServerFile = 0x1009,
        exit = 0x1010,
        openSeparateRgb = 0x1011,
        fileProperties = 0x1020,
        splitRgbChannels = 0x1021,
        rotateRight = 0x1022,
        rotateLeft = 0x1023,
        joystickMode = 0x1024,
        splitGrayscaleChannels = 0x1025,
        closeImageChannels = 0x1026,

        zoomIn = 0x2000,
        zoomOut = 0x2001,
        viewThumbnail = 0x2002,
        viewFilmstrip = 0x2003,
        viewMagnifier = 0x2004,

        seamCarveThumbnail = 0x2304,

        copyToClipboard = 0x3001,
        slideAnnotations = 0x3002,
        rulerTool = 0x3003,

        viewRawLayer1 = 0x4001,
        viewRawLayer2 = 0x4002,
        viewRawLayer3 = 0x4003,
        viewRawLayer4 = 0x4004,
        viewRawLayer5 = 0x4005,
        viewRawLayer6 = 0x4006,
        viewRawLayer7 = 0x4007,
        viewRawLayer8 = 0x4008,
        viewRawLayer9 = 0x4009,

        windowedView = 0x5000,
        tabbedView = 0x5001,
        tileHorizontally = 0x5002,
        tileVertically = 0x5003,
        scrollLock = 0x5004,
        editAnnotations = 0x5005,
        markAnnotationsChanged = 0x5007,
        updateGraphFromLine = 0x5008,

        exportToFile = 0x6001,
        advancedGraphing = 0x6004,
        labelTiles = 0x6005,
        smoothMagnifiedPixels = 0x6006,
        viewPreferences = 0x6007,

        arrowTool = 0x6100,
        rectangleTool = 0x6101,
        ellipseTool = 0x6102,
        freehandTool = 0x6103,
        outputCropTool = 0x6104,
        about = 0x6105,

        adjustImageLevels = 0x7000
    };
}
