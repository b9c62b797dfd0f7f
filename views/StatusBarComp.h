#pragma once
// The status bar along the bottom of the main window: four fields from left
// to right, the pointer's position in full-resolution pixels with the image's
// size, the pixel value under the pointer, the zoom of the active view with
// its equivalent scan magnification (green above 100 %), and a reserved field
// that stays empty. The active document's viewport feeds the readout and
// attaches the bar to its view, whose zoom it then follows as a listener.
// Message thread only.

#include "views/ViewportParts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class StatusBarComp : public juce::Component, public ViewportStatusBar
{
public:
    StatusBarComp();
    ~StatusBarComp() override;

    // The scan magnification of the image the bar is attached to, 0 when the
    // file gives no scale. Attaching to another view starts afresh: the next
    // zoom and readout are shown whatever the last ones were.
    void setMagnification (double magnification) override;
    double getMagnification() const { return magnification; }

    // The zoom in percent of full resolution; 0 empties the field.
    void setZoom (double zoomPercent) override;

    // The readout under the pointer: its position in full-resolution pixels,
    // the full-resolution size (exchanged while the view is turned a
    // quarter), and the value. A position of (-1, -1) empties both fields.
    void setPixel8 (int x, int y, int imageWidth, int imageHeight, juce::Colour colour, int32_t displayChannel) override;
    void setPixel16 (int x, int y, int imageWidth, int imageHeight, const uint16_t values[3], int32_t displayChannel) override;

    // Position (-1, -1), black, empty position and value fields.
    void clearReadout() override;

    // --- ParamListener: only the zoom is followed.
    void rotationChanged (int32_t) override {}
    void channelChanged (int32_t, bool) override {}
    void zoomChanged (double zoomPercent, double exactZoomPercent) override;
    void filterAdded (ImageFilter*) override {}
    void filterRemoved (ImageFilter*) override {}
    void filterChanged (ImageFilter*) override {}

    void paint (juce::Graphics& g) override;

    // The four field texts: position, value, zoom, reserved.
    const juce::String& getFieldText (int field) const { return texts[static_cast<size_t> (field)]; }
    // The field widths in pixels; 0 until the bar is first painted.
    const std::array<int, 4>& getFieldWidths() const { return widths; }
    double getLastZoom() const { return lastZoom; }
    // How often the bar asked to be repainted.
    int getRepaintRequests() const { return repaintRequests; }

    // The widths the fields get with a font: what the widest texts need.
    static std::array<int, 4> measureFieldWidths (const juce::Font& font);

    static constexpr juce::uint32 background = 0xfff0f0f0;   // (240, 240, 240)
    static constexpr juce::uint32 magnifiedZoom = 0xff00ff00;  // above 100 %

private:
    void showReadout (int x, int y, int imageWidth, int imageHeight, const juce::String& value);
    void requestRepaint();

    double magnification = 0.0;
    // Set while the last readout and zoom are forgotten (at the start and
    // after attaching to another view), so the next ones are always shown.
    bool readoutForgotten = true;
    bool zoomForgotten = true;
    int lastKind = 0;   // 8 or 16: which readout came last
    int lastX = 0, lastY = 0;
    juce::Colour lastColour;
    uint16_t last16[3] = { 0, 0, 0 };
    double lastZoom = 0.0;
    std::array<int, 4> widths {};
    std::array<juce::String, 4> texts;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBarComp)
};
