// The vocabulary by which a view tells its overview, magnifier, status bar
// and annotations what changed: listener registry, attached filters, display
// channels and the two zoom values.

#include "views/AttachedFilterHandler.h"
#include "views/DisplayChannel.h"
#include "views/ImageFilter.h"
#include "views/ParamListener.h"
#include "views/ZoomPercent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using Log = std::vector<std::string>;

    // A filter that only records what the view tells it.
    class RecordingFilter : public ImageFilter
    {
    public:
        // The log is held by reference and the destructor appends to it, so the caller's log must
        // outlive every filter made here.
        RecordingFilter (std::string filterName, int32_t filterOrder, Log& sink)
            : name (std::move (filterName)), order (filterOrder), log (sink) {}
        // Logging the destruction lets a test see exactly when the last reference to a filter
        // goes. The last-reference test expects this entry at the very end of its log.
        ~RecordingFilter() override { log.push_back ("destroyed " + name); }

        const char* getName() const override { return name.c_str(); }
        const char* getId() const override { return "recording"; }
        bool setPixelType (int, int, int, int, int) override { return true; }
        void rebuildTables() override {}
        int32_t getOrder() const override { return order; }
        int getPixelType() const override { return 4; }
        // The channel starts at 3, so the channel test can tell that setChannel (1) really reached
        // filter a.
        int32_t getChannel() const override { return channel; }
        void setSource (qn_tile_layer*) override {}
        // Stores the channel and logs the call under the filter's name. The channel test uses
        // these entries to see that filters are told before listeners, and in which order.
        void setChannel (int32_t c) override
        {
            channel = c;
            log.push_back (name + ".setChannel " + std::to_string (c));
        }
        bool apply (imageContainer*) override { return true; }
        bool runDialog (ParamListenerHandler&) override { return false; }
        bool saveState (qn_stream*) override { return true; }
        bool loadState (qn_stream*) override { return true; }

    private:
        std::string name;
        int32_t order;
        int32_t channel = 3;
        Log& log;
    };

    // The tests keep these handles in their own vectors and give the view only raw pointers, so
    // each filter stays alive while the view refers to it.
    qn_ptr<ImageFilter> makeFilter (const std::string& name, int32_t order, Log& log)
    {
        return qn_ptr<ImageFilter> (new RecordingFilter (name, order, log));
    }

    // A listener that records every announcement, reading the filter's name
    // through the pointer it is given (so a freed filter shows under ASan).
    class RecordingListener : public ParamListener
    {
    public:
        RecordingListener (std::string listenerName, Log& sink) : name (std::move (listenerName)), log (sink) {}

        // This optional hook runs after each announcement has been logged. Tests use it to call
        // back into a view or registry while an announcement is still in progress.
        std::function<void (const std::string& event)> onEvent;

        void rotationChanged (int32_t r) override { record ("rotation " + std::to_string (r)); }
        void channelChanged (int32_t c, bool g) override { record ("channel " + std::to_string (c) + (g ? " grey" : " colour")); }
        void zoomChanged (double z, double e) override { record ("zoom " + std::to_string (z) + " " + std::to_string (e)); }
        void filterAdded (ImageFilter* f) override { record (std::string ("added ") + f->getName()); }
        void filterRemoved (ImageFilter* f) override { record (std::string ("removed ") + f->getName()); }
        void filterChanged (ImageFilter* f) override { record (std::string ("changed ") + f->getName()); }

        // Counts every announcement this listener receives. It is public so a test can reset it
        // and compare it directly.
        int calls = 0;

    private:
        // The log entry is written before the hook runs. Anything the hook causes therefore
        // appears after the announcement that triggered it.
        void record (const std::string& event)
        {
            ++calls;
            log.push_back (name + ": " + event);
            if (onEvent)
                onEvent (event);
        }

        std::string name;
        Log& log;
    };

    // Logs "drop rendered images" whenever the handler discards what it has drawn. The cases
    // expect that entry before the changed announcement, and never for a filter that is not
    // attached.
    class RecordingView : public AttachedFilterHandler
    {
    public:
        explicit RecordingView (Log& sink) : log (sink) {}

        // Returns the names in the handler's list order, so the tests can check where a new filter
        // was inserted.
        std::vector<std::string> filterNames() const
        {
            std::vector<std::string> names;
            for (const auto& f : getFilters())
                names.push_back (f->getName());
            return names;
        }

    protected:
        void dropRenderedImages() override { log.push_back ("drop rendered images"); }

    private:
        Log& log;
    };
}

