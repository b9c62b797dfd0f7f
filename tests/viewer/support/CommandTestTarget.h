#pragma once
// A command target that answers from the viewer's command table with a
// state the test sets, registered with a command manager of its own; and a
// way to let the manager's asynchronous status update arrive.

#include "app/ViewerCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class CommandTestTarget : public juce::ApplicationCommandTarget
{
public:
    ViewerCommandState state;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& ids) override { ids.addArray (viewerCommandOrder()); }
    void getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        fillViewerCommandInfo (id, state, info);
    }
    bool perform (const InvocationInfo&) override { return false; }
};

struct CommandTestManager
{
    juce::ApplicationCommandManager manager;
    CommandTestTarget target;

    CommandTestManager()
    {
        manager.setFirstCommandTarget (&target);
        manager.registerAllCommandsForTarget (&target);
        manager.getKeyMappings()->resetToDefaultMappings();
    }
    ~CommandTestManager() { manager.setFirstCommandTarget (nullptr); }
};

// Runs the message loop until every message posted before this call has
// been delivered (messages arrive in order), at most about two seconds.
inline bool deliverPendingMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    for (int i = 0; i < 400 && ! *delivered; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return *delivered;
}

// A state with a slide open as the only document: its own view showing an
// image that can zoom both ways, overview, magnifier and smoothing on, the
// displayed layer matching file level 2.
inline ViewerCommandState slideOpenState()
{
    ViewerCommandState s;
    s.activeViewport = s.viewPresent = s.imageShown = true;
    s.viewId = 1;
    s.canZoomIn = s.canZoomOut = true;
    s.overviewShown = s.magnifierFlag = s.smoothZoom = true;
    s.currentRawLayer = 2;
    s.documentCount = 1;
    s.tabbedLayout = true;
    s.filmstripShown = true;
    return s;
}
