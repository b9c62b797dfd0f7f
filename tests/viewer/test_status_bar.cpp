// The status bar: its texts, when it repaints, how it follows the view it is
// attached to, and what it paints.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "support/TestFiles.h"
#include "views/DisplayChannel.h"
#include "views/MyViewport.h"
#include "views/StatusBarComp.h"
#include "views/StatusBarText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
    std::string printf1 (const char* pattern, double value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), pattern, value);
        return text;
    }

    std::string printfInt (const char* pattern, int value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), pattern, value);
        return text;
    }

    // The zoom text as the C library prints it: whole percents (and
    // everything above 100 %) without decimals, else two decimals below 10 %
    // and one from 10 % on; the magnification likewise whole or with one
    // decimal, judged on whether m x z is a multiple of 100.
    std::string expectedZoomText (double z, bool wholePercent, int m)
    {
        if (z == 0)
            return {};
        std::string text = z > 100 || wholePercent ? printfInt ("%d%%", int (z))
                                                   : printf1 (z < 10 ? "%0.2f%%" : "%0.1f%%", z);
        if (m != 0)
        {
            const bool wholeMagnification = std::fmod (m * z, 100.0) == 0.0;
            text += wholeMagnification ? printfInt (" (%dX)", int (m * z / 100)) : printf1 (" (%0.1fX)", m * z / 100);
        }
        return text;
    }
}

TEST (StatusBarText, ZoomWithAndWithoutMagnification)
{
    const struct { double zoom; bool whole; } zooms[] = {
        { 0, true }, { 300, true }, { 200, true }, { 100, true }, { 84, true }, { 66, true }, { 42, true }, { 21, true },
        { 16.5, false }, { 10.5, false }, { 5.25, false }, { 4.125, false }, { 2.0625, false },
    };
    for (int m : { 0, 20, 40 })
        for (const auto& z : zooms)
            EXPECT_EQ (StatusBarText::zoom (z.zoom, m), expectedZoomText (z.zoom, z.whole, m)) << z.zoom << " at " << m << "X";

    // The cases people read on screen.
    EXPECT_EQ (StatusBarText::zoom (300, 40), "300% (120X)");
    EXPECT_EQ (StatusBarText::zoom (21, 40), "21% (8.4X)");
    EXPECT_EQ (StatusBarText::zoom (5.25, 0), "5.25%");
    EXPECT_EQ (StatusBarText::zoom (16.5, 0), "16.5%");
    EXPECT_EQ (StatusBarText::zoom (100, 0), "100%");
    EXPECT_EQ (StatusBarText::zoom (4.125, 0), "4.12%");   // the C library's rounding of an exact half
    EXPECT_EQ (StatusBarText::zoom (0, 40), "");
    // Above 100 % the percent is cut, not rounded.
    EXPECT_EQ (StatusBarText::zoom (250.75, 0), "250%");
}

TEST (StatusBarText, PositionAndValues)
{
    EXPECT_EQ (StatusBarText::position (12, 3400, 46000, 32914), "X:12 (46000) / Y:3400 (32914)");

    EXPECT_EQ (StatusBarText::value8 (200, 7, 99, DisplayChannel_Gray), "Value:  7");
    EXPECT_EQ (StatusBarText::value8 (200, 7, 99, DisplayChannel_RGB), "R:200 G:  7 B: 99");
    // A channel view shows all three components as well.
    EXPECT_EQ (StatusBarText::value8 (200, 7, 99, DisplayChannel_Red), "R:200 G:  7 B: 99");

    const uint16_t values[3] = { 65535, 12, 300 };
    EXPECT_EQ (StatusBarText::value16 (values, DisplayChannel_RGB16), "R:65535 G:   12 B:  300");
    EXPECT_EQ (StatusBarText::value16 (values, DisplayChannel_Gray16), "Value:   12");
}

