// The imageContainer operations that change a buffer's pixel type, turn
// three YCbCr planes into one RGB buffer, mirror a buffer and resample a
// rectangle of one buffer into another. The arithmetic is the imaging
// primitives'; this file decides which primitive each case needs and what
// the buffer's fields are afterwards.

#include "core/imageContainer.h"

#include "core/qn_report.h"
#include "platform/qn_convert.h"
#include "platform/qn_resize.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
    const char* const lockedMessage = "Cannot modify container when it is locked\n";

    bool isColour8 (int type)
    {
        return type == PixelType_BGR || type == PixelType_ABGR || type == PixelType_RGB || type == PixelType_RGBA;
    }

    // One 8-bit sample per pixel: what a YCbCr plane may be.
    bool isPlaneType (int type)
    {
        return type == PixelType_8u_C1 || (type >= PixelType_Gray && type <= PixelType_PlaneCr);
    }

    uint8_t* rowAt (uint8_t* base, int step, int y) { return base + static_cast<ptrdiff_t> (y) * step; }

    // Resamples a plane rectangle onto a target and repeats the target's last
    // column and row where the target is larger; used where the scaling
    // factor is fixed (chroma rows doubled) and the target merely pads.
    bool resampleThenPad (const uint8_t* src, int srcStep, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                          uint8_t* dst, int dstStep, int dstWidth, int dstHeight)
    {
        std::vector<uint8_t> scaled (static_cast<size_t> (scaledWidth) * static_cast<size_t> (scaledHeight));
        qn_imaging::ResampleFilter linear;
        linear.kernel = qn_imaging::ResampleKernel::Linear;
        if (! qn_imaging::resample8u (src, srcStep, srcWidth, srcHeight, scaled.data(), scaledWidth,
                                      scaledWidth, scaledHeight, 1, linear))
            return false;

        for (int y = 0; y < dstHeight; ++y)
        {
            const uint8_t* s = scaled.data() + static_cast<size_t> (y < scaledHeight ? y : scaledHeight - 1) * static_cast<size_t> (scaledWidth);
            uint8_t* d = rowAt (dst, dstStep, y);
            for (int x = 0; x < dstWidth; ++x)
                d[x] = s[x < scaledWidth ? x : scaledWidth - 1];
        }
        return true;
    }
}

bool imageContainer::canConvert (int fromType, int toType) const
{
    if (fromType == toType)
        return true;
    if (lockCount > 0)
    {
        qn_report (lockedMessage);
        return false;
    }
    if (fromType == PixelType_None || toType == PixelType_None)
        return false;

    if (isColour8 (fromType))
        return isColour8 (toType);
    if (fromType == PixelType_Gray || fromType == PixelType_RGB16)
        return toType == PixelType_BGR || toType == PixelType_RGB;
    if (fromType == PixelType_Gray16)
        return toType == PixelType_BGR || toType == PixelType_RGB || toType == PixelType_Gray;
    return false;
}

void imageContainer::takeMemoryFrom (imageContainer& other)
{
    std::swap (type, other.type);
    std::swap (width, other.width);
    std::swap (height, other.height);
    std::swap (data, other.data);
    std::swap (step, other.step);
    std::swap (packedRows, other.packedRows);
    std::swap (allocatedWidth, other.allocatedWidth);
    std::swap (allocatedHeight, other.allocatedHeight);
    std::swap (cropped, other.cropped);
    std::swap (channels, other.channels);
}

// Converts the source's visible pixels into this container, already created
// with the target type at the source's size in use.
bool imageContainer::convertPixelsInto (int targetType, imageContainer* source)
{
    using namespace qn_imaging;
    const int sourceType = source->type;
    const int w = source->width;
    const int h = source->height;
    const uint8_t* s = source->data;
    const int ss = source->step;

    if ((sourceType == PixelType_BGR && targetType == PixelType_RGB) || (sourceType == PixelType_RGB && targetType == PixelType_BGR))
    {
        swapChannels13_8u_C3 (s, ss, data, step, w, h);
        return true;
    }
    if (sourceType == PixelType_RGB16 && (targetType == PixelType_RGB || targetType == PixelType_BGR))
    {
        scale16uTo8u (reinterpret_cast<const uint16_t*> (s), ss, data, step, 3 * w, h);
        if (targetType == PixelType_BGR)
            swapChannels13_8u_C3 (data, step, data, step, w, h);
        return true;
    }
    if (sourceType == PixelType_Gray16 && targetType == PixelType_Gray)
    {
        scale16uTo8u (reinterpret_cast<const uint16_t*> (s), ss, data, step, w, h);
        return true;
    }
    if (sourceType == PixelType_Gray16 && (targetType == PixelType_RGB || targetType == PixelType_BGR))
    {
        // Scaled to grey first, then the grey value goes into every channel;
        // one grey row at a time is all the temporary needed.
        std::vector<uint8_t> grey (static_cast<size_t> (w));
        for (int y = 0; y < h; ++y)
        {
            scale16uTo8u (reinterpret_cast<const uint16_t*> (s + static_cast<ptrdiff_t> (y) * ss), ss, grey.data(), w, w, 1);
            greyToC3_8u (grey.data(), w, rowAt (data, step, y), step, w, 1);
        }
        return true;
    }
    if (sourceType == PixelType_Gray && (targetType == PixelType_RGB || targetType == PixelType_BGR))
    {
        greyToC3_8u (s, ss, data, step, w, h);
        return true;
    }
    return false;
}

