#pragma once
// The document panel of the main window: one document per open image, shown
// as tabs or floating windows. It is the first command target and the menu
// bar's model, keeps the panel's share of the user settings, and applies a
// change of the active document on the main window's 100 ms tick.

#include "app/ActivationCountdown.h"
#include "app/SettingsStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

class DocumentViewport;
class MainAppWindow;

class MainComponent : public juce::MultiDocumentPanel,
                      public juce::MenuBarModel,
                      public juce::FileDragAndDropTarget,
                      public juce::ApplicationCommandTarget,
                      private ActivationSwitch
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

    // --- ApplicationCommandTarget (the command table comes with the commands)
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override {}
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform (const InvocationInfo&) override { return false; }

    // --- MenuBarModel (the menus come with the commands)
    juce::StringArray getMenuBarNames() override { return {}; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
    void menuItemSelected (int, int) override {}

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

private:
    MainAppWindow& owner;
    ActivationCountdown countdown;
    juce::Label* fileLabel = nullptr;
    PanelSettings settings;
    bool shutDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
