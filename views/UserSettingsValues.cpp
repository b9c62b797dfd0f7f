#include "views/UserSettingsValues.h"

#include <algorithm>

juce::File userDocumentsFolder()
{
    const juce::File documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::String SettingsKeys::recentFile (int oneBasedIndex)
{
    return "MRU" + juce::String (oneBasedIndex);
}

// --- Shares

namespace
{
    // A folder kept in the file: a full path, or the documents folder when
    // the text is empty or not absolute (an edited file must not turn a
    // relative name into a folder under wherever the program was started).
    juce::File folderFrom (const juce::String& text)
    {
        if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
            return userDocumentsFolder();
        return juce::File (text);
    }

    int colourComponent (juce::PropertiesFile& file, const char* key, int fallback)
    {
        return std::clamp (file.getIntValue (key, fallback), 0, 255);
    }
}

void PanelSettings::load (juce::PropertiesFile* file)
{
    if (file == nullptr)
        return;
    thumbnailVisible = file->getBoolValue (SettingsKeys::thumbnailVisible, SettingsDefaults::thumbnailVisible);
    filmstripVisible = file->getBoolValue (SettingsKeys::filmstripVisible, SettingsDefaults::filmstripVisible);
    serverURL = file->getValue (SettingsKeys::serverURL, SettingsDefaults::serverURL);
    jpegQuality = file->getIntValue (SettingsKeys::jpegQuality, SettingsDefaults::jpegQuality);
    lastFolder = file->containsKey (SettingsKeys::lastFolderPath)
                     ? folderFrom (file->getValue (SettingsKeys::lastFolderPath)) : userDocumentsFolder();
    lastSaveFolder = file->containsKey (SettingsKeys::lastSaveFolderPath)
                         ? folderFrom (file->getValue (SettingsKeys::lastSaveFolderPath)) : userDocumentsFolder();
    lastExportFormat = file->getIntValue (SettingsKeys::lastExportFormat, SettingsDefaults::lastExportFormat);
}

void PanelSettings::save (juce::PropertiesFile* file) const
{
    if (file == nullptr)
        return;
    file->setValue (SettingsKeys::thumbnailVisible, thumbnailVisible);
    file->setValue (SettingsKeys::filmstripVisible, filmstripVisible);
    file->setValue (SettingsKeys::serverURL, serverURL);
    file->setValue (SettingsKeys::jpegQuality, jpegQuality);
    file->setValue (SettingsKeys::lastFolderPath, lastFolder.getFullPathName());
    file->setValue (SettingsKeys::lastSaveFolderPath, lastSaveFolder.getFullPathName());
    file->setValue (SettingsKeys::lastExportFormat, lastExportFormat);
}

void MagnifierPreferences::load (juce::PropertiesFile* file)
{
    if (file == nullptr)
        return;
    showMagnifier = file->getBoolValue (SettingsKeys::showMagnifier, SettingsDefaults::showMagnifier);
    smoothZoom = file->getBoolValue (SettingsKeys::smoothZoom, SettingsDefaults::smoothZoom);
}

void MagnifierPreferences::save (juce::PropertiesFile* file) const
{
    if (file == nullptr)
        return;
    file->setValue (SettingsKeys::showMagnifier, showMagnifier);
    file->setValue (SettingsKeys::smoothZoom, smoothZoom);
}

void GraphLineColour::load (juce::PropertiesFile* file)
{
    if (file == nullptr)
        return;
    red = colourComponent (*file, SettingsKeys::graphLineColorR, SettingsDefaults::graphLineColor[0]);
    green = colourComponent (*file, SettingsKeys::graphLineColorG, SettingsDefaults::graphLineColor[1]);
    blue = colourComponent (*file, SettingsKeys::graphLineColorB, SettingsDefaults::graphLineColor[2]);
    alpha = colourComponent (*file, SettingsKeys::graphLineColorA, SettingsDefaults::graphLineColor[3]);
}

void GraphLineColour::save (juce::PropertiesFile* file) const
{
    if (file == nullptr)
        return;
    file->setValue (SettingsKeys::graphLineColorR, red);
    file->setValue (SettingsKeys::graphLineColorG, green);
    file->setValue (SettingsKeys::graphLineColorB, blue);
    file->setValue (SettingsKeys::graphLineColorA, alpha);
}
