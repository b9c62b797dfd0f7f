// The export task on its thread under the progress window: what it takes
// from the view, how the view is told an export runs, the error alert with
// its cause, the cancel without an alert, and the toolkit's own progress
// window "Exporting..." cancelled by its button while the thread reads.

#include "ScriptedDialogs.h"
#include "ViewTestUtils.h"

#include "support/ExportFixtures.h"
#include "support/TestFiles.h"

#include "dialogs/LUTFilter.h"
#include "dialogs/MyOutputTask.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace viewtest;

namespace
{
    bool exists (const std::string& path)
    {
        struct stat st {};
        return ::stat (path.c_str(), &st) == 0;
    }

    class OutputTaskTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            REQUIRE_DISPLAY();
        }
        // After each test every chain object must be gone, so a task or view still holding its
        // chain fails the test here.
        void TearDown() override { EXPECT_TRUE (chaintest::waitUntilAllDestroyed()); }

        // A view of a fake 2000 x 1500 RGB level (and its half) with a
        // resolution, loaded as the open road loads a file.
        std::unique_ptr<ImageView> makeView (int readDelayMs = 0)
        {
            auto loader = makeLoader ({ { 2000, 1500 }, { 1000, 750 } }, 256);
            // The snapshot test reads this back as the snapshot's resolutionX.
            loader->setResolution (254.0, 254.0);
            // A delay per tile read; the cancel test sets 10 ms so the thread is still reading
            // when the button is clicked.
            loader->setReadDelay (readDelayMs);
            auto view = std::make_unique<ImageView>();
            EXPECT_TRUE (view->loadFromLoader (loader.get(), "/nowhere/fake.tif", 800, 600));
            return view;
        }
    };
}

TEST_F (OutputTaskTest, SnapshotOfTheView)
{
    auto view = makeView();
    auto filter = qn_ptr<LUTFilter>::adopt (createLUTFilter());
    // Added so that the snapshot's filter list must hold exactly this filter.
    view->addFilter (filter.get());
    // Copies the chain root, resolution, rotation, channel and filters from the view, each
    // compared below.
    const auto snapshot = MyOutputTask::snapshotOf (*view);
    EXPECT_EQ (snapshot.chainRoot.get(), view->getChainRoot());
    EXPECT_EQ (snapshot.resolutionX, 254.0);
    EXPECT_EQ (snapshot.rotation, view->getRotation());
    EXPECT_EQ (snapshot.channel, view->getChannel());
    ASSERT_EQ (snapshot.filters.size(), 1u);
    EXPECT_EQ (snapshot.filters[0].get(), filter.get());
    // The filter is taken out again before the view and the filter go out of scope.
    view->removeFilter (filter.get());
}

TEST_F (OutputTaskTest, RunsUnderTheProgressWindowWithTheViewToldOfIt)
{
    auto view = makeView();
    const std::string dir = testfiles::makeTempDir ("task");
    // Records every dialog shown and runs the queued progress handlers in place of the modal
    // progress window.
    ScriptedDialogs dialogs;
    bool runningDuring = false;
    // Stands in for the window's modal run: the view's flag is read while the window would be up,
    // then the thread runs to its end, and true reports no cancel.
    dialogs.progressHandlers.push_back ([&] (juce::ThreadWithProgressWindow& task)
    {
        runningDuring = view->isExportRunning();
        task.startThread();
        task.waitForThreadToExit (-1);
        return true;
    });

    MyOutputTask task;
    // The defaults of a new task.
    EXPECT_EQ (task.getInputs().quality, 70);
    EXPECT_EQ (task.getInputs().format, 7);
    EXPECT_TRUE (task.getInputs().applyColourAdjustments && task.getInputs().useCurrentRotation);
    EXPECT_FALSE (task.getInputs().reduceTo8Bits);

    task.setView (view.get());
    task.getInputs().path = dir + "/out.tif";
    // The half level, so the written file is 1000 pixels wide, as vips checks below.
    task.getInputs().levelWidth = 1000;
    task.getInputs().levelHeight = 750;
    task.getInputs().format = 5;
    // True only when the file was written; failure and cancel both give false.
    EXPECT_TRUE (runOutputTaskWithAlert (task));
    EXPECT_TRUE (runningDuring);
    EXPECT_FALSE (view->isExportRunning());
    EXPECT_FALSE (task.hasError());
    EXPECT_EQ (dialogs.count ("progress"), 1);
    EXPECT_EQ (dialogs.shown[0].title, "Exporting...");
    EXPECT_EQ (dialogs.count ("warning"), 0);
    EXPECT_TRUE (exists (dir + "/out.tif"));
    // Checked only where the vipsheader tool is found.
    if (testfiles::toolForCheck ("vipsheader"))
        EXPECT_EQ (exporttest::vipsField (dir + "/out.tif", "width"), "1000");
}

