/*
 * Implements the tile encoders and their helpers: JPEG tiles and YCbCr planes through libjpeg, LZW
 * tiles through the horizontal predictor and qn_lzw_encoder, and uncompressed rows. A JPEG encode
 * sets up a JpegCompressor and fills in its image description. It takes its tables either from a
 * parsed JPEGTables source, cached by setTableSource, or from the quality setting, then feeds
 * scanlines or raw planes to the output stream. Library errors arrive as exceptions, so the
 * libjpeg calls sit inside try blocks, and ContainerLock releases pixel locks on that path too.
 * Every stream write goes through writeAllBytes, which splits lengths into pieces an int can
 * carry.
 */
#include "codecs/qn_tile_encoders.h"

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_planes.h"
#include "codecs/qn_lzw_encode.h"
#include "core/qn_report.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
    // Keeps a container locked for the life of the scope, so that a library
    // error thrown mid-encode still unlocks it.
    class ContainerLock
    {
    public:
        // Locks on construction and unlocks on destruction, so the container must outlive the
        // lock.
        explicit ContainerLock (imageContainer* c) : container (c) { container->lock (data, step); }
        ~ContainerLock() { container->unlock(); }
        // Copying is deleted so that each lock is matched by a single unlock.
        ContainerLock (const ContainerLock&) = delete;
        ContainerLock& operator= (const ContainerLock&) = delete;

        // Row start and row stride in bytes, as lock reports them; callers address row y as data +
        // y * step.
        uint8_t* data = nullptr;
        int step = 0;

    private:
        imageContainer* container;
    };

    bool halvesWidth (int code) { return code == Subsampling_HalfWidth || code == Subsampling_HalfBoth; }
    bool halvesHeight (int code) { return code == Subsampling_HalfHeight || code == Subsampling_HalfBoth; }

    // Source samples that make output sample i of one axis: [first, first + count).
    void sourceSpan (int i, bool fromHalf, bool toHalf, int& first, int& count)
    {
        // Equal sampling maps one to one. Going from full to half takes pairs: output 3 reads
        // source 6 and 7. Going from half to full repeats: outputs 6 and 7 both read source 3.
        if (fromHalf == toHalf)       { first = i;     count = 1; }
        else if (toHalf)              { first = 2 * i; count = 2; }
        else                          { first = i / 2; count = 1; }
    }

    // Copies one table of the marker model into the compressor; false when
    // the table is unusable. The recorded form is a 0, the 16 code counts,
    // then the symbols.
    bool copyHuffmanTable (j_compress_ptr cinfo, JHUFF_TBL*& slot, const std::vector<uint8_t>& table)
    {
        // The leading byte and the 16 counts must exist before the counts can be summed.
        if (table.size() < 17)
            return false;
        int symbols = 0;
        for (int i = 1; i <= 16; ++i)
            symbols += table[static_cast<size_t> (i)];
        // The symbol total must fit huffval's 256 entries, and the vector must hold that many
        // bytes after the first 17.
        if (symbols < 1 || symbols > 256 || table.size() < static_cast<size_t> (17 + symbols))
            return false;

        // A table already present, such as one set by jpeg_set_defaults, is overwritten in place;
        // otherwise a new one is allocated through the compressor.
        if (slot == nullptr)
            slot = jpeg_alloc_huff_table (reinterpret_cast<j_common_ptr> (cinfo));
        slot->bits[0] = 0;
        for (int i = 1; i <= 16; ++i)
            slot->bits[i] = table[static_cast<size_t> (i)];
        // Clearing huffval first ensures no symbols from a previous table remain beyond the copied
        // ones.
        std::memset (slot->huffval, 0, sizeof (slot->huffval));
        std::memcpy (slot->huffval, table.data() + 17, static_cast<size_t> (symbols));
        // FALSE marks the table as not yet written, so it goes into the stream when table writing
        // is on.
        slot->sent_table = FALSE;
        return true;
    }
}

