// The filmstrip, the status bar and the overviews in the main window, in
// process: what the open road, the 100 ms tick, a click on a row, closing
// and the two View commands do to them.

#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "views/ImagePreview.h"
#include "views/MyViewport.h"
#include "FilmstripTestUtils.h"
#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include <gtest/gtest.h>

#include <map>

using namespace viewtest;

namespace
{
    namespace C = ViewerCommandId;

    // A panel that opens fake files: each name gets a loader of its own.
    struct FakeFilesPanel : MainComponent
    {
        using MainComponent::MainComponent;

        int countImages (const juce::String&) override { return 1; }
        bool loadImage (ImageView& view, const juce::String& path, int, juce::Rectangle<int>) override
        {
            auto& loader = loaders[path];
            if (loader == nullptr)
                loader = makeLoader ({ { 2048, 1536 }, { 512, 384 } }, 256);
            loader->setMagnification (magnification);
            return view.loadFromLoader (loader.get(), path.toStdString(), 1000, 800);
        }

        int magnification = 40;
        std::map<juce::String, qn_ptr<FakeTileLoader>> loaders;
    };

    struct Viewer
    {
        Viewer()
            : window ([this] (MainAppWindow& w) {
                  auto p = std::make_unique<FakeFilesPanel> (w);
                  panel = p.get();
                  return p;
              })
        {
            window.onQuit = [] {};
            window.getMainContent()->setSize (1200, 900);
        }
        ~Viewer() { window.getPanel()->shutdownPanel(); }

        void settle()
        {
            window.timerCallback (2);
            window.timerCallback (2);
        }

        MyViewport* viewport (int i) const { return ViewportHolder::viewportOf (panel->getDocument (i)); }
        ImageViewList& filmstrip() { return window.getMainContent()->getFilmstrip(); }
        StatusBarComp& bar() { return window.getMainContent()->getStatusBar(); }
        ImagePreview* overview (int i) const { return dynamic_cast<ImagePreview*> (&viewport (i)->getOverview()); }
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }

        ScriptedDialogs dialogs;
        chaintest::TimingGuard timing;
        FakeFilesPanel* panel = nullptr;
        MainAppWindow window;
    };

    class FilmstripWindowTest : public ::testing::Test
    {
    protected:
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }
    };
}

