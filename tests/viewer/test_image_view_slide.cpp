// A real slide opened in a view, polled until complete and painted, against
// independent readers of the same region: OpenSlide at full resolution in
// every orientation, and vips' 2 x 2 shrink for the layer that only merging
// fills; the scale a view takes from a scanner's description or from the
// file's resolution tags.

#include "ViewTestUtils.h"

#include "support/TestFiles.h"
#include "views/ZoomControlLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using namespace viewtest;

namespace
{
    struct RgbPicture
    {
        int width = 0, height = 0;
        std::vector<uint8_t> bytes;
        const uint8_t* at (int x, int y) const { return bytes.data() + (size_t (y) * size_t (width) + size_t (x)) * 3; }
    };

    // A PNG written by a tool, read back as packed RGB.
    bool readPng (const std::string& png, int width, int height, RgbPicture& out)
    {
        const std::string raw = png + ".rgb";
        if (testfiles::run ("convert " + testfiles::shellQuote (png) + " -alpha off -depth 8 " + testfiles::shellQuote ("rgb:" + raw)) != 0)
            return false;
        out.width = width;
        out.height = height;
        out.bytes = testfiles::readFile (raw);
        return out.bytes.size() == size_t (width) * size_t (height) * 3;
    }

    // The slide opened through a link with a ".tif" name, as the viewer opens it.
    std::string linkedSlide (const std::string& dir)
    {
        const std::string link = dir + "/cmu-1-small-region.tif";
        return symlink ((testfiles::slidesDir() + "/cmu-1-small-region.svs").c_str(), link.c_str()) == 0 ? link : std::string();
    }

    class SlideViewTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };
}

TEST_F (SlideViewTest, PaintedViewEqualsOpenSlideInEveryOrientation)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-write-png");
    REQUIRE_TOOL ("convert");
    const std::string dir = testfiles::makeTempDir ("slideview");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    ASSERT_EQ (testfiles::run ("openslide-write-png " + testfiles::shellQuote (slide) + " 0 0 0 2220 2967 "
                               + testfiles::shellQuote (dir + "/all.png")), 0);
    RgbPicture reference;
    ASSERT_TRUE (readPng (dir + "/all.png", 2220, 2967, reference));

    const std::string path = linkedSlide (dir);
    ASSERT_FALSE (path.empty());
    ProbeView view;
    ASSERT_TRUE (view.load (path, 0, 4000, 4000));     // one file level: full resolution at 100 %
    ASSERT_EQ (view.getDisplayedLayer(), view.getChainRoot());

    for (int rotation = 0; rotation < 4; ++rotation)
    {
        SCOPED_TRACE (testing::Message() << "rotation " << rotation);
        view.applyRotation (rotation);
        ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds(), 60000));
        const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
        const int w = shot.getWidth(), h = shot.getHeight();
        ASSERT_EQ (w, rotation % 2 ? 2967 : 2220);
        ASSERT_EQ (h, rotation % 2 ? 2220 : 2967);

        const juce::Image::BitmapData bits (shot, juce::Image::BitmapData::readOnly);
        int64_t differing = 0;
        // The outermost ring is the view's 1-pixel frame.
        for (int Y = 1; Y < h - 1; ++Y)
            for (int X = 1; X < w - 1; ++X)
            {
                int x = X, y = Y;
                switch (rotation)
                {
                    case 1: x = Y; y = 2967 - 1 - X; break;
                    case 2: x = 2220 - 1 - X; y = 2967 - 1 - Y; break;
                    case 3: x = 2220 - 1 - Y; y = X; break;
                    default: break;
                }
                const juce::Colour ours = bits.getPixelColour (X, Y);
                const uint8_t* theirs = reference.at (x, y);
                if (ours.getRed() != theirs[0] || ours.getGreen() != theirs[1] || ours.getBlue() != theirs[2])
                    ++differing;
            }
        EXPECT_EQ (differing, 0);
    }
}

