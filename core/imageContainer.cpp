/*
 * Manages the lifecycle of an imageContainer's pixel memory: creating it, locking it, cropping it
 * and copying from it. The create variants check the requested size, then either reuse the
 * existing block when type and size match or free it and call allocate. allocate takes rows from
 * the qn_imaging allocator and sets step. A lock count, raised by lock and lowered by unlock,
 * makes every path that frees or replaces the memory refuse. fill, crop and the copy routines do
 * not consult that count. Cropping only lowers width and height below allocatedWidth and
 * allocatedHeight, so the create paths uncrop before comparing sizes. Clones and cropped copies
 * build a second container and copy rows into it with qn_imaging.
 */
#include "core/imageContainer.h"

#include "core/qn_report.h"

#include <climits>
#include <cstring>
#include <new>

namespace
{
    const char* const lockedMessage = "Cannot modify container when it is locked\n";

    // The two n-channel types take their channel count from the caller instead of from the type,
    // so every size computation branches on this test.
    bool isMultiChannelType (int type) { return type == PixelType_Multi8 || type == PixelType_Multi16; }

    // Samples per pixel of the fixed layouts (0 for the n-channel types and
    // for those that cannot be allocated).
    int fixedChannels (int type)
    {
        switch (type)
        {
            case PixelType_8u_C1:
            case PixelType_Gray:
            case PixelType_PlaneY:
            case PixelType_PlaneCb:
            case PixelType_PlaneCr:
            case PixelType_Gray16:
                return 1;
            case PixelType_BGR:
            case PixelType_YCbCr:
            case PixelType_RGB:
            case PixelType_RGB16:
                return 3;
            case PixelType_ABGR:
            case PixelType_RGBA:
                return 4;
            default:
                return 0;
        }
    }

    // Multi16 is listed too, but bytesPerPixel handles the n-channel types before this is used for
    // sizing. For the fixed layouts, Gray16 gives 1 × 2 = 2 bytes and RGB16 gives 3 × 2 = 6.
    bool is16Bit (int type) { return type == PixelType_Gray16 || type == PixelType_RGB16 || type == PixelType_Multi16; }
}

// Returns null instead of throwing when memory runs out. The one reference it adds belongs to the
// caller, which is why the callers wrap the result with qn_ptr::adopt rather than adding another
// reference.
imageContainer* createImageContainer()
{
    auto* container = new (std::nothrow) imageContainer();
    if (container != nullptr)
        container->addRef();
    return container;
}

imageContainer::~imageContainer()
{
    // Destruction frees the memory whatever the lock count says.
    qn_imaging::freeRows (data);
}

// For example, Multi16 with 5 channels gives 10 bytes and RGB16 gives 6. NoLayout, None, or an
// n-channel type with a count of 0 all give 0, which callers treat as not allocatable.
int imageContainer::bytesPerPixel (int type, int channelCount)
{
    if (isMultiChannelType (type))
        return channelCount > 0 ? channelCount * (type == PixelType_Multi16 ? 2 : 1) : 0;

    return fixedChannels (type) * (is16Bit (type) ? 2 : 1);
}

// Returns true when it refuses, so callers write "if (refuseWhileLocked()) return false". Each
// refusal is reported once.
bool imageContainer::refuseWhileLocked() const
{
    if (lockCount > 0)
    {
        qn_report (lockedMessage);
        return true;
    }
    return false;
}

int imageContainer::getChannels() const
{
    if (isMultiChannelType (type))
        return channels;
    return fixedChannels (type);
}

int imageContainer::getBitsPerChannel() const
{
    // The range 0 to 9 also covers ABGR, YCbCr and RGBA. NoLayout (10) falls through to 0.
    if (type >= PixelType_8u_C1 && type <= PixelType_PlaneCr)
        return 8;
    if (type == PixelType_Multi8)
        return 8;
    if (is16Bit (type))
        return 16;
    return 0;
}

