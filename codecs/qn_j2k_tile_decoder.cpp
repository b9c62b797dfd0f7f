#include "codecs/qn_j2k_tile_decoder.h"

#include "codecs/qn_j2k_planes.h"
#include "codecs/qn_j2k_read.h"
#include "core/imageContainer.h"
#include "core/qn_report.h"
#include "core/qn_stream.h"
#include "platform/qn_convert.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <vector>

namespace
{
    uint32_t be32 (const uint8_t* p)
    {
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }

    bool readExactly (qn_stream* stream, uint8_t* buffer, int count)
    {
        return stream->read (buffer, count) == count;
    }

    // A decoded 8-bit plane of our own, row step = width.
    struct Plane8
    {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> samples;

        void convertFrom (const opj_image_comp_t& c)
        {
            width = static_cast<int> (c.w);
            height = static_cast<int> (c.h);
            samples.assign (static_cast<size_t> (width) * static_cast<size_t> (height), 0);
            qn_j2k::componentTo8u (c.data, width, static_cast<int> (c.prec), c.sgnd != 0,
                                   samples.data(), width, width, height);
        }

        const uint8_t* data() const { return samples.data(); }
    };

    // What decides the pixels a codestream becomes: each component's depth
    // and sampling steps, as its SIZ segment states them and as the codec
    // gives them after decoding.
    struct ComponentShape
    {
        int precision = 0;
        int dx = 0, dy = 0;
    };

    // Chroma layouts we turn into RGB: the sampling steps of components 1
    // and 2 (equal), with component 0 at full resolution.
    enum class ChromaLayout { Full, Half422, Half420, Half440, Unsupported };

    ChromaLayout chromaLayoutOf (const ComponentShape* c)
    {
        if (c[0].dx != 1 || c[0].dy != 1 || c[1].dx != c[2].dx || c[1].dy != c[2].dy)
            return ChromaLayout::Unsupported;
        if (c[1].dx == 1 && c[1].dy == 1)
            return ChromaLayout::Full;
        if (c[1].dx == 2 && c[1].dy == 1)
            return ChromaLayout::Half422;
        if (c[1].dx == 2 && c[1].dy == 2)
            return ChromaLayout::Half420;
        if (c[1].dx == 1 && c[1].dy == 2)
            return ChromaLayout::Half440;
        return ChromaLayout::Unsupported;
    }

    ChromaLayout chromaLayoutOf (const opj_image_t& image)
    {
        ComponentShape shapes[3];
        for (int i = 0; i < 3; ++i)
            shapes[i] = { static_cast<int> (image.comps[i].prec), static_cast<int> (image.comps[i].dx), static_cast<int> (image.comps[i].dy) };
        return chromaLayoutOf (shapes);
    }

    // The pixel type a codestream of these components becomes: grey for one
    // component, RGB for three in a layout we convert (16-bit when the first
    // has 16 bits, and then only at full resolution); none for anything
    // else, which no decode delivers.
    int pixelTypeOfComponents (const ComponentShape* components, int count)
    {
        if (count != 1 && count != 3)
            return PixelType_None;
        for (int i = 0; i < count; ++i)
            if (components[i].precision < 1 || components[i].precision > 16 || components[i].dx < 1 || components[i].dy < 1)
                return PixelType_None;
        const bool sixteen = components[0].precision == 16;
        if (count == 1)
            return sixteen ? PixelType_Gray16 : PixelType_Gray;
        const ChromaLayout layout = chromaLayoutOf (components);
        if (layout == ChromaLayout::Unsupported || (sixteen && layout != ChromaLayout::Full))
            return PixelType_None;
        return sixteen ? PixelType_RGB16 : PixelType_RGB;
    }

    // A chroma plane brought to full resolution (as wide and high as twice
    // the plane along each subsampled direction).
    Plane8 upsampleChroma (const Plane8& plane, ChromaLayout layout)
    {
        Plane8 out;
        out.width = plane.width * (layout == ChromaLayout::Half440 ? 1 : 2);
        out.height = plane.height * (layout == ChromaLayout::Half422 ? 1 : 2);
        out.samples.assign (static_cast<size_t> (out.width) * static_cast<size_t> (out.height), 0);
        switch (layout)
        {
            case ChromaLayout::Half422:
                qn_j2k::upsampleTriangleH2_8u (plane.data(), plane.width, plane.width,
                                               out.samples.data(), out.width, out.width, out.height);
                break;
            case ChromaLayout::Half420:
                // The JPEG library's 2-D triangle filter, as a decoder of
                // 4:2:0 JPEG tiles would show them.
                qn_imaging::upsampleH2V2Fancy (plane.data(), plane.width, plane.width, plane.height,
                                               out.samples.data(), out.width, out.width, out.height);
                break;
            case ChromaLayout::Half440:
                qn_j2k::upsampleTriangleV2_8u (plane.data(), plane.width, plane.height,
                                               out.samples.data(), out.width, out.width, out.height);
                break;
            default:
                break;
        }
        return out;
    }

