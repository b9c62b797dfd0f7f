/*
 * Turns the base loader's raw tiles into pixels and creates decoders and loaders. readTile copies
 * an uncompressed or LZW tile from readRawTile row by row into the destination, clearing what lies
 * outside an edge tile's part of the level. JPEG and JPEG 2000 tiles instead go to a decoder built
 * for that call and set to the image's geometry. Entries call ensureChain before using the
 * per-image tables and the per-level tables indexed by firstLevels[image] + level; getPixelType
 * skips it for the first level of a lone image. createSlideLoader and openSlideLoader build a
 * loader holding one reference and keep it only if inspectSlide accepts it.
 */
#include "formats/SVSTileLoader.h"

#include "codecs/qn_j2k_tile_decoder.h"
#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/imageContainer.h"
#include "formats/qn_global.h"
#include "formats/qn_slide_variants.h"

#include <cstring>
#include <new>

namespace
{
    // Bytes of one pixel of the rows that uncompressed and LZW tiles carry.
    int rowPixelBytes (int pixelType)
    {
        // Any type not listed, 8-bit grey among them, counts as one byte; a 256-wide RGB tile
        // therefore has 768-byte rows.
        switch (pixelType)
        {
            case PixelType_BGR: case PixelType_RGB: return 3;
            case PixelType_ABGR: case PixelType_RGBA: return 4;
            case PixelType_Gray16: return 2;
            case PixelType_RGB16: return 6;
            default: return 1;
        }
    }
}

// Reads the JPEG 2000 decoder kind from the global settings once; without settings the member
// keeps its initial value.
SVSTileLoader::SVSTileLoader (qn_stream* s) : SVSRawTileLoader (s)
{
    qn_ptr<qn_global> settings;
    getGlobalSettings (&settings);
    if (settings)
        j2kDecoderKind = settings->getJ2kDecoderKind();
}

SVSTileLoader::~SVSTileLoader() = default;

int SVSTileLoader::getPixelType (int level, int image)
{
    // The first level of a single image is answered without ensureChain; any other request reads
    // the whole chain first.
    if (level > 0 || image != 0 || imageCount > 1)
        ensureChain();
    if (level < 0 || ! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size()
        || ! indexInRange (level, levelCounts[size_t (image)]))
        return PixelType_None;
    return levelPixelType (firstLevels[size_t (image)] + level);
}

void SVSTileLoader::fillGeometry (int image, qn_tile_geometry& geometry) const
{
    // There is no range check on image, so callers validate it first. Each level adds its edge
    // tile size and its grid, in level order.
    geometry.tileWidth = tileSizes[size_t (image)].width;
    geometry.tileHeight = tileSizes[size_t (image)].height;
    geometry.edgeSizes.clear();
    geometry.tileGrids.clear();
    const int first = firstLevels[size_t (image)];
    for (int level = 0; level < levelCounts[size_t (image)]; ++level)
    {
        const auto& edge = edgeSizes[size_t (first + level)];
        const auto& grid = tileGrids[size_t (first + level)];
        geometry.edgeSizes.push_back ({ edge.width, edge.height });
        geometry.tileGrids.push_back ({ grid.width, grid.height });
    }
}

bool SVSTileLoader::hasTileDecoder (int image)
{
    ensureChain();
    if (! indexInRange (image, imageCount) || size_t (image) >= compressions.size())
        return false;
    const int compression = compressions[size_t (image)];
    return compression == TiffCompression_JPEG || compression == TiffCompression_JPEG2000;
}

bool SVSTileLoader::createTileDecoder (qn_ptr<qn_tileDecoder_base>& out, int image)
{
    ensureChain();
    if (! indexInRange (image, imageCount) || size_t (image) >= compressions.size() || size_t (image) >= levelCounts.size())
        return false;
    qn_tile_geometry geometry;
    fillGeometry (image, geometry);

    const int compression = compressions[size_t (image)];
    if (compression == TiffCompression_JPEG2000)
    {
        // adopt takes over the reference that createJ2kTileDecoder returns. This decoder takes its
        // kind from the settings, whereas readTile uses the value read in the constructor.
        qn_ptr<qn_TIFFJ2KTileDecoder> decoder = qn_ptr<qn_TIFFJ2KTileDecoder>::adopt (createJ2kTileDecoder());
        if (! decoder)
            return false;
        decoder->takeDecoderKindFromSettings();
        decoder->setGeometry (geometry);
        out = qn_ptr<qn_tileDecoder_base> (decoder.get());
        return true;
    }
    if (compression == TiffCompression_JPEG)
    {
        qn_ptr<qn_TIFFJPEGTileDecoder> decoder;
        if (! createJpegTileDecoder (decoder))
            return false;
        decoder->setGeometry (geometry);
        out = qn_ptr<qn_tileDecoder_base> (decoder.get());
        return true;
    }
    return false;
}

