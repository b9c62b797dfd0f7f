/*
 * Places each image's settings file in the settings folder under its hashed base name plus ".xml",
 * and lets a slot create that file lazily on first open and keep it until closed.
 */
#include "views/ImageSettingsFile.h"

#include "views/ImageSettingsName.h"
#include "views/SettingsFiles.h"

juce::File ImageSettingsFile::fileFor (const juce::String& imagePath, int32_t channel)
{
    const std::string base = imageSettingsBaseName (imagePath.toStdString(), channel);
    return settingsFiles().getFolder().getChildFile (juce::String (base) + ".xml");
}

ImageSettingsFile::ImageSettingsFile (const juce::String& imagePath, int32_t channel)
    : ImageSettingsFile (fileFor (imagePath, channel))
{
}

ImageSettingsFile::ImageSettingsFile (const juce::File& file)
    : properties (std::make_unique<SettingsPropertiesFile> (file, settingsFiles().getFileOptions (file.getFileNameWithoutExtension())))
{
}

ImageSettingsFile::~ImageSettingsFile() = default;

ImageSettingsFile* ImageSettingsSlot::open (bool haveView, const juce::String& imagePath, int32_t channel)
{
    if (! haveView || imagePath.isEmpty())
        return nullptr;
    // Created once: later calls return the same object even if imagePath or channel differ, until
    // close() resets the slot.
    if (file == nullptr)
        file = std::make_unique<ImageSettingsFile> (imagePath, channel);
    return file.get();
}
