/*
 * Keeps the viewer's picture on the X CLIPBOARD selection through an X connection of its own,
 * apart from the toolkit's. connect opens a Connection (a hidden window, its atoms and its socket
 * descriptor) and has the event loop call drain whenever that descriptor has data. offerDib checks
 * the bitmap's header, takes the selection under a time stamp fetched from the server, and drains.
 * drain hands each request to answer, which serves TARGETS, TIMESTAMP, or PNG and BMP files made
 * from the bitmap on first demand, in one property or as an INCR transfer that propertyChanged
 * feeds piece by piece. A one-second timer drops transfers that went idle and serves events the
 * descriptor never announced.
 */
#include "platform/gui/X11ImageClipboard.h"

#include "platform/gui/DibFormat.h"

#include <juce_events/juce_events.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>

namespace
{
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // Time stamps of the server are 32-bit millisecond counts that wrap.
    bool isEarlier (Time a, Time b)
    {
        // The difference is taken modulo 2^32 and read as signed: a = 5, b = 0xFFFFFFF0 gives 21,
        // so a is later though smaller; swapped, it gives -21, so it is earlier.
        return int32_t (uint32_t (a) - uint32_t (b)) < 0;
    }
}

struct X11ImageClipboard::Connection
{
    // One INCR transfer: the requestor deletes the property, we write the
    // next piece, until a piece of length 0 ends it.
    struct Transfer
    {
        Window requestor = 0;
        Atom property = 0;
        Atom type = 0;
        // Shared with Content, so a running transfer keeps its bytes alive even when the picture
        // is replaced or cleared.
        Bytes bytes;
        // The count of bytes already written; the next piece starts here.
        size_t offset = 0;
        uint32_t lastActivityMs = 0;
    };

    // The picture and what is made from it when first asked for.
    struct Content
    {
        // The only one always set; bmp and png stay null until bytesFor first builds them, and an
        // empty conversion stays cached.
        Bytes dib;
        Bytes bmp;
        Bytes png;
        // The server time at which the selection was taken; answer refuses requests stamped
        // earlier.
        Time since = CurrentTime;
    };

    class StaleTransferTimer : public juce::Timer
    {
    public:
        explicit StaleTransferTimer (Connection& c) : owner (c) {}
        void timerCallback() override
        {
            owner.dropStaleTransfers (juce::Time::getMillisecondCounter());
            // What a reply or a blocked send queued without the descriptor
            // saying so is served here at the latest.
            owner.drain();
        }

    private:
        Connection& owner;
    };

    Display* display = nullptr;
    Window window = 0;
    int descriptor = -1;
    // True only after connect registered the descriptor, so close unregisters only what was
    // registered.
    bool watched = false;
    size_t largestPlain = 0;

    Atom clipboard = 0, targets = 0, timestamp = 0, incr = 0, imageBmp = 0, imagePng = 0, probe = 0;

    std::unique_ptr<Content> content;
    std::vector<Transfer> transfers;
    StaleTransferTimer timer { *this };

    ~Connection() { close(); }

    bool open (const std::string& name)
    {
        display = XOpenDisplay (name.empty() ? nullptr : name.c_str());
        if (display == nullptr)
            return false;

        clipboard = XInternAtom (display, "CLIPBOARD", False);
        targets = XInternAtom (display, "TARGETS", False);
        timestamp = XInternAtom (display, "TIMESTAMP", False);
        incr = XInternAtom (display, "INCR", False);
        imageBmp = XInternAtom (display, "image/bmp", False);
        imagePng = XInternAtom (display, "image/png", False);
        probe = XInternAtom (display, "KESTRIN_CLIPBOARD_TIME", False);

        // The plain limit, not the BIG-REQUESTS one: requestors that read a
        // property in one piece never see more than this, and every large
        // picture exercises the piecewise road. 64 bytes cover the request's
        // own header.
        const long units = XMaxRequestSize (display);
        // XMaxRequestSize counts 4-byte units: 65535 units give 65535 * 4 - 64 = 262076 bytes;
        // anything under 4096 is raised to it, giving 16320.
        largestPlain = size_t (std::max (units, 4096L)) * 4 - 64;

        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        // An InputOnly window that is never mapped; it only receives property changes of its own
        // (the time probe) and owns the selection.
        window = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
        XStoreName (display, window, "Clipboard");
        XFlush (display);

        descriptor = ConnectionNumber (display);
        return true;
    }

