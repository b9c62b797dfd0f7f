#pragma once
// The intensity-profile panel's toolbar: horizontal zoom, row up and down, a
// row display that opens "Set Current Location", colour toggles for RGB
// views, the line colour, the value range, and a label with the plot's
// hover readout. Its clicks go to the panel. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace GraphToolbarIds
{
    enum : int
    {
        zoomIn = 8192,
        zoomOut = 8193,
        rowUp = 8194,
        rowDown = 8195,
        rowDisplay = 8196,
        redChannel = 8197,
        greenChannel = 8198,
        blueChannel = 8199,
        hoverReadout = 8200,
        lineColour = 8201,
        valueRange = 8202,
    };
}

// The hover readout as a toolbar item (not a button): the label fills the
// content area less 2 pixels each way, as wide as the label is.
class CustomToolbarLabel : public juce::ToolbarItemComponent
{
public:
    explicit CustomToolbarLabel (std::unique_ptr<juce::Label> label);
    ~CustomToolbarLabel() override;

    juce::Label* getLabel() const { return label.get(); }

    bool getToolbarItemSizes (int toolbarDepth, bool isVertical, int& preferredSize, int& minSize, int& maxSize) override;
    void paintButtonArea (juce::Graphics&, int, int, bool, bool) override {}
    void contentAreaChanged (const juce::Rectangle<int>& newArea) override;

private:
    std::unique_ptr<juce::Label> label;
};

// The row display as a toolbar button: the (not owned) text fitted, centred,
// into the button's content area, as wide as the text's template.
class CustomToolbarDrawable : public juce::ToolbarButton
{
public:
    CustomToolbarDrawable (int itemId, const juce::String& text, juce::DrawableText* display);
    ~CustomToolbarDrawable() override;

    bool getToolbarItemSizes (int toolbarDepth, bool isVertical, int& preferredSize, int& minSize, int& maxSize) override;
    void contentAreaChanged (const juce::Rectangle<int>& newArea) override;
    void buttonStateChanged() override;
    void resized() override;

private:
    void fitDisplay();

    juce::DrawableText* display;
};

class GraphToolbarItemFactory : public juce::ToolbarItemFactory
{
public:
    // The drawable of an item's icon; null when it cannot be read (that item
    // is then not made). The default reads the built-in SVG icons.
    using IconSource = std::function<std::unique_ptr<juce::Drawable> (int itemId)>;

    GraphToolbarItemFactory (juce::Button::Listener* listener, juce::DrawableText* rowDisplay,
                             juce::String widthTemplate, bool hasChannels, IconSource icons = {});
    ~GraphToolbarItemFactory() override;

    void getAllToolbarItemIds (juce::Array<int>& ids) override;
    void getDefaultItemSet (juce::Array<int>& ids) override;
    juce::ToolbarItemComponent* createItem (int itemId) override;

    // The label the next hover-readout item takes.
    void setHoverLabel (std::unique_ptr<juce::Label> label) { hoverLabel = std::move (label); }

    static std::unique_ptr<juce::Drawable> builtInIcon (int itemId);
    // The channel toggles' pictures: a square of the colour, with a black
    // outline 2 units wide when on.
    static std::unique_ptr<juce::Drawable> channelSquare (juce::Colour colour, bool on);
    static juce::Colour channelColour (int itemId);

    const juce::String& getWidthTemplate() const { return widthTemplate; }

private:
    juce::Button::Listener* listener;
    juce::DrawableText* display;
    std::unique_ptr<juce::Label> hoverLabel;
    juce::String widthTemplate;
    bool hasChannels;
    IconSource icons;
};

class GraphToolbarComp : public juce::Component
{
public:
    // largestDimension: the larger of the full-resolution width and height,
    // which sizes the row display; hasChannels for RGB views.
    GraphToolbarComp (juce::Button::Listener* listener, int largestDimension, bool hasChannels,
                      GraphToolbarItemFactory::IconSource icons = {});
    ~GraphToolbarComp() override;

    // Shows the sampled row.
    void setRowText (const juce::String& text);
    juce::String getRowText() const { return rowDisplay.getText(); }

    juce::Label* getHoverLabel() const { return hoverLabel; }
    juce::Toolbar& getToolbar() { return toolbar; }
    juce::DrawableText& getRowDisplay() { return rowDisplay; }
    GraphToolbarItemFactory& getFactory() { return factory; }

    // The item with an id, or null.
    juce::ToolbarItemComponent* findItem (int itemId) const;
    // The ids of the items in toolbar order.
    juce::Array<int> itemIds() const;

    void resized() override;

    static constexpr int toolbarThickness = 32;
    static constexpr float rowFontHeight = 24.0f;
    static constexpr int rowDisplayHeight = 40;

private:
    juce::DrawableText rowDisplay;
    juce::Label* hoverLabel = nullptr;
    GraphToolbarItemFactory factory;
    juce::Toolbar toolbar;
    bool labelAdded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphToolbarComp)
};
