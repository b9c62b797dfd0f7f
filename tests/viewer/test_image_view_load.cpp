// Opening an image into a view, choosing where it starts, stepping its zoom
// across the chain's layers, and letting go of it: a refused load leaves
// nothing behind, a channel view never takes its source's chain down, and
// closing a view ends every layer, thread and loader.

#include "ViewTestUtils.h"

#include "support/SlideFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>

using namespace viewtest;

namespace
{
    class ImageViewTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A JPEG slide of one 512 x 512 level in a solid colour with a 64 x 48
    // JPEG thumbnail strip in another.
    bool writeSlideWithThumbnail (const std::string& path)
    {
        TIFF* t = TIFFOpen (path.c_str(), "w");
        if (t == nullptr)
            return false;
        auto common = [&] (int w, int h) {
            TIFFSetField (t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField (t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField (t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField (t, TIFFTAG_JPEGQUALITY, 95);
        };
        bool ok = true;
        common (512, 512);
        TIFFSetField (t, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField (t, TIFFTAG_TILELENGTH, 256);
        std::vector<uint8_t> tile (256 * 256 * 3);
        for (size_t i = 0; i < tile.size(); i += 3)
            tile[i] = 30, tile[i + 1] = 160, tile[i + 2] = 90;
        for (int i = 0; i < 4 && ok; ++i)
            ok = TIFFWriteEncodedTile (t, uint32_t (i), tile.data(), tmsize_t (tile.size())) >= 0;
        ok = ok && TIFFWriteDirectory (t);

        common (64, 48);
        TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<uint8_t> strip (64 * 16 * 3);
        for (size_t i = 0; i < strip.size(); i += 3)
            strip[i] = 200, strip[i + 1] = 40, strip[i + 2] = 60;
        for (int s = 0; s < 3 && ok; ++s)
            ok = TIFFWriteEncodedStrip (t, uint32_t (s), strip.data(), tmsize_t (strip.size())) >= 0;
        ok = ok && TIFFWriteDirectory (t);
        TIFFClose (t);
        return ok;
    }

    bool viewIsEmpty (ImageView& view)
    {
        return view.getDisplayedLayer() == nullptr && view.getChainRoot() == nullptr && view.getLoader() == nullptr
            && view.getImagePath().empty() && view.getBounds().isEmpty() && view.getTileMap().empty();
    }
}

TEST_F (ImageViewTest, StartsOnTheCoarsestLevelThatFillsTheArea)
{
    // Four file levels; the chain halves 60000 x 40000 down through 1875 x
    // 1250 and 937 x 625.
    const std::vector<qn_level_size> levels { { 60000, 40000 }, { 15000, 10000 }, { 3750, 2500 }, { 937, 625 } };
    struct Case { int areaWidth, areaHeight, layerWidth, zoom; };
    const Case cases[] = { { 1000, 700, 937, 100 }, { 1700, 1200, 1875, 84 }, { 1300, 900, 1875, 66 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.areaWidth << " x " << c.areaHeight);
        auto loader = makeLoader (levels, 256);
        ImageView view;
        ASSERT_TRUE (view.loadFromLoader (loader.get(), "/slides/a.tif", c.areaWidth, c.areaHeight));
        int w = 0, h = 0;
        view.getDisplayedLayer()->getSize (w, h);
        EXPECT_EQ (w, c.layerWidth);
        EXPECT_EQ (view.getInLevelZoom(), c.zoom);
        view.getDisplayedSize (w, h);
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, w, h));
        EXPECT_LE (w, c.areaWidth);
        EXPECT_EQ (view.getName(), "ImageView");
        EXPECT_EQ (view.getFileLevels().size(), 4u);
        EXPECT_FALSE (view.isFlatImage());

        // The first secondary worker of the displayed level (or of the
        // nearest finer level read from the file) exists but runs not.
        EXPECT_EQ (qn_tile_secondary_thread::liveInstances(), 1);
        EXPECT_EQ (loader->threadStartedCount(), 0);
    }

    // One file level: no search, level 0 at 100 %.
    auto single = makeLoader ({ { 60000, 40000 } }, 256);
    ImageView view;
    ZoomRecorder zooms;
    view.addListener (&zooms);
    ASSERT_TRUE (view.loadFromLoader (single.get(), "/slides/b.tif", 1000, 700));
    EXPECT_EQ (view.getDisplayedLayer(), view.getChainRoot());
    EXPECT_EQ (view.getInLevelZoom(), 100);
    EXPECT_TRUE (view.isFlatImage());
    ASSERT_EQ (zooms.zooms.size(), 1u);     // the end of loading is announced
    EXPECT_EQ (zooms.zooms[0], std::make_pair (100.0, 100.0));
    view.removeListener (&zooms);
}

TEST_F (ImageViewTest, ChannelFollowsThePixelTypeOfLevelZero)
{
    const std::pair<int, int> cases[] = { { 4, 3 }, { 6, 4 }, { 11, 5 }, { 12, 6 } };
    for (const auto& [type, channel] : cases)
    {
        auto loader = makeLoader ({ { 600, 400 } }, 256, type);
        ImageView view;
        ASSERT_TRUE (view.loadFromLoader (loader.get(), "/x.tif", 1000, 1000));
        EXPECT_EQ (view.getChannel(), channel) << "type " << type;
        EXPECT_EQ (view.getScratchContainer()->getType(), type) << "type " << type;
    }
}

TEST_F (ImageViewTest, RefusedLoadsLeaveTheViewAndNothingElseBehind)
{
    const std::string dir = testfiles::makeTempDir ("refused");
    ASSERT_TRUE (slidefixtures::writeTiledTiff (dir + "/plain.svs", 600, 400, 128, 3, 8, false, false, 1));
    ASSERT_TRUE (testfiles::writeFile (dir + "/garbage.tif", std::string ("this is no TIFF file at all")));
    ASSERT_TRUE (slidefixtures::writeTiledTiff (dir + "/good.tif", 600, 400, 128, 3, 8, false, false, 1));

    {
        ImageView view;
        EXPECT_FALSE (view.load ("", 0, 800, 600));
        EXPECT_FALSE (view.load (dir + "/missing.tif", 0, 800, 600));
        EXPECT_FALSE (view.load (dir + "/plain.svs", 0, 800, 600));      // a TIFF, but not named so
        EXPECT_FALSE (view.load (dir + "/garbage.tif", 0, 800, 600));    // no loader reads it
        EXPECT_FALSE (view.loadFromLoader (nullptr, "/x.tif", 800, 600));
        {
            auto tiny = makeLoader ({ { 600, 400 } }, 8);                // tiles below 16 pixels
            EXPECT_FALSE (view.loadFromLoader (tiny.get(), "/x.tif", 800, 600));
            auto empty = makeLoader ({ { 0, 400 } }, 256);               // no chain can be built
            EXPECT_FALSE (view.loadFromLoader (empty.get(), "/x.tif", 800, 600));
        }
        EXPECT_TRUE (viewIsEmpty (view));
        EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
        EXPECT_EQ (qn_tile_thread::liveInstances(), 0);
        EXPECT_EQ (FakeTileLoader::liveInstances(), 0);

        // Loaded once, the same image again is refused and changes nothing;
        // so is an image the file does not have.
        ASSERT_TRUE (view.load (dir + "/good.tif", 0, 800, 600));
        qn_tile_layer* shown = view.getDisplayedLayer();
        const int layers = qn_tile_layer::liveInstances();
        EXPECT_FALSE (view.load (dir + "/good.tif", 0, 800, 600));
        EXPECT_FALSE (view.load (dir + "/good.tif", 1, 800, 600));
        EXPECT_EQ (view.getDisplayedLayer(), shown);
        EXPECT_EQ (view.getImagePath(), dir + "/good.tif");
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
        EXPECT_EQ (qn_tile_layer::liveInstances(), layers);
    }
    EXPECT_EQ (qn_tile_layer::liveInstances(), 0);
}

TEST_F (ImageViewTest, AnnotationFileNamedAfterTheImage)
{
    EXPECT_EQ (ImageView::annotationPathFor ("/a/slide.tif"), "/a/slide.xml");
    EXPECT_EQ (ImageView::annotationPathFor ("/a/slide.tiff"), "/a/slide..xml");
    EXPECT_EQ (ImageView::annotationPathFor ("/a/slide.TIFF"), "/a/slide..xml");
    EXPECT_TRUE (ImageView::hasSlideEnding ("x.TiF"));
    EXPECT_FALSE (ImageView::hasSlideEnding ("x.svs"));
    EXPECT_FALSE (ImageView::hasSlideEnding ("tif"));
}

TEST_F (ImageViewTest, TheSlidesThumbnailIsDecodedAndStandsInForMissingTiles)
{
    const std::string dir = testfiles::makeTempDir ("thumbnail");
    ASSERT_TRUE (writeSlideWithThumbnail (dir + "/t.tif"));
    ImageView view;
    ASSERT_TRUE (view.load (dir + "/t.tif", 0, 1000, 1000));
    imageContainer* thumbnail = view.getThumbnail();
    ASSERT_NE (thumbnail, nullptr);
    EXPECT_EQ (thumbnail->getType(), PixelType_BGR);
    EXPECT_EQ (thumbnail->getWidth(), 64);
    EXPECT_EQ (thumbnail->getHeight(), 48);
    const uint8_t* first = thumbnail->peekData() + 20 * thumbnail->getStep() + 30 * 3;
    EXPECT_NEAR (first[0], 60, 4);       // blue, green, red
    EXPECT_NEAR (first[1], 40, 4);
    EXPECT_NEAR (first[2], 200, 4);

    // Before any tile is read, the visible tiles show the thumbnail.
    const TileRange range = view.getTileRange (view.getLocalBounds(), true);
    view.setVisibleTiles (0, 0, view.getDisplayedLayer()->getLevel(), range.endColumn, range.endRow);
    view.fillPlaceholders();
    const juce::Image shot = view.createComponentSnapshot (juce::Rectangle<int> (300, 300, 1, 1));
    EXPECT_NEAR (shot.getPixelAt (0, 0).getRed(), 200, 4);
    EXPECT_NEAR (shot.getPixelAt (0, 0).getBlue(), 60, 4);

    // And then the tiles themselves.
    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds()));
    const juce::Image real = view.createComponentSnapshot (juce::Rectangle<int> (300, 300, 1, 1));
    EXPECT_NEAR (real.getPixelAt (0, 0).getRed(), 30, 4);
    EXPECT_NEAR (real.getPixelAt (0, 0).getGreen(), 160, 4);
}

