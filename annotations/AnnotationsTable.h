#pragma once
// The region table of the annotations dialog: the regions of the selected
// layer, each with its number and its label, which can be edited there.

#include "annotations/AnnotationPath.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class AnnotationHost;

class AnnotationsTable : public juce::Component,
                         public juce::TableListBoxModel,
                         public juce::TextEditor::Listener
{
public:
    AnnotationsTable();
    ~AnnotationsTable() override;

    // Lists these regions of the view's document; the first row is selected.
    void setRegions (AnnotationHost* view, const std::vector<qn_ptr<AnnotationPath>>& regions);

    // Deletes the selected row's region from the document. Returns its
    // runtime id, or -1 when no row is selected.
    int32_t removeSelectedRegion();

    // Writes a label edited in the table to its region; the document is
    // modified when the text changed.
    void commitText (juce::TextEditor& editor);
    // Every label editor of the table, committed (the dialog is closing).
    void commitAllText();

    juce::TableListBox& getTable() { return table; }
    const std::vector<qn_ptr<AnnotationPath>>& getRegions() const { return regions; }

    // --- TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;

    // --- TextEditor::Listener
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override { commitText (editor); }
    void textEditorFocusLost (juce::TextEditor& editor) override { commitText (editor); }

    void resized() override;

    // Both tables of the dialog: a selected row is tinted blue and framed,
    // the others are white.
    static void paintTableRow (juce::Graphics& g, int width, int height, bool selected);
    // The number in a table's first column: black, from x = 4, cut with an
    // ellipsis when too long.
    static void paintNumberCell (juce::Graphics& g, int number, int width, int height);
    // The cell a component stands for, as written on it by refreshComponentForCell.
    static int cellProperty (const juce::Component& component, const char* name);
    static void markCell (juce::Component& component, int row, int columnId);
    // Both tables are white like the dialog, their cell editors black on
    // white, whatever the look's own scheme.
    static void makeWhite (juce::TableListBox& table);
    static void makeWhite (juce::TextEditor& editor);

private:
    std::vector<qn_ptr<AnnotationPath>> regions;
    AnnotationHost* view = nullptr;
    juce::TableListBox table { "AnnotationsTable", this };

    JUCE_DECLARE_NON_COPYABLE (AnnotationsTable)
};
