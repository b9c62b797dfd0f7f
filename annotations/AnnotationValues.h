#pragma once
// The text form of the numbers and flags in an annotation document. Written
// and read without the process locale (the toolkit's X11 key handler switches
// it during a key press), so a file reads back the same on every machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace annotation_values
{
    // "%.9g": 1.0 is "1", 0.1 is "0.1", 1e-7 is "1e-07".
    std::string formatNumber (double value);

    // "%.1f", the form of the measures.
    std::string formatMeasure (double value);

    // An int32 in decimal, the whole text (blanks around it allowed, a sign
    // in front). Anything else, and anything outside int32, is not a number.
    std::optional<int32_t> parseInt (std::string_view text);

    // A finite number in decimal or exponent form, the whole text (blanks
    // around it allowed). "nan", "inf", hexadecimal and cut exponents ("1e")
    // are not numbers, nor is anything outside the double range.
    std::optional<double> parseNumber (std::string_view text);

    // True when the first non-blank character is '1', 'T', 't', 'Y' or 'y'.
    bool parseBool (std::string_view text);

    // Vertex coordinates are image pixels; anything beyond +-2^28 (far
    // outside any slide) counts as no coordinate, so that no later product
    // or conversion to int can overflow.
    constexpr double coordinateLimit = 268435456.0;
    std::optional<double> parseCoordinate (std::string_view text);

    // The number for a new layer or region: the largest in use plus 1, at
    // least 1. When that would pass INT32_MAX, the smallest positive number
    // not in use.
    int32_t nextFreeNumber (const std::vector<int64_t>& used);

    // A label as the document can hold it: characters that XML 1.0 cannot
    // carry (control characters other than tab, line feed and carriage
    // return; U+FFFE and U+FFFF) are dropped. Text is UTF-8.
    std::string cleanLabelText (std::string_view utf8);
}
