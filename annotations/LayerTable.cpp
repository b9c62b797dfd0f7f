/*
 * Drives the annotations dialog. It shows a table of layer copies (number, colour button and name
 * editor), the regions of the selected layer, add and delete buttons, and OK. Each action goes to
 * the LayerCopyList, which updates the document. This code then refreshes the table, repaints the
 * view's annotations when the document changed, and enables only the delete buttons that have
 * something to delete. Selection drives the rest: selecting a row reaches selectedRowsChanged,
 * which makes that layer current and lists its regions, so adding and deleting reselect through
 * the table. Cell components carry their row and column through markCell, so their callbacks can
 * find their layer.
 */
#include "annotations/LayerTable.h"

#include "annotations/AnnotationSet.h"
#include "annotations/ColorDialog.h"
#include "platform/gui/CharArrayInputStream.h"
#include "platform/gui/UserDialogs.h"
#include "views/AnnotationHost.h"

extern const char* const layerAddIconSvg[];
extern const char* const layerDeleteIconSvg[];

namespace
{
    // Every column can be dragged and shown from the header menu; only the name column is given
    // the resizable flag.
    constexpr int layerColumnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::draggable
                                   | juce::TableHeaderComponent::appearsOnColumnMenu;
    constexpr int resizableLayerColumnFlags = layerColumnFlags | juce::TableHeaderComponent::resizable;
}

LayerTable::LayerTable()
    : addPicture (createDrawableFromLines (layerAddIconSvg)),
      deletePicture (createDrawableFromLines (layerDeleteIconSvg))
{
    auto& header = table.getHeader();
    // Column ids 1 to 3 are the ones paintCell, refreshComponentForCell, commitName and
    // buttonClicked test for: 1 is painted as a number, 2 holds a colour button and 3 holds a name
    // editor.
    header.addColumn ("Layer Id", 1, 60, 60, 60, layerColumnFlags);
    header.addColumn ("Color", 2, colourColumnWidth, colourColumnWidth, colourColumnWidth, layerColumnFlags);
    header.addColumn ("Name", 3, 60, 40, 140, resizableLayerColumnFlags);
    table.setOutlineThickness (1);
    AnnotationsTable::makeWhite (table);

    addButton.setImages (addPicture.get());
    delButton.setImages (deletePicture.get());
    delItemButton.setImages (deletePicture.get());

    // Colour buttons in the cells are made and given this listener in refreshComponentForCell.
    for (juce::Button* button : { static_cast<juce::Button*> (&okButton), static_cast<juce::Button*> (&addButton),
                                  static_cast<juce::Button*> (&delButton), static_cast<juce::Button*> (&delItemButton) })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
    addAndMakeVisible (table);
    addAndMakeVisible (regionTable);
}

LayerTable::~LayerTable()
{
    for (juce::Button* button : { static_cast<juce::Button*> (&okButton), static_cast<juce::Button*> (&addButton),
                                  static_cast<juce::Button*> (&delButton), static_cast<juce::Button*> (&delItemButton) })
        button->removeListener (this);
    // The table is destroyed after this body, so clearing its model here stops it from calling
    // back into this object.
    table.setModel (nullptr);
}

//==============================================================================
void LayerTable::loadLayers (AnnotationHost& view)
{
    // load makes row 0 current already, so the selection callback's choose(0) returns false and
    // lists nothing; listRegions(0) below does that instead.
    copies.load (view);
    refresh();
    // Row 0 is the current row already: selecting it changes nothing in
    // the document.
    table.selectRow (0);
    if (copies.size() == 0)
    {
        // With an empty document there is nothing to delete, so both delete buttons are disabled.
        regionTable.setRegions (&view, {});
        delButton.setEnabled (false);
        delItemButton.setEnabled (false);
        return;
    }
    delButton.setEnabled (true);
    listRegions (0);
}

void LayerTable::listRegions (int row)
{
    if (auto* copy = copies.getCopy (row))
        regionTable.setRegions (copies.getView(), copy->getRegions());
    // The region delete button is enabled only while the listed layer has regions. For a row with
    // no copy, the old list stays.
    delItemButton.setEnabled (regionTable.getNumRows() > 0);
}

