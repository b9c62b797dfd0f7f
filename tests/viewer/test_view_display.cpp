// What others ask of an image view beyond loading and painting: display
// parameters and their announcements, the pixel readout against what is
// painted, rendering parts for the magnifier, the rulers' transform against
// the painted tiles, the annotation hooks and the mouse passed on to the
// viewport. Views read through the fake loader with the engine's threads.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "views/ViewReadout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace viewtest;
using namespace viewportfakes;

namespace
{
    // Each test holds a TimingGuard as a member, so it is built before SetUp and destroyed after
    // TearDown, and teardown fails the test if chaintest::waitUntilAllDestroyed reports false.
    class ViewDisplayTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A filter that writes down what it is told into a shared log, and
    // inverts what it is applied to.
    class InvertingFilter : public ImageFilter
    {
    public:
        // With no sink, setChannel writes nothing, so a test that needs only the inversion can
        // build the filter bare.
        explicit InvertingFilter (Log* sink = nullptr) : log (sink) {}

        const char* getName() const override { return "Invert"; }
        const char* getId() const override { return "invert"; }
        bool setPixelType (int, int, int, int, int) override { return true; }
        void rebuildTables() override {}
        int getPixelType() const override { return 4; }
        int32_t getChannel() const override { return channel; }
        void setSource (qn_tile_layer*) override {}
        // The log entry is written before any listener hears of the change; the first test relies
        // on "filter channel N" coming ahead of the listener's "channel N" entry.
        void setChannel (int32_t c) override
        {
            channel = c;
            if (log != nullptr)
                log->push_back ("filter channel " + std::to_string (c));
        }
        // Inverts every byte of each row in place, stepping rows by the container's step because a
        // row may be longer than its pixels. For a 256-wide RGB container that is 768 bytes per
        // row, and a sample of 200 becomes 55.
        bool apply (imageContainer* container) override
        {
            uint8_t* data = nullptr;
            int step = 0;
            container->lock (data, step);
            // Bytes per row are counted as one per pixel for grey and three otherwise; padding
            // beyond that is left alone.
            const int bytes = container->getWidth() * (container->getType() == PixelType_Gray ? 1 : 3);
            for (int y = 0; y < container->getHeight(); ++y)
                for (int x = 0; x < bytes; ++x)
                    data[ptrdiff_t (y) * step + x] = uint8_t (255 - data[ptrdiff_t (y) * step + x]);
            container->unlock();
            return true;
        }
        bool runDialog (ParamListenerHandler&) override { return false; }
        bool saveState (qn_stream*) override { return true; }
        bool loadState (qn_stream*) override { return true; }

    private:
        Log* log;
        int32_t channel = 3;
    };

    // Records every announcement into a shared log.
    class LoggingListener : public ParamListener
    {
    public:
        explicit LoggingListener (Log& sink) : log (sink) {}
        void rotationChanged (int32_t r) override { log.push_back ("rotation " + std::to_string (r)); }
        void channelChanged (int32_t c, bool g) override { log.push_back ("channel " + std::to_string (c) + (g ? " grey" : " colour")); }
        void zoomChanged (double, double) override { log.push_back ("zoom"); }
        void filterAdded (ImageFilter*) override { log.push_back ("added"); }
        void filterRemoved (ImageFilter*) override { log.push_back ("removed"); }
        void filterChanged (ImageFilter*) override { log.push_back ("changed"); }

    private:
        // Only a reference is held, so the Log must outlive the listener and the listener must be
        // removed from the view before either goes.
        Log& log;
    };

    // Marks as visible the tile range the view gives for its own bounds, at the displayed layer's
    // level; the end column and row are exclusive, so the counts are end minus first. Tests use
    // this to drive polling without painting.
    void showAll (ImageView& view)
    {
        const TileRange range = view.getTileRange (view.getLocalBounds(), true);
        view.setVisibleTiles (range.firstColumn, range.firstRow, view.getDisplayedLayer()->getLevel(),
                              range.endColumn - range.firstColumn, range.endRow - range.firstRow);
    }

    // A 16-bit RGB tile whose samples are (x, y, 7) in its own pixels, put
    // into the layer's cache at (column, row).
    void putGradientTile16 (qn_tile_layer* layer, int column, int row, int width, int height)
    {
        // Example: the tile's pixel (5, 3) holds the samples 5, 3, 7, so a readout of the tile
        // gives back the pixel's own offset inside it. An ASSERT failing here returns from this
        // helper only, not from the calling test.
        auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (pixels->create (PixelType_RGB16, width, height, false));
        uint8_t* data = nullptr;
        int step = 0;
        pixels->lock (data, step);
        for (int y = 0; y < height; ++y)
        {
            // The step is in bytes, so the row start is formed on the byte pointer before it is
            // cast to 16-bit samples.
            auto* line = reinterpret_cast<uint16_t*> (data + ptrdiff_t (y) * step);
            for (int x = 0; x < width; ++x)
            {
                line[3 * x] = uint16_t (x);
                line[3 * x + 1] = uint16_t (y);
                line[3 * x + 2] = 7;
            }
        }
        pixels->unlock();
        auto tile = qn_ptr<qn_zoom_tile_base>::adopt (createZoomTileRGB16());
        // The position carries the layer's own level so that putTile files it under that layer.
        setTilePosition ({ column, row, layer->getLevel() }, tile.get());
        tile->setContainer (pixels.get());
        ASSERT_TRUE (layer->putTile (tile.get(), false));
    }
}

