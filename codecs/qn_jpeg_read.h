#pragma once
// Small pieces the JPEG loaders share: running library calls on a stream
// inside the catch-all handler, a container lock released on every way out,
// and the bounded drain of staged raw rows into a plane.

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_planes.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Holds a container locked until release or destruction, so that an
// exception from the library unlocks it on its way out.
struct ContainerLock
{
    imageContainer* container = nullptr;
    uint8_t* data = nullptr;
    int step = 0;

    ContainerLock() = default;
    explicit ContainerLock (imageContainer* c) { take (c); }
    ~ContainerLock() { release(); }
    ContainerLock (const ContainerLock&) = delete;
    ContainerLock& operator= (const ContainerLock&) = delete;

    void take (imageContainer* c)
    {
        release();
        container = c;
        container->lock (data, step);
    }

    void release()
    {
        if (container != nullptr)
            container->unlock();
        container = nullptr;
    }
};

// Samples per pixel of the interleaved types the library decodes to
// directly (4 RGB, 3 YCbCr, 6 grey); 0 for every other type.
inline int jpegOutputChannelsFor (int type)
{
    return type == PixelType_RGB || type == PixelType_YCbCr ? 3 : (type == PixelType_Gray ? 1 : 0);
}

// Holds the stream for the duration, rewinds it, makes a decompression
// object with the throwing error exit and the stream source, and runs work
// on it inside a catch-all handler: any library error is a false result.
template <typename Work>
bool runJpegOnStream (qn_stream* stream, Work&& work)
{
    qn_ptr<qn_stream> hold (stream);
    if (! hold)
        return false;
    hold->seek64 (0, Stream_FromStart);

    JpegDecompressor decompressor;
    if (decompressor.cinfo.mem == nullptr)
        return false;
    try
    {
        setJpegStreamSource (&decompressor.cinfo, stream);
        return work (decompressor.cinfo);
    }
    catch (...)
    {
        return false;
    }
}

// Copies the rows of the current unit that wantedImageRows image rows ask
// for from the staging into the locked plane (planeHeight rows) from its
// row planeRow on, never past the plane's end. Returns the rows copied.
inline int drainIntoPlane (ComponentPlaneBuffer& buffer, const ContainerLock& lock, int planeHeight, int64_t planeRow,
                           int wantedImageRows)
{
    if (! buffer.valid || lock.data == nullptr || planeRow < 0)
        return 0;

    const int64_t space = int64_t (planeHeight) - planeRow;
    if (space <= 0 || wantedImageRows <= 0)
        return 0;

    // The library's units can promise more component rows than the plane
    // has left (rounding of subsampled heights): ask for no more than fit.
    const int v = buffer.component.v_samp_factor;
    const int vmax = buffer.maxVSampling;
    int64_t componentRows = wantedImageRows;
    if (v != vmax && vmax > 0)
        componentRows = (int64_t (wantedImageRows) * v + vmax - 1) / vmax;
    if (componentRows > space)
        wantedImageRows = static_cast<int> (v != vmax && v > 0 ? space * vmax / v : space);
    if (wantedImageRows <= 0)
        return 0;

    return drainPlaneBufferToPlane (lock.data + static_cast<ptrdiff_t> (lock.step) * planeRow, lock.step,
                                    wantedImageRows, buffer);
}
