/*
 * Counts tile pixels into four histograms and derives Auto levels and pictures from them. A run
 * calls clear, then countTile for each tile, then finish: only finish sets the pixel counts and
 * highest bins that drawHistogramPicture reads and that a caller passes to findAutoLevels, so
 * reading them earlier gives stale totals or zero. countTile dispatches by pixel type to one
 * counting loop per layout, all adding into 64-bit bins. findAutoLevels scans one channel's bins
 * from both ends, and drawHistogramPicture turns a channel's bins into black bars on a grey grid.
 */
#include "dialogs/LevelHistograms.h"

#include "core/imageContainer.h"

#include <algorithm>
#include <cstring>

LevelHistograms::LevelHistograms()
{
    // Every channel gets binCount bins even for 8-bit data, which fills only the first 256.
    for (auto& b : bins)
        b.assign (binCount, 0);
}

void LevelHistograms::clear()
{
    for (auto& b : bins)
        std::fill (b.begin(), b.end(), 0);
    pixelCounts.fill (0);
    highestBins.fill (0);
}

namespace
{
    // One routine per pixel layout. 8-bit colour tiles are counted into
    // small 32-bit tables first, two of them taking turns pixel by pixel:
    // neighbouring pixels often share a bin, and two tables keep one count
    // from waiting for the one before.
    void countRgb8 (const uint8_t* data, int step, int width, int height, int redByte, int blueByte,
                    int64_t* value, int64_t* red, int64_t* green, int64_t* blue)
    {
        // These 32-bit tables start at zero for each tile and are added into the 64-bit bins once
        // the tile is done.
        uint32_t local[2][4][256] = {};
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* p = data + static_cast<ptrdiff_t> (y) * step;
            int x = 0;
            // Two pixels per turn, the first into table 0 and the second into table 1; an odd last
            // pixel in a row goes to table 0.
            for (; x + 1 < width; x += 2, p += 6)
            {
                for (int k = 0; k < 2; ++k)
                {
                    const uint8_t r = p[3 * k + redByte];
                    const uint8_t g = p[3 * k + 1];
                    const uint8_t b = p[3 * k + blueByte];
                    ++local[k][1][r];
                    ++local[k][2][g];
                    ++local[k][3][b];
                    // The value is the largest of the three: a pixel (10, 200, 30) counts in value
                    // bin 200.
                    ++local[k][0][std::max (r, std::max (g, b))];
                }
            }
            if (x < width)
            {
                const uint8_t r = p[redByte];
                const uint8_t g = p[1];
                const uint8_t b = p[blueByte];
                ++local[0][1][r];
                ++local[0][2][g];
                ++local[0][3][b];
                ++local[0][0][std::max (r, std::max (g, b))];
            }
        }
        int64_t* out[4] = { value, red, green, blue };
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i)
                out[c][i] += static_cast<int64_t> (local[0][c][i]) + local[1][c][i];
    }

    void countGray8 (const uint8_t* data, int step, int width, int height, int64_t* value)
    {
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* p = data + static_cast<ptrdiff_t> (y) * step;
            for (int x = 0; x < width; ++x)
                ++value[p[x]];
        }
    }

    // memcpy reads the two bytes without assuming the pointer is aligned for uint16_t.
    uint16_t sample16 (const uint8_t* p)
    {
        uint16_t s;
        std::memcpy (&s, p, 2);
        return s;
    }

    void countGray16 (const uint8_t* data, int step, int width, int height, int64_t* value)
    {
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* p = data + static_cast<ptrdiff_t> (y) * step;
            // Halving puts sample pairs into one bin: 2 and 3 go to bin 1, 65535 to bin 32767.
            for (int x = 0; x < width; ++x, p += 2)
                ++value[sample16 (p) >> 1];
        }
    }

    void countRgb16 (const uint8_t* data, int step, int width, int height,
                     int64_t* value, int64_t* red, int64_t* green, int64_t* blue)
    {
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* p = data + static_cast<ptrdiff_t> (y) * step;
            for (int x = 0; x < width; ++x, p += 6)
            {
                const uint16_t r = sample16 (p);
                const uint16_t g = sample16 (p + 2);
                const uint16_t b = sample16 (p + 4);
                ++red[r >> 1];
                ++green[g >> 1];
                ++blue[b >> 1];
                // The value takes the maximum of the full samples and is halved afterwards, like
                // the colours.
                ++value[std::max (r, std::max (g, b)) >> 1];
            }
        }
    }
}

void LevelHistograms::countTile (const imageContainer& tile)
{
    const uint8_t* data = tile.peekData();
    const int width = tile.getWidth();
    const int height = tile.getHeight();
    const int step = tile.getStep();
    // An empty tile, or one without readable data, adds nothing.
    if (data == nullptr || width <= 0 || height <= 0)
        return;

    int64_t* value = bins[0].data();
    int64_t* red = bins[1].data();
    int64_t* green = bins[2].data();
    int64_t* blue = bins[3].data();

    const int type = tile.getType();
    const int bytesPerPixel = imageContainer::bytesPerPixel (type, tile.getChannels());
    // The row size is computed in 64 bits so a large width cannot overflow int; a step shorter
    // than width pixels makes the tile count nothing.
    if (bytesPerPixel <= 0 || static_cast<int64_t> (step) < static_cast<int64_t> (width) * bytesPerPixel)
        return;

    switch (type)
    {
        case PixelType_RGB:    countRgb8 (data, step, width, height, 0, 2, value, red, green, blue); break;
        // Blue, green, red: red is the third byte, blue the first.
        case PixelType_BGR:    countRgb8 (data, step, width, height, 2, 0, value, red, green, blue); break;
        case PixelType_Gray:   countGray8 (data, step, width, height, value); break;
        case PixelType_Gray16: countGray16 (data, step, width, height, value); break;
        case PixelType_RGB16:  countRgb16 (data, step, width, height, value, red, green, blue); break;
        default: break;
    }
}

