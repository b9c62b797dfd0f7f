// The viewport commands on real documents: a pyramid written by vips opened
// in the main window as the application makes it, its commands invoked
// through the window's command manager, and the view they reach checked
// directly (zoom limits, raw layers and their tick, tile labels, smoothing).

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "support/TestFiles.h"
#include "views/MyViewport.h"
#include "CommandTestTarget.h"
#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"

#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

namespace
{
    namespace C = ViewerCommandId;

    struct Viewer
    {
        // Gives the window's content a fixed size, so the viewport area that the tests poll and
        // snapshot is known.
        Viewer() { window.getMainContent()->setSize (1200, 900); }

        // Drives the window's timer callback twice by hand instead of waiting for a real timer.
        // Each test calls this once, after opening a file and before reading the view.
        void settle()
        {
            window.timerCallback (2);
            window.timerCallback (2);
        }

        MainComponent& panel() { return *window.getPanel(); }
        // The first document's viewport, or null when there is none; view() checks for that null.
        MyViewport* viewport() { return ViewportHolder::viewportOf (panel().getDocument (0)); }
        ImageView* view() { return viewport() != nullptr ? viewport()->getView() : nullptr; }
        // Goes through the command manager, as a menu or key would; passing false for asynchronous
        // means the command has run when this returns.
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }

        // The flags come from the panel on every call, so they always reflect the panel's current
        // state.
        juce::ApplicationCommandInfo info (int id)
        {
            juce::ApplicationCommandInfo i (id);
            panel().getCommandInfo (id, i);
            return i;
        }
        bool isActive (int id) { return (info (id).flags & juce::ApplicationCommandInfo::isDisabled) == 0; }
        bool isTicked (int id) { return (info (id).flags & juce::ApplicationCommandInfo::isTicked) != 0; }

        // Walks the nine raw-layer ids, which this loop requires to be consecutive from
        // viewRawLayer1 to viewRawLayer9.
        std::vector<int> tickedRawLayers()
        {
            std::vector<int> ticked;
            for (int id = C::viewRawLayer1; id <= C::viewRawLayer9; ++id)
                if (isTicked (id))
                    ticked.push_back (id);
            return ticked;
        }

        // Returns (0, 0) when the view shows no layer.
        juce::Point<int> displayedSize()
        {
            int w = 0, h = 0;
            if (auto* layer = view()->getDisplayedLayer())
                layer->getSize (w, h);
            return { w, h };
        }

        // Returns what viewtest::pollUntilComplete reports for the viewport's visible area,
        // waiting at most ms milliseconds (20 seconds by default).
        bool pollVisible (int ms = 20000)
        {
            return viewtest::pollUntilComplete (*view(), viewport()->getViewArea(), ms);
        }

        // Members are built in declaration order, so the scripted dialogs exist before the window
        // and are destroyed after it.
        ScriptedDialogs dialogs;
        MainAppWindow window;
    };

    // An LZW pyramid of exactly three levels (1000 x 800, 500 x 400,
    // 250 x 200 in 256-pixel tiles), with the sizes libtiff reads.
    std::string makeThreeLevelPyramid (const std::string& dir, std::vector<juce::Point<int>>& levels)
    {
        const auto path = dir + "/three-levels.tif";
        const auto q = [] (const std::string& s) { return testfiles::shellQuote (s); };
        // Noise is made, scaled and offset per band into 8-bit values, then saved as a tiled
        // pyramid. If any step fails, the path comes back empty, and REQUIRE_THREE_LEVELS rejects
        // it.
        if (testfiles::run ("vips gaussnoise " + q (dir + "/n.v") + " 1000 800 --mean 128 --sigma 40"
                            " && vips linear " + q (dir + "/n.v") + " " + q (dir + "/c.v") + " '1 0.7 0.5' '0 30 60' --uchar"
                            " && vips tiffsave " + q (dir + "/c.v") + " " + q (path)
                            + " --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 >/dev/null 2>&1") != 0)
            return {};
        std::string out;
        if (testfiles::run ("tiffinfo " + q (path) + " 2>/dev/null", &out) != 0)
            return {};
        static const std::regex size ("Image Width: (\\d+) Image Length: (\\d+)");
        // Each width and length match adds one level, in the order tiffinfo prints the
        // directories.
        for (std::sregex_iterator it (out.begin(), out.end(), size), end; it != end; ++it)
            levels.emplace_back (std::stoi ((*it)[1]), std::stoi ((*it)[2]));
        return path;
    }

    struct Fixture
    {
        std::string path;
        std::vector<juce::Point<int>> levels;
    };

    const Fixture& threeLevels()
    {
        // Built once by a static initialiser, so every test shares the same file and level list; a
        // failed build stays failed for all of them.
        static const Fixture fixture = [] {
            Fixture f;
            f.path = makeThreeLevelPyramid (testfiles::makeTempDir ("commands"), f.levels);
            return f;
        }();
        return fixture;
    }

