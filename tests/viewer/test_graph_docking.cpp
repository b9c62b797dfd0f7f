// The intensity-profile panel docked in a document: "Advanced graphing"
// docks and undocks it under the viewport (the row, the keys and the line
// colour kept between dockings), a dragged profile line reaches it, closing
// the document stops its sampling and writes its keys, and the main
// window's command manager routes 24580 and 20488 to the active document.

#include "ViewTestUtils.h"
#include "ViewportFakes.h"

#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/SettingsStore.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "graph/GraphDocking.h"
#include "views/ImageSettingsFile.h"
#include "views/MyViewport.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace viewtest;
using namespace viewportfakes;

namespace
{
    bool pumpUntil (const std::function<bool()>& pred, int ms = 20000)
    {
        return chaintest::waitFor ([&]
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            return pred();
        }, ms);
    }

    // Red and green tell the row, blue the column.
    int rowPainter (int, int x, int y, int, int c)
    {
        return c == 0 ? y & 255 : c == 1 ? (y >> 8) & 255 : x & 255;
    }

    const std::vector<qn_level_size> pyramid { { 8000, 6000 }, { 2000, 1500 }, { 500, 375 } };

    // A document: a holder with a viewport showing a view of the fake
    // loader's image, whose path gives it an image settings file.
    struct Document
    {
        explicit Document (const std::string& path)
        {
            loader = makeLoader (pyramid, 256, PixelType_RGB);
            loader->setPixelPainter (rowPainter);
            auto viewport = std::make_unique<MyViewport> ("doc", 0);
            viewport->setSize (1000, 900);
            auto v = std::make_unique<ImageView>();
            v->setAnnotationDocument (std::make_unique<RecordingDocument>());
            EXPECT_TRUE (v->loadFromLoader (loader.get(), path, 1000, 900));
            view = v.get();
            viewport->attachView (std::move (v));
            holder = std::make_unique<ViewportHolder>();
            holder->setViewport (viewport.release());
            holder->setSize (1000, 900);
        }

        ~Document()
        {
            holder = nullptr;
        }

        MyViewport& viewport() { return *holder->getViewport(); }
        AdvancedGraphDlg* panel() { return holder->getGraphPanel(); }
        bool waitForData() { return pumpUntil ([this] { return panel() != nullptr && ! panel()->isBusy(); }); }

        qn_ptr<FakeTileLoader> loader;
        ImageView* view = nullptr;
        std::unique_ptr<ViewportHolder> holder;
    };

    class GraphDockingTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            user = std::make_unique<SettingsPropertiesFile> (
                juce::File (juce::String (testfiles::makeTempDir ("dockuser")) + "/user.xml"), settingsFileOptions ("user"));
        }

        void TearDown() override
        {
            user = nullptr;
            EXPECT_TRUE (chaintest::waitFor ([] { return GraphSamplerTiming::liveWorkers.load() == 0; }));
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }

        chaintest::TimingGuard timing;
        PartsGuard parts;
        std::unique_ptr<SettingsPropertiesFile> user;
    };
}

TEST_F (GraphDockingTest, AdvancedGraphingDocksAndUndocks)
{
    Document d ("/t/graph-dock.tif");
    int scale = 0;
    juce::Point<int> offset;
    const auto visible = d.viewport().getVisibleImageRect (true, scale, offset);
    ASSERT_GT (scale, 0);

    ASSERT_TRUE (GraphDocking::toggle (*d.holder, user.get()));
    ASSERT_NE (d.panel(), nullptr);
    EXPECT_EQ (d.panel()->getBounds(), juce::Rectangle<int> (0, 900 - 321, 1000, 321));
    EXPECT_EQ (d.viewport().getBounds(), juce::Rectangle<int> (0, 0, 1000, 900 - 321));
    ASSERT_TRUE (d.waitForData());
    const int first = (visible.getY() + visible.getHeight() / 2) * scale;
    EXPECT_EQ (d.panel()->getThread()->getRow(), first);
    ASSERT_NE (d.view->getProfileLine(), nullptr);
    EXPECT_EQ (d.view->getProfileLineBounds().getY(), first);

    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (d.panel()->keyPressed (juce::KeyPress (juce::KeyPress::downKey), nullptr));
        ASSERT_TRUE (d.waitForData());
    }
    EXPECT_EQ (d.panel()->getThread()->getRow(), first + 3);

    // Undocked: the keys in the image's file, the colour in the user's, the
    // line off the image, the viewport filling the document again.
    EXPECT_FALSE (GraphDocking::toggle (*d.holder, user.get()));
    EXPECT_EQ (d.panel(), nullptr);
    EXPECT_EQ (d.view->getProfileLine(), nullptr);
    EXPECT_EQ (d.viewport().getBounds(), juce::Rectangle<int> (0, 0, 1000, 900));
    ImageSettingsFile* file = d.viewport().getSettingsFile();
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (file->getValue ("GraphIsValid"), "1");
    EXPECT_EQ (file->getIntValue ("GraphRow"), first + 3);
    EXPECT_EQ (user->getIntValue ("GraphLineColorR", -1), 128);
    EXPECT_EQ (user->getIntValue ("GraphLineColorA", -1), 255);

    // Docked again, the row comes back.
    ASSERT_TRUE (GraphDocking::toggle (*d.holder, user.get()));
    EXPECT_TRUE (d.panel()->isSettingsLoaded());
    ASSERT_TRUE (d.waitForData());
    EXPECT_EQ (d.panel()->getThread()->getRow(), first + 3);

    // The close button undocks through the holder, writing the colour.
    user->setValue ("GraphLineColorR", 7);
    d.panel()->closePanel();
    EXPECT_EQ (d.panel(), nullptr);
    EXPECT_EQ (user->getIntValue ("GraphLineColorR", -1), 128);
}