    // Limits for a decode: the nominal tile with geometry (a codestream
    // larger than the tile it is stored as is refused), the picture caps without.
    J2kLimits limitsFor (const qn_tile_geometry& geometry)
    {
        J2kLimits limits;
        limits.maxWidth = qn_TIFFJ2KTileDecoder::maxPictureSide;
        limits.maxHeight = qn_TIFFJ2KTileDecoder::maxPictureSide;
        if (geometry.hasGeometry())
        {
            limits.maxWidth = std::min<int64_t> (limits.maxWidth, geometry.tileWidth);
            limits.maxHeight = std::min<int64_t> (limits.maxHeight, geometry.tileHeight);
        }
        limits.maxPixels = qn_TIFFJ2KTileDecoder::maxPicturePixels;
        limits.maxTiles = qn_TIFFJ2KTileDecoder::maxCodestreamTiles;
        limits.maxComponents = 4;
        return limits;
    }

    // Creates the destination: with geometry at the nominal tile size,
    // cropped to the part inside the level; without at the picture's size.
    bool createDestination (imageContainer* destination, int type, const qn_tile_geometry& geometry,
                            int targetWidth, int targetHeight, const opj_image_t& image)
    {
        if (geometry.hasGeometry())
        {
            if (! destination->create (type, geometry.tileWidth, geometry.tileHeight, false))
                return false;
            if (! destination->crop (targetWidth, targetHeight))
                qn_report ("Crop failed in tiff tile decoder\n");
            return true;
        }
        return destination->create (type, static_cast<int> (image.x1 - image.x0), static_cast<int> (image.y1 - image.y0), false);
    }

    // Fills the locked destination from the decoded components: at most the
    // destination's (cropped) size and each plane's own size; whatever the
    // planes do not cover stays as create left it, cleared.
    bool fillDestination (imageContainer* destination, const opj_image_t& image)
    {
        uint8_t* data = nullptr;
        int step = 0;
        destination->lock (data, step);
        struct Unlock { imageContainer* c; ~Unlock() { c->unlock(); } } unlock { destination };
        const int dw = destination->getWidth();
        const int dh = destination->getHeight();
        const opj_image_comp_t* c = image.comps;
        const bool sixteen = c[0].prec == 16;
        bool ok = true;

        if (image.numcomps == 1)
        {
            const int w = std::min (dw, static_cast<int> (c[0].w));
            const int h = std::min (dh, static_cast<int> (c[0].h));
            if (sixteen)
                qn_j2k::componentTo16u (c[0].data, static_cast<int> (c[0].w), 16, c[0].sgnd != 0,
                                        reinterpret_cast<uint16_t*> (data), step, w, h);
            else
                qn_j2k::componentTo8u (c[0].data, static_cast<int> (c[0].w), static_cast<int> (c[0].prec),
                                       c[0].sgnd != 0, data, step, w, h);
        }
        else if (sixteen)
        {
            // Three full-resolution 16-bit components, interleaved as they
            // are (the codec has undone any component transform).
            std::vector<uint16_t> row (static_cast<size_t> (dw));
            int w = dw, h = dh;
            for (int i = 0; i < 3; ++i)
            {
                w = std::min (w, static_cast<int> (c[i].w));
                h = std::min (h, static_cast<int> (c[i].h));
            }
            for (int i = 0; i < 3; ++i)
                for (int y = 0; y < h; ++y)
                {
                    qn_j2k::componentTo16u (c[i].data + static_cast<size_t> (y) * c[i].w, static_cast<int> (c[i].w),
                                            static_cast<int> (c[i].prec), c[i].sgnd != 0, row.data(), 0, w, 1);
                    auto* out = reinterpret_cast<uint16_t*> (data + static_cast<ptrdiff_t> (step) * y);
                    for (int x = 0; x < w; ++x)
                        out[3 * x + i] = row[static_cast<size_t> (x)];
                }
        }
        else
        {
            const ChromaLayout layout = chromaLayoutOf (image);
            Plane8 planes[3];
            for (int i = 0; i < 3; ++i)
                planes[i].convertFrom (c[i]);

            if (layout == ChromaLayout::Full)
            {
                int w = dw, h = dh;
                for (const Plane8& p : planes)
                {
                    w = std::min (w, p.width);
                    h = std::min (h, p.height);
                }
                for (int y = 0; y < h; ++y)
                {
                    uint8_t* out = data + static_cast<ptrdiff_t> (step) * y;
                    const size_t r = static_cast<size_t> (y);
                    for (int x = 0; x < w; ++x)
                        for (int i = 0; i < 3; ++i)
                            out[3 * x + i] = planes[i].samples[r * static_cast<size_t> (planes[i].width) + static_cast<size_t> (x)];
                }
            }
            else if (layout != ChromaLayout::Unsupported)
            {
                // Subsampled chroma means YCbCr (no component transform
                // applies to components of different sizes): bring it to
                // full resolution and convert as JFIF does.
                const Plane8 cb = upsampleChroma (planes[1], layout);
                const Plane8 cr = upsampleChroma (planes[2], layout);
                const int w = std::min ({ dw, planes[0].width, cb.width, cr.width });
                const int h = std::min ({ dh, planes[0].height, cb.height, cr.height });
                qn_imaging::ycbcrToRgb_8u (planes[0].data(), planes[0].width, cb.data(), cb.width, cr.data(), cr.width,
                                           data, step, w, h);
            }
            else
                ok = false;
        }
        return ok;
    }
}

