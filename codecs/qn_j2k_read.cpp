/*
 * Decodes one JPEG 2000 codestream held in memory. parseJ2kSiz reads the SIZ facts straight from
 * the bytes, and decode checks them against the caller's limits before any codec exists. It then
 * feeds OpenJPEG the bytes through MemoryInput and the three callbacks, checks the header and each
 * component again, and decodes. CodecSession frees codec and stream on every return, while the
 * decoded opj_image stays in J2kDecodedImage until the next decode, a reset or destruction; every
 * failure resets it.
 */
#include "codecs/qn_j2k_read.h"

#include <openjpeg.h>

#include <cstring>

namespace
{
    uint16_t be16 (const uint8_t* p) { return static_cast<uint16_t> ((p[0] << 8) | p[1]); }
    uint32_t be32 (const uint8_t* p)
    {
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }

    // The tile's bytes as OpenJPEG reads them. The callbacks only copy and
    // move a position, so nothing can throw across the C library.
    struct MemoryInput
    {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t position = 0;
    };

    OPJ_SIZE_T readInput (void* buffer, OPJ_SIZE_T count, void* userData) noexcept
    {
        auto* input = static_cast<MemoryInput*> (userData);
        if (input->position >= input->size)
            return static_cast<OPJ_SIZE_T> (-1); // the end, as the codec expects it
        // Copies at most what is left: asking for 20 with 10 left copies 10.
        const size_t n = count < input->size - input->position ? count : input->size - input->position;
        std::memcpy (buffer, input->data + input->position, n);
        input->position += n;
        return n;
    }

    // Backward skips may reach the start but not go before it. Forward skips stop at the end and
    // return how far they went: 20 from position 90 of 100 moves 10 and returns 10. A forward skip
    // from the end fails.
    OPJ_OFF_T skipInput (OPJ_OFF_T count, void* userData) noexcept
    {
        auto* input = static_cast<MemoryInput*> (userData);
        if (count < 0)
        {
            if (count < -static_cast<OPJ_OFF_T> (input->position))
                return -1;
            input->position -= static_cast<size_t> (-count);
            return count;
        }
        if (count > 0 && input->position >= input->size)
            return -1;
        const size_t left = input->size - input->position;
        const size_t n = static_cast<uint64_t> (count) < left ? static_cast<size_t> (count) : left;
        input->position += n;
        return static_cast<OPJ_OFF_T> (n);
    }

    OPJ_BOOL seekInput (OPJ_OFF_T offset, void* userData) noexcept
    {
        auto* input = static_cast<MemoryInput*> (userData);
        // Seeking to exactly size is allowed and leaves the position at the end; any offset beyond
        // it fails.
        if (offset < 0 || static_cast<uint64_t> (offset) > input->size)
            return OPJ_FALSE;
        input->position = static_cast<size_t> (offset);
        return OPJ_TRUE;
    }

    // The codec's messages are dropped on purpose: a corrupt tile ends in a
    // false result, and a slide with many bad tiles must not flood stderr.
    void dropMessage (const char*, void*) noexcept {}

    // Frees codec and stream together on every way out.
    struct CodecSession
    {
        opj_codec_t* codec = nullptr;
        opj_stream_t* stream = nullptr;

        // Each is freed only if it was created, so returns after a partial setup work too.
        ~CodecSession()
        {
            if (stream != nullptr)
                opj_stream_destroy (stream);
            if (codec != nullptr)
                opj_destroy_codec (codec);
        }
    };

    // Uses only the SIZ facts, before the codec allocates anything. A J2kLimits left at its zero
    // defaults refuses every codestream, since a width above 0 always exceeds a maxWidth of 0.
    bool withinLimits (const J2kSizFacts& siz, const J2kLimits& limits)
    {
        const int64_t w = siz.width();
        const int64_t h = siz.height();
        if (w <= 0 || h <= 0 || w > limits.maxWidth || h > limits.maxHeight || w * h > limits.maxPixels)
            return false;
        if (siz.csiz < 1 || siz.csiz > limits.maxComponents)
            return false;

        // The codec keeps a record per codestream tile: bound their number.
        if (siz.xtsiz == 0 || siz.ytsiz == 0 || siz.xtosiz > siz.xosiz || siz.ytosiz > siz.yosiz)
            return false;
        // Tiles are counted from the tile grid origin, rounded up: xsiz 1000, xtosiz 0 and xtsiz
        // 256 give 4 across.
        const int64_t across = (int64_t (siz.xsiz) - siz.xtosiz + siz.xtsiz - 1) / siz.xtsiz;
        const int64_t down = (int64_t (siz.ysiz) - siz.ytosiz + siz.ytsiz - 1) / siz.ytsiz;
        return across > 0 && down > 0 && across * down <= limits.maxTiles;
    }
}