TEST (StatusBarComp, ReadoutsAndTheirRepaints)
{
    StatusBarComp bar;
    EXPECT_EQ (bar.getName(), "StatusBar");

    bar.setPixel8 (10, 20, 1000, 800, juce::Colour (1, 2, 3), DisplayChannel_RGB);
    EXPECT_EQ (bar.getFieldText (0), "X:10 (1000) / Y:20 (800)");
    EXPECT_EQ (bar.getFieldText (1), "R:  1 G:  2 B:  3");
    const int afterFirst = bar.getRepaintRequests();

    // The same position and value again: nothing to redraw.
    bar.setPixel8 (10, 20, 1000, 800, juce::Colour (1, 2, 3), DisplayChannel_RGB);
    EXPECT_EQ (bar.getRepaintRequests(), afterFirst);

    // Another value at the same place is shown.
    bar.setPixel8 (10, 20, 1000, 800, juce::Colour (1, 2, 4), DisplayChannel_RGB);
    EXPECT_EQ (bar.getFieldText (1), "R:  1 G:  2 B:  4");
    EXPECT_EQ (bar.getRepaintRequests(), afterFirst + 1);

    // An 8-bit grey view.
    bar.setPixel8 (11, 20, 1000, 800, juce::Colour (9, 42, 9), DisplayChannel_Gray);
    EXPECT_EQ (bar.getFieldText (1), "Value: 42");

    // 16 bits: all three values take part in the comparison.
    const uint16_t a[3] = { 1, 2, 3 }, b[3] = { 1, 2, 3 }, c[3] = { 1, 2, 5 };
    bar.setPixel16 (5, 6, 70, 80, a, DisplayChannel_RGB16);
    EXPECT_EQ (bar.getFieldText (1), "R:    1 G:    2 B:    3");
    const int after16 = bar.getRepaintRequests();
    bar.setPixel16 (5, 6, 70, 80, b, DisplayChannel_RGB16);
    EXPECT_EQ (bar.getRepaintRequests(), after16);
    bar.setPixel16 (5, 6, 70, 80, c, DisplayChannel_RGB16);
    EXPECT_EQ (bar.getRepaintRequests(), after16 + 1);
    EXPECT_EQ (bar.getFieldText (1), "R:    1 G:    2 B:    5");

    // (-1, -1) empties position and value, and so does clearing.
    bar.setPixel8 (-1, -1, 1000, 800, juce::Colour (1, 2, 3), DisplayChannel_RGB);
    EXPECT_TRUE (bar.getFieldText (0).isEmpty());
    EXPECT_TRUE (bar.getFieldText (1).isEmpty());
    bar.setPixel8 (3, 3, 10, 10, juce::Colours::white, DisplayChannel_RGB);
    bar.clearReadout();
    EXPECT_TRUE (bar.getFieldText (0).isEmpty());
    EXPECT_TRUE (bar.getFieldText (1).isEmpty());
    EXPECT_TRUE (bar.getFieldText (3).isEmpty());
}

TEST (StatusBarComp, FollowsTheZoomOfTheViewItIsAttachedTo)
{
    StatusBarComp bar;
    bar.setMagnification (40);
    bar.setZoom (100);
    EXPECT_EQ (bar.getFieldText (2), "100% (40X)");

    // As a listener of the view.
    bar.zoomChanged (300, 299.7);
    EXPECT_EQ (bar.getFieldText (2), "300% (120X)");
    const int repaints = bar.getRepaintRequests();
    bar.zoomChanged (300, 299.7);
    EXPECT_EQ (bar.getRepaintRequests(), repaints);

    // Attached to a 20x slide at the same zoom: the magnification shown is
    // the new slide's.
    bar.setZoom (100);
    bar.setMagnification (20);
    bar.setZoom (100);
    EXPECT_EQ (bar.getFieldText (2), "100% (20X)");

    // A file without magnification.
    bar.setMagnification (0);
    bar.setZoom (100);
    EXPECT_EQ (bar.getFieldText (2), "100%");

    // Without an active document.
    bar.setZoom (0);
    EXPECT_TRUE (bar.getFieldText (2).isEmpty());

    // Attaching to another view also forgets the last readout: the same
    // position and colour over another image show that image's size.
    bar.setPixel8 (1, 1, 100, 100, juce::Colours::black, DisplayChannel_RGB);
    bar.setMagnification (20);
    bar.setPixel8 (1, 1, 300, 200, juce::Colours::black, DisplayChannel_RGB);
    EXPECT_EQ (bar.getFieldText (0), "X:1 (300) / Y:1 (200)");

    // The first readout of a fresh bar is shown, also at (0, 0) over black
    // 16-bit samples.
    StatusBarComp fresh;
    const uint16_t zeros[3] = { 0, 0, 0 };
    fresh.setPixel16 (0, 0, 5, 5, zeros, DisplayChannel_Gray16);
    EXPECT_EQ (fresh.getFieldText (0), "X:0 (5) / Y:0 (5)");
    EXPECT_EQ (fresh.getFieldText (1), "Value:    0");
}

