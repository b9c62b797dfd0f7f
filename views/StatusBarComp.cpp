/*
 * Keeps the text of each field and repaints only when a setter changes it. Each setter compares
 * its input with the last values it showed and returns early when they match, unless the forgotten
 * flags are set. paint draws four bevelled fields side by side, with widths measured once, on the
 * first paint.
 */
#include "views/StatusBarComp.h"

#include "views/StatusBarText.h"

#include <algorithm>

namespace
{
    // Indices into texts and widths; no code here writes the reserved field, so it stays empty.
    enum Field { positionField = 0, valueField = 1, zoomField = 2, reservedField = 3 };
}

StatusBarComp::StatusBarComp()
{
    setName ("StatusBar");
    setOpaque (true);
}

StatusBarComp::~StatusBarComp() = default;

void StatusBarComp::requestRepaint()
{
    // This counts only the repaints that the bar's own setters ask for.
    ++repaintRequests;
    repaint();
}

void StatusBarComp::setMagnification (double newMagnification)
{
    magnification = newMagnification;
    // Another image: the same zoom or readout as the last one may read
    // differently now (another magnification, another image size).
    zoomForgotten = true;
    readoutForgotten = true;
}

void StatusBarComp::setZoom (double z)
{
    // With the same zoom and nothing forgotten, the text would not change: a second setZoom (50)
    // returns here, but after setMagnification the next setZoom (50) builds its text again.
    if (! zoomForgotten && z == lastZoom)
        return;
    zoomForgotten = false;
    texts[zoomField] = juce::String (StatusBarText::zoom (z, magnification));
    requestRepaint();
    // paint reads lastZoom to decide whether to colour the zoom field green.
    lastZoom = z;
}

void StatusBarComp::zoomChanged (double zoomPercent, double)
{
    // The exact zoom is not shown.
    setZoom (zoomPercent);
}

void StatusBarComp::showReadout (int x, int y, int imageWidth, int imageHeight, const juce::String& value)
{
    readoutForgotten = false;
    lastX = x;
    lastY = y;
    // (-1, -1) is the position that clearReadout sends.
    if (x == -1 || y == -1)
    {
        texts[positionField] = {};
        texts[valueField] = {};
    }
    else
    {
        texts[positionField] = juce::String (StatusBarText::position (x, y, imageWidth, imageHeight));
        texts[valueField] = value;
    }
    requestRepaint();
}

void StatusBarComp::setPixel8 (int x, int y, int imageWidth, int imageHeight, juce::Colour colour, int32_t channel)
{
    // lastKind keeps a change between 8- and 16-bit readouts at the same pixel from being skipped
    // as a repeat.
    if (! readoutForgotten && lastKind == 8 && x == lastX && y == lastY && colour == lastColour)
        return;
    lastKind = 8;
    lastColour = colour;
    showReadout (x, y, imageWidth, imageHeight,
                 juce::String (StatusBarText::value8 (colour.getRed(), colour.getGreen(), colour.getBlue(), channel)));
}

void StatusBarComp::setPixel16 (int x, int y, int imageWidth, int imageHeight, const uint16_t values[3], int32_t channel)
{
    if (! readoutForgotten && lastKind == 16 && x == lastX && y == lastY
        && values[0] == last16[0] && values[1] == last16[1] && values[2] == last16[2])
        return;
    lastKind = 16;
    std::copy (values, values + 3, last16);
    showReadout (x, y, imageWidth, imageHeight, juce::String (StatusBarText::value16 (values, channel)));
}

void StatusBarComp::clearReadout()
{
    // These are the values that showReadout leaves after a clear, so a following setPixel8 (-1,
    // -1, ..., black, ...) is skipped as a repeat.
    lastKind = 8;
    lastColour = juce::Colours::black;
    showReadout (-1, -1, 0, 0, {});
}

std::array<int, 4> StatusBarComp::measureFieldWidths (const juce::Font& font)
{
    // The position field is measured without its "X:": the widest positions
    // may be cut at the edges, never shortened with an ellipsis.
    return { font.getStringWidth ("000000 (000000) / Y:000000 (000000)"),
             font.getStringWidth ("R:65535 G:65535 B:65535 ") + 1,
             font.getStringWidth ("1000% (10.0x)") + 1,
             font.getStringWidth ("Levels ") + 1 };
}

void StatusBarComp::paint (juce::Graphics& g)
{
    const int h = getHeight();
    g.fillAll (juce::Colour (background));

    const juce::Font font;
    g.setFont (font);
    // A first width of 0 means the fields are not measured yet; the widths from this first default
    // font are kept afterwards.
    if (widths[0] == 0)
        widths = measureFieldWidths (font);

    int x = 1;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const int w = widths[i];
        // Each field begins where the last one ended, starting 1 pixel in from the left edge.
        juce::LookAndFeel_V2::drawBevel (g, x, 1, w, h - 1, 1);
        if (texts[i].isNotEmpty())
        {
            // A zoom of 0 leaves the text empty, so the green fill only appears alongside a shown
            // zoom.
            if (i == zoomField && lastZoom > 100.0)
            {
                g.setColour (juce::Colour (magnifiedZoom));
                g.fillRect (x, 0, w - 1, h - 1);
                g.setColour (juce::Colours::white);
            }
            else
            {
                g.setColour (juce::Colours::black);
            }
            g.drawText (texts[i], x, 0, w, h, juce::Justification::centred, false);
        }
        x += w;
    }
}
