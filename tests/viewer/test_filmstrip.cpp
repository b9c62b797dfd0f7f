// The filmstrip in process: thumbnails on chains cloned from their
// documents' chains, the rows' selection, clicks and order, what the rows
// paint before and after the preview arrives.

#include "FilmstripTestUtils.h"
#include "ViewTestUtils.h"

#include "support/TestFiles.h"
#include "tiles/qn_tile_scalelayer.h"
#include "views/ImageViewList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace viewtest;

namespace
{
    struct RecordingListener : ItemListener
    {
        void itemClicked (int viewId) override { clicked.push_back (viewId); }
        std::vector<int> clicked;
    };

    // A document: a view with its main chain over a fake file.
    struct Document
    {
        Document (const std::vector<qn_level_size>& levels, int tile, const std::string& name = "/doc.tif")
            : loader (makeLoader (levels, tile))
        {
            loaded = view.loadFromLoader (loader.get(), name, 4000, 4000);
        }

        qn_ptr<FakeTileLoader> loader;
        ImageView view;
        bool loaded = false;
    };

    class FilmstripTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    juce::Image shoot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    bool previewArrived (ImageViewBase& thumbnail)
    {
        for (const auto& [key, entry] : thumbnail.getTileMap())
            if (entry.hasImage() && ! entry.placeholder)
                return true;
        return false;
    }

    bool pollUntilPreview (ImageViewList& list, int row, int ms = 20000)
    {
        return chaintest::waitFor ([&] {
            list.pollThumbnails();
            return previewArrived (*list.getThumbnail (row));
        }, ms);
    }
}

TEST_F (FilmstripTest, ThumbnailChainSharesTheDocumentsThreads)
{
    // The 150 x 150 layer is the first below the box: the 300 x 300 layer,
    // a file level with its own thread, is read.
    Document doc ({ { 1200, 1200 }, { 300, 300 } }, 128);
    ASSERT_TRUE (doc.loaded);
    const int layersOfTheDocument = qn_tile_layer::liveInstances();

    auto thumbnail = ImageViewList::createThumbnailView (doc.loader.get(), 0, doc.view.getChainRoot(), 7, 160);
    ASSERT_NE (thumbnail, nullptr);
    EXPECT_EQ (thumbnail->getViewId(), 7);
    EXPECT_TRUE (thumbnail->isThumbnailView());
    EXPECT_EQ (thumbnail->getChainOwner(), ImageViewBase::ChainOwner::clonedChain);

    qn_tile_layer* scale = thumbnail->getDisplayedLayer();
    ASSERT_NE (scale, nullptr);
    ASSERT_TRUE (scale->isScaleLayer());
    int w = 0, h = 0;
    scale->getSize (w, h);
    EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (160, 160));

    qn_tile_layer* source = scale->getFiner();
    ASSERT_NE (source, nullptr);
    source->getSize (w, h);
    EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (300, 300));
    EXPECT_EQ (source->getCoarser(), scale);
    EXPECT_EQ (scale->getLevel(), source->getLevel());
    EXPECT_EQ (source->getRequesterBit(), Requester_Thumbnail);

    // The thread of the 300 x 300 level is the document's own.
    qn_ptr<qn_tile_layer> docLayer (doc.view.getChainRoot());
    while (docLayer != nullptr && docLayer->getLevel() != source->getLevel())
        docLayer = docLayer->coarserRef();
    ASSERT_NE (docLayer, nullptr);
    EXPECT_EQ (source->threadRef(), docLayer->threadRef());

    // The thumbnail's whole chain goes with it (the layers cut off under
    // the source included); the document's threads go on reading.
    thumbnail.reset();
    EXPECT_EQ (qn_tile_layer::liveInstances(), layersOfTheDocument);
    EXPECT_TRUE (pollUntilComplete (doc.view, juce::Rectangle<int> (4000, 4000, 600, 600)));
}

