#pragma once
// The keys of the user settings file (Mirabex.xml, kept by the application's
// SettingsStore) with their types and defaults, and the shares of it that the
// windows read and write together: the document panel's, the magnifier's
// and the profile panel's line colour.

#include <juce_data_structures/juce_data_structures.h>

// The user's documents folder: the XDG documents folder when it exists, else
// the home folder. Where the open and save choosers start the first time.
juce::File userDocumentsFolder();

// --- The keys, with their types and defaults.

namespace SettingsKeys
{
    // "MRU1" to "MRU5": text, the recent files, empty by default.
    constexpr int recentFileCount = 5;
    juce::String recentFile (int oneBasedIndex);

    constexpr const char* thumbnailVisible = "ThumbnailVisible";      // bool, true
    constexpr const char* filmstripVisible = "FilmstripVisible";      // bool, true
    constexpr const char* serverURL = "ServerURL";                    // text, defaultServerURL
    constexpr const char* jpegQuality = "JPEGQuality";                // int, 50
    constexpr const char* lastFolderPath = "LastFolderPath";          // folder, the documents folder
    constexpr const char* lastSaveFolderPath = "LastSaveFolderPath";  // folder, the documents folder
    constexpr const char* lastExportFormat = "LastExportFormat";      // int (1 or 5 TIFF, 7 JPEG), 1
    constexpr const char* showMagnifier = "ShowMagnifier";            // bool, true
    constexpr const char* smoothZoom = "SmoothZoom";                  // bool, true
    constexpr const char* graphLineColorR = "GraphLineColorR";        // int 0..255, 128
    constexpr const char* graphLineColorG = "GraphLineColorG";        // int 0..255, 128
    constexpr const char* graphLineColorB = "GraphLineColorB";        // int 0..255, 128
    constexpr const char* graphLineColorA = "GraphLineColorA";        // int 0..255, 255
}

namespace SettingsDefaults
{
    constexpr bool thumbnailVisible = true;
    constexpr bool filmstripVisible = true;
    // An image server address is kept in the file and written back; nothing
    // in the viewer connects to it.
    constexpr const char* serverURL = "images.quenlar.example/server";
    constexpr int jpegQuality = 50;
    constexpr int lastExportFormat = 1;
    constexpr bool showMagnifier = true;
    constexpr bool smoothZoom = true;
    constexpr int graphLineColor[4] = { 128, 128, 128, 255 };   // R, G, B, A: an opaque 50 % grey
}

// --- Shares of the file read and written together

// The document panel's seven keys, in the order they are read and written.
// The panel holds the live values; loaded at start-up, saved at shutdown.
struct PanelSettings
{
    bool thumbnailVisible = SettingsDefaults::thumbnailVisible;
    bool filmstripVisible = SettingsDefaults::filmstripVisible;
    juce::String serverURL = SettingsDefaults::serverURL;
    int jpegQuality = SettingsDefaults::jpegQuality;
    juce::File lastFolder = userDocumentsFolder();
    juce::File lastSaveFolder = userDocumentsFolder();
    int lastExportFormat = SettingsDefaults::lastExportFormat;

    // Does nothing without a file. A missing key gives its default; a folder
    // that is empty or not an absolute path gives the documents folder.
    void load (juce::PropertiesFile* file);
    // Does nothing without a file. Folders are written as full paths.
    void save (juce::PropertiesFile* file) const;
};

// "ShowMagnifier" and "SmoothZoom": read by every new viewport and by the
// Preferences dialog, written by the Preferences dialog on OK.
struct MagnifierPreferences
{
    bool showMagnifier = SettingsDefaults::showMagnifier;
    bool smoothZoom = SettingsDefaults::smoothZoom;

    void load (juce::PropertiesFile* file);
    void save (juce::PropertiesFile* file) const;
};

// The graph panel's line colour: read when the panel docks, written when it
// undocks. Components are kept to 0..255.
struct GraphLineColour
{
    int red = SettingsDefaults::graphLineColor[0];
    int green = SettingsDefaults::graphLineColor[1];
    int blue = SettingsDefaults::graphLineColor[2];
    int alpha = SettingsDefaults::graphLineColor[3];

    void load (juce::PropertiesFile* file);
    void save (juce::PropertiesFile* file) const;
};
