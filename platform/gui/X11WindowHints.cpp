// The toolkit's X11 declarations are reached through its own switch, so that
// every call goes through the symbols it loaded and under its display lock.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/X11WindowHints.h"

#include <algorithm>
#include <map>
#include <vector>

namespace
{
    using juce::X11Symbols;

    // The minimum pinned for one window, and the last maximum the toolkit wrote for it, which is
    // written again whenever a later hints call leaves PMaxSize out.
    struct Limits
    {
        int minWidth = 0, minHeight = 0;
        // Stays false until a hints call carrying PMaxSize is seen for this window; until then no
        // maximum is added to the hints.
        bool haveMaximum = false;
        int maxWidth = 0, maxHeight = 0;
    };

    // Touched only on the message thread, where the toolkit makes its X calls.
    std::map<::Window, Limits>& pinnedWindows()
    {
        // Keyed by X window id; an entry lives from its first pin until unpin erases it.
        static std::map<::Window, Limits> windows;
        return windows;
    }

    // The toolkit's own XSetWMNormalHints entry, saved when the first pin swaps in
    // setHintsKeepingMinimum; null means the swap has not happened yet.
    X11Symbols::XSetWMNormalHints toolkitSetHints = nullptr;

    // Installed in place of the toolkit's XSetWMNormalHints. Unpinned windows and null hints pass
    // straight through. For a pinned window it works on a copy, so the caller's struct is
    // untouched. Example: the toolkit once wrote a maximum of 1920 x 1080 and now writes position
    // and size only; the copy gets PMaxSize 1920 x 1080 back, plus the pinned minimum.
    void setHintsKeepingMinimum (::Display* display, ::Window window, ::XSizeHints* hints)
    {
        auto& windows = pinnedWindows();
        const auto found = windows.find (window);
        if (found == windows.end() || hints == nullptr)
            return toolkitSetHints (display, window, hints);

        Limits& limits = found->second;
        ::XSizeHints adjusted = *hints;
        if ((adjusted.flags & PMaxSize) != 0)
        {
            limits.haveMaximum = true;
            limits.maxWidth = adjusted.max_width;
            limits.maxHeight = adjusted.max_height;
        }
        else if (limits.haveMaximum)
        {
            adjusted.flags |= PMaxSize;
            adjusted.max_width = limits.maxWidth;
            adjusted.max_height = limits.maxHeight;
        }
        // Set whether or not the caller gave PMinSize, so the toolkit's minimum less the frame
        // extents is always replaced.
        adjusted.flags |= PMinSize;
        adjusted.min_width = limits.minWidth;
        adjusted.min_height = limits.minHeight;
        toolkitSetHints (display, window, &adjusted);
    }

    ::Window windowOf (juce::ComponentPeer& peer)
    {
        // The peer's native handle is taken as its X window id; 0 means no window yet.
        return reinterpret_cast<::Window> (peer.getNativeHandle());
    }

    ::Display* display()
    {
        return juce::XWindowSystem::getInstance()->getDisplay();
    }

    Atom atom (const char* name)
    {
        // only_if_exists is False, so the server creates the atom if it does not know the name
        // yet.
        return X11Symbols::getInstance()->xInternAtom (display(), name, False);
    }
}

