// The viewer's one look: light colours, and alerts whose icon lies wholly
// inside the box (the standard look draws it partly off the left edge).

#include "app/ViewerLook.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace
{
    // The bounding box of the pixels of a picture that are close to a colour.
    juce::Rectangle<int> pixelsOf (const juce::Image& picture, juce::Colour colour)
    {
        int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto c = picture.getPixelAt (x, y);
                if (std::abs (c.getRed() - colour.getRed()) <= 8 && std::abs (c.getGreen() - colour.getGreen()) <= 8
                    && std::abs (c.getBlue() - colour.getBlue()) <= 8)
                {
                    left = std::min (left, x);
                    top = std::min (top, y);
                    right = std::max (right, x);
                    bottom = std::max (bottom, y);
                }
            }
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
    }

    // The leftmost and rightmost of those pixels in one row.
    std::pair<int, int> rowSpan (const juce::Image& picture, int y, juce::Colour colour)
    {
        int first = -1, last = -1;
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto c = picture.getPixelAt (x, y);
            if (std::abs (c.getRed() - colour.getRed()) <= 8 && std::abs (c.getGreen() - colour.getGreen()) <= 8
                && std::abs (c.getBlue() - colour.getBlue()) <= 8)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        return { first, last };
    }
}

TEST (ViewerLook, AlertsAreLightAndTheirIconIsWhole)
{
    // An alert takes its width from the screen.
    REQUIRE_DISPLAY();
    ViewerLook look;
    // A light box with dark text.
    EXPECT_GT (look.findColour (juce::AlertWindow::backgroundColourId).getPerceivedBrightness(), 0.8f);
    EXPECT_LT (look.findColour (juce::AlertWindow::textColourId).getPerceivedBrightness(), 0.3f);

    const juce::Colour warning (0xffe06c00), info (0xff0093a0);
    struct Case { const char* what; juce::MessageBoxIconType type; juce::Colour colour; int buttons; };
    const Case cases[] = {
        { "the open failure", juce::MessageBoxIconType::WarningIcon, warning, 1 },
        { "a question", juce::MessageBoxIconType::QuestionIcon, info, 3 },
        { "information", juce::MessageBoxIconType::InfoIcon, info, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AlertWindow alert ("Error opening file", "Unable to open file slide.tif", c.type);
        alert.setLookAndFeel (&look);
        for (int b = 0; b < c.buttons; ++b)
            alert.addButton ("Button " + juce::String (b), b);
        const auto picture = alert.createComponentSnapshot (alert.getLocalBounds(), true, 1.0f);
        alert.setLookAndFeel (nullptr);

        const auto icon = pixelsOf (picture, c.colour);
        ASSERT_FALSE (icon.isEmpty()) << "no icon";
        // Wholly inside the box, clear of its rounded edge, and left of the text.
        EXPECT_GE (icon.getX(), 8);
        EXPECT_GE (icon.getY(), 8);
        EXPECT_LE (icon.getRight(), ViewerLook::alertIconColumn);
        EXPECT_LE (icon.getBottom(), picture.getHeight() - look.getAlertWindowButtonHeight());
        // Not cut: as wide as high, and its top row in the middle of its width.
        EXPECT_NEAR (icon.getWidth(), icon.getHeight(), 2);
        const auto [first, last] = rowSpan (picture, icon.getY() + 1, c.colour);
        EXPECT_NEAR ((first + last) / 2.0, icon.getCentreX(), 2.0);
    }
}

TEST (ViewerLook, TheIconAreaStaysInsideSmallAlerts)
{
    for (const int height : { 60, 100, 140, 400 })
    {
        const auto area = ViewerLook::alertIconArea (350, height, 40);
        EXPECT_GE (area.getX(), 0);
        EXPECT_GE (area.getY(), 0);
        EXPECT_LE (area.getRight(), ViewerLook::alertIconColumn);
        EXPECT_LE (area.getBottom(), std::max (area.getY(), height - 40 - 20)) << height;
        EXPECT_EQ (area.getWidth(), area.getHeight());
    }
}
