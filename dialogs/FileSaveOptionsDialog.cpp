/*
 * Implements the export-options dialog: a window around a content component whose controls pick
 * format, JPEG quality, output size, crop, rotation, colour and, for 16-bit images, 8-bit
 * reduction. ComponentRowList stacks the controls: it passes each row's size and visibility to
 * layoutRows and places the components at the results. The size choices come from
 * export_options::buildSizeList over the layer sizes gathered from the chain and the current crop,
 * and they are rebuilt whenever the format, the crop toggle or the crop rectangle changes. OK
 * reports 0 through onEnd; Cancel, close and Escape end with 1. A format change refits the
 * window's height through onRowsChanged.
 */
#include "dialogs/FileSaveOptionsDialog.h"

#include "annotations/AnnotationPath.h"

#include <algorithm>

namespace
{
    constexpr int rowSpacing = 8;
    // The annotation type that canModalEventBeSentToComponent still lets receive events while the
    // dialog is modal.
    constexpr int cropRegionType = 5;
    // The rows' margins in the content, which lies below the title bar.
    constexpr int leftMargin = 16;
    constexpr int topMargin = 8;
    constexpr int bottomMargin = leftMargin;

    export_options::Rect toRect (juce::Rectangle<int> r)
    {
        return { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
    }

    int fontHeightOf (juce::Label& label)
    {
        // A label's row is as tall as its font, rounded to whole pixels.
        return juce::roundToInt (label.getFont().getHeight());
    }
}

//==============================================================================
void ComponentRowList::add (juce::Component* component, int width, int height, bool bottomAnchored)
{
    ComponentWithLayout row;
    row.component = component;
    row.layout.width = width;
    row.layout.height = height;
    row.layout.bottomAnchored = bottomAnchored;
    rows.push_back (row);
}

void ComponentRowList::layOut (juce::Rectangle<int> area)
{
    std::vector<RowLayoutRow> layouts;
    layouts.reserve (rows.size());
    for (auto& row : rows)
    {
        // Visibility is read afresh on each layout, so hiding a control drops its row; a row
        // without a component always counts as visible.
        row.layout.visible = row.component == nullptr || row.component->isVisible();
        layouts.push_back (row.layout);
    }
    // The results line up index by index with rows.
    const auto placed = layoutRows (layouts, spacing, { area.getX(), area.getY(), area.getWidth(), area.getHeight() });
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].component != nullptr && placed[i].placed)
            rows[i].component->setBounds (placed[i].x, placed[i].y, placed[i].width, placed[i].height);
}

int ComponentRowList::neededHeight()
{
    std::vector<RowLayoutRow> layouts;
    // The same visibility refresh as layOut, so the height it reports matches what layOut places.
    for (auto& row : rows)
    {
        row.layout.visible = row.component == nullptr || row.component->isVisible();
        layouts.push_back (row.layout);
    }
    return rowsHeight (layouts, spacing);
}

