#pragma once
// The toolkit reads its X connection only when the connection's socket has
// data. A request that waits for a reply (the toolkit's own focus checks
// and image set-up among them) also reads every event that came before the
// reply into Xlib's queue, leaving the socket empty: those events then wait
// for whatever arrives next. A dialog just closed stays on the screen (its
// Expose waits), a key press waits for the next mouse move.
//
// Called on a timer, wakeIfEventsWait sends the window a message that means
// nothing to the toolkit when Xlib holds events, so the socket has data and
// the toolkit reads them all.

namespace juce { class ComponentPeer; }

namespace X11EventWake
{
    // True when events were waiting (and the message was sent).
    bool wakeIfEventsWait (juce::ComponentPeer& peer);

    // The number of events Xlib holds that the toolkit has not read.
    int eventsWaiting();
}
