/*
 * Moves the samples of one JPEG colour component between a plane container and a staging container
 * whose row pointers libjpeg's raw-data calls read or write. setupPlaneBuffer sizes the staging to
 * whole 8 x 8 blocks and must run before any fill or drain. fillPlaneBufferFromPlane copies plane
 * rows to the staging's top for encoding and pads the edges by repetition. drainPlaneBufferToPlane
 * copies staged rows out for decoding and tracks rowsTaken within the current unit.
 * compressRawPlanes drives the fill side over three planes a unit at a time, and
 * resampleChromaPlane converts a chroma plane between subsampling codes by copying, by a fixed
 * 8-bit downsampler or by a cubic resize.
 */
#include "codecs/qn_jpeg_planes.h"

#include "platform/qn_chroma.h"
#include "platform/qn_imaging.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Image rows converted to one component's rows: rows x v / vmax, rounded
    // up, when the component is subsampled vertically.
    int componentRows (const ComponentPlaneBuffer& buffer, int imageRows)
    {
        const int v = buffer.component.v_samp_factor;
        const int vmax = buffer.maxVSampling;
        // Equal factors mean no vertical subsampling, and a vmax of 0 or less would divide by
        // zero, so in both cases the image rows pass through unchanged.
        if (v == vmax || vmax <= 0)
            return imageRows;
        // Example: 16 image rows with v 1 and vmax 2 give (16 + 1) / 2 = 8, and 15 rows give 8 as
        // well because the partial row is rounded up.
        return static_cast<int> ((int64_t (imageRows) * v + vmax - 1) / vmax);
    }

    int stagingWidth (const ComponentPlaneBuffer& buffer)
    {
        // This is 0 before setup and after release, which makes fill skip its copy.
        return buffer.staging ? buffer.staging->getWidth() : 0;
    }
}

ComponentPlaneBuffer::~ComponentPlaneBuffer()
{
    releasePlaneBuffer (*this);
}

void releasePlaneBuffer (ComponentPlaneBuffer& buffer)
{
    // Clearing the pointers before resetting the staging leaves no pointer into released staging.
    // With valid false, fill and drain return 0 until the next setup.
    buffer.rows.clear();
    buffer.rows.shrink_to_fit();
    buffer.staging.reset();
    buffer.valid = false;
}

