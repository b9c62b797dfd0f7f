/*
 * Implements the part of the slide loader that reads no pixels: helpers that judge a TIFF
 * directory's tags (predictor, sample depths, resolution), the one-time reader of the directory
 * chain, and the geometry queries. The tile, level and tile-count queries first call ensureChain,
 * and the first caller runs readDirectoryChain under loaderLock. That reader walks the remaining
 * directories, turns each usable tiled one into the next level of image 0 through appendLevel, and
 * gives the others the thumbnail, label or macro role before it publishes chainRead. The per-level
 * vectors filled by appendLevel are indexed as firstLevels[image] + level. Pixel type and decoded
 * reads answer none or false here.
 */
#include "formats/SVSRawTileLoader.h"

#include "codecs/qn_j2k_read.h"
#include "codecs/qn_j2k_tile_decoder.h"
#include "core/imageContainer.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
    // TIFF tag numbers that are used here by number rather than through a named TiffTag constant.
    constexpr uint16_t kTagPlanarConfiguration = 284;
    constexpr uint16_t kTagPredictor = 317;

    bool contains (const std::string& text, const char* word)
    {
        return text.find (word) != std::string::npos;
    }

    // The text of an entry, its values fetched first.
    std::string fetchedText (const qn_svs_ifdItem_read& entry, qn_svs_stream_read& reader, qn_critical_section& lock)
    {
        // An absent entry, or one whose values cannot be fetched, gives the empty string, which
        // matches none of the role words searched for later.
        if (! entry.isPresent() || fetchValues (entry, reader, lock) == nullptr)
            return {};
        return entryText (entry);
    }

    // The fallback covers both an absent entry and one whose first value cannot be read, so
    // callers need no separate presence test.
    int32_t firstValueOr (const qn_svs_ifdItem_read& entry, int32_t fallback)
    {
        int32_t value = 0;
        return entry.isPresent() && entryValue32 (entry, 0, value) ? value : fallback;
    }

    // Returns (0, 0) when a size or tile side is not positive.
    qn_level_size edgeSizeOf (const qn_svs_ifdDir_read& d)
    {
        auto edge = [] (int32_t size, int32_t tile)
        {
            if (size <= 0 || tile <= 0)
                return 0;
            // A level 1000 wide in 256-pixel tiles has a last column 1000 % 256 = 232 wide. A
            // level 1024 wide divides exactly, and its last column is a full 256.
            const int32_t rest = size % tile;
            return rest == 0 ? tile : rest;
        };
        return { edge (d.imageWidth, d.tileWidth), edge (d.imageLength, d.tileLength) };
    }
}

// Any type not listed, RGB and YCbCr included, counts as three bytes per pixel.
int rawBytesPerPixel (int pixelType)
{
    switch (pixelType)
    {
        case PixelType_Gray: return 1;
        case PixelType_Gray16: return 2;
        case PixelType_RGB16: return 6;
        default: return 3;
    }
}

int32_t predictorOfDirectory (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock)
{
    qn_scoped_lock lock (loaderLock);
    const auto& entry = findEntry (directory, kTagPredictor);
    // An absent Predictor means no prediction (1), so such a directory passes
    // hasReadablePredictor.
    if (! entry.isPresent())
        return 1;
    int32_t value = 0;
    // A tag that is present but unreadable gives -1, which no caller accepts as a predictor.
    if (fetchValues (entry, reader, loaderLock) == nullptr || ! entryValue32 (entry, 0, value))
        return -1;
    return value;
}

bool hasReadablePredictor (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock)
{
    // Only LZW directories are tested; every other compression passes whatever its Predictor tag
    // says.
    if (compressionOfDirectory (directory) != TiffCompression_LZW)
        return true;
    const int32_t predictor = predictorOfDirectory (directory, reader, loaderLock);
    return predictor == 1 || predictor == 2;
}

