#pragma once
// What the annotations dialog does to a document's layers, without any
// component: it works on copies of the layers (which share the regions) and
// applies every change to the document at once, so that nothing is left to
// save when the dialog closes. LayerTable shows the copies and calls these.

#include "annotations/AnnotationLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class AnnotationHost;
class AnnotationSet;

class LayerCopyList
{
public:
    // Copies the layers of the view's document; the first row is current.
    void load (AnnotationHost& view);

    int size() const { return static_cast<int> (copies.size()); }
    bool isRow (int row) const { return row >= 0 && row < size(); }
    AnnotationLayer* getCopy (int row) { return isRow (row) ? &copies[static_cast<size_t> (row)] : nullptr; }
    const std::vector<AnnotationLayer>& getCopies() const { return copies; }
    int getCurrentRow() const { return currentRow; }

    // A row was selected: it becomes the current row and its layer the
    // document's current one. False (nothing changed) for -1, a row that
    // does not exist, or the current row.
    bool choose (int row);

    // Renames the row's copy and, when that changed it, the document's layer.
    struct Renaming
    {
        bool copyChanged = false;
        bool documentChanged = false;
    };
    Renaming rename (int row, const juce::String& name);
    // Recolours the row's layer through the view; true when the colour changed.
    bool recolour (int row, juce::Colour colour);

    // A new layer in the document, current there, and its copy appended.
    // Returns its row.
    int addLayer();

    // Deletes the row's layer from the document. Returns the row to select
    // afterwards, or -1 (the last layer went, or nothing was deleted).
    struct Deletion
    {
        bool deleted = false;     // the row existed
        bool removed = false;     // the document had the layer
        int rowToSelect = -1;
    };
    Deletion deleteRow (int row);

    // The region with that runtime id leaves the row's copy.
    void removeRegion (int row, int32_t runtimeId);

    AnnotationHost* getView() const { return view; }
    AnnotationSet* getDocument() const;

private:
    AnnotationHost* view = nullptr;
    std::vector<AnnotationLayer> copies;
    int currentRow = 0;
};
