/*
 * Gives every window the toolkit's standard look in its light scheme, and redraws alert boxes so
 * their icon stays inside the box. drawAlertBox paints four layers in order: the outline, the
 * background one pixel inside it, an icon sized by alertIconArea with its mark cut out, and
 * finally the text that the toolkit laid out to the right of the icon column.
 */
#include "app/ViewerLook.h"

namespace
{
    // Warning triangles are filled with warningColour; information and question circles with
    // infoColour.
    const juce::Colour warningColour (0xffe06c00);
    const juce::Colour infoColour (0xff0093a0);
}

ViewerLook::ViewerLook()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getLightColourScheme())
{
}

juce::Rectangle<int> ViewerLook::alertIconArea (int alertWidth, int alertHeight, int buttonHeight)
{
    // Level with the title, a margin on either side within the column, and
    // clear of the row of buttons.
    constexpr int top = 24, inset = 12, largest = 56;
    // The height left for the icon is the alert's height less the button row, a 20-pixel gap above
    // that row, and the top offset.
    const int room = alertHeight - buttonHeight - 20 - top;
    // The side is the smallest of three values (the free height, the alert's width less both
    // insets, and the icon column less both insets), then capped at 56 and floored at 0. For a 400
    // by 150 alert with 28-pixel buttons: room = 150 - 28 - 20 - 24 = 78, the column gives 80 - 24
    // = 56, the width gives 376, so the icon is 56 square at (12, 24). A 100-pixel-high alert gets
    // room 28 and a 28-pixel icon.
    const int size = juce::jlimit (0, largest, juce::jmin (room, alertWidth - 2 * inset, alertIconColumn - 2 * inset));
    return { inset, top, size, size };
}

void ViewerLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                               juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // The fill is clipped to one pixel inside the outline, so the background does not paint over
    // the outline's inner edge.
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int textLeft = bounds.getX();
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // The toolkit lays the text out right of the icon's column whether
        // or not the icon fits.
        textLeft += alertIconColumn;
        const auto area = alertIconArea (alert.getWidth(), alert.getHeight(), getAlertWindowButtonHeight()).toFloat();
        // An empty area (side clamped to 0) skips the icon, but the text still starts after the
        // icon column.
        if (! area.isEmpty())
        {
            juce::Path icon;
            juce::juce_wchar mark = '!';
            juce::Colour colour = warningColour;
            juce::Rectangle<float> markArea = area;
            if (type == juce::MessageBoxIconType::WarningIcon)
            {
                icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
                icon = icon.createPathWithRoundedCorners (4.0f);
                // The mark sits in the wide lower part of the triangle.
                markArea = area.withTrimmedTop (area.getHeight() * 0.3f);
            }
            else
            {
                icon.addEllipse (area);
                colour = infoColour;
                // Any icon type other than WarningIcon is drawn as a circle. InfoIcon marks it
                // 'i'; every other type gets '?'.
                mark = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            }

            // The mark is cut out of the shape.
            juce::GlyphArrangement glyphs;
            // The mark is fitted on one line, centred in markArea, in a bold font 80% of that
            // area's height.
            glyphs.addFittedText ({ markArea.getHeight() * 0.8f, juce::Font::bold }, juce::String::charToString (mark),
                                  markArea.getX(), markArea.getY(), markArea.getWidth(), markArea.getHeight(),
                                  juce::Justification::centred, 1);
            glyphs.createPath (icon);
            // With even-odd filling, the glyph outline added to the shape's path fills as a hole,
            // so the background shows through the mark.
            icon.setUsingNonZeroWinding (false);
            g.setColour (colour);
            g.fillPath (icon);
        }
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts 30 pixels from the top and ends 20 pixels above the button row. With no icon
    // it starts at the inner left edge.
    const juce::Rectangle<int> textBounds (textLeft, 30, bounds.getRight() - textLeft,
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}
