#pragma once
// A view's listener registry for tests: counts the filter announcements a
// dialog makes and remembers the last filter announced.

#include "views/ParamListener.h"

class RecordingListeners : public ParamListenerHandler
{
public:
    int updates = 0;
    ImageFilter* lastUpdated = nullptr;

    void updateFilter (ImageFilter* filter) override
    {
        ++updates;
        lastUpdated = filter;
        ParamListenerHandler::updateFilter (filter);
    }
};
