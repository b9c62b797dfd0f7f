// What the viewer's benchmarks share: a median timing, a pyramid loader whose
// tiles cost nothing but their buffer, polling a view until every visible
// position holds a real tile, and the process's resident size.

#pragma once

#include "views/ImageView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace viewbench
{
    using Clock = std::chrono::steady_clock;

    // Median of nine rounds, each the mean over `repeats` calls, in ms per call.
    inline double measure (const std::function<void()>& job, int repeats)
    {
        // One untimed call comes first, so whatever the first call alone costs falls into no
        // round.
        job();
        std::vector<double> rounds;
        // Nine is odd, so after sorting the median is the single middle round, index 4, with no
        // averaging of two.
        for (int r = 0; r < 9; ++r)
        {
            const auto start = Clock::now();
            for (int i = 0; i < repeats; ++i)
                job();
            // Each round records its mean per call in milliseconds; repeats must be at least 1,
            // since it divides the round's time.
            rounds.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count() / repeats);
        }
        std::sort (rounds.begin(), rounds.end());
        return rounds[rounds.size() / 2];
    }

    // A pyramid of halved levels whose tiles cost nothing but their buffer,
    // filled with a pattern.
    class BenchLoader : public qn_tileloader_base
    {
    public:
        // Levels halve from fullSize, rounding down, until one fits in a single tile: fullSize
        // 1000 with tile 256 gives 1000, 500 and 250, and a fullSize at or below the tile gives
        // one level.
        BenchLoader (int fullSize, int tileSize) : tile (tileSize)
        {
            for (int s = fullSize; ; s /= 2)
            {
                levels.push_back ({ s, s });
                if (s <= tileSize)
                    break;
            }
        }

        int getImageCount() override { return 1; }
        void getResolution (int, double& h, double& v) override { h = v = 0.0; }
        void getTileSize (int, int& w, int& h) override { w = h = tile; }
        void getLevelSizes (int, std::vector<qn_level_size>& out) override { out = levels; }
        // Columns and rows are rounded up so that a partial edge tile counts: a 1000-wide level in
        // 256-pixel tiles has 4 columns.
        void getTileGrid (int level, int, int& a, int& d) override
        {
            a = (levels[size_t (level)].width + tile - 1) / tile;
            d = (levels[size_t (level)].height + tile - 1) / tile;
        }
        void getLevelSize (int level, int, int& w, int& h) override
        {
            // A level outside the list reports 0 x 0 rather than failing.
            const bool in = level >= 0 && level < int (levels.size());
            w = in ? levels[size_t (level)].width : 0;
            h = in ? levels[size_t (level)].height : 0;
        }
        int getPixelType (int, int) override { return PixelType_RGB; }
        int64_t getTotalTileCount (int) override { return 0; }
        bool readTile (int x, int y, int level, int, imageContainer* destination, int type) override
        {
            if (level < 0 || level >= int (levels.size()) || destination == nullptr)
                return false;
            // Edge tiles are clipped to the level: column 3 of a 1000-wide level is 1000 - 768 =
            // 232 pixels wide. Positions past the grid come out at zero or less and fail below.
            const int w = std::min (tile, levels[size_t (level)].width - x * tile);
            const int h = std::min (tile, levels[size_t (level)].height - y * tile);
            if (w <= 0 || h <= 0 || ! destination->create (type, w, h, false))
                return false;
            uint8_t* data = nullptr;
            int step = 0;
            destination->lock (data, step);
            // Each row gets w * 3 bytes, three per pixel as for the RGB type reported above,
            // written through the row step. The values wrap at 256 and vary with the tile
            // position, so tiles differ.
            for (int row = 0; row < h; ++row)
                for (int i = 0; i < w * 3; ++i)
                    data[ptrdiff_t (row) * step + i] = uint8_t (i * 7 + row * 3 + x + y);
            destination->unlock();
            return true;
        }
        bool hasTileDecoder (int) override { return false; }
        bool createTileDecoder (qn_ptr<qn_tileDecoder_base>&, int) override { return false; }
        int getCompression (int) override { return 7; }
        int getSubsampling (int) override { return 1; }
        bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
        std::string getDescription() override { return {}; }
        int64_t getFileSize() override { return 0; }
        bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        int getMagnification (int) override { return 20; }
        bool tileExists (int, int, int, int) override { return true; }
        int getFormatCode() override { return 0; }

    private:
        int tile;
        std::vector<qn_level_size> levels;
    };

    // True only when every tile position of area at the displayed level has a map entry holding an
    // image that is not a placeholder; an empty range counts as complete.
    inline bool isComplete (ImageView& view, juce::Rectangle<int> area)
    {
        const TileRange range = view.getTileRange (area, true);
        const int level = view.getDisplayedLayer()->getLevel();
        for (int row = range.firstRow; row < range.endRow; ++row)
            for (int column = range.firstColumn; column < range.endColumn; ++column)
            {
                const auto it = view.getTileMap().find ({ level, row, column });
                if (it == view.getTileMap().end() || ! it->second.hasImage() || it->second.placeholder)
                    return false;
            }
        return true;
    }

    // The resident size of the process, in MiB.
    inline double residentMiB()
    {
        // Reads the file word by word until the VmRSS: key, whose value is in kB; a missing file
        // or key gives 0.
        std::ifstream status ("/proc/self/status");
        std::string key, unit;
        double kib = 0;
        while (status >> key)
            if (key == "VmRSS:" && status >> kib >> unit)
                return kib / 1024.0;
        return 0;
    }

    // The check comes before each poll, so an already complete view returns true at once without
    // polling. Otherwise it polls and sleeps 1 ms per round, giving up with false after 60 s.
    inline bool pollUntilComplete (ImageView& view, juce::Rectangle<int> area)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (60);
        while (! isComplete (view, area))
        {
            if (Clock::now() > deadline)
                return false;
            view.pollView (area);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }
}