// The profile line dragged on the image reaches the panel (20488): its row
// is sampled and its stretch fills the plot; ends dragged onto each other
// give the largest scale.
TEST_F (GraphDockingTest, DraggedLineReachesThePanel)
{
    Document d ("/t/graph-line.tif");
    EXPECT_FALSE (GraphDocking::updateFromLine (*d.holder)) << "no panel docked";
    ASSERT_TRUE (GraphDocking::toggle (*d.holder, user.get()));
    ASSERT_TRUE (d.waitForData());

    // The region reshaped by the user: vertices (1000, 2500) and (1500, 2501).
    d.view->setProfileLine (2500, 1000, 1500, juce::Colours::grey);
    ASSERT_TRUE (GraphDocking::updateFromLine (*d.holder));
    auto* panel = d.panel();
    EXPECT_FLOAT_EQ (panel->getPlot()->getScales().horizontal, float (panel->getGraphViewport().getMaximumVisibleWidth()) / 500.0f);
    ASSERT_TRUE (d.waitForData());
    EXPECT_EQ (panel->getThread()->getRow(), 2500);
    EXPECT_EQ (panel->getPlot()->getRow(), 2500);
    const auto& samples = panel->getPlot()->getSamples();
    EXPECT_EQ ((255 - samples.at (0)[1200]) | ((255 - samples.at (1)[1200]) << 8), 2500);

    d.view->setProfileLine (2600, 700, 700, juce::Colours::grey);
    ASSERT_TRUE (GraphDocking::updateFromLine (*d.holder));
    EXPECT_EQ (panel->getPlot()->getScales().horizontal, 16.0f);
    ASSERT_TRUE (d.waitForData());
    EXPECT_EQ (panel->getThread()->getRow(), 2600);
}

// The document closes while the panel is docked: the view goes first (its
// keys are written by the viewport, the panel's among them), and the panel,
// undocked with the holder, no longer reaches it.
TEST_F (GraphDockingTest, ClosingTheDocumentWithAPanelDocked)
{
    Document d ("/t/graph-close.tif");
    ASSERT_TRUE (GraphDocking::toggle (*d.holder, user.get()));
    ASSERT_TRUE (d.waitForData());
    const int row = d.panel()->getThread()->getRow();
    const juce::File file = d.viewport().getSettingsFile()->getFile();

    d.loader->setReadDelay (30);
    d.panel()->sampleRow (5000);                  // another tile row: reads again
    EXPECT_TRUE (d.panel()->getThread()->stop());
    d.viewport().attachView (nullptr);            // the document's view leaves, writing its settings
    EXPECT_EQ (d.panel()->getView(), nullptr);
    d.panel()->graphDataReady (d.panel()->getThread()->getGeneration());
    d.holder = nullptr;

    ImageSettingsFile written (file);
    EXPECT_EQ (written.getValue ("GraphIsValid"), "1");
    EXPECT_EQ (written.getIntValue ("GraphRow"), 5000);
    EXPECT_NE (row, 5000);
}

// Through the main window: the command manager reaches the active document
// for 24580; 20488, which is registered nowhere, reaches it by the toolkit's
// direct invocation on a command target (the application object passes it
// on to the panel); closing the document stops the panel's sampling.
TEST_F (GraphDockingTest, CommandsReachTheActiveDocument)
{
    MainAppWindow window;
    auto* panel = window.getPanel();
    panel->setSize (1000, 900);
    panel->loadSettings (user.get());

    Document d ("/t/graph-command.tif");
    ViewportHolder* holder = d.holder.release();
    ASSERT_TRUE (panel->addDocument (holder, juce::Colours::white, true));
    panel->setActiveDocument (holder);
    window.timerCallback (2);
    window.timerCallback (2);
    ASSERT_EQ (panel->getActiveViewport(), static_cast<DocumentViewport*> (holder->getViewport()));

    auto& manager = window.getCommandManager();
    EXPECT_EQ (manager.getCommandForID (ViewerCommandId::updateGraphFromLine), nullptr);
    EXPECT_TRUE (manager.invokeDirectly (ViewerCommandId::advancedGraphing, false));
    ASSERT_NE (holder->getGraphPanel(), nullptr);
    ASSERT_TRUE (pumpUntil ([holder] { return ! holder->getGraphPanel()->isBusy(); }));

    d.view->setProfileLine (3000, 100, 900, juce::Colours::grey);
    EXPECT_FALSE (manager.invokeDirectly (ViewerCommandId::updateGraphFromLine, false)) << "the manager knows no 20488";
    EXPECT_TRUE (panel->invokeDirectly (ViewerCommandId::updateGraphFromLine, false));
    auto* graph = holder->getGraphPanel();
    ASSERT_TRUE (pumpUntil ([graph] { return ! graph->isBusy(); }));
    EXPECT_EQ (graph->getThread()->getRow(), 3000);

    d.loader->setReadDelay (30);
    graph->sampleRow (100);
    ASSERT_TRUE (panel->tryToCloseDocument (holder));
    EXPECT_FALSE (graph->getThread()->isRunning()) << "the sampling ended before the view left";
    EXPECT_EQ (graph->getView(), nullptr);
    panel->closeDocument (holder, false);
    window.timerCallback (2);
}
