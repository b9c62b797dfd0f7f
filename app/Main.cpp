// The application object and the process entry.

#include "app/MainAppWindow.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <memory>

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
}

class RUDORazoze : public juce::JUCEApplication
{
public:
    RUDORazoze() = default;

    const juce::String getApplicationName() override { return "Quenlar Viewer"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String&) override
    {
        installTerminationHandlers();
        terminationWatcher = std::make_unique<TerminationWatcher>();

        mainWindow = std::make_unique<MainAppWindow>();
        mainWindow->setUsingNativeTitleBar (true);
        mainWindow->setTitleBarTextCentred (false);
        mainWindow->centreWithSize (1048, 720);
        // Every flag is set: the window's one X window is made now.
        mainWindow->addToDesktop();
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        terminationWatcher = nullptr;
    }

    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<MainAppWindow> mainWindow;
    std::unique_ptr<TerminationWatcher> terminationWatcher;
};

START_JUCE_APPLICATION (RUDORazoze)
