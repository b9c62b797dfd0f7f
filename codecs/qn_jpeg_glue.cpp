#include "codecs/qn_jpeg_glue.h"

#include <cstdlib>
#include <cstring>
#include <jerror.h>

//==============================================================================
// Codec objects and errors

void jpegErrorExit (j_common_ptr cinfo)
{
    const int code = cinfo->err != nullptr ? cinfo->err->msg_code : 0;
    // The library must not touch the object again: it is destroyed here,
    // before the exception leaves its frames.
    jpeg_destroy (cinfo);
    throw JpegLibraryError { code };
}

namespace
{
    // The library's standard error manager (its own message table, whatever
    // its last code is in this build), with the throwing error exit.
    jpeg_error_mgr* setUpErrorManager (jpeg_error_mgr& err)
    {
        jpeg_error_mgr* const manager = jpeg_std_error (&err);
        manager->error_exit = jpegErrorExit;
        return manager;
    }
}

bool initJpegCompressor (JpegCompressor& compressor)
{
    destroyJpegCodec (compressor.common());
    std::memset (&compressor.cinfo, 0, sizeof (compressor.cinfo));
    std::memset (&compressor.err, 0, sizeof (compressor.err));
    compressor.cinfo.err = setUpErrorManager (compressor.err);

    try
    {
        jpeg_create_compress (&compressor.cinfo);
    }
    catch (...)
    {
        return false;
    }
    return true;
}

bool initJpegDecompressor (jpeg_decompress_struct& cinfo, jpeg_error_mgr& err)
{
    destroyJpegCodec (reinterpret_cast<j_common_ptr> (&cinfo));
    std::memset (&cinfo, 0, sizeof (cinfo));
    std::memset (&err, 0, sizeof (err));
    cinfo.err = setUpErrorManager (err);

    try
    {
        jpeg_create_decompress (&cinfo);
    }
    catch (...)
    {
        return false;
    }
    return true;
}

bool initJpegDecompressor (JpegDecompressor& decompressor)
{
    return initJpegDecompressor (decompressor.cinfo, decompressor.err);
}

void destroyJpegCodec (j_common_ptr cinfo)
{
    if (cinfo == nullptr)
        return;
    // jpeg_destroy releases every pool when the object still has a memory
    // manager, then clears that pointer and the global state.
    if (cinfo->mem != nullptr)
        jpeg_destroy (cinfo);
    cinfo->mem = nullptr;
    cinfo->global_state = 0;
}

void formatJpegMessage (j_common_ptr cinfo, char (&buffer)[JMSG_LENGTH_MAX])
{
    buffer[0] = 0;
    if (cinfo != nullptr && cinfo->err != nullptr && cinfo->err->format_message != nullptr)
        cinfo->err->format_message (cinfo, buffer);
}

JpegCompressor::JpegCompressor()
{
    std::memset (&cinfo, 0, sizeof (cinfo));
    std::memset (&err, 0, sizeof (err));
    initJpegCompressor (*this);
}

JpegCompressor::~JpegCompressor()
{
    destroyJpegCodec (common());
}

JpegDecompressor::JpegDecompressor()
{
    std::memset (&cinfo, 0, sizeof (cinfo));
    std::memset (&err, 0, sizeof (err));
    initJpegDecompressor (*this);
}

JpegDecompressor::~JpegDecompressor()
{
    destroyJpegCodec (common());
}

void releaseRewoundStream (qn_ptr<qn_stream>& holder)
{
    if (holder)
        holder->seek64 (0, Stream_FromStart);
    holder.reset();
}

//==============================================================================
// Source manager

namespace
{
    struct StreamSourceManager
    {
        jpeg_source_mgr pub;
        qn_stream* stream;
        JOCTET* buffer;
        boolean startOfFile;
    };

    void initSource (j_decompress_ptr cinfo)
    {
        reinterpret_cast<StreamSourceManager*> (cinfo->src)->startOfFile = TRUE;
    }

