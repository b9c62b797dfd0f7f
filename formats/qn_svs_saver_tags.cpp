// The content of the directories the writer builds: which entries, their
// types and values, the description text, JPEGTables and the resolution.

#include "formats/qn_svs_saver.h"

#include "codecs/qn_tile_encoders.h"
#include "core/qn_report.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr uint16_t TiffTag_Orientation = 274;
    constexpr uint16_t TiffTag_PlanarConfiguration = 284;
    constexpr uint16_t TiffTag_Predictor = 317;
    constexpr uint16_t TiffTag_ImageDepth = 32997;

    // Builds a SHORT entry holding the values in the order given, so { 8, 8, 8 } gives one
    // BitsPerSample value per sample and { h, v } gives the two YCbCrSubSampling factors.
    qn_svs_ifdItem shortItem (uint16_t tag, std::initializer_list<uint16_t> values)
    {
        qn_svs_ifdItem item (tag, TiffType_SHORT);
        for (const uint16_t v : values)
            item.appendShort (v);
        return item;
    }

    qn_svs_ifdItem longItem (uint16_t tag, uint32_t value)
    {
        qn_svs_ifdItem item (tag, TiffType_LONG);
        item.appendLong (value);
        return item;
    }

    // Makes an entry with room for `elements` values but fills none of them; the offsets and byte
    // counts are set one by one with setLong8 and setLong as each tile or strip reaches the file.
    qn_svs_ifdItem reservedItem (uint16_t tag, uint16_t type, int32_t elements)
    {
        qn_svs_ifdItem item (tag, type);
        item.reserve (elements);
        return item;
    }

    qn_svs_ifdItem asciiItem (uint16_t tag, const std::string& text)
    {
        qn_svs_ifdItem item (tag, TiffType_ASCII);
        item.setAscii (text, true);
        return item;
    }

    // Rounds the quotient up and gives 0 for a divisor of zero or less; for example ceilDiv (1000,
    // 256) = (1000 + 255) / 256 = 4 tiles.
    int64_t ceilDiv (int64_t a, int64_t b) { return b <= 0 ? 0 : (a + b - 1) / b; }

    // TIFF wants tile sides in multiples of 16 (whole JPEG MCUs), and
    // TileWidth and TileLength are SHORTs.
    bool tileSizeIsStorable (int w, int h)
    {
        // 65520 is the largest multiple of 16 that still fits a 16-bit SHORT (65535).
        return w >= 16 && h >= 16 && w <= 65520 && h <= 65520 && w % 16 == 0 && h % 16 == 0;
    }
}

// Gives the text written after "AppMag = ", or an empty string for a non-finite value or one below
// 1, which leaves the AppMag part out of the description.
std::string appMagText (double magnification)
{
    if (! std::isfinite (magnification) || magnification < 1.0)
        return {};
    char buffer[32];
    const double whole = std::round (magnification);
    std::to_chars_result written {};
    // A value within 2 % of its rounded whole is printed as that whole. For example 40.3 differs
    // from 40 by 0.3, which is at most 0.806, so it prints "40".
    if (std::fabs (magnification - whole) <= 0.02 * magnification)
        // A magnification beyond int is shown at its cap.
        written = std::to_chars (buffer, buffer + sizeof (buffer), whole >= double (INT_MAX) ? INT_MAX : int (whole));
    else
    {
        // Below 25 here (a whole number is always within 2 % above that).
        written = std::to_chars (buffer, buffer + sizeof (buffer), magnification, std::chars_format::fixed, 2);
        // Fixed notation with two decimals always writes a point, so the zero trimming stops there
        // at the latest. For example 12.5 is 0.5 from 13, more than 0.25, so it prints "12.50" and
        // is trimmed to "12.5".
        while (written.ptr[-1] == '0')
            --written.ptr;
        if (written.ptr[-1] == '.')
            --written.ptr;
    }
    return std::string (buffer, written.ptr);
}

