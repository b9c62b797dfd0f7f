/*
 * Joins a null-ended array of text lines into one owned buffer, with a line feed after each line,
 * and serves it as a seekable stream that createDrawableFromLines hands to the toolkit.
 */
#include "platform/gui/CharArrayInputStream.h"

#include <cstring>
#include <limits>

CharArrayInputStream::CharArrayInputStream (const char* const* lines)
{
    // Each line counts its characters plus one line feed, so the lines "ab" and "c" give 3 + 2 =
    // 5.
    size_t length = 0;
    for (auto* line = lines; line != nullptr && *line != nullptr; ++line)
        length += std::strlen (*line) + 1;

    // Built-in icons are a few kilobytes; the length field is 32 bits.
    jassert (length <= static_cast<size_t> (std::numeric_limits<int32_t>::max()));
    totalLength = static_cast<int32_t> (length);
    // The extra byte holds a terminating zero, which totalLength leaves out.
    text = new char[length + 1];

    char* out = text;
    for (auto* line = lines; line != nullptr && *line != nullptr; ++line)
    {
        const size_t n = std::strlen (*line);
        std::memcpy (out, *line, n);
        out += n;
        *out++ = '\n';
    }
    *out = 0;
}

CharArrayInputStream::~CharArrayInputStream()
{
    delete[] text;
}

juce::int64 CharArrayInputStream::getTotalLength()
{
    return totalLength;
}

bool CharArrayInputStream::isExhausted()
{
    return position >= totalLength;
}

int CharArrayInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // The count is clamped to the bytes left, so a negative request, or a read at the end, gives
    // 0.
    const int n = juce::jlimit (0, totalLength - position, maxBytesToRead);
    if (n > 0)
        std::memcpy (destBuffer, text + position, static_cast<size_t> (n));
    position += n;
    return n;
}

juce::int64 CharArrayInputStream::getPosition()
{
    return position;
}

// Out-of-range positions clamp to 0 or to the end, so this always reports success.
bool CharArrayInputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        position = 0;
    else if (newPosition > totalLength)
        position = totalLength;
    else
        position = static_cast<int32_t> (newPosition);
    return true;
}

std::unique_ptr<juce::Drawable> createDrawableFromLines (const char* const* lines)
{
    CharArrayInputStream stream (lines);
    return juce::Drawable::createFromImageDataStream (stream);
}
