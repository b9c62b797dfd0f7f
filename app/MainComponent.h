#pragma once
// The document panel of the main window: one document per open image, shown
// as tabs or floating windows. It is the first command target and the menu
// bar's model, keeps the panel's share of the user settings, and applies a
// change of the active document on the main window's 100 ms tick.

#include "app/ActivationCountdown.h"
#include "app/SettingsStore.h"
#include "app/ViewerCommandActions.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DocumentViewport;
class MainAppWindow;

class MainComponent : public juce::MultiDocumentPanel,
                      public juce::MenuBarModel,
                      public juce::FileDragAndDropTarget,
                      public juce::ApplicationCommandTarget,
                      private ActivationSwitch,
                      private PanelCommandHooks
{
public:
    explicit MainComponent (MainAppWindow& owner);
    ~MainComponent() override;

    // Opens the file at an absolute path; true when its image is shown
    // afterwards. Callers add the path to the recent files on true.
    virtual bool openFile (const juce::String& path);

    // The failure alert of an open: "Unable to open file " and the path's
    // last part, titled "Error opening file".
    static void showOpenFailure (const juce::String& path);

    // --- Timers of the main window.
    // 100 ms: applies a pending change of the active document, then polls
    // every document's viewport.
    void tick();
    // The viewport applied as the active one, or null.
    DocumentViewport* getActiveViewport() const { return countdown.getActiveViewport(); }
    int getActivationCountdown() const { return countdown.remaining(); }

    // --- The panel's part of closing the main window: every document is
    // closed without asking and what the panel created for the whole
    // application is released. Runs once; later calls do nothing.
    void shutdownPanel();
    bool isShutDown() const { return shutDown; }

    // --- The panel's share of the user settings ("ThumbnailVisible" to
    // "LastExportFormat"): loaded at start-up (the filmstrip is then shown
    // or hidden by it), saved at shutdown. Nothing without a file.
    void loadSettings (juce::PropertiesFile* file);
    void saveSettings (juce::PropertiesFile* file);
    const PanelSettings& getSettings() const { return settings; }

    // --- Children of the main window's content that the panel updates.
    void setFileLabel (juce::Label* label) { fileLabel = label; }
    bool isFilmstripShown() const { return settings.filmstripVisible; }
    bool isThumbnailShown() const { return settings.thumbnailVisible; }

    // --- MultiDocumentPanel
    void activeDocumentChanged() override;
    bool tryToCloseDocument (juce::Component* document) override;
    void tryToCloseDocumentAsync (juce::Component* document, std::function<void (bool)> callback) override;

    // --- Drops on the panel behave as drops on the main window.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // --- ApplicationCommandTarget, answered from the command table
    // (app/ViewerCommands.h) over the state of the moment.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& info) override;
    bool perform (const InvocationInfo& info) override;

    // What the commands' conditions look at now: the panel and its active viewport.
    ViewerCommandState getCommandState();

    // --- MenuBarModel: the six menus of the command table; items are
    // command items, so selecting one needs nothing here.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int, int) override {}

    // --- Panel operations of the commands.
    // "Choose file to load" in the last folder; a file that opens moves the
    // last folder to its own and joins the recent files.
    void openFileFromChooser() override;
    void openRecentFile (int n) override;
    // Closes the active document, asking first.
    void closeActiveDocument() override;
    void restoreMinimisedWindows() override;
    // Floating windows filling the panel: stacked from the top, or side by
    // side from the left; the first takes what the even shares leave over.
    void tileHorizontally() override;
    void tileVertically() override;
    // The export command on the active viewport's view.
    void exportActiveView() override;

    MainAppWindow& getOwner() { return owner; }

protected:
    // --- ActivationSwitch
    DocumentViewport* activeDocumentViewport() override;
    void deactivateViewport (DocumentViewport& previous) override;
    void activateViewport (DocumentViewport& next) override;
    void commandStatesChanged() override;
    void selectFilmstripRow (DocumentViewport& active) override;
    void clearStatusReadout() override;
    void refreshFileLabel() override;

    // The file label line: empty without an active viewport.
    void updateFileLabel();

    // --- PanelCommandHooks
    ViewportCommandHooks* getActiveViewportHooks() override;
    void exitApplication() override;
    void showAsFloatingWindows() override;
    void showAsTabs() override;

private:
    void tileDocuments (bool stacked);

    MainAppWindow& owner;
    ActivationCountdown countdown;
    juce::Label* fileLabel = nullptr;
    PanelSettings settings;
    bool shutDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