TEST_F (FilmstripWindowTest, OpenRoadRowsOverviewsAndTheTick)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/t/a.tif"));
    ASSERT_TRUE (v.panel->openFile ("/t/b.tif"));
    ASSERT_TRUE (v.panel->openFile ("/t/c.tif"));
    ASSERT_EQ (v.filmstrip().getNumRows(), 3);
    EXPECT_EQ (v.filmstrip().getThumbnail (1)->getCaption(), "b.tif");
    // Each open selects its row.
    EXPECT_EQ (v.filmstrip().getListBox().getSelectedRow(), 2);

    // Each overview shows its row's scale layer under the document's view id.
    for (int i = 0; i < 3; ++i)
    {
        ImagePreview* overview = v.overview (i);
        ASSERT_NE (overview, nullptr);
        const int id = v.viewport (i)->getView()->getViewId();
        ASSERT_NE (overview->getPreviewView(), nullptr);
        EXPECT_EQ (overview->getPreviewView()->getViewId(), id);
        EXPECT_EQ (overview->getPreviewView()->getDisplayedLayer(), v.filmstrip().findThumbnail (id)->getDisplayedLayer());
        // In the top-right corner of the viewport.
        EXPECT_EQ (overview->getRight(), v.viewport (i)->getViewWidth());
        EXPECT_EQ (overview->getY(), 0);
    }

    // The tick attaches the status bar to the active document.
    v.settle();
    MyViewport* active = v.viewport (2);
    ASSERT_EQ (v.panel->getActiveViewport(), active);
    EXPECT_EQ (active->getStatusBar(), &v.bar());
    EXPECT_TRUE (active->getView()->hasListener (&v.bar()));
    EXPECT_EQ (v.bar().getMagnification(), 40);
    EXPECT_FALSE (v.bar().getFieldText (2).isEmpty());

    // A click on the first row activates its document at the tick after next.
    ASSERT_TRUE (filmstriptest::clickRow (v.filmstrip().getListBox(), 0));
    EXPECT_EQ (v.panel->getActiveDocument(), v.panel->getDocument (0));
    v.settle();
    EXPECT_EQ (v.panel->getActiveViewport(), v.viewport (0));
    EXPECT_EQ (v.viewport (0)->getStatusBar(), &v.bar());
    EXPECT_EQ (active->getStatusBar(), nullptr);
    EXPECT_FALSE (active->getView()->hasListener (&v.bar()));
    EXPECT_EQ (v.filmstrip().getListBox().getSelectedRow(), 0);

    // A row selected by hand follows the active document at the tick.
    v.filmstrip().getListBox().selectRow (2);
    v.panel->activeDocumentChanged();
    v.settle();
    EXPECT_EQ (v.filmstrip().getListBox().getSelectedRow(), 0);

    // Timer 2 polls the rows: once the previews are made, every row has its picture.
    ASSERT_TRUE (chaintest::waitFor ([&] {
        v.window.getMainContent()->createComponentSnapshot (v.filmstrip().getBounds());   // rows ask for their tiles
        v.window.timerCallback (2);
        for (int row = 0; row < 3; ++row)
        {
            const auto& map = v.filmstrip().getThumbnail (row)->getTileMap();
            if (map.empty() || ! map.begin()->second.hasImage())
                return false;
        }
        return true;
    }));

    // Closing the middle document takes its row; the others keep their order.
    const int firstId = v.viewport (0)->getView()->getViewId();
    const int lastId = v.viewport (2)->getView()->getViewId();
    v.panel->closeDocument (v.panel->getDocument (1), true);
    ASSERT_EQ (v.filmstrip().getNumRows(), 2);
    EXPECT_EQ (v.filmstrip().getThumbnail (0)->getViewId(), firstId);
    EXPECT_EQ (v.filmstrip().getThumbnail (1)->getViewId(), lastId);

    // With nothing open the readout and the zoom are cleared.
    v.bar().setPixel8 (1, 2, 3, 4, juce::Colours::red, 3);
    v.panel->closeAllDocuments (true);
    v.settle();
    EXPECT_EQ (v.filmstrip().getNumRows(), 0);
    EXPECT_EQ (v.panel->getActiveViewport(), nullptr);
    EXPECT_TRUE (v.bar().getFieldText (0).isEmpty());
    EXPECT_TRUE (v.bar().getFieldText (1).isEmpty());
    EXPECT_TRUE (v.bar().getFieldText (2).isEmpty());
}

TEST_F (FilmstripWindowTest, SwitchingSlidesOfOtherMagnificationsAtTheSameZoom)
{
    Viewer v;
    v.panel->magnification = 40;
    ASSERT_TRUE (v.panel->openFile ("/t/forty.tif"));
    v.panel->magnification = 20;
    ASSERT_TRUE (v.panel->openFile ("/t/twenty.tif"));
    v.settle();
    const double zoom = v.viewport (1)->getView()->getZoomPercent();
    ASSERT_EQ (zoom, v.viewport (0)->getView()->getZoomPercent());
    const juce::String twenty = v.bar().getFieldText (2);
    EXPECT_TRUE (twenty.endsWith ("X)")) << twenty;

    v.panel->setActiveDocument (v.panel->getDocument (0));
    v.settle();
    const juce::String forty = v.bar().getFieldText (2);
    EXPECT_NE (forty, twenty);
    char expected[64];
    const double e = 40 * zoom / 100;
    std::snprintf (expected, sizeof (expected), e == double (int (e)) ? " (%.0fX)" : " (%0.1fX)", e);
    EXPECT_TRUE (forty.endsWith (expected)) << forty << " " << expected;
}