bool imageContainer::importFrom (int targetType, imageContainer* source)
{
    if (targetType == PixelType_None || source == nullptr || source->data == nullptr)
        return false;

    if (source == this)
    {
        // Re-creating this container would clear the pixels to be read:
        // convert into a temporary and take its memory.
        if (refuseWhileLocked())
            return false;
        auto temporary = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (temporary == nullptr || ! temporary->importFrom (targetType, this))
            return false;
        takeMemoryFrom (*temporary);
        return true;
    }

    if (! create (targetType, source->width, source->height, false))
        return false;

    uint8_t* sourceData = nullptr;
    int sourceStep = 0;
    source->lock (sourceData, sourceStep);
    const bool converted = convertPixelsInto (targetType, source);
    source->unlock();
    return converted;
}

// The conversions that change the pixel size: the old block is kept until
// the new one is filled from it, and a failed allocation puts everything
// back as it was.
bool imageContainer::convertIntoNewMemory (int newType)
{
    using namespace qn_imaging;
    const int oldType = type;
    uint8_t* const oldData = data;
    const int oldStep = step;

    data = nullptr;
    type = newType;
    if (! allocate (packedRows != 0))
    {
        data = oldData;
        step = oldStep;
        type = oldType;
        return false;
    }

    // The whole allocated block is converted, so an uncrop shows converted
    // pixels too.
    const int w = allocatedWidth;
    const int h = allocatedHeight;
    const auto* old16 = reinterpret_cast<const uint16_t*> (oldData);

    if (oldType == PixelType_RGBA && newType == PixelType_RGB)
        copyC4ToC3_8u (oldData, oldStep, data, step, w, h);
    else if (oldType == PixelType_RGB && newType == PixelType_RGBA)
        copyC3ToC4_8u (oldData, oldStep, data, step, w, h, 0);
    else if (oldType == PixelType_BGR && newType == PixelType_ABGR)
        copyC3ToC4_8u (oldData, oldStep, data, step, w, h, 1);
    else if (oldType == PixelType_RGB16 && (newType == PixelType_RGB || newType == PixelType_BGR))
    {
        scale16uTo8u (old16, oldStep, data, step, 3 * w, h);
        if (newType == PixelType_BGR)
            swapChannels13_8u_C3 (data, step, data, step, w, h);
    }
    else if (oldType == PixelType_Gray16 && newType == PixelType_Gray)
        scale16uTo8u (old16, oldStep, data, step, w, h);
    else if (oldType == PixelType_Gray16)
    {
        std::vector<uint8_t> grey (static_cast<size_t> (w));
        for (int y = 0; y < h; ++y)
        {
            scale16uTo8u (reinterpret_cast<const uint16_t*> (oldData + static_cast<ptrdiff_t> (y) * oldStep), oldStep,
                          grey.data(), w, w, 1);
            greyToC3_8u (grey.data(), w, rowAt (data, step, y), step, w, 1);
        }
    }
    else // grey to three channels
        greyToC3_8u (oldData, oldStep, data, step, w, h);

    freeRows (oldData);
    return true;
}

bool imageContainer::convertTo (int newType)
{
    if (newType == type)
        return true;
    if (data == nullptr || type == PixelType_None || newType == PixelType_None)
        return false;
    if (refuseWhileLocked())
        return false;

    if ((type == PixelType_BGR && newType == PixelType_RGB) || (type == PixelType_RGB && newType == PixelType_BGR))
    {
        qn_imaging::swapChannels13_8u_C3 (data, step, data, step, allocatedWidth, allocatedHeight);
        type = newType;
        return true;
    }

    const bool needsNewMemory =
        (type == PixelType_RGBA && newType == PixelType_RGB)
        || (type == PixelType_RGB && newType == PixelType_RGBA)
        || (type == PixelType_BGR && newType == PixelType_ABGR)
        || (type == PixelType_RGB16 && (newType == PixelType_RGB || newType == PixelType_BGR))
        || (type == PixelType_Gray16 && (newType == PixelType_Gray || newType == PixelType_RGB || newType == PixelType_BGR))
        || (type == PixelType_Gray && (newType == PixelType_RGB || newType == PixelType_BGR));

    return needsNewMemory && convertIntoNewMemory (newType);
}

