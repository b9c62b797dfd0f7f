/*
 * Hosts one document per opened image and mediates between the toolkit's multi-document panel, the
 * main window and each document's viewport. A change of active document is only noted when the
 * toolkit reports it; the main window's tick lets the countdown apply it later through the
 * ActivationSwitch hooks, which start and stop workers, move the status bar and refresh the label.
 * Closing goes through HolderClosing, which hands DocumentClosing the holder's viewport and view
 * so that the same steps serve both an asked close and the silent shutdown. Commands and menus
 * come from the viewer command table, evaluated against a ViewerCommandState built from the panel
 * and its applied active viewport. The layout overrides keep floating document windows inside the
 * panel and cascade newly placed ones.
 */
#include "app/MainComponent.h"

#include "annotations/AnnotationPath.h"
#include "app/ClipboardCopy.h"
#include "app/DocumentArrangement.h"
#include "app/DocumentClosing.h"
#include "app/LevelsCommand.h"
#include "app/MainAppWindow.h"
#include "app/MyMultiDocumentPanelWindow.h"
#include "app/OpenFileRules.h"
#include "app/ViewerMenus.h"
#include "app/ViewportHolder.h"
#include "core/imageContainer.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/ExportCommand.h"
#include "dialogs/FilePropertiesDialog.h"
#include "dialogs/ViewPrefsDialog.h"
#include "graph/GraphDocking.h"
#include "platform/gui/UserDialogs.h"
#include "platform/gui/X11ImageClipboard.h"
#include "platform/qn_test_events.h"
#include "views/DocumentViewport.h"
#include "views/ImageViewList.h"
#include "views/LockListDialog.h"
#include "views/MyViewport.h"
#include "views/StatusBarComp.h"

MainComponent::MainComponent (MainAppWindow& ownerWindow)
    : owner (ownerWindow)
{
    setLookAndFeel (&look);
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
    // Does nothing when the main window has already shut the panel down; otherwise every document
    // still closes here without a question.
    shutdownPanel();
    if (watchedTabs != nullptr)
        watchedTabs->removeChangeListener (this);
    // The look is a member that is destroyed after this body runs, so the component must stop
    // referring to it first.
    setLookAndFeel (nullptr);
}

void MainComponent::showOpenFailure (const juce::String& path)
{
    userDialogs().showWarning ("Error opening file", "Unable to open file " + OpenFileRules::lastNamePart (path));
}

void MainComponent::loadSettings (juce::PropertiesFile* file)
{
    if (file == nullptr)
        return;
    userSettings = file;
    settings.load (file);
    magnifierPreferences.load (file);
    // The content lays the filmstrip (and so the panel) out by the setting.
    if (auto* content = getParentComponent())
        content->resized();
}

void MainComponent::saveSettings (juce::PropertiesFile* file)
{
    settings.save (file);
}

// The countdown can still hold a viewport whose document the toolkit closed without calling
// tryToCloseDocument. It is checked against the current documents, and when none holds it, it is
// forgotten so later calls return null at once. The method is const, so it relies on the countdown
// being mutable.
DocumentViewport* MainComponent::getActiveViewport() const
{
    auto* active = countdown.getActiveViewport();
    if (active == nullptr)
        return nullptr;
    for (int i = 0; i < getNumDocuments(); ++i)
        if (DocumentViewport::of (getDocument (i)) == active)
            return active;
    countdown.forget (active);
    return nullptr;
}

void MainComponent::tick()
{
    // Called for its side effect: a stale active viewport is dropped before the countdown ticks,
    // so a pending switch never deactivates a viewport that is already gone.
    getActiveViewport();
    countdown.tick (*this);

    // Every document's viewport is polled, not only the active one.
    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = DocumentViewport::of (getDocument (i)))
            viewport->pollTick();
}

// --- Closing

// What closing a document touches, over its holder.
class MainComponent::HolderClosing : public ClosingDocument
{
public:
    // The viewport is read from the holder once, here. view() and the methods built on it
    // dereference that pointer and the view without checks, while hasViewport and hasView report
    // whether either is present.
    HolderClosing (MainComponent& p, ViewportHolder& h) : panel (p), holder (h), viewport (h.getViewport()) {}

