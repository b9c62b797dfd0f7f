/*
 * Builds the graph panel's toolbar items and lays them out. GraphToolbarComp owns the row-display
 * text, the factory and the toolbar, and the factory creates each item by id, wiring every item
 * except the hover readout to the listener. The row display is a ToolbarButton showing the
 * DrawableText the component owns, so its size and text follow that object. The hover readout
 * label is made on the component's first resize with a nonzero width, handed to the factory, and
 * then added as the last item, so it takes the width the default items leave.
 */
#include "graph/GraphToolbar.h"

#include "graph/GraphPanelLogic.h"
#include "platform/gui/CharArrayInputStream.h"

// Icons come as arrays of text lines, which builtInIcon turns into drawables through
// createDrawableFromLines.
extern const char* const graph_zoomInSvg[];
extern const char* const graph_zoomOutSvg[];
extern const char* const graph_rowUpSvg[];
extern const char* const graph_rowDownSvg[];
extern const char* const graph_lineColorSvg[];
extern const char* const graph_valueRangeSvg[];

// The false argument means the item is not used as a button.
CustomToolbarLabel::CustomToolbarLabel (std::unique_ptr<juce::Label> hoverLabel)
    : juce::ToolbarItemComponent (GraphToolbarIds::hoverReadout, "Custom Toolbar Label", false),
      label (std::move (hoverLabel))
{
    // A null label is replaced by an empty one, so the other methods can always dereference label.
    if (label == nullptr)
        label = std::make_unique<juce::Label>();
    label->setEditable (false);
    addAndMakeVisible (*label);
}

CustomToolbarLabel::~CustomToolbarLabel() = default;

bool CustomToolbarLabel::getToolbarItemSizes (int, bool isVertical, int& preferredSize, int& minSize, int& maxSize)
{
    if (isVertical)
        return false;
    // The item's size is fixed to the label's current width. resized() sets that width before
    // adding the item, whereas a label made here has width 0.
    preferredSize = minSize = maxSize = label->getWidth();
    return true;
}

void CustomToolbarLabel::contentAreaChanged (const juce::Rectangle<int>& area)
{
    // Inset by 2 pixels: a 200 by 30 area gives a 198 by 28 label, and never a negative size.
    label->setBounds (area.getX(), area.getY(), juce::jmax (0, area.getWidth() - 2), juce::jmax (0, area.getHeight() - 2));
}

// The button's own image is an empty rectangle. What shows is display, added as a child.
CustomToolbarDrawable::CustomToolbarDrawable (int itemId, const juce::String& text, juce::DrawableText* rowDisplay)
    : juce::ToolbarButton (itemId, text, std::make_unique<juce::DrawableRectangle>(), nullptr),
      display (rowDisplay)
{
    if (display != nullptr)
    {
        // Clicks pass through the text to the button underneath.
        display->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*display);
    }
}

CustomToolbarDrawable::~CustomToolbarDrawable()
{
    // display belongs to GraphToolbarComp, so it is only detached here, not deleted.
    if (display != nullptr)
        removeChildComponent (display);
}

bool CustomToolbarDrawable::getToolbarItemSizes (int, bool isVertical, int& preferredSize, int& minSize, int& maxSize)
{
    if (isVertical || display == nullptr)
        return false;
    // The width is the bounding box that GraphToolbarComp sized from the width template, so the
    // item stays wide enough for any row number.
    preferredSize = minSize = maxSize = juce::roundToInt (display->getBoundingBox().getBoundingBox().getWidth());
    return true;
}

void CustomToolbarDrawable::fitDisplay()
{
    if (display == nullptr)
        return;
    const auto area = getContentArea().toFloat();
    // An empty content area is skipped, since there is nothing to scale into.
    if (! area.isEmpty())
        display->setTransformToFit (area, juce::RectanglePlacement::centred);
    // Half alpha shows the disabled state.
    display->setAlpha (isEnabled() ? 1.0f : 0.5f);
    repaint();
}

void CustomToolbarDrawable::contentAreaChanged (const juce::Rectangle<int>&)
{
    fitDisplay();
}

void CustomToolbarDrawable::buttonStateChanged()
{
    fitDisplay();
}

void CustomToolbarDrawable::resized()
{
    // The base class runs first so the content area is current before the text is refitted.
    juce::ToolbarItemComponent::resized();
    fitDisplay();
}

