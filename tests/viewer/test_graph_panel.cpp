// The intensity-profile panel over a real view and chain: its layout with
// the toolkit's look, the first row when it docks (converted to full
// resolution), the settings that bring it back, hostile stored values, the
// arrow keys, a dragged line, the toolbar's clicks and dialogs through the
// dialog seam, the line colour, and a pass blocked while the panel goes.

#include "graph/AdvancedGraphDlg.h"
#include "graph/GraphDialogs.h"
#include "views/ImageSettingsFile.h"
#include "views/ImageView.h"

#include "support/ChainTestUtils.h"
#include "support/FakeTileLoader.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"
#include "support/ViewportFakes.h"
#include "app/SettingsStore.h"

#include <gtest/gtest.h>

namespace
{
    // Runs the message loop until pred holds; false after ms.
    bool pumpUntil (const std::function<bool()>& pred, int ms = 20000)
    {
        return chaintest::waitFor ([&]
        {
            // Each poll gives the message loop 2 ms, so results the sampler posts back to the
            // panel are delivered on this thread before pred is checked.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            return pred();
        }, ms);
    }

    // Red tells the row (mod 256), green the row / 256, blue the column.
    int rowPainter (int, int x, int y, int, int c)
    {
        // Worked example: row 1200 gives red 1200 & 255 = 176 and green 1200 >> 8 = 4, so any
        // column of a row carries the row's number in two channels.
        return c == 0 ? y & 255 : c == 1 ? (y >> 8) & 255 : x & 255;
    }

    int rowOfSamples (const GraphSamples& samples, size_t x)
    {
        // Undoes the inversion the tests expect in the plot's samples and rebuilds the row from
        // the low and high bytes; for row 1200 the samples are 79 and 251, and (255 - 79) | ((255
        // - 251) << 8) = 176 | 1024 = 1200. Only rows below 65536 survive the round trip, which
        // covers the 6000 rows here.
        return (255 - samples.at (0)[x]) | ((255 - samples.at (1)[x]) << 8);
    }

    // A parent the panel docks in, which undocks it on request.
    struct Dock : juce::Component, GraphPanelDock
    {
        // Counts requests instead of removing the panel, so a test can see the close button
        // reached the dock while the panel stays alive.
        void undockGraphPanel() override { ++undocks; }
        int undocks = 0;
    };

    class GraphPanelTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The full level is 3000 columns by 6000 rows, so valid rows run from 0 to 5999; the
            // second level is half as large in each direction.
            loader = qn_ptr<FakeTileLoader>::adopt (FakeTileLoader::create ({ { 3000, 6000 }, { 1500, 3000 } }, 256, 256, PixelType_RGB));
            loader->setPixelPainter (rowPainter);
            view = std::make_unique<ImageView>();
            ASSERT_TRUE (view->loadFromLoader (loader.get(), "/fake/profile.tif", 1200, 900));
            dock.setSize (1000, 800);
        }

        void TearDown() override
        {
            // The panel goes first so its sampling pass stops while the view and loader it reads
            // from still exist; the view then drops its image before being destroyed.
            panel = nullptr;
            if (view != nullptr)
                view->releaseImage();
            view = nullptr;
            loader = nullptr;
            // The stop wait is shared state, and PanelDestroyedWhileItsPassIsBlocked lowers it to
            // 30 ms; restoring it keeps later tests from inheriting the short wait.
            GraphSamplerTiming::stopWaitMs = 5000;
            // Waiting for the worker and object counts to reach zero makes a leaked pass fail the
            // test that leaked it rather than the next one.
            EXPECT_TRUE (chaintest::waitFor ([] { return GraphSamplerTiming::liveWorkers.load() == 0; }));
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }

        // A panel for visible level rows at a layer scale, docked and laid out.
        AdvancedGraphDlg& dockPanel (juce::Rectangle<int> visible = { 0, 1000, 800, 400 }, int scale = 1)
        {
            // The visible rectangle is in rows of the displayed level; with the default { 0, 1000,
            // 800, 400 } its middle is 1000 + 400 / 2 = 1200, and the panel multiplies it by
            // scale.
            panel = std::make_unique<AdvancedGraphDlg> (visible, scale, view.get());
            dock.addAndMakeVisible (*panel);
            panel->layoutIn (dock.getWidth(), dock.getHeight());
            return *panel;
        }

        bool waitForData()
        {
            // Busy stays true until the data of the panel's current generation arrives, so this
            // waits for the latest row, not for any pass.
            return pumpUntil ([this] { return ! panel->isBusy(); });
        }

        // Records the regions the view creates, which lets tests read the profile line's colour
        // through parts.regions.
        viewportfakes::PartsGuard parts;
        qn_ptr<FakeTileLoader> loader;
        std::unique_ptr<ImageView> view;
        Dock dock;
        std::unique_ptr<AdvancedGraphDlg> panel;
    };
}

