#pragma once
// What a region's label box shows of its text, and how the box is drawn.
//
// A label can be a class name or a pasted report of millions of characters;
// its box shows what fits: the text wrapped at word ends on lines of at most
// labelMaxWidth pixels (a run without spaces wider than a line broken where
// the line ends, in any script), at most mostLines of them, the last one
// ending in an ellipsis when the text goes on. Only the first
// mostCharactersLookedAt characters are ever laid out. The lines are what a
// read-only label editor holds and what the document draws for a label that
// is not a component: drawLabelBox draws them exactly as the toolkit's text
// editor shows them, so the two look the same to the pixel.

#include "annotations/RegionGeometry.h"

#include <juce_graphics/juce_graphics.h>

namespace label_text
{
    constexpr int mostLines = 10;
    constexpr int mostCharactersLookedAt = 2048;
    // A longer label is kept as it is but not opened for typing in its box:
    // the toolkit's editor answers each keystroke within 100 ms up to here.
    constexpr int mostEditableCharacters = 10000;

    // The label font.
    juce::Font font();

    struct Shown
    {
        juce::String lines;    // the lines, joined by "\n"
        float width = 0.0f;    // the widest line, without the blanks at its end
        float height = 0.0f;   // a font height a line
        int lineCount = 0;
        bool cut = false;      // the text goes on past the last line
    };

    Shown shownLines (const juce::String& text);

    // Whether the text holds a run without spaces wider than a label's line:
    // the toolkit's editor would lay out all that is left of such a run again
    // for every line it wraps. Runs of a few characters are taken as fitting
    // without being measured.
    bool hasRunWiderThanALine (const juce::String& text);

    // Whether a label is short enough to be typed in its box.
    bool isEditable (const juce::String& text);

    // The label box of shown lines: filled with background, outlined in
    // black, the text in ink, as a read-only label editor of those bounds
    // draws it (a border of 1 pixel, the text 4 pixels further in).
    void drawLabelBox (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& lines, juce::Colour background,
                       juce::Colour ink);

    // The size of the box of shown lines of a label with text, as a
    // read-only label editor has it.
    region_geometry::LabelSize boxSize (float textWidth, float textHeight);

    // The editor's border on each side.
    constexpr int border = 1;
}
