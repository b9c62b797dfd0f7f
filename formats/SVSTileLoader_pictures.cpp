// The thumbnail, label and macro pictures of a slide: strip images read as
// RGB rows (uncompressed, LZW) or as one JPEG. A JPEG picture stored in
// several strips is joined in the DCT domain: the coefficient blocks of the
// strips are stacked and written out again, with the first strip's Huffman
// tables when they can code every block of the joined picture, so no pixel
// is decoded or requantised.

#include "formats/SVSTileLoader.h"

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_transcode.h"
#include "codecs/qn_jpeg_tile_decoder.h"
#include "codecs/qn_lzw_decode.h"
#include "core/imageContainer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr uint16_t kTagPlanarConfiguration = 284;

    bool makeTile (qn_ptr<qn_raw_tile>& tile, int64_t byteSize, int width, int height, int kind)
    {
        if (byteSize <= 0 || byteSize > qn_raw_tile::maxByteSize)
            return false;
        if (! createRawTile (tile) || ! tile->allocate (static_cast<int> (byteSize), width, height))
            return false;
        tile->setCompression (kind);
        return true;
    }

    int32_t firstValueOr (const qn_svs_ifdItem_read& entry, int32_t fallback)
    {
        int32_t value = 0;
        return entry.isPresent() && entryValue32 (entry, 0, value) ? value : fallback;
    }

    // RowsPerStrip as a row count: 0 cannot be divided by, and anything at or
    // above the height (2^32-1 is the TIFF default) means one strip.
    int64_t rowsPerStripOf (const qn_svs_ifdDir_read& d)
    {
        const auto& entry = findEntry (d, TiffTag_RowsPerStrip);
        int64_t rows = 0;
        if (! entry.isPresent() || ! entryValue64 (entry, 0, rows))
            rows = d.imageLength;
        return std::clamp<int64_t> (rows, 1, std::max<int32_t> (d.imageLength, 1));
    }

    int64_t stripsForHeight (const qn_svs_ifdDir_read& d)
    {
        const int64_t rows = rowsPerStripOf (d);
        return (int64_t (d.imageLength) + rows - 1) / rows;
    }

    // The facts of a strip that must agree with strip 0 before its blocks
    // can be stacked under strip 0's: a different width, sampling or
    // quantisation would write rows of the wrong length or wrong values.
    bool sameCodingAs (const jpeg_decompress_struct& first, const jpeg_decompress_struct& other)
    {
        return other.image_width == first.image_width && sameBlockCoding (first, other);
    }

    int maxVerticalSampling (const jpeg_decompress_struct& cinfo)
    {
        int v = 1;
        for (int c = 0; c < cinfo.num_components; ++c)
            v = std::max (v, cinfo.comp_info[c].v_samp_factor);
        return v;
    }

    int64_t blocksDown (const jpeg_decompress_struct& cinfo, int component)
    {
        const int64_t v = cinfo.comp_info[component].v_samp_factor;
        const int64_t unit = 8 * int64_t (maxVerticalSampling (cinfo));
        return (int64_t (cinfo.image_height) * v + unit - 1) / unit;
    }

    int64_t roundUp (int64_t value, int64_t step)
    {
        return (value + step - 1) / step * step;
    }

    // A decompressor reading a raw tile held in memory.
    struct StripReader
    {
        JpegDecompressor decompressor;
        qn_ptr<qn_stream> stream;

        // Throws JpegLibraryError on a library error.
        void readHeader (qn_raw_tile* tile, bool saveMarkers)
        {
            if (createMemoryStream (stream, tile->getData(), static_cast<uint32_t> (tile->getByteSize())) != StreamResult_Ok || ! stream)
                throw JpegLibraryError {};
            if (decompressor.cinfo.mem == nullptr)
                throw JpegLibraryError {};
            setJpegStreamSource (&decompressor.cinfo, stream.get());
            if (saveMarkers)
                saveExtraMarkers (&decompressor.cinfo);
            if (jpeg_read_header (&decompressor.cinfo, TRUE) != JPEG_HEADER_OK)
                throw JpegLibraryError {};
        }
    };

    // Writes the joined coefficients as one JPEG: with the first strip's
    // Huffman tables when they hold a code for every symbol of the joined
    // blocks, else with tables made for the joined data. A strip with
    // tables of its own may use symbols strip 0's lack, and even shared
    // tables may lack the DC difference where one strip meets the next;
    // libjpeg-turbo would write such a symbol as nothing, without an error.
    bool writeJoined (j_decompress_ptr first, jvirt_barray_ptr* joined, JDIMENSION height, int64_t reserve,
                      qn_ptr<qn_memoryWriteStream>& out)
    {
        qn_ptr<qn_memoryWriteStream> stream;
        if (openMemoryWriteStream (stream, 4096) != StreamResult_Ok || ! stream)
            return false;
        // Room for the whole output at once; the size stays what is written,
        // so the stream ends with the EOI marker.
        if (! stream->reserve (uint64_t (reserve)))
            return false;

        JpegCompressor compressor;
        if (compressor.cinfo.mem == nullptr)
            return false;
        try
        {
            setJpegStreamDestination (&compressor.cinfo, stream.get());
            jpeg_copy_critical_parameters (first, &compressor.cinfo);
            compressor.cinfo.image_height = height;
            copyHuffmanTables (first, &compressor.cinfo);
            if (huffmanTablesCoverBlocks (&compressor.cinfo, reinterpret_cast<j_common_ptr> (first), joined))
            {
                for (int i = 0; i < NUM_HUFF_TBLS; ++i)
                {
                    if (compressor.cinfo.dc_huff_tbl_ptrs[i] != nullptr)
                        compressor.cinfo.dc_huff_tbl_ptrs[i]->sent_table = FALSE;
                    if (compressor.cinfo.ac_huff_tbl_ptrs[i] != nullptr)
                        compressor.cinfo.ac_huff_tbl_ptrs[i]->sent_table = FALSE;
                }
            }
            else
            {
                compressor.cinfo.optimize_coding = TRUE;
            }
            jpeg_write_coefficients (&compressor.cinfo, joined);
            copySavedMarkers (first, &compressor.cinfo);
            jpeg_finish_compress (&compressor.cinfo);
        }
        catch (...)
        {
            return false;
        }
        out = std::move (stream);
        return true;
    }

    // Copies rows of 8x8 blocks of every component of one strip into the
    // joined arrays from the given block row on.
    void copyBlocks (j_decompress_ptr strip, jvirt_barray_ptr* stripArrays, j_decompress_ptr owner, jvirt_barray_ptr* joined,
                     const std::vector<int64_t>& firstRows, const std::vector<JDIMENSION>& across)
    {
        for (int c = 0; c < strip->num_components; ++c)
        {
            const int64_t rows = blocksDown (*strip, c);
            for (int64_t r = 0; r < rows; ++r)
            {
                JBLOCKARRAY from = (*strip->mem->access_virt_barray) (reinterpret_cast<j_common_ptr> (strip), stripArrays[c],
                                                                      JDIMENSION (r), 1, FALSE);
                JBLOCKARRAY to = (*owner->mem->access_virt_barray) (reinterpret_cast<j_common_ptr> (owner), joined[c],
                                                                    JDIMENSION (firstRows[size_t (c)] + r), 1, TRUE);
                std::memcpy (to[0], from[0], size_t (across[size_t (c)]) * sizeof (JBLOCK));
            }
        }
    }
}

