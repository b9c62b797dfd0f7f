/*
 * Presents an uncompressed, strip-organised TIFF as a pyramid of fixed-size tiles. open() reads
 * the first directory once under the loader lock, checks that the strips hold every row inside the
 * file, keeps their offsets and byte counts, and builds the levels: level 0 at full size and each
 * further level a quarter of the previous one per side. readTile serves level 0 by copying row
 * spans straight from the strips. Coarser levels are served by reading only the four source rows
 * and columns around each output pixel into a compact image, then shrinking it with the cubic
 * resize. Every file read goes through readRowSpan with the loader lock held, and tiles can be
 * read only after open() has succeeded.
 */
#include "formats/TIFFVirtualTileLoader.h"

#include "codecs/qn_lzw_decode.h"
#include "core/imageContainer.h"
#include "formats/SVSRawTileLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
    // The TIFF PlanarConfiguration tag; value 1 stores the samples of a pixel together in one row.
    constexpr uint16_t kTagPlanarConfiguration = 284;

    // Rows of the file are read in pieces of at most this many bytes, so a
    // very wide image never asks for a row buffer of its whole width.
    constexpr int64_t kReadChunkBytes = int64_t (1) << 20;

    // The cubic resampler shrinks with its own four taps: a tile of a level at
    // scale s needs, per output row and column, only the four source rows and
    // columns around its centre (s * i + s / 2 - 2 ... + 1).
    constexpr int kTaps = 4;

    // Bytes per pixel for the types this loader can deliver (RGB16 is 3 samples of 2 bytes, so 6);
    // 0 makes open() refuse the file.
    int bytesPerPixelOf (int pixelType)
    {
        switch (pixelType)
        {
            case PixelType_Gray: return 1;
            case PixelType_Gray16: return 2;
            case PixelType_RGB: return 3;
            case PixelType_RGB16: return 6;
            default: return 0;
        }
    }

    // Only these types have samples that may need swapping into host byte order.
    bool isSixteenBit (int pixelType)
    {
        return pixelType == PixelType_Gray16 || pixelType == PixelType_RGB16;
    }

    // The entry's first value, or fallback when the entry is absent or its value cannot be read.
    int32_t firstValueOr (const qn_svs_ifdItem_read& entry, int32_t fallback)
    {
        int32_t value = 0;
        return entry.isPresent() && entryValue32 (entry, 0, value) ? value : fallback;
    }

    // Tiles across and down, with a partial tile at the right or bottom counted as a whole one: a
    // width of kTileSize + 1 gives 2 tiles.
    qn_level_size gridFor (qn_level_size size)
    {
        const int64_t t = TIFFVirtualTileLoader::kTileSize;
        return { int32_t ((int64_t (size.width) + t - 1) / t), int32_t ((int64_t (size.height) + t - 1) / t) };
    }
}

TIFFVirtualTileLoader::TIFFVirtualTileLoader (qn_stream* s) : stream (s)
{
}

TIFFVirtualTileLoader::~TIFFVirtualTileLoader() = default;

// The width and height of the last tile column and row: the remainder after whole tiles, or a full
// tile when the length divides evenly (2.5 tiles gives half a tile); a length of 0 or less gives
// 0.
qn_level_size TIFFVirtualTileLoader::edgeSizeFor (qn_level_size size)
{
    auto edge = [] (int32_t length)
    {
        if (length <= 0)
            return 0;
        const int32_t rest = length % kTileSize;
        return rest == 0 ? std::min (length, kTileSize) : rest;
    };
    return { edge (size.width), edge (size.height) };
}