//==============================================================================
// Shared helpers

bool writeAllBytes (qn_stream* output, const uint8_t* data, uint64_t length)
{
    // Null data is accepted only with zero length.
    if (output == nullptr || (data == nullptr && length != 0))
        return false;
    // Pieces are 2^30 bytes, which fit write's int length; a 3 GiB buffer goes out as three
    // writes.
    constexpr uint64_t piece = uint64_t (1) << 30;
    while (length > 0)
    {
        const int n = static_cast<int> (std::min (length, piece));
        // A short write ends the loop with false; the bytes already written stay in the stream.
        if (output->write (data, n) != n)
            return false;
        data += n;
        length -= static_cast<uint64_t> (n);
    }
    return true;
}

bool encodeLzwRows (uint8_t* rows, int rowCount, int width, int channels, int bitsPerSample, qn_stream* output)
{
    // Only 8- and 16-bit samples and at least one channel pass, the same cases
    // applyHorizontalPredictor accepts. Zero rows or zero width still give an empty but complete
    // code stream.
    if (rows == nullptr || output == nullptr || rowCount < 0 || width < 0 || channels < 1
         || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;

    // Rows must lie back to back with no padding. For example, width 256 with 3 channels of 16
    // bits gives 1536 bytes per row.
    const uint64_t rowBytes = uint64_t (width) * uint64_t (channels) * uint64_t (bitsPerSample / 8);
    const uint64_t total = rowBytes * uint64_t (rowCount);

    qn_lzw_encoder encoder;
    // Sizing happens before any row is changed, so a memory failure returns with the rows still
    // unpredicted.
    if (! encoder.prepare (total))
        return false;

    // Each row is predicted on its own, with its first pixel kept. The return value can be ignored
    // because the checks above exclude every case it refuses.
    for (int r = 0; r < rowCount; ++r)
        applyHorizontalPredictor (rows + rowBytes * uint64_t (r), width, channels, bitsPerSample);

    // The whole tile becomes one code stream, starting with Clear and ending with End of
    // Information.
    if (! encoder.encode (rows, static_cast<size_t> (total)))
        return false;
    return writeAllBytes (output, encoder.data(), encoder.size());
}

bool convertChromaPlane (imageContainer* source, int fromCode, int toCode, int lumaWidth, int lumaHeight,
                         imageContainer* destination)
{
    // Codes outside 1..4, a source that is also the destination, and any source that is not 8-bit
    // single-channel are refused.
    if (source == nullptr || destination == nullptr || source == destination || ! source->isAllocated()
         || fromCode < 1 || fromCode > 4 || toCode < 1 || toCode > 4 || lumaWidth < 1 || lumaHeight < 1
         || source->getBitsPerChannel() != 8 || source->getChannels() != 1)
        return false;

    const int srcW = source->getWidth();
    const int srcH = source->getHeight();
    if (srcW < 1 || srcH < 1)
        return false;

    const bool fromHalfW = halvesWidth (fromCode), toHalfW = halvesWidth (toCode);
    const bool fromHalfH = halvesHeight (fromCode), toHalfH = halvesHeight (toCode);
    // A halved axis rounds up: a luma width of 255 gives 128 chroma columns.
    const int outW = toHalfW ? (lumaWidth + 1) / 2 : lumaWidth;
    const int outH = toHalfH ? (lumaHeight + 1) / 2 : lumaHeight;

    // The destination takes the source's pixel type at the output size.
    if (! destination->create (source->getType(), outW, outH, false))
        return false;

    // Both locks are released at scope exit, on every return path.
    ContainerLock in (source);
    ContainerLock out (destination);
    for (int y = 0; y < outH; ++y)
    {
        int y0 = 0, ny = 0;
        sourceSpan (y, fromHalfH, toHalfH, y0, ny);
        uint8_t* dst = out.data + int64_t (y) * out.step;
        for (int x = 0; x < outW; ++x)
        {
            int x0 = 0, nx = 0;
            sourceSpan (x, fromHalfW, toHalfW, x0, nx);
            int sum = 0;
            for (int j = 0; j < ny; ++j)
            {
                // Clamping to the last row and column covers spans that run past the source. With
                // a 255-wide source, output 127 reads column 254 twice, so the lone sample becomes
                // its own average.
                const int sy = std::min (y0 + j, srcH - 1);
                const uint8_t* src = in.data + int64_t (sy) * in.step;
                for (int i = 0; i < nx; ++i)
                    sum += src[std::min (x0 + i, srcW - 1)];
            }
            const int count = nx * ny;
            // The average is rounded: samples 100 and 101 give (201 + 1) / 2 = 101, and a single
            // sample comes back unchanged.
            dst[x] = static_cast<uint8_t> ((sum + count / 2) / count);
        }
    }
    return true;
}

//==============================================================================
// JPEG

bool qn_jpeg_tileEncoder::holdsTables() const
{
    // Tables count only when the parse completed and found at least one quantisation table;
    // Huffman tables alone are not enough.
    if (! tables.complete)
        return false;
    for (const auto& table : tables.quantTables)
        if (! table.empty())
            return true;
    return false;
}

bool qn_jpeg_tileEncoder::setTableSource (qn_raw_tile* source)
{
    // The tile's bytes are copied, so the marker model never points into memory owned by the
    // caller.
    std::vector<uint8_t> bytes;
    if (source != nullptr && source->getData() != nullptr && source->getByteSize() > 0)
        bytes.assign (source->getData(), source->getData() + source->getByteSize());

    // The source is parsed again only when its bytes differ, so passing the same JPEGTables for
    // every tile costs one comparison. A null or empty source clears the tables.
    if (bytes != tableBytes)
    {
        tableBytes = std::move (bytes);
        // tables points into tableBytes, so tableBytes is replaced first and must stay unchanged
        // while tables is in use.
        tables = JpegMarkerStream (tableBytes.empty() ? nullptr : tableBytes.data(),
                                   static_cast<int32_t> (tableBytes.size()));
        if (! tableBytes.empty())
            parseMarkers (tables, false);
    }
    return holdsTables();
}

bool qn_jpeg_tileEncoder::applySourceTables (jpeg_compress_struct* cinfo) const
{
    // Each source table replaces the table in the same slot; slots the source lacks keep the
    // compressor's current tables.
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
    {
        const std::vector<uint16_t> values = getQuantTable (tables, i);
        if (values.empty())
            continue;
        // Any table with other than 64 entries makes the whole source unusable, and the tile is
        // not encoded.
        if (values.size() != DCTSIZE2)
            return false;
        // A zero quantiser would divide by zero in the forward DCT's
        // quantisation (a 16-bit table entry of 256 reads as 0 here).
        for (const uint16_t v : values)
            if (v == 0)
                return false;

        JQUANT_TBL*& slot = cinfo->quant_tbl_ptrs[i];
        if (slot == nullptr)
            slot = jpeg_alloc_quant_table (reinterpret_cast<j_common_ptr> (cinfo));
        // Values are copied as they are, with no quality scaling, so the tiles use exactly the
        // tables stored in JPEGTables.
        for (int k = 0; k < DCTSIZE2; ++k)
            slot->quantval[k] = values[static_cast<size_t> (k)];
        slot->sent_table = FALSE;
    }

    for (int i = 0; i < NUM_HUFF_TBLS; ++i)
    {
        // DC and AC tables are handled separately: an absent one keeps the current table, while a
        // malformed one fails the tile.
        const std::vector<uint8_t> dc = getHuffmanTable (tables.dcHuffmanTables, i);
        if (! dc.empty() && ! copyHuffmanTable (cinfo, cinfo->dc_huff_tbl_ptrs[i], dc))
            return false;
        const std::vector<uint8_t> ac = getHuffmanTable (tables.acHuffmanTables, i);
        if (! ac.empty() && ! copyHuffmanTable (cinfo, cinfo->ac_huff_tbl_ptrs[i], ac))
            return false;
    }
    return true;
}

bool qn_jpeg_tileEncoder::encodeTile (imageContainer* source, qn_stream* output)
{
    if (source == nullptr || output == nullptr)
    {
        qn_report ("NULL parameters to encodeTile\n");
        return false;
    }

    // Only RGB and grey sources have an input description.
    const int type = source->getType();
    // Sizes beyond JPEG_MAX_DIMENSION are refused before libjpeg sees them.
    if ((type != PixelType_RGB && type != PixelType_Gray) || ! source->isAllocated()
         || source->getWidth() < 1 || source->getHeight() < 1
         || source->getWidth() > JPEG_MAX_DIMENSION || source->getHeight() > JPEG_MAX_DIMENSION)
        return false;

    JpegCompressor compressor;
    // A null memory manager means the compressor could not be set up.
    if (compressor.cinfo.mem == nullptr)
        return false;
    j_compress_ptr cinfo = &compressor.cinfo;

    try
    {
        cinfo->image_width = static_cast<JDIMENSION> (source->getWidth());
        cinfo->image_height = static_cast<JDIMENSION> (source->getHeight());
        cinfo->input_components = type == PixelType_RGB ? 3 : 1;
        cinfo->in_color_space = type == PixelType_RGB ? JCS_RGB : JCS_GRAYSCALE;
        // jpeg_set_defaults reads in_color_space and input_components, so those are set first.
        // jpeg_set_colorspace then chooses the stored colour space from colourCode.
        jpeg_set_defaults (cinfo);
        jpeg_set_colorspace (cinfo, jpegColorSpaceFor (colourCode));
        setJpegStreamDestination (cinfo, output);

        // Source tables take precedence: quality is used only when no source with a quantisation
        // table is held.
        if (holdsTables())
        {
            if (! applySourceTables (cinfo))
                return false;
        }
        else
        {
            // TRUE forces baseline, which clamps the quantisers to 1..255.
            jpeg_set_quality (cinfo, quality, TRUE);
        }

        // A code outside None..HalfBoth leaves the sampling that jpeg_set_defaults chose; the call
        // takes the code less one.
        if (subsampling >= Subsampling_None && subsampling <= Subsampling_HalfBoth)
            setChromaSubsampling (cinfo, subsampling - 1);
        cinfo->optimize_coding = optimizeCoding ? TRUE : FALSE;

        // The two flags decide whether the stream carries its tables or is abbreviated and relies
        // on JPEGTables.
        startJpegCompress (cinfo, writeQuantTables, writeHuffmanTables);

        ContainerLock pixels (source);
        // Each scanline is passed straight from the locked rows, one row per call.
        for (int y = 0; y < source->getHeight(); ++y)
        {
            JSAMPROW row = pixels.data + int64_t (y) * pixels.step;
            // Returning here skips jpeg_finish_compress, so the output holds a partial stream.
            if (jpeg_write_scanlines (cinfo, &row, 1) != 1)
                return false;
        }
        jpeg_finish_compress (cinfo);
    }
    catch (...)
    {
        // A library error thrown at any step lands here; bytes already written stay in the output.
        return false;
    }
    return true;
}

bool qn_jpeg_tileEncoder::encodePlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane,
                                        int planeCode, qn_stream* output)
{
    // The encoder's own code is checked too, because it reaches setChromaSubsampling below without
    // further checks.
    if (output == nullptr || yPlane == nullptr || ! yPlane->isAllocated()
         || planeCode < Subsampling_None || planeCode > Subsampling_HalfBoth
         || subsampling < Subsampling_None || subsampling > Subsampling_HalfBoth)
        return false;
    if (cbPlane == nullptr || crPlane == nullptr || ! cbPlane->isAllocated() || ! crPlane->isAllocated())
        return false;

    const int width = yPlane->getWidth();
    const int height = yPlane->getHeight();
    if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return false;

    // For the RGB colour code, the planes are merged into one RGB picture, which encodeTile
    // encodes with the same settings.
    if (colourCode == PixelType_RGB)
    {
        auto rgb = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (rgb == nullptr || ! rgb->convertFromYCbCrPlanes (yPlane, cbPlane, crPlane, planeCode))
            return false;
        return encodeTile (rgb.get(), output);
    }

    // Chroma in the encoder's sampling, made by us: box averages down,
    // repeated samples up.
    qn_ptr<imageContainer> cb (cbPlane), cr (crPlane);
    // When the sampling matches, the caller's planes are used directly. Otherwise they are
    // resampled to the encoder's code: for example, HalfBoth planes for an encoder set to None are
    // doubled on both axes.
    if (planeCode != subsampling)
    {
        cb = qn_ptr<imageContainer>::adopt (createImageContainer());
        cr = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (cb == nullptr || cr == nullptr
             || ! convertChromaPlane (cbPlane, planeCode, subsampling, width, height, cb.get())
             || ! convertChromaPlane (crPlane, planeCode, subsampling, width, height, cr.get()))
            return false;
    }

    JpegCompressor compressor;
    if (compressor.cinfo.mem == nullptr)
        return false;
    j_compress_ptr cinfo = &compressor.cinfo;

    try
    {
        cinfo->image_width = static_cast<JDIMENSION> (width);
        cinfo->image_height = static_cast<JDIMENSION> (height);
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_YCbCr;
        jpeg_set_defaults (cinfo);
        jpeg_set_colorspace (cinfo, JCS_YCbCr);
        // raw_data_in passes already sampled component planes, so libjpeg does no colour
        // conversion or downsampling of its own.
        cinfo->raw_data_in = TRUE;
        setJpegStreamDestination (cinfo, output);

        if (holdsTables())
        {
            if (! applySourceTables (cinfo))
                return false;
        }
        else
        {
            jpeg_set_quality (cinfo, quality, TRUE);
        }

        // This sampling matches the planes, which the resampling above guarantees.
        setChromaSubsampling (cinfo, subsampling - 1);
        cinfo->optimize_coding = optimizeCoding ? TRUE : FALSE;

        startJpegCompress (cinfo, writeQuantTables, writeHuffmanTables);
        // A failure here skips jpeg_finish_compress and leaves a partial stream in the output.
        if (! compressRawPlanes (cinfo, yPlane, cb.get(), cr.get()))
            return false;
        jpeg_finish_compress (cinfo);
    }
    catch (...)
    {
        return false;
    }
    return true;
}

