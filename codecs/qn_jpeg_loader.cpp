#include "codecs/qn_jpeg_loader.h"

#include "codecs/qn_jpeg_read.h"

#include <algorithm>
#include <new>

//==============================================================================
// File information

bool qn_JPEGFileInfo::readHeader (j_decompress_ptr cinfo)
{
    if (jpeg_read_header (cinfo, FALSE) != JPEG_HEADER_OK)
        return false;

    valid = true;
    subsampling = Subsampling_Other;
    quality = 0;
    qualityKnown = cinfo->quant_tbl_ptrs[0] == nullptr;
    if (! qualityKnown)
        for (int i = 0; i < 64; ++i)
            luminanceTable[i] = static_cast<uint16_t> (cinfo->quant_tbl_ptrs[0]->quantval[i]);

    // Dots per centimetre become dots per inch, rounded halves up.
    densityX = 0;
    densityY = 0;
    if (cinfo->density_unit == 1)
    {
        densityX = cinfo->X_density;
        densityY = cinfo->Y_density;
    }
    else if (cinfo->density_unit == 2)
    {
        densityX = static_cast<int32_t> ((int64_t (cinfo->X_density) * 254 + 50) / 100);
        densityY = static_cast<int32_t> ((int64_t (cinfo->Y_density) * 254 + 50) / 100);
    }

    colourCode = PixelType_None;
    outputCodes.clear();
    switch (cinfo->jpeg_color_space)
    {
        case JCS_GRAYSCALE: colourCode = PixelType_Gray;  outputCodes = { PixelType_Gray }; break;
        case JCS_RGB:       colourCode = PixelType_RGB;   outputCodes = { PixelType_RGB }; break;
        case JCS_YCbCr:     colourCode = PixelType_YCbCr; outputCodes = { PixelType_YCbCr, PixelType_RGB }; break;
        default: break;
    }

    for (int i = 0; i < cinfo->num_components; ++i)
        componentSizes.emplace_back (static_cast<int32_t> (cinfo->comp_info[i].downsampled_width),
                                     static_cast<int32_t> (cinfo->comp_info[i].downsampled_height));

    const int h = cinfo->max_h_samp_factor;
    const int v = cinfo->max_v_samp_factor;
    if (h == 1 && v == 1)
        subsampling = Subsampling_None;
    else if (h == 2 && v == 1)
        subsampling = Subsampling_HalfWidth;
    else if (h == 1 && v == 2)
        subsampling = Subsampling_HalfHeight;
    else if (h == 2 && v == 2)
        subsampling = Subsampling_HalfBoth;

    width = static_cast<int32_t> (cinfo->image_width);
    height = static_cast<int32_t> (cinfo->image_height);
    sizes.emplace_back (width, height);
    return true;
}

int qn_JPEGFileInfo::getEstimatedQuality() const
{
    if (! qualityKnown)
    {
        quality = estimateJpegQuality (luminanceTable);
        qualityKnown = true;
    }
    return quality;
}

void qn_JPEGFileInfo::printInfo (std::ostream& out) const
{
    if (! valid)
        return;

    if (getEstimatedQuality() != 0)
        out << "Estimated quality " << quality << "\n";

    switch (colourCode)
    {
        case PixelType_YCbCr: out << "YCbCr JPEG\n"; break;
        case PixelType_RGB:   out << "RGB JPEG\n"; break;
        case PixelType_Gray:  out << "Grayscale JPEG\n"; break;
        default: break;
    }

    switch (subsampling)
    {
        case Subsampling_None:       out << "4:4:4 - no downsampling\n"; break;
        case Subsampling_HalfWidth:  out << "4:2:2 - 2:1 horizontal downsampling\n"; break;
        case Subsampling_HalfHeight: out << "Rotated 4:2:2 - 2:1 vertical downsampling\n"; break;
        case Subsampling_HalfBoth:       out << "4:2:0 - 2:1 horizontal and vertical downsampling\n"; break;
        default: break;
    }
}

//==============================================================================
// Whole-image loader

