#pragma once
// Runs a dialog through the toolkit's own modal loop in a test: an action is
// done to the modal window once the loop turns, and a watchdog ends a loop
// that the action did not end with 77 after five seconds, so a broken
// dialog fails its test instead of hanging the suite.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ModalWatchdog : private juce::Timer
{
public:
    ModalWatchdog() { startTimer (5000); }
    ~ModalWatchdog() override { stopTimer(); }

private:
    void timerCallback() override
    {
        stopTimer();
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->exitModalState (77);
    }
};

inline int runModalWith (const std::function<int()>& showDialog, std::function<void (juce::Component&)> action)
{
    juce::MessageManager::callAsync ([action]
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            action (*modal);
    });
    ModalWatchdog watchdog;
    return showDialog();
}
