// The document panel's share of channel views, the magnifier and locked
// views, in process through the command manager: split commands add the
// channel documents, a second split only turns them grey, closing one
// leaves its source's map, "Close image channels" and closing the source
// take them all, nothing of them stays alive, and "Scroll lock" locks
// documents through its dialog.

#include "CommandTestTarget.h"
#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "views/ChannelViews.h"
#include "views/LockListDialog.h"
#include "views/MagnifyZoom.h"
#include "views/MyViewport.h"
#include "views/ScrollLockHandler.h"

#include <gtest/gtest.h>

namespace
{
    namespace C = ViewerCommandId;

    // The fake loader's images, RGB unless the name says grey.
    struct SeamPanel : MainComponent
    {
        using MainComponent::MainComponent;
        // Every path counts as one image, so each openFile adds exactly one document; the image
        // itself comes from a fake loader built per load.
        int countImages (const juce::String&) override { return 1; }
        bool loadImage (ImageView& view, const juce::String& path, int, juce::Rectangle<int> area) override
        {
            // Paths containing "grey" get the loader type used for grey images and all others the
            // RGB one, which is what makes the grey test's split commands unavailable.
            const int type = path.contains ("grey") ? 6 : 4;
            // Two layers, full size 2048 x 1536 and a quarter-size 512 x 384, in 256-pixel tiles,
            // the same for every document.
            auto loader = viewtest::makeLoader ({ { 2048, 1536 }, { 512, 384 } }, 256, type);
            // The view loads at the size of the area it is given, so the window size set in the
            // constructor decides the loaded view's size.
            return view.loadFromLoader (loader.get(), path.toStdString(), area.getWidth(), area.getHeight());
        }
    };

    // Owns a real main window whose panel is the SeamPanel above, plus helpers that read command
    // state the way the menus would.
    struct Viewer
    {
        Viewer()
            : window ([this] (MainAppWindow& w) {
                  // The factory keeps a raw pointer to the panel before handing ownership to the
                  // window; panel is declared before window, so its nullptr initializer runs first
                  // and does not overwrite the pointer stored here.
                  auto p = std::make_unique<SeamPanel> (w);
                  panel = p.get();
                  return p;
              })
        {
            // A quit request during a test does nothing.
            window.onQuit = [] {};
            // Gives the panel a real area, since loadImage sizes each view from the area it
            // receives.
            window.getMainContent()->setSize (1200, 900);
        }

        // Runs the window's timer callback twice by hand; tests call it after opening a file or
        // changing the active document and before reading the active viewport or command state.
        void settle()
        {
            window.timerCallback (2);
            window.timerCallback (2);
        }

        // Synchronous invocation; the result is false when the command is not performed, as the
        // grey test expects for a split.
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }

        // Fills the command info from the panel's current command state, so active and ticked need
        // no menu.
        juce::ApplicationCommandInfo info (int id)
        {
            juce::ApplicationCommandInfo result (id);
            fillViewerCommandInfo (id, panel->getCommandState(), result);
            return result;
        }
        // Active means the isDisabled flag is clear; ticked means isTicked is set.
        bool active (int id) { return (info (id).flags & juce::ApplicationCommandInfo::isDisabled) == 0; }
        bool ticked (int id) { return (info (id).flags & juce::ApplicationCommandInfo::isTicked) != 0; }

        // Document i's viewport, found through ViewportHolder; channel documents map to the
        // viewports held in their source's channel map.
        MyViewport* viewport (int i) const { return ViewportHolder::viewportOf (panel->getDocument (i)); }
        juce::StringArray names() const
        {
            juce::StringArray list;
            for (int i = 0; i < panel->getNumDocuments(); ++i)
                list.add (panel->getDocument (i)->getName());
            return list;
        }
        // Settles after switching so the window's state follows the new active document before the
        // next check.
        void activate (int i)
        {
            panel->setActiveDocument (panel->getDocument (i));
            settle();
        }

        // Declared before window, so it is built before the window and destroyed after it.
        ScriptedDialogs dialogs;
        SeamPanel* panel = nullptr;
        MainAppWindow window;
    };

    // Counts of live channel viewports and lenses are taken in SetUp and compared in TearDown, so
    // each test must leave behind exactly what existed before it, and no ScrollLockHandler at all.
    class PanelChannelsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            channelViewports = ChannelViews::liveChannelViewports();
            lenses = MagnifyZoom::liveInstances();
        }
        void TearDown() override
        {
            EXPECT_EQ (ChannelViews::liveChannelViewports(), channelViewports);
            EXPECT_EQ (MagnifyZoom::liveInstances(), lenses);
            EXPECT_EQ (ScrollLockHandler::liveInstances(), 0);
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }
        int channelViewports = 0, lenses = 0;
        chaintest::TimingGuard timing;
    };
}