qn_TIFFJ2KTileDecoder* createJ2kTileDecoder()
{
    auto* decoder = new (std::nothrow) qn_TIFFJ2KTileDecoder();
    if (decoder != nullptr)
        decoder->addRef();
    return decoder;
}

namespace
{
    // Read by every tile thread that makes a decoder, written by the
    // settings' owner.
    std::atomic<int32_t> settingsDecoderKind { 0 };
}

void qn_TIFFJ2KTileDecoder::setSettingsDecoderKind (int kind)
{
    settingsDecoderKind.store (kind, std::memory_order_relaxed);
}

void qn_TIFFJ2KTileDecoder::takeDecoderKindFromSettings()
{
    decoderKind = settingsDecoderKind.load (std::memory_order_relaxed);
}

void qn_TIFFJ2KTileDecoder::getEncodedSize (qn_stream* stream, int& outWidth, int& outHeight)
{
    outWidth = 0;
    outHeight = 0;
    if (stream == nullptr)
        return;

    qn_ptr<qn_stream> hold (stream);
    uint8_t head[6];
    if (! readExactly (stream, head, 6) || head[0] != 0xFF || head[1] != 0x4F || head[2] != 0xFF || head[3] != 0x51)
        return;

    uint8_t sizes[2 + 16];
    if (! readExactly (stream, sizes, 2 + 16))
        return;
    const uint32_t xsiz = be32 (sizes + 2);
    const uint32_t ysiz = be32 (sizes + 6);
    const uint32_t xosiz = be32 (sizes + 10);
    const uint32_t yosiz = be32 (sizes + 14);

    // The tile size and offset follow; the stream is left behind them.
    uint8_t tileFacts[16];
    const bool haveTileFacts = readExactly (stream, tileFacts, 16);

    const int64_t w = int64_t (xsiz) - xosiz;
    const int64_t h = int64_t (ysiz) - yosiz;
    if (! haveTileFacts || w < 0 || h < 0 || w > INT_MAX || h > INT_MAX)
        return;
    outWidth = static_cast<int> (w);
    outHeight = static_cast<int> (h);
}

bool qn_TIFFJ2KTileDecoder::pixelTypeOfCodestream (const uint8_t* data, size_t size, int& outPixelType)
{
    J2kSizFacts siz;
    if (! parseJ2kSiz (data, size, siz))
        return false;
    if (siz.csiz != 1 && siz.csiz != 3)
    {
        outPixelType = PixelType_None;
        return true;
    }
    if (siz.described < siz.csiz)
        return false;
    ComponentShape shapes[3];
    for (int i = 0; i < siz.csiz; ++i)
        shapes[i] = { siz.components[i].precision, siz.components[i].dx, siz.components[i].dy };
    outPixelType = pixelTypeOfComponents (shapes, siz.csiz);
    return true;
}