// Resets the crop state: the allocated size becomes the size in use and the flag is cleared. It
// must run before allocate, which sizes the block from allocatedWidth and allocatedHeight.
void imageContainer::adoptSize (int newType, int w, int h)
{
    type = newType;
    width = w;
    height = h;
    allocatedWidth = w;
    allocatedHeight = h;
    cropped = 0;
}

// Sizes are refused before anything changes when they are not positive or
// their bytes could not be held; the memory then stays as it was.
static bool sizeIsAcceptable (int type, int channelCount, int w, int h)
{
    if (w <= 0 || h <= 0)
        return false;

    const int bpp = imageContainer::bytesPerPixel (type, channelCount);
    if (bpp == 0)
        return true; // a type without storage: allocation itself refuses

    // multiplySizes fails when bpp × w × h would overflow size_t. The 4 GiB cap then applies: RGBA
    // at 40000 × 30000 is 4.8e9 bytes and is refused. The row limit keeps one row plus alignment
    // padding within the int32 step.
    size_t bytes = 0;
    if (! qn_imaging::multiplySizes (static_cast<size_t> (bpp), static_cast<size_t> (w), static_cast<size_t> (h), bytes))
        return false;
    const size_t rowBytes = static_cast<size_t> (bpp) * static_cast<size_t> (w);
    return bytes <= imageContainer::maxBytes && rowBytes <= static_cast<size_t> (INT_MAX) - qn_imaging::rowAlignment;
}

bool imageContainer::create (int newType, int w, int h, bool packed)
{
    return createPixels (newType, w, h, packed, true);
}

bool imageContainer::createUncleared (int newType, int w, int h, bool packed)
{
    return createPixels (newType, w, h, packed, false);
}

bool imageContainer::createPixels (int newType, int w, int h, bool packed, bool clearPixels)
{
    if (refuseWhileLocked())
        return false;

    // The n-channel types need a channel count, which only createMultiChannel takes.
    if (isMultiChannelType (newType))
    {
        qn_report ("Trying to create multichannel container with wrong method\n");
        return false;
    }

    if (! sizeIsAcceptable (newType, 0, w, h))
        return false;

    // Uncropping first makes the comparison use the full block. When type, allocated size and
    // packing all match, the memory is kept and no allocation happens. Otherwise the old block is
    // freed before the new size is adopted.
    if (data != nullptr)
    {
        uncrop();
        if (type == newType && ! isMultiChannelType (type)
             && allocatedWidth == w && allocatedHeight == h && (packedRows != 0) == packed)
        {
            if (clearPixels)
                clear();
            return true;
        }
        freeData();
    }

    // packedRows is recorded here, but allocate decides the step from its own argument.
    packedRows = packed ? 1 : 0;
    adoptSize (newType, w, h);
    // Clearing even after a failed allocation is harmless, because fill returns at once when data
    // is null.
    const bool allocated = allocate (packed);
    if (clearPixels)
        clear();
    return allocated;
}

bool imageContainer::createMultiChannel (int newType, int channelCount, int w, int h)
{
    if (refuseWhileLocked())
        return false;

    if (! isMultiChannelType (newType) || channelCount <= 0 || ! sizeIsAcceptable (newType, channelCount, w, h))
        return false;

    // Reuse also requires the same channel count. This path always clears, since there is no
    // uncleared n-channel variant.
    if (data != nullptr)
    {
        uncrop();
        if (type == newType && allocatedWidth == w && allocatedHeight == h && channels == channelCount)
        {
            clear();
            return true;
        }
        freeData();
    }

    packedRows = 0;
    // channels must be set before allocate, because bytesPerPixel reads it for these types.
    channels = channelCount;
    adoptSize (newType, w, h);
    const bool allocated = allocate (false);
    clear();
    return allocated;
}

