// Events a reply brought into Xlib's queue wait there, since the toolkit
// reads its connection only when the socket has data; the wake message
// gives the socket data, and the toolkit then reads them all.

// The test framework first: X11's macros (None, Bool) would spoil it.
#include <gtest/gtest.h>

#include "support/TestFiles.h"

// The toolkit's X11 declarations, as the code under test reaches them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/X11EventWake.h"

namespace
{
    // Sends the window a message of no meaning to it, then waits for a reply
    // from the server: the message comes back first and is queued by Xlib.
    void queueMessageBehindAReply (juce::ComponentPeer& peer)
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        const auto window = reinterpret_cast<::Window> (peer.getNativeHandle());
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x->xInternAtom (display, "KESTRIN_TEST_MESSAGE", False);
        event.xclient.format = 32;
        x->xSendEvent (display, window, False, NoEventMask, &event);
        x->xSync (display, False);
    }
}

TEST (X11EventWake, EventsQueuedByAReplyAreReadOnceWoken)
{
    REQUIRE_DISPLAY();
    // A window the server never shows: nothing is painted, so no other
    // traffic of its own reaches the socket while the test looks.
    juce::Component window;
    window.setBounds (10, 10, 40, 40);
    window.addToDesktop (0);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    auto wakeAndRead = [peer] {
        for (int i = 0; i < 100 && X11EventWake::eventsWaiting() > 0; ++i)
        {
            X11EventWake::wakeIfEventsWait (*peer);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        return X11EventWake::eventsWaiting();
    };
    // Making the window took replies, and the events before them wait
    // already; woken, the toolkit reads them.
    ASSERT_EQ (wakeAndRead(), 0);
    EXPECT_FALSE (X11EventWake::wakeIfEventsWait (*peer)) << "nothing waits: nothing is sent";

    // The display may be shared with other programs, whose traffic (a
    // property of the root window changed, say) gives the socket data and so
    // lets the toolkit read the queue by chance: the case is tried again
    // until the message waited the whole time the toolkit looked.
    bool waitedUnread = false;
    for (int attempt = 0; attempt < 20 && ! waitedUnread; ++attempt)
    {
        queueMessageBehindAReply (*peer);
        // The toolkit's loop does not see it: the socket is empty.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        waitedUnread = X11EventWake::eventsWaiting() > 0;
        if (! waitedUnread)
            continue;
        EXPECT_TRUE (X11EventWake::wakeIfEventsWait (*peer));
        EXPECT_EQ (wakeAndRead(), 0);
    }
    EXPECT_TRUE (waitedUnread) << "the message queued behind a reply never waited for 100 ms unread";

    window.removeFromDesktop();
}
