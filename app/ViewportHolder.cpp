#include "app/ViewportHolder.h"

#include "views/MyViewport.h"

ViewportHolder::ViewportHolder() = default;

ViewportHolder::~ViewportHolder()
{
    // The viewport goes first: its view's regions and its settings file
    // still reach the holder's children while they close.
    viewport = nullptr;
}

void ViewportHolder::setViewport (MyViewport* newViewport)
{
    if (newViewport == viewport.get())
        return;

    if (viewport != nullptr)
    {
        removeChildComponent (viewport.get());
        viewport = nullptr;
    }
    if (newViewport == nullptr)
        return;

    viewport.reset (newViewport);
    setSize (viewport->getWidth(), viewport->getHeight());
    addAndMakeVisible (viewport.get());
    setName (viewport->getName());
}

MyViewport* ViewportHolder::viewportOf (juce::Component* document)
{
    auto* holder = dynamic_cast<ViewportHolder*> (document);
    return holder != nullptr ? holder->getViewport() : nullptr;
}

void ViewportHolder::resized()
{
    if (viewport != nullptr)
        viewport->setBounds (getLocalBounds());
}