void LayerTable::refresh()
{
    table.updateContent();
    table.repaint();
}

void LayerTable::deleteLayerRow (int row)
{
    const auto deletion = copies.deleteRow (row);
    if (! deletion.deleted)
        return;
    // The view is repainted only when the document really held the layer.
    if (deletion.removed && copies.getView() != nullptr)
        copies.getView()->repaintAnnotations();

    // The last layer went: rowToSelect is -1, so nothing is selected and the region list is
    // emptied.
    if (copies.size() == 0)
    {
        regionTable.setRegions (copies.getView(), {});
        refresh();
        delButton.setEnabled (false);
        delItemButton.setEnabled (false);
        return;
    }

    refresh();
    // The list box calls back only for a row that was not selected: the row
    // now at the deleted one's place may be selected already, and its layer
    // must still become the current one.
    table.deselectAllRows();
    table.selectRow (deletion.rowToSelect);
}

void LayerTable::commitName (juce::TextEditor& editor)
{
    // The row and column come from what markCell stored; editors of other columns and stale rows
    // are ignored.
    const int row = AnnotationsTable::cellProperty (editor, "rowNumber");
    if (AnnotationsTable::cellProperty (editor, "columnId") != 3 || ! copies.isRow (row))
        return;
    const auto renaming = copies.rename (row, editor.getText());
    // An unchanged name needs neither a repaint nor a refresh.
    if (! renaming.copyChanged)
        return;
    if (renaming.documentChanged && copies.getView() != nullptr)
        copies.getView()->repaintAnnotations();
    refresh();
}

void LayerTable::commitPendingEdits()
{
    // Every name cell's editor is committed, not only the focused one; commitName returns early
    // when rename reports no change to the copy.
    for (int row = 0; row < copies.size(); ++row)
        if (auto* editor = dynamic_cast<juce::TextEditor*> (table.getCellComponent (3, row)))
            commitName (*editor);
    regionTable.commitAllText();

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (isParentOf (focused))
            focused->giveAwayKeyboardFocus();
}

void LayerTable::setColourButtonColours (juce::ShapeButton& button, juce::Colour colour) const
{
    button.setColours (colour, colour, colour.darker (0.4f));
    button.repaint();
}

void LayerTable::chooseColour (int row, juce::Button* cellButton)
{
    auto* copy = copies.getCopy (row);
    if (copy == nullptr)
        return;
    // Selecting first makes this layer current and lists its regions before the chooser blocks.
    table.selectRow (row);

    ColorDialog dialog (copy->getColor(), this);
    userDialogs().runModal (dialog);
    // When the colour did not change, or there is no view, the cell keeps its colours.
    if (! copies.recolour (row, dialog.getColour()))
        return;
    if (auto* shape = dynamic_cast<juce::ShapeButton*> (cellButton))
        setColourButtonColours (*shape, dialog.getColour());
}

//==============================================================================
int LayerTable::getNumRows()
{
    return copies.size();
}

void LayerTable::paintRowBackground (juce::Graphics& g, int, int width, int height, bool selected)
{
    AnnotationsTable::paintTableRow (g, width, height, selected);
}

void LayerTable::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    // Only the id is painted; columns 2 and 3 show components.
    if (columnId == 1)
        if (auto* copy = copies.getCopy (row))
            AnnotationsTable::paintNumberCell (g, copy->getId(), width, height);
}

