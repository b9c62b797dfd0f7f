/*
 * Fills the main window's content with the toolbar, file label, filmstrip, document panel and
 * status bar, and gives the panel the label, filmstrip and status bar to update. Every resize
 * takes its rectangles from MainAppLayout, and the filmstrip shows only while the panel's flag
 * says so. The panel is the window's, not this component's: the destructor clears its pointers and
 * detaches it.
 */
#include "app/MainAppComponent.h"

#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewportHolder.h"
#include "views/MyViewport.h"

MainAppComponent::MainAppComponent (MainComponent& documentPanel, MainAppWindow& window)
    : panel (documentPanel), toolbar (&window.getCommandManager())
{
    addAndMakeVisible (toolbar);
    addAndMakeVisible (panel);
    fileLabel.setEditable (false);
    // The look's label text is white; the line sits on the window's azure.
    fileLabel.setColour (juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible (fileLabel);
    filmstrip.setThumbnailSize (thumbnailSize);
    filmstrip.setItemListener (this);
    addAndMakeVisible (filmstrip);
    addAndMakeVisible (statusBar);
    panel.setFileLabel (&fileLabel);
    panel.setFilmstrip (&filmstrip);
    panel.setStatusBar (&statusBar);
    // The parts window tests find by id in the event lines' layout.
    panel.setComponentID ("document-panel");
    filmstrip.setComponentID ("filmstrip");
    statusBar.setComponentID ("status-bar");
    fileLabel.setComponentID ("file-label");
}

MainAppComponent::~MainAppComponent()
{
    // Cleared first because the label, filmstrip and status bar are members destroyed after this
    // body, while the panel lives on in the window.
    panel.setFileLabel (nullptr);
    panel.setFilmstrip (nullptr);
    panel.setStatusBar (nullptr);
    filmstrip.setItemListener (nullptr);
    removeChildComponent (&panel);
}

void MainAppComponent::itemClicked (int viewId)
{
    // Documents without a viewport or view are skipped; with no match the active document stays as
    // it was.
    for (int i = 0; i < panel.getNumDocuments(); ++i)
        if (auto* viewport = ViewportHolder::viewportOf (panel.getDocument (i)))
            if (viewport->getView() != nullptr && viewport->getView()->getViewId() == viewId)
            {
                panel.setActiveDocument (panel.getDocument (i));
                return;
            }
}

MainAppLayout MainAppComponent::currentLayout()
{
    return MainAppLayout::compute (getWidth(), getHeight(), MainAppLayout::filmstripWidthFor (getLookAndFeel()),
                                   panel.isFilmstripShown());
}

void MainAppComponent::resized()
{
    const auto layout = currentLayout();
    toolbar.setBounds (layout.toolbar);
    fileLabel.setBounds (layout.fileLabel);
    filmstrip.setBounds (layout.filmstrip);
    // Hidden rather than removed: with the flag off, the layout hands its column to the panel.
    filmstrip.setVisible (panel.isFilmstripShown());
    panel.setBounds (layout.panel);
    statusBar.setBounds (layout.statusBar);
}

void MainAppComponent::parentSizeChanged()
{
    resized();
}
