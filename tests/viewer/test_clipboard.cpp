// Copying a picture to the clipboard: the bitmap the copy command builds, the
// BMP and PNG files made from it, and the X11 selection owner serving them
// to other programs (xclip, and a requestor written here for the cases xclip
// cannot make) on an X server of the test's own.

#include <gtest/gtest.h>

#include "PrivateXServer.h"
#include "support/TestFiles.h"

#include "app/ClipboardCopy.h"
#include "core/imageContainer.h"
#include "platform/gui/DibFormat.h"
#include "platform/gui/X11ImageClipboard.h"

#include <juce_events/juce_events.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // A picture whose every pixel differs from its neighbours, as the view
    // renders it: 8-bit B, G, R, top row first.
    qn_ptr<imageContainer> makePicture (int width, int height)
    {
        auto picture = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (picture->create (PixelType_BGR, width, height, false));
        uint8_t* data = nullptr;
        int step = 0;
        picture->lock (data, step);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t* p = data + size_t (y) * size_t (step) + 3 * size_t (x);
                p[0] = uint8_t (x * 7 + y * 3);        // B
                p[1] = uint8_t (x * 13 + 40 + y);      // G
                p[2] = uint8_t (200 - x - y * 17);     // R
            }
        picture->unlock();
        return picture;
    }

    // The picture's pixels as R, G, B bytes, top row first.
    std::vector<uint8_t> rgbOf (imageContainer& picture)
    {
        std::vector<uint8_t> rgb;
        for (int y = 0; y < picture.getHeight(); ++y)
        {
            const uint8_t* row = picture.peekData() + size_t (y) * size_t (picture.getStep());
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                rgb.push_back (row[3 * x + 2]);
                rgb.push_back (row[3 * x + 1]);
                rgb.push_back (row[3 * x]);
            }
        }
        return rgb;
    }

    // The bitmap of a picture, made as the copy command makes it.
    std::vector<uint8_t> dibOf (int width, int height)
    {
        auto picture = makePicture (width, height);
        EXPECT_TRUE (picture->mirror());
        std::vector<uint8_t> dib;
        EXPECT_TRUE (buildClipboardDib (picture.get(), dib));
        return dib;
    }

    std::vector<uint8_t> readBytes (const std::string& path) { return testfiles::readFile (path); }
    void writeBytes (const std::string& path, const std::vector<uint8_t>& bytes) { testfiles::writeFile (path, bytes); }

    std::string commandOutput (const std::string& command)
    {
        std::string text;
        testfiles::run (command, &text);
        return text;
    }

    // A picture file's pixels as R, G, B bytes, top row first, as ImageMagick reads them.
    std::vector<uint8_t> pixelsByImageMagick (const std::string& path)
    {
        const std::string raw = path + ".rgb";
        if (testfiles::run ("convert " + testfiles::shellQuote (path) + " -depth 8 "
                            + testfiles::shellQuote ("rgb:" + raw) + " 2>/dev/null") != 0)
            return {};
        return readBytes (raw);
    }

    std::string tempPath (const std::string& name)
    {
        static const std::string folder = testfiles::makeTempDir ("clipboard");
        return folder + "/" + name;
    }
}

// --- The bitmap

TEST (ClipboardDib, RowsArePaddedToFourBytes)
{
    struct Case { int width; int rowStep; };
    for (const Case c : { Case { 1, 4 }, Case { 2, 8 }, Case { 3, 12 }, Case { 4, 12 }, Case { 5, 16 }, Case { 1365, 4096 } })
    {
        SCOPED_TRACE (c.width);
        EXPECT_EQ (DibFormat::rowStep (c.width), c.rowStep);

        const std::vector<uint8_t> dib = dibOf (c.width, 3);
        ASSERT_EQ (dib.size(), 40u + 3u * size_t (c.rowStep));
        int width = 0, height = 0;
        ASSERT_TRUE (DibFormat::readHeader (dib.data(), dib.size(), width, height));
        EXPECT_EQ (width, c.width);
        EXPECT_EQ (height, 3);
        // The fill bytes after each row's pixels are zero.
        for (int row = 0; row < 3; ++row)
            for (int i = 3 * c.width; i < c.rowStep; ++i)
                EXPECT_EQ (dib[40 + size_t (row) * size_t (c.rowStep) + size_t (i)], 0) << "row " << row;
    }
}