// An empty IconSource falls back to builtInIcon.
GraphToolbarItemFactory::GraphToolbarItemFactory (juce::Button::Listener* buttonListener, juce::DrawableText* rowDisplayText,
                                                  juce::String templateText, bool channels, IconSource iconSource)
    : listener (buttonListener), display (rowDisplayText), widthTemplate (std::move (templateText)),
      hasChannels (channels), icons (iconSource ? std::move (iconSource) : IconSource (&builtInIcon))
{
}

GraphToolbarItemFactory::~GraphToolbarItemFactory() = default;

void GraphToolbarItemFactory::getAllToolbarItemIds (juce::Array<int>& ids)
{
    using namespace GraphToolbarIds;
    // Every id the toolbar can hold, including the hover readout, with the channel toggles only
    // for RGB views.
    for (int id : { zoomIn, zoomOut, rowUp, rowDown, rowDisplay, hoverReadout, lineColour, valueRange })
        ids.add (id);
    if (hasChannels)
        for (int id : { redChannel, greenChannel, blueChannel })
            ids.add (id);
}

void GraphToolbarItemFactory::getDefaultItemSet (juce::Array<int>& ids)
{
    using namespace GraphToolbarIds;
    // The hover readout is left out here because resized() adds it once the free width is known.
    // The row display sits between row down and row up.
    for (int id : { zoomIn, zoomOut, rowDown, rowDisplay, rowUp, valueRange, lineColour })
        ids.add (id);
    if (hasChannels)
        for (int id : { redChannel, greenChannel, blueChannel })
            ids.add (id);
}

std::unique_ptr<juce::Drawable> GraphToolbarItemFactory::builtInIcon (int itemId)
{
    using namespace GraphToolbarIds;
    const char* const* lines = nullptr;
    switch (itemId)
    {
        case zoomIn:     lines = graph_zoomInSvg; break;
        case zoomOut:    lines = graph_zoomOutSvg; break;
        case rowUp:      lines = graph_rowUpSvg; break;
        case rowDown:    lines = graph_rowDownSvg; break;
        case lineColour: lines = graph_lineColorSvg; break;
        case valueRange: lines = graph_valueRangeSvg; break;
        // Ids without an icon give null, so iconButton makes no item for them.
        default:         return nullptr;
    }
    return createDrawableFromLines (lines);
}

juce::Colour GraphToolbarItemFactory::channelColour (int itemId)
{
    switch (itemId)
    {
        case GraphToolbarIds::redChannel:   return juce::Colour (255, 0, 0);
        case GraphToolbarIds::greenChannel: return juce::Colour (0, 128, 0);
        case GraphToolbarIds::blueChannel:  return juce::Colour (0, 0, 255);
        // Non-channel ids get transparent black.
        default:                            return juce::Colours::transparentBlack;
    }
}

std::unique_ptr<juce::Drawable> GraphToolbarItemFactory::channelSquare (juce::Colour colour, bool on)
{
    auto square = std::make_unique<juce::DrawableRectangle>();
    // A 20-unit square inset by 2, so the picture spans 24 by 24.
    square->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (2.0f, 2.0f, 20.0f, 20.0f)));
    square->setFill (colour);
    if (on)
    {
        square->setStrokeFill (juce::Colours::black);
        square->setStrokeType (juce::PathStrokeType (2.0f));
    }
    return square;
}

