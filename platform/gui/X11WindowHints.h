#pragma once
// Two things the toolkit's X11 layer does not do for a window with the
// window manager's own title bar:
// - keep a minimum size in WM_NORMAL_HINTS: on every move and resize the
//   toolkit writes the hints again, once with position and size only and
//   once with its minimum less the frame's extents, so the window manager
//   would let the client shrink below the minimum;
// - ask for the maximised state before the window is mapped: a maximise
//   request sent to an unmapped window is ignored by window managers, so
//   the initial state is written on the window itself (as the window-manager
//   hints specify) and a message is sent only once it is mapped.

namespace juce { class ComponentPeer; }

namespace X11WindowHints
{
    // From now on every WM_NORMAL_HINTS of the peer's window carries this
    // minimum client size. Calling it again replaces the minimum.
    void pinMinimumSize (juce::ComponentPeer& peer, int minimumWidth, int minimumHeight);

    // Forgets the peer's window (before it is destroyed).
    void unpin (juce::ComponentPeer& peer);

    // Asks the window manager to maximise the window in both directions.
    void requestMaximised (juce::ComponentPeer& peer);

    // Whether the window manager shows the window maximised in both directions.
    bool isMaximised (juce::ComponentPeer& peer);
}