bool imageContainer::mirror()
{
    if (data == nullptr)
        return false;
    if (refuseWhileLocked())
        return false;
    if (type == PixelType_None)
        return false;
    if (type == PixelType_NoLayout || type == PixelType_Multi8 || type == PixelType_Multi16)
        return true;

    qn_imaging::mirrorRows (data, step, width * getBytesPerPixel(), height);
    return true;
}

// A chroma plane brought to the Y plane's allocated size: a new plane of the
// same type, cropped to the Y plane's size in use.
bool imageContainer::upsampleChroma (imageContainer* plane, int subsampling, imageContainer* yPlane, qn_ptr<imageContainer>& out)
{
    int fullWidth = 0;
    int fullHeight = 0;
    yPlane->getOriginalSize (fullWidth, fullHeight);

    auto result = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (result == nullptr || ! result->create (plane->type, fullWidth, fullHeight, false))
        return false;
    result->crop (yPlane->width, yPlane->height);

    uint8_t* src = nullptr;
    int srcStep = 0;
    plane->lock (src, srcStep);

    bool done = true;
    if (subsampling == Subsampling_HalfWidth)
        qn_imaging::upsampleH2V1Fancy (src, srcStep, plane->width, plane->height, result->data, result->step, fullWidth, fullHeight);
    else if (subsampling == Subsampling_HalfBoth)
        qn_imaging::upsampleH2V2Fancy (src, srcStep, plane->width, plane->height, result->data, result->step, fullWidth, fullHeight);
    else
        // Half height goes through the linear resize; the rows are doubled
        // exactly (not stretched to the padded Y height) so that chroma stays
        // aligned with luma when the image height is odd.
        done = resampleThenPad (src, srcStep, plane->width, plane->height, plane->width, 2 * plane->height,
                                result->data, result->step, fullWidth, fullHeight);

    plane->unlock();
    if (done)
        out = std::move (result);
    return done;
}

bool imageContainer::convertFromYCbCrPlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane, int subsampling)
{
    if (yPlane == nullptr || cbPlane == nullptr || crPlane == nullptr)
        return false;
    if (yPlane->data == nullptr || cbPlane->data == nullptr || crPlane->data == nullptr)
        return false;
    if (! isPlaneType (yPlane->type) || ! isPlaneType (cbPlane->type) || ! isPlaneType (crPlane->type))
        return false;
    if (subsampling < Subsampling_None || subsampling > Subsampling_HalfBoth)
        return false;

    if (this == yPlane || this == cbPlane || this == crPlane)
    {
        if (refuseWhileLocked())
            return false;
        auto temporary = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (temporary == nullptr || ! temporary->convertFromYCbCrPlanes (yPlane, cbPlane, crPlane, subsampling))
            return false;
        takeMemoryFrom (*temporary);
        return true;
    }

    // Every plane must hold what will be read of it. Chroma planes are read
    // over their size in use (their last sample and row repeat beyond it),
    // so that size must cover the visible luma; without subsampling they are
    // read over the Y plane's whole allocated size.
    int fullWidth = 0;
    int fullHeight = 0;
    yPlane->getOriginalSize (fullWidth, fullHeight);
    const int cw = cbPlane->width;
    const int ch = cbPlane->height;
    if (cw != crPlane->width || ch != crPlane->height || cw <= 0 || ch <= 0)
        return false;

    if (subsampling == Subsampling_None)
    {
        for (imageContainer* plane : { cbPlane, crPlane })
        {
            int pw = 0;
            int ph = 0;
            plane->getOriginalSize (pw, ph);
            if (pw < fullWidth || ph < fullHeight)
                return false;
        }
    }
    else
    {
        const int64_t needWidth = subsampling == Subsampling_HalfHeight ? int64_t (cw) : 2 * int64_t (cw);
        const int64_t needHeight = subsampling == Subsampling_HalfWidth ? int64_t (ch) : 2 * int64_t (ch);
        if (needWidth < yPlane->width || needHeight < yPlane->height)
            return false;
    }

    if (! create (PixelType_RGB, fullWidth, fullHeight, false))
        return false;

    // The caller's planes are used as they are, or replaced by upsampled
    // temporaries held here (the caller's own references are left alone).
    qn_ptr<imageContainer> cbUpsampled;
    qn_ptr<imageContainer> crUpsampled;
    imageContainer* cbUsed = cbPlane;
    imageContainer* crUsed = crPlane;
    if (subsampling != Subsampling_None)
    {
        if (! upsampleChroma (cbPlane, subsampling, yPlane, cbUpsampled) || ! upsampleChroma (crPlane, subsampling, yPlane, crUpsampled))
            return false;
        cbUsed = cbUpsampled.get();
        crUsed = crUpsampled.get();
    }

    uint8_t* yData = nullptr;
    uint8_t* cbData = nullptr;
    uint8_t* crData = nullptr;
    int yStep = 0;
    int cbStep = 0;
    int crStep = 0;
    yPlane->lock (yData, yStep);
    cbUsed->lock (cbData, cbStep);
    crUsed->lock (crData, crStep);

    const bool stepsAgree = yStep == cbStep && yStep == crStep;
    if (stepsAgree)
        qn_imaging::ycbcrToRgb_8u (yData, yStep, cbData, cbStep, crData, crStep, data, step, fullWidth, fullHeight);

    crUsed->unlock();
    cbUsed->unlock();
    yPlane->unlock();

    if (! stepsAgree)
        return false;

    crop (yPlane->width, yPlane->height);
    return true;
}

