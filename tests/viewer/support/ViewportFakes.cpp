/*
 * Builds a synthetic juce::MouseEvent on the main mouse source, with the component as both event
 * and originating component, default pressure and tilt, the same time for event and press, one
 * click, and the drag flag set whenever (x, y) differs from the press position.
 */
#include "ViewportFakes.h"

namespace viewportfakes
{
juce::MouseEvent mouseEvent (juce::Component& component, int x, int y, juce::ModifierKeys mods, int downX, int downY)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float> (float (x), float (y)), mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now,
                             juce::Point<float> (float (downX), float (downY)), now, 1, x != downX || y != downY);
}
}
