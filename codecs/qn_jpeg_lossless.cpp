// Lossless operations on JPEG tiles: cut into 16 x 16 pieces, split in
// halves, crop, merge four, join a row, and turn by quarter turns. They read
// a tile's DCT coefficients, move whole 8 x 8 blocks and write a new stream
// with the same quantisation tables, so no generation loss occurs.
//
// Every result is written with the standard Huffman tables that the
// parameter copy installs, never with the source's: blocks in a new
// arrangement have new DC differences, and blocks from other tiles bring
// symbols of their own, which an optimised source table may lack (and
// libjpeg-turbo writes a symbol without a code as nothing, silently). The
// standard tables code every symbol of 8-bit data.
//
// Each call owns its streams, codec objects and block arrays; calls run in
// parallel without locks.

#include "codecs/qn_jpeg_tile_decoder.h"

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_read.h"
#include "codecs/qn_jpeg_transcode.h"
#include "core/qn_raw_tile.h"
#include "core/qn_report.h"
#include "core/qn_stream.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
    // Sources and results alike stay within the decoders' picture limit.
    const qn_jpeg_size_limit pictureLimit;

    bool holdsBytes (const qn_raw_tile* tile)
    {
        return tile != nullptr && tile->getData() != nullptr && tile->getByteSize() > 0;
    }

    // One source tile read down to its coefficient arrays.
    struct SourceTile
    {
        JpegCoefficientReader reader;
        JpegBlockLayout layout;

        j_decompress_ptr info() { return &reader.decompressor.cinfo; }
        j_common_ptr common() { return reader.decompressor.common(); }
        int width() const { return static_cast<int> (reader.decompressor.cinfo.image_width); }
        int height() const { return static_cast<int> (reader.decompressor.cinfo.image_height); }
    };

    // Reads the tile's header (checked against the picture limit first) and
    // coefficients, keeping its extra markers for the copy into the result.
    // Only streams of at most 4 components are taken: a result is written
    // as one interleaved scan.
    bool readSource (qn_raw_tile* tile, SourceTile& source, bool reportStream)
    {
        if (! holdsBytes (tile))
            return false;
        source.reader.tile = qn_ptr<qn_raw_tile> (tile);
        source.reader.saveMarkers = true;
        source.reader.sizeLimit = pictureLimit;
        if (! source.reader.read())
        {
            if (! source.reader.stream && reportStream)
                qn_report ("Unable to open JPEG memory stream\n");
            return false;
        }
        const jpeg_decompress_struct& c = *source.info();
        return c.num_components >= 1 && c.num_components <= MAX_COMPS_IN_SCAN
               && jpegBlockLayout (c.image_width, c.image_height, c.num_components, c.comp_info, source.layout);
    }

    // Answers a question about a tile from its header alone.
    template <typename Answer>
    bool answerFromHeader (qn_raw_tile* tile, Answer&& answer)
    {
        if (! holdsBytes (tile))
            return false;
        qn_ptr<qn_stream> stream;
        if (createMemoryStream (stream, tile->getData(), static_cast<uint32_t> (tile->getByteSize())) != StreamResult_Ok || ! stream)
            return false;
        return runJpegOnStream (stream.get(), [&] (jpeg_decompress_struct& c)
        {
            JpegBlockLayout layout;
            if (jpeg_read_header (&c, TRUE) != JPEG_HEADER_OK || ! pictureLimit.allows (c.image_width, c.image_height)
                 || c.num_components > MAX_COMPS_IN_SCAN
                 || ! jpegBlockLayout (c.image_width, c.image_height, c.num_components, c.comp_info, layout))
                return false;
            return answer (c, layout);
        });
    }

    // The block arrays of an image being written, owned by its compressor.
    struct OutputImage
    {
        JpegBlockLayout layout;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] {};
        j_common_ptr owner = nullptr;

        // Copies a block rectangle of one component of a source into this
        // image, clipped to both.
        void place (SourceTile& from, int c, int64_t fromCol, int64_t fromRow, int64_t toCol, int64_t toRow,
                    int64_t cols, int64_t rows)
        {
            copyBlockRect (from.common(), from.reader.coefficients[c], from.layout.arrayWidth[c], from.layout.arrayHeight[c],
                           fromCol, fromRow, owner, arrays[c], layout.arrayWidth[c], layout.arrayHeight[c],
                           toCol, toRow, cols, rows);
        }

        // A source's whole arrays (padding blocks included) at a block offset.
        void placeWhole (SourceTile& from, const int64_t (&toCol)[MAX_COMPONENTS], const int64_t (&toRow)[MAX_COMPONENTS])
        {
            for (int c = 0; c < layout.components; ++c)
                place (from, c, 0, 0, toCol[c], toRow[c], from.layout.arrayWidth[c], from.layout.arrayHeight[c]);
        }
    };

    // Writes a width x height image with the model's coding parameters
    // (components, sampling, quantisation) and the standard Huffman tables,
    // whose pre-zeroed block arrays fill() arranges; then the model's extra
    // markers. The written stream becomes the out tile.
    template <typename Fill>
    bool writeImage (SourceTile& model, int width, int height, unsigned restartInterval, bool reportStream,
                     Fill&& fill, qn_ptr<qn_raw_tile>& out)
    {
        if (! pictureLimit.allows (width, height))
            return false;

        qn_ptr<qn_memoryWriteStream> stream;
        if (openMemoryWriteStream (stream, 4096) != StreamResult_Ok || ! stream)
        {
            if (reportStream)
                qn_report ("Unable to create JPEG output memory stream\n");
            return false;
        }

        {
            JpegCompressor compressor;
            if (compressor.cinfo.mem == nullptr)
                return false;
            try
            {
                j_compress_ptr c = &compressor.cinfo;
                setJpegStreamDestination (c, stream.get());
                jpeg_copy_critical_parameters (model.info(), c);
                c->image_width = static_cast<JDIMENSION> (width);
                c->image_height = static_cast<JDIMENSION> (height);
                c->restart_interval = restartInterval;

                OutputImage image;
                image.owner = compressor.common();
                if (! jpegBlockLayout (width, height, c->num_components, c->comp_info, image.layout))
                    return false;
                for (int i = 0; i < c->num_components; ++i)
                    image.arrays[i] = (*c->mem->request_virt_barray) (image.owner, JPOOL_IMAGE, TRUE,
                                                                      JDIMENSION (image.layout.arrayWidth[i]),
                                                                      JDIMENSION (image.layout.arrayHeight[i]),
                                                                      JDIMENSION (image.layout.v[i]));
                (*c->mem->realize_virt_arrays) (image.owner);

                fill (image);

                jpeg_write_coefficients (c, image.arrays);
                copySavedMarkers (model.info(), c);
                jpeg_finish_compress (c);
            }
            catch (...)
            {
                return false;
            }
        }
        return rawTileFromStream (stream.get(), out, width, height);
    }

    // The two halves of a tile, split across (left, right) or down (top, bottom).
    bool splitInHalves (qn_raw_tile* tile, bool leftRight, qn_ptr<qn_raw_tile>& outFirst, qn_ptr<qn_raw_tile>& outSecond)
    {
        SourceTile source;
        if (! readSource (tile, source, false))
            return false;

        const JpegBlockLayout& l = source.layout;
        const int side = leftRight ? source.width() : source.height();
        const int mcu = leftRight ? l.mcuWidth() : l.mcuHeight();
        if (side / 2 <= 0 || (side / 2) % mcu != 0)
            return false;
        for (int c = 0; c < l.components; ++c)
            if ((leftRight ? l.widthInBlocks[c] : l.heightInBlocks[c]) % 2 != 0)
                return false;

        const int halfWidth = leftRight ? source.width() / 2 : source.width();
        const int halfHeight = leftRight ? source.height() : source.height() / 2;
        qn_ptr<qn_raw_tile> first, second;
        for (int part = 0; part < 2; ++part)
        {
            auto fill = [&] (OutputImage& image)
            {
                for (int c = 0; c < l.components; ++c)
                {
                    // Every block of the other direction is taken, those of a
                    // partial MCU at the edge included.
                    const int64_t half = (leftRight ? l.widthInBlocks[c] : l.heightInBlocks[c]) / 2;
                    if (leftRight)
                        image.place (source, c, part * half, 0, 0, 0, half, l.arrayHeight[c]);
                    else
                        image.place (source, c, 0, part * half, 0, 0, l.arrayWidth[c], half);
                }
            };
            if (! writeImage (source, halfWidth, halfHeight, 0, false, fill, part == 0 ? first : second))
                return false;
        }
        outFirst = std::move (first);
        outSecond = std::move (second);
        return true;
    }
}

