#pragma once
// The export of one level of a view, or a region of it, to a JPEG file or a
// flat TIFF, run on its own thread under the modal progress window
// "Exporting..." with its "Cancel" button. The work itself is
// runOutputTask; this class takes the view's state on the message thread,
// runs the thread through the dialog seam and keeps the outcome.
//
// The window waits for the thread however long the current tile read and
// strip take after Cancel (the thread is never killed): the run asks for
// the stop request before every tile, strip and 16 scanlines.

#include "dialogs/OutputTaskRun.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class ImageView;

class MyOutputTask : public juce::ThreadWithProgressWindow, private OutputTaskControl
{
public:
    MyOutputTask();
    ~MyOutputTask() override;

    // The view whose image is exported; its state is taken by runModally.
    void setView (ImageView* view) { sourceView = view; }
    ImageView* getView() const { return sourceView; }

    // The inputs, with the defaults of a new task (JPEG at quality 70, the
    // whole level, rotation and colour adjustments applied).
    OutputTaskInputs& getInputs() { return inputs; }

    // Takes the view's state, sets its export-running flag, runs the thread
    // modally under the progress window and clears the flag. True when the
    // file was written; a cancelled export is no error.
    bool runModally();

    bool hasError() const { return error; }
    bool wasCancelled() const { return result.outcome == OutputTaskResult::Outcome::cancelled; }
    const OutputTaskResult& getResult() const { return result; }

    // The view's state the export uses, taken on the message thread.
    static OutputViewSnapshot snapshotOf (ImageView& view);

    void run() override;

    // The share of the tiles read so far, as the thread last told it.
    double getProgressFraction() const { return fraction.load(); }

    // The window's bar follows the thread on the message thread (its timer
    // calls this), so that no value is shared with the window unguarded.
    void showProgress() { setProgress (fraction.load()); }

private:
    bool shouldStop() override { return threadShouldExit(); }
    void progress (double value) override { fraction.store (value); }

    // Moves the thread's progress into the window every 50 ms.
    struct ProgressTimer : juce::Timer
    {
        explicit ProgressTimer (MyOutputTask& t) : task (t) {}
        void timerCallback() override { task.showProgress(); }
        MyOutputTask& task;
    };

    std::atomic<double> fraction { 0.0 };
    ProgressTimer progressTimer { *this };
    ImageView* sourceView = nullptr;
    OutputViewSnapshot snapshot;
    OutputTaskInputs inputs;
    OutputTaskResult result;
    bool error = false;

    JUCE_DECLARE_NON_COPYABLE (MyOutputTask)
};

// Runs a task that was given its view and inputs and tells the user when it
// failed: the alert "Error exporting file." titled "Error", with the cause
// on a second line. True when the file was written.
bool runOutputTaskWithAlert (MyOutputTask& task);