    void close()
    {
        // The timer and the descriptor callback go before the display is closed, so neither can
        // touch a closed connection.
        timer.stopTimer();
        if (watched)
            juce::LinuxEventLoop::unregisterFdCallback (descriptor);
        watched = false;
        transfers.clear();
        content.reset();
        if (display != nullptr)
        {
            if (window != 0)
                XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
        display = nullptr;
        window = 0;
        descriptor = -1;
    }

    // A time stamp of the server: a change of a property of our own window
    // comes back with the server's time.
    Time serverTime()
    {
        // Appending nothing leaves the property unchanged but still makes the server send
        // PropertyNotify with its time. XIfEvent blocks until that event arrives, leaving any
        // earlier events in Xlib's queue.
        XChangeProperty (display, window, probe, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XIfEvent (display, &event, [] (Display*, XEvent* e, XPointer arg) -> Bool
        {
            const auto* self = reinterpret_cast<const Connection*> (arg);
            return e->type == PropertyNotify && e->xproperty.window == self->window && e->xproperty.atom == self->probe;
        }, reinterpret_cast<XPointer> (this));
        return event.xproperty.time;
    }

    bool take (std::vector<uint8_t> dib)
    {
        // Built aside so the current content is replaced only once ownership is confirmed.
        auto next = std::make_unique<Content>();
        next->dib = std::make_shared<const std::vector<uint8_t>> (std::move (dib));

        const Time now = serverTime();
        XSetSelectionOwner (display, clipboard, window, now);
        // The server may refuse the ownership, so it is asked back; on refusal the previous
        // content is dropped as well, and ownsSelection turns false.
        if (XGetSelectionOwner (display, clipboard) != window)
        {
            content.reset();
            return false;
        }
        next->since = now;
        content = std::move (next);
        return true;
    }

    bool clear()
    {
        content.reset();
        XSetSelectionOwner (display, clipboard, None, serverTime());
        return XGetSelectionOwner (display, clipboard) == None;
    }

    void drain()
    {
        if (display == nullptr)
            return;
        // Sending a large piece can block, and Xlib then reads what the
        // server sends meanwhile into its queue: the descriptor will not
        // announce those events again, so the queue is emptied until the
        // flush leaves nothing in it.
        do
        {
            // XPending flushes the output first, so replies written by earlier rounds go out
            // before the next event is read.
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                switch (event.type)
                {
                    case SelectionRequest: answer (event.xselectionrequest); break;
                    case SelectionClear:   lost (event.xselectionclear); break;
                    case PropertyNotify:   propertyChanged (event.xproperty); break;
                    default: break;
                }
            }
            // The flush can itself block and read more events into the queue, which the loop's
            // condition catches.
            XFlush (display);
        } while (XEventsQueued (display, QueuedAlready) > 0);
    }

    void lost (const XSelectionClearEvent& event)
    {
        if (event.selection != clipboard || event.window != window)
            return;
        // A clear queued before we took the selection again is old news.
        if (XGetSelectionOwner (display, clipboard) == window)
            return;
        content.reset();
    }

    Bytes bytesFor (Atom target)
    {
        if (content == nullptr)
            return {};
        if (target == imageBmp)
        {
            if (content->bmp == nullptr)
                content->bmp = std::make_shared<const std::vector<uint8_t>> (DibFormat::toBmpFile (*content->dib));
            // An empty file is answered as no data, so the request is refused.
            return content->bmp->empty() ? Bytes() : content->bmp;
        }
        if (target == imagePng)
        {
            if (content->png == nullptr)
                content->png = std::make_shared<const std::vector<uint8_t>> (DibFormat::toPngFile (*content->dib));
            return content->png->empty() ? Bytes() : content->png;
        }
        return {};
    }

    void answer (const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;

        // Old clients name no property: the target's name is used then.
        const Atom property = request.property != None ? request.property : request.target;

        // A request counts only while content exists, for our selection and window, and not
        // stamped before since; one with CurrentTime always passes the time test. With since =
        // 1000, a request stamped 990 gets property None.
        const bool ours = content != nullptr && request.selection == clipboard && request.owner == window
                          && ! (request.time != CurrentTime && isEarlier (request.time, content->since));
        if (ours)
        {
            if (request.target == targets)
            {
                // Format-32 data is handed to Xlib as longs, whatever the width of long.
                const long list[] = { long (targets), long (timestamp), long (imagePng), long (imageBmp) };
                XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (list), 4);
                reply.xselection.property = property;
            }
            else if (request.target == timestamp)
            {
                const long value = long (content->since);
                XChangeProperty (display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (&value), 1);
                reply.xselection.property = property;
            }
            else if (Bytes bytes = bytesFor (request.target))
            {
                // With 262076 bytes the limit, a 100 KB PNG goes in one property; a 1 MB one goes
                // through INCR.
                if (bytes->size() <= largestPlain)
                {
                    XChangeProperty (display, request.requestor, property, request.target, 8, PropModeReplace,
                                     bytes->data(), int (bytes->size()));
                }
                else
                {
                    startTransfer (request.requestor, property, request.target, std::move (bytes));
                }
                reply.xselection.property = property;
            }
        }

        // Sent in every case: a property of None tells the requestor it was refused.
        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
    }

