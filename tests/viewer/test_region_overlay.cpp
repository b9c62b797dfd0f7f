// The tiles in which a document draws its regions on worker threads: they
// show, pixel for pixel, what each region painted on its own as a component
// shows, crowded, at every zoom and turn; a change makes stale the tiles it
// touches and no other, and a drawing asked for before a change is never
// shown for it; their memory is bounded as the view's own tiles are; and a
// document that closes stops its work at once.

#include "annotations/AnnotationSet.h"

#include "AnnotationTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace annotationtest;

namespace regionoverlay
{
    // A view whose document draws the regions that are not its children, as
    // the image view's paint does, over nothing or over white.
    //
    // Over nothing a tile holds the pixels its drawing gave, the pixels of
    // each region painting itself but for an edge of a stroke drawn whole
    // (a dashed line) that may differ by one level: its edges are found in
    // the coordinates of the picture drawn into, which are not the same
    // for a tile and for the view (nor for the view scrolled elsewhere on
    // the screen). Over white (as over the slide), where translucent parts
    // of two outlines lie on each other, the tile laid over the ground
    // rounds once where drawing each part on the ground rounds twice.
    struct RegionView : FakeView
    {
        AnnotationSet* document = nullptr;
        bool white = false;
        void paint (juce::Graphics& g) override
        {
            if (white)
                g.fillAll (juce::Colours::white);
            if (document != nullptr)
                document->paintRegions (g, g.getClipBounds());
        }
    };