// Fits the size inside 1024 x 768 without changing its aspect ratio, and never scales up. Sizes of
// zero or less pass through unchanged, so the caller must reject them. The 64-bit products cannot
// overflow for any int input.
void fitThumbnailSize (int width, int height, int& outWidth, int& outHeight)
{
    const int64_t w = width, h = height;
    int64_t fw = w, fh = h;
    if (w <= 0 || h <= 0)
    {
        fw = w;
        fh = h;
    }
    else if (w <= 1024 && h <= 768)
    {
    }
    else if (w <= 1024)
    {
        fw = w * 768 / h;
        fh = 768;
        if (fw > 1024)
        {
            fw = 1024;
            fh = h * 1024 / w;
        }
    }
    else
    {
        fw = 1024;
        // For example 4000 x 3000 gives 1024 x (3000 * 1024 / 4000) = 1024 x 768. A tall 2000 x
        // 4000 gives 1024 x 2048 first, which is too high, so it falls back to 384 x 768.
        fh = h * 1024 / w;
        if (fh > 768)
        {
            fw = w * 768 / h;
            fh = 768;
        }
    }
    outWidth = static_cast<int> (fw);
    outHeight = static_cast<int> (fh);
}

// Returns false and changes nothing when there is no source, when the directory already has a file
// offset, or when it already has JPEGTables. The caller must run it before buildEntries:
// buildEntries only adds missing entries, so tables added here take the place of ones built from
// the quality setting.
bool qn_svs_saver::applyTableSource (qn_svs_ifdDir& directory, qn_raw_tile* source)
{
    // A placed directory has no room for another entry; one that has
    // JPEGTables keeps them.
    if (source == nullptr || directory.offset != 0 || directory.hasItem (TiffTag_JPEGTables))
        return false;
    if (! directory.setTableSource (source))
        return false;

    qn_svs_ifdItem tables (TiffTag_JPEGTables, TiffType_UNDEFINED);
    if (! tables.appendBytes (directory.tablesStream.data(), static_cast<int> (directory.tablesStream.size()))
         || ! directory.addItem (tables))
        return false;

    // A negative code from the parsed tables leaves the directory's own colour code as it was.
    const int code = directory.getParsedTables().colourCode;
    if (code >= 0)
        directory.colourCode = code;
    return true;
}

// Only the first source is cloned and kept; later calls reuse that first clone. In the minimal
// layout the clone is only stored. Otherwise it is offered to the main directory and to each extra
// one. A directory that refuses it (already placed, or already holding tables) does not change the
// result, which stays true.
bool qn_svs_saver::setJpegTableSource (qn_raw_tile* source)
{
    qn_scoped_lock lock (ownLock);
    if (source == nullptr)
        return false;
    if (tableSource == nullptr)
    {
        qn_ptr<qn_raw_tile> clone;
        if (! source->clone (clone))
            return false;
        tableSource = clone;
    }
    if (minimalLayout)
        return true;

    applyTableSource (mainDirectory, tableSource.get());
    for (auto& directory : directories)
        applyTableSource (*directory, tableSource.get());
    return true;
}

// Only TIFF's DocumentName, Make, Model, Software, Artist and HostComputer tag numbers are stored,
// and any other tag is ignored. A second call for the same tag replaces the text.
void qn_svs_saver::setAsciiTag (int tag, const std::string& text)
{
    switch (tag)
    {
        case 269: case 271: case 272: case 305: case 315: case 316:
            asciiTags[tag] = text;
            break;
        default:
            break;
    }
}