    // Reads up to a buffer of fresh bytes. The library's entropy decoder
    // calls this in the middle of an MCU with its own copies of the buffer
    // counters, so the bytes it has not yet taken are already accounted for
    // and must never be handed out again: every fill starts a new buffer.
    // Returns true when the data had ended and a fake end-of-image was put
    // in their place.
    bool refill (j_decompress_ptr cinfo)
    {
        auto* const src = reinterpret_cast<StreamSourceManager*> (cinfo->src);

        // Bytes that already lie in memory are handed to the decoder where
        // they are, all at once, instead of being copied a buffer at a time
        // (the decoder's fast path needs a long run of input).
        if (auto* memory = dynamic_cast<qn_memoryStream*> (src->stream))
        {
            uint32_t available = 0;
            if (const uint8_t* bytes = memory->takeRemaining (available))
            {
                src->pub.next_input_byte = bytes;
                src->pub.bytes_in_buffer = available;
                src->startOfFile = FALSE;
                return false;
            }
        }

        int count = src->stream != nullptr ? src->stream->read (src->buffer, jpegStreamBufferSize) : 0;
        bool ended = false;

        if (count <= 0)
        {
            if (src->startOfFile)
                ERREXIT (cinfo, JERR_INPUT_EMPTY);

            // A truncated stream is not fatal: the decoder finishes the image
            // after the fake marker, and the library prints its first warning.
            WARNMS (cinfo, JWRN_JPEG_EOF);
            src->buffer[0] = 0xFF;
            src->buffer[1] = JPEG_EOI;
            count = 2;
            ended = true;
        }

        src->pub.next_input_byte = src->buffer;
        src->pub.bytes_in_buffer = static_cast<size_t> (count);
        src->startOfFile = FALSE;
        return ended;
    }

    boolean fillInputBuffer (j_decompress_ptr cinfo)
    {
        refill (cinfo);
        return TRUE;
    }

    void skipInputData (j_decompress_ptr cinfo, long count)
    {
        if (count <= 0)
            return;

        auto* const src = reinterpret_cast<StreamSourceManager*> (cinfo->src);
        while (count > static_cast<long> (src->pub.bytes_in_buffer))
        {
            count -= static_cast<long> (src->pub.bytes_in_buffer);
            // At the end of the data the fake end-of-image stays unread, so
            // the decoder meets it next instead of skipping into it.
            if (refill (cinfo))
                return;
        }

        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= static_cast<size_t> (count);
    }

    void termSource (j_decompress_ptr) {}
}

void setJpegStreamSource (j_decompress_ptr cinfo, qn_stream* stream)
{
    StreamSourceManager* src = nullptr;

    // A manager of ours is reused; anything else (another kind of source
    // with a buffer of another size) is left to its pool and replaced.
    if (cinfo->src != nullptr && cinfo->src->init_source == initSource)
    {
        src = reinterpret_cast<StreamSourceManager*> (cinfo->src);
    }
    else
    {
        void* const block = (*cinfo->mem->alloc_small) (reinterpret_cast<j_common_ptr> (cinfo), JPOOL_PERMANENT,
                                                       sizeof (StreamSourceManager) + jpegStreamBufferSize);
        src = static_cast<StreamSourceManager*> (block);
        src->buffer = reinterpret_cast<JOCTET*> (src + 1);
        cinfo->src = &src->pub;
    }

    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInputBuffer;
    src->pub.skip_input_data = skipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->stream = stream;
    src->startOfFile = TRUE;
}

//==============================================================================
// Destination manager

namespace
{
    struct StreamDestinationManager
    {
        jpeg_destination_mgr pub;
        qn_stream* stream;
        JOCTET* buffer;
    };

    void initDestination (j_compress_ptr cinfo)
    {
        auto* const dest = reinterpret_cast<StreamDestinationManager*> (cinfo->dest);
        dest->buffer = static_cast<JOCTET*> ((*cinfo->mem->alloc_small) (reinterpret_cast<j_common_ptr> (cinfo),
                                                                         JPOOL_IMAGE, jpegStreamBufferSize));
        dest->pub.next_output_byte = dest->buffer;
        dest->pub.free_in_buffer = jpegStreamBufferSize;
    }

    void writeOrFail (j_compress_ptr cinfo, const JOCTET* bytes, int count)
    {
        auto* const dest = reinterpret_cast<StreamDestinationManager*> (cinfo->dest);
        const int written = dest->stream != nullptr ? dest->stream->write (bytes, count) : -1;
        if (written != count)
            ERREXIT (cinfo, JERR_FILE_WRITE);
    }

    // The library calls this only when the buffer is full; the free count it
    // leaves in the manager is not brought up to date first, so the whole
    // buffer is written whatever it says.
    boolean emptyOutputBuffer (j_compress_ptr cinfo)
    {
        auto* const dest = reinterpret_cast<StreamDestinationManager*> (cinfo->dest);
        writeOrFail (cinfo, dest->buffer, jpegStreamBufferSize);
        dest->pub.next_output_byte = dest->buffer;
        dest->pub.free_in_buffer = jpegStreamBufferSize;
        return TRUE;
    }

    void termDestination (j_compress_ptr cinfo)
    {
        auto* const dest = reinterpret_cast<StreamDestinationManager*> (cinfo->dest);
        const int count = jpegStreamBufferSize - static_cast<int> (dest->pub.free_in_buffer);
        if (count > 0)
            writeOrFail (cinfo, dest->buffer, count);
        if (dest->stream != nullptr)
            dest->stream->flush();
    }
}

