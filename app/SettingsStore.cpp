/*
 * Resolves where settings live and builds the user settings file. The folder comes from
 * XDG_CONFIG_HOME, or from ~/.config when that is not usable. Every settings file is made with the
 * same toolkit property-file options. The store owns one SettingsPropertiesFile, saves it when
 * asked, and reports a failed save through the dialog seam.
 */
#include "app/SettingsStore.h"

#include "platform/gui/UserDialogs.h"

#include <cstdlib>

juce::File settingsFolder()
{
    juce::File base;
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored; only a value starting with '/' is used as
    // the base.
    if (config != nullptr && config[0] == '/')
        base = juce::File (juce::CharPointer_UTF8 (config));
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Quenlar");
}

juce::PropertiesFile::Options settingsFileOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".xml";
    options.folderName = "Quenlar";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.millisecondsBeforeSaving = 250;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

// --- SettingsStore

SettingsStore::SettingsStore()
    : SettingsStore (settingsFolder().getChildFile (juce::String (applicationName) + ".xml"))
{
}

SettingsStore::SettingsStore (const juce::File& f)
    : file (std::make_unique<SettingsPropertiesFile> (f, settingsFileOptions (applicationName)))
{
}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::save()
{
    return file->saveIfNeeded();
}

void SettingsStore::reportSaveFailure (const SettingsPropertiesFile& f)
{
    auto message = "Unable to save the settings file " + f.getFile().getFullPathName();
    // The file's own error text, when it kept one, follows the path after a colon, and the message
    // always ends with a period.
    if (f.getLastSaveError().isNotEmpty())
        message << ": " << f.getLastSaveError();
    userDialogs().showWarning ("Error saving settings", message + ".");
}