bool imageContainer::allocate (bool packed)
{
    if (refuseWhileLocked())
        return false;

    if (width <= 0 || height <= 0 || allocatedWidth <= 0 || allocatedHeight <= 0)
        return false;

    // Existing memory is accepted as it is, whatever its packing.
    if (data != nullptr)
        return true;

    const int bpp = bytesPerPixel (type, channels);
    if (bpp == 0)
        return false;

    const size_t rowBytes = static_cast<size_t> (bpp) * static_cast<size_t> (allocatedWidth);
    int paddedStep = 0;
    uint8_t* memory = qn_imaging::allocateRows (rowBytes, static_cast<size_t> (allocatedHeight), paddedStep, maxBytes);
    if (memory == nullptr)
        return false;

    data = memory;
    // Packed rows use the exact row length. For RGB at width 10 that is a step of 30. Unpacked
    // rows use the padded step the allocator chose.
    step = packed ? static_cast<int32_t> (rowBytes) : paddedStep;
    // The fixed layouts store their channel count here, so that getBytesPerPixel and later
    // comparisons see the right value.
    if (! isMultiChannelType (type))
        channels = fixedChannels (type);
    return true;
}

void imageContainer::freeData()
{
    // The null check comes before the lock check, so freeing an empty, locked container reports
    // nothing. Type and sizes are left as they were.
    if (data == nullptr)
        return;
    if (refuseWhileLocked())
        return;

    qn_imaging::freeRows (data);
    data = nullptr;
}

void imageContainer::fill (int value)
{
    // Fill does not look at the lock: it changes pixels, never the memory.
    if (data == nullptr || width == 0 || height == 0)
        return;

    // The 8-bit branch uses up to 4 sample values and the 16-bit branch up to 3, matching
    // fixedChannels. The n-channel types and NoLayout are left untouched.
    const int n = fixedChannels (type);
    if (type >= PixelType_8u_C1 && type <= PixelType_PlaneCr)
    {
        // Only the low byte is used, so 300 becomes 44.
        const uint8_t v = static_cast<uint8_t> (value & 0xFF);
        const uint8_t values[4] = { v, v, v, v };
        qn_imaging::set8u (values, n, data, step, width, height);
    }
    else if (type == PixelType_Gray16 || type == PixelType_RGB16)
    {
        // The 8-bit value goes into each 16-bit sample as it is, unscaled.
        const uint16_t v = static_cast<uint16_t> (value & 0xFF);
        const uint16_t values[3] = { v, v, v };
        qn_imaging::set16u (values, n, reinterpret_cast<uint16_t*> (data), step, width, height);
    }
}

int imageContainer::lock (uint8_t*& outData, int& outStep)
{
    // The pointer and step are handed out even when no memory is allocated. Nested locks each add
    // one, and the new count is returned.
    outData = data;
    outStep = step;
    return ++lockCount;
}

int imageContainer::unlock()
{
    // Extra unlocks stop at zero instead of going negative.
    if (lockCount > 0)
        --lockCount;
    return lockCount;
}

bool imageContainer::crop (int w, int h)
{
    if (w < 0 || h < 0)
    {
        qn_report ("Cropping to negative size\n");
        return false;
    }

    // Bounds are checked against the allocated block, not the current size, so a cropped container
    // can be cropped larger again up to its block. A size of 0 is accepted. The lock is not
    // checked because no memory changes.
    if (w > allocatedWidth)
    {
        qn_report ("Cropping to larger than original width\n");
        return false;
    }

    width = w;
    cropped = 1;

    if (h > allocatedHeight)
    {
        qn_report ("Cropping to larger than original height\n");
        return false;
    }

    height = h;
    return true;
}

void imageContainer::getOriginalSize (int& outWidth, int& outHeight) const
{
    // A container that was never cropped has width and height equal to its allocated size (see
    // adoptSize), so either pair would be correct there.
    if (cropped != 0)
    {
        outWidth = allocatedWidth;
        outHeight = allocatedHeight;
    }
    else
    {
        outWidth = width;
        outHeight = height;
    }
}

