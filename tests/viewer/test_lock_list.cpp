// "Set Locked Views": which documents it lists, what OK does with the ticks
// (as rules, then through the dialog on real viewports), its layout, and the
// condition that offers the command.

#include "ViewportDocument.h"
#include "ViewportFakes.h"

#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"
#include "views/LockListDialog.h"
#include "views/ScrollLockHandler.h"

#include <gtest/gtest.h>

using namespace viewtest;
using namespace LockListRules;

namespace
{
    // Seven documents: A and D unlocked, B and C locked together (group 1),
    // E and F (group 2), G alone in group 3.
    const std::vector<Document> documents {
        { -1, 0 }, { 1, 2 }, { 1, 2 }, { -1, 0 }, { 2, 2 }, { 2, 2 }, { 3, 1 },
    };
}

// The rows are indices into the documents vector, where the first field of each entry is the group
// (-1 for unlocked) and the second is that group's member count.
TEST (LockListRules, TheListIsBuiltAroundOneGroupInThePanelsOrder)
{
    // Whichever document the dialog is opened for, and whatever is ticked,
    // the rows keep the panel's order: a row is where it was last time.
    struct Case { int openedFor; std::vector<int> rows; };
    // Rows 0, 3 and 6 are in every list: a view alone in its group (6, count 1) is listed like an
    // unlocked one. Group 2 (rows 4 and 5) is listed only when the dialog is opened for one of its
    // members.
    const Case cases[] = {
        { 0, { 0, 1, 2, 3, 6 } },   // unlocked: around the first other group of two or more
        { 3, { 0, 1, 2, 3, 6 } },
        { 4, { 0, 3, 4, 5, 6 } },   // locked: around its own group; the other group is not listed
        { 1, { 0, 1, 2, 3, 6 } },
        { 2, { 0, 1, 2, 3, 6 } },
        { 6, { 0, 3, 6 } },         // alone in its group: that group is the one listed around
    };
    // The streamed index names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ (buildList (documents, c.openedFor), c.rows) << c.openedFor;

    // With no group at all, every unlocked view is still listed.
    EXPECT_EQ (buildList ({ { -1, 0 }, { -1, 0 } }, 1), (std::vector<int> { 0, 1 }));
    // An index past the end, or -1, yields no rows rather than a list built around nothing.
    EXPECT_TRUE (buildList (documents, 7).empty());
    EXPECT_TRUE (buildList (documents, -1).empty());
    // A member of a group of two starts ticked; row 6's one-member group does not.
    EXPECT_TRUE (startsTicked (documents[1]));
    EXPECT_FALSE (startsTicked (documents[6]));
}

