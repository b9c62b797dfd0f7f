// Polling and painting with the engine's real threads reading through the
// fake loader, whose reads the tests hold at a gate: placeholders at once,
// the real tile within one poll of its arrival, one request per missing
// position and poll, the memory trim, seamless magnification, and the view
// closing while reads are in flight.

#include "ViewTestUtils.h"

#include "views/UnreadableTile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace viewtest;

namespace
{
    class ViewPollingTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A thumbnail of one colour (pixel type 1: blue, green, red).
    qn_ptr<imageContainer> solidThumbnail (int width, int height, uint8_t red, uint8_t green, uint8_t blue)
    {
        auto picture = qn_ptr<imageContainer>::adopt (createImageContainer());
        picture->create (PixelType_BGR, width, height, false);
        uint8_t* data = nullptr;
        int step = 0;
        picture->lock (data, step);
        const uint8_t values[3] = { blue, green, red };
        qn_imaging::set8u (values, 3, data, step, width, height);
        picture->unlock();
        return picture;
    }

    bool hasResult (qn_tile_layer* layer, const TileKey& key)
    {
        TileResult result;
        return layer->threadRef()->getQueue().peekResult (key, result);
    }

    void declareAllVisible (ImageView& view)
    {
        const TileRange range = view.getTileRange (view.getLocalBounds(), true);
        view.setVisibleTiles (range.firstColumn, range.firstRow, view.getDisplayedLayer()->getLevel(),
                              range.endColumn - range.firstColumn, range.endRow - range.firstRow);
    }
}

TEST_F (ViewPollingTest, ThumbnailPlaceholderAtOnceThenTheRealTileWithinOnePoll)
{
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            loader->holdTile ({ x, y, 0 });
    ProbeView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    view.setThumbnail (solidThumbnail (128, 96, 200, 20, 10).get());

    declareAllVisible (view);
    view.fillPlaceholders();
    for (const auto& [key, entry] : view.getTileMap())
        EXPECT_TRUE (entry.placeholder && entry.hasImage()) << key.column << "," << key.row;
    juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_EQ (pixelAt (shot, 400, 300), (Rgb { 200, 20, 10 }));
    EXPECT_EQ (pixelAt (shot, 1000, 700), (Rgb { 200, 20, 10 }));      // the edge tiles too

    // Requested, still held: the placeholders stay.
    view.pollView (view.getLocalBounds());
    const int level = view.getDisplayedLayer()->getLevel();
    ASSERT_TRUE (chaintest::waitFor ([&] { return loader->activeReads() == 1; }));
    const FakeTileLoader::Key first = loader->readOrder().front();
    EXPECT_TRUE (view.getTileMap().at ({ level, first.y, first.x }).placeholder);

    // The tile the worker holds arrives: the next poll shows it and
    // repaints its place; the others still show the thumbnail.
    loader->releaseTile (first);
    ASSERT_TRUE (chaintest::waitFor ([&] { return hasResult (view.getChainRoot(), { first.x, first.y, level }); }));
    view.repaints.clear();
    view.pollView (view.getLocalBounds());
    const ViewTile& arrived = view.getTileMap().at ({ level, first.y, first.x });
    EXPECT_FALSE (arrived.placeholder);
    const juce::Rectangle<int> place (first.x * 256, first.y * 256, 256, 256);
    EXPECT_NE (std::find (view.repaints.begin(), view.repaints.end(), place), view.repaints.end());
    shot = view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_EQ (pixelAt (shot, place.getCentreX(), place.getCentreY()), fakeColour (first.x, first.y, 0));
    const int other = first.x == 0 ? 600 : 100;
    EXPECT_EQ (pixelAt (shot, other, place.getCentreY()), (Rgb { 200, 20, 10 }));
    loader->releaseAll();
}