TEST (StatusBarComp, Paint)
{
    // The field widths come from the installed default font.
    const juce::Font font;
    const int widths[4] = { font.getStringWidth ("000000 (000000) / Y:000000 (000000)"),
                            font.getStringWidth ("R:65535 G:65535 B:65535 ") + 1,
                            font.getStringWidth ("1000% (10.0x)") + 1, font.getStringWidth ("Levels ") + 1 };
    int left[4];
    left[0] = 1;
    for (int i = 1; i < 4; ++i)
        left[i] = left[i - 1] + widths[i - 1];

    StatusBarComp bar;
    const int h = 16;
    bar.setSize (left[3] + widths[3] + 60, h);
    bar.setMagnification (40);

    auto shoot = [&bar] { return bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f); };
    const juce::Colour grey (240, 240, 240), green (0, 255, 0);

    bar.setZoom (100);
    juce::Image shot = shoot();
    EXPECT_EQ (bar.getFieldWidths()[0], widths[0]);
    EXPECT_EQ (bar.getFieldWidths()[3], widths[3]);

    // Background inside the fields and beyond them.
    EXPECT_EQ (shot.getPixelAt (left[0] + 3, h / 2), grey);
    EXPECT_EQ (shot.getPixelAt (bar.getWidth() - 5, h / 2), grey);
    EXPECT_EQ (shot.getPixelAt (0, h / 2), grey);
    for (int i = 0; i < 4; ++i)
    {
        // Each frame: its top and left edges light, its bottom and right
        // edges dark, at the measured widths.
        const int x = left[i], right = left[i] + widths[i] - 1;
        EXPECT_GT (shot.getPixelAt (x + 2, 1).getBrightness(), 0.97f) << i;
        EXPECT_GT (shot.getPixelAt (x, h / 2).getBrightness(), 0.97f) << i;
        EXPECT_EQ (shot.getPixelAt (x + 2, h - 1), juce::Colours::black) << i;
        EXPECT_LT (shot.getPixelAt (right, h / 2).getBrightness(), 0.3f) << i;
        EXPECT_EQ (shot.getPixelAt (right + 1, h / 2).getBrightness() > 0.9f, true) << i;
    }
    // At 100 % the zoom field is not green.
    EXPECT_EQ (shot.getPixelAt (left[2] + 2, 2), grey);

    // Above 100 % it is, up to one pixel short of its frame's right edge
    // and bottom, with the text in white.
    bar.setZoom (300);
    shot = shoot();
    EXPECT_EQ (shot.getPixelAt (left[2] + 2, 2), green);
    EXPECT_EQ (shot.getPixelAt (left[2], 0), green);
    EXPECT_EQ (shot.getPixelAt (left[2] + widths[2] - 2, h - 2), green);
    EXPECT_NE (shot.getPixelAt (left[2] + widths[2] - 1, h / 2), green);
    EXPECT_EQ (shot.getPixelAt (left[2] + 2, h - 1), juce::Colours::black);
    bool white = false;
    for (int x = left[2]; x < left[2] + widths[2] - 1; ++x)
        for (int y = 0; y < h - 1; ++y)
            white = white || shot.getPixelAt (x, y) == juce::Colours::white;
    EXPECT_TRUE (white);

    // Fields 0 and 1 hold black text once there is a readout; field 3 stays empty.
    bar.setPixel8 (123456, 654321, 999999, 999999, juce::Colours::red, DisplayChannel_RGB);
    shot = shoot();
    auto darkIn = [&shot, h] (int from, int width)
    {
        int dark = 0;
        for (int x = from + 1; x < from + width - 1; ++x)
            for (int y = 2; y < h - 2; ++y)
                dark += shot.getPixelAt (x, y).getBrightness() < 0.4f ? 1 : 0;
        return dark;
    };
    EXPECT_GT (darkIn (left[0], widths[0]), 20);
    EXPECT_GT (darkIn (left[1], widths[1]), 20);
    EXPECT_EQ (darkIn (left[3], widths[3]), 0);
}