bool createJpegLoader (qn_stream* stream, qn_ptr<qn_JPEGLoader>& out)
{
    out.reset();
    if (stream == nullptr)
        return false;
    auto* loader = new (std::nothrow) qn_JPEGLoader();
    if (loader == nullptr)
        return false;
    loader->addRef();
    loader->setStream (stream);
    out.attach (loader);
    return true;
}

bool qn_JPEGLoader::getFileInfo (qn_ptr<qn_JPEGFileInfo>& out)
{
    if (! stream)
        return false;
    auto* info = new (std::nothrow) qn_JPEGFileInfo();
    if (info == nullptr)
        return false;
    info->addRef();
    out.attach (info);

    return runJpegOnStream (stream.get(), [&] (jpeg_decompress_struct& cinfo) { return info->readHeader (&cinfo); });
}

bool qn_JPEGLoader::createStripLoader (qn_ptr<qn_JPEGStripLoader>& out)
{
    if (! stream)
        return false;
    auto* loader = new (std::nothrow) qn_JPEGStripLoader (stream.get(), sizeLimit);
    if (loader == nullptr)
        return false;
    loader->addRef();
    loader->readFileInfo();
    out.attach (loader);
    return true;
}

bool qn_JPEGLoader::isYCbCr()
{
    if (! stream)
        return false;
    qn_JPEGFileInfo info;
    return runJpegOnStream (stream.get(), [&] (jpeg_decompress_struct& cinfo) {
        return info.readHeader (&cinfo) && info.getColourCode() == PixelType_YCbCr;
    });
}

namespace
{
    // Sets to 0 the 8-bit samples of a rectangle of the container's area in use.
    void zeroRectangle (imageContainer* container, int left, int top, int width, int height, int channels)
    {
        if (width <= 0 || height <= 0)
            return;
        uint8_t* data = nullptr;
        int step = 0;
        container->lock (data, step);
        const uint8_t zeros[4] = {};
        qn_imaging::set8u (zeros, channels, data + static_cast<ptrdiff_t> (top) * step + static_cast<ptrdiff_t> (left) * channels,
                           step, width, height);
        container->unlock();
    }
}