TEST_F (PanelChannelsTest, SplitCommandsAddTheChannelDocumentsAndCloseThemAgain)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/data/rgb.tif"));
    v.settle();
    // Before any split, an RGB source offers both splits, is ticked for neither and has no
    // channels to close.
    EXPECT_TRUE (v.active (C::splitRgbChannels));
    EXPECT_TRUE (v.active (C::splitGrayscaleChannels));
    EXPECT_FALSE (v.active (C::closeImageChannels));
    EXPECT_FALSE (v.ticked (C::splitRgbChannels));

    // The three channel documents follow the source in Red, Green, Blue order, and the source's
    // map keys them 0, 1 and 2 in that order.
    ASSERT_TRUE (v.invoke (C::splitRgbChannels));
    EXPECT_EQ (v.names(), juce::StringArray ({ "rgb.tif", "rgb.tif:Red", "rgb.tif:Green", "rgb.tif:Blue" }));
    MyViewport* source = v.viewport (0);
    ASSERT_EQ (source->getChannelViews().size(), 3u);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ (v.viewport (i), source->getChannelViews().at (i - 1));
        EXPECT_EQ (v.viewport (i)->getView()->getViewId(), -1);
    }
    // Index 2 is the Green channel; ticks and enabling are read from the active channel document.
    v.activate (2);
    EXPECT_TRUE (v.ticked (C::splitRgbChannels));
    EXPECT_FALSE (v.ticked (C::splitGrayscaleChannels));
    EXPECT_TRUE (v.active (C::closeImageChannels));
    EXPECT_FALSE (v.active (C::rulerTool));   // a channel view draws nothing

    // Grey from a channel view: the same three turn grey.
    ASSERT_TRUE (v.invoke (C::splitGrayscaleChannels));
    // Still four documents: the grey split reuses the existing channel views instead of adding new
    // ones.
    EXPECT_EQ (v.panel->getNumDocuments(), 4);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE (v.viewport (i)->getView()->isGrayscale());
    EXPECT_TRUE (v.ticked (C::splitGrayscaleChannels));
    EXPECT_TRUE (v.active (C::splitRgbChannels));

    // Closing one channel document takes its entry out of the source's map.
    ASSERT_TRUE (v.panel->closeDocument (v.panel->getDocument (3), true));
    EXPECT_EQ (source->getChannelViews().count (2), 0u);
    EXPECT_EQ (source->getChannelViews().size(), 2u);
    EXPECT_EQ (v.dialogs.count ("question"), 0);

    // A split again makes the missing one only.
    v.activate (0);
    // From the source again, only Blue is rebuilt; it lands back at the end, so the names match
    // the first split.
    ASSERT_TRUE (v.invoke (C::splitGrayscaleChannels));
    EXPECT_EQ (v.names(), juce::StringArray ({ "rgb.tif", "rgb.tif:Red", "rgb.tif:Green", "rgb.tif:Blue" }));

    // "Close image channels" from a channel view: all go, the source is active.
    v.activate (1);
    ASSERT_TRUE (v.invoke (C::closeImageChannels));
    EXPECT_EQ (v.names(), juce::StringArray ({ "rgb.tif" }));
    EXPECT_TRUE (source->getChannelViews().empty());
    // The source is the active document at once, but the active viewport follows only after
    // settle.
    EXPECT_EQ (v.panel->getActiveDocument(), v.panel->getDocument (0));
    v.settle();
    EXPECT_EQ (v.panel->getActiveViewport(), source);
    EXPECT_EQ (ChannelViews::liveChannelViewports(), channelViewports);
    EXPECT_FALSE (v.active (C::closeImageChannels));
    v.panel->closeAllDocuments (true);
}

