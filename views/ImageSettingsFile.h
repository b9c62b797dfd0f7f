#pragma once
// Each opened image remembers its own view settings (magnifier, rotation,
// levels filters, the docked graph panel) from one run to the next in a
// small property file beside the user settings, named after the image's
// path (ImageSettingsName.h). A viewport owns the file of its view; the view
// and the graph panel read and write their own keys in it.

#include "platform/gui/SettingsPropertiesFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>

namespace ImageSettingsKeys
{
    constexpr const char* magFactor = "MagFactor";   // int 2..4, default 2
    constexpr const char* mag = "Mag";               // bool, default the user's "ShowMagnifier"
    constexpr const char* magSmooth = "MagSmooth";   // bool, default the user's "SmoothZoom"
    constexpr const char* rot = "Rot";               // int 0..3 quarter turns clockwise, default 0
    constexpr const char* filterPrefix = "Filter:";  // + a filter's id: its state in Base64

    constexpr const char* graphWidth = "GraphWidth";
    constexpr const char* graphHeight = "GraphHeight";
    constexpr const char* graphViewX = "GraphViewX";
    constexpr const char* graphViewY = "GraphViewY";
    constexpr const char* graphRow = "GraphRow";
    constexpr const char* graphIsValid = "GraphIsValid";
    constexpr const char* graphHScale = "GraphHScale";
    constexpr const char* graphVScale = "GraphVScale";
    constexpr const char* graphVOffset = "GraphVOffset";
    constexpr const char* graphVStart = "GraphVStart";
    constexpr const char* graphVEnd = "GraphVEnd";
    constexpr const char* graphVSize = "GraphVSize";
}

// One image's settings file. Reading happens at construction; a change is
// saved 250 ms later by the toolkit's timer, pending changes are saved when
// the object is destroyed, and save() writes at once.
class ImageSettingsFile
{
public:
    // The file of the image at imagePath as shown in the given DisplayChannel,
    // in the settings folder.
    ImageSettingsFile (const juce::String& imagePath, int32_t channel);
    // The same on an explicit file (tests).
    explicit ImageSettingsFile (const juce::File& file);
    ~ImageSettingsFile();

    ImageSettingsFile (const ImageSettingsFile&) = delete;
    ImageSettingsFile& operator= (const ImageSettingsFile&) = delete;

    // Where the settings of an image and channel are kept.
    static juce::File fileFor (const juce::String& imagePath, int32_t channel);

    // True when the file did not exist yet or was read; a file that could not
    // be read is not valid, and its keys are not to be used.
    bool isValid() const { return properties->isValidFile(); }

    juce::String getValue (const juce::String& key, const juce::String& fallback = {}) const { return properties->getValue (key, fallback); }
    int getIntValue (const juce::String& key, int fallback = 0) const { return properties->getIntValue (key, fallback); }
    bool getBoolValue (const juce::String& key, bool fallback = false) const { return properties->getBoolValue (key, fallback); }
    bool containsKey (const juce::String& key) const { return properties->containsKey (key); }
    juce::StringArray getAllKeys() const { return properties->getAllProperties().getAllKeys(); }

    void setValue (const juce::String& key, const juce::String& value) { properties->setValue (key, value); }
    // Text given as a literal stays text (it would otherwise pick the bool overload).
    void setValue (const juce::String& key, const char* value) { properties->setValue (key, juce::String (value)); }
    void setValue (const juce::String& key, int value) { properties->setValue (key, value); }
    void setValue (const juce::String& key, bool value) { properties->setValue (key, value); }
    void removeValue (const juce::String& key) { properties->removeValue (key); }

    bool needsToBeSaved() const { return properties->needsToBeSaved(); }
    // Writes pending changes now; false when the write failed (the old file
    // is then left whole).
    bool save() { return properties->saveIfNeeded(); }

    juce::File getFile() const { return properties->getFile(); }
    SettingsPropertiesFile& getProperties() { return *properties; }

private:
    std::unique_ptr<SettingsPropertiesFile> properties;
};

// The viewport's hold on its view's settings file: made on first use, for a
// view with an image path only; replaced when another view is attached.
class ImageSettingsSlot
{
public:
    // The file, made on first use. Nothing, and no file made, without a view
    // or when the view's image path is empty.
    ImageSettingsFile* open (bool haveView, const juce::String& imagePath, int32_t channel);

    // The file if it has been made.
    ImageSettingsFile* get() const { return file.get(); }

    // Deletes the file object, saving pending changes.
    void close() { file.reset(); }

private:
    std::unique_ptr<ImageSettingsFile> file;
};
