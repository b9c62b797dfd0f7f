#pragma once
// The export options dialog, "File Output Options": the format, the JPEG
// quality, the output size (one layer of the view's chain, scaled by the
// crop), whether to crop to the crop region drawn on the view, whether to
// apply the view's rotation and colour adjustments, and for 16-bit images
// whether to reduce to 8 bits. While it is open the crop region on the view
// can still be moved and resized, and the sizes follow it.
//
// Its rules live in ExportOptionsRules and RowLayout; these components hold
// the controls, forward their events and place them.

#include "annotations/AnnotationPathListener.h"
#include "core/qn_refcount.h"
#include "dialogs/ExportOptionsRules.h"
#include "dialogs/RowLayout.h"
#include "tiles/qn_tile_layer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// One row of a vertical row list: its component (or none) and how the row
// is laid out. A hidden component's row takes no room.
struct ComponentWithLayout
{
    juce::Component* component = nullptr;
    RowLayoutRow layout;
};

// A list of rows with a spacing between them, placed in an area.
class ComponentRowList
{
public:
    explicit ComponentRowList (int rowSpacing) : spacing (rowSpacing) {}

    void add (juce::Component* component, int width, int height, bool bottomAnchored = false);
    void layOut (juce::Rectangle<int> area);
    // The height the shown rows need (see rowsHeight).
    int neededHeight();

    std::vector<ComponentWithLayout>& getRows() { return rows; }

private:
    int spacing;
    std::vector<ComponentWithLayout> rows;
};

class FileSaveOptionsDlg : public juce::Component
{
public:
    // The chain's finest layer, whether the image has 16-bit samples, the
    // last export format and the crop rectangle in full-size pixels (empty
    // without a crop region).
    FileSaveOptionsDlg (qn_tile_layer* chainRoot, bool sixteenBit, int savedFormat, juce::Rectangle<int> crop);
    ~FileSaveOptionsDlg() override;

    // Told how the dialog ends (0 OK, 1 Cancel); the window ends its modal
    // loop with it.
    std::function<void (int)> onEnd;
    // Told when rows were shown or hidden (a change of format): the window
    // fits itself to them again.
    std::function<void()> onRowsChanged;

    // The content height at which the shown rows fill the area the layout
    // gives them, OK and Cancel one row spacing below the last control and
    // the margin at the left (16) below them.
    int fittingHeight();

    void setQuality (int quality);

    // A new crop rectangle from the crop region (full-size pixels): kept
    // inside the image, and the sizes follow it.
    void cropChanged (juce::Rectangle<int> bounds);

    // What OK found; valid once OK was pressed.
    int getFormat() const { return format; }
    int getQuality() const { return quality; }
    bool getUseRotation() const { return useRotation; }
    bool getApplyColour() const { return applyColour; }
    bool getReduceTo8Bits() const { return reduceTo8Bits; }
    bool isCropEnabled() const { return cropEnabled; }
    export_options::Rect getCropRectangle() const { return crop; }
    export_options::Size getLevelSize() const { return levelSize; }
    export_options::Rect getOutputRegion() const { return outputRegion; }

    // The layer sizes the list is made from, finest first.
    const std::vector<export_options::Size>& getLayerSizes() const { return layerSizes; }

    void okPressed();
    void cancelPressed();

    void resized() override;

    // The controls, for the window and for tests.
    juce::ComboBox& getFormatsBox() { return formats; }
    juce::Label& getQualityLabel() { return qualityLabel; }
    juce::Slider& getQualitySlider() { return qualitySlider; }
    juce::Label& getSizeLabel() { return sizeLabel; }
    juce::ComboBox& getSizesBox() { return sizes; }
    juce::ToggleButton& getCropToggle() { return cropToggle; }
    juce::ToggleButton& getRotationToggle() { return rotationToggle; }
    juce::ToggleButton& getColourToggle() { return colourToggle; }
    juce::ToggleButton* getEightBitToggle() { return eightBitToggle.get(); }
    juce::TextButton& getOKButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    void formatChanged();
    void rebuildSizeList();
    void showFormatControls();

    qn_ptr<qn_tile_layer> root;
    std::vector<export_options::Size> layerSizes;
    export_options::Size fullSize;
    export_options::Rect crop;
    bool cropEnabled = true;
    bool useRotation = true;
    bool applyColour = true;
    bool reduceTo8Bits = false;
    int format = export_options::Format_TiffUncompressed;
    int quality = export_options::initialSliderQuality;
    export_options::Size levelSize;
    export_options::Rect outputRegion;

    juce::ComboBox formats { "Formats" };
    juce::Label qualityLabel { "QualityLabel", "JPEG Compression Quality" };
    juce::Slider qualitySlider { "Quality" };
    juce::Label sizeLabel { "SizeLabel", "Output Size" };
    juce::ComboBox sizes { "Sizes" };
    juce::ToggleButton cropToggle { "Crop output (Use mouse to adjust)" };
    juce::ToggleButton rotationToggle { "Use Current Rotation" };
    juce::ToggleButton colourToggle { "Apply Color Adjustments" };
    std::unique_ptr<juce::ToggleButton> eightBitToggle;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };

    ComponentRowList mainRows { 8 };
    ComponentRowList cancelRows { 8 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileSaveOptionsDlg)
};

class FileSaveOptionsDialog : public juce::DialogWindow, public AnnotationPathListener
{
public:
    static constexpr const char* title = "File Output Options";

    // cropOnScreen: the crop region's rectangle on the screen, beside which
    // the window goes (all 0 without a crop region).
    FileSaveOptionsDialog (qn_tile_layer* chainRoot, bool sixteenBit, int savedFormat, juce::Rectangle<int> cropInImage,
                           juce::Rectangle<int> cropOnScreen);
    ~FileSaveOptionsDialog() override;

    FileSaveOptionsDlg& getContent() { return *content; }

    // The close button and Escape cancel: the dialog ends with 1 (0 would
    // be OK).
    void closeButtonPressed() override;
    bool escapeKeyPressed() override;

    // The crop region moved or was resized.
    void pathBoundsChanged (const juce::Rectangle<int>& bounds) override;

    // While the dialog is modal only the crop region on the view still
    // takes the mouse.
    bool canModalEventBeSentToComponent (const juce::Component* target) override;

    // The content as high as its shown rows need (and no lower a window);
    // the width and the top-left corner stay.
    void fitToRows();

private:
    FileSaveOptionsDlg* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileSaveOptionsDialog)
};