TEST_F (OutputTaskTest, FailureShowsTheErrorWithItsCauseAndCancelShowsNothing)
{
    auto view = makeView();
    const std::string dir = testfiles::makeTempDir ("taskfail");
    struct Row
    {
        const char* what;
        bool withView;
        std::string path;
        bool cancel;
        std::string cause;     // the alert's second line starts so; empty: no alert
    };
    // A folder as the target and no view both fail with an alert; only the third row cancels.
    const Row rows[] = {
        { "a folder as the target", true, dir, false, dir + " is a folder" },
        { "no view", false, dir + "/a.tif", false, "There is no image to export." },
        { "cancelled before the first tile", true, dir + "/b.tif", true, "" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.what);
        ScriptedDialogs dialogs;
        if (row.cancel)
            dialogs.progressHandlers.push_back ([] (juce::ThreadWithProgressWindow& task)
            {
                // As the window's button does: the thread is asked to stop.
                task.startThread();
                // The stop is asked right after the start, so the task ends cancelled, and false
                // reports the window as cancelled.
                task.signalThreadShouldExit();
                task.waitForThreadToExit (-1);
                return false;
            });
        MyOutputTask task;
        // With no view the task fails before any progress window, so line-326's count is 0 for
        // that row.
        task.setView (row.withView ? view.get() : nullptr);
        task.getInputs().path = row.path;
        task.getInputs().levelWidth = 2000;
        task.getInputs().levelHeight = 1500;
        task.getInputs().format = 1;
        EXPECT_FALSE (runOutputTaskWithAlert (task));
        // The view's export flag is cleared on failure and cancel alike.
        EXPECT_FALSE (view->isExportRunning());
        if (row.cause.empty())
        {
            EXPECT_FALSE (task.hasError());
            EXPECT_TRUE (task.wasCancelled());
            EXPECT_EQ (dialogs.count ("warning"), 0);
        }
        else
        {
            EXPECT_TRUE (task.hasError());
            ASSERT_EQ (dialogs.count ("warning"), 1);
            const auto& alert = dialogs.shown.back();
            EXPECT_EQ (alert.title, "Error");
            // rfind at position 0 is 0 only when the message starts with the first line and the
            // cause.
            EXPECT_EQ (alert.message.rfind ("Error exporting file.\n" + row.cause, 0), 0u) << alert.message;
        }
        EXPECT_EQ (dialogs.count ("progress"), row.withView ? 1 : 0);
        // A name starting with a dot would be a temporary file left behind.
        for (const auto& name : exporttest::folderEntries (dir))
            EXPECT_NE (name[0], '.') << name;   // no temporary file
    }
}

// The toolkit's own window: "Exporting...", a progress bar and "Cancel".
// Pressing Cancel while the thread reads slow tiles closes the window, the
// thread ends by its own check, and no file appears.
TEST_F (OutputTaskTest, ProgressWindowsCancelButtonStopsTheThread)
{
    auto view = makeView (10);
    const std::string dir = testfiles::makeTempDir ("taskcancel");

    // Installed as the dialogs, it leaves the progress window to the toolkit itself and only
    // counts warnings; the other answers are never needed here.
    class RealWindow : public UserDialogs
    {
    public:
        void showWarning (const juce::String&, const juce::String&) override { ++warnings; }
        void showInfo (const juce::String&, const juce::String&) override {}
        Answer askYesNoCancel (const juce::String&, const juce::String&) override { return Answer::cancel; }
        juce::Array<juce::File> chooseFilesToOpen (const juce::String&, const juce::File&, const juce::String&, bool) override { return {}; }
        juce::File chooseFileToSave (const juce::String&, const juce::File&, const juce::String&) override { return {}; }
        int showPopupMenu (const juce::PopupMenu&, juce::Component*) override { return 0; }
        int runModal (juce::DialogWindow&) override { return 0; }
        int warnings = 0;
    } real;
    // Reset to nullptr after the run, before this local object goes out of scope.
    setUserDialogs (&real);

    MyOutputTask task;
    task.setView (view.get());
    task.getInputs().path = dir + "/out.tif";
    task.getInputs().levelWidth = 2000;
    task.getInputs().levelHeight = 1500;
    task.getInputs().format = 1;

    // Once the window is modal and a few tiles are read, its button is clicked.
    juce::String title, button;
    bool hadProgressBar = false;
    std::function<void()> pressCancel;
    // Held by value in the callback, so a retry still queued on the timer after the run ends sees
    // false and returns at once.
    auto wanted = std::make_shared<bool> (true);
    pressCancel = [&, wanted]
    {
        if (! *wanted)
            return;
        auto* window = task.getAlertWindow();
        // Retried every 20 ms until the window is modal, the thread runs and some progress is
        // made, so the click lands while tiles are read.
        if (window == nullptr || ! window->isCurrentlyModal() || task.getProgressFraction() <= 0.0 || ! task.isThreadRunning())
        {
            juce::Timer::callAfterDelay (20, pressCancel);
            return;
        }
        title = window->getName();
        juce::Button* found = nullptr;
        // Keeps the last button found and notes whether any child is a progress bar.
        for (auto* child : window->getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child))
                found = b;
            hadProgressBar = hadProgressBar || dynamic_cast<juce::ProgressBar*> (child) != nullptr;
        }
        if (found != nullptr)
        {
            button = found->getButtonText();
            // Clicks as the user would; the thread is then expected to stop at its own check.
            found->triggerClick();
        }
    };
    // The first try comes 50 ms after this call; the window's modal loop, entered by the run
    // below, delivers the timer's calls.
    juce::Timer::callAfterDelay (50, pressCancel);
    EXPECT_FALSE (runOutputTaskWithAlert (task));
    *wanted = false;
    setUserDialogs (nullptr);

    EXPECT_EQ (title, "Exporting...");
    EXPECT_EQ (button, "Cancel");
    EXPECT_TRUE (hadProgressBar);
    EXPECT_FALSE (task.isThreadRunning());
    // The window still exists after the run, but it is hidden.
    EXPECT_FALSE (task.getAlertWindow()->isVisible());
    EXPECT_TRUE (task.wasCancelled());
    EXPECT_EQ (real.warnings, 0);
    // Not even a temporary file remains in the folder.
    EXPECT_TRUE (exporttest::folderEntries (dir).empty());
}
