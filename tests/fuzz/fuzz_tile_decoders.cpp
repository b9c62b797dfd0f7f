// Fuzzes the JPEG and JPEG 2000 tile decoders as the slide loader drives
// them: a decoder with geometry, decodeTile, decodeTilePlanes and
// getEncodedSize over bytes held in a block of exactly their size. The first
// byte picks the decoder; the rest is the tile.

#include "codecs/qn_j2k_tile_decoder.h"
#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
    void exercise (qn_tileDecoder_base& decoder, const uint8_t* tile, int size)
    {
        qn_ptr<imageContainer> out = qn_ptr<imageContainer>::adopt (createImageContainer());
        decoder.decodeTile (1, 1, 0, tile, size, out.get());
        decoder.decodeTile (1, 1, 0, tile, size, out.get()); // into the container of the first decode

        qn_ptr<imageContainer> y = qn_ptr<imageContainer>::adopt (createImageContainer());
        qn_ptr<imageContainer> cb = qn_ptr<imageContainer>::adopt (createImageContainer());
        qn_ptr<imageContainer> cr = qn_ptr<imageContainer>::adopt (createImageContainer());
        decoder.decodeTilePlanes (1, 1, 0, tile, size, y.get(), cb.get(), cr.get());

        qn_ptr<qn_stream> stream;
        if (createMemoryStream (stream, tile, static_cast<uint32_t> (size)) == StreamResult_Ok)
        {
            int w = 0, h = 0;
            decoder.getEncodedSize (stream.get(), w, h);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;

    const int tileSize = static_cast<int> (size - 1);
    std::unique_ptr<uint8_t[]> tile (new uint8_t[size - 1]);
    std::memcpy (tile.get(), data + 1, size - 1);

    // Tiles of 64 in a level of 100 x 100: tile (1, 1) is cut to 36 x 36.
    qn_tile_geometry geometry;
    geometry.tileWidth = geometry.tileHeight = 64;
    geometry.edgeSizes = { { 36, 36 } };
    geometry.tileGrids = { { 2, 2 } };

    if ((data[0] & 1) == 0)
    {
        qn_TIFFJPEGTileDecoder decoder;
        decoder.setGeometry (geometry);
        exercise (decoder, tile.get(), tileSize);
    }
    else
    {
        qn_TIFFJ2KTileDecoder decoder;
        decoder.setGeometry (geometry);
        exercise (decoder, tile.get(), tileSize);
    }
    return 0;
}
