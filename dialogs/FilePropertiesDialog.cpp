/*
 * Builds and runs the modal "File Properties" window: a fixed dialog window owns a content
 * component that holds the tabs and an OK button, and the tabs hold a two-column table of image
 * facts plus optional picture tabs. showFileProperties creates the window and calls fill on its
 * tabs. fill fills the table from rows built in FilePropertyRows, then tries to read the label and
 * macro pictures from the loader and adds a tab for each one read. The window then runs modally
 * and is destroyed when the function returns. OK and the close button both end the modal run.
 */
#include "dialogs/FilePropertiesDialog.h"

#include "core/imageContainer.h"
#include "formats/qn_tileloader_base.h"
#include "platform/gui/UserDialogs.h"
#include "tiles/qn_tile_scalelayer.h"
#include "views/ImageViewBase.h"

#include <algorithm>

// --- PropertiesTableComponent

PropertiesTableComponent::PropertiesTableComponent()
{
    table.setName ("File Properties");
    // The component is its own model, so the table calls getNumRows, paintRowBackground and
    // paintCell below; the destructor clears the model again so the table holds no pointer to this
    // object once the destructor body has run.
    table.setModel (this);
    auto& header = table.getHeader();
    // paintCell tests the column ids: id 1 draws the label and any other id draws the value. The
    // label column starts 150 wide and can be sized between 50 and 400.
    header.addColumn ({}, 1, 150, 50, 400);
    // The value column starts at 400, the same width as propertyValueColumnWidth, which the
    // description is wrapped to, so wrapped rows fit the column as first shown; widening it to 450
    // only adds room.
    header.addColumn ({}, 2, valueColumnWidth, 50, 450);
    // A header one pixel high shows no titles.
    table.setHeaderHeight (1);
    table.setOutlineThickness (1);
    addAndMakeVisible (table);
}

PropertiesTableComponent::~PropertiesTableComponent()
{
    table.setModel (nullptr);
}

float PropertiesTableComponent::textWidth (const std::string& text)
{
    // Measures with a fresh font of fontHeight, the height of the font member that paintCell draws
    // with, so the widths given to wrapDescription match what is drawn.
    return juce::Font (fontHeight).getStringWidthFloat (juce::String::fromUTF8 (text.c_str(), int (text.size())));
}

void PropertiesTableComponent::fill (const std::string& filePath, int image, bool flat, qn_tileloader_base* loader)
{
    flatImage = flat;
    rows.clear();
    if (loader != nullptr)
        rows = buildPropertyRows (filePath, gatherImageFacts (*loader, image), flat, userNumberLocale(), textWidth);
    // The rows always go through setRows, even when empty, so a fill without a loader clears both
    // the rows and the row count.
    setRows (std::move (rows));
}

void PropertiesTableComponent::setRows (std::vector<PropertyRow> newRows)
{
    rows = std::move (newRows);
    // getNumRows reports rowCount and paintCell bounds-checks against it, so it must change
    // together with rows; rows should be replaced only through setRows.
    rowCount = int32_t (rows.size());
    // updateContent makes the table ask getNumRows again; without it the table would keep the old
    // number of rows.
    table.updateContent();
    table.repaint();
}

void PropertiesTableComponent::resized()
{
    // Leaves an 8-pixel margin on each side inside the tab.
    table.setBounds (getLocalBounds().reduced (8));
}

int PropertiesTableComponent::getNumRows()
{
    return rowCount;
}

void PropertiesTableComponent::paintRowBackground (juce::Graphics& g, int, int, int, bool selected)
{
    // Only a selected row gets a fill; every other row keeps the table's own background.
    if (selected)
        g.fillAll (getLookAndFeel().findColour (juce::TextEditor::highlightColourId));
}

