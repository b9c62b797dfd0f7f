// Channel views: an RGB view split into three viewports of its own, what
// each is named and shows, the grey flag of a second split, the queries
// behind the channel commands, and closing them (or the source) with
// nothing left alive and the source still loading.

#include "ViewportDocument.h"
#include "ViewportFakes.h"

#include "views/ChannelViews.h"
#include "views/MagnifyZoom.h"

#include <gtest/gtest.h>

#include <set>

using namespace viewtest;

namespace
{
    // Records the live lens and channel-viewport counts before each test. After it, the counts
    // must return to those values and every chain object must be destroyed, so each test must
    // close what it split.
    class ChannelViewsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            lensesBefore = MagnifyZoom::liveInstances();
            channelViewportsBefore = ChannelViews::liveChannelViewports();
        }
        void TearDown() override
        {
            EXPECT_EQ (ChannelViews::liveChannelViewports(), channelViewportsBefore);
            EXPECT_EQ (MagnifyZoom::liveInstances(), lensesBefore);
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }
        int lensesBefore = 0;
        int channelViewportsBefore = 0;
        chaintest::TimingGuard timing;
    };

    // The panel's side: the viewports it shows as documents. Closing one
    // detaches its view and takes its entry out of its source's map, as
    // the panel's close road does.
    struct FakePanel : ChannelViews::Documents
    {
        // Only viewports passed through adoptChannelViews count as documents.
        bool isDocument (MyViewport& v) override { return documents.count (&v) != 0; }
        // Records the closed name, erases the map entry under the view's channel, detaches the
        // view and deletes the viewport. The viewport must be on the heap and unused afterwards.
        void closeWithoutAsking (MyViewport& v) override
        {
            closed.push_back (v.getName().toStdString());
            if (source != nullptr && v.getView() != nullptr)
                source->getChannelViews().erase (v.getView()->getChannel());
            v.attachView (nullptr);
            documents.erase (&v);
            delete &v;
        }
        // The split's viewports become documents.
        void adoptChannelViews (MyViewport& from)
        {
            // The source is remembered so that closing a document can erase its entry from the
            // source's channel map.
            source = &from;
            for (auto& [channel, viewport] : from.getChannelViews())
                documents.insert (viewport);
        }

        std::set<MyViewport*> documents;
        std::vector<std::string> closed;
        MyViewport* source = nullptr;
    };

    // A two-level pyramid: 4000 by 3000, with a 1000 by 750 level below it.
    const std::vector<qn_level_size> pyramid { { 4000, 3000 }, { 1000, 750 } };
}