//==============================================================================
// The bar attached to a viewport over a real slide: the hover readout gives
// the position and the colour OpenSlide reads for that image pixel.
TEST (StatusBarSlide, HoverReadoutEqualsOpenSlide)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-write-png");
    REQUIRE_TOOL ("convert");
    chaintest::TimingGuard timing;
    const std::string dir = testfiles::makeTempDir ("barslide");
    const std::string link = dir + "/cmu-1-small-region.tif";
    ASSERT_EQ (symlink ((testfiles::slidesDir() + "/cmu-1-small-region.svs").c_str(), link.c_str()), 0);

    const int imageX = 1234, imageY = 1801;
    {
        MyViewport viewport ("cmu", 0);
        viewport.setSize (800, 600);
        auto view = std::make_unique<ImageView>();
        ASSERT_TRUE (view->load (link, 0, 4000, 4000));   // full resolution at 100 %
        ImageView* shown = view.get();
        viewport.attachView (std::move (view));

        StatusBarComp bar;
        viewport.setStatusBar (&bar);
        EXPECT_EQ (bar.getFieldText (2), "100% (20X)");

        // The pointer at (200, 300) of the viewport over image pixel (imageX, imageY).
        viewport.setViewPosition (shown->getMarginX() + imageX - 200, shown->getMarginY() + imageY - 300);
        ASSERT_TRUE (chaintest::waitFor ([&] {
            viewport.pollTick();
            return viewtest::isComplete (*shown, viewport.getViewArea());
        }, 60000));
        viewport.mouseMove (viewportfakes::mouseEvent (viewport, 200, 300));

        ASSERT_EQ (testfiles::run ("openslide-write-png " + testfiles::shellQuote (testfiles::slidesDir() + "/cmu-1-small-region.svs")
                                   + " " + std::to_string (imageX) + " " + std::to_string (imageY) + " 0 1 1 "
                                   + testfiles::shellQuote (dir + "/px.png")), 0);
        ASSERT_EQ (testfiles::run ("convert " + testfiles::shellQuote (dir + "/px.png") + " -alpha off -depth 8 "
                                   + testfiles::shellQuote ("rgb:" + dir + "/px.rgb")), 0);
        const auto rgb = testfiles::readFile (dir + "/px.rgb");
        ASSERT_EQ (rgb.size(), 3u);

        char value[64];
        std::snprintf (value, sizeof (value), "R:%3d G:%3d B:%3d", rgb[0], rgb[1], rgb[2]);
        EXPECT_EQ (bar.getFieldText (0), juce::String ("X:") + juce::String (imageX) + " (2220) / Y:" + juce::String (imageY) + " (2967)");
        EXPECT_EQ (bar.getFieldText (1), juce::String (value));

        viewport.setStatusBar (nullptr);
        viewport.attachView (nullptr);
    }
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
}
