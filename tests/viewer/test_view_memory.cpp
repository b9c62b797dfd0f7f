// A document panned screen after screen across a large slide, with its lens
// following the middle of the view: what every layer of the view's chain and
// of the lens's chain caches and what the tile threads hold finished stay
// within their bounds however far the view goes, at full resolution, on a
// level merged from a finer one, zoomed out within a level and turned; and
// a view left still re-reads nothing. The slide, its tiles, the screen and
// the lens and the layer budget are all a sixteenth of the viewer's in
// pixels (64-pixel tiles, 64 of them to the budget), so that the engine
// behaves as it does at full scale with a sixteenth of the work.

#include "ViewportDocument.h"
#include "ViewportFakes.h"

#include "views/MagnifyZoom.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace viewtest;

namespace
{
    constexpr int tile = 64;
    constexpr int64_t tilePixels = int64_t (tile) * tile;
    constexpr int64_t budget = 64 * tilePixels;

    class ViewMemoryTest : public ::testing::Test
    {
    protected:
        void SetUp() override { tileTiming().layerPixelBudget = budget; }
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
        chaintest::TimingGuard timing;
    };

    // A layer that is not small holds less than the budget right after the
    // view's trim, unless what it holds about the part the view shows is
    // more (zoomed out, that part is larger than the screen); the lens's
    // chain, trimmed every hundredth tick, may have taken some screens'
    // worth of its small area since. Neither is ever more than a few
    // screens of tiles beyond the budget.
    constexpr int64_t layerBound = budget + 64 * tilePixels;

    // Checks every layer of a chain that is not small against the bound;
    // the finished results its threads keep.
    size_t inspectChain (qn_tile_layer* anyLayer, const std::string& chain)
    {
        qn_ptr<qn_tile_layer> layer (anyLayer);
        while (auto finer = layer->finerRef())
            layer = std::move (finer);
        std::set<qn_tile_thread*> threads;
        size_t results = 0;
        for (; layer != nullptr; layer = layer->coarserRef())
        {
            if (! layer->isSmall())
                EXPECT_LT (int64_t (layer->getCachedCount()) * tilePixels, layerBound) << chain << " layer " << layer->getLevel();
            if (auto thread = layer->threadRef(); thread != nullptr && threads.insert (thread.get()).second)
            {
                qn_tile_queue& queue = thread->getQueue();
                qn_scoped_lock guard (queue.getLock());
                results += queue.getResults().size();
            }
        }
        return results;
    }

    // Polls until every visible position shows its real tile, paints the
    // lens until it has every tile it needs, then polls on to the view's
    // next memory trim.
    void showAndTrim (ViewportDocument& d, MagnifyZoom& lens)
    {
        ASSERT_TRUE (d.pollUntilVisibleComplete());
        juce::Image picture (juce::Image::RGB, lens.getWidth(), lens.getHeight(), true);
        ASSERT_TRUE (chaintest::waitFor ([&] {
            juce::Graphics g (picture);
            lens.paint (g);
            if (! lens.isRepaintPending())
                return true;
            d.viewport->pollTick();
            return false;
        }));
        do
            d.viewport->pollTick();
        while (d.view->getPollCounter() != 0);
    }

    struct PanCase
    {
        const char* name;
        std::vector<qn_level_size> levels;
        int shownWidth;      // the displayed layer's width
        int zoom;            // in-level zoom
        int rotation;
    };
}

TEST_F (ViewMemoryTest, PanningScreenAfterScreenKeepsEveryLayerWithinItsBound)
{
    const std::vector<qn_level_size> halving { { 8192, 8192 }, { 4096, 4096 }, { 2048, 2048 }, { 1024, 1024 },
                                               { 512, 512 }, { 256, 256 }, { 128, 128 } };
    const std::vector<qn_level_size> quartering { { 8192, 8192 }, { 2048, 2048 }, { 512, 512 }, { 128, 128 } };
    const PanCase cases[] = {
        { "full resolution, every level in the file", halving, 8192, 100, 0 },
        // The displayed layer is merged from four tiles each of the file's
        // full resolution; the lens reads that level itself.
        { "a merged level at 66 %", quartering, 4096, 66, 0 },
        { "full resolution turned a quarter", quartering, 8192, 100, 1 },
    };
    constexpr int pans = 60;

    for (const PanCase& c : cases)
    {
        SCOPED_TRACE (c.name);
        viewportfakes::PartsGuard parts;
        ViewportDocument d (c.levels, "/t/memory.tif", 4, 256, 192, tile);
        MagnifyZoom& lens = dynamic_cast<MagnifyZoom&> (d.viewport->getLens());
        lens.setSize (40, 32);
        d.viewport->showLevel (c.shownWidth, c.shownWidth);
        d.view->setInLevelZoom (c.zoom);
        d.view->setRotation (c.rotation);
        ASSERT_NE (lens.getLensView(), nullptr);

        // One screen a step along a row of screens, back along the next
        // row; the rows start half a tile down, so that groups of four are
        // cut at every row's edges.
        int width = 0, height = 0;
        d.view->getDisplayedSize (width, height);
        const int w = d.viewport->getViewWidth(), h = d.viewport->getViewHeight();
        const int perRow = width / w;
        for (int pan = 0; pan < pans; ++pan)
        {
            SCOPED_TRACE (pan);
            const int row = pan / perRow;
            const int step = row % 2 == 0 ? pan % perRow : perRow - 1 - pan % perRow;
            const int x = step * w, y = tile / 2 + row * h;
            d.viewport->setViewPosition (d.view->getMarginX() + x, d.view->getMarginY() + y);
            lens.setTarget (x + w / 2, y + h / 2);
            showAndTrim (d, lens);
            if (HasFatalFailure())
                return;

            // Nothing on screen was taken away by the trim.
            EXPECT_TRUE (isComplete (*d.view, d.viewport->getViewArea()));

            const size_t results = inspectChain (d.view->getChainRoot(), "view")
                                 + inspectChain (lens.getLensView()->getDisplayedLayer(), "lens");
            EXPECT_LE (results, 64u);
        }

        // Left still, the view and the lens read nothing again.
        const int reads = d.loader->totalReads();
        for (int poll = 0; poll < 30; ++poll)
            showAndTrim (d, lens);
        EXPECT_EQ (d.loader->totalReads(), reads);
    }
}