bool imageContainer::resizeFrom (imageContainer* source, int x, int y, int w, int h,
                                 int destinationWidth, int destinationHeight, int method)
{
    qn_imaging::ResampleFilter filter;
    switch (method)
    {
        case ResizeMethod_Nearest: filter.kernel = qn_imaging::ResampleKernel::Nearest; break;
        case ResizeMethod_Linear: filter.kernel = qn_imaging::ResampleKernel::Linear; break;
        case ResizeMethod_Cubic: filter.kernel = qn_imaging::ResampleKernel::Cubic; filter.b = 1.0; filter.c = 0.0; break;
        case ResizeMethod_Super: filter.kernel = qn_imaging::ResampleKernel::Super; break;
        default: return false;
    }

    if (source == nullptr || source->data == nullptr)
        return false;
    if (w <= 0 || h <= 0 || destinationWidth <= 0 || destinationHeight <= 0 || x < 0 || y < 0)
        return false;

    // The rectangle may reach into a cropped-off margin (placeholders cut
    // from edge tiles do), but never past the memory.
    int sourceWidth = 0;
    int sourceHeight = 0;
    source->getOriginalSize (sourceWidth, sourceHeight);
    if (int64_t (x) + w > sourceWidth || int64_t (y) + h > sourceHeight)
        return false;

    int channelCount = 0;
    bool sixteen = false;
    switch (source->type)
    {
        case PixelType_8u_C1: case PixelType_Gray: case PixelType_PlaneY: case PixelType_PlaneCb: case PixelType_PlaneCr:
            channelCount = 1; break;
        case PixelType_BGR: case PixelType_YCbCr: case PixelType_RGB:
            channelCount = 3; break;
        case PixelType_ABGR: case PixelType_RGBA:
            channelCount = 4; break;
        case PixelType_Gray16:
            channelCount = 1; sixteen = true; break;
        case PixelType_RGB16:
            channelCount = 3; sixteen = true; break;
        default:
            return false;
    }

    if (source == this)
    {
        if (refuseWhileLocked())
            return false;
        auto temporary = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (temporary == nullptr
             || ! temporary->resizeFrom (this, x, y, w, h, destinationWidth, destinationHeight, method))
            return false;
        takeMemoryFrom (*temporary);
        return true;
    }

    if (! create (source->type, destinationWidth, destinationHeight, false))
        return false;

    uint8_t* sourceData = nullptr;
    int sourceStep = 0;
    source->lock (sourceData, sourceStep);

    const size_t bytesPerSample = sixteen ? 2 : 1;
    const uint8_t* first = sourceData + static_cast<ptrdiff_t> (y) * sourceStep
                           + static_cast<size_t> (x) * static_cast<size_t> (channelCount) * bytesPerSample;
    const bool done = sixteen
        ? qn_imaging::resample16u (reinterpret_cast<const uint16_t*> (first), sourceStep, w, h,
                                   reinterpret_cast<uint16_t*> (data), step, destinationWidth, destinationHeight,
                                   channelCount, filter)
        : qn_imaging::resample8u (first, sourceStep, w, h, data, step, destinationWidth, destinationHeight,
                                  channelCount, filter);

    source->unlock();
    return done;
}