juce::Component* LayerTable::refreshComponentForCell (int row, int columnId, bool, juce::Component* existing)
{
    auto* copy = copies.getCopy (row);
    // The table owns what is returned, so an existing component that is not returned must be
    // deleted here.
    if (copy == nullptr || (columnId != 2 && columnId != 3))
    {
        delete existing;
        return nullptr;
    }

    if (columnId == 2)
    {
        auto* button = dynamic_cast<juce::ShapeButton*> (existing);
        // A reused ShapeButton keeps its shape and listener. A new one is rounded, 2 px smaller
        // than the cell: 38 wide for the 40 px column.
        if (button == nullptr)
        {
            delete existing;
            const auto c = copy->getColor();
            button = new juce::ShapeButton ("Color", c, c, c.darker (0.4f));
            juce::Path shape;
            shape.addRoundedRectangle (0.0f, 0.0f, static_cast<float> (colourColumnWidth - 2),
                                       static_cast<float> (table.getRowHeight() - 2), 4.0f);
            button->setShape (shape, false, true, false);
            button->addListener (this);
        }
        // The colours are set on every call, because a reused button may have shown another row.
        setColourButtonColours (*button, copy->getColor());
        AnnotationsTable::markCell (*button, row, columnId);
        return button;
    }

    auto* editor = dynamic_cast<juce::TextEditor*> (existing);
    if (editor == nullptr)
    {
        delete existing;
        editor = new juce::TextEditor();
        editor->setMultiLine (false);
        AnnotationsTable::makeWhite (*editor);
        editor->addListener (this);
    }
    // A name being typed stays as it is until it is committed.
    const bool typingHere = editor->hasKeyboardFocus (true)
                            && AnnotationsTable::cellProperty (*editor, "rowNumber") == row;
    if (! typingHere)
        editor->setText (copy->getName(), false);
    AnnotationsTable::markCell (*editor, row, columnId);
    return editor;
}

void LayerTable::selectedRowsChanged (int lastRowSelected)
{
    // For -1, the same row or a missing row, choose returns false and the region list stays as it
    // is.
    if (copies.choose (lastRowSelected))
        listRegions (lastRowSelected);
}

void LayerTable::deleteKeyPressed (int lastRowSelected)
{
    // The Delete key takes the same path as the Del button.
    deleteLayerRow (lastRowSelected);
}

//==============================================================================
void LayerTable::buttonClicked (juce::Button* button)
{
    if (button == &okButton)
    {
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
            dialog->exitModalState (0);
        return;
    }
    if (button == &delButton)
    {
        deleteLayerRow (table.getSelectedRow());
        return;
    }
    if (button == &delItemButton)
    {
        // removeSelectedRegion gives -1 when nothing was removed; the copy loses the region only
        // when a layer row is selected too.
        const int32_t id = regionTable.removeSelectedRegion();
        const int row = table.getSelectedRow();
        if (id != -1 && row != -1)
            copies.removeRegion (row, id);
        delItemButton.setEnabled (regionTable.getNumRows() > 0);
        return;
    }
    if (button == &addButton)
    {
        // -1 means there is no document to add to.
        const int row = copies.addLayer();
        if (row < 0)
            return;
        refresh();
        delButton.setEnabled (true);
        // The selection callback makes the new row current and lists its (empty) regions.
        table.selectRow (row);
        return;
    }

    // Any other button is a colour cell, found by the column its markCell gave it.
    if (button != nullptr && AnnotationsTable::cellProperty (*button, "rowNumber") != -1
        && AnnotationsTable::cellProperty (*button, "columnId") == 2)
        chooseColour (AnnotationsTable::cellProperty (*button, "rowNumber"), button);
}

void LayerTable::resized()
{
    const int w = getWidth(), h = getHeight();
    // The title bar and 112 px of buttons and gaps are taken off the height; the layer table gets
    // a third of the rest. For h = 500 with a 30 px title bar: listHeight is 358, r is 119, the
    // region table sits at y 199 with height 191, and OK sits at y 436.
    const int listHeight = h - titleBarHeight - 112;
    const int r = listHeight / 3;
    addButton.setBounds (16, 16, 24, 24);
    delButton.setBounds (40, 16, 24, 24);
    table.setBounds (16, 40, w - 32, r);
    delItemButton.setBounds (16, r + 56, 24, 24);
    regionTable.setBounds (16, r + 80, w - 32, listHeight - r - 48);
    okButton.setBounds (16, h - 64, 60, 24);
}
