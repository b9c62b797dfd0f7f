// Plain lines of several regions filled together: which regions may join,
// that a joined fill gives exactly the pixels of filling region after
// region, and that a view whose document draws regions of every kind shows,
// repaint after repaint and change after change, exactly what painting each
// region on its own, clipped by the toolkit, shows.

#include "annotations/AnnotationSet.h"
#include "annotations/RegionRunBatch.h"

#include "AnnotationTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace annotationtest;

// Named, as the test sources are compiled together.
namespace plainlines
{
    ::testing::AssertionResult samePixels (const juce::Image& got, const juce::Image& expected)
    {
        if (got.getBounds() != expected.getBounds())
            return ::testing::AssertionFailure() << "sizes differ";
        int differing = 0;
        juce::String first;
        for (int y = 0; y < got.getHeight(); ++y)
            for (int x = 0; x < got.getWidth(); ++x)
                if (got.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
                {
                    if (differing++ == 0)
                        first << "(" << x << ", " << y << ") is " << got.getPixelAt (x, y).toDisplayString (true)
                              << ", expected " << expected.getPixelAt (x, y).toDisplayString (true);
                    }
        if (differing == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << differing << " pixels differ, first " << first;
    }

    // Runs kept for whatever draw paints in opaque white.
    void keep (RegionStrokeCache& runs, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& draw)
    {
        static uint32_t shapes = 0;
        runs.make ({ ++shapes, {}, 3.0f, 0 }, area, draw);
    }

    // Colours whose half tint over themselves is not themselves again: a
    // half run filled once too often shows.
    const juce::Colour wine (201, 13, 77), sky (31, 143, 255);
}

using namespace plainlines;

TEST (RegionRunBatch, AJoinedFillGivesThePixelsOfFillingRegionAfterRegion)
{
    // Outlines at fractional places (so that they have half runs), each in
    // coordinates of its own placed on a small canvas, crowded so that they
    // meet, in three colours.
    std::mt19937 random (23);
    std::uniform_real_distribution<float> corner (4.0f, 8.0f), size (6.0f, 40.0f);
    std::uniform_int_distribution<int> place (0, 90);
    const juce::Colour colours[] = { wine, sky, wine, juce::Colour (90, 200, 11) };
    int joined = 0, refused = 0;
    for (int round = 0; round < 12; ++round)
    {
        constexpr int count = 40;
        std::vector<RegionStrokeCache> runs (count);
        std::vector<juce::Point<int>> offsets;
        std::vector<juce::Colour> colourOf;
        for (int i = 0; i < count; ++i)
        {
            const juce::Rectangle<float> box (corner (random), corner (random), size (random), size (random));
            const bool elliptic = (random() & 1) != 0;
            keep (runs[size_t (i)], box.expanded (3.0f).getSmallestIntegerContainer(), [&] (juce::Graphics& g)
            {
                juce::Path p;
                if (elliptic)
                    p.addEllipse (box);
                else
                    p.addRectangle (box);
                g.strokePath (p, juce::PathStrokeType (3.0f));
            });
            offsets.push_back ({ place (random), place (random) });
            colourOf.push_back (colours[random() % 4]);
        }

        juce::Image oneByOne (juce::Image::ARGB, 140, 140, true), together (juce::Image::ARGB, 140, 140, true);
        for (auto* image : { &oneByOne, &together })
            juce::Graphics (*image).fillAll (juce::Colour (120, 131, 140));
        {
            juce::Graphics g (oneByOne);
            for (int i = 0; i < count; ++i)
            {
                const juce::Graphics::ScopedSaveState saved (g);
                g.setOrigin (offsets[size_t (i)]);
                runs[size_t (i)].fill (g, colourOf[size_t (i)]);
            }
        }
        {
            // Joined greedily, as the regions are; the batch is filled at the
            // first region's place.
            juce::Graphics g (together);
            RegionRunBatch batch;
            int first = 0;
            auto fillBatch = [&]
            {
                const juce::Graphics::ScopedSaveState saved (g);
                g.setOrigin (offsets[size_t (first)]);
                batch.fill (g);
                joined += batch.size() > 1 ? 1 : 0;
            };
            batch.begin (runs[0], colourOf[0]);
            for (int i = 1; i < count; ++i)
            {
                const auto offset = offsets[size_t (i)] - offsets[size_t (first)];
                if (batch.canTake (runs[size_t (i)], offset, colourOf[size_t (i)]))
                {
                    batch.take (runs[size_t (i)], offset, colourOf[size_t (i)]);
                    continue;
                }
                ++refused;
                fillBatch();
                first = i;
                batch.begin (runs[size_t (i)], colourOf[size_t (i)]);
            }
            fillBatch();
        }
        EXPECT_TRUE (samePixels (together, oneByOne)) << "round " << round;
    }
    // Both ways were taken.
    EXPECT_GT (joined, 12);
    EXPECT_GT (refused, 12);
}

TEST (RegionRunBatch, WhatMayJoin)
{
    // A bar of whole pixels, and a bar of half pixels (two columns half
    // covered) beside a line of whole ones.
    RegionStrokeCache whole, half;
    keep (whole, { 0, 0, 12, 14 }, [] (juce::Graphics& g) { g.fillRect (juce::Rectangle<float> (2.0f, 2.0f, 3.0f, 10.0f)); });
    keep (half, { 0, 0, 12, 14 }, [] (juce::Graphics& g) { g.fillRect (juce::Rectangle<float> (2.5f, 2.0f, 1.0f, 10.0f)); });
    ASSERT_FALSE (whole.getWholeRuns().isEmpty());
    ASSERT_TRUE (whole.getHalfRuns().isEmpty());
    ASSERT_FALSE (half.getHalfRuns().isEmpty());
    ASSERT_TRUE (half.getWholeRuns().isEmpty());

    struct Case
    {
        const char* what;
        const RegionStrokeCache* earlier;
        const RegionStrokeCache* later;
        juce::Point<int> offset;
        juce::Colour laterColour;
        bool joins;
    };
    const Case cases[] = {
        { "a whole run over an earlier half one", &half, &whole, { 0, 0 }, wine, false },
        { "a half run over an earlier whole one", &whole, &half, { 0, 0 }, wine, true },
        { "whole over whole", &whole, &whole, { 1, 3 }, wine, true },
        { "half over half", &half, &half, { 0, 2 }, wine, true },
        { "beside, not on it", &half, &whole, { 2, 0 }, wine, true },
        { "another colour on it", &whole, &whole, { 1, 3 }, sky, false },
        { "another colour beside it", &whole, &half, { 4, 0 }, sky, true },
        { "a colour that is not opaque", &whole, &whole, { 20, 0 }, wine.withAlpha (0.5f), false },
    };
    for (const auto& c : cases)
    {
        RegionRunBatch batch;
        batch.begin (*c.earlier, wine);
        EXPECT_EQ (batch.canTake (*c.later, c.offset, c.laterColour), c.joins) << c.what;
    }

    // A batch holds a bounded number of regions.
    RegionRunBatch batch;
    batch.begin (whole, wine);
    for (int i = 1; i < RegionRunBatch::mostRegions; ++i)
    {
        ASSERT_TRUE (batch.canTake (whole, { 0, i * 16 }, wine));
        batch.take (whole, { 0, i * 16 }, wine);
    }
    EXPECT_FALSE (batch.canTake (whole, { 0, -16 }, wine));
}

TEST (RegionRunBatch, NewRunsOrPlacesAreJoinedAgain)
{
    RegionStrokeCache a, b;
    keep (a, { 0, 0, 20, 20 }, [] (juce::Graphics& g) { g.fillRect (juce::Rectangle<float> (2.0f, 2.0f, 3.0f, 10.0f)); });
    keep (b, { 0, 0, 20, 20 }, [] (juce::Graphics& g) { g.fillRect (juce::Rectangle<float> (2.0f, 2.0f, 10.0f, 3.0f)); });

    auto paint = [] (RegionRunBatch& batch, const RegionStrokeCache& first, const RegionStrokeCache& second,
                     juce::Point<int> offset)
    {
        juce::Image image (juce::Image::ARGB, 60, 60, true);
        juce::Graphics g (image);
        batch.begin (first, wine);
        if (batch.canTake (second, offset, wine))
            batch.take (second, offset, wine);
        batch.fill (g);
        return image;
    };
    auto expected = [] (const RegionStrokeCache& first, const RegionStrokeCache& second, juce::Point<int> offset)
    {
        juce::Image image (juce::Image::ARGB, 60, 60, true);
        juce::Graphics g (image);
        first.fill (g, wine);
        g.setOrigin (offset);
        second.fill (g, wine);
        return image;
    };

    RegionRunBatch batch;
    EXPECT_TRUE (samePixels (paint (batch, a, b, { 20, 0 }), expected (a, b, { 20, 0 })));
    EXPECT_TRUE (samePixels (paint (batch, a, b, { 20, 0 }), expected (a, b, { 20, 0 }))) << "kept";
    EXPECT_TRUE (samePixels (paint (batch, a, b, { 30, 25 }), expected (a, b, { 30, 25 }))) << "moved";
    keep (b, { 0, 0, 20, 20 }, [] (juce::Graphics& g) { g.fillRect (juce::Rectangle<float> (5.0f, 5.0f, 3.0f, 3.0f)); });
    EXPECT_TRUE (samePixels (paint (batch, a, b, { 30, 25 }), expected (a, b, { 30, 25 }))) << "new runs";
    EXPECT_TRUE (samePixels (paint (batch, b, a, { 30, 25 }), expected (b, a, { 30, 25 }))) << "other order";
}

namespace plainlines
{
    // A white view whose document draws the regions that are not its
    // children and their labels, as the image view's paint does.
    struct WhiteView : FakeView
    {
        AnnotationSet* document = nullptr;
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::white);
            if (document != nullptr)
            {
                document->paintRegions (g, g.getClipBounds());
                document->paintLabels (g, g.getClipBounds());
            }
        }
    };