// After the REQUIRE_TOOL checks, fails unless exactly the three expected sizes were read, so tests
// may index levels 0 to 2.
#define REQUIRE_THREE_LEVELS()                                                                  \
    REQUIRE_TOOL ("vips");                                                                      \
    REQUIRE_TOOL ("tiffinfo");                                                                  \
    ASSERT_FALSE (threeLevels().path.empty());                                                  \
    ASSERT_EQ (threeLevels().levels,                                                            \
               (std::vector<juce::Point<int>> { { 1000, 800 }, { 500, 400 }, { 250, 200 } }))
}

TEST (CommandsOnViews, ZoomStopsAtThreeHundredOnTheFinestAndAtTheCoarsestLevel)
{
    REQUIRE_THREE_LEVELS();
    Viewer v;
    ASSERT_TRUE (v.panel().openFile (threeLevels().path));
    v.settle();
    auto* view = v.view();
    ASSERT_NE (view, nullptr);

    // The state the conditions read follows the view's own answers.
    EXPECT_EQ (v.panel().getCommandState().canZoomIn, view->canZoomIn());
    EXPECT_EQ (v.panel().getCommandState().canZoomOut, view->canZoomOut());

    // In, as long as Zoom In is enabled: it ends at 300 % of the finest layer.
    int steps = 0;
    // The steps count caps the loop at 40 invocations, so a command that never becomes disabled
    // cannot hang the test.
    while (v.isActive (C::zoomIn) && steps++ < 40)
        ASSERT_TRUE (v.invoke (C::zoomIn));
    // The loop ending means the finest layer is shown, since that layer has no finer one.
    EXPECT_EQ (view->getDisplayedLayer()->getFiner(), nullptr);
    EXPECT_EQ (view->getInLevelZoom(), 300);
    EXPECT_FALSE (view->canZoomIn());
    EXPECT_TRUE (v.isActive (C::zoomOut));
    // A disabled command invoked all the same changes nothing.
    v.panel().perform (juce::ApplicationCommandTarget::InvocationInfo (C::zoomIn));
    // The panel's perform was reached past the disabled flag, yet the view still stops at 300.
    EXPECT_EQ (view->getInLevelZoom(), 300);

    // Out, as long as Zoom Out is enabled: it ends on the coarsest layer at
    // 100 % or less.
    steps = 0;
    while (v.isActive (C::zoomOut) && steps++ < 40)
        ASSERT_TRUE (v.invoke (C::zoomOut));
    EXPECT_EQ (view->getDisplayedLayer()->getCoarser(), nullptr);
    // Only an upper bound is checked, since the coarsest layer may end at 100 or below.
    EXPECT_LE (view->getInLevelZoom(), 100);
    EXPECT_FALSE (view->canZoomOut());
    EXPECT_TRUE (v.isActive (C::zoomIn));

    // One step in from there enables Zoom Out again.
    ASSERT_TRUE (v.invoke (C::zoomIn));
    EXPECT_TRUE (v.isActive (C::zoomOut));
}