TEST_F (ViewPollingTest, CoarserCachedTileStandsInWhilePainting)
{
    auto loader = makeLoader ({ { 1024, 1024 }, { 512, 512 } }, 256);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            loader->holdTile ({ x, y, 0 });
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 2000, 2000));
    qn_tile_layer* coarser = view.getChainRoot()->getCoarser();
    ASSERT_TRUE (getTileBlocking (coarser, { 0, 0, coarser->getLevel() }, nullptr));

    // The four tiles under the cached coarser tile show it enlarged; the
    // others have nothing yet.
    const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_EQ (pixelAt (shot, 100, 100), fakeColour (0, 0, 1));
    EXPECT_EQ (pixelAt (shot, 400, 400), fakeColour (0, 0, 1));
    EXPECT_TRUE (view.getTileMap().at ({ view.getChainRoot()->getLevel(), 1, 1 }).placeholder);
    EXPECT_FALSE (view.getTileMap().at ({ view.getChainRoot()->getLevel(), 0, 2 }).hasImage());
    loader->releaseAll();
}

// A tile whose reads are given up after their retries is drawn as the
// unreadable hatch instead of the coarser tile that stood in for it, and
// the view is complete with it; a tile still being read keeps its
// placeholder; the others show their own pixels.
TEST_F (ViewPollingTest, AGivenUpTileIsHatchedWhileALoadingOneKeepsItsPlaceholder)
{
    auto loader = makeLoader ({ { 1024, 1024 }, { 512, 512 } }, 256);
    loader->failTile ({ 1, 2, 0 });
    loader->setGateTimeout (60000);
    loader->holdTile ({ 0, 0, 0 });
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/h.tif", 2000, 2000));
    qn_tile_layer* root = view.getChainRoot();
    qn_tile_layer* coarser = root->getCoarser();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            ASSERT_TRUE (getTileBlocking (coarser, { x, y, coarser->getLevel() }, nullptr));
    // Three workers, so that the one held at (0, 0) holds up nothing else.
    startSecondaryThreads (root->threadRef().get(), true, true);

    const int level = root->getLevel();
    auto settled = [&] {
        view.pollView (view.getLocalBounds());
        for (const auto& [key, entry] : view.getTileMap())
        {
            const bool held = key.column == 0 && key.row == 0;
            const bool failing = key.column == 1 && key.row == 2;
            if (! held && ! failing && (! entry.hasImage() || entry.placeholder))
                return false;
        }
        return view.getTileMap().at ({ level, 2, 1 }).unreadable;
    };
    ASSERT_TRUE (chaintest::waitFor (settled, 60000));
    EXPECT_EQ (loader->readCount ({ 1, 2, 0 }), 3);

    // (Painting gives the held tile the coarser tile as its placeholder.)
    const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
    const ViewTile& held = view.getTileMap().at ({ level, 0, 0 });
    EXPECT_TRUE (held.placeholder && held.hasImage());
    EXPECT_FALSE (held.unreadable);
    // The hatch, every pixel of the tile: lines two pixels wide every 12,
    // anchored at the view's corner.
    int lines = 0;
    for (int y = 512; y < 768; ++y)
        for (int x = 256; x < 512; ++x)
        {
            const bool line = (x + y) % UnreadableTile::period < UnreadableTile::lineWidth;
            const juce::Colour expected (line ? UnreadableTile::lineColour : UnreadableTile::groundColour);
            ASSERT_EQ (pixelAt (shot, x, y), (Rgb { expected.getRed(), expected.getGreen(), expected.getBlue() })) << x << "," << y;
            lines += line ? 1 : 0;
        }
    EXPECT_GT (lines, 256 * 256 / 8);
    EXPECT_EQ (pixelAt (shot, 100, 100), fakeColour (0, 0, 1));        // the held tile's placeholder
    EXPECT_EQ (pixelAt (shot, 600, 600), fakeColour (2, 2, 0));
    EXPECT_EQ (pixelAt (shot, 300, 800), fakeColour (1, 3, 0));        // right under the hatch

    // Given another chance (the requester cancelled, as a zoom step does),
    // the tile is loading again: its placeholder, no hatch.
    loader->setTileDelay ({ 1, 2, 0 }, 300);
    cancelChainRequests (root);
    view.pollView (view.getLocalBounds());
    EXPECT_FALSE (view.getTileMap().at ({ level, 2, 1 }).unreadable);
    loader->releaseAll();
}

