/*
 * Builds the annotations window around a LayerTable that the window itself owns, places it by the
 * work area near the given component and loads the view's layers. run keeps the dialog on the
 * stack, so it is destroyed as soon as the modal run returns.
 */
#include "annotations/AnnotationsDialog.h"

#include "annotations/ColorDialog.h"
#include "platform/gui/UserDialogs.h"

AnnotationsDialog::AnnotationsDialog (AnnotationHost& view, juce::Component* near)
    : juce::DialogWindow ("Annotations", juce::Colours::white, true, true)
{
    setOpaque (true);
    setUsingNativeTitleBar (false);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setResizable (true, true);

    layerTable = new LayerTable();
    // The window takes ownership and deletes the table; layerTable is only a pointer into it.
    setContentOwned (layerTable, false);
    layerTable->setTitleBarHeight (getTitleBarHeight());

    const auto centre = ColorDialog::workAreaCentre (near);
    setBounds (centre.x - 150, centre.y - 100, 800, 600);
    layerTable->loadLayers (view);
}

AnnotationsDialog::~AnnotationsDialog()
{
    // Done while the tables are whole: focus lost in the middle of deleting
    // them would call back into half-destroyed tables.
    layerTable->commitPendingEdits();
    clearContentComponent();
    // clearContentComponent has just deleted the table, so the pointer must not be kept.
    layerTable = nullptr;
}

void AnnotationsDialog::run (AnnotationHost& view, juce::Component* near)
{
    AnnotationsDialog dialog (view, near);
    userDialogs().runModal (dialog);
}