TEST (CommandsOnViews, RawLayerCommandsShowTheFileLevelAndTickIt)
{
    REQUIRE_THREE_LEVELS();
    const auto& levels = threeLevels().levels;
    Viewer v;
    ASSERT_TRUE (v.panel().openFile (threeLevels().path));
    v.settle();

    // The order 2, 0, 1 moves first to a finer layer and then to a coarser one, so each direction
    // is exercised.
    for (int index : { 2, 0, 1 })
    {
        SCOPED_TRACE (index);
        // Index 0 is the file's first, full-size level.
        ASSERT_TRUE (v.invoke (C::viewRawLayer1 + index));
        // Each raw layer is shown at 100 % with exactly its file size, and only its own command is
        // ticked.
        EXPECT_EQ (v.displayedSize(), levels[size_t (index)]);
        EXPECT_EQ (v.view()->getInLevelZoom(), 100);
        EXPECT_EQ (v.panel().getCommandState().currentRawLayer, index);
        EXPECT_EQ (v.tickedRawLayers(), std::vector<int> { C::viewRawLayer1 + index });
    }

    // Level 3 of the file is shown; the file has no fourth to ninth level:
    // those commands change nothing.
    ASSERT_TRUE (v.invoke (C::viewRawLayer3));
    // The position is recorded so the test can show that the out-of-range commands do not scroll
    // either.
    const auto position = v.viewport()->getViewPosition();
    for (int id : { C::viewRawLayer4, C::viewRawLayer9 })
    {
        SCOPED_TRACE (id);
        // The invocation still returns true: the command is handled, but it has no level to show.
        EXPECT_TRUE (v.invoke (id));
        EXPECT_EQ (v.displayedSize(), levels[2]);
        EXPECT_EQ (v.view()->getInLevelZoom(), 100);
        EXPECT_EQ (v.viewport()->getViewPosition(), position);
        EXPECT_EQ (v.tickedRawLayers(), std::vector<int> { C::viewRawLayer3 });
    }
}

TEST (CommandsOnViews, ALayerOnlyHalvingMakesTicksNoRawLayer)
{
    REQUIRE_SLIDES();
    // One file level of 2220 x 2967: every coarser layer is made by halving it.
    const auto dir = testfiles::makeTempDir ("halved");
    const auto link = dir + "/cmu-1-small-region.tif";
    // symlink returns 0 on success; the slide itself is not copied.
    ASSERT_EQ (::symlink ((testfiles::slidesDir() + "/cmu-1-small-region.svs").c_str(), link.c_str()), 0);
    Viewer v;
    ASSERT_TRUE (v.panel().openFile (link));
    v.settle();

    ASSERT_TRUE (v.invoke (C::viewRawLayer1));
    EXPECT_EQ (v.displayedSize(), juce::Point<int> (2220, 2967));
    EXPECT_EQ (v.tickedRawLayers(), std::vector<int> { C::viewRawLayer1 });
    // The file has only one level, so layer 2 has no file level and the display stays at 2220 x
    // 2967.
    ASSERT_TRUE (v.invoke (C::viewRawLayer2));
    EXPECT_EQ (v.displayedSize(), juce::Point<int> (2220, 2967));

    // Zooms out until the displayed layer changes, for at most 10 steps.
    for (int steps = 0; v.displayedSize() == juce::Point<int> (2220, 2967) && steps < 10; ++steps)
        ASSERT_TRUE (v.invoke (C::zoomOut));
    // The halved layer is 2220 / 2 = 1110 by 2967 / 2 = 1483, using integer division.
    EXPECT_EQ (v.displayedSize(), juce::Point<int> (1110, 1483));
    // No file level backs this layer, so currentRawLayer is -1 and no raw-layer command is ticked.
    EXPECT_EQ (v.panel().getCommandState().currentRawLayer, -1);
    EXPECT_TRUE (v.tickedRawLayers().empty());
}