    // The largest difference of a colour channel between two pictures.
    int largestDifference (const juce::Image& a, const juce::Image& b)
    {
        int largest = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                for (const auto d : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue(),
                                      p.getAlpha() - q.getAlpha() })
                    largest = std::max (largest, std::abs (d));
            }
        return largest;
    }

    using Maker = std::function<qn_ptr<AnnotationPath>()>;

    qn_ptr<AnnotationPath> shape (int32_t type, juce::Rectangle<float> r, juce::Colour colour, bool negative = false)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        juce::Path outline;
        const juce::Point<double> a (r.getX(), r.getY()), b (r.getRight(), r.getBottom());
        if (type == RegionType_Ellipse)
            outline.addEllipse (r);
        else if (type == RegionType_Ruler)
            outline.addLineSegment ({ r.getTopLeft(), r.getBottomRight() }, 1.5f);
        else if (type == RegionType_Arrow)
            outline.addArrow ({ r.getBottomRight(), r.getTopLeft() }, 2.0f, 12.0f, 16.0f);
        else if (type == RegionType_Freehand)
        {
            outline.startNewSubPath (r.getTopLeft());
            outline.lineTo (r.getRight(), r.getCentreY());
            outline.lineTo (r.getCentreX(), r.getBottom());
            outline.lineTo (r.getX(), r.getCentreY() + 1.3f);
        }
        else
            outline.addRectangle (r);
        region->measureRegion ({ a, b }, outline, type, 0.5);
        region->setSelectedAttribute (false);
        if (negative)
            region->getElement()->setAttribute ("NegativeROA", "1");
        region->setLineColor (colour);
        return region;
    }

    // The same regions twice: drawn by a document (in its tiles, the
    // selected one a child of the view) and each a child of a view painting
    // itself, clipped by the toolkit, in document order.
    struct Twins
    {
        RegionView drawnView, ownView;
        AnnotationSet document;
        std::vector<qn_ptr<AnnotationPath>> drawn, own;

        Twins (int imageWidth, int imageHeight, juce::Rectangle<int> viewBounds)
        {
            drawnView.setBounds (viewBounds);
            ownView.setBounds (viewBounds);
            document.setImageSize (imageWidth, imageHeight);
            drawnView.document = &document;
            width = imageWidth;
            height = imageHeight;
        }

        ~Twins()
        {
            document.detachRegions (drawnView, drawnView);
            for (auto& region : own)
            {
                ownView.removeListener (region.get());
                ownView.removeChildComponent (region.get());
            }
        }

        void add (const Maker& make)
        {
            drawn.push_back (make());
            own.push_back (make());
            const auto colour = drawn.back()->getLineColor();
            document.addRegionToCurrentLayer (drawn.back().get());
            drawn.back()->setLineColor (colour);
            auto& mine = *own.back();
            mine.setImageSize (width, height);
            ownView.addListener (&mine);
            ownView.addAndMakeVisible (mine);
            mine.zoomChanged (zoom, zoom);
            mine.rotationChanged (rotation);
        }

        // Shows both, none selected, at a zoom and turn.
        void show (double newZoom, int newRotation)
        {
            zoom = newZoom;
            rotation = newRotation;
            select (-1);
            document.attachRegions (drawnView, drawnView);
            for (auto* view : { &drawnView, &ownView })
            {
                view->notifyZoomChanged (zoom, zoom);
                view->notifyRotationChanged (rotation);
            }
        }

        void select (int index)
        {
            for (auto* list : { &drawn, &own })
            {
                const int32_t id = index >= 0 ? (*list)[size_t (index)]->getRuntimeId() : -1;
                for (auto& region : *list)
                    region->setSelectedById (id);
            }
            document.attachRegions (drawnView, drawnView);
        }

        void change (const std::function<void (AnnotationPath&)>& what, int index)
        {
            what (*drawn[size_t (index)]);
            what (*own[size_t (index)]);
            document.attachRegions (drawnView, drawnView);
        }

        juce::Image drawnImage (juce::Rectangle<int> area)
        {
            EXPECT_TRUE (waitForRegions (document, area));
            return drawnView.createComponentSnapshot (area, true, 1.0f);
        }

        juce::Image ownImage (juce::Rectangle<int> area)
        {
            // The document's children lie over what it draws.
            for (auto* child : drawnView.getChildren())
                for (size_t i = 0; i < drawn.size(); ++i)
                    if (drawn[i].get() == child)
                        own[i]->toFront (false);
            for (auto& region : own)
                region->setPaintingIsUnclipped (false);
            return ownView.createComponentSnapshot (area, true, 1.0f);
        }

        // Alike but for the edges of strokes drawn whole (see RegionView).
        ::testing::AssertionResult alike (juce::Rectangle<int> area)
        {
            const auto got = drawnImage (area);
            const auto expected = ownImage (area);
            if (largestDifference (got, expected) <= 1)
                return ::testing::AssertionSuccess();
            return samePixels (got, expected);
        }

        int width = 0, height = 0;
        double zoom = 100.0;
        int rotation = 0;
    };

    // Three hundred regions of every kind crowded over a 1000 x 800 image,
    // meeting and crossing one another, in three colours; none less than 14
    // pixels across (a region a few screen pixels across is drawn as the
    // blot its line makes there, not as its outline).
    void crowd (Twins& twins, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> x (-20.0f, 1000.0f), y (-20.0f, 800.0f), size (14.0f, 90.0f), fraction (0.0f, 1.0f);
        const juce::Colour colours[] = { juce::Colour (201, 13, 77), juce::Colour (31, 143, 255), juce::Colour (90, 200, 11) };
        const int32_t types[] = { RegionType_Rectangle, RegionType_Ellipse, RegionType_Freehand, RegionType_Ruler, RegionType_Arrow };
        for (int i = 0; i < 300; ++i)
        {
            const juce::Rectangle<float> r (x (random), y (random), size (random), size (random));
            const auto type = types[random() % 5];
            const auto colour = colours[random() % 3];
            const bool negative = fraction (random) < 0.05f;
            twins.add ([=] { return shape (type, r, colour, negative); });
        }
        // An outline over most of the image, kept apart from the grid.
        twins.add ([] { return shape (RegionType_Rectangle, { 3.3f, 4.6f, 990.0f, 780.0f }, juce::Colour (31, 143, 255)); });
    }

    // Regions 160 pixels across every 190 pixels over a 2304 x 2304 image
    // (a region 12 * row + column), in the 81 cells of 256 pixels of its
    // grid, some across two or four, then an outline kept apart from the
    // grid (over more than 64 cells). Shown at 50 %, 1152 x 1152.
    constexpr int latticeSide = 2304;
    void lattice (Twins& twins)
    {
        const int32_t types[] = { RegionType_Rectangle, RegionType_Ellipse, RegionType_Freehand };
        const juce::Colour colours[] = { juce::Colour (201, 13, 77), juce::Colour (31, 143, 255) };
        for (int row = 0; row < 12; ++row)
            for (int column = 0; column < 12; ++column)
            {
                const juce::Rectangle<float> r (10.0f + 190.0f * float (column), 10.0f + 190.0f * float (row), 160.0f, 160.0f);
                const auto type = types[(row + column) % 3];
                const auto colour = colours[(row * 7 + column) % 2];
                twins.add ([=] { return shape (type, r, colour); });
            }
        twins.add ([] { return shape (RegionType_Rectangle, { 3.3f, 4.6f, 2290.0f, 2280.0f }, juce::Colour (90, 200, 11)); });
    }

    // Polls the document as the view does until its overlay has a whole
    // snapshot; the polls it took. Meanwhile nothing is complete and nothing
    // asked of the workers, and the snapshot is the one before.
    int pollUntilWhole (AnnotationSet& document, juce::Rectangle<int> area)
    {
        const auto& overlay = document.getOverlay();
        const auto version = overlay.getSnapshotVersion();
        int polls = 0;
        do
        {
            document.pollRegions (area);
            ++polls;
            if (! overlay.isMakingSnapshot())
                break;
            EXPECT_EQ (overlay.getSnapshotVersion(), version);
            EXPECT_FALSE (overlay.isComplete (area));
            for (const auto& tile : overlay.getTiles())
                EXPECT_FALSE (tile.asked || tile.fresh) << "tile " << tile.column << ", " << tile.row;
        } while (polls < 10000);
        EXPECT_EQ (overlay.getSnapshotVersion(), version + 1);
        return polls;
    }
}