TEST_F (FilmstripTest, SourceAtFullResolutionAndWithoutThreads)
{
    // The full-resolution layer is below the box already, with coarser
    // layers under it: it is the source.
    {
        Document doc ({ { 150, 100 } }, 64);
        ASSERT_TRUE (doc.loaded);
        const int layersOfTheDocument = qn_tile_layer::liveInstances();
        auto thumbnail = ImageViewList::createThumbnailView (doc.loader.get(), 0, doc.view.getChainRoot(), 1, 160);
        ASSERT_NE (thumbnail, nullptr);
        qn_tile_layer* scale = thumbnail->getDisplayedLayer();
        int w = 0, h = 0;
        scale->getSize (w, h);
        EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (160, 106));
        ASSERT_NE (scale->getFiner(), nullptr);
        EXPECT_EQ (scale->getFiner()->getFiner(), nullptr);
        thumbnail.reset();
        EXPECT_EQ (qn_tile_layer::liveInstances(), layersOfTheDocument);
    }

    // A single level, enlarged.
    {
        Document doc ({ { 120, 80 } }, 256);
        ASSERT_TRUE (doc.loaded);
        auto thumbnail = ImageViewList::createThumbnailView (doc.loader.get(), 0, doc.view.getChainRoot(), 1, 160);
        ASSERT_NE (thumbnail, nullptr);
        int w = 0, h = 0;
        thumbnail->getDisplayedLayer()->getSize (w, h);
        EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (160, 106));
    }

    // A chain without a single thread to share gives no thumbnail.
    auto loader = makeLoader ({ { 512, 512 } }, 256);
    qn_ptr<qn_tile_layer> bare (new qn_tile_layer());
    bare->setSize (512, 512);
    bare->setTileSize (256, 256);
    bare->updateGeometry();
    EXPECT_EQ (ImageViewList::createThumbnailView (loader.get(), 0, bare.get(), 1, 160), nullptr);
    EXPECT_EQ (ImageViewList::createThumbnailView (loader.get(), 0, nullptr, 1, 160), nullptr);
    EXPECT_EQ (ImageViewList::createThumbnailView (nullptr, 0, bare.get(), 1, 160), nullptr);
}

TEST_F (FilmstripTest, RowsSelectionClicksAndOrder)
{
    Document a ({ { 512, 384 } }, 256, "/a.tif"), b ({ { 512, 384 } }, 256, "/b.tif"), c ({ { 512, 384 } }, 256, "/c.tif");
    ASSERT_TRUE (a.loaded && b.loaded && c.loaded);

    ImageViewList list;
    RecordingListener listener;
    list.setItemListener (&listener);
    list.setThumbnailSize (160);
    list.setSize (168, 700);
    EXPECT_EQ (list.getListBox().getRowHeight(), 184);

    // Nothing without a loader or a chain.
    list.addThumbnail (nullptr, 0, a.view.getChainRoot(), 1, "a.tif");
    list.addThumbnail (a.loader.get(), 0, nullptr, 1, "a.tif");
    EXPECT_EQ (list.getNumRows(), 0);

    list.addThumbnail (a.loader.get(), 0, a.view.getChainRoot(), 1, "a.tif");
    EXPECT_EQ (list.getListBox().getSelectedRow(), 0);
    list.addThumbnail (b.loader.get(), 0, b.view.getChainRoot(), 2, "b.tif");
    EXPECT_EQ (list.getListBox().getSelectedRow(), 1);
    list.addThumbnail (c.loader.get(), 0, c.view.getChainRoot(), 3, "c.tif");
    EXPECT_EQ (list.getListBox().getSelectedRow(), 2);
    EXPECT_EQ (list.getNumRows(), 3);
    EXPECT_EQ (list.findThumbnail (2)->getCaption(), "b.tif");
    EXPECT_EQ (list.findThumbnail (9), nullptr);

    // A click on a row tells its view id.
    ASSERT_TRUE (filmstriptest::clickRow (list.getListBox(), 0));
    ASSERT_TRUE (filmstriptest::clickRow (list.getListBox(), 2));
    EXPECT_EQ (listener.clicked, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (list.getListBox().getSelectedRow(), 2);

    list.selectThumbnail (2);
    EXPECT_EQ (list.getListBox().getSelectedRow(), 1);

    // The middle row goes; the others keep their order.
    list.removeThumbnail (2);
    ASSERT_EQ (list.getNumRows(), 2);
    EXPECT_EQ (list.getThumbnail (0)->getViewId(), 1);
    EXPECT_EQ (list.getThumbnail (1)->getViewId(), 3);
    list.removeThumbnail (2);
    EXPECT_EQ (list.getNumRows(), 2);
    ASSERT_TRUE (filmstriptest::clickRow (list.getListBox(), 1));
    EXPECT_EQ (listener.clicked.back(), 3);
}

TEST_F (FilmstripTest, RowsPaintWhiteUntilThePreviewArrivesThenThePicture)
{
    Document a ({ { 512, 384 } }, 256, "/a.tif"), b ({ { 512, 384 } }, 256, "/b.tif");
    ASSERT_TRUE (a.loaded && b.loaded);
    a.loader->holdAll (true);

    ImageViewList list;
    list.setThumbnailSize (160);
    list.setSize (168, 400);
    list.addThumbnail (a.loader.get(), 0, a.view.getChainRoot(), 1, "a.tif");
    list.addThumbnail (b.loader.get(), 0, b.view.getChainRoot(), 2, "b.tif");
    list.selectThumbnail (1);

    // 512 x 384 over 256-pixel tiles: the 256 x 192 layer is previewed at 160 x 120.
    juce::Image shot = shoot (list);
    const int rowHeight = 184;
    const int width = list.getListBox().getVisibleRowWidth();
    const int pictureX = (width - 160) / 2, pictureY = (rowHeight - 120 - 24) / 2;
    EXPECT_EQ (pixelAt (shot, pictureX + 40, pictureY + 30), (Rgb { 255, 255, 255 }));

    // Outlines: 2 pixels for the selected first row, 1 for the second.
    EXPECT_EQ (pixelAt (shot, 0, 60), (Rgb { 0, 0, 0 }));
    EXPECT_EQ (pixelAt (shot, 1, 60), (Rgb { 0, 0, 0 }));
    EXPECT_EQ (pixelAt (shot, 2, 60), (Rgb { 255, 255, 255 }));
    EXPECT_EQ (pixelAt (shot, width - 2, 60), (Rgb { 0, 0, 0 }));
    EXPECT_EQ (pixelAt (shot, 0, rowHeight + 60), (Rgb { 0, 0, 0 }));
    EXPECT_EQ (pixelAt (shot, 1, rowHeight + 60), (Rgb { 255, 255, 255 }));
    EXPECT_EQ (pixelAt (shot, width - 2, rowHeight + 60), (Rgb { 255, 255, 255 }));

    // The caption in the bottom 24 pixels of its row.
    int dark = 0;
    for (int y = rowHeight - 24; y < rowHeight - 1; ++y)
        for (int x = 3; x < width - 3; ++x)
            dark += pixelAt (shot, x, y).r < 100 ? 1 : 0;
    EXPECT_GT (dark, 10);

    // Once the reads go on, the polls bring the preview: the four tiles of
    // the level in their quarters.
    a.loader->releaseAll();
    ASSERT_TRUE (pollUntilPreview (list, 0));
    shot = shoot (list);
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx)
        {
            const Rgb got = pixelAt (shot, pictureX + 40 + tx * 80, pictureY + 30 + ty * 60);
            const Rgb want = fakeColour (tx, ty, 0);
            EXPECT_NEAR (got.r, want.r, 3) << tx << "," << ty;
            EXPECT_NEAR (got.g, want.g, 3) << tx << "," << ty;
            EXPECT_NEAR (got.b, want.b, 3) << tx << "," << ty;
        }
}