TEST (ClipboardDib, HeaderFieldsAndRefusals)
{
    const std::vector<uint8_t> dib = dibOf (2, 3);
    const uint8_t expected[40] = { 40, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 24, 0 };
    EXPECT_TRUE (std::equal (dib.begin(), dib.begin() + 40, expected));

    // Only 8-bit B, G, R pictures with pixels make a bitmap.
    std::vector<uint8_t> out { 1, 2, 3 };
    auto rgb = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (rgb->create (PixelType_RGB, 4, 4, false));
    EXPECT_FALSE (buildClipboardDib (rgb.get(), out));
    EXPECT_TRUE (out.empty());
    auto empty = qn_ptr<imageContainer>::adopt (createImageContainer());
    EXPECT_FALSE (buildClipboardDib (empty.get(), out));
    EXPECT_FALSE (buildClipboardDib (nullptr, out));

    // Sizes past the 32-bit fields of the file header are refused, in 64 bits.
    EXPECT_EQ (DibFormat::totalBytes (50000, 50000), 0u);
    EXPECT_EQ (DibFormat::totalBytes (0, 5), 0u);
    EXPECT_EQ (DibFormat::totalBytes (1, 1), 44u);

    // A header that does not describe its bytes is not read.
    int w = 0, h = 0;
    EXPECT_FALSE (DibFormat::readHeader (dib.data(), dib.size() - 1, w, h));
    std::vector<uint8_t> compressed = dib;
    compressed[16] = 1;
    EXPECT_FALSE (DibFormat::readHeader (compressed.data(), compressed.size(), w, h));
    EXPECT_TRUE (DibFormat::toBmpFile (compressed).empty());
    EXPECT_TRUE (DibFormat::toPngFile (compressed).empty());
}

TEST (ClipboardDib, BmpFileReadsBackInImageMagick)
{
    auto picture = makePicture (5, 3);
    const std::vector<uint8_t> expected = rgbOf (*picture);
    ASSERT_TRUE (picture->mirror());
    std::vector<uint8_t> dib;
    ASSERT_TRUE (buildClipboardDib (picture.get(), dib));

    const std::vector<uint8_t> bmp = DibFormat::toBmpFile (dib);
    ASSERT_EQ (bmp.size(), 14u + dib.size());
    const uint8_t fileHeader[14] = { 'B', 'M', uint8_t (bmp.size()), 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0 };
    EXPECT_TRUE (std::equal (bmp.begin(), bmp.begin() + 14, fileHeader));

    const std::string path = tempPath ("five-by-three.bmp");
    writeBytes (path, bmp);
    EXPECT_EQ (commandOutput ("identify -format '%m %w %h %z %[channels]' " + testfiles::shellQuote (path)), "BMP3 5 3 8 srgb");

    // The text listing goes top row first: the source's rows in order.
    std::istringstream listing (commandOutput ("convert " + testfiles::shellQuote (path) + " txt:-"));
    std::string line;
    std::getline (listing, line);   // "# ImageMagick pixel enumeration: ..."
    int count = 0;
    while (std::getline (listing, line))
    {
        int x = 0, y = 0;
        unsigned r = 0, g = 0, b = 0;
        const size_t hash = line.find ('#');
        ASSERT_EQ (std::sscanf (line.c_str(), "%d,%d:", &x, &y), 2) << line;
        ASSERT_NE (hash, std::string::npos);
        ASSERT_EQ (std::sscanf (line.c_str() + hash, "#%02X%02X%02X", &r, &g, &b), 3) << line;
        const size_t i = 3 * (size_t (y) * 5 + size_t (x));
        EXPECT_EQ (r, expected[i]) << line;
        EXPECT_EQ (g, expected[i + 1]) << line;
        EXPECT_EQ (b, expected[i + 2]) << line;
        ++count;
    }
    EXPECT_EQ (count, 15);

    // The PNG carries the same pixels.
    const std::string pngPath = tempPath ("five-by-three.png");
    writeBytes (pngPath, DibFormat::toPngFile (dib));
    EXPECT_EQ (pixelsByImageMagick (pngPath), expected);
}