TEST_F (GraphPanelTest, LayoutWithTheToolkitsLook)
{
    auto& p = dockPanel();
    ASSERT_EQ (p.getGraphViewport().getScrollBarThickness(), 8);
    EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (0, 800 - 321, 1000, 321));
    // The panel is 321 high: a 32-pixel toolbar above a 289-pixel graph viewport.
    EXPECT_EQ (p.getGraphViewport().getHeight(), 289);
    // The left column is as wide as "255" in the axis font plus 12; the axis, up and down buttons
    // share it, each button 16 high, the axis filling the 272 pixels between them (16 to 288).
    const int a = p.getAxis().getFont().getStringWidth ("255") + 12;
    EXPECT_EQ (p.getGraphViewport().getBounds(), juce::Rectangle<int> (a, 32, 1000 - a, 289));
    EXPECT_EQ (p.getToolbar().getBounds(), juce::Rectangle<int> (a, 0, 1000 - a, 32));
    // A 16-pixel square at the top-right corner: 1000 - 16 = 984.
    EXPECT_EQ (p.getCloseButton().getBounds(), juce::Rectangle<int> (984, 0, 16, 16));
    EXPECT_EQ (p.getAxis().getBounds(), juce::Rectangle<int> (4, 16, a - 4, 272));
    EXPECT_EQ (p.getUpButton().getBounds(), juce::Rectangle<int> (0, 0, a - 4, 16));
    EXPECT_EQ (p.getDownButton().getBounds(), juce::Rectangle<int> (0, 288, a - 4, 16));
    EXPECT_EQ (p.getAxis().getMaximum(), 255);

    // The whole row fits at first: the fit scale, and zoom out disabled.
    ASSERT_NE (p.getPlot(), nullptr);
    // The fit scale shows the whole 3000-column row in the viewport; with a = 30 it is 970 / 3000,
    // about 0.323. It is also the minimum, so zoom out starts disabled.
    EXPECT_FLOAT_EQ (p.getPlot()->getScales().horizontal, float (1000 - a) / 3000.0f);
    EXPECT_FLOAT_EQ (p.getPlot()->getScales().minHorizontal, float (1000 - a) / 3000.0f);
    EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::zoomOut)->isEnabled());
    EXPECT_TRUE (p.getToolbar().findItem (GraphToolbarIds::zoomIn)->isEnabled());

    // Resizing the parent lays the panel out again at the bottom.
    dock.setSize (1200, 900);
    // The panel follows the dock's new size: 900 - 321 = 579 from the top, 1200 wide.
    EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (0, 900 - 321, 1200, 321));
}

// Docked over level rows 1000 to 1400, the panel samples their middle in
// full-resolution rows: 1200 at scale 1, 4800 when the displayed layer is
// four times coarser.
TEST_F (GraphPanelTest, FirstRowIsTheMiddleOfTheVisibleArea)
{
    // Scale 4 gives 1200 * 4 = 4800, which still lies inside the 6000 full-resolution rows.
    for (int scale : { 1, 4 })
    {
        SCOPED_TRACE (testing::Message() << "scale " << scale);
        auto& p = dockPanel ({ 0, 1000, 800, 400 }, scale);
        // Sampling starts on docking, so the panel is busy at once and the row buttons stay
        // disabled until the first data arrives.
        EXPECT_TRUE (p.isBusy());
        EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::rowUp)->isEnabled());
        ASSERT_TRUE (waitForData());
        const int expected = 1200 * scale;
        EXPECT_EQ (p.getThread()->getRow(), expected);
        EXPECT_EQ (p.getStoredRow(), expected);
        EXPECT_EQ (p.getPlot()->getRow(), expected);
        // Column 77 has no special meaning: every column of the row encodes the same row number.
        EXPECT_EQ (rowOfSamples (p.getPlot()->getSamples(), 77), expected);
        EXPECT_EQ (p.getToolbar().getRowText(), juce::String (expected));
        EXPECT_TRUE (p.getToolbar().findItem (GraphToolbarIds::rowUp)->isEnabled());
        EXPECT_TRUE (p.getToolbar().findItem (GraphToolbarIds::rowDown)->isEnabled());

        // The whole row is shown, so the whole row is the line on the image.
        ASSERT_NE (view->getProfileLine(), nullptr);
        // The line on the image spans the whole 3000-column row, one pixel high, at the sampled
        // full-resolution row, drawn in the default grey.
        EXPECT_EQ (view->getProfileLineBounds(), juce::Rectangle<int> (0, expected, 3000, 1));
        EXPECT_EQ (parts.regions.back()->colour, juce::Colour (128, 128, 128));
        // The panel and its line go before the next scale, so the next pass's region is the last
        // one recorded.
        panel = nullptr;
        view->removeProfileLine();
    }
}

