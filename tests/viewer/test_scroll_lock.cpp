// Groups of locked views with fake members: relays, their guard against
// loops, joining with alignment, moving between groups and the group's
// lifetime; then the same with real viewports, one of which closes or goes.

#include "ViewportDocument.h"
#include "ViewportFakes.h"

#include "views/ScrollLockHandler.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace viewtest;

namespace
{
    // A member that records what it is told and can react by relaying.
    class FakeMember : public ScrollLockClient, public LockMember
    {
    public:
        explicit FakeMember (std::string n, std::vector<std::string>* sink = nullptr) : name (std::move (n)), log (sink) {}
        FakeMember (FakeMember&& other) noexcept : name (std::move (other.name)), log (other.log) {}
        ~FakeMember() { ScrollLockGroups::setGroup (*this, nullptr); }

        void lockedRotationChanged (int r) override { note ("rotation " + std::to_string (r)); rotations.push_back (r); react(); }
        void lockedZoomChanged (double z) override
        {
            note ("zoom");
            zooms.push_back (z);
            if (onZoom)
                onZoom();
            react();
        }
        void lockedScrollChanged (double x, double y) override { note ("scroll"); scrolls.emplace_back (x, y); react(); }

        ScrollLockClient* getLockClient() override { return this; }
        ViewLockGroup* getHeldLockGroup() override { return group.get(); }
        void holdLockGroup (ViewLockGroup* g) override { group.assign (g); }
        double getLockZoom() override { return zoom; }
        void getLockScrollFractions (double& x, double& y) override { x = fx; y = fy; }
        int getLockRotation() override { return rotation; }

        ScrollLockHandler* handler() { return ScrollLockGroups::groupOf (*this); }

        std::string name;
        std::vector<std::string>* log;
        qn_ptr<ViewLockGroup> group;
        double zoom = 100.0, fx = 0.0, fy = 0.0;
        int rotation = 0;
        bool relaysBack = false;
        std::function<void()> onZoom;
        std::vector<int> rotations;
        std::vector<double> zooms;
        std::vector<std::pair<double, double>> scrolls;

    private:
        void note (const std::string& what) { if (log != nullptr) log->push_back (name + " " + what); }
        // As a viewport does: its own change goes to the group again.
        void react()
        {
            if (relaysBack && handler() != nullptr)
                handler()->relayScrollFrom (this, 0.5, 0.5);
        }
    };

    class ScrollLockTest : public ::testing::Test
    {
    protected:
        void SetUp() override { groupsBefore = ScrollLockHandler::liveInstances(); }
        void TearDown() override { EXPECT_EQ (ScrollLockHandler::liveInstances(), groupsBefore); }
        int groupsBefore = 0;
    };

    // Locks the members together, the first as the anchor.
    void lockTogether (std::vector<FakeMember*> members)
    {
        for (FakeMember* m : members)
            ScrollLockGroups::join (*members.front(), *m);
    }
}

TEST_F (ScrollLockTest, CreationGivesOneReferenceAndTheNextSerial)
{
    const int next = ScrollLockHandler::nextSerial();
    auto first = qn_ptr<ScrollLockHandler>::adopt (ScrollLockHandler::create());
    auto second = qn_ptr<ScrollLockHandler>::adopt (ScrollLockHandler::create());
    EXPECT_EQ (first->getReferenceCount(), 1);
    EXPECT_EQ (first->getSerial(), next);
    EXPECT_EQ (second->getSerial(), next + 1);
    EXPECT_EQ (first->getMemberCount(), 0);
}

