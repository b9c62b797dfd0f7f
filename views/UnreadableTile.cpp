#include "views/UnreadableTile.h"

namespace UnreadableTile
{
    namespace
    {
        // One period of the pattern, made once (message thread only).
        const juce::Image& pattern()
        {
            static const juce::Image image = [] {
                juce::Image made (juce::Image::RGB, period, period, false);
                for (int y = 0; y < period; ++y)
                    for (int x = 0; x < period; ++x)
                        made.setPixelAt (x, y, juce::Colour ((x + y) % period < lineWidth ? lineColour : groundColour));
                return made;
            }();
            return image;
        }
    }

    void paint (juce::Graphics& g, juce::Rectangle<int> area)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setTiledImageFill (pattern(), 0, 0, 1.0f);
        g.fillRect (area);
    }
}