using namespace regionoverlay;

TEST (RegionOverlay, TilesShowWhatEachRegionPaintedOnItsOwnShows)
{
    // At zooms where the lines are three pixels wide and thinner (and no
    // region is a blot), in every turn and with margins.
    Twins twins (1000, 800, { 0, 0, 700, 600 });
    crowd (twins, 3);
    struct Case
    {
        double zoom;
        int rotation;
        juce::Point<int> offset;
    };
    for (const auto& c : { Case { 50.0, 0, {} }, Case { 70.0, 1, { 13, 7 } }, Case { 25.0, 2, { 3, 0 } },
                           Case { 30.0, 3, {} }, Case { 150.0, 0, { 0, 5 } } })
    {
        SCOPED_TRACE ("zoom " + std::to_string (c.zoom) + ", turn " + std::to_string (c.rotation));
        twins.show (c.zoom, c.rotation);
        twins.document.setViewOffset (c.offset.x, c.offset.y);
        for (auto& region : twins.own)
            if (region->setViewOffset (c.offset.x, c.offset.y))
                region->updateBounds();
        const auto all = twins.drawnView.getLocalBounds();
        EXPECT_TRUE (twins.alike (all));

        // Over white, a rounding at most where outlines lie on each other.
        twins.drawnView.white = twins.ownView.white = true;
        EXPECT_LE (largestDifference (twins.drawnImage (all), twins.ownImage (all)), 2);
        twins.drawnView.white = twins.ownView.white = false;
    }
}

TEST (RegionOverlay, TilesOfBlotsShowWhatTheDocumentDrawsAtOnce)
{
    // Seen from far, the regions are the blots their lines make: the tiles
    // show what drawing every region in view at once shows.
    Twins twins (1000, 800, { 0, 0, 300, 300 });
    std::mt19937 random (4);
    std::uniform_real_distribution<float> x (0.0f, 1000.0f), y (0.0f, 800.0f), size (0.5f, 120.0f);
    for (int i = 0; i < 2000; ++i)
    {
        const juce::Rectangle<float> r (x (random), y (random), size (random), size (random));
        const auto colour = i % 3 == 0 ? juce::Colour (201, 13, 77) : juce::Colour (31, 143, 255);
        twins.add ([=] { return shape (RegionType_Ellipse, r, colour); });
    }
    for (const int rotation : { 0, 1 })
    {
        twins.show (3.0, rotation);
        const auto all = twins.drawnView.getLocalBounds();
        const auto tiled = twins.drawnImage (all);
        juce::Image atOnce (juce::Image::ARGB, all.getWidth(), all.getHeight(), true);
        {
            juce::Graphics g (atOnce);
            region_snapshot::Snapshot everyRegion;
            region_snapshot::DrawList draws;
            for (const auto& region : twins.drawn)
            {
                region_snapshot::RegionDraw draw;
                draw.outline = region->getSharedOutline();
                draw.bounds = region->getOutlineBounds();
                draw.order = draws.size();
                draw.type = region->getType();
                draw.colour = region->getLineColor();
                draw.empty = region->isOutlineEmpty();
                draws.push_back (draw);
            }
            everyRegion.large = std::make_shared<const region_snapshot::DrawList> (std::move (draws));
            region_tiles::Layout layout;
            layout.zoom = 3.0;
            layout.rotation = rotation;
            layout.imageWidth = 1000;
            layout.imageHeight = 800;
            region_tiles::paint (g, everyRegion, layout, all);
        }
        EXPECT_TRUE (samePixels (tiled, atOnce)) << "turn " << rotation;
    }
}