bool setupPlaneBuffer (ComponentPlaneBuffer& buffer, int unitLines, int planeType, int maxVSampling,
                       const jpeg_component_info* component)
{
    // Every call starts from an empty buffer, so a failed setup keeps no staging or counters from
    // an earlier component.
    releasePlaneBuffer (buffer);
    buffer.lastUnit = false;
    buffer.rowsTaken = 0;
    buffer.rowsFilled = 0;
    buffer.totalRows = 0;
    buffer.rowsPerUnit = 0;
    buffer.rowsInLastUnit = 0;
    buffer.width = 0;
    std::memset (&buffer.component, 0, sizeof (buffer.component));

    // A null component leaves the buffer empty but still succeeds; a grey image sets up its two
    // chroma buffers this way.
    if (component == nullptr)
        return true;

    // JPEG allows sampling factors 1 to 4; anything else did not come from a
    // header the library accepted.
    const int v = component->v_samp_factor;
    // A maxVSampling below v would make rowsPerUnit exceed unitLines, and a zero width would give
    // a staging with no columns.
    if (v < 1 || v > 4 || maxVSampling < v || unitLines <= 0 || component->downsampled_width == 0
         || component->width_in_blocks == 0)
        return false;

    buffer.component = *component;
    buffer.maxVSampling = maxVSampling;
    buffer.width = static_cast<int> (component->downsampled_width);

    // Example: unitLines 16 with v 1 and maxVSampling 2 gives 8 component rows per unit. The max
    // keeps at least 1 row.
    buffer.rowsPerUnit = std::max (1, static_cast<int> (int64_t (v) * unitLines / maxVSampling));
    const int remainder = static_cast<int> (component->downsampled_height % static_cast<JDIMENSION> (buffer.rowsPerUnit));
    // Example: a downsampled height of 100 with 8 rows per unit leaves 4 rows in the last unit; a
    // height that divides evenly leaves a full last unit.
    buffer.rowsInLastUnit = remainder != 0 ? remainder : buffer.rowsPerUnit;

    // The library transfers whole blocks: width_in_blocks x 8 samples a row
    // and v x 8 rows a unit, beyond the component's own size.
    const int64_t blockWidth = int64_t (component->width_in_blocks) * DCTSIZE;
    const int64_t rowsWide = std::max<int64_t> (buffer.width, blockWidth);
    const int64_t blockRows = int64_t (DCTSIZE) * v;
    // rowsPerUnit is rounded up to a multiple of v x 8: 8 rows per unit at v 2 gives 16 staging
    // rows.
    const int64_t stagingRows = (buffer.rowsPerUnit + blockRows - 1) / blockRows * blockRows;
    // Both values become int sizes for create, so larger values fail here instead of wrapping.
    if (rowsWide > INT32_MAX || stagingRows > INT32_MAX)
        return false;

    buffer.staging = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (! buffer.staging || ! buffer.staging->create (planeType, static_cast<int> (rowsWide),
                                                      static_cast<int> (stagingRows), false))
    {
        // Release keeps the rule that false leaves the buffer empty.
        releasePlaneBuffer (buffer);
        return false;
    }

    uint8_t* data = nullptr;
    int step = 0;
    buffer.staging->lock (data, step);
    // libjpeg uses these pointers directly. They are spaced by the container's step, and setup is
    // the only place the staging is made.
    buffer.rows.resize (static_cast<size_t> (stagingRows));
    for (size_t i = 0; i < buffer.rows.size(); ++i)
        buffer.rows[i] = data + static_cast<ptrdiff_t> (i) * step;
    buffer.staging->unlock();

    buffer.valid = true;
    return true;
}

int fillPlaneBufferFromPlane (imageContainer* plane, ComponentPlaneBuffer& buffer, int firstRow, int unitLines)
{
    if (! buffer.valid || plane == nullptr || ! plane->isAllocated() || firstRow < 0)
        return 0;

    // The rows one raw-data write takes from this component.
    const int wanted = std::min (componentRows (buffer, unitLines), static_cast<int> (buffer.rows.size()));
    const int wide = stagingWidth (buffer);
    const int copyWidth = std::min (plane->getWidth(), wide);
    const int available = plane->getHeight() - firstRow;
    // available goes negative once firstRow passes the plane's end; the max clamps count to 0.
    const int count = std::max (0, std::min (wanted, available));

    // A plane shorter than the image (its rows all taken already) still
    // gives its last row rather than whatever the staging held before.
    const int sourceRow = count > 0 ? firstRow : plane->getHeight() - 1;
    // copied is at least 1, so the padding below always has a source row.
    const int copied = count > 0 ? count : 1;

    // sourceRow is -1 only for a plane of height 0, and then nothing is staged.
    if (wanted > 0 && copyWidth > 0 && sourceRow >= 0)
    {
        // A failed copy returns 0 and leaves rowsFilled and totalRows unchanged.
        if (! plane->copyDataTo (buffer.rows[0], sourceRow, copied, copyWidth, buffer.staging->getStep()))
            return 0;

        // Columns the blocks cover beyond the plane repeat its last column.
        if (copyWidth < wide)
            for (int r = 0; r < copied; ++r)
                std::memset (buffer.rows[r] + copyWidth, buffer.rows[r][copyWidth - 1],
                             static_cast<size_t> (wide - copyWidth));

        // Rows beyond the plane's end repeat its last row.
        for (int r = copied; r < wanted; ++r)
            std::memcpy (buffer.rows[r], buffer.rows[copied - 1], static_cast<size_t> (wide));
    }

    buffer.rowsFilled = count;
    // Padding rows are not counted. compressRawPlanes passes totalRows back as a chroma plane's
    // next firstRow.
    buffer.totalRows += count;
    return count;
}

