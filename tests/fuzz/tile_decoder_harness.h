#pragma once
// The JPEG and JPEG 2000 tile decoders as the slide loader drives them, for
// the fuzz target and for the test that replays its corpus: a decoder with
// geometry, decodeTile, decodeTilePlanes and getEncodedSize over bytes held
// in a block of exactly their size; for JPEG
// also every lossless operation on the tile (pieces, halves, crop, quarter
// turns, merges and joins with itself); for JPEG 2000 also that a decode
// that succeeds gives the type judged from the codestream's SIZ segment
// (the process aborts where it does not). The first byte picks the decoder
// (bit 0) and the crop size (the rest); the rest is the tile.

#include "codecs/qn_j2k_tile_decoder.h"
#include "codecs/qn_jpeg_tile_decoder.h"
#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"
#include "core/qn_stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tile_decoder_harness
{
    inline void exercise (qn_tileDecoder_base& decoder, const uint8_t* tile, int size)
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

    // The lossless operations on the tile and on results made from it. Only
    // tiles of at most 512 x 512 are cut into pieces: a larger one is a
    // valid request, but thousands of tiny encodes per input would starve
    // the fuzzer.
    inline void exerciseLossless (qn_TIFFJPEGTileDecoder& decoder, const uint8_t* tile, int size, uint8_t choice)
    {
        qn_ptr<qn_raw_tile> raw;
        if (! createRawTile (raw) || ! raw->allocate (size, 0, 0))
            return;
        std::memcpy (raw->getData(), tile, static_cast<size_t> (size));
        raw->setCompression (7);

        int width = 0, height = 0;
        qn_ptr<qn_stream> stream;
        if (createMemoryStream (stream, tile, static_cast<uint32_t> (size)) == StreamResult_Ok)
            decoder.getEncodedSize (stream.get(), width, height);

        decoder.canSplitLeftRight (raw.get());
        decoder.canSplitTopBottom (raw.get());
        if (decoder.canSplitInto16x16 (raw.get()) && width <= 512 && height <= 512)
        {
            qn_raw_tile_map pieces;
            decoder.splitInto16x16 (3, 2, pieces, raw.get());
        }

        qn_ptr<qn_raw_tile> a, b, out;
        decoder.splitTopBottom (raw.get(), a, b);
        decoder.splitLeftRight (raw.get(), a, b);
        decoder.cropTile (raw.get(), out, 1 + (choice >> 1) % 64, 1 + (choice >> 4) * 9);
        decoder.cropTile (raw.get(), out, width, height);
        for (int code = 0; code < 3; ++code)
            decoder.rotateTile (raw.get(), code, out);

        // The tile beside and below itself, and a piece made from it.
        decoder.mergeTiles (raw.get(), raw.get(), raw.get(), raw.get(), out);
        decoder.mergeTiles (raw.get(), nullptr, nullptr, raw.get(), out);
        if (decoder.rotateTile (raw.get(), 0, a))
            decoder.mergeTiles (raw.get(), a.get(), nullptr, nullptr, out);
        joinTilesHorizontally ({ raw.get(), raw.get(), nullptr, raw.get() }, out);
    }
}

inline void runTileDecoderHarness (const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return;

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
        tile_decoder_harness::exercise (decoder, tile.get(), tileSize);
        tile_decoder_harness::exerciseLossless (decoder, tile.get(), tileSize, data[0]);
    }
    else
    {
        qn_TIFFJ2KTileDecoder decoder;
        decoder.setGeometry (geometry);
        tile_decoder_harness::exercise (decoder, tile.get(), tileSize);

        // A slide's levels are judged by the SIZ segment of their first
        // codestream when it opens: every decode that succeeds gives the
        // type judged so.
        int judged = PixelType_None;
        const bool judgedAny = qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (tile.get(), size - 1, judged);
        qn_ptr<imageContainer> out = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (decoder.decodeTile (0, 0, 0, tile.get(), tileSize, out.get()) && (! judgedAny || judged != out->getType()))
            std::abort();
    }
}
