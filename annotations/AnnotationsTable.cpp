/*
 * Serves the dialog's region list as a two-column table model. Column 1 paints each region's id,
 * and column 2 holds a text editor with its label. Each editor is tagged with its row and column
 * in its component properties. When Return is pressed or focus is lost, commitText reads the tag
 * back to find the region to write to. A write that succeeds marks the host's annotation set
 * modified and repaints it. setRegions replaces the list, and removeSelectedRegion removes a
 * region from the document and the list together.
 */
#include "annotations/AnnotationsTable.h"

#include "annotations/AnnotationSet.h"
#include "annotations/LabelText.h"
#include "views/AnnotationHost.h"

namespace
{
    constexpr int columnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::draggable
                              | juce::TableHeaderComponent::appearsOnColumnMenu;
    constexpr int resizableColumnFlags = columnFlags | juce::TableHeaderComponent::resizable;
}

AnnotationsTable::AnnotationsTable()
{
    auto& header = table.getHeader();
    header.addColumn ("Item Id", 1, 60, 60, 60, columnFlags);
    // A maximum width of -1 leaves the label column free to grow; the id column is fixed at 60.
    header.addColumn ("Text", 2, 288, 200, -1, resizableColumnFlags);
    table.setOutlineThickness (1);
    makeWhite (table);
    addAndMakeVisible (table);
}

AnnotationsTable::~AnnotationsTable()
{
    // The table is a member destroyed after this body; detaching the model keeps it from calling
    // back into this half-destroyed object.
    table.setModel (nullptr);
}

void AnnotationsTable::resized()
{
    table.setBounds (getLocalBounds());
}

//==============================================================================
void AnnotationsTable::paintTableRow (juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
    {
        // The blue tint is drawn at alpha 64 of 255, about a quarter opaque, over the row.
        g.setColour (juce::Colour (static_cast<juce::uint8> (17), 17, 238, static_cast<juce::uint8> (64)));
        g.fillRect (0, 0, width, height);
        g.setColour (juce::Colours::black);
        g.drawRect (0, 0, width, height, 1);
    }
    else
    {
        g.fillAll (juce::Colours::white);
    }
}

void AnnotationsTable::paintNumberCell (juce::Graphics& g, int number, int width, int height)
{
    g.setColour (juce::Colours::black);
    g.drawText (juce::String (number), 4, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void AnnotationsTable::makeWhite (juce::TableListBox& table)
{
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::white);
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::grey);
    table.getHeader().setColour (juce::TableHeaderComponent::backgroundColourId, juce::Colour (230, 230, 230));
    table.getHeader().setColour (juce::TableHeaderComponent::textColourId, juce::Colours::black);
    table.getHeader().setColour (juce::TableHeaderComponent::outlineColourId, juce::Colours::grey);
}

void AnnotationsTable::makeWhite (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (200, 200, 200));
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (17, 17, 238).withAlpha (0.3f));
    editor.setColour (juce::CaretComponent::caretColourId, juce::Colours::black);
}

int AnnotationsTable::cellProperty (const juce::Component& component, const char* name)
{
    const auto& value = component.getProperties()[name];
    // A component never marked has no property, so it yields -1, which every caller rejects as a
    // row or column.
    return value.isVoid() ? -1 : static_cast<int> (value);
}

void AnnotationsTable::markCell (juce::Component& component, int row, int columnId)
{
    // Written on every refresh: the table hands a cell's component to
    // another row when it scrolls.
    component.getProperties().set ("rowNumber", row);
    component.getProperties().set ("columnId", columnId);
}

//==============================================================================
int AnnotationsTable::getNumRows()
{
    return static_cast<int> (regions.size());
}

void AnnotationsTable::paintRowBackground (juce::Graphics& g, int, int width, int height, bool selected)
{
    paintTableRow (g, width, height, selected);
}

void AnnotationsTable::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    // Only the id column is painted here, because the label column is a component; the range check
    // covers rows the table asks for after the list has shrunk.
    if (columnId != 1 || row < 0 || row >= getNumRows())
        return;
    paintNumberCell (g, regions[static_cast<size_t> (row)]->getId(), width, height);
}

juce::Component* AnnotationsTable::refreshComponentForCell (int row, int columnId, bool, juce::Component* existing)
{
    if (columnId == 1 || row < 0 || row >= getNumRows())
    {
        // The table hands over ownership of existing, so whatever is not returned must be deleted
        // here.
        delete existing;
        return nullptr;
    }

    auto* editor = dynamic_cast<juce::TextEditor*> (existing);
    // The listener is added only to a newly made editor, so a reused one is never registered
    // twice.
    if (editor == nullptr)
    {
        delete existing;
        editor = new juce::TextEditor();
        editor->setMultiLine (false);
        makeWhite (*editor);
        editor->addListener (this);
    }
    markCell (*editor, row, columnId);
    if (columnId == 2)
    {
        // A label too long to be typed in (a text editor of millions of
        // characters holds the window for minutes) shows the start of it, on
        // one line, and stays as it is.
        const auto text = regions[static_cast<size_t> (row)]->getText();
        const bool editable = label_text::isEditable (text);
        editor->setReadOnly (! editable);
        // An editor that is not editable holds only the shortened lines, and the text is set
        // without a change message.
        editor->setText (editable ? text : label_text::shownLines (text).lines.replaceCharacter ('\n', ' '), false);
    }
    return editor;
}

//==============================================================================
void AnnotationsTable::commitText (juce::TextEditor& editor)
{
    const int row = cellProperty (editor, "rowNumber");
    // Read-only editors are refused because their text is the shortened display; committing it
    // would replace the whole label with its start.
    if (cellProperty (editor, "columnId") != 2 || row < 0 || row >= getNumRows() || editor.isReadOnly())
        return;
    // Only a write that setText reports as done marks the document and repaints it.
    if (! regions[static_cast<size_t> (row)]->setText (editor.getText()))
        return;
    if (view != nullptr)
    {
        if (auto* document = view->getAnnotationSet())
            document->setModified();
        view->repaintAnnotations();
    }
}

void AnnotationsTable::commitAllText()
{
    for (int row = 0; row < getNumRows(); ++row)
        if (auto* editor = dynamic_cast<juce::TextEditor*> (table.getCellComponent (2, row)))
            commitText (*editor);
}

void AnnotationsTable::setRegions (AnnotationHost* newView, const std::vector<qn_ptr<AnnotationPath>>& newRegions)
{
    view = newView;
    regions = newRegions;
    // updateContent makes the table ask getNumRows again and refresh its cell components for the
    // new list.
    table.updateContent();
    table.repaint();
    if (! regions.empty())
        table.selectRow (0);
}

int32_t AnnotationsTable::removeSelectedRegion()
{
    const int row = table.getSelectedRow();
    if (row < 0 || row >= getNumRows())
        return -1;

    // Taken before the erase so that its runtime id can still be returned once the row is gone.
    const qn_ptr<AnnotationPath> region = regions[static_cast<size_t> (row)];
    if (view != nullptr)
        if (auto* document = view->getAnnotationSet())
            if (document->removeRegion (region.get()))
                view->repaintAnnotations();
    // The row leaves the list even when no view is set or the document did not remove it.
    regions.erase (regions.begin() + row);
    table.updateContent();
    table.repaint();
    return region->getRuntimeId();
}