TEST_F (ChannelViewsTest, EightBitRgbSplitsIntoRedGreenAndBlue)
{
    viewportfakes::PartsGuard parts;
    FakePanel panel;
    ViewportDocument d (pyramid, "/t/colour.tif");
    MyViewport& source = *d.viewport;
    // The source's overview is hidden, so the channel views can be checked to copy that setting.
    source.setOverviewShown (false);

    EXPECT_TRUE (ChannelViews::canSplit (source));
    EXPECT_FALSE (ChannelViews::coloured (source));
    // Passing false asks for coloured channel views. They are not documents of the panel, since
    // none are adopted here.
    ASSERT_TRUE (ChannelViews::splitIntoChannelViews (source, false, panel));
    auto& map = source.getChannelViews();
    ASSERT_EQ (map.size(), 3u);
    // Channels 0, 1 and 2 map to the name suffixes. The settings-file suffixes follow in the same
    // order, with i advancing once per channel.
    const std::pair<int32_t, const char*> expected[] = { { 0, ":Red" }, { 1, ":Green" }, { 2, ":Blue" } };
    const char* const suffixes[] = { "_red", "_green", "_blue" };
    int i = 0;
    for (const auto& [channel, name] : expected)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (map.count (channel), 1u);
        MyViewport& v = *map.at (channel);
        EXPECT_EQ (v.getName(), juce::String ("/t/colour.tif") + name);
        ASSERT_NE (v.getView(), nullptr);
        EXPECT_EQ (v.getView()->getChannel(), channel);
        EXPECT_FALSE (v.getView()->isGrayscale());
        // A channel view's id is the negative of its source view's id, and it shares the source's
        // chain root.
        EXPECT_EQ (v.getView()->getViewId(), -d.view->getViewId());
        EXPECT_EQ (v.getView()->getChainRoot(), d.view->getChainRoot());   // shared, never taken down by it
        EXPECT_EQ (v.getImageIndex(), source.getImageIndex());
        EXPECT_TRUE (v.isVerticalScrollBarShown() && v.isHorizontalScrollBarShown());
        EXPECT_FALSE (v.isOverviewShown());
        // Each channel viewport is 64 px narrower and shorter than its source.
        EXPECT_EQ (v.getWidth(), source.getWidth() - 64);
        EXPECT_EQ (v.getHeight(), source.getHeight() - 64);
        ASSERT_NE (v.getSettingsFile(), nullptr);
        EXPECT_TRUE (v.getSettingsFile()->getFile().getFileName().contains (suffixes[i++]));
        // Its own lens, on the shared threads.
        EXPECT_NE (dynamic_cast<MagnifyZoom&> (v.getLens()).getLensView(), nullptr);
    }
    EXPECT_TRUE (ChannelViews::coloured (source));
    EXPECT_FALSE (ChannelViews::grey (source));
    EXPECT_TRUE (ChannelViews::coloured (*map.at (1)));
    // A split source can no longer be split, and both it and its channel views count as one
    // channel group.
    EXPECT_FALSE (ChannelViews::canSplit (source));
    EXPECT_TRUE (ChannelViews::inChannelGroup (source));
    EXPECT_TRUE (ChannelViews::inChannelGroup (*map.at (2)));

    // Split again in grey: the same three turn grey, nothing new is made.
    const std::map<int32_t, MyViewport*> before = map;
    EXPECT_TRUE (ChannelViews::splitIntoChannelViews (source, true, panel));
    EXPECT_EQ (map, before);
    for (const auto& [channel, v] : map)
        EXPECT_TRUE (v->getView()->isGrayscale());
    EXPECT_TRUE (ChannelViews::grey (source));

    // Not documents yet: closing deletes them.
    ChannelViews::closeChannelViews (source, panel);
    EXPECT_TRUE (map.empty());
    EXPECT_TRUE (panel.closed.empty());
    EXPECT_FALSE (ChannelViews::inChannelGroup (source));
}

TEST_F (ChannelViewsTest, SixteenBitRgbGivesTheSixteenBitChannels)
{
    viewportfakes::PartsGuard parts;
    FakePanel panel;
    // A 16-bit RGB image keys its channels 7, 8 and 9 instead of 0, 1 and 2.
    ViewportDocument d (pyramid, "/t/deep.tif", PixelType_RGB16);
    ASSERT_EQ (d.view->getChannel(), DisplayChannel_RGB16);
    ASSERT_TRUE (ChannelViews::splitIntoChannelViews (*d.viewport, false, panel));
    const auto& map = d.viewport->getChannelViews();
    ASSERT_EQ (map.size(), 3u);
    EXPECT_EQ (map.at (7)->getName(), "/t/deep.tif:Red");
    EXPECT_EQ (map.at (8)->getName(), "/t/deep.tif:Green");
    EXPECT_EQ (map.at (9)->getName(), "/t/deep.tif:Blue");
    EXPECT_EQ (map.at (8)->getView()->getChannel(), DisplayChannel_Green16);
    // The views are closed before the end so the fixture's live counts return to where they began.
    ChannelViews::closeChannelViews (*d.viewport, panel);
}

