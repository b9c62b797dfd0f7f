/*
 * Decides when a view's completeness is news to report. poll clears the told flag on any poll that
 * finds missing tiles or fresh renders. It then answers true only once the view is complete and
 * quiet, and again if the state moves away from the one last told. describe prints the state on
 * one line, and levelOfScale counts halvings.
 */
#include "views/ViewCompletion.h"

bool ViewCompletionState::operator== (const ViewCompletionState& o) const
{
    return level == o.level && zoom == o.zoom && rotation == o.rotation && channel == o.channel
           && scrollX == o.scrollX && scrollY == o.scrollY && screenX == o.screenX && screenY == o.screenY
           && width == o.width && height == o.height && middleX == o.middleX && middleY == o.middleY;
}

std::string ViewCompletionState::describe() const
{
    auto n = [] (int32_t v) { return std::to_string (v); };
    return "level=" + n (level) + " zoom=" + n (zoom) + " rotation=" + n (rotation) + " channel=" + n (channel)
           + " at=" + n (scrollX) + "," + n (scrollY) + " screen=" + n (screenX) + "," + n (screenY) + ","
           + n (width) + "," + n (height) + " middle=" + n (middleX) + "," + n (middleY);
}

bool ViewCompletion::poll (bool everyTileRendered, bool renderedSinceLastPoll, const ViewCompletionState& state)
{
    // Pictures rendered since the last poll changed what is shown: the
    // state is told (again) once a poll finds nothing new.
    if (! everyTileRendered || renderedSinceLastPoll)
    {
        told = false;
        return false;
    }
    // A complete view already told in an equal state stays quiet. A changed scroll, zoom or screen
    // place is news even without an incomplete poll in between.
    if (told && state == toldState)
        return false;
    told = true;
    toldState = state;
    return true;
}

int32_t levelOfScale (int32_t scale)
{
    int32_t level = 0;
    // Halves until 1: a scale of 4 gives 2 and 1 gives 0. A scale that is not a power of two
    // rounds down: 6 goes 3, 1 and gives 2.
    while (scale > 1)
    {
        scale /= 2;
        ++level;
    }
    return level;
}
