#pragma once
// The histograms behind the levels dialog: value, red, green and blue counted
// from an image's tiles, the black and white points "Auto" takes from them,
// and the pictures the dialog shows. Plain code, no windows.
//
// 8-bit data fills bins 0..255. 16-bit data fills 32768 bins of two sample
// values each (bin = sample / 2, so 65535 counts in bin 32767); Auto doubles
// the bins back into sample values. Counts and sums are 64-bit: a one-colour
// background easily puts tens of millions of pixels into one bin.

#include <array>
#include <cstdint>
#include <vector>

class imageContainer;

class LevelHistograms
{
public:
    static constexpr int channelCount = 4;        // 0 value, 1 red, 2 green, 3 blue
    static constexpr int binCount = 32768;
    static constexpr int bins8 = 256;

    LevelHistograms();

    // Every bin, count and highest bin back to 0.
    void clear();

    // Adds a tile's pixels, by its pixel type: 4 (R, G, B) and 1 (B, G, R)
    // count each colour and the value from the largest of the three; 6 the
    // value; 11 the value and 12 each colour and the value from the per-pixel
    // maximum, in bins of two samples. Other types count nothing. Reads the
    // pixels without locking the container, which may be a shared cached tile.
    void countTile (const imageContainer& tile);

    // Pixel counts and highest bins of the four histograms, from their bins.
    void finish();

    int64_t bin (int channel, int index) const { return bins[static_cast<size_t> (channel)][static_cast<size_t> (index)]; }
    const std::vector<int64_t>& getBins (int channel) const { return bins[static_cast<size_t> (channel)]; }
    std::vector<int64_t>& getBins (int channel) { return bins[static_cast<size_t> (channel)]; }
    int64_t getPixelCount (int channel) const { return pixelCounts[static_cast<size_t> (channel)]; }
    int64_t getHighestBin (int channel) const { return highestBins[static_cast<size_t> (channel)]; }

private:
    std::array<std::vector<int64_t>, channelCount> bins;
    std::array<int64_t, channelCount> pixelCounts {};
    std::array<int64_t, channelCount> highestBins {};
};

// The black and white points Auto takes from one histogram: the first bin
// from the bottom and the first from the top (above the low one) at which
// 0.2 % of the channel's pixels (at least one) have been passed. 16-bit
// results are doubled back into sample values. A channel without counts, or
// without a bin above the low one, keeps its white point at the top of the
// range (255 or 65535), never one past it.
struct AutoLevels
{
    double blackPoint = 0.0;
    double whitePoint = 0.0;
};

AutoLevels findAutoLevels (const std::vector<int64_t>& bins, int64_t pixelCount, bool sixteenBit);

// A histogram drawn as the dialog shows it: 101 rows, 256 columns (8-bit) or
// 512 (16-bit, 64 bins a column), RGB bytes row after row.
struct HistogramPicture
{
    static constexpr int height = 101;
    int width = 0;
    std::vector<uint8_t> rgb;

    void create (int newWidth);
    const uint8_t* pixel (int x, int y) const { return rgb.data() + (static_cast<size_t> (y) * width + x) * 3; }
};

// Draws the histogram of one channel: white ground, grey (160, 160, 160)
// grid lines and frame, and one black bar per column standing on row 99,
// scaled so that 1.5 % of the channel's pixels fill the 100 rows (taller
// bars are cut). A channel of fewer than 67 pixels, or without any count,
// shows only the grid.
void drawHistogramPicture (HistogramPicture& picture, const LevelHistograms& histograms, int channel, bool sixteenBit);
