#pragma once
// The main window's menus, built from the registered commands: each item is
// a command item of the command manager, shown with the command's short
// name and enabled and ticked as its target describes it at that moment.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// "File", "Edit", "View", "Image", "Windows", "Help".
juce::StringArray viewerMenuBarNames();

// The menu at an index of the bar (empty for any other index). The File
// menu's recent-file items come from addRecentFiles.
juce::PopupMenu buildViewerMenu (int menuIndex, juce::ApplicationCommandManager& manager,
                                 const std::function<void (juce::PopupMenu&)>& addRecentFiles);
