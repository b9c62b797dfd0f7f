/*
 * Formats and parses the numbers, flags and labels of an annotation document with std::to_chars
 * and std::from_chars, which ignore the locale. The parsers trim blanks, accept one leading '+'
 * and require the whole remaining text to be consumed, giving nullopt otherwise. parseCoordinate
 * puts a range bound on top of parseNumber. nextFreeNumber and cleanLabelText work on values and
 * text already read.
 */
#include "annotations/AnnotationValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace annotation_values
{
namespace
{
    bool isBlank (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    std::string_view trimmed (std::string_view text)
    {
        while (! text.empty() && isBlank (text.front()))
            text.remove_prefix (1);
        while (! text.empty() && isBlank (text.back()))
            text.remove_suffix (1);
        return text;
    }

    std::string format (double value, std::chars_format style, int precision)
    {
        char buffer[400];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, style, precision);
        return std::string (buffer, result.ptr);
    }
}

std::string formatNumber (double value)
{
    return format (value, std::chars_format::general, 9);
}

std::string formatMeasure (double value)
{
    return format (value, std::chars_format::fixed, 1);
}

std::optional<int32_t> parseInt (std::string_view text)
{
    text = trimmed (text);
    // from_chars refuses a leading '+', so it is stripped here while '-' is left for from_chars;
    // "+" alone becomes empty and fails.
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);
    if (text.empty())
        return std::nullopt;

    int32_t value = 0;
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value, 10);
    // Trailing characters, as in "12abc", leave ptr short of the end and fail; a value outside
    // int32 sets ec and fails.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseNumber (std::string_view text)
{
    text = trimmed (text);
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);
    if (text.empty())
        return std::nullopt;

    double value = 0.0;
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

bool parseBool (std::string_view text)
{
    for (char c : text)
    {
        if (isBlank (c))
            continue;
        // Only the first non-blank character decides: "yes" and "true" give true, while "no", "0"
        // or an all-blank text give false.
        return c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    return false;
}

std::optional<double> parseCoordinate (std::string_view text)
{
    const auto value = parseNumber (text);
    if (! value || std::abs (*value) > coordinateLimit)
        return std::nullopt;
    return value;
}

int32_t nextFreeNumber (const std::vector<int64_t>& used)
{
    int64_t largest = 0;
    for (const int64_t n : used)
        largest = std::max (largest, n);

    // Example: used {3, 9} gives 10; an empty list or only negative numbers give 1 through the max
    // with 1.
    if (largest < std::numeric_limits<int32_t>::max())
        return static_cast<int32_t> (std::max<int64_t> (largest + 1, 1));

    // Reached only when the largest number is INT32_MAX. The scan walks the sorted positive
    // numbers upward until a gap appears, so {1, 2, 4, INT32_MAX} gives 3.
    const std::set<int64_t> taken (used.begin(), used.end());
    int64_t candidate = 1;
    for (auto it = taken.lower_bound (1); it != taken.end() && *it == candidate; ++it)
        ++candidate;
    // Every number from 1 to INT32_MAX taken would need four billion regions.
    return static_cast<int32_t> (std::min<int64_t> (candidate, std::numeric_limits<int32_t>::max()));
}

std::string cleanLabelText (std::string_view utf8)
{
    std::string clean;
    clean.reserve (utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto byte = static_cast<unsigned char> (utf8[i]);
        // Bytes 0x80 and above are parts of multi-byte UTF-8 and pass through, so only ASCII
        // control characters are dropped here.
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            continue;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (byte == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char> (utf8[i + 1]) == 0xBF
            && (static_cast<unsigned char> (utf8[i + 2]) & 0xFE) == 0xBE)
        {
            // Skipping the two continuation bytes drops the whole three-byte character.
            i += 2;
            continue;
        }
        clean += static_cast<char> (byte);
    }
    return clean;
}
}
