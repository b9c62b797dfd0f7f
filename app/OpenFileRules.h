#pragma once
// The rules of the open road that need no window: which names are addresses,
// how many images a file holds, when two names are one file, and the texts
// the road shows (document titles, the file label line, the failure alert's
// name).

#include <juce_core/juce_core.h>

namespace OpenFileRules
{
    // Names from link files: "http:" and what follows. They never reach the
    // file system, where they would be relative names under the working
    // folder.
    bool isAddress (const juce::String& path);

    // Whether a name is one the viewer opens as a slide: ".tif" or ".tiff"
    // in any case.
    bool hasSlideEnding (const juce::String& path);

    // The number of images an open of the path tries: 0 without a path, 1
    // for an address (nothing opened) and for a name without a slide ending
    // (the view's load then decides), else the image count of the slide
    // loader when it accepts the file, or of the strip TIFF loader, or 0.
    int countImagesInFile (const juce::String& path);

    // A name made absolute against the working folder (addresses and
    // absolute names unchanged).
    juce::String absoluteName (const juce::String& path);

    // Whether two names are one image file: their canonical paths (links
    // resolved) are equal; the names' own text where a path cannot be
    // resolved. Addresses compare as text.
    bool sameImageFile (const juce::String& a, const juce::String& b);

    // The part after the last "/" or "\" (whichever comes later); the whole
    // text when it has neither.
    juce::String lastNamePart (const juce::String& path);

    // A document's title: the image path's last part; with several images
    // in the file, followed by ":" and the 1-based image number.
    juce::String documentTitle (const juce::String& imagePath, int imageIndex, int imageCount);

    // The file label line for an image path and its full-resolution size:
    // "<path> - W x H". Of an address only what follows the first "/" at or
    // after position 6 is shown, and a part between "/((" and a later "))/"
    // becomes "...".
    juce::String fileLabelText (const juce::String& imagePath, int width, int height);
}