    qn_ptr<AnnotationPath> makeRegion (int32_t type, std::vector<AnnotationPath::Vertex> points, juce::Colour colour)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        const auto a = points.front(), b = points.back();
        const auto f = [] (double v) { return static_cast<float> (v); };
        juce::Path outline;
        if (type == RegionType_Freehand)
        {
            outline.startNewSubPath (f (a.x), f (a.y));
            for (const auto& p : points)
                outline.lineTo (f (p.x), f (p.y));
        }
        else if (type == RegionType_Ellipse)
            outline.addEllipse (f (a.x), f (a.y), f (b.x - a.x), f (b.y - a.y));
        else if (type == RegionType_Ruler)
            outline.addLineSegment ({ f (a.x), f (a.y), f (b.x), f (b.y) }, 1.5f);
        else if (type == RegionType_Arrow)
            outline.addArrow ({ f (b.x), f (b.y), f (a.x), f (a.y) }, 2.0f, 30.0f, 40.0f);
        else
            outline.addRectangle (f (a.x), f (a.y), f (b.x - a.x), f (b.y - a.y));
        region->measureRegion (points, outline, type, 0.5);
        region->setSelectedAttribute (false);
        region->setLineColor (colour);
        return region;
    }

    std::vector<AnnotationPath::Vertex> ring (double cx, double cy, double r)
    {
        std::vector<AnnotationPath::Vertex> points;
        for (int k = 0; k <= 36; ++k)
        {
            const double a = k * juce::MathConstants<double>::twoPi / 36.0;
            points.push_back ({ cx + r * (1.0 + 0.2 * std::sin (3 * a)) * std::cos (a), cy + r * std::sin (a) });
        }
        return points;
    }

    // Regions of every kind over a 1000 x 800 image on a 500 x 400 view, in
    // the order they are drawn: rows of plain ones of two colours and a
    // ruler, apart; a labelled one among them; plain ones of one colour
    // whose whole runs lie on half ones, and of two colours crossing; a
    // selected one, a dashed one, and one whose label reaches above it.
    // Either in a document that draws them and their labels (the one child
    // of the view being the selected one), or each a child of the view
    // painting itself and its label editor, clipped by the toolkit.
    struct Scene
    {
        WhiteView view;
        AnnotationSet document;
        const bool drawnByDocument;
        std::vector<qn_ptr<AnnotationPath>> regions;

        explicit Scene (bool byDocument) : drawnByDocument (byDocument)
        {
            view.setBounds (0, 0, 500, 400);
            const auto add = [this] (int32_t type, std::vector<AnnotationPath::Vertex> points, juce::Colour colour)
            {
                regions.push_back (makeRegion (type, std::move (points), colour));
                return regions.back().get();
            };
            add (RegionType_Freehand, ring (100.0, 120.0, 50.0), wine);
            add (RegionType_Rectangle, { { 200.3, 60.7 }, { 320.3, 180.7 } }, wine);
            add (RegionType_Ellipse, { { 350.6, 60.2 }, { 470.6, 180.2 } }, sky);
            add (RegionType_Ruler, { { 500.0, 70.0 }, { 640.0, 190.0 } }, wine);
            add (RegionType_Arrow, { { 680.0, 60.0 }, { 800.0, 180.0 } }, wine);
            add (RegionType_Rectangle, { { 830.5, 60.5 }, { 960.5, 180.5 } }, wine);

            add (RegionType_Rectangle, { { 60.3, 250.3 }, { 200.3, 400.3 } }, wine);
            add (RegionType_Freehand, ring (300.0, 330.0, 60.0), sky);
            add (RegionType_Rectangle, { { 400.7, 260.7 }, { 540.7, 400.7 } }, wine);
            add (RegionType_Rectangle, { { 600.5, 250.5 }, { 740.5, 380.5 } }, wine)->setText ("mitosis");
            add (RegionType_Rectangle, { { 800.2, 260.2 }, { 950.2, 410.2 } }, wine);

            add (RegionType_Rectangle, { { 100.3, 470.3 }, { 300.3, 600.3 } }, wine);
            add (RegionType_Rectangle, { { 102.1, 472.1 }, { 298.1, 598.1 } }, wine);
            add (RegionType_Ellipse, { { 200.0, 500.0 }, { 400.0, 620.0 } }, sky);
            add (RegionType_Freehand, ring (550.0, 540.0, 60.0), wine);
            add (RegionType_Rectangle, { { 700.2, 480.2 }, { 880.2, 600.2 } }, wine)
                ->getElement()->setAttribute ("NegativeROA", "1");

            add (RegionType_Arrow, { { 100.0, 700.0 }, { 400.0, 702.0 } }, sky)->setText ("flat");
            add (RegionType_Rectangle, { { 500.4, 650.6 }, { 640.4, 770.6 } }, wine);
            add (RegionType_Freehand, ring (800.0, 710.0, 60.0), wine);

            if (drawnByDocument)
            {
                document.setImageSize (1000, 800);
                for (auto& region : regions)
                {
                    const auto colour = region->getLineColor();
                    document.addRegionToCurrentLayer (region.get());
                    region->setLineColor (colour);
                }
                view.document = &document;
                document.attachRegions (view, view);
            }
            else
            {
                for (auto& region : regions)
                {
                    region->setImageSize (1000, 800);
                    view.addListener (region.get());
                    view.addAndMakeVisible (region.get());
                }
            }
            select (14);
            view.notifyZoomChanged (50.0, 50.0);
        }

        ~Scene()
        {
            if (drawnByDocument)
                document.detachRegions (view, view);
            for (auto& region : regions)
            {
                view.removeListener (region.get());
                view.removeChildComponent (region.get());
            }
        }

        // Every region hears of the selection; the document then puts the
        // selected one on the view.
        void select (int index)
        {
            const int32_t id = index >= 0 ? regions[static_cast<size_t> (index)]->getRuntimeId() : -1;
            for (auto& region : regions)
                region->setSelectedById (id);
            updated();
        }

        void updated()
        {
            if (drawnByDocument)
                document.attachRegions (view, view);
        }
    };

    // The scene as its document draws it, and as each region painted on its
    // own, clipped by the toolkit, shows it: two scenes changed alike.
    struct TwoScenes
    {
        Scene shown { true }, oneByOne { false };

        void change (const std::function<void (Scene&)>& what)
        {
            what (shown);
            what (oneByOne);
        }

        ::testing::AssertionResult alike (juce::Rectangle<int> area)
        {
            // The labels the document draws lie over every outline, and its
            // children (the selected region) over what it draws: the same
            // regions go on top of the others, in the same order.
            for (size_t i = 0; i < shown.regions.size(); ++i)
                if (shown.regions[i]->hasText() && shown.regions[i]->getParentComponent() == nullptr)
                    oneByOne.regions[i]->toFront (false);
            for (auto* child : shown.view.getChildren())
                for (size_t i = 0; i < shown.regions.size(); ++i)
                    if (shown.regions[i].get() == child)
                        oneByOne.regions[i]->toFront (false);
            for (auto& region : oneByOne.regions)
                region->setPaintingIsUnclipped (false);
            return samePixels (shown.view.createComponentSnapshot (area, true, 1.0f),
                               oneByOne.view.createComponentSnapshot (area, true, 1.0f));
        }

        ::testing::AssertionResult alike()
        {
            // The whole view, and parts of it that cut through regions (the
            // second leaves out the first of a row, the third lies within
            // one region), and the whole view again: a change comes between
            // two paints of all of it.
            const auto all = shown.view.getLocalBounds();
            for (const auto area : { all, juce::Rectangle<int> (250, 25, 120, 50), juce::Rectangle<int> (120, 40, 20, 20),
                                     juce::Rectangle<int> (20, 250, 300, 40), juce::Rectangle<int> (300, 150, 7, 200), all })
                if (auto result = alike (area); ! result)
                    return result << " in " << area.toString();
            return ::testing::AssertionSuccess();
        }
    };
}

