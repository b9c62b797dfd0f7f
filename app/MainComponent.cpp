#include "app/MainComponent.h"

#include "app/DocumentViewport.h"
#include "app/MainAppWindow.h"
#include "app/UserDialogs.h"

MainComponent::MainComponent (MainAppWindow& ownerWindow)
    : owner (ownerWindow)
{
    setLayoutMode (MaximisedWindowsWithTabs);
    setBackgroundColour (juce::Colours::white);
    setOpaque (false);
    // The documents take the clicks; the panel itself none.
    setInterceptsMouseClicks (false, true);
}

MainComponent::~MainComponent()
{
    shutdownPanel();
}

bool MainComponent::openFile (const juce::String& path)
{
    // No image can be shown yet: every open ends in its failure alert.
    showOpenFailure (path);
    return false;
}

void MainComponent::showOpenFailure (const juce::String& path)
{
    const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    userDialogs().showWarning ("Error opening file", "Unable to open file " + path.substring (cut + 1));
}

void MainComponent::loadSettings (juce::PropertiesFile* file)
{
    if (file == nullptr)
        return;
    settings.load (file);
    // The content lays the filmstrip (and so the panel) out by the setting.
    if (auto* content = getParentComponent())
        content->resized();
}

void MainComponent::saveSettings (juce::PropertiesFile* file)
{
    settings.save (file);
}

void MainComponent::tick()
{
    countdown.tick (*this);

    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = DocumentViewport::of (getDocument (i)))
            viewport->pollTick();
}

void MainComponent::shutdownPanel()
{
    if (shutDown)
        return;
    shutDown = true;

    closeAllDocuments (false);
    countdown.forget (countdown.getActiveViewport());
}

void MainComponent::activeDocumentChanged()
{
    countdown.changed();
}

bool MainComponent::tryToCloseDocument (juce::Component* document)
{
    countdown.forget (DocumentViewport::of (document));
    return true;
}

void MainComponent::tryToCloseDocumentAsync (juce::Component* document, std::function<void (bool)> callback)
{
    const bool agreed = tryToCloseDocument (document);
    if (callback)
        callback (agreed);
}

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return owner.isInterestedInFileDrag (files);
}

void MainComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    owner.filesDropped (files, x, y);
}

DocumentViewport* MainComponent::activeDocumentViewport()
{
    return DocumentViewport::of (getActiveDocument());
}

void MainComponent::deactivateViewport (DocumentViewport& previous)
{
    previous.stopSecondaryWorkers();
}

void MainComponent::activateViewport (DocumentViewport& next)
{
    next.startWorkers();
    next.refreshVisibleArea();
    next.setOverviewShown (settings.thumbnailVisible);
}

void MainComponent::commandStatesChanged()
{
    owner.getCommandManager().commandStatusChanged();
}

void MainComponent::selectFilmstripRow (DocumentViewport&)
{
    // The filmstrip follows the active view once the main window has one.
}

void MainComponent::clearStatusReadout()
{
    // The status bar's readout is cleared once the main window has one.
}

void MainComponent::refreshFileLabel()
{
    updateFileLabel();
}

void MainComponent::updateFileLabel()
{
    if (fileLabel != nullptr && countdown.getActiveViewport() == nullptr)
        fileLabel->setText ({}, juce::sendNotification);
}
