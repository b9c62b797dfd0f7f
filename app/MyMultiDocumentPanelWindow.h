#pragma once
// The document window of the panel's floating layout: besides the close
// and maximise buttons it has a minimise button that shrinks the window to
// its title bar along the bottom of the panel, keeping where it was and
// where its view was scrolled, and gives it all back when pressed again.
// Maximising a minimised window first restores it, then switches the panel
// to tabs.

#include "app/DocumentArrangement.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MyMultiDocumentPanelWindow : public juce::MultiDocumentPanelWindow
{
public:
    explicit MyMultiDocumentPanelWindow (juce::Colour backgroundColour);

    void minimiseButtonPressed() override;
    void maximiseButtonPressed() override;

    bool isMinimisedInPanel() const { return state.minimised; }
    // Puts a minimised window back (bounds, then the view's scroll position).
    void restoreFromMinimised();

    const DocumentArrangement::MinimisedState& getMinimisedState() const { return state; }

    // Whether the panel has given the window its first place (the panel
    // does so once, when the window joins it).
    bool isPlacedInPanel() const { return placedInPanel; }
    void setPlacedInPanel() { placedInPanel = true; }

private:
    juce::MultiDocumentPanel* getPanel() const;
    juce::Viewport* getDocumentViewport() const;

    DocumentArrangement::MinimisedState state;
    bool placedInPanel = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyMultiDocumentPanelWindow)
};
