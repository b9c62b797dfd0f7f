// The document panel's rules without a window: tiling, the strip of
// minimised windows, and the decision to close a document.

#include "app/DocumentArrangement.h"
#include "app/DocumentClosing.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using DocumentArrangement::tileShares;

TEST (DocumentArrangement, TileSharesFillThePanel)
{
    // Each case gives a total length, a count and the shares expected. A count of zero or less
    // gives no shares at all.
    struct Case { int total, n; std::vector<int> shares; };
    // The remainder all goes to the first share. For example, 100 / 3 is 33 remainder 1, giving
    // 34, 33, 33; 10 / 7 is 1 remainder 3, giving 4 and six 1s; 3 / 5 gives 3 and four 0s.
    const Case cases[] = {
        { 100, 3, { 34, 33, 33 } },
        { 10, 7, { 4, 1, 1, 1, 1, 1, 1 } },
        { 100, 1, { 100 } },
        { 99, 3, { 33, 33, 33 } },
        { 3, 5, { 3, 0, 0, 0, 0 } },
        { 100, 0, {} },
        { 100, -1, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tileShares (c.total, c.n), c.shares) << c.total << " / " << c.n;

    using R = juce::Rectangle<int>;
    // With true the shares split the height: 100 high in three gives rows 34, 33, 33 starting at y
    // 0, 34 and 67. With false they split the width instead, at the same offsets.
    EXPECT_EQ (DocumentArrangement::tileBounds (200, 100, 3, true),
               (std::vector<R> { { 0, 0, 200, 34 }, { 0, 34, 200, 33 }, { 0, 67, 200, 33 } }));
    EXPECT_EQ (DocumentArrangement::tileBounds (100, 50, 3, false),
               (std::vector<R> { { 0, 0, 34, 50 }, { 34, 0, 33, 50 }, { 67, 0, 33, 50 } }));
    EXPECT_TRUE (DocumentArrangement::tileBounds (100, 50, 0, false).empty());
}

TEST (DocumentArrangement, FloatingWindowsAreKeptInsideThePanel)
{
    using R = juce::Rectangle<int>;
    struct Case { const char* what; R window; R kept; };
    // The panel is 800 x 600 and the minimum kept inside is 128. A window larger than the panel
    // shrinks from where it stands: 4 + 796 = 800. One hanging off the right edge moves to x = 800
    // - 128 = 672 and is cut to 128 wide; one off the bottom goes to y = 472. A window smaller
    // than 128 is moved wholly inside instead: 780 + 100 > 800 gives x 700, and 590 + 20 > 600
    // gives y 580.
    const Case cases[] = {
        { "inside already: unchanged", { 20, 20, 300, 200 }, { 20, 20, 300, 200 } },
        { "the cascade's second window as large as the panel: shrunk at its place", { 20, 20, 800, 600 }, { 20, 20, 780, 580 } },
        { "larger than the panel: as large as the panel", { 4, 4, 1200, 900 }, { 4, 4, 796, 596 } },
        { "left of or above the panel: moved in", { -50, -30, 300, 200 }, { 0, 0, 300, 200 } },
        { "far right: moved left until its minimum is inside", { 790, 100, 300, 200 }, { 672, 100, 128, 200 } },
        { "far down: likewise", { 100, 700, 300, 200 }, { 100, 472, 300, 128 } },
        { "a minimised window at the bottom stays there", { 128, 572, 128, 28 }, { 128, 572, 128, 28 } },
        { "a window smaller than the minimum comes in whole", { 780, 590, 100, 20 }, { 700, 580, 100, 20 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DocumentArrangement::keptInside (c.window, 800, 600, 128), c.kept) << c.what;
}

TEST (DocumentArrangement, CascadedWindowsShowEveryTitleBar)
{
    using R = juce::Rectangle<int>;
    // Windows as large as an 800 x 600 panel, 30 pixels of title bar and
    // frame: each one title bar further in, ending at the panel's edges.
    struct Case { const char* what; int index; R window; R placed; };
    // Place i sits at 30 * i on both axes; the given window's position is ignored, as the third
    // case shows. The size is cut to what is left of the panel. At place 15 that is 800 - 450 =
    // 350 by 600 - 450 = 150, still at least 128. At 16, 600 - 480 = 120 would be below 128, so
    // the cascade starts again in the corner.
    const Case cases[] = {
        { "the first in the corner", 0, { 4, 4, 800, 600 }, { 0, 0, 800, 600 } },
        { "the second one title bar further in", 1, { 4, 4, 800, 600 }, { 30, 30, 770, 570 } },
        { "the third", 2, { 20, 20, 800, 600 }, { 60, 60, 740, 540 } },
        { "a small window keeps its size", 3, { 0, 0, 300, 200 }, { 90, 90, 300, 200 } },
        { "the last place that leaves 128 inside", 15, { 0, 0, 800, 600 }, { 450, 450, 350, 150 } },
        { "then the corner again", 16, { 0, 0, 800, 600 }, { 0, 0, 800, 600 } },
        { "and on", 17, { 0, 0, 800, 600 }, { 30, 30, 770, 570 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DocumentArrangement::cascadeBounds (c.index, c.window, 800, 600, 30, 128), c.placed) << c.what;

    // Every title bar of a cascade lies above the windows after it.
    for (int n : { 2, 5, 40 })
        for (int i = 0; i + 1 < n && i < 15; ++i)
        {
            // The title strip is the top 30 pixels of window i, the step height passed in.
            const R title = DocumentArrangement::cascadeBounds (i, { 0, 0, 800, 600 }, 800, 600, 30, 128).withHeight (30);
            for (int j = i + 1; j < n && j < 16; ++j)
                EXPECT_FALSE (title.intersects (DocumentArrangement::cascadeBounds (j, { 0, 0, 800, 600 }, 800, 600, 30, 128)))
                    << i << " under " << j;
        }

    // A panel smaller than the minimum: every window in the corner.
    EXPECT_EQ (DocumentArrangement::cascadeBounds (3, { 0, 0, 300, 200 }, 100, 80, 30, 128), R (0, 0, 100, 80));
    // A step that is no step still moves each window in.
    EXPECT_EQ (DocumentArrangement::cascadeBounds (2, { 0, 0, 300, 200 }, 800, 600, 0, 128), R (2, 2, 300, 200));
}

TEST (DocumentArrangement, MinimisedWindowsLineUpAlongTheBottom)
{
    using R = juce::Rectangle<int>;
    // A title bar ending at 26 gives windows 28 high at the panel's bottom.
    DocumentArrangement::MinimisedState first, second;
    // The bar height 26 plus 2 gives 28. The panel's height of 500 puts the window at y = 500 - 28
    // = 472, at x 0, 128 wide, since no others exist.
    const R firstBounds = first.minimise ({ 10, 20, 400, 300 }, { 55, 66 }, {}, 26, 500);
    EXPECT_EQ (firstBounds, R (0, 472, 128, 28));
    // The second window is placed right of the first, at x 128.
    const R secondBounds = second.minimise ({ 30, 40, 300, 200 }, { 7, 8 }, { firstBounds }, 26, 500);
    EXPECT_EQ (secondBounds, R (128, 472, 128, 28));
    // Right of the rightmost, wherever the others are.
    EXPECT_EQ (DocumentArrangement::minimisedBounds ({ secondBounds, firstBounds }, 26, 500), R (256, 472, 128, 28));

    EXPECT_TRUE (first.minimised);
    first.restore();
    EXPECT_FALSE (first.minimised);
    // restore clears the flag but keeps the saved bounds and view position, so the window can
    // return to them.
    EXPECT_EQ (first.savedBounds, R (10, 20, 400, 300));
    EXPECT_EQ (first.savedViewPosition, juce::Point<int> (55, 66));
    EXPECT_EQ (second.savedBounds, R (30, 40, 300, 200));

    // The next document becomes active; after the last, the first.
    EXPECT_EQ (DocumentArrangement::nextDocument (0, 3), 1);
    EXPECT_EQ (DocumentArrangement::nextDocument (2, 3), 0);
    EXPECT_EQ (DocumentArrangement::nextDocument (0, 1), 0);
    // An index of -1, meaning none active, starts at 0. With no documents the result is -1.
    EXPECT_EQ (DocumentArrangement::nextDocument (-1, 2), 0);
    EXPECT_EQ (DocumentArrangement::nextDocument (0, 0), -1);
}

namespace
{
    // A document that records what closing did to it.
    struct RecordingDocument : ClosingDocument
    {
        // The flags set what each query answers; steps records the calls that change things, in
        // the order prepareToClose makes them.
        bool viewport = true, view = true, modified = false, saveWorks = true, labelBeingTyped = false;
        int viewId = 1;
        std::vector<std::string> steps;

        // A label still being typed becomes a change once it is committed.
        void commitLabels() override
        {
            modified = modified || labelBeingTyped;
            labelBeingTyped = false;
        }

        bool hasViewport() override { return viewport; }
        bool hasView() override { return view; }
        int getViewId() override { return viewId; }
        bool annotationsModified() override { return modified; }
        // A save that fails leaves modified as it was, so a refused close still reports unsaved
        // changes.
        bool saveAnnotations() override
        {
            steps.push_back ("save");
            if (saveWorks)
                modified = false;
            return saveWorks;
        }
        void forgetActiveViewport() override { steps.push_back ("forget"); }
        void stopSecondaryWorkers() override { steps.push_back ("stop"); }
        void leaveFilmstrip() override { steps.push_back ("filmstrip"); }
        void leaveChannelSource() override { steps.push_back ("leave source"); }
        void closeChannelViews() override { steps.push_back ("channel views"); }
        void detachView() override { steps.push_back ("detach"); }
    };
}

TEST (DocumentClosing, DecisionTable)
{
    using A = UserDialogs::Answer;
    using Steps = std::vector<std::string>;
    // These are the step orders expected. A save comes before everything else. A channel view
    // (view id -1) leaves its source instead of closing channel views and the filmstrip.
    const Steps closed { "forget", "stop", "channel views", "filmstrip", "detach" };
    const Steps savedAndClosed { "save", "forget", "stop", "channel views", "filmstrip", "detach" };
    const Steps channelViewClosed { "forget", "stop", "leave source", "detach" };

    struct Case
    {
        const char* what;
        // askFirst false stands for shutdown: no question is asked and nothing is saved.
        bool modified, saveWorks, askFirst;
        int viewId;
        std::vector<A> answers;
        bool agreed;
        int questions;
        Steps steps;
        bool modifiedAfter;
    };
    // The view id alone decides whether a question is asked: -1 skips it while 0 and 1 do not.
    // Cancel, and a Yes whose save fails, both refuse the close. After Cancel nothing at all
    // happens; after the failing save only the save was tried.
    const Case cases[] = {
        { "unmodified: no question", false, true, true, 1, {}, true, 0, closed, false },
        { "modified, Cancel: refused, nothing done", true, true, true, 1, { A::cancel }, false, 1, {}, true },
        { "modified, Yes with a failing save: refused, still modified", true, false, true, 1, { A::yes }, false, 1,
          { "save" }, true },
        { "modified, Yes: saved and closed", true, true, true, 1, { A::yes }, true, 1, savedAndClosed, false },
        { "modified, No: closed unsaved", true, true, true, 1, { A::no }, true, 1, closed, true },
        { "a channel view is never asked about and has no row", true, true, true, -1, {}, true, 0, channelViewClosed, true },
        { "view id 0 is asked about", true, true, true, 0, { A::no }, true, 1, closed, true },
        { "at shutdown: no question, no save", true, true, false, 1, {}, true, 0, closed, true },
    };
    for (const auto& c : cases)
    {
        ScriptedDialogs dialogs;
        // The answers are given out in order, one per question.
        dialogs.answers.assign (c.answers.begin(), c.answers.end());
        RecordingDocument document;
        document.modified = c.modified;
        document.saveWorks = c.saveWorks;
        document.viewId = c.viewId;

        EXPECT_EQ (DocumentClosing::prepareToClose (document, c.askFirst), c.agreed) << c.what;
        EXPECT_EQ (dialogs.count ("question"), c.questions) << c.what;
        EXPECT_EQ (document.steps, c.steps) << c.what;
        EXPECT_EQ (document.modified, c.modifiedAfter) << c.what;
        if (c.questions > 0)
        {
            // Only the first shown entry is checked, since no case asks more than one question.
            EXPECT_EQ (dialogs.shown[0].title, "Unsaved Annotations");
            EXPECT_EQ (dialogs.shown[0].message, "There are unsaved annotations. Do you want to save changes?");
        }
    }

    // An empty holder closes at once; a viewport without a view is detached only.
    ScriptedDialogs dialogs;
    RecordingDocument empty;
    empty.viewport = false;
    EXPECT_TRUE (DocumentClosing::prepareToClose (empty, true));
    EXPECT_TRUE (empty.steps.empty());
    // This document is modified, yet with no view it is only forgotten and detached, and no
    // question is asked.
    RecordingDocument noView;
    noView.view = false;
    noView.modified = true;
    EXPECT_TRUE (DocumentClosing::prepareToClose (noView, true));
    EXPECT_EQ (noView.steps, (Steps { "forget", "detach" }));
    EXPECT_EQ (dialogs.count ("question"), 0);

    // The label of a shape just drawn, typed and never ended with Return:
    // its text is committed before the question, so Yes saves it. At
    // shutdown nothing is committed, asked or saved.
    for (const bool askFirst : { true, false })
    {
        ScriptedDialogs answering;
        answering.answers = { A::yes };
        RecordingDocument typing;
        typing.labelBeingTyped = true;
        EXPECT_TRUE (DocumentClosing::prepareToClose (typing, askFirst));
        // With askFirst, the label is committed so the document counts as modified, Yes saves it,
        // and the close follows. At shutdown the document stays unmodified and closes straight
        // away.
        EXPECT_EQ (answering.count ("question"), askFirst ? 1 : 0);
        EXPECT_EQ (typing.steps, askFirst ? savedAndClosed : closed);
    }
}