TEST (RegionPlainLines, AViewShowsWhatEachRegionPaintedOnItsOwnShows)
{
    TwoScenes scenes;
    EXPECT_TRUE (scenes.alike()) << "first paint";
    EXPECT_TRUE (scenes.alike()) << "from the kept runs";

    const std::vector<std::pair<const char*, std::function<void (Scene&)>>> changes {
        { "zoomed out", [] (Scene& s) { s.view.notifyZoomChanged (25.0, 25.0); } },
        { "zoomed in", [] (Scene& s) { s.view.notifyZoomChanged (70.0, 70.0); } },
        { "turned", [] (Scene& s) { s.view.notifyZoomChanged (50.0, 50.0); s.view.notifyRotationChanged (1); } },
        { "turned back", [] (Scene& s) { s.view.notifyRotationChanged (0); } },
        { "moved", [] (Scene& s)
          {
              if (s.drawnByDocument)
                  s.document.setViewOffset (13, 7);
              else
                  for (auto& region : s.regions)
                      if (region->setViewOffset (13, 7))
                          region->updateBounds();
          } },
        { "another selected", [] (Scene& s) { s.select (8); } },
        { "none selected", [] (Scene& s) { s.select (-1); } },
        { "labelled", [] (Scene& s) { s.regions[2]->setText ("note"); s.updated(); } },
        { "label emptied", [] (Scene& s) { s.regions[9]->setText (""); s.updated(); } },
        { "reshaped", [] (Scene& s)
          {
              juce::Path outline;
              outline.addRectangle (410.5f, 250.5f, 60.0f, 40.0f);
              s.regions[4]->measureRegion ({ { 410.5, 250.5 }, { 470.5, 290.5 } }, outline, RegionType_Rectangle, 0.5);
              s.regions[4]->updateBounds();
          } },
        { "recoloured", [] (Scene& s) { s.regions[5]->setLineColor (sky); } },
    };
    for (const auto& [what, change] : changes)
    {
        scenes.change (change);
        EXPECT_TRUE (scenes.alike()) << what;
    }
}
