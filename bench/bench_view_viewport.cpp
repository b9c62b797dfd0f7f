// Two costs of a document's viewport, each beside a baseline measured in the
// same run:
// - the 20 ms tick while an edge scroll runs (the position moves 20 pixels,
//   the view's visible tiles are declared, placeholders filled) in a
//   1920 x 1080 viewport over a 40000 x 40000 pyramid at 100 %, against one
//   poll of the same complete view; both must stay far inside 20 ms;
// - the colour readout under the pointer at 300 % on 512-pixel tiles (on
//   every pointer move), against rendering the same tile at 100 %; the
//   readout renders the one pixel, not the 1536 x 1536 tile (15 ms).

#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Median of nine rounds, each the mean over `repeats` calls, in ms per call.
    double measure (const std::function<void()>& job, int repeats)
    {
        job();
        std::vector<double> rounds;
        for (int r = 0; r < 9; ++r)
        {
            const auto start = Clock::now();
            for (int i = 0; i < repeats; ++i)
                job();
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
        void getTileGrid (int level, int, int& a, int& d) override
        {
            a = (levels[size_t (level)].width + tile - 1) / tile;
            d = (levels[size_t (level)].height + tile - 1) / tile;
        }
        void getLevelSize (int level, int, int& w, int& h) override
        {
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
            const int w = std::min (tile, levels[size_t (level)].width - x * tile);
            const int h = std::min (tile, levels[size_t (level)].height - y * tile);
            if (w <= 0 || h <= 0 || ! destination->create (type, w, h, false))
                return false;
            uint8_t* data = nullptr;
            int step = 0;
            destination->lock (data, step);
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

    bool isComplete (ImageView& view, juce::Rectangle<int> area)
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

    bool pollUntilComplete (ImageView& view, juce::Rectangle<int> area)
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

    void edgeScrollTick()
    {
        auto loader = qn_ptr<qn_tileloader_base> (new BenchLoader (40000, 256));
        MyViewport viewport ("bench", 0);
        viewport.setSize (1920, 1080);
        auto owned = std::make_unique<ImageView>();
        ImageView& view = *owned;
        if (! view.loadFromLoader (loader.get(), "", 1920, 1080))
        {
            std::printf ("the view did not open\n");
            return;
        }
        viewport.attachView (std::move (owned));
        viewport.zoomTo (false, 100.0);
        viewport.setViewPosition (view.getMarginX() + 10000, view.getMarginY() + 10000);
        if (! pollUntilComplete (view, viewport.getViewArea()))
        {
            std::printf ("the view did not fill\n");
            return;
        }
        const double pollMs = measure ([&] { view.pollView (viewport.getViewArea()); }, 50);

        // Scrolling right at the edge: every tick moves on.
        const ViewportFrame frame = viewport.getFrame();
        viewport.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                              { float (frame.visibleWidth - 3), 500.0f },
                                              juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                              1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &viewport, &viewport, juce::Time::getCurrentTime(),
                                              { float (frame.visibleWidth - 3), 500.0f }, juce::Time::getCurrentTime(), 1, false));
        if (viewport.getMode() != ViewportMode_ScrollRight)
        {
            std::printf ("no edge scroll\n");
            return;
        }
        const int startX = viewport.getViewPositionX();
        const double tickMs = measure ([&] { viewport.scrollTick(); }, 50);
        const int moved = viewport.getViewPositionX() - startX;

        std::printf ("edge-scroll tick %7.3f ms (moved %d px in all) | pollView of the complete view %7.3f ms:"
                     " tick = %5.2fx poll; tick = %5.3f%% of the 20 ms period\n",
                     tickMs, moved, pollMs, tickMs / pollMs, tickMs / 20.0 * 100.0);
        viewport.attachView (nullptr);
    }

    void readoutAt300()
    {
        auto loader = qn_ptr<qn_tileloader_base> (new BenchLoader (4096, 512));
        auto view = std::make_unique<ImageView>();
        if (! view->loadFromLoader (loader.get(), "", 8000, 8000))
            return;
        view->zoomIn();
        view->zoomIn();
        if (view->getInLevelZoom() != 300)
        {
            std::printf ("300 %% not reached\n");
            return;
        }
        const juce::Rectangle<int> area (0, 0, 3072, 3072);
        if (! pollUntilComplete (*view, area))
            return;

        int i = 0;
        const double readMs = measure ([&] {
            juce::Point<int> p (700 + (i++ % 300), 900);
            juce::Colour colour;
            view->readPixelColour (p, colour);
        }, 100);

        ViewTile copy = view->getTileMap().begin()->second;
        const std::vector<qn_ptr<ImageFilter>> none;
        const double renderMs = measure ([&] { copy.render (0, none, 100, true); }, 50);

        std::printf ("colour readout at 300 %% %8.4f ms | rendering the 512-pixel tile at 100 %% %7.3f ms:"
                     " readout = %6.4fx that\n", readMs, renderMs, readMs / renderMs);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    std::printf ("Viewport: edge-scroll tick and pixel readout\n");
    edgeScrollTick();
    readoutAt300();
    return 0;
}