//==============================================================================

bool rawTileFromStream (qn_memoryWriteStream* stream, qn_ptr<qn_raw_tile>& out, int width, int height)
{
    if (stream == nullptr || stream->getSize() == 0 || stream->getSize() > uint32_t (qn_raw_tile::maxByteSize))
        return false;
    qn_ptr<qn_raw_tile> tile;
    if (! createRawTile (tile) || ! tile->allocate (static_cast<int> (stream->getSize()), width, height))
        return false;
    std::memcpy (tile->getData(), stream->getData(), stream->getSize());
    tile->setCompression (7);
    out = std::move (tile);
    return true;
}

bool qn_TIFFJPEGTileDecoder::canSplitInto16x16 (qn_raw_tile* tile)
{
    return answerFromHeader (tile, [] (const jpeg_decompress_struct& c, const JpegBlockLayout&)
    {
        return c.image_width % 16 == 0 && c.image_height % 16 == 0;
    });
}

bool qn_TIFFJPEGTileDecoder::canSplitLeftRight (qn_raw_tile* tile)
{
    return answerFromHeader (tile, [] (const jpeg_decompress_struct& c, const JpegBlockLayout& l)
    {
        for (int i = 0; i < l.components; ++i)
            if (l.widthInBlocks[i] % 2 != 0)
                return false;
        const int half = static_cast<int> (c.image_width / 2);
        return half > 0 && half % l.mcuWidth() == 0;
    });
}