TEST_F (FilmstripWindowTest, ViewCommandsForOverviewAndFilmstrip)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/t/a.tif"));
    v.settle();
    auto& overview = v.viewport (0)->getOverview();
    EXPECT_TRUE (overview.isVisible());

    juce::ApplicationCommandInfo info (C::viewThumbnail);
    v.panel->getCommandInfo (C::viewThumbnail, info);
    EXPECT_EQ (info.flags & juce::ApplicationCommandInfo::isDisabled, 0);
    EXPECT_NE (info.flags & juce::ApplicationCommandInfo::isTicked, 0);

    // 8194: the overview goes and the setting with it; again, it comes back.
    EXPECT_TRUE (v.invoke (C::viewThumbnail));
    EXPECT_FALSE (overview.isVisible());
    EXPECT_FALSE (v.panel->isThumbnailShown());
    v.panel->getCommandInfo (C::viewThumbnail, info);
    EXPECT_EQ (info.flags & juce::ApplicationCommandInfo::isTicked, 0);
    // A document opened now starts without it.
    ASSERT_TRUE (v.panel->openFile ("/t/b.tif"));
    v.settle();
    EXPECT_FALSE (v.viewport (1)->getOverview().isVisible());
    EXPECT_TRUE (v.invoke (C::viewThumbnail));
    EXPECT_TRUE (v.viewport (1)->getOverview().isVisible());
    EXPECT_TRUE (v.panel->isThumbnailShown());

    // 8195: the filmstrip goes, the panel takes its room.
    auto* content = v.window.getMainContent();
    EXPECT_TRUE (content->getFilmstrip().isVisible());
    EXPECT_TRUE (v.invoke (C::viewFilmstrip));
    EXPECT_FALSE (content->getFilmstrip().isVisible());
    EXPECT_FALSE (v.panel->isFilmstripShown());
    EXPECT_EQ (v.panel->getX(), 1);
    EXPECT_TRUE (v.invoke (C::viewFilmstrip));
    EXPECT_TRUE (content->getFilmstrip().isVisible());
    EXPECT_EQ (v.panel->getX(), content->getFilmstrip().getRight());
}

TEST_F (FilmstripWindowTest, AnOverviewPressBringsThePressedPointToTheMiddleFromAnywhere)
{
    Viewer v;
    ASSERT_TRUE (v.panel->openFile ("/t/a.tif"));     // 2048 x 1536
    v.settle();
    MyViewport& vp = *v.viewport (0);
    ImagePreview* overview = v.overview (0);
    ASSERT_NE (overview, nullptr);
    ImageViewBase* picture = overview->getPreviewView();
    ASSERT_NE (picture, nullptr);
    const int ow = overview->getWidth(), oh = overview->getHeight();
    ASSERT_GT (ow, 0);
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);

    auto middle = [&] { return imagePointAtMiddle (vp.getFrame(), vp.paintedImage()); };
    // The full-resolution point under an overview pixel, and how near the
    // middle must come to it: an overview pixel and a painted one.
    auto under = [&] (int x, int y) { return ImagePoint { (x + 0.5) * 2048 / ow, (y + 0.5) * 1536 / oh }; };
    const double near = 2048.0 / ow + 100.0 / vp.getView()->getExactZoomPercent();
    auto expectMiddleAt = [&] (ImagePoint want) {
        const ImagePoint is = middle();
        EXPECT_NEAR (is.x, want.x, near);
        EXPECT_NEAR (is.y, want.y, near);
    };

    // Starts: the middle at these points of the image, the view scrolled as
    // far as it goes where they lie out of reach.
    const ImagePoint starts[] = { { 1000, 700 }, { -3000, 800 }, { 5000, 800 }, { 1000, -3000 }, { 1000, 5000 },
                                  { -3000, -3000 }, { 2150, 300 } };
    for (const ImagePoint& start : starts)
    {
        SCOPED_TRACE (testing::Message() << "from " << start.x << "," << start.y);
        const ScrollPoint s = scrollPuttingAtMiddle (vp.getFrame(), vp.paintedImage(), start);
        vp.setViewPosition (s.x, s.y);
        v.window.timerCallback (2);

        // One press, one poll: the pressed point at the middle.
        picture->mouseDown (viewportfakes::mouseEvent (*picture, ow / 3, oh / 4, left));
        picture->mouseUp (viewportfakes::mouseEvent (*picture, ow / 3, oh / 4, {}));
        v.window.timerCallback (2);
        expectMiddleAt (under (ow / 3, oh / 4));
        // The outline shows the visible area around it.
        EXPECT_TRUE (overview->getDisplayRect().getBounds().contains (ow / 3, oh / 4));
    }

    // A drag takes the middle along under the pointer, also past the
    // picture's edge (held at the image's edge), and the release once more.
    picture->mouseDown (viewportfakes::mouseEvent (*picture, 10, 10, left));
    picture->mouseDrag (viewportfakes::mouseEvent (*picture, ow - 20, oh / 2, left, 10, 10));
    v.window.timerCallback (2);
    expectMiddleAt (under (ow - 20, oh / 2));
    picture->mouseDrag (viewportfakes::mouseEvent (*picture, ow + 50, oh / 2, left, 10, 10));
    picture->mouseUp (viewportfakes::mouseEvent (*picture, ow + 50, oh - 5, {}, 10, 10));
    v.window.timerCallback (2);
    expectMiddleAt (under (ow - 1, oh - 5));
}