//==============================================================================
TEST_F (ViewDisplayTest, EqualValuesAnnounceNothingAndChannelReachesFiltersFirst)
{
    // One level of 1024 x 768 with 256-pixel tiles gives a grid of 4 x 3 tiles.
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));

    Log log;
    LoggingListener listener (log);
    // The filter is added and the listener attached before the log is cleared, so whatever loading
    // and adding wrote is dropped and only the calls below count.
    qn_ptr<ImageFilter> filter (new InvertingFilter (&log));
    view.addFilter (filter.get());
    view.addListener (&listener);
    log.clear();

    // Each setter is given the value the view holds after loading, so the empty log shows that an
    // unchanged value neither announces anything nor reaches the filter.
    view.setRotation (0);
    view.setChannel (3);
    view.setGrayscale (false);
    view.setSmoothMagnified (true);
    EXPECT_TRUE (log.empty());

    view.setChannel (1);
    // The filter hears of the new channel before any listener does.
    EXPECT_EQ (log, (Log { "filter channel 1", "channel 1 colour" }));
    // A channel change keeps every map entry but drops its image and records the new channel, so
    // each tile is drawn again for it.
    for (const auto& [key, entry] : view.getTileMap())
    {
        EXPECT_FALSE (entry.hasImage());
        EXPECT_EQ (entry.channel, 1);
    }
    log.clear();
    view.setGrayscale (true);
    EXPECT_EQ (log, (Log { "filter channel 1", "channel 1 grey" }));
    EXPECT_TRUE (view.getTileMap().begin()->second.grayscale);

    // A rotation clears the map, sizes the view anew and is announced once.
    log.clear();
    // The size is taken first so that the empty map after rotation shows a real clearing.
    const size_t entries = view.getTileMap().size();
    ASSERT_GT (entries, 0u);
    view.setRotation (1);
    // The repeated rotation is equal to the current one and adds nothing to the log.
    view.setRotation (1);
    EXPECT_EQ (log, (Log { "rotation 1" }));
    EXPECT_TRUE (view.getTileMap().empty());
    // 1024 x 768 turned a quarter is 768 wide and 1024 high.
    EXPECT_EQ (view.getWidth(), 768);
    EXPECT_EQ (view.getHeight(), 1024);
    // The view is declared before the log, listener and filter, so it is destroyed after them;
    // both are removed here before that happens.
    view.removeListener (&listener);
    view.removeFilter (filter.get());
}

TEST_F (ViewDisplayTest, SmoothingOffRedrawsOnlyAMagnifiedView)
{
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    // At 84 % the level is shrunk, not magnified, so smoothing has nothing to do.
    view.setInLevelZoom (84);
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    const size_t at84 = view.getTileMap().size();
    // Turning smoothing off here neither drops entries nor leaves any part of the view incomplete.
    view.setSmoothMagnified (false);
    EXPECT_EQ (view.getTileMap().size(), at84);
    EXPECT_TRUE (isComplete (view, view.getLocalBounds()));

    view.setSmoothMagnified (true);
    view.setInLevelZoom (100);
    // From 100 % one step in lands at 200 %, a magnified view.
    view.zoomIn();
    ASSERT_EQ (view.getInLevelZoom(), 200);
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    // Once magnified, turning smoothing off empties the map so every tile is painted again without
    // smoothing.
    view.setSmoothMagnified (false);
    EXPECT_TRUE (view.getTileMap().empty());
    EXPECT_FALSE (view.isSmoothMagnified());
}

//==============================================================================
namespace
{
    // A sample of every pixel of every level that no neighbour shares, so
    // that a blended or shrunk colour never passes for a stored one.
    int scrambled (int x, int y, int level, int channel)
    {
        // Each coordinate is spread by its own multiplier before the shifts and multiply mix the
        // bits, and only the low byte is kept. The level enters as level + 1 so that level 0 still
        // adds a term.
        uint32_t h = uint32_t (x) * 73856093u ^ uint32_t (y) * 19349663u ^ uint32_t (level + 1) * 83492791u ^ uint32_t (channel) * 2654435761u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return int (h & 0xff);
    }

    // The pixel of a displayed image of w x h, magnified by k (whole) and
    // turned clockwise by rotation, under the painted point (px, py).
    juce::Point<int> storedPixelUnder (int px, int py, int w, int h, int k, int rotation)
    {
        // pw and ph are the magnified size before turning. Example with w 1000, h 700, k 2 and
        // rotation 1: painted (0, 0) gives ux 0 and uy 1399, that is stored pixel (0, 699). The
        // bottom-left pixel lands top-left, as a clockwise quarter turn puts it.
        const int pw = w * k, ph = h * k;
        int ux = px, uy = py;
        switch (rotation)
        {
            case 1:  ux = py;           uy = ph - 1 - px; break;
            case 2:  ux = pw - 1 - px;  uy = ph - 1 - py; break;
            case 3:  ux = pw - 1 - py;  uy = px;          break;
            default: break;
        }
        // Turning back is done in magnified pixels first, and dividing by k afterwards maps each k
        // x k block to one stored pixel.
        return { ux / k, uy / k };
    }
}

