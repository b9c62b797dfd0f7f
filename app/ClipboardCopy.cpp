#include "app/ClipboardCopy.h"

#include "core/imageContainer.h"
#include "platform/gui/DibFormat.h"
#include "platform/gui/X11ImageClipboard.h"

#include <new>

bool buildClipboardDib (imageContainer* picture, std::vector<uint8_t>& out)
{
    out.clear();
    if (picture == nullptr || picture->getType() != PixelType_BGR || ! picture->isAllocated())
        return false;

    const int width = picture->getWidth();
    const int height = picture->getHeight();
    const uint64_t total = DibFormat::totalBytes (width, height);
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
    const auto step = int (DibFormat::rowStep (width));
    if (! picture->copyDataTo (out.data() + DibFormat::headerBytes, 0, height, width, step))
    {
        out.clear();
        return false;
    }
    return true;
}

bool copyRenderedPictureToClipboard (imageContainer* rendered, X11ImageClipboard& clipboard)
{
    if (rendered == nullptr || ! rendered->mirror())
        return false;
    std::vector<uint8_t> dib;
    if (! buildClipboardDib (rendered, dib))
        return false;
    return clipboard.offerDib (std::move (dib));
}