bool hasDeliverablePixels (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock)
{
    qn_scoped_lock lock (loaderLock);
    const int32_t pixelType = pixelTypeOfDirectory (directory, reader, loaderLock);
    if (pixelType == PixelType_None)
        return false;

    // Every sample of a pixel has the first one's depth: the reads give one
    // depth per pixel, and rows copied with the first one's would be wrong.
    const auto& bits = findEntry (directory, TiffTag_BitsPerSample);
    int32_t depth = 0;
    if (! bits.isPresent() || fetchValues (bits, reader, loaderLock) == nullptr || ! entryValue32 (bits, 0, depth))
        return false;
    // Starts at 1 because sample 0 supplied depth. Any sample that cannot be read, or whose depth
    // differs, refuses the directory.
    for (int32_t i = 1; i < int32_t (bits.count); ++i)
    {
        int32_t other = 0;
        if (! entryValue32 (bits, i, other) || other != depth)
            return false;
    }

    const int32_t compression = compressionOfDirectory (directory);
    if (compression == TiffCompression_JPEG || compression == TiffCompression_JPEG2000)
    {
        // The decoders give 8-bit grey or three 8-bit channels; a YCbCr
        // level is three samples.
        int32_t samples = 0;
        const auto& samplesEntry = findEntry (directory, TiffTag_SamplesPerPixel);
        if (! samplesEntry.isPresent() || ! entryValue32 (samplesEntry, 0, samples))
            return false;
        // The sample count is checked first, but a depth other than 8 refuses even a correct
        // count.
        if (depth != 8)
            return false;
        // A grey level needs exactly one sample. Every other type, YCbCr included, needs three.
        return pixelType == PixelType_Gray ? samples == 1 : samples == 3;
    }
    // Stored YCbCr samples are subsampled blocks, not rows of pixels: no
    // read copies them.
    return pixelType != PixelType_YCbCr;
}

bool resolutionFromTags (const qn_svs_ifdDir_read& directory, qn_svs_stream_read& reader, qn_critical_section& loaderLock,
                         double& outHorizontal, double& outVertical)
{
    qn_scoped_lock lock (loaderLock);
    const auto& x = findEntry (directory, TiffTag_XResolution);
    const auto& y = findEntry (directory, TiffTag_YResolution);
    const auto& unit = findEntry (directory, TiffTag_ResolutionUnit);
    // All three tags are required, because without the unit the numbers cannot be turned into
    // pixels per inch.
    if (! x.isPresent() || ! y.isPresent() || ! unit.isPresent())
        return false;
    fetchValues (x, reader, loaderLock);
    fetchValues (y, reader, loaderLock);

    // A signed rational is read as signed; either way a part that is not
    // positive gives no resolution (no division by zero, no negative ppi).
    const auto positiveRational = [] (const qn_svs_ifdItem_read& entry, double& outNumerator, double& outDenominator)
    {
        uint32_t rawNumerator = 0, rawDenominator = 0;
        if (! entryRational (entry, rawNumerator, rawDenominator))
            return false;
        // For an SRATIONAL, the raw 32-bit parts are reinterpreted as signed, so a value stored as
        // -1 is rejected rather than read as about 4.29 billion.
        const bool isSigned = entry.type == TiffType_SRATIONAL;
        outNumerator = isSigned ? double (int32_t (rawNumerator)) : double (rawNumerator);
        outDenominator = isSigned ? double (int32_t (rawDenominator)) : double (rawDenominator);
        return outNumerator > 0.0 && outDenominator > 0.0;
    };
    // The horizontal value serves both directions, but only when the
    // vertical one is a resolution too.
    double numerator = 0.0, denominator = 0.0, verticalNumerator = 0.0, verticalDenominator = 0.0;
    if (! positiveRational (x, numerator, denominator) || ! positiveRational (y, verticalNumerator, verticalDenominator))
        return false;

    int32_t unitValue = 0;
    if (! entryValue32 (unit, 0, unitValue))
        return false;

    // Unit 3 is per centimetre, converted with 2.54 centimetres per inch: 40000/1 per cm gives
    // 101600 pixels per inch for both directions.
    if (unitValue == 3)
    {
        outHorizontal = outVertical = numerator * 2.54 / denominator;
        return true;
    }
    // Unit 2 is already per inch. The vertical rational was only validated, never used.
    if (unitValue == 2)
    {
        outHorizontal = outVertical = numerator / denominator;
        return true;
    }
    // Any other unit leaves both outputs untouched.
    return false;
}

// ---------------------------------------------------------------------------

