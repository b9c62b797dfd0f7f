// The application object and the process entry.

#include "app/LaunchHandover.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/SettingsStore.h"
#include "app/SplashCover.h"
#include "app/ViewerHooks.h"
#include "app/ViewerLook.h"
#include "graph/GraphCursors.h"
#include "platform/gui/WindowEvents.h"
#include "platform/gui/X11DisplayCheck.h"
#include "platform/qn_test_events.h"
#include "views/ViewportCursors.h"

#include "BinaryData.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
    // Set by SIGTERM and SIGINT; the message thread polls it and quits
    // through the normal shutdown, so settings and documents close cleanly.
    std::atomic<bool> terminationRequested { false };

    extern "C" void onTerminationSignal (int)
    {
        terminationRequested.store (true);
    }

    void installTerminationHandlers()
    {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset (&action.sa_mask);
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);
    }

    class TerminationWatcher : private juce::Timer
    {
    public:
        TerminationWatcher() { startTimer (50); }

    private:
        void timerCallback() override
        {
            if (terminationRequested.load())
            {
                stopTimer();
                juce::JUCEApplication::getInstance()->systemRequestedQuit();
            }
        }
    };

    // The start-up picture: it goes at its first look (every 50 ms) once it
    // has been up for its time, or once a window of the viewer was clicked
    // after it came. It tells a window test why it goes and when it looked
    // before: a loaded machine may look late, but never let the splash stay
    // past a look that was due to end it.
    class Splash : public juce::SplashScreen
    {
    public:
        Splash (const juce::Image& picture, std::int64_t shownAtMs)
            : juce::SplashScreen ("Kestrin Viewer", picture, true),
              shownAt (shownAtMs),
              clicksBefore (juce::Desktop::getInstance().getMouseButtonClickCounter())
        {
        }

        void goAfter (int milliseconds)
        {
            visibleMs = milliseconds;
            deleteAfterDelay (juce::RelativeTime::milliseconds (milliseconds), true);
        }

    private:
        void timerCallback() override
        {
            const auto now = qn_test_events::nowMs();
            const bool clicked = juce::Desktop::getInstance().getMouseButtonClickCounter() > clicksBefore;
            if (! clicked && now - shownAt < visibleMs)
            {
                lookedAt = now;
                return;
            }
            qn_test_events::post ("splash-going", std::string (clicked ? "by=click" : "by=time")
                                                      + " looked-before=" + std::to_string (lookedAt));
            delete this;
        }

        const std::int64_t shownAt;
        const int clicksBefore;
        int visibleMs = 0;
        std::int64_t lookedAt = 0;
    };

    // Tells a window test (the event lines) when the splash goes.
    class SplashGoneTeller : public juce::ComponentListener
    {
    public:
        void componentBeingDeleted (juce::Component& splash) override
        {
            splash.removeComponentListener (this);
            qn_test_events::post ("splash-gone");
        }
    };

    void printLine (const juce::String& text)
    {
        std::fprintf (stderr, "kestrin-viewer: %s\n", text.toRawUTF8());
        std::fflush (stderr);
    }
}

class RUDORazoze : public juce::JUCEApplication
{
public:
    RUDORazoze() = default;

