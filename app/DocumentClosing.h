#pragma once
// Whether a document may close, and what closing it does first, over the few
// things the decision touches: the unsaved-annotations question, the save,
// the active viewport, the view's secondary tile workers and the view's
// detachment from its viewport (which saves its per-image settings).

#include "platform/gui/UserDialogs.h"

class ClosingDocument
{
public:
    virtual ~ClosingDocument() = default;

    // The document holds a viewport (an empty holder closes at once).
    virtual bool hasViewport() = 0;
    // The viewport holds a view.
    virtual bool hasView() = 0;
    // The view's id (channel views have negative ids and are never asked about).
    virtual int getViewId() = 0;
    // A label still being typed ends as Return would end it, so that its
    // text is part of what is asked about and saved.
    virtual void commitLabels() {}
    virtual bool annotationsModified() = 0;
    // Writes the annotation document; false when the write failed (the
    // save itself tells the user why).
    virtual bool saveAnnotations() = 0;

    // The viewport stops being the panel's active one at once.
    virtual void forgetActiveViewport() = 0;
    // A docked graph panel's sampling thread is cancelled and waited for
    // (at most its stop wait); nothing without one.
    virtual void stopGraphSampling() {}
    // The secondary tile workers of the view's displayed level stop; the
    // chain itself goes with the view.
    virtual void stopSecondaryWorkers() = 0;
    // The view's filmstrip row goes (with the chain cloned for it).
    virtual void leaveFilmstrip() = 0;
    // A channel view leaves the channel map of the view it came from.
    virtual void leaveChannelSource() = 0;
    // Any other view closes the channel views split off it.
    virtual void closeChannelViews() = 0;
    // The view leaves its viewport; the viewport saves the view's settings.
    virtual void detachView() = 0;
};

namespace DocumentClosing
{
    constexpr const char* questionTitle = "Unsaved Annotations";
    constexpr const char* questionText = "There are unsaved annotations. Do you want to save changes?";

    // True when the document may close; everything closing needs is then
    // done. With askFirst a view with unsaved annotations asks first: Cancel
    // refuses, Yes saves (a failed save refuses, the document staying as it
    // was), No goes on. Without askFirst (shutdown) nothing is asked and
    // nothing saved.
    bool prepareToClose (ClosingDocument& document, bool askFirst);
}