// What others render of a view with tiles that cannot be read: the copy
// (the clipboard's road) holds the hatch the view shows, pixel for pixel,
// and reads a tile no entry holds itself, giving it up after the workers'
// tries; the render for the lens draws the hatch once the workers have
// given the tile up, and says where.
TEST_F (ViewPollingTest, CopyAndLensRenderShowTilesThatCannotBeReadAsTheViewDoes)
{
    auto loader = makeLoader ({ { 1024, 1024 }, { 512, 512 } }, 256);
    loader->failTile ({ 1, 2, 0 });
    loader->failTile ({ 3, 3, 0 });
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/c.tif", 2000, 2000));
    view.setMargins (5, 7);
    const int level = view.getChainRoot()->getLevel();

    // Rows 0 to 2 on screen: (1, 2) is given up there, row 3 has no entries.
    const juce::Rectangle<int> shown (5, 7, 1024, 3 * 256);
    ASSERT_TRUE (chaintest::waitFor ([&] {
        view.pollView (shown);
        for (const auto& [key, entry] : view.getTileMap())
            if (! (key.column == 1 && key.row == 2) && (! entry.hasImage() || entry.placeholder))
                return false;
        return view.getTileMap().at ({ level, 2, 1 }).unreadable;
    }, 60000));
    // (Painting only what is on screen makes no entries for row 3.)
    const juce::Image shot = view.createComponentSnapshot (shown);
    ASSERT_EQ (view.getTileMap().count ({ level, 3, 3 }), 0u);

    auto copy = qn_ptr<imageContainer>::adopt (createImageContainer());
    const int readsBefore = loader->readCount ({ 3, 3, 0 });
    ASSERT_TRUE (view.renderToContainer ({ 0, 0, 1024, 1024 }, copy.get()));
    EXPECT_EQ (loader->readCount ({ 3, 3, 0 }) - readsBefore, 1 + tileTiming().failedReadRetries.load());
    ASSERT_EQ (copy->getWidth(), 1024);
    ASSERT_EQ (copy->getHeight(), 1024);
    auto copied = [&] (int x, int y) {
        const uint8_t* p = copy->peekData() + size_t (y) * size_t (copy->getStep()) + 3 * size_t (x);
        return Rgb { p[2], p[1], p[0] };
    };
    // What the view shows, the hatch of (1, 2) included, is copied as shown
    // (less the 1-pixel frame the view draws over the image's edges).
    for (int y = 1; y < 3 * 256; ++y)
        for (int x = 1; x < 1023; ++x)
            ASSERT_EQ (copied (x, y), pixelAt (shot, x, y)) << x << "," << y;
    // (3, 3) is the hatch in the view's phase; (0, 3) was read and is its tile.
    for (int y = 768; y < 1024; ++y)
        for (int x = 768; x < 1024; ++x)
            ASSERT_EQ (copied (x, y), hatchColour (x + 5, y + 7)) << x << "," << y;
    EXPECT_EQ (copied (100, 900), fakeColour (0, 3, 0));

    // The lens's render: the given-up tile at once, (3, 3) once the workers
    // have given it up too.
    juce::Image target (juce::Image::RGB, 600, 400, true);
    juce::Image unused (juce::Image::RGB, 1, 1, true);
    juce::Graphics g (unused);
    std::vector<juce::Rectangle<int>> unreadable;
    bool incomplete = true;
    ASSERT_TRUE (chaintest::waitFor ([&] {
        view.renderToImage ({ 500, 700, 600, 400 }, g, target, incomplete, &unreadable);
        return ! incomplete;
    }, 60000));
    const std::vector<juce::Rectangle<int>> expected { { 0, 0, 12, 68 }, { 268, 68, 256, 256 } };
    EXPECT_EQ (unreadable, expected);
    for (const auto& part : expected)
        EXPECT_TRUE (showsHatch (target, part)) << part.toString();
    EXPECT_EQ (pixelAt (target, 100, 200), fakeColour (2, 3, 0));
}

TEST_F (ViewPollingTest, EveryPollAsksAgainForATileWithoutPlaceholder)
{
    auto loader = makeLoader ({ { 1024, 768 } }, 256);
    loader->holdAll (true);
    ProbeView view (true);
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/r.tif", 2000, 2000));
    ASSERT_NE (view.countingRoot, nullptr);
    for (int poll = 0; poll < 5; ++poll)
        view.pollView (view.getLocalBounds());
    ASSERT_EQ (view.countingRoot->requests.size(), 12u);
    for (const auto& [position, count] : view.countingRoot->requests)
        EXPECT_EQ (count, 5) << position.first << "," << position.second;
    loader->releaseAll();
}

