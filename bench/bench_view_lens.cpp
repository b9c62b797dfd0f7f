// The magnifier lens and locked views, each beside a baseline measured in
// the same run:
// - one lens paint per pointer move (the target moves, the lens renders its
//   160 x 128 picture from the level one step finer, from the main view's
//   own pixels enlarged, and from two levels finer shrunk at factor 3)
//   against one drawImageAt of 160 x 128 RGB pixels into the same target;
// - one 100 ms poll of the active viewport with its lens, against the
//   view's own poll; the budget is 1 ms;
// - the 20 ms tick of an edge scroll in one of four locked 1920 x 1080
//   viewports, with its three relayed moves, against the same tick of one
//   viewport alone; the budget is 16 ms.

#include "app/ViewerHooks.h"
#include "view_bench_support.h"
#include "views/MagnifyZoom.h"
#include "views/MyViewport.h"
#include "views/ScrollLockHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    using namespace viewbench;

    // A viewport over a 40000 x 40000 pyramid, its visible tiles all there.
    struct Document
    {
        // Sizes the viewport before loading the view at the same width and height, and attaches
        // the view only when loading succeeds, so `ok` records whether the viewport holds it.
        explicit Document (qn_tileloader_base* loader, int width = 1920, int height = 1080)
            : viewport ("bench", 0)
        {
            viewport.setSize (width, height);
            // The raw pointer is taken before `owned` is moved into the viewport, because after
            // the move the unique_ptr no longer reaches the view.
            auto owned = std::make_unique<ImageView>();
            view = owned.get();
            ok = view->loadFromLoader (loader, "", width, height);
            if (ok)
                viewport.attachView (std::move (owned));
        }
        // Detaches only when the constructor attached, keeping the two in step.
        ~Document()
        {
            if (ok)
                viewport.attachView (nullptr);
        }

        // Polls the viewport about once a millisecond until every visible position of the view
        // area is complete; false after 60 s, and every caller then returns without measuring.
        bool fill()
        {
            const auto deadline = Clock::now() + std::chrono::seconds (60);
            while (! isComplete (*view, viewport.getViewArea()))
            {
                if (Clock::now() > deadline)
                    return false;
                viewport.pollTick();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return true;
        }

        MyViewport viewport;
        ImageView* view = nullptr;
        bool ok = false;
    };

    // The reference dynamic_cast throws std::bad_cast if the viewport's lens is not a MagnifyZoom.
    MagnifyZoom& lensOf (Document& d) { return dynamic_cast<MagnifyZoom&> (d.viewport.getLens()); }

    // Paints the lens until it needs no more tiles.
    bool paintUntilComplete (MagnifyZoom& lens, juce::Image& target)
    {
        // Each round paints into a fresh Graphics over the target and stops once a paint leaves no
        // repaint pending; otherwise the lens is ticked and tried again a millisecond later, up to
        // a minute.
        const auto deadline = Clock::now() + std::chrono::seconds (60);
        for (;;)
        {
            juce::Graphics g (target);
            lens.paint (g);
            if (! lens.isRepaintPending())
                return true;
            if (Clock::now() > deadline)
                return false;
            lens.tick();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    void lensPaint (qn_tileloader_base* loader)
    {
        // The 2000-run drawImageAt of an RGB picture into the ARGB target is the baseline every
        // lens paint below is divided by.
        Document d (loader);
        if (! d.ok)
            return;
        MagnifyZoom& lens = lensOf (d);
        juce::Image target (juce::Image::ARGB, 160, 128, true);
        juce::Image picture (juce::Image::RGB, 160, 128, true);
        const double drawMs = measure ([&] {
            juce::Graphics g (target);
            g.drawImageAt (picture, 0, 0);
        }, 2000);

        struct Case { const char* what; int width; int factor; };
        for (const Case c : { Case { "one level finer (factor 2)", 20000, 2 },
                              Case { "the view's pixels enlarged (factor 2)", 40000, 2 },
                              Case { "two levels finer shrunk (factor 3)", 10000, 3 } })
        {
            // Each case sets the displayed level size, then the lens factor, and lets the lens
            // take the new zoom before the view is centred on that level and filled.
            d.viewport.showLevel (c.width, c.width);
            lens.setFactor (c.factor);
            lens.zoomChanged (0, 0);
            // The position is the level's middle plus the view's margins; for the 20000 case that
            // is margin + 10000 on each axis.
            d.viewport.setViewPosition (d.view->getMarginX() + c.width / 2, d.view->getMarginY() + c.width / 2);
            d.viewport.handVisibleArea();
            if (! d.fill())
                return;
            // The pointer wanders over the visible area; every tile it needs is cached.
            const int baseX = c.width / 2 + 200, baseY = c.width / 2 + 200;
            // Warm-up with the same target formula the timed loop starts with: x stays within
            // 0..1499 and y within 0..699 past the base, e.g. i = 2 gives 74, 46.
            for (int i = 0; i < 64; ++i)
            {
                lens.setTarget (baseX + (i * 37) % 1500, baseY + (i * 23) % 700);
                if (! paintUntilComplete (lens, target))
                    return;
            }
            int i = 0;
            // Two hundred timed paints, each at a new target, so the figure includes moving the
            // lens as well as drawing it.
            const double paintMs = measure ([&] {
                lens.setTarget (baseX + (i * 37) % 1500, baseY + (i * 23) % 700);
                ++i;
                juce::Graphics g (target);
                lens.paint (g);
            }, 200);
            std::printf ("lens paint, %-38s %8.4f ms | drawImageAt of 160 x 128 %8.4f ms: paint = %6.1fx\n",
                         c.what, paintMs, drawMs, paintMs / drawMs);
        }
    }

    void pollWithLens (qn_tileloader_base* loader)
    {
        Document d (loader);
        // The view must be filled and the lens painted to completion first, so both polls find
        // their tiles already there.
        if (! d.ok || ! d.fill())
            return;
        MagnifyZoom& lens = lensOf (d);
        lens.setTarget (d.view->getWidth() / 2, d.view->getHeight() / 2);
        juce::Image target (juce::Image::ARGB, 160, 128, true);
        paintUntilComplete (lens, target);
        const double viewMs = measure ([&] { d.view->pollView (d.viewport.getViewArea()); }, 200);
        const double pollMs = measure ([&] { d.viewport.pollTick(); }, 200);
        // Multiplying the milliseconds by 100 gives the share of the 1 ms budget, e.g. 0.25 ms is
        // 25 %.
        std::printf ("poll of the active viewport with its lens %8.4f ms | the view's own poll %8.4f ms:"
                     " %5.2fx; %5.1f%% of the 1 ms budget\n", pollMs, viewMs, pollMs / viewMs, pollMs * 100.0);
    }

    juce::MouseEvent pressAt (MyViewport& viewport, float x, float y)
    {
        // A synthetic left-button press with click count 1 whose event component and originator
        // are both the viewport.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y },
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &viewport, &viewport, juce::Time::getCurrentTime(), { x, y }, juce::Time::getCurrentTime(), 1,
                                 false);
    }

    double edgeTick (std::vector<std::unique_ptr<Document>>& documents)
    {
        MyViewport& first = documents.front()->viewport;
        const ViewportFrame frame = first.getFrame();
        // The press lands 3 px inside the right edge of the visible width, which the check below
        // expects to start a rightward edge scroll; -1 marks that it did not.
        first.mouseDown (pressAt (first, float (frame.visibleWidth - 3), 500.0f));
        if (first.getMode() != ViewportMode_ScrollRight)
            return -1.0;
        // After 50 timed scroll ticks the button is released at the same point, ending the scroll
        // before the caller reads positions.
        const double ms = measure ([&] { first.scrollTick(); }, 50);
        first.mouseUp (pressAt (first, float (frame.visibleWidth - 3), 500.0f));
        return ms;
    }

    void lockedEdgeScroll (qn_tileloader_base* loader)
    {
        std::vector<std::unique_ptr<Document>> alone;
        alone.push_back (std::make_unique<Document> (loader));
        alone.front()->viewport.zoomTo (false, 100.0);
        alone.front()->viewport.setViewPosition (alone.front()->view->getMarginX() + 10000, alone.front()->view->getMarginY() + 10000);
        if (! alone.front()->fill())
            return;
        const double aloneMs = edgeTick (alone);
        // The lone document is destroyed before the four are made, so the baseline's viewport
        // takes no part in the locked run.
        alone.clear();

        std::vector<std::unique_ptr<Document>> four;
        for (int i = 0; i < 4; ++i)
            four.push_back (std::make_unique<Document> (loader));
        for (auto& d : four)
        {
            d->viewport.zoomTo (false, 100.0);
            d->viewport.setViewPosition (d->view->getMarginX() + 10000, d->view->getMarginY() + 10000);
            if (! d->fill())
                return;
        }
        ViewportLockMember anchor (four.front()->viewport);
        // The first iteration joins the anchor with itself; the rest join each viewport to the
        // anchor's group.
        for (auto& d : four)
        {
            ViewportLockMember member (d->viewport);
            ScrollLockGroups::join (anchor, member);
        }
        // Reading the last viewport before and after the ticks shows how far the relayed moves
        // carried it.
        const int before = four.back()->viewport.getViewPositionX();
        const double lockedMs = edgeTick (four);
        const int followed = four.back()->viewport.getViewPositionX() - before;
        std::printf ("edge-scroll tick of four locked viewports %8.4f ms (the last followed %d px) | one alone %8.4f ms:"
                     " %5.2fx; %5.1f%% of the 16 ms budget\n", lockedMs, followed, aloneMs, lockedMs / aloneMs,
                     lockedMs / 16.0 * 100.0);
        // Every viewport leaves its group before the documents are destroyed at the end of the
        // function.
        for (auto& d : four)
        {
            ViewportLockMember member (d->viewport);
            ScrollLockGroups::setGroup (member, nullptr);
        }
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();
    std::printf ("Magnifier lens and locked views\n");
    // One loader is shared by all three benches, each taking it by raw pointer.
    auto loader = qn_ptr<qn_tileloader_base> (new BenchLoader (40000, 256));
    lensPaint (loader.get());
    pollWithLens (loader.get());
    lockedEdgeScroll (loader.get());
    return 0;
}
