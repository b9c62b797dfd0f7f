// A region's line kept as pixel runs between repaints: the runs are exactly
// the pixels whose coverage lies in their range, a repaint shows the
// stroke's coverage rounded to none, half or whole, and after any change of
// zoom, rotation, layout or shape it draws the new line, never the kept one.

#include "annotations/AnnotationSet.h"
#include "annotations/RegionStrokeCache.h"

#include "AnnotationTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace annotationtest;

namespace
{
    // Whether every pixel of the mask whose value lies in [lowest, highest)
    // is covered by exactly one rectangle of the list, and every other pixel
    // by none.
    ::testing::AssertionResult coversExactly (const juce::RectangleList<int>& runs, const juce::Image& mask, int lowest = 128,
                                              int highest = 256)
    {
        std::vector<int> hits (size_t (mask.getWidth() * mask.getHeight()), 0);
        for (const auto& r : runs)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                {
                    if (x < 0 || y < 0 || x >= mask.getWidth() || y >= mask.getHeight())
                        return ::testing::AssertionFailure() << "a run leaves the mask at " << x << ", " << y;
                    ++hits[size_t (y * mask.getWidth() + x)];
                }
        for (int y = 0; y < mask.getHeight(); ++y)
            for (int x = 0; x < mask.getWidth(); ++x)
            {
                const int value = mask.getPixelAt (x, y).getAlpha();
                const int expected = value >= lowest && value < highest ? 1 : 0;
                if (hits[size_t (y * mask.getWidth() + x)] != expected)
                    return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " (" << value << ") is covered "
                                                         << hits[size_t (y * mask.getWidth() + x)] << " times";
            }
        return ::testing::AssertionSuccess();
    }

    juce::Image maskOf (int width, int height, const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Image mask (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        draw (g);
        return mask;
    }

    // A white parent for one region, announcing zoom and rotation as the view does.
    struct WhiteView : FakeView
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
    };

    const juce::Colour lineColour (200, 0, 0);
    const juce::Colour rulerGrey (64, 64, 64);

    // How much of each pixel of the view the region's line covers when the
    // toolkit strokes it at the current layout, shifted as the kept runs
    // are (alpha of a mask), as far as the region's bounds reach: what a
    // repaint must follow.
    juce::Image strokedDirectly (AnnotationPath& region, juce::Rectangle<int> viewBounds)
    {
        const auto [transform, scale] = region.getDisplayTransform();
        const auto b = region.getOutline().getBoundsTransformed (transform);
        const auto placed = transform.translated (8.0f - b.getX(), 8.0f - b.getY())
                                .translated (region.getPosition().toFloat());
        juce::Image coverage (juce::Image::SingleChannel, viewBounds.getWidth(), viewBounds.getHeight(), true,
                              juce::SoftwareImageType());
        juce::Graphics g (coverage);
        g.reduceClipRegion (region.getBounds());
        g.addTransform (juce::AffineTransform::translation (RegionStrokeCache::tieShift, RegionStrokeCache::tieShift));
        region.drawRegion (g, placed, lineColour, scale);
        return coverage;
    }

    bool near (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
            && std::abs (a.getBlue() - b.getBlue()) <= 2;
    }

    // The repaint shows each pixel as the direct stroke covers it, rounded
    // to none, half or whole: the background, the line's colour at half its
    // opacity over it, or the line's colour; a half-covered pixel may also
    // be rounded to whole or none (from 128 on, or below). A coverage within
    // 1/255 of a rounding step may show either side of it.
    ::testing::AssertionResult repaintMatchesTheStroke (WhiteView& view, AnnotationPath& region)
    {
        const auto shot = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
        const auto coverage = strokedDirectly (region, view.getLocalBounds());
        const juce::Colour line = region.getType() == RegionType_Ruler ? rulerGrey : lineColour;
        const juce::Colour halfLine = juce::Colours::white.overlaidWith (line.withMultipliedAlpha (0.5f));
        int lined = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
            {
                const int covered = coverage.getPixelAt (x, y).getAlpha();
                const auto got = shot.getPixelAt (x, y);
                auto shows = [&] (int level) { return near (got, level == 0 ? juce::Colours::white : level == 1 ? halfLine : line); };
                auto levelOf = [] (int c) { return c >= RegionStrokeCache::wholeFrom ? 2 : c >= RegionStrokeCache::halfFrom ? 1 : 0; };
                // A half pixel may also be rounded to a whole one or none.
                const bool halfCovered = levelOf (covered) == 1;
                if (! shows (levelOf (covered)) && ! shows (levelOf (covered - 1)) && ! shows (levelOf (covered + 1))
                    && ! (halfCovered && shows (covered >= 128 ? 2 : 0)))
                    return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " is " << got.toDisplayString (false)
                                                         << " where the stroke covers " << covered << "/255";
                lined += covered >= RegionStrokeCache::wholeFrom ? 1 : 0;
            }
        if (lined == 0)
            return ::testing::AssertionFailure() << "nothing drawn";
        return ::testing::AssertionSuccess();
    }
}