SVSRawTileLoader::SVSRawTileLoader (qn_stream* s) : stream (s)
{
}

SVSRawTileLoader::~SVSRawTileLoader() = default;

void SVSRawTileLoader::ensureChain()
{
    // This acquire load pairs with the release store in readDirectoryChain. A thread that sees
    // true also sees the tables that the chain read filled.
    if (! chainRead.load (std::memory_order_acquire))
        readDirectoryChain();
}

bool SVSRawTileLoader::isUsableLevelDirectory (const qn_svs_ifdDir_read& d, bool firstLevel)
{
    qn_scoped_lock lock (loaderLock);
    // Only tiled directories with a positive size are candidate levels.
    if (! d.tiled || d.imageWidth <= 0 || d.imageLength <= 0)
        return false;
    // The tile area is computed in 64 bits, so two sides near kMaxTileSide cannot overflow before
    // the comparison with kMaxTilePixels.
    if (d.tileWidth <= 0 || d.tileLength <= 0 || d.tileWidth > kMaxTileSide || d.tileLength > kMaxTileSide
        || int64_t (d.tileWidth) * int64_t (d.tileLength) > kMaxTilePixels)
        return false;

    const int32_t compression = d.compression;
    if (compression != TiffCompression_None && compression != TiffCompression_LZW
        && compression != TiffCompression_JPEG && compression != TiffCompression_JPEG2000)
        return false;
    if (! hasDeliverablePixels (d, reader, loaderLock))
        return false;
    // PlanarConfiguration 2 stores each sample in its own plane, which the row-of-pixels reads do
    // not handle, so such a directory is refused.
    const auto& planar = findEntry (d, kTagPlanarConfiguration);
    if (planar.isPresent() && firstValueOr (planar, 1) == 2)
        return false;
    if (! hasReadablePredictor (d, reader, loaderLock))
        return false;

    // Without a location for every tile some tiles could never be read and
    // would be asked for again and again.
    const auto& offsets = findEntry (d, TiffTag_TileOffsets);
    const auto& counts = findEntry (d, TiffTag_TileByteCounts);
    if (! offsets.isPresent() || ! counts.isPresent())
        return false;
    if (fetchValues (offsets, reader, loaderLock) == nullptr || fetchValues (counts, reader, loaderLock) == nullptr)
        return false;
    // Both tables must list at least as many entries as the grid has tiles. Extra entries are
    // tolerated.
    const int64_t tiles = d.tileCount();
    if (tiles <= 0 || tiles > kMaxLevelTiles || int64_t (offsets.count) < tiles || int64_t (counts.count) < tiles)
        return false;
    // This test reads bytes from the file, so it runs only after all the cheaper tag checks have
    // passed.
    if (compression == TiffCompression_JPEG2000 && ! codestreamGivesLevelPixels (d))
        return false;

    // Later levels are compared with the entries at index 0 of tileSizes and compressions. If
    // compressions is empty, every later level is refused.
    if (! firstLevel)
    {
        // The loader interface has one tile size per image, and one codec.
        if (tileSizes.empty() || d.tileWidth != tileSizes[0].width || d.tileLength != tileSizes[0].height)
            return false;
        if (compressions.empty() || compression != compressions[0])
            return false;
    }
    return true;
}

bool SVSRawTileLoader::codestreamGivesLevelPixels (const qn_svs_ifdDir_read& d)
{
    qn_scoped_lock lock (loaderLock);
    uint64_t offset = 0;
    uint32_t count = 0;
    // A first tile that cannot be located does not refuse the level; that tile is left to fail on
    // its own.
    if (! locateTile (d, 0, offset, count))
        return true;
    uint8_t head[kJ2kSizHeadBytes];
    // At most the SIZ head buffer is read, and less when the tile is smaller. Parse failures
    // likewise keep the level.
    const uint32_t size = std::min<uint32_t> (count, uint32_t (sizeof (head)));
    J2kSizFacts siz;
    int delivered = PixelType_None;
    if (! readFileBytes (offset, size, head) || ! parseJ2kSiz (head, size, siz)
        || ! qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (head, size, delivered))
        return true;

    // A codestream larger than the tile it is stored as is refused by
    // every decode.
    if (siz.width() > d.tileWidth || siz.height() > d.tileLength)
        return false;
    // A grey level accepts 8-bit or 16-bit grey codestreams only.
    if (pixelTypeOfDirectory (d, reader, loaderLock) == PixelType_Gray)
        return delivered == PixelType_Gray || delivered == PixelType_Gray16;
    // A colour level accepts any type that the codestream reports as decodable.
    return delivered != PixelType_None;
}