//==============================================================================
FileSaveOptionsDlg::FileSaveOptionsDlg (qn_tile_layer* chainRoot, bool sixteenBit, int savedFormat,
                                        juce::Rectangle<int> cropInImage)
    : root (chainRoot)
{
    // Walks from the root toward coarser layers until the end of the chain or a scale layer; the
    // qn_ptr keeps each layer referenced while its size is read. The first size found becomes the
    // full image size.
    for (qn_ptr<qn_tile_layer> layer = root; layer != nullptr && ! layer->isScaleLayer(); layer = layer->coarserRef())
    {
        int w = 0, h = 0;
        layer->getSize (w, h);
        layerSizes.push_back ({ w, h });
    }
    if (! layerSizes.empty())
        fullSize = layerSizes.front();
    // The crop is clipped to the full image before any size list is built from it.
    crop = export_options::clipToImage (toRect (cropInImage), fullSize.width, fullSize.height);
    format = export_options::initialFormat (savedFormat);

    formats.addItem ("JPEG", export_options::Format_Jpeg);
    formats.addItem ("Flat Tiff Uncompressed", export_options::Format_TiffUncompressed);
    formats.addItem ("Flat Tiff LZW", export_options::Format_TiffLzw);
    // dontSendNotification keeps formatChanged from running during construction;
    // showFormatControls and rebuildSizeList are called explicitly below instead.
    formats.setSelectedId (format, juce::dontSendNotification);
    formats.onChange = [this] { formatChanged(); };

    qualitySlider.setRange (export_options::minimumQuality, export_options::maximumQuality, 1.0);
    qualitySlider.setValue (export_options::initialSliderQuality, juce::dontSendNotification);

    cropToggle.setToggleState (true, juce::dontSendNotification);
    // Toggling the crop changes which sizes are possible, so the size list is rebuilt.
    cropToggle.onClick = [this]
    {
        cropEnabled = cropToggle.getToggleState();
        rebuildSizeList();
    };
    rotationToggle.setToggleState (true, juce::dontSendNotification);
    colourToggle.setToggleState (true, juce::dontSendNotification);

    // The 8-bit option exists only for images with 16-bit samples.
    if (sixteenBit)
    {
        eightBitToggle = std::make_unique<juce::ToggleButton> ("Downsample to 8 bit");
        eightBitToggle->setToggleState (false, juce::dontSendNotification);
        eightBitToggle->onClick = [this] { reduceTo8Bits = eightBitToggle->getToggleState(); };
    }

    okButton.onClick = [this] { okPressed(); };
    cancelButton.onClick = [this] { cancelPressed(); };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &formats, &qualityLabel, &qualitySlider, &sizeLabel,
                                                                        &sizes, &cropToggle, &rotationToggle, &colourToggle })
        addAndMakeVisible (c);
    if (eightBitToggle != nullptr)
        addAndMakeVisible (*eightBitToggle);
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);

    // Rows stack in the order they are added, with spacing between them; hidden rows leave no gap.
    mainRows.add (&formats, 240, 24);
    mainRows.add (&qualityLabel, 256, fontHeightOf (qualityLabel));
    mainRows.add (&qualitySlider, 300, 20);
    mainRows.add (&sizeLabel, 200, fontHeightOf (sizeLabel));
    mainRows.add (&sizes, 200, 24);
    mainRows.add (&cropToggle, 240, 24);
    mainRows.add (&rotationToggle, 200, 24);
    mainRows.add (&colourToggle, 200, 24);
    if (eightBitToggle != nullptr)
        mainRows.add (eightBitToggle.get(), 200, 24);
    // OK is bottom-anchored in the main list and Cancel in a list of its own, 80 to the right, so
    // both sit on the same bottom line.
    mainRows.add (&okButton, 60, 24, true);
    cancelRows.add (&cancelButton, 60, 24, true);

    showFormatControls();
    rebuildSizeList();
    // levelSize holds the full size until OK replaces it with the chosen output's level size.
    levelSize = fullSize;
    // A starting size; the window replaces the content size through fitToRows.
    setSize (300, eightBitToggle != nullptr ? 370 : 350);
}

FileSaveOptionsDlg::~FileSaveOptionsDlg() = default;

// Sets the slider without a notification, so no change callback runs.
void FileSaveOptionsDlg::setQuality (int newQuality)
{
    qualitySlider.setValue (newQuality, juce::dontSendNotification);
}

void FileSaveOptionsDlg::cropChanged (juce::Rectangle<int> bounds)
{
    // Called as the crop outline moves; a clipped rectangle equal to the current crop skips the
    // rebuild.
    const auto clipped = export_options::clipToImage (toRect (bounds), fullSize.width, fullSize.height);
    if (clipped == crop)
        return;
    crop = clipped;
    rebuildSizeList();
}

void FileSaveOptionsDlg::formatChanged()
{
    // Each item was added with its export_options format as its id, so the selected id is the
    // format.
    format = formats.getSelectedId();
    showFormatControls();
    rebuildSizeList();
    resized();
    // Lets the window refit its height to the rows now visible.
    if (onRowsChanged)
        onRowsChanged();
}

int FileSaveOptionsDlg::fittingHeight()
{
    // The rows start 8 down; OK and Cancel end the left margin's 16 above
    // the bottom.
    return topMargin + std::max (mainRows.neededHeight(), cancelRows.neededHeight()) + bottomMargin;
}

void FileSaveOptionsDlg::showFormatControls()
{
    // JPEG shows the quality controls and hides the 8-bit option; the TIFF formats do the reverse.
    const bool jpeg = format == export_options::Format_Jpeg;
    qualityLabel.setVisible (jpeg);
    qualitySlider.setVisible (jpeg);
    if (eightBitToggle != nullptr)
        eightBitToggle->setVisible (! jpeg);
}

void FileSaveOptionsDlg::rebuildSizeList()
{
    // The current selection is passed in so buildSizeList can keep it when it is still offered; a
    // selectedId of 0 leaves the cleared box with nothing selected.
    const auto list = export_options::buildSizeList (layerSizes, crop, cropEnabled, format, sizes.getSelectedId());
    sizes.clear (juce::dontSendNotification);
    for (const auto& item : list.items)
        sizes.addItem (item.text(), item.id);
    if (list.selectedId != 0)
        sizes.setSelectedId (list.selectedId, juce::dontSendNotification);
}

