/*
 * Converts the pixels of one piece of a tile into the output's pixel type and copies them, turned,
 * into the band being assembled. bandTypeFor picks the output type from the view's channel
 * display, its grey flag and the 8-bit rule. isPlainCopy says when the source already has that
 * type, so conversion can be skipped. Otherwise convertPiece writes an unturned converted copy
 * using the row helpers below. copyTurned then places either buffer into the band with
 * quarterTurnRow's walk, so conversion always comes before turning.
 */
#include "dialogs/OutputPixels.h"

#include "core/imageContainer.h"
#include "platform/qn_convert.h"
#include "views/DisplayChannel.h"
#include "views/QuarterTurn.h"

#include <cstddef>
#include <cstring>

namespace output_pixels
{
namespace
{
    // The channel a grey or single-channel output takes (0 red, 1 green,
    // 2 blue): the shown one of a channel view, red for a whole-colour view.
    int shownChannel (int32_t channel)
    {
        // Every other code, including red, whole-colour and grey, maps to 0, the red channel.
        switch (channel)
        {
            case DisplayChannel_Green: case DisplayChannel_Green16: return 1;
            case DisplayChannel_Blue:  case DisplayChannel_Blue16:  return 2;
            default: return 0;
        }
    }

    template <typename Sample>
    const Sample* rowOf (const uint8_t* base, int step, int y)
    {
        // The row offset is computed in ptrdiff_t so y times step cannot overflow int on tall
        // pictures. Rows are addressed by step, not width times sample size, so padded rows work.
        return reinterpret_cast<const Sample*> (base + ptrdiff_t (y) * step);
    }

    template <typename Sample>
    Sample* rowOf (uint8_t* base, int step, int y)
    {
        return reinterpret_cast<Sample*> (base + ptrdiff_t (y) * step);
    }

    // One channel of three-channel pixels into one sample per pixel.
    template <typename Sample>
    void takeChannel (const uint8_t* src, int srcStep, int w, int h, int index, uint8_t* dst, int dstStep)
    {
        for (int y = 0; y < h; ++y)
        {
            const Sample* s = rowOf<Sample> (src, srcStep, y) + index;
            Sample* d = rowOf<Sample> (dst, dstStep, y);
            // Pixels are three samples wide, so s moves by 3 and index picks one sample of each
            // triplet.
            for (int x = 0; x < w; ++x, s += 3)
                d[x] = *s;
        }
    }

    // Three-channel pixels with the channels reordered (order[i] is the
    // source channel of output channel i, -1 for 0).
    template <typename Sample>
    void reorder (const uint8_t* src, int srcStep, int w, int h, const int (&order)[3], uint8_t* dst, int dstStep)
    {
        for (int y = 0; y < h; ++y)
        {
            const Sample* s = rowOf<Sample> (src, srcStep, y);
            Sample* d = rowOf<Sample> (dst, dstStep, y);
            // An order entry of -1 writes a zero sample, which blanks the channels a channel view
            // hides.
            for (int x = 0; x < w; ++x, s += 3, d += 3)
                for (int c = 0; c < 3; ++c)
                    d[c] = order[c] >= 0 ? s[order[c]] : Sample (0);
        }
    }

    void copyRows (const uint8_t* src, int srcStep, int rowBytes, int h, uint8_t* dst, int dstStep)
    {
        for (int y = 0; y < h; ++y)
            std::memcpy (dst + ptrdiff_t (y) * dstStep, src + ptrdiff_t (y) * srcStep, size_t (rowBytes));
    }

    // The order that turns source RGB (or BGR) into output RGB, keeping
    // only channel `keep` when it is 0..2.
    void rgbOrder (bool sourceIsBgr, int keep, int (&order)[3])
    {
        // Example: a BGR source keeping green (keep 1) starts as {2,1,0}. It then becomes
        // {-1,1,-1}: green is read from source index 1, and red and blue are written as 0.
        for (int c = 0; c < 3; ++c)
            order[c] = sourceIsBgr ? 2 - c : c;
        if (keep >= 0)
            for (int c = 0; c < 3; ++c)
                if (c != keep)
                    order[c] = -1;
    }