void setJpegStreamDestination (j_compress_ptr cinfo, qn_stream* stream)
{
    StreamDestinationManager* dest = nullptr;

    if (cinfo->dest != nullptr && cinfo->dest->init_destination == initDestination)
    {
        dest = reinterpret_cast<StreamDestinationManager*> (cinfo->dest);
    }
    else
    {
        void* const block = (*cinfo->mem->alloc_small) (reinterpret_cast<j_common_ptr> (cinfo), JPOOL_PERMANENT,
                                                       sizeof (StreamDestinationManager));
        dest = static_cast<StreamDestinationManager*> (block);
        cinfo->dest = &dest->pub;
    }

    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    dest->pub.next_output_byte = nullptr;
    dest->pub.free_in_buffer = 0;
    dest->stream = stream;
    dest->buffer = nullptr;
}

//==============================================================================
// Compression set-up

void setChromaSubsampling (j_compress_ptr cinfo, int mode)
{
    if (cinfo->comp_info == nullptr || mode < 0 || mode > 3)
        return;

    static const int lumaFactors[4][2] = { { 1, 1 }, { 2, 1 }, { 1, 2 }, { 2, 2 } };

    for (int i = 0; i < cinfo->num_components; ++i)
    {
        jpeg_component_info& component = cinfo->comp_info[i];
        component.h_samp_factor = i == 0 ? lumaFactors[mode][0] : 1;
        component.v_samp_factor = i == 0 ? lumaFactors[mode][1] : 1;
    }
}

void startJpegCompress (j_compress_ptr cinfo, bool writeQuantTables, bool writeHuffmanTables)
{
    jpeg_start_compress (cinfo, TRUE);

    // The tables go out with the frame and scan headers at the first write,
    // so marking them here decides for the whole stream.
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        if (cinfo->quant_tbl_ptrs[i] != nullptr)
            cinfo->quant_tbl_ptrs[i]->sent_table = writeQuantTables ? FALSE : TRUE;

    for (int i = 0; i < NUM_HUFF_TBLS; ++i)
    {
        if (cinfo->dc_huff_tbl_ptrs[i] != nullptr)
            cinfo->dc_huff_tbl_ptrs[i]->sent_table = writeHuffmanTables ? FALSE : TRUE;
        if (cinfo->ac_huff_tbl_ptrs[i] != nullptr)
            cinfo->ac_huff_tbl_ptrs[i]->sent_table = writeHuffmanTables ? FALSE : TRUE;
    }
}

J_COLOR_SPACE jpegColorSpaceFor (int pixelType)
{
    switch (pixelType)
    {
        case 3:  return JCS_YCbCr;
        case 6:  return JCS_GRAYSCALE;
        default: return JCS_RGB;
    }
}

//==============================================================================
// Decompression helpers

namespace
{
    // The IJG standard luminance table (JPEG Annex K.1), natural order.
    const int standardLuminanceTable[DCTSIZE2] = {
        16,  11,  10,  16,  24,  40,  51,  61,
        12,  12,  14,  19,  26,  58,  60,  55,
        14,  13,  16,  24,  40,  57,  69,  56,
        14,  17,  22,  29,  51,  87,  80,  62,
        18,  22,  37,  56,  68, 109, 103,  77,
        24,  35,  55,  64,  81, 104, 113,  92,
        49,  64,  78,  87, 103, 121, 120, 101,
        72,  92,  95,  98, 112, 100, 103,  99
    };

    jpeg_component_info* componentAt (j_decompress_ptr cinfo, int component)
    {
        if (cinfo == nullptr || cinfo->comp_info == nullptr || component < 0 || component >= cinfo->num_components)
            return nullptr;
        return &cinfo->comp_info[component];
    }
}

int estimateJpegQuality (j_decompress_ptr cinfo)
{
    const JQUANT_TBL* const table = cinfo != nullptr ? cinfo->quant_tbl_ptrs[0] : nullptr;
    if (table == nullptr)
        return 0;

    uint16_t values[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; ++i)
        values[i] = static_cast<uint16_t> (table->quantval[i]);
    return estimateJpegQuality (values);
}

int estimateJpegQuality (const uint16_t* table)
{
    if (table == nullptr)
        return 0;

    int bestQuality = 1;
    long bestDistance = -1;

    for (int quality = 1; quality <= 100; ++quality)
    {
        const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        long distance = 0;

        for (int i = 0; i < DCTSIZE2; ++i)
        {
            long expected = (standardLuminanceTable[i] * scale + 50) / 100;
            if (expected <= 0)
                expected = 1;
            if (expected > 255)
                expected = 255;
            distance += std::labs (expected - static_cast<long> (table[i]));
        }

        if (distance == 0)
            return quality;

        // "At most" lets the higher quality win a tie.
        if (bestDistance < 0 || distance <= bestDistance)
        {
            bestDistance = distance;
            bestQuality = quality;
        }
    }
    return bestQuality;
}