TEST_F (GraphPanelTest, StoredSettingsBringThePanelBack)
{
    const juce::File file (juce::String (testfiles::makeTempDir ("graphpanel")) + "/image.xml");
    int width = 0;
    {
        ImageSettingsFile settings (file);
        auto& p = dockPanel();
        ASSERT_TRUE (waitForData());
        // Two zoom-ins, a scroll to 700 and one step down (1200 to 1201) give every stored key a
        // value different from its default.
        p.itemClicked (GraphToolbarIds::zoomIn);
        p.itemClicked (GraphToolbarIds::zoomIn);
        p.getGraphViewport().setViewPosition (700, 0);
        ASSERT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::downKey), nullptr));
        ASSERT_TRUE (waitForData());
        // Afterwards the axis shows 20 to 200, as the reloaded panel's checks below expect.
        ASSERT_TRUE (p.getPlot()->setValueRange (200, 20));
        width = p.getPlot()->getWidth();
        p.saveSettings (settings);
        // saveSettings only fills the settings object; save() writes the file, and the block's end
        // drops the object so the file is read back fresh below.
        ASSERT_TRUE (settings.save());
        panel = nullptr;
    }

    ImageSettingsFile settings (file);
    EXPECT_EQ (settings.getValue ("GraphIsValid"), "1");
    EXPECT_EQ (settings.getValue ("GraphRow"), "1201");
    // The visible middle of this panel would be row 200; loading before docking must restore row
    // 1201, width, scroll and axis range instead.
    panel = std::make_unique<AdvancedGraphDlg> (juce::Rectangle<int> (0, 0, 800, 400), 1, view.get());
    panel->loadSettings (settings);
    EXPECT_TRUE (panel->isSettingsLoaded());
    EXPECT_EQ (panel->getStoredRow(), 1201);
    ASSERT_NE (panel->getPlot(), nullptr);
    EXPECT_EQ (panel->getPlot()->getWidth(), width);
    EXPECT_EQ (panel->getGraphViewport().getViewPositionX(), 700);
    EXPECT_FLOAT_EQ (panel->getAxis().getViewStart(), 20.0f);
    EXPECT_FLOAT_EQ (panel->getAxis().getViewEnd(), 200.0f);

    dock.addAndMakeVisible (*panel);
    panel->layoutIn (dock.getWidth(), dock.getHeight());
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (panel->getThread()->getRow(), 1201) << "the stored row, not the visible area's middle";
    // The loaded flag is cleared once docking has used the stored values.
    EXPECT_FALSE (panel->isSettingsLoaded());
    EXPECT_FLOAT_EQ (panel->getPlot()->getScales().viewStart, 20.0f) << "the stored scales are kept";
    EXPECT_EQ (panel->getPlot()->getWidth(), width);
    EXPECT_EQ (panel->getGraphViewport().getViewPositionX(), 700);

    // Without "GraphIsValid" nothing is read.
    const juce::File other (juce::String (testfiles::makeTempDir ("graphpanel")) + "/other.xml");
    // GraphRow is set but GraphIsValid is not, so loadSettings must ignore the file and leave the
    // plot uncreated.
    ImageSettingsFile empty (other);
    empty.setValue ("GraphRow", 55);
    AdvancedGraphDlg fresh ({ 0, 0, 10, 10 }, 1, view.get());
    fresh.loadSettings (empty);
    EXPECT_FALSE (fresh.isSettingsLoaded());
    EXPECT_EQ (fresh.getPlot(), nullptr);
}

