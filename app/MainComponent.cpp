#include "app/MainComponent.h"

#include "app/DocumentViewport.h"
#include "app/MainAppWindow.h"
#include "app/UserDialogs.h"
#include "app/ViewerMenus.h"
#include "dialogs/ExportCommand.h"
#include "views/MyViewport.h"

MainComponent::MainComponent (MainAppWindow& ownerWindow)
    : owner (ownerWindow)
{
    setLayoutMode (MaximisedWindowsWithTabs);
    setBackgroundColour (juce::Colours::white);
    setOpaque (false);
    // The documents take the clicks; the panel itself none.
    setInterceptsMouseClicks (false, true);
    // The menu bar follows the commands' states.
    setApplicationCommandManagerToWatch (&owner.getCommandManager());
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
    // Menus and toolbar follow once the document is gone.
    owner.getCommandManager().commandStatusChanged();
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

// --- Commands

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.addArray (viewerCommandOrder());
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& info)
{
    fillViewerCommandInfo (commandID, getCommandState(), info);
}

bool MainComponent::perform (const InvocationInfo& info)
{
    return performViewerCommand (info.commandID, *this);
}

ViewerCommandState MainComponent::getCommandState()
{
    ViewerCommandState state;
    state.documentCount = getNumDocuments();
    state.tabbedLayout = getLayoutMode() == MaximisedWindowsWithTabs;
    state.filmstripShown = settings.filmstripVisible;
    if (auto* viewport = getActiveViewportHooks())
    {
        state.activeViewport = true;
        viewport->describeForCommands (state);
    }
    return state;
}

ViewportCommandHooks* MainComponent::getActiveViewportHooks()
{
    // The active viewport as the tick applied it.
    return dynamic_cast<ViewportCommandHooks*> (countdown.getActiveViewport());
}

juce::StringArray MainComponent::getMenuBarNames()
{
    return viewerMenuBarNames();
}

juce::PopupMenu MainComponent::getMenuForIndex (int menuIndex, const juce::String&)
{
    return buildViewerMenu (menuIndex, owner.getCommandManager(),
                            [this] (juce::PopupMenu& menu) { owner.addRecentFilesToMenu (menu); });
}

void MainComponent::openFileFromChooser()
{
    const auto chosen = userDialogs().chooseFilesToOpen ("Choose file to load", settings.lastFolder, "*.tiff;*.tif", false);
    if (chosen.isEmpty())
        return;

    const auto path = chosen.getFirst().getFullPathName();
    if (openFile (path))
    {
        settings.lastFolder = chosen.getFirst().getParentDirectory();
        owner.addRecentFile (path);
    }
}

void MainComponent::openRecentFile (int n)
{
    // The list stays as it is, whatever the open gives.
    const auto path = owner.getRecentFile (n);
    if (path.isNotEmpty())
        openFile (path);
}

void MainComponent::closeActiveDocument()
{
    if (auto* document = getActiveDocument())
        closeDocument (document, true);
}

void MainComponent::exitApplication()
{
    // The same road as the window's close button: every document asked
    // first, then the quit.
    owner.closeButtonPressed();
}

void MainComponent::showAsFloatingWindows()
{
    setLayoutMode (FloatingWindows);
}

void MainComponent::restoreMinimisedWindows()
{
    // Document windows are never minimised yet: nothing to restore.
}

void MainComponent::showAsTabs()
{
    setLayoutMode (MaximisedWindowsWithTabs);
}

void MainComponent::tileHorizontally()
{
    tileDocuments (true);
}

void MainComponent::tileVertically()
{
    tileDocuments (false);
}

void MainComponent::exportActiveView()
{
    auto* viewport = dynamic_cast<MyViewport*> (getActiveViewport());
    if (auto* view = viewport != nullptr ? viewport->getView() : nullptr)
        runExportCommand (*view, settings);
}

void MainComponent::tileDocuments (bool stacked)
{
    const int n = getNumDocuments();
    if (n == 0)
        return;

    setLayoutMode (FloatingWindows);
    const int total = stacked ? getHeight() : getWidth();
    const int share = total / n;
    int position = 0;
    for (int i = 0; i < n; ++i)
    {
        const int size = i == 0 ? total - share * (n - 1) : share;
        if (auto* window = getDocument (i)->findParentComponentOfClass<juce::MultiDocumentPanelWindow>())
            window->setBounds (stacked ? juce::Rectangle<int> (0, position, getWidth(), size)
                                       : juce::Rectangle<int> (position, 0, size, getHeight()));
        position += size;
    }
}