// --- The selection owner

namespace
{
    // X errors on the test's connections are reported and ignored, as the
    // toolkit's handler does in the application.
    int errorsSeen = 0;
    int swallowError (Display*, XErrorEvent*)
    {
        ++errorsSeen;
        return 0;
    }

    // A client asking for the selection by hand: requests, INCR transfers,
    // and leaving half-way.
    class Requestor
    {
    public:
        explicit Requestor (const std::string& displayName)
        {
            display = XOpenDisplay (displayName.c_str());
            if (display == nullptr)
                return;
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput (display, window, PropertyChangeMask);
            property = XInternAtom (display, "KESTRIN_TEST_PASTE", False);
            clipboard = XInternAtom (display, "CLIPBOARD", False);
            XFlush (display);
        }

        ~Requestor()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        Atom atom (const char* name) { return XInternAtom (display, name, False); }

        // Asks for a target; the property the owner named (None: refused),
        // or -1 when no answer came.
        long request (Atom target)
        {
            XConvertSelection (display, clipboard, target, property, window, CurrentTime);
            XFlush (display);
            long answer = -1;
            pumpUntil ([&]
            {
                XEvent event;
                while (answer == -1 && XCheckTypedWindowEvent (display, window, SelectionNotify, &event))
                    answer = long (event.xselection.property);
                return answer != -1;
            });
            return answer;
        }

        // Reads (and deletes) the property: its type, format and bytes.
        std::vector<uint8_t> take (Atom& type, int& format)
        {
            Atom actualType = 0;
            int actualFormat = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            std::vector<uint8_t> bytes;
            if (XGetWindowProperty (display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType,
                                    &actualType, &actualFormat, &items, &after, &data) == Success)
            {
                const size_t unit = actualFormat == 32 ? sizeof (long) : size_t (actualFormat / 8);
                if (data != nullptr)
                    bytes.assign (data, data + items * unit);
                XFree (data);
            }
            // The owner answers only when the test turns the message loop,
            // so after a round trip every notice still queued is older than
            // the next piece.
            XSync (display, False);
            XEvent stale;
            while (XCheckTypedWindowEvent (display, window, PropertyNotify, &stale)) {}
            type = actualType;
            format = actualFormat;
            return bytes;
        }

        // After an INCR answer (whose property take() deleted): collects the
        // pieces until the empty one.
        bool receivePieces (std::vector<uint8_t>& out, int& pieces)
        {
            pieces = 0;
            for (;;)
            {
                bool arrived = false;
                if (! pumpUntil ([&]
                    {
                        XEvent event;
                        while (! arrived && XCheckTypedWindowEvent (display, window, PropertyNotify, &event))
                            arrived = event.xproperty.atom == property && event.xproperty.state == PropertyNewValue;
                        return arrived;
                    }))
                    return false;
                Atom type = 0;
                int format = 0;
                const std::vector<uint8_t> piece = take (type, format);
                if (piece.empty())
                    return true;
                out.insert (out.end(), piece.begin(), piece.end());
                ++pieces;
            }
        }

        // Leaves without taking the rest.
        void vanish()
        {
            XDestroyWindow (display, window);
            XFlush (display);
        }

        Window owner() { return XGetSelectionOwner (display, clipboard); }

        Display* display = nullptr;
        Window window = 0;
        Atom property = 0, clipboard = 0;
    };

