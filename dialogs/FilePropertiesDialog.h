#pragma once
// "File Properties": the facts of the active image in a table, and the
// slide's label and macro pictures in tabs of their own. Built for one run
// of the command, filled from the view's loader, run modally, destroyed.

#include "dialogs/FilePropertyRows.h"

#include "core/qn_refcount.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

class ImageViewBase;
class imageContainer;
class qn_tileloader_base;

// The table of the "Properties" tab: two untitled columns (labels, values).
class PropertiesTableComponent : public juce::Component, public juce::TableListBoxModel
{
public:
    static constexpr float fontHeight = 14.0f;

    PropertiesTableComponent();
    ~PropertiesTableComponent() override;

    // Builds the rows for an image of the loader (emptied first); without a
    // loader the table stays empty.
    void fill (const std::string& filePath, int image, bool flatImage, qn_tileloader_base* loader);
    void setRows (std::vector<PropertyRow> newRows);
    const std::vector<PropertyRow>& getRows() const { return rows; }
    bool isFlatImage() const { return flatImage; }

    // The width of a text in the table's font.
    static float textWidth (const std::string& text);

    juce::TableListBox& getTable() { return table; }

    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected) override;

private:
    juce::TableListBox table;
    std::vector<PropertyRow> rows;
    int32_t rowCount = 0;
    juce::Font font { fontHeight };
    int32_t valueColumnWidth = 400;
    bool flatImage = false;

    JUCE_DECLARE_NON_COPYABLE (PropertiesTableComponent)
};

// One picture of the slide, fitted into a 360-pixel box, on white.
class ImageLabel : public juce::Component
{
public:
    static constexpr int boxSize = 360;

    ImageLabel();
    ~ImageLabel() override;

    // Shows the picture (8-bit B, G, R) once: later calls do nothing.
    void setPicture (imageContainer* picture);

    ImageViewBase* getView() const { return view.get(); }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    std::unique_ptr<ImageViewBase> view;
    int32_t box = boxSize;

    JUCE_DECLARE_NON_COPYABLE (ImageLabel)
};

// The tabs: "Properties" always, "Label" and "Macro" when the slide has them.
class PropertyTabs : public juce::TabbedComponent
{
public:
    static const juce::Colour propertiesColour;
    static const juce::Colour labelColour;
    static const juce::Colour macroColour;

    PropertyTabs();
    ~PropertyTabs() override;

    // Fills the table and adds a tab for the label (level -2) and for the
    // macro (level -3) picture that the loader reads.
    void fill (const std::string& filePath, int image, bool flatImage, qn_tileloader_base* loader);

    PropertiesTableComponent& getTable() { return *table; }
    ImageLabel* getPictureTab (const juce::String& name);

private:
    PropertiesTableComponent* table = nullptr;   // owned by its tab

    JUCE_DECLARE_NON_COPYABLE (PropertyTabs)
};

// The content: the tabs and "OK".
class FilePropertiesDlg : public juce::Component, public juce::Button::Listener
{
public:
    FilePropertiesDlg();
    ~FilePropertiesDlg() override;

    void setTitleBarHeight (int height);
    int getTitleBarHeight() const { return titleBarHeight; }

    PropertyTabs& getTabs() { return tabs; }
    juce::TextButton& getOkButton() { return okButton; }

    void resized() override;
    void parentSizeChanged() override;
    void buttonClicked (juce::Button* button) override;

private:
    void layout();

    PropertyTabs tabs;
    juce::TextButton okButton { "OK" };
    int32_t titleBarHeight = 0;

    JUCE_DECLARE_NON_COPYABLE (FilePropertiesDlg)
};

// The window: 640 x 480, fixed, its centre on the centre of its monitor.
class FilePropertiesDialog : public juce::DialogWindow
{
public:
    static constexpr int windowWidth = 640;
    static constexpr int windowHeight = 480;

    FilePropertiesDialog();
    ~FilePropertiesDialog() override;

    void closeButtonPressed() override;

    FilePropertiesDlg& getContent() { return *content; }

private:
    FilePropertiesDlg* content = nullptr;   // owned by the window

    JUCE_DECLARE_NON_COPYABLE (FilePropertiesDialog)
};

// Builds the window for an image, fills it, runs it modally through the
// dialog seam and destroys it; the result (0).
int showFileProperties (const std::string& filePath, int image, bool flatImage, qn_tileloader_base* loader);
