#pragma once
// The one top-level window of the viewer: the document panel inside its
// content, the recent-file list, the command manager, a tooltip window and
// the two timers that drive every view (timer 1, 20 ms: the active view's
// edge scrolling; timer 2, 100 ms: the change of the active document and the
// polling of every document's tiles). Files dropped on it are opened.
//
// The window is made without a desktop window of its own: the application
// sets the title bar and every other flag first and then adds it to the
// desktop once (showOnDesktop), so it has one X window in its life.

#include "app/RecentFileList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MainAppComponent;
class MainComponent;

class MainAppWindow : public juce::DocumentWindow,
                      public juce::FileDragAndDropTarget,
                      public juce::MultiTimer
{
public:
    static constexpr const char* title = "Kestrin Viewer - Version 1.31";
    static constexpr int minimumClientWidth = 576;
    static constexpr int minimumClientHeight = 400;

    // Makes the document panel; tests give one whose openFile they watch.
    using PanelFactory = std::function<std::unique_ptr<MainComponent> (MainAppWindow&)>;

    explicit MainAppWindow (PanelFactory makePanel = {});
    ~MainAppWindow() override;

    // Switches to the window manager's title bar and sets the size limits
    // for it (its title bar takes no height of the client area).
    void useNativeTitleBar();

    // Adds the window to the desktop with its final flags, keeps its minimum
    // size in the window manager's hints, and, when it is to be full screen,
    // asks the window manager for the maximised state before it is mapped.
    void showOnDesktop();

    // Makes the window full screen (maximised by the window manager), also
    // when the toolkit already counts it as full screen and the user has
    // restored it since.
    void goFullScreen();

    // --- Closing: asks every document to close, stops the timers, quits,
    // then shuts the panel down. Nothing happens while a modal window shows
    // or when a document refuses to close.
    void closeButtonPressed() override;

    // What quitting does (the application stops taking launches and saves
    // the settings before the toolkit's quit); the toolkit's quit when unset.
    std::function<void()> onQuit;

    // --- Drops
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Opens each name through the panel, in order; each that opens is added
    // to the recent files. Names are absolute paths.
    void openFiles (const juce::StringArray& paths);

    // --- Timers: id 1 every 20 ms, id 2 every 100 ms.
    void timerCallback (int timerId) override;
    void stopTimers();

    // --- Recent files
    void addRecentFile (const juce::String& path) { recentFiles.add (path); }
    juce::String getRecentFile (int position) const { return recentFiles.get (position); }
    const RecentFileList& getRecentFiles() const { return recentFiles; }
    void addRecentFilesToMenu (juce::PopupMenu& menu);

    // --- Settings: the recent-file keys, then the panel's keys.
    void loadSettings (juce::PropertiesFile* settings);
    void saveSettings (juce::PropertiesFile* settings);

    MainComponent* getPanel() const { return panel.get(); }
    MainAppComponent* getMainContent() const;
    juce::ApplicationCommandManager& getCommandManager() { return *commandManager; }

private:
    void applyResizeLimits();

    RecentFileList recentFiles;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<MainComponent> panel;
    bool minimumPinned = false;
    int ticksSincePaintKept = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainAppWindow)
};
