#include "dialogs/LUTFilter.h"

// The levels dialog runs here. Until it exists the filter answers as a
// cancelled dialog: nothing changed.
bool LUTFilter::runDialog (ParamListenerHandler&)
{
    return false;
}
