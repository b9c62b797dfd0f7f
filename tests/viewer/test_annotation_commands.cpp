// The annotation commands on the main window's road, in process: a real
// slide opened through the panel, the tools armed and the annotations dialog
// run by their commands, edits reported through the command dispatch, and
// the document saved beside the slide when it closes.

#include "annotations/AnnotationsDialog.h"
#include "app/MainAppComponent.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/ViewerCommandId.h"
#include "app/ViewportHolder.h"
#include "support/TestFiles.h"
#include "views/MyViewport.h"
#include "RegionEditingScene.h"
#include "ScriptedDialogs.h"
#include "ViewportFakes.h"
#include "XmlOracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
    namespace C = ViewerCommandId;
    using viewportfakes::left;
    using viewportfakes::mouseEvent;

    // The commands regions send go to the window's command manager, as the
    // application's sink sends them through the application object.
    struct WindowSink : AnnotationCommandSink
    {
        explicit WindowSink (MainAppWindow& w) : window (w) { setAnnotationCommandSink (this); }
        ~WindowSink() override { setAnnotationCommandSink (nullptr); }
        void invokeCommand (int id) override
        {
            sent.push_back (id);
            window.getCommandManager().invokeDirectly (id, false);
        }
        MainAppWindow& window;
        std::vector<int> sent;
    };

    struct Viewer
    {
        Viewer() { window.getMainContent()->setSize (1200, 900); }

        void settle()
        {
            window.timerCallback (2);
            window.timerCallback (2);
        }
        bool invoke (int id) { return window.getCommandManager().invokeDirectly (id, false); }
        MainComponent& panel() { return *window.getPanel(); }
        MyViewport* viewport() { return ViewportHolder::viewportOf (panel().getDocument (0)); }
        ImageView* view() { return viewport() != nullptr ? viewport()->getView() : nullptr; }

        // A drag in the viewport's coordinates, as the view receives it.
        void drag (std::vector<juce::Point<int>> path)
        {
            auto* v = view();
            const juce::Point<int> s (viewport()->getViewPositionX(), viewport()->getViewPositionY());
            const auto a = path.front() + s;
            v->mouseDown (mouseEvent (*v, a.x, a.y, left));
            for (size_t k = 1; k < path.size(); ++k)
            {
                const auto b = path[k] + s;
                v->mouseDrag (mouseEvent (*v, b.x, b.y, left, a.x, a.y));
            }
            const auto b = path.back() + s;
            v->mouseUp (mouseEvent (*v, b.x, b.y, left, a.x, a.y));
        }

        ScriptedDialogs dialogs;
        MainAppWindow window;
    };
}