//==============================================================================
// The preview of a real slide once the scale layer holds its whole level,
// against vips' resize of OpenSlide's full-resolution picture to the same size.
TEST_F (FilmstripTest, SlidePreviewAgreesWithVipsResize)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-write-png");
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("convert");
    const std::string dir = testfiles::makeTempDir ("preview");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    const std::string link = dir + "/cmu-1-small-region.tif";
    ASSERT_EQ (symlink (slide.c_str(), link.c_str()), 0);

    ImageView doc;
    ASSERT_TRUE (doc.load (link, 0, 1000, 1000));
    auto thumbnail = ImageViewList::createThumbnailView (doc.getLoader(), 0, doc.getChainRoot(), 1, 160);
    ASSERT_NE (thumbnail, nullptr);
    auto* scale = static_cast<qn_tile_scalelayer*> (thumbnail->getDisplayedLayer());
    int w = 0, h = 0;
    scale->getSize (w, h);
    ASSERT_EQ (juce::Point<int> (w, h), juce::Point<int> (119, 160));
    int sourceWidth = 0, sourceHeight = 0;
    scale->getFiner()->getSize (sourceWidth, sourceHeight);
    EXPECT_EQ (juce::Point<int> (sourceWidth, sourceHeight), juce::Point<int> (138, 185));

    ASSERT_TRUE (chaintest::waitFor ([scale] { return scale->isComplete(); }, 60000));
    qn_ptr<qn_zoom_tile_base> tile;
    ASSERT_TRUE (scale->getTile ({ 0, 0, scale->getLevel() }, &tile, false));
    qn_ptr<imageContainer> pixels;
    ASSERT_TRUE (tile->getContainer (pixels, -1));
    ASSERT_EQ (pixels->getType(), PixelType_RGB);
    std::vector<uint8_t> ours (size_t (w) * size_t (h) * 3);
    ASSERT_TRUE (pixels->copyDataTo (ours.data(), 0, h, w, w * 3));

    ASSERT_EQ (testfiles::run ("openslide-write-png " + testfiles::shellQuote (slide) + " 0 0 0 2220 2967 "
                               + testfiles::shellQuote (dir + "/all.png")), 0);
    char scales[96];
    std::snprintf (scales, sizeof (scales), " %.9f --vscale %.9f", 119.0 / 2220.0, 160.0 / 2967.0);
    ASSERT_EQ (testfiles::run ("vips resize " + testfiles::shellQuote (dir + "/all.png") + " "
                               + testfiles::shellQuote (dir + "/small.png") + scales), 0);
    ASSERT_EQ (testfiles::run ("convert " + testfiles::shellQuote (dir + "/small.png") + " -alpha off -depth 8 "
                               + testfiles::shellQuote ("rgb:" + dir + "/small.rgb")), 0);
    const auto theirs = testfiles::readFile (dir + "/small.rgb");
    ASSERT_EQ (theirs.size(), ours.size());

    // Different resamplers (B-spline halvings and a cubic against one kernel
    // from full resolution): ours is softer, so pixels differ on fine
    // texture; the pictures agree in place and colour, and closely once
    // both are smoothed over 3 x 3 pixels.
    double sum = 0, signedSum = 0, smoothedSum = 0;
    int smoothedCount = 0;
    auto at = [w] (const std::vector<uint8_t>& p, int x, int y, int c) { return int (p[(size_t (y) * size_t (w) + size_t (x)) * 3 + size_t (c)]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
            {
                sum += std::abs (at (ours, x, y, c) - at (theirs, x, y, c));
                signedSum += at (ours, x, y, c) - at (theirs, x, y, c);
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                    continue;
                int a = 0, b = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                    {
                        a += at (ours, x + i, y + j, c);
                        b += at (theirs, x + i, y + j, c);
                    }
                smoothedSum += std::abs (a - b) / 9.0;
                ++smoothedCount;
            }
    const double samples = double (ours.size());
    std::printf ("preview against vips resize: mean absolute difference %.2f, mean difference %.2f, smoothed %.2f\n",
                 sum / samples, signedSum / samples, smoothedSum / smoothedCount);
    EXPECT_LT (sum / samples, 8.0);
    EXPECT_LT (std::abs (signedSum / samples), 1.0);
    EXPECT_LT (smoothedSum / smoothedCount, 4.0);
}

// A tile of the thumbnail's level that cannot be read: the picture comes
// all the same, with that tile's part drawn as the unreadable hatch, also
// when the picture is turned (as an overview is with its document).
TEST_F (FilmstripTest, APictureWithATileThatCannotBeReadComesWithThatPartHatched)
{
    // 512 x 384 over 64-pixel tiles: the 256 x 192 layer (4 x 3 tiles,
    // merged from the file's 8 x 6) is previewed at 160 x 120. The file's
    // (2, 0) is part of its (1, 0), which covers 40..79 x 0..39 of the picture.
    Document a ({ { 512, 384 } }, 64, "/a.tif");
    ASSERT_TRUE (a.loaded);
    a.loader->failTile ({ 2, 0, 0 });

    ImageViewList list;
    list.setThumbnailSize (160);
    list.setSize (168, 400);
    list.addThumbnail (a.loader.get(), 0, a.view.getChainRoot(), 1, "a.tif");
    list.refreshThumbnail (1);
    ASSERT_TRUE (pollUntilPreview (list, 0));

    const int rowHeight = 184;
    const int width = list.getListBox().getVisibleRowWidth();
    struct Case { int rotation, pictureWidth, pictureHeight; juce::Rectangle<int> hatch; };
    for (const Case c : { Case { 0, 160, 120, { 40, 0, 40, 40 } }, Case { 1, 120, 160, { 80, 40, 40, 40 } } })
    {
        SCOPED_TRACE (c.rotation);
        ImageViewBase& thumbnail = *list.getThumbnail (0);
        if (c.rotation != thumbnail.getRotation())
        {
            thumbnail.setRotation (c.rotation);
            list.refreshThumbnail (1);
            ASSERT_TRUE (pollUntilPreview (list, 0));
        }
        const juce::Image shot = shoot (list);
        const juce::Point<int> picture ((width - c.pictureWidth) / 2, (rowHeight - c.pictureHeight - 24) / 2);
        EXPECT_TRUE (showsHatch (shot, c.hatch + picture));
        // Around it, the picture: neither white nor the hatch's colours.
        int pictured = 0;
        for (const auto& at : { juce::Point<int> (5, 5), { c.pictureWidth - 5, c.pictureHeight - 5 }, { 5, c.pictureHeight - 5 } })
        {
            const Rgb p = pixelAt (shot, picture.x + at.x, picture.y + at.y);
            pictured += (p == Rgb { 255, 255, 255 } || p == hatchColour (0, 0) || p == hatchColour (5, 0)) ? 0 : 1;
        }
        EXPECT_EQ (pictured, 3);
    }
}