int drainPlaneBufferToPlane (uint8_t* destination, int destinationStep, int unitLines, ComponentPlaneBuffer& buffer)
{
    if (! buffer.valid || destination == nullptr)
        return 0;

    // In the last unit only rowsInLastUnit rows are image data, so the staged padding past them is
    // never drained.
    const int unitRows = buffer.lastUnit ? buffer.rowsInLastUnit : buffer.rowsPerUnit;
    int count = std::min (componentRows (buffer, unitLines), unitRows - buffer.rowsTaken);
    // Example: 8 rows per unit with 6 taken and 16 image rows asked at v 1 of vmax 2 gives min(8,
    // 2) = 2.
    count = std::min (count, static_cast<int> (buffer.rows.size()) - buffer.rowsTaken);
    if (count <= 0)
        return 0;

    // Reading starts where the previous drain stopped, and only the component's width is copied,
    // so the block padding columns stay behind.
    if (! buffer.staging->copyDataTo (destination, buffer.rowsTaken, count, buffer.width, destinationStep))
        return 0;

    buffer.rowsTaken += count;
    buffer.totalRows += count;
    return count;
}

//==============================================================================

bool compressRawPlanes (j_compress_ptr cinfo, imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane)
{
    imageContainer* const planes[3] = { yPlane, cbPlane, crPlane };
    for (imageContainer* plane : planes)
        if (plane == nullptr || ! plane->isAllocated())
            return false;
    // Three row arrays are always passed to the write, so fewer components cannot be staged.
    if (cinfo->num_components < 3 || cinfo->comp_info == nullptr || cinfo->max_v_samp_factor < 1)
        return false;

    // Example: max_v_samp_factor 2 gives 16 image rows per write.
    const int unitLines = DCTSIZE * cinfo->max_v_samp_factor;

    // Staging for one raw-data write each: it is refilled from its top for
    // every unit.
    ComponentPlaneBuffer buffers[3];
    for (int i = 0; i < 3; ++i)
        if (! setupPlaneBuffer (buffers[i], unitLines, PixelType_PlaneY + i, cinfo->max_v_samp_factor, &cinfo->comp_info[i]))
            return false;

    // Rows and columns beyond a crop hold the pixels that pad a partial MCU;
    // they are encoded from the stored data, then the crop is restored.
    int widths[3], heights[3];
    bool wasCropped[3];
    for (int i = 0; i < 3; ++i)
    {
        // Sizes are read before uncrop so that restoreCrops can put back the crops that were set.
        widths[i] = planes[i]->getWidth();
        heights[i] = planes[i]->getHeight();
        wasCropped[i] = planes[i]->isCropped();
        planes[i]->uncrop();
    }

    // Both the normal and the exceptional exit run this, so callers never see the planes left
    // uncropped.
    auto restoreCrops = [&]
    {
        for (int i = 0; i < 3; ++i)
            if (wasCropped[i])
                planes[i]->crop (widths[i], heights[i]);
    };

    try
    {
        while (cinfo->next_scanline < cinfo->image_height)
        {
            // Luma starts at next_scanline. Chroma rows are subsampled and cannot use it, so each
            // chroma plane continues at its own totalRows.
            fillPlaneBufferFromPlane (yPlane, buffers[0], static_cast<int> (cinfo->next_scanline), unitLines);
            fillPlaneBufferFromPlane (cbPlane, buffers[1], static_cast<int> (buffers[1].totalRows), unitLines);
            fillPlaneBufferFromPlane (crPlane, buffers[2], static_cast<int> (buffers[2].totalRows), unitLines);

            JSAMPARRAY data[3] = { buffers[0].rowPointers(), buffers[1].rowPointers(), buffers[2].rowPointers() };
            if (jpeg_write_raw_data (cinfo, data, static_cast<JDIMENSION> (unitLines)) == 0)
                break;  // only a suspending destination returns 0, and ours never suspends
        }
    }
    catch (...)
    {
        restoreCrops();
        throw;
    }

    restoreCrops();
    return true;
}

