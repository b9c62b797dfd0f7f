/*
 * Builds TIFF slide fixtures, as raw bytes through TiffBuilder or as real files through libtiff.
 * addLevel and addPicture add one directory each, whose tiles or strip point at a minimal SOI +
 * EOI blob unless given offsets. openBytes and openPath put the result behind a stream, construct
 * an SVSRawTileLoader and record whether inspectSlide accepts it. writeTiledTiff writes genuinely
 * encoded tiles with libtiff for larger tests.
 */
#include "support/SlideFixtures.h"

#include <tiffio.h>

#include <cstring>
#include <random>

namespace slidefixtures
{
    std::vector<uint8_t> tinyTables()
    {
        // Holds SOI, then a DQT marker with length 0x43 (2 length bytes + 1 table id byte + 64
        // entries = 67) and table 0 filled with ones, then EOI.
        std::vector<uint8_t> t = { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00 };
        for (int i = 0; i < 64; ++i)
            t.push_back (1);
        t.push_back (0xFF);
        t.push_back (0xD9);
        return t;
    }

    size_t addLevel (TiffBuilder& b, const Level& l)
    {
        // An offset of 0 means no tile data was supplied, so a 4-byte SOI + EOI blob is appended
        // and every tile points at it.
        uint64_t offset = l.tileOffset;
        uint32_t count = l.tileByteCount;
        if (offset == 0)
        {
            offset = b.appendBlob ({ 0xFF, 0xD8, 0xFF, 0xD9 });
            count = 4;
        }
        const size_t ifd = b.addIfd();
        b.addLongs (ifd, 256, { l.width });
        b.addLongs (ifd, 257, { l.height });
        // BitsPerSample gets one value per sample, so 3 samples at 8 bits give { 8, 8, 8 }.
        b.addShorts (ifd, 258, std::vector<uint16_t> (l.samples, l.bits));
        b.addShorts (ifd, 259, { l.compression });
        b.addShorts (ifd, 262, { l.photometric });
        if (l.description)
            b.addAscii (ifd, 270, *l.description);
        b.addShorts (ifd, 277, { l.samples });
        if (l.software)
            b.addAscii (ifd, 305, *l.software);
        b.addLongs (ifd, 322, { l.tileWidth });
        b.addLongs (ifd, 323, { l.tileHeight });
        // The tile grid is rounded up, so a width of 1000 in tiles of 256 gives 4 across. A zero
        // tile size gives 0.
        const uint64_t across = l.tileWidth == 0 ? 0 : (uint64_t (l.width) + l.tileWidth - 1) / l.tileWidth;
        const uint64_t down = l.tileHeight == 0 ? 0 : (uint64_t (l.height) + l.tileHeight - 1) / l.tileHeight;
        // A non-negative offsetCount overrides the grid count, which allows directories with too
        // few or too many offsets. Every entry repeats the same offset and count.
        const size_t n = l.offsetCount >= 0 ? size_t (l.offsetCount) : size_t (across * down);
        // BigTIFF files store tile offsets as LONG8; classic files truncate them to 32 bits.
        if (b.isBigTiff())
            b.addLong8s (ifd, 324, std::vector<uint64_t> (n, offset));
        else
            b.addLongs (ifd, 324, std::vector<uint32_t> (n, static_cast<uint32_t> (offset)));
        b.addLongs (ifd, 325, std::vector<uint32_t> (n, count));
        if (! l.jpegTables.empty())
            b.addBytes (ifd, 347, 7, l.jpegTables);
        return ifd;
    }

    // A BigTIFF whose directories follow each other from offset 16, every
    // value inline, the tile bytes after the last directory.
    std::vector<uint8_t> packedChain (bool withForbiddenTag)
    {
        auto build = [&] (uint64_t tileOffset)
        {
            TiffBuilder b (TiffBuilder::Form::BigLE);
            for (int level = 0; level < 2; ++level)
            {
                const size_t ifd = b.addIfd();
                b.addLongs (ifd, 256, { level == 0 ? 200u : 100u });
                b.addLongs (ifd, 257, { level == 0 ? 200u : 100u });
                b.addShorts (ifd, 258, { 8, 8, 8 });
                b.addShorts (ifd, 259, { 7 });
                b.addShorts (ifd, 262, { 2 });
                b.addShorts (ifd, 277, { 3 });
                b.addLongs (ifd, 322, { 256 });
                b.addLongs (ifd, 323, { 256 });
                b.addLong8s (ifd, 324, { tileOffset });
                b.addLong8s (ifd, 325, { 4 });
                // Tag 296 (ResolutionUnit) is added only to the second directory.
                if (withForbiddenTag && level == 1)
                    b.addShorts (ifd, 296, { 2 });
            }
            return b.build();
        };
        // The first build uses a placeholder offset only to measure the file. The second build
        // points the tiles at that length, which stays correct because each offset is a single
        // inline LONG8 and the layout does not change.
        std::vector<uint8_t> file = build (0);
        file = build (file.size());
        // The blob placed at that offset is what the tile offsets point to.
        for (const uint8_t byte : { 0xFF, 0xD8, 0xFF, 0xD9 })
            file.push_back (byte);
        return file;
    }

