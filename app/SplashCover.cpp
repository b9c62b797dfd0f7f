/*
 * Watches one component and, the first time it is hidden or deleted, stops listening and calls
 * back with its screen area grown by shadowRoom.
 */
#include "app/SplashCover.h"

SplashCover::SplashCover (juce::Component& picture, std::function<void (juce::Rectangle<int>)> uncovered)
    : watched (&picture), onUncovered (std::move (uncovered))
{
    picture.addComponentListener (this);
}

SplashCover::~SplashCover()
{
    if (watched != nullptr)
        watched->removeComponentListener (this);
}

void SplashCover::componentVisibilityChanged (juce::Component& component)
{
    if (! component.isVisible())
        gone (component);
}

void SplashCover::componentBeingDeleted (juce::Component& component)
{
    gone (component);
}

void SplashCover::gone (juce::Component& component)
{
    // watched is nulled after the first report, so a hide followed by deletion calls back only
    // once.
    if (watched == nullptr)
        return;
    const auto area = component.getScreenBounds().expanded (shadowRoom);
    component.removeComponentListener (this);
    watched = nullptr;
    if (onUncovered)
        onUncovered (area);
}
