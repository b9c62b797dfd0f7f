#pragma once
// Slide fixtures for the loader tests: tiled levels and strip pictures put
// together with the TIFF builder, a loader opened over the bytes in memory
// or over a file, and a libtiff writer of small uncompressed tiled images
// that the libtiff tools then recompress.

#include "formats/SVSRawTileLoader.h"
#include "formats/qn_slide_variants.h"
#include "support/TiffBuilder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace slidefixtures
{
    // One tiled directory. Every tile points at the same blob.
    struct Level
    {
        uint32_t width = 512;
        uint32_t height = 512;
        uint32_t tileWidth = 256;
        uint32_t tileHeight = 256;
        uint16_t compression = 7;
        uint16_t photometric = 2;
        uint16_t samples = 3;
        uint16_t bits = 8;
        std::optional<std::string> description;
        std::optional<std::string> software;
        std::vector<uint8_t> jpegTables;   // none when empty
        uint64_t tileOffset = 0;           // 0: the fixture's default blob
        uint32_t tileByteCount = 0;
        int64_t offsetCount = -1;          // TileOffsets/ByteCounts values, -1: across x down
    };

    // One strip picture (thumbnail, label or macro candidate).
    struct Picture
    {
        std::optional<std::string> description;
        std::optional<uint32_t> subfileType;
        bool jpegTables = false;
    };

    // A tables-only JPEG stream (SOI, a DQT, EOI) for JPEGTables entries.
    std::vector<uint8_t> tinyTables();

    size_t addLevel (TiffBuilder& b, const Level& level);
    size_t addPicture (TiffBuilder& b, const Picture& picture);

    // A BigTIFF whose two directories follow each other from offset 16,
    // every value inline, the tile bytes after the last directory; with the
    // flag the second directory carries a ResolutionUnit.
    std::vector<uint8_t> packedChain (bool withForbiddenTag);

    // A loader over bytes held in memory, with the inspection's answer.
    struct Opened
    {
        std::shared_ptr<std::vector<uint8_t>> bytes;
        qn_ptr<qn_stream> stream;
        qn_ptr<SVSRawTileLoader> loader;
        bool accepted = false;
    };
    Opened openBytes (std::vector<uint8_t> bytes);
    Opened openPath (const std::string& path);

    // Writes an uncompressed tiled TIFF with libtiff: deterministic pixels,
    // smooth areas and noise, so that LZW tables fill and are cleared.
    // compression 5 writes LZW with the horizontal predictor.
    bool writeTiledTiff (const std::string& path, uint32_t width, uint32_t height, uint32_t tile, uint16_t samples,
                         uint16_t bits, bool bigTiff, bool bigEndian, uint16_t compression = 1);
}