//==============================================================================

bool resampleChromaPlane (imageContainer* source, imageContainer* destination, int fromCode, int toCode)
{
    // The codes must differ and lie in 1..4.
    if (source == nullptr || destination == nullptr || fromCode == toCode
         || fromCode < 1 || fromCode > 4 || toCode < 1 || toCode > 4 || ! source->isAllocated())
        return false;

    const int w = source->getWidth();
    const int h = source->getHeight();
    const int halfW = (w + 1) / 2;
    const int halfH = (h + 1) / 2;

    int newW = w, newH = h;
    double scaleX = 1.0, scaleY = 1.0;
    bool copy = false;

    // fromCode * 10 + toCode gives each ordered pair its own case; for example, 1 to 4 is 14.
    switch (fromCode * 10 + toCode)
    {
        // A 1-wide plane stays 1 wide ((1 + 1) / 2 = 1), so copying replaces resampling.
        case 12: newW = halfW; scaleX = 0.5; copy = w == 1; break;
        case 13: newH = halfH; scaleY = 0.5; copy = h == 1; break;
        case 14:
            newW = halfW; newH = halfH;
            // A side of 1 keeps scale 1.0 because halving leaves it at 1.
            scaleX = w == 1 ? 1.0 : 0.5;
            scaleY = h == 1 ? 1.0 : 0.5;
            copy = w == 1 && h == 1;
            break;
        case 21: newW = 2 * w; scaleX = 2.0; break;
        case 23: newW = 2 * w; newH = halfH; scaleX = 2.0; scaleY = h == 1 ? 1.0 : 0.5; break;
        case 24: newH = halfH; scaleY = 0.5; copy = h == 1; break;
        case 31: newH = 2 * h; scaleY = 2.0; break;
        case 32: newW = halfW; newH = 2 * h; scaleX = w == 1 ? 1.0 : 0.5; scaleY = 2.0; break;
        case 34: newW = halfW; scaleX = 0.5; copy = w == 1; break;
        case 41: newW = 2 * w; newH = 2 * h; scaleX = 2.0; scaleY = 2.0; break;
        case 42: newH = 2 * h; scaleY = 2.0; break;
        case 43: newW = 2 * w; scaleX = 2.0; break;
        default: return false;
    }

    if (! destination->create (source->getType(), newW, newH, false))
        return false;

    // Copy is set only when the new sizes equal the old ones.
    if (copy)
    {
        uint8_t* out = nullptr;
        int outStep = 0;
        destination->lock (out, outStep);
        const bool copied = source->copyDataTo (out, 0, h, w, outStep);
        destination->unlock();
        return copied;
    }

    // The 8-bit routines handle only single-channel planes halved in width, or in both directions.
    // Every other case goes to the cubic resize.
    if (scaleX == 0.5 && (scaleY == 0.5 || scaleY == 1.0) && source->getBitsPerChannel() == 8
         && source->getChannels() == 1)
    {
        uint8_t* in = nullptr;
        uint8_t* out = nullptr;
        int inStep = 0, outStep = 0;
        source->lock (in, inStep);
        destination->lock (out, outStep);
        if (scaleY == 0.5)
            qn_imaging::downsampleChroma2x2_8u (in, inStep, w, h, out, outStep);
        else
            qn_imaging::downsampleChroma2x1_8u (in, inStep, w, h, out, outStep);
        destination->unlock();
        source->unlock();
        return true;
    }

    return destination->resizeFrom (source, 0, 0, w, h, newW, newH, ResizeMethod_Cubic);
}