TEST_F (GraphPanelTest, HostileStoredSettingsFallBack)
{
    struct Case { const char* key; const char* value; };
    // Each case overwrites one key of an otherwise valid set with an out-of-range, malformed or
    // non-"1" value.
    const Case cases[] = {
        { "GraphRow", "1000000" }, { "GraphRow", "-7" }, { "GraphWidth", "999999999" }, { "GraphHeight", "1e9" },
        { "GraphHScale", "0" }, { "GraphHScale", "-2" }, { "GraphHScale", "nan" }, { "GraphVSize", "0" },
        { "GraphVStart", "300" }, { "GraphIsValid", "yes" },
    };
    const std::string dir = testfiles::makeTempDir ("hostile");
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.key << " = " << c.value);
        // A separate file per case keeps one case's bad value from leaking into the next.
        ImageSettingsFile settings (juce::File (juce::String (dir) + "/" + juce::String (index++) + ".xml"));
        for (auto [key, value] : { std::pair { "GraphIsValid", "1" }, { "GraphRow", "10" }, { "GraphWidth", "500" },
                                   { "GraphHeight", "274" }, { "GraphHScale", "2" }, { "GraphVScale", "1" },
                                   { "GraphVOffset", "0" }, { "GraphVStart", "0" }, { "GraphVEnd", "255" },
                                   { "GraphVSize", "255" } })
            settings.setValue (key, juce::String (value));
        settings.setValue (c.key, juce::String (c.value));

        panel = std::make_unique<AdvancedGraphDlg> (juce::Rectangle<int> (0, 0, 800, 400), 1, view.get());
        panel->loadSettings (settings);
        // GraphIsValid only counts when it is "1"; "yes" must load nothing, so the remaining
        // checks do not apply.
        if (std::string (c.key) == "GraphIsValid")
        {
            EXPECT_FALSE (panel->isSettingsLoaded());
            continue;
        }
        ASSERT_TRUE (panel->isSettingsLoaded());
        const auto& s = panel->getPlot()->getScales();
        // Whatever the stored value, the loaded scale stays in (0, 16], the value range keeps
        // start below end, and the row stays inside 0 to 5999.
        EXPECT_TRUE (s.horizontal > 0 && s.horizontal <= 16);
        EXPECT_LT (s.viewStart, s.viewEnd);
        // The largest width the test accepts: the 3000-column row at the largest scale, 16, plus
        // 16.
        EXPECT_LE (panel->getPlot()->getWidth(), 3000 * 16 + 16);
        EXPECT_GE (panel->getStoredRow(), 0);
        EXPECT_LT (panel->getStoredRow(), 6000);

        dock.addAndMakeVisible (*panel);
        panel->layoutIn (dock.getWidth(), dock.getHeight());
        ASSERT_TRUE (waitForData());
        // Hovering and showing the visible stretch turn plot positions into image columns with the
        // loaded scale; the line they produce must stay within columns 0 to 3000.
        panel->getPlot()->hoverAt (100);
        panel->showVisibleStretch();
        const auto line = view->getProfileLineBounds();
        EXPECT_GE (line.getX(), 0);
        EXPECT_LE (line.getRight(), 3000);
    }
}

TEST_F (GraphPanelTest, ArrowKeysStepTheRow)
{
    // Two visible rows put the first row at 0 + 2 / 2 = 1, one step from the top.
    auto& p = dockPanel ({ 0, 0, 100, 2 }, 1);
    ASSERT_TRUE (waitForData());
    ASSERT_EQ (p.getThread()->getRow(), 1);
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::upKey), nullptr));
    EXPECT_TRUE (p.isBusy());
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (p.getThread()->getRow(), 0);
    // A refused key returns false, leaving the key for other listeners; row 0 and unrelated keys
    // like 'a' are refused.
    EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::upKey), nullptr)) << "row 0 has nothing above";
    EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::rowUp)->isEnabled());
    EXPECT_FALSE (p.keyPressed (juce::KeyPress ('a'), nullptr));

    p.sampleRow (5999);
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (p.getThread()->getRow(), 5999);
    // Stepping past 5999 is refused before any pass starts, so the panel is not busy.
    EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::downKey), nullptr)) << "the last row is not passed";
    EXPECT_FALSE (p.isBusy());
    EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::rowDown)->isEnabled());
    EXPECT_TRUE (p.getToolbar().findItem (GraphToolbarIds::rowUp)->isEnabled());
}