TEST_F (ViewDisplayTest, ColourReadoutIsTheStoredPixelAtEveryZoomWithSmoothing)
{
    // Two file levels, every pixel its own colour. 50 % shows level 1 at
    // 100 %; 100 %, 200 % and 300 % show level 0, magnified with smoothing
    // (the default). The readout is the level's pixel under the pointer,
    // not the painted blend.
    auto loader = makeLoader ({ { 1000, 700 }, { 500, 350 } }, 256);
    // The painter ignores its first argument and gives each level, pixel and channel the scrambled
    // value.
    loader->setPixelPainter ([] (int, int x, int y, int level, int channel) { return scrambled (x, y, level, channel); });
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 5000, 5000));
    ASSERT_TRUE (view.isSmoothMagnified());

    struct Step { double zoom; int level, width, height, k; };
    // Each step names the overall zoom, the file level shown, that level's size and the whole
    // magnification k applied to it.
    const Step steps[] = { { 50, 1, 500, 350, 1 }, { 100, 0, 1000, 700, 1 }, { 200, 0, 1000, 700, 2 }, { 300, 0, 1000, 700, 3 } };
    int blended = 0;
    for (const Step& step : steps)
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            SCOPED_TRACE (testing::Message() << step.zoom << " % rotation " << rotation);
            view.setRotation (rotation);
            // Level 1 is reached as the root's coarser neighbour.
            view.setLayer (step.level == 0 ? view.getChainRoot() : view.getChainRoot()->getCoarser());
            // The in-level zoom is 100 times k, and the overall zoom follows from the level: level
            // 1 at 100 % is 50 % of the full image.
            view.setInLevelZoom (100 * step.k);
            ASSERT_DOUBLE_EQ (view.getZoomPercent(), step.zoom);
            ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
            const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
            // An odd rotation swaps the sides; at 200 % with rotation 1 the painted image is 1400
            // wide and 2000 high.
            const int turnedWidth = (rotation & 1) != 0 ? step.height * step.k : step.width * step.k;
            const int turnedHeight = (rotation & 1) != 0 ? step.width * step.k : step.height * step.k;
            // Across the image, over tile edges and the last pixels.
            std::vector<int> columns;
            // Columns are taken every 61 pixels, paired with the next one. 61 does not divide 256,
            // so the samples fall at changing places relative to tile edges, and the last column
            // is added on its own.
            for (int base = 0; base < turnedWidth; base += 61)
                columns.insert (columns.end(), { base, base + 1 });
            columns.push_back (turnedWidth - 1);
            for (int px : columns)
                for (int py : { 0, 1, 2, 255, 256, 257, 511, 512, 700, turnedHeight - 2, turnedHeight - 1 })
                {
                    // Rows such as 700 lie beyond short images, for example the 350-high level at
                    // 50 % unturned, and are skipped.
                    if (px >= turnedWidth || py >= turnedHeight)
                        continue;
                    const juce::Point<int> stored = storedPixelUnder (px, py, step.width, step.height, step.k, rotation);
                    juce::Point<int> point (px, py);
                    juce::Colour colour;
                    // The point is passed by reference and comes back rewritten, so it is built
                    // anew for every sample.
                    ASSERT_TRUE (view.readPixelColour (point, colour)) << px << "," << py;
                    const Rgb expected { scrambled (stored.x, stored.y, step.level, 0), scrambled (stored.x, stored.y, step.level, 1),
                                         scrambled (stored.x, stored.y, step.level, 2) };
                    ASSERT_EQ ((Rgb { colour.getRed(), colour.getGreen(), colour.getBlue() }), expected) << px << "," << py;
                    // The point handed back: in pixels of the displayed layer.
                    EXPECT_EQ (point, juce::Point<int> (px / step.k, py / step.k));
                    // Counts painted pixels whose colour differs from the stored one, to show the
                    // snapshot really blends while the readout does not.
                    blended += pixelAt (shot, px, py) == expected ? 0 : 1;
                }
        }
    // Smoothing blends the magnified pixels: the painted colours differ from
    // the stored ones that often, which the readout must not follow.
    EXPECT_GT (blended, 1000);
}

TEST_F (ViewDisplayTest, ReadoutOfAPlaceholderWaitsForTheLayersOwnTile)
{
    // A tile still missing is painted from a coarser cached tile; its
    // colours are not the layer's, so the readout gives nothing until the
    // tile itself has come.
    auto loader = makeLoader ({ { 512, 512 }, { 256, 256 } }, 256);
    loader->setPixelPainter ([] (int, int x, int y, int level, int channel) { return scrambled (x, y, level, channel); });
    ImageView view;
    // A 300 x 300 limit makes the view start on the coarser level, as the next line asserts.
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 300, 300));
    ASSERT_NE (view.getDisplayedLayer(), view.getChainRoot());
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));

    // Holding every read keeps the root's tiles missing, so painting can only fall back on the
    // cached coarser tile.
    loader->holdAll (true);
    view.setLayer (view.getChainRoot());
    showAll (view);
    // Painting puts the coarser tile in as the placeholder.
    (void) view.createComponentSnapshot (view.getLocalBounds());
    // At the root's 100 %, (300, 300) lies in tile (1, 1), which is still held.
    juce::Point<int> point (300, 300);
    juce::Colour colour;
    // Only the first map entry is checked for the placeholder flag.
    ASSERT_TRUE (view.getTileMap().begin()->second.placeholder);
    EXPECT_FALSE (view.readPixelColour (point, colour));

    loader->releaseAll();
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    // The point is reset because the failed and the successful reads may both have rewritten it.
    point = { 300, 300 };
    ASSERT_TRUE (view.readPixelColour (point, colour));
    EXPECT_EQ ((Rgb { colour.getRed(), colour.getGreen(), colour.getBlue() }),
               (Rgb { scrambled (300, 300, 0, 0), scrambled (300, 300, 0, 1), scrambled (300, 300, 0, 2) }));
}

TEST_F (ViewDisplayTest, ColourReadoutShowsStoredValuesBeforeFiltersAndOneChannelOfAChannelView)
{
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    // One step in from the loaded 100 % gives 200 %, asserted next.
    view.zoomIn();
    ASSERT_EQ (view.getInLevelZoom(), 200);
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));

    // At 200 % the pixel of tile (1, 0) and the point in full-resolution pixels.
    juce::Point<int> point (600, 300);
    juce::Colour colour;
    ASSERT_TRUE (view.readPixelColour (point, colour));
    const Rgb stored = fakeColour (1, 0, 0);
    EXPECT_EQ ((Rgb { colour.getRed(), colour.getGreen(), colour.getBlue() }), stored);
    // 600 and 300 halved give level pixel (300, 150), inside column 1 (256 to 511) of row 0.
    EXPECT_EQ (point, juce::Point<int> (300, 150));

    // An inverting filter changes the painting, not the readout.
    qn_ptr<ImageFilter> filter (new InvertingFilter());
    view.addFilter (filter.get());
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
    // Every channel of the painting is inverted by the filter.
    EXPECT_EQ (pixelAt (shot, 600, 300), (Rgb { 255 - stored.r, 255 - stored.g, 255 - stored.b }));
    point = { 600, 300 };
    ASSERT_TRUE (view.readPixelColour (point, colour));
    EXPECT_EQ ((Rgb { colour.getRed(), colour.getGreen(), colour.getBlue() }), stored);
    view.removeFilter (filter.get());

    // A green channel view reads its green value only, shown grey or not.
    for (bool grey : { false, true })
    {
        // Red and blue come back as zero, and the grey display does not change the value read.
        view.setChannel (DisplayChannel_Green);
        view.setGrayscale (grey);
        ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
        point = { 600, 300 };
        ASSERT_TRUE (view.readPixelColour (point, colour));
        EXPECT_EQ ((Rgb { colour.getRed(), colour.getGreen(), colour.getBlue() }), (Rgb { 0, stored.g, 0 }));
    }

    // Off the image, or over a place without an entry: nothing.
    view.setChannel (DisplayChannel_RGB);
    // At 200 % the painted image is 2048 x 1536, so x 2048 and y 1536 are each one past the edge
    // and x -1 is before it.
    for (juce::Point<int> off : { juce::Point<int> (-1, 5), juce::Point<int> (2048, 5), juce::Point<int> (5, 1536) })
        EXPECT_FALSE (view.readPixelColour (off, colour)) << off.x << "," << off.y;
    view.setRotation (1);    // clears the map
    point = { 10, 10 };
    // With the map cleared there is no entry under (10, 10), so the readout fails even inside the
    // image.
    EXPECT_FALSE (view.readPixelColour (point, colour));
}

