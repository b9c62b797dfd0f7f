// The image view's paint and poll on a full-HD area whose tiles are all
// cached and rendered, with a loader that costs nothing. Printed:
// - one repaint at 100 % against one drawImageAt of the same 1920 x 1080
//   pixels, held in one RGB image, into the same ARGB target (what the X11
//   peer paints into with shared memory);
// - the same repaint at every zoom and rotation, in ms;
// - one pollView of the complete view, against a std::map lookup of the
//   same keys.
// Budgets: the repaint within 2x of the drawImageAt, under 16 ms at any zoom
// and rotation; a poll under 1 ms.

#include "app/ViewerHooks.h"
#include "formats/qn_tileloader_base.h"
#include "views/ImageView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Elapsed steady-clock time in milliseconds, kept fractional so sub-millisecond paints and
    // polls still register.
    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // One image, one level of 256-pixel RGB tiles, every pixel different.
    class BenchLoader : public qn_tileloader_base
    {
    public:
        // Describes a single level of levelWidth x levelHeight; main builds it at 16384 x 16384, a
        // 64 x 64 grid of tiles.
        BenchLoader (int levelWidth, int levelHeight) : width (levelWidth), height (levelHeight) {}

        int getImageCount() override { return 1; }
        void getResolution (int, double& h, double& v) override { h = v = 0.0; }
        void getTileSize (int, int& w, int& h) override { w = h = 256; }
        void getLevelSizes (int, std::vector<qn_level_size>& out) override { out = { { width, height } }; }
        // Rounds up so a partial last column or row still counts; a width of 1000 gives (1000 +
        // 255) / 256 = 4 columns.
        void getTileGrid (int, int, int& a, int& d) override { a = (width + 255) / 256; d = (height + 255) / 256; }
        void getLevelSize (int level, int, int& w, int& h) override
        {
            // Only level 0 exists, so any other level reports 0 x 0.
            w = level == 0 ? width : 0;
            h = level == 0 ? height : 0;
        }
        int getPixelType (int, int) override { return PixelType_RGB; }
        int64_t getTotalTileCount (int) override { return int64_t ((width + 255) / 256) * ((height + 255) / 256); }
        bool readTile (int x, int y, int, int, imageContainer* destination, int type) override
        {
            // Edge tiles are clipped to the image: with a width of 1000, column 3 gets 1000 - 768
            // = 232 pixels.
            const int w = std::min (256, width - x * 256);
            const int h = std::min (256, height - y * 256);
            // The container is created with the pixel type the caller asks for; a null destination
            // or a failed create reports the tile as unread.
            if (destination == nullptr || ! destination->create (type, w, h, false))
                return false;
            uint8_t* data = nullptr;
            int step = 0;
            // Rows are addressed through the returned step, which may be wider than w * 3, hence
            // row * step below.
            destination->lock (data, step);
            for (int row = 0; row < h; ++row)
                for (int i = 0; i < w * 3; ++i)
                    data[row * step + i] = uint8_t (x * 31 + y * 17 + row + i);
            destination->unlock();
            return true;
        }
        // With no tile decoder and the raw reads below returning false, tiles can only arrive
        // through readTile.
        bool hasTileDecoder (int) override { return false; }
        bool createTileDecoder (qn_ptr<qn_tileDecoder_base>&, int) override { return false; }
        int getCompression (int) override { return 1; }
        int getSubsampling (int) override { return 1; }
        bool readThumbnailJpeg (qn_ptr<qn_raw_tile>&, int) override { return false; }
        std::string getDescription() override { return {}; }
        int64_t getFileSize() override { return 0; }
        bool readRawTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readStoredTile (int, int, int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        bool readJpegTables (int, int, qn_ptr<qn_raw_tile>&) override { return false; }
        int getMagnification (int) override { return 20; }
        // Every position is reported present, so the view expects a tile everywhere in the grid.
        bool tileExists (int, int, int, int) override { return true; }
        int getFormatCode() override { return 0; }

    private:
        int width, height;
    };

    // Exposes the rotation change the display parameters will make.
    class BenchView : public ImageView
    {
    public:
        using ImageViewBase::applyRotation;
    };

    // The one full-HD area used by every completeness check, fill, repaint and poll, so all
    // figures cover the same positions.
    const juce::Rectangle<int> area (0, 0, 1920, 1080);

    bool complete (ImageView& view)
    {
        const TileRange range = view.getTileRange (area, true);
        const int level = view.getDisplayedLayer()->getLevel();
        for (int row = range.firstRow; row < range.endRow; ++row)
            for (int column = range.firstColumn; column < range.endColumn; ++column)
            {
                const auto it = view.getTileMap().find ({ level, row, column });
                // A position counts only if its entry holds an image and is not a placeholder.
                if (it == view.getTileMap().end() || ! it->second.hasImage() || it->second.placeholder)
                    return false;
            }
        return true;
    }

    // Polls until every position is real, giving up after 20 s; the 200 µs sleep leaves time for
    // tile work between polls.
    bool fill (ImageView& view)
    {
        const auto start = Clock::now();
        while (! complete (view))
        {
            view.pollView (area);
            if (msSince (start) > 20000)
                return false;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        return true;
    }

    // Median of runs of fn, in ms.
    template <typename Fn>
    double median (int runs, Fn&& fn)
    {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
        {
            const auto start = Clock::now();
            fn();
            times.push_back (msSince (start));
        }
        std::sort (times.begin(), times.end());
        // With the odd run counts used here (31, 101) this is the exact middle, index 15 of 31.
        return times[times.size() / 2];
    }

    double repaint (ImageView& view, juce::Image& target)
    {
        return median (31, [&] {
            // A fresh Graphics per run, so its construction is part of both the repaint and the
            // baseline figure.
            juce::Graphics g (target);
            g.reduceClipRegion (area);
            view.paint (g);
        });
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();

    auto loader = qn_ptr<BenchLoader>::adopt (new BenchLoader (16384, 16384));
    loader->addRef();
    BenchView view;
    // The view must be complete before any timing, or the repaints would draw placeholders.
    if (! view.loadFromLoader (loader.get(), "/bench.tif", 100000, 100000) || ! fill (view))
    {
        std::printf ("the view did not fill\n");
        return 1;
    }

    // The baseline copies an RGB image into an ARGB target, the same conversion the repaint makes
    // into the same target.
    juce::Image target (juce::Image::ARGB, 1920, 1080, true);
    juce::Image pixels (juce::Image::RGB, 1920, 1080, true);
    {
        juce::Graphics g (pixels);
        // One paint into the RGB image gives the baseline the very pixels the repaint produces.
        view.paint (g);
    }
    const double baseline = median (31, [&] {
        juce::Graphics g (target);
        g.drawImageAt (pixels, 0, 0);
    });
    const double atFull = repaint (view, target);
    std::printf ("repaint of 1920 x 1080 from cached tiles at 100 %%: %.3f ms; one drawImageAt: %.3f ms; ratio %.2f (budget 2)\n",
                 atFull, baseline, atFull / baseline);

    std::printf ("%-8s", "zoom");
    for (int rotation = 0; rotation < 4; ++rotation)
        std::printf ("  rotation %d", rotation);
    std::printf ("   (ms per repaint, budget 16)\n");
    const int zooms[] = { 66, 84, 100, 200, 300 };
    for (int zoom : zooms)
    {
        std::printf ("%-8d", zoom);
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            // Rotation is applied before the zoom, and the view refilled, since a new zoom or
            // rotation can need tiles not yet rendered.
            view.applyRotation (rotation);
            view.setInLevelZoom (zoom);
            if (! fill (view))
            {
                std::printf ("the view did not fill at %d %% rotation %d\n", zoom, rotation);
                return 1;
            }
            std::printf ("  %10.3f", repaint (view, target));
        }
        std::printf ("\n");
    }

    // Back to rotation 0 and 100 % so the poll and the map lookup cover the same positions as the
    // first repaint.
    view.applyRotation (0);
    view.setInLevelZoom (100);
    fill (view);
    // Built from exactly the keys pollView checks, so the lookup baseline does the same number of
    // finds.
    std::map<ViewTileKey, int> keys;
    const TileRange range = view.getTileRange (area, true);
    const int level = view.getDisplayedLayer()->getLevel();
    for (int row = range.firstRow; row < range.endRow; ++row)
        for (int column = range.firstColumn; column < range.endColumn; ++column)
            keys[{ level, row, column }] = row * 100 + column;
    // The sum is used by the printf below, so the lookups have an observable result.
    int sink = 0;
    const double lookup = median (101, [&] {
        for (int row = range.firstRow; row < range.endRow; ++row)
            for (int column = range.firstColumn; column < range.endColumn; ++column)
                sink += keys.find ({ level, row, column })->second;
    });
    // Median of 101 single polls; the trimming polls fall at the top of the sorted list and mostly
    // stay out of it.
    const double poll = median (101, [&] { view.pollView (area); });
    // Every tenth poll also trims the caches: the mean over ten includes one.
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
        view.pollView (area);
    // The mean over 1000 polls includes the trimming polls the median leaves out.
    const double meanPoll = msSince (start) / 1000.0;
    std::printf ("one pollView of the complete view (%d positions): median %.4f ms, mean with the trims %.4f ms (budget 1); "
                 "the same keys in a std::map: %.4f ms; ratio %.1f%s\n",
                 int (keys.size()), poll, meanPoll, lookup, poll / std::max (lookup, 1e-6), sink == 42 ? " " : "");

    // The image is closed while the loader reference is still held, and only then is that
    // reference dropped.
    view.closeImage();
    loader = nullptr;
    return 0;
}