TEST_F (ChannelViewsTest, GreyAndChannelViewsDoNotSplit)
{
    viewportfakes::PartsGuard parts;
    FakePanel panel;
    // A grey image cannot be split, and a failed split leaves its channel map empty.
    ViewportDocument grey (pyramid, "/t/grey.tif", PixelType_Gray);
    EXPECT_FALSE (ChannelViews::canSplit (*grey.viewport));
    EXPECT_FALSE (ChannelViews::splitIntoChannelViews (*grey.viewport, false, panel));
    EXPECT_TRUE (grey.viewport->getChannelViews().empty());

    ViewportDocument colour (pyramid, "/t/one.tif");
    ASSERT_TRUE (ChannelViews::splitIntoChannelViews (*colour.viewport, true, panel));
    // A channel view cannot itself be split. Being from a grey split, it reports grey.
    MyViewport& red = *colour.viewport->getChannelViews().at (0);
    EXPECT_FALSE (ChannelViews::canSplit (red));
    EXPECT_FALSE (ChannelViews::splitIntoChannelViews (red, false, panel));
    EXPECT_TRUE (red.getChannelViews().empty());
    EXPECT_TRUE (ChannelViews::grey (red));
    ChannelViews::closeChannelViews (*colour.viewport, panel);
}

TEST_F (ChannelViewsTest, ClosingTheChannelDocumentsLeavesTheSourceLoading)
{
    viewportfakes::PartsGuard parts;
    FakePanel panel;
    ViewportDocument d (pyramid, "/t/close.tif");
    // Lenses are counted after the document exists, so the three new ones come from the split
    // alone.
    const int lenses = MagnifyZoom::liveInstances();
    ASSERT_TRUE (ChannelViews::splitIntoChannelViews (*d.viewport, false, panel));
    panel.adoptChannelViews (*d.viewport);
    EXPECT_EQ (MagnifyZoom::liveInstances(), lenses + 3);

    // The channel views show their tiles (each lens paints too).
    for (auto& [channel, v] : d.viewport->getChannelViews())
    {
        // Each view is set to its margin origin and handed its visible area, then polled until
        // every tile in that area is complete.
        v->setViewPosition (v->getView()->getMarginX(), v->getView()->getMarginY());
        v->handVisibleArea();
        ASSERT_TRUE (chaintest::waitFor ([&] {
            v->pollTick();
            return isComplete (*v->getView(), v->getViewArea());
        }));
    }

    // Adopted as documents, the views close through the panel in red, green, blue order, leaving
    // no channel viewports or extra lenses alive.
    ChannelViews::closeChannelViews (*d.viewport, panel);
    EXPECT_EQ (panel.closed, (std::vector<std::string> { "/t/close.tif:Red", "/t/close.tif:Green", "/t/close.tif:Blue" }));
    EXPECT_TRUE (d.viewport->getChannelViews().empty());
    EXPECT_EQ (ChannelViews::liveChannelViewports(), channelViewportsBefore);
    EXPECT_EQ (MagnifyZoom::liveInstances(), lenses);

    // The source's chain still has its threads and goes on loading.
    EXPECT_TRUE (d.view->getChainRoot()->hasThread());
    // A move to an area not yet shown must still load fully on the source's own threads.
    d.viewport->setViewPosition (d.view->getMarginX() + 1500, d.view->getMarginY() + 1000);
    d.viewport->handVisibleArea();
    EXPECT_TRUE (d.pollUntilVisibleComplete());
}

TEST_F (ChannelViewsTest, ClosingTheSourceClosesItsChannelViewsFirst)
{
    viewportfakes::PartsGuard parts;
    FakePanel panel;
    auto d = std::make_unique<ViewportDocument> (pyramid, "/t/source.tif");
    ASSERT_TRUE (ChannelViews::splitIntoChannelViews (*d->viewport, false, panel));
    panel.adoptChannelViews (*d->viewport);
    // As the panel's close road does for a source: its channel views go,
    // then its own view, then the viewport.
    ChannelViews::closeChannelViews (*d->viewport, panel);
    d = nullptr;
    EXPECT_EQ (ChannelViews::liveChannelViewports(), channelViewportsBefore);
    EXPECT_EQ (MagnifyZoom::liveInstances(), lensesBefore);
}
