/*
 * Turns the built-in text drawings into cursor bitmaps at compile time and into toolkit cursors on
 * first use. A static_assert checks each drawing, which is then converted to two one-bit planes or
 * to a grey picture and listed with its role and hot spot in a six-entry table. build walks that
 * table and fills the matching slot of a lazily created singleton. The toolkit deletes that
 * singleton at shutdown unless free deletes it first. cursorFor and joystickAnchor build on
 * demand, so callers need no separate setup call.
 */
#include "views/ViewportCursors.h"

namespace ViewportCursors
{
    namespace
    {
        // The drawings, one string a row: '#' opaque black, 'o' opaque
        // white, '.' transparent; in the joystick's grey picture also '='
        // dark grey and '-' light grey.
        using CursorArt = const char* const[size];

    // Plane-format drawing whose hot spot in the table is (0, 0), the top-left pixel. Like every
    // drawing here it must be exactly 32 rows of 32 characters, which the static_assert below
    // enforces.
    constexpr CursorArt arrowToolArt {
        "#...............................",
        "##..............................",
        "#o#.............................",
        "#oo#............................",
        "#ooo#...........................",
        "#oooo#..........................",
        "#ooooo#.........................",
        "#oooooo#........................",
        "#ooooooo#.......................",
        "#oooooooo#......................",
        "#ooooooooo#.....................",
        "#oooooo#####....................",
        "#ooo#oo#........................",
        "#oo#.#oo#.......................",
        "#o#..#oo#.......................",
        "##....#oo#......................",
        "......#oo#......................",
        ".......##.......................",
        ".......................######...",
        ".......................######...",
        "..........................###...",
        ".........................####...",
        "........................##.##...",
        ".......................##..##...",
        "......................##........",
        ".....................##.........",
        "....................##..........",
        "...................##...........",
        "..................##............",
        ".................##.............",
        "................................",
        "................................",
    };

    // Plane-format drawing for the left edge scroll; the table puts its hot spot at (0, 15),
    // column 0 of row 15.
    constexpr CursorArt scrollLeftArt {
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
        "..........#.....................",
        ".........##.....................",
        "........###.....................",
        ".......##o#.....................",
        "......##oo#.....................",
        ".....##ooo#.....................",
        "....##oooo#.....................",
        "...##ooooo#############.........",
        "..##oooooooooooooooooo#.........",
        ".##ooooooooooooooooooo#.........",
        "##oooooooooooooooooooo#.........",
        ".##ooooooooooooooooooo#.........",
        "..##oooooooooooooooooo#.........",
        "...##ooooo#############.........",
        "....##oooo#.....................",
        ".....##ooo#.....................",
        "......##oo#.....................",
        ".......##o#.....................",
        "........###.....................",
        ".........##.....................",
        "..........#.....................",
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
    };

    // Plane-format drawing for the right edge scroll, with its hot spot at (26, 16) in the table.
    constexpr CursorArt scrollRightArt {
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
        "................#...............",
        "................##..............",
        "................###.............",
        "................#o##............",
        "................#oo##...........",
        "................#ooo##..........",
        "................#oooo##.........",
        "....#############ooooo##........",
        "....#oooooooooooooooooo##.......",
        "....#ooooooooooooooooooo##......",
        "....#oooooooooooooooooooo##.....",
        "....#ooooooooooooooooooo##......",
        "....#oooooooooooooooooo##.......",
        "....#############ooooo##........",
        "................#oooo##.........",
        "................#ooo##..........",
        "................#oo##...........",
        "................#o##............",
        "................###.............",
        "................##..............",
        "................#...............",
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
    };

    // Plane-format drawing for the upward edge scroll, with its hot spot at (15, 5) in the table.
    constexpr CursorArt scrollUpArt {
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
        "...............#................",
        "..............###...............",
        ".............##o##..............",
        "............##ooo##.............",
        "...........##ooooo##............",
        "..........##ooooooo##...........",
        ".........##ooooooooo##..........",
        "........##ooooooooooo##.........",
        ".......##ooooooooooooo##........",
        "......##ooooooooooooooo##.......",
        ".....########ooooo########......",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#######.............",
        "................................",
        "................................",
        "................................",
        "................................",
    };

    // Plane-format drawing for the downward edge scroll, with its hot spot at (15, 27) in the
    // table.
    constexpr CursorArt scrollDownArt {
        "................................",
        "................................",
        "................................",
        "................................",
        "................................",
        "............#######.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        "............#ooooo#.............",
        ".....########ooooo########......",
        "......##ooooooooooooooo##.......",
        ".......##ooooooooooooo##........",
        "........##ooooooooooo##.........",
        ".........##ooooooooo##..........",
        "..........##ooooooo##...........",
        "...........##ooooo##............",
        "............##ooo##.............",
        ".............##o##..............",
        "..............###...............",
        "...............#................",
        "................................",
        "................................",
        "................................",
        "................................",
    };

