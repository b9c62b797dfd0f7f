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

    void paint (juce::Graphics& g, juce::Rectangle<int> area, juce::Point<int> anchor)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setTiledImageFill (pattern(), anchor.x, anchor.y, 1.0f);
        g.fillRect (area);
    }

    juce::Image picture (int width, int height, juce::Point<int> topLeft)
    {
        if (width <= 0 || height <= 0)
            return {};
        juce::Image made (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        juce::Graphics g (made);
        paint (g, made.getBounds(), -topLeft);
        return made;
    }
}