void PropertiesTableComponent::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    // Guards against row indices outside the current rows, for example when the table repaints
    // while the rows are being replaced.
    if (row < 0 || row >= rowCount)
        return;
    const PropertyRow& entry = rows[size_t (row)];
    const std::string& text = column == 1 ? entry.label : entry.value;
    const juce::Colour colour = getLookAndFeel().findColour (juce::ListBox::textColourId);
    g.setColour (colour);
    g.setFont (font);
    // White space and line breaks at a row's end are kept in the row but
    // take no room on screen.
    g.drawText (juce::String::fromUTF8 (text.c_str(), int (text.size())).trimEnd(), propertyCellTextInset, 0,
                width - 2 * propertyCellTextInset, height, juce::Justification::centredLeft, true);
    // Draws a faint 1-pixel line at the cell's right edge, the text colour at 20% alpha, as the
    // column separator.
    g.setColour (colour.withMultipliedAlpha (0.2f));
    g.fillRect (width - 1, 0, 1, height);
}

// --- ImageLabel

ImageLabel::ImageLabel() = default;

ImageLabel::~ImageLabel()
{
    // Gives the view a null thumbnail and has it release its image before the unique_ptr destroys
    // the view; a label that never got a picture has nothing to undo.
    if (view != nullptr)
    {
        view->setThumbnail (nullptr);
        view->releaseImage();
    }
}

void ImageLabel::setPicture (imageContainer* picture)
{
    // Only the first call with an allocated picture builds the view; a null or unallocated picture
    // leaves the label plain white and lets a later call try again.
    if (view != nullptr || picture == nullptr || ! picture->isAllocated())
        return;

    int width = picture->getWidth();
    int height = picture->getHeight();
    // For example, a 1200 x 400 picture in the 360 box becomes 360 x 120, and that fitted size is
    // the preview size and the view's size.
    fitIntoBox (width, height, box);

    // A chain of one scale layer with nothing under it: the view's tile is
    // the picture itself, scaled as a thumbnail placeholder, and no preview
    // worker ever runs for it.
    auto layer = qn_ptr<qn_tile_scalelayer>::adopt (createScaleLayer());
    layer->setPreviewSize (width, height);

    view = std::make_unique<ImageViewBase>();
    view->setForwardMouse (true);
    // The view takes no clicks itself, so clicks fall through to the label and the tabs.
    view->setInterceptsMouseClicks (false, false);
    view->setThumbnail (picture);
    view->setLayer (layer.get());
    // The view shows a single tile, at column and row 0, at the layer's own level.
    view->setVisibleTiles (0, 0, layer->getLevel(), 1, 1);
    view->fillPlaceholders();
    addAndMakeVisible (*view);
    // Centres the view at once, because the label may already have its final size and then gets no
    // further resized call.
    resized();
    repaint();
}

void ImageLabel::resized()
{
    if (view == nullptr)
        return;
    // Centred, but never left of or above the label's origin.
    view->setTopLeftPosition (std::max (0, (getWidth() - view->getWidth()) / 2),
                              std::max (0, (getHeight() - view->getHeight()) / 2));
}

void ImageLabel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (255, 255, 255));
}

// --- PropertyTabs

const juce::Colour PropertyTabs::propertiesColour { 200, 200, 240 };
const juce::Colour PropertyTabs::labelColour { 240, 200, 200 };
const juce::Colour PropertyTabs::macroColour { 200, 240, 200 };

PropertyTabs::PropertyTabs() : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop)
{
    table = new PropertiesTableComponent();
    // The last argument hands ownership of the table to the tab, so the table member is a
    // non-owning pointer that stays valid as long as the tab exists.
    addTab ("Properties", propertiesColour, table, true);
}

PropertyTabs::~PropertyTabs() = default;

void PropertyTabs::fill (const std::string& filePath, int image, bool flatImage, qn_tileloader_base* loader)
{
    // The table is filled even without a loader, so a null loader leaves an empty table and only
    // the Properties tab.
    table->fill (filePath, image, flatImage, loader);
    if (loader == nullptr)
        return;

    struct Picture { int level; const char* name; juce::Colour colour; };
    // Each picture is read as a tile at its own level of the loader, and a tab is added only when
    // the read succeeds and gives an allocated 8-bit B, G, R image; otherwise the loop moves on
    // and that tab is simply absent.
    for (const Picture& p : { Picture { AssociatedImage_Label, "Label", labelColour },
                              Picture { AssociatedImage_Macro, "Macro", macroColour } })
    {
        auto picture = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (picture == nullptr || ! loader->readTile (0, 0, p.level, image, picture.get(), PixelType_BGR)
            || picture->getType() != PixelType_BGR || ! picture->isAllocated())
            continue;
        auto* label = new ImageLabel();
        label->setPicture (picture.get());
        addTab (p.name, p.colour, label, true);
    }
}

