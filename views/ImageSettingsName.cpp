/*
 * Builds the settings-file base name for an image path. The UTF-8 path is decoded into code
 * points, each code point is upper-cased, and the result is folded into a 64-bit polynomial hash.
 * The hash is written as lower-case hex, followed by the channel suffix. For example, "ab" becomes
 * "AB", the hash is 65 then 65 x 101 + 66 = 6631, and the name is "19e7".
 */
#include "views/ImageSettingsName.h"

#include <locale.h>
#include <wctype.h>

namespace
{
    // Made once: "C.UTF-8" is built into glibc, so the mapping is the same
    // whatever locale the process (or the toolkit during a key press) sets.
    locale_t upperCaseLocale()
    {
        // Created only on the first call. If newlocale fails it returns a null locale_t, and
        // toUpper then falls back to ASCII-only mapping.
        static const locale_t locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
        return locale;
    }

    char32_t toUpper (char32_t c)
    {
        if (const locale_t locale = upperCaseLocale())
            return static_cast<char32_t> (towupper_l (static_cast<wint_t> (c), locale));
        // Without the locale, only a to z are mapped, so "é" would stay lower case.
        return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c;
    }

    // One code point from UTF-8 at s[i], advancing i. Overlong forms,
    // surrogates, values past U+10FFFF and cut sequences give the first
    // byte's value and advance one byte.
    char32_t decodeOne (const std::string& s, size_t& i)
    {
        const auto byte = [&] (size_t k) { return static_cast<unsigned char> (s[k]); };
        const unsigned char lead = byte (i);
        int extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80)
        {
            ++i;
            return lead;
        }
        // These are the standard UTF-8 lead-byte masks for 2-, 3- and 4-byte forms. Any other lead
        // byte above 0x7F, such as a lone continuation byte, stands for itself.
        if ((lead & 0xE0) == 0xC0) { extra = 1; c = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; c = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; c = lead & 0x07; minimum = 0x10000; }
        else
        {
            ++i;
            return lead;
        }
        // The last continuation byte would sit at i + extra, so it must lie inside the string. A
        // lone "\xC3" at the end returns 0xC3 and advances one byte.
        if (i + static_cast<size_t> (extra) >= s.size())
        {
            ++i;
            return lead;
        }
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = byte (i + static_cast<size_t> (k));
            if ((next & 0xC0) != 0x80)
            {
                ++i;
                return lead;
            }
            // Six bits are taken from each continuation byte. For "é" (C3 A9) this gives (0x03 <<
            // 6) | 0x29 = 0xE9.
            c = (c << 6) | (next & 0x3F);
        }
        // An overlong C0 80 decodes to 0, which is below the minimum of 0x80, so it yields 0xC0
        // alone.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            ++i;
            return lead;
        }
        i += static_cast<size_t> (extra) + 1;
        return c;
    }
}

std::u32string upperCasedCodePoints (const std::string& utf8Path)
{
    std::u32string out;
    out.reserve (utf8Path.size());
    // Each call to decodeOne advances i by at least one byte, so the loop always ends.
    for (size_t i = 0; i < utf8Path.size();)
        out.push_back (toUpper (decodeOne (utf8Path, i)));
    return out;
}

uint64_t imageSettingsHash (const std::u32string& codePoints)
{
    uint64_t h = 0;
    for (const char32_t c : codePoints)
        h = h * 101u + static_cast<uint64_t> (c);
    return h;
}

const char* imageSettingsSuffix (int32_t channel)
{
    static const char* const suffixes[] = { "_red", "_green", "_blue", "" };
    static const int byChannel[] = { 0, 1, 2, 3, 3, 3, 3, 0, 1, 2 };
    if (channel < 0 || channel > 9)
        return "";
    return suffixes[byChannel[channel]];
}

std::string imageSettingsBaseName (const std::string& utf8Path, int32_t channel)
{
    static const char digits[] = "0123456789abcdef";
    uint64_t h = imageSettingsHash (upperCasedCodePoints (utf8Path));
    std::string hex;
    do
    {
        hex.insert (hex.begin(), digits[h & 0xF]);
        h >>= 4;
    } while (h != 0);
    return hex + imageSettingsSuffix (channel);
}