void imageContainer::uncrop()
{
    // The flag stays set: callers use it to know the buffer was ever cropped.
    if (cropped != 0)
    {
        width = allocatedWidth;
        height = allocatedHeight;
    }
}

bool imageContainer::createCroppedContainer (int x, int y, int w, int h, qn_ptr<imageContainer>& out)
{
    if (data == nullptr)
    {
        qn_report ("Cannot create cropped container from unallocated container\n");
        return false;
    }

    // The rectangle must lie within the size in use. The 64-bit sums keep x + w from overflowing.
    // With width 100, x = 90 and w = 10 pass, while w = 11 fails.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x >= width || y >= height
         || int64_t (x) + w > width || int64_t (y) + h > height)
    {
        qn_report ("Invalid parameters to createCroppedContainer\n");
        return false;
    }

    auto result = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (result == nullptr)
    {
        qn_report ("Unable to create image container\n");
        return false;
    }

    // n-channel sources pass on their channel count. The new block is unpacked and cleared before
    // the copy.
    const bool created = isMultiChannelType (type) ? result->createMultiChannel (type, channels, w, h)
                                                   : result->create (type, w, h, false);
    if (! created)
        return false;

    const size_t bpp = static_cast<size_t> (getBytesPerPixel());
    // The offset is y rows of step plus x pixels. For RGB with x = 4, y = 2 and step 64, that is 2
    // × 64 + 12 = 140.
    const uint8_t* start = data + static_cast<ptrdiff_t> (y) * step + static_cast<size_t> (x) * bpp;
    qn_imaging::copyRows (start, step, result->data, result->step, static_cast<size_t> (w) * bpp, h);

    // out is replaced only on success. Every failure leaves it as it was.
    out = std::move (result);
    return true;
}

bool imageContainer::copyDataTo (uint8_t* destination, int firstRow, int rows, int w, int destinationStep)
{
    // Rows are copied from column 0, and both w and the row range are checked against the size in
    // use. The caller provides rows × destinationStep bytes at destination.
    if (data == nullptr || destination == nullptr || firstRow < 0 || rows < 0 || w < 0 || destinationStep < 0
         || w > width || int64_t (firstRow) + rows > height)
    {
        qn_report ("Bad copyDataTo\n");
        return false;
    }

    const int bpp = getBytesPerPixel();
    if (bpp == 0)
        return false;

    // The n-channel types are copied like any other: a copy that copies
    // nothing must not report success.
    qn_imaging::copyRows (data + static_cast<ptrdiff_t> (firstRow) * step, step,
                          destination, destinationStep,
                          static_cast<size_t> (w) * static_cast<size_t> (bpp), rows);
    return true;
}

bool imageContainer::copyRegionFrom (imageContainer* source, int sx, int sy, int dx, int dy, int w, int h)
{
    if (source == nullptr || source->data == nullptr || data == nullptr)
        return false;
    // Both containers must share a type, and for the n-channel types also a channel count, so one
    // bpp serves both sides.
    if (source->type != type || (isMultiChannelType (type) && source->channels != channels))
        return false;
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || w < 0 || h < 0)
        return false;
    if (int64_t (sx) + w > source->width || int64_t (sy) + h > source->height
         || int64_t (dx) + w > width || int64_t (dy) + h > height)
        return false;

    const size_t bpp = static_cast<size_t> (getBytesPerPixel());
    if (bpp == 0)
        return false;

    uint8_t* srcData = nullptr;
    int srcStep = 0;
    uint8_t* dstData = nullptr;
    int dstStep = 0;
    // Both are locked for the copy so neither can be reallocated during it. When source is this,
    // the count goes up to 2 and back down.
    source->lock (srcData, srcStep);
    lock (dstData, dstStep);

    // moveRows: the source may be this very container.
    qn_imaging::moveRows (srcData + static_cast<ptrdiff_t> (sy) * srcStep + static_cast<size_t> (sx) * bpp, srcStep,
                          dstData + static_cast<ptrdiff_t> (dy) * dstStep + static_cast<size_t> (dx) * bpp, dstStep,
                          static_cast<size_t> (w) * bpp, h);

    unlock();
    source->unlock();
    return true;
}

