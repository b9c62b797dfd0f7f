#pragma once
// Everything the slide loader does with one file, for the fuzz target and
// for the test that replays its corpus: inspection, the directory chain, the
// geometry, and raw reads of tiles of every level (a bounded number of
// each), of the tables and of the special read codes.

#include "formats/SVSRawTileLoader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

inline void runSlideHarness (const uint8_t* data, size_t size)
{
    if (size > (size_t (1) << 24))
        return;
    qn_ptr<qn_stream> stream;
    if (createMemoryStream (stream, data, static_cast<uint32_t> (size)) != StreamResult_Ok)
        return;
    qn_ptr<SVSRawTileLoader> loader (new SVSRawTileLoader (stream.get()));
    const bool accepted = inspectSlide (loader.get());
    (void) loader->readDirectoryChain();
    (void) loader->readDirectoryChain();

    qn_ptr<qn_raw_tile> tile;
    (void) loader->readRawTile (0, 0, RawReadCode_Directories, 0, tile);
    for (int directory = 0; directory < 4; ++directory)
    {
        for (const int tag : { 256, 270, 324, 347 })
            (void) loader->readRawTile (directory, tag, RawReadCode_TagValue, 0, tile);
        (void) loader->readRawTile (0, 0, directory, RawReadCode_DirectoryTile, tile);
        (void) loader->readRawTile (1, 1, directory, RawReadCode_DirectoryTile, tile);
    }
    for (int level = -3; level < 0; ++level)
        (void) loader->tileExists (0, 0, level, 0);
    if (! accepted)
        return;

    std::vector<qn_level_size> sizes;
    loader->getLevelSizes (0, sizes);
    (void) loader->getTotalTileCount (0);
    for (int level = 0; level < static_cast<int> (sizes.size()) && level < 8; ++level)
    {
        int across = 0, down = 0;
        loader->getTileGrid (level, 0, across, down);
        (void) loader->readJpegTables (level, 0, tile);
        const int positions[][2] = { { 0, 0 }, { across - 1, down - 1 }, { across, 0 }, { 1, 0 } };
        for (const auto& p : positions)
        {
            (void) loader->readStoredTile (p[0], p[1], level, 0, tile);
            (void) loader->readRawTile (p[0], p[1], level, 0, tile);
        }
    }
}