namespace
{
    // A tile of random samples of a pixel type (4, 6 or 12) in the layer's cache.
    void putRandomTile (qn_tile_layer* layer, int column, int row, int type, int width, int height, std::mt19937& random)
    {
        auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (pixels->create (type, width, height, false));
        uint8_t* data = nullptr;
        int step = 0;
        pixels->lock (data, step);
        // Every byte of each row's pixels gets the low byte of the next random number; padding up
        // to the step is not written.
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < width * pixels->getBytesPerPixel(); ++i)
                data[ptrdiff_t (y) * step + i] = uint8_t (random());
        pixels->unlock();
        qn_ptr<qn_zoom_tile_base> tile;
        // The tile kind follows the pixel type; any type other than grey or RGB16 gets the plain
        // zoom tile.
        switch (type)
        {
            case PixelType_Gray:  tile = qn_ptr<qn_zoom_tile_base>::adopt (createGrayscaleTile()); break;
            case PixelType_RGB16: tile = qn_ptr<qn_zoom_tile_base>::adopt (createZoomTileRGB16()); break;
            default:              tile = qn_ptr<qn_zoom_tile_base>::adopt (createZoomTile()); break;
        }
        setTilePosition ({ column, row, layer->getLevel() }, tile.get());
        tile->setContainer (pixels.get());
        ASSERT_TRUE (layer->putTile (tile.get(), false));
    }
}

TEST_F (ViewDisplayTest, ColourReadoutReadsEachPixelTypeAsStored)
{
    // A 2 x 2 grid of 64-pixel tiles with a short last row, random samples,
    // magnified and turned: the readout is the stored sample (16 bits
    // brought to 8 as the painting does), smoothing on or off.
    std::mt19937 random (99);
    for (int type : { PixelType_RGB, PixelType_Gray, PixelType_RGB16 })
    {
        // 128 x 112 with 64-pixel tiles gives 2 x 2 tiles, the lower row only 48 high.
        auto loader = makeLoader ({ { 128, 112 } }, 64, type);
        // Reads are held so the loader never delivers its own tiles over the random ones put
        // straight into the cache.
        loader->holdAll (true);
        ImageView view;
        ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 1000, 1000));
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                putRandomTile (view.getChainRoot(), column, row, type, 64, row == 1 ? 48 : 64, random);

        for (int zoom : { 100, 300 })
            for (int rotation = 0; rotation < 4; ++rotation)
                for (bool smooth : { true, false })
                {
                    SCOPED_TRACE (testing::Message() << "type " << type << " zoom " << zoom << " rotation " << rotation << (smooth ? " smooth" : ""));
                    view.setRotation (rotation);
                    view.setInLevelZoom (zoom);
                    view.setSmoothMagnified (smooth);
                    // The map is cleared so each combination is built from scratch. pollTiles is
                    // then called until it returns false before reading.
                    view.clearTileMap();
                    showAll (view);
                    while (view.pollTiles())
                    {
                    }
                    const int k = zoom / 100;
                    const int turnedWidth = (rotation & 1) != 0 ? 112 * k : 128 * k;
                    const int turnedHeight = (rotation & 1) != 0 ? 128 * k : 112 * k;
                    for (int px = 0; px < turnedWidth; px += 5)
                        for (int py = 0; py < turnedHeight; py += 7)
                        {
                            const juce::Point<int> stored = storedPixelUnder (px, py, 128, 112, k, rotation);
                            qn_ptr<qn_zoom_tile_base> tile;
                            // The expected sample is fetched from the very tile in the cache, at
                            // the stored pixel's tile column and row.
                            view.getChainRoot()->getTile ({ stored.x / 64, stored.y / 64, view.getChainRoot()->getLevel() }, &tile, false);
                            ASSERT_NE (tile, nullptr);
                            qn_ptr<imageContainer> pixels;
                            ASSERT_TRUE (tile->getContainer (pixels, -1));
                            const int sx = stored.x % 64, sy = stored.y % 64;
                            const uint8_t* row = pixels->peekData() + ptrdiff_t (sy) * pixels->getStep();
                            Rgb expected;
                            if (type == PixelType_Gray)
                                expected = { row[sx], row[sx], row[sx] };
                            else if (type == PixelType_RGB)
                                expected = { row[3 * sx], row[3 * sx + 1], row[3 * sx + 2] };
                            else
                            {
                                const auto* p = reinterpret_cast<const uint16_t*> (row) + 3 * sx;
                                // Rounds to the nearest 8-bit value: 65535 gives 255, 32768 gives
                                // 128 and 32767 gives 127.
                                const auto to8 = [] (int v) { return (v * 255 + 32767) / 65535; };
                                expected = { to8 (p[0]), to8 (p[1]), to8 (p[2]) };
                            }
                            juce::Point<int> point (px, py);
                            juce::Colour colour;
                            ASSERT_TRUE (view.readPixelColour (point, colour)) << px << "," << py;
                            ASSERT_EQ ((Rgb { colour.getRed(), colour.getGreen(), colour.getBlue() }), expected) << px << "," << py;
                        }
                }
        loader->releaseAll();
    }
}