bool SVSTileLoader::readStrip (const qn_svs_ifdDir_read& d, int64_t index, qn_ptr<qn_raw_tile>& out, int64_t& runningTotal)
{
    qn_scoped_lock lock (loaderLock);
    const auto& offsets = findEntry (d, TiffTag_StripOffsets);
    const auto& counts = findEntry (d, TiffTag_StripByteCounts);
    if (! offsets.isPresent() || ! counts.isPresent() || index < 0)
        return false;
    if (fetchValues (offsets, reader, loaderLock) == nullptr || fetchValues (counts, reader, loaderLock) == nullptr)
        return false;
    int64_t offset = 0, count = 0;
    if (! entryValue64 (offsets, index, offset) || ! entryValue64 (counts, index, count))
        return false;
    if (offset <= 0 || count <= 0 || fileSize <= 0 || offset > fileSize || count > fileSize - offset)
        return false;

    const int64_t width = d.imageWidth;
    const int64_t height = d.imageLength;
    if (width <= 0 || height <= 0)
        return false;
    const int64_t rowsPerStrip = rowsPerStripOf (d);
    const int64_t rows = std::min (rowsPerStrip, height - index * rowsPerStrip);

    switch (d.compression)
    {
        case TiffCompression_LZW:
        case TiffCompression_None:
        {
            if (rows <= 0)
                return false;
            const int64_t pixelBytes = width * rows * 3;
            qn_ptr<qn_raw_tile> tile;
            if (pixelBytes > kMaxPicturePixels * 3 || ! makeTile (tile, pixelBytes, int (width), int (rows), TiffCompression_None))
                return false;
            if (d.compression == TiffCompression_None)
            {
                // Bytes past the strip's rows are dropped; too few is a broken strip.
                if (count < pixelBytes || ! readFileBytes (uint64_t (offset), uint32_t (pixelBytes), tile->getData()))
                    return false;
            }
            else
            {
                std::vector<uint8_t> stored;
                try
                {
                    stored.resize (size_t (count) + 1);
                }
                catch (...)
                {
                    return false;
                }
                size_t decoded = 0;
                if (! readFileBytes (uint64_t (offset), uint32_t (count), stored.data())
                    || ! lzwDecode (stored.data(), size_t (count), tile->getData(), size_t (pixelBytes), decoded)
                    || decoded != size_t (pixelBytes))
                    return false;
                const int32_t predictor = predictorOfDirectory (d, reader, loaderLock);
                if (predictor != 1 && predictor != 2)
                    return false;   // pixels no reader can undo are not shown
                if (predictor == 2)
                    undoHorizontalPredictor8 (tile->getData(), size_t (width * 3), size_t (rows), 3);
            }
            out = std::move (tile);
            return true;
        }
        case TiffCompression_JPEG:
        {
            const auto& tables = findEntry (d, TiffTag_JPEGTables);
            runningTotal += count;
            return readCompletedJpeg (tables.isPresent() ? &tables : nullptr, uint64_t (offset), uint32_t (count),
                                      int (width), int (std::max<int64_t> (rows, 0)), out);
        }
        default:
            return false;
    }
}