    class X11ClipboardTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            REQUIRE_TOOL ("xclip");
            REQUIRE_TOOL ("Xvfb");
            REQUIRE_TOOL ("convert");
            ASSERT_TRUE (server.start());
            previousHandler = XSetErrorHandler (swallowError);
            clipboard = std::make_unique<X11ImageClipboard> (server.name());
        }

        void TearDown() override
        {
            clipboard.reset();
            if (previousHandler != nullptr)
                XSetErrorHandler (previousHandler);
        }

        // xclip's output for a target, read while the owner answers.
        std::vector<uint8_t> paste (const std::string& target, int* status = nullptr)
        {
            const std::string out = tempPath ("paste-" + std::to_string (++pastes));
            const int result = runWhilePumping ({ "xclip", "-display", server.name(), "-selection", "clipboard",
                                                  "-t", target, "-o" }, out);
            if (status != nullptr)
                *status = result;
            return readBytes (out);
        }

        std::string pasteText (const std::string& target)
        {
            const auto bytes = paste (target);
            return std::string (bytes.begin(), bytes.end());
        }

        PrivateXServer server;
        std::unique_ptr<X11ImageClipboard> clipboard;
        XErrorHandler previousHandler = nullptr;
        int pastes = 0;
    };
}

TEST_F (X11ClipboardTest, SmallPictureAsBmpAndPng)
{
    auto picture = makePicture (5, 3);
    const std::vector<uint8_t> expected = rgbOf (*picture);
    ASSERT_TRUE (copyRenderedPictureToClipboard (picture.get(), *clipboard));
    EXPECT_TRUE (clipboard->ownsSelection());

    const std::string targets = pasteText ("TARGETS");
    for (const char* name : { "TARGETS", "TIMESTAMP", "image/png", "image/bmp" })
        EXPECT_NE (targets.find (name), std::string::npos) << targets;

    // The BMP is the file header and the bitmap unchanged.
    const std::vector<uint8_t> bmp = paste ("image/bmp");
    EXPECT_EQ (bmp, DibFormat::toBmpFile (dibOf (5, 3)));
    writeBytes (tempPath ("small.bmp"), bmp);
    EXPECT_EQ (pixelsByImageMagick (tempPath ("small.bmp")), expected);

    writeBytes (tempPath ("small.png"), paste ("image/png"));
    EXPECT_EQ (pixelsByImageMagick (tempPath ("small.png")), expected);

    // Targets we do not offer are refused.
    int status = 0;
    paste ("UTF8_STRING", &status);
    EXPECT_NE (status, 0);
    EXPECT_EQ (clipboard->getTransferCount(), 0);
}

TEST_F (X11ClipboardTest, LargePictureGoesInPieces)
{
    auto picture = makePicture (1400, 1000);
    const std::vector<uint8_t> expected = rgbOf (*picture);
    ASSERT_TRUE (copyRenderedPictureToClipboard (picture.get(), *clipboard));
    ASSERT_GT (DibFormat::totalBytes (1400, 1000), clipboard->getLargestPlainTransfer());
    EXPECT_LE (clipboard->getLargestPlainTransfer(), 262144u);

    for (const char* target : { "image/png", "image/bmp" })
    {
        SCOPED_TRACE (target);
        const std::string path = tempPath (std::string ("large.") + (target[6] == 'p' ? "png" : "bmp"));
        writeBytes (path, paste (target));
        EXPECT_EQ (pixelsByImageMagick (path), expected);
    }
    EXPECT_EQ (clipboard->getTransferCount(), 0);

    // Our own requestor sees the pieces: INCR first, then more than one piece.
    Requestor requestor (server.name());
    ASSERT_NE (requestor.display, nullptr);
    ASSERT_EQ (requestor.request (requestor.atom ("image/bmp")), long (requestor.property));
    Atom type = 0;
    int format = 0;
    const std::vector<uint8_t> announced = requestor.take (type, format);
    EXPECT_EQ (type, requestor.atom ("INCR"));
    ASSERT_EQ (announced.size(), sizeof (long));
    EXPECT_EQ (size_t (*reinterpret_cast<const long*> (announced.data())), 14 + DibFormat::totalBytes (1400, 1000));
    std::vector<uint8_t> bytes;
    int pieces = 0;
    ASSERT_TRUE (requestor.receivePieces (bytes, pieces));
    EXPECT_GT (pieces, 1);
    EXPECT_EQ (bytes, DibFormat::toBmpFile (dibOf (1400, 1000)));
    EXPECT_EQ (clipboard->getTransferCount(), 0);
}