// Kind -1 is the thumbnail and 0 a pyramid level. Every entry goes through addItemIfAbsent, so
// entries already in place, such as JPEGTables from applyTableSource, are kept, and a second call
// adds no duplicates. Because ok is chained with &&, the first failure stops every later add. The
// function returns false at once for a pixel type it has no samples for.
bool qn_svs_saver::buildEntries (qn_svs_ifdDir& d, int kind)
{
    const bool thumbnail = kind == -1;
    const int type = d.pixelType;

    // Pyramid levels are marked as reduced images, without which generic
    // readers (OpenSlide) take them for unrelated pictures and show one
    // level. The minimal layout keeps 0 throughout: its packed directory
    // chain is recognised by having nothing else.
    const bool reducedLevel = kind == 0 && &d != &mainDirectory && ! minimalLayout;
    bool ok = d.addItemIfAbsent (longItem (TiffTag_NewSubfileType, (thumbnail || reducedLevel) ? 1 : 0))
              && d.addItemIfAbsent (longItem (TiffTag_ImageWidth, static_cast<uint32_t> (d.imageWidth)))
              && d.addItemIfAbsent (longItem (TiffTag_ImageLength, static_cast<uint32_t> (d.imageLength)));

    switch (type)
    {
        case PixelType_YCbCr:
        case PixelType_RGB:    ok = ok && d.addItemIfAbsent (shortItem (TiffTag_BitsPerSample, { 8, 8, 8 })); break;
        case PixelType_Gray:   ok = ok && d.addItemIfAbsent (shortItem (TiffTag_BitsPerSample, { 8 })); break;
        case PixelType_Gray16: ok = ok && d.addItemIfAbsent (shortItem (TiffTag_BitsPerSample, { 16 })); break;
        case PixelType_RGB16:  ok = ok && d.addItemIfAbsent (shortItem (TiffTag_BitsPerSample, { 16, 16, 16 })); break;
        default:               return false;
    }
    const uint16_t samples = (type == PixelType_Gray || type == PixelType_Gray16) ? 1 : 3;
    ok = ok && d.addItemIfAbsent (shortItem (TiffTag_SamplesPerPixel, { samples }))
            && d.addItemIfAbsent (shortItem (TiffTag_Orientation, { 1 }))
            && d.addItemIfAbsent (shortItem (TiffTag_PlanarConfiguration, { 1 }))
            && d.addItemIfAbsent (longItem (TiffTag_ImageDepth, 1));

    // Layout: strips or tiles.
    if (thumbnail)
    {
        // A thumbnail made from JPEG bytes is one strip of all its rows. An encoded thumbnail uses
        // 16-row strips, for example 48 strips for 768 rows.
        const int rows = d.fromJpegData ? d.imageLength : 16;
        const int64_t strips = d.fromJpegData ? 1 : ceilDiv (d.imageLength, 16);
        d.rowsPerStrip = rows;
        ok = ok && d.addItemIfAbsent (reservedItem (TiffTag_StripOffsets, TiffType_LONG8, static_cast<int32_t> (strips)))
                && d.addItemIfAbsent (shortItem (TiffTag_RowsPerStrip, { static_cast<uint16_t> (rows) }))
                && d.addItemIfAbsent (reservedItem (TiffTag_StripByteCounts, TiffType_LONG, static_cast<int32_t> (strips)));
    }
    else if (d.tiled)
    {
        // The casts to 16 bits hold because beginTiledLevel and addDirectory reject tile sizes
        // that tileSizeIsStorable refuses.
        ok = ok && d.addItemIfAbsent (shortItem (TiffTag_TileWidth, { static_cast<uint16_t> (d.tileWidth) }))
                && d.addItemIfAbsent (shortItem (TiffTag_TileLength, { static_cast<uint16_t> (d.tileLength) }))
                && d.addItemIfAbsent (reservedItem (TiffTag_TileOffsets, TiffType_LONG8, static_cast<int32_t> (d.tileCount())))
                && d.addItemIfAbsent (reservedItem (TiffTag_TileByteCounts, TiffType_LONG, static_cast<int32_t> (d.tileCount())));
    }
    else
    {
        const int64_t strips = ceilDiv (d.imageLength, d.rowsPerStrip);
        ok = ok && d.addItemIfAbsent (reservedItem (TiffTag_StripOffsets, TiffType_LONG8, static_cast<int32_t> (strips)))
                && d.addItemIfAbsent (shortItem (TiffTag_RowsPerStrip, { static_cast<uint16_t> (d.rowsPerStrip) }))
                && d.addItemIfAbsent (reservedItem (TiffTag_StripByteCounts, TiffType_LONG, static_cast<int32_t> (strips)));
    }

    // Compression, PhotometricInterpretation and YCbCrSubSampling.
    const bool jpegRules = compression == TiffCompression_JPEG || thumbnail;
    if (jpegRules)
    {
        // When the directory has no parsed tables the code is 5.
        int v = d.hasParsedTables() ? d.getParsedTables().subsampling : 5;
        bool subsamplingEntry = true;
        if (thumbnail)
        {
            if (! d.fromJpegData)
                v = 4;
            else if (v == 5)
                subsamplingEntry = false;
        }
        else
        {
            // For a level, a table code of 5 drops the entry unless the writer's colour code is
            // YCbCr with a subsampling other than 5, or is not YCbCr in the minimal layout.
            // Whenever the entry is kept, the writer's own subsampling is written, not the one
            // from the tables.
            if (v == 5 && ! ((colourCode == PixelType_YCbCr && subsampling != 5) || (colourCode != PixelType_YCbCr && minimalLayout)))
                subsamplingEntry = false;
            else
                v = subsampling;
        }
        if (subsamplingEntry)
        {
            // Codes 1, 2, 3 and 4 give the factors (1,1), (2,1), (1,2) and (2,2); any other code
            // gives (2,2). An encoded thumbnail's code 4 therefore gives the 2 x 2 chroma its
            // strips are queued with.
            const uint16_t h = (v == 1 || v == 3) ? 1 : 2;
            const uint16_t vv = (v == 1 || v == 2) ? 1 : 2;
            ok = ok && d.addItemIfAbsent (shortItem (TiffTag_YCbCrSubSampling, { h, vv }));
        }
    }

    if (thumbnail)
    {
        // In TIFF, Photometric 6 is YCbCr and 2 is RGB, and the thumbnail is always written as
        // JPEG.
        ok = ok && d.addItemIfAbsent (shortItem (TiffTag_Photometric, { static_cast<uint16_t> (d.colourCode == PixelType_YCbCr ? 6 : 2) }))
                && d.addItemIfAbsent (shortItem (TiffTag_Compression, { TiffCompression_JPEG }));
    }
    else
    {
        uint16_t photometric = 2;
        const bool grey = type == PixelType_Gray || type == PixelType_Gray16;
        // One grey sample is BlackIsZero whatever carries it; RGB with one
        // sample per pixel is no image a reader accepts.
        if (grey && (compression == TiffCompression_JPEG || compression == TiffCompression_JPEG2000))
            photometric = 1;
        else if (compression == TiffCompression_JPEG)
            photometric = colourCode == PixelType_YCbCr ? 6 : 2;
        else if (compression == TiffCompression_JPEG2000)
            photometric = 2;
        else
            photometric = (type == PixelType_Gray || type == PixelType_Gray16) ? 1 : 2;
        // Without JPEG or JPEG 2000, YCbCr samples are stored as RGB, which is why photometric 2
        // is used for them.
        ok = ok && d.addItemIfAbsent (shortItem (TiffTag_Compression, { static_cast<uint16_t> (compression) }))
                && d.addItemIfAbsent (shortItem (TiffTag_Photometric, { photometric }));
        // Predictor 2 is TIFF's horizontal differencing, applied before LZW.
        if (compression == TiffCompression_LZW)
            ok = ok && d.addItemIfAbsent (shortItem (TiffTag_Predictor, { 2 }));
    }

    // JPEGTables, description and resolution.
    std::string text = "Created by Quenlar Services";
    if (! minimalLayout)
    {
        char buffer[64];
        if (jpegRules)
        {
            // These tables came from a source stream through applyTableSource, so no quality
            // number is known to report.
            if (d.hasItem (TiffTag_JPEGTables))
            {
                text += " JPEG quality from source tiles";
            }
            else
            {
                std::vector<uint8_t> tables;
                qn_svs_ifdItem item (TiffTag_JPEGTables, TiffType_UNDEFINED);
                // If the tables cannot be built, the JPEGTables entry is left out without failing
                // the directory, but the quality still goes into the description.
                if (buildJpegTablesStream (d.jpegQuality, d.colourCode, tables)
                     && item.appendBytes (tables.data(), static_cast<int> (tables.size())))
                    ok = ok && d.addItemIfAbsent (item);
                std::snprintf (buffer, sizeof (buffer), " JPEG Q=%d", d.jpegQuality);
                text += buffer;
            }
        }
        // JPEG 2000 quality is only reported for pyramid levels, never for the thumbnail.
        if (kind == 0 && compression == TiffCompression_JPEG2000)
        {
            std::snprintf (buffer, sizeof (buffer), " J2K/MIL Q=%d", d.jpegQuality);
            text += buffer;
        }
        if (const std::string power = appMagText (magnification); ! power.empty())
            text += "|AppMag = " + power;

        // Resolutions that no 32-bit rational can carry are left out, with
        // their unit, rather than written as garbage.
        uint32_t n = 0, dd = 0;
        // n and dd are only scratch values: both resolutions must be positive and convertible to a
        // rational before any of the three entries is added. ResolutionUnit 2 is the inch.
        if (d.resolution[0] > 0.0 && d.resolution[1] > 0.0
             && rationalFromDouble (d.resolution[0], n, dd) && rationalFromDouble (d.resolution[1], n, dd))
        {
            qn_svs_ifdItem x (TiffTag_XResolution, TiffType_RATIONAL);
            qn_svs_ifdItem y (TiffTag_YResolution, TiffType_RATIONAL);
            x.setRational (d.resolution[0]);
            y.setRational (d.resolution[1]);
            ok = ok && d.addItemIfAbsent (x) && d.addItemIfAbsent (y)
                    && d.addItemIfAbsent (shortItem (TiffTag_ResolutionUnit, { 2 }));
        }
    }
    // The description is always written. In the minimal layout it holds only the creator text.
    ok = ok && d.addItemIfAbsent (asciiItem (TiffTag_ImageDescription, text));
    return ok;
}

