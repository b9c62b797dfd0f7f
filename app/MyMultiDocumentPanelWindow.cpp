/*
 * A panel document window whose minimise button toggles: the first press stores the window's
 * bounds and its view's scroll position in the minimised state, moves the window to a strip placed
 * beside the other minimised windows, and makes the next document active; a second press, or
 * maximise, gives both back. The panel is found as the nearest enclosing MultiDocumentPanel, and
 * the document's viewport is found through the window's content holder.
 */
#include "app/MyMultiDocumentPanelWindow.h"

#include "app/ViewportHolder.h"
#include "views/MyViewport.h"

MyMultiDocumentPanelWindow::MyMultiDocumentPanelWindow (juce::Colour backgroundColour)
    : juce::MultiDocumentPanelWindow (backgroundColour)
{
    // The second argument false keeps the title bar buttons on the right.
    setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
    // Named in the layout the window tests read, with its title.
    setComponentID ("document-window");
}

juce::MultiDocumentPanel* MyMultiDocumentPanelWindow::getPanel() const
{
    return findParentComponentOfClass<juce::MultiDocumentPanel>();
}

juce::Viewport* MyMultiDocumentPanelWindow::getDocumentViewport() const
{
    return ViewportHolder::viewportOf (getContentComponent());
}

void MyMultiDocumentPanelWindow::restoreFromMinimised()
{
    if (! state.minimised)
        return;
    // The bounds come back first, so the scroll position is set on a viewport that already has its
    // restored size to scroll within.
    state.restore();
    setBounds (state.savedBounds);
    if (auto* viewport = getDocumentViewport())
        viewport->setViewPosition (state.savedViewPosition);
}

void MyMultiDocumentPanelWindow::minimiseButtonPressed()
{
    if (state.minimised)
    {
        restoreFromMinimised();
        return;
    }

    auto* panel = getPanel();
    if (panel == nullptr)
        return;

    std::vector<juce::Rectangle<int>> others;
    // Only other windows that are already minimised are collected, so the placement can keep the
    // new strip clear of them.
    for (auto* child : panel->getChildren())
        if (auto* window = dynamic_cast<MyMultiDocumentPanelWindow*> (child))
            if (window != this && window->isMinimisedInPanel())
                others.push_back (window->getBounds());

    const auto* viewport = getDocumentViewport();
    const auto viewPosition = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();
    setBounds (state.minimise (getBounds(), viewPosition, others, getTitleBarArea().getBottom(), panel->getHeight()));

    // The next document takes over.
    int index = -1;
    // The index stays -1 when this window's content is not among the panel's documents, and
    // nextDocument is left to choose from that.
    for (int i = 0; i < panel->getNumDocuments(); ++i)
        if (panel->getDocument (i) == getContentComponent())
            index = i;
    const int next = DocumentArrangement::nextDocument (index, panel->getNumDocuments());
    if (next >= 0)
        panel->setActiveDocument (panel->getDocument (next));
}

void MyMultiDocumentPanelWindow::maximiseButtonPressed()
{
    // Restoring first means the base class maximises the window from its full bounds rather than
    // from the minimised strip.
    restoreFromMinimised();
    juce::MultiDocumentPanelWindow::maximiseButtonPressed();
}