void SVSRawTileLoader::appendLevel (const qn_svs_ifdDir_read& d)
{
    // A new level's index in the per-level lists is the count of levels appended so far.
    const int32_t absoluteLevel = static_cast<int32_t> (levelSizes.size());
    levelSizes.push_back ({ d.imageWidth, d.imageLength });
    // Each appended level uses its own JPEGTables.
    jpegTablesIndex.push_back (absoluteLevel);
    tileGrids.push_back ({ d.tilesAcross, d.tilesDown });
    edgeSizes.push_back (edgeSizeOf (d));
    levelDirectories.push_back (d);
    // Overwriting tileSizes[0] is harmless, because isUsableLevelDirectory already required later
    // levels to match it.
    if (tileSizes.empty())
        tileSizes.push_back ({ d.tileWidth, d.tileLength });
    else
        tileSizes[0] = { d.tileWidth, d.tileLength };
    // Only levelCounts[0] is grown here. firstLevels, imageCount and totalTileCounts are left as
    // they were.
    if (levelCounts.empty())
        levelCounts.push_back (0);
    ++levelCounts[0];
}

bool SVSRawTileLoader::readDirectoryChain()
{
    qn_scoped_lock lock (loaderLock);
    // If the offset is already 0, either the chain was read or inspection left nothing to follow,
    // so the call only publishes chainRead.
    if (nextDirectoryOffset == 0)
    {
        chainRead.store (true, std::memory_order_release);
        return true;
    }

    // Read at most once, even when a directory midway fails.
    uint64_t offset = nextDirectoryOffset;
    // Clearing the offset before the walk means a failure midway still leaves nothing for later
    // calls to retry.
    nextDirectoryOffset = 0;

    std::set<uint64_t> visited;
    size_t entryTotal = 0;
    // Directories already read during inspection are counted against the loop check and the entry
    // budget, so the limits cover the whole file.
    for (const auto& d : allDirectories)
    {
        visited.insert (d.offset);
        entryTotal += d.entries.size();
    }

    bool firstUnassigned = true;
    // New directories are numbered on from those already held.
    int32_t directoryIndex = static_cast<int32_t> (allDirectories.size());
    bool ok = true;

    while (offset != 0)
    {
        // A directory met twice is a loop: the chain ends there.
        if (! visited.insert (offset).second)
            break;
        // Once either bound is reached, the walk stops quietly, and what was read so far stands.
        if (allDirectories.size() >= kMaxDirectories || entryTotal >= kMaxChainEntries)
            break;

        qn_svs_ifdDir_read d;
        d.offset = offset;
        d.bigTiff = header.bigTiff;
        d.directoryIndex = directoryIndex++;
        // A directory that cannot be read ends the walk and makes the call return false. Levels
        // appended before it are kept.
        if (! readDirectory (reader, d))
        {
            ok = false;
            break;
        }
        d.compression = compressionOfDirectory (d);
        entryTotal += d.entries.size();
        allDirectories.push_back (d);
        offset = d.nextOffset;

        if (d.tiled)
        {
            // The first usable tiled directory becomes level 0. Later ones must match it.
            if (isUsableLevelDirectory (d, levelSizes.empty()))
                appendLevel (d);
            continue;
        }

        // Non-tiled directories are sorted into roles by their description text and, after the
        // first, by NewSubfileType.
        const auto& descriptionEntry = findEntry (d, TiffTag_ImageDescription);
        const std::string text = fetchedText (descriptionEntry, reader, loaderLock);
        const bool namesMacro = contains (text, "macro") || contains (text, "Macro");
        // A picture whose pixels cannot be read right takes its role but is
        // absent: it must not be shown with wrong pixels, and an earlier
        // picture of the same role is no longer the file's.
        const qn_svs_ifdDir_read& picture = hasReadablePredictor (d, reader, loaderLock) ? d : emptyTiffDirectory();

        // This applies only to the first non-tiled directory met in this walk. A description that
        // names no macro gives it no role, and one with neither a description nor JPEGTables also
        // gets none.
        if (firstUnassigned)
        {
            // Only the first picture after the levels can be the thumbnail,
            // and only when nothing describes it as something else.
            firstUnassigned = false;
            if (descriptionEntry.isPresent())
            {
                if (namesMacro)
                    macroDirectory = picture;
            }
            else if (findEntry (d, TiffTag_JPEGTables).isPresent())
            {
                thumbnailDirectory = picture;
            }
            continue;
        }

        // A later directory may overwrite a role that an earlier directory took, so the last match
        // wins. A directory matching neither role is ignored.
        const int32_t subfileType = firstValueOr (findEntry (d, TiffTag_NewSubfileType), 0);
        if (namesMacro || subfileType == 9)
            macroDirectory = picture;
        else if (contains (text, "label") || contains (text, "Label") || subfileType == 1)
            labelDirectory = picture;
    }

    // chainRead is published even when the walk failed, so ensureChain never runs the walk twice.
    chainRead.store (true, std::memory_order_release);
    return ok && ! levelSizes.empty();
}