qn_tileEncoder_base* createJpegTileEncoder()
{
    // The nothrow new yields null instead of throwing; the single addRef is the reference the
    // caller receives.
    auto* encoder = new (std::nothrow) qn_jpeg_tileEncoder();
    if (encoder != nullptr)
        encoder->addRef();
    return encoder;
}

//==============================================================================
// LZW and uncompressed

bool qn_lzw_tileEncoder::encodeTile (imageContainer* source, qn_stream* output)
{
    if (source == nullptr || output == nullptr || ! source->isAllocated())
        return false;

    const int bits = source->getBitsPerChannel();
    const int channels = source->getChannels();
    if ((bits != 8 && bits != 16) || channels < 1)
        return false;

    // The predictor works in place, on a packed copy: the source may be shared.
    auto packed = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The copy is made because prediction rewrites pixels in place.
    if (packed == nullptr || ! packed->cloneFrom (source, true))
        return false;

    const int64_t rowBytes = int64_t (packed->getWidth()) * channels * (bits / 8);
    ContainerLock pixels (packed.get());
    // A padded stride would put pad bytes between rows, which encodeLzwRows cannot handle, so it
    // is refused.
    if (pixels.step != rowBytes)
        return false;
    return encodeLzwRows (pixels.data, packed->getHeight(), packed->getWidth(), channels, bits, output);
}