    size_t addPicture (TiffBuilder& b, const Picture& p)
    {
        // The strip blob is appended before the directory is added, and its offset goes into
        // StripOffsets below.
        const uint64_t strip = b.appendBlob ({ 0xFF, 0xD8, 0xFF, 0xD9 });
        const size_t ifd = b.addIfd();
        if (p.subfileType)
            b.addLongs (ifd, 254, { *p.subfileType });
        b.addLongs (ifd, 256, { 16 });
        b.addLongs (ifd, 257, { 8 });
        b.addShorts (ifd, 258, { 8, 8, 8 });
        b.addShorts (ifd, 259, { 7 });
        b.addShorts (ifd, 262, { 2 });
        if (p.description)
            b.addAscii (ifd, 270, *p.description);
        b.addLongs (ifd, 273, { static_cast<uint32_t> (strip) });
        b.addShorts (ifd, 277, { 3 });
        // RowsPerStrip 8 equals the height, so one strip of 4 bytes (StripByteCounts) covers the
        // 16 × 8 picture.
        b.addLongs (ifd, 278, { 8 });
        b.addLongs (ifd, 279, { 4 });
        if (p.jpegTables)
            b.addBytes (ifd, 347, 7, tinyTables());
        return ifd;
    }

    Opened openBytes (std::vector<uint8_t> bytes)
    {
        Opened o;
        // The bytes are held in shared ownership because the memory stream points into them. If
        // the stream cannot be created, loader stays empty and accepted keeps its default.
        o.bytes = std::make_shared<std::vector<uint8_t>> (std::move (bytes));
        if (createMemoryStream (o.stream, o.bytes->data(), static_cast<uint32_t> (o.bytes->size())) != StreamResult_Ok)
            return o;
        o.loader = qn_ptr<SVSRawTileLoader> (new SVSRawTileLoader (o.stream.get()));
        o.accepted = inspectSlide (o.loader.get());
        return o;
    }

    Opened openPath (const std::string& path)
    {
        Opened o;
        if (openFileStream (o.stream, path.c_str()) != StreamResult_Ok)
            return o;
        o.loader = qn_ptr<SVSRawTileLoader> (new SVSRawTileLoader (o.stream.get()));
        o.accepted = inspectSlide (o.loader.get());
        return o;
    }

    bool writeTiledTiff (const std::string& path, uint32_t width, uint32_t height, uint32_t tile, uint16_t samples,
                         uint16_t bits, bool bigTiff, bool bigEndian, uint16_t compression)
    {
        // libtiff's mode letters are "8" for BigTIFF and "b" or "l" for big-endian or
        // little-endian, so the mode can be, for example, "w8b".
        std::string mode = "w";
        mode += bigTiff ? "8" : "";
        mode += bigEndian ? "b" : "l";
        TIFF* t = TIFFOpen (path.c_str(), mode.c_str());
        if (t == nullptr)
            return false;
        TIFFSetField (t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField (t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField (t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField (t, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_LZW)
            TIFFSetField (t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField (t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField (t, TIFFTAG_TILELENGTH, tile);

        // A fixed seed makes the noisy half the same in every run.
        std::mt19937 random (1234);
        const size_t sampleBytes = bits / 8;
        const size_t tileBytes = size_t (tile) * tile * samples * sampleBytes;
        std::vector<uint8_t> buffer (tileBytes);
        bool ok = true;
        // Edge tiles are filled in full, and pixels past the image are generated like any other.
        for (uint32_t ty = 0; ty < height && ok; ty += tile)
            for (uint32_t tx = 0; tx < width && ok; tx += tile)
            {
                for (uint32_t y = 0; y < tile; ++y)
                    for (uint32_t x = 0; x < tile; ++x)
                        for (uint16_t s = 0; s < samples; ++s)
                        {
                            const uint32_t gx = tx + x, gy = ty + y;
                            // Left half smooth (long LZW strings), right half noise.
                            const uint32_t v = gx < width / 2 ? (gx * 3 + gy * 5 + s * 40) : random();
                            const size_t at = ((size_t (y) * tile + x) * samples + s) * sampleBytes;
                            if (sampleBytes == 1)
                                buffer[at] = static_cast<uint8_t> (v);
                            else
                            {
                                // 16-bit values are spread by multiplying by 97 and truncated to
                                // 16 bits, then copied in native order, which is the order libtiff
                                // expects in its write buffer.
                                const uint16_t w = static_cast<uint16_t> (v * 97);
                                std::memcpy (&buffer[at], &w, 2);
                            }
                        }
                // The loops stop at the first tile that fails to write, and the file is still
                // closed.
                ok = TIFFWriteTile (t, buffer.data(), tx, ty, 0, 0) >= 0;
            }
        TIFFClose (t);
        return ok;
    }
}
