// A part of the painted image copied into a pixel buffer (the clipboard's
// road): a real slide against OpenSlide's rendering of the same region, and
// the blocking reads on the message thread while the tile workers read the
// same chain.

#include "ViewTestUtils.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace viewtest;

namespace
{
    class ViewRenderTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    Rgb containerPixel (imageContainer& c, int x, int y)
    {
        const uint8_t* p = c.peekData() + ptrdiff_t (y) * c.getStep() + ptrdiff_t (x) * 3;
        return { p[2], p[1], p[0] };
    }
}

TEST_F (ViewRenderTest, VisibleAreaOfASlideEqualsOpenSlide)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-write-png");
    REQUIRE_TOOL ("convert");
    const std::string dir = testfiles::makeTempDir ("render");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    const std::string link = dir + "/cmu-1-small-region.tif";
    ASSERT_EQ (symlink (slide.c_str(), link.c_str()), 0);

    ImageView view;
    ASSERT_TRUE (view.load (link, 0, 4000, 4000));
    ASSERT_EQ (view.getInLevelZoom(), 100);
    ASSERT_EQ (view.getDisplayedLayer(), view.getChainRoot());

    // Part of the area is already shown (its entries are used), the rest is read.
    ASSERT_TRUE (pollUntilComplete (view, { 300, 500, 250, 250 }));

    const juce::Rectangle<int> area (317, 491, 700, 600);
    auto container = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (view.renderToContainer (area, container.get()));
    ASSERT_EQ (container->getWidth(), 700);
    ASSERT_EQ (container->getHeight(), 600);

    const std::string png = dir + "/region.png", raw = dir + "/region.rgb";
    ASSERT_EQ (testfiles::run ("openslide-write-png " + testfiles::shellQuote (slide) + " 317 491 0 700 600 " + testfiles::shellQuote (png)), 0);
    ASSERT_EQ (testfiles::run ("convert " + testfiles::shellQuote (png) + " -alpha off -depth 8 " + testfiles::shellQuote ("rgb:" + raw)), 0);
    const std::vector<uint8_t> reference = testfiles::readFile (raw);
    ASSERT_EQ (reference.size(), size_t (700 * 600 * 3));

    int64_t differing = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 700; ++x)
        {
            const uint8_t* r = reference.data() + (size_t (y) * 700 + size_t (x)) * 3;
            if (! (containerPixel (*container, x, y) == Rgb { r[0], r[1], r[2] }))
                ++differing;
        }
    EXPECT_EQ (differing, 0);
}

TEST_F (ViewRenderTest, BlockingReadsWhileTheWorkersReadTheSameChain)
{
    auto loader = makeLoader ({ { 2048, 1536 }, { 512, 384 } }, 256);
    loader->setReadDelay (1);
    ImageView view;
    ASSERT_TRUE (view.loadFromLoader (loader.get(), "/p.tif", 4000, 4000));
    ASSERT_EQ (view.getDisplayedLayer(), view.getChainRoot());

    for (int rotation : { 0, 1 })
    {
        view.setRotation (rotation);
        // The workers get every tile to read; the copy reads them here meanwhile.
        view.pollView (view.getLocalBounds());
        auto container = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (view.renderToContainer (view.getLocalBounds(), container.get()));
        for (int y = 5; y < container->getHeight(); y += 97)
            for (int x = 5; x < container->getWidth(); x += 89)
            {
                const int ix = rotation == 1 ? y : x;
                const int iy = rotation == 1 ? 1535 - x : y;
                ASSERT_EQ (containerPixel (*container, x, y), fakeColour (ix / 256, iy / 256, 0)) << x << "," << y;
            }
    }
    // Closed while the workers may still be reading.
    view.pollView (view.getLocalBounds());
    view.closeImage();
}