    bool hasViewport() override { return viewport != nullptr; }
    bool hasView() override { return view() != nullptr; }
    int getViewId() override { return view()->getViewId(); }
    void commitLabels() override { view()->getAnnotationDocument().commitSelectedLabels(); }
    bool annotationsModified() override { return view()->getAnnotationDocument().isModified(); }
    bool saveAnnotations() override { return view()->saveAnnotations().ok; }
    void forgetActiveViewport() override { panel.countdown.forget (viewport); }
    void stopSecondaryWorkers() override { viewport->stopSecondaryWorkers(); }
    // A docked profile panel's sampling ends before its view goes.
    void stopGraphSampling() override
    {
        if (auto* graph = holder.getGraphPanel())
            graph->getThread()->stop();
    }
    void leaveFilmstrip() override
    {
        if (panel.filmstrip != nullptr)
            panel.filmstrip->removeThumbnail (view()->getViewId());
    }
    void leaveChannelSource() override
    {
        // The source viewport is looked up under the negated id of this view; when it is found,
        // this view's channel is erased from its channel map.
        if (auto* source = panel.findViewportById (-view()->getViewId()))
            source->getChannelViews().erase (view()->getChannel());
        // Runs whether or not a source was found.
        panel.owner.getCommandManager().commandStatusChanged();
    }
    void closeChannelViews() override { panel.closeChannelViews (*viewport); }
    // The viewport writes the view's settings, then lets the view go.
    void detachView() override { viewport->attachView (nullptr); }

private:
    ImageView* view() const { return viewport->getView(); }

    MainComponent& panel;
    ViewportHolder& holder;
    MyViewport* viewport;
};

bool MainComponent::tryToCloseDocument (juce::Component* document)
{
    // A component that is not a ViewportHolder is refused and stays open.
    auto* holder = dynamic_cast<ViewportHolder*> (document);
    if (holder == nullptr)
        return false;

    HolderClosing closing (*this, *holder);
    // True asks the user first; a refusal (Cancel, or a save that fails) keeps the document and
    // the active viewport unchanged.
    if (! DocumentClosing::prepareToClose (closing, true))
        return false;
    // Whatever it holds, nothing of it stays the active viewport.
    countdown.forget (DocumentViewport::of (document));

    // Menus and toolbar follow once the document is gone.
    owner.getCommandManager().commandStatusChanged();
    return true;
}

void MainComponent::tryToCloseDocumentAsync (juce::Component* document, std::function<void (bool)> callback)
{
    // Runs synchronously, so the callback fires before this returns; an empty callback is skipped.
    const bool agreed = tryToCloseDocument (document);
    if (callback)
        callback (agreed);
}

void MainComponent::shutdownPanel()
{
    // The flag is set before any closing starts, so a call made during shutdown (for example from
    // the destructor) returns at once.
    if (shutDown)
        return;
    shutDown = true;

    // Nothing is asked any more, but every view still leaves its viewport
    // the usual way: its settings are saved and its workers stopped.
    // A source's close takes its channel documents with it: the documents
    // are collected first and those already gone are passed over.
    std::vector<juce::Component::SafePointer<ViewportHolder>> holders;
    // Documents are collected back to front as SafePointers. Closing a source also deletes its
    // channel documents, and those pointers then read null and are skipped.
    for (int i = getNumDocuments(); --i >= 0;)
        holders.emplace_back (dynamic_cast<ViewportHolder*> (getDocument (i)));
    for (auto& holder : holders)
        if (holder != nullptr)
        {
            HolderClosing closing (*this, *holder);
            // False means no question is asked; the result is ignored because every document goes
            // regardless.
            DocumentClosing::prepareToClose (closing, false);
            countdown.forget (DocumentViewport::of (holder.getComponent()));
        }
    // The toolkit removes the documents without calling tryToCloseDocument again.
    closeAllDocuments (false);
    // Whatever the countdown still holds as active, including a viewport with no document, is
    // dropped.
    countdown.forget (countdown.getActiveViewport());
    // The regions' shared crop-handle picture goes with the last of them.
    AnnotationPath::deleteCropIcon();

    // The clipboard's content goes with the panel: its window and X
    // connection are closed.
    if (clipboard != nullptr)
        clipboard->shutdown();
}

void MainComponent::closeActiveDocument()
{
    // True routes through tryToCloseDocument, so unsaved annotations are asked about; the buttons
    // are refreshed even when nothing was active.
    if (auto* document = getActiveDocument())
        closeDocument (document, true);
    refreshTabCloseButtons();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    // Only the tab strip's close button acts; any other button that reports here is ignored.
    if (button != nullptr && button->getComponentID() == DocumentTabs::closeButtonId)
        closeActiveDocument();
}