bool SVSTileLoader::readAssociatedImage (const qn_svs_ifdDir_read& d, qn_ptr<qn_raw_tile>& out)
{
    qn_scoped_lock lock (loaderLock);
    if (! d.hasEntries() || d.tiled)
        return false;
    const auto& offsets = findEntry (d, TiffTag_StripOffsets);
    const auto& counts = findEntry (d, TiffTag_StripByteCounts);
    if (! offsets.isPresent() || ! counts.isPresent())
        return false;
    if (fetchValues (offsets, reader, loaderLock) == nullptr || fetchValues (counts, reader, loaderLock) == nullptr)
        return false;
    const int64_t width = d.imageWidth;
    const int64_t height = d.imageLength;
    if (width <= 0 || height <= 0 || width * height > kMaxPicturePixels)
        return false;
    const int64_t stored = std::min<int64_t> (offsets.count, counts.count);
    if (stored <= 0 || stored > kMaxStrips)
        return false;
    const auto& planar = findEntry (d, kTagPlanarConfiguration);
    if (planar.isPresent() && firstValueOr (planar, 1) != 1)
        return false;

    if (d.compression == TiffCompression_JPEG)
    {
        // A picture is whole or absent: every strip its height needs is there.
        const int64_t strips = stripsForHeight (d);
        return stored >= strips && joinJpegStrips (d, strips, out);
    }

    if (d.compression != TiffCompression_None && d.compression != TiffCompression_LZW)
        return false;

    // Pixel pictures are handed out as 8-bit RGB rows: anything else would
    // be read with the wrong row length.
    const auto& samples = findEntry (d, TiffTag_SamplesPerPixel);
    const auto& bits = findEntry (d, TiffTag_BitsPerSample);
    fetchValues (bits, reader, loaderLock);
    if (firstValueOr (samples, 1) != 3 || firstValueOr (bits, 1) != 8)
        return false;
    const int32_t photometric = firstValueOr (findEntry (d, TiffTag_Photometric), 2);
    if (photometric != 2)
        return false;

    const int64_t strips = stripsForHeight (d);
    if (stored < strips)
        return false;
    qn_ptr<qn_raw_tile> picture;
    if (! makeTile (picture, width * height * 3, int (width), int (height), TiffCompression_None))
        return false;
    int64_t filled = 0;
    int64_t unusedTotal = 0;
    for (int64_t i = 0; i < strips; ++i)
    {
        qn_ptr<qn_raw_tile> strip;
        if (! readStrip (d, i, strip, unusedTotal))
            return false;
        const int64_t bytes = strip->getByteSize();
        if (filled + bytes > width * height * 3)
            return false;
        std::memcpy (picture->getData() + filled, strip->getData(), size_t (bytes));
        filled += bytes;
    }
    if (filled != width * height * 3)
        return false;
    out = std::move (picture);
    return true;
}

