#include "app/MainAppComponent.h"

#include "app/MainAppWindow.h"
#include "app/MainComponent.h"

MainAppComponent::MainAppComponent (MainComponent& documentPanel, MainAppWindow& window)
    : panel (documentPanel), toolbar (&window.getCommandManager())
{
    addAndMakeVisible (toolbar);
    addAndMakeVisible (panel);
    fileLabel.setEditable (false);
    // The look's label text is white; the line sits on the window's azure.
    fileLabel.setColour (juce::Label::textColourId, juce::Colours::black);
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