bool parseJ2kSiz (const uint8_t* data, size_t size, J2kSizFacts& out)
{
    // SOC, SIZ marker, Lsiz, Rsiz, eight 32-bit values, Csiz.
    constexpr size_t fixedPart = 2 + 2 + 2 + 2 + 32 + 2;
    // The fixed part is 42 bytes. Lsiz is not read, so the components are bounded by size alone.
    if (data == nullptr || size < fixedPart)
        return false;
    if (data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51)
        return false;

    const uint8_t* p = data + 8;
    out.xsiz = be32 (p);
    out.ysiz = be32 (p + 4);
    out.xosiz = be32 (p + 8);
    out.yosiz = be32 (p + 12);
    out.xtsiz = be32 (p + 16);
    out.ytsiz = be32 (p + 20);
    out.xtosiz = be32 (p + 24);
    out.ytosiz = be32 (p + 28);
    out.csiz = be16 (p + 32);

    out.described = 0;
    // A component is read only while its three bytes lie within size, up to csiz and maxDescribed:
    // 48 bytes describe two.
    for (int i = 0; i < J2kSizFacts::maxDescribed && i < int (out.csiz) && fixedPart + 3 * size_t (i + 1) <= size; ++i)
    {
        const uint8_t* c = data + fixedPart + 3 * size_t (i);
        // Ssiz keeps precision minus 1 in its low seven bits and the sign in the top bit: 0x07 is
        // unsigned 8-bit, 0x8B signed 12-bit.
        out.components[i] = { (c[0] & 0x7F) + 1, (c[0] & 0x80) != 0, c[1], c[2] };
        out.described = i + 1;
    }
    return true;
}

J2kDecodedImage::~J2kDecodedImage()
{
    reset();
}

void J2kDecodedImage::reset()
{
    if (decoded != nullptr)
        opj_image_destroy (decoded);
    decoded = nullptr;
}

bool J2kDecodedImage::decode (const uint8_t* data, size_t size, const J2kLimits& limits)
{
    // Any earlier image is dropped first, so a failed decode leaves image() null.
    reset();

    J2kSizFacts siz;
    if (! parseJ2kSiz (data, size, siz) || ! withinLimits (siz, limits))
        return false;

    MemoryInput input { data, size, 0 };
    CodecSession session;
    session.codec = opj_create_decompress (OPJ_CODEC_J2K);
    if (session.codec == nullptr)
        return false;

    opj_set_info_handler (session.codec, dropMessage, nullptr);
    opj_set_warning_handler (session.codec, dropMessage, nullptr);
    opj_set_error_handler (session.codec, dropMessage, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters (&parameters);
    if (! opj_setup_decoder (session.codec, &parameters))
        return false;
    // Tile threads already decode in parallel: the codec gets no pool of
    // its own, and OPJ_NUM_THREADS in the environment changes nothing.
    opj_codec_set_threads (session.codec, 0);
    opj_decoder_set_strict_mode (session.codec, OPJ_TRUE);

    // The stream's chunk is the library default, or the whole tile if that is smaller; OPJ_TRUE
    // makes it an input stream.
    session.stream = opj_stream_create (OPJ_J2K_STREAM_CHUNK_SIZE < size ? OPJ_J2K_STREAM_CHUNK_SIZE : size, OPJ_TRUE);
    if (session.stream == nullptr)
        return false;
    opj_stream_set_user_data (session.stream, &input, nullptr);
    opj_stream_set_user_data_length (session.stream, size);
    opj_stream_set_read_function (session.stream, readInput);
    opj_stream_set_skip_function (session.stream, skipInput);
    opj_stream_set_seek_function (session.stream, seekInput);

    opj_image_t* header = nullptr;
    if (! opj_read_header (session.stream, session.codec, &header) || header == nullptr)
    {
        // A header given back with a failed read is freed here, since decoded does not hold it
        // yet.
        if (header != nullptr)
            opj_image_destroy (header);
        return false;
    }
    // From here on, decoded owns the header image, so every later failure frees it through reset;
    // opj_decode fills this same image.
    decoded = header;

    // The size as the codec read it must agree with the limits too.
    const int64_t w = int64_t (header->x1) - header->x0;
    const int64_t h = int64_t (header->y1) - header->y0;
    if (w <= 0 || h <= 0 || w > limits.maxWidth || h > limits.maxHeight || w * h > limits.maxPixels
         || header->numcomps < 1 || header->numcomps > static_cast<OPJ_UINT32> (limits.maxComponents))
    {
        reset();
        return false;
    }
    for (OPJ_UINT32 i = 0; i < header->numcomps; ++i)
    {
        // Our planes hold at most 16 bits per sample.
        const opj_image_comp_t& c = header->comps[i];
        // Zero sampling steps are refused, along with precisions the 8- and 16-bit planes cannot
        // hold.
        if (c.prec < 1 || c.prec > 16 || c.dx == 0 || c.dy == 0)
        {
            reset();
            return false;
        }
    }

    // Both decoding and ending the decompression must succeed; in strict mode a truncated
    // codestream fails here.
    if (! opj_decode (session.codec, session.stream, decoded) || ! opj_end_decompress (session.codec, session.stream))
    {
        reset();
        return false;
    }

    for (OPJ_UINT32 i = 0; i < decoded->numcomps; ++i)
    {
        const opj_image_comp_t& c = decoded->comps[i];
        // Checked again after decoding: every component must carry data and a nonzero size, with a
        // precision of 1 to 16 as the qn_j2k converters require.
        if (c.data == nullptr || c.w == 0 || c.h == 0 || c.prec < 1 || c.prec > 16)
        {
            reset();
            return false;
        }
    }
    return true;
}