bool qn_TIFFJ2KTileDecoder::checkTileData (const uint8_t* data, int byteCount) const
{
    if (data == nullptr)
    {
        qn_report ("Bad tile data to J2K decoder\n");
        return false;
    }
    if (byteCount <= 0)
    {
        qn_report ("Data length 0 to J2K decoder\n");
        return false;
    }
    return true;
}

bool qn_TIFFJ2KTileDecoder::decodeTile (int column, int row, int level, const uint8_t* data, int byteCount,
                                        imageContainer* destination)
{
    if (! checkTileData (data, byteCount) || destination == nullptr)
        return false;

    int targetWidth = 0, targetHeight = 0;
    if (geometry.hasGeometry() && ! geometry.targetSize (column, row, level, targetWidth, targetHeight))
        return false;

    if (decoderKind != J2kDecoder_BuiltIn)
        return false;

    // The codestream is read and checked before the destination changes, so
    // a tile the codec refuses leaves the caller's container as it was.
    J2kDecodedImage decoded;
    if (! decoded.decode (data, static_cast<size_t> (byteCount), limitsFor (geometry)))
        return false;
    const opj_image_t& image = *decoded.image();

    // Only grey and three-component images become pixels.
    if (image.numcomps != 1 && image.numcomps != 3)
        return false;
    ComponentShape shapes[3];
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i)
        shapes[i] = { static_cast<int> (image.comps[i].prec), static_cast<int> (image.comps[i].dx), static_cast<int> (image.comps[i].dy) };
    const int type = pixelTypeOfComponents (shapes, static_cast<int> (image.numcomps));
    if (type == PixelType_None)
        return false;

    if (! createDestination (destination, type, geometry, targetWidth, targetHeight, image))
        return false;
    try
    {
        return fillDestination (destination, image);
    }
    catch (...)
    {
        // Staging planes that cannot be had: the decode fails, the
        // destination is left unlocked.
        return false;
    }
}

bool qn_TIFFJ2KTileDecoder::decodeTilePlanes (int column, int row, int level, const uint8_t* data, int byteCount,
                                              imageContainer* y, imageContainer* cb, imageContainer* cr)
{
    if (! checkTileData (data, byteCount))
        return false;
    if (decoderKind != J2kDecoder_BuiltIn)
        return false;
    if (y == nullptr || cb == nullptr || cr == nullptr)
        return false;

    int targetWidth = 0, targetHeight = 0;
    if (geometry.hasGeometry() && ! geometry.targetSize (column, row, level, targetWidth, targetHeight))
        return false;

    J2kDecodedImage decoded;
    if (! decoded.decode (data, static_cast<size_t> (byteCount), limitsFor (geometry)))
        return false;
    const opj_image_t& image = *decoded.image();
    if (image.numcomps < 3)
        return false;

    if (! geometry.hasGeometry())
    {
        targetWidth = static_cast<int> (image.x1 - image.x0);
        targetHeight = static_cast<int> (image.y1 - image.y0);
    }

    imageContainer* planes[3] = { y, cb, cr };
    const int types[3] = { PixelType_PlaneY, PixelType_PlaneCb, PixelType_PlaneCr };
    for (int i = 0; i < 3; ++i)
    {
        const opj_image_comp_t& c = image.comps[i];
        imageContainer* plane = planes[i];
        if (! plane->create (types[i], static_cast<int> (c.w), static_cast<int> (c.h), false))
            return false;

        uint8_t* pixels = nullptr;
        int step = 0;
        plane->lock (pixels, step);
        qn_j2k::componentTo8u (c.data, static_cast<int> (c.w), static_cast<int> (c.prec), c.sgnd != 0,
                               pixels, step, static_cast<int> (c.w), static_cast<int> (c.h));
        plane->unlock();

        // The part inside the level, in this component's samples; never
        // more than the plane holds.
        const int64_t wantW = (int64_t (targetWidth) + c.dx - 1) / c.dx;
        const int64_t wantH = (int64_t (targetHeight) + c.dy - 1) / c.dy;
        const int cropW = static_cast<int> (std::min<int64_t> (wantW, c.w));
        const int cropH = static_cast<int> (std::min<int64_t> (wantH, c.h));
        if (cropW != static_cast<int> (c.w) || cropH != static_cast<int> (c.h))
            plane->crop (cropW, cropH);
    }
    return true;
}