TEST_F (ScrollLockTest, EachRelayReachesEveryOtherMemberOnceAndNeverTheSender)
{
    FakeMember a ("a"), b ("b"), c ("c");
    lockTogether ({ &a, &b, &c });
    for (FakeMember* m : { &a, &b, &c })
    {
        m->zooms.clear();
        m->scrolls.clear();
        m->rotations.clear();
    }

    ScrollLockHandler& group = *a.handler();
    group.relayZoomFrom (&b, 42.0);
    group.relayRotationFrom (3, &b);
    group.relayScrollFrom (&b, 0.25, 1.0);
    for (FakeMember* m : { &a, &c })
    {
        EXPECT_EQ (m->zooms, std::vector<double> { 42.0 }) << m->name;
        EXPECT_EQ (m->rotations, std::vector<int> { 3 }) << m->name;
        EXPECT_EQ (m->scrolls, (std::vector<std::pair<double, double>> { { 0.25, 1.0 } })) << m->name;
    }
    EXPECT_TRUE (b.zooms.empty() && b.rotations.empty() && b.scrolls.empty());
}

TEST_F (ScrollLockTest, AMembersRelayFromItsReactionIsDropped)
{
    std::vector<std::string> log;
    FakeMember a ("a", &log), b ("b", &log), c ("c", &log);
    lockTogether ({ &a, &b, &c });
    log.clear();
    for (FakeMember* m : { &a, &b, &c })
        m->scrolls.clear();
    b.relaysBack = c.relaysBack = true;

    a.handler()->relayScrollFrom (&a, 1.0, 0.0);
    // b and c hear once each; their own relays, made while the group
    // relays, reach nobody.
    EXPECT_EQ (log.size(), 2u);
    EXPECT_TRUE (a.scrolls.empty());
    EXPECT_EQ (b.scrolls.size(), 1u);
    EXPECT_EQ (c.scrolls.size(), 1u);
    EXPECT_FALSE (a.handler()->isBusy());

    // Once the relay ended, the group relays again.
    a.handler()->relayZoomFrom (&a, 50.0);
    EXPECT_EQ (b.zooms.back(), 50.0);
}

TEST_F (ScrollLockTest, JoiningAlignsZoomFractionsAndRotationToTheAnchor)
{
    std::vector<std::string> log;
    FakeMember anchor ("anchor", &log), other ("other", &log), late ("late", &log);
    anchor.zoom = 84.0;
    anchor.fx = 1.0;     // scrolled to its right end
    anchor.fy = 0.25;
    anchor.rotation = 2;

    ScrollLockGroups::join (anchor, anchor);   // the anchor first: the group is made
    ASSERT_NE (anchor.handler(), nullptr);
    EXPECT_EQ (anchor.handler()->getMemberCount(), 1);
    EXPECT_TRUE (log.empty());                  // alone, nobody to align

    ScrollLockGroups::join (anchor, other);
    EXPECT_EQ (other.handler(), anchor.handler());
    EXPECT_EQ (log, (std::vector<std::string> { "other zoom", "other scroll", "other rotation 2" }));
    EXPECT_EQ (other.zooms, std::vector<double> { 84.0 });
    EXPECT_EQ (other.scrolls, (std::vector<std::pair<double, double>> { { 1.0, 0.25 } }));
    EXPECT_EQ (other.rotations, std::vector<int> { 2 });

    // A view joining an anchor without a group makes one for both.
    FakeMember fresh ("fresh");
    ScrollLockGroups::join (fresh, late);
    EXPECT_NE (fresh.handler(), nullptr);
    EXPECT_EQ (fresh.handler(), late.handler());
    EXPECT_EQ (fresh.handler()->getMemberCount(), 2);
    EXPECT_NE (fresh.handler(), anchor.handler());
}

TEST_F (ScrollLockTest, SetGroupMovesMembershipAndTheLastReleaseDeletesTheGroup)
{
    FakeMember a ("a"), b ("b");
    lockTogether ({ &a, &b });
    ASSERT_EQ (ScrollLockHandler::liveInstances(), groupsBefore + 1);
    ScrollLockHandler* first = a.handler();
    EXPECT_EQ (first->getReferenceCount(), 2);   // one per member

    // b moves to a group of its own: the first keeps a alone.
    auto second = qn_ptr<ScrollLockHandler>::adopt (ScrollLockHandler::create());
    ScrollLockGroups::setGroup (b, second.get());
    EXPECT_EQ (b.handler(), second.get());
    EXPECT_TRUE (second->hasMember (&b));
    EXPECT_FALSE (first->hasMember (&b));
    EXPECT_EQ (first->getMemberCount(), 1);
    second = nullptr;
    EXPECT_EQ (ScrollLockHandler::liveInstances(), groupsBefore + 2);

    // A group left with one member relays to nobody.
    first->relayZoomFrom (&a, 10.0);
    EXPECT_TRUE (b.zooms.empty() || b.zooms.back() != 10.0);

    ScrollLockGroups::setGroup (a, nullptr);
    EXPECT_EQ (ScrollLockHandler::liveInstances(), groupsBefore + 1);
    ScrollLockGroups::setGroup (b, nullptr);
    EXPECT_EQ (ScrollLockHandler::liveInstances(), groupsBefore);
}

