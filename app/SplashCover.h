#pragma once
// Repaints what the start-up picture covered once it goes. The picture is a
// window of its own above the main window; when it is deleted, the X server
// is to expose the windows under it, but a main window busy opening a slide
// at that moment may never repaint that part, and the picture stays on the
// view until the pointer crosses it. So the area it covered, with its drop
// shadow, is repainted from our side as well.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class SplashCover : private juce::ComponentListener
{
public:
    // Room left around the picture for its drop shadow.
    static constexpr int shadowRoom = 16;

    // Watches the picture; uncovered gets the screen area it covered (with
    // the shadow's room) when it is deleted or hidden, once.
    SplashCover (juce::Component& picture, std::function<void (juce::Rectangle<int>)> uncovered);
    ~SplashCover() override;

private:
    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void gone (juce::Component& component);

    juce::Component* watched = nullptr;
    std::function<void (juce::Rectangle<int>)> onUncovered;

    JUCE_DECLARE_NON_COPYABLE (SplashCover)
};
