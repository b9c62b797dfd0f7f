#pragma once
// The viewer's end of the one-viewer-per-user layer: claims the first place
// or hands this launch's names to the running viewer, and brings the names of
// later launches to the message thread. Launches that arrive before the
// application is ready (its start-up shows a splash and may show alerts, and
// both dispatch messages) wait until it is, so a viewer opens its own files
// before those of a launch that came while it was starting. Launches that
// arrive while a modal run is in progress (a dialog, a chooser, an alert, a
// menu) wait until it has ended.

#include "platform/qn_single_instance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>

class LaunchHandover
{
public:
    // Receives one launch's names on the message thread (empty for a launch
    // without names).
    using Receiver = std::function<void (const juce::StringArray& names)>;

    LaunchHandover();
    ~LaunchHandover();

    // The names of a command line as the toolkit hands it over, split by the
    // viewer's rules and made absolute and normal against the working folder
    // (makeAbsolutePath): the first viewer's own names and those a later
    // launch hands over take the same form.
    static juce::StringArray namesFromCommandLine (const juce::String& commandLine);

    // Becomes the first viewer or hands the names to the running one (see
    // qn_single_instance::claim); the place comes from the environment.
    qn_single_instance::Role claim (const juce::StringArray& names, juce::String& outMessage, int patienceMs = 3000);

    // Same, for a given place (tests).
    qn_single_instance::Role claimAt (const qn_launch_place& place, const juce::StringArray& names,
                                      juce::String& outMessage, int patienceMs = 3000);

    void setReceiver (Receiver receiver);

    // From now on launches go to the receiver; those that waited go now.
    void setReady();

    // Takes no more launches (before the application quits).
    void stopServing();

    // Stops serving and gives the lock up.
    void release();

private:
    struct Token
    {
        LaunchHandover* owner;
    };

    void deliver();
    void waitForTheModalRun();

    std::shared_ptr<Token> token;
    std::unique_ptr<qn_single_instance> instance;
    Receiver receiver;
    std::deque<juce::StringArray> waiting;
    bool ready = false;
    bool delivering = false;
    bool resumeAsked = false;
};
