#pragma once
// A byte stream over a built-in array of text lines (each followed by a line
// feed), the form in which the viewer's SVG icons are compiled into the
// program (cmake/KestrinSvgLines.cmake turns each .svg into such an array).
// The toolkit builds a drawable from it with createDrawableFromLines.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CharArrayInputStream : public juce::InputStream
{
public:
    // lines: zero-terminated lines, the array ended by a null entry. The
    // text is copied; the array is not kept.
    explicit CharArrayInputStream (const char* const* lines);
    ~CharArrayInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    char* text = nullptr;
    int32_t totalLength = 0;
    int32_t position = 0;

    JUCE_DECLARE_NON_COPYABLE (CharArrayInputStream)
};

// The drawable of a built-in SVG icon; null when the text does not make one.
std::unique_ptr<juce::Drawable> createDrawableFromLines (const char* const* lines);