TEST (RegionOverlay, AChangeMakesStaleTheTilesItTouchesAndNoOther)
{
    Twins twins (1000, 800, { 0, 0, 1000, 800 });
    crowd (twins, 8);
    twins.show (100.0, 0);
    const auto all = twins.drawnView.getLocalBounds();
    ASSERT_TRUE (twins.alike (all));

    // A region in the middle of a tile, and one across four.
    const auto middle = [] { return shape (RegionType_Ellipse, { 340.0f, 350.0f, 60.0f, 40.0f }, juce::Colour (31, 143, 255)); };
    const auto across = [] { return shape (RegionType_Rectangle, { 230.0f, 490.0f, 60.0f, 60.0f }, juce::Colour (201, 13, 77)); };
    twins.add (middle);
    twins.add (across);
    twins.document.attachRegions (twins.drawnView, twins.drawnView);
    twins.select (-1);
    ASSERT_TRUE (twins.alike (all));
    const int inMiddle = int (twins.drawn.size()) - 2, inFour = int (twins.drawn.size()) - 1;

    struct Change
    {
        const char* what;
        int region;
        std::function<void (AnnotationPath&)> change;
    };
    const Change changes[] = {
        { "recoloured", inMiddle, [] (AnnotationPath& r) { r.setLineColor (juce::Colour (90, 200, 11)); } },
        { "recoloured across four tiles", inFour, [] (AnnotationPath& r) { r.setLineColor (juce::Colour (31, 143, 255)); } },
        { "dashed", inMiddle, [] (AnnotationPath& r) { r.getElement()->setAttribute ("NegativeROA", "1"); } },
        { "moved to the next tile", inMiddle, [] (AnnotationPath& r) {
              juce::Path outline;
              outline.addEllipse (600.0f, 350.0f, 60.0f, 40.0f);
              r.measureRegion ({ { 600.0, 350.0 }, { 660.0, 390.0 } }, outline, RegionType_Ellipse, 0.5);
              r.updateBounds();
          } },
        { "selected", inMiddle, [] (AnnotationPath&) {} },
        { "no longer selected", inMiddle, [] (AnnotationPath&) {} },
        { "renumbered (nothing drawn changes)", inFour, [] (AnnotationPath& r) { r.setIdAttribute (77); } },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        const auto before = twins.ownImage (all);
        const auto boundsThen = twins.drawn[size_t (c.region)]->getOutlineBounds();
        const std::string what (c.what);
        if (what == "selected")
            twins.select (c.region);
        else if (what == "no longer selected")
            twins.select (-1);
        else
            twins.change (c.change, c.region);
        const auto boundsNow = twins.drawn[size_t (c.region)]->getOutlineBounds();

        // The tiles the change made stale, before any is drawn anew (at
        // 100 % and no turn, the view's pixels are the image's).
        twins.document.regionsComplete (all);
        std::vector<juce::Rectangle<int>> stale;
        for (const auto& tile : twins.document.getOverlay().getTiles())
            if (! tile.fresh)
                stale.emplace_back (tile.column * RegionOverlay::tileSize, tile.row * RegionOverlay::tileSize,
                                    RegionOverlay::tileSize, RegionOverlay::tileSize);

        // Every tile whose pixels change is stale; every stale tile lies
        // within a few pixels of where the region was or is.
        juce::Rectangle<int> changed;
        samePixels (twins.ownImage (all), before, &changed);
        const auto nearRegion = boundsThen.getUnion (boundsNow).getSmallestIntegerContainer().expanded (16);
        for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx)
            {
                const juce::Rectangle<int> tile (tx * 256, ty * 256, 256, 256);
                const bool isStale = std::find (stale.begin(), stale.end(), tile) != stale.end();
                if (! changed.isEmpty() && tile.intersects (changed))
                    EXPECT_TRUE (isStale) << tile.toString() << " changed but is not stale";
                if (isStale)
                    EXPECT_TRUE (tile.intersects (nearRegion)) << tile.toString() << " is stale, far from " << nearRegion.toString();
            }
        if (what.find ("nothing") != std::string::npos)
            EXPECT_TRUE (stale.empty());
        else
            EXPECT_FALSE (stale.empty());

        // Drawn anew, the tiles show what the regions show.
        EXPECT_TRUE (twins.alike (all));
    }
}