TEST (LockListRules, WhatOkDoesWithTheTicks)
{
    // Each Row is { ticked, group, count }, laid out like a Document with the tick in front.
    struct Case
    {
        const char* what;
        std::vector<Row> rows;
        // -1 means no anchor was chosen.
        int anchor;
        // For a new group, joins begins with the anchor, e.g. { 2, 0 }. When an existing group is
        // kept, joins holds only rows outside it, e.g. { 0 }.
        std::vector<int> joins, leaves;
        // -1 means no view is preferred, and it is the value for the cases that omit it.
        int preferredAnchor = -1;
    };
    // Worked case "an unticked member leaves": rows 1 and 3 are ticked in group 1 and row 2 is
    // not. Row 1 is then the anchor, unlocked row 0 joins, and row 2 leaves. Fewer than two ticks
    // plan only leaves, including the lone row of group 3.
    const Case cases[] = {
        { "none ticked: every grouped row leaves", { { false, -1, 0 }, { false, 1, 2 }, { false, 1, 2 } }, -1, {}, { 1, 2 } },
        { "one ticked: the same", { { false, -1, 0 }, { false, 1, 2 }, { true, 1, 2 }, { false, 3, 1 } }, -1, {}, { 1, 2, 3 } },
        { "two unlocked ticked: the first is the anchor and makes the group",
          { { false, -1, 0 }, { true, -1, 0 }, { true, -1, 0 } }, 1, { 1, 2 }, {} },
        { "joining an existing group: its first ticked member is the anchor",
          { { true, -1, 0 }, { true, 1, 2 }, { true, 1, 2 }, { false, -1, 0 } }, 1, { 0 }, {} },
        { "an unticked member leaves, first",
          { { true, -1, 0 }, { true, 1, 3 }, { false, 1, 3 }, { true, 1, 3 } }, 1, { 0 }, { 2 } },
        { "a view alone in its group is moved into the new one",
          { { true, 3, 1 }, { true, -1, 0 } }, 0, { 0, 1 }, {} },
        { "a new group follows the view the dialog was opened for when it is ticked",
          { { true, -1, 0 }, { false, -1, 0 }, { true, -1, 0 } }, 2, { 2, 0 }, {}, 2 },
        { "unticked, it is not the anchor",
          { { true, -1, 0 }, { true, -1, 0 }, { false, -1, 0 } }, 0, { 0, 1 }, {}, 2 },
        { "an existing group is kept whatever the view the dialog was opened for",
          { { true, -1, 0 }, { true, 1, 2 }, { true, 1, 2 } }, 1, { 0 }, {}, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The preferred anchor counts only when its row is ticked and no existing group is kept.
        const Plan plan = planOk (c.rows, c.preferredAnchor);
        EXPECT_EQ (plan.anchor, c.anchor);
        EXPECT_EQ (plan.joins, c.joins);
        EXPECT_EQ (plan.leaves, c.leaves);
    }
}

// The second argument is the active document's index; -1 means none is active.
TEST (LockListRules, LockingIsOfferedWithTwoDocumentsAndAnActiveOne)
{
    EXPECT_FALSE (lockingPossible ({ { -1, 0 } }, 0));
    EXPECT_FALSE (lockingPossible ({ { -1, 0 }, { -1, 0 } }, -1));
    EXPECT_TRUE (lockingPossible ({ { -1, 0 }, { -1, 0 } }, 0));
    EXPECT_TRUE (lockingPossible ({ { 1, 2 }, { 1, 2 } }, 1));
    // Row 6 being in a one-member group does not stop the offer.
    EXPECT_TRUE (lockingPossible (documents, 6));
}

//==============================================================================
namespace
{
    class LockListDialogTest : public ::testing::Test
    {
    protected:
        // Records how many lock groups exist before the test, so TearDown can check that every
        // group a test made is gone again.
        void SetUp() override { groupsBefore = ScrollLockHandler::liveInstances(); }
        void TearDown() override
        {
            EXPECT_EQ (ScrollLockHandler::liveInstances(), groupsBefore);
            // Also waits for deferred destruction to finish before the next test starts.
            EXPECT_TRUE (chaintest::waitUntilAllDestroyed());
        }
        int groupsBefore = 0;
        chaintest::TimingGuard timing;
    };

    // Every panel document uses this two-level size list.
    const std::vector<qn_level_size> small { { 1200, 900 }, { 300, 225 } };

    struct Panel
    {
        // Paths follow "/t/slide<i>.tif", which the row-text checks below rely on.
        explicit Panel (int count)
        {
            for (int i = 0; i < count; ++i)
                documents.push_back (std::make_unique<ViewportDocument> (small, "/t/slide" + std::to_string (i) + ".tif", 4, 400, 300));
        }

        // Viewports in panel order, the order the dialog is expected to keep for its rows.
        std::vector<MyViewport*> viewports() const
        {
            std::vector<MyViewport*> list;
            for (const auto& d : documents)
                list.push_back (d->viewport.get());
            return list;
        }

        // Returns nullptr when the document's viewport is in no lock group, which these tests read
        // as unlocked.
        ScrollLockHandler* groupOf (int i) const
        {
            ViewportLockMember member (*documents[size_t (i)]->viewport);
            return ScrollLockGroups::groupOf (member);
        }

        std::vector<std::unique_ptr<ViewportDocument>> documents;
    };
}

TEST_F (LockListDialogTest, WindowAndLayout)
{
    REQUIRE_DISPLAY();
    viewportfakes::PartsGuard parts;
    Panel panel (2);
    LockListDialog dialog (*panel.documents[0]->viewport, panel.viewports());
    EXPECT_EQ (dialog.getName(), "Set Locked Views");
    EXPECT_EQ (dialog.getBackgroundColour(), juce::Colours::white);
    EXPECT_EQ (dialog.getWidth(), 800);
    EXPECT_EQ (dialog.getHeight(), 600);
    const auto centre = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    // The window is placed 150 left and 100 above the centre of the primary display's user area.
    EXPECT_EQ (dialog.getPosition(), centre - juce::Point<int> (150, 100));

    LockListDlg& content = dialog.getContent();
    // Content height is 600 - t. The table fills it from y 40 down to 48 above the bottom, and the
    // buttons sit 40 above the bottom, leaving 16 below them.
    const int t = dialog.getTitleBarHeight();
    // A 16-pixel margin on every side: the table is 800 - 2 * 16 = 768 wide, and Cancel ends 16
    // from the right at 724 + 60 = 784.
    EXPECT_EQ (content.getCheckAllButton().getBounds(), juce::Rectangle<int> (16, 16, 80, 24));
    EXPECT_EQ (content.getTable().getBounds(), juce::Rectangle<int> (16, 40, 768, 600 - t - 88));
    EXPECT_EQ (content.getOkButton().getBounds(), juce::Rectangle<int> (16, 600 - t - 40, 60, 24));
    EXPECT_EQ (content.getCancelButton().getBounds(), juce::Rectangle<int> (724, 600 - t - 40, 60, 24));
    EXPECT_EQ (content.getOkButton().getButtonText(), "OK");
    EXPECT_EQ (content.getCancelButton().getButtonText(), "Cancel");
    EXPECT_EQ (content.getCheckAllButton().getButtonText(), "Check All");

    auto& header = content.getTable().getHeader();
    EXPECT_EQ (header.getColumnName (1), "Locked");
    EXPECT_EQ (header.getColumnWidth (1), 70);
    EXPECT_EQ (header.getColumnName (2), "Filename");
    // The filename column takes the dialog width less 112.
    EXPECT_EQ (header.getColumnWidth (2), 800 - 112);
    EXPECT_EQ (content.getNumRows(), 2);
    // A plain view's row shows its file path.
    EXPECT_EQ (LockListDlg::rowText (*panel.documents[1]->viewport), "/t/slide1.tif");
}

TEST_F (LockListDialogTest, OkLocksTheTickedViewsAndCancelChangesNothing)
{
    viewportfakes::PartsGuard parts;
    ScriptedDialogs dialogs;
    Panel panel (3);
    MyViewport& first = *panel.documents[0]->viewport;

    // One scripted handler is queued before each show and drives the modal dialog in place of a
    // user.
    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window) {
        auto& content = dynamic_cast<LockListDialog&> (window).getContent();
        content.setTicked (0, true);
        content.setTicked (2, true);
        // The handler returns 0 for Cancel: the ticks just made must be dropped, so the first view
        // stays unlocked.
        content.pressCancel();
        return 0;
    });
    LockListDialog::show (first, panel.viewports());
    EXPECT_EQ (dialogs.count ("dialog"), 1);
    EXPECT_EQ (panel.groupOf (0), nullptr);

    // The first and third ticked: locked together, the second left out.
    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window) {
        auto& content = dynamic_cast<LockListDialog&> (window).getContent();
        content.setTicked (0, true);
        content.setTicked (2, true);
        // Two ticks with no existing group make a new group from rows 0 and 2.
        content.pressOk();
        return 1;
    });
    LockListDialog::show (first, panel.viewports());
    ASSERT_NE (panel.groupOf (0), nullptr);
    EXPECT_EQ (panel.groupOf (0), panel.groupOf (2));
    EXPECT_EQ (panel.groupOf (0)->getMemberCount(), 2);
    EXPECT_EQ (panel.groupOf (1), nullptr);

    // Opened for the second view: the rows in the panel's order, the group
    // ticked in its places; the second ticked too joins that group.
    std::vector<bool> shownTicks;
    std::vector<MyViewport*> shownRows;
    dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window) {
        auto& content = dynamic_cast<LockListDialog&> (window).getContent();
        // Read before any change: the tick state the dialog starts with.
        for (int row = 0; row < content.getNumRows(); ++row)
            shownTicks.push_back (content.isTicked (row));
        shownRows = content.getListed();
        content.setTicked (1, true);
        content.pressOk();
        return 1;
    });
    LockListDialog::show (*panel.documents[1]->viewport, panel.viewports());
    // Views 0 and 2 start ticked as members of the listed group, even though the dialog was opened
    // for view 1.
    EXPECT_EQ (shownTicks, (std::vector<bool> { true, false, true }));
    EXPECT_EQ (shownRows, panel.viewports());
    EXPECT_EQ (panel.groupOf (1), panel.groupOf (0));
    EXPECT_EQ (panel.groupOf (0)->getMemberCount(), 3);

    // Exactly one ticked: every listed view is unlocked.
    dialogs.dialogHandlers.push_back ([] (juce::DialogWindow& window) {
        auto& content = dynamic_cast<LockListDialog&> (window).getContent();
        // Clearing every tick first leaves exactly one, so the plan only removes members and the
        // whole group dissolves.
        content.checkAll (false);
        content.setTicked (1, true);
        content.pressOk();
        return 1;
    });
    LockListDialog::show (first, panel.viewports());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (panel.groupOf (i), nullptr) << i;
}

