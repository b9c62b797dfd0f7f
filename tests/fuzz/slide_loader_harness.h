#pragma once
// The decoding side of the open road over one file, for the fuzz target and
// for the test that replays its corpus: openSlideLoader, then every tile of
// every level decoded (a bounded number), the thumbnail, label and macro
// pictures; when the slide loader refuses, the strip TIFF loader and its
// tiles instead.

#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"

#include <cstddef>
#include <cstdint>

inline void readEveryTile (qn_tileloader_base& loader, int budget)
{
    qn_ptr<imageContainer> tile = qn_ptr<imageContainer>::adopt (createImageContainer());
    std::vector<qn_level_size> levels;
    loader.getLevelSizes (0, levels);
    for (int level = 0; level < int (levels.size()) && budget > 0; ++level)
    {
        int across = 0, down = 0;
        loader.getTileGrid (level, 0, across, down);
        for (int y = 0; y < down && budget > 0; ++y)
            for (int x = 0; x < across && budget > 0; ++x, --budget)
                (void) loader.readTile (x, y, level, 0, tile.get(), PixelType_RGB);
    }
}

inline void runSlideLoaderHarness (const uint8_t* data, size_t size)
{
    if (size > (size_t (1) << 24))
        return;
    qn_ptr<qn_stream> stream;
    if (createMemoryStream (stream, data, static_cast<uint32_t> (size)) != StreamResult_Ok)
        return;

    qn_ptr<qn_tileloader_base> loader;
    if (openSlideLoader (stream.get(), &loader))
    {
        readEveryTile (*loader, 512);
        qn_ptr<imageContainer> picture = qn_ptr<imageContainer>::adopt (createImageContainer());
        for (int level = -3; level < 0; ++level)
            (void) loader->readTile (0, 0, level, 0, picture.get(), PixelType_BGR);
        qn_ptr<qn_raw_tile> raw;
        (void) loader->readThumbnailJpeg (raw, 0);
        return;
    }
    if (openVirtualTiffLoader (stream.get(), &loader))
        readEveryTile (*loader, 64);
}