    // The only grey-format drawing, so it alone may use '=' and '-'. It feeds both the joystick
    // cursor (hot spot 15, 15) and the anchor picture.
    constexpr CursorArt joystickArt {
        "................................",
        "................................",
        "............===#===.............",
        ".........====-###-====..........",
        "........==---#####---==.........",
        "......===---#######---===.......",
        ".....==----#########----==......",
        ".....=-------------------=......",
        "....==-------------------==.....",
        "...==---------------------==....",
        "...=-----------------------=....",
        "...=--#-----------------#--=....",
        "..==-##-----------------##-==...",
        "..=-###-----------------###-=...",
        "..=####-------###-------####=...",
        "..#####-------###-------#####...",
        "..=####-------###-------####=...",
        "..=-###-----------------###-=...",
        "..==-##-----------------##-==...",
        "...=--#-----------------#--=....",
        "...=-----------------------=....",
        "...==---------------------==....",
        "....==-------------------==.....",
        ".....=-------------------=......",
        ".....==----#########----==......",
        "......===---#######---===.......",
        "........==---#####---==.........",
        ".........====-###-====..........",
        "............===#===.............",
        "................................",
        "................................",
        "................................",
    };

        // Each row must reach its terminating NUL after exactly 32 allowed characters, so a short
        // or long row returns false. The grey marks are accepted only when grey is true.
        // planesFromArt and greyFromArt index all 32 x 32 positions without checking, and this
        // check covers those reads. A drawing with fewer than 32 rows leaves null row pointers,
        // which constant evaluation cannot read, so it fails to compile as well.
        constexpr bool artIsWellFormed (const CursorArt& rows, bool grey)
        {
            for (int y = 0; y < size; ++y)
            {
                int x = 0;
                for (; rows[y][x] != 0; ++x)
                {
                    const char c = rows[y][x];
                    if (c != '#' && c != 'o' && c != '.' && ! (grey && (c == '=' || c == '-')))
                        return false;
                }
                if (x != size)
                    return false;
            }
            return true;
        }

        // Builds the 256-byte plane pair. 'o' sets the pixel's bit in the first plane (white) and
        // '.' in the second (transparent). '#' sets neither, which imageFromPlanes reads as black.
        // Example: x = 9, y = 1 gives bit 0x80 >> 1 = 0x40 in byte 1 * 4 + 9 / 8 = 5 of the first
        // plane, or byte 128 + 5 = 133 of the second.
        constexpr Planes planesFromArt (const CursorArt& rows)
        {
            Planes bytes {};
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    const auto bit = static_cast<uint8_t> (0x80u >> (x & 7));
                    const int at = y * (size / 8) + x / 8;
                    if (rows[y][x] == 'o')
                        bytes[size_t (at)] |= bit;
                    else if (rows[y][x] == '.')
                        bytes[size_t (planeBytes + at)] |= bit;
                }
            return bytes;
        }

        // imageFromGrey treats 255 as transparent, so the white 'o' maps to 250 and stays opaque.
        // Any character not listed, including '.', becomes 255.
        constexpr uint8_t greyOf (char c)
        {
            switch (c)
            {
                case '#': return 0;
                case '=': return 96;
                case '-': return 208;
                case 'o': return 250;
                default:  return 255;
            }
        }

        // One byte a pixel in row-major order: pixel (x, y) lands at index y * 32 + x.
        constexpr Grey greyFromArt (const CursorArt& rows)
        {
            Grey bytes {};
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    bytes[size_t (y * size + x)] = greyOf (rows[y][x]);
            return bytes;
        }

        // Fails compilation with this message if any drawing is malformed. Only the joystick is
        // checked with the grey marks allowed, matching its conversion by greyFromArt.
        static_assert (artIsWellFormed (arrowToolArt, false) && artIsWellFormed (scrollLeftArt, false)
                       && artIsWellFormed (scrollRightArt, false) && artIsWellFormed (scrollUpArt, false)
                       && artIsWellFormed (scrollDownArt, false) && artIsWellFormed (joystickArt, true),
                       "every cursor drawing is 32 rows of 32 known characters");

        // Evaluated at compile time with static storage duration, so the pointers the table takes
        // from these arrays stay valid for the whole run.
        constexpr Planes arrowToolPlanes = planesFromArt (arrowToolArt);
        constexpr Planes scrollLeftPlanes = planesFromArt (scrollLeftArt);
        constexpr Planes scrollRightPlanes = planesFromArt (scrollRightArt);
        constexpr Planes scrollUpPlanes = planesFromArt (scrollUpArt);
        constexpr Planes scrollDownPlanes = planesFromArt (scrollDownArt);
        constexpr Grey joystickGrey = greyFromArt (joystickArt);

        // One entry per built-in role, in the order that also indexes Built::cursors. Each entry
        // sets exactly one of planes or grey, and build picks the conversion by testing planes for
        // null.
        const std::array<CursorShape, 6> table { {
            { ViewportCursor::arrowTool, arrowToolPlanes.data(), nullptr, 0, 0 },
            { ViewportCursor::scrollLeft, scrollLeftPlanes.data(), nullptr, 0, 15 },
            { ViewportCursor::scrollRight, scrollRightPlanes.data(), nullptr, 26, 16 },
            { ViewportCursor::scrollUp, scrollUpPlanes.data(), nullptr, 15, 5 },
            { ViewportCursor::scrollDown, scrollDownPlanes.data(), nullptr, 15, 27 },
            { ViewportCursor::joystick, nullptr, joystickGrey.data(), 15, 15 },
        } };