TEST (RegionOverlay, ADrawingAskedForBeforeAChangeIsNeverShownForIt)
{
    Twins twins (1000, 800, { 0, 0, 1000, 800 });
    crowd (twins, 12);
    const auto inFirstTile = [] { return shape (RegionType_Ellipse, { 100.0f, 100.0f, 60.0f, 40.0f }, juce::Colour (31, 143, 255)); };
    const auto inLastTile = [] { return shape (RegionType_Ellipse, { 900.0f, 700.0f, 60.0f, 40.0f }, juce::Colour (31, 143, 255)); };
    twins.add (inFirstTile);
    twins.add (inLastTile);
    twins.show (100.0, 0);
    const auto all = twins.drawnView.getLocalBounds();
    ASSERT_TRUE (twins.alike (all));
    const int first = int (twins.drawn.size()) - 2, last = int (twins.drawn.size()) - 1;
    const auto tileOf = [] (int x, int y) { return std::make_pair (x / RegionOverlay::tileSize, y / RegionOverlay::tileSize); };
    const auto stateOf = [&] (std::pair<int, int> tile) {
        for (const auto& t : twins.document.getOverlay().getTiles())
            if (t.column == tile.first && t.row == tile.second)
                return t;
        return RegionOverlay::TileState {};
    };

    // Both recoloured: their tiles are asked for anew, and drawn, but not
    // taken yet.
    const auto queue = twins.document.getOverlay().getQueue();
    const auto drawnBefore = queue->tilesDrawn();
    twins.change ([] (AnnotationPath& r) { r.setLineColor (juce::Colour (201, 13, 77)); }, first);
    twins.change ([] (AnnotationPath& r) { r.setLineColor (juce::Colour (201, 13, 77)); }, last);
    twins.document.pollRegions (all);
    size_t asked = 0;
    for (const auto& tile : twins.document.getOverlay().getTiles())
        asked += tile.asked ? 1 : 0;
    ASSERT_GE (asked, 2u);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (queue->tilesDrawn() < drawnBefore + asked && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (1);
    ASSERT_EQ (queue->tilesDrawn(), drawnBefore + asked);

    // The first changes again before they are taken: its tile's drawing is
    // not taken, the other one's is.
    twins.change ([] (AnnotationPath& r) { r.setLineColor (juce::Colour (90, 200, 11)); }, first);
    twins.document.pollRegions (all);
    EXPECT_FALSE (stateOf (tileOf (130, 120)).fresh);
    EXPECT_TRUE (stateOf (tileOf (930, 720)).fresh);

    // What comes next is drawn from the document as it is.
    EXPECT_TRUE (twins.alike (all));
}

TEST (RegionOverlay, ClosingADocumentStopsItsDrawingAtOnce)
{
    // Tiles that take long to draw: two thousand large dashed rings
    // crossing each of them.
    FakeView view;
    view.setBounds (0, 0, 1024, 1024);
    auto document = std::make_unique<AnnotationSet>();
    document->setImageSize (1024, 1024);
    std::mt19937 random (9);
    std::uniform_real_distribution<float> place (0.0f, 300.0f);
    AnnotationLayer layer;
    for (int i = 0; i < 2000; ++i)
        layer.appendRegion (shape (RegionType_Ellipse, { place (random), place (random), 700.0f, 690.0f },
                                   juce::Colour (201, 13, 77), true).get());
    document->getLayers().push_back (std::move (layer));
    document->attachRegions (view, view);
    view.notifyZoomChanged (100.0, 100.0);
    document->pollRegions (view.getLocalBounds());

    const auto queue = document->getOverlay().getQueue();
    auto& workers = region_overlay::Workers::get();
    const auto waitFor = [] (const std::function<bool()>& done) {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while (! done() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (1);
        return done();
    };
    ASSERT_TRUE (waitFor ([&] { return workers.isBusyWith (*queue); }));

    // Closed while its tiles are drawn: the drawing under way stops between
    // two regions, nothing more is drawn to the end, and no worker holds
    // anything of it but the queue the test keeps.
    const auto drawnAtClose = queue->tilesDrawn();
    document->detachRegions (view, view);
    document.reset();
    ASSERT_TRUE (waitFor ([&] { return ! workers.isBusyWith (*queue); }));
    EXPECT_EQ (queue->tilesDrawn(), drawnAtClose);
    EXPECT_GE (queue->tilesStopped(), 1u);
    EXPECT_TRUE (waitFor ([&] { return queue.use_count() == 1; }));
}

TEST (RegionOverlay, TilesFarFromTheScreenGoFarthestFirstOnceTheyHoldTooMuch)
{
    // A rectangle in each tile of a view 8192 pixels square at 100 %.
    FakeView view;
    view.setBounds (0, 0, 8192, 8192);
    AnnotationSet document;
    document.setImageSize (8192, 8192);
    std::vector<qn_ptr<AnnotationPath>> boxes;
    for (int row = 0; row < 32; ++row)
        for (int column = 0; column < 32; ++column)
        {
            boxes.push_back (shape (RegionType_Rectangle, { column * 256.0f + 4.0f, row * 256.0f + 4.0f, 240.0f, 240.0f },
                                    juce::Colour (31, 143, 255)));
            document.addRegionToCurrentLayer (boxes.back().get());
        }
    boxes.back()->setSelectedAttribute (false);
    document.attachRegions (view, view);
    view.notifyZoomChanged (100.0, 100.0);

    // Seen a screen at a time along a diagonal: far more than the bound.
    juce::Rectangle<int> screen;
    for (int step = 0; step < 8; ++step)
    {
        screen = { step * 900, step * 900, 1920, 1080 };
        ASSERT_TRUE (waitForRegions (document, screen));
    }
    const auto& overlay = document.getOverlay();
    ASSERT_GE (overlay.getPixels(), RegionOverlay::mostPixels);
    const auto before = overlay.getTiles();

    document.trimRegions (screen);
    EXPECT_LT (overlay.getPixels(), RegionOverlay::mostPixels);
    const auto after = overlay.getTiles();
    const auto kept = screen.expanded (2 * RegionOverlay::tileSize);
    const auto areaOf = [] (const RegionOverlay::TileState& t) {
        return juce::Rectangle<int> (t.column * 256, t.row * 256, 256, 256);
    };
    const auto has = [] (const std::vector<RegionOverlay::TileState>& tiles, const RegionOverlay::TileState& t) {
        return std::any_of (tiles.begin(), tiles.end(), [&] (const auto& o) { return o.column == t.column && o.row == t.row; });
    };
    double nearestGone = 1.0e30, farthestKept = 0.0;
    for (const auto& tile : before)
    {
        const bool near = areaOf (tile).intersects (kept);
        const double distance = areaOf (tile).getCentre().getDistanceFrom (screen.getCentre());
        if (has (after, tile))
        {
            if (! near)
                farthestKept = std::max (farthestKept, distance);
        }
        else
        {
            EXPECT_FALSE (near) << "a tile near the screen went: " << areaOf (tile).toString();
            nearestGone = std::min (nearestGone, distance);
        }
    }
    EXPECT_LE (farthestKept, nearestGone);
    EXPECT_TRUE (document.regionsComplete (screen));
    document.detachRegions (view, view);
}

TEST (RegionOverlay, AfterAZoomTheTilesOfTheZoomBeforeStandInScaled)
{
    // A rectangle drawn at 50 %, turned a quarter, with margins; those tiles
    // scaled to 100 % (with other margins) put its lines where 100 % draws
    // them, within the blur of scaling.
    region_snapshot::Snapshot snapshot;
    region_snapshot::RegionDraw draw;
    auto outline = std::make_shared<juce::Path>();
    outline->addRectangle (100.0f, 100.0f, 200.0f, 100.0f);
    draw.outline = outline;
    draw.bounds = outline->getBounds();
    draw.type = RegionType_Rectangle;
    draw.colour = juce::Colour (31, 143, 255);
    draw.empty = false;
    snapshot.large = std::make_shared<const region_snapshot::DrawList> (region_snapshot::DrawList { draw });

    const auto layoutAt = [] (double zoom, juce::Point<int> offset) {
        region_tiles::Layout layout;
        layout.zoom = zoom;
        layout.rotation = 1;
        layout.imageWidth = 1000;
        layout.imageHeight = 800;
        layout.offsetX = offset.x;
        layout.offsetY = offset.y;
        return layout;
    };
    region_tiles::Drawn before;
    before.layout = layoutAt (50.0, { 13, 7 });
    for (int y = 0; y < 600; y += 256)
        for (int x = 0; x < 500; x += 256)
            if (auto tile = region_tiles::paintTile (snapshot, before.layout, { x, y, 256, 256 }); tile.image.isValid())
                before.tiles.emplace_back (tile.image, tile.position);
    ASSERT_FALSE (before.tiles.empty());

    const auto now = layoutAt (100.0, { 5, 9 });
    juce::Image scaled (juce::Image::ARGB, 1024, 1024, true), drawn (juce::Image::ARGB, 1024, 1024, true);
    {
        juce::Graphics g (scaled);
        for (int y = 0; y < 1024; y += 256)
            for (int x = 0; x < 1024; x += 256)
                if (auto tile = region_tiles::paintScaled (before, now, { x, y, 256, 256 }); tile.image.isValid())
                    g.drawImageAt (tile.image, tile.position.x, tile.position.y);
        juce::Graphics direct (drawn);
        region_tiles::paint (direct, snapshot, now, drawn.getBounds());
    }
    const auto blueIn = [] (const juce::Image& image) {
        juce::Rectangle<int> blue;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 200 && c.getBlue() > 200 && c.getRed() < 80)
                    blue = blue.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : blue.getUnion ({ x, y, 1, 1 });
        return blue;
    };
    const auto expected = blueIn (drawn), got = blueIn (scaled);
    ASSERT_FALSE (expected.isEmpty());
    EXPECT_NEAR (got.getX(), expected.getX(), 2) << got.toString() << " for " << expected.toString();
    EXPECT_NEAR (got.getY(), expected.getY(), 2) << got.toString() << " for " << expected.toString();
    EXPECT_NEAR (got.getRight(), expected.getRight(), 2) << got.toString() << " for " << expected.toString();
    EXPECT_NEAR (got.getBottom(), expected.getBottom(), 2) << got.toString() << " for " << expected.toString();
}

TEST (RegionOverlay, ASnapshotOfEveryRegionIsMadeASliceAtEachUpdate)
{
    // Under the bound every region is copied in one update, over it a slice
    // of cells at each.
    struct Case
    {
        size_t bound;
        bool severalPolls;
    };
    for (const auto& c : { Case { RegionOverlay::mostCopiesAnUpdate, false }, Case { 12, true } })
    {
        SCOPED_TRACE ("bound " + std::to_string (c.bound));
        Twins twins (latticeSide, latticeSide, { 0, 0, latticeSide / 2, latticeSide / 2 });
        lattice (twins);
        twins.document.getOverlay().setMostCopiesAnUpdate (c.bound);
        twins.show (50.0, 0);
        const auto all = twins.drawnView.getLocalBounds();
        const int polls = pollUntilWhole (twins.document, all);
        if (c.severalPolls)
            EXPECT_GE (polls, 5);
        else
            EXPECT_EQ (polls, 1);
        EXPECT_TRUE (twins.alike (all));
    }
}

TEST (RegionOverlay, ChangesToldWhileTheSnapshotIsMadeAreInIt)
{
    Twins twins (latticeSide, latticeSide, { 0, 0, latticeSide / 2, latticeSide / 2 });
    lattice (twins);
    auto& overlay = twins.document.getOverlay();
    overlay.setMostCopiesAnUpdate (12);
    twins.show (50.0, 0);
    const auto all = twins.drawnView.getLocalBounds();

    // The cells are copied row by row from the top left: after two polls
    // the first is, the last (bottom right) is not.
    twins.document.pollRegions (all);
    twins.document.pollRegions (all);
    ASSERT_TRUE (overlay.isMakingSnapshot());

    const auto at = [] (int row, int column) { return 12 * row + column; };
    const int keptApart = 144;
    const auto recolour = [] (AnnotationPath& r) { r.setLineColor (juce::Colour (90, 200, 11)); };
    const auto moveTo = [] (juce::Rectangle<float> r) {
        return [r] (AnnotationPath& region) {
            juce::Path outline;
            outline.addRectangle (r);
            region.measureRegion ({ { r.getX(), r.getY() }, { r.getRight(), r.getBottom() } }, outline, RegionType_Rectangle, 0.5);
            region.updateBounds();
        };
    };
    // Recoloured in the first cell, in the last and kept apart; moved from
    // the last cells into the first; one added to the first, one to the
    // last.
    twins.change (recolour, at (0, 0));
    twins.change (recolour, at (11, 11));
    twins.change ([] (AnnotationPath& r) { r.setLineColor (juce::Colour (201, 13, 77)); }, keptApart);
    twins.change (moveTo ({ 30.0f, 190.0f, 200.0f, 40.0f }), at (10, 10));
    twins.add ([] { return shape (RegionType_Ellipse, { 60.0f, 30.0f, 150.0f, 100.0f }, juce::Colour (90, 200, 11)); });
    twins.add ([] { return shape (RegionType_Ellipse, { 2100.0f, 2150.0f, 150.0f, 100.0f }, juce::Colour (90, 200, 11)); });
    twins.select (-1);
    ASSERT_TRUE (overlay.isMakingSnapshot());

    pollUntilWhole (twins.document, all);
    EXPECT_TRUE (twins.alike (all));
}

TEST (RegionOverlay, EveryRegionChangedWhileTheSnapshotIsMadeStartsItAgainOverTheTilesThereAre)
{
    // Two layers, the second's regions over the first's.
    Twins twins (latticeSide, latticeSide, { 0, 0, latticeSide / 2, latticeSide / 2 });
    lattice (twins);
    twins.document.addLayer();
    for (int i = 0; i < 5; ++i)
        twins.add ([i] { return shape (RegionType_Ellipse, { 40.0f + 400.0f * float (i), 200.0f + 350.0f * float (i), 300.0f, 250.0f },
                                       juce::Colour (90, 200, 11)); });
    auto& overlay = twins.document.getOverlay();
    overlay.setMostCopiesAnUpdate (12);
    twins.show (50.0, 0);
    const auto all = twins.drawnView.getLocalBounds();
    const int whole = pollUntilWhole (twins.document, all);
    ASSERT_GE (whole, 5);
    ASSERT_TRUE (twins.alike (all));
    const auto shown = twins.drawnView.createComponentSnapshot (all, true, 1.0f);
    const auto rebuilds = twins.document.getRegionIndexRebuilds();

    // The layers reordered: every region changes. While the new snapshot is
    // made the tiles drawn stay on the screen, stale.
    std::swap (twins.document.getLayers().front(), twins.document.getLayers().back());
    twins.document.pollRegions (all);
    ASSERT_TRUE (overlay.isMakingSnapshot());
    EXPECT_EQ (twins.document.getRegionIndexRebuilds(), rebuilds + 1);
    EXPECT_EQ (overlay.getSnapshotVersion(), 1u);
    EXPECT_FALSE (twins.document.regionsComplete (all));
    for (const auto& tile : overlay.getTiles())
        EXPECT_TRUE (tile.hasPicture && ! tile.fresh && ! tile.asked) << "tile " << tile.column << ", " << tile.row;
    EXPECT_TRUE (samePixels (twins.drawnView.createComponentSnapshot (all, true, 1.0f), shown));

    // Back as they were before it is whole: it is made again from the first
    // cell, taking as many polls as the first time.
    ASSERT_TRUE (overlay.isMakingSnapshot());
    std::swap (twins.document.getLayers().front(), twins.document.getLayers().back());
    EXPECT_EQ (pollUntilWhole (twins.document, all), whole);
    EXPECT_EQ (twins.document.getRegionIndexRebuilds(), rebuilds + 2);
    EXPECT_EQ (overlay.getSnapshotVersion(), 2u);
    EXPECT_TRUE (twins.alike (all));
}