TEST_F (X11ClipboardTest, OneWindowForEveryCopyAndLosingTheSelection)
{
    EXPECT_EQ (clipboard->getWindowId(), 0u);
    ASSERT_TRUE (clipboard->offerDib (dibOf (4, 4)));
    const unsigned long window = clipboard->getWindowId();
    ASSERT_NE (window, 0u);
    ASSERT_TRUE (clipboard->offerDib (dibOf (6, 2)));
    EXPECT_EQ (clipboard->getWindowId(), window);

    Requestor observer (server.name());
    ASSERT_NE (observer.display, nullptr);
    EXPECT_EQ (observer.owner(), window);

    // The window is the one named "Clipboard", never mapped.
    char* name = nullptr;
    ASSERT_TRUE (XFetchName (observer.display, Window (window), &name));
    EXPECT_STREQ (name, "Clipboard");
    XFree (name);
    XWindowAttributes attributes;
    ASSERT_TRUE (XGetWindowAttributes (observer.display, Window (window), &attributes));
    EXPECT_EQ (attributes.c_class, InputOnly);
    EXPECT_EQ (attributes.map_state, IsUnmapped);

    // Another program takes the clipboard: the picture goes.
    const std::string text = tempPath ("text.txt");
    writeBytes (text, { 'h', 'e', 'l', 'l', 'o' });
    BackgroundProgram other;
    ASSERT_TRUE (other.start ({ "xclip", "-display", server.name(), "-selection", "clipboard", "-quiet", "-i" }, text));
    EXPECT_TRUE (pumpUntil ([&] { return ! clipboard->ownsSelection(); }));
    EXPECT_EQ (pasteText ("UTF8_STRING"), "hello");

    // The next copy takes it back on the same window; the other program ends.
    ASSERT_TRUE (clipboard->offerDib (dibOf (4, 4)));
    EXPECT_EQ (clipboard->getWindowId(), window);
    EXPECT_EQ (observer.owner(), window);
    EXPECT_TRUE (pumpUntil ([&] { return ! other.isRunning(); }));
    EXPECT_NE (pasteText ("TARGETS").find ("image/png"), std::string::npos);

    // Shutting down gives the selection up with the window.
    clipboard->shutdown();
    EXPECT_EQ (clipboard->getWindowId(), 0u);
    EXPECT_FALSE (clipboard->ownsSelection());
    EXPECT_EQ (observer.owner(), Window (None));
}