// A dragged profile line: its length fills the graph viewport, and a line
// whose ends meet (n = 0) gives the largest scale instead of a division by 0.
TEST_F (GraphPanelTest, DraggedLineFillsTheViewport)
{
    auto& p = dockPanel();
    ASSERT_TRUE (waitForData());
    const int visible = p.getGraphViewport().getMaximumVisibleWidth();

    // Start column 600, row 2000, length 500: the scale becomes visible / 500 and the view scrolls
    // to the start; with visible = 970 that is 1.94 and int (600 * 1.94) = 1164.
    p.setGraphLine (600, 2000, 500);
    // The line-update flag is expected false while the line's pass runs and true once its data has
    // arrived.
    EXPECT_FALSE (p.getGraphViewport().getLineUpdate());
    EXPECT_FLOAT_EQ (p.getPlot()->getScales().horizontal, float (visible) / 500.0f);
    EXPECT_EQ (p.getGraphViewport().getViewPositionX(), int (600 * (float (visible) / 500.0f)));
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (p.getThread()->getRow(), 2000);
    EXPECT_TRUE (p.getGraphViewport().getLineUpdate());

    // A length of 0 would divide by zero; the panel takes the largest scale, 16, instead, which
    // also disables zoom in.
    p.setGraphLine (2999, 3000, 0);
    EXPECT_EQ (p.getPlot()->getScales().horizontal, 16.0f);
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (p.getThread()->getRow(), 3000);
    EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::zoomIn)->isEnabled());
}

TEST_F (GraphPanelTest, ZoomKeepsTheScrollShareAndUpdatesTheLine)
{
    auto& p = dockPanel();
    ASSERT_TRUE (waitForData());
    p.setGraphLine (0, 1200, 1000);
    ASSERT_TRUE (waitForData());
    p.getGraphViewport().setViewPosition (1000, 0);
    const int oldWidth = p.getPlot()->getWidth();
    p.itemClicked (GraphToolbarIds::zoomIn);
    // The scroll position keeps its share of the plot: if zooming doubles the width, position 1000
    // becomes 2000.
    EXPECT_EQ (p.getGraphViewport().getViewPositionX(), p.getPlot()->getWidth() * 1000 / oldWidth);
    const float scale = p.getPlot()->getScales().horizontal;
    const auto line = view->getProfileLineBounds();
    // The line on the image starts at the first image column shown: scroll position divided by the
    // scale.
    EXPECT_EQ (line.getX(), int (p.getGraphViewport().getViewPositionX() / scale));

    // Zooming out to the fit scale disables "Zoom Out Tool".
    for (int i = 0; i < 20; ++i)
        p.itemClicked (GraphToolbarIds::zoomOut);
    EXPECT_EQ (p.getPlot()->getScales().horizontal, p.getPlot()->getScales().minHorizontal);
    EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::zoomOut)->isEnabled());
    // At the fit scale the whole row fits, so the scroll position returns to 0.
    EXPECT_EQ (p.getGraphViewport().getViewPositionX(), 0);
    for (int i = 0; i < 20; ++i)
        p.itemClicked (GraphToolbarIds::zoomIn);
    EXPECT_EQ (p.getPlot()->getScales().horizontal, 16.0f);
    EXPECT_FALSE (p.getToolbar().findItem (GraphToolbarIds::zoomIn)->isEnabled());
}