juce::ToolbarItemComponent* GraphToolbarItemFactory::createItem (int itemId)
{
    using namespace GraphToolbarIds;
    juce::ToolbarItemComponent* item = nullptr;

    // Returns null when the icon source gives nothing, so that item is not made.
    auto iconButton = [this, itemId] (const char* text) -> juce::ToolbarItemComponent*
    {
        auto icon = icons (itemId);
        if (icon == nullptr)
            return nullptr;
        auto* button = new juce::ToolbarButton (itemId, text, std::move (icon), nullptr);
        button->setTooltip (text);
        return button;
    };

    switch (itemId)
    {
        case zoomIn:     item = iconButton ("Zoom In Tool"); break;
        case zoomOut:    item = iconButton ("Zoom Out Tool"); break;
        case rowUp:      item = iconButton ("Move Graph Location Up"); break;
        case rowDown:    item = iconButton ("Move Graph Location Down"); break;
        case lineColour: item = iconButton ("Line color"); break;
        case valueRange: item = iconButton ("Horizontal Scale"); break;

        case rowDisplay:
            // Starts showing "0" and wraps the display passed in by GraphToolbarComp.
            item = new CustomToolbarDrawable (rowDisplay, "0", display);
            break;

        case redChannel:
        case greenChannel:
        case blueChannel:
        {
            // Channel toggles exist only for views with channels.
            if (! hasChannels)
                return nullptr;
            const auto colour = channelColour (itemId);
            // The off picture is the plain square and the on picture is outlined. Toggles start
            // on, and setting that state sends no notification.
            auto* toggle = new juce::ToolbarButton (itemId, "Color", channelSquare (colour, false), channelSquare (colour, true));
            toggle->setToggleState (true, juce::dontSendNotification);
            item = toggle;
            break;
        }

        case hoverReadout:
            // Takes the label last given to setHoverLabel. A later creation finds it null and gets
            // an empty label from CustomToolbarLabel.
            item = new CustomToolbarLabel (std::move (hoverLabel));
            break;

        default:
            return nullptr;
    }

    // The readout is not clickable, so it gets no listener.
    if (item != nullptr && listener != nullptr && itemId != hoverReadout)
        item->addListener (listener);
    return item;
}

GraphToolbarComp::GraphToolbarComp (juce::Button::Listener* listener, int largestDimension, bool hasChannels,
                                    GraphToolbarItemFactory::IconSource icons)
    : factory (listener, &rowDisplay, juce::String (graphpanel::widthTemplate (largestDimension)), hasChannels,
               std::move (icons))
{
    const juce::Font font (rowFontHeight);
    // The template string's width decides the row display's width, with at least 1 pixel.
    const float width = juce::jmax (1.0f, font.getStringWidthFloat (factory.getWidthTemplate()));
    rowDisplay.setFont (font, true);
    rowDisplay.setColour (juce::Colours::black);
    rowDisplay.setJustification (juce::Justification::centred);
    // This box must be set before addDefaultItems, because CustomToolbarDrawable measures it for
    // its size.
    rowDisplay.setBoundingBox (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, width, float (rowDisplayHeight))));
    rowDisplay.setText ("0");

    addAndMakeVisible (toolbar);
    toolbar.addDefaultItems (factory);
}

GraphToolbarComp::~GraphToolbarComp() = default;

void GraphToolbarComp::setRowText (const juce::String& text)
{
    rowDisplay.setText (text);
    rowDisplay.repaint();
}

juce::ToolbarItemComponent* GraphToolbarComp::findItem (int itemId) const
{
    for (int i = 0; i < toolbar.getNumItems(); ++i)
        if (auto* item = toolbar.getItemComponent (i); item != nullptr && item->getItemId() == itemId)
            return item;
    return nullptr;
}

juce::Array<int> GraphToolbarComp::itemIds() const
{
    juce::Array<int> ids;
    for (int i = 0; i < toolbar.getNumItems(); ++i)
        ids.add (toolbar.getItemId (i));
    return ids;
}

void GraphToolbarComp::resized()
{
    if (toolbar.isVertical())
        toolbar.setBounds (0, 0, toolbarThickness, getHeight());
    else
        toolbar.setBounds (0, 0, getWidth(), toolbarThickness);

    // Runs once, and only after a nonzero width is known, because the label's width depends on it.
    if (labelAdded || getWidth() <= 0)
        return;
    labelAdded = true;

    // The readout takes what the other items leave of the toolbar's width.
    int itemsWidth = 0;
    for (int i = 0; i < toolbar.getNumItems(); ++i)
        if (auto* item = toolbar.getItemComponent (i))
            itemsWidth += item->getWidth();

    auto label = std::make_unique<juce::Label> (juce::String(), " ");
    // With a 600-pixel toolbar and 400 pixels of items, the label gets 196 pixels. Its height is
    // the font height plus 2.
    label->setSize (juce::jmax (0, toolbar.getWidth() - itemsWidth - 4), juce::roundToInt (label->getFont().getHeight()) + 2);
    // A raw pointer is kept here while ownership passes to the factory, then to the toolbar item.
    hoverLabel = label.get();
    factory.setHoverLabel (std::move (label));
    toolbar.addItem (factory, GraphToolbarIds::hoverReadout);
}