bool SVSTileLoader::joinJpegStrips (const qn_svs_ifdDir_read& d, int64_t stripCount, qn_ptr<qn_raw_tile>& out)
{
    if (stripCount <= 0)
        return false;

    // Every strip made self-contained. Strips of a real file do not overlap,
    // so their bytes add up to less than the file: more is a hostile file
    // making many strips of the same bytes.
    std::vector<qn_ptr<qn_raw_tile>> strips (static_cast<size_t> (stripCount));
    int64_t runningTotal = 0;
    for (int64_t i = 0; i < stripCount; ++i)
    {
        if (! readStrip (d, i, strips[size_t (i)], runningTotal) || runningTotal > fileSize)
            return false;
    }

    try
    {
        // First the headers: the joined size and the checks, before any
        // coefficient memory is asked for.
        StripReader first;
        first.readHeader (strips[0].get(), true);
        const jpeg_decompress_struct& head = first.decompressor.cinfo;
        const int mcuHeight = 8 * maxVerticalSampling (head);
        if (int64_t (head.image_width) != d.imageWidth)
            return false;
        // The strips must cover the picture's height exactly, each with the
        // rows RowsPerStrip gives it: a strip count or strip heights that
        // disagree with the directory would give a picture cut short (or
        // rows from the wrong place) reported as read. The last strip may be
        // coded taller than its remaining rows, as some writers pad it (TIFF
        // readers cut it); its extra rows are stacked but not written.
        const int64_t rowsPerStrip = rowsPerStripOf (d);
        const int64_t joinedHeight = d.imageLength;
        int64_t stackedHeight = 0;
        for (int64_t i = 0; i < stripCount; ++i)
        {
            StripReader strip;
            strip.readHeader (strips[size_t (i)].get(), false);
            if (! sameCodingAs (head, strip.decompressor.cinfo))
                return false;
            const int64_t rows = strip.decompressor.cinfo.image_height;
            const int64_t expected = std::min (rowsPerStrip, joinedHeight - i * rowsPerStrip);
            if (expected <= 0 || (i + 1 < stripCount ? rows != expected : rows < expected))
                return false;
            // Blocks stack only in whole MCU rows: a shorter strip above
            // another would shift the chroma rows against the luma rows.
            if (i + 1 < stripCount && rows % mcuHeight != 0)
                return false;
            stackedHeight += rows;
        }
        if (joinedHeight <= 0 || stackedHeight > JPEG_MAX_DIMENSION || int64_t (head.image_width) * stackedHeight > kMaxPicturePixels)
            return false;

        jvirt_barray_ptr* firstArrays = jpeg_read_coefficients (&first.decompressor.cinfo);
        if (firstArrays == nullptr)
            return false;

        // The joined arrays, on strip 0's decompressor, rounded up to whole
        // MCUs as the compressor reads them; rows past the picture stay zero.
        j_decompress_ptr owner = &first.decompressor.cinfo;
        const int components = owner->num_components;
        const int maxV = maxVerticalSampling (*owner);
        jvirt_barray_ptr joined[MAX_COMPONENTS] = {};
        std::vector<JDIMENSION> across (static_cast<size_t> (components));
        std::vector<int64_t> nextRow (static_cast<size_t> (components), 0);
        for (int c = 0; c < components; ++c)
        {
            const auto& comp = owner->comp_info[c];
            across[size_t (c)] = JDIMENSION (roundUp (comp.width_in_blocks, comp.h_samp_factor));
            const int64_t down = (stackedHeight * comp.v_samp_factor + 8 * maxV - 1) / (8 * maxV);
            joined[c] = (*owner->mem->request_virt_barray) (reinterpret_cast<j_common_ptr> (owner), JPOOL_IMAGE, TRUE,
                                                            across[size_t (c)], JDIMENSION (roundUp (down, comp.v_samp_factor)),
                                                            JDIMENSION (comp.v_samp_factor));
        }
        (*owner->mem->realize_virt_arrays) (reinterpret_cast<j_common_ptr> (owner));

        auto advance = [&] (const jpeg_decompress_struct& strip)
        {
            for (int c = 0; c < components; ++c)
                nextRow[size_t (c)] += blocksDown (strip, c);
        };
        copyBlocks (owner, firstArrays, owner, joined, nextRow, across);
        advance (*owner);

        for (int64_t i = 1; i < stripCount; ++i)
        {
            StripReader strip;
            strip.readHeader (strips[size_t (i)].get(), false);
            if (! sameCodingAs (*owner, strip.decompressor.cinfo))
                return false;
            jvirt_barray_ptr* arrays = jpeg_read_coefficients (&strip.decompressor.cinfo);
            if (arrays == nullptr)
                return false;
            copyBlocks (&strip.decompressor.cinfo, arrays, owner, joined, nextRow, across);
            advance (strip.decompressor.cinfo);
            jpeg_finish_decompress (&strip.decompressor.cinfo);
        }

        qn_ptr<qn_memoryWriteStream> written;
        if (! writeJoined (owner, joined, JDIMENSION (joinedHeight), runningTotal, written))
            return false;
        jpeg_finish_decompress (owner);

        qn_ptr<qn_raw_tile> tile;
        if (! makeTile (tile, written->getSize(), int (owner->image_width), int (joinedHeight), TiffCompression_JPEG))
            return false;
        std::memcpy (tile->getData(), written->getData(), written->getSize());
        out = std::move (tile);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool SVSTileLoader::decodeAssociatedImage (const qn_svs_ifdDir_read& d, imageContainer* destination, int requestedType)
{
    if (destination == nullptr)
        return false;
    qn_ptr<qn_raw_tile> raw;
    if (! readAssociatedImage (d, raw))
        return false;

    int width = 0, height = 0;
    raw->getDimensions (width, height);
    qn_ptr<imageContainer> picture = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (! picture)
        return false;

    if (raw->getCompression() == TiffCompression_None)
    {
        if (int64_t (width) * height * 3 > raw->getByteSize() || ! picture->create (PixelType_RGB, width, height, true))
            return false;
        uint8_t* target = nullptr;
        int step = 0;
        picture->lock (target, step);
        for (int row = 0; row < height; ++row)
            std::memcpy (target + int64_t (row) * step, raw->getData() + int64_t (row) * width * 3, size_t (width) * 3);
        picture->unlock();
    }
    else
    {
        // Decoded outside the loader lock: only the read and join need it.
        qn_TIFFJPEGTileDecoder decoder;
        if (! decoder.decodeTile (0, 0, 0, raw->getData(), raw->getByteSize(), picture.get()))
            return false;
    }
    return picture->convertTo (requestedType) && destination->cloneFrom (picture.get(), true);
}
