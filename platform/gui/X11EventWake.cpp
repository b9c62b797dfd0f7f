// The toolkit's X11 declarations are reached through its own switch, so that
// every call goes through the symbols it loaded and under its display lock.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/X11EventWake.h"

namespace
{
    using juce::X11Symbols;

    ::Display* display()
    {
        return juce::XWindowSystem::getInstance()->getDisplay();
    }
}

int X11EventWake::eventsWaiting()
{
    auto* d = display();
    if (d == nullptr)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return X11Symbols::getInstance()->xEventsQueued (d, QueuedAlready);
}

bool X11EventWake::wakeIfEventsWait (juce::ComponentPeer& peer)
{
    auto* d = display();
    const auto window = reinterpret_cast<::Window> (peer.getNativeHandle());
    if (d == nullptr || window == 0)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = X11Symbols::getInstance();
    if (x->xEventsQueued (d, QueuedAlready) == 0)
        return false;

    // Looked up once; the look-up's own reply may queue more events, which
    // the message below wakes the toolkit for as well.
    static const Atom wake = x->xInternAtom (d, "KESTRIN_WAKE", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wake;
    event.xclient.format = 32;
    x->xSendEvent (d, window, False, NoEventMask, &event);
    x->xFlush (d);
    return true;
}
