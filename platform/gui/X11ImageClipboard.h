#pragma once
// The X11 owner of the CLIPBOARD selection for pictures. The toolkit's Linux
// clipboard carries text only, so a copied view is offered here: as
// image/bmp (a BMP file: the 14-byte file header, then the device-independent
// bitmap as the copy command built it) and as image/png (the same pixels),
// besides the TARGETS and TIMESTAMP answers every owner gives.
//
// The layer has an X connection of its own with one unmapped InputOnly
// window named "Clipboard", both made by the first offer and kept for later
// ones. The connection is served on the message thread from the toolkit's
// event loop (its descriptor is watched there); nothing here runs on another
// thread. Pictures larger than one plain X request go out in pieces (the
// INCR transfer of the ICCCM); a requestor that stops taking pieces is
// dropped after transferTimeoutMs. Losing the selection to another client
// drops the picture; transfers already under way finish with their own
// reference to it.
//
// X errors on this connection (a requestor window that went away) are left
// to the process-wide X error handler, which the toolkit installs in the
// application and which only reports them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class X11ImageClipboard
{
public:
    // How long an INCR transfer may wait for its requestor to take the next
    // piece before it is given up.
    static constexpr uint32_t transferTimeoutMs = 5000;

    // displayName: the X display to use; empty for $DISPLAY. Nothing is
    // opened until the first offer.
    explicit X11ImageClipboard (std::string displayName = {});
    // shutdown().
    ~X11ImageClipboard();

    X11ImageClipboard (const X11ImageClipboard&) = delete;
    X11ImageClipboard& operator= (const X11ImageClipboard&) = delete;

    // Makes the picture the clipboard's content: dib is a device-independent
    // bitmap (40-byte header, 24 bits per pixel, rows bottom-up, each padded
    // to 4 bytes). The data is kept first, then the selection is taken with a
    // server timestamp. False, with nothing kept, when the display cannot be
    // opened, the bitmap's header does not describe its bytes, or the
    // selection did not become ours; why then says which, in words for the
    // user.
    bool offerDib (std::vector<uint8_t> dib, std::string* why = nullptr);

    // Empties the clipboard, whoever holds it: a picture held here is
    // dropped and the selection is given to no one (at a server time
    // stamp), so that a copy that failed leaves nothing older to be pasted
    // in its place. False when the display cannot be opened or the
    // selection stayed with another client.
    bool clear();

    // Gives up the selection and the picture, destroys the window and closes
    // the connection. The next offer opens them again.
    void shutdown();

    // Whether a picture is held as the selection's content.
    bool ownsSelection() const;

    // The "Clipboard" window's id; 0 before the first offer and after shutdown.
    unsigned long getWindowId() const;

    // INCR transfers under way.
    int getTransferCount() const;

    // What the event loop does when the connection is readable: handles
    // every event that has arrived, including those Xlib already queued.
    void processPendingEvents();

    // Gives up transfers whose requestor has taken nothing for
    // transferTimeoutMs before nowMs (a juce::Time::getMillisecondCounter
    // value). A timer calls it once a second while transfers run.
    void dropStaleTransfers (uint32_t nowMs);

    // The largest piece written into one property (a plain X request, less
    // the request's own header); 0 before the connection is open. Pictures
    // larger than this go out through INCR.
    size_t getLargestPlainTransfer() const;

private:
    struct Connection;
    // Opens the connection and watches it from the event loop, unless open.
    bool connect();

    std::shared_ptr<Connection> connection;
    std::string displayName;
};