bool qn_TIFFJPEGTileDecoder::canSplitTopBottom (qn_raw_tile* tile)
{
    return answerFromHeader (tile, [] (const jpeg_decompress_struct& c, const JpegBlockLayout& l)
    {
        for (int i = 0; i < l.components; ++i)
            if (l.heightInBlocks[i] % 2 != 0)
                return false;
        const int half = static_cast<int> (c.image_height / 2);
        return half > 0 && half % l.mcuHeight() == 0;
    });
}

bool qn_TIFFJPEGTileDecoder::splitInto16x16 (int tileColumn, int tileRow, qn_raw_tile_map& pieces, qn_raw_tile* tile)
{
    SourceTile source;
    if (! readSource (tile, source, false))
        return false;

    // Sides that are not whole pieces would lose their last columns or rows.
    const int cols = source.width() / 16;
    const int rows = source.height() / 16;
    if (cols <= 0 || rows <= 0 || source.width() % 16 != 0 || source.height() % 16 != 0)
        return false;
    const JpegBlockLayout& l = source.layout;
    for (int c = 0; c < l.components; ++c)
        if (l.widthInBlocks[c] % cols != 0 || l.heightInBlocks[c] % rows != 0)
            return false;

    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
        {
            auto fill = [&] (OutputImage& image)
            {
                for (int c = 0; c < l.components; ++c)
                {
                    const int64_t across = l.widthInBlocks[c] / cols;
                    const int64_t down = l.heightInBlocks[c] / rows;
                    image.place (source, c, j * across, i * down, 0, 0, across, down);
                }
            };
            qn_ptr<qn_raw_tile> piece;
            if (! writeImage (source, 16, 16, 0, false, fill, piece))
                return false;
            pieces[std::make_pair (int32_t (tileColumn * cols + j), int32_t (tileRow * rows + i))] = std::move (piece);
        }
    return true;
}

