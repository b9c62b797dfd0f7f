// A real slide opened in a view, polled until complete and painted, against
// independent readers of the same region: OpenSlide at full resolution in
// every orientation, and vips' 2 x 2 shrink for the layer that only merging
// fills; the one scale a view and everything around it take from a
// scanner's description or from the file's resolution tags.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "dialogs/FilePropertyRows.h"
#include "support/TestFiles.h"
#include "views/MyViewport.h"
#include "views/StatusBarComp.h"
#include "views/ZoomControl.h"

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

// One scale, the same in every place, whatever the unit: the zoom label, the
// status bar, the properties window, the ruler and the microns per pixel a
// new annotation file records all read one slide alike, whether its scale
// comes from resolution tags per centimetre or per inch or from a scanner's
// description; a slide without a scale (no tags, or an image tool's 72 dpi)
// shows no magnification anywhere and measures with the default. Aperio's
// named objective (AppMag) is the magnification the bar and the properties
// show, its MPP the scale. The real pyramid's tags are checked against
// OpenSlide's reading of them.
TEST_F (SlideViewTest, OneScaleReadsTheSameEverywhereWhateverTheUnit)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffset");
    const std::string dir = testfiles::makeTempDir ("scale");
    const auto q = testfiles::shellQuote;
    ASSERT_EQ (testfiles::run ("vips black " + q (dir + "/b.v") + " 700 500 --bands 3"), 0);

    struct Case
    {
        std::string name;
        std::string path;
        double micronsPerPixel;       // 0: no scale
        std::string label;            // the zoom label at 100 %
        std::string bar;              // the status bar's zoom field at 100 %
        std::string properties;       // the "Magnification" row (six digits), "" for none
    };
    std::vector<Case> cases;
    // Pixels per millimetre as vips takes them, written in either unit;
    // then ImageDescription and the resolution tags as tiffset sets them
    // (one tag a run).
    const auto make = [&] (const std::string& name, const std::string& pixelsPerMillimetre, const char* unit,
                           const std::vector<std::string>& tiffsetRuns = {}) {
        const std::string path = dir + "/" + name + ".tif";
        if (testfiles::run ("vips tiffsave " + q (dir + "/b.v") + " " + q (path) + " --tile --pyramid --compression jpeg"
                            + " --tile-width 256 --tile-height 256 --xres " + pixelsPerMillimetre + " --yres " + pixelsPerMillimetre
                            + " --resunit " + unit) != 0)
            return std::string();
        for (const std::string& arguments : tiffsetRuns)
            if (testfiles::run ("tiffset " + arguments + " " + q (path)) != 0)
                return std::string();
        return path;
    };
    // vips writes the resolution as a single-precision rational.
    const double mpp0499 = 1000.0 / 2004.008;
    cases.push_back ({ "per centimetre", make ("cm", "4000", "cm"), 0.25, "40.00X", "100% (40X)", "40X" });
    cases.push_back ({ "per inch", make ("inch", "4000", "inch"), 0.25, "40.00X", "100% (40X)", "40X" });
    cases.push_back ({ "0.499 per centimetre", make ("cm499", "2004.008", "cm"), mpp0499, "20.04X", "100% (20.0X)", "20.0401X" });
    cases.push_back ({ "0.499 per inch", make ("inch499", "2004.008", "inch"), mpp0499, "20.04X", "100% (20.0X)", "20.0401X" });
    cases.push_back ({ "an image tool's 72 dpi", make ("dpi72", "2.834645669", "inch"), 0, "100.00%", "100%", "" });
    cases.push_back ({ "no resolution tags", make ("none", "4000", "cm", { "-u 282", "-u 283", "-u 296" }), 0, "100.00%", "100%", "" });
    cases.push_back ({ "a scanner's description over 72 dpi", make ("described", "2.834645669", "inch", { "-s 270 " + q ("Scanner|Resolution = 0.25 um|x") }),
                       0.25, "40.00X", "100% (40X)", "40X" });
    cases.push_back ({ "Aperio's objective and MPP", make ("aperio", "4000", "cm", { "-s 270 " + q ("Aperio Image|AppMag = 20|MPP = 0.4990") }),
                       0.499, "20.04X", "100% (20X)", "20X" });

    if (testfiles::slidesForCheck() && testfiles::toolForCheck ("openslide-show-properties"))
    {
        const std::string slide = testfiles::slidesDir() + "/cmu-1-pyramid.tif";
        std::string properties;
        ASSERT_EQ (testfiles::run ("openslide-show-properties " + q (slide), &properties), 0);
        ASSERT_NE (properties.find ("tiff.ResolutionUnit: 'centimeter'"), std::string::npos);
        const size_t at = properties.find ("tiff.XResolution: '");
        ASSERT_NE (at, std::string::npos);
        double perCentimetre = 0;
        ASSERT_TRUE (parsePositiveNumber (properties.substr (at + 19), perCentimetre));
        cases.push_back ({ "cmu-1-pyramid", slide, 10000.0 / perCentimetre, "20.04X", "100% (20.0X)", "20.0401X" });
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_FALSE (c.path.empty());
        viewportfakes::PartsGuard parts;
        MyViewport viewport ("scale", 0);
        viewport.setSize (800, 600);
        auto owned = std::make_unique<ImageView>();
        ASSERT_TRUE (owned->load (c.path, 0, 800, 600));
        ImageView& view = *owned;
        viewport.attachView (std::move (owned));

        // The zoom label, moved off and back to 100 %.
        auto& control = dynamic_cast<ZoomControl&> (viewport.getZoomControl());
        control.getSlider().setValue (50.0, juce::sendNotificationSync);
        control.getSlider().setValue (100.0, juce::sendNotificationSync);
        ASSERT_EQ (view.getZoomPercent(), 100.0);
        EXPECT_EQ (control.getLabel().getText(), juce::String (c.label));

        // The status bar.
        StatusBarComp bar;
        viewport.setStatusBar (&bar);
        EXPECT_EQ (bar.getFieldText (2), juce::String (c.bar));

        // The properties window's rows.
        const ImageFacts facts = gatherImageFacts (*view.getLoader(), 0);
        const auto rows = buildPropertyRows (c.path, facts, false, std::locale::classic(),
                                             [] (const std::string& text) { return float (text.size()) * 7.0f; });
        std::string magnificationRow;
        for (const PropertyRow& row : rows)
            if (row.label == "Magnification")
                magnificationRow = row.value;
        EXPECT_EQ (magnificationRow, c.properties);

        // The ruler measures with the scale, or in pixels only without one;
        // a new annotation file records the scale, or 0.
        EXPECT_NEAR (view.getMicronsPerPixel(), c.micronsPerPixel, 1e-7);
        viewport.setTool (RegionType_Ruler);
        view.mouseDown (viewportfakes::mouseEvent (view, viewport.getViewPositionX() + 100, viewport.getViewPositionY() + 100,
                                                   viewportfakes::left));
        ASSERT_FALSE (parts.toolRequests.empty());
        EXPECT_EQ (parts.toolRequests.back().first, RegionType_Ruler);
        EXPECT_DOUBLE_EQ (parts.toolRequests.back().second, view.getMicronsPerPixel());
        view.mouseUp (viewportfakes::mouseEvent (view, viewport.getViewPositionX() + 100, viewport.getViewPositionY() + 100));
        const std::string saved = view.getAnnotationDocument().getMicronsPerPixelText().toStdString();
        if (c.micronsPerPixel > 0)
        {
            double recorded = 0;
            ASSERT_TRUE (parsePositiveNumber (saved, recorded)) << saved;
            EXPECT_NEAR (recorded, view.getMicronsPerPixel(), 1e-9);
        }
        else
            EXPECT_EQ (saved, "0");

        viewport.setStatusBar (nullptr);
        viewport.attachView (nullptr);
    }
}
