// Raw tile access of the slide loaders: the stored bytes of a tile, the tile
// as a self-contained stream (JPEG completed with its level's tables, LZW
// decoded to pixels), the level's JPEGTables, and the special reads that
// dump directories, tag values and tiles of any directory.

#include "formats/SVSRawTileLoader.h"

#include "codecs/qn_jpeg_markers.h"
#include "codecs/qn_lzw_decode.h"
#include "core/imageContainer.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Allocates a tile of exactly byteSize bytes with the given nominal size and compression
    // label. The size is checked against zero and qn_raw_tile::maxByteSize before it is narrowed
    // to int, so a corrupt count never reaches allocate.
    bool makeTile (qn_ptr<qn_raw_tile>& tile, int64_t byteSize, int width, int height, int kind)
    {
        if (byteSize <= 0 || byteSize > qn_raw_tile::maxByteSize)
            return false;
        if (! createRawTile (tile) || ! tile->allocate (static_cast<int> (byteSize), width, height))
            return false;
        tile->setCompression (kind);
        return true;
    }

    // Writes the low width bytes of value at p in the file's byte order, then advances p past
    // them. For example, 0x0102 with width 2 becomes 02 01 little-endian and 01 02 big-endian;
    // bytes above width are dropped.
    void putNumber (uint8_t*& p, uint64_t value, int width, bool littleEndian)
    {
        for (int i = 0; i < width; ++i)
            p[littleEndian ? i : width - 1 - i] = static_cast<uint8_t> (value >> (8 * i));
        p += width;
    }

    bool isSixteenBit (int pixelType)
    {
        return pixelType == PixelType_Gray16 || pixelType == PixelType_RGB16;
    }
}

// Gives the upper bound for one stored tile of a directory: four times its pixels times the raw
// bytes per pixel of its pixel type, plus one megabyte, clipped to the tile maximum. If that gives
// 3 bytes per pixel, a 256 by 256 tile allows 4 × 65536 × 3 + 1048576 = 1835008 bytes. Negative
// tag sizes count as zero, which leaves just the megabyte.
int64_t SVSRawTileLoader::storedTileCap (const qn_svs_ifdDir_read& d)
{
    // Even a badly compressing coder stays far below four times the pixels;
    // the megabyte covers headers and tables of tiny tiles.
    const int64_t side = int64_t (std::max (d.tileWidth, 0));
    const int64_t other = int64_t (std::max (d.tileLength, 0));
    // Clamping the pixel count first keeps the products below bounded when the tags hold huge
    // sizes.
    const int64_t pixels = std::min (side * other, kMaxTilePixels);
    const int64_t cap = 4 * pixels * rawBytesPerPixel (pixelTypeOfDirectory (d, reader, loaderLock)) + (int64_t (1) << 20);
    return std::min<int64_t> (cap, qn_raw_tile::maxByteSize);
}

// Finds the file position and byte count of a row-major tile index from the TileOffsets and
// TileByteCounts entries. Both arrays are fetched under the loader lock before they are indexed. A
// missing tag, an unread array, an out-of-range index or an implausible size returns false and
// leaves the outputs untouched.
bool SVSRawTileLoader::locateTile (const qn_svs_ifdDir_read& d, int64_t index, uint64_t& outOffset, uint32_t& outByteCount)
{
    qn_scoped_lock lock (loaderLock);
    const auto& offsets = findEntry (d, TiffTag_TileOffsets);
    const auto& counts = findEntry (d, TiffTag_TileByteCounts);
    if (! offsets.isPresent() || ! counts.isPresent() || index < 0)
        return false;
    if (fetchValues (offsets, reader, loaderLock) == nullptr || fetchValues (counts, reader, loaderLock) == nullptr)
        return false;

    int64_t offset = 0, count = 0;
    if (! entryValue64 (counts, index, count) || ! entryValue64 (offsets, index, offset))
        return false;
    // 64-bit offsets reach tiles beyond 4 GiB; the tile must lie in the file
    // and be of a size a tile can have before anything is allocated for it.
    if (count <= 0 || offset <= 0 || fileSize <= 0)
        return false;
    // count is compared with fileSize - offset so that no sum can overflow. With fileSize 1000,
    // offset 900 and count 200, the test 200 > 100 rejects the tile.
    if (offset > fileSize || count > fileSize - offset || count > storedTileCap (d))
        return false;
    outOffset = uint64_t (offset);
    outByteCount = static_cast<uint32_t> (count);
    return true;
}