//==============================================================================
// Tiled mode and thumbnails: the directories (their tiles: qn_svs_saver_tiles.cpp).

bool qn_svs_saver::beginTiledLevel (int width, int height, int levelCode, int quality, qn_raw_tile* source)
{
    qn_scoped_lock lock (ownLock);
    // The main directory becomes the first tiled level. It is refused in strip mode, once the main
    // directory has a file offset, for an unstorable tile size, or for a level code of -1 or one
    // already taken by an extra directory.
    if (width < 1 || height < 1 || ! tileSizeIsStorable (tileWidth, tileHeight) || mainDirectory.offset != 0 || stripMode)
        return false;
    if (levelCode == -1)
        return false;
    for (const auto& existing : directories)
        if (existing->levelCode == levelCode)
            return false;

    qn_svs_ifdDir& d = mainDirectory;
    d.imageWidth = width;
    d.imageLength = height;
    d.tiled = 1;
    d.tileWidth = tileWidth;
    d.tileLength = tileHeight;
    d.tilesAcross = static_cast<int32_t> (ceilDiv (width, tileWidth));
    d.tilesDown = static_cast<int32_t> (ceilDiv (height, tileHeight));
    d.levelCode = levelCode;
    d.jpegQuality = quality;
    d.colourCode = colourCode;
    // Colour codes 4, 6, 11 and 12 are used as the pixel type; any other code gives pixel type 3.
    d.pixelType = (colourCode == 4 || colourCode == 6 || colourCode == 11 || colourCode == 12) ? colourCode : 3;
    imageWidth = width;
    imageHeight = height;
    pixelType = d.pixelType;

    // The first source seen becomes the writer-wide table source that later directories share. A
    // failed clone only means no tables are taken from it.
    if (source != nullptr && tableSource == nullptr)
    {
        qn_ptr<qn_raw_tile> clone;
        if (source->clone (clone))
            tableSource = clone;
    }
    if (! minimalLayout && tableSource != nullptr)
        applyTableSource (d, tableSource.get());
    return buildEntries (d, 0);
}