const qn_svs_ifdDir_read& SVSRawTileLoader::findLevelDirectory (int image, int level) const
{
    // Image, level and the resulting absolute index are all range-checked, so bad input yields the
    // shared empty directory rather than an out-of-range read.
    if (! indexInRange (image, imageCount) || size_t (image) >= firstLevels.size() || ! indexInRange (level, levelCounts[size_t (image)]))
        return emptyTiffDirectory();
    const int64_t index = int64_t (firstLevels[size_t (image)]) + level;
    if (! indexInRange (index, int64_t (levelDirectories.size())))
        return emptyTiffDirectory();
    return levelDirectories[size_t (index)];
}

const qn_svs_ifdDir_read& SVSRawTileLoader::associatedDirectory (int level) const
{
    switch (level)
    {
        case AssociatedImage_Thumbnail: return thumbnailDirectory;
        case AssociatedImage_Label: return labelDirectory;
        case AssociatedImage_Macro: return macroDirectory;
        default: return emptyTiffDirectory();
    }
}

int SVSRawTileLoader::levelPixelType (int absoluteLevel)
{
    if (! indexInRange (absoluteLevel, int64_t (levelDirectories.size())))
        return PixelType_None;
    return pixelTypeOfDirectory (levelDirectories[size_t (absoluteLevel)], reader, loaderLock);
}

// On a big-endian host, swapping is needed for a little-endian file; on any other host, for a
// big-endian one.
bool SVSRawTileLoader::needsSwap16() const
{
#if defined (__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return header.littleEndian;
#else
    return ! header.littleEndian;
#endif
}

// ---------------------------------------------------------------------------
// Geometry

int SVSRawTileLoader::getImageCount()
{
    return imageCount;
}

// The image argument is ignored. Every image reports the stored pair.
void SVSRawTileLoader::getResolution (int, double& outHorizontal, double& outVertical)
{
    outHorizontal = resolutionX;
    outVertical = resolutionY;
}

void SVSRawTileLoader::getTileSize (int image, int& outWidth, int& outHeight)
{
    ensureChain();
    // Outputs are zeroed first, so callers see (0, 0) for any rejected index.
    outWidth = outHeight = 0;
    if (! indexInRange (image, imageCount) || size_t (image) >= tileSizes.size())
        return;
    outWidth = tileSizes[size_t (image)].width;
    outHeight = tileSizes[size_t (image)].height;
}

void SVSRawTileLoader::getLevelSizes (int image, std::vector<qn_level_size>& out)
{
    ensureChain();
    out.clear();
    if (! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size())
        return;
    // The levels of an image are contiguous in levelSizes, starting at firstLevels[image].
    const int32_t first = firstLevels[size_t (image)];
    for (int32_t i = 0; i < levelCounts[size_t (image)]; ++i)
        out.push_back (levelSizes[size_t (first + i)]);
}