// --- The panel's layout and documents

void MainComponent::activeDocumentChanged()
{
    // The switch itself waits for the countdown in later ticks; only the close buttons update
    // immediately.
    countdown.changed();
    refreshTabCloseButtons();
}

juce::MultiDocumentPanelWindow* MainComponent::createNewDocumentWindow()
{
    // New document windows take the panel's background colour.
    return new MyMultiDocumentPanelWindow (getBackgroundColour());
}

void MainComponent::parentSizeChanged()
{
    if (auto* viewport = getActiveViewport())
        viewport->refreshVisibleArea();
}

void MainComponent::refreshTabCloseButtons()
{
    // In a floating layout there is no tabbed component, so the bar is null and the listener is
    // dropped. Going back to tabs produces a new bar, which then gets the listener.
    auto* tabs = getCurrentTabbedComponent();
    juce::TabbedButtonBar* bar = tabs != nullptr ? &tabs->getTabbedButtonBar() : nullptr;
    if (bar != watchedTabs.getComponent())
    {
        if (watchedTabs != nullptr)
            watchedTabs->removeChangeListener (this);
        watchedTabs = bar;
        if (bar != nullptr)
            bar->addChangeListener (this);
    }
    if (bar != nullptr)
        DocumentTabs::refreshCloseButtons (*bar, *this);
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshTabCloseButtons();
}

ImageView* MainComponent::getActiveView() const
{
    // An active viewport that is not a MyViewport gives null, just as no active viewport does.
    auto* viewport = dynamic_cast<MyViewport*> (getActiveViewport());
    return viewport != nullptr ? viewport->getView() : nullptr;
}

MyViewport* MainComponent::findViewportById (int viewId) const
{
    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = ViewportHolder::viewportOf (getDocument (i)))
            if (viewport->getView() != nullptr && viewport->getView()->getViewId() == viewId)
                return viewport;
    return nullptr;
}

MyViewport* MainComponent::findViewportByIdAndChannel (int viewId, DisplayChannel channel) const
{
    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = ViewportHolder::viewportOf (getDocument (i)))
            if (auto* view = viewport->getView())
                if (view->getViewId() == viewId && view->getChannel() == static_cast<int32_t> (channel))
                    return viewport;
    return nullptr;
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
    // This is the toolkit's current active document, which may be ahead of what getActiveViewport
    // returns until the countdown applies it.
    return DocumentViewport::of (getActiveDocument());
}

void MainComponent::deactivateViewport (DocumentViewport& previous)
{
    // The status bar is detached only while it is still this panel's bar, so a viewport attached
    // elsewhere keeps its own.
    previous.stopSecondaryWorkers();
    // The status bar stops listening to the old view.
    if (auto* viewport = dynamic_cast<MyViewport*> (&previous))
        if (statusBar != nullptr && viewport->getStatusBar() == statusBar)
            viewport->setStatusBar (nullptr);
}

void MainComponent::activateViewport (DocumentViewport& next)
{
    // Workers start and the visible area is refreshed before the status bar attaches. The overview
    // follows the thumbnail setting, so each activated viewport matches what toggleOverview last
    // chose.
    next.startWorkers();
    next.refreshVisibleArea();
    if (auto* viewport = dynamic_cast<MyViewport*> (&next))
        viewport->setStatusBar (statusBar);
    next.setOverviewShown (settings.thumbnailVisible);
}

void MainComponent::commandStatesChanged()
{
    owner.getCommandManager().commandStatusChanged();
}

void MainComponent::selectFilmstripRow (DocumentViewport& active)
{
    if (filmstrip != nullptr)
        filmstrip->selectThumbnail (active.getViewId());
}

void MainComponent::clearStatusReadout()
{
    // No document is active: neither a readout nor a zoom of a closed slide
    // stays on the bar.
    if (statusBar == nullptr)
        return;
    statusBar->clearReadout();
    // A zoom of 0 leaves no value from the closed document on the bar.
    statusBar->setZoom (0);
}

void MainComponent::refreshFileLabel()
{
    updateFileLabel();
}

