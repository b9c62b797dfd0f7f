/*
 * Turns a rendered picture into a device-independent bitmap and offers it to the clipboard:
 * copyViewPicture renders the view's area into a new container, and copyRenderedPictureToClipboard
 * mirrors it, builds the bytes with buildClipboardDib and offers them. Each failure comes back as
 * words for the user.
 */
#include "app/ClipboardCopy.h"

#include "core/imageContainer.h"
#include "platform/gui/DibFormat.h"
#include "platform/gui/X11ImageClipboard.h"
#include "views/ImageViewBase.h"

#include <new>

bool buildClipboardDib (imageContainer* picture, std::vector<uint8_t>& out)
{
    out.clear();
    // Only a container of B, G, R pixels with its memory allocated is copied; out stays cleared
    // otherwise.
    if (picture == nullptr || picture->getType() != PixelType_BGR || ! picture->isAllocated())
        return false;

    const int width = picture->getWidth();
    const int height = picture->getHeight();
    const uint64_t total = DibFormat::totalBytes (width, height);
    // A zero total refuses the copy before anything is allocated.
    if (total == 0)
        return false;

    try
    {
        // Every byte is written below: padding bytes come zeroed from here.
        out.assign (size_t (total), 0);
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return false;
    }

    DibFormat::writeHeader (out.data(), width, height);
    // Rows are copied at the bitmap's row step, so any bytes between the end of a row's pixels and
    // the next row keep the zeros from the assign above.
    const auto step = int (DibFormat::rowStep (width));
    if (! picture->copyDataTo (out.data() + DibFormat::headerBytes, 0, height, width, step))
    {
        out.clear();
        return false;
    }
    return true;
}

bool copyRenderedPictureToClipboard (imageContainer* rendered, X11ImageClipboard& clipboard, std::string* why)
{
    auto failed = [why] (const std::string& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    if (rendered == nullptr || ! rendered->mirror())
        return failed ("the picture could not be turned into a bitmap");
    std::vector<uint8_t> dib;
    if (! buildClipboardDib (rendered, dib))
        return failed ("there is not enough memory for a bitmap of " + std::to_string (rendered->getWidth()) + " x "
                       + std::to_string (rendered->getHeight()) + " pixels");
    std::string refused;
    // When the clipboard refuses the bitmap, its own reason becomes why.
    return clipboard.offerDib (std::move (dib), &refused) || failed (refused);
}

std::string copyViewPicture (ImageViewBase& view, juce::Rectangle<int> area, X11ImageClipboard& clipboard)
{
    if (area.isEmpty())
        return "the view shows no part of the image.";
    auto rendered = qn_ptr<imageContainer>::adopt (createImageContainer());
    // A null container and a failed render give the same message, naming the area's size.
    if (rendered == nullptr || ! view.renderToContainer (area, rendered.get()))
        return "the picture of " + std::to_string (area.getWidth()) + " x " + std::to_string (area.getHeight())
               + " pixels could not be drawn.";
    std::string why;
    if (! copyRenderedPictureToClipboard (rendered.get(), clipboard, &why))
        return why + ".";
    return {};
}