bool imageContainer::cloneFrom (imageContainer* source, bool packed)
{
    if (refuseWhileLocked())
        return false;

    // A null source empties this container, keeping type and sizes, and still counts as success.
    if (source == nullptr)
    {
        qn_report ("Trying to clone empty container\n");
        freeData();
        return true;
    }

    // Re-creating this container would clear (or free) the very pixels to be
    // copied: a container is already a clone of itself.
    if (source == this)
        return true;

    // The clone gets the source's whole allocated size but only its visible pixels. A 256 × 256
    // block cropped to 200 × 150 yields a cleared 256 × 256 block cropped to 200 × 150, with 150
    // rows of 200 pixels copied in.
    const bool created = isMultiChannelType (source->type)
                             ? createMultiChannel (source->type, source->channels, source->allocatedWidth, source->allocatedHeight)
                             : create (source->type, source->allocatedWidth, source->allocatedHeight, packed);
    if (! created)
        return false;

    crop (source->width, source->height);
    return source->copyDataTo (data, 0, source->height, source->width, step);
}

bool imageContainer::cloneWithBorder (imageContainer* source, int border)
{
    if (refuseWhileLocked())
        return false;

    if (source == nullptr)
    {
        qn_report ("Trying to clone empty container\n");
        freeData();
        return true;
    }

    // Cloning into itself would clear the source first; a negative border or
    // a source without pixels has nothing sound to give.
    if (source == this || border < 0 || source->data == nullptr)
        return false;

    // Computed in 64 bits so that an allocated width near INT_MAX plus twice the border cannot
    // overflow. For example, 256 with a border of 8 gives 272.
    const int64_t fullWidth = int64_t (source->allocatedWidth) + 2 * int64_t (border);
    const int64_t fullHeight = int64_t (source->allocatedHeight) + 2 * int64_t (border);
    if (fullWidth > INT_MAX || fullHeight > INT_MAX)
        return false;

    if (! create (source->type, static_cast<int> (fullWidth), static_cast<int> (fullHeight), false))
        return false;

    // The visible area is the source's size in use plus the border on each side, and that is the
    // area the replicate copies fill.
    crop (source->width + 2 * border, source->height + 2 * border);

    uint8_t* srcData = nullptr;
    int srcStep = 0;
    source->lock (srcData, srcStep);

    // Only the 8-bit BGR, RGB and one-plane types and the two 16-bit types are handled. Any other
    // type (8u_C1, ABGR, RGBA, YCbCr, the n-channel types) unlocks the source, frees the new
    // memory and fails.
    switch (type)
    {
        case PixelType_BGR:
        case PixelType_RGB:
            qn_imaging::copyReplicateBorder8u (srcData, srcStep, source->width, source->height,
                                               data, step, width, height, border, border, 3);
            break;
        case PixelType_Gray:
        case PixelType_PlaneY:
        case PixelType_PlaneCb:
        case PixelType_PlaneCr:
            qn_imaging::copyReplicateBorder8u (srcData, srcStep, source->width, source->height,
                                               data, step, width, height, border, border, 1);
            break;
        case PixelType_Gray16:
            qn_imaging::copyReplicateBorder16u (reinterpret_cast<const uint16_t*> (srcData), srcStep, source->width, source->height,
                                                reinterpret_cast<uint16_t*> (data), step, width, height, border, border, 1);
            break;
        case PixelType_RGB16:
            qn_imaging::copyReplicateBorder16u (reinterpret_cast<const uint16_t*> (srcData), srcStep, source->width, source->height,
                                                reinterpret_cast<uint16_t*> (data), step, width, height, border, border, 3);
            break;
        default:
            source->unlock();
            freeData();
            return false;
    }

    source->unlock();
    return true;
}