        // Cursors hold the windowing system's handles: they go in the
        // toolkit's shutdown at the latest, before the desktop they belong to.
        class Built : public juce::DeletedAtShutdown
        {
        public:
            // Clearing the pointer lets get, areBuilt and build see that the cursors are gone,
            // whether the toolkit's shutdown or free deleted them. A later build then starts a new
            // instance.
            ~Built() override { instance = nullptr; }

            // Creates the instance on first use. Its cursor slots stay empty until build fills
            // them.
            static Built& get()
            {
                if (instance == nullptr)
                    instance = new Built();
                return *instance;
            }

            static Built* instance;
            // Slot i holds the cursor for table[i] and stays null until build makes it.
            std::array<std::unique_ptr<juce::MouseCursor>, table.size()> cursors;
            // The joystick grey picture as an image; it is invalid until build sets it.
            juce::Image anchor;
        };

        Built* Built::instance = nullptr;
    }

    // Decodes the plane format into a cleared 32 x 32 ARGB image; planes must point at 256 bytes.
    // The first plane is tested first, so a pixel set in both planes comes out white.
    juce::Image imageFromPlanes (const uint8_t* planes)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const int at = y * (size / 8) + x / 8;
                const auto bit = static_cast<uint8_t> (0x80u >> (x & 7));
                juce::Colour colour = juce::Colours::black;
                if ((planes[at] & bit) != 0)
                    colour = juce::Colours::white;
                else if ((planes[planeBytes + at] & bit) != 0)
                    colour = juce::Colours::transparentBlack;
                pixels.setPixelColour (x, y, colour);
            }
        return image;
    }

    // Decodes the grey format; grey must point at 1024 bytes. 255 becomes transparent, and any
    // other value an opaque grey with that level in all three channels.
    juce::Image imageFromGrey (const uint8_t* grey)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const uint8_t v = grey[y * size + x];
                pixels.setPixelColour (x, y, v == 255 ? juce::Colours::transparentBlack : juce::Colour (v, v, v));
            }
        return image;
    }

    // The same static table the cursors are built from, so callers see exactly the roles and hot
    // spots build uses.
    const std::array<CursorShape, 6>& shapes()
    {
        return table;
    }

    // Filled slots are skipped, so repeated calls only make what is missing, and after free every
    // slot is made again in a new instance. Plane shapes go through makeCursorImage, and the grey
    // shape becomes a MouseCursor straight from its image.
    void build()
    {
        Built& built = Built::get();
        for (size_t i = 0; i < table.size(); ++i)
        {
            if (built.cursors[i] != nullptr)
                continue;
            const CursorShape& shape = table[i];
            built.cursors[i] = std::make_unique<juce::MouseCursor> (
                shape.planes != nullptr ? makeCursorImage (shape.planes, shape.hotX, shape.hotY)
                                       : juce::MouseCursor (imageFromGrey (shape.grey), shape.hotX, shape.hotY));
        }
        // The anchor uses the same grey bytes as the joystick cursor, but as a plain image without
        // a hot spot.
        if (! built.anchor.isValid())
            built.anchor = imageFromGrey (joystickGrey.data());
    }

    // Deleting a null instance does nothing, so calling free twice or before any build has no
    // effect. The destructor clears the instance pointer.
    void free()
    {
        delete Built::instance;
    }

    // True from the first build, cursorFor or joystickAnchor call until free or the toolkit's
    // shutdown deletes the instance.
    bool areBuilt()
    {
        return Built::instance != nullptr;
    }

    // A linear search over the six table entries; it builds nothing.
    bool isBuiltIn (ViewportCursor role)
    {
        for (const CursorShape& shape : table)
            if (shape.role == role)
                return true;
        return false;
    }

    // Matches the role to its table index, then builds every missing cursor, not just this one,
    // and returns the one in that slot. A role outside the table gets the normal cursor and
    // nothing is built.
    juce::MouseCursor cursorFor (ViewportCursor role)
    {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].role == role)
            {
                build();
                return *Built::get().cursors[i];
            }
        return juce::MouseCursor::NormalCursor;
    }

    // Builds all cursors as well as the anchor when needed, because build makes everything that is
    // missing.
    juce::Image joystickAnchor()
    {
        build();
        return Built::get().anchor;
    }
}

// Declared outside the namespace for other users of the plane format. planes must hold 256 bytes
// laid out as imageFromPlanes reads them.
juce::MouseCursor makeCursorImage (const uint8_t* planes, int hotSpotX, int hotSpotY)
{
    return juce::MouseCursor (ViewportCursors::imageFromPlanes (planes), hotSpotX, hotSpotY);
}