TEST_F (GraphPanelTest, DialogsChangeNothingUnlessConfirmed)
{
    // Handlers answer dialogs in the order they are shown, and each shown dialog's title is
    // recorded.
    ScriptedDialogs dialogs;
    auto& p = dockPanel();
    ASSERT_TRUE (waitForData());
    // The line is drawn in the panel's colour, so the last recorded region is the one the colour
    // dialog must recolour.
    view->setProfileLine (1200, 0, 3000, p.getLineColour());
    auto* region = parts.regions.back();
    const auto before = p.getPlot()->getScales();

    // Cancel and the window's close button answer 0 in every dialog.
    for (int id : { GraphToolbarIds::rowDisplay, GraphToolbarIds::lineColour, GraphToolbarIds::valueRange })
    {
        SCOPED_TRACE (id);
        dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
        {
            if (auto* c = dynamic_cast<PositionDlg*> (window.getContentComponent()))
                c->getField().setValue (10, juce::sendNotificationSync);
            if (auto* c = dynamic_cast<LineColorDlg*> (window.getContentComponent()))
                c->getSelector().setCurrentColour (juce::Colours::orange);
            if (auto* c = dynamic_cast<HorizScaleDlg*> (window.getContentComponent()))
                c->getStartField().setValue (50, juce::sendNotificationSync);
            // Fields are changed but the dialog answers 0, so the panel must keep row 1200, the
            // grey colour and the value range.
            return 0;
        });
        p.itemClicked (id);
        EXPECT_FALSE (p.isBusy());
        EXPECT_EQ (p.getThread()->getRow(), 1200);
        EXPECT_EQ (p.getLineColour(), juce::Colour (128, 128, 128));
        EXPECT_EQ (p.getPlot()->getScales().viewStart, before.viewStart);
    }
    // Each cancelled dialog was still shown exactly once.
    ASSERT_EQ (dialogs.count ("dialog"), 3);
    EXPECT_EQ (dialogs.shown[0].title, "Set Current Location");
    EXPECT_EQ (dialogs.shown[1].title, "Choose Line Color");
    EXPECT_EQ (dialogs.shown[2].title, "Set Horizontal Scale");

    // Confirmed, each takes effect.
    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
    {
        auto* c = dynamic_cast<PositionDlg*> (window.getContentComponent());
        // The row field is capped at the last row, 5999, and starts at the current row.
        EXPECT_EQ (c->getField().getMaximum(), 5999.0);
        EXPECT_EQ (c->getField().getValue(), 1200.0);
        c->getField().setValue (4321, juce::sendNotificationSync);
        return 1;
    });
    p.itemClicked (GraphToolbarIds::rowDisplay);
    EXPECT_TRUE (p.isBusy());
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (p.getThread()->getRow(), 4321);

    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
    {
        auto* c = dynamic_cast<LineColorDlg*> (window.getContentComponent());
        EXPECT_EQ (c->getSelector().getCurrentColour(), juce::Colour (128, 128, 128));
        c->getSelector().setCurrentColour (juce::Colours::orange);
        // OK is pressed on the dialog in addition to answering 1.
        c->pressOk();
        return 1;
    });
    p.itemClicked (GraphToolbarIds::lineColour);
    EXPECT_EQ (p.getLineColour(), juce::Colours::orange);
    EXPECT_EQ (region->colour, juce::Colours::orange) << "the line on the image is recoloured";

    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
    {
        auto* c = dynamic_cast<HorizScaleDlg*> (window.getContentComponent());
        // With no range chosen yet, the dialog offers the full 0 to 255.
        EXPECT_EQ (c->getStart(), 0);
        EXPECT_EQ (c->getEnd(), 255);
        c->getStartField().setValue (40, juce::sendNotificationSync);
        c->getEndField().setValue (90, juce::sendNotificationSync);
        return 1;
    });
    p.itemClicked (GraphToolbarIds::valueRange);
    EXPECT_EQ (p.getPlot()->getScales().viewStart, 40.0f);
    EXPECT_EQ (p.getPlot()->getScales().viewEnd, 90.0f);
    EXPECT_EQ (p.getAxis().getViewStart(), 40.0f);
    EXPECT_EQ (p.getAxis().getViewEnd(), 90.0f);
    // With 40 to 90 narrower than 0 to 255, the range can move either way, so both arrow buttons
    // are enabled.
    EXPECT_TRUE (p.getUpButton().isEnabled());
    EXPECT_TRUE (p.getDownButton().isEnabled());

    // The channel toggles flip themselves and the plot's channels.
    auto* red = p.getToolbar().findItem (GraphToolbarIds::redChannel);
    p.itemClicked (GraphToolbarIds::redChannel);
    EXPECT_FALSE (red->getToggleState());
    EXPECT_FALSE (p.getPlot()->isChannelVisible (0));
    p.itemClicked (GraphToolbarIds::redChannel);
    EXPECT_TRUE (p.getPlot()->isChannelVisible (0));
}