void MainComponent::updateFileLabel()
{
    if (fileLabel == nullptr)
        return;

    juce::String text;
    // Without an active view the text stays empty and the label is cleared, with a change
    // notification.
    if (auto* view = getActiveView())
    {
        int width = 0, height = 0;
        view->getFullSize (width, height);
        text = OpenFileRules::fileLabelText (juce::String (view->getImagePath()), width, height);
    }
    fileLabel->setText (text, juce::sendNotification);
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
    // A test event carrying the command id is posted only when the command was performed.
    const bool performed = performViewerCommand (info.commandID, *this);
    if (performed)
        qn_test_events::post ("command", std::to_string (info.commandID));
    return performed;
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
    // The active viewport's index in panel order, or -1 when it is null or not among the
    // documents. For example, with three documents and the second one active, the index is 1.
    const auto viewports = getDocumentViewports();
    const auto active = std::find (viewports.begin(), viewports.end(), dynamic_cast<MyViewport*> (getActiveViewport()));
    state.lockingPossible = LockListRules::lockingPossible (describeForLocking (viewports),
                                                            active != viewports.end() ? int (active - viewports.begin()) : -1);
    return state;
}

ViewportCommandHooks* MainComponent::getActiveViewportHooks()
{
    // The active viewport as the tick applied it.
    auto* active = getActiveViewport();
    // A viewport that implements the hooks itself is used as is. Otherwise a MyViewport is wrapped
    // in activeCommands, which is re-pointed on every call; the returned pointer is that member.
    if (auto* hooks = dynamic_cast<ViewportCommandHooks*> (active))
        return hooks;
    auto* viewport = dynamic_cast<MyViewport*> (active);
    if (viewport == nullptr)
        return nullptr;
    activeCommands.setViewport (viewport);
    return &activeCommands;
}

ViewportHolder* MainComponent::activeHolder() const
{
    auto* active = getActiveViewport();
    if (active == nullptr)
        return nullptr;
    // The same scan as getActiveViewport, but it returns the document that holds the viewport.
    for (int i = 0; i < getNumDocuments(); ++i)
        if (DocumentViewport::of (getDocument (i)) == active)
            return dynamic_cast<ViewportHolder*> (getDocument (i));
    return nullptr;
}

void MainComponent::toggleGraphPanel()
{
    if (auto* holder = activeHolder())
        GraphDocking::toggle (*holder, userSettings);
}

void MainComponent::updateGraphFromLine()
{
    if (auto* holder = activeHolder())
        GraphDocking::updateFromLine (*holder);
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
    // One file only, with a TIFF filter, starting in the last folder.
    const auto chosen = userDialogs().chooseFilesToOpen ("Choose file to load", settings.lastFolder, "*.tiff;*.tif", false);
    if (chosen.isEmpty())
        return;

    const auto path = chosen.getFirst().getFullPathName();
    // The last folder and the recent files change only when the open succeeds.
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
    // An empty path opens nothing.
    if (path.isNotEmpty())
        openFile (path);
}

void MainComponent::exitApplication()
{
    // The same road as the window's close button: every document asked
    // first, then the quit.
    owner.closeButtonPressed();
}

void MainComponent::resized()
{
    juce::MultiDocumentPanel::resized();
    // Only floating windows can end up outside; each is pulled back so that at least the minimised
    // width, enough for its title bar's buttons, stays inside.
    if (getLayoutMode() == FloatingWindows)
    {
        // What stays inside of a window the panel cannot hold whole: its
        // title bar's buttons at least.
        constexpr int minimumInside = DocumentArrangement::minimisedWidth;
        for (auto* child : getChildren())
            if (auto* window = dynamic_cast<juce::MultiDocumentPanelWindow*> (child))
                window->setBounds (
                    DocumentArrangement::keptInside (window->getBounds(), getWidth(), getHeight(), minimumInside));
    }
    // The documents are laid out now: those the user has not moved or
    // zoomed yet start anew for the panel's new size.
    for (int i = 0; i < getNumDocuments(); ++i)
        if (auto* viewport = ViewportHolder::viewportOf (getDocument (i)))
            viewport->startAreaChanged (getWidth(), getHeight());
}