TEST (AttachedFilters, AttachUpdateAndDetachAnnounceInTheirOrder)
{
    // Filters in attachedBefore are attached before the listener joins, and their announcements
    // are cleared. act receives a lookup that returns an already attached filter by name, or makes
    // a new loose one.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, int>> attachedBefore;   // name, order
        std::function<void (RecordingView&, std::function<ImageFilter* (const std::string&, int)>)> act;
        Log expectedLog;
        std::vector<std::string> expectedList;
    };

    // The insertion rule the cases expect is that higher orders come first and equal orders go
    // after their equals. For example, with 5, 0, 0 attached, a new 3 goes before the first lower
    // order (zero1), giving five, three, zero1, zero2.
    const std::vector<Case> cases = {
        { "a new filter: changed first, added second",
          {}, [] (RecordingView& v, auto f) { v.addFilter (f ("new", 0)); },
          { "drop rendered images", "L: changed new", "L: added new" }, { "new" } },
        { "a filter attached twice: one update, no second added, one entry",
          { { "a", 0 } }, [] (RecordingView& v, auto f) { v.addFilter (f ("a", 0)); },
          { "drop rendered images", "L: changed a" }, { "a" } },
        { "removing a filter that is not attached: only removed",
          { { "a", 0 } }, [] (RecordingView& v, auto f) { v.removeFilter (f ("loose", 0)); },
          { "L: removed loose" }, { "a" } },
        { "removing an attached filter: changed, then removed",
          { { "a", 0 }, { "b", 0 } }, [] (RecordingView& v, auto f) { v.removeFilter (f ("a", 0)); },
          { "drop rendered images", "L: changed a", "L: removed a" }, { "b" } },
        { "updating a filter that is not attached draws nothing",
          { { "a", 0 } }, [] (RecordingView& v, auto f) { v.updateFilter (f ("loose", 0)); },
          { "L: changed loose" }, { "a" } },
        { "orders 5, 0, 0 and a new 3: before the first lower order",
          { { "five", 5 }, { "zero1", 0 }, { "zero2", 0 } },
          [] (RecordingView& v, auto f) { v.addFilter (f ("three", 3)); },
          { "drop rendered images", "L: changed three", "L: added three" },
          { "five", "three", "zero1", "zero2" } },
        { "a new order 0 goes after the others of order 0",
          { { "five", 5 }, { "zero1", 0 }, { "three", 3 }, { "zero2", 0 } },
          [] (RecordingView& v, auto f) { v.addFilter (f ("zero3", 0)); },
          { "drop rendered images", "L: changed zero3", "L: added zero3" },
          { "five", "three", "zero1", "zero2", "zero3" } },
        { "a higher order goes first",
          { { "zero", 0 }, { "five", 5 } },
          [] (RecordingView& v, auto f) { v.addFilter (f ("seven", 7)); },
          { "drop rendered images", "L: changed seven", "L: added seven" },
          { "seven", "five", "zero" } },
    };

    // Each case gets a fresh log, view and listener, so no announcement or list entry carries over
    // from one case to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The log is declared before the view and the filters, so it still exists when their
        // destructors append to it at the end of the iteration.
        Log log;
        RecordingView view (log);
        RecordingListener listener ("L", log);
        std::vector<qn_ptr<ImageFilter>> made;
        // Returning the existing filter of the same name is what makes "a" in the duplicate and
        // removal cases the very object already attached. Any other name becomes a new filter that
        // was never attached.
        const auto filterNamed = [&] (const std::string& name, int order) -> ImageFilter* {
            for (const auto& f : made)
                if (name == f->getName())
                    return f.get();
            made.push_back (makeFilter (name, order, log));
            return made.back().get();
        };
        for (const auto& [name, order] : c.attachedBefore)
        {
            made.push_back (makeFilter (name, order, log));
            view.addFilter (made.back().get());
        }
        // The listener is added after the initial attachments and the log is then cleared, so only
        // the announcements caused by act are compared.
        view.addListener (&listener);
        log.clear();

        c.act (view, filterNamed);

        // The whole log is compared in order. That includes the drop entry coming before changed,
        // and changed coming before added or removed.
        EXPECT_EQ (log, c.expectedLog);
        EXPECT_EQ (view.filterNames(), c.expectedList);
    }
}