TEST_F (ViewDisplayTest, SixteenBitReadoutTurnsBackIntoTheStoredEdgeTile)
{
    // 600 x 500 with 256-pixel tiles: the last column is 88 wide, the last row 244 high.
    auto loader = makeLoader ({ { 600, 500 } }, 256, PixelType_RGB16);
    loader->holdAll (true);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    // A 16-bit file loads with the 16-bit RGB channel shown.
    ASSERT_EQ (view.getChannel(), DisplayChannel_RGB16);
    // The gradient tile's samples equal each pixel's offset within it, so a correct turn-back can
    // be read straight from the values.
    putGradientTile16 (view.getChainRoot(), 2, 1, 88, 244);

    for (int zoom : { 100, 200 })
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            SCOPED_TRACE (testing::Message() << "zoom " << zoom << " rotation " << rotation);
            view.setRotation (rotation);
            view.setInLevelZoom (zoom);
            showAll (view);
            const int k = zoom / 100;
            const int W = 600, H = 500;
            int checked = 0;
            // Painted points whose image pixel lies in the edge tile (columns 512..599, rows 256..499).
            for (int Y = 0; Y < view.getHeight(); Y += 7)
                for (int X = 0; X < view.getWidth(); X += 5)
                {
                    // Painted points are divided by k and then turned back in unmagnified pixels.
                    // Example with rotation 2 and k 1: painted (0, 0) is image (599, 499), which
                    // reads 87, 243, 7.
                    int x = X / k, y = Y / k;     // painted -> turned image pixels
                    switch (rotation)
                    {
                        case 1: std::tie (x, y) = std::make_pair (y, H - 1 - x); break;
                        case 2: std::tie (x, y) = std::make_pair (W - 1 - x, H - 1 - y); break;
                        case 3: std::tie (x, y) = std::make_pair (W - 1 - y, x); break;
                        default: break;
                    }
                    // Only points whose image pixel falls in the gradient tile are read, since no
                    // other tile has been put in.
                    if (x < 512 || y < 256)
                        continue;
                    juce::Point<int> point (X, Y);
                    uint16_t values[3] = {};
                    ASSERT_TRUE (view.readPixel16 (point, values)) << X << "," << Y;
                    ASSERT_EQ (values[0], x - 512) << X << "," << Y;
                    ASSERT_EQ (values[1], y - 256) << X << "," << Y;
                    ASSERT_EQ (values[2], 7);
                    // At 100 % k is 1, so both branches come to the painted point divided by k.
                    EXPECT_EQ (point, zoom > 100 ? juce::Point<int> (X / k, Y / k) : juce::Point<int> (X, Y));
                    ++checked;
                }
            // Sampling every 5th column and 7th row over the edge tile gives far more than 100
            // checks, so a wrong mapping cannot pass by skipping them all.
            EXPECT_GT (checked, 100);
        }
    loader->releaseAll();
}

TEST_F (ViewDisplayTest, SixteenBitChannelViewsKeepTheirChannelUnlessGrey)
{
    auto loader = makeLoader ({ { 600, 500 } }, 256, PixelType_RGB16);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    // These are the fake loader's stored 16-bit samples for the three channels, the values
    // expected under the point (300, 10).
    const uint16_t r = uint16_t (FakeTileLoader::pixelValue (PixelType_RGB16, 1, 0, 0, 0));
    const uint16_t g = uint16_t (FakeTileLoader::pixelValue (PixelType_RGB16, 1, 0, 0, 1));
    const uint16_t b = uint16_t (FakeTileLoader::pixelValue (PixelType_RGB16, 1, 0, 0, 2));

    struct Case { int32_t channel; bool grey; uint16_t expected[3]; };
    // A red or blue channel view keeps only its own sample, while a grey red view gives all three.
    const Case cases[] = {
        { DisplayChannel_RGB16, false, { r, g, b } },
        { DisplayChannel_Red16, false, { r, 0, 0 } },
        { DisplayChannel_Red16, true, { r, g, b } },
        { DisplayChannel_Blue16, false, { 0, 0, b } },
    };
    for (const Case& c : cases)
    {
        view.setChannel (c.channel);
        view.setGrayscale (c.grey);
        juce::Point<int> point (300, 10);
        uint16_t values[3] = {};
        ASSERT_TRUE (view.readPixel16 (point, values));
        EXPECT_EQ (std::vector<uint16_t> (values, values + 3), std::vector<uint16_t> (c.expected, c.expected + 3))
            << c.channel << (c.grey ? " grey" : "");
    }

    // An 8-bit view has no 16-bit samples.
    auto eight = makeLoader ({ { 600, 500 } }, 256);
    ImageView other;
    ASSERT_TRUE (other.loadFromLoader (eight.get(), "/q.tif", 2000, 2000));
    ASSERT_TRUE (pollUntilComplete (other, other.getLocalBounds()));
    juce::Point<int> point (300, 10);
    uint16_t values[3] = {};
    EXPECT_FALSE (other.readPixel16 (point, values));
}

