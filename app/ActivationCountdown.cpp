/*
 * Applies a pending switch of the active viewport once the countdown runs out, through the
 * switch's steps, and lets a departing viewport stop being the recorded one.
 */
#include "app/ActivationCountdown.h"

#include "views/DocumentViewport.h"

void ActivationCountdown::tick (ActivationSwitch& steps)
{
    // Zero means nothing is pending; from 2, the first tick leaves 1 and returns, and the second
    // reaches 0 and applies.
    if (countdown == 0 || --countdown != 0)
        return;

    DocumentViewport* next = steps.activeDocumentViewport();
    if (next != active)
    {
        if (active != nullptr)
            steps.deactivateViewport (*active);
        if (next != nullptr)
            steps.activateViewport (*next);
        steps.commandStatesChanged();
    }

    active = next;
    if (active != nullptr)
        steps.selectFilmstripRow (*active);
    else
        steps.clearStatusReadout();
    steps.refreshFileLabel();
}

void ActivationCountdown::forget (const DocumentViewport* viewport)
{
    if (viewport != nullptr && viewport == active)
        active = nullptr;
}