TEST (AttachedFilters, FiltersHearTheChannelBeforeAnyListener)
{
    Log log;
    RecordingView view (log);
    RecordingListener first ("L1", log), second ("L2", log);
    const auto a = makeFilter ("a", 0, log);
    // b has order 4, higher than a's 0, so b sits first in the list and is told first.
    const auto b = makeFilter ("b", 4, log);
    view.addFilter (a.get());
    view.addFilter (b.get());
    view.addListener (&first);
    view.addListener (&second);
    log.clear();

    view.notifyChannelChanged (1, true);

    // Four entries are expected: two setChannel calls and one announcement per listener. There is
    // no drop entry, because a channel change leaves the rendered images alone.
    ASSERT_EQ (log.size(), 4u);
    EXPECT_EQ (log[0], "b.setChannel 1");   // list order: higher order first
    EXPECT_EQ (log[1], "a.setChannel 1");
    // The listener entries are only counted from index 2 onward. The order between the two
    // listeners is left open, but both must come after every filter.
    EXPECT_EQ (std::count (log.begin() + 2, log.end(), "L1: channel 1 grey"), 1);
    EXPECT_EQ (std::count (log.begin() + 2, log.end(), "L2: channel 1 grey"), 1);
    EXPECT_EQ (a->getChannel(), 1);
}

TEST (AttachedFilters, TheListsLastReferenceOutlivesTheAnnouncements)
{
    Log log;
    RecordingView view (log);
    RecordingView lens (log);   // the magnifier's own view, following the main one
    RecordingListener listener ("L", log);
    RecordingListener magnifier ("M", log);
    // Whenever the magnifier hears a "changed" announcement, it removes the shared filter from the
    // lens. The filter therefore leaves its second list while the main view is still announcing.
    magnifier.onEvent = [&] (const std::string& event) {
        // Calling rfind with start position 0 only matches at the beginning, so this is a prefix
        // test for "changed ".
        if (event.rfind ("changed ", 0) == 0)
            lens.removeFilter (lens.getFilter (0));
    };

    {
        // The local handle is dropped at the closing brace, leaving the two lists as the filter's
        // only holders.
        auto filter = makeFilter ("levels", 0, log);
        view.addFilter (filter.get());
        lens.addFilter (filter.get());
    }   // the two lists hold the only references
    view.addListener (&listener);
    view.addListener (&magnifier);
    log.clear();

    // During this removal, both lists let go of the filter before the "removed" announcements,
    // which still read its name. The filter must be destroyed only after them, as the last log
    // entry.
    view.removeFilter (view.getFilter (0));

    EXPECT_FALSE (view.hasFilters());
    EXPECT_FALSE (lens.hasFilters());
    ASSERT_FALSE (log.empty());
    EXPECT_EQ (log.back(), "destroyed levels");
    EXPECT_EQ (std::count (log.begin(), log.end(), "L: removed levels"), 1);
    EXPECT_EQ (std::count (log.begin(), log.end(), "M: removed levels"), 1);
}

TEST (ParamListeners, RegistryKeepsDistinctListenersAndSurvivesChangesDuringAnnouncements)
{
    Log log;
    ParamListenerHandler handler;
    RecordingListener kept ("K", log);

    // Registered twice and removed once: gone.
    handler.addListener (&kept);
    // The second registration of the same listener is ignored. The count stays at 1 and the
    // rotation below is heard once.
    handler.addListener (&kept);
    EXPECT_EQ (handler.getNumListeners(), 1);
    handler.notifyRotationChanged (2);
    EXPECT_EQ (log, (Log { "K: rotation 2" }));
    handler.removeListener (&kept);
    // Removing a listener that is no longer registered is expected to do nothing.
    handler.removeListener (&kept);
    EXPECT_FALSE (handler.hasListener (&kept));
    log.clear();
    handler.notifyRotationChanged (3);
    EXPECT_TRUE (log.empty());

    // A listener that, while being told, unregisters itself and another one
    // and registers a newcomer. The other one must not be called once it has
    // left (it may be gone by then); each role is played by both members of
    // a pair, so one of the two rounds has the other one still to come.
    for (int leaverIndex : { 0, 1 })
    {
        SCOPED_TRACE (leaverIndex);
        ParamListenerHandler registry;
        // Both members log to the shared log, and the two rounds swap which of them is the leaver.
        RecordingListener pair[2] = { { "P0", log }, { "P1", log } };
        RecordingListener& leaver = pair[leaverIndex];
        RecordingListener& other = pair[1 - leaverIndex];
        RecordingListener newcomer ("N", log);
        leaver.onEvent = [&] (const std::string&) {
            registry.removeListener (&leaver);
            registry.removeListener (&other);
            registry.addListener (&newcomer);
        };
        // Fails if the other listener is still called after the leaver has removed it.
        other.onEvent = [&] (const std::string&) {
            EXPECT_TRUE (registry.hasListener (&other)) << "called after it left";
        };
        registry.addListener (&pair[0]);
        registry.addListener (&pair[1]);
        registry.addListener (&kept);
        // kept already heard the rotation announcement in the first part of the test, so its count
        // is reset here.
        kept.calls = 0;

        // The expected result is as follows. The leaver is told once and kept is told once. The
        // newcomer, added mid-announcement, is not told this announcement. Two listeners remain:
        // kept and the newcomer.
        registry.notifyZoomChanged (25.0, 25.0);

        EXPECT_EQ (leaver.calls, 1);
        EXPECT_LE (other.calls, 1);
        EXPECT_EQ (kept.calls, 1);
        EXPECT_EQ (newcomer.calls, 0);
        EXPECT_EQ (registry.getNumListeners(), 2);

        // The next announcement reaches the newcomer and kept, but not the leaver, which has gone.
        registry.notifyRotationChanged (1);
        EXPECT_EQ (newcomer.calls, 1);
        EXPECT_EQ (leaver.calls, 1);
        EXPECT_EQ (kept.calls, 2);
    }
}

