#include "app/MainAppComponent.h"

#include "app/MainComponent.h"

MainAppComponent::MainAppComponent (MainComponent& documentPanel, MainAppWindow&)
    : panel (documentPanel)
{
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
    fileLabel.setBounds (layout.fileLabel);
    panel.setBounds (layout.panel);
}

void MainAppComponent::parentSizeChanged()
{
    resized();
}
