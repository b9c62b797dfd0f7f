#pragma once
// The change of the active document is applied late and once: the panel
// signals each change (the countdown is set to 2) and the 100 ms tick applies
// it on the tick that brings the countdown to 0, to whichever document is
// active then. Several changes within that time are applied once.

#include "views/ViewActivation.h"

class DocumentViewport;

// The steps of applying a switch, in the order they are called.
class ActivationSwitch
{
public:
    // The viewport of the document active now, or null.
    virtual DocumentViewport* activeDocumentViewport() = 0;

    // Only when the active viewport changes: the old one first (when there
    // is one), then the new one (when there is one), then command states.
    virtual void deactivateViewport (DocumentViewport& previous) = 0;
    virtual void activateViewport (DocumentViewport& next) = 0;
    virtual void commandStatesChanged() = 0;

    // After the new viewport is recorded, every time: its filmstrip row is
    // selected, or, without an active viewport, the status readout cleared;
    // then the file label is refreshed.
    virtual void selectFilmstripRow (DocumentViewport& active) = 0;
    virtual void clearStatusReadout() = 0;
    virtual void refreshFileLabel() = 0;

protected:
    ~ActivationSwitch() = default;
};

class ActivationCountdown
{
public:
    // The active document changed (or a file was opened).
    void changed() { countdown = 2; }

    // One 100 ms tick.
    void tick (ActivationSwitch& steps);

    // The viewport applied as the active one; null when none.
    DocumentViewport* getActiveViewport() const { return active; }

    // A viewport going away stops being the active one at once.
    void forget (const DocumentViewport* viewport);

    int remaining() const { return countdown; }

private:
    int countdown = 0;
    DocumentViewport* active = nullptr;
};
