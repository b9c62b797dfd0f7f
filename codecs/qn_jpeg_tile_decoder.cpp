#include "codecs/qn_jpeg_tile_decoder.h"

#include "codecs/qn_jpeg_loader.h"
#include "codecs/qn_jpeg_read.h"
#include "core/qn_report.h"

#include <algorithm>
#include <new>

namespace
{
    // With geometry no tile may be larger than the nominal tile; without,
    // the loader's own picture limit applies.
    qn_jpeg_size_limit limitFor (const qn_tile_geometry& geometry)
    {
        qn_jpeg_size_limit limit;
        if (geometry.hasGeometry())
        {
            limit.maxWidth = std::min (limit.maxWidth, geometry.tileWidth);
            limit.maxHeight = std::min (limit.maxHeight, geometry.tileHeight);
        }
        return limit;
    }

    // The memory stream and loader over one tile's bytes, with the
    // decoder's messages when either cannot be made.
    bool openTileLoader (const uint8_t* data, int byteCount, const qn_tile_geometry& geometry,
                         qn_ptr<qn_stream>& stream, qn_ptr<qn_JPEGLoader>& loader)
    {
        // A count of 0 or less holds no tile (and must never become a huge
        // unsigned stream size); missing data is what the stream refuses.
        if (byteCount <= 0)
            return false;
        if (createMemoryStream (stream, data, static_cast<uint32_t> (byteCount)) != StreamResult_Ok || ! stream)
        {
            qn_report ("Unable to open JPEG memory stream\n");
            return false;
        }
        if (! createJpegLoader (stream.get(), loader))
        {
            qn_report ("Unable to create JPEG tile decoder\n");
            return false;
        }
        loader->setSizeLimit (limitFor (geometry));
        return true;
    }
}

bool createJpegTileDecoder (qn_ptr<qn_TIFFJPEGTileDecoder>& out)
{
    auto* decoder = new (std::nothrow) qn_TIFFJPEGTileDecoder();
    if (decoder == nullptr)
        return false;
    decoder->addRef();
    out.attach (decoder);
    return true;
}

void qn_TIFFJPEGTileDecoder::getEncodedSize (qn_stream* stream, int& outWidth, int& outHeight)
{
    outWidth = 0;
    outHeight = 0;
    if (stream == nullptr)
        return;

    int w = 0, h = 0;
    const bool ok = runJpegOnStream (stream, [&] (jpeg_decompress_struct& cinfo) {
        if (jpeg_read_header (&cinfo, TRUE) != JPEG_HEADER_OK)
            return false;
        w = static_cast<int> (cinfo.image_width);
        h = static_cast<int> (cinfo.image_height);
        return true;
    });
    stream->seek64 (0, Stream_FromStart);
    if (ok)
    {
        outWidth = w;
        outHeight = h;
    }
}

void qn_TIFFJPEGTileDecoder::setOutputType (int pixelType)
{
    if (pixelType == PixelType_RGB || pixelType == PixelType_Gray)
        outputType = pixelType;
}

bool qn_TIFFJPEGTileDecoder::decodeTile (int column, int row, int level, const uint8_t* data, int byteCount,
                                         imageContainer* destination)
{
    if (destination == nullptr)
        return false;

    // A level the geometry does not hold has no edge to crop to.
    int targetWidth = 0, targetHeight = 0;
    if (geometry.hasGeometry() && ! geometry.targetSize (column, row, level, targetWidth, targetHeight))
        return false;

    qn_ptr<qn_stream> stream;
    qn_ptr<qn_JPEGLoader> loader;
    if (! openTileLoader (data, byteCount, geometry, stream, loader))
        return false;

    if (! loader->decode (destination, outputType))
        return false;

    // Only tiles in the last column or row are cropped; the crop is logical
    // and its own result does not change the decode's.
    if (geometry.hasGeometry())
    {
        const qn_tile_extent& grid = geometry.tileGrids[static_cast<size_t> (level)];
        const bool lastColumn = column + 1 == grid.width;
        const bool lastRow = row + 1 == grid.height;
        if (lastRow)
            destination->crop (targetWidth, targetHeight);
        else if (lastColumn)
            destination->crop (targetWidth, geometry.tileHeight);
    }
    return true;
}

bool qn_TIFFJPEGTileDecoder::decodeTilePlanes (int, int, int, const uint8_t* data, int byteCount,
                                               imageContainer* y, imageContainer* cb, imageContainer* cr)
{
    qn_ptr<qn_stream> stream;
    qn_ptr<qn_JPEGLoader> loader;
    if (! openTileLoader (data, byteCount, geometry, stream, loader))
        return false;
    return loader->isYCbCr() && loader->decodePlanes (y, cb, cr);
}