void SVSRawTileLoader::getTileGrid (int level, int image, int& outAcross, int& outDown)
{
    ensureChain();
    outAcross = outDown = 0;
    if (! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size() || ! indexInRange (level, levelCounts[size_t (image)]))
        return;
    const auto& grid = tileGrids[size_t (firstLevels[size_t (image)] + level)];
    outAcross = grid.width;
    outDown = grid.height;
}

void SVSRawTileLoader::getLevelSize (int level, int image, int& outWidth, int& outHeight)
{
    ensureChain();
    outWidth = outHeight = 0;
    if (! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size() || ! indexInRange (level, levelCounts[size_t (image)]))
        return;
    const auto& size = levelSizes[size_t (firstLevels[size_t (image)] + level)];
    outWidth = size.width;
    outHeight = size.height;
}

void SVSRawTileLoader::getEdgeSize (int level, int image, int& outWidth, int& outHeight)
{
    ensureChain();
    outWidth = outHeight = 0;
    if (! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size() || ! indexInRange (level, levelCounts[size_t (image)]))
        return;
    const auto& edge = edgeSizes[size_t (firstLevels[size_t (image)] + level)];
    outWidth = edge.width;
    outHeight = edge.height;
}

int SVSRawTileLoader::getPixelType (int, int)
{
    return PixelType_None;
}

int64_t SVSRawTileLoader::getTotalTileCount (int image)
{
    ensureChain();
    qn_scoped_lock lock (loaderLock);
    if (! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size() || size_t (image) >= totalTileCounts.size())
        return 0;
    // A stored 0 means not yet computed, so an image whose total is 0 is summed again on every
    // call.
    if (totalTileCounts[size_t (image)] != 0)
        return totalTileCounts[size_t (image)];
    // The total is the tile count of every level of the image: grids of 4x3 and 2x2 give 12 + 4 =
    // 16.
    int64_t total = 0;
    const int32_t first = firstLevels[size_t (image)];
    for (int32_t i = 0; i < levelCounts[size_t (image)]; ++i)
    {
        const auto& grid = tileGrids[size_t (first + i)];
        total += int64_t (grid.width) * int64_t (grid.height);
    }
    totalTileCounts[size_t (image)] = total;
    return total;
}

bool SVSRawTileLoader::tileExists (int x, int y, int level, int image)
{
    ensureChain();
    // Associated pictures (negative levels) exist when their directory has entries, whatever x and
    // y are.
    if (isAssociatedLevel (level))
        return associatedDirectory (level).hasEntries();
    if (x < 0 || y < 0 || level < 0 || ! indexInRange (image, imageCount) || size_t (image) >= levelCounts.size()
        || level >= levelCounts[size_t (image)])
        return false;
    const auto& grid = tileGrids[size_t (firstLevels[size_t (image)] + level)];
    return x < grid.width && y < grid.height;
}

int SVSRawTileLoader::getCompression (int image)
{
    // An unknown image reports compression 0.
    return indexInRange (image, imageCount) && size_t (image) < compressions.size() ? compressions[size_t (image)] : 0;
}

int SVSRawTileLoader::getSubsampling (int image)
{
    // An unknown image reports subsampling code 5.
    return indexInRange (image, imageCount) && size_t (image) < subsamplings.size() ? subsamplings[size_t (image)] : 5;
}

int SVSRawTileLoader::getMagnification (int image)
{
    return indexInRange (image, imageCount) && size_t (image) < magnifications.size() ? magnifications[size_t (image)] : 0;
}

std::string SVSRawTileLoader::getDescription() { return description; }
int64_t SVSRawTileLoader::getFileSize() { return fileSize; }
int SVSRawTileLoader::getFormatCode() { return formatCode; }

// What the decoding loader adds.
bool SVSRawTileLoader::readTile (int, int, int, int, imageContainer*, int) { return false; }
// The raw loader decodes nothing, so it offers no tile decoder and reads no thumbnail or
// associated picture.
bool SVSRawTileLoader::hasTileDecoder (int) { return false; }
bool SVSRawTileLoader::createTileDecoder (qn_ptr<qn_tileDecoder_base>&, int) { return false; }
bool SVSRawTileLoader::readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) { return false; }
bool SVSRawTileLoader::readAssociatedPicture (int, qn_ptr<qn_raw_tile>&) { return false; }
