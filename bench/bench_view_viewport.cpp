// Two costs of a document's viewport, each beside a baseline measured in the
// same run:
// - the 20 ms tick while an edge scroll runs (the position moves 20 pixels,
//   the view's visible tiles are declared, placeholders filled) in a
//   1920 x 1080 viewport over a 40000 x 40000 pyramid at 100 %, against one
//   poll of the same complete view; both must stay far inside 20 ms;
// - the colour readout under the pointer at 300 % on 512-pixel tiles (on
//   every pointer move), against rendering the same tile at 100 %; the
//   readout renders the one pixel, not the 1536 x 1536 tile (15 ms).

#include "app/ViewerHooks.h"
#include "view_bench_support.h"
#include "views/MyViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
    using namespace viewbench;

    void edgeScrollTick()
    {
        auto loader = qn_ptr<qn_tileloader_base> (new BenchLoader (40000, 256));
        MyViewport viewport ("bench", 0);
        viewport.setSize (1920, 1080);
        auto owned = std::make_unique<ImageView>();
        ImageView& view = *owned;
        if (! view.loadFromLoader (loader.get(), "", 1920, 1080))
        {
            std::printf ("the view did not open\n");
            return;
        }
        viewport.attachView (std::move (owned));
        viewport.zoomTo (false, 100.0);
        viewport.setViewPosition (view.getMarginX() + 10000, view.getMarginY() + 10000);
        if (! pollUntilComplete (view, viewport.getViewArea()))
        {
            std::printf ("the view did not fill\n");
            return;
        }
        const double pollMs = measure ([&] { view.pollView (viewport.getViewArea()); }, 50);

        // Scrolling right at the edge: every tick moves on.
        const ViewportFrame frame = viewport.getFrame();
        viewport.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                              { float (frame.visibleWidth - 3), 500.0f },
                                              juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                              1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &viewport, &viewport, juce::Time::getCurrentTime(),
                                              { float (frame.visibleWidth - 3), 500.0f }, juce::Time::getCurrentTime(), 1, false));
        if (viewport.getMode() != ViewportMode_ScrollRight)
        {
            std::printf ("no edge scroll\n");
            return;
        }
        const int startX = viewport.getViewPositionX();
        const double tickMs = measure ([&] { viewport.scrollTick(); }, 50);
        const int moved = viewport.getViewPositionX() - startX;

        std::printf ("edge-scroll tick %7.3f ms (moved %d px in all) | pollView of the complete view %7.3f ms:"
                     " tick = %5.2fx poll; tick = %5.3f%% of the 20 ms period\n",
                     tickMs, moved, pollMs, tickMs / pollMs, tickMs / 20.0 * 100.0);
        viewport.attachView (nullptr);
    }

    void readoutAt300()
    {
        auto loader = qn_ptr<qn_tileloader_base> (new BenchLoader (4096, 512));
        auto view = std::make_unique<ImageView>();
        if (! view->loadFromLoader (loader.get(), "", 8000, 8000))
            return;
        view->zoomIn();
        view->zoomIn();
        if (view->getInLevelZoom() != 300)
        {
            std::printf ("300 %% not reached\n");
            return;
        }
        const juce::Rectangle<int> area (0, 0, 3072, 3072);
        if (! pollUntilComplete (*view, area))
            return;

        int i = 0;
        const double readMs = measure ([&] {
            juce::Point<int> p (700 + (i++ % 300), 900);
            juce::Colour colour;
            view->readPixelColour (p, colour);
        }, 100);

        ViewTile copy = view->getTileMap().begin()->second;
        const std::vector<qn_ptr<ImageFilter>> none;
        const double renderMs = measure ([&] { copy.render (0, none, 100, true); }, 50);

        std::printf ("colour readout at 300 %% %8.4f ms | rendering the 512-pixel tile at 100 %% %7.3f ms:"
                     " readout = %6.4fx that\n", readMs, renderMs, readMs / renderMs);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();
    std::printf ("Viewport: edge-scroll tick and pixel readout\n");
    edgeScrollTick();
    readoutAt300();
    return 0;
}
