/*
 * Decides whether a document may close, then takes its view down in order: labels are committed
 * and the save question asked only for a non-channel view under askFirst, then the viewport stops
 * being active, workers stop and the view detaches.
 */
#include "app/DocumentClosing.h"

namespace DocumentClosing
{
bool prepareToClose (ClosingDocument& document, bool askFirst)
{
    if (! document.hasViewport())
        return true;

    const bool view = document.hasView();
    if (askFirst && view && document.getViewId() >= 0)
        document.commitLabels();
    if (askFirst && view && document.getViewId() >= 0 && document.annotationsModified())
    {
        switch (userDialogs().askYesNoCancel (questionTitle, questionText))
        {
            case UserDialogs::Answer::cancel:
                return false;
            case UserDialogs::Answer::yes:
                // Only a failed save keeps the document open after Yes.
                if (document.annotationsModified() && ! document.saveAnnotations())
                    return false;
                break;
            case UserDialogs::Answer::no:
                break;
        }
    }

    document.forgetActiveViewport();
    document.stopGraphSampling();
    if (view)
        document.stopSecondaryWorkers();
    // Channel views (negative ids) have no row of their own; the channel
    // views of any other view go with it.
    if (view && document.getViewId() < 0)
        document.leaveChannelSource();
    else if (view)
    {
        document.closeChannelViews();
        document.leaveFilmstrip();
    }
    document.detachView();
    return true;
}
}