ImageLabel* PropertyTabs::getPictureTab (const juce::String& name)
{
    const juce::StringArray names = getTabNames();
    const int index = names.indexOf (name);
    // Returns null when no tab has that name, or when the tab's content is not an ImageLabel, as
    // with the Properties table.
    return index < 0 ? nullptr : dynamic_cast<ImageLabel*> (getTabContentComponent (index));
}

// --- FilePropertiesDlg

FilePropertiesDlg::FilePropertiesDlg()
{
    addAndMakeVisible (tabs);
    // Pairs with removeListener in the destructor, so the button never calls a destroyed listener.
    okButton.addListener (this);
    addAndMakeVisible (okButton);
    setSize (400, 400);
}

FilePropertiesDlg::~FilePropertiesDlg()
{
    okButton.removeListener (this);
}

// The OK button's place depends on the title bar height, so setting the height lays the component
// out again at once.
void FilePropertiesDlg::setTitleBarHeight (int height)
{
    titleBarHeight = height;
    layout();
}

void FilePropertiesDlg::resized()
{
    layout();
}

void FilePropertiesDlg::parentSizeChanged()
{
    layout();
}

void FilePropertiesDlg::layout()
{
    // Laid out from the window's size (the parent's, once placed in it), so the
    // tabs follow a resize.
    auto* parent = getParentComponent();
    const int w = parent != nullptr ? parent->getWidth() : getWidth();
    const int h = parent != nullptr ? parent->getHeight() : getHeight();
    // For example, in a 640 x 480 parent the tabs sit at 8, 4 with a size of 624 x 408.
    tabs.setBounds (8, 4, w - 16, h - 72);
    // For a 480-pixel parent the button's top is 444 minus the title bar height, which keeps it
    // above the window's bottom edge.
    okButton.setBounds (16, h - titleBarHeight - 36, 60, 24);
}

void FilePropertiesDlg::buttonClicked (juce::Button* button)
{
    if (button != &okButton)
        return;
    // Ends the run with 0 only when this window is the current modal component; otherwise the
    // click does nothing.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        if (window->isCurrentlyModal (false))
            window->exitModalState (0);
}

// --- FilePropertiesDialog

FilePropertiesDialog::FilePropertiesDialog()
    : juce::DialogWindow ("File Properties",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true)
{
    // Only a close button, placed on the right.
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    content = new FilePropertiesDlg();
    // The title bar height is passed before the content is installed, so the first layout already
    // puts OK in its place.
    content->setTitleBarHeight (getTitleBarHeight());
    // The window takes ownership of the content; false keeps the window from resizing to the
    // content, since setSize gives the window's own size next.
    setContentOwned (content, false);
    setResizable (false, false);
    setSize (windowWidth, windowHeight);

    // Centres on the display the window currently overlaps; for example, on a 1920 x 1080 display
    // at the origin the top-left becomes 640, 300.
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds())->totalArea;
    setTopLeftPosition (area.getX() + area.getWidth() / 2 - windowWidth / 2,
                        area.getY() + area.getHeight() / 2 - windowHeight / 2);
}

FilePropertiesDialog::~FilePropertiesDialog() = default;

void FilePropertiesDialog::closeButtonPressed()
{
    // Hiding a modal window ends its run with 0.
    setVisible (false);
}

int showFileProperties (const std::string& filePath, int image, bool flatImage, qn_tileloader_base* loader)
{
    FilePropertiesDialog dialog;
    dialog.getContent().getTabs().fill (filePath, image, flatImage, loader);
    // The modal run goes through userDialogs(), and its result is returned to the caller.
    return userDialogs().runModal (dialog);
}