// The seek and the read happen under one lock, so no other caller of the shared reader can move it
// between them.
bool SVSRawTileLoader::readFileBytes (uint64_t offset, uint32_t count, uint8_t* destination)
{
    qn_scoped_lock lock (loaderLock);
    return reader.seekTo (offset) && reader.readBytes (destination, count);
}

// Returns a tile's bytes exactly as stored, labelled with the image's compression and nominal tile
// size. No JPEG tables are added and nothing is decoded; out is set only on success.
bool SVSRawTileLoader::readStoredTile (int x, int y, int level, int image, qn_ptr<qn_raw_tile>& out)
{
    ensureChain();
    const auto& d = findLevelDirectory (image, level);
    if (! d.hasEntries() || x < 0 || y < 0 || x >= d.tilesAcross || y >= d.tilesDown)
        return false;
    uint64_t offset = 0;
    uint32_t count = 0;
    // Tile index is x + y × tilesAcross, counted row by row; with 10 tiles across, tile (3, 2) is
    // index 23.
    if (! locateTile (d, int64_t (x) + int64_t (y) * int64_t (d.tilesAcross), offset, count))
        return false;

    qn_ptr<qn_raw_tile> tile;
    const auto& tileSize = tileSizes[size_t (image)];
    if (! makeTile (tile, count, tileSize.width, tileSize.height, compressions[size_t (image)]))
        return false;
    if (! readFileBytes (offset, count, tile->getData()))
        return false;
    out = std::move (tile);
    return true;
}

// Builds a self-contained JPEG from three parts: a new SOI, the JPEGTables with their own SOI and
// EOI stripped, and the stored tile with its SOI removed. Without tables, the stored bytes are
// passed through with only the component identifiers changed.
bool SVSRawTileLoader::readCompletedJpeg (const qn_svs_ifdItem_read* tables, uint64_t offset, uint32_t count,
                                          int nominalWidth, int nominalHeight, qn_ptr<qn_raw_tile>& out)
{
    std::vector<uint8_t> tableBytes;
    if (tables != nullptr)
    {
        qn_scoped_lock lock (loaderLock);
        const uint8_t* data = fetchValues (*tables, reader, loaderLock);
        if (data == nullptr)
            return false;
        tableBytes.assign (data, data + tables->valueByteSize());
        // Tables shorter than their own SOI and EOI hold nothing.
        if (tableBytes.size() < 4)
            return false;
        // Only a leading SOI and a trailing EOI are stripped. Tables of exactly FF D8 FF D9 leave
        // nothing, which is why the copy below checks for empty.
        size_t begin = 0, end = tableBytes.size();
        if (tableBytes[0] == 0xFF && tableBytes[1] == 0xD8)
            begin = 2;
        if (tableBytes[end - 2] == 0xFF && tableBytes[end - 1] == 0xD9)
            end -= 2;
        tableBytes = std::vector<uint8_t> (tableBytes.begin() + std::ptrdiff_t (begin), tableBytes.begin() + std::ptrdiff_t (end));
    }

    // One allocation of the final size: SOI, tables, the stored tile.
    const int64_t prefix = tables != nullptr ? 2 + int64_t (tableBytes.size()) : 0;
    qn_ptr<qn_raw_tile> tile;
    if (! makeTile (tile, prefix + int64_t (count), nominalWidth, nominalHeight, TiffCompression_JPEG))
        return false;
    uint8_t* data = tile->getData();
    if (tables != nullptr)
    {
        data[0] = 0xFF;
        data[1] = 0xD8;
        if (! tableBytes.empty())
            std::memcpy (data + 2, tableBytes.data(), tableBytes.size());
    }
    // The stored tile is read straight in behind the prefix, so no second buffer is needed.
    if (! readFileBytes (offset, count, data + prefix))
        return false;
    // Dropping the tile's own SOI leaves a single SOI at the start. Continuing the example, a
    // 5000-byte tile becomes 98 + 4998 = 5096 bytes. The allocation keeps its first size and only
    // the reported byte size shrinks.
    if (tables != nullptr && count >= 2 && data[prefix] == 0xFF && data[prefix + 1] == 0xD8)
    {
        std::memmove (data + prefix, data + prefix + 2, count - 2);
        tile->setByteSize (static_cast<int> (prefix + count - 2));
    }

    // Tiles with identifiers 0, 1, 2 would be guessed by the JPEG library;
    // name them RGB or YCbCr by their sampling, tables merged or not.
    JpegMarkerStream markers (tile->getData(), tile->getByteSize());
    if (parseMarkers (markers, false))
        normaliseComponentIds (markers);

    out = std::move (tile);
    return true;
}

