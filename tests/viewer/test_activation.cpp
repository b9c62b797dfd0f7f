// The change of the active document: applied once, late, in a fixed order,
// and what it does to the level chains of the two views.

#include "app/ActivationCountdown.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "support/ChainTestUtils.h"
#include "views/DocumentViewport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
    struct NamedViewport : DocumentViewport
    {
        explicit NamedViewport (std::string n) : name (std::move (n)) {}
        void scrollTick() override {}
        void pollTick() override {}
        void stopSecondaryWorkers() override {}
        void startWorkers() override {}
        void refreshVisibleArea() override {}
        void setOverviewShown (bool) override {}
        int getViewId() const override { return 1; }
        std::string name;
    };

    // Writes down every step of a switch; "row" and "clear" also note which
    // viewport had been recorded as the active one by then.
    struct RecordingSwitch : ActivationSwitch
    {
        explicit RecordingSwitch (ActivationCountdown& c) : countdown (c) {}

        DocumentViewport* activeDocumentViewport() override { calls.push_back ("ask"); return current; }
        void deactivateViewport (DocumentViewport& v) override { calls.push_back ("stop " + nameOf (&v) + recorded()); }
        void activateViewport (DocumentViewport& v) override { calls.push_back ("start " + nameOf (&v) + recorded()); }
        void commandStatesChanged() override { calls.push_back ("commands" + recorded()); }
        void selectFilmstripRow (DocumentViewport& v) override { calls.push_back ("row " + nameOf (&v) + recorded()); }
        void clearStatusReadout() override { calls.push_back ("clear" + recorded()); }
        void refreshFileLabel() override { calls.push_back ("label"); }

        static std::string nameOf (DocumentViewport* v)
        {
            return v == nullptr ? "none" : static_cast<NamedViewport*> (v)->name;
        }
        std::string recorded() { return " (" + nameOf (countdown.getActiveViewport()) + ")"; }

        std::vector<std::string> take() { return std::exchange (calls, {}); }

        ActivationCountdown& countdown;
        DocumentViewport* current = nullptr;
        std::vector<std::string> calls;
    };

    using Calls = std::vector<std::string>;
}

TEST (ActivationCountdown, AppliesTheLastChangeOnceOnTheSecondTickInOrder)
{
    NamedViewport a ("A"), b ("B");
    ActivationCountdown countdown;
    RecordingSwitch steps (countdown);

    countdown.tick (steps);
    EXPECT_TRUE (steps.take().empty()) << "nothing is pending";

    // Two changes within one interval.
    steps.current = &a;
    countdown.changed();
    countdown.tick (steps);
    steps.current = &b;
    countdown.changed();
    countdown.tick (steps);
    EXPECT_TRUE (steps.take().empty());
    countdown.tick (steps);
    EXPECT_EQ (steps.take(), (Calls { "ask", "start B (none)", "commands (none)", "row B (B)", "label" }));
    countdown.tick (steps);
    EXPECT_TRUE (steps.take().empty()) << "applied once";

    steps.current = &a;
    countdown.changed();
    countdown.tick (steps);
    countdown.tick (steps);
    EXPECT_EQ (steps.take(), (Calls { "ask", "stop B (B)", "start A (B)", "commands (B)", "row A (A)", "label" }));

    // The same document again: no switch, but the row and the label follow.
    countdown.changed();
    countdown.tick (steps);
    countdown.tick (steps);
    EXPECT_EQ (steps.take(), (Calls { "ask", "row A (A)", "label" }));

    // No active document: the old one stops and the readout is cleared.
    steps.current = nullptr;
    countdown.changed();
    countdown.tick (steps);
    countdown.tick (steps);
    EXPECT_EQ (steps.take(), (Calls { "ask", "stop A (A)", "commands (A)", "clear (none)", "label" }));

    // A viewport that goes away stops being the active one at once.
    steps.current = &b;
    countdown.changed();
    countdown.tick (steps);
    countdown.tick (steps);
    steps.take();
    countdown.forget (&a);
    EXPECT_EQ (countdown.getActiveViewport(), &b);
    countdown.forget (&b);
    EXPECT_EQ (countdown.getActiveViewport(), nullptr);
}

