/*
 * Supplies the main toolbar's buttons from one fixed table of command ids and labels. The toolkit
 * calls getAllToolbarItemIds for the palette, getDefaultItemSet for a fresh toolbar, and
 * createItem for each id. createItem takes the label from the table and the icon from viewerIcons,
 * then wires the button to the command manager given at construction.
 */
#include "app/ViewerToolbarItemFactory.h"

#include "app/ViewerCommandId.h"
#include "app/ViewerIcons.h"

#include <iterator>

namespace
{
    namespace C = ViewerCommandId;

    struct ToolbarEntry
    {
        int id;
        const char* label;
    };

    // In the order the customisation palette lists them.
    constexpr ToolbarEntry entries[] = {
        { C::openFile, "Open Image" },
        { C::fileProperties, "File Properties" },
        { C::splitRgbChannels, "Split Image into RGB Channels" },
        { C::splitGrayscaleChannels, "Split Image into Grayscale Channels" },
        { C::adjustImageLevels, "Adjust Image Levels" },
        { C::rulerTool, "Ruler Tool" },
        { C::copyToClipboard, "Copy to Clipboard" },
        { C::outputCropTool, "Output Crop Tool" },
        { C::slideAnnotations, "Slide Annotations" },
        { C::zoomIn, "Zoom In" },
        { C::zoomOut, "Zoom Out" },
        { C::rotateRight, "Rotate Right" },
        { C::rotateLeft, "Rotate Left" },
        { C::joystickMode, "Joystick Mode" },
        { C::arrowTool, "Arrow Tool" },
        { C::rectangleTool, "Rectangle Tool" },
        { C::ellipseTool, "Ellipse Tool" },
        { C::freehandTool, "Freehand Tool" },
    };
}

ViewerToolbarItemFactory::ViewerToolbarItemFactory (juce::ApplicationCommandManager* manager)
    : commandManager (manager)
{
}

void ViewerToolbarItemFactory::getAllToolbarItemIds (juce::Array<int>& ids)
{
    for (const auto& entry : entries)
        ids.add (entry.id);
    // The toolkit's separator, spacer and flexible spacer follow the commands, so the palette
    // offers them as well.
    ids.add (separatorBarId);
    ids.add (spacerId);
    ids.add (flexibleSpacerId);
}

void ViewerToolbarItemFactory::getDefaultItemSet (juce::Array<int>& ids)
{
    constexpr int bar = separatorBarId;
    // separatorBarId splits the default bar into five groups. The default bar leaves out
    // slideAnnotations, which stays available in the palette.
    const int defaults[] = { C::openFile, bar,
                             C::copyToClipboard, C::outputCropTool, bar,
                             C::fileProperties, C::splitRgbChannels, C::splitGrayscaleChannels, C::adjustImageLevels, bar,
                             C::zoomIn, C::zoomOut, bar,
                             C::rotateLeft, C::rotateRight, C::joystickMode, bar,
                             C::arrowTool, C::rectangleTool, C::ellipseTool, C::freehandTool, C::rulerTool };
    ids.addArray (defaults, (int) std::size (defaults));
}

juce::String ViewerToolbarItemFactory::labelFor (int itemId)
{
    for (const auto& entry : entries)
        if (entry.id == itemId)
            return entry.label;
    // An empty string marks any id that is not in the table, including the spacers; createItem
    // relies on that as its test.
    return {};
}

juce::ToolbarItemComponent* ViewerToolbarItemFactory::createItem (int itemId)
{
    const auto label = labelFor (itemId);
    if (label.isEmpty())
        return nullptr;

    auto icon = createViewerIcon (itemId);
    if (icon == nullptr)
        return nullptr;

    // The icon becomes the button's normal image, and the button has no separate image for its
    // toggled-on state. The toolbar takes ownership of the returned component.
    auto* button = new juce::ToolbarButton (itemId, label, std::move (icon), nullptr);
    // The label is the tooltip; the toolkit's own would be the command's
    // description and key.
    button->setTooltip (label);
    // Passing false means the button does not keep its toggle state in step with the command's
    // ticked state.
    button->setCommandToTrigger (commandManager, itemId, false);
    return button;
}