namespace X11WindowHints
{
void pinMinimumSize (juce::ComponentPeer& peer, int minimumWidth, int minimumHeight)
{
    const ::Window window = windowOf (peer);
    if (window == 0 || display() == nullptr)
        return;

    auto& symbols = *X11Symbols::getInstance();
    // The hook goes in on the first pin only. From then on every hints call the toolkit makes, for
    // any window, passes through setHintsKeepingMinimum.
    if (toolkitSetHints == nullptr)
    {
        toolkitSetHints = symbols.xSetWMNormalHints;
        symbols.xSetWMNormalHints = setHintsKeepingMinimum;
    }

    // The first call creates an entry with no maximum; a repeat call replaces only the minimum and
    // keeps the recorded maximum.
    Limits& limits = pinnedWindows()[window];
    limits.minWidth = minimumWidth;
    limits.minHeight = minimumHeight;

    // Write the minimum now, keeping whatever else the window has (the
    // property holds the fields of XSizeHints as 18 32-bit values).
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::XSizeHints hints {};
    {
        juce::XWindowSystemUtilities::GetXProperty existing (display(), window, XA_WM_NORMAL_HINTS, 0, 18, false,
                                                              XA_WM_SIZE_HINTS);
        // Nine items are needed to reach max_height at index 8. Format-32 data comes back from
        // Xlib as one long per item.
        if (existing.success && existing.actualFormat == 32 && existing.numItems >= 9)
        {
            const auto* v = reinterpret_cast<const long*> (existing.data);
            // The minimum at indices 5 and 6 is skipped, since the pinned one replaces it.
            hints.flags = v[0];
            hints.x = static_cast<int> (v[1]);
            hints.y = static_cast<int> (v[2]);
            hints.width = static_cast<int> (v[3]);
            hints.height = static_cast<int> (v[4]);
            hints.max_width = static_cast<int> (v[7]);
            hints.max_height = static_cast<int> (v[8]);
            // Increments, aspect, base size and gravity are not used by the toolkit.
            hints.flags &= USPosition | USSize | PPosition | PSize | PMaxSize;
        }
    }
    // Goes through the wrapper, so a PMaxSize already on the window is recorded here, the same way
    // as a toolkit call.
    setHintsKeepingMinimum (display(), window, &hints);
    // Flushed so the window manager gets the new hints without waiting for the toolkit's next
    // flush.
    symbols.xFlush (display());
}

void unpin (juce::ComponentPeer& peer)
{
    // Erasing an unknown window does nothing. The hook stays installed and passes unpinned windows
    // through.
    pinnedWindows().erase (windowOf (peer));
}

void requestMaximised (juce::ComponentPeer& peer)
{
    const ::Window window = windowOf (peer);
    if (window == 0 || display() == nullptr)
        return;

    auto& symbols = *X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const Atom state = atom ("_NET_WM_STATE");
    const Atom horizontal = atom ("_NET_WM_STATE_MAXIMIZED_HORZ");
    const Atom vertical = atom ("_NET_WM_STATE_MAXIMIZED_VERT");

    ::XWindowAttributes attributes {};
    symbols.xGetWindowAttributes (display(), window, &attributes);

    if (attributes.map_state == IsUnmapped)
    {
        // The initial state: the window manager reads it when the window is mapped.
        std::vector<long> atoms;
        {
            // States already on the window (up to 64) are kept, and only the two missing maximised
            // atoms are appended.
            juce::XWindowSystemUtilities::GetXProperty existing (display(), window, state, 0, 64, false, XA_ATOM);
            if (existing.success && existing.actualFormat == 32)
                for (unsigned long i = 0; i < existing.numItems; ++i)
                    atoms.push_back (reinterpret_cast<const long*> (existing.data)[i]);
        }
        for (const Atom wanted : { horizontal, vertical })
            if (std::find (atoms.begin(), atoms.end(), static_cast<long> (wanted)) == atoms.end())
                atoms.push_back (static_cast<long> (wanted));
        symbols.xChangeProperty (display(), window, state, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (atoms.data()), static_cast<int> (atoms.size()));
    }
    else
    {
        ::XEvent event {};
        // A _NET_WM_STATE request sent to the root with the substructure masks, where the window
        // manager listens for client requests.
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;   // add
        event.xclient.data.l[1] = static_cast<long> (horizontal);
        event.xclient.data.l[2] = static_cast<long> (vertical);
        event.xclient.data.l[3] = 1;   // from an application
        const ::Window root = symbols.xRootWindow (display(), symbols.xDefaultScreen (display()));
        symbols.xSendEvent (display(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    symbols.xFlush (display());
}

bool isMaximised (juce::ComponentPeer& peer)
{
    const ::Window window = windowOf (peer);
    if (window == 0 || display() == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const Atom horizontal = atom ("_NET_WM_STATE_MAXIMIZED_HORZ");
    const Atom vertical = atom ("_NET_WM_STATE_MAXIMIZED_VERT");
    juce::XWindowSystemUtilities::GetXProperty existing (display(), window, atom ("_NET_WM_STATE"), 0, 64, false, XA_ATOM);
    bool h = false, v = false;
    if (existing.success && existing.actualFormat == 32)
        for (unsigned long i = 0; i < existing.numItems; ++i)
        {
            // Both directions must appear for true. A missing or unreadable property gives false.
            const auto a = static_cast<Atom> (reinterpret_cast<const long*> (existing.data)[i]);
            h = h || a == horizontal;
            v = v || a == vertical;
        }
    return h && v;
}
}