TEST (DisplayChannels, ChannelFollowsTheImagePixelType)
{
    struct Case { int pixelType; int32_t before; int32_t after; };
    const Case cases[] = {
        { 1, 5, 3 }, { 3, 5, 3 }, { 4, 5, 3 }, { 6, 3, 4 }, { 11, 3, 5 }, { 12, 3, 6 },
        { 0, 7, 7 }, { 2, 3, 3 }, { 5, 6, 6 }, { 13, 4, 4 }, { -1, 3, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pixelType);
        ChannelDisplay display { c.before, true };
        display.takeChannelFromPixelType (c.pixelType);
        EXPECT_EQ (display.channel, c.after);
        EXPECT_TRUE (display.grayscale);
    }
    EXPECT_EQ (ChannelDisplay().channel, 3);
    EXPECT_FALSE (ChannelDisplay().grayscale);
}

TEST (ZoomPercent, BothValuesAcrossInLevelZoomsAndLayers)
{
    // Full-resolution width 9616 in 256-pixel tiles; the layers above it are
    // 4808 (19 columns, last 200 wide) and 2404 (10 columns, last 100 wide).
    struct Layer { int columns; int edge; };
    const Layer layers[] = { { 38, 144 }, { 19, 200 }, { 10, 100 } };
    struct Case { int c; int k; double zoom; double exact; };
    const Case cases[] = {
        { 66, 0, 66.0, 65.630199667 }, { 66, 1, 33.0, 32.820299501 }, { 66, 2, 16.5, 16.410149750 },
        { 84, 0, 84.0, 83.974625624 }, { 84, 1, 42.0, 41.992512479 }, { 84, 2, 21.0, 20.996256240 },
        { 100, 0, 100.0, 100.0 }, { 100, 1, 50.0, 50.0 }, { 100, 2, 25.0, 25.0 },
        { 200, 0, 200.0, 200.0 }, { 300, 0, 300.0, 300.0 },
        // The function is total: above 100 both values are c whatever k says.
        { 200, 1, 200.0, 200.0 }, { 300, 2, 300.0, 300.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "c " << c.c << " k " << c.k);
        const Layer& layer = layers[c.k];
        EXPECT_DOUBLE_EQ (computeZoomPercent (c.c, c.k), c.zoom);
        EXPECT_NEAR (computeExactZoomPercent (c.c, c.k, layer.columns, 256, layer.edge, 9616), c.exact, 1e-8);
    }
}

TEST (ZoomPercent, AWidthThatIsAMultipleOfTheTileWidthCountsItsLastColumnWhole)
{
    // 2560 = 10 x 256; a layer reports the remainder 0 as its edge width.
    const double whole = computeExactZoomPercent (84, 2, 10, 256, 256, 10240);
    EXPECT_DOUBLE_EQ (whole, 215.0 * 10 * 100 / 10240);
    EXPECT_DOUBLE_EQ (computeExactZoomPercent (84, 2, 10, 256, 0, 10240), whole);
    // No grid, no width: nothing painted rather than a division by zero.
    EXPECT_EQ (computeExactZoomPercent (84, 0, 0, 256, 0, 100), 0.0);
    EXPECT_EQ (computeExactZoomPercent (84, 0, 3, 256, 10, 0), 0.0);
}