TEST_F (ViewPollingTest, FarScrollDropsInvisibleEntriesInKeyOrderButNotDuringAnExport)
{
    // 16 x 16 tiles of 512: an entry holds 2 x 2^18 pixels, so 32 of them
    // reach the 16,777,216-pixel bound.
    auto loader = makeLoader ({ { 8192, 8192 } }, 512);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/t.tif", 10000, 10000));
    const juce::Rectangle<int> a (0, 0, 2048, 2048), b (2048, 0, 2048, 2048), c (0, 2048, 2048, 2048),
                               far (6144, 6144, 2048, 2048);

    view.setExportRunning (true);
    for (const auto& area : { a, b, c, far })
        ASSERT_TRUE (pollUntilComplete (view, area));
    for (int poll = 0; poll < 12; ++poll)
        view.pollView (far);
    int holding = 0;
    for (const auto& [key, entry] : view.getTileMap())
        holding += entry.tile != nullptr ? 1 : 0;
    EXPECT_EQ (holding, 64);      // nothing trimmed while the export runs

    view.setExportRunning (false);
    do
        view.pollView (far);
    while (view.getPollCounter() != 0);

    // Rows 0-3 of columns 0-7 (32 entries, 7 of them holding only their
    // tile since their neighbours took borders from them), then (0, 4).
    std::set<std::pair<int, int>> dropped;
    int64_t held = 0;
    for (const auto& [key, entry] : view.getTileMap())
    {
        if (! entry.hasImage())
        {
            EXPECT_EQ (entry.tile, nullptr);
            EXPECT_FALSE (entry.visible);
            dropped.insert ({ key.row, key.column });
        }
        held += entry.imagePixels() + entry.tilePixels();
    }
    std::set<std::pair<int, int>> expected;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 8; ++column)
            expected.insert ({ row, column });
    expected.insert ({ 4, 0 });
    EXPECT_EQ (dropped, expected);
    EXPECT_LT (held, viewPixelBudget);
    EXPECT_EQ (view.getTileMap().size(), 64u);      // entries stay in the map
    EXPECT_TRUE (view.getTileMap().at ({ view.getDisplayedLayer()->getLevel(), 13, 13 }).visible);
}

TEST_F (ViewPollingTest, ThumbnailViewPaintsAMissingTileWhiteAnOrdinaryViewAsksAgain)
{
    auto loader = makeLoader ({ { 300, 200 } }, 512);
    loader->holdAll (true);
    {
        chaintest::Chain chain;
        chain.root.attach (new qn_tile_layer());
        chain.root->addRef();
        chain.root->setSize (300, 200);
        chain.root->setTileSize (512, 512);
        chain.root->updateGeometry();
        ASSERT_TRUE (buildLevelChain (chain.root.get(), loader.get(), 0, Requester_Thumbnail));

        ImageViewBase thumbnail;
        thumbnail.setThumbnailView (true);
        thumbnail.setLoader (0, loader.get());
        thumbnail.setLayer (chain.root.get());
        thumbnail.setCaption ("slide 1");
        thumbnail.setSize (300, 260);
        const juce::Image shot = thumbnail.createComponentSnapshot (thumbnail.getLocalBounds());
        EXPECT_EQ (pixelAt (shot, 150, 100), (Rgb { 255, 255, 255 }));
        EXPECT_FALSE (thumbnail.pollTiles());      // files no request, nothing has come

        loader->releaseAll();
        ASSERT_TRUE (chain.root->requestTile ({ 0, 0, 0 }));
        ASSERT_TRUE (chaintest::waitFor ([&] { return hasResult (chain.root.get(), { 0, 0, 0 }); }));
        EXPECT_TRUE (thumbnail.pollTiles());
        const juce::Image filled = thumbnail.createComponentSnapshot (thumbnail.getLocalBounds());
        EXPECT_EQ (pixelAt (filled, 150, 100), fakeColour (0, 0, 0));
        thumbnail.releaseImage();
        chain.dispose();
    }

    loader->holdAll (true);
    ProbeView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/w.tif", 1000, 1000));
    view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_FALSE (view.repaints.empty());
    EXPECT_EQ (view.repaints.back(), juce::Rectangle<int> (0, 0, 300, 200));
    loader->releaseAll();
}

