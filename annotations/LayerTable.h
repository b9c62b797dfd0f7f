#pragma once
// The content of the annotations dialog: the layers of the view's document
// (number, colour, name) with buttons to add and delete layers, the region
// table of the selected layer with a button to delete a region, and "OK".
// Every change goes to the document at once (LayerCopyList).

#include "annotations/AnnotationsTable.h"
#include "annotations/LayerCopyList.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LayerTable : public juce::Component,
                   public juce::TableListBoxModel,
                   public juce::TextEditor::Listener,
                   public juce::Button::Listener
{
public:
    LayerTable();
    ~LayerTable() override;

    // Shows the layers of the view's document, the first one selected.
    void loadLayers (AnnotationHost& view);

    // Deletes the layer of a row (also the Delete key and "Del"); the row at
    // the same place is selected afterwards and its layer becomes current.
    void deleteLayerRow (int row);

    // The dialog's title bar height, which the layout leaves free.
    void setTitleBarHeight (int height) { titleBarHeight = height; resized(); }

    // Commits every name or label edit still in an editor (the dialog is
    // closing) and takes the keyboard focus out of the dialog.
    void commitPendingEdits();

    // The colour a layer's colour cell chooses; the chooser runs modally
    // through the user-dialog seam.
    void chooseColour (int row, juce::Button* cellButton);

    LayerCopyList& getCopies() { return copies; }
    juce::TableListBox& getTable() { return table; }
    AnnotationsTable& getRegionTable() { return regionTable; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::DrawableButton& getAddButton() { return addButton; }
    juce::DrawableButton& getDelButton() { return delButton; }
    juce::DrawableButton& getDelItemButton() { return delItemButton; }

    static constexpr int colourColumnWidth = 40;

    // --- TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;

    // --- TextEditor::Listener: a name is taken on Return and on focus loss.
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override { commitName (editor); }
    void textEditorFocusLost (juce::TextEditor& editor) override { commitName (editor); }

    // --- Button::Listener
    void buttonClicked (juce::Button* button) override;

    void resized() override;

private:
    LayerCopyList copies;
    int titleBarHeight = 0;
    juce::TableListBox table { "LayerTable", this };
    AnnotationsTable regionTable;
    juce::TextButton okButton { "OK" };
    juce::DrawableButton addButton { "Add", juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton delButton { "Del", juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton delItemButton { "DelItem", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<juce::Drawable> addPicture, deletePicture;

    void commitName (juce::TextEditor& editor);
    void listRegions (int row);
    void refresh();
    void setColourButtonColours (juce::ShapeButton& button, juce::Colour colour) const;

    JUCE_DECLARE_NON_COPYABLE (LayerTable)
};