TEST (CommandsOnViews, LabelTilesEmptiesTheTileMapAndSmoothingReachesTheView)
{
    REQUIRE_THREE_LEVELS();
    Viewer v;
    ASSERT_TRUE (v.panel().openFile (threeLevels().path));
    v.settle();
    auto* view = v.view();
    ASSERT_TRUE (v.pollVisible());

    // Counts only tile-map entries that hold a real image; placeholders are left out.
    const auto renderedTiles = [view]
    {
        int n = 0;
        for (const auto& entry : view->getTileMap())
            n += entry.second.hasImage() && ! entry.second.placeholder ? 1 : 0;
        return n;
    };
    ASSERT_GT (renderedTiles(), 0);
    // Snapshot of the visible area before labelling, compared pixel by pixel below.
    const juce::Image before = view->createComponentSnapshot (v.viewport()->getViewArea());

    // Labels on: no rendered tile is left; they come back drawn with labels.
    ASSERT_TRUE (v.invoke (C::labelTiles));
    EXPECT_TRUE (view->getTileLabels());
    // Turning labels on drops every rendered tile at once; the next poll draws them again with
    // labels.
    EXPECT_EQ (renderedTiles(), 0);
    ASSERT_TRUE (v.pollVisible());
    EXPECT_GT (renderedTiles(), 0);
    const juce::Image labelled = view->createComponentSnapshot (v.viewport()->getViewArea());
    int changed = 0;
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            changed += before.getPixelAt (x, y) != labelled.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 0);

    // And off again.
    ASSERT_TRUE (v.invoke (C::labelTiles));
    EXPECT_FALSE (view->getTileLabels());
    // Turning labels off discards the labelled tiles in the same way.
    EXPECT_EQ (renderedTiles(), 0);

    // Smoothing, on a magnified view: the viewport's flag, the view's, the
    // tick, and the pixels drawn again.
    while (v.isActive (C::zoomIn))
        ASSERT_TRUE (v.invoke (C::zoomIn));
    ASSERT_EQ (view->getInLevelZoom(), 300);
    ASSERT_TRUE (v.pollVisible());
    const juce::Image smooth = view->createComponentSnapshot (v.viewport()->getViewArea());
    // Smoothing starts on, and the viewport flag, the view flag and the tick all agree before the
    // toggle.
    ASSERT_TRUE (v.viewport()->getSmoothZoom());
    ASSERT_TRUE (view->isSmoothMagnified());
    EXPECT_TRUE (v.isTicked (C::smoothMagnifiedPixels));

    ASSERT_TRUE (v.invoke (C::smoothMagnifiedPixels));
    EXPECT_FALSE (v.viewport()->getSmoothZoom());
    EXPECT_FALSE (view->isSmoothMagnified());
    EXPECT_FALSE (v.isTicked (C::smoothMagnifiedPixels));
    ASSERT_TRUE (v.pollVisible());
    const juce::Image blocky = view->createComponentSnapshot (v.viewport()->getViewArea());
    changed = 0;
    for (int y = 0; y < smooth.getHeight(); ++y)
        for (int x = 0; x < smooth.getWidth(); ++x)
            changed += smooth.getPixelAt (x, y) != blocky.getPixelAt (x, y) ? 1 : 0;
    // Blocky magnification must change more than a quarter of the snapshot's pixels.
    EXPECT_GT (changed, smooth.getWidth() * smooth.getHeight() / 4);

    // A second toggle restores all three flags.
    ASSERT_TRUE (v.invoke (C::smoothMagnifiedPixels));
    EXPECT_TRUE (v.viewport()->getSmoothZoom());
    EXPECT_TRUE (view->isSmoothMagnified());
    EXPECT_TRUE (v.isTicked (C::smoothMagnifiedPixels));
}