TEST_F (SlideViewTest, MergedLayerAgreesWithVipsShrink)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("convert");
    const std::string dir = testfiles::makeTempDir ("slidemerge");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    ASSERT_EQ (testfiles::run ("vips shrink " + testfiles::shellQuote (slide) + " " + testfiles::shellQuote (dir + "/half.png") + " 2 2"), 0);
    RgbPicture reference;
    ASSERT_TRUE (readPng (dir + "/half.png", 1110, 1484, reference));

    const std::string path = linkedSlide (dir);
    ASSERT_FALSE (path.empty());
    ImageView view;
    ASSERT_TRUE (view.load (path, 0, 4000, 4000));
    for (int step = 0; step < 3; ++step)
        view.zoomOut();                                 // 84, 66, then the coarser layer at 100
    int w = 0, h = 0;
    view.getDisplayedLayer()->getSize (w, h);
    ASSERT_EQ (w, 1110);
    ASSERT_EQ (h, 1483);
    ASSERT_EQ (view.getInLevelZoom(), 100);
    ASSERT_FALSE (view.getDisplayedLayer()->hasThread());

    ASSERT_TRUE (pollUntilComplete (view, view.getLocalBounds(), 60000));
    const juce::Image shot = view.createComponentSnapshot (view.getLocalBounds());
    const juce::Image::BitmapData bits (shot, juce::Image::BitmapData::readOnly);

    // Mean absolute difference per channel, over the whole and over each
    // 120 x 120 block (the frame left out).
    double total[3] = { 0, 0, 0 };
    int64_t count = 0;
    double worstBlock = 0;
    for (int by = 0; by < h; by += 120)
        for (int bx = 0; bx < w; bx += 120)
        {
            double block[3] = { 0, 0, 0 };
            int64_t n = 0;
            for (int y = std::max (1, by); y < std::min (h - 1, by + 120); ++y)
                for (int x = std::max (1, bx); x < std::min (w - 1, bx + 120); ++x)
                {
                    const juce::Colour ours = bits.getPixelColour (x, y);
                    const uint8_t* theirs = reference.at (x, y);
                    const int d[3] = { std::abs (ours.getRed() - theirs[0]), std::abs (ours.getGreen() - theirs[1]),
                                       std::abs (ours.getBlue() - theirs[2]) };
                    for (int c = 0; c < 3; ++c)
                    {
                        block[c] += d[c];
                        total[c] += d[c];
                    }
                    ++n;
                }
            for (int c = 0; c < 3 && n > 0; ++c)
                worstBlock = std::max (worstBlock, block[c] / double (n));
            count += n;
        }
    for (int c = 0; c < 3; ++c)
        EXPECT_LE (total[c] / double (count), 1.0) << "channel " << c;
    EXPECT_LE (worstBlock, 3.0);
    std::printf ("merged layer against vips shrink: mean %.2f %.2f %.2f, worst 120 x 120 block %.2f\n",
                 total[0] / double (count), total[1] / double (count), total[2] / double (count), worstBlock);
}

TEST_F (SlideViewTest, MicronsPerPixelAsOpenSlideReportsThem)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("openslide-show-properties");
    std::string properties;
    ASSERT_EQ (testfiles::run ("openslide-show-properties " + testfiles::shellQuote (testfiles::slidesDir() + "/cmu-1-small-region.svs"),
                               &properties), 0);
    const size_t at = properties.find ("openslide.mpp-x: '");
    ASSERT_NE (at, std::string::npos);
    double expected = 0;
    ASSERT_TRUE (parsePositiveNumber (properties.substr (at + 18), expected));

    const std::string path = linkedSlide (testfiles::makeTempDir ("mpp"));
    ImageView view;
    ASSERT_TRUE (view.load (path, 0, 1000, 1000));
    EXPECT_DOUBLE_EQ (view.getMicronsPerPixel(), expected);
    EXPECT_DOUBLE_EQ (view.getMicronsPerPixel(), 0.499);
    EXPECT_FALSE (view.getSlideMicronsPerPixel().fallback);
}

// A plain tiled TIFF without a scanner's description: its resolution tags
// give the scale, per centimetre (the real slide, whose tags OpenSlide
// reads back) or per inch (vips's copy written so), and the zoom label
// reads the magnification they stand for.
TEST_F (SlideViewTest, PlainTiffScaleComesFromItsResolutionTags)
{
    REQUIRE_TOOL ("vips");
    const std::string dir = testfiles::makeTempDir ("tags");
    struct Case { std::string path; double micronsPerPixel; };
    std::vector<Case> cases;

    if (testfiles::slidesForCheck() && testfiles::toolForCheck ("openslide-show-properties"))
    {
        const std::string slide = testfiles::slidesDir() + "/cmu-1-pyramid.tif";
        std::string properties;
        ASSERT_EQ (testfiles::run ("openslide-show-properties " + testfiles::shellQuote (slide), &properties), 0);
        ASSERT_NE (properties.find ("tiff.ResolutionUnit: 'centimeter'"), std::string::npos);
        const size_t at = properties.find ("tiff.XResolution: '");
        ASSERT_NE (at, std::string::npos);
        double perCentimetre = 0;
        ASSERT_TRUE (parsePositiveNumber (properties.substr (at + 19), perCentimetre));
        cases.push_back ({ slide, 10000.0 / perCentimetre });
    }

    // 2004.008 pixels per millimetre, written per inch and per centimetre.
    const auto q = testfiles::shellQuote;
    ASSERT_EQ (testfiles::run ("vips black " + q (dir + "/b.v") + " 700 500 --bands 3"), 0);
    for (const char* unit : { "inch", "cm" })
    {
        const std::string path = dir + "/" + unit + ".tif";
        ASSERT_EQ (testfiles::run ("vips tiffsave " + q (dir + "/b.v") + " " + q (path) + " --tile --pyramid --compression jpeg"
                                   + " --tile-width 256 --tile-height 256 --xres 2004.008 --yres 2004.008 --resunit " + unit), 0);
        cases.push_back ({ path, 1000.0 / 2004.008 });
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.path);
        ImageView view;
        ASSERT_TRUE (view.load (c.path, 0, 1000, 1000));
        EXPECT_FALSE (view.getSlideMicronsPerPixel().fallback);
        EXPECT_NEAR (view.getMicronsPerPixel(), c.micronsPerPixel, 1e-6);
        EXPECT_NEAR (view.getMicronsPerPixel(), 0.499, 5e-6);
        EXPECT_EQ (ZoomControlLogic::labelText (100.0, view.getMicronsPerPixel()), "20.04X");
        EXPECT_EQ (ZoomControlLogic::labelText (50.0, view.getMicronsPerPixel()), "10.02X");
    }
}