TEST_F (GraphPanelTest, LineColourInTheUserSettings)
{
    const juce::File file (juce::String (testfiles::makeTempDir ("graphcolour")) + "/user.xml");
    SettingsPropertiesFile user (file, settingsFileOptions ("user"));
    auto& p = dockPanel();
    // The user file has no colour keys yet, so the colour falls back to opaque grey 128.
    p.loadLineColor (&user);
    EXPECT_EQ (p.getLineColour(), juce::Colour (128, 128, 128));
    EXPECT_EQ (p.getLineColour().getAlpha(), 255);
    // An alpha of 4 checks that all four components, not only RGB, round-trip through the file.
    p.setLineColour (juce::Colour ((juce::uint8) 1, (juce::uint8) 2, (juce::uint8) 3, (juce::uint8) 4));
    p.saveLineColor (&user);
    EXPECT_EQ (user.getIntValue ("GraphLineColorR"), 1);
    EXPECT_EQ (user.getIntValue ("GraphLineColorA"), 4);
    p.setLineColour (juce::Colours::white);
    p.loadLineColor (&user);
    EXPECT_EQ (p.getLineColour(), juce::Colour ((juce::uint8) 1, (juce::uint8) 2, (juce::uint8) 3, (juce::uint8) 4));
}

TEST_F (GraphPanelTest, CloseButtonAsksTheDockToUndock)
{
    auto& p = dockPanel();
    // triggerClick delivers the click through the message queue, so the loop must run before the
    // dock sees the request.
    p.getCloseButton().triggerClick();
    pumpUntil ([this] { return dock.undocks > 0; }, 2000);
    EXPECT_EQ (dock.undocks, 1);
}

// Stale messages are dropped: a result taken once, or of a pass that a new
// row replaced, leaves the panel as it is.
TEST_F (GraphPanelTest, OnlyTheCurrentPassIsShown)
{
    auto& p = dockPanel();
    ASSERT_TRUE (waitForData());
    const int generation = p.getThread()->getGeneration();
    // Replaying the current generation after its data was taken, or an older one, must leave row
    // 1200 on the plot.
    p.graphDataReady (generation);
    p.graphDataReady (generation - 1);
    EXPECT_EQ (p.getPlot()->getRow(), 1200);

    // A new row starts a new generation; the earlier generation's message must not end the busy
    // state or replace the plot.
    p.sampleRow (10);
    p.graphDataReady (generation);
    EXPECT_TRUE (p.isBusy()) << "the old generation does not end the busy state";
    ASSERT_TRUE (waitForData());
    EXPECT_EQ (p.getPlot()->getRow(), 10);
    EXPECT_EQ (rowOfSamples (p.getPlot()->getSamples(), 5), 10);
}

// The panel goes while its pass is blocked in a read longer than the wait:
// the pass is abandoned, ends when the read is released, posts nothing to
// the panel that is gone, and frees its tiles (ASan watches).
TEST_F (GraphPanelTest, PanelDestroyedWhileItsPassIsBlocked)
{
    // Destroying the panel now waits only 30 ms for its pass, far less than the held read lasts.
    GraphSamplerTiming::stopWaitMs = 30;
    loader->holdTile ({ 3, 4, 0 });
    // 1200 / 256 = 4 with remainder 176, so the first row's read needs a tile in tile row 4.
    dockPanel ({ 0, 1000, 800, 400 }, 1);   // row 1200: tile row 4
    ASSERT_TRUE (loader->waitUntilHeld ({ 3, 4, 0 }));
    panel = nullptr;
    // The panel is gone but its worker is still blocked in the held read.
    EXPECT_EQ (GraphSamplerTiming::liveWorkers.load(), 1);

    view->releaseImage();
    // Releasing the tile lets the abandoned pass finish; it must then end and free its tiles with
    // no panel to post to.
    loader->releaseTile ({ 3, 4, 0 });
    EXPECT_TRUE (chaintest::waitFor ([] { return GraphSamplerTiming::liveWorkers.load() == 0
                                              && GraphSamplerTiming::livePasses.load() == 0; }));
    // Any message the pass posted would be delivered here; none may reach the destroyed panel.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // False means the held read ended by release rather than by the loader's gate timing out.
    EXPECT_FALSE (loader->gateTimedOut());
}
