#pragma once
// One document of the panel: the document's viewport, which fills it. The
// holder carries the viewport's name (the document's title), which the
// panel shows on the document's tab or window.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MyViewport;

class ViewportHolder : public juce::Component
{
public:
    ViewportHolder();
    ~ViewportHolder() override;

    // Takes the viewport (null removes and deletes the one it holds): the
    // holder takes its size and name and shows it.
    void setViewport (MyViewport* newViewport);
    MyViewport* getViewport() const { return viewport.get(); }

    // The viewport of a panel document, or null.
    static MyViewport* viewportOf (juce::Component* document);

    void resized() override;

private:
    std::unique_ptr<MyViewport> viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewportHolder)
};