TEST (RegionStrokeCache, RunsAreThePixelsOfTheirCoverageAndStraightPartsAreOneRectangle)
{
    // Noise of every level, with a fixed seed.
    std::mt19937 random (11);
    for (int round = 0; round < 20; ++round)
    {
        juce::Image noise (juce::Image::SingleChannel, 37, 23, true, juce::SoftwareImageType());
        {
            juce::Image::BitmapData pixels (noise, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < noise.getHeight(); ++y)
                for (int x = 0; x < noise.getWidth(); ++x)
                    *pixels.getPixelPointer (x, y) = static_cast<uint8_t> (random() & 255);
        }
        EXPECT_TRUE (coversExactly (RegionStrokeCache::runsOf (noise, {}), noise)) << "round " << round;
        EXPECT_TRUE (coversExactly (RegionStrokeCache::runsOf (noise, {}, RegionStrokeCache::halfFrom, RegionStrokeCache::wholeFrom),
                                    noise, RegionStrokeCache::halfFrom, RegionStrokeCache::wholeFrom)) << "round " << round;
    }

    // Shapes the regions draw: a ring, a slanted thick line, nothing.
    const auto ring = maskOf (60, 50, [] (juce::Graphics& g)
    {
        juce::Path ellipse;
        ellipse.addEllipse (5.3f, 4.7f, 48.0f, 40.0f);
        g.strokePath (ellipse, juce::PathStrokeType (3.0f));
    });
    EXPECT_TRUE (coversExactly (RegionStrokeCache::runsOf (ring, {}), ring));
    const auto slant = maskOf (50, 50, [] (juce::Graphics& g) { g.drawLine (3.0f, 4.0f, 44.0f, 47.0f, 1.5f); });
    EXPECT_TRUE (coversExactly (RegionStrokeCache::runsOf (slant, {}), slant));
    EXPECT_TRUE (RegionStrokeCache::runsOf (juce::Image (juce::Image::SingleChannel, 10, 10, true), {}).isEmpty());

    // Rounding: half pixels stay half along a straight edge; alone they
    // become whole (from 128) or go.
    {
        juce::Image mask (juce::Image::SingleChannel, 12, 10, true, juce::SoftwareImageType());
        juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readWrite);
        for (int y = 1; y < 9; ++y)
        {
            *pixels.getPixelPointer (2, y) = 100;   // a half column beside
            *pixels.getPixelPointer (3, y) = 230;   // a whole one
        }
        *pixels.getPixelPointer (8, 2) = 150;       // lone pixels
        *pixels.getPixelPointer (8, 6) = 100;
        *pixels.getPixelPointer (10, 6) = 40;
        RegionStrokeCache::roundCoverage (mask);
        EXPECT_EQ (*pixels.getPixelPointer (2, 4), 128);
        EXPECT_EQ (*pixels.getPixelPointer (3, 4), 255);
        EXPECT_EQ (*pixels.getPixelPointer (8, 2), 255);
        EXPECT_EQ (*pixels.getPixelPointer (8, 6), 0);
        EXPECT_EQ (*pixels.getPixelPointer (10, 6), 0);
        EXPECT_EQ (*pixels.getPixelPointer (0, 0), 0);
    }

    // A vertical bar 3 wide and 40 high is one rectangle, placed at the origin given.
    const auto bar = maskOf (20, 50, [] (juce::Graphics& g) { g.fillRect (5, 4, 3, 40); });
    const auto runs = RegionStrokeCache::runsOf (bar, { 100, 200 });
    ASSERT_EQ (runs.getNumRectangles(), 1);
    EXPECT_EQ (runs.getRectangle (0), juce::Rectangle<int> (105, 204, 3, 40));
}