int componentVSampling (j_decompress_ptr cinfo, int component)
{
    const jpeg_component_info* const info = componentAt (cinfo, component);
    return info != nullptr ? info->v_samp_factor : 0;
}

int componentHeightInBlocks (j_decompress_ptr cinfo, int component)
{
    const jpeg_component_info* const info = componentAt (cinfo, component);
    return info != nullptr ? static_cast<int> (info->height_in_blocks) : 0;
}

int componentWidthInWholeMcuBlocks (j_decompress_ptr cinfo, int component)
{
    const jpeg_component_info* const info = componentAt (cinfo, component);
    if (info == nullptr || cinfo->max_h_samp_factor <= 0)
        return 0;
    const long mcuWidth = static_cast<long> (DCTSIZE) * cinfo->max_h_samp_factor;
    return static_cast<int> (static_cast<long> (cinfo->image_width) / mcuWidth * info->h_samp_factor);
}

void copyHuffmanTables (j_decompress_ptr source, j_compress_ptr destination)
{
    auto copySlot = [destination] (JHUFF_TBL* from, JHUFF_TBL*& to)
    {
        if (from == nullptr)
        {
            to = nullptr;
            return;
        }
        if (to == nullptr)
            to = jpeg_alloc_huff_table (reinterpret_cast<j_common_ptr> (destination));
        std::memcpy (to->bits, from->bits, sizeof (to->bits));
        std::memcpy (to->huffval, from->huffval, sizeof (to->huffval));
        to->sent_table = from->sent_table;
    };

    for (int i = 0; i < NUM_HUFF_TBLS; ++i)
    {
        copySlot (source->dc_huff_tbl_ptrs[i], destination->dc_huff_tbl_ptrs[i]);
        copySlot (source->ac_huff_tbl_ptrs[i], destination->ac_huff_tbl_ptrs[i]);
    }
}

//==============================================================================

JpegCoefficientReader::JpegCoefficientReader() = default;

JpegCoefficientReader::~JpegCoefficientReader()
{
    // The arrays live in the decompressor's pools: drop them first.
    coefficients = nullptr;
    destroyJpegCodec (decompressor.common());
    stream.reset();
    tile.reset();
}

namespace
{
    // Ends a read whose progressive stream has more scans than a stored
    // tile ever needs, through the error exit like any library error.
    void limitScans (j_common_ptr cinfo)
    {
        auto* const d = reinterpret_cast<j_decompress_ptr> (cinfo);
        if (d->input_scan_number > JpegCoefficientReader::maxScans)
            ERREXIT1 (cinfo, JERR_NOTIMPL, d->input_scan_number);
    }
}

bool JpegCoefficientReader::read()
{
    if (! tile || tile->getData() == nullptr || tile->getByteSize() <= 0)
        return false;
    // An earlier library error destroyed the object; it reads nothing more.
    if (decompressor.cinfo.mem == nullptr)
        return false;
    if (coefficients != nullptr)
        return true;

    if (createMemoryStream (stream, tile->getData(), static_cast<uint32_t> (tile->getByteSize())) != StreamResult_Ok
         || ! stream)
    {
        stream.reset();
        return false;
    }

    try
    {
        setJpegStreamSource (&decompressor.cinfo, stream.get());
        if (saveMarkers)
            saveExtraMarkers (&decompressor.cinfo);
        if (jpeg_read_header (&decompressor.cinfo, TRUE) != JPEG_HEADER_OK
             || ! sizeLimit.allows (decompressor.cinfo.image_width, decompressor.cinfo.image_height))
            return false;
        progress.progress_monitor = limitScans;
        decompressor.cinfo.progress = &progress;
        coefficients = jpeg_read_coefficients (&decompressor.cinfo);
    }
    catch (...)
    {
        coefficients = nullptr;
        return false;
    }
    return coefficients != nullptr;
}

//==============================================================================
// Extra markers

void saveExtraMarkers (j_decompress_ptr source)
{
    jpeg_save_markers (source, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers (source, JPEG_APP0 + m, 0xFFFF);
}

namespace
{
    bool markerStartsWith (const jpeg_saved_marker_ptr marker, const char* name, size_t length)
    {
        return marker->data_length >= length && std::memcmp (marker->data, name, length) == 0;
    }
}

void copySavedMarkers (j_decompress_ptr source, j_compress_ptr destination)
{
    for (jpeg_saved_marker_ptr marker = source->marker_list; marker != nullptr; marker = marker->next)
    {
        if (destination->write_JFIF_header && marker->marker == JPEG_APP0 && markerStartsWith (marker, "JFIF\0", 5))
            continue;
        if (destination->write_Adobe_marker && marker->marker == JPEG_APP0 + 14 && markerStartsWith (marker, "Adobe", 5))
            continue;
        jpeg_write_marker (destination, marker->marker, marker->data, marker->data_length);
    }
}