bool qn_JPEGLoader::decode (imageContainer* destination, int type)
{
    if (destination == nullptr || ! stream)
        return false;

    // Only the layouts the library writes directly: its output samples per
    // pixel must be the container's bytes per pixel.
    const int channels = jpegOutputChannelsFor (type);
    if (channels == 0)
        return false;

    // The image's rectangle once the container is ready for it, and the rows
    // of it the library has written.
    int imageWidth = 0;
    int imageHeight = 0;
    JDIMENSION rowsWritten = 0;

    const bool decoded = runJpegOnStream (stream.get(), [&] (jpeg_decompress_struct& cinfo) {
        qn_JPEGFileInfo info;
        if (! info.readHeader (&cinfo))
            return false;

        // The frame is checked before any memory is asked for it.
        const int w = info.getSize().first;
        const int h = info.getSize().second;
        if (! sizeLimit.allows (w, h))
            return false;

        // Decompression starts before the destination is touched: a tile
        // whose tables are missing or whose scan is unusable fails here and
        // leaves the caller's container as it was.
        cinfo.out_color_space = jpegColorSpaceFor (type);
        jpeg_start_decompress (&cinfo);
        if (cinfo.output_components != channels || cinfo.output_width != static_cast<JDIMENSION> (w)
             || cinfo.output_height != static_cast<JDIMENSION> (h))
            return false;

        // A container of another type, too small or with too short rows is
        // made anew at the image's size, which the decode covers whole, so it
        // is not cleared first. A larger one of the type keeps its size, and
        // only what lies outside the image is cleared.
        const int64_t rowBytes = int64_t (w) * channels;
        if (! destination->isAllocated() || destination->getType() != type || destination->getWidth() < w
             || destination->getHeight() < h || destination->getStep() < rowBytes)
        {
            if (! destination->createUncleared (type, w, h, false))
                return false;
        }
        else
        {
            const int fullWidth = destination->getWidth();
            const int fullHeight = destination->getHeight();
            zeroRectangle (destination, w, 0, fullWidth - w, h, channels);
            zeroRectangle (destination, 0, h, fullWidth, fullHeight - h, channels);
        }
        imageWidth = w;
        imageHeight = h;

        // Rows go straight into the container, as many per call as the
        // library hands out at once (two for vertically subsampled chroma),
        // which spares it a copy through its own row buffer.
        ContainerLock lock (destination);
        JSAMPROW rows[4];
        while (cinfo.output_scanline < cinfo.output_height)
        {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION> (4, cinfo.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = lock.data + static_cast<ptrdiff_t> (lock.step) * (first + i);
            if (jpeg_read_scanlines (&cinfo, rows, count) == 0)
                return false;
            rowsWritten = cinfo.output_scanline;
        }
        lock.release();
        jpeg_finish_decompress (&cinfo);
        return true;
    });

    // A decode that stopped part way leaves the rows it did not reach as
    // zeros, never as whatever the memory held before.
    if (! decoded && imageHeight > 0 && static_cast<int> (rowsWritten) < imageHeight)
        zeroRectangle (destination, 0, static_cast<int> (rowsWritten), imageWidth, imageHeight - static_cast<int> (rowsWritten), channels);
    return decoded;
}

bool qn_JPEGLoader::decodePlanes (imageContainer* y, imageContainer* cb, imageContainer* cr)
{
    if (y == nullptr || cb == nullptr || cr == nullptr || ! stream)
        return false;

    return runJpegOnStream (stream.get(), [&] (jpeg_decompress_struct& cinfo) {
        if (jpeg_read_header (&cinfo, FALSE) != JPEG_HEADER_OK)
            return false;
        // Three planes are staged: a frame of another component count
        // would have the library write through row arrays we do not have.
        if (! sizeLimit.allows (cinfo.image_width, cinfo.image_height) || cinfo.num_components != 3)
            return false;

        cinfo.raw_data_out = TRUE;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.out_color_space = JCS_YCbCr;
        jpeg_calc_output_dimensions (&cinfo);
        jpeg_start_decompress (&cinfo);

        const int unitLines = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
        ComponentPlaneBuffer buffers[3];
        imageContainer* planes[3] = { y, cb, cr };
        for (int i = 0; i < 3; ++i)
            if (! setupPlaneBuffer (buffers[i], unitLines, PixelType_PlaneY + i, cinfo.max_v_samp_factor, &cinfo.comp_info[i]))
                return false;

        // Luma keeps the image's height; chroma its own downsampled height.
        ContainerLock locks[3];
        for (int i = 0; i < 3; ++i)
        {
            const jpeg_component_info& c = cinfo.comp_info[i];
            const JDIMENSION rows = i == 0 ? cinfo.image_height : c.downsampled_height;
            if (! planes[i]->create (PixelType_PlaneY + i, static_cast<int> (c.downsampled_width), static_cast<int> (rows), false))
                return false;
            locks[i].take (planes[i]);
        }

        const int height = static_cast<int> (cinfo.image_height);
        int done = 0;
        while (done < height)
        {
            const bool last = done + unitLines >= height;
            JSAMPARRAY rows[3];
            for (int i = 0; i < 3; ++i)
            {
                buffers[i].lastUnit = last;
                buffers[i].rowsTaken = 0;
                rows[i] = buffers[i].rowPointers();
            }
            if (jpeg_read_raw_data (&cinfo, rows, static_cast<JDIMENSION> (unitLines)) == 0)
                return false;

            const int wanted = std::min (unitLines, height - done);
            const int taken = drainIntoPlane (buffers[0], locks[0], planes[0]->getHeight(), buffers[0].totalRows, wanted);
            if (taken == 0)
                break;
            for (int i = 1; i < 3; ++i)
                drainIntoPlane (buffers[i], locks[i], planes[i]->getHeight(), buffers[i].totalRows, wanted);
            done += taken;
        }
        return true;
    });
}