TEST_F (ViewDisplayTest, ViewPositionsBecomeFullResolutionPixels)
{
    // The second layer (scale 2) at 84 %: a 100-pixel first column when the
    // view is turned half (the edge column comes first), 256 otherwise.
    auto loader = makeLoader ({ { 1480, 1000 }, { 740, 500 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 5000, 5000));
    // Three steps out reach the layer of scale 2, as asserted.
    view.zoomOut();
    view.zoomOut();
    view.zoomOut();
    ASSERT_EQ (view.getDisplayedLayer()->getScale(), 2);
    view.setInLevelZoom (84);

    // 256 * 84 / 100 is 215, the first painted pixel of the second column; it maps to
    // full-resolution x 512.
    juce::Point<int> p (256 * 84 / 100, 0);
    view.viewToImagePosition (p);
    EXPECT_EQ (p, juce::Point<int> (2 * 256, 0));

    // Turning half puts the short edge column first, so column widths start with 228.
    view.setRotation (2);
    // 740 = 2 x 256 + 228: the first column is 228 wide.
    ASSERT_EQ (view.getFirstColumnWidth(), 228);
    // x is 191, the last painted pixel of the 228-wide first column, which maps to 456. y is 192,
    // still below the first row's painted 204 (244 * 84 / 100), so it maps to 2 * 192 * 100 / 84,
    // that is 457.
    p = { 228 * 84 / 100, 228 * 84 / 100 + 1 };
    view.viewToImagePosition (p);
    EXPECT_EQ (p.x, 2 * 228);
    ASSERT_EQ (view.getFirstRowHeight(), 244);
    EXPECT_EQ (p.y, 2 * 192 * 100 / 84);       // still inside the first row

    ImageView empty;
    p = { 5, 5 };
    // A view with nothing loaded maps any point to (-1, -1).
    empty.viewToImagePosition (p);
    EXPECT_EQ (p, juce::Point<int> (-1, -1));
}

//==============================================================================
TEST_F (ViewDisplayTest, RenderToImageNeverWaitsForAMissingTile)
{
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    loader->holdTile ({ 3, 2, 0 });
    ProbeView view (true);
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    const int level = view.getChainRoot()->getLevel();
    // Tiles (2, 2) and (3, 2): the first read on this thread, the second held.
    ASSERT_TRUE (getTileBlocking (view.getChainRoot(), { 2, 2, level }, nullptr));

    juce::Image target (juce::Image::RGB, 300, 200, true);
    // The target starts black, so any white seen later was painted by the view.
    target.clear (target.getBounds(), juce::Colours::black);
    juce::Image unused (juce::Image::RGB, 1, 1, true);
    juce::Graphics g (unused);
    bool incomplete = false;
    // The rectangle spans image x 650 to 949 over columns 2 and 3 and y 560 to 759 inside row 2.
    // The call returns true yet reports the result incomplete.
    ASSERT_TRUE (view.renderToImage ({ 650, 560, 300, 200 }, g, target, incomplete));
    EXPECT_TRUE (incomplete);
    EXPECT_EQ (pixelAt (target, 10, 10), fakeColour (2, 2, 0));      // (650, 560) lies in tile (2, 2)
    EXPECT_EQ (pixelAt (target, 200, 10), (Rgb { 255, 255, 255 }));  // (850, 560): tile (3, 2), held
    // The held tile was asked for at least once, showing the render requested it rather than
    // waiting.
    EXPECT_GE ((view.countingRoot->requests[{ 3, 2 }]), 1);
    EXPECT_TRUE (view.getTileMap().empty());                        // rendered aside

    // Outside the image: white, false.
    juce::Image small (juce::Image::RGB, 4, 4, true);
    juce::Graphics gs (small);
    // x 2000 lies past the 1024-wide image, so the call fails and paints the graphics' image
    // white.
    EXPECT_FALSE (view.renderToImage ({ 2000, 0, 10, 10 }, gs, target, incomplete));
    EXPECT_EQ (pixelAt (small, 1, 1), (Rgb { 255, 255, 255 }));
    loader->releaseAll();
}

TEST_F (ViewDisplayTest, RenderToContainerReadsWhatIsMissingAndHatchesWhatCannotBeRead)
{
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    // Turned a quarter, the view is 768 wide and 1024 high.
    view.setRotation (1);
    auto container = qn_ptr<imageContainer>::adopt (createImageContainer());
    // x 700 to 899 is cut at 768, leaving 68 columns, and the 400 rows fit.
    ASSERT_TRUE (view.renderToContainer ({ 700, 200, 200, 400 }, container.get()));   // clipped to 768 wide
    // BGR keeps blue first, so every sample below is read as bytes 2, 1, 0.
    ASSERT_EQ (container->getType(), PixelType_BGR);
    ASSERT_EQ (container->getWidth(), 68);
    ASSERT_EQ (container->getHeight(), 400);
    // Painted (700, 200) of the turned view is image pixel (200, 767 - 700): tile (0, 0).
    const uint8_t* px = container->peekData();
    const Rgb first = fakeColour (0, 0, 0);
    EXPECT_EQ ((Rgb { px[2], px[1], px[0] }), first);
    const uint8_t* last = container->peekData() + ptrdiff_t (399) * container->getStep() + 67 * 3;
    // The last container pixel is painted (767, 599), which is image (599, 767 - 767), in tile
    // column 2 of row 0.
    const Rgb expectLast = fakeColour (599 / 256, 0, 0);   // painted (767, 599): image (599, 0)
    EXPECT_EQ ((Rgb { last[2], last[1], last[0] }), expectLast);
    // The container is left with no lock held.
    EXPECT_EQ (container->getLockCount(), 0);

    // Row 1 has not been read yet: its second tile fails at every try and
    // is copied as the hatch the view draws for it; the others are read.
    loader->failTile ({ 1, 1, 0 });
    view.setRotation (0);
    // Rows 300 to 399 lie in tile row 1, and x 0 to 599 spans columns 0, 1 and 2.
    ASSERT_TRUE (view.renderToContainer ({ 0, 300, 600, 100 }, container.get()));
    EXPECT_EQ (container->getLockCount(), 0);
    // The failing tile is read once and then again for each configured retry.
    EXPECT_EQ (loader->readCount ({ 1, 1, 0 }), 1 + tileTiming().failedReadRetries.load());
    auto at = [&] (int x, int y) {
        const uint8_t* p = container->peekData() + ptrdiff_t (y) * container->getStep() + x * 3;
        return Rgb { p[2], p[1], p[0] };
    };
    EXPECT_EQ (at (0, 0), fakeColour (0, 1, 0));
    EXPECT_EQ (at (599, 99), fakeColour (2, 1, 0));
    // Container columns 256 to 511 are tile column 1. The hatch is compared at image rows y + 300,
    // so it follows the image position, not the container's.
    for (int y = 0; y < 100; ++y)
        for (int x = 256; x < 512; ++x)
            ASSERT_EQ (at (x, y), hatchColour (x, y + 300)) << x << "," << y;
    EXPECT_FALSE (view.renderToContainer ({ 1100, 0, 10, 10 }, container.get()));
}

//==============================================================================
TEST_F (ViewDisplayTest, RulerLabelsUseTheTransformOfTheTurnedPaintedImage)
{
    // 66 % of a 1000 x 700 level with 256-pixel tiles (edges 232, 188).
    auto loader = makeLoader ({ { 1000, 700 }, { 500, 350 } }, 256);
    ImageView view;
    auto doc = std::make_unique<RecordingDocument>();
    auto* document = doc.get();
    view.setAnnotationDocument (std::move (doc));
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 5000, 5000));
    view.setInLevelZoom (66);

    // Each whole tile becomes 256 * 66 / 100 = 168 painted pixels, and the rest of the tile is
    // scaled with truncation. Example: 300 gives 168 plus 44 * 66 / 100, that is 197.
    auto painted = [] (int v) { return (v / 256) * (256 * 66 / 100) + (v % 256) * 66 / 100; };
    // The painted size of the unturned level: 153 + 3 * 168 gives 657 wide, and 124 + 2 * 168
    // gives 460 high.
    const int Wd = 232 * 66 / 100 + 3 * (256 * 66 / 100), Hd = 188 * 66 / 100 + 2 * (256 * 66 / 100);

    for (int rotation = 0; rotation < 4; ++rotation)
    {
        view.setRotation (rotation);
        document->rulerTransforms.clear();
        // Painting hands the ruler transform to the document, and the last one recorded is the one
        // tested.
        view.createComponentSnapshot (view.getLocalBounds());
        ASSERT_FALSE (document->rulerTransforms.empty());
        const juce::AffineTransform t = document->rulerTransforms.back();
        for (auto point : { juce::Point<int> (0, 0), juce::Point<int> (999, 699), juce::Point<int> (300, 600), juce::Point<int> (777, 5) })
        {
            const int u = painted (point.x), v = painted (point.y);
            juce::Point<int> expected;
            switch (rotation)
            {
                // Rotation 1 sends painted (u, v) to (Hd - v, u), turning the painted image
                // clockwise within its own size.
                case 1:  expected = { Hd - v, u }; break;
                case 2:  expected = { Wd - u, Hd - v }; break;
                case 3:  expected = { v, Wd - u }; break;
                default: expected = { u, v }; break;
            }
            float x = float (point.x), y = float (point.y);
            t.transformPoint (x, y);
            // Painted tiles are truncated one by one: within a pixel per tile.
            EXPECT_NEAR (x, expected.x, 5.0) << "rotation " << rotation << " point " << point.x << "," << point.y;
            EXPECT_NEAR (y, expected.y, 5.0) << "rotation " << rotation << " point " << point.x << "," << point.y;
        }
    }
}