bool UncompressedEncoding::encodeTile (imageContainer* source, qn_stream* output)
{
    if (source == nullptr || output == nullptr || ! source->isAllocated())
        return false;

    // The row size comes from bytes per pixel, so any depth or channel count is written as stored.
    const int64_t rowBytes = int64_t (source->getWidth()) * source->getBytesPerPixel();
    const int64_t total = rowBytes * source->getHeight();
    // Empty rows and rows longer than INT32_MAX bytes are refused.
    if (rowBytes <= 0 || rowBytes > INT32_MAX)
        return false;

    // A memory stream is grown once for the whole tile.
    if (auto* memory = dynamic_cast<qn_memoryWriteStream*> (output))
        if (! memory->reserve (static_cast<uint64_t> (memory->tell() + total)))
            return false;

    // Each row is written from its own start, so any padding in the stride is left out of the
    // output.
    ContainerLock pixels (source);
    for (int y = 0; y < source->getHeight(); ++y)
        if (! writeAllBytes (output, pixels.data + int64_t (y) * pixels.step, static_cast<uint64_t> (rowBytes)))
            return false;
    return true;
}

bool createLzwTileEncoder (qn_ptr<qn_tileEncoder_base>& out)
{
    // out is cleared first, so a failed allocation never leaves an earlier encoder in it.
    out = nullptr;
    auto* encoder = new (std::nothrow) qn_lzw_tileEncoder();
    if (encoder == nullptr)
        return false;
    out.assign (encoder);
    return true;
}