    const juce::String getApplicationName() override { return "Quenlar Viewer"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    // One viewer per user is kept by the hand-over layer: the toolkit's own
    // lock is one file for every user of the machine, and on Linux it never
    // delivers a second launch's command line.
    bool moreThanOneInstanceAllowed() override { return true; }

    // Commands invoked on the application reach the document panel.
    juce::ApplicationCommandTarget* getNextCommandTarget() override
    {
        return mainWindow != nullptr ? mainWindow->getPanel() : nullptr;
    }

    // The toolkit's standard quit command shares its id with the first
    // recent-file command (4097): the application describes and performs no
    // command of its own, so every id goes on to the panel.
    void getAllCommands (juce::Array<juce::CommandID>&) override {}
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform (const InvocationInfo&) override { return false; }

    void initialise (const juce::String& commandLine) override
    {
        // Before anything else: without a display there is nothing to show
        // a window on, so the viewer says so and stops, having written
        // nothing (not even the hand-over's files).
        auto missing = juce::String::fromUTF8 (X11DisplayCheck::problem().c_str());
        if (missing.isEmpty() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            missing = "the X display \"" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
                      + "\" has no screen the viewer can draw on";
        if (missing.isNotEmpty())
        {
            printLine (missing);
            setApplicationReturnValue (1);
            quit();
            return;
        }
        started = true;
        installTerminationHandlers();
        terminationWatcher = std::make_unique<TerminationWatcher>();
        // Before any window: every window, dialog, alert, menu and chooser
        // has the one light look.
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        // Before any window: what the views and dialogs declare and the
        // application provides (settings files, annotations, levels filter).
        installViewerHooks();

        // Before any window: either this is the first viewer, or its names
        // go to the running one and this process ends.
        const auto names = LaunchHandover::namesFromCommandLine (commandLine);
        juce::String message;
        switch (handover.claim (names, message))
        {
            case qn_single_instance::Role::handedOver:
                qn_test_events::post ("launch-handed-over", std::to_string (names.size()) + " names");
                quit();
                return;

            case qn_single_instance::Role::failed:
                printLine (message);
                setApplicationReturnValue (1);
                quit();
                return;

            case qn_single_instance::Role::first:
            case qn_single_instance::Role::alone:
                if (message.isNotEmpty())
                    printLine (message);
                break;
        }
        handover.setReceiver ([this] (const juce::StringArray& launched) { openLaunchedFiles (launched); });

        splash = nullptr;
        windowEvents = std::make_unique<WindowEventWatcher>();
        settings = std::make_unique<SettingsStore>();
        auto* userSettings = &settings->getUserSettings();

        mainWindow = std::make_unique<MainAppWindow>();
        mainWindow->onQuit = [this] { quitApplication(); };
        mainWindow->useNativeTitleBar();
        mainWindow->loadSettings (userSettings);
        mainWindow->setTitleBarTextCentred (false);
        mainWindow->centreWithSize (1048, 720);
        // Every flag is set: the window gets its one desktop window now.
        mainWindow->showOnDesktop();
        mainWindow->goFullScreen();
        mainWindow->setVisible (true);

        showSplash();

        if (mainWindow->getContentComponent() != nullptr)
            mainWindow->openFiles (names);

        handover.setReady();
    }

    void shutdown() override
    {
        // Stopped for want of a display: nothing was made, and the toolkit's
        // desktop is not to be made now.
        if (! started)
            return;
        handover.stopServing();
        if (settings != nullptr)
        {
            // Saved already when quitting went the usual way; an alert can no
            // longer be shown here, so a failure is only written out.
            if (! settingsSaved && ! saveSettings())
                printLine ("unable to save the settings file " + settings->getFile().getFullPathName());
            settings = nullptr;
        }
        mainWindow = nullptr;
        // The viewports' cursors hold the windowing system's handles: freed
        // while the desktop they belong to is still there.
        ViewportCursors::free();
        freeGraphCursors();
        handover.release();
        terminationWatcher = nullptr;
        windowEvents = nullptr;
        // A splash still up outlives the application object.
        if (splash != nullptr)
            splash->removeComponentListener (&splashGoneTeller);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // SIGTERM and the session's logout take the close button's way, so open
    // documents are asked about as there; with a modal window up the
    // application quits as the toolkit does.
    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        {
            mainWindow->closeButtonPressed();
            return;
        }
        quitApplication();
    }

    void anotherInstanceStarted (const juce::String& commandLine) override
    {
        openLaunchedFiles (LaunchHandover::namesFromCommandLine (commandLine));
    }

private:
    // A later launch: its files open as on the command line, then the
    // window goes full screen (also for a launch without names).
    void openLaunchedFiles (const juce::StringArray& names)
    {
        if (mainWindow == nullptr)
            return;
        mainWindow->openFiles (names);
        mainWindow->goFullScreen();
    }

    void showSplash()
    {
        const auto picture = juce::ImageCache::getFromMemory (BinaryData::splash_png, BinaryData::splash_pngSize);
        if (! picture.isValid())
            return;
        // "Shown" is told as it is made: its 4 s count from its making.
        qn_test_events::post ("splash-shown");
        splash = new Splash (picture, qn_test_events::nowMs());
        if (qn_test_events::enabled())
            splash->addComponentListener (&splashGoneTeller);
        splashCover = std::make_unique<SplashCover> (*splash, [this] (juce::Rectangle<int> covered)
        {
            if (mainWindow != nullptr)
                mainWindow->repaint (mainWindow->getLocalArea (nullptr, covered));
        });
        // Let it paint before the files open.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        if (splash != nullptr)
            splash->goAfter (4000);
    }

    // Quitting: no more launches are taken, and the settings are saved while
    // an alert can still be shown (once the toolkit has been asked to quit,
    // modal windows end at once), then the toolkit quits.
    void quitApplication()
    {
        handover.stopServing();
        if (settings != nullptr && ! settingsSaved)
        {
            if (! saveSettings())
                SettingsStore::reportSaveFailure (settings->getUserSettings());
            settingsSaved = true;
        }
        quit();
    }

    bool saveSettings()
    {
        if (mainWindow != nullptr)
            mainWindow->saveSettings (&settings->getUserSettings());
        return settings->save();
    }

    // Set once there is a display to show windows on.
    bool started = false;
    // Outlives every window (members go in reverse order).
    ViewerLook look;
    std::unique_ptr<SettingsStore> settings;
    bool settingsSaved = false;
    std::unique_ptr<MainAppWindow> mainWindow;
    // The splash deletes itself; the pointer clears when it does.
    juce::Component::SafePointer<Splash> splash;
    std::unique_ptr<SplashCover> splashCover;
    LaunchHandover handover;
    std::unique_ptr<TerminationWatcher> terminationWatcher;
    // Windows, dialogs and menus told to window tests (only when asked for).
    std::unique_ptr<WindowEventWatcher> windowEvents;
    SplashGoneTeller splashGoneTeller;
};

START_JUCE_APPLICATION (RUDORazoze)