TEST_F (ViewPollingTest, EntriesAreKeyedInTheViewsOrientation)
{
    auto loader = makeLoader ({ { 1000, 700 } }, 256);
    for (int rotation = 0; rotation < 4; ++rotation)
    {
        SCOPED_TRACE (testing::Message() << "rotation " << rotation);
        ProbeView view;
        ASSERT_TRUE (view.loadFromLoader (loader.get(), "/o.tif", 2000, 2000));
        view.applyRotation (rotation);
        ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
        const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
        const ViewGeometry g ({ 1000, 700, 256, 256 }, rotation, 100);
        for (int row = 0; row < g.getRows(); ++row)
            for (int column = 0; column < g.getColumns(); ++column)
            {
                int x = 0, y = 0;
                g.layerKey (column, row, x, y);
                EXPECT_EQ (pixelAt (shot, g.columnPosition (column) + 5, g.rowPosition (row) + 5), fakeColour (x, y, 0))
                    << column << "," << row;
            }
        // The 1-pixel frame around the image.
        EXPECT_EQ (pixelAt (shot, 0, 100), (Rgb { 0, 0, 0 }));
        EXPECT_EQ (pixelAt (shot, 100, shot.getHeight() - 1), (Rgb { 0, 0, 0 }));
        EXPECT_EQ (pixelAt (shot, shot.getWidth() - 1, 0), (Rgb { 0, 0, 0 }));
        EXPECT_FALSE (pixelAt (shot, 1, 1) == (Rgb { 0, 0, 0 }));
        // A quarter turn shows column 0 of the bottom row at the top left.
        if (rotation == 1)
            EXPECT_EQ (pixelAt (shot, 3, 3), fakeColour (0, 2, 0));
    }
}

TEST_F (ViewPollingTest, MagnifiedTilesShowNoSeamOnceTheyHaveExchangedBorders)
{
    // Two 16 x 16 tiles of one ramp that rises by 8 per pixel, cached in a
    // full-resolution layer.
    auto layer = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
    layer->addRef();
    layer->setSize (32, 16);
    layer->setTileSize (16, 16);
    ASSERT_TRUE (layer->updateGeometry());
    for (int column = 0; column < 2; ++column)
    {
        auto tile = qn_ptr<qn_zoom_tile_base>::adopt (createZoomTile());
        auto pixels = qn_ptr<imageContainer>::adopt (createImageContainer());
        pixels->create (PixelType_RGB, 16, 16, false);
        uint8_t* data = nullptr;
        int step = 0;
        pixels->lock (data, step);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                uint8_t* p = data + y * step + x * 3;
                p[0] = uint8_t (8 * (16 * column + x));
                p[1] = p[2] = 0;
            }
        pixels->unlock();
        setTilePosition ({ column, 0, 0 }, tile.get());
        tile->setContainer (pixels.get());
        ASSERT_TRUE (layer->putTile (tile.get(), false));
    }

    ImageViewBase view;
    view.setLayer (layer.get());
    view.setInLevelZoom (300);
    ASSERT_EQ (view.getWidth(), 96);

    // The left tile alone: its right edge repeats its last pixel.
    view.setVisibleTiles (0, 0, 0, 1, 1);
    ASSERT_TRUE (view.pollTiles());
    const juce::Image alone = view.getTileMap().at ({ 0, 0, 0 }).renderedImage;
    EXPECT_EQ (alone.getPixelAt (46, 8).getRed(), alone.getPixelAt (47, 8).getRed());

    // With its neighbour the borders are exchanged and the ramp runs on.
    view.setVisibleTiles (0, 0, 0, 2, 1);
    ASSERT_TRUE (view.pollTiles());
    view.pollTiles();
    const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
    for (int x = 3; x < 93; ++x)
    {
        const int step = shot.getPixelAt (x, 8).getRed() - shot.getPixelAt (x - 1, 8).getRed();
        EXPECT_TRUE (step >= 2 && step <= 3) << "at " << x << ": " << step;
    }

    // Unsmoothed, the same tiles are enlarged pixel by pixel.
    ImageViewBase blocky;
    blocky.setLayer (layer.get());
    blocky.setInLevelZoom (300);
    blocky.setVisibleTiles (0, 0, 0, 2, 1);
    blocky.pollTiles();
    view.releaseImage();
    layer = nullptr;
    blocky.releaseImage();
}