void FileSaveOptionsDlg::okPressed()
{
    // Computed from the same layer sizes, crop and selection that built the list.
    const auto output = export_options::computeOutput (layerSizes, crop, cropEnabled, sizes.getSelectedId());
    if (! output.valid)
        return;   // no size to export: the dialog stays open

    format = formats.getSelectedId();
    quality = static_cast<int> (qualitySlider.getValue());
    useRotation = rotationToggle.getToggleState();
    applyColour = colourToggle.getToggleState();
    // The 8-bit reduction applies only when the toggle exists, that is, for 16-bit images.
    reduceTo8Bits = eightBitToggle != nullptr && eightBitToggle->getToggleState();
    levelSize = output.levelSize;
    outputRegion = output.region;
    // The window sets onEnd to exitModalState, so 0 ends the run as accepted.
    if (onEnd)
        onEnd (0);
}

void FileSaveOptionsDlg::cancelPressed()
{
    if (onEnd)
        onEnd (1);
}

void FileSaveOptionsDlg::resized()
{
    // The content lies below the window's title bar: the bottom rows go up
    // from the area's height, the bottom margin above the content's bottom.
    const int height = getHeight() - bottomMargin;
    // Both lists are laid out over the same height, so their bottom-anchored buttons line up.
    mainRows.layOut ({ leftMargin, topMargin, getWidth(), height });
    cancelRows.layOut ({ leftMargin + 80, topMargin, getWidth() - 80, height });
}

//==============================================================================
FileSaveOptionsDialog::FileSaveOptionsDialog (qn_tile_layer* chainRoot, bool sixteenBit, int savedFormat,
                                              juce::Rectangle<int> cropInImage, juce::Rectangle<int> cropOnScreen)
    : juce::DialogWindow (title,
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true)
{
    content = new FileSaveOptionsDlg (chainRoot, sixteenBit, savedFormat, cropInImage);
    // The lambdas capture the window; the window owns the content, so the callbacks never outlive
    // it.
    content->onEnd = [this] (int result) { exitModalState (result); };
    content->onRowsChanged = [this] { fitToRows(); };
    setUsingNativeTitleBar (false);
    // True resizes the window to the content; fitToRows then sets the final size.
    setContentOwned (content, true);
    setResizable (true, false);
    fitToRows();

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Uses the display under the crop on screen, or the primary display when there is no crop; the
    // fallback area applies only when no display is found.
    const auto* display = cropOnScreen.isEmpty() ? displays.getPrimaryDisplay() : displays.getDisplayForRect (cropOnScreen);
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1024, 768);
    // export_options::placeBeside picks the top-left position inside the display's user area from
    // the crop's screen rectangle and the window's size.
    const auto place = export_options::placeBeside (toRect (area), toRect (cropOnScreen), { getWidth(), getHeight() });
    setTopLeftPosition (place.x, place.y);
}

void FileSaveOptionsDialog::fitToRows()
{
    const int height = content->fittingHeight();
    // The minimum height is the fitted height plus the window border; the maximum height is at
    // least 1500, and the width may range from 330 to 1000.
    const int windowHeight = height + getContentComponentBorder().getTopAndBottom();
    setResizeLimits (330, windowHeight, 1000, std::max (windowHeight, 1500));
    setContentComponentSize (330, height);
}

FileSaveOptionsDialog::~FileSaveOptionsDialog() = default;

void FileSaveOptionsDialog::closeButtonPressed()
{
    // Closing counts as Cancel.
    exitModalState (1);
}

bool FileSaveOptionsDialog::escapeKeyPressed()
{
    exitModalState (1);
    // Returning true consumes the key.
    return true;
}

void FileSaveOptionsDialog::pathBoundsChanged (const juce::Rectangle<int>& bounds)
{
    // The crop outline's new bounds, in image coordinates, go to the content, which clips them and
    // rebuilds the sizes.
    content->cropChanged (bounds);
}

bool FileSaveOptionsDialog::canModalEventBeSentToComponent (const juce::Component* target)
{
    const auto* region = dynamic_cast<const AnnotationPath*> (target);
    // Only annotations of the crop region type receive events while the dialog is modal; every
    // other component is blocked.
    return region != nullptr && region->getType() == cropRegionType;
}
