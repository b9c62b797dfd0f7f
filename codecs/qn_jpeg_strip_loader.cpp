/*
 * Decodes a JPEG from a stream in bands of at most maximumRows rows, either as interleaved pixels
 * through jpeg_read_scanlines or as Y, Cb and Cr planes through raw-data reads staged in
 * ComponentPlaneBuffers. readFileInfo reads the header for getSize. startRows or startPlanes then
 * rewinds the stream, restarts the decompressor and checks that the size still matches, and state
 * records whether readRows or readPlanes may follow. Every library error goes through fail, which
 * returns state to Created, so a new start is needed before reading again.
 */
#include "codecs/qn_jpeg_loader.h"

#include "codecs/qn_jpeg_read.h"
#include "core/qn_report.h"

#include <algorithm>

qn_JPEGStripLoader::qn_JPEGStripLoader (qn_stream* s, const qn_jpeg_size_limit& limit)
    : stream (s), sizeLimit (limit)
{
}

qn_JPEGStripLoader::~qn_JPEGStripLoader()
{
    for (ComponentPlaneBuffer& buffer : planes)
        releasePlaneBuffer (buffer);
    releaseRewoundStream (stream);
}

void qn_JPEGStripLoader::readFileInfo()
{
    if (stream)
        runJpegOnStream (stream.get(), [&] (jpeg_decompress_struct& cinfo) { return info.readHeader (&cinfo); });
}

qn_size_pair qn_JPEGStripLoader::getSize()
{
    if (! stream || ! info.isValid())
        return { 0, 0 };
    // The 0 x 0 pair marks the cache as unset, so a header reporting 0 x 0 is asked for again on
    // each call.
    if (cachedWidth == 0 && cachedHeight == 0)
    {
        cachedWidth = info.getSize().first;
        cachedHeight = info.getSize().second;
    }
    return { cachedWidth, cachedHeight };
}

void qn_JPEGStripLoader::fail()
{
    // After a library error the object is already destroyed; the next start
    // makes it again.
    destroyJpegCodec (decompressor.common());
    state = State::Created;
}

bool qn_JPEGStripLoader::startDecompressor (int maximumRows)
{
    // Dropping to Created first leaves no read method usable after a start that fails.
    state = State::Created;
    getSize();
    if (cachedHeight == 0 || maximumRows <= 0 || ! sizeLimit.allows (cachedWidth, cachedHeight))
        return false;

    // Example: a 1000-row image with maximumRows 256 reads three bands of 256 and then one of 232.
    rowsPerCall = std::min (cachedHeight, maximumRows);
    rowsRead = 0;
    stream->seek64 (0, Stream_FromStart);
    // The library's default error exit ends the process: this object gets
    // the throwing one like every other.
    if (! initJpegDecompressor (decompressor))
        return false;

    try
    {
        setJpegStreamSource (&decompressor.cinfo, stream.get());
        // Passing FALSE lets a tables-only stream return a different code instead of erroring, and
        // that code is rejected here.
        if (jpeg_read_header (&decompressor.cinfo, FALSE) != JPEG_HEADER_OK)
        {
            fail();
            return false;
        }
    }
    catch (...)
    {
        fail();
        return false;
    }

    // The stream must still be the image the file information describes.
    if (decompressor.cinfo.image_width != static_cast<JDIMENSION> (cachedWidth)
         || decompressor.cinfo.image_height != static_cast<JDIMENSION> (cachedHeight))
    {
        fail();
        return false;
    }
    return true;
}

bool qn_JPEGStripLoader::startRows (int mode, int maximumRows, int type)
{
    if (! stream)
    {
        qn_report ("JPEGStripLoader stream is not open\n");
        return false;
    }
    if (mode != 0)
        return false;
    outputType = type;
    const int channels = jpegOutputChannelsFor (type);
    if (channels == 0 || ! startDecompressor (maximumRows))
        return false;

    try
    {
        // The colour space must be set after the header and before start_decompress.
        decompressor.cinfo.out_color_space = jpegColorSpaceFor (type);
        jpeg_start_decompress (&decompressor.cinfo);
    }
    catch (...)
    {
        fail();
        return false;
    }
    // A library that cannot produce the asked type's sample count is refused.
    if (decompressor.cinfo.output_components != channels)
    {
        fail();
        return false;
    }
    state = State::Rows;
    return true;
}

bool qn_JPEGStripLoader::readRows (int& outRowsRead, imageContainer* destination)
{
    if (state != State::Rows || destination == nullptr)
        return false;

    const int n = std::min (rowsPerCall, cachedHeight - rowsRead);
    if (n <= 0)
    {
        // Past the last row: an empty band, the container untouched.
        outRowsRead = rowsRead;
        return true;
    }

    // The band is re-created for every call at n rows, and cleared so that any unread rows hold no
    // stale data.
    if (! destination->create (outputType, cachedWidth, n, false))
        return false;
    destination->clear();

    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    {
        // The lock releases on every return in this block, including the false returns inside the
        // loop.
        ContainerLock lock (destination);
        try
        {
            for (int i = 0; i < n; ++i)
            {
                if (cinfo.output_scanline >= cinfo.output_height)
                    return false;
                JSAMPROW row = lock.data + static_cast<ptrdiff_t> (lock.step) * i;
                // One row per call puts each row at its own stride in the destination.
                if (jpeg_read_scanlines (&cinfo, &row, 1) != 1)
                    return false;
            }
        }
        catch (...)
        {
            fail();
            return false;
        }
    }

    rowsRead += n;
    outRowsRead = rowsRead;
    return true;
}

