/*
 * Builds the value axis's zoom-in and zoom-out cursors from two pictures drawn in characters. The
 * pictures are turned into the viewer's two one-bit cursor planes at compile time. The planes are
 * handed out as they are, or as an ARGB image through the viewport cursors' converter. The cursors
 * are made on the message thread, the first time each is asked for, and kept in one holder object
 * that the toolkit deletes at shutdown. freeGraphCursors deletes that holder earlier, and a later
 * request then builds a new holder and new cursors.
 */
#include "graph/GraphCursors.h"

#include "views/ViewportCursors.h"

#include <memory>

namespace
{
    // '#' black, '.' white, ' ' transparent.
    using Art = const char* const[32];

    // Each string is one pixel row and each character one pixel, 32 to a row. The two pictures
    // differ only in the glass, where zoomOutArt leaves out the plus's vertical stroke.
    constexpr Art zoomInArt = {
        "       .....                    ",
        "     ..#####..                  ",
        "   ..#########..                ",
        "   .###.....###.                ",
        "  .###.......###.               ",
        "  .##....#....##.               ",
        " .##.....#.....##.              ",
        " .##.....#.....##.              ",
        " .##..#######..##.              ",
        " .##.....#.....##.              ",
        " .##.....#.....##.              ",
        "  .##....#....##.               ",
        "  .###.......###.               ",
        "   .###.....####.               ",
        "   ..############.              ",
        "     ..#####...###.             ",
        "       .....   .###.            ",
        "                .###.           ",
        "                 .###.          ",
        "                  .###.         ",
        "                   .###.        ",
        "                    .###.       ",
        "                     .###.      ",
        "                      .###.     ",
        "                       .##.     ",
        "                        ..      ",
        "                                ",
        "                                ",
        "                                ",
        "                                ",
        "                                ",
        "                                ",
    };

    constexpr Art zoomOutArt = {
        "       .....                    ",
        "     ..#####..                  ",
        "   ..#########..                ",
        "   .###.....###.                ",
        "  .###.......###.               ",
        "  .##.........##.               ",
        " .##...........##.              ",
        " .##...........##.              ",
        " .##..#######..##.              ",
        " .##...........##.              ",
        " .##...........##.              ",
        "  .##.........##.               ",
        "  .###.......###.               ",
        "   .###.....####.               ",
        "   ..############.              ",
        "     ..#####...###.             ",
        "       .....   .###.            ",
        "                .###.           ",
        "                 .###.          ",
        "                  .###.         ",
        "                   .###.        ",
        "                    .###.       ",
        "                     .###.      ",
        "                      .###.     ",
        "                       .##.     ",
        "                        ..      ",
        "                                ",
        "                                ",
        "                                ",
        "                                ",
        "                                ",
        "                                ",
    };

    // Pixel (x, y) lives in byte y x 4 + x / 8, bit 0x80 >> (x % 8). For x = 9 and y = 2 that is
    // byte 9, bit 0x40. A '.' sets the bit in the first plane (white), and a space sets it 128
    // bytes on, in the second plane (transparent). Any other character, '#' here, sets neither
    // bit, which reads as black.
    constexpr CursorPlanes planesFromArt (const Art& art)
    {
        CursorPlanes planes {};
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const char c = art[y][x];
                const int byte = y * 4 + x / 8;
                const uint8_t bit = uint8_t (0x80 >> (x % 8));
                if (c == '.')
                    planes[size_t (byte)] |= bit;           // white
                else if (c == ' ')
                    planes[size_t (128 + byte)] |= bit;     // transparent
            }
        return planes;
    }

    // Computed once at compile time; the plane accessors and both cursors read these same arrays.
    constexpr CursorPlanes zoomInPlanes = planesFromArt (zoomInArt);
    constexpr CursorPlanes zoomOutPlanes = planesFromArt (zoomOutArt);

    // The two cursors hold the windowing system's handles: they go with the
    // toolkit's other objects deleted at shutdown (or earlier, through
    // freeGraphCursors), never with the process's static objects, which
    // outlive the windowing system.
    class MadeCursors : public juce::DeletedAtShutdown
    {
    public:
        // Clears the static pointer whether the toolkit or freeGraphCursors deletes the holder, so
        // get then builds a new one instead of returning a deleted object.
        ~MadeCursors() override { instance = nullptr; }

        // Creates the holder on the first call, with no locking, so only the message thread may
        // call it.
        static MadeCursors& get()
        {
            if (instance == nullptr)
                instance = new MadeCursors();
            return *instance;
        }

        static MadeCursors* instance;
        std::unique_ptr<juce::MouseCursor> zoomIn, zoomOut;
    };
    MadeCursors* MadeCursors::instance = nullptr;

    // Makes the cursor on the first request and keeps it in the holder's slot; later requests get
    // the same object, which stays valid until the holder is deleted.
    const juce::MouseCursor& made (std::unique_ptr<juce::MouseCursor>& cursor, const CursorPlanes& planes)
    {
        if (cursor == nullptr)
            cursor = std::make_unique<juce::MouseCursor> (makeCursorImage (planes.data(), graphCursorHotSpotX, graphCursorHotSpotY));
        return *cursor;
    }
}

const CursorPlanes& graphZoomInCursorPlanes() { return zoomInPlanes; }
const CursorPlanes& graphZoomOutCursorPlanes() { return zoomOutPlanes; }

// Uses the viewport cursors' plane-to-image conversion, so these planes are read exactly as the
// viewer's other cursors are.
juce::Image graphCursorImage (const CursorPlanes& planes)
{
    return ViewportCursors::imageFromPlanes (planes.data());
}

const juce::MouseCursor& graphZoomInCursor() { return made (MadeCursors::get().zoomIn, zoomInPlanes); }
const juce::MouseCursor& graphZoomOutCursor() { return made (MadeCursors::get().zoomOut, zoomOutPlanes); }

// If no holder was made, or it is already gone, instance is null and the delete does nothing.
void freeGraphCursors()
{
    delete MadeCursors::instance;
}