bool TIFFVirtualTileLoader::open()
{
    qn_scoped_lock lock (loaderLock);
    // A non-empty levelSizes means open() already succeeded, so a second call is refused instead
    // of appending a second pyramid.
    if (! stream || ! levelSizes.empty())
        return false;
    reader.setStream (stream.get());
    // The file size is taken once here and bounds every later strip check and read.
    fileSize = reader.streamSize();
    if (fileSize <= 0)
        return false;

    // Only the first directory is used; a file with no first directory is refused.
    if (! readTiffHeader (header, reader) || header.firstDirectoryOffset == 0)
        return false;
    directory.offset = header.firstDirectoryOffset;
    directory.bigTiff = header.bigTiff;
    if (! readDirectory (reader, directory) || directory.tiled)
        return false;
    // Tiles of a tiled file are not strips; one tag alone is a broken file.
    if (findEntry (directory, TiffTag_TileWidth).isPresent() || findEntry (directory, TiffTag_TileLength).isPresent())
        return false;

    const auto& compression = findEntry (directory, TiffTag_Compression);
    // A missing Compression tag refuses the file as well, since the fallback 0 never equals None.
    if (! compression.isPresent() || firstValueOr (compression, 0) != TiffCompression_None)
        return false;

    pixelType = pixelTypeOfDirectory (directory, reader, loaderLock);
    bytesPerPixel = bytesPerPixelOf (pixelType);
    if (bytesPerPixel == 0 || ! hasDeliverablePixels (directory, reader, loaderLock))
    {
        // Reset so that getPixelType reports no pixels for a refused file.
        pixelType = PixelType_None;
        return false;
    }
    // Separate planes are not rows of pixels.
    const auto& planar = findEntry (directory, kTagPlanarConfiguration);
    // The fallback here is 0, so a tag whose value cannot be read refuses the file.
    if (planar.isPresent() && firstValueOr (planar, 0) != 1)
        return false;

    imageWidth = directory.imageWidth;
    imageHeight = directory.imageLength;
    if (imageWidth <= 0 || imageHeight <= 0)
        return false;

    const auto& descriptionEntry = findEntry (directory, TiffTag_ImageDescription);
    // The description is optional; an unreadable one is left empty rather than refusing the file.
    if (descriptionEntry.isPresent() && fetchValues (descriptionEntry, reader, loaderLock) != nullptr)
        description = entryText (descriptionEntry);

    const auto& rowsEntry = findEntry (directory, TiffTag_RowsPerStrip);
    int64_t rows = 0;
    // Unlike the SVS pictures, a missing or unreadable RowsPerStrip refuses the file.
    if (! rowsEntry.isPresent() || ! entryValue64 (rowsEntry, 0, rows))
        return false;
    // 0 cannot be divided by; 2^32-1 (and anything past the height) is one strip.
    rowsPerStrip = std::clamp<int64_t> (rows, 1, imageHeight);

    const auto& offsets = findEntry (directory, TiffTag_StripOffsets);
    const auto& counts = findEntry (directory, TiffTag_StripByteCounts);
    if (! offsets.isPresent() || ! counts.isPresent())
        return false;
    if (fetchValues (offsets, reader, loaderLock) == nullptr || fetchValues (counts, reader, loaderLock) == nullptr)
        return false;
    // Strips needed to cover the height: 1000 rows at 64 per strip gives 16. Any extra stored
    // offsets are ignored.
    const int64_t strips = (int64_t (imageHeight) + rowsPerStrip - 1) / rowsPerStrip;
    if (int64_t (offsets.count) < strips || int64_t (counts.count) < strips)
        return false;
    // The strips must hold the image the header claims, inside the file:
    // each strip its rows of W pixels, the last one the rows that remain.
    // A width or height that the stored strips cannot back would give a
    // grid of tiles that all fail, read again and again by the tile engine.
    const int64_t rowBytes = int64_t (imageWidth) * bytesPerPixel;
    // rowBytes is positive here, because width and bytesPerPixel both are, so the division below
    // is defined; a row longer than the file cannot be stored.
    if (rowBytes > fileSize)
        return false;
    try
    {
        stripOffsets.resize (size_t (strips));
        stripByteCounts.resize (size_t (strips));
    }
    catch (...)
    {
        return false;
    }
    for (int64_t i = 0; i < strips; ++i)
    {
        int64_t offset = 0, count = 0;
        if (! entryValue64 (offsets, i, offset) || ! entryValue64 (counts, i, count) || offset <= 0 || count < 0)
            return false;
        const int64_t rows = std::min (rowsPerStrip, int64_t (imageHeight) - i * rowsPerStrip);
        // The usable bytes of a strip are its count, clipped to the end of the file, and they must
        // hold whole rows. With 3000-byte rows, 64 rows need 192000 bytes, and a count of 191999
        // backs only 63 rows, so the file is refused.
        if (offset > fileSize || rows > std::min (count, fileSize - offset) / rowBytes)
            return false;
        stripOffsets[size_t (i)] = uint64_t (offset);
        stripByteCounts[size_t (i)] = uint64_t (count);
    }

    // Level 0, then a level at every second halving while the last level
    // still has more than four tiles both ways. Level 0 has no more tiles
    // than a tiled level may have.
    qn_level_size size { imageWidth, imageHeight };
    const qn_level_size grid = gridFor (size);
    // Level 0 has the most tiles, so checking it bounds the whole pyramid against the tiled-format
    // limit.
    if (int64_t (grid.width) * grid.height > SVSRawTileLoader::kMaxLevelTiles)
        return false;
    levelSizes.push_back (size);
    tileGrids.push_back (gridFor (size));
    edgeSizes.push_back (edgeSizeFor (size));
    scales.push_back (1);
    totalTiles = int64_t (tileGrids[0].width) * tileGrids[0].height;
    int64_t scale = 1;
    // Each pass halves twice, a quarter per side. A 40×30-tile image gives 10×8 tiles at scale 4,
    // then 3×2 at scale 16, and stops once either direction has 4 tiles or fewer.
    while (tileGrids.back().width > 4 && tileGrids.back().height > 4)
    {
        for (int halving = 0; halving < 2; ++halving)
        {
            size.width /= 2;
            size.height /= 2;
            scale *= 2;
        }
        levelSizes.push_back (size);
        tileGrids.push_back (gridFor (size));
        edgeSizes.push_back (edgeSizeFor (size));
        scales.push_back (int32_t (scale));
        totalTiles += int64_t (tileGrids.back().width) * tileGrids.back().height;
    }

    double horizontal = 0.0, vertical = 0.0;
    resolutionFromTags (directory, reader, loaderLock, horizontal, vertical);
    // A resolution that is no positive finite number is no resolution.
    if (std::isfinite (horizontal) && std::isfinite (vertical) && horizontal > 0.0 && vertical > 0.0)
    {
        resolutionX = horizontal;
        resolutionY = vertical;
    }

#if defined (__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Swapping is needed only for 16-bit samples whose file byte order differs from the host's.
    swap16 = header.littleEndian && isSixteenBit (pixelType);
#else
    swap16 = ! header.littleEndian && isSixteenBit (pixelType);
#endif
    return true;
}

