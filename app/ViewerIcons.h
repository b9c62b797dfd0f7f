#pragma once
// The toolbar's built-in icons: one SVG drawing per command, kept as
// app/icons/<name>.svg and compiled into the program as arrays of text lines.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

struct ViewerIcon
{
    juce::CommandID commandId;
    const char* name;            // the drawing's file name without ".svg"
    const char* const* lines;    // its text lines, ended by a null entry
};

const std::vector<ViewerIcon>& viewerIcons();

// The icon's text lines for a command, or null when it has none.
const char* const* findViewerIconLines (juce::CommandID commandId);

// The command's icon as a drawable; null when it has none or its text does
// not make one.
std::unique_ptr<juce::Drawable> createViewerIcon (juce::CommandID commandId);