TEST_F (ImageViewTest, ZoomStepsAcrossLayersWithOneAnnouncementEach)
{
    // Layers 1024 (file level 0), 512 (merged only) and 256 (file level 1).
    auto loader = makeLoader ({ { 1024, 1024 }, { 256, 256 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/z.tif", 100, 100));
    EXPECT_EQ (view.getDisplayedLayer()->getLevel(), 0);
    EXPECT_EQ (view.getZoomSteps(), (std::vector<double> { 25, 33, 42, 50, 66, 84, 100, 200, 300 }));
    EXPECT_FALSE (view.canZoomOut());

    ZoomRecorder zooms;
    view.addListener (&zooms);
    auto zoomValues = [&] {
        std::vector<double> values;
        for (const auto& z : zooms.zooms)
            values.push_back (std::round (z.first * 10.0) / 10.0);
        zooms.zooms.clear();
        return values;
    };

    // Out from the coarsest layer: on to 66 % of it, then nothing.
    for (int i = 0; i < 3; ++i)
        view.zoomOut();
    EXPECT_EQ (zoomValues(), (std::vector<double> { 21, 16.5, 16.5 }));
    EXPECT_EQ (view.getInLevelZoom(), 66);

    // In all the way: each step announced once, with both values.
    std::vector<std::pair<double, double>> all;
    std::vector<std::pair<int, int>> places;
    for (int i = 0; i < 12; ++i)
    {
        view.zoomIn();
        places.emplace_back (view.getDisplayedLayer()->getLevel(), view.getInLevelZoom());
    }
    all = zooms.zooms;
    EXPECT_EQ (zoomValues(), (std::vector<double> { 21, 25, 33, 42, 50, 66, 84, 100, 200, 300, 300, 300 }));
    EXPECT_EQ (places[2], std::make_pair (1, 66));
    EXPECT_EQ (places[5], std::make_pair (2, 66));
    EXPECT_EQ (places[9], std::make_pair (2, 300));
    EXPECT_NEAR (all[3].second, 2 * 215 * 100.0 / 1024, 1e-9);      // 84 % of the 512 layer: tiles of 215
    EXPECT_NEAR (all[5].second, 4 * 168 * 100.0 / 1024, 1e-9);      // 66 % of full resolution
    EXPECT_EQ (all[9], std::make_pair (300.0, 300.0));
    EXPECT_FALSE (view.canZoomIn());
    EXPECT_TRUE (view.canZoomOut());

    // Back out to the 512 layer at 100.
    for (int i = 0; i < 5; ++i)
        view.zoomOut();
    EXPECT_EQ (zoomValues(), (std::vector<double> { 200, 100, 84, 66, 50 }));
    EXPECT_EQ (view.getDisplayedLayer()->getLevel(), 1);

    // The zoom within a level alone announces nothing.
    view.setInLevelZoom (84);
    EXPECT_TRUE (zooms.zooms.empty());
    int w = 0, h = 0;
    view.getDisplayedSize (w, h);
    EXPECT_EQ (w, 430);
    EXPECT_EQ (view.getWidth(), 430);
    view.removeListener (&zooms);
}

TEST_F (ImageViewTest, ALayerChangeCancelsTheRequestsOfTheLayerLeft)
{
    auto loader = makeLoader ({ { 1024, 1024 }, { 256, 256 } }, 256);
    loader->holdAll (true);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/z.tif", 600, 600));   // the 512 layer at 100
    ASSERT_EQ (view.getDisplayedLayer()->getLevel(), 1);
    ASSERT_FALSE (view.getDisplayedLayer()->hasThread());

    // The merged-only layer asks the file level for the children of its tiles.
    view.pollView (view.getLocalBounds());
    qn_ptr<qn_tile_thread> thread = view.getChainRoot()->threadRef();
    ASSERT_TRUE (chaintest::waitFor ([&] { return loader->activeReads() == 1; }));
    {
        qn_scoped_lock guard (thread->getQueue().getLock());
        EXPECT_EQ (thread->getQueue().getUrgent().size(), 15u);
    }

    view.zoomIn();
    view.zoomIn();
    view.zoomIn();    // 100 on the 512 layer: on to full resolution at 66
    ASSERT_EQ (view.getDisplayedLayer(), view.getChainRoot());
    {
        qn_scoped_lock guard (thread->getQueue().getLock());
        EXPECT_TRUE (thread->getQueue().getUrgent().empty());
    }
    loader->releaseAll();
    thread = nullptr;
}

TEST_F (ImageViewTest, LevelsChosenByIndexAndBySize)
{
    auto loader = makeLoader ({ { 1024, 1024 }, { 256, 256 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/z.tif", 100, 100));
    EXPECT_EQ (view.selectLevel (-1), 0);
    EXPECT_EQ (view.selectLevel (2), 2);
    EXPECT_EQ (view.selectLevel (9), 2);
    EXPECT_EQ (view.selectLevel (1), 1);
    view.setInLevelZoom (66);
    view.showLevelOfSize (256, 256);
    int w = 0, h = 0;
    view.getDisplayedLayer()->getSize (w, h);
    EXPECT_EQ (w, 256);
    EXPECT_EQ (view.getInLevelZoom(), 66);
    view.showLevelOfSize (1024, 1024);
    EXPECT_EQ (view.getDisplayedLayer(), view.getChainRoot());

    // Margins: the size grows by twice each, the position stays.
    view.setTopLeftPosition (7, 9);
    EXPECT_TRUE (view.setMargins (10, 20));
    EXPECT_FALSE (view.setMargins (10, 20));
    view.getDisplayedSize (w, h);
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (7, 9, w + 20, h + 40));

    int fullWidth = 0, fullHeight = 0;
    view.getFullSize (fullWidth, fullHeight);
    EXPECT_EQ (fullWidth, 1024);
}

TEST_F (ImageViewTest, BigTilesAreMagnifiedOnlyAsFarAsTheMemoryBoundAllows)
{
    auto loader = makeLoader ({ { 4096, 4096 } }, 2048);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/big.tif", 8000, 8000));
    view.zoomIn();
    EXPECT_EQ (view.getInLevelZoom(), 200);
    EXPECT_FALSE (view.canZoomIn());
    view.zoomIn();
    EXPECT_EQ (view.getInLevelZoom(), 200);
    EXPECT_EQ (view.getZoomSteps().back(), 200);

    // Set directly, as the magnifier sets its lens, 300 % renders nothing.
    view.setInLevelZoom (300);
    const juce::Rectangle<int> corner (0, 0, 100, 100);
    ASSERT_TRUE (chaintest::waitFor ([&] {
        view.pollView (corner);
        return ! view.getTileMap().empty() && view.getTileMap().begin()->second.tile != nullptr;
    }));
    EXPECT_FALSE (view.getTileMap().begin()->second.hasImage());
}

TEST_F (ImageViewTest, ChannelViewNeverTakesItsSourcesChainDown)
{
    auto loader = makeLoader ({ { 1024, 1024 }, { 256, 256 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/c.tif", 2000, 2000));
    const juce::Rectangle<int> part (0, 0, 512, 512);
    ASSERT_TRUE (pollUntilComplete (view, part));

    for (bool releaseFirst : { false, true })
    {
        std::unique_ptr<ImageView> red = ImageView::cloneForChannel (view, 0, false);
        EXPECT_EQ (red->getDisplayedLayer(), view.getDisplayedLayer());
        EXPECT_EQ (red->getLoader(), view.getLoader());
        EXPECT_EQ (red->getChannel(), 0);
        EXPECT_EQ (red->getViewId(), 0);
        EXPECT_TRUE (red->getTileMap().empty());
        ASSERT_TRUE (pollUntilComplete (*red, part));
        const juce::Image shot = red->createComponentSnapshot (juce::Rectangle<int> (10, 10, 1, 1));
        EXPECT_EQ (pixelAt (shot, 0, 0), (Rgb { fakeColour (0, 0, 0).r, 0, 0 }));
        if (releaseFirst)
            red->releaseImage();
        red.reset();
    }

    // The source's chain is linked and its threads still read.
    EXPECT_NE (view.getChainRoot()->getCoarser(), nullptr);
    EXPECT_TRUE (pollUntilComplete (view, juce::Rectangle<int> (512, 512, 512, 512)));

    view.closeImage();
    EXPECT_TRUE (view.getImagePath().empty());
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 100, 100));
    EXPECT_EQ (view.getDisplayedLayer(), nullptr);
    loader = nullptr;
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());

    // A view destroyed while it shows its image takes its chain down too.
    auto again = makeLoader ({ { 1024, 1024 }, { 256, 256 } }, 256);
    {
        ImageView other;
        ASSERT_TRUE (other.loadFromLoader (again.get(), "/c.tif", 2000, 2000));
        ASSERT_TRUE (pollUntilComplete (other, part));
    }
}

TEST_F (ImageViewTest, OnlyTheChainsOwnerTakesItDown)
{
    auto loader = makeLoader ({ { 2048, 2048 }, { 512, 512 } }, 256);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/o.tif", 3000, 3000));
    qn_ptr<qn_tile_thread> thread = view.getChainRoot()->threadRef();
    ASSERT_TRUE (pollUntilComplete (view, juce::Rectangle<int> (0, 0, 256, 256)));

    // A view that only shows the main chain (the overview's) lets go of it.
    {
        ImageViewBase overview;
        overview.setLoader (0, loader.get());
        overview.setLayer (view.getChainRoot()->getCoarser());
        overview.setVisibleTiles (0, 0, overview.getDisplayedLayer()->getLevel(), 1, 1);
    }
    EXPECT_NE (view.getChainRoot()->getCoarser(), nullptr);

    // A thumbnail view on a chain cloned for it dismantles that chain, in
    // releaseImage and in its destructor alike, and leaves the shared
    // threads reading for the main view.
    for (bool release : { true, false })
    {
        qn_tile_thread_list threads;
        collectChainThreads (threads, view.getChainRoot());
        auto clone = qn_ptr<qn_tile_layer>::adopt (new qn_tile_layer());
        clone->addRef();
        clone->setSize (2048, 2048);
        clone->setTileSize (256, 256);
        clone->updateGeometry();
        ASSERT_TRUE (cloneLevelChain (clone.get(), threads, Requester_Thumbnail));
        releaseThreadList (threads);

        auto thumbnail = std::make_unique<ImageViewBase>();
        thumbnail->setThumbnailView (true);
        thumbnail->setChainOwner (ImageViewBase::ChainOwner::clonedChain);
        thumbnail->setLayer (clone.get());
        // A tile of its own each round: the first round's read may still be
        // in flight, and a request for a tile in flight is refused.
        const int k = release ? 5 : 6;
        ASSERT_TRUE (clone->requestTile ({ k, k, clone->getLevel() }));
        if (release)
            thumbnail->releaseImage();
        thumbnail.reset();
        EXPECT_EQ (clone->getCoarser(), nullptr);
        EXPECT_FALSE (clone->hasThread());
        clone = nullptr;
    }
    EXPECT_TRUE (thread->isRunning());
    {
        qn_scoped_lock guard (thread->getQueue().getLock());
        for (const auto& entry : thread->getQueue().getUrgent())
            EXPECT_EQ (entry.bits & Requester_Thumbnail, 0);
        for (const auto& [key, entry] : thread->getQueue().getBackground())
            EXPECT_EQ (entry.bits & Requester_Thumbnail, 0);
    }
    EXPECT_TRUE (pollUntilComplete (view, juce::Rectangle<int> (1024, 1024, 512, 512)));
    thread = nullptr;
}