// Adds a further tiled level with the writer's tile size. Unlike beginTiledLevel, the source's
// tables go straight to this directory and are not kept for others.
bool qn_svs_saver::addDirectory (int levelCode, int width, int height, int quality, qn_raw_tile* source)
{
    qn_scoped_lock lock (ownLock);
    if (width < 1 || height < 1 || ! tileSizeIsStorable (tileWidth, tileHeight))
        return false;
    // The minimal layout's directories were all placed before the first tile.
    if (minimalLayout && tilesPlaced)
        return false;
    // Tiles name their directory by its level code, so a code names one
    // directory; -1 is the thumbnail's.
    if (levelCode == -1 || (mainDirectory.tiled && mainDirectory.levelCode == levelCode))
        return false;
    for (const auto& existing : directories)
        if (existing->levelCode == levelCode)
            return false;

    auto d = std::make_unique<qn_svs_ifdDir>();
    d->imageWidth = width;
    d->imageLength = height;
    d->tiled = 1;
    d->tileWidth = tileWidth;
    d->tileLength = tileHeight;
    d->tilesAcross = static_cast<int32_t> (ceilDiv (width, tileWidth));
    d->tilesDown = static_cast<int32_t> (ceilDiv (height, tileHeight));
    d->levelCode = levelCode;
    d->jpegQuality = quality;
    d->colourCode = colourCode;
    d->pixelType = (colourCode == 4 || colourCode == 6 || colourCode == 11 || colourCode == 12) ? colourCode : 3;
    if (! minimalLayout && source != nullptr)
        applyTableSource (*d, source);
    // On failure nothing is added. Directories are kept in the order they were added.
    if (! buildEntries (*d, 0))
        return false;
    directories.push_back (std::move (d));
    return true;
}

