/*
 * Helpers on path strings for the open road. Addresses are recognised by an "http:" prefix. Images
 * are counted by opening the file through the slide loader, falling back to the strip TIFF loader.
 * Paths are compared through realpath, and titles and label texts are built from the path. Only
 * countImagesInFile and sameImageFile touch the file system.
 */
#include "app/OpenFileRules.h"

#include "core/qn_stream.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace OpenFileRules
{
bool isAddress (const juce::String& path)
{
    // The prefix test is case-sensitive, so "HTTP:" counts as a file name.
    return path.startsWith ("http:");
}

bool hasSlideEnding (const juce::String& path)
{
    return path.endsWithIgnoreCase (".tif") || path.endsWithIgnoreCase (".tiff");
}

int countImagesInFile (const juce::String& path)
{
    if (path.isEmpty())
        return 0;
    if (isAddress (path))
        return 1;
    if (! hasSlideEnding (path))
        return 1;

    qn_ptr<qn_stream> stream;
    if (openFileStream (stream, path.toRawUTF8()) != StreamResult_Ok || stream == nullptr)
        return 0;

    // The slide loader first; a file it refuses may be a plain strip TIFF.
    qn_ptr<qn_tileloader_base> loader;
    if (! openSlideLoader (stream.get(), &loader))
    {
        // The pointer is cleared so that the fallback loader starts from an empty pointer on the
        // same stream.
        loader = nullptr;
        if (! openVirtualTiffLoader (stream.get(), &loader))
            return 0;
    }
    // A negative image count becomes 0, and openFile then shows its failure alert for the path.
    return loader != nullptr ? juce::jmax (0, loader->getImageCount()) : 0;
}

juce::String absoluteName (const juce::String& path)
{
    if (path.isEmpty() || isAddress (path) || juce::File::isAbsolutePath (path))
        return path;
    return juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
}

namespace
{
    juce::String canonical (const juce::String& path)
    {
        // With a null buffer, realpath allocates its result with malloc, hence std::free. It
        // returns null for a path it cannot resolve, and the text is then compared as given.
        std::unique_ptr<char, decltype (&std::free)> resolved (realpath (path.toRawUTF8(), nullptr), &std::free);
        return resolved != nullptr ? juce::String::fromUTF8 (resolved.get()) : path;
    }
}

bool sameImageFile (const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;
    if (a.isEmpty() || b.isEmpty() || isAddress (a) || isAddress (b))
        return false;
    return canonical (a) == canonical (b);
}

juce::String lastNamePart (const juce::String& path)
{
    // When neither separator is present, both searches give -1 and the whole text is kept. For
    // example, "a/b\c.tif" cuts at 3 and gives "c.tif".
    const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (cut + 1);
}

juce::String documentTitle (const juce::String& imagePath, int imageIndex, int imageCount)
{
    const auto title = lastNamePart (imagePath);
    // For example, image index 0 of 3 in "/s/x.tif" gives "x.tif:1".
    return imageCount > 1 ? title + ":" + juce::String (imageIndex + 1) : title;
}

juce::String fileLabelText (const juce::String& imagePath, int width, int height)
{
    juce::String text = imagePath;
    if (text.startsWith ("http:"))
    {
        text = text.substring (text.indexOfChar (6, '/') + 1);
        const int open = text.indexOf ("/((");
        if (open >= 0)
        {
            const int close = text.indexOf (open + 1, "))/");
            if (close > open)
                text = text.substring (0, open + 3) + "..." + text.substring (close);
        }
    }
    return text + " - " + juce::String (width) + " x " + juce::String (height);
}
}
