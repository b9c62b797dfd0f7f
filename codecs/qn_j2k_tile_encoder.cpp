/*
 * Encodes an 8-bit tile, given either as one interleaved image or as three separate Y, Cb and Cr
 * planes, into a raw JPEG 2000 codestream with OpenJPEG and writes it to a qn_stream. encodeTile
 * chooses among three codings: grey, reversible RGB with the codec's component transform when
 * fullChroma is set, or irreversible YCbCr with chroma halved in width. encodePlanes always uses
 * the last coding, resampling chroma to half width first when needed. Both end in encodeImage,
 * which builds an OpenJPEG image, lets a lambda fill its components, encodes into an OutputBuffer
 * through the write, skip and seek callbacks, and then copies the bytes out. EncodeSession and
 * ReadLock release codec objects and container locks on every return, and the try blocks turn
 * failed allocations into false.
 */
#include "codecs/qn_j2k_tile_encoder.h"

#include "codecs/qn_jpeg_planes.h"
#include "core/qn_report.h"
#include "platform/qn_chroma.h"
#include "platform/qn_convert.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace
{
    // The codestream as OpenJPEG writes it: a growable block of our own,
    // so the callbacks only copy and move a position and nothing can throw
    // across the C library.
    struct OutputBuffer
    {
        // Owned block, grown with realloc and released with free in the destructor; copying is
        // deleted so no two buffers ever free the same block.
        uint8_t* data = nullptr;
        // High-water mark of bytes written, skipped over or sought past; this is what encodeImage
        // copies out, even if seek later moves position back.
        size_t size = 0;
        // Bytes allocated; always at least size.
        size_t capacity = 0;
        // Where the next write lands; seek may move it anywhere up to the cap, skip moves it
        // either way but never before 0.
        size_t position = 0;

        OutputBuffer() = default;
        ~OutputBuffer() { std::free (data); }
        OutputBuffer (const OutputBuffer&) = delete;
        OutputBuffer& operator= (const OutputBuffer&) = delete;

        // Room for `end` bytes; new bytes up to it read as 0.
        bool extendTo (size_t end) noexcept
        {
            if (end > capacity)
            {
                // Capacity at least doubles and starts at 64 KiB, so writes cost amortised
                // constant time; for example, capacity 0 and end 100000 give 65536, then 131072.
                size_t wanted = std::max<size_t> (capacity * 2, 64 * 1024);
                while (wanted < end)
                    wanted *= 2;
                void* grown = std::realloc (data, wanted);
                if (grown == nullptr)
                    return false;
                data = static_cast<uint8_t*> (grown);
                capacity = wanted;
            }
            // Bytes between the old size and end are zeroed, so a gap left by a forward skip or
            // seek never copies out uninitialised memory.
            if (end > size)
            {
                std::memset (data + size, 0, end - size);
                size = end;
            }
            return true;
        }
    };

    // Past what a tile of the decoder's picture limit can ever code to.
    constexpr size_t maxCodestreamBytes = size_t (1) << 30;

    OPJ_SIZE_T writeOutput (void* bytes, OPJ_SIZE_T count, void* userData) noexcept
    {
        auto* out = static_cast<OutputBuffer*> (userData);
        // Comparing count with the room left below the cap, rather than adding first, keeps
        // position + count from overflowing; returning (OPJ_SIZE_T)-1 tells OpenJPEG the write
        // failed.
        if (count > maxCodestreamBytes - out->position || ! out->extendTo (out->position + count))
            return static_cast<OPJ_SIZE_T> (-1);
        std::memcpy (out->data + out->position, bytes, count);
        out->position += count;
        return count;
    }

    OPJ_OFF_T skipOutput (OPJ_OFF_T count, void* userData) noexcept
    {
        auto* out = static_cast<OutputBuffer*> (userData);
        // A backward skip may not pass offset 0 and a forward one may not pass the cap; for
        // example, position 10 with count -20 is refused.
        if (count < 0 ? static_cast<uint64_t> (-count) > out->position
                      : static_cast<uint64_t> (count) > maxCodestreamBytes - out->position)
            return -1;
        // The signed sum is safe here because both bounds were checked just above.
        const size_t target = static_cast<size_t> (static_cast<OPJ_OFF_T> (out->position) + count);
        if (! out->extendTo (target))
            return -1;
        out->position = target;
        return count;
    }

    OPJ_BOOL seekOutput (OPJ_OFF_T offset, void* userData) noexcept
    {
        auto* out = static_cast<OutputBuffer*> (userData);
        // A seek past the current size grows the buffer and zero-fills the gap, just as a skip
        // does.
        if (offset < 0 || static_cast<uint64_t> (offset) > maxCodestreamBytes || ! out->extendTo (static_cast<size_t> (offset)))
            return OPJ_FALSE;
        out->position = static_cast<size_t> (offset);
        return OPJ_TRUE;
    }

    // Info, warning and error messages are all discarded, so a failed encode shows only as a false
    // return.
    void dropMessage (const char*, void*) noexcept {}

    // Frees everything OpenJPEG made for one encode on every way out.
    struct EncodeSession
    {
        opj_image_t* image = nullptr;
        opj_codec_t* codec = nullptr;
        opj_stream_t* stream = nullptr;

        // Each member is released only if it was created, so an early return at any step frees
        // exactly what exists.
        ~EncodeSession()
        {
            if (stream != nullptr)
                opj_stream_destroy (stream);
            if (codec != nullptr)
                opj_destroy_codec (codec);
            if (image != nullptr)
                opj_image_destroy (image);
        }
    };

    // One component's size on the reference grid of a width x height image.
    struct ComponentShape
    {
        int width = 0, height = 0;
        int dx = 1, dy = 1;
    };

    // For example, a width of 101 with dx 2 gives a component 51 samples wide.
    ComponentShape shapeFor (int width, int height, int dx, int dy)
    {
        // As the codec lays a subsampled component out: ceil (side / step).
        return { (width + dx - 1) / dx, (height + dy - 1) / dy, dx, dy };
    }

    // Counts how many times the smallest side of any component can be halved and stay above 0,
    // capped at 5. For example, a smallest side of 20 goes 10, 5, 2, 1, giving 4 levels.
    int decompositionLevels (const ComponentShape* shapes, int count)
    {
        // Seeding with the first width is harmless, since the loop also visits component 0 and its
        // height.
        int smallest = shapes[0].width;
        for (int i = 0; i < count; ++i)
            smallest = std::min ({ smallest, shapes[i].width, shapes[i].height });
        int levels = 0;
        // A smallest side of 1 gives 0 levels, so the codec gets a single resolution.
        while (levels < 5 && (smallest >> (levels + 1)) > 0)
            ++levels;
        return levels;
    }

    struct CodingChoice
    {
        // Colour space stored in the image header: grey, sRGB or sYCC.
        OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNKNOWN;
        // True selects the reversible wavelet with no rate limit; false selects the irreversible
        // one at compressionRatioFor(quality).
        bool reversible = true;
        // Sets tcp_mct, which is only requested for the three full-size RGB components.
        bool componentTransform = false;
        int quality = 50;
    };

    // Sets up an image of the given components (8 bits each, unsigned),
    // lets fill() write their samples, encodes it and copies the codestream
    // to the output in writes of at most 1024 bytes.
    template <typename Fill>
    bool encodeImage (int width, int height, const ComponentShape* shapes, int count, const CodingChoice& choice,
                      Fill&& fill, qn_stream* output)
    {
        // The bound of three follows from the fixed parameters array below.
        if (width <= 0 || height <= 0 || count < 1 || count > 3 || output == nullptr)
            return false;

        opj_image_cmptparm_t parameters[3];
        std::memset (parameters, 0, sizeof (parameters));
        for (int i = 0; i < count; ++i)
        {
            parameters[i].dx = static_cast<OPJ_UINT32> (shapes[i].dx);
            parameters[i].dy = static_cast<OPJ_UINT32> (shapes[i].dy);
            parameters[i].w = static_cast<OPJ_UINT32> (shapes[i].width);
            parameters[i].h = static_cast<OPJ_UINT32> (shapes[i].height);
            parameters[i].prec = 8;
            parameters[i].sgnd = 0;
        }

        EncodeSession session;
        session.image = opj_image_create (static_cast<OPJ_UINT32> (count), parameters, choice.space);
        if (session.image == nullptr)
            return false;
        session.image->x0 = 0;
        session.image->y0 = 0;
        session.image->x1 = static_cast<OPJ_UINT32> (width);
        session.image->y1 = static_cast<OPJ_UINT32> (height);
        // A component without sample memory fails the encode before fill can write into it.
        for (int i = 0; i < count; ++i)
            if (session.image->comps[i].data == nullptr)
                return false;
        if (! fill (*session.image))
            return false;

        opj_cparameters_t coding;
        opj_set_default_encoder_parameters (&coding);
        coding.tcp_numlayers = 1;
        // One quality layer with rate-based allocation; its single rate is the compression ratio,
        // and 0 applies no ratio.
        coding.cp_disto_alloc = 1;
        coding.tcp_rates[0] = choice.reversible ? 0.0f
                                                : static_cast<float> (qn_J2K_IPP_TileEncoder::compressionRatioFor (choice.quality));
        coding.irreversible = choice.reversible ? 0 : 1;
        coding.tcp_mct = choice.componentTransform ? 1 : 0;
        // One more resolution than decomposition levels; the level count is bounded by the
        // smallest component, so every resolution stays at least one sample wide.
        coding.numresolution = decompositionLevels (shapes, count) + 1;

        session.codec = opj_create_compress (OPJ_CODEC_J2K);
        if (session.codec == nullptr)
            return false;
        opj_set_info_handler (session.codec, dropMessage, nullptr);
        opj_set_warning_handler (session.codec, dropMessage, nullptr);
        opj_set_error_handler (session.codec, dropMessage, nullptr);
        if (! opj_setup_encoder (session.codec, &coding, session.image))
            return false;
        // Encoder threads already run in parallel: no pool of the codec's own.
        opj_codec_set_threads (session.codec, 0);

        OutputBuffer codestream;
        // OPJ_FALSE makes this an output stream, driven entirely by the three callbacks set below.
        session.stream = opj_stream_create (OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
        if (session.stream == nullptr)
            return false;
        // No free function is given because codestream is a local that this function owns.
        opj_stream_set_user_data (session.stream, &codestream, nullptr);
        opj_stream_set_write_function (session.stream, writeOutput);
        opj_stream_set_skip_function (session.stream, skipOutput);
        opj_stream_set_seek_function (session.stream, seekOutput);

        if (! opj_start_compress (session.codec, session.image, session.stream)
             || ! opj_encode (session.codec, session.stream)
             || ! opj_end_compress (session.codec, session.stream))
            return false;
        // The codec's own buffer goes out with the stream's end.
        opj_stream_destroy (session.stream);
        // Cleared so EncodeSession does not destroy the stream a second time.
        session.stream = nullptr;

        for (size_t done = 0; done < codestream.size;)
        {
            // Each write is at most 1024 bytes, so the int cast never truncates however large the
            // codestream is.
            const int piece = static_cast<int> (std::min<size_t> (1024, codestream.size - done));
            if (output->write (codestream.data + done, piece) != piece)
                return false;
            done += static_cast<size_t> (piece);
        }
        // An encode that produced no bytes counts as a failure.
        return codestream.size > 0;
    }

    // 8-bit samples of a plane row by row into a component's buffer.
    void planeToComponent (const uint8_t* plane, int step, opj_image_comp_t& component)
    {
        // Reads component.w bytes from each plane row, so the caller must supply a plane at least
        // that wide and component.h rows high at the given step.
        const int w = static_cast<int> (component.w);
        for (OPJ_UINT32 y = 0; y < component.h; ++y)
        {
            const uint8_t* row = plane + static_cast<ptrdiff_t> (step) * y;
            OPJ_INT32* out = component.data + static_cast<size_t> (y) * component.w;
            for (int x = 0; x < w; ++x)
                out[x] = row[x];
        }
    }

    bool isEightBitPlane (imageContainer* plane)
    {
        // Only allocated single-channel 8-bit containers qualify; a null plane fails the check
        // instead of being dereferenced.
        return plane != nullptr && plane->isAllocated() && plane->getChannels() == 1 && plane->getBitsPerChannel() == 8;
    }

    // Locks a container for reading for the life of the scope.
    struct ReadLock
    {
        imageContainer* container;
        uint8_t* data = nullptr;
        int step = 0;
        // Locks in the constructor and unlocks in the destructor, so the container stays locked
        // until every encodeImage return, including exceptions.
        explicit ReadLock (imageContainer* c) : container (c) { container->lock (data, step); }
        ~ReadLock() { container->unlock(); }
        ReadLock (const ReadLock&) = delete;
        ReadLock& operator= (const ReadLock&) = delete;
    };
}

// Maps quality 1 to 100 to a compression ratio of 2 + 0.12 × scale. For example, q 50 gives scale
// 100 and ratio 14, q 100 gives 2, q 25 gives 26, and q 1 gives 602. Values outside the range are
// clamped first.
double qn_J2K_IPP_TileEncoder::compressionRatioFor (int quality)
{
    // The quality scales the rate as JPEG's quality scales its tables
    // (percent of the standard tables: 5000 / q below 50, 200 - 2q from
    // 50), so the writer's one quality setting means about the same for
    // both compressions.
    const int q = std::clamp (quality, 1, 100);
    const double scale = q < 50 ? 5000.0 / q : 200.0 - 2.0 * q;
    return 2.0 + 0.12 * scale;
}

bool qn_J2K_IPP_TileEncoder::encodeTile (imageContainer* source, qn_stream* output)
{
    if (source == nullptr || output == nullptr || ! source->isAllocated())
        return false;
    const int width = source->getWidth();
    const int height = source->getHeight();
    if (width <= 0 || height <= 0)
        return false;

    try
    {
        // Only three-channel RGB or BGR and one-channel 8-bit sources pass the check below;
        // anything else is reported and refused.
        const int channels = std::min (source->getChannels(), 3);
        const int type = source->getType();
        if (! ((channels == 3 && (type == PixelType_RGB || type == PixelType_BGR))
               || (channels == 1 && source->getBitsPerChannel() == 8)))
        {
            qn_report ("Unhandled format\n");
            return false;
        }

        // B, G, R is coded as the same tile in R, G, B order.
        qn_ptr<imageContainer> converted;
        imageContainer* pixels = source;
        if (type == PixelType_BGR)
        {
            // BGR is converted in a separate copy, so the caller's source stays unchanged.
            converted = qn_ptr<imageContainer>::adopt (createImageContainer());
            if (! converted || ! converted->cloneFrom (source, false) || ! converted->convertTo (PixelType_RGB))
                return false;
            pixels = converted.get();
        }

        ReadLock lock (pixels);
        // A nonzero fullChroma selects reversible coding for both grey and RGB sources.
        const bool lossless = fullChroma != 0;

        if (channels == 1)
        {
            // Grey tiles are one full-size component with no transform, reversible only when
            // lossless is set.
            const ComponentShape shape = shapeFor (width, height, 1, 1);
            const CodingChoice choice { OPJ_CLRSPC_GRAY, lossless, false, quality };
            return encodeImage (width, height, &shape, 1, choice, [&] (opj_image_t& image)
            {
                planeToComponent (lock.data, lock.step, image.comps[0]);
                return true;
            }, output);
        }

        if (lossless)
        {
            // R, G and B at full size; the reversible component transform
            // is the codec's, undone by every decoder.
            const ComponentShape shapes[3] = { shapeFor (width, height, 1, 1), shapeFor (width, height, 1, 1),
                                               shapeFor (width, height, 1, 1) };
            const CodingChoice choice { OPJ_CLRSPC_SRGB, true, true, quality };
            return encodeImage (width, height, shapes, 3, choice, [&] (opj_image_t& image)
            {
                // De-interleaves the R, G and B bytes of each row into the three component
                // buffers, which have no row padding.
                for (int y = 0; y < height; ++y)
                {
                    const uint8_t* row = lock.data + static_cast<ptrdiff_t> (lock.step) * y;
                    const size_t first = static_cast<size_t> (y) * static_cast<size_t> (width);
                    for (int x = 0; x < width; ++x)
                        for (int c = 0; c < 3; ++c)
                            image.comps[c].data[first + static_cast<size_t> (x)] = row[3 * x + c];
                }
                return true;
            }, output);
        }

        // JFIF Y, Cb and Cr, the chroma halved in width (rounded up, as the
        // codec sizes a component of step 2).
        const ComponentShape shapes[3] = { shapeFor (width, height, 1, 1), shapeFor (width, height, 2, 1),
                                           shapeFor (width, height, 2, 1) };
        // Y, Cb and Cr are first made at full size in one allocation; Y is coded as it is and the
        // two chroma planes are halved.
        const size_t planeSize = static_cast<size_t> (width) * static_cast<size_t> (height);
        std::vector<uint8_t> full (planeSize * 3);
        uint8_t* yPlane = full.data();
        uint8_t* cbFull = yPlane + planeSize;
        uint8_t* crFull = cbFull + planeSize;
        qn_imaging::rgbToYCbCrPlanes_8u (lock.data, lock.step, yPlane, width, cbFull, width, crFull, width, width, height);

        const int chromaWidth = shapes[1].width;
        // One buffer holds both halved planes: Cb first, then Cr at an offset of chromaWidth ×
        // height.
        std::vector<uint8_t> halved (static_cast<size_t> (chromaWidth) * static_cast<size_t> (height) * 2);
        uint8_t* cb = halved.data();
        uint8_t* cr = cb + static_cast<size_t> (chromaWidth) * static_cast<size_t> (height);
        qn_imaging::downsampleChroma2x1_8u (cbFull, width, width, height, cb, chromaWidth);
        qn_imaging::downsampleChroma2x1_8u (crFull, width, width, height, cr, chromaWidth);

        // This path is always irreversible with no codec transform, since the components no longer
        // share a size.
        const CodingChoice choice { OPJ_CLRSPC_SYCC, false, false, quality };
        return encodeImage (width, height, shapes, 3, choice, [&] (opj_image_t& image)
        {
            planeToComponent (yPlane, width, image.comps[0]);
            planeToComponent (cb, chromaWidth, image.comps[1]);
            planeToComponent (cr, chromaWidth, image.comps[2]);
            return true;
        }, output);
    }
    catch (...)
    {
        // Memory for a copy or the planes that cannot be had.
        return false;
    }
}

bool qn_J2K_IPP_TileEncoder::encodePlanes (imageContainer* yPlane, imageContainer* cbPlane, imageContainer* crPlane,
                                           int planeCode, qn_stream* output)
{
    if (output == nullptr || yPlane == nullptr || ! yPlane->isAllocated())
        return false;
    // Runs only when the encoder's own subsampling is half width and planeCode lies within the
    // accepted range.
    if (subsampling != Subsampling_HalfWidth || planeCode < Subsampling_None || planeCode > Subsampling_HalfBoth)
        return false;
    if (! isEightBitPlane (yPlane) || ! isEightBitPlane (cbPlane) || ! isEightBitPlane (crPlane))
        return false;

    try
    {
        // Chroma at half width and full height: resampled when the planes
        // come in another arrangement.
        qn_ptr<imageContainer> resampled[2];
        imageContainer* chroma[2] = { cbPlane, crPlane };
        // Planes already at half width are used as given; otherwise each chroma plane is resampled
        // into a new container owned by resampled.
        if (planeCode != Subsampling_HalfWidth)
            for (int i = 0; i < 2; ++i)
            {
                resampled[i] = qn_ptr<imageContainer>::adopt (createImageContainer());
                if (! resampled[i] || ! resampleChromaPlane (chroma[i], resampled[i].get(), planeCode, Subsampling_HalfWidth))
                    return false;
                chroma[i] = resampled[i].get();
            }

        // The components take their size from Y; planes that cannot cover
        // them are refused rather than read beyond.
        const int width = yPlane->getWidth();
        const int height = yPlane->getHeight();
        const ComponentShape shapes[3] = { shapeFor (width, height, 1, 1), shapeFor (width, height, 2, 1),
                                           shapeFor (width, height, 2, 1) };
        // Wider or taller planes are accepted, because only each component's width and height in
        // samples are read from them.
        for (imageContainer* plane : chroma)
            if (plane->getWidth() < shapes[1].width || plane->getHeight() < shapes[1].height)
                return false;

        // All three locks are held until encodeImage returns and are released in reverse order.
        ReadLock y (yPlane);
        ReadLock cb (chroma[0]);
        ReadLock cr (chroma[1]);
        const CodingChoice choice { OPJ_CLRSPC_SYCC, false, false, quality };
        return encodeImage (width, height, shapes, 3, choice, [&] (opj_image_t& image)
        {
            planeToComponent (y.data, y.step, image.comps[0]);
            planeToComponent (cb.data, cb.step, image.comps[1]);
            planeToComponent (cr.data, cr.step, image.comps[2]);
            return true;
        }, output);
    }
    catch (...)
    {
        return false;
    }
}

// Returns false on a null out pointer or a failed allocation; otherwise passes the reference added
// here to attach.
bool createJ2kTileEncoder (qn_ptr<qn_tileEncoder_base>* out)
{
    if (out == nullptr)
        return false;
    auto* encoder = new (std::nothrow) qn_J2K_IPP_TileEncoder();
    if (encoder == nullptr)
        return false;
    encoder->addRef();
    out->attach (encoder);
    return true;
}

// Overload for callers holding a qn_ptr by reference; it forwards to the pointer form.
bool createJ2kTileEncoder (qn_ptr<qn_tileEncoder_base>& out)
{
    return createJ2kTileEncoder (&out);
}
