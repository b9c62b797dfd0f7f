#include "dialogs/MyOutputTask.h"

#include "platform/gui/UserDialogs.h"
#include "views/ImageView.h"

MyOutputTask::MyOutputTask()
    : juce::ThreadWithProgressWindow ("Exporting...", true, true, -1, "Cancel")
{
}

MyOutputTask::~MyOutputTask()
{
    // The thread reports into members that go before the base class waits
    // for it: it is waited for here (never killed).
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

OutputViewSnapshot MyOutputTask::snapshotOf (ImageView& view)
{
    OutputViewSnapshot s;
    s.chainRoot.assign (view.getChainRoot());
    if (auto* loader = view.getLoader())
    {
        loader->getResolution (view.getImageIndex(), s.resolutionX, s.resolutionY);
        s.magnification = view.getSlideScale().magnification;
    }
    s.rotation = view.getRotation();
    s.channel = view.getChannel();
    s.grayscale = view.isGrayscale();
    s.filters = view.getFilters();
    return s;
}

bool MyOutputTask::runModally()
{
    if (sourceView == nullptr)
    {
        // Nothing to export: the error is set and nothing else happens.
        error = true;
        result = {};
        result.cause = "There is no image to export.";
        return false;
    }

    snapshot = snapshotOf (*sourceView);
    error = false;
    result = {};

    fraction = 0.0;
    sourceView->setExportRunning (true);
    progressTimer.startTimer (50);
    userDialogs().runProgressTask (*this);
    progressTimer.stopTimer();
    showProgress();
    sourceView->setExportRunning (false);

    // The counted references go with the run, on the message thread.
    snapshot = {};
    error = result.outcome == OutputTaskResult::Outcome::failed;
    return result.outcome == OutputTaskResult::Outcome::written;
}

void MyOutputTask::run()
{
    // A Cancel pressed after the file was put in place changes nothing: the
    // file is complete, and the outcome says so.
    result = runOutputTask (snapshot, inputs, *this);
}

bool runOutputTaskWithAlert (MyOutputTask& task)
{
    const bool written = task.runModally();
    if (task.hasError())
    {
        const auto& cause = task.getResult().cause;
        userDialogs().showWarning ("Error", cause.empty() ? juce::String ("Error exporting file.")
                                                          : "Error exporting file.\n" + juce::String (cause));
    }
    return written;
}