// ---------------------------------------------------------------------------
// Geometry

void TIFFVirtualTileLoader::getResolution (int, double& outHorizontal, double& outVertical)
{
    outHorizontal = resolutionX;
    outVertical = resolutionY;
}

void TIFFVirtualTileLoader::getTileSize (int, int& outWidth, int& outHeight)
{
    outWidth = outHeight = kTileSize;
}

void TIFFVirtualTileLoader::getLevelSizes (int, std::vector<qn_level_size>& out)
{
    out = levelSizes;
}

void TIFFVirtualTileLoader::getTileGrid (int level, int, int& outAcross, int& outDown)
{
    outAcross = outDown = 0;
    // A level out of range reports a 0×0 grid.
    if (! indexInRange (level, int64_t (tileGrids.size())))
        return;
    outAcross = tileGrids[size_t (level)].width;
    outDown = tileGrids[size_t (level)].height;
}

void TIFFVirtualTileLoader::getLevelSize (int level, int, int& outWidth, int& outHeight)
{
    outWidth = outHeight = 0;
    if (! indexInRange (level, int64_t (levelSizes.size())))
        return;
    outWidth = levelSizes[size_t (level)].width;
    outHeight = levelSizes[size_t (level)].height;
}

int TIFFVirtualTileLoader::getPixelType (int, int)
{
    return pixelType;
}

int64_t TIFFVirtualTileLoader::getTotalTileCount (int)
{
    return totalTiles;
}

std::string TIFFVirtualTileLoader::getDescription()
{
    return description;
}

bool TIFFVirtualTileLoader::tileExists (int x, int y, int level, int image)
{
    // Only image 0 has tiles; the level must also exist and the position must lie inside its grid.
    if (x < 0 || y < 0 || image > 0 || ! indexInRange (level, int64_t (tileGrids.size())))
        return false;
    return x < tileGrids[size_t (level)].width && y < tileGrids[size_t (level)].height;
}

// ---------------------------------------------------------------------------
// Tiles

