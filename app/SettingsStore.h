#pragma once
// The user's settings file and the folder it shares with every image's own
// settings file. Both are the toolkit's property files in its XML form (root
// PROPERTIES, one VALUE per key with the attributes name and val), built on
// explicit files in $XDG_CONFIG_HOME/Quenlar (~/.config/Quenlar when that is
// not set). Every save writes a temporary file beside the target, syncs it
// and renames it over the target, so a failed save leaves the old file whole
// (SettingsPropertiesFile). The keys of the user settings file and the
// shares of it that windows read and write together are with the views
// (UserSettingsValues.h); the views reach the folder, the file options and
// the alert of a failed save through SettingsFiles, which the store answers.

#include "platform/gui/SettingsPropertiesFile.h"
#include "views/UserSettingsValues.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// --- Folders

// $XDG_CONFIG_HOME/Quenlar, or ~/.config/Quenlar when XDG_CONFIG_HOME is not
// an absolute path. Not created here: the first save creates it.
juce::File settingsFolder();

// The property-file options every settings file of the viewer is made with:
// this application name, suffix ".xml", folder "Quenlar" (sub-folder
// "Application Support" where a system uses one), per user, key names
// compared with regard to case, saved 250 ms after the last change, as XML.
juce::PropertiesFile::Options settingsFileOptions (const juce::String& applicationName);

// --- The store

// Owns the user settings file "Mirabex.xml". Created once at start-up; the
// file is read at construction, saved 250 ms after a change by the toolkit's
// timer (silently; a failed timer save is tried again by the next save) and
// at once by save() at shutdown and when the Preferences are confirmed.
class SettingsStore
{
public:
    static constexpr const char* applicationName = "Mirabex";

    // Mirabex.xml in settingsFolder().
    SettingsStore();
    // The same store on another file (tests, and a second store in a child
    // process that must write the same file).
    explicit SettingsStore (const juce::File& file);
    // Saves pending changes.
    ~SettingsStore();

    SettingsStore (const SettingsStore&) = delete;
    SettingsStore& operator= (const SettingsStore&) = delete;

    SettingsPropertiesFile& getUserSettings() { return *file; }
    juce::File getFile() const { return file->getFile(); }

    // False when the file existed and could not be read (every key then
    // gives its default).
    bool wasReadOk() const { return file->isValidFile(); }

    // Writes pending changes now. False when the write failed: the old file
    // is left as it was, and the caller tells the user (reportSaveFailure).
    bool save();

    // The alert for a failed save of a settings file, through the viewer's
    // dialog seam: the file and why, in the words of the annotation alert.
    static void reportSaveFailure (const SettingsPropertiesFile& file);

private:
    std::unique_ptr<SettingsPropertiesFile> file;
};