bool qn_TIFFJPEGTileDecoder::cropTile (qn_raw_tile* tile, qn_ptr<qn_raw_tile>& out, int width, int height)
{
    if (tile == nullptr || ! tile->isValid() || width <= 0 || height <= 0)
        return false;

    SourceTile source;
    if (! readSource (tile, source, true))
        return false;
    // Nothing beyond the source: its arrays hold no more blocks.
    if (width > source.width() || height > source.height())
        return false;

    if (width == source.width() && height == source.height())
    {
        qn_ptr<qn_raw_tile> copy;
        if (! createRawTile (copy) || ! copy->allocate (tile->getByteSize(), width, height))
            return false;
        std::memcpy (copy->getData(), tile->getData(), static_cast<size_t> (tile->getByteSize()));
        copy->setCompression (tile->getCompression());
        out = std::move (copy);
        return true;
    }

    // The blocks stay where they are; the smaller declared size cuts the
    // stream to those that cover it.
    auto fill = [&] (OutputImage& image)
    {
        for (int c = 0; c < image.layout.components; ++c)
            image.place (source, c, 0, 0, 0, 0, image.layout.arrayWidth[c], image.layout.arrayHeight[c]);
    };
    return writeImage (source, width, height, source.info()->restart_interval, true, fill, out);
}

bool qn_TIFFJPEGTileDecoder::splitTopBottom (qn_raw_tile* tile, qn_ptr<qn_raw_tile>& outTop, qn_ptr<qn_raw_tile>& outBottom)
{
    return splitInHalves (tile, false, outTop, outBottom);
}

bool qn_TIFFJPEGTileDecoder::splitLeftRight (qn_raw_tile* tile, qn_ptr<qn_raw_tile>& outLeft, qn_ptr<qn_raw_tile>& outRight)
{
    return splitInHalves (tile, true, outLeft, outRight);
}

bool qn_TIFFJPEGTileDecoder::rotateTile (qn_raw_tile* tile, int rotationCode, qn_ptr<qn_raw_tile>& out)
{
    if (! holdsBytes (tile) || rotationCode < 0 || rotationCode > 2)
        return false;

    struct Handle
    {
        tjhandle h = tjInitTransform();
        unsigned char* result = nullptr;
        ~Handle()
        {
            if (result != nullptr)
                tjFree (result);
            if (h != nullptr)
                tjDestroy (h);
        }
    } session;
    if (session.h == nullptr)
        return false;

    auto* const data = tile->getData();
    const auto size = static_cast<unsigned long> (tile->getByteSize());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3 (session.h, data, size, &width, &height, &subsampling, &colourspace) != 0
         || ! pictureLimit.allows (width, height))
        return false;

    // No trimming of partial MCUs and every extra marker copied, as
    // jpegtran -copy all does.
    tjtransform transform;
    std::memset (&transform, 0, sizeof (transform));
    static const int operations[3] = { TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270 };
    transform.op = operations[rotationCode];
    transform.options = 0;

    unsigned long resultSize = 0;
    if (tjTransform (session.h, data, size, 1, &session.result, &resultSize, &transform, TJFLAG_LIMITSCANS) != 0
         && tjGetErrorCode (session.h) != TJERR_WARNING)
        return false;
    if (session.result == nullptr || resultSize == 0 || resultSize > static_cast<unsigned long> (qn_raw_tile::maxByteSize))
        return false;

    const bool quarterTurn = rotationCode != 1;
    qn_ptr<qn_raw_tile> turned;
    if (! createRawTile (turned)
         || ! turned->allocate (static_cast<int> (resultSize), quarterTurn ? height : width, quarterTurn ? width : height))
        return false;
    std::memcpy (turned->getData(), session.result, resultSize);
    turned->setCompression (7);
    out = std::move (turned);
    return true;
}