bool qn_JPEGStripLoader::startPlanes (int mode, int maximumRows)
{
    if (! stream)
    {
        qn_report ("JPEGStripLoader stream is not open\n");
        return false;
    }
    if (mode != 0 || ! startDecompressor (maximumRows))
        return false;

    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    // Grey or three components: the raw-data calls write one row array per
    // component, and we stage three.
    if (cinfo.num_components != 1 && cinfo.num_components != 3)
    {
        fail();
        return false;
    }

    try
    {
        cinfo.raw_data_out = TRUE;
        // The output dimensions computed here give min_DCT_scaled_size, which sets unitLines
        // below.
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.out_color_space = cinfo.num_components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
        jpeg_calc_output_dimensions (&cinfo);
        jpeg_start_decompress (&cinfo);
    }
    catch (...)
    {
        fail();
        return false;
    }

    outputType = PixelType_YCbCr;
    // Example: max_v_samp_factor 2 at scaled size 8 gives 16 image rows for each raw-data read.
    unitLines = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
    const bool chroma = cinfo.num_components >= 2;
    if (! setupPlaneBuffer (planes[0], unitLines, PixelType_PlaneY, cinfo.max_v_samp_factor, &cinfo.comp_info[0])
         || ! setupPlaneBuffer (planes[1], unitLines, PixelType_PlaneCb, cinfo.max_v_samp_factor, chroma ? &cinfo.comp_info[1] : nullptr)
         || ! setupPlaneBuffer (planes[2], unitLines, PixelType_PlaneCr, cinfo.max_v_samp_factor, chroma ? &cinfo.comp_info[2] : nullptr))
    {
        fail();
        return false;
    }

    state = State::Planes;
    // The first unit is read at once so readPlanes starts with rows staged. That unit is the last
    // when it covers the whole image.
    return readUnit (unitLines >= cachedHeight);
}

bool qn_JPEGStripLoader::readUnit (bool lastUnit)
{
    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    // A grey image passes only row array 0; the other two stay null.
    const int staged = cinfo.num_components >= 3 ? 3 : 1;
    JSAMPARRAY rows[3] = {};
    for (int i = 0; i < staged; ++i)
    {
        planes[i].lastUnit = lastUnit;
        // Resetting rowsTaken lets drains start at the new unit's top, and lastUnit limits them to
        // rowsInLastUnit.
        planes[i].rowsTaken = 0;
        rows[i] = planes[i].rowPointers();
    }

    try
    {
        // Anything short of unitLines counts as failure.
        return jpeg_read_raw_data (&cinfo, rows, static_cast<JDIMENSION> (unitLines)) == static_cast<JDIMENSION> (unitLines);
    }
    catch (...)
    {
        fail();
        return false;
    }
}

bool qn_JPEGStripLoader::readPlanes (int& outRowsRead, imageContainer* y, imageContainer* cb, imageContainer* cr)
{
    if (state != State::Planes || y == nullptr)
        return false;

    const int n = std::min (rowsPerCall, cachedHeight - rowsRead);
    if (n <= 0)
    {
        outRowsRead = rowsRead;
        return true;
    }

    // Each plane of the band: luma n rows, chroma n rows in its own sampling.
    imageContainer* targets[3] = { y, cb, cr };
    ContainerLock locks[3];
    int heights[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        if (targets[i] == nullptr || ! planes[i].valid)
            continue;
        int rows = n;
        const int v = planes[i].component.v_samp_factor;
        const int vmax = planes[i].maxVSampling;
        if (i > 0 && v != vmax && vmax > 0)
            rows = static_cast<int> ((int64_t (n) * v + vmax - 1) / vmax);
        if (! targets[i]->create (PixelType_PlaneY + i, planes[i].width, rows, false))
            return false;
        heights[i] = rows;
        locks[i].take (targets[i]);
    }

    int delivered = 0;
    int chromaRows[3] = {};
    while (delivered < n)
    {
        // A new unit is read only once luma has drained its unit. The unit is flagged last when it
        // reaches the image's end.
        if (planes[0].rowsTaken >= planes[0].rowsPerUnit
             && ! readUnit (unitLines + rowsRead >= cachedHeight))
            return false;

        const int taken = drainIntoPlane (planes[0], locks[0], heights[0], delivered, n - delivered);
        // No luma rows mean the plane is full or the unit is empty, so the loop stops.
        if (taken == 0)
            break;
        for (int i = 1; i < 3; ++i)
            if (locks[i].data != nullptr)
                chromaRows[i] += drainIntoPlane (planes[i], locks[i], heights[i], chromaRows[i], n - delivered);
        delivered += taken;
        rowsRead += taken;
    }

    outRowsRead = rowsRead;
    return true;
}
