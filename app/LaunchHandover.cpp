#include "app/LaunchHandover.h"

#include "platform/gui/UserDialogs.h"
#include "platform/qn_command_line.h"
#include "platform/qn_test_events.h"

LaunchHandover::LaunchHandover()
    : token (std::make_shared<Token> (Token { this }))
{
    // Runs on the server thread: only a message is posted. The token tells
    // the message whether this object is still there when it arrives.
    std::weak_ptr<Token> weak = token;
    instance = std::make_unique<qn_single_instance> ([weak] {
        juce::MessageManager::callAsync ([weak] {
            if (auto alive = weak.lock())
                alive->owner->deliver();
        });
    });
}

LaunchHandover::~LaunchHandover()
{
    release();
    token.reset();
}

juce::StringArray LaunchHandover::namesFromCommandLine (const juce::String& commandLine)
{
    const std::string folder = currentWorkingFolder();
    juce::StringArray names;
    for (const auto& token : tokenizeCommandLine (commandLine.toStdString()))
        names.add (juce::String::fromUTF8 (makeAbsolutePath (token, folder).c_str()));
    return names;
}

qn_single_instance::Role LaunchHandover::claim (const juce::StringArray& names, juce::String& outMessage, int patienceMs)
{
    return claimAt (findLaunchPlace(), names, outMessage, patienceMs);
}

qn_single_instance::Role LaunchHandover::claimAt (const qn_launch_place& place, const juce::StringArray& names,
                                                  juce::String& outMessage, int patienceMs)
{
    std::vector<std::string> list;
    for (const auto& name : names)
        list.push_back (name.toStdString());

    std::string message;
    const auto role = instance->claim (place, list, message, patienceMs);
    outMessage = juce::String::fromUTF8 (message.c_str());
    return role;
}

void LaunchHandover::setReceiver (Receiver newReceiver)
{
    receiver = std::move (newReceiver);
}

void LaunchHandover::setReady()
{
    ready = true;
    deliver();
}

void LaunchHandover::stopServing()
{
    instance->stopServing();
}

void LaunchHandover::release()
{
    instance->release();
}

void LaunchHandover::deliver()
{
    if (! ready || ! receiver)
        return;

    // This viewer's launches send their names absolute and normal; any
    // other sender's are made so here, since a name of another spelling
    // would open under a name of its own (the label, the recent files, the
    // image's settings file).
    for (const auto& launch : instance->takeLaunches())
    {
        juce::StringArray names;
        for (const auto& name : launch)
        {
            const std::string normal = makeAbsolutePath (name, "/");
            names.add (juce::String::fromUTF8 (normal.c_str(), static_cast<int> (normal.size())));
        }
        waiting.push_back (names);
    }

    // Opening a launch's files may show alerts, whose modal loops deliver
    // again: those calls only queue, so launches open in the order they came.
    if (delivering)
        return;
    delivering = true;
    while (! waiting.empty())
    {
        // Never under a modal run: the new document would come to the front
        // while a dialog still works on the one it hid (OK in the levels
        // dialog would change a slide the user no longer sees). The launch
        // waits until the run has ended and its caller has the answer.
        if (isModalRunInProgress())
        {
            waitForTheModalRun();
            break;
        }
        const auto names = waiting.front();
        waiting.pop_front();
        receiver (names);
    }
    delivering = false;
}

void LaunchHandover::waitForTheModalRun()
{
    if (! resumeAsked)
    {
        resumeAsked = true;
        std::weak_ptr<Token> weak = token;
        callWhenNoModalRun ([weak] {
            if (auto alive = weak.lock())
            {
                alive->owner->resumeAsked = false;
                alive->owner->deliver();
            }
        });
    }
    qn_test_events::post ("launch-waiting", std::to_string (waiting.size()) + " launches");
}