bool createUncompressedEncoder (qn_ptr<qn_tileEncoder_base>& out)
{
    out = nullptr;
    auto* encoder = new (std::nothrow) UncompressedEncoding();
    if (encoder == nullptr)
        return false;
    out.assign (encoder);
    return true;
}

//==============================================================================
// Tables-only stream

bool buildJpegTablesStream (int quality, int colourCode, std::vector<uint8_t>& out)
{
    // Clearing first means every failure returns out empty.
    out.clear();

    qn_ptr<qn_memoryWriteStream> stream;
    if (openMemoryWriteStream (stream, 1024) != StreamResult_Ok || stream == nullptr)
        return false;

    JpegCompressor compressor;
    if (compressor.cinfo.mem == nullptr)
        return false;
    j_compress_ptr cinfo = &compressor.cinfo;

    try
    {
        // No image size is needed, since jpeg_write_tables writes only SOI, the tables and EOI,
        // with no frame or scan.
        cinfo->in_color_space = JCS_RGB;
        cinfo->input_components = 3;
        jpeg_set_defaults (cinfo);
        // The YCbCr code keeps libjpeg's luma and chroma tables; any other code stores RGB.
        jpeg_set_colorspace (cinfo, colourCode == PixelType_YCbCr ? JCS_YCbCr : JCS_RGB);
        jpeg_set_quality (cinfo, quality, TRUE);

        // RGB uses one table of each kind; the library writes every table it
        // holds, so the chrominance ones must go.
        if (colourCode != PixelType_YCbCr)
        {
            cinfo->quant_tbl_ptrs[1] = nullptr;
            cinfo->dc_huff_tbl_ptrs[1] = nullptr;
            cinfo->ac_huff_tbl_ptrs[1] = nullptr;
        }

        setJpegStreamDestination (cinfo, stream.get());
        jpeg_write_tables (cinfo);
    }
    catch (...)
    {
        return false;
    }

    try
    {
        // A bad_alloc while copying the stream's bytes is turned into false.
        out = stream->toVector();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // An empty result also counts as failure.
    return ! out.empty();
}