bool TIFFVirtualTileLoader::readRowSpan (int64_t row, int64_t firstColumn, int64_t columns, uint8_t* destination)
{
    // Callers hold loaderLock, which guards the shared reader's seek and read pair. The row's
    // strip and its place in that strip follow from rowsPerStrip: row 130 at 64 rows per strip
    // lies in strip 2, at 2 × rowBytes plus the column offset.
    if (row < 0 || row >= imageHeight || firstColumn < 0 || columns <= 0 || firstColumn + columns > imageWidth)
        return false;
    const int64_t strip = row / rowsPerStrip;
    if (strip >= int64_t (stripOffsets.size()))
        return false;
    // Rows are W pixels long whatever the first strip's byte count says.
    const int64_t rowBytes = int64_t (imageWidth) * bytesPerPixel;
    const int64_t inStrip = (row % rowsPerStrip) * rowBytes + firstColumn * bytesPerPixel;
    const int64_t length = columns * bytesPerPixel;
    const uint64_t stripOffset = stripOffsets[size_t (strip)];
    // The span must lie within both the strip's stored byte count and the file, even though open()
    // already checked whole strips.
    if (stripOffset == 0 || uint64_t (inStrip + length) > stripByteCounts[size_t (strip)])
        return false;
    if (stripOffset > uint64_t (fileSize) || uint64_t (inStrip + length) > uint64_t (fileSize) - stripOffset)
        return false;
    return reader.seekTo (stripOffset + uint64_t (inStrip)) && reader.readBytes (destination, uint64_t (length));
}

bool TIFFVirtualTileLoader::readTile (int x, int y, int level, int image, imageContainer* destination, int requestedType)
{
    (void) image;
    // The image argument is ignored because tileExists is asked about image 0.
    if (destination == nullptr || ! indexInRange (level, int64_t (levelSizes.size())))
        return false;
    if (! tileExists (x, y, level, 0))
        return false;   // a position past the grid would read past the image
    // Conversion runs only when the read succeeded, on the native pixel type filled in by the
    // read.
    return level == 0 ? readLevelZeroTile (x, y, destination) && destination->convertTo (requestedType)
                      : readReducedTile (x, y, level, destination) && destination->convertTo (requestedType);
}

bool TIFFVirtualTileLoader::readLevelZeroTile (int x, int y, imageContainer* destination)
{
    const int64_t x0 = int64_t (x) * kTileSize;
    const int64_t y0 = int64_t (y) * kTileSize;
    const int width = int (std::min<int64_t> (kTileSize, imageWidth - x0));
    const int height = int (std::min<int64_t> (kTileSize, imageHeight - y0));
    if (width <= 0 || height <= 0)
        return false;
    // The full tile is created first so that padding rows and columns exist; it is cropped to the
    // real width and height at the end.
    if (! destination->create (pixelType, kTileSize, kTileSize, true))
        return false;

    uint8_t* data = nullptr;
    int step = 0;
    destination->lock (data, step);
    bool ok = true;
    {
        // The lock covers only the file reads; padding, swapping and cropping run outside it.
        qn_scoped_lock lock (loaderLock);
        for (int row = 0; row < height && ok; ++row)
        {
            uint8_t* target = data + int64_t (row) * step;
            ok = readRowSpan (y0 + row, x0, width, target);
            // White beyond the image, 65535 in 16-bit samples too.
            std::memset (target + int64_t (width) * bytesPerPixel, 0xFF, size_t (kTileSize - width) * size_t (bytesPerPixel));
        }
    }
    // Rows below the image are whitened; this is skipped when a read has failed.
    for (int row = height; row < kTileSize && ok; ++row)
        std::memset (data + int64_t (row) * step, 0xFF, size_t (kTileSize) * size_t (bytesPerPixel));
    if (ok && swap16)
    {
        // Only the image's own bytes are swapped, because the 0xFF padding reads the same either
        // way.
        for (int row = 0; row < height; ++row)
            swapBytes16 (data + int64_t (row) * step, size_t (width) * size_t (bytesPerPixel));
    }
    destination->unlock();
    return ok && destination->crop (width, height);
}