TEST_F (ScrollLockTest, AMemberLeavingDuringARelayIsNotToldAfterwards)
{
    // Members of one array: the group's order is their order in memory.
    std::array<FakeMember, 3> m { FakeMember ("0"), FakeMember ("1"), FakeMember ("2") };
    lockTogether ({ &m[0], &m[1], &m[2] });
    m[1].zooms.clear();
    m[2].zooms.clear();
    m[1].onZoom = [&] { ScrollLockGroups::setGroup (m[2], nullptr); };

    m[0].handler()->relayZoomFrom (&m[0], 33.0);
    EXPECT_EQ (m[1].zooms, std::vector<double> { 33.0 });
    EXPECT_TRUE (m[2].zooms.empty());
    EXPECT_EQ (m[0].handler()->getMemberCount(), 2);
}

TEST_F (ScrollLockTest, TheGroupOutlivesARelayThatDropsItsLastMember)
{
    std::array<FakeMember, 2> m { FakeMember ("0"), FakeMember ("1") };
    lockTogether ({ &m[0], &m[1] });
    // Both leave while the group relays: it goes once the relay is over.
    m[1].onZoom = [&] {
        ScrollLockGroups::setGroup (m[0], nullptr);
        ScrollLockGroups::setGroup (m[1], nullptr);
    };
    m[0].handler()->relayZoomFrom (&m[0], 20.0);
    EXPECT_EQ (ScrollLockHandler::liveInstances(), groupsBefore);
}

//==============================================================================
namespace
{
    class LockedViewportsTest : public ScrollLockTest
    {
    protected:
        void TearDown() override
        {
            ScrollLockTest::TearDown();
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }
        chaintest::TimingGuard timing;
    };

    const std::vector<qn_level_size> wide { { 8000, 6000 }, { 2000, 1500 }, { 500, 375 } };
    const std::vector<qn_level_size> narrow { { 3000, 5000 }, { 750, 1250 } };

    void lockViewports (std::vector<MyViewport*> viewports)
    {
        ViewportLockMember anchor (*viewports.front());
        for (MyViewport* v : viewports)
        {
            ViewportLockMember member (*v);
            ScrollLockGroups::join (anchor, member);
        }
    }

    juce::Point<int> endOf (MyViewport& v)
    {
        const ViewportFrame f = v.getFrame();
        return { f.contentWidth - f.viewportWidth, f.contentHeight - f.viewportHeight };
    }
}

TEST_F (LockedViewportsTest, ScrollingOneMovesTheOthersProportionallyOnce)
{
    viewportfakes::PartsGuard parts;
    ViewportDocument a (wide, "/t/a.tif"), b (narrow, "/t/b.tif"), c (wide, "/t/c.tif", 4, 600, 500);
    lockViewports ({ a.viewport.get(), b.viewport.get(), c.viewport.get() });

    // To a's right end and a quarter down: every other view goes to its own
    // right end and a quarter of its own height.
    const juce::Point<int> end = endOf (*a.viewport);
    a.viewport->setViewPosition (end.x, end.y / 4);
    for (ViewportDocument* d : { &b, &c })
    {
        const juce::Point<int> own = endOf (*d->viewport);
        EXPECT_EQ (d->viewport->getViewPositionX(), own.x);
        EXPECT_EQ (d->viewport->getViewPositionY(), scrollForFraction (scrollFraction (end.y / 4, a.viewport->getFrame().contentHeight,
                                                                                         a.viewport->getFrame().viewportHeight),
                                                                       d->viewport->getFrame().contentHeight,
                                                                       d->viewport->getFrame().viewportHeight));
    }
    // Their own moves did not come back to a.
    EXPECT_EQ (a.viewport->getViewPosition(), juce::Point<int> (end.x, end.y / 4));

    // Zoom and rotation follow too.
    a.viewport->setRotation (1, true);
    EXPECT_EQ (b.view->getRotation(), 1);
    EXPECT_EQ (c.view->getRotation(), 1);
    a.viewport->zoomTo (true, 25.0);
    for (ViewportDocument* d : { &a, &b, &c })
    {
        // The largest of its own steps not above 25 %.
        double expected = 0.0;
        for (double step : d->view->getZoomSteps())
            if (step <= 25.0)
                expected = step;
        EXPECT_EQ (d->view->getZoomPercent(), expected);
    }
}