    void startTransfer (Window requestor, Atom property, Atom type, Bytes bytes)
    {
        // Watch the requestor's properties before it learns of the transfer,
        // so its first deletion is seen.
        XSelectInput (display, requestor, PropertyChangeMask);
        const long size = long (bytes->size());
        // The INCR property carries the total size; the data follows only after the requestor
        // deletes this property.
        XChangeProperty (display, requestor, property, incr, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&size), 1);
        Transfer transfer;
        transfer.requestor = requestor;
        transfer.property = property;
        transfer.type = type;
        transfer.bytes = std::move (bytes);
        transfer.lastActivityMs = juce::Time::getMillisecondCounter();
        transfers.push_back (std::move (transfer));
        // Started with the first running transfer; finish stops it when the last one ends.
        if (! timer.isTimerRunning())
            timer.startTimer (1000);
    }

    void propertyChanged (const XPropertyEvent& event)
    {
        // Only the requestor's deletions advance a transfer; the NewValue events from our own
        // writes are ignored.
        if (event.state != PropertyDelete)
            return;
        const auto found = std::find_if (transfers.begin(), transfers.end(), [&] (const Transfer& t)
        {
            return t.requestor == event.window && t.property == event.atom;
        });
        if (found == transfers.end())
            return;

        Transfer& transfer = *found;
        // For 600000 bytes with 262076 as the limit, the pieces are 262076, 262076 and 75848, then
        // a piece of 0 that ends the transfer.
        const size_t remaining = transfer.bytes->size() - transfer.offset;
        const size_t piece = std::min (remaining, largestPlain);
        XChangeProperty (display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                         transfer.bytes->data() + transfer.offset, int (piece));
        transfer.offset += piece;
        transfer.lastActivityMs = juce::Time::getMillisecondCounter();
        // The zero-length piece is written before finish, so the requestor sees the end marker.
        if (piece == 0)
            finish (found);
    }

    void finish (std::vector<Transfer>::iterator which)
    {
        const Window requestor = which->requestor;
        transfers.erase (which);
        // Another transfer to the same requestor still needs its property events, so they stay
        // selected.
        const bool stillWatched = std::any_of (transfers.begin(), transfers.end(),
                                               [&] (const Transfer& t) { return t.requestor == requestor; });
        if (! stillWatched)
            XSelectInput (display, requestor, NoEventMask);
        if (transfers.empty())
            timer.stopTimer();
    }

    void dropStaleTransfers (uint32_t nowMs)
    {
        for (size_t i = 0; i < transfers.size();)
        {
            // Unsigned subtraction keeps the age right across the wrap of the millisecond counter.
            if (nowMs - transfers[i].lastActivityMs >= transferTimeoutMs)
                finish (transfers.begin() + std::ptrdiff_t (i));
            else
                ++i;
        }
        // Pushes out the deselections made by finish.
        if (display != nullptr)
            XFlush (display);
    }
};

X11ImageClipboard::X11ImageClipboard (std::string name) : displayName (std::move (name)) {}

X11ImageClipboard::~X11ImageClipboard()
{
    shutdown();
}

bool X11ImageClipboard::connect()
{
    // Repeated calls keep the one open connection.
    if (connection != nullptr)
        return true;
    auto opened = std::make_shared<Connection>();
    if (! opened->open (displayName))
        return false;
    connection = std::move (opened);
    // The loop's callback holds no strong reference: a connection closed by
    // another callback of the same round is simply gone.
    std::weak_ptr<Connection> weak = connection;
    // The descriptor is watched for the connection's whole life; requests from other clients
    // arrive through it.
    juce::LinuxEventLoop::registerFdCallback (connection->descriptor, [weak] (int)
    {
        if (auto c = weak.lock())
            c->drain();
    });
    connection->watched = true;
    return true;
}

bool X11ImageClipboard::offerDib (std::vector<uint8_t> dib, std::string* why)
{
    auto failed = [why] (const char* reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    int width = 0, height = 0;
    // Checked before connecting, so a broken bitmap never takes the selection away from its
    // current owner.
    if (! DibFormat::readHeader (dib.data(), dib.size(), width, height))
        return failed ("the picture's bitmap is not whole");
    if (! connect())
        return failed ("the X display cannot be reached");

    const bool taken = connection->take (std::move (dib));
    // Waiting for the time stamp may have queued requests that the
    // descriptor will not announce again.
    connection->drain();
    // failed sets the reason and answers false.
    return taken || failed ("the X server did not give the viewer the clipboard");
}

bool X11ImageClipboard::clear()
{
    if (! connect())
        return false;
    const bool cleared = connection->clear();
    connection->drain();
    return cleared;
}

void X11ImageClipboard::shutdown()
{
    if (connection != nullptr)
        connection->close();
    // Dropping the last strong reference makes the loop callback's weak lock fail from then on.
    connection.reset();
}

bool X11ImageClipboard::ownsSelection() const
{
    // True from a successful offer until another client takes the selection, clear runs, or a
    // later offer is refused.
    return connection != nullptr && connection->content != nullptr;
}

unsigned long X11ImageClipboard::getWindowId() const
{
    return connection != nullptr ? connection->window : 0;
}

int X11ImageClipboard::getTransferCount() const
{
    return connection != nullptr ? int (connection->transfers.size()) : 0;
}

void X11ImageClipboard::processPendingEvents()
{
    if (connection != nullptr)
        connection->drain();
}

void X11ImageClipboard::dropStaleTransfers (uint32_t nowMs)
{
    if (connection != nullptr)
        connection->dropStaleTransfers (nowMs);
}

size_t X11ImageClipboard::getLargestPlainTransfer() const
{
    return connection != nullptr ? connection->largestPlain : 0;
}