bool qn_TIFFJPEGTileDecoder::mergeTiles (qn_raw_tile* topLeft, qn_raw_tile* topRight, qn_raw_tile* bottomLeft,
                                         qn_raw_tile* bottomRight, qn_ptr<qn_raw_tile>& out)
{
    if (topLeft == nullptr)
        return false;
    if (topRight == nullptr && bottomLeft == nullptr && bottomRight == nullptr)
    {
        qn_report ("Trying to merge single tile\n");
        return false;
    }

    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    qn_raw_tile* const tiles[4] = { topLeft, topRight, bottomLeft, bottomRight };
    std::unique_ptr<SourceTile> sources[4];
    for (int i = 0; i < 4; ++i)
    {
        if (tiles[i] == nullptr)
            continue;
        sources[i] = std::make_unique<SourceTile>();
        if (! readSource (tiles[i], *sources[i], true))
            return false;
    }

    SourceTile& tl = *sources[0];
    // The right column is as wide as its first present tile, the bottom row
    // as high as its first present tile; the others must agree.
    const SourceTile* right = sources[1] ? sources[1].get() : sources[3].get();
    const SourceTile* bottom = sources[2] ? sources[2].get() : sources[3].get();
    const int rightWidth = right != nullptr ? right->width() : 0;
    const int bottomHeight = bottom != nullptr ? bottom->height() : 0;
    const int widths[4] = { tl.width(), rightWidth, tl.width(), rightWidth };
    const int heights[4] = { tl.height(), tl.height(), bottomHeight, bottomHeight };
    for (int i = 1; i < 4; ++i)
        if (sources[i] && (sources[i]->width() != widths[i] || sources[i]->height() != heights[i]
                           || ! sameBlockCoding (*tl.info(), *sources[i]->info())))
            return false;
    // Blocks of the top-left stand before the right column and above the
    // bottom row: it must end on whole MCUs there (and with it the tiles
    // that share its width or height).
    if ((rightWidth > 0 && tl.width() % tl.layout.mcuWidth() != 0)
         || (bottomHeight > 0 && tl.height() % tl.layout.mcuHeight() != 0))
        return false;

    auto fill = [&] (OutputImage& image)
    {
        for (int i = 0; i < 4; ++i)
        {
            if (! sources[i])
                continue;
            int64_t toCol[MAX_COMPONENTS] {}, toRow[MAX_COMPONENTS] {};
            for (int c = 0; c < image.layout.components; ++c)
            {
                toCol[c] = (i == 1 || i == 3) ? tl.layout.wholeMcuBlocksAcross (c, tl.width()) : 0;
                toRow[c] = (i >= 2) ? tl.layout.heightInBlocks[c] : 0;
            }
            image.placeWhole (*sources[i], toCol, toRow);
        }
    };
    return writeImage (tl, tl.width() + rightWidth, tl.height() + bottomHeight, 0, true, fill, out);
}

bool joinTilesHorizontally (const std::vector<qn_raw_tile*>& pieces, qn_ptr<qn_raw_tile>& out)
{
    std::vector<std::unique_ptr<SourceTile>> sources;
    int64_t totalWidth = 0;
    for (qn_raw_tile* piece : pieces)
    {
        if (piece == nullptr)
            break;
        auto source = std::make_unique<SourceTile>();
        if (! readSource (piece, *source, false))
            return false;
        if (! sources.empty())
        {
            SourceTile& before = *sources.back();
            if (source->height() != sources.front()->height() || ! sameBlockCoding (*before.info(), *source->info())
                 || before.width() % before.layout.mcuWidth() != 0)
                return false;
        }
        totalWidth += source->width();
        if (totalWidth > pictureLimit.maxWidth)
            return false;
        sources.push_back (std::move (source));
    }
    if (sources.empty())
        return false;

    SourceTile& first = *sources.front();
    auto fill = [&] (OutputImage& image)
    {
        int64_t toCol[MAX_COMPONENTS] {};
        const int64_t toRow[MAX_COMPONENTS] {};
        for (auto& source : sources)
        {
            image.placeWhole (*source, toCol, toRow);
            for (int c = 0; c < image.layout.components; ++c)
                toCol[c] += source->layout.wholeMcuBlocksAcross (c, source->width());
        }
    };
    return writeImage (first, static_cast<int> (totalWidth), first.height(), 0, false, fill, out);
}