// Handles the special codes before normal tiles, in this order: a Directories or TagValue level
// wins over any image code, then the DirectoryTile image code (where level is a directory
// position), then the label and macro levels. Normal tiles come back in one of three forms: JPEG
// completed with its tables, JPEG 2000 as stored, or uncompressed and LZW tiles as host-order
// pixels with the predictor undone.
bool SVSRawTileLoader::readRawTile (int x, int y, int level, int image, qn_ptr<qn_raw_tile>& out)
{
    ensureChain();

    if (level == RawReadCode_Directories)
        return readDirectoryDump (out);
    if (level == RawReadCode_TagValue)
        return readTagValue (x, y, out);
    if (image == RawReadCode_DirectoryTile)
        return readDirectoryTile (x, y, level, out);
    if (level == AssociatedImage_Label || level == AssociatedImage_Macro)
        return readAssociatedPicture (level, out);

    const auto& d = findLevelDirectory (image, level);
    if (! d.hasEntries() || x < 0 || y < 0 || x >= d.tilesAcross || y >= d.tilesDown)
        return false;
    uint64_t offset = 0;
    uint32_t count = 0;
    if (! locateTile (d, int64_t (x) + int64_t (y) * int64_t (d.tilesAcross), offset, count))
        return false;

    const int compression = compressions[size_t (image)];
    const auto& tileSize = tileSizes[size_t (image)];
    const int absoluteLevel = firstLevels[size_t (image)] + level;

    if (compression == TiffCompression_JPEG)
    {
        // jpegTablesIndex maps the absolute level to the level directory whose JPEGTables that
        // level's tiles use.
        const auto& tables = findEntry (levelDirectories[size_t (jpegTablesIndex[size_t (absoluteLevel)])], TiffTag_JPEGTables);
        return readCompletedJpeg (tables.isPresent() ? &tables : nullptr, offset, count, tileSize.width, tileSize.height, out);
    }

    if (compression == TiffCompression_JPEG2000)
    {
        qn_ptr<qn_raw_tile> tile;
        if (! makeTile (tile, count, tileSize.width, tileSize.height, compression) || ! readFileBytes (offset, count, tile->getData()))
            return false;
        out = std::move (tile);
        return true;
    }

    // Any other compression is refused rather than handed out as if it were pixels.
    if (compression != TiffCompression_None && compression != TiffCompression_LZW)
        return false;

    int pixelType = PixelType_None;
    int32_t predictor = 1;
    {
        qn_scoped_lock lock (loaderLock);
        pixelType = pixelTypeOfDirectory (d, reader, loaderLock);
        predictor = predictorOfDirectory (d, reader, loaderLock);
    }
    // Accepted levels have one of these: never read with the predictor skipped.
    if (compression == TiffCompression_LZW && predictor != 1 && predictor != 2)
        return false;
    const bool sixteenBit = isSixteenBit (pixelType);

    if (compression == TiffCompression_None)
    {
        qn_ptr<qn_raw_tile> tile;
        if (! makeTile (tile, count, tileSize.width, tileSize.height, compression) || ! readFileBytes (offset, count, tile->getData()))
            return false;
        // Pixels are handed out in host order whatever the file's order.
        if (sixteenBit && needsSwap16())
            swapBytes16 (tile->getData(), size_t (tile->getByteSize()));
        out = std::move (tile);
        return true;
    }

    // LZW: the stored stream, then the pixels of one whole tile.
    const int bytesPerPixel = rawBytesPerPixel (pixelType);
    const int64_t rowBytes = int64_t (tileSize.width) * bytesPerPixel;
    const int64_t pixelBytes = rowBytes * int64_t (tileSize.height);
    std::vector<uint8_t> stored;
    qn_ptr<qn_raw_tile> tile;
    if (pixelBytes <= 0 || ! makeTile (tile, pixelBytes, tileSize.width, tileSize.height, TiffCompression_None))
        return false;
    try
    {
        // resize value-initialises, so the stream is followed by three zero bytes. A failed
        // allocation for a large count returns false instead of throwing.
        stored.resize (size_t (count) + 3);
    }
    catch (...)
    {
        return false;
    }
    if (! readFileBytes (offset, count, stored.data()))
        return false;

    size_t decoded = 0;
    if (! lzwDecode (stored.data(), count, tile->getData(), size_t (pixelBytes), decoded) || decoded != size_t (pixelBytes))
        return false;   // a tile that does not fill its pixels is broken, not blank

    // Bytes are swapped before the predictor is undone, so the differences are added as host-order
    // 16-bit samples.
    if (sixteenBit && needsSwap16())
        swapBytes16 (tile->getData(), size_t (pixelBytes));
    if (predictor == 2)
    {
        // The 16-bit variant takes samples per pixel, which is half the byte count: the 6 bytes of
        // RGB16 give 3.
        if (sixteenBit)
            undoHorizontalPredictor16 (tile->getData(), size_t (rowBytes), size_t (tileSize.height), size_t (bytesPerPixel / 2));
        else
            undoHorizontalPredictor8 (tile->getData(), size_t (rowBytes), size_t (tileSize.height), size_t (bytesPerPixel));
    }
    out = std::move (tile);
    return true;
}

