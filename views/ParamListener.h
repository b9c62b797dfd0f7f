#pragma once
// How a view tells the components that draw over it or mirror it (overview,
// magnifier, zoom control, status bar, annotation regions and tools) that its
// display parameters changed, and the registry inside every view that sends
// those announcements.

#include <cstdint>
#include <set>
#include <vector>

class ImageFilter;

// Implemented by whatever follows a view's rotation, channel, zoom and
// filters. Listeners are owned elsewhere and never deleted through this
// interface, hence the protected, non-virtual destructor.
class ParamListener
{
public:
    // The view's rotation in quarter turns clockwise, 0 to 3.
    virtual void rotationChanged (int32_t rotation) = 0;
    // The view's DisplayChannel and grayscale flag.
    virtual void channelChanged (int32_t channel, bool grayscale) = 0;
    // The zoom in percent of full resolution, and the same zoom measured on
    // the painted width of the displayed level.
    virtual void zoomChanged (double zoomPercent, double exactZoomPercent) = 0;
    // A filter was attached to the view.
    virtual void filterAdded (ImageFilter* filter) = 0;
    // A filter was detached from the view.
    virtual void filterRemoved (ImageFilter* filter) = 0;
    // A filter's settings changed (also sent while attaching and detaching).
    virtual void filterChanged (ImageFilter* filter) = 0;

protected:
    ParamListener() = default;
    ParamListener (const ParamListener&) = default;
    ParamListener& operator= (const ParamListener&) = default;
    ~ParamListener() = default;
};

// The registry of a view's listeners: a set of distinct pointers that it
// neither owns nor counts. Whoever registers a listener unregisters it before
// the listener goes away. Message thread only.
//
// Listeners may register and unregister listeners (themselves included) from
// inside a callback: every announcement walks a copy of the set taken when it
// starts and skips members that have left meanwhile; members that joined
// meanwhile hear from the next announcement on.
class ParamListenerHandler
{
public:
    ParamListenerHandler() = default;
    virtual ~ParamListenerHandler() = default;

    ParamListenerHandler (const ParamListenerHandler&) = delete;
    ParamListenerHandler& operator= (const ParamListenerHandler&) = delete;

    // Each calls the listener operation of the same meaning on every listener.
    virtual void notifyChannelChanged (int32_t channel, bool grayscale);
    virtual void notifyZoomChanged (double zoomPercent, double exactZoomPercent);
    virtual void notifyRotationChanged (int32_t rotation);
    virtual void addFilter (ImageFilter* filter);      // filterAdded
    virtual void updateFilter (ImageFilter* filter);   // filterChanged
    virtual void removeFilter (ImageFilter* filter);   // filterRemoved

    // A listener already registered stays registered once.
    void addListener (ParamListener* listener);
    // A listener that is not registered is ignored.
    void removeListener (ParamListener* listener);

    bool hasListener (ParamListener* listener) const { return listeners.count (listener) != 0; }
    int getNumListeners() const { return static_cast<int> (listeners.size()); }

protected:
    // Calls fn (listener) for every listener registered when the call starts
    // and still registered when its turn comes.
    template <class Fn>
    void forEachListener (Fn&& fn)
    {
        const std::vector<ParamListener*> snapshot (listeners.begin(), listeners.end());
        for (ParamListener* listener : snapshot)
            if (listeners.count (listener) != 0)
                fn (listener);
    }

private:
    std::set<ParamListener*> listeners;
};
