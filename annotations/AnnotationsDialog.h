#pragma once
// "Annotations": manages the layers of a view's annotation document (add,
// delete, rename, recolour) and lists, relabels and deletes the regions of
// the selected layer. Built by the "Edit Annotations..." command, run
// modally, destroyed; every change reaches the document at once.

#include "annotations/LayerTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AnnotationsDialog : public juce::DialogWindow
{
public:
    // The dialog for the view's document, placed 800 x 600 with its top-left
    // corner 150 pixels left of and 100 above the centre of the work area
    // where near (the document's viewport) lies.
    AnnotationsDialog (AnnotationHost& view, juce::Component* near);
    // Commits a name or label still being typed, takes the keyboard focus
    // out of the dialog, then deletes its content.
    ~AnnotationsDialog() override;

    LayerTable& getLayerTable() { return *layerTable; }

    // "Edit Annotations...": builds the dialog for the view, runs it modally
    // through the dialog seam and destroys it.
    static void run (AnnotationHost& view, juce::Component* near);

private:
    LayerTable* layerTable = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AnnotationsDialog)
};