TEST (RegionStrokeCache, ARepaintDrawsTheLineOfTheCurrentLayoutAndShape)
{
    // A freehand ring, a rectangle, an ellipse, a ruler and an arrow of a
    // 2000 x 1500 image, on a 500 x 400 view.
    auto freehand = [] (double cx, double cy, double r)
    {
        std::vector<AnnotationPath::Vertex> points;
        juce::Path outline;
        for (int k = 0; k <= 40; ++k)
        {
            const double a = k * juce::MathConstants<double>::twoPi / 40.0;
            const double q = r * (0.85 + 0.15 * std::sin (3 * a));
            points.push_back ({ cx + q * std::cos (a), cy + q * std::sin (a) });
            if (k == 0)
                outline.startNewSubPath (float (points.back().x), float (points.back().y));
            else
                outline.lineTo (float (points.back().x), float (points.back().y));
        }
        return std::make_pair (points, outline);
    };
    struct Shape { const char* what; int32_t type; std::vector<AnnotationPath::Vertex> points; juce::Path outline; };
    std::vector<Shape> shapes;
    {
        auto [points, outline] = freehand (400.0, 300.0, 150.0);
        shapes.push_back ({ "freehand", RegionType_Freehand, points, outline });
    }
    {
        juce::Path rectangle;
        rectangle.addRectangle (700.0f, 200.0f, 400.0f, 320.0f);
        shapes.push_back ({ "rectangle", RegionType_Rectangle, { { 700, 200 }, { 1100, 520 } }, rectangle });
    }
    {
        juce::Path ellipse;
        ellipse.addEllipse (1200.3f, 600.7f, 350.0f, 210.0f);
        shapes.push_back ({ "ellipse", RegionType_Ellipse, { { 1200.3, 600.7 }, { 1550.3, 810.7 } }, ellipse });
    }
    {
        juce::Path ruler;
        ruler.addLineSegment ({ 300.0f, 900.0f, 1000.0f, 1200.0f }, 1.5f);
        shapes.push_back ({ "ruler", RegionType_Ruler, { { 300, 900 }, { 1000, 1200 } }, ruler });
    }
    {
        juce::Path arrow;
        arrow.addArrow ({ 1700.0f, 1300.0f, 1300.0f, 1000.0f }, 2.0f, 75.0f, 100.0f);
        shapes.push_back ({ "arrow", RegionType_Arrow, { { 1300, 1000 }, { 1700, 1300 } }, arrow });
    }

    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.what);
        WhiteView view;
        view.setBounds (0, 0, 500, 400);
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        ASSERT_TRUE (region->measureRegion (shape.points, shape.outline, shape.type, 0.5));
        region->setSelectedAttribute (false);
        region->setLineColor (lineColour);
        region->setImageSize (2000, 1500);
        view.addListener (region.get());
        view.addAndMakeVisible (region.get());

        view.notifyZoomChanged (25.0, 25.0);
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "first paint";
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "repainted from the kept runs";

        // Far out the line is thinner; in, thicker and elsewhere.
        view.notifyZoomChanged (12.5, 12.5);
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "zoomed out";
        view.notifyZoomChanged (25.0, 25.0);
        view.notifyRotationChanged (1);
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "turned a quarter";
        view.notifyRotationChanged (2);
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "turned a half";

        // Moved within the view (its margins changed).
        region->setViewOffset (17, 9);
        region->updateBounds();
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "moved";

        // A new shape of the same size at the same place: the new line.
        auto moved = shape.outline;
        moved.applyTransform (juce::AffineTransform::translation (40.0f, 24.0f));
        auto points = shape.points;
        for (auto& p : points)
            p = { p.x + 40.0, p.y + 24.0 };
        ASSERT_TRUE (region->measureRegion (points, moved, shape.type, 0.5));
        region->updateBounds();
        EXPECT_TRUE (repaintMatchesTheStroke (view, *region)) << "reshaped";

        view.removeListener (region.get());
        view.removeChildComponent (region.get());
    }
}