TEST_F (PanelChannelsTest, ClosingTheSourceTakesItsChannelDocumentsAlong)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/data/source.tif"));
    ASSERT_TRUE (v.panel->openFile ("/data/other.tif"));
    v.activate (0);
    ASSERT_TRUE (v.invoke (C::splitRgbChannels));
    // Two sources plus three channel documents for the first.
    ASSERT_EQ (v.panel->getNumDocuments(), 5);

    ASSERT_TRUE (v.panel->closeDocument (v.panel->getDocument (0), true));
    EXPECT_EQ (v.names(), juce::StringArray ({ "other.tif" }));
    EXPECT_EQ (ChannelViews::liveChannelViewports(), channelViewports);
    // One lens more than at SetUp survives: the one for other.tif's still-open viewport.
    EXPECT_EQ (MagnifyZoom::liveInstances(), lenses + 1);
    EXPECT_EQ (v.dialogs.count ("question"), 0);

    // At shutdown, with channel documents open: everything goes once.
    v.activate (0);
    ASSERT_TRUE (v.invoke (C::splitGrayscaleChannels));
    ASSERT_EQ (v.panel->getNumDocuments(), 4);
    // Shutting down with a source and its three channel documents open leaves no documents;
    // TearDown then checks that nothing of them is left alive.
    v.panel->shutdownPanel();
    EXPECT_EQ (v.panel->getNumDocuments(), 0);
}

TEST_F (PanelChannelsTest, GreyAndChannelViewsOfferNoNewSplit)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/data/grey.tif"));
    v.settle();
    EXPECT_FALSE (v.active (C::splitRgbChannels));
    EXPECT_FALSE (v.active (C::splitGrayscaleChannels));
    // Invoking a disabled split fails and adds no document.
    EXPECT_FALSE (v.invoke (C::splitRgbChannels));
    EXPECT_EQ (v.panel->getNumDocuments(), 1);
    v.panel->closeAllDocuments (true);
}

TEST_F (PanelChannelsTest, ViewMagnifierFlipsTheLens)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/data/lens.tif"));
    v.settle();
    MyViewport& viewport = *v.viewport (0);
    const bool before = viewport.getShowMagnifier();
    // The tick mirrors the viewport's magnifier flag, and toggling also shows or hides the lens.
    EXPECT_EQ (v.ticked (C::viewMagnifier), before);
    ASSERT_TRUE (v.invoke (C::viewMagnifier));
    EXPECT_EQ (viewport.getShowMagnifier(), ! before);
    EXPECT_EQ (viewport.getLens().isVisible(), ! before);
    EXPECT_EQ (v.ticked (C::viewMagnifier), ! before);
    ASSERT_TRUE (v.invoke (C::viewMagnifier));
    EXPECT_EQ (viewport.getShowMagnifier(), before);
    v.panel->closeAllDocuments (true);
}

TEST_F (PanelChannelsTest, ScrollLockLocksDocumentsThroughItsDialog)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/data/one.tif"));
    v.settle();
    // The command needs at least two documents.
    EXPECT_FALSE (v.active (C::scrollLock));   // one document: nothing to lock to
    ASSERT_TRUE (v.panel->openFile ("/data/two.tif"));
    v.activate (1);
    EXPECT_TRUE (v.active (C::scrollLock));

    std::vector<juce::String> rows;
    // Queued before the invoke: it records the listed rows, checks every one, presses OK and
    // returns 1.
    v.dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window) {
        auto& content = dynamic_cast<LockListDialog&> (window).getContent();
        for (auto* listed : content.getListed())
            rows.push_back (LockListDlg::rowText (*listed));
        content.checkAll (true);
        content.pressOk();
        return 1;
    });
    ASSERT_TRUE (v.invoke (C::scrollLock));
    // In the panel's order, though it was opened for the second.
    EXPECT_EQ (rows, (std::vector<juce::String> { "/data/one.tif", "/data/two.tif" }));
    ASSERT_NE (v.viewport (0)->getLockGroup(), nullptr);
    EXPECT_EQ (v.viewport (0)->getLockGroup(), v.viewport (1)->getLockGroup());

    // Locked: a turn of one turns the other.
    ASSERT_TRUE (v.invoke (C::rotateRight));
    // The rotation went to the active document (index 1); document 0 turns with it through the
    // shared lock group.
    EXPECT_EQ (v.viewport (0)->getView()->getRotation(), 1);

    // Closing a locked document leaves the group with nobody to follow.
    ASSERT_TRUE (v.panel->closeDocument (v.panel->getDocument (0), true));
    v.activate (0);
    // After document 0 closes, the survivor is index 0, and rotating it still succeeds.
    ASSERT_TRUE (v.invoke (C::rotateRight));
    v.panel->closeAllDocuments (true);
}
