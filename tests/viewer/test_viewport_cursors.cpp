// The viewports' own cursors: the two bitmap formats turned into pictures,
// the six roles with their hot spots, and building and freeing them.

#include "views/ViewportCursors.h"

#include <gtest/gtest.h>

namespace
{
    // Each plane is planeBytes long, and each row takes 4 bytes (32 pixels), with the most
    // significant bit as the leftmost pixel. For example, plane 1 at (8, 0) sets mask 0x80 in byte
    // planeBytes + 1.
    void setBit (ViewportCursors::Planes& planes, int plane, int x, int y)
    {
        planes[size_t (plane * ViewportCursors::planeBytes + y * 4 + x / 8)] |= uint8_t (0x80u >> (x & 7));
    }

    enum class Seen { white, black, transparent, other };

    // Alpha is tested first, so a fully transparent pixel counts as transparent whatever its
    // colour. Any opaque colour other than pure white or pure black counts as other.
    Seen seen (const juce::Image& image, int x, int y)
    {
        const juce::Colour c = image.getPixelAt (x, y);
        if (c.getAlpha() == 0)
            return Seen::transparent;
        if (c == juce::Colours::white)
            return Seen::white;
        if (c == juce::Colours::black)
            return Seen::black;
        return Seen::other;
    }
}

// A bit in the first plane gives a white pixel and a bit in the second a transparent one. Where
// neither plane is set, the pixel is black.
TEST (ViewportCursors, TwoPlanesGiveWhiteTransparentAndBlack)
{
    // The corner bits and the byte boundary at 7 | 8, in either plane.
    const juce::Point<int> points[] = { { 0, 0 }, { 7, 0 }, { 8, 0 }, { 31, 31 } };
    for (int plane : { 0, 1 })
        for (auto p : points)
        {
            ViewportCursors::Planes planes {};
            setBit (planes, plane, p.x, p.y);
            const juce::Image image = ViewportCursors::imageFromPlanes (planes.data());
            ASSERT_EQ (image.getWidth(), 32);
            ASSERT_EQ (image.getHeight(), 32);
            SCOPED_TRACE (testing::Message() << "plane " << plane << " at " << p.x << "," << p.y);
            EXPECT_EQ (seen (image, p.x, p.y), plane == 0 ? Seen::white : Seen::transparent);
            // Every other pixel is opaque black.
            int black = 0;
            // Counting the black pixels proves that the one set bit changed exactly one pixel and
            // that no other pixel is affected.
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    black += seen (image, x, y) == Seen::black ? 1 : 0;
            EXPECT_EQ (black, 32 * 32 - 1);
        }

    // Set in both: the first plane wins.
    ViewportCursors::Planes both {};
    setBit (both, 0, 5, 9);
    setBit (both, 1, 5, 9);
    EXPECT_EQ (seen (ViewportCursors::imageFromPlanes (both.data()), 5, 9), Seen::white);
}

// A grey picture is 32 x 32 bytes, row by row, so index 32 * y + x. A value of 255 gives a
// transparent pixel; any other value gives an opaque grey of that level.
TEST (ViewportCursors, GreyPictureIsOpaqueExceptAt255)
{
    ViewportCursors::Grey grey {};
    grey.fill (255);
    grey[0] = 0;
    grey[7] = 128;
    grey[32 * 31 + 31] = 254;
    const juce::Image image = ViewportCursors::imageFromGrey (grey.data());
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0, 0, 0));
    EXPECT_EQ (image.getPixelAt (7, 0), juce::Colour (128, 128, 128));
    EXPECT_EQ (image.getPixelAt (31, 31), juce::Colour (254, 254, 254));
    // Byte 8 was left at 255 by fill(), so pixel (8, 0) is transparent.
    EXPECT_EQ (image.getPixelAt (8, 0).getAlpha(), 0);
}

TEST (ViewportCursors, SixRolesWithTheirHotSpotsOnTheDrawing)
{
    struct Expected { ViewportCursor role; int x, y; bool grey; };
    const Expected expected[] = {
        { ViewportCursor::arrowTool, 0, 0, false },   { ViewportCursor::scrollLeft, 0, 15, false },
        { ViewportCursor::scrollRight, 26, 16, false }, { ViewportCursor::scrollUp, 15, 5, false },
        { ViewportCursor::scrollDown, 15, 27, false }, { ViewportCursor::joystick, 15, 15, true },
    };
    // shapes() is expected to list the six roles in the table's order. A shape with no planes is
    // drawn from its grey bytes.
    const auto& shapes = ViewportCursors::shapes();
    ASSERT_EQ (shapes.size(), std::size (expected));
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (shapes[i].role, expected[i].role);
        EXPECT_EQ (shapes[i].hotX, expected[i].x);
        EXPECT_EQ (shapes[i].hotY, expected[i].y);
        EXPECT_EQ (shapes[i].planes == nullptr, expected[i].grey);
        // The pointer's tip, the point that acts, is drawn.
        const juce::Image image = expected[i].grey ? ViewportCursors::imageFromGrey (shapes[i].grey)
                                                   : ViewportCursors::imageFromPlanes (shapes[i].planes);
        // The hot spot must land on a drawn pixel, so the point that acts is visible.
        EXPECT_GT (image.getPixelAt (expected[i].x, expected[i].y).getAlpha(), 0);
        EXPECT_TRUE (ViewportCursors::isBuiltIn (expected[i].role));
    }
    EXPECT_FALSE (ViewportCursors::isBuiltIn (ViewportCursor::crosshair));
    EXPECT_FALSE (ViewportCursors::isBuiltIn (ViewportCursor::draggingHand));
}

TEST (ViewportCursors, BuiltOnceAndFreedBeforeTheToolkitGoes)
{
    // Freeing first makes the test start unbuilt, whatever earlier tests left behind.
    ViewportCursors::free();
    EXPECT_FALSE (ViewportCursors::areBuilt());
    // Asking for a cursor builds the set on demand.
    const juce::MouseCursor left = ViewportCursors::cursorFor (ViewportCursor::scrollLeft);
    EXPECT_TRUE (ViewportCursors::areBuilt());
    EXPECT_NE (left, juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_EQ (ViewportCursors::cursorFor (ViewportCursor::scrollLeft), left);   // the same cursor each time
    EXPECT_NE (ViewportCursors::cursorFor (ViewportCursor::scrollRight), left);

    const juce::Image anchor = ViewportCursors::joystickAnchor();
    EXPECT_EQ (anchor.getWidth(), 32);
    EXPECT_EQ (anchor.getHeight(), 32);
    EXPECT_GT (anchor.getPixelAt (15, 15).getAlpha(), 0);
    EXPECT_EQ (anchor.getPixelAt (0, 0).getAlpha(), 0);

    // The viewports' parts hand out the same ones.
    EXPECT_EQ (viewportParts().cursor (ViewportCursor::scrollLeft), left);
    EXPECT_TRUE (viewportParts().joystickAnchor().isValid());

    // The cursors can be freed and then built explicitly. The last free() leaves nothing built for
    // later tests.
    ViewportCursors::free();
    EXPECT_FALSE (ViewportCursors::areBuilt());
    ViewportCursors::build();
    EXPECT_TRUE (ViewportCursors::areBuilt());
    ViewportCursors::free();

    // makeCursorImage is the graph's way in.
    ViewportCursors::Planes planes {};
    // A cursor made straight from plane bytes with a hot spot of (3, 4) must differ from the
    // default pointer.
    EXPECT_NE (makeCursorImage (planes.data(), 3, 4), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}