//==============================================================================
TEST_F (ViewDisplayTest, CropRegionAndProfileLineJoinTheViewOthersTheDocument)
{
    auto loader = makeLoader ({ { 1000, 700 } }, 256);
    PartsGuard parts;
    ImageView view;
    auto doc = std::make_unique<RecordingDocument>();
    auto* document = doc.get();
    view.setAnnotationDocument (std::move (doc));
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/slides/p.tif", 5000, 5000));
    // The margins become the offset handed to regions and to the document.
    view.setMargins (40, 30);
    view.setRotation (3);

    Log log;
    auto crop = qn_ptr<RecordingRegion> (new RecordingRegion (RegionType_Crop, &log));
    view.addRegion (crop.get());
    EXPECT_EQ (view.getCropRegion(), crop.get());
    EXPECT_EQ (crop->getParentComponent(), &view);
    EXPECT_TRUE (view.hasListener (crop.get()));
    // The crop region gets the margins as its offset and the full-resolution image size.
    EXPECT_EQ (crop->offset, juce::Point<int> (40, 30));
    EXPECT_EQ (crop->imageSize, juce::Point<int> (1000, 700));
    // Brought up to date: zoom, then rotation.
    EXPECT_EQ (log, (Log { "offset 40,30", "zoom", "rotation 3" }));

    // The view's border moves the regions with it.
    view.setMargins (50, 60);
    EXPECT_EQ (crop->offset, juce::Point<int> (50, 60));
    EXPECT_EQ (document->offset, juce::Point<int> (50, 60));

    // A new crop region replaces the old one, which leaves the view entirely.
    auto second = qn_ptr<RecordingRegion> (new RecordingRegion (RegionType_Crop));
    // Replacing the crop region removes the old one from the view's children and from its
    // listeners.
    view.setCropRegion (second.get());
    EXPECT_EQ (crop->getParentComponent(), nullptr);
    EXPECT_FALSE (view.hasListener (crop.get()));
    EXPECT_EQ (view.getCropRegion(), second.get());
    // Passing null leaves the view with no crop region and drops the second one as a listener.
    view.setCropRegion (nullptr);
    EXPECT_EQ (view.getCropRegion(), nullptr);
    EXPECT_FALSE (view.hasListener (second.get()));

    // Any other region goes to the document's current layer.
    auto ruler = qn_ptr<RecordingRegion> (new RecordingRegion (RegionType_Ruler));
    // A ruler is handed to the document and does not become a child of the view.
    view.addRegion (ruler.get());
    ASSERT_EQ (document->added.size(), 1u);
    EXPECT_EQ (document->added[0].get(), ruler.get());
    EXPECT_EQ (ruler->getParentComponent(), nullptr);

    // The profile line: made once, coloured, selected, measured as row 120.
    view.setProfileLine (120, 10, 400, juce::Colours::red);
    auto* line = dynamic_cast<RecordingRegion*> (view.getProfileLine());
    ASSERT_NE (line, nullptr);
    EXPECT_EQ (line->type, RegionType_Graph);
    EXPECT_EQ (line->colour, juce::Colours::red);
    EXPECT_TRUE (line->selected);
    EXPECT_EQ (line->labelExpansions, 1);
    ASSERT_EQ (line->vertices.size(), 2u);
    EXPECT_EQ (line->vertices[1], ViewAnnotationRegion::Vertex (400, 121));
    EXPECT_EQ (line->getParentComponent(), &view);
    EXPECT_EQ (view.getProfileLineBounds(), juce::Rectangle<int> (10, 120, 390, 1));
    // A second call leaves the existing line and its colour unchanged, and only one region was
    // ever requested.
    view.setProfileLine (200, 0, 10, juce::Colours::blue);
    EXPECT_EQ (view.getProfileLine(), line);
    EXPECT_EQ (line->colour, juce::Colours::red);
    EXPECT_EQ (parts.regionRequests.size(), 1u);

    // Transforms: a profile line counts, like filters and rotation.
    EXPECT_TRUE (view.hasViewTransforms());
    // With the rotation back to 0, the profile line alone still counts as a transform.
    view.setRotation (0);
    EXPECT_TRUE (view.hasViewTransforms());
    view.removeProfileLine();
    EXPECT_EQ (view.getProfileLine(), nullptr);
    EXPECT_TRUE (view.getProfileLineBounds().isEmpty());
    EXPECT_FALSE (view.hasViewTransforms());

    // The document is written beside the image.
    EXPECT_TRUE (view.saveAnnotations().ok);
    EXPECT_EQ (document->saves, (std::vector<std::string> { "/slides/p.xml" }));
}

