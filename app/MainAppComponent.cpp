#include "app/MainAppComponent.h"

#include "app/MainAppWindow.h"
#include "app/MainComponent.h"

MainAppComponent::MainAppComponent (MainComponent& documentPanel, MainAppWindow& window)
    : panel (documentPanel), toolbar (&window.getCommandManager())
{
    addAndMakeVisible (toolbar);
    addAndMakeVisible (panel);
    fileLabel.setEditable (false);
    addAndMakeVisible (fileLabel);
    panel.setFileLabel (&fileLabel);
}

MainAppComponent::~MainAppComponent()
{
    panel.setFileLabel (nullptr);
    removeChildComponent (&panel);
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
    panel.setBounds (layout.panel);
}

void MainAppComponent::parentSizeChanged()
{
    resized();
}