    template <int Bytes>
    void copyTurnedPixels (const uint8_t* source, int sourceStep, int width, int height, int rotation,
                           uint8_t* destination, int destinationStep)
    {
        // Odd turns swap the sides, so a 100 x 40 piece turned once becomes 40 x 100.
        const bool odd = (rotation & 1) != 0;
        const int outWidth = odd ? height : width;
        const int outHeight = odd ? width : height;
        for (int Y = 0; Y < outHeight; ++Y)
        {
            // For output row Y, the walk gives the byte offset of the row's first source pixel
            // (start) and the signed byte stride to the next one (across).
            const QuarterTurnWalk walk = quarterTurnRow (rotation, sourceStep, width, height, Bytes, Y);
            const uint8_t* s = source + walk.start;
            uint8_t* d = destination + ptrdiff_t (Y) * destinationStep;
            // Bytes is a template constant, so each pixel is copied with a fixed-size memcpy.
            for (int X = 0; X < outWidth; ++X, s += walk.across, d += Bytes)
                std::memcpy (d, s, Bytes);
        }
    }
}

int bandTypeFor (int32_t channel, bool grayscale, bool eightBitRule)
{
    switch (channel)
    {
        case DisplayChannel_Red:
        case DisplayChannel_Green:
        case DisplayChannel_Blue:
        // An 8-bit view in grey yields one grey channel. In colour it stays RGB even for a channel
        // view, whose other channels convertPiece zeroes.
        case DisplayChannel_RGB:    return grayscale ? PixelType_Gray : PixelType_RGB;
        case DisplayChannel_Gray:   return PixelType_Gray;
        case DisplayChannel_Gray16: return eightBitRule ? PixelType_Gray : PixelType_Gray16;
        case DisplayChannel_RGB16:
        case DisplayChannel_Red16:
        case DisplayChannel_Green16:
        case DisplayChannel_Blue16:
            if (grayscale)
                return eightBitRule ? PixelType_Gray : PixelType_Gray16;
            return eightBitRule ? PixelType_RGB : PixelType_RGB16;
        default:
            // runOutputTask treats -1 as a display no export writes and fails before opening the
            // file.
            return -1;
    }
}

bool isPlainCopy (int sourceType, int32_t channel, bool grayscale, int bandType)
{
    // bandTypeFor never returns BGR, so BGR sources always go through convertPiece.
    if (sourceType != bandType)
        return false;
    if (bandType == PixelType_RGB || bandType == PixelType_RGB16)
        return ! grayscale && ! isChannelView (channel);
    return bandType == PixelType_Gray || bandType == PixelType_Gray16;
}

bool convertPiece (const uint8_t* source, int sourceStep, int sourceType, int w, int h,
                   int32_t channel, int bandType, uint8_t* destination, int destinationStep)
{
    // Returns false with nothing written for null buffers or an empty piece.
    if (source == nullptr || destination == nullptr || w <= 0 || h <= 0)
        return false;

    const bool channelView = isChannelView (channel);
    const int shown = shownChannel (channel);
    const bool sixteen = isSixteenBitChannel (channel);

    switch (sourceType)
    {
        case PixelType_BGR:
        case PixelType_RGB:
        {
            // An 8-bit colour source cannot match a 16-bit or grey display code.
            if (sixteen || channel == DisplayChannel_Gray)
                return false;
            const bool bgr = sourceType == PixelType_BGR;
            if (bandType == PixelType_RGB)
            {
                int order[3];
                rgbOrder (bgr, channelView ? shown : -1, order);
                // Only the identity order, from an RGB source in a whole-colour view, is copied
                // row by row unchanged.
                if (order[0] == 0 && order[1] == 1 && order[2] == 2)
                    copyRows (source, sourceStep, w * 3, h, destination, destinationStep);
                else
                    reorder<uint8_t> (source, sourceStep, w, h, order, destination, destinationStep);
                return true;
            }
            if (bandType == PixelType_Gray)
            {
                // In BGR order red sits at index 2, so shown 0 reads index 2 and shown 2 reads
                // index 0.
                takeChannel<uint8_t> (source, sourceStep, w, h, bgr ? 2 - shown : shown, destination, destinationStep);
                return true;
            }
            return false;
        }

        case PixelType_Gray:
            // A grey source matches only the grey display, and only at its own 8-bit type.
            if (channel != DisplayChannel_Gray || bandType != PixelType_Gray)
                return false;
            copyRows (source, sourceStep, w, h, destination, destinationStep);
            return true;

        case PixelType_Gray16:
            if (channel != DisplayChannel_Gray16)
                return false;
            if (bandType == PixelType_Gray16)
            {
                copyRows (source, sourceStep, w * 2, h, destination, destinationStep);
                return true;
            }
            if (bandType == PixelType_Gray)
            {
                // Reduces the whole 16-bit block to 8 bits in one call.
                qn_imaging::scale16uTo8u (reinterpret_cast<const uint16_t*> (source), sourceStep, destination,
                                          destinationStep, w, h);
                return true;
            }
            return false;

        case PixelType_RGB16:
        {
            // The colour source needs a 16-bit channel code other than grey 16.
            if (! sixteen || channel == DisplayChannel_Gray16)
                return false;
            int order[3];
            // 16-bit colour sources are taken as RGB order, so no reversal is asked for.
            rgbOrder (false, channelView ? shown : -1, order);
            switch (bandType)
            {
                case PixelType_RGB16:
                    // A whole-colour view has the identity order, so rows copy as w times 6 bytes:
                    // three 16-bit samples per pixel.
                    if (channelView)
                        reorder<uint16_t> (source, sourceStep, w, h, order, destination, destinationStep);
                    else
                        copyRows (source, sourceStep, w * 6, h, destination, destinationStep);
                    return true;
                case PixelType_Gray16:
                    takeChannel<uint16_t> (source, sourceStep, w, h, shown, destination, destinationStep);
                    return true;
                case PixelType_RGB:
                    // Each kept 16-bit sample is reduced to 8 bits; entries of -1 become 0.
                    for (int y = 0; y < h; ++y)
                    {
                        const uint16_t* s = rowOf<uint16_t> (source, sourceStep, y);
                        uint8_t* d = rowOf<uint8_t> (destination, destinationStep, y);
                        for (int x = 0; x < w; ++x, s += 3, d += 3)
                            for (int c = 0; c < 3; ++c)
                                d[c] = order[c] >= 0 ? qn_imaging::scale16uTo8u (s[order[c]]) : uint8_t (0);
                    }
                    return true;
                case PixelType_Gray:
                    for (int y = 0; y < h; ++y)
                    {
                        // Starts at the shown channel of the first triplet and steps one pixel,
                        // three samples, at a time.
                        const uint16_t* s = rowOf<uint16_t> (source, sourceStep, y) + shown;
                        uint8_t* d = rowOf<uint8_t> (destination, destinationStep, y);
                        for (int x = 0; x < w; ++x, s += 3)
                            d[x] = qn_imaging::scale16uTo8u (*s);
                    }
                    return true;
                default:
                    return false;
            }
        }

        default:
            return false;
    }
}

void copyTurned (const uint8_t* source, int sourceStep, int width, int height, int pixelBytes, int rotation,
                 uint8_t* destination, int destinationStep)
{
    // Any multiple of four quarter turns leaves orientation unchanged, so rows are copied
    // straight.
    if ((rotation & 3) == 0)
    {
        copyRows (source, sourceStep, width * pixelBytes, height, destination, destinationStep);
        return;
    }
    switch (pixelBytes)
    {
        case 1: copyTurnedPixels<1> (source, sourceStep, width, height, rotation, destination, destinationStep); break;
        case 2: copyTurnedPixels<2> (source, sourceStep, width, height, rotation, destination, destinationStep); break;
        case 3: copyTurnedPixels<3> (source, sourceStep, width, height, rotation, destination, destinationStep); break;
        case 6: copyTurnedPixels<6> (source, sourceStep, width, height, rotation, destination, destinationStep); break;
        // The handled sizes match grey, grey 16, RGB and RGB 16 pixels. Any other size copies
        // nothing.
        default: break;
    }
}
}