void LevelHistograms::finish()
{
    // Totals come from the bins alone, so finish can be called again after more tiles.
    for (size_t c = 0; c < bins.size(); ++c)
    {
        int64_t sum = 0;
        int64_t highest = 0;
        for (const int64_t count : bins[c])
        {
            sum += count;
            highest = std::max (highest, count);
        }
        pixelCounts[c] = sum;
        highestBins[c] = highest;
    }
}

AutoLevels findAutoLevels (const std::vector<int64_t>& bins, int64_t pixelCount, bool sixteenBit)
{
    // Only the first 256 bins take part for 8-bit data, all 32768 for 16-bit.
    const int used = std::min (static_cast<int> (bins.size()), sixteenBit ? LevelHistograms::binCount : LevelHistograms::bins8);
    // Example: 10000 pixels give a threshold of 20; below 500 pixels the product rounds to 0 and
    // the floor of 1 applies.
    const int64_t threshold = std::max<int64_t> (1, pixelCount * 2 / 1000);

    // If the running sum never reaches the threshold, low stays 0.
    int low = 0;
    int64_t sum = 0;
    for (int i = 0; i < used; ++i)
    {
        sum += bins[static_cast<size_t> (i)];
        if (sum >= threshold)
        {
            low = i;
            break;
        }
    }

    // The top scan stops above low; if it never reaches the threshold, high stays at used, one
    // past the last bin.
    int high = used;
    sum = 0;
    for (int i = used - 1; i > low; --i)
    {
        sum += bins[static_cast<size_t> (i)];
        if (sum >= threshold)
        {
            high = i;
            break;
        }
    }

    AutoLevels levels;
    const double top = sixteenBit ? 65535.0 : 255.0;
    // 16-bit bins hold two samples each, so bin 100 becomes black point 200.
    const int scale = sixteenBit ? 2 : 1;
    levels.blackPoint = static_cast<double> (low * scale);
    // "No bin found" is one past the last bin; the white point stays inside
    // the slider's range.
    levels.whitePoint = std::min (static_cast<double> (high * scale), top);
    return levels;
}

void HistogramPicture::create (int newWidth)
{
    width = newWidth;
    // Every byte 255: a white picture of height rows, three bytes a pixel.
    rgb.assign (static_cast<size_t> (width) * height * 3, 255);
}

namespace
{
    void setPixel (HistogramPicture& picture, int x, int y, uint8_t level)
    {
        // Points outside the picture are dropped, so the drawing code needs no bounds checks of
        // its own.
        if (x < 0 || y < 0 || x >= picture.width || y >= HistogramPicture::height)
            return;
        uint8_t* p = picture.rgb.data() + (static_cast<size_t> (y) * picture.width + x) * 3;
        p[0] = p[1] = p[2] = level;
    }

    constexpr uint8_t gridGrey = 160;
}

void drawHistogramPicture (HistogramPicture& picture, const LevelHistograms& histograms, int channel, bool sixteenBit)
{
    const int width = sixteenBit ? 512 : 256;
    if (picture.width != width)
        picture.create (width);

    // Ground, grid and frame.
    std::fill (picture.rgb.begin(), picture.rgb.end(), 255);
    // Five vertical lines from x 0 at this spacing: 0, 51 up to 204 for 8-bit, 0, 102 up to 408
    // for 16-bit.
    const int spacing = sixteenBit ? 102 : 51;
    for (int line = 0; line < 5; ++line)
        for (int y = 0; y <= 100; ++y)
            setPixel (picture, line * spacing, y, gridGrey);
    for (int x = 0; x < width; ++x)
    {
        setPixel (picture, x, 0, gridGrey);
        setPixel (picture, x, 100, gridGrey);
    }
    for (int y = 0; y <= 100; ++y)
    {
        setPixel (picture, 0, y, gridGrey);
        setPixel (picture, width - 1, y, gridGrey);
    }

    const int64_t highest = histograms.getHighestBin (channel);
    if (highest == 0)
        return;
    // Scale: the highest bin, but 1.5 % of the pixels fill the picture at
    // most. Below 67 pixels that share rounds to 0 and there is no scale.
    const int64_t scale = std::min (highest, histograms.getPixelCount (channel) * 3 / 200);
    if (scale <= 0)
        return;

    const std::vector<int64_t>& bins = histograms.getBins (channel);
    const int binsPerColumn = sixteenBit ? 64 : 1;
    // h counts half-rows: 200 fills the 100 rows and (h + 1) / 2 rounds up. Example: 10000 pixels
    // cap the scale at 150, so a bin of 75 gives h = 100 and rows 50 to 99 turn black.
    for (int x = 0; x < width; ++x)
    {
        int64_t h = 0;
        // For 16-bit each column sums 64 neighbouring bins, each scaled and truncated on its own,
        // stopping once the bar is full; 512 columns of 64 cover all 32768 bins.
        for (int k = 0; k < binsPerColumn && h < 200; ++k)
            h += bins[static_cast<size_t> (x * binsPerColumn + k)] * 200 / scale;
        h = std::min<int64_t> (h, 200);
        const int rows = static_cast<int> ((h + 1) / 2);
        // A full bar spans rows 0 to 99 and paints over the frame's top row.
        for (int y = 100 - rows; y <= 99; ++y)
            setPixel (picture, x, y, 0);
    }
}