// Returns the level's JPEGTables entry bytes exactly as stored, with any SOI and EOI kept, in a
// tile marked JPEG with a nominal size of 256 by 256. The level and the tables index are
// range-checked first.
bool SVSRawTileLoader::readJpegTables (int level, int image, qn_ptr<qn_raw_tile>& out)
{
    ensureChain();
    if (level < 0 || ! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size() || level >= levelCounts[size_t (image)])
        return false;
    const int absoluteLevel = firstLevels[size_t (image)] + level;
    const int tablesLevel = jpegTablesIndex[size_t (absoluteLevel)];
    if (! indexInRange (tablesLevel, int64_t (levelDirectories.size())))
        return false;
    const auto& tables = findEntry (levelDirectories[size_t (tablesLevel)], TiffTag_JPEGTables);
    if (! tables.isPresent())
        return false;

    qn_scoped_lock lock (loaderLock);
    const uint8_t* data = fetchValues (tables, reader, loaderLock);
    qn_ptr<qn_raw_tile> tile;
    if (data == nullptr || ! makeTile (tile, int64_t (tables.valueByteSize()), 256, 256, TiffCompression_JPEG))
        return false;
    std::memcpy (tile->getData(), data, size_t (tables.valueByteSize()));
    out = std::move (tile);
    return true;
}

// ---------------------------------------------------------------------------
// Special reads