TEST (AnnotationCommands, DrawRenameDeleteAndSaveOnClosing)
{
    REQUIRE_SLIDES();
    REQUIRE_XML_ORACLE();
    const auto dir = testfiles::makeTempDir ("commands");
    const auto slide = dir + "/slide.tif";
    ASSERT_EQ (::symlink ((testfiles::slidesDir() + "/cmu-1-pyramid.tif").c_str(), slide.c_str()), 0);

    Viewer v;
    WindowSink sink (v.window);
    ASSERT_TRUE (v.panel().openFile (slide));
    v.settle();
    ASSERT_NE (v.view(), nullptr);
    auto& document = *v.view()->getAnnotationSet();

    // Armed by its command, one drawing each.
    EXPECT_TRUE (v.invoke (C::rectangleTool));
    EXPECT_EQ (v.viewport()->getToolKind(), RegionType_Rectangle);
    EXPECT_EQ (v.viewport()->getMode(), ViewportMode_Tool);
    v.drag ({ { 100, 100 }, { 150, 130 }, { 200, 160 } });
    EXPECT_EQ (v.viewport()->getMode(), ViewportMode_Normal);
    EXPECT_TRUE (v.invoke (C::freehandTool));
    v.drag ({ { 300, 100 }, { 310, 120 }, { 330, 130 }, { 360, 150 } });
    ASSERT_EQ (document.getLayers().size(), 1u);
    ASSERT_EQ (document.getLayers()[0].getRegions().size(), 2u);

    // The other tools' commands arm theirs. (Delete removes the crop area
    // while the crop tool is the one armed last: it comes first here.)
    const std::pair<int, int> armed[] = { { C::outputCropTool, RegionType_Crop }, { C::rulerTool, RegionType_Ruler },
                                          { C::arrowTool, RegionType_Arrow }, { C::ellipseTool, RegionType_Ellipse } };
    for (const auto& [command, kind] : armed)
    {
        EXPECT_TRUE (v.invoke (command));
        EXPECT_EQ (v.viewport()->getToolKind(), kind) << command;
        EXPECT_EQ (v.viewport()->getMode(), ViewportMode_Tool) << command;
    }
    v.viewport()->mouseUp (mouseEvent (*v.viewport(), 5, 5, left));   // back to normal

    // "Edit Annotations...": the layer renamed in the dialog.
    v.dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window)
    {
        auto& content = dynamic_cast<AnnotationsDialog&> (window).getLayerTable();
        auto* name = dynamic_cast<juce::TextEditor*> (content.getTable().getCellComponent (3, 0));
        if (name != nullptr)
        {
            name->setText ("Tumour", false);
            content.textEditorReturnKeyPressed (*name);
        }
        return 0;
    });
    EXPECT_TRUE (v.invoke (C::editAnnotations));
    EXPECT_EQ (v.dialogs.count ("dialog"), 1);
    EXPECT_EQ (document.getLayers()[0].getName(), "Tumour");

    // The rectangle selected by a click and deleted with "Yes".
    v.drag ({ { 150, 130 } });
    ASSERT_TRUE (document.getLayers()[0].getRegions()[0]->isSelected());
    v.dialogs.answers = { UserDialogs::Answer::yes };
    EXPECT_TRUE (v.viewport()->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    ASSERT_EQ (document.getLayers()[0].getRegions().size(), 1u);

    // A label typed and committed goes through 20487 to the active view.
    auto* line = document.getLayers()[0].getRegions()[0].get();
    line->startLabelEditing();
    line->getLabelEditor()->setText ("Margin", false);
    line->commitLabel();
    EXPECT_EQ (sink.sent, (std::vector<int> { C::markAnnotationsChanged }));

    // Closing asks, "Yes" saves beside the slide.
    v.dialogs.answers = { UserDialogs::Answer::yes };
    EXPECT_TRUE (v.invoke (C::closeFile));
    EXPECT_EQ (v.panel().getNumDocuments(), 0);
    ASSERT_GE (v.dialogs.count ("question"), 1);

    const auto saved = dir + "/slide.xml";
    const auto tree = xmloracle::dumpTree (saved);
    EXPECT_NE (tree.find ("Name=\"Tumour\""), std::string::npos) << tree;
    EXPECT_NE (tree.find ("Type=\"0\""), std::string::npos) << tree;
    EXPECT_EQ (tree.find ("Type=\"1\""), std::string::npos) << tree;
    EXPECT_NE (tree.find ("Text=\"Margin\""), std::string::npos) << tree;
}

TEST (AnnotationCommands, ToolCommandsNeedAView)
{
    Viewer v;
    for (int id : { C::rulerTool, C::arrowTool, C::rectangleTool, C::ellipseTool, C::freehandTool, C::outputCropTool,
                    C::editAnnotations })
    {
        juce::ApplicationCommandInfo info (id);
        v.panel().getCommandInfo (id, info);
        EXPECT_NE (info.flags & juce::ApplicationCommandInfo::isDisabled, 0) << id;
        EXPECT_TRUE (v.panel().perform (juce::ApplicationCommandTarget::InvocationInfo (id))) << id;
    }
    EXPECT_EQ (v.dialogs.count ("dialog"), 0);
}