bool qn_svs_saver::setThumbnail (int levelCode, int width, int height, int, int, int quality)
{
    qn_scoped_lock lock (ownLock);
    // In the minimal layout, or when a thumbnail was already given as JPEG bytes, the call
    // succeeds without doing anything.
    if (minimalLayout || thumbnailSource != nullptr)
        return true;
    for (const auto& existing : directories)
        if (existing->levelCode == -1)
            return false;   // one thumbnail per file
    int w = 0, h = 0;
    fitThumbnailSize (width, height, w, h);
    // Catches the zero or negative sizes that fitThumbnailSize passes through unchanged.
    if (w < 1 || h < 1)
        return false;

    auto d = std::make_unique<qn_svs_ifdDir>();
    d->imageWidth = w;
    d->imageLength = h;
    d->levelCode = -1;
    d->jpegQuality = quality;
    // The directory is left untiled, so buildEntries gives it 16-row strips. Because its level
    // code is -1 and it is not from JPEG data, findTiledDirectory returns it for queued strips.
    d->colourCode = 3;
    d->pixelType = 3;
    thumbnailLevel = levelCode;
    if (! buildEntries (*d, -1))
        return false;
    // The thumbnail goes in front of the extra levels, whereas a thumbnail from JPEG bytes is
    // appended at the end.
    directories.insert (directories.begin(), std::move (d));
    return true;
}