bool SVSTileLoader::readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType)
{
    ensureChain();
    if (destination == nullptr)
        return false;

    if (isAssociatedLevel (level))
    {
        const auto& d = associatedDirectory (level);
        return d.hasEntries() && decodeAssociatedImage (d, destination, requestedType);
    }

    if (level < 0 || ! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size()
        || ! indexInRange (level, levelCounts[size_t (image)]))
        return false;
    const int absoluteLevel = firstLevels[size_t (image)] + level;
    const auto& grid = tileGrids[size_t (absoluteLevel)];
    // A column past the grid would name a tile of the next row.
    if (x < 0 || y < 0 || x >= grid.width || y >= grid.height)
        return false;

    const int compression = compressions[size_t (image)];
    const auto& tileSize = tileSizes[size_t (image)];
    const auto& edge = edgeSizes[size_t (absoluteLevel)];
    // Only the last column and row use the edge size: with 4 tiles across and an edge width of
    // 100, x = 3 gives width 100 and x = 0 to 2 give the full tile width.
    const int width = x + 1 == grid.width ? edge.width : tileSize.width;
    const int height = y + 1 == grid.height ? edge.height : tileSize.height;

    qn_ptr<qn_raw_tile> raw;
    if (compression == TiffCompression_None || compression == TiffCompression_LZW)
    {
        // The level's pixel type (taken under the lock) gives the rows'
        // layout.
        const int pixelType = levelPixelType (absoluteLevel);
        // Stored YCbCr samples are subsampled blocks, not rows of pixels;
        // copying them as RGB would show wrong colours as a success.
        if (pixelType == PixelType_YCbCr || pixelType == PixelType_None)
            return false;
        if (! readRawTile (x, y, level, image, raw))
            return false;

        // Rows in the raw tile always span a full tile width, so a 256-wide RGB tile steps 768
        // bytes even when only 100 pixels (300 bytes) are copied.
        const int64_t pixelBytes = rowPixelBytes (pixelType);
        const int64_t sourceStep = int64_t (tileSize.width) * pixelBytes;
        const int64_t copyBytes = int64_t (width) * pixelBytes;
        // A stored tile too short for its rows is broken, not partly blank.
        if (sourceStep * height > raw->getByteSize())
            return false;
        // The rows copied cover the tile; only an edge tile's part outside
        // the level is cleared.
        if (! destination->createUncleared (pixelType, tileSize.width, tileSize.height, true))
            return false;
        // The destination is filled at full tile size and cropped afterwards, so its row step may
        // differ from sourceStep.
        uint8_t* target = nullptr;
        int step = 0;
        destination->lock (target, step);
        const uint8_t* source = raw->getData();
        for (int row = 0; row < height; ++row)
        {
            std::memcpy (target + int64_t (row) * step, source + int64_t (row) * sourceStep, size_t (copyBytes));
            std::memset (target + int64_t (row) * step + copyBytes, 0, size_t (sourceStep - copyBytes));
        }
        // Rows below an edge tile's height are cleared across the full source row width.
        for (int row = height; row < tileSize.height; ++row)
            std::memset (target + int64_t (row) * step, 0, size_t (sourceStep));
        destination->unlock();
        if (! destination->crop (width, height))
            return false;
        return destination->convertTo (requestedType);
    }

    if (compression != TiffCompression_JPEG && compression != TiffCompression_JPEG2000)
        return false;   // no decoder for it: never a blank tile reported as read
    if (! readRawTile (x, y, level, image, raw))
        return false;

    qn_tile_geometry geometry;
    fillGeometry (image, geometry);
    bool decoded = false;
    if (compression == TiffCompression_JPEG)
    {
        // A fresh decoder, set to the image's geometry, is built on the stack for each tile.
        qn_TIFFJPEGTileDecoder decoder;
        decoder.setGeometry (geometry);
        // A grey level's tiles come in its own type, as its LZW tiles do:
        // the tile threads ask for that type, and grey does not come back
        // from RGB.
        if (levelPixelType (absoluteLevel) == PixelType_Gray)
            decoder.setOutputType (PixelType_Gray);
        decoded = decoder.decodeTile (x, y, level, raw->getData(), raw->getByteSize(), destination);
    }
    else
    {
        qn_TIFFJ2KTileDecoder decoder;
        decoder.setDecoderKind (j2kDecoderKind);
        decoder.setGeometry (geometry);
        decoded = decoder.decodeTile (x, y, level, raw->getData(), raw->getByteSize(), destination);
    }
    // Success needs both the decode and the conversion to the requested type.
    return decoded && destination->convertTo (requestedType);
}

// The unnamed int is ignored; the thumbnail directory is read while thumbnailLock is held.
bool SVSTileLoader::readThumbnailJpeg (qn_ptr<qn_raw_tile>& out, int)
{
    ensureChain();
    // Always the thumbnail lock first, the loader lock inside it.
    qn_scoped_lock lock (thumbnailLock);
    if (! thumbnailDirectory.hasEntries())
        return false;
    return readAssociatedImage (thumbnailDirectory, out);
}

bool SVSTileLoader::readAssociatedPicture (int level, qn_ptr<qn_raw_tile>& out)
{
    const auto& d = associatedDirectory (level);
    return d.hasEntries() && readAssociatedImage (d, out);
}

// ---------------------------------------------------------------------------

SVSTileLoader* createSlideLoader (qn_stream* stream)
{
    // The returned loader already holds the one reference from addRef. A failed allocation returns
    // nullptr instead of throwing.
    if (stream == nullptr)
        return nullptr;
    auto* loader = new (std::nothrow) SVSTileLoader (stream);
    if (loader != nullptr)
        loader->addRef();
    return loader;
}

bool openSlideLoader (qn_stream* stream, qn_ptr<qn_tileloader_base>* out)
{
    if (stream == nullptr || out == nullptr)
        return false;
    // adopt takes over that reference, so the loader is released when inspectSlide refuses it and
    // shared with out otherwise.
    qn_ptr<SVSTileLoader> loader = qn_ptr<SVSTileLoader>::adopt (createSlideLoader (stream));
    if (! loader || ! inspectSlide (loader.get()))
        return false;   // the holder releases the refused loader
    *out = qn_ptr<qn_tileloader_base> (loader.get());
    return true;
}
