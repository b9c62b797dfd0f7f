#pragma once
// The export command ("Export to file..."): the options dialog on the
// view's chain and crop region, the save chooser, the name completed with
// the format's extension and the question about replacing the file of that
// final name, then the export task under its progress window.

#include <juce_core/juce_core.h>

#include <string>

class ImageView;
struct PanelSettings;

// The name an export writes: for the TIFF formats (1, 5) a name ending
// ".tif" or ".tiff" in any case is kept and any other gets ".tif" appended;
// for JPEG (7) the same with ".jpg" and ".jpeg"; other formats keep the name.
std::string completeExportName (const std::string& path, int format);

// The chooser's pattern of a format: "*.tif", "*.jpg", or none.
juce::String exportFilePattern (int format);

// Keeps the dialog on a crop region's listeners for as long as it lives,
// whichever way the command ends (nothing without a region that has
// listeners).
class ScopedCropListener
{
public:
    ScopedCropListener (juce::Component* cropRegion, class AnnotationPathListener* listener);
    ~ScopedCropListener();

    ScopedCropListener (const ScopedCropListener&) = delete;
    ScopedCropListener& operator= (const ScopedCropListener&) = delete;

    bool isRegistered() const { return handler != nullptr; }

private:
    class AnnotationPathListenerHandler* handler = nullptr;
    class AnnotationPathListener* listener = nullptr;
    juce::Component::SafePointer<juce::Component> region;
};

// Runs the command on a view with the panel's settings (the last export
// format, the JPEG quality and the last save folder, which it updates).
// True when a file was written.
bool runExportCommand (ImageView& view, PanelSettings& settings);
