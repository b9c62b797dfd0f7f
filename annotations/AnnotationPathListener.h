#pragma once
// Who hears that a region's rectangle changed: the export options dialog
// follows the crop region this way.

#include <juce_graphics/juce_graphics.h>

#include <set>
#include <vector>

class AnnotationPathListener
{
public:
    virtual ~AnnotationPathListener() = default;

    // The region's vertex bounds in image pixels after an edit.
    virtual void pathBoundsChanged (const juce::Rectangle<int>& bounds) = 0;
};

// The registry a region keeps of its listeners: distinct pointers, neither
// owned nor counted; whoever registers unregisters before going away.
class AnnotationPathListenerHandler
{
public:
    AnnotationPathListenerHandler() = default;
    virtual ~AnnotationPathListenerHandler() = default;

    AnnotationPathListenerHandler (const AnnotationPathListenerHandler&) = delete;
    AnnotationPathListenerHandler& operator= (const AnnotationPathListenerHandler&) = delete;

    void addListener (AnnotationPathListener* listener)
    {
        if (listener != nullptr)
            pathListeners.insert (listener);
    }

    void removeListener (AnnotationPathListener* listener) { pathListeners.erase (listener); }

    // Tells every listener, in set order. A listener may unregister itself
    // or another from inside the call; one that has left is skipped.
    void notifyListeners (const juce::Rectangle<int>& bounds)
    {
        const std::vector<AnnotationPathListener*> snapshot (pathListeners.begin(), pathListeners.end());
        for (auto* listener : snapshot)
            if (pathListeners.count (listener) != 0)
                listener->pathBoundsChanged (bounds);
    }

private:
    std::set<AnnotationPathListener*> pathListeners;
};