bool TIFFVirtualTileLoader::readReducedTile (int x, int y, int level, imageContainer* destination)
{
    // Output pixel i maps to source centre s·i + s/2. At s = 4 the taps are source columns
    // 4i…4i+3; at s = 16 they are 16i+6…16i+9. Reduced levels have s of at least 4, so firstTap is
    // never negative.
    const int64_t s = scales[size_t (level)];
    const auto& grid = tileGrids[size_t (level)];
    const auto& edge = edgeSizes[size_t (level)];
    const int outWidth = x + 1 == grid.width ? edge.width : kTileSize;
    const int outHeight = y + 1 == grid.height ? edge.height : kTileSize;
    if (outWidth <= 0 || outHeight <= 0)
        return false;
    const int64_t x0 = int64_t (x) * kTileSize * s;
    const int64_t y0 = int64_t (y) * kTileSize * s;
    const int64_t firstTap = s / 2 - kTaps / 2;

    // Only the rows and columns the taps reach are read: a tile of a coarse
    // level costs a thousand rows, not 256·s of them, and a few megabytes.
    const int compactWidth = outWidth * kTaps;
    // The compact image holds the four taps of each output pixel in each direction, so it is 4×
    // the output size per side.
    const int compactHeight = outHeight * kTaps;
    qn_ptr<imageContainer> compact = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (! compact || ! compact->create (pixelType, compactWidth, compactHeight, true))
        return false;

    const int64_t bpp = bytesPerPixel;
    const int64_t spanFirst = x0 + firstTap;
    // The columns from the first output's first tap to the last output's last tap; only chunks of
    // this span are read.
    const int64_t spanColumns = s * (outWidth - 1) + kTaps;
    // A chunk holds about a megabyte of pixels but never fewer than one output pixel's four taps.
    const int64_t chunkColumns = std::max<int64_t> (kReadChunkBytes / bpp, kTaps);
    std::vector<uint8_t> chunk;
    try
    {
        chunk.resize (size_t (std::min (spanColumns, chunkColumns) * bpp));
    }
    catch (...)
    {
        return false;
    }

    uint8_t* data = nullptr;
    int step = 0;
    compact->lock (data, step);
    bool ok = true;
    {
        qn_scoped_lock lock (loaderLock);
        for (int i = 0; i < compactHeight && ok; ++i)
        {
            // Compact row i is tap i % 4 of output row i / 4.
            const int64_t row = y0 + s * (i / kTaps) + firstTap + i % kTaps;
            uint8_t* target = data + int64_t (i) * step;
            int64_t chunkStart = -1, chunkEnd = -1;
            for (int j = 0; j < compactWidth && ok; ++j)
            {
                const int64_t column = s * (j / kTaps) + j % kTaps;   // relative to spanFirst
                // Columns rise with j, so each chunk of a row is read at most once and later
                // columns are taken from it until the chunk ends.
                if (column >= chunkEnd)
                {
                    chunkStart = column;
                    chunkEnd = std::min (column + chunkColumns, spanColumns);
                    ok = readRowSpan (row, spanFirst + chunkStart, chunkEnd - chunkStart, chunk.data());
                }
                if (ok)
                    std::memcpy (target + j * bpp, chunk.data() + (column - chunkStart) * bpp, size_t (bpp));
            }
        }
    }
    // Swapping happens once, after all reads, on the compact image only.
    if (ok && swap16)
    {
        for (int i = 0; i < compactHeight; ++i)
            swapBytes16 (data + int64_t (i) * step, size_t (compactWidth) * size_t (bpp));
    }
    compact->unlock();
    if (! ok)
        return false;
    // The cubic resize brings the 4×-per-side compact image down to the tile's output size.
    return destination->resizeFrom (compact.get(), 0, 0, compactWidth, compactHeight, outWidth, outHeight, ResizeMethod_Cubic);
}

// ---------------------------------------------------------------------------

bool openVirtualTiffLoader (qn_stream* stream, qn_ptr<qn_tileloader_base>* out)
{
    // The loader is returned through out only when open() accepts the file.
    if (stream == nullptr || out == nullptr)
        return false;
    auto* created = new (std::nothrow) TIFFVirtualTileLoader (stream);
    if (created == nullptr)
        return false;
    qn_ptr<TIFFVirtualTileLoader> loader (created);
    if (! loader->open())
        return false;
    *out = qn_ptr<qn_tileloader_base> (loader.get());
    return true;
}