TEST_F (LockListDialogTest, CheckAllReachesRowsTheTableNeverMade)
{
    viewportfakes::PartsGuard parts;
    ScriptedDialogs dialogs;
    // Forty documents overflow the table, so most rows never get a row component.
    Panel panel (40);
    int rows = 0;
    dialogs.dialogHandlers.push_back ([&] (juce::DialogWindow& window) {
        auto& dialog = dynamic_cast<LockListDialog&> (window);
        auto& content = dialog.getContent();
        rows = content.getNumRows();
        // The table shows fewer rows than there are.
        EXPECT_LT (content.getTable().getNumRowsOnScreen(), rows);
        // The synchronous notification runs the check-all handler before the loop reads the ticks,
        // so the ticks must come from the row data and not from visible row widgets.
        content.getCheckAllButton().setToggleState (true, juce::sendNotificationSync);
        for (int row = 0; row < rows; ++row)
            EXPECT_TRUE (content.isTicked (row)) << row;
        content.pressOk();
        return 1;
    });
    LockListDialog::show (*panel.documents[5]->viewport, panel.viewports());
    EXPECT_EQ (rows, 40);
    ASSERT_NE (panel.groupOf (0), nullptr);
    // All forty views, the off-screen ones included, end up in one group.
    EXPECT_EQ (panel.groupOf (0)->getMemberCount(), 40);
    panel.documents.clear();
}

TEST_F (LockListDialogTest, AChannelViewIsListedWithItsColour)
{
    viewportfakes::PartsGuard parts;
    Panel panel (1);
    // A green-channel clone of the single document's view, shown in its own viewport.
    auto clone = ImageView::cloneForChannel (*panel.documents[0]->view, DisplayChannel_Green, false);
    MyViewport channelViewport ("slide0:Green", 0);
    channelViewport.attachView (std::move (clone));
    // A channel view's row appends its channel name to the file path after a colon.
    EXPECT_EQ (LockListDlg::rowText (channelViewport), "/t/slide0.tif:Green");
    channelViewport.attachView (nullptr);
}