namespace
{
    // A document whose view is a real level chain over a fake loader; the
    // chain's root is shown, so it is also the displayed layer.
    struct ChainViewport : juce::Component, DocumentViewport
    {
        explicit ChainViewport (const char* name)
            : juce::Component (name), chain (chaintest::makeChain ({ { 1024, 1024 } }, 256)) {}
        ~ChainViewport() override { chain.dispose(); }

        void scrollTick() override {}
        void pollTick() override {}
        void stopSecondaryWorkers() override { ViewActivation::deactivate (chain.root.get(), chain.root.get()); }
        void startWorkers() override { ViewActivation::activate (chain.root.get(), chain.root.get()); }
        void refreshVisibleArea() override {}
        void setOverviewShown (bool) override {}
        int getViewId() const override { return 1; }

        // Requests two tiles while every read is held at its gate: true once
        // both are read at once (a secondary worker reads beside the
        // level's own thread).
        bool twoRequestsReadAtOnce (int firstColumn)
        {
            auto& loader = *chain.loader;
            loader.holdAll (true);
            const int level = chain.root->getLevel();
            chain.root->requestTile ({ firstColumn, 0, level });
            chain.root->requestTile ({ firstColumn + 1, 0, level });
            const bool both = chaintest::waitFor ([&] { return loader.activeReads() >= 2; }, 60000);
            loader.releaseAll();
            loader.holdAll (false);
            // Every held read must be through its gate before the next
            // question: a reader still asleep there when the gate closes
            // again would stay in and be counted with the next pair.
            chaintest::waitFor ([&] { return loader.activeReads() == 0; }, 60000);
            return both;
        }

        // Requests two tiles and tells the most reads that ran at once until
        // both were read.
        int mostReadsAtOnceForTwoRequests (int firstColumn)
        {
            auto& loader = *chain.loader;
            loader.resetCounters();
            const int level = chain.root->getLevel();
            chain.root->requestTile ({ firstColumn, 0, level });
            chain.root->requestTile ({ firstColumn + 1, 0, level });
            chaintest::waitFor ([&] { return loader.successfulReads() >= 2 && loader.activeReads() == 0; }, 60000);
            return loader.peakConcurrentReads();
        }

        int runningSecondaries() { return chain.root->threadRef()->runningSecondaryWorkers(); }

        bool rootThreadRuns() { return chain.root->threadRef()->isRunning(); }

        chaintest::Chain chain;
    };
}

TEST (ActivationCountdown, TwoRealChainsSwitchTheirWorkers)
{
    chaintest::TimingGuard timing;
    {
        ChainViewport first ("first"), second ("second");
        MainAppWindow window;
        window.onQuit = [] {};
        auto& panel = *window.getPanel();
        panel.setSize (800, 600);
        ASSERT_TRUE (panel.addDocument (&first, juce::Colours::white, false));
        ASSERT_TRUE (panel.addDocument (&second, juce::Colours::white, false));

        panel.setActiveDocument (&first);
        window.timerCallback (2);
        window.timerCallback (2);
        ASSERT_EQ (panel.getActiveViewport(), &first);
        EXPECT_TRUE (first.rootThreadRuns());
        EXPECT_TRUE (first.twoRequestsReadAtOnce (0)) << "the active view's secondary worker reads";

        panel.setActiveDocument (&second);
        window.timerCallback (2);
        window.timerCallback (2);
        ASSERT_EQ (panel.getActiveViewport(), &second);
        EXPECT_TRUE (second.rootThreadRuns());
        EXPECT_TRUE (second.twoRequestsReadAtOnce (0)) << "the new view's secondary worker reads";

        // The old view's secondary was told to stop (its loader's read
        // aborted), has ended, and no longer reads beside the level's own
        // thread.
        EXPECT_GE (first.chain.loader->abortCount(), 1);
        EXPECT_TRUE (chaintest::waitFor ([&] { return first.runningSecondaries() == 0; }, 60000));
        EXPECT_EQ (first.mostReadsAtOnceForTwoRequests (2), 1);

        window.closeButtonPressed();
    }
    EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
}
