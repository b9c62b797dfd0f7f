/*
 * Passes each notification on to every registered listener through forEachListener, handing on the
 * arguments unchanged. The filter calls only notify the listeners; no filter is kept here.
 */
#include "views/ParamListener.h"

void ParamListenerHandler::notifyChannelChanged (int32_t channel, bool grayscale)
{
    forEachListener ([&] (ParamListener* l) { l->channelChanged (channel, grayscale); });
}

void ParamListenerHandler::notifyZoomChanged (double zoomPercent, double exactZoomPercent)
{
    forEachListener ([&] (ParamListener* l) { l->zoomChanged (zoomPercent, exactZoomPercent); });
}

void ParamListenerHandler::notifyRotationChanged (int32_t rotation)
{
    forEachListener ([&] (ParamListener* l) { l->rotationChanged (rotation); });
}

void ParamListenerHandler::addFilter (ImageFilter* filter)
{
    forEachListener ([&] (ParamListener* l) { l->filterAdded (filter); });
}

void ParamListenerHandler::updateFilter (ImageFilter* filter)
{
    forEachListener ([&] (ParamListener* l) { l->filterChanged (filter); });
}

void ParamListenerHandler::removeFilter (ImageFilter* filter)
{
    forEachListener ([&] (ParamListener* l) { l->filterRemoved (filter); });
}

void ParamListenerHandler::addListener (ParamListener* listener)
{
    // A null listener is never registered.
    if (listener != nullptr)
        listeners.insert (listener);
}

void ParamListenerHandler::removeListener (ParamListener* listener)
{
    // Removal needs no null check and simply erases whatever entry matches.
    listeners.erase (listener);
}