TEST_F (X11ClipboardTest, TimestampAndRequestorsThatLeaveOrOutliveTheSelection)
{
    ASSERT_TRUE (clipboard->offerDib (dibOf (1000, 800)));
    Requestor first (server.name());
    ASSERT_NE (first.display, nullptr);

    Atom type = 0;
    int format = 0;
    ASSERT_EQ (first.request (first.atom ("TIMESTAMP")), long (first.property));
    const std::vector<uint8_t> stamp = first.take (type, format);
    EXPECT_EQ (type, Atom (XA_INTEGER));
    EXPECT_EQ (format, 32);
    ASSERT_EQ (stamp.size(), sizeof (long));
    EXPECT_NE (*reinterpret_cast<const long*> (stamp.data()), 0);

    // A requestor that leaves half-way is dropped after the time-out, not
    // before, and the owner serves the next one.
    ASSERT_EQ (first.request (first.atom ("image/bmp")), long (first.property));
    first.take (type, format);
    ASSERT_EQ (type, first.atom ("INCR"));
    EXPECT_TRUE (pumpUntil ([&] { return clipboard->getTransferCount() == 1; }));
    first.vanish();
    pumpMessageLoop (50);
    const uint32_t now = juce::Time::getMillisecondCounter();
    clipboard->dropStaleTransfers (now + 1000);
    EXPECT_EQ (clipboard->getTransferCount(), 1);
    clipboard->dropStaleTransfers (now + X11ImageClipboard::transferTimeoutMs + 100);
    EXPECT_EQ (clipboard->getTransferCount(), 0);
    pumpMessageLoop (50);
    EXPECT_TRUE (clipboard->ownsSelection());
    writeBytes (tempPath ("after.png"), paste ("image/png"));
    EXPECT_EQ (pixelsByImageMagick (tempPath ("after.png")).size(), 1000u * 800u * 3u);

    // A transfer under way when another program takes the clipboard still
    // completes.
    Requestor second (server.name());
    ASSERT_NE (second.display, nullptr);
    ASSERT_EQ (second.request (second.atom ("image/bmp")), long (second.property));
    second.take (type, format);
    ASSERT_EQ (type, second.atom ("INCR"));
    const std::string text = tempPath ("text.txt");
    writeBytes (text, { 'x' });
    BackgroundProgram other;
    ASSERT_TRUE (other.start ({ "xclip", "-display", server.name(), "-selection", "clipboard", "-quiet", "-i" }, text));
    ASSERT_TRUE (pumpUntil ([&] { return ! clipboard->ownsSelection(); }));
    std::vector<uint8_t> bytes;
    int pieces = 0;
    ASSERT_TRUE (second.receivePieces (bytes, pieces));
    EXPECT_EQ (bytes, DibFormat::toBmpFile (dibOf (1000, 800)));
    EXPECT_EQ (clipboard->getTransferCount(), 0);
}

// Clearing empties the clipboard whoever holds it: our own picture goes,
// and so does another program's content; nothing is there to paste.
TEST_F (X11ClipboardTest, ClearingLeavesNothingToPaste)
{
    ASSERT_TRUE (clipboard->offerDib (dibOf (4, 4)));
    Requestor observer (server.name());
    ASSERT_NE (observer.display, nullptr);
    ASSERT_EQ (observer.owner(), Window (clipboard->getWindowId()));
    EXPECT_TRUE (clipboard->clear());
    EXPECT_FALSE (clipboard->ownsSelection());
    EXPECT_EQ (observer.owner(), Window (None));
    int status = 0;
    paste ("TARGETS", &status);
    EXPECT_NE (status, 0);

    const std::string text = tempPath ("kept.txt");
    writeBytes (text, { 'o', 'l', 'd' });
    BackgroundProgram other;
    ASSERT_TRUE (other.start ({ "xclip", "-display", server.name(), "-selection", "clipboard", "-quiet", "-i" }, text));
    ASSERT_TRUE (pumpUntil ([&] { return observer.owner() != Window (None); }));
    EXPECT_TRUE (clipboard->clear());
    EXPECT_EQ (observer.owner(), Window (None));
    EXPECT_TRUE (pumpUntil ([&] { return ! other.isRunning(); }));
    paste ("UTF8_STRING", &status);
    EXPECT_NE (status, 0);
}

TEST (X11Clipboard, NoDisplayMeansNoCopy)
{
    X11ImageClipboard clipboard (":4095");
    std::string why;
    EXPECT_FALSE (clipboard.offerDib (dibOf (2, 2), &why));
    EXPECT_EQ (why, "the X display cannot be reached");
    EXPECT_FALSE (clipboard.clear());
    EXPECT_FALSE (clipboard.ownsSelection());
    EXPECT_EQ (clipboard.getWindowId(), 0u);
    // A bitmap whose header lies is refused before anything is opened.
    std::vector<uint8_t> bad = dibOf (2, 2);
    bad.pop_back();
    X11ImageClipboard other;
    EXPECT_FALSE (other.offerDib (bad));
    EXPECT_EQ (other.getWindowId(), 0u);
}
