#include "dialogs/LUTFilter.h"

#include "dialogs/ImageAdjustDialog.h"
#include "platform/gui/UserDialogs.h"

// The levels dialog, run modally on the caller's stack. It samples the chain
// of the filter's source and edits this filter live; only OK keeps the
// changes.
bool LUTFilter::runDialog (ParamListenerHandler& viewListeners)
{
    ImageAdjustDialog dialog (viewListeners, this, getSource());
    userDialogs().runModal (dialog);

    // A modal loop that ended without the dialog's own buttons (the
    // application closing it, say) keeps nothing either.
    if (! dialog.getContent().getModel().hasEnded())
        dialog.getContent().cancel();
    return dialog.getResult() == ImageAdjustModel::resultOK;
}