//==============================================================================
namespace
{
    // A viewport that records where the view's events arrive.
    class ArrivalViewport : public juce::Viewport
    {
    public:
        void mouseDown (const juce::MouseEvent& e) override { log.push_back ("down " + at (e)); }
        void mouseDrag (const juce::MouseEvent& e) override { log.push_back ("drag " + at (e)); }
        void mouseUp (const juce::MouseEvent& e) override { log.push_back ("up " + at (e)); }
        void mouseMove (const juce::MouseEvent& e) override { log.push_back ("move " + at (e)); }
        void mouseEnter (const juce::MouseEvent& e) override { log.push_back ("enter " + at (e)); }
        void mouseExit (const juce::MouseEvent& e) override { log.push_back ("exit " + at (e)); }

        // Formats the event's position together with where its press began, so a drag shows both.
        static std::string at (const juce::MouseEvent& e)
        {
            return std::to_string (e.x) + "," + std::to_string (e.y) + " from " + std::to_string (e.getMouseDownX()) + ","
                   + std::to_string (e.getMouseDownY());
        }
        Log log;
    };
}

TEST_F (ViewDisplayTest, PointerEventsReachTheViewportAndAClickSelects)
{
    auto loader = makeLoader ({ { 1000, 700 } }, 256);
    auto view = std::make_unique<ImageView>();
    auto doc = std::make_unique<RecordingDocument>();
    auto* document = doc.get();
    view->setAnnotationDocument (std::move (doc));
    ASSERT_TRUE (view->loadFromLoader (loader.get(), "/p.tif", 5000, 5000));
    ArrivalViewport viewport;
    viewport.setSize (400, 300);
    // The viewport does not own the view, which the unique_ptr keeps; it is detached again before
    // the test goes on.
    viewport.setViewedComponent (view.get(), false);
    // With the view scrolled to (100, 50), a view position minus (100, 50) is where the viewport
    // receives it: (150, 80) arrives as (50, 30).
    viewport.setViewPosition (100, 50);

    ImageView& v = *view;
    v.mouseEnter (mouseEvent (v, 150, 80));
    v.mouseMove (mouseEvent (v, 160, 90));
    v.mouseDown (mouseEvent (v, 200, 100, left));
    v.mouseUp (mouseEvent (v, 200, 100, left));
    // A press and release at one spot selects once, and the document gets view coordinates, not
    // viewport ones.
    EXPECT_EQ (document->selections, (std::vector<juce::Point<int>> { { 200, 100 } }));

    v.mouseDown (mouseEvent (v, 200, 100, left));
    // A press that moves away and is released elsewhere selects nothing.
    v.mouseDrag (mouseEvent (v, 230, 120, left, 200, 100));
    v.mouseUp (mouseEvent (v, 230, 120, left, 200, 100));
    // A drag that comes back to its start is no click either.
    v.mouseDown (mouseEvent (v, 300, 200, left));
    v.mouseDrag (mouseEvent (v, 310, 200, left, 300, 200));
    v.mouseUp (mouseEvent (v, 300, 200, left, 300, 200));
    // The exit at view (1, 1) reaches the viewport as (-99, -49).
    v.mouseExit (mouseEvent (v, 1, 1));
    EXPECT_EQ (document->selections.size(), 1u);

    // Every event, including enter, move and exit, is passed on in viewport coordinates, and a
    // drag keeps the position of its press.
    EXPECT_EQ (viewport.log, (Log { "enter 50,30 from 50,30", "move 60,40 from 60,40", "down 100,50 from 100,50", "up 100,50 from 100,50",
                                    "down 100,50 from 100,50", "drag 130,70 from 100,50", "up 130,70 from 100,50",
                                    "down 200,150 from 200,150", "drag 210,150 from 200,150", "up 200,150 from 200,150",
                                    "exit -99,-49 from -99,-49" }));
    viewport.setViewedComponent (nullptr, false);

    // The base view passes presses, drags and releases to its parent when asked to.
    ArrivalViewport parent;
    ImageViewBase base;
    // The base sits at (10, 20) inside its parent, so forwarded positions are moved by that
    // origin: (5, 5) arrives as (15, 25).
    parent.addAndMakeVisible (base);
    base.setBounds (10, 20, 50, 50);
    // Before forwarding is switched on, a press reaches the parent not at all.
    base.mouseDown (mouseEvent (base, 5, 5, left));
    EXPECT_TRUE (parent.log.empty());
    base.setForwardMouse (true);
    base.mouseDown (mouseEvent (base, 5, 5, left));
    base.mouseUp (mouseEvent (base, 6, 5, left, 5, 5));
    EXPECT_EQ (parent.log, (Log { "down 15,25 from 15,25", "up 16,25 from 15,25" }));
}