bool SVSRawTileLoader::readDirectoryDump (qn_ptr<qn_raw_tile>& out)
{
    // Rebuilds the header and every directory back to back in one buffer, with no tag values and
    // no tile data.
    qn_scoped_lock lock (loaderLock);
    if (allDirectories.empty())
        return false;
    // Sizing follows the TIFF layouts: a classic header is 8 bytes and each directory has a 2-byte
    // count, 12 bytes per entry and a 4-byte next offset; in BigTIFF these are 16, 8, 20 and 8.
    // Two classic directories of 10 and 5 entries give 8 + 126 + 66 = 200 bytes. Each entry's
    // storedSize has to match the 12 or 20 bytes counted here.
    const bool big = header.bigTiff != 0;
    int64_t size = big ? 16 : 8;
    for (const auto& d : allDirectories)
        size += big ? 8 + 20 * int64_t (d.entries.size()) + 8 : 2 + 12 * int64_t (d.entries.size()) + 4;

    qn_ptr<qn_raw_tile> tile;
    if (! makeTile (tile, size, 0, 0, TiffCompression_None))
        return false;
    uint8_t* p = tile->getData();
    std::memcpy (p, header.bytes, big ? 16 : 8);
    p += big ? 16 : 8;
    for (const auto& d : allDirectories)
    {
        // The count and the next offset are written in the header's byte order; the entries are
        // copied as their stored bytes.
        putNumber (p, d.entries.size(), big ? 8 : 2, header.littleEndian);
        for (const auto& e : d.entries)
        {
            std::memcpy (p, e.storedBytes, e.storedSize);
            p += e.storedSize;
        }
        putNumber (p, d.nextOffset, big ? 8 : 4, header.littleEndian);
    }
    out = std::move (tile);
    return true;
}

// Here readRawTile's x and y arrive as a directory position and a tag, and the tag's values are
// returned as fetched, with no width or height. The tag must fit 16 bits to be looked up.
bool SVSRawTileLoader::readTagValue (int directoryPosition, int tag, qn_ptr<qn_raw_tile>& out)
{
    qn_scoped_lock lock (loaderLock);
    if (! indexInRange (directoryPosition, int64_t (allDirectories.size())) || tag < 0 || tag > 0xFFFF)
        return false;
    const auto& entry = findEntry (allDirectories[size_t (directoryPosition)], static_cast<uint16_t> (tag));
    const uint8_t* data = fetchValues (entry, reader, loaderLock);
    qn_ptr<qn_raw_tile> tile;
    if (data == nullptr || ! makeTile (tile, int64_t (entry.valueByteSize()), 0, 0, TiffCompression_None))
        return false;
    std::memcpy (tile->getData(), data, size_t (entry.valueByteSize()));
    out = std::move (tile);
    return true;
}

// Reads a tile of any directory by its position in the whole chain. A JPEG tile with tables is
// completed as readCompletedJpeg does; any other tile is copied as stored. Either way, a tile that
// is read is labelled TiffCompression_None.
bool SVSRawTileLoader::readDirectoryTile (int x, int y, int directoryPosition, qn_ptr<qn_raw_tile>& out)
{
    if (! indexInRange (directoryPosition, int64_t (allDirectories.size())))
        return false;
    const auto& d = allDirectories[size_t (directoryPosition)];
    // Only positions inside the grid are asked for: a column past the edge
    // would otherwise name a tile of the next row.
    if (x < 0 || y < 0 || x >= d.tilesAcross || y >= d.tilesDown)
        return false;

    uint64_t offset = 0;
    uint32_t count = 0;
    bool read = false;
    qn_ptr<qn_raw_tile> tile;
    if (locateTile (d, int64_t (x) + int64_t (y) * int64_t (d.tilesAcross), offset, count))
    {
        const auto& tables = findEntry (d, TiffTag_JPEGTables);
        if (d.compression == TiffCompression_JPEG && tables.isPresent())
            read = readCompletedJpeg (&tables, offset, count, d.tileWidth, d.tileLength, tile);
        else
            read = makeTile (tile, count, d.tileWidth, d.tileLength, TiffCompression_None)
                   && readFileBytes (offset, count, tile->getData());
        if (read)
            tile->setCompression (TiffCompression_None);
    }

    // A position inside the grid always returns true. When the tile cannot be located or read, the
    // four bytes 'B','A','D',0 with compression 0 are returned instead, so callers must check the
    // content. False comes only from a bad position or a failed allocation.
    if (! read)
    {
        // The tile is in the grid but cannot be had: a marker tile says so.
        static const uint8_t bad[4] = { 'B', 'A', 'D', 0 };
        if (! makeTile (tile, 4, 256, 256, TiffCompression_None))
            return false;
        std::memcpy (tile->getData(), bad, 4);
        tile->setCompression (0);
    }
    out = std::move (tile);
    return true;
}