namespace
{
    // Inverts every sample of an 8-bit container.
    class InvertFilter : public ImageFilter
    {
    public:
        const char* getName() const override { return "invert"; }
        const char* getId() const override { return "invert"; }
        bool setPixelType (int, int, int, int, int) override { return true; }
        void rebuildTables() override {}
        int getPixelType() const override { return 4; }
        int32_t getChannel() const override { return 3; }
        void setSource (qn_tile_layer* layer) override { source = layer; }
        void setChannel (int32_t) override {}
        bool apply (imageContainer* container) override
        {
            uint8_t* data = nullptr;
            int step = 0;
            container->lock (data, step);
            for (int y = 0; y < container->getHeight(); ++y)
                for (int i = 0; i < container->getWidth() * container->getBytesPerPixel(); ++i)
                    data[y * step + i] = uint8_t (255 - data[y * step + i]);
            container->unlock();
            ++applied;
            return true;
        }
        bool runDialog (ParamListenerHandler&) override { return false; }
        bool saveState (qn_stream*) override { return true; }
        bool loadState (qn_stream*) override { return true; }

        qn_tile_layer* source = nullptr;
        int applied = 0;
    };
}

TEST_F (ViewPollingTest, FiltersChangeACopyNeverTheTilesOwnPixels)
{
    auto loader = makeLoader ({ { 512, 512 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/f.tif", 1000, 1000));
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    const int level = view.getDisplayedLayer()->getLevel();
    const Rgb stored = fakeColour (1, 0, 0);

    qn_ptr<ImageFilter> invert (new InvertFilter());
    view.addFilter (invert.get());
    EXPECT_EQ (static_cast<InvertFilter*> (invert.get())->source, nullptr);    // given its source by whoever prepares it
    EXPECT_FALSE (view.getTileMap().at ({ level, 0, 1 }).hasImage());         // attaching drops the rendered images
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    juce::Image shot = view.createComponentSnapshot (juce::Rectangle<int> (300, 100, 1, 1));
    EXPECT_EQ (pixelAt (shot, 0, 0), (Rgb { 255 - stored.r, 255 - stored.g, 255 - stored.b }));

    // The tile keeps its pixels: other chains and threads read them.
    qn_ptr<imageContainer> pixels;
    ASSERT_TRUE (view.getTileMap().at ({ level, 0, 1 }).getTileContainer (pixels));
    EXPECT_EQ (pixels->peekData()[0], stored.r);

    // A channel view colours after the filters.
    std::unique_ptr<ImageView> red = ImageView::cloneForChannel (view, 0, false);
    red->addFilter (invert.get());
    ASSERT_TRUE (pollUntilComplete (*red, red->getLocalBounds()));
    shot = red->createComponentSnapshot (juce::Rectangle<int> (300, 100, 1, 1));
    EXPECT_EQ (pixelAt (shot, 0, 0), (Rgb { 255 - stored.r, 0, 0 }));

    // Moving to another layer hands the filters the new source.
    view.zoomOut();
    view.zoomOut();
    view.zoomOut();
    EXPECT_EQ (static_cast<InvertFilter*> (invert.get())->source, view.getDisplayedLayer());
    red->removeFilter (invert.get());
    view.removeFilter (invert.get());
}

TEST_F (ViewPollingTest, CopiesOfAnEntryShareItsTileAndPixels)
{
    auto loader = makeLoader ({ { 512, 512 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/c.tif", 1000, 1000));
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    const ViewTile& entry = view.getTileMap().begin()->second;
    const int tileRefs = entry.tile->getReferenceCount();
    const int scratchRefs = entry.scratch->getReferenceCount();
    {
        const ViewTile copy (entry);
        EXPECT_EQ (entry.tile->getReferenceCount(), tileRefs + 1);
        EXPECT_EQ (entry.scratch->getReferenceCount(), scratchRefs + 1);
        EXPECT_EQ (copy.renderedImage.getPixelData(), entry.renderedImage.getPixelData());
        EXPECT_EQ (copy.getKey(), entry.getKey());
        EXPECT_EQ (copy.orderIndex, entry.orderIndex);
    }
    EXPECT_EQ (entry.tile->getReferenceCount(), tileRefs);

    // A record of its own, as the profile thread keeps them.
    ViewTile record;
    record.init (1, 1, view.getDisplayedLayer()->getLevel());
    EXPECT_EQ (record.orderIndex, -1);
    qn_ptr<imageContainer> none;
    EXPECT_FALSE (record.getTileContainer (none));
    record.setTile (entry.tile.get(), false);
    qn_ptr<imageContainer> pixels;
    ASSERT_TRUE (record.getTileContainer (pixels));
    EXPECT_EQ (pixels->getWidth(), 256);
}

TEST_F (ViewPollingTest, TileLabelsNameTheirTile)
{
    auto loader = makeLoader ({ { 512, 512 } }, 256);
    ImageView view;
    view.setTileLabels (true);
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/l.tif", 1000, 1000));
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    const juce::Image& image = view.getTileMap().at ({ view.getDisplayedLayer()->getLevel(), 1, 0 }).renderedImage;
    EXPECT_EQ (image.getPixelAt (0, 100).getRed(), 0);          // the outline
    EXPECT_EQ (image.getPixelAt (100, 0).getGreen(), 0);
    EXPECT_EQ (pixelAt (image, 128, 60), fakeColour (0, 1, 0));  // the tile elsewhere
}

TEST_F (ViewPollingTest, PollingWhileWorkersReadZoomingAcrossLayersAndClosingWithReadsInFlight)
{
    auto loader = makeLoader ({ { 4096, 4096 }, { 1024, 1024 }, { 256, 256 } }, 256);
    loader->setReadDelay (1);
    auto view = std::make_unique<ImageView>();
    ASSERT_TRUE (view->loadFromLoader (loader.get(), "/s.tif", 800, 600));
    view->setThumbnail (solidThumbnail (64, 64, 90, 90, 90).get());
    const juce::Rectangle<int> visible (0, 0, 800, 600);
    restartChainThreads (view->getChainRoot());
    startChainSecondaryThreads (view->getDisplayedLayer(), true);

    std::unique_ptr<ImageView> green = ImageView::cloneForChannel (*view, 1, true);

    // A profile-like thread reads the chain with the blocking lookup into
    // records of its own while the view polls.
    std::atomic<bool> stopReader { false };
    qn_ptr<qn_tile_layer> root (view->getChainRoot());
    std::thread reader ([&stopReader, root] {
        for (int i = 0; ! stopReader; ++i)
        {
            ViewTile record;
            record.init (i % 8, (i / 8) % 8, root->getLevel());
            qn_ptr<qn_zoom_tile_base> tile;
            if (getTileBlocking (root.get(), { record.column, record.row, record.level }, &tile))
            {
                record.setTile (tile.get(), false);
                qn_ptr<imageContainer> pixels;
                record.getTileContainer (pixels);
            }
        }
    });
    const char moves[] = "iiiiiooiiiooooooiiiiiiiiioo";
    for (int i = 0; i < 270; ++i)
    {
        view->pollView (visible);
        if (i % 10 == 5)
        {
            const char move = moves[(i / 10) % (sizeof (moves) - 1)];
            move == 'i' ? view->zoomIn() : view->zoomOut();
            green = ImageView::cloneForChannel (*view, 1, true);
        }
        if (i % 7 == 0)
        {
            declareAllVisible (*view);
            view->fillPlaceholders();
            view->createComponentSnapshot (visible);
            green->pollView (visible);
            green->createComponentSnapshot (visible);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    stopReader = true;
    reader.join();
    root = nullptr;

    // Reads held at the gate while the view closes.
    loader->holdAll (true);
    view->selectLevel (100);
    view->pollView (juce::Rectangle<int> (view->getWidth() - 800, view->getHeight() - 600, 800, 600));
    ASSERT_TRUE (chaintest::waitFor ([&] { return loader->activeReads() > 0; }));
    green.reset();
    view->closeImage();
    view.reset();
    loader->releaseAll();
    loader = nullptr;
}