TEST_F (LockedViewportsTest, TurningOneKeepsTheMiddleOfEveryLockedView)
{
    // Two views of one image locked together, at 25 % (a coarse level) and
    // scrolled off centre: each turn leaves both on the image point they
    // showed in their middles.
    viewportfakes::PartsGuard parts;
    ViewportDocument a (wide, "/t/a.tif"), b (wide, "/t/b.tif");
    lockViewports ({ a.viewport.get(), b.viewport.get() });
    a.viewport->zoomTo (true, 25.0);
    a.viewport->setViewPosition (1500, 1300);

    const auto middle = [] (ViewportDocument& d)
    {
        const ViewportFrame f = d.viewport->getFrame();
        int w = 0, h = 0;
        d.view->getDisplayedSize (w, h);
        double x = 0, y = 0;
        viewportToImageTransform (f.scrollX, f.scrollY, d.view->getMarginX(), d.view->getMarginY(), d.view->getRotation(), w, h,
                                  d.view->getExactZoomPercent())
            .apply (f.visibleWidth / 2.0, f.visibleHeight / 2.0, x, y);
        return juce::Point<double> (x, y);
    };
    const juce::Point<double> start = middle (a);
    ASSERT_LE (middle (b).getDistanceFrom (start), 4.0) << "the locked view follows the scroll";

    // One painted pixel at 25 % is four image pixels.
    for (int rotation : { 1, 2, 1, 0, 3, 0 })
    {
        SCOPED_TRACE (rotation);
        a.viewport->setRotation (rotation, true);
        EXPECT_EQ (b.view->getRotation(), rotation);
        EXPECT_LE (middle (a).getDistanceFrom (start), 6.0);
        EXPECT_LE (middle (b).getDistanceFrom (start), 6.0);
    }
}

TEST_F (LockedViewportsTest, ClosedOrDestroyedViewportsAreNeverRelayedTo)
{
    viewportfakes::PartsGuard parts;
    auto a = std::make_unique<ViewportDocument> (wide, "/t/a.tif");
    auto b = std::make_unique<ViewportDocument> (wide, "/t/b.tif");
    auto c = std::make_unique<ViewportDocument> (wide, "/t/c.tif");
    lockViewports ({ a->viewport.get(), b->viewport.get(), c->viewport.get() });
    ViewportLockMember am (*a->viewport);
    ScrollLockHandler* group = ScrollLockGroups::groupOf (am);
    ASSERT_EQ (group->getMemberCount(), 3);

    // b's document closes: its view leaves and so does the viewport.
    b->viewport->attachView (nullptr);
    EXPECT_EQ (b->viewport->getLockGroup(), nullptr);
    EXPECT_EQ (group->getMemberCount(), 2);
    // c's viewport goes altogether (its view with it).
    c->viewport = nullptr;
    EXPECT_EQ (group->getMemberCount(), 1);

    // Relays reach nobody; a freed viewport would be reported by the
    // address sanitizer.
    a->viewport->setViewPosition (100, 100);
    a->viewport->setRotation (2, true);
    a->viewport->zoomTo (true, 25.0);
    b = nullptr;
    c = nullptr;
    a = nullptr;
}
