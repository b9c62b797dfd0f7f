#pragma once
// Where the viewer keeps its settings files, how each is made, and how a
// failed save is told. The views keep every image's own settings file
// (ImageSettingsFile) and the dialogs write the user's; the folder, the
// options and the alert belong to the application's settings store, which
// installs itself here at start-up, before any window opens.

#include <juce_data_structures/juce_data_structures.h>

class SettingsPropertiesFile;

class SettingsFiles
{
public:
    // The folder every settings file lives in.
    virtual juce::File getFolder() = 0;

    // The options a settings file named name (without ".xml") is made with.
    virtual juce::PropertiesFile::Options getFileOptions (const juce::String& name) = 0;

    // Tells the user that a save of the file failed, and why.
    virtual void reportSaveFailure (const SettingsPropertiesFile& file) = 0;

protected:
    ~SettingsFiles() = default;
};

// The installed one. A view or dialog that reaches for settings before the
// application installed them is a fault of the start-up: it ends the
// process with a message rather than writing settings to no known place.
SettingsFiles& settingsFiles();

// Installs the application's (null removes it). The caller keeps ownership.
void setSettingsFiles (SettingsFiles* installed);