void MainComponent::childrenChanged()
{
    // The base class runs first so that the documents and their windows are current.
    juce::MultiDocumentPanel::childrenChanged();
    constexpr int minimumInside = DocumentArrangement::minimisedWidth;
    for (int i = 0; i < getNumDocuments(); ++i)
    {
        auto* document = getDocument (i);
        auto* window = dynamic_cast<MyMultiDocumentPanelWindow*> (document->getParentComponent());
        if (window == nullptr || window->isPlacedInPanel())
            continue;
        // The flag is set before the restored-position check, so a window the toolkit put back is
        // not cascaded on a later change either.
        window->setPlacedInPanel();
        // The toolkit keeps a window's place on its document under this name
        // when the panel leaves the floating layout, and restores it.
        if (document->getProperties().contains ("mdiDocumentPos_"))
            continue;
        // One title bar with the frame above it further in than the window
        // before: each title stays whole above the next window.
        const int step = window->getTitleBarArea().getBottom();
        window->setBounds (DocumentArrangement::cascadeBounds (i, window->getBounds(), getWidth(), getHeight(), step,
                                                                minimumInside));
    }
}

void MainComponent::showAsFloatingWindows()
{
    setLayoutMode (FloatingWindows);
}

void MainComponent::restoreMinimisedWindows()
{
    for (auto* child : getChildren())
        if (auto* window = dynamic_cast<MyMultiDocumentPanelWindow*> (child))
            window->restoreFromMinimised();
}

void MainComponent::showAsTabs()
{
    setLayoutMode (MaximisedWindowsWithTabs);
    // The change of layout creates a new tab strip, which must be watched again.
    refreshTabCloseButtons();
}

void MainComponent::toggleOverview()
{
    // The overview is toggled on the viewport the countdown has applied; the saved setting follows
    // so that later activations show it the same way.
    auto* viewport = dynamic_cast<MyViewport*> (countdown.getActiveViewport());
    if (viewport == nullptr)
        return;
    const bool shown = ! viewport->isOverviewShown();
    viewport->setOverviewShown (shown);
    settings.thumbnailVisible = shown;
    commandStatesChanged();
}

void MainComponent::toggleFilmstrip()
{
    settings.filmstripVisible = ! settings.filmstripVisible;
    if (auto* content = getParentComponent())
        content->resized();
    commandStatesChanged();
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
    // With no documents nothing happens, and the layout stays as it was.
    const int n = getNumDocuments();
    if (n == 0)
        return;

    // Tiling needs floating windows. tileBounds gives one rectangle per document, used in panel
    // order.
    setLayoutMode (FloatingWindows);
    const auto bounds = DocumentArrangement::tileBounds (getWidth(), getHeight(), n, stacked);
    for (int i = 0; i < n; ++i)
        if (auto* window = getDocument (i)->findParentComponentOfClass<juce::MultiDocumentPanelWindow>())
            window->setBounds (bounds[static_cast<size_t> (i)]);
}

void MainComponent::adjustImageLevels()
{
    auto* viewport = dynamic_cast<MyViewport*> (getActiveViewport());
    // What OK keeps is written to this viewport's own settings file.
    if (viewport != nullptr && viewport->getView() != nullptr)
        adjustViewLevels (*viewport->getView(), viewport->getSettingsFile());
}

void MainComponent::showFileProperties()
{
    if (auto* view = getActiveView())
        ::showFileProperties (view->getImagePath(), view->getImageIndex(), view->isFlatImage(), view->getLoader());
}

void MainComponent::copyViewToClipboard()
{
    auto* viewport = dynamic_cast<MyViewport*> (getActiveViewport());
    if (viewport == nullptr || viewport->getView() == nullptr)
        return;

    // Only the returned area is used; scale and offset are filled but not read here.
    int scale = 0;
    juce::Point<int> offset;
    const juce::Rectangle<int> area = viewport->getVisibleImageRect (false, scale, offset);
    // The clipboard owner is created on the first copy and stays until shutdownPanel.
    if (clipboard == nullptr)
        clipboard = std::make_unique<X11ImageClipboard>();
    const std::string failure = copyViewPicture (*viewport->getView(), area, *clipboard);
    // An empty failure message means the copy succeeded.
    if (failure.empty())
        return;

    // Whatever the clipboard held before (another view's picture, another
    // program's) must not be pasted as this view's.
    clipboard->clear();
    userDialogs().showWarning ("Error", "Unable to copy the view to the clipboard: " + juce::String (failure));
}

void MainComponent::showViewPreferences()
{
    ::showViewPreferences (dynamic_cast<SettingsPropertiesFile*> (userSettings));
    // What OK wrote is what the next viewport starts with.
    if (userSettings != nullptr)
        magnifierPreferences.load (userSettings);
}

void MainComponent::showAboutBox()
{
    ::showAboutBox();
}
